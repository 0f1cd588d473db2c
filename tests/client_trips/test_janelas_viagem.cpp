// The trips window, the linking window and the CSV export window, typed into and clicked
// as a user does, against a real data server on loopback; and the advances window's
// "Planilha de Viagem" and "CSV" opening them.
#include "Cadastros.h"
#include "MorlidexApplication.h"
#include "StallingProxy.h"
#include "TripsFixture.h"
#include "UAdiantamento.h"
#include "UExportCSV.h"
#include "UFramePrestContas.h"
#include "UMain.h"
#include "UOrfaosPlanilhas.h"
#include "UPViagem.h"
#include "URelatorios.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using clienttest::digita;
using clienttest::excecoes;
using triptest::Ambiente;

namespace {

// Clicks only a button the user could click. A hidden or disabled button fails the check with its
// object name in the message, instead of the click silently doing nothing.
void clica(QPushButton* b)
{
    QVERIFY2(b->isVisible() && b->isEnabled(), qPrintable(b->objectName()));
    QTest::mouseClick(b, Qt::LeftButton);
}

// With MORLIDEX_SCREENSHOTS set: the window at 1280 and at 1600 pixels wide.
void fotos(QWidget* w, const QString& nome)
{
    // The size is kept so the window can be put back after the shots. The checks that follow then
    // see the layout the test set up, not the last screenshot size.
    const QSize antes = w->size();
    for (const QSize tamanho : {QSize(1280, 800), QSize(1600, 900)}) {
        w->resize(tamanho);
        // Lets the layout act on the resize before the picture is taken, so each PNG shows the
        // window as laid out at that width.
        QCoreApplication::processEvents();
        // Each size gives its own file, for example nome "vincular" at 1280 pixels gives
        // "vincular-1280.png".
        clienttest::salvaPng(w, QStringLiteral("%1-%2.png").arg(nome).arg(tamanho.width()));
    }
    w->resize(antes);
}

// Test environment plus a main window. The level given to the main window decides what the trips
// window offers: nivel2NaoVeVinculo shows level "2" hides the linking button that level "1" shows.
struct ComPrincipal : Ambiente {
    explicit ComPrincipal(const QString& nivel = QStringLiteral("1"))
    {
        // The main window is built before any trips window and lives as long as the fixture, so
        // every window a test opens finds it already set up.
        principal = std::make_unique<TfrmMain>();
        principal->setNivel(nivel);
    }
    // Opens the trips and advance data of `solicitacao`, then builds a trips window over them.
    // `aberto` false gives an advance whose trips can only be viewed: adiantamentoFechado finds
    // Incluir, Alterar and Excluir disabled.
    std::unique_ptr<TfrmViagem> viagens(qint64 solicitacao, bool aberto)
    {
        abreViagens(solicitacao);
        abreAdiantamento(solicitacao);
        // The public fields are assigned before show(). The tests read their effects, such as the
        // list of the request and the disabled buttons, right after it.
        auto w = std::make_unique<TfrmViagem>(nullptr, *dm);
        w->IdSolicitacao = int(solicitacao);
        w->Aberto = aberto;
        // Fixed dates keep what the window shows the same on every run. They are independent of
        // today, which initTestCase fixes at 15/06/2024.
        w->Retirada = QDate(2024, 3, 1);
        w->Fechar_em = QDate(2024, 4, 30);
        w->show();
        w->activateWindow();
        // Focus checks (hasFocus) only hold in the active window. A failure here is only a
        // warning, so those checks are what would then fail.
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("the trips window did not become active");
        return w;
    }
    std::unique_ptr<TfrmMain> principal;
};

// A new trip to ITU typed in the entry.
void digitaNovaViagem(TfrmViagem& w)
{
    // Fills the fields that a save needs, starting with the cities.
    // novaViagemDigitadaVaiParaDespesas shows that an empty cities field is refused first, with
    // "Campo cidades é obrigatório!!".
    clica(w.btnIncluir);
    digita(w.edtCidades, QStringLiteral("itu"));
    digita(w.edtVeiculo, QStringLiteral("van"));
    digita(w.edtLocal, QStringLiteral("camara"));
    QTest::keyClicks(w.edtMotivo, QStringLiteral("curso"));
    digita(w.edtParticipantes, QStringLiteral("ana"));
}

// The trips window of the first advance on a connection through the proxy, and a new trip
// typed and saved with the proxy armed with `modo`.
std::unique_ptr<TfrmViagem> gravaPeloProxy(ComPrincipal& a, testsupport::StallingProxy& proxy,
                                           testsupport::StallingProxy::Mode modo)
{
    // From here the client's data connection goes to the proxy, which forwards to the test server.
    // The 1500 ms read and outcome timeouts make a stalled answer end within the test's time.
    a.dm->RESTDWDataBase1.setPort(proxy.port());
    a.dm->RESTDWDataBase1.setReadTimeoutMs(1500);
    a.dm->RESTDWDataBase1.setFateTimeoutMs(1500);
    // The trips and advance queries are read through the proxy while it still passes traffic, so
    // the list is filled normally.
    auto w = a.viagens(2024000001, true);
    digitaNovaViagem(*w);
    // Armed only after the window is open and the trip typed, so the chosen mode hits the "Gravar"
    // request and not the earlier reads.
    proxy.arm(modo);
    clica(w->btnGravar);
    return w;
}

} // namespace

class TestJanelasViagem : public QObject {
    Q_OBJECT
private slots:
    // A fixed "today" for the trips window: a new trip's date boxes start at 15/06/2024, as
    // novaViagemDigitadaVaiParaDespesas checks.
    void initTestCase() { TfrmViagem::setHoje(QDate(2024, 6, 15)); }
    void adiantamentoSemViagens();
    void novaViagemDigitadaVaiParaDespesas();
    void teclasNosSeteCampos();
    void alteracaoDeOutroUsuario();
    void vinculoAposNovaViagem();
    void imprimirPlanilha();
    void adiantamentoFechado();
    void nivel2NaoVeVinculo();
    void janelaDeVinculo();
    void exportacaoPelaJanela();
    void exportacaoSemPasta();
    void cliquesDuranteAExportacao();
    void tabSaiDasGrades();
    void caixasDeData();
    void entradaSegueAViagem();
    void botoesDoAdiantamentoAbremAsJanelas();
    void textosInteiros();
    void gravarSemRespostaNaoGravaDuasVezes();
    void semRespostaNemReleituraMostraALista();
    void servidorForaDoArExplicado();
};

