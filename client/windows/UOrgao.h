#pragma once
// The departments register ("CADASTRO DE SECRETARIAS") on DM.qOrgao.
#include "Cadastros.h"
#include "UCadastros.h"

class QGroupBox;
class QLineEdit;

class TfrmOrgao : public TfrmCadastros {
    Q_OBJECT
public:
    explicit TfrmOrgao(QWidget* owner, TDM& dm);

    // Creates the register with owner as its owner, shows it modally and frees it.
    static void executar(QWidget* owner, TDM& dm);

    void btnIncluirClick() override;
    void btnAlterarClick() override;
    void btnVerClick() override;
    void btnGravarClick() override;
    void btnExcluirClick() override;

    QGroupBox* grpIdentificacao = nullptr;
    QLineEdit* edtNome = nullptr;
    QLineEdit* edtID = nullptr;

private:
    void mostra(const cadastros::DadosOrgao& d);
    cadastros::DadosOrgao dados() const;

    cadastros::CadastroOrgao regras_;
};
