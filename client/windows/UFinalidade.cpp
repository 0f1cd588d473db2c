/*
 * Builds the advance types register: the base register window over qFinalidade, with a five-column
 * grid and a group of fields for one type. Values pass through cadastros::DadosFinalidade. mostra
 * writes one into the controls and dados reads the controls back, while regras_ supplies the blank
 * and current records and checks, saves and deletes them. btnIncluirClick and btnAlterarClick fill
 * the fields before calling the base handler. btnVerClick calls the base handler first and fills
 * the fields afterwards.
 */
#include "UFinalidade.h"

#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// One mask is shared by the input box, the display (applyEditMask) and the read-back
// (stripEditMask), so the shown element and the stored one stay in step.
const QString kMascaraElemento = QStringLiteral("0\\.0\\.00\\.00\\.00;0;_");

} // namespace

TfrmFinalidade::TfrmFinalidade(QWidget* owner, TDM& dm)
    : TfrmCadastros(dm, dm.qFinalidade, QStringLiteral("TIPOS DE ADIANTAMENTO"), owner), regras_(dm)
{
    setObjectName(QStringLiteral("frmFinalidade"));
    setWindowTitle(QStringLiteral("Adiantamento"));
    // TIPO absorbs the leftover grid width, and only ATIVO has a centred title.
    defineColunas({{QStringLiteral("id"), QStringLiteral("ID"), false, 60},
                   {QStringLiteral("tipo"), QStringLiteral("TIPO"), false, 480, true},
                   {QStringLiteral("elemento"), QStringLiteral("ELEMENTO"), false, 110},
                   {QStringLiteral("prazo"), QStringLiteral("PRAZO"), false, 70},
                   {QStringLiteral("ativo"), QStringLiteral("ATIVO"), true, 60}});

    grpIdentificacao = new QGroupBox(QStringLiteral("Identificação do Adiantamento"), pnlCadastro);
    auto* g = new QGridLayout(grpIdentificacao);
    edtTipo = new QLineEdit(grpIdentificacao);
    edtTipo->setObjectName(QStringLiteral("edtTipo"));
    // The text is capped at 150 characters.
    edtTipo->setMaxLength(150);
    maiusculas(edtTipo);
    edtElemento = new QLineEdit(grpIdentificacao);
    edtElemento->setObjectName(QStringLiteral("edtElemento"));
    edtElemento->setInputMask(fmt::editMaskToQt(kMascaraElemento));
    edtElemento->setMaximumWidth(140);
    edtPrazo = new QLineEdit(grpIdentificacao);
    edtPrazo->setObjectName(QStringLiteral("edtPrazo"));
    edtPrazo->setMaximumWidth(80);
    maiusculas(edtPrazo);
    edtLei = new QPlainTextEdit(grpIdentificacao);
    edtLei->setObjectName(QStringLiteral("edtLei"));
    edtLei->setTabChangesFocus(true);
    edtMateriais = new QPlainTextEdit(grpIdentificacao);
    edtMateriais->setObjectName(QStringLiteral("edtMateriais"));
    edtMateriais->setTabChangesFocus(true);
    // The hidden, disabled box only carries the record's id between mostra and dados.
    edtID = new QLineEdit(grpIdentificacao);
    edtID->setObjectName(QStringLiteral("edtID"));
    edtID->setVisible(false);
    edtID->setEnabled(false);
    chkAtivo = new QCheckBox(QStringLiteral("Cadastro ativo?"), grpIdentificacao);
    chkAtivo->setObjectName(QStringLiteral("chkAtivo"));
    // Click focus keeps the two check boxes out of the Tab chain.
    chkAtivo->setFocusPolicy(Qt::ClickFocus);
    chkRequerPlanilha = new QCheckBox(QStringLiteral("Requer Planilha de Viagens?"), grpIdentificacao);
    chkRequerPlanilha->setObjectName(QStringLiteral("chkRequerPlanilha"));
    chkRequerPlanilha->setFocusPolicy(Qt::ClickFocus);

    g->addWidget(new QLabel(QStringLiteral("Tipo:"), grpIdentificacao), 0, 0);
    g->addWidget(edtTipo, 0, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Elemento:"), grpIdentificacao), 1, 0);
    g->addWidget(edtElemento, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Prazo:"), grpIdentificacao), 1, 2, Qt::AlignRight);
    g->addWidget(edtPrazo, 1, 3);
    g->addWidget(chkAtivo, 1, 4);
    g->addWidget(chkRequerPlanilha, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Lei:"), grpIdentificacao), 2, 0, Qt::AlignTop);
    g->addWidget(edtLei, 2, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Materiais:"), grpIdentificacao), 3, 0, Qt::AlignTop);
    g->addWidget(edtMateriais, 3, 1, 1, 5);
    // Column 5 takes the spare width, so the spanning fields grow with the window.
    g->setColumnStretch(5, 1);
    layoutCadastro->addWidget(grpIdentificacao);
    // Tab runs Tipo, Elemento, Prazo, Lei, Materiais. Tab leaves the text areas instead of typing
    // a tab character.
    setTabOrder(edtTipo, edtElemento);
    setTabOrder(edtElemento, edtPrazo);
    setTabOrder(edtPrazo, edtLei);
    setTabOrder(edtLei, edtMateriais);
}

void TfrmFinalidade::mostra(const cadastros::DadosFinalidade& d)
{
    edtID->setText(d.id);
    edtTipo->setText(d.tipo);
    // The stored element is bare digits; the mask puts the separators back for display.
    edtElemento->setText(fmt::applyEditMask(kMascaraElemento, d.elemento));
    edtPrazo->setText(d.prazo);
    edtLei->setPlainText(d.lei);
    edtMateriais->setPlainText(d.materiais);
    chkAtivo->setChecked(d.ativo);
    chkRequerPlanilha->setChecked(d.planilha);
    // Every fill ends with the focus on Tipo.
    edtTipo->setFocus();
}

cadastros::DadosFinalidade TfrmFinalidade::dados() const
{
    cadastros::DadosFinalidade d;
    d.id = edtID->text();
    d.tipo = edtTipo->text();
    d.elemento = fmt::stripEditMask(kMascaraElemento, edtElemento->text());
    d.prazo = edtPrazo->text();
    d.lei = edtLei->toPlainText();
    d.materiais = edtMateriais->toPlainText();
    d.ativo = chkAtivo->isChecked();
    d.planilha = chkRequerPlanilha->isChecked();
    return d;
}

void TfrmFinalidade::limpaDados()
{
    // The rules receive the current state of "Requer Planilha" when they build the blank record.
    mostra(regras_.limpaDados(chkRequerPlanilha->isChecked()));
}

void TfrmFinalidade::mostraDados()
{
    mostra(regras_.mostraDados());
}

bool TfrmFinalidade::gravaDados()
{
    return regras_.gravaDados(dados());
}

void TfrmFinalidade::btnIncluirClick()
{
    limpaDados();
    // The blank fields are shown before the base handler brings the record view forward.
    TfrmCadastros::btnIncluirClick();
    edtTipo->setFocus();
}

void TfrmFinalidade::btnAlterarClick()
{
    // With no current record, Alterar does nothing.
    if (!cadastros::temRegistroAtual(dsAux()))
        return;
    mostraDados();
    TfrmCadastros::btnAlterarClick();
    edtTipo->setFocus();
}

void TfrmFinalidade::btnVerClick()
{
    // The base handler acts first. The fields are filled only when a current record exists, so an
    // empty list shows the view unfilled.
    TfrmCadastros::btnVerClick();
    if (cadastros::temRegistroAtual(dsAux()))
        mostraDados();
}

void TfrmFinalidade::btnGravarClick()
{
    // A failed check shows its warning and ends the save at this line.
    avisaOuSegue(regras_.verifica(dados()));
    const ClientDataSet::State estado = dsAux()->state();
    // Outside insert or edit there is nothing to save, and the record view stays in front.
    if (estado != ClientDataSet::State::Insert && estado != ClientDataSet::State::Edit)
        return;
    // Accepted or refused, the list comes to the front; after a refusal it was read again
    // and shows what the database holds.
    gravaDados();
    TfrmCadastros::btnGravarClick();
}

void TfrmFinalidade::btnExcluirClick()
{
    // Deletion is handled entirely by the rules; the base handler does nothing.
    regras_.excluir();
}