// Request 2024000009 has no trips. Alterar and Ver on the empty list open no panel and show no
// message. Excluir still asks for confirmation and, answered yes, says there is nothing to delete.
void TestJanelasViagem::adiantamentoSemViagens()
{
    ComPrincipal a;
    auto w = a.viagens(2024000009, true);
    QCOMPARE(w->windowTitle(), QStringLiteral("Viagens"));
    QCOMPARE(w->pnlTitle->text(), QStringLiteral("PLANILHA DE VIAGENS"));
    QCOMPARE(w->DBGrid1->model()->rowCount(), 0);
    clica(w->btnAlterar);
    clica(w->btnVer);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    // Checked after Alterar and Ver: both left the list in place without a single dialog.
    QVERIFY2(a.dialogos->entries.isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    // The queued answer says yes to the confirmation, which is what lets the second message, about
    // the missing record, appear.
    a.dialogos->answers = {true};
    clica(w->btnExcluir);
    QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir?"),
                                               QStringLiteral("Não há registro para excluir!!")}));
    // Closing the trips window closes both shared queries it used, which the two checks below
    // confirm.
    w->close();
    QVERIFY(!a.dm->qViagem->active());
    QVERIFY(!a.dm->qPrestContas->active());
}

void TestJanelasViagem::novaViagemDigitadaVaiParaDespesas()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    // Request 2024000001 starts with three trips. A new one makes four, as the tests of an
    // unanswered save count.
    QCOMPARE(w->DBGrid1->model()->rowCount(), 3);
    clica(w->btnIncluir);
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    QVERIFY(!w->btnDespesas->isVisible());
    QCOMPARE(w->mskDataIda->text(), QStringLiteral("15/06/2024"));
    QCOMPARE(w->mskDataVolta->text(), QStringLiteral("15/06/2024"));
    // After Incluir the focus starts in the departure date, so typing begins there.
    QVERIFY(w->mskDataIda->hasFocus());
    // A return before the departure is accepted.
    w->mskDataVolta->setText(QStringLiteral("14/06/2024"));
    digita(w->edtCidades, QStringLiteral("itu;salto"));
    // Typed text is filtered as it comes in: the semicolon is dropped and letters become upper
    // case, so "itu;salto" becomes "ITUSALTO".
    QCOMPARE(w->edtCidades->text(), QStringLiteral("ITUSALTO"));
    digita(w->edtVeiculo, QStringLiteral("van"));
    digita(w->edtLocal, QStringLiteral("camara;"));
    // Return in the multi-line place field adds no line break and moves the focus on to the reason
    // field, which the next check confirms.
    QTest::keyClick(w->edtLocal, Qt::Key_Return);
    QCOMPARE(w->edtLocal->toPlainText(), QStringLiteral("CAMARA"));
    QVERIFY(w->edtMotivo->hasFocus());
    QTest::keyClicks(w->edtMotivo, QStringLiteral("curso"));
    digita(w->edtParticipantes, QStringLiteral("ana"));
    // The save moves to the documents panel, not the list, with the new trip's id 12 in the box
    // and an empty documents grid totalling 0,00.
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlDespesas);
    QCOMPARE(w->edtIdViagem->text(), QStringLiteral("12"));
    QCOMPARE(a.dm->qViagem->fieldByName(QStringLiteral("id"))->asInteger(), 12);
    QCOMPARE(w->fraPrestContas->DBGrid2->model()->rowCount(), 0);
    QCOMPARE(w->fraPrestContas->lblTotal->text(), QStringLiteral("0,00"));
    // Reads the stored row: dates are kept as year-month-day, and the return date of 14/06 before
    // the 15/06 departure was stored without complaint.
    QCOMPARE(
        a.sql(QStringLiteral("select cidades || '|' || local || '|' || motivo || '|' || dtsaida || '|' || dtchegada "
                             "from viagem where id = 12")),
        QStringLiteral("ITUSALTO|CAMARA|CURSO|2024-06-15|2024-06-14"));
    // A document entered below belongs to the advance and to the trip just saved.
    TfraPrestContas* f = w->fraPrestContas;
    clica(f->btnInsert);
    // setCurrentIndex does not emit activated, which Qt only sends for user choices. Emitting it
    // by hand runs the frame's reaction to a document type being picked.
    f->cmbDoc->setCurrentIndex(TfraPrestContas::REC);
    emit f->cmbDoc->activated(TfraPrestContas::REC);
    f->setTextoData(QStringLiteral("10/03/2024"));
    f->edtNumDoc->setText(QStringLiteral("321"));
    f->edtRazao->setText(QStringLiteral("PEDAGIO DELTA"));
    f->edtValor->setText(QStringLiteral("20,00"));
    clica(f->btnSave);
    // excecoes keeps only the dialogs that report a failure, so ordinary messages do not break
    // this check.
    QVERIFY2(excecoes(*a.dialogos).isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    // The document saved from the panel carries both the advance's request and trip 12, the trip
    // just saved. The value 20,00 typed in the box is stored as 20.0.
    QCOMPARE(a.sql(QStringLiteral("select idsolicitacao || '|' || idviagem || '|' || valordoc from prestcontas "
                                  "where numerodoc = '321'")),
             QStringLiteral("2024000001|12|20.0"));
    QCOMPARE(f->DBGrid2->model()->rowCount(), 1);
    QCOMPARE(f->lblTotal->text(), QStringLiteral("20,00"));
    // An empty field is refused in the order of the checks; the panel stays.
    clica(w->btnVoltarDespesas);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    a.dialogos->clear();
    clica(w->btnIncluir);
    // "Gravar" with every field empty shows a single message, the one for the first check
    // (cities), and the entry panel stays up.
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Campo cidades é obrigatório!!")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
}

