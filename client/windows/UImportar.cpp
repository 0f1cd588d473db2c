/*
 * Runs the commitment window for inclusion (Crud "I") or alteration (Crud "A"). abre opens it
 * modally. registrar ties those two modes to the advances window's hooks and the four register
 * buttons to their register windows. On the first show, FormShow fills the four choice boxes from
 * the data module's register queries, then loads the advance's current row or sets today's dates.
 * A preenchendo_ counter keeps the date handlers from running while the code itself fills the
 * boxes. "Buscar Empenho" fills the boxes from the web service's answer. "Gravar" runs the
 * CadastroEmpenho checks, and any refusal ends with a warning, the focus on the box to correct and
 * SilentAbort.
 */
#include "UImportar.h"

#include "Cadastros.h"
#include "ClientDataSet.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "Falhas.h"
#include "MorlidexApplication.h"
#include "NumeroProcesso.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UExecutor.h"
#include "UFinalidade.h"
#include "UFramePrestContas.h"
#include "UOrgao.h"
#include "UTomador.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Register openers keyed by Cadastro; abreCadastro does nothing for a key that was never
// registered or holds an empty function.
QMap<TfrmImportar::Cadastro, TfrmImportar::AbreCadastro>& aberturasDeCadastro()
{
    static QMap<TfrmImportar::Cadastro, TfrmImportar::AbreCadastro> m;
    return m;
}

// Which register query feeds a choice box, the fields used for an item's key and its text, and the
// plural the warnings name.
struct ListaCombo {
    ClientDataSet* lista;
    const char* chave;
    const char* texto;
    const char* nome; // as the user reads it
};

ListaCombo listaDe(const TfrmImportar& w, const QComboBox* combo)
{
    // Any box other than the first three, cmbFinalidade included, maps to the purposes register.
    if (combo == w.cmbSecretaria)
        return {DM->qOrgao, "id", "orgao", "secretarias"};
    if (combo == w.cmbOrdenador)
        return {DM->qExecutor, "re", "nome", "ordenadores"};
    if (combo == w.cmbResponsavel)
        return {DM->qTomador, "re", "nome", "responsáveis"};
    return {DM->qFinalidade, "id", "tipo", "finalidades"};
}

QVariant chaveDe(const QComboBox* combo)
{
    // No choice gives an invalid QVariant; preencheCombos then leaves the box empty, and entrada
    // passes it on as the missing key.
    return combo->currentIndex() < 0 ? QVariant() : combo->currentData();
}

QDateEdit* seletorDeData(QWidget* parent, const char* nome)
{
    // A date picker with a calendar popup in day/month/year form, shared by the three date boxes.
    auto* d = new QDateEdit(parent);
    d->setObjectName(QString::fromLatin1(nome));
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    DigitaNaParteClicada(d);
    return d;
}

} // namespace

void TfrmImportar::registrarCadastro(Cadastro cadastro, AbreCadastro abre)
{
    aberturasDeCadastro()[cadastro] = std::move(abre);
}

void TfrmImportar::abre(QWidget* owner, const QString& crud)
{
    // The unique_ptr destroys the window once exec returns, whatever the result.
    std::unique_ptr<TfrmImportar> janela(new TfrmImportar(owner));
    janela->Crud = crud;
    janela->exec();
}

void TfrmImportar::registrar()
{
    // Each register button opens its register window on the shared data module.
    registrarCadastro(Cadastro::Orgao, [](QWidget* owner) { TfrmOrgao::executar(owner, *DM); });
    registrarCadastro(Cadastro::Executor, [](QWidget* owner) { TfrmExecutor::executar(owner, *DM); });
    registrarCadastro(Cadastro::Tomador, [](QWidget* owner) { TfrmTomador::executar(owner, *DM); });
    registrarCadastro(Cadastro::Finalidade, [](QWidget* owner) { TfrmFinalidade::executar(owner, *DM); });
    // Inclusion and alteration of a commitment from the advances window open this window in "I"
    // and "A" mode.
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::IncluirEmpenho,
                                      [](TfrmAdiantamento& lista) { abre(&lista, QStringLiteral("I")); });
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::AlterarEmpenho,
                                      [](TfrmAdiantamento& lista) { abre(&lista, QStringLiteral("A")); });
}

