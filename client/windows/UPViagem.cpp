/*
 * Builds the trip sheet: a TfrmCadastros register on DM.qViagem for the trips of one request, plus
 * a second panel holding the expense documents frame for one trip. The advances window opens it
 * through registrar, copying in the request's data. FormShow then creates regras_ for
 * IdSolicitacao, so the handlers that use regras_ depend on FormShow having run first. A
 * successful Gravar moves straight to the documents panel of the saved trip. Closing cancels any
 * pending edit and closes both DM.qPrestContas and DM.qViagem.
 */
#include "UPViagem.h"

#include "ClientDataSet.h"
#include "ClientSettings.h"
#include "DisplayFormat.h"
#include "MorlidexApplication.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UFramePrestContas.h"
#include "UMain.h"
#include "UOrfaosPlanilhas.h"
#include "URelatorios.h"
#include "uFuncoes.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QDate& hojeFixo()
{
    // An invalid date means no fixed day has been set; the date persists for the whole program
    // run.
    static QDate d;
    return d;
}

} // namespace

QDate TfrmViagem::Hoje()
{
    // setHoje with a valid date makes every new trip use it. For example, setHoje(QDate(2020, 1,
    // 31)) gives that day, and setHoje(QDate()) returns to the system clock.
    return hojeFixo().isValid() ? hojeFixo() : QDate::currentDate();
}

void TfrmViagem::setHoje(const QDate& data)
{
    hojeFixo() = data;
}

void TfrmViagem::registrar()
{
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::PlanilhaViagem, [](TfrmAdiantamento& adiantamento) {
        // The advance's data is read when the button is pressed. The window is created on the
        // stack, so it is freed when exec returns.
        const TfrmAdiantamento::DadosAdiantamento d = adiantamento.dadosAtuais();
        TfrmViagem janela(&adiantamento, *DM);
        janela.IdSolicitacao = d.IdSolicitacao;
        janela.IdSecretaria = d.IdSecretaria;
        janela.Responsavel = d.Responsavel;
        janela.Aberto = d.Aberto;
        janela.Retirada = d.Retirada;
        janela.Fechar_em = d.Fechar_em;
        // The fields above must be filled before exec, since FormShow, run at show, reads
        // IdSolicitacao and the rest.
        janela.exec();
    });
}