// Another user changes the cities of trip 7 while it is open here: "Gravar" is refused with
// the warning, the boxes then show the stored trip, and the next "Gravar" saves it.
void TestJanelasViagem::alteracaoDeOutroUsuario()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    // Puts trip 7 current so Alterar loads it into the boxes; locate failing would edit another
    // trip.
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    clica(w->btnAlterar);
    QCOMPARE(w->edtCidades->text(), QStringLiteral("SANTOS"));
    // Changes the row on the server directly, past the client, so the row the window loaded is now
    // out of date.
    a.servidor.exec(QStringLiteral("UPDATE viagem SET cidades = 'SANTOS E BERTIOGA' WHERE id = 7"));
    w->edtCidades->setText(QStringLiteral("GUARUJA"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts()[0].startsWith(QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
             qPrintable(a.dialogos->texts()[0]));
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    // After the refusal the boxes hold the stored cities, not the text the user typed, and the
    // server row was not overwritten.
    QCOMPARE(w->edtCidades->text(), QStringLiteral("SANTOS E BERTIOGA"));
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = 7")), QStringLiteral("SANTOS E BERTIOGA"));

    a.dialogos->clear();
    w->edtCidades->setText(QStringLiteral("SANTOS E GUARUJA"));
    // With the boxes now holding the current row, the same "Gravar" saves, and the stored cities
    // are the new text.
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = 7")), QStringLiteral("SANTOS E GUARUJA"));
}

void TestJanelasViagem::teclasNosSeteCampos()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    clica(w->btnIncluir);
    // In tab order; Enter in each moves to the next and never makes a line break.
    const QList<QWidget*> campos{w->edtCidades, w->edtVeiculo,       w->edtMotorista, w->edtLocal,
                                 w->edtMotivo,  w->edtParticipantes, w->edtObs};
    // The fields are a mix of single-line and multi-line boxes, so the text is read through
    // whichever of the two the widget is.
    auto texto = [](QWidget* c) {
        if (auto* l = qobject_cast<QLineEdit*>(c))
            return l->text();
        return qobject_cast<QPlainTextEdit*>(c)->toPlainText();
    };
    for (int i = 0; i < campos.size(); ++i) {
        // "sa;b" becomes "SAB" in every field: the semicolon is dropped and letters are
        // upper-cased. Return then leaves that text unchanged, with no line break added.
        digita(campos[i], QStringLiteral("sa;b"));
        QCOMPARE(texto(campos[i]), QStringLiteral("SAB"));
        QTest::keyClick(campos[i], Qt::Key_Return);
        QCOMPARE(texto(campos[i]), QStringLiteral("SAB"));
        // The last field, observations, has no next field in the list, so only the text is checked
        // there.
        if (i + 1 < campos.size())
            QVERIFY2(campos[i + 1]->hasFocus(), qPrintable(campos[i]->objectName()));
    }
    // Enter in the first date moves to the second.
    w->mskDataIda->setFocus();
    // Key_Enter here, the keypad key, while the fields above used Key_Return; both keys move the
    // focus on.
    QTest::keyClick(w->mskDataIda, Qt::Key_Enter);
    QVERIFY(w->mskDataVolta->hasFocus());
    // Pasted text is not filtered; the export makes it safe.
    w->edtCidades->setText(QStringLiteral("A;B"));
    QCOMPARE(w->edtCidades->text(), QStringLiteral("A;B"));
    fotos(w.get(), QStringLiteral("viagem-cadastro"));
}

void TestJanelasViagem::vinculoAposNovaViagem()
{
    // A trip saved in the middle of the list: the linking window works on it, and the
    // documents panel shows what was linked to it.
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    // Trip 5 is made current so the new trip is saved while the list points at a row in the
    // middle, not at its end.
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 5));
    clica(w->btnIncluir);
    digita(w->edtCidades, QStringLiteral("salto"));
    digita(w->edtVeiculo, QStringLiteral("van"));
    digita(w->edtLocal, QStringLiteral("x"));
    digita(w->edtMotivo, QStringLiteral("x"));
    digita(w->edtParticipantes, QStringLiteral("x"));
    clica(w->btnGravar);
    QCOMPARE(w->edtIdViagem->text(), QStringLiteral("12"));
    QString visto;
    // clica below opens the linking window modally and blocks in its event loop. This zero timer
    // fires inside that loop, reads the window, links document 5 and closes it. With no modal
    // window, visto stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        auto* v = qobject_cast<TfrmOrfaosPlanilhas*>(QApplication::activeModalWidget());
        if (!v)
            return;
        QAbstractItemModel* m = v->DBGrid1->model();
        for (int r = 0; r < m->rowCount(); ++r)
            visto += m->index(r, 0).data().toString() + u' ';
        QVERIFY(v->qDespesasOrfas()->locate(QStringLiteral("id"), 5));
        // The grid row of document 5 is found through the query's current row after locate, not by
        // assuming ids match row numbers.
        v->DBGrid1->selectionModel()->select(m->index(v->qDespesasOrfas()->currentRow(), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Button2 processes the selection, the action janelaDeVinculo shows answering "Registros
        // vinculados!!". Button1 follows, after which the dialog is gone and clica returns.
        QTest::mouseClick(v->Button2, Qt::LeftButton);
        QTest::mouseClick(v->Button1, Qt::LeftButton);
    });
    clica(w->btnOrfaos);
    QCOMPARE(visto, QStringLiteral("1 2 3 4 5 6 ")); // every document of the advance: none is on trip 12
    QCOMPARE(a.sql(QStringLiteral("select idviagem from prestcontas where id = 5")), QStringLiteral("12"));
    QCOMPARE(w->paineis->currentWidget(), w->pnlDespesas);
    // Back in the trips window, the documents panel of trip 12 now lists the one linked document,
    // with a total of 30,00.
    QCOMPARE(w->fraPrestContas->DBGrid2->model()->rowCount(), 1);
    QCOMPARE(w->fraPrestContas->lblTotal->text(), QStringLiteral("30,00"));
}