TfrmImportar::TfrmImportar(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmImportar"));
    setWindowTitle(QStringLiteral("Importação e Inclusão de Empenhos"));
    setModal(true);

    auto* coluna = new QVBoxLayout(this);

    gbBuscarSolicitacao = new QGroupBox(QStringLiteral("Solicitação"), this);
    gbBuscarSolicitacao->setObjectName(QStringLiteral("gbBuscarSolicitacao"));
    auto* busca = new QHBoxLayout(gbBuscarSolicitacao);
    mskSolicitacao = new QLineEdit(gbBuscarSolicitacao);
    mskSolicitacao->setObjectName(QStringLiteral("mskSolicitacao"));
    mskSolicitacao->setInputMask(fmt::editMaskToQt(QStringLiteral("!9999/000000;0;_")));
    // Room for the ten digits and the slash; valorSolicitacao drops the slash and blanks, and
    // btnBuscarClick needs ten characters.
    mskSolicitacao->setMaxLength(11);
    btnBuscar = new QPushButton(QStringLiteral("Buscar Empenho"), gbBuscarSolicitacao);
    btnBuscar->setObjectName(QStringLiteral("btnBuscar"));
    // Nothing in this window runs on Enter: no button is the dialog's default.
    btnBuscar->setAutoDefault(false);
    busca->addWidget(mskSolicitacao, 1);
    busca->addWidget(btnBuscar);
    coluna->addWidget(gbBuscarSolicitacao);

    GroupBox2 = new QGroupBox(QStringLiteral("Dados do Empenho"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* g = new QGridLayout(GroupBox2);
    chkSolicitacao = new QCheckBox(QStringLiteral("Cadastro de Solicitação?"), GroupBox2);
    chkSolicitacao->setObjectName(QStringLiteral("chkSolicitacao"));
    chkAnular = new QCheckBox(QStringLiteral("Anular este Empenho?"), GroupBox2);
    chkAnular->setObjectName(QStringLiteral("chkAnular"));
    g->addWidget(chkSolicitacao, 0, 0, 1, 2);
    g->addWidget(chkAnular, 0, 2, 1, 3);

    edtEmpenho = new QLineEdit(GroupBox2);
    edtEmpenho->setObjectName(QStringLiteral("edtEmpenho"));
    // The number is shown through ZeroEsquerda to six digits: a longer one would be cut.
    edtEmpenho->setMaxLength(CadastroEmpenho::DigitosEmpenho);
    edtAno = new QLineEdit(GroupBox2);
    edtAno->setObjectName(QStringLiteral("edtAno"));
    edtAno->setEnabled(false);
    edtAno->setMaximumWidth(60);
    Label1 = new QLabel(QStringLiteral("Data Empenho:"), GroupBox2);
    Label1->setObjectName(QStringLiteral("Label1"));
    dtpAbertura = seletorDeData(GroupBox2, "dtpAbertura");
    auto* linhaEmpenho = new QHBoxLayout;
    linhaEmpenho->addWidget(edtEmpenho, 1);
    linhaEmpenho->addWidget(new QLabel(QStringLiteral("/"), GroupBox2));
    linhaEmpenho->addWidget(edtAno);
    g->addWidget(new QLabel(QStringLiteral("Empenho:"), GroupBox2), 1, 0);
    g->addLayout(linhaEmpenho, 1, 1);
    g->addWidget(Label1, 1, 2);
    g->addWidget(dtpAbertura, 1, 3, 1, 2);

    // Each choice box comes with its register button; the button takes no focus, so Tab goes from
    // box to box, and it is never the default button.
    auto combo = [this](const char* nome, const char* botao, QPushButton*& b) {
        auto* c = new QComboBox(GroupBox2);
        c->setObjectName(QString::fromLatin1(nome));
        c->setMinimumWidth(380);
        b = new QPushButton(GroupBox2);
        b->setObjectName(QString::fromLatin1(botao));
        b->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
        b->setFixedSize(26, 24);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return c;
    };
    cmbSecretaria = combo("cmbSecretaria", "btnSecretaria", btnSecretaria);
    cmbOrdenador = combo("cmbOrdenador", "btnOrdenador", btnOrdenador);
    cmbResponsavel = combo("cmbResponsavel", "btnResponsavel", btnResponsavel);
    cmbFinalidade = combo("cmbFinalidade", "btnFinalidade", btnFinalidade);
    // The four boxes fill grid rows 2 to 5, so the value box lands in row 6.
    int linha = 2;
    for (auto [rotulo, c, b] :
         {std::tuple{"Secretaria:", cmbSecretaria, btnSecretaria}, std::tuple{"Ordenador:", cmbOrdenador, btnOrdenador},
          std::tuple{"Responsável:", cmbResponsavel, btnResponsavel},
          std::tuple{"Finalidade:", cmbFinalidade, btnFinalidade}}) {
        g->addWidget(new QLabel(QString::fromUtf8(rotulo), GroupBox2), linha, 0);
        g->addWidget(c, linha, 1, 1, 3);
        g->addWidget(b, linha, 4);
        ++linha;
    }
    edtValor = new QLineEdit(GroupBox2);
    edtValor->setObjectName(QStringLiteral("edtValor"));
    // The value box uses the same amount entry as the expense documents, so its text is read back
    // with EntradaValor::le.
    EntradaValor::instalar(edtValor);
    g->addWidget(new QLabel(QStringLiteral("Valor:"), GroupBox2), linha, 0);
    g->addWidget(edtValor, linha, 1);
    coluna->addWidget(GroupBox2);

    grpOP = new QGroupBox(QStringLiteral("Dados da Ordem de Pagamento (OP)"), this);
    grpOP->setObjectName(QStringLiteral("grpOP"));
    auto* op = new QGridLayout(grpOP);
    edtOp = new QLineEdit(grpOP);
    edtOp->setObjectName(QStringLiteral("edtOp"));
    Label12 = new QLabel(QStringLiteral("Data da Retirada:"), grpOP);
    dtpRetirada = seletorDeData(grpOP, "dtpRetirada");
    Label11 = new QLabel(QStringLiteral("Fechar em:"), grpOP);
    Label11->setObjectName(QStringLiteral("Label11"));
    dtpFecharEm = seletorDeData(grpOP, "dtpFecharEm");
    op->addWidget(new QLabel(QStringLiteral("Número da OP:"), grpOP), 0, 0);
    op->addWidget(Label12, 0, 1);
    op->addWidget(Label11, 0, 2);
    op->addWidget(edtOp, 1, 0);
    op->addWidget(dtpRetirada, 1, 1);
    op->addWidget(dtpFecharEm, 1, 2);
    coluna->addWidget(grpOP);

    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    btnGravar = new QPushButton(QStringLiteral("Gravar"), this);
    btnGravar->setObjectName(QStringLiteral("btnGravar"));
    btnCancel = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnGravar->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    botoes->addWidget(btnGravar);
    botoes->addWidget(btnCancel);
    coluna->addLayout(botoes);
    // The dialog always takes the layout's size, so hiding the OP group or pickers shrinks it.
    coluna->setSizeConstraint(QLayout::SetFixedSize);

    // Both number boxes take digits only.
    SoDigitos(edtEmpenho);
    SoDigitos(edtOp);

    connect(chkSolicitacao, &QCheckBox::toggled, this, [this] { chkSolicitacaoClick(); });
    // While preenchendo_ is above zero, a date set by the code changes neither the year nor
    // "Fechar em".
    connect(dtpAbertura, &QDateEdit::dateChanged, this, [this] {
        if (!preenchendo_)
            dtpAberturaChange();
    });
    connect(dtpRetirada, &QDateEdit::dateChanged, this, [this] {
        if (!preenchendo_)
            dtpRetiradaChange();
    });
    // The chosen item moves its register query to the matching row. recalculaFecharEm reads the
    // deadline from that row, so a purpose must be chosen here before the due date can use it.
    for (QComboBox* c : {cmbSecretaria, cmbOrdenador, cmbResponsavel, cmbFinalidade})
        connect(c, &QComboBox::currentIndexChanged, this, [this, c](int i) {
            // The chosen entry becomes the current row of its register query.
            const ListaCombo l = listaDe(*this, c);
            // Skipped for a cleared box and for a list a failed read left closed.
            if (i >= 0 && l.lista->active())
                l.lista->locate(QString::fromLatin1(l.chave), c->itemData(i));
        });
    connect(btnBuscar, &QPushButton::clicked, this, [this] { btnBuscarClick(); });
    connect(btnSecretaria, &QPushButton::clicked, this, [this] { btnSecretariaClick(); });
    connect(btnOrdenador, &QPushButton::clicked, this, [this] { btnOrdenadorClick(); });
    connect(btnResponsavel, &QPushButton::clicked, this, [this] { btnResponsavelClick(); });
    connect(btnFinalidade, &QPushButton::clicked, this, [this] { btnFinalidadeClick(); });
    connect(btnGravar, &QPushButton::clicked, this, [this] { btnGravarClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    setTabOrder(mskSolicitacao, btnBuscar);
    setTabOrder(btnBuscar, chkSolicitacao);
    setTabOrder(chkSolicitacao, edtEmpenho);
    setTabOrder(edtEmpenho, dtpAbertura);
    setTabOrder(dtpAbertura, cmbSecretaria);
    setTabOrder(cmbSecretaria, cmbOrdenador);
    setTabOrder(cmbOrdenador, cmbResponsavel);
    setTabOrder(cmbResponsavel, cmbFinalidade);
    setTabOrder(cmbFinalidade, edtValor);
    setTabOrder(edtValor, edtOp);
    setTabOrder(edtOp, dtpRetirada);
    setTabOrder(dtpRetirada, dtpFecharEm);
    setTabOrder(dtpFecharEm, btnGravar);
    setTabOrder(btnGravar, btnCancel);
}

TfrmImportar::~TfrmImportar() = default;

void TfrmImportar::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show only, not when the dialog is shown again.
    if (!mostrada_) {
        mostrada_ = true;
        FormShow();
    }
}

void TfrmImportar::done(int result)
{
    // FormClose runs once, whether the dialog ends by accept, reject or closing.
    if (!fechada_)
        FormClose();
    QDialog::done(result);
}

void TfrmImportar::preencheCombos(bool leTodas)
{
    // A counter, not a flag, so a fill can nest inside another, as recalculaFecharEm does inside
    // chkSolicitacaoClick.
    ++preenchendo_;
    QStringList naoLidas;
    QString detalhe;
    for (QComboBox* c : {cmbSecretaria, cmbOrdenador, cmbResponsavel, cmbFinalidade}) {
        const ListaCombo l = listaDe(*this, c);
        // A list that a failed read left closed is read again; while it cannot be, its box
        // keeps what it offered and what was chosen.
        if (leTodas || !l.lista->active()) {
            QString erro;
            if (!cadastros::releLista(l.lista, &erro))
                detalhe = erro;
        }
        if (!l.lista->active()) {
            naoLidas << QString::fromUtf8(l.nome);
            continue;
        }
        const QVariant escolhida = chaveDe(c);
        // Signals are blocked during the refill, so clearing and refilling the box neither moves
        // the register query's row nor runs the handlers.
        const QSignalBlocker bloqueio(c);
        c->clear();
        const Field* chave = l.lista->fieldByName(QString::fromLatin1(l.chave));
        const Field* texto = l.lista->fieldByName(QString::fromLatin1(l.texto));
        for (int i = 0; i < l.lista->recordCount(); ++i)
            c->addItem(l.lista->value(i, texto).toString(), l.lista->value(i, chave));
        // The same key is chosen again after the refill; a key the register no longer holds gives
        // -1, an empty box.
        c->setCurrentIndex(escolhida.isValid() ? c->findData(escolhida) : -1);
    }
    --preenchendo_;
    // One warning names every list still closed. For example, failed reads of the departments and
    // the people who order payments give "secretarias, ordenadores".
    if (!naoLidas.isEmpty())
        Dialogs::Aviso(QStringLiteral("Não foi possível ler do servidor de dados as listas das caixas de escolha (%1). "
                                      "As caixas ficam como estavam; verifique a conexão com o servidor e abra de novo "
                                      "o cadastro pelo botão ao lado da caixa.")
                           .arg(naoLidas.join(QStringLiteral(", "))) +
                       (detalhe.isEmpty() ? QString() : QStringLiteral("\nDetalhe técnico: ") + detalhe));
}

void TfrmImportar::escolhe(QComboBox* combo, const QVariant& chave)
{
    int i = -1;
    // Keys are compared as 64-bit integers; an invalid or null key, or one no item has, clears the
    // choice.
    if (chave.isValid() && !chave.isNull())
        for (int k = 0; k < combo->count() && i < 0; ++k)
            if (combo->itemData(k).toLongLong() == chave.toLongLong())
                i = k;
    // Not blocked: the index change also moves the register query to that row.
    combo->setCurrentIndex(i);
}

void TfrmImportar::recalculaFecharEm()
{
    // The deadline comes from the purposes query's current row; a closed query or a missing field
    // counts as 0 days.
    const Field* prazo = DM->qFinalidade->active() ? DM->qFinalidade->fieldByName(QStringLiteral("prazo")) : nullptr;
    ++preenchendo_;
    dtpFecharEm->setDate(CadastroEmpenho::fecharEm(dtpRetirada->date(), prazo ? prazo->asInteger() : 0));
    --preenchendo_;
}

void TfrmImportar::FormShow()
{
    // The web service's base address, read before any search.
    strUrl = DM->RegIni.ReadString(QStringLiteral("geral"), QStringLiteral("url"), QString());
    preencheCombos(true);
    ++preenchendo_;
    // Alteration: every box is loaded from the current row of DM->qAdiantamento.
    if (Crud == QLatin1String("A")) {
        ClientDataSet* q = DM->qAdiantamento;
        auto campo = [q](const char* nome) { return q->fieldByName(QString::fromLatin1(nome)); };
        // A stored commitment number of 0 marks a request.
        const bool solicitacao = campo("empenho")->asLargeInt() == 0;
        if (solicitacao)
            chkSolicitacao->setChecked(true);
        else
            chkSolicitacao->setEnabled(false);
        mskSolicitacao->setText(QString::number(campo("solicitacao")->asLargeInt()));
        edtOp->setText(campo("op")->asString());
        edtAno->setText(QString::number(campo("ano")->asLargeInt()));
        // A longer number stored before the box was limited shows whole (the save then
        // refuses it until corrected), never cut into another commitment's number.
        const QString empenho = CadastroEmpenho::textoEmpenho(campo("empenho")->asLargeInt());
        edtEmpenho->setMaxLength(std::max<int>(CadastroEmpenho::DigitosEmpenho, empenho.size()));
        edtEmpenho->setText(empenho);
        edtValor->setText(CadastroEmpenho::formataValor(campo("valor")->asFloat()));
        dtpAbertura->setDate(campo("abertura")->asDate());
        // A null withdrawal or due date leaves the picker on its current date.
        if (!campo("retirada")->isNull())
            dtpRetirada->setDate(campo("retirada")->asDate());
        escolhe(cmbSecretaria, campo("idorgao")->value());
        escolhe(cmbOrdenador, campo("idexecutor")->value());
        escolhe(cmbResponsavel, campo("idtomador")->value());
        escolhe(cmbFinalidade, campo("idfinalidade")->value());
        chkAnular->setChecked(campo("anulado")->asString() == QLatin1String("S"));
        if (!campo("fechar_em")->isNull())
            dtpFecharEm->setDate(campo("fechar_em")->asDate());
        if (solicitacao) {
            // A request has no withdrawal or due date.
            for (QWidget* w : {static_cast<QWidget*>(dtpRetirada), static_cast<QWidget*>(dtpFecharEm),
                               static_cast<QWidget*>(Label12), static_cast<QWidget*>(Label11)})
                w->setVisible(false);
        }
        // The request number of an advance being altered cannot be changed or searched again.
        gbBuscarSolicitacao->setEnabled(false);
    } else {
        // Inclusion: the withdrawal and commitment dates are today, the year follows them, and the
        // due date comes from the purpose's deadline.
        const QDate hoje = TfrmAdiantamento::Hoje();
        dtpRetirada->setDate(hoje);
        dtpAbertura->setDate(hoje);
        edtAno->setText(QString::number(dtpAbertura->date().year()));
        recalculaFecharEm();
        // Only an alteration can cancel a commitment.
        chkAnular->setVisible(false);
        chkSolicitacao->setEnabled(true);
    }
    --preenchendo_;
    mskSolicitacao->setFocus();
}

void TfrmImportar::chkSolicitacaoClick()
{
    ++preenchendo_;
    // A request has commitment and OP number "0" and no OP group; unticking clears both numbers
    // for typing, shows the pickers again, resets the withdrawal to today and recomputes the due
    // date.
    if (chkSolicitacao->isChecked()) {
        edtEmpenho->setText(QStringLiteral("0"));
        edtEmpenho->setEnabled(false);
        edtOp->setText(QStringLiteral("0"));
        chkAnular->setVisible(false);
        grpOP->setVisible(false);
        Label1->setText(QStringLiteral("Solicitado em:"));
    } else {
        edtEmpenho->clear();
        edtOp->clear();
        edtEmpenho->setEnabled(true);
        grpOP->setVisible(true);
        chkAnular->setVisible(true);
        // The pickers a request hid come back with the group.
        for (QWidget* w : {static_cast<QWidget*>(dtpRetirada), static_cast<QWidget*>(dtpFecharEm),
                           static_cast<QWidget*>(Label12), static_cast<QWidget*>(Label11)})
            w->setVisible(true);
        dtpRetirada->setDate(TfrmAdiantamento::Hoje());
        recalculaFecharEm();
        Label1->setText(QStringLiteral("Data Empenho:"));
    }
    --preenchendo_;
}

void TfrmImportar::dtpAberturaChange()
{
    // Padded to four digits: a year such as 987 shows as "0987".
    edtAno->setText(QString::number(dtpAbertura->date().year()).rightJustified(4, u'0'));
}

void TfrmImportar::dtpRetiradaChange()
{
    recalculaFecharEm();
}

QString TfrmImportar::valorSolicitacao() const
{
    // The mask's text without its slash, blanks and placeholders; for example, "1234/000056" gives
    // "1234000056".
    QString s = mskSolicitacao->text();
    s.remove(u'/');
    s.remove(u' ');
    s.remove(u'_');
    return s;
}

void TfrmImportar::btnBuscarClick()
{
    const QString numero = valorSolicitacao();
    // A number shorter than ten digits ends the search with no message.
    if (numero.size() < 10)
        throw SilentAbort();
    if (CadastroEmpenho::solicitacaoListada(*DM, numero)) {
        Dialogs::Aviso(QStringLiteral("Esta solicitação já foi incluída!!"), Dialogs::Icon::Warning);
        throw SilentAbort();
    }
    // Emptied before the request, so a failed one leaves nothing from an earlier search.
    qEmpenho.clear();
    const EmpenhosWeb::Consulta resposta = clientRest.consulta(EmpenhosWeb::url(strUrl, numero));
    // A failed request only warns and changes no box.
    if (resposta.falhou()) {
        // Not the same as "not there": the clerk must not register it as new on that account.
        Dialogs::Aviso(resposta.mensagem(), Dialogs::Icon::Warning);
        return;
    }
    qEmpenho = resposta.linhas;
    if (EmpenhosWeb::encontrado(qEmpenho))
        mostraDados();
    else
        Dialogs::Aviso(QStringLiteral("Não há empenho para exibir!!"), Dialogs::Icon::Warning);
}

void TfrmImportar::mostraDados()
{
    // Every member converted first: an answer that does not convert changes no box.
    const CadastroEmpenho::DadosBusca d = CadastroEmpenho::converte(qEmpenho.front());
    // A found commitment is never a request: unticking restores the OP group, and the box is then
    // locked.
    chkSolicitacao->setChecked(false);
    chkSolicitacao->setEnabled(false);
    ++preenchendo_;
    edtOp->setText(d.op);
    edtEmpenho->setText(d.empenho);
    edtAno->setText(d.ano);
    edtValor->setText(d.valor);
    dtpAbertura->setDate(d.abertura);
    dtpRetirada->setDate(d.retirada);
    escolhe(cmbSecretaria, d.idorgao);
    escolhe(cmbOrdenador, d.idexecutor);
    escolhe(cmbResponsavel, d.idtomador);
    escolhe(cmbFinalidade, d.idfinalidade);
    --preenchendo_;
    // The due date is recomputed from the new withdrawal date and the chosen purpose, then hidden
    // with its label.
    recalculaFecharEm();
    Label11->setVisible(false);
    dtpFecharEm->setVisible(false);
}

void TfrmImportar::abreCadastro(Cadastro cadastro)
{
    // Only registered, non-empty openers run.
    const auto it = aberturasDeCadastro().constFind(cadastro);
    if (it == aberturasDeCadastro().constEnd() || !*it)
        return;
    // The boxes offer what the register holds afterwards, also when it ended in an error;
    // never from a destructor, where a failed read would end the program.
    try {
        (*it)(this);
    } catch (...) {
        preencheCombos();
        // The error goes on to the caller after the boxes are refilled.
        throw;
    }
    preencheCombos();
}

void TfrmImportar::btnSecretariaClick()
{
    abreCadastro(Cadastro::Orgao);
}
void TfrmImportar::btnOrdenadorClick()
{
    abreCadastro(Cadastro::Executor);
}
void TfrmImportar::btnResponsavelClick()
{
    abreCadastro(Cadastro::Tomador);
}
void TfrmImportar::btnFinalidadeClick()
{
    abreCadastro(Cadastro::Finalidade);
}

CadastroEmpenho::Entrada TfrmImportar::entrada() const
{
    // What the boxes hold right now; a box with no choice gives an invalid key.
    CadastroEmpenho::Entrada e;
    e.solicitacao = valorSolicitacao();
    e.empenho = edtEmpenho->text();
    e.ano = edtAno->text();
    e.valor = edtValor->text();
    e.op = edtOp->text();
    e.abertura = dtpAbertura->date();
    e.retirada = dtpRetirada->date();
    e.fecharEm = dtpFecharEm->date();
    e.idorgao = chaveDe(cmbSecretaria);
    e.idexecutor = chaveDe(cmbOrdenador);
    e.idtomador = chaveDe(cmbResponsavel);
    e.idfinalidade = chaveDe(cmbFinalidade);
    e.solicitacaoMarcada = chkSolicitacao->isChecked();
    e.anular = chkAnular->isChecked();
    return e;
}

void TfrmImportar::foca(CadastroEmpenho::Campo campo)
{
    using C = CadastroEmpenho::Campo;
    QWidget* w = nullptr;
    switch (campo) {
    case C::Solicitacao:
        w = mskSolicitacao;
        break;
    case C::Responsavel:
        w = cmbResponsavel;
        break;
    case C::Finalidade:
        w = cmbFinalidade;
        break;
    case C::Secretaria:
        w = cmbSecretaria;
        break;
    case C::Ordenador:
        w = cmbOrdenador;
        break;
    case C::Empenho:
        w = edtEmpenho;
        break;
    case C::Valor:
        w = edtValor;
        break;
    case C::Op:
        w = edtOp;
        break;
    // A refusal that names no box leaves the focus where it is.
    case C::Nenhum:
        break;
    }
    if (w)
        w->setFocus();
}

void TfrmImportar::recusa(const CadastroEmpenho::Recusa& r)
{
    Dialogs::Aviso(r.mensagem, Dialogs::Icon::Warning);
    foca(r.foco);
    // Never returns: the save ends here after the warning and the focus.
    throw SilentAbort();
}

void TfrmImportar::btnGravarClick()
{
    const bool insercao = Crud == QLatin1String("I");
    const CadastroEmpenho::Entrada e = entrada();
    // The general checks run before the number checks, and the first refusal stops the save.
    if (const auto r = CadastroEmpenho::verifica(*DM, insercao, e))
        recusa(*r);
    if (const auto r = CadastroEmpenho::verificaNumeros(e))
        recusa(*r);
    if (insercao)
        InserirEmpenho();
    else
        AlterarEmpenho();
}

qint64 TfrmImportar::geraProcesso()
{
    try {
        // Draws a process number for the commitment date's year; only ErroNumeroProcesso is
        // caught, and any other error goes on to the caller.
        return NumeroProcesso::sorteia(DM->RESTDWDataBase1, dtpAbertura->date().year());
    } catch (const ErroNumeroProcesso& e) {
        Dialogs::Mensagem(QStringLiteral("ERRO AO INSERIR NÚMERO DE PROCESSO!! ") + NumeroProcesso::mensagemFalha(e));
        return -1;
    }
}

void TfrmImportar::InserirEmpenho()
{
    // A choice another user removed meanwhile uses up no process number: the boxes show what
    // the registers hold now, for another choice.
    if (const auto r = CadastroEmpenho::verificaChaves(*DM, entrada())) {
        // The lists are read again before the warning, so the boxes show what the registers now
        // hold.
        preencheCombos(true);
        recusa(*r);
    }
    const qint64 processo = geraProcesso();
    if (processo == -1)
        throw SilentAbort();
    // Read again after the process number is drawn, so the row gets what the boxes show at that
    // moment.
    const CadastroEmpenho::Entrada e = entrada();
    CadastroEmpenho::inserir(*DM, e, processo);
    bool escolhaDeNovo = false;
    CadastroEmpenho::grava(*DM, e.solicitacao, &escolhaDeNovo);
    // A department, person or purpose that no longer exists: the window stays open for
    // another choice, its boxes showing what the registers hold now.
    if (!escolhaDeNovo)
        accept();
    else
        preencheCombos(false);
}

void TfrmImportar::AlterarEmpenho()
{
    const CadastroEmpenho::Entrada e = entrada();
    // The alteration is stamped with today's date.
    CadastroEmpenho::alterar(*DM, e, TfrmAdiantamento::Hoje());
    bool escolhaDeNovo = false;
    CadastroEmpenho::grava(*DM, e.solicitacao, &escolhaDeNovo);
    // Stays open for another choice only while the list still shows the advance it alters.
    if (!escolhaDeNovo || !CadastroEmpenho::solicitacaoListada(*DM, e.solicitacao))
        accept();
    else
        preencheCombos(false);
}

void TfrmImportar::btnCancelClick()
{
    reject();
}

void TfrmImportar::FormClose()
{
    fechada_ = true;
    // Drops the last web answer when the window ends.
    qEmpenho.clear();
}