TfrmViagem::TfrmViagem(QWidget* owner, TDM& dm)
    : TfrmCadastros(dm, dm.qViagem, QStringLiteral("PLANILHA DE VIAGENS"), owner)
{
    setObjectName(QStringLiteral("frmViagem"));
    setWindowTitle(QStringLiteral("Viagens"));
    defineColunas({{QStringLiteral("id"), QStringLiteral("ID"), false, 70},
                   {QStringLiteral("dtsaida"), QStringLiteral("DATA"), false, 100},
                   {QStringLiteral("cidades"), QStringLiteral("CIDADES"), false, 600}});

    grpViagem = new QGroupBox(QStringLiteral("Lançamento da Viagem"), pnlCadastro);
    auto* g = new QGridLayout(grpViagem);
    auto linha = [this](const char* nome) {
        auto* e = new QLineEdit(grpViagem);
        e->setObjectName(QString::fromLatin1(nome));
        return e;
    };
    auto memo = [this](const char* nome) {
        auto* e = new QPlainTextEdit(grpViagem);
        e->setObjectName(QString::fromLatin1(nome));
        e->setTabChangesFocus(true);
        return e;
    };
    mskDataIda = linha("mskDataIda");
    mskDataVolta = linha("mskDataVolta");
    for (QLineEdit* e : {mskDataIda, mskDataVolta}) {
        // The date fields hold text, not dates: each digit place shows "_" until typed, and the
        // text keeps the slashes.
        e->setInputMask(QStringLiteral("99/99/9999;_"));
        e->setMaximumWidth(110);
        // A click puts the cursor in the part of the date that was clicked.
        DigitaNaParteClicada(e);
    }
    edtCidades = linha("edtCidades");
    edtCidades->setMaxLength(200);
    edtVeiculo = linha("edtVeiculo");
    edtVeiculo->setMaxLength(100);
    edtMotorista = linha("edtMotorista");
    edtMotorista->setMaxLength(50);
    for (QLineEdit* e : {edtCidades, edtVeiculo, edtMotorista})
        maiusculas(e);
    edtLocal = memo("edtLocal");
    edtMotivo = memo("edtMotivo");
    edtParticipantes = memo("edtParticipantes");
    edtObs = memo("edtObs");
    auto rotulo = [this](const char* t) { return new QLabel(QString::fromUtf8(t), grpViagem); };
    auto* datas = new QHBoxLayout;
    datas->addWidget(mskDataIda);
    datas->addSpacing(16);
    datas->addWidget(rotulo("Data da Volta"));
    datas->addWidget(mskDataVolta);
    datas->addStretch();
    g->addWidget(rotulo("Data da Ida"), 0, 0);
    g->addLayout(datas, 0, 1);
    const std::pair<const char*, QWidget*> linhas[] = {{"Cidades Visitadas", edtCidades},
                                                       {"Identificação do Veículo", edtVeiculo},
                                                       {"Motorista", edtMotorista},
                                                       {"Locais Visitados", edtLocal},
                                                       {"Motivo do Evento", edtMotivo},
                                                       {"Participantes", edtParticipantes},
                                                       {"Observações", edtObs}};
    // Row 0 holds the two dates, so the label and field pairs start at row 1. Multi-line fields
    // get their label aligned to the top.
    int proxima = 1;
    for (const auto& [texto, campo] : linhas) {
        const bool memo = qobject_cast<QPlainTextEdit*>(campo) != nullptr;
        g->addWidget(rotulo(texto), proxima, 0, memo ? Qt::AlignTop : Qt::Alignment());
        g->addWidget(campo, proxima++, 1);
    }
    g->setColumnStretch(1, 1);
    layoutCadastro->addWidget(grpViagem);
    QWidget* ordem[] = {mskDataIda, mskDataVolta, edtCidades,       edtVeiculo, edtMotorista,
                        edtLocal,   edtMotivo,    edtParticipantes, edtObs};
    // Chains the tab order through all nine fields in the order listed.
    for (size_t i = 1; i < std::size(ordem); ++i)
        setTabOrder(ordem[i - 1], ordem[i]);

    btnDespesas = botao(QStringLiteral("btnDespesas"), QStringLiteral("Despesas"), 9, pnlButoes2);
    // Stays hidden until btnVerClick shows it for a chosen trip.
    btnDespesas->setVisible(false);
    // Placed first in pnlButoes2; the cast assumes that panel's layout is a QHBoxLayout.
    static_cast<QHBoxLayout*>(pnlButoes2->layout())->insertWidget(0, btnDespesas);

    // The documents panel: the frame, the hidden trip id and its own buttons.
    pnlDespesas = new QWidget(paineis);
    pnlDespesas->setObjectName(QStringLiteral("pnlDespesas"));
    auto* ld = new QVBoxLayout(pnlDespesas);
    ld->setContentsMargins(6, 6, 6, 0);
    fraPrestContas = new TfraPrestContas(pnlDespesas);
    ld->addWidget(fraPrestContas, 1);
    edtIdViagem = new QLineEdit(pnlDespesas);
    edtIdViagem->setObjectName(QStringLiteral("edtIdViagem"));
    edtIdViagem->setVisible(false);
    auto* barra = new QHBoxLayout;
    btnOrfaos = botao(QStringLiteral("btnOrfaos"), QStringLiteral("Vincular ou Desvincular Despesas"), 6, pnlDespesas);
    btnImprimirPlanilha =
        botao(QStringLiteral("btnImprimirPlanilha"), QStringLiteral("Imprimir Planilha"), 9, pnlDespesas);
    btnVoltarDespesas = botao(QStringLiteral("btnVoltarDespesas"), QStringLiteral("Voltar"), 13, pnlDespesas);
    barra->addWidget(btnOrfaos);
    barra->addStretch();
    barra->addWidget(btnImprimirPlanilha);
    barra->addWidget(btnVoltarDespesas);
    ld->addLayout(barra);
    // The documents panel becomes one more page of paineis. abreDespesas brings it forward, and
    // Voltar returns through the base class.
    paineis->addWidget(pnlDespesas);

    connect(btnDespesas, &QPushButton::clicked, this, [this] { btnDespesasClick(); });
    connect(btnVoltarDespesas, &QPushButton::clicked, this, [this] { TfrmCadastros::btnVoltarClick(); });
    connect(btnOrfaos, &QPushButton::clicked, this, [this] { btnOrfaosClick(); });
    connect(btnImprimirPlanilha, &QPushButton::clicked, this, [this] { btnImprimirPlanilhaClick(); });
    // The frame's save click is replaced, so the trip id from edtIdViagem reaches the frame before
    // it saves.
    fraPrestContas->substituiClique(fraPrestContas->btnSave, this, [this] { fraPrestContasbtnSaveClick(); });

    // The window sees the keys first: Enter moves on, ";" stays out of the trip's texts.
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || w->inherits("QComboBox") ||
            w->inherits("QAbstractButton"))
            w->installEventFilter(this);
}