void TestJanelasViagem::imprimirPlanilha()
{
    ComPrincipal a;
    QStringList linhas;
    QString titulo;
    // The report display is replaced by a lambda that keeps the title and every line of the
    // prepared pages. No preview window opens, and the printout can be searched as text.
    relatorios::definirMostraPreparado([&](report::PreparedReport r, const QString& t, QWidget*) {
        titulo = t;
        for (const report::PreparedPage& p : r.pages)
            for (const report::PageItem& item : p.items)
                linhas << item.lines;
    });
    auto w = a.viagens(2024000001, true);
    // Department and responsible person appear on the sheet, so they are set before printing for
    // the checks below to find them.
    w->IdSecretaria = QStringLiteral("OBRAS");
    w->Responsavel = QStringLiteral("ANA SOUZA");
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 5));
    clica(w->btnVer);
    clica(w->btnDespesas);
    clica(w->btnImprimirPlanilha);
    // Reset at once: the lambda holds references to titulo and linhas, locals that end with this
    // function.
    relatorios::definirMostraPreparado({});
    QCOMPARE(titulo, QStringLiteral("Planilha de Viagem"));
    const QString tudo = linhas.join(u'\n');
    // Fields of trip 5 and of its documents. Each one missing fails the check, with the whole
    // printout in the message.
    for (const char* esperado : {"SÃO PAULO; CAMPINAS", "GOL ABC1234", "REUNIÃO", "PEDRO", "JOÃO, ANA", "OBRAS",
                                 "ANA SOUZA", "02/03/2024", "POSTO SÃO JOSÉ LTDA", "HOTEL DEVOLUÇÃO"})
        QVERIFY2(tudo.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + tudo));
    QVERIFY2(!tudo.contains(QStringLiteral("CAFÉ")), qPrintable(tudo)); // a document of trip 9
}

void TestJanelasViagem::adiantamentoFechado()
{
    ComPrincipal a;
    auto w = a.viagens(2024000002, false);
    // An advance that is not open allows no change to its trips, so the three changing buttons are
    // disabled.
    for (QPushButton* b : {w->btnIncluir, w->btnAlterar, w->btnExcluir})
        QVERIFY(!b->isEnabled());
    QVERIFY(w->btnVer->isEnabled() && w->btnSair->isEnabled());
    clica(w->btnVer);
    QVERIFY(w->btnDespesas->isVisible());
    // Ver on a closed advance still shows the trip, SOROCABA, and offers the documents button.
    QCOMPARE(w->edtCidades->text(), QStringLiteral("SOROCABA"));
    clica(w->btnDespesas);
    QCOMPARE(w->paineis->currentWidget(), w->pnlDespesas);
    QCOMPARE(w->edtIdViagem->text(), QStringLiteral("11"));
    QCOMPARE(w->fraPrestContas->DBGrid2->model()->rowCount(), 1);
    // The closed advance's documents can be listed but not entered: the entry group is disabled,
    // while the linking button stays visible at level 1.
    QVERIFY(!w->fraPrestContas->grpLancarNotas->isEnabled());
    QVERIFY(w->btnOrfaos->isVisible());
    QCOMPARE(w->fraPrestContas->lblTotal->text(), QStringLiteral("15,00"));
    fotos(w.get(), QStringLiteral("viagem-despesas"));
}

void TestJanelasViagem::nivel2NaoVeVinculo()
{
    ComPrincipal a(QStringLiteral("2"));
    auto w = a.viagens(2024000001, true);
    clica(w->btnVer);
    clica(w->btnDespesas);
    // At level "2" the linking button is hidden. The documents of the current trip are still
    // listed, three totalling 150,00.
    QVERIFY(!w->btnOrfaos->isVisible());
    QCOMPARE(w->fraPrestContas->DBGrid2->model()->rowCount(), 3);
    QCOMPARE(w->fraPrestContas->lblTotal->text(), QStringLiteral("150,00"));
}

