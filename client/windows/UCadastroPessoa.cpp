/*
 * Builds the person register window on top of TfrmCadastros: a search bar above the list, identity
 * and document boxes on the record panel, and the grid's columns. Values move between the boxes
 * and a cadastros::DadosPessoa through mostra and dados. Every rule (clearing, reading, checking,
 * saving, deleting and searching) goes to regras_, a cadastros::CadastroPessoa on the same table
 * as the query that the base class lists. The handlers override the base's and add filling or
 * reading the boxes around the base's panel switches and dataset state changes.
 */
#include "UCadastroPessoa.h"

#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// This mask is used three ways: turned into the CPF box's input mask, applied to a stored CPF when
// it is shown, and stripped from the typed text when it is read. One mask therefore governs all
// three.
const QString kMascaraCpf = QStringLiteral("000\\.000\\.000\\-00;0;_");
// The RG column's length.
constexpr int TamanhoRg = 20;

// Makes a named line edit. A tamanho of 0 or less leaves the length unlimited, and caixaAlta hands
// the box to maiusculas.
QLineEdit* caixa(QWidget* pai, const char* nome, int tamanho, bool caixaAlta)
{
    auto* e = new QLineEdit(pai);
    e->setObjectName(QString::fromLatin1(nome));
    if (tamanho > 0)
        e->setMaxLength(tamanho);
    if (caixaAlta)
        maiusculas(e);
    return e;
}

} // namespace

