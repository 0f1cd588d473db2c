#pragma once
// What the two person registers share: the expense authorisers (TfrmExecutor) and the
// responsible persons (TfrmTomador) have the same boxes, checks, messages, search by name
// and delete, each on its own query.
#include "Cadastros.h"
#include "UCadastros.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class TfrmCadastroPessoa : public TfrmCadastros {
    Q_OBJECT
public:
    void btnIncluirClick() override;
    void btnAlterarClick() override;
    void btnVerClick() override;
    void btnGravarClick() override;
    void btnExcluirClick() override;
    void Button1Click();

    void limpaDados();
    void mostraDados();
    bool gravaDados();

    // The search bar.
    QLabel* lblLocalizar = nullptr;
    QLineEdit* edtLocalizar = nullptr;
    QPushButton* Button1 = nullptr;
    // The record boxes.
    QGroupBox* grpIdentificacao = nullptr;
    QLineEdit* edtRe = nullptr;
    QCheckBox* chkAtivo = nullptr;
    QLineEdit* edtNome = nullptr;
    QLineEdit* edtFuncao = nullptr;
    QLineEdit* edtID = nullptr;
    QGroupBox* grpDocumentos = nullptr;
    QLineEdit* edtRG = nullptr;
    QLineEdit* edtCPF = nullptr;

protected:
    TfrmCadastroPessoa(QWidget* owner, TDM& dm, cadastros::CadastroPessoa::Tabela tabela, const QString& titulo);

private:
    void mostra(const cadastros::DadosPessoa& d);
    cadastros::DadosPessoa dados() const;

    cadastros::CadastroPessoa regras_;
};