void TestJanelasViagem::janelaDeVinculo()
{
    ComPrincipal a;
    // Only the trips are opened here, with trip 7 current, because the linking window works on the
    // current trip.
    a.abreViagens();
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    TfrmOrfaosPlanilhas w(nullptr, *a.dm);
    QCOMPARE(w.windowTitle(), QStringLiteral("Vincular e Desvincular Despesas em Viagens"));
    w.show();
    // Six documents of the advance are offered for linking to trip 7.
    QCOMPARE(w.DBGrid1->model()->rowCount(), 6);
    // Processing without a selection: nothing.
    clica(w.Button2);
    QVERIFY2(a.dialogos->entries.isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    auto* sel = w.DBGrid1->selectionModel();
    // Documents 1, 5 and 6 are selected by locating each id and selecting its current grid row;
    // the selection adds up and does not replace.
    for (int id : {1, 5, 6}) {
        QVERIFY(w.qDespesasOrfas()->locate(QStringLiteral("id"), id));
        sel->select(w.DBGrid1->model()->index(w.qDespesasOrfas()->currentRow(), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    clica(w.Button2);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registros vinculados!!")});
    QCOMPARE(a.sql(QStringLiteral(
                 "select group_concat(id, ',') from (select id from prestcontas where idviagem = 7 order by id)")),
             QStringLiteral("1,5,6"));
    // After linking, the grid holds three documents, down from six.
    QCOMPARE(w.DBGrid1->model()->rowCount(), 3);
    // The second radio button of the group is clicked as a user would; rgItensIndex then reports
    // 1, and the grid holds three rows.
    QTest::mouseClick(qobject_cast<QRadioButton*>(w.grupoItens->button(1)), Qt::LeftButton);
    QCOMPARE(w.rgItensIndex(), 1);
    QCOMPARE(w.DBGrid1->model()->rowCount(), 3);
    fotos(&w, QStringLiteral("vincular"));
    clica(w.Button1);
    // Button1 leaves the window with its query closed.
    QVERIFY(!w.qDespesasOrfas()->active());
}

void TestJanelasViagem::exportacaoPelaJanela()
{
    ComPrincipal a;
    a.abreViagens();
    a.abreAdiantamento();
    QTemporaryDir pasta;
    TfrmExportCSV w(nullptr, *a.dm);
    // The export folder is given with a trailing separator, as in every test here.
    w.pasta = pasta.path() + u'/';
    w.Empenho = QStringLiteral("123");
    w.Ano = QStringLiteral("2024");
    w.show();
    // The labels show the commitment number set above and the advance's responsible person and
    // department.
    QCOMPARE(w.lblEmpenho->text(), QStringLiteral("123"));
    QCOMPARE(w.lblResponsavel->text(), QStringLiteral("ANA SOUZA"));
    QCOMPARE(w.lblOrgao->text(), QStringLiteral("OBRAS"));
    // Nothing selected: nothing written.
    clica(w.Button1);
    QCOMPARE(QDir(pasta.path()).entryList(QDir::Files), QStringList{});
    // The documents tab shows the trip clicked.
    QTest::mouseClick(w.dbgPlanilhas->viewport(), Qt::LeftButton, {},
                      w.dbgPlanilhas->visualRect(w.dbgPlanilhas->model()->index(2, 0)).center());
    w.paginas->setCurrentWidget(w.tbDespesas);
    QCOMPARE(w.dbgDespesas->model()->rowCount(), 1);
    // Trip 5's documents, one with a 44-digit key: every column shows its texts whole
    // (the issuer's name takes what the others leave) and together they fill the grid.
    w.paginas->setCurrentWidget(w.tbPlanilhas);
    // Clicking the first trip, trip 5, shows its three documents.
    QTest::mouseClick(w.dbgPlanilhas->viewport(), Qt::LeftButton, {},
                      w.dbgPlanilhas->visualRect(w.dbgPlanilhas->model()->index(0, 0)).center());
    w.paginas->setCurrentWidget(w.tbDespesas);
    QCOMPARE(w.dbgDespesas->model()->rowCount(), 3);
    QVERIFY2(clienttest::celulasCortadas(w.dbgDespesas, 5).isEmpty(),
             qPrintable(clienttest::celulasCortadas(w.dbgDespesas, 5).join(u'\n')));
    // QTRY because column widths are set after layout events; leftover width must settle at zero.
    QTRY_COMPARE(clienttest::sobraDaGrade(w.dbgDespesas), 0);
    fotos(&w, QStringLiteral("exportcsv-despesas"));
    w.paginas->setCurrentWidget(w.tbPlanilhas);
    QVERIFY2(clienttest::celulasCortadas(w.dbgPlanilhas, 4).isEmpty(),
             qPrintable(clienttest::celulasCortadas(w.dbgPlanilhas, 4).join(u'\n')));
    QTRY_COMPARE(clienttest::sobraDaGrade(w.dbgPlanilhas), 0);
    // The export window does its work without leaving the shared documents query open.
    QVERIFY(!a.dm->qPrestContas->active());
    w.dbgPlanilhas->selectAll();
    clica(w.Button1);
    // With all three trips selected: one D file for each trip with documents (5 and 9, not the
    // empty trip 7) and one P file. "123-24" comes from commitment 123 and the last two digits of
    // 2024.
    QCOMPARE(QDir(pasta.path()).entryList(QDir::Files),
             (QStringList{"D5-123-24.csv", "D9-123-24.csv", "P-123-24.csv"}));
    // Once done, the progress panel is hidden again and its label reset to "--".
    QVERIFY(!w.pnlStatus->isVisible());
    QCOMPARE(w.lblStatus->text(), QStringLiteral("--"));
    QVERIFY2(excecoes(*a.dialogos).isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    fotos(&w, QStringLiteral("exportcsv"));
}

void TestJanelasViagem::exportacaoSemPasta()
{
    ComPrincipal a;
    a.abreViagens();
    a.abreAdiantamento();
    QTemporaryDir pasta;
    TfrmExportCSV w(nullptr, *a.dm);
    // A folder path that does not exist inside the temporary directory.
    w.pasta = pasta.path() + QStringLiteral("/Arquivos/CSV/");
    w.Empenho = QStringLiteral("123");
    w.Ano = QStringLiteral("2024");
    w.show();
    w.dbgPlanilhas->selectAll();
    clica(w.Button1);
    QVERIFY2(excecoes(*a.dialogos).isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    // Exactly one dialog, with the error icon, naming the first file it could not write,
    // D5-123-24.csv.
    QCOMPARE(a.dialogos->entries.size(), 1);
    QCOMPARE(a.dialogos->entries[0].icon, Dialogs::Icon::Error);
    const QString e = a.dialogos->entries[0].text;
    QVERIFY2(e.startsWith(QStringLiteral("Não foi possível gravar D5-123-24.csv: a pasta ")), qPrintable(e));
    QVERIFY(!w.pnlStatus->isVisible());
    // The window creates neither the missing folders nor any file.
    QCOMPARE(QDir(pasta.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// While the export writes, a second "Salvar CSV", the "Despesas" tab, another trip clicked
// and Esc change nothing: the files are byte for byte those of one click, and the window
// works again afterwards.
void TestJanelasViagem::cliquesDuranteAExportacao()
{
    ComPrincipal a;
    a.abreViagens();
    a.abreAdiantamento();
    // Each run exports all trips into its own folder. The run with cliquesNoMeio fires the clicks
    // from inside the export, so the two folders can be compared byte for byte.
    auto exporta = [&](const QString& pasta, bool cliquesNoMeio) {
        TfrmExportCSV w(nullptr, *a.dm);
        w.pasta = pasta + u'/';
        w.Empenho = QStringLiteral("123");
        w.Ano = QStringLiteral("2024");
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qWarning("the export window was not shown");
        w.dbgPlanilhas->selectAll();
        int cliques = 0;
        bool botaoDurante = true, abaDurante = true;
        if (cliquesNoMeio)
            // Runs at the first line written, when the window repaints its progress.
            QTimer::singleShot(0, &w, [&] {
                QVERIFY(w.pnlStatus->isVisible());
                // Captured before the clicks, while the export runs: both the button and the tab
                // bar are expected disabled.
                botaoDurante = w.Button1->isEnabled();
                abaDurante = w.paginas->tabBar()->isEnabled();
                for (int i = 0; i < 2; ++i)
                    QTest::mouseClick(w.Button1, Qt::LeftButton);
                QTest::mouseClick(w.paginas->tabBar(), Qt::LeftButton, {}, w.paginas->tabBar()->tabRect(1).center());
                QTest::mouseClick(w.dbgPlanilhas->viewport(), Qt::LeftButton, {},
                                  w.dbgPlanilhas->visualRect(w.dbgPlanilhas->model()->index(2, 0)).center());
                // Esc and close() are tried in the middle of the export; afterwards the window is
                // still visible.
                QTest::keyClick(&w, Qt::Key_Escape);
                w.close();
                // Counts the runs of the timer: exactly one proves the clicks happened, and during
                // the export.
                ++cliques;
            });
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QCOMPARE(cliques, cliquesNoMeio ? 1 : 0);
        // Only the run with clicks has captured states to check; the plain run passes this check.
        QVERIFY(!cliquesNoMeio || (!botaoDurante && !abaDurante));
        QVERIFY(w.isVisible());
        // The clicks left the window on the trips tab, and every control is enabled again.
        QCOMPARE(w.paginas->currentWidget(), w.tbPlanilhas);
        QVERIFY(w.Button1->isEnabled() && w.Button2->isEnabled() && w.dbgPlanilhas->isEnabled());
        // The tab works again.
        QTest::mouseClick(w.paginas->tabBar(), Qt::LeftButton, {}, w.paginas->tabBar()->tabRect(1).center());
        QCOMPARE(w.paginas->currentWidget(), w.tbDespesas);
    };
    // Each folder is removed when its QTemporaryDir goes out of scope at the end of the test.
    QTemporaryDir umClique, comCliques;
    exporta(umClique.path(), false);
    exporta(comCliques.path(), true);
    const QStringList nomes = QDir(umClique.path()).entryList(QDir::Files);
    QCOMPARE(nomes, (QStringList{"D5-123-24.csv", "D9-123-24.csv", "P-123-24.csv"}));
    QCOMPARE(QDir(comCliques.path()).entryList(QDir::Files), nomes);
    for (const QString& nome : nomes) {
        QFile um(umClique.filePath(nome)), outro(comCliques.filePath(nome));
        QVERIFY(um.open(QIODevice::ReadOnly) && outro.open(QIODevice::ReadOnly));
        // Same bytes in both folders: nothing clicked during the export changed what was written.
        QCOMPARE(outro.readAll(), um.readAll());
    }
    QVERIFY2(a.dialogos->entries.isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
}

// Tab and Shift+Tab leave a read-only grid for the next and previous control, its current
// row unmoved: the advances list, the trips list and the CSV window's trips.
void TestJanelasViagem::tabSaiDasGrades()
{
    ComPrincipal a;
    auto viagens = a.viagens(2024000001, true);
    // The advances window gets the same fixed "today"; it is reset at the end so later tests do
    // not inherit it.
    TfrmAdiantamento::setHoje(QDate(2024, 6, 15));
    auto adiantamentos = std::make_unique<TfrmAdiantamento>();
    adiantamentos->show();
    TfrmExportCSV csv(nullptr, *a.dm);
    csv.show();
    for (QTableView* g : {adiantamentos->DBGrid1, viagens->DBGrid1, csv.dbgPlanilhas}) {
        QWidget* janela = g->window();
        // Focus only moves inside the active window, so each grid's window is activated before the
        // keys are sent.
        janela->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(janela));
        QVERIFY2(g->model()->rowCount() > 1, qPrintable(g->objectName()));
        // Key_Backtab is Shift+Tab; both directions must leave the grid.
        for (const auto tecla : {Qt::Key_Tab, Qt::Key_Backtab}) {
            g->setFocus();
            // The current cell is set to the first cell so the checks after the key show it did
            // not move.
            g->setCurrentIndex(g->model()->index(0, 0));
            QVERIFY(g->hasFocus());
            QTest::keyClick(g, tecla);
            // The focus must land on another control of the same window, not on nothing or on
            // another window.
            QVERIFY2(!g->hasFocus() && QApplication::focusWidget() && janela->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(janela->objectName() + u' ' + g->objectName()));
            QCOMPARE(g->currentIndex().row(), 0);
            QCOMPARE(g->currentIndex().column(), 0);
        }
    }
    // Sair is set before the advances window is destroyed, as in
    // botoesDoAdiantamentoAbremAsJanelas.
    Sair = true;
    adiantamentos.reset();
    TfrmAdiantamento::setHoje(QDate());
}

// A click on the day, the month or the year of a date box, anywhere in it, and the digits
// typed fill that part: the trip's departure and the document's date.
void TestJanelasViagem::caixasDeData()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    // The first window stays in the entry panel for the departure box. The second shows trip 5's
    // documents with a new document started, for the document's date box.
    clica(w->btnIncluir);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 5));
    auto frame = a.viagens(2024000001, true);
    clica(frame->btnVer);
    clica(frame->btnDespesas);
    clica(frame->fraPrestContas->btnInsert);
    for (QLineEdit* caixa : {w->mskDataIda, frame->fraPrestContas->mskData}) {
        caixa->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(caixa->window()));
        // Every box starts from 15/03/2024; each step below starts from the text the previous step
        // left.
        caixa->setText(QStringLiteral("15/03/2024"));
        const struct {
            int caractere;
            const char* digitos;
            const char* texto;
        } passos[] = {
            {4, "04", "15/04/2024"}, {8, "2023", "15/04/2023"}, {1, "09", "09/04/2023"}, {3, "1", "09/1_/2023"}};
        for (const auto& p : passos) {
            clienttest::clicaNoCaractere(caixa, p.caractere);
            QVERIFY(caixa->hasFocus());
            QTest::keyClicks(caixa, QString::fromLatin1(p.digitos));
            QCOMPARE(caixa->displayText(), QString::fromLatin1(p.texto));
        }
    }
}

// The documents panel of the trips window shows the document its list points at, also after
// another trip's documents, or none, replaced those edited.
void TestJanelasViagem::entradaSegueAViagem()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    TfraPrestContas* f = w->fraPrestContas;
    // Goes back to the list if needed, makes `viagem` current, and opens its documents through Ver
    // and Despesas.
    auto despesas = [&](int viagem) {
        if (w->paineis->currentWidget() == w->pnlDespesas)
            clica(w->btnVoltarDespesas);
        QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), viagem));
        clica(w->btnVer);
        clica(w->btnDespesas);
    };
    despesas(5);
    QCOMPARE(f->edtRazao->text(), QStringLiteral("POSTO SÃO JOSÉ LTDA"));
    QCOMPARE(f->textoBarras(), QString::fromLatin1(triptest::kChave));
    // A value is typed and the edit cancelled. The box keeps the typed 999,99, and the next trip's
    // documents must replace it.
    clica(f->btnEdit);
    f->edtValor->setText(QStringLiteral("999,99"));
    clica(f->btnCancel);
    QCOMPARE(f->edtValor->text(), QStringLiteral("999,99"));
    despesas(7);
    // Trip 7 has no documents: every box is emptied and the date box shows only its mask.
    QCOMPARE(f->DBGrid2->model()->rowCount(), 0);
    for (QLineEdit* e : {f->edtRazao, f->edtNumDoc, f->edtValor, f->edtIssqn})
        QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
    QCOMPARE(f->textoData(), QStringLiteral("  /  /    "));
    QVERIFY(f->textoBarras().isEmpty());
    // Trip 9 has one document, whose name, value, date and type fill the boxes.
    despesas(9);
    QCOMPARE(f->edtRazao->text(), QStringLiteral("CAFÉ"));
    QCOMPARE(f->edtValor->text(), QStringLiteral("12,50"));
    QCOMPARE(f->textoData(), QStringLiteral("20/03/2024"));
    QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("SAT-e"));
    QVERIFY2(a.dialogos->entries.isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
}

void TestJanelasViagem::botoesDoAdiantamentoAbremAsJanelas()
{
    ComPrincipal a;
    a.principal->lblUser->setText(QStringLiteral("OPERADOR"));
    // Registered before the advances window is built, so its buttons open these two windows. The
    // hooks are cleared at the end for the tests that follow.
    TfrmViagem::registrar();
    TfrmExportCSV::registrar();
    TfrmAdiantamento::setHoje(QDate(2024, 6, 15));
    auto* adiantamentos = new TfrmAdiantamento();
    adiantamentos->resize(1280, 800);
    adiantamentos->show();
    QVERIFY(a.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000001));
    QString visto;
    // Runs while a modal window is up: it records which window it is, with its request or
    // commitment and its row count, and closes it so the click returns.
    auto fechaModal = [&] {
        QWidget* m = QApplication::activeModalWidget();
        if (auto* v = qobject_cast<TfrmViagem*>(m))
            visto = QStringLiteral("viagem %1 %2 %3")
                        .arg(v->IdSolicitacao)
                        .arg(v->DBGrid1->model()->rowCount())
                        .arg(int(v->Aberto));
        else if (auto* c = qobject_cast<TfrmExportCSV*>(m))
            visto = QStringLiteral("csv %1-%2 %3").arg(c->Empenho, c->Ano).arg(c->dbgPlanilhas->model()->rowCount());
        if (m)
            m->close();
    };
    // Scheduled before the click, because the click blocks in the modal window's loop until
    // fechaModal closes it.
    QTimer::singleShot(0, fechaModal);
    QTest::mouseClick(adiantamentos->btnPlanilha, Qt::LeftButton);
    // Request 2024000001, three trips, and Aberto true shown as 1.
    QCOMPARE(visto, QStringLiteral("viagem 2024000001 3 1"));
    QVERIFY(!a.dm->qViagem->active()); // the trips window closed its queries
    QTimer::singleShot(0, fechaModal);
    QTest::mouseClick(adiantamentos->btnCSV, Qt::LeftButton);
    // Commitment 123, year 2024, and three trips to export.
    QCOMPARE(visto, QStringLiteral("csv 123-2024 3"));
    QVERIFY2(excecoes(*a.dialogos).isEmpty(), qPrintable(a.dialogos->texts().join(u'|')));
    Sair = true;
    delete adiantamentos;
    TfrmAdiantamento::setHoje(QDate());
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::PlanilhaViagem, {});
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportarCSV, {});
}