TfrmViagem::~TfrmViagem() = default;

bool TfrmViagem::textoDaViagem(QObject* o) const
{
    return o == edtCidades || o == edtVeiculo || o == edtMotorista || o == edtLocal || o == edtMotivo ||
           o == edtParticipantes || o == edtObs;
}

bool TfrmViagem::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are handled here; every other event goes to the base class.
    if (event->type() != QEvent::KeyPress)
        return TfrmCadastros::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // The frame is told which widget had the Enter before focus moves on. The key is consumed,
        // so it never reaches the dialog's default button.
        fraPrestContas->teclaEnter(watched);
        focusNextChild();
        return true;
    }
    if (textoDaViagem(watched) && !k->text().isEmpty()) {
        QString t = k->text();
        // Only the trip's text fields are filtered. Characters that viagens::caracterAceito
        // rejects are dropped, and a key left with nothing is swallowed.
        t.removeIf([](QChar c) { return !viagens::caracterAceito(c); });
        if (t.isEmpty())
            return true;
        // Line edits already capitalise through maiusculas; this covers the multi-line fields.
        // Typing "a" in edtObs inserts "A", while "A" or "1" passes on unchanged.
        if (auto* memo = qobject_cast<QPlainTextEdit*>(watched); memo && t != t.toUpper() && t.at(0).isPrint()) {
            memo->insertPlainText(t.toUpper());
            return true;
        }
    }
    return TfrmCadastros::eventFilter(watched, event);
}

void TfrmViagem::mostra(const viagens::DadosViagem& d)
{
    edtIdViagem->setText(d.id);
    mskDataIda->setText(d.dataIda);
    mskDataVolta->setText(d.dataVolta);
    edtCidades->setText(d.cidades);
    edtVeiculo->setText(d.veiculo);
    edtMotorista->setText(d.motorista);
    edtLocal->setPlainText(d.local);
    edtMotivo->setPlainText(d.motivo);
    edtParticipantes->setPlainText(d.participantes);
    edtObs->setPlainText(d.obs);
}

viagens::DadosViagem TfrmViagem::dados() const
{
    viagens::DadosViagem d;
    d.id = edtIdViagem->text();
    d.dataIda = mskDataIda->text();
    d.dataVolta = mskDataVolta->text();
    d.cidades = edtCidades->text();
    d.veiculo = edtVeiculo->text();
    d.motorista = edtMotorista->text();
    d.local = edtLocal->toPlainText();
    d.motivo = edtMotivo->toPlainText();
    d.participantes = edtParticipantes->toPlainText();
    d.obs = edtObs->toPlainText();
    return d;
}

void TfrmViagem::LimpaDados()
{
    // Uses Hoje(), so a date fixed by setHoje shows up in a new trip's defaults.
    mostra(regras_->limpaDados(Hoje()));
}

void TfrmViagem::MostraDados()
{
    mostra(regras_->mostraDados());
    mskDataIda->setFocus();
}

void TfrmViagem::FormShow()
{
    // regras_ is created again on each show for the current IdSolicitacao, before the base
    // FormShow runs.
    regras_ = std::make_unique<viagens::CadastroViagem>(dm(), IdSolicitacao);
    TfrmCadastros::FormShow();
    // Shown only for access level "1"; without a main window it stays hidden.
    btnOrfaos->setVisible(frmMain && frmMain->Nivel() == QLatin1String("1"));
    dirRelatorio = dm().RegIni.ReadString(QStringLiteral("report"), QStringLiteral("dir"));
    for (QWidget* w : {static_cast<QWidget*>(btnIncluir), static_cast<QWidget*>(btnExcluir),
                       static_cast<QWidget*>(btnAlterar), static_cast<QWidget*>(fraPrestContas->grpLancarNotas)})
        w->setEnabled(Aberto);
    fraPrestContas->Retirada = Retirada;
    fraPrestContas->Fechar_em = Fechar_em;
}

void TfrmViagem::btnIncluirClick()
{
    // Hidden during inclusion and change; only Ver with a current record shows it.
    btnDespesas->setVisible(false);
    LimpaDados();
    TfrmCadastros::btnIncluirClick();
    mskDataIda->setFocus();
}

