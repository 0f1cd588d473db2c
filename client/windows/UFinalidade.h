#pragma once
// The advance purposes register ("TIPOS DE ADIANTAMENTO") on DM.qFinalidade.
#include "Cadastros.h"
#include "UCadastros.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

class TfrmFinalidade : public TfrmCadastros {
    Q_OBJECT
public:
    explicit TfrmFinalidade(QWidget* owner, TDM& dm);
    // Creates the register with owner as its owner, shows it modally and frees it.
    static void executar(QWidget* owner, TDM& dm) { executarModal<TfrmFinalidade>(owner, dm); }

    void btnIncluirClick() override;
    void btnAlterarClick() override;
    void btnVerClick() override;
    void btnGravarClick() override;
    void btnExcluirClick() override;

    void limpaDados();
    void mostraDados();
    bool gravaDados();

    QGroupBox* grpIdentificacao = nullptr;
    QLineEdit* edtTipo = nullptr;
    QLineEdit* edtElemento = nullptr;
    QLineEdit* edtPrazo = nullptr;
    QPlainTextEdit* edtLei = nullptr;
    QPlainTextEdit* edtMateriais = nullptr;
    QLineEdit* edtID = nullptr;
    QCheckBox* chkAtivo = nullptr;
    QCheckBox* chkRequerPlanilha = nullptr;

private:
    void mostra(const cadastros::DadosFinalidade& d);
    cadastros::DadosFinalidade dados() const;

    cadastros::CadastroFinalidade regras_;
};