// At the window's own size, every panel shows each label, check box and button whole.
void TestJanelasViagem::textosInteiros()
{
    // One case per panel, plus the documents panel of a closed advance, where no new document can
    // be started.
    const struct {
        const char* painel;
        qint64 solicitacao;
        bool aberto;
    } casos[] = {{"lista", 2024000001, true},
                 {"cadastro", 2024000001, true},
                 {"despesas", 2024000001, true},
                 {"despesas", 2024000002, false}};
    for (const auto& c : casos) {
        // A fresh environment per case, so one case's edits do not reach the next.
        ComPrincipal a;
        auto w = a.viagens(c.solicitacao, c.aberto);
        const QString painel = QString::fromLatin1(c.painel);
        if (painel == QLatin1String("cadastro")) {
            clica(w->btnAlterar);
        } else if (painel == QLatin1String("despesas")) {
            clica(w->btnVer);
            clica(w->btnDespesas);
            // Insert only on the open advance; the closed one's entry group is disabled.
            if (c.aberto)
                clica(w->fraPrestContas->btnInsert);
        }
        clienttest::salvaPng(w.get(), QStringLiteral("viagem-textos-%1-%2.png").arg(painel).arg(c.solicitacao));
        QCoreApplication::processEvents();
        // The checks are made at the window's own size of 884 by 582 pixels.
        QCOMPARE(w->size(), QSize(884, 582));
        const QStringList cortados = clienttest::textosCortados(w.get());
        QVERIFY2(cortados.isEmpty(),
                 qPrintable(painel + u' ' + QString::number(c.solicitacao) + u'\n' + cortados.join(u'\n')));
        if (painel == QLatin1String("despesas")) {
            // The documents' columns fill the grid exactly: no scroll bar for a few pixels.
            QTableView* g = w->fraPrestContas->DBGrid2;
            // Sum of the widths of the visible columns; hidden columns count 0.
            auto soma = [g] {
                int total = 0;
                for (int col = 0; col < g->model()->columnCount(); ++col)
                    total += g->isColumnHidden(col) ? 0 : g->columnWidth(col);
                return total;
            };
            // QTRY because column widths settle after the layout's events; equal widths leave no
            // horizontal scroll bar.
            QTRY_COMPARE(soma(), g->viewport()->width());
            QVERIFY(!g->horizontalScrollBar()->isVisible());
        }
    }
}

