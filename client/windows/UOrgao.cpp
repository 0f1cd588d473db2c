/*
 * Puts the departments register on top of TfrmCadastros, showing an id column and a name column,
 * and moves data between the two edit boxes and regras_, which reads and writes DM.qOrgao. Each
 * button override fills or reads the boxes around the base class's step.
 */
#include "UOrgao.h"

#include "Dialogs.h"
#include "MorlidexApplication.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

TfrmOrgao::TfrmOrgao(QWidget* owner, TDM& dm)
    : TfrmCadastros(dm, dm.qOrgao, QStringLiteral("CADASTRO DE SECRETARIAS"), owner), regras_(dm)
{
    setObjectName(QStringLiteral("frmOrgao"));
    defineColunas({{QStringLiteral("id"), QStringLiteral("ID"), false, 80},
                   {QStringLiteral("orgao"), QStringLiteral("Orgão"), false, 700}});

    grpIdentificacao = new QGroupBox(QStringLiteral("Identificação"), pnlCadastro);
    auto* f = new QFormLayout(grpIdentificacao);
    edtNome = new QLineEdit(grpIdentificacao);
    edtNome->setObjectName(QStringLiteral("edtNome"));
    edtNome->setMaxLength(150);
    // Typed text is turned to capitals as it is entered.
    maiusculas(edtNome);
    edtID = new QLineEdit(grpIdentificacao);
    edtID->setObjectName(QStringLiteral("edtID"));
    edtID->setMaximumWidth(120);
    f->addRow(QStringLiteral("Orgão:"), edtNome);
    f->addRow(QStringLiteral("ID:"), edtID);
    layoutCadastro->addWidget(grpIdentificacao);
    layoutCadastro->addStretch();
    setTabOrder(edtNome, edtID);
}

void TfrmOrgao::executar(QWidget* owner, TDM& dm)
{
    executarModal<TfrmOrgao>(owner, dm);
}

void TfrmOrgao::mostra(const cadastros::DadosOrgao& d)
{
    edtID->setText(d.id);
    edtNome->setText(d.nome);
}

cadastros::DadosOrgao TfrmOrgao::dados() const
{
    return {edtID->text(), edtNome->text()};
}

void TfrmOrgao::btnIncluirClick()
{
    // The boxes are emptied before the base class switches to inclusion.
    mostra(regras_.limpaDados());
    TfrmCadastros::btnIncluirClick();
}

void TfrmOrgao::btnAlterarClick()
{
    // With no current record, the boxes keep what they held and only the base step runs.
    if (cadastros::temRegistroAtual(dsAux()))
        mostra(regras_.mostraDados());
    TfrmCadastros::btnAlterarClick();
}

void TfrmOrgao::btnVerClick()
{
    TfrmCadastros::btnVerClick();
    // In Ver, the base step runs first and the record is shown after it.
    if (cadastros::temRegistroAtual(dsAux()))
        mostra(regras_.mostraDados());
}

void TfrmOrgao::btnGravarClick()
{
    // The typed data is checked and passed to avisaOuSegue before grava writes it; the same data
    // is read again for grava.
    avisaOuSegue(regras_.verifica(dados()));
    regras_.grava(dados());
    TfrmCadastros::btnGravarClick();
}

void TfrmOrgao::btnExcluirClick()
{
    // Deletion is left entirely to regras_; the base class's delete step is not called.
    regras_.excluir();
}