void TfrmViagem::btnAlterarClick()
{
    if (cadastros::temRegistroAtual(dsAux()))
        MostraDados();
    TfrmCadastros::btnAlterarClick();
    btnDespesas->setVisible(false);
}

void TfrmViagem::btnVerClick()
{
    // Without a current record, Ver does nothing at all, including the base step.
    if (!cadastros::temRegistroAtual(dsAux()))
        return;
    MostraDados();
    TfrmCadastros::btnVerClick();
    btnDespesas->setVisible(true);
}

void TfrmViagem::btnCancelarClick()
{
    TfrmCadastros::btnCancelarClick();
}

bool TfrmViagem::gravaDados()
{
    const viagens::CadastroViagem::Gravacao g = regras_->gravaDados(dados());
    // Kept so that btnGravarClick can tell a conflict with another user from other failures.
    alteradoPorOutro_ = g.alteradoPorOutro;
    if (g.gravado)
        edtIdViagem->setText(QString::number(g.idViagem));
    return g.gravado;
}

void TfrmViagem::btnGravarClick()
{
    avisaOuSegue(regras_->verifica(dados()));
    const auto estado = dsAux()->state();
    // After the checks, writing goes ahead only while the dataset is inserting or editing.
    if (estado != ClientDataSet::State::Insert && estado != ClientDataSet::State::Edit)
        return;
    if (!gravaDados()) {
        // Another user changed the trip: the stored trip. Otherwise the list, unless the trip
        // is still open for another "Gravar" (refused or never sent); a trip whose save had no
        // answer was dropped, and the list shows what the database holds.
        if (alteradoPorOutro_ && dsAux()->state() == ClientDataSet::State::Edit)
            MostraDados();
        else
            TfrmCadastros::btnGravarClick();
        return;
    }
    abreDespesas(edtIdViagem->text().toInt());
}

void TfrmViagem::abreDespesas(int idViagem)
{
    viagens::abreDespesas(dm(), IdSolicitacao, idViagem);
    fraPrestContas->calculaTotais();
    paineis->setCurrentWidget(pnlDespesas);
}

void TfrmViagem::btnDespesasClick()
{
    // The id comes from the grid's current row and is written to the hidden box, so a later save
    // in the frame uses this trip.
    const int id = dsAux()->fieldByName(QStringLiteral("id"))->asInteger();
    edtIdViagem->setText(QString::number(id));
    abreDespesas(id);
}

void TfrmViagem::fraPrestContasbtnSaveClick()
{
    // Read from the hidden box at each save, so it follows whichever trip was opened last.
    fraPrestContas->IdViagem = edtIdViagem->text().toInt();
    fraPrestContas->btnSaveClick();
}

void TfrmViagem::btnExcluirClick()
{
    regras_->excluir();
}

void TfrmViagem::btnOrfaosClick()
{
    // The documents shown, and their totals, are read again however the linking window ended.
    auto releDespesas = [this] {
        dm().qPrestContas->refresh();
        fraPrestContas->calculaTotais();
    };
    try {
        // Any exception still triggers the reload and is then passed on unchanged.
        TfrmOrfaosPlanilhas janela(this, dm());
        janela.exec();
    } catch (...) {
        releDespesas();
        throw;
    }
    releDespesas();
}

void TfrmViagem::btnImprimirPlanilhaClick()
{
    // Prints what the boxes show now, not the stored record.
    relatorios::TelaViagem tela;
    tela.ida = mskDataIda->text();
    tela.volta = mskDataVolta->text();
    tela.cidades = edtCidades->text();
    tela.veiculo = edtVeiculo->text();
    tela.motorista = edtMotorista->text();
    tela.motivo = edtMotivo->toPlainText();
    tela.locais = edtLocal->toPlainText();
    tela.participantes = edtParticipantes->toPlainText();
    tela.observacoes = edtObs->toPlainText();
    tela.orgao = IdSecretaria;
    tela.responsavel = Responsavel;
    relatorios::imprimirPlanilhaViagem(this, dirRelatorio, tela);
}

void TfrmViagem::FormClose()
{
    TfrmCadastros::FormClose();
    for (ClientDataSet* q : {dm().qPrestContas, dm().qViagem}) {
        // A pending insertion or edit is cancelled before closing, so unsaved changes are dropped
        // rather than kept. The documents query is handled before the trips query.
        if (q->state() == ClientDataSet::State::Insert || q->state() == ClientDataSet::State::Edit)
            q->cancel();
        q->close();
    }
}