// "Incluir", fill in, "Gravar": the data server carries the insert out and its answer never
// comes. The client asks the server what became of it and hears it was saved: the user is
// told so, the list shows the trip, and a second "Gravar" writes nothing.
void TestJanelasViagem::gravarSemRespostaNaoGravaDuasVezes()
{
    ComPrincipal a;
    // The proxy forwards to the test server's port, and gravaPeloProxy sends the client through
    // it.
    testsupport::StallingProxy proxy(a.servidor.port());
    auto w = gravaPeloProxy(a, proxy, testsupport::StallingProxy::Mode::NeverAnswer);
    // Waits until the server has answered the proxy, which means the insert has reached the
    // server.
    QVERIFY(proxy.waitPeerAnswered());
    const QString conta = QStringLiteral("select count(*) from viagem where cidades = 'ITU'");
    // Exactly one ITU trip: the insert happened once.
    QCOMPARE(a.sql(conta), QStringLiteral("1"));
    const QString textos = a.dialogos->texts().join(u'|');
    // Neither the "pode ser que" uncertainty nor an error was shown, because the client learnt the
    // save's outcome.
    QVERIFY2(!textos.contains(QStringLiteral("pode ser que")) && !textos.contains(QStringLiteral("ERRO")),
             qPrintable(textos));
    // The list was read again: four trips, the new one among them.
    QCOMPARE(w->DBGrid1->model()->rowCount(), 4);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("cidades"), QStringLiteral("ITU")));
    // "Gravar" again, where the window still offers it, sends nothing.
    if (w->btnGravar->isVisible() && w->btnGravar->isEnabled())
        QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(a.sql(conta), QStringLiteral("1"));
}