// The base gets qExecutor for the Executor table and qTomador for any other. regras_ is built on
// the same table, so the list and the rules work on one query.
TfrmCadastroPessoa::TfrmCadastroPessoa(QWidget* owner, TDM& dm, cadastros::CadastroPessoa::Tabela tabela,
                                       const QString& titulo)
    : TfrmCadastros(dm, tabela == cadastros::CadastroPessoa::Tabela::Executor ? dm.qExecutor : dm.qTomador, titulo,
                    owner),
      regras_(dm, tabela)
{
    // The search bar across the top of the list.
    auto* busca = new QHBoxLayout;
    lblLocalizar = new QLabel(QStringLiteral("Procurar por nome:"), pnlLista);
    edtLocalizar = new QLineEdit(pnlLista);
    edtLocalizar->setObjectName(QStringLiteral("edtLocalizar"));
    Button1 = botao(QStringLiteral("Button1"), QStringLiteral("Pesquisar"), 9, pnlLista);
    busca->addWidget(lblLocalizar);
    busca->addWidget(edtLocalizar, 1);
    busca->addWidget(Button1);
    // Index 0 puts the search bar above the closed-list label and the grid, which the base already
    // placed in layoutLista.
    layoutLista->insertLayout(0, busca);

    // Each entry is field, title, centred title and width. NOME's fifth value marks it as the
    // column that takes the grid's spare width, and a positive width skips the base's width
    // estimate.
    defineColunas({{QStringLiteral("re"), QStringLiteral("RE"), false, 70},
                   {QStringLiteral("nome"), QStringLiteral("NOME"), false, 265, true},
                   {QStringLiteral("funcao"), QStringLiteral("FUNÇÃO"), false, 190},
                   {QStringLiteral("rg"), QStringLiteral("RG"), false, 100},
                   {QStringLiteral("cpf"), QStringLiteral("CPF"), false, 125},
                   {QStringLiteral("ativo"), QStringLiteral("ATIVO"), true, 50}});

    grpIdentificacao = new QGroupBox(QStringLiteral("Identificação"), pnlCadastro);
    auto* gi = new QGridLayout(grpIdentificacao);
    edtRe = caixa(grpIdentificacao, "edtRe", 0, false);
    edtRe->setMaximumWidth(140);
    chkAtivo = new QCheckBox(QStringLiteral("Cadastro ativo?"), grpIdentificacao);
    chkAtivo->setObjectName(QStringLiteral("chkAtivo"));
    // Click focus keeps the tick box out of the tab chain set below.
    chkAtivo->setFocusPolicy(Qt::ClickFocus);
    edtNome = caixa(grpIdentificacao, "edtNome", 200, true);
    edtFuncao = caixa(grpIdentificacao, "edtFuncao", 200, true);
    edtID = caixa(grpIdentificacao, "edtID", 0, false);
    // Carries the record's id from mostra to dados without showing it.
    edtID->setVisible(false);
    edtID->setEnabled(false);
    // The RE box and the tick share the boxes' column, so the labels' column keeps only
    // the labels' width and each label stands next to its box.
    auto* linhaRe = new QHBoxLayout;
    linhaRe->addWidget(edtRe);
    linhaRe->addStretch(1);
    linhaRe->addWidget(chkAtivo);
    gi->addWidget(new QLabel(QStringLiteral("RE:"), grpIdentificacao), 0, 0);
    gi->addLayout(linhaRe, 0, 1);
    gi->addWidget(new QLabel(QStringLiteral("Nome:"), grpIdentificacao), 1, 0);
    gi->addWidget(edtNome, 1, 1);
    gi->addWidget(new QLabel(QStringLiteral("Cargo:"), grpIdentificacao), 2, 0);
    gi->addWidget(edtFuncao, 2, 1);
    gi->setColumnStretch(1, 1);
    layoutCadastro->addWidget(grpIdentificacao);

    grpDocumentos = new QGroupBox(QStringLiteral("Documentos"), pnlCadastro);
    auto* gd = new QGridLayout(grpDocumentos);
    edtRG = caixa(grpDocumentos, "edtRG", TamanhoRg, true);
    // Room for its 20 characters, the widest upper-case letters included.
    edtRG->setMinimumWidth(edtRG->fontMetrics().horizontalAdvance(QString(TamanhoRg, u'W')) + 16);
    // Setting the maximum equal to the minimum fixes the box at that width. For example, if W is
    // 10 pixels wide, the box is 20*10+16 = 216.
    edtRG->setMaximumWidth(edtRG->minimumWidth());
    edtCPF = caixa(grpDocumentos, "edtCPF", 0, false);
    edtCPF->setInputMask(fmt::editMaskToQt(kMascaraCpf));
    edtCPF->setMaximumWidth(160);
    gd->addWidget(new QLabel(QStringLiteral("RG:"), grpDocumentos), 0, 0);
    gd->addWidget(edtRG, 0, 1);
    gd->addWidget(new QLabel(QStringLiteral("CPF:"), grpDocumentos), 0, 2);
    gd->addWidget(edtCPF, 0, 3);
    gd->setColumnStretch(4, 1);
    layoutCadastro->addWidget(grpDocumentos);
    layoutCadastro->addStretch();
    // Tab goes RE, Nome, Cargo, RG, CPF, matching the order of the boxes on screen.
    setTabOrder(edtRe, edtNome);
    setTabOrder(edtNome, edtFuncao);
    setTabOrder(edtFuncao, edtRG);
    setTabOrder(edtRG, edtCPF);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TfrmCadastroPessoa::mostra(const cadastros::DadosPessoa& d)
{
    edtID->setText(d.id);
    edtRe->setText(d.re);
    edtNome->setText(d.nome);
    edtFuncao->setText(d.funcao);
    edtRG->setText(d.rg);
    edtCPF->setText(fmt::applyEditMask(kMascaraCpf, d.cpf));
    chkAtivo->setChecked(d.ativo);
    // Focus goes to the name, the first box after RE that holds the person's own data.
    edtNome->setFocus();
}

cadastros::DadosPessoa TfrmCadastroPessoa::dados() const
{
    cadastros::DadosPessoa d;
    d.id = edtID->text();
    d.re = edtRe->text();
    d.nome = edtNome->text();
    d.funcao = edtFuncao->text();
    d.rg = edtRG->text();
    d.cpf = fmt::stripEditMask(kMascaraCpf, edtCPF->text());
    d.ativo = chkAtivo->isChecked();
    return d;
}

void TfrmCadastroPessoa::limpaDados()
{
    mostra(regras_.limpaDados());
}

void TfrmCadastroPessoa::mostraDados()
{
    mostra(regras_.mostraDados());
}

bool TfrmCadastroPessoa::gravaDados()
{
    // Returns true only for Gravado; Recusado and Cancelar both count as not saved.
    return regras_.gravaDados(dados()) == cadastros::CadastroPessoa::Gravacao::Gravado;
}

void TfrmCadastroPessoa::btnIncluirClick()
{
    // The boxes are cleared before the base switches to the record panel and inserts.
    limpaDados();
    TfrmCadastros::btnIncluirClick();
    // Focus is set again after the base's panel switch, which happens after the focus set inside
    // mostra.
    edtNome->setFocus();
}

void TfrmCadastroPessoa::btnAlterarClick()
{
    // Checked here as well because mostraDados runs before the base's own check could stop.
    if (!cadastros::temRegistroAtual(dsAux()))
        return;
    mostraDados();
    TfrmCadastros::btnAlterarClick();
    edtNome->setFocus();
}

void TfrmCadastroPessoa::btnVerClick()
{
    // The base runs first and does not switch panels when there is no current record. The boxes
    // are filled only in the case where it did switch.
    TfrmCadastros::btnVerClick();
    if (cadastros::temRegistroAtual(dsAux()))
        mostraDados();
}

void TfrmCadastroPessoa::btnGravarClick()
{
    // A failed check shows its message and throws SilentAbort from avisaOuSegue, so nothing below
    // runs and nothing is saved.
    avisaOuSegue(regras_.verifica(dados()));
    switch (regras_.gravaDados(dados())) {
    case cadastros::CadastroPessoa::Gravacao::Gravado:
    case cadastros::CadastroPessoa::Gravacao::Recusado:
        // After a refusal too: the list, read again, shows what the database holds.
        TfrmCadastros::btnGravarClick();
        break;
    case cadastros::CadastroPessoa::Gravacao::Cancelar:
        // The click runs the same btnCancelarClick the user would reach: it cancels the insert or
        // edit and returns to the list.
        btnCancelar->click();
        break;
    }
}

void TfrmCadastroPessoa::btnExcluirClick()
{
    // The delete is left entirely to regras_; no panel or label is changed here.
    regras_.excluir();
}

void TfrmCadastroPessoa::Button1Click()
{
    // A list left closed by a failed read is read again first. A search stops here while the list
    // still cannot be read.
    if (!listaDisponivel())
        return;
    regras_.localizar(edtLocalizar->text());
}