// The data server stops answering after a new trip's insert: the outcome is unknown and the
// list cannot be read. The window leaves the entry (whose "Gravar" would have nothing to
// send) for the list, which says in red that it cannot be read.
void TestJanelasViagem::semRespostaNemReleituraMostraALista()
{
    ComPrincipal a;
    testsupport::StallingProxy proxy(a.servidor.port());
    auto w = gravaPeloProxy(a, proxy, testsupport::StallingProxy::Mode::NeverAnswerAgain);
    QVERIFY(proxy.waitPeerAnswered());
    // Reopened so the reads that the buttons below start reach the server again.
    proxy.reopen();
    const QString textos = a.dialogos->texts().join(u'|');
    // The user is told the trip may have been saved, and not that the list was read again, because
    // the reread failed too.
    QVERIFY2(textos.contains(QStringLiteral("pode ser que o registro tenha sido gravado")) &&
                 !textos.contains(QStringLiteral("A lista foi lida de novo")),
             qPrintable(textos));
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QVERIFY(w->lblListaFechada->isVisible());
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem where cidades = 'ITU'")), QStringLiteral("1"));

    // A button for a row, clicked on the list that could not be read, reads it and lets the
    // user choose: no trip the user has not seen is deleted, changed or shown.
    const QString viagens = a.sql(QStringLiteral("select count(*) from viagem"));
    // The query is closed before each button to recreate the unread list. The queued yes would
    // answer a confirmation, but only the reread notice is expected.
    for (QPushButton* b : {w->btnExcluir, w->btnAlterar, w->btnVer}) {
        a.dm->qViagem->close();
        a.dialogos->clear();
        a.dialogos->answers = {true};
        clica(b);
        // Each button only rereads the list and shows the notice: it stays on the list, and the
        // red label is hidden.
        QCOMPARE(a.dialogos->texts(), QStringList{cadastros::avisoListaLidaDeNovo()});
        QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
        QVERIFY(!w->lblListaFechada->isVisible());
        QCOMPARE(w->DBGrid1->model()->rowCount(), 4);
    }
    // The total count of trips is unchanged, so Excluir deleted nothing.
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem")), viagens);
}

// The data server went down: the failure is said in Portuguese, libcurl's text after it.
void TestJanelasViagem::servidorForaDoArExplicado()
{
    ComPrincipal a;
    auto w = a.viagens(2024000001, true);
    digitaNovaViagem(*w);
    // The server stops after the typing, so only the save meets the closed port.
    a.servidor.stop();
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->entries.size(), 1);
    const QString texto = a.dialogos->entries[0].text;
    // The message starts in Portuguese, and libcurl's own text follows after "Detalhe técnico".
    QVERIFY2(texto.startsWith(QStringLiteral("ERRO!! Não foi possível conectar ao servidor de dados")) &&
                 texto.contains(QStringLiteral("\nDetalhe técnico: Failed to connect to 127.0.0.1")),
             qPrintable(texto));
    // Nothing was sent: the entry stays, to be saved again once the server is back.
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
}

int main(int argc, char** argv)
{
    // The program's own application class is built in place of a plain QApplication before the
    // tests run.
    MorlidexApplication app(argc, argv);
    TestJanelasViagem t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_janelas_viagem.moc"
