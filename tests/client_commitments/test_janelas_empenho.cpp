// The commitment registration, web commitment list and process information windows under
// the offscreen platform, opened from the advances window, against a real data server on
// loopback and the reference web service.
#include "AdvancesFixture.h"
#include "ClientDataSet.h"
#include "LoopbackPort.h"
#include "NucleoFixture.h"
#include "StallingProxy.h"
#include "UImportar.h"
#include "UInfoProcesso.h"
#include "UListaEmpenhosWeb.h"
#include "UOrgao.h"
#include "WebServiceFaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimer>

using advtest::digita;
using advtest::salvaPng;

namespace {

// The advances window's environment with the web service's URL in Config.ini and the
// registers of the look-up example.
struct Janelas {
    // The environment is built first and the reference service second, so the service's URL can be
    // written into Config.ini before amb.abre() runs. Members are destroyed in reverse order, so
    // the service stops before the environment does.
    advtest::Ambiente amb;
    testsupport::ReferenceWebService ws;
    Janelas()
    {
        // These people and this department carry the keys of nucleo::empenhoExemplo, so a look-up
        // of the example fills the choice boxes with names.
        amb.servidor.exec(QStringLiteral("INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES (5678, 'RITA "
                                         "BARROS', '5', '55555555555', 'TECNICA', 'S');"
                                         "INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (1234, 'VICE "
                                         "PREFEITA', '6', '66666666666', 'VICE', 'S');"
                                         "INSERT INTO orgao (id, orgao) VALUES (3, 'EDUCACAO');"));
        QFile config(amb.pasta.path() + QStringLiteral("/Config.ini"));
        // Append keeps whatever the environment already put in the file. A file that will not open
        // throws, which fails the test in its setup.
        if (!config.open(QIODevice::Append))
            throw std::runtime_error("Config.ini");
        config.write(QStringLiteral("[geral]\nurl=%1\n").arg(nucleo::urlDe(ws)).toUtf8());
        config.close();
        amb.abre();
    }
    // Points [geral] url at another web service.
    void usaServicoWeb(const QString& url)
    {
        QFile config(amb.pasta.path() + QStringLiteral("/Config.ini"));
        if (!config.open(QIODevice::ReadOnly))
            throw std::runtime_error("Config.ini");
        QString texto = QString::fromUtf8(config.readAll());
        config.close();
        // Each url= line, up to its newline, takes the new address. The tests call this with the
        // window already open, and the window's later requests go to the new address.
        texto.replace(QRegularExpression(QStringLiteral("url=[^\n]*")), QStringLiteral("url=") + url);
        amb.pasta.writeConfig(texto);
    }
    // expr is pasted into the query as it stands, so one call can check several columns joined
    // with "|". The answer is the server's text, so numbers come back in the server's form, such
    // as 1500.5.
    QString campo(qint64 solicitacao, const QString& expr)
    {
        return amb.servidor.scalar(
            QStringLiteral("select %1 from adiantamento where solicitacao = %2").arg(expr).arg(solicitacao));
    }
};

std::unique_ptr<TfrmImportar> importar(const QString& crud)
{
    // The window is parented to the advances window and shown without exec, so tests drive it
    // directly. Crud is set before show(), and the boxes the tests read right afterwards already
    // match the mode.
    auto w = std::make_unique<TfrmImportar>(frmAdiantamento.data());
    w->Crud = crud;
    w->show();
    return w;
}

void escolhe(QComboBox* c, const QString& texto)
{
    const int i = c->findText(texto);
    // A missing text fails the test and reports that text. QVERIFY2 returns from this helper only,
    // and the caller goes on.
    QVERIFY2(i >= 0, qPrintable(texto));
    c->setCurrentIndex(i);
}

// Answers the modal window that the next event loop opens: checks its class, then closes it.
template <class Janela>
void aoAbrir(std::function<void(Janela&)> verifica, bool* aberta)
{
    // The zero timer fires inside the event loop that the modal window runs, after the click that
    // opens it. The flag is false when no modal window, or one of another class, is active.
    // reject() ends that loop, so the click returns.
    QTimer::singleShot(0, [verifica, aberta] {
        auto* w = qobject_cast<Janela*>(QApplication::activeModalWidget());
        *aberta = w != nullptr;
        if (!w)
            return;
        verifica(*w);
        w->reject();
    });
}

} // namespace

// Each test builds its own Janelas, so the data server, Config.ini and the reference service start
// fresh. Messages are read from amb.dialogos instead of being answered on screen.
class TestJanelasEmpenho : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void insertFromLookUp();
    void lookUpDoesNothingOrRefuses();
    void saveChecksFocus();
    void registersRequest();
    void altersAndAnnuls();
    void altersRequestIntoCommitment();
    void advancesButtonsOpenTheWindows();
    void webList();
    void informationAndExport();
    void informationOfRequestAndClosed();
    void informationReadsAClosedRegister();
    void insertAfterListsWereClosed();
    void smallButtonsOpenTheRegisters();
    void otherUsersRegisterRowsAreOffered();
    void enterRunsNothing();
    void uploadNotTakenIsNeverDone_data();
    void uploadNotTakenIsNeverDone();
    void registerWithServerGoneClosesCleanly();
    void lookUpsThatFailAreNotNotFound_data();
    void lookUpsThatFailAreNotNotFound();
    void lostInsertAnswerThenUpdateMarksSent();
    void personGoneMeanwhileEmptiesItsBox();
};

void TestJanelasEmpenho::initTestCase()
{
    // The three window classes are registered once, before any test opens them or a button asks
    // for them by class.
    TfrmImportar::registrar();
    TfrmListaEmpenhosWeb::registrar();
    TfrmInfoProcesso::registrar();
}

// The window opens with its defaults. A search then fills every box from the service's answer, and
// the save writes the advance with the first process number of the year.
void TestJanelasEmpenho::insertFromLookUp()
{
    Janelas j;
    QVERIFY(j.ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    auto w = importar(QStringLiteral("I"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Importação e Inclusão de Empenhos"));
    // Today is 15/06/2024 for the window; purpose "VIAGEM" (the current row) has 30 days.
    QCOMPARE(w->dtpRetirada->date(), QDate(2024, 6, 15));
    QCOMPARE(w->dtpFecharEm->date(), QDate(2024, 7, 14));
    QCOMPARE(w->edtAno->text(), QStringLiteral("2024"));
    QVERIFY(w->chkAnular->isHidden());
    QVERIFY(w->chkSolicitacao->isEnabled());
    QCOMPARE(w->cmbResponsavel->currentIndex(), -1);
    salvaPng(w.get(), QStringLiteral("importar-inclusao.png"));

    digita(w->mskSolicitacao, QStringLiteral("2024000123"));
    // The mask adds the slash as the ten digits are typed.
    QCOMPARE(w->mskSolicitacao->text(), QStringLiteral("2024/000123"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList());
    QCOMPARE(w->edtValor->text(), QStringLiteral("1500,50"));
    QCOMPARE(w->dtpAbertura->date(), QDate(2024, 3, 5));
    QCOMPARE(w->dtpRetirada->date(), QDate(2024, 3, 10));
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("000123"));
    QCOMPARE(w->edtOp->text(), QStringLiteral("456"));
    QCOMPARE(w->cmbResponsavel->currentText(), QStringLiteral("RITA BARROS"));
    QCOMPARE(w->cmbOrdenador->currentText(), QStringLiteral("VICE PREFEITA"));
    QCOMPARE(w->cmbSecretaria->currentText(), QStringLiteral("EDUCACAO"));
    QCOMPARE(w->cmbFinalidade->currentText(), QStringLiteral("VIAGEM"));
    // After a successful look-up the request box can no longer be ticked and the closing date is
    // hidden. The closing date is still computed, 29 days after the answer's withdrawal date.
    QVERIFY(!w->chkSolicitacao->isEnabled());
    QVERIFY(w->dtpFecharEm->isHidden());
    QVERIFY(w->Label11->isHidden());
    QCOMPARE(w->dtpFecharEm->date(), QDate(2024, 4, 8));
    salvaPng(w.get(), QStringLiteral("importar-busca.png"));

    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QVERIFY(!w->isVisible());
    // The saved row keeps the commitment as the number 123 and the amount as 1500.5. Processo 1 is
    // the first number drawn, and status A is an open advance.
    QCOMPARE(j.campo(2024000123,
                     QStringLiteral(
                         "empenho||'|'||processo||'|'||op||'|'||fechar_em||'|'||valor||'|'||idtomador||'|'||status")),
             QStringLiteral("123|1|456|2024-04-08|1500.5|5678|A"));
    QCOMPARE(DM->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt(), 2024000123);
    // The process counter now reads year 2024 with sequence 1.
    QCOMPARE(j.amb.servidor.scalar(QStringLiteral("select ano||':'||sequencia from processo")),
             QStringLiteral("2024:1"));
}

// A search can change nothing in four ways. Too few digits sends nothing and says nothing. A
// request already on the list is refused and made current. A number the service does not hold is
// reported. An answer with a date that cannot exist is rejected whole.
void TestJanelasEmpenho::lookUpDoesNothingOrRefuses()
{
    Janelas j;
    auto w = importar(QStringLiteral("I"));
    // Nine digits are not a full request number, so no request leaves and no box changes.
    digita(w->mskSolicitacao, QStringLiteral("202400012"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList());
    QVERIFY(w->edtEmpenho->text().isEmpty());

    w->mskSolicitacao->clear();
    digita(w->mskSolicitacao, QStringLiteral("2024000001"));
    // Moving to the last row first shows that the refusal moves the dataset to the matching
    // advance.
    DM->qAdiantamento->last();
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Esta solicitação já foi incluída!!")});
    QCOMPARE(DM->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt(), 2024000001);

    j.amb.dialogos->clear();
    w->mskSolicitacao->clear();
    digita(w->mskSolicitacao, QStringLiteral("2024000999"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Não há empenho para exibir!!")});
    QVERIFY(w->edtEmpenho->text().isEmpty());
    QVERIFY(w->chkSolicitacao->isEnabled());

    // An answer whose date does not convert reaches the application's error handling and
    // changes no box.
    webservice::Empenho ruim = nucleo::empenhoExemplo();
    ruim.id = "2024000777";
    // The 30th of February does not convert, so the error handling reports that no box was filled,
    // and the boxes keep their earlier empty state.
    ruim.retirada = "2024-02-30";
    QVERIFY(j.ws.store().insertEmpenho(ruim));
    j.amb.dialogos->clear();
    w->mskSolicitacao->clear();
    digita(w->mskSolicitacao, QStringLiteral("2024000777"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    const QStringList erros = advtest::excecoes(*j.amb.dialogos);
    QCOMPARE(erros.size(), 1);
    QVERIFY2(erros.front().contains(QStringLiteral("nenhum campo foi preenchido")), qPrintable(erros.front()));
    QVERIFY(w->edtEmpenho->text().isEmpty());
    QVERIFY(w->edtValor->text().isEmpty());
    QCOMPARE(w->cmbResponsavel->currentIndex(), -1);
    QVERIFY(w->chkSolicitacao->isEnabled());
    // Nothing reaches the database for the rejected answer.
    QCOMPARE(j.campo(2024000777, QStringLiteral("count(*)")), QStringLiteral("0"));
}

// The save checks the boxes in order, warns, and moves the focus to the first empty box. It
// rejects a bad OP before any process number is drawn.
void TestJanelasEmpenho::saveChecksFocus()
{
    Janelas j;
    auto w = importar(QStringLiteral("I"));
    digita(w->mskSolicitacao, QStringLiteral("2024000150"));
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    // The responsible person is checked first, and the warning carries the warning icon.
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Campo Responsável deve ser preenchido!!")});
    QCOMPARE(j.amb.dialogos->entries.front().icon, Dialogs::Icon::Warning);
    QCOMPARE(w->focusWidget(), w->cmbResponsavel);
    QVERIFY(w->isVisible());

    escolhe(w->cmbResponsavel, QStringLiteral("RITA BARROS"));
    escolhe(w->cmbFinalidade, QStringLiteral("VIAGEM"));
    escolhe(w->cmbSecretaria, QStringLiteral("SAUDE"));
    j.amb.dialogos->clear();
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Campo Ordenador deve ser preenchido!!")});
    QCOMPARE(w->focusWidget(), w->cmbOrdenador);

    // Digits only in the commitment and OP boxes.
    digita(w->edtEmpenho, QStringLiteral("12a-3"));
    // Letters and the dash are dropped as they are typed.
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("123"));
    // The commitment box takes six digits: what it shows through ZeroEsquerda is what is saved.
    escolhe(w->cmbOrdenador, QStringLiteral("CARLOS PREFEITO"));
    digita(w->edtEmpenho, QStringLiteral("4567"));
    // The box already holds 123, so it accepts only 456 of the next four digits and reaches its
    // six.
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("123456"));
    // An amount is typed so that the checks get past it to the OP box.
    digita(w->edtValor, QStringLiteral("12"));
    // Letters pasted into the OP box (a paste passes the key filter) are told as what they
    // are, an OP beyond 32 bits as too large; both before a process number is drawn.
    const struct {
        QString op, mensagem;
    } casos[] = {
        {QStringLiteral("12a"),
         QStringLiteral("'12a' não é um número inteiro válido. Corrija o campo OP e grave novamente.")},
        {QStringLiteral("99999999999"),
         QStringLiteral(
             "O número do campo OP passa de 2147483647, o maior aceito!! Corrija o número e grave de novo.")},
    };
    for (const auto& c : casos) {
        w->edtOp->clear();
        w->edtOp->insert(c.op);
        // The pasted text is kept as it is, so the save's own check must catch it.
        QCOMPARE(w->edtOp->text(), c.op);
        j.amb.dialogos->clear();
        QTest::mouseClick(w->btnGravar, Qt::LeftButton);
        QCOMPARE(j.amb.dialogos->texts(), QStringList{c.mensagem});
        QCOMPARE(w->focusWidget(), w->edtOp);
    }
    // The refused attempts used no process number and saved no advance.
    QCOMPARE(j.amb.servidor.scalar(QStringLiteral("select count(*) from processo")), QStringLiteral("0"));
    QCOMPARE(j.campo(2024000150, QStringLiteral("count(*)")), QStringLiteral("0"));
}

// Ticking the request box fixes the commitment and OP at 0, hides the OP group and relabels the
// opening date; the amount is still required. The saved request has status S, no withdrawal or
// closing date, and process 1.
void TestJanelasEmpenho::registersRequest()
{
    Janelas j;
    auto w = importar(QStringLiteral("I"));
    digita(w->mskSolicitacao, QStringLiteral("2024000160"));
    w->chkSolicitacao->click();
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("0"));
    QVERIFY(!w->edtEmpenho->isEnabled());
    QCOMPARE(w->edtOp->text(), QStringLiteral("0"));
    QVERIFY(w->grpOP->isHidden());
    QVERIFY(w->chkAnular->isHidden());
    QCOMPARE(w->Label1->text(), QStringLiteral("Solicitado em:"));
    salvaPng(w.get(), QStringLiteral("importar-solicitacao.png"));
    escolhe(w->cmbResponsavel, QStringLiteral("ANA SOUZA"));
    escolhe(w->cmbFinalidade, QStringLiteral("VIAGEM"));
    escolhe(w->cmbSecretaria, QStringLiteral("SAUDE"));
    escolhe(w->cmbOrdenador, QStringLiteral("CARLOS PREFEITO"));
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Campo Valor deve ser preenchido!!")});
    digita(w->edtValor, QStringLiteral("123"));
    // The amount box reads typed digits as cents: 123 becomes 1,23 and is saved as 1.23.
    QCOMPARE(w->edtValor->text(), QStringLiteral("1,23"));
    j.amb.dialogos->clear();
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(j.campo(2024000160, QStringLiteral("empenho||'|'||op||'|'||status||'|'||coalesce(retirada,'null')||'|'||"
                                                "coalesce(fechar_em,'null')||'|'||processo||'|'||valor")),
             QStringLiteral("0|0|S|null|null|1|1.23"));
}

// In alteration mode the window loads the current advance and locks the request search. Annulling
// closes the advance: status F, the window's today as fechamento, anulado S and devolucao 0.0. The
// process number is kept, and OP 00042 is saved as 42.
void TestJanelasEmpenho::altersAndAnnuls()
{
    Janelas j;
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    auto w = importar(QStringLiteral("A"));
    QVERIFY(!w->gbBuscarSolicitacao->isEnabled());
    QVERIFY(!w->chkSolicitacao->isEnabled());
    QVERIFY(!w->chkAnular->isHidden());
    QCOMPARE(w->mskSolicitacao->text(), QStringLiteral("2024/000002"));
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("000513"));
    QCOMPARE(w->edtValor->text(), QStringLiteral("1500,00"));
    QCOMPARE(w->edtOp->text(), QStringLiteral("4456"));
    QCOMPARE(w->cmbResponsavel->currentText(), QStringLiteral("MARIA SILVA"));
    QCOMPARE(w->dtpFecharEm->date(), QDate(2024, 3, 31));
    salvaPng(w.get(), QStringLiteral("importar-alteracao.png"));
    w->edtOp->clear();
    digita(w->edtOp, QStringLiteral("00042"));
    w->chkAnular->click();
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(j.campo(2024000002,
                     QStringLiteral("status||'|'||fechamento||'|'||anulado||'|'||op||'|'||processo||'|'||devolucao")),
             QStringLiteral("F|2024-06-15|S|42|8|0.0"));
    // The closed advance has left the list, so it can no longer be located.
    QVERIFY(!DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
}

// A request becomes a commitment. Unticking the box shows the OP group, empties the commitment,
// and resets the dates to today and 29 days later. The save keeps those dates with status A.
void TestJanelasEmpenho::altersRequestIntoCommitment()
{
    Janelas j;
    // Index 2 of the status choice shows the list where request 2024000003 is found.
    j.amb.janela->setStatusIndex(2);
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000003LL));
    auto w = importar(QStringLiteral("A"));
    QVERIFY(w->chkSolicitacao->isChecked());
    QVERIFY(w->chkSolicitacao->isEnabled());
    QVERIFY(w->grpOP->isHidden());
    w->chkSolicitacao->click();
    QVERIFY(!w->grpOP->isHidden());
    QVERIFY(w->edtEmpenho->text().isEmpty());
    QCOMPARE(w->dtpRetirada->date(), QDate(2024, 6, 15));
    QCOMPARE(w->dtpFecharEm->date(), QDate(2024, 7, 14));
    digita(w->edtEmpenho, QStringLiteral("777"));
    digita(w->edtOp, QStringLiteral("88"));
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(j.campo(2024000003, QStringLiteral("empenho||'|'||status||'|'||op||'|'||retirada||'|'||fechar_em")),
             QStringLiteral("777|A|88|2024-06-15|2024-07-14"));
}

// Each button of the advances window opens its modal window, and the count label shows the rows
// left after each one.
void TestJanelasEmpenho::advancesButtonsOpenTheWindows()
{
    Janelas j;
    TfrmAdiantamento& lista = *j.amb.janela;
    bool aberta = false;
    aoAbrir<TfrmImportar>([](TfrmImportar& w) { QCOMPARE(w.Crud, QStringLiteral("I")); }, &aberta);
    QTest::mouseClick(lista.btnIncluir, Qt::LeftButton);
    QVERIFY(aberta);
    // Closing the insert window without saving leaves two rows.
    QCOMPARE(lista.lblCount->text(), QStringLiteral("Registros exibidos: 2"));

    // Alteration: the window annuls the current advance; the list is counted again.
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    aberta = false;
    // A hand-written handler is used here because it must save rather than reject. The save closes
    // the window, which ends the click.
    QTimer::singleShot(0, [&aberta] {
        auto* w = qobject_cast<TfrmImportar*>(QApplication::activeModalWidget());
        aberta = w != nullptr;
        if (!w)
            return;
        QCOMPARE(w->Crud, QStringLiteral("A"));
        w->chkAnular->click();
        QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    });
    QTest::mouseClick(lista.btnAlterar, Qt::LeftButton);
    QVERIFY(aberta);
    // The annulled advance left the list, so one row remains.
    QCOMPARE(lista.lblCount->text(), QStringLiteral("Registros exibidos: 1"));

    aberta = false;
    aoAbrir<TfrmListaEmpenhosWeb>([](TfrmListaEmpenhosWeb&) {}, &aberta);
    QTest::mouseClick(lista.btnWeb, Qt::LeftButton);
    QVERIFY(aberta);

    aberta = false;
    aoAbrir<TfrmInfoProcesso>(
        [](TfrmInfoProcesso& w) { QCOMPARE(w.lblSolicitacao->text(), QStringLiteral("2024/000001")); }, &aberta);
    DM->qAdiantamento->first();
    // Double-clicking the grid opens the information window for the current row, here the first.
    lista.DBGrid1DblClick();
    QVERIFY(aberta);
}

// The web list window builds its search URL from the box's digits, fills one row for each
// commitment found, and clears its model when closed.
void TestJanelasEmpenho::webList()
{
    Janelas j;
    QVERIFY(j.ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    webservice::Empenho outro = nucleo::empenhoExemplo();
    outro.id = "2023000007";
    outro.empenho = "000007";
    QVERIFY(j.ws.store().insertEmpenho(outro));
    TfrmListaEmpenhosWeb w(j.amb.janela.data());
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Verifica empenho cadastrado na nuvem"));
    digita(w.Edit1, QStringLiteral("2024a.0-00123"));
    // The box keeps digits only and applies the request mask.
    QCOMPARE(w.Edit1->text(), QStringLiteral("2024/000123"));
    QCOMPARE(w.urlBusca(), nucleo::urlDe(j.ws) + QStringLiteral("empenho/2024000123"));
    QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
    QCOMPARE(w.qEmpenho->rowCount(), 1);
    QCOMPARE(w.qEmpenho->item(0, 0)->text(), QStringLiteral("2024/000123"));
    // The commitment column shows the number without padding.
    QCOMPARE(w.qEmpenho->item(0, 1)->text(), QStringLiteral("123"));
    salvaPng(&w, QStringLiteral("lista-empenhos-web.png"));
    w.Edit1->clear();
    // An empty box asks for the list of every commitment.
    QCOMPARE(w.urlBusca(), nucleo::urlDe(j.ws) + QStringLiteral("empenho/"));
    QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
    QCOMPARE(w.qEmpenho->rowCount(), 2);
    // Both stored commitments come back, with the lower request number first.
    QCOMPARE(w.qEmpenho->item(0, 0)->text(), QStringLiteral("2023/000007"));
    QTest::mouseClick(w.btnSair, Qt::LeftButton);
    QCOMPARE(w.qEmpenho->rowCount(), 0);
    QVERIFY(!w.isVisible());
}

// The first click inserts and marks web, so it gives two messages. The second click finds web
// already 1 and only updates, so it gives one message, and the window stays open.
void TestJanelasEmpenho::informationAndExport()
{
    Janelas j;
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    {
        TfrmInfoProcesso w(j.amb.janela.data());
        w.show();
        QCOMPARE(w.grpInfo->title(), QStringLiteral("Informações sobre o Empenho"));
        QCOMPARE(w.lblEmpenho->text(), QStringLiteral("000513"));
        QCOMPARE(w.lblProcesso->text(), QStringLiteral("00008"));
        QCOMPARE(w.lblValor->text(), QStringLiteral("1500,00"));
        QVERIFY(!w.btnSalvarWeb->isHidden());
        QVERIFY(w.lblAnulado->isHidden() && w.lblEmpenhoFechado->isHidden());
        salvaPng(&w, QStringLiteral("info-processo.png"));
        QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
        QCOMPARE(j.amb.dialogos->texts(), (QStringList{QStringLiteral("Upload de Inclusão Realizado!!!"),
                                                       QStringLiteral("Registro gravado!!")}));
        // The upload success is a message (Kind::Mensagem), and the register save that marks web
        // adds its own message.
        QCOMPARE(j.amb.dialogos->entries.at(0).kind, Dialogs::Kind::Mensagem);
        QCOMPARE(j.campo(2024000002, QStringLiteral("web")), QStringLiteral("1"));
        QVERIFY(j.ws.store().findEmpenho("2024000002"));
        j.amb.dialogos->clear();
        QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
        QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Upload de Edição Realizado!!!")});
        QVERIFY(w.isVisible());
    }
    // Level "2" never sees the export.
    j.amb.principal->setNivel(QStringLiteral("2"));
    TfrmInfoProcesso w2(j.amb.janela.data());
    w2.show();
    QVERIFY(w2.btnSalvarWeb->isHidden());
}

// A register a failed read left closed (a person save with the server down, then "Sair") is
// read again before the information window looks its names up: RESPONSÁVEL and the others show.
void TestJanelasEmpenho::informationReadsAClosedRegister()
{
    Janelas j;
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    for (ClientDataSet* q : {DM->qTomador, DM->qOrgao, DM->qExecutor, DM->qFinalidade})
        q->close();
    TfrmInfoProcesso w(j.amb.janela.data());
    w.show();
    QCOMPARE(
        (QStringList{w.lblResponsavel->text(), w.lblOrgao->text(), w.lblOrdenador->text(), w.lblFinalidade->text()}),
        (QStringList{QStringLiteral("MARIA SILVA"), QStringLiteral("SAUDE"), QStringLiteral("CARLOS PREFEITO"),
                     QStringLiteral("MATERIAL DE CONSUMO")}));
}

// The advances list and a register were left closed by a failed save (a department's, with the
// server down) while the commitment window was open: "Gravar" reads them again before its
// checks, so the commitment is saved with one process number, never a number drawn for a save
// that then fails on the closed list.
void TestJanelasEmpenho::insertAfterListsWereClosed()
{
    // After the look-up, the list and the department register are closed. The save still succeeds
    // with no exception, and the counter shows a single number drawn.
    Janelas j;
    QVERIFY(j.ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    auto w = importar(QStringLiteral("I"));
    digita(w->mskSolicitacao, QStringLiteral("2024000123"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(w->cmbResponsavel->currentText(), QStringLiteral("RITA BARROS"));
    DM->qAdiantamento->close();
    DM->qOrgao->close();
    j.amb.dialogos->clear();
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QVERIFY(advtest::excecoes(*j.amb.dialogos).isEmpty());
    QCOMPARE(j.campo(2024000123, QStringLiteral("processo")), QStringLiteral("1"));
    QCOMPARE(j.amb.servidor.scalar(QStringLiteral("select ano||':'||sequencia from processo")),
             QStringLiteral("2024:1"));
}

// For a request, the title, label and "-" change, and the OP, date fields and export are hidden.
// For a closed, annulled advance, both marks show.
void TestJanelasEmpenho::informationOfRequestAndClosed()
{
    Janelas j;
    // A closed, annulled advance is added for the second window.
    j.amb.servidor.exec(QStringLiteral(
        "INSERT INTO adiantamento VALUES (2024000006, 602, 13, 1, 201, 102, 1, '2024-01-12', '2024-01-17', "
        "'2024-02-15', '2024-03-01', NULL, 'S', 'F', 2024, '4459', 0, 250, 0)"));
    j.amb.janela->setStatusIndex(2);
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000003LL));
    {
        TfrmInfoProcesso w(j.amb.janela.data());
        w.show();
        QCOMPARE(w.grpInfo->title(), QStringLiteral("Informações sobre a Solicitação"));
        QCOMPARE(w.Label12->text(), QStringLiteral("Solicitado em:"));
        QCOMPARE(w.lblEmpenho->text(), QStringLiteral("-"));
        QVERIFY(w.lblOp->isHidden() && w.lblRetirada->isHidden() && w.lblFecharEm->isHidden() && w.Label14->isHidden());
        QVERIFY(w.btnSalvarWeb->isHidden());
        salvaPng(&w, QStringLiteral("info-solicitacao.png"));
    }
    j.amb.janela->setStatusIndex(1);
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000006LL));
    TfrmInfoProcesso w(j.amb.janela.data());
    w.show();
    QVERIFY(!w.lblAnulado->isHidden());
    QVERIFY(!w.lblEmpenhoFechado->isHidden());
    // Both marks take the same place in the layout.
    QCOMPARE(w.lblAnulado->geometry(), w.lblEmpenhoFechado->geometry());
    QVERIFY(w.btnSalvarWeb->isHidden());
    salvaPng(&w, QStringLiteral("info-anulado.png"));
}

void TestJanelasEmpenho::enterRunsNothing()
{
    // The web service holds the request: a look-up would fill the boxes.
    Janelas j;
    // Return and Enter in each box must neither search, save nor close the window, even though the
    // service would answer a search.
    QVERIFY(j.ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    auto w = importar(QStringLiteral("I"));
    // The window must be exposed so that key clicks reach the focused box.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    digita(w->mskSolicitacao, QStringLiteral("2024000123"));
    for (QWidget* caixa :
         std::initializer_list<QWidget*>{w->mskSolicitacao, w->edtEmpenho, w->cmbSecretaria, w->cmbOrdenador,
                                         w->cmbResponsavel, w->cmbFinalidade, w->edtValor, w->edtOp}) {
        caixa->setFocus();
        QTest::keyClick(caixa, Qt::Key_Return);
        QTest::keyClick(caixa, Qt::Key_Enter);
        // The check runs after each box, so a failure names the box that acted.
        QVERIFY2(w->edtEmpenho->text().isEmpty(), qPrintable(caixa->objectName()));
        QVERIFY2(j.amb.dialogos->entries.isEmpty(), qPrintable(caixa->objectName()));
        QVERIFY(w->isVisible());
    }
    // The button itself still looks up.
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    QCOMPARE(w->edtEmpenho->text(), QStringLiteral("000123"));
}

// Each row sets what the faulty service answers, whether it holds the request without answering,
// and how the message must begin. A 200 with an HTML page, a 201 without a body, a 500, and a 201
// naming another request are none of them a confirmation. Only the held request gets the wording
// for an incomplete send.
void TestJanelasEmpenho::uploadNotTakenIsNeverDone_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<bool>("segura");
    QTest::addColumn<QString>("inicio");
    const QString naoConfirmou = QStringLiteral("O serviço web não confirmou o envio do empenho");
    QTest::newRow("200 de outro serviço") << 200 << "<html><body>Bem-vindo</body></html>" << false << naoConfirmou;
    QTest::newRow("201 sem corpo") << 201 << "" << false << naoConfirmou;
    QTest::newRow("500") << 500 << R"({"error":"falha interna"})" << false << naoConfirmou;
    QTest::newRow("201 de outra solicitação")
        << 201 << R"({"id":2024000999,"empenho":"000513"})" << false << naoConfirmou;
    QTest::newRow("sem resposta") << 0 << "" << true
                                  << QStringLiteral("O envio do empenho ao serviço web não se completou");
}

void TestJanelasEmpenho::uploadNotTakenIsNeverDone()
{
    QFETCH(int, status);
    QFETCH(QString, corpo);
    QFETCH(bool, segura);
    QFETCH(QString, inicio);
    Janelas j;
    // The faulty service replaces the reference one in Config.ini before the window is built.
    fixture::ServicoWebFalho falho(status, corpo.toStdString(), segura);
    j.usaServicoWeb(falho.url());
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    TfrmInfoProcesso w(j.amb.janela.data());
    w.show();
    QVERIFY(!w.btnSalvarWeb->isHidden());
    QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
    // Exactly one request reaches the service: a failed export is not retried.
    QCOMPARE(falho.envios(), 1);
    // One message, in Portuguese, what failed and what to do before the technical text;
    // never "Upload de Inclusão Realizado!!!", and the advance not marked as sent.
    const QStringList t = j.amb.dialogos->texts();
    QCOMPARE(t.size(), 1);
    QVERIFY2(t[0].startsWith(inicio) && t[0].contains(QStringLiteral("nada foi marcado como enviado")) &&
                 t[0].contains(QStringLiteral("\nDetalhe técnico: ")),
             qPrintable(t[0]));
    QCOMPARE(j.amb.dialogos->entries.at(0).kind, Dialogs::Kind::Mensagem);
    // web stays 0, both on the server and in the dataset's current row.
    QCOMPARE(j.campo(2024000002, QStringLiteral("web")), QStringLiteral("0"));
    QCOMPARE(DM->qAdiantamento->fieldByName(QStringLiteral("web"))->asInteger(), 0);
    QVERIFY(w.isVisible());
}

void TestJanelasEmpenho::registerWithServerGoneClosesCleanly()
{
    // The data server stops before a department's "Gravar": nothing was sent, so the record
    // panel stays with what was typed and the list is not read again. "Cancelar" returns to
    // the list, "Sair" to the commitment window, whose choice boxes keep what they offered:
    // no exception escapes, nothing ends the program.
    Janelas j;
    // The checks run inside the department window's modal loop through the zero timer. Results are
    // copied into locals and checked after the click returns, because a QVERIFY inside the handler
    // would return before btnSair is clicked.
    auto w = importar(QStringLiteral("I"));
    // The number of departments offered is kept to compare after the register closes.
    const int secretarias = w->cmbSecretaria->count();
    QVERIFY(secretarias > 0);
    bool aberta = false;
    QStringList depoisDoGravar;
    bool cadastroNaFrente = false, listaNaFrente = false, avisoVisivel = true;
    QString nomeMantido;
    QTimer::singleShot(0, [&] {
        auto* r = qobject_cast<TfrmOrgao*>(QApplication::activeModalWidget());
        aberta = r != nullptr;
        if (!r)
            return;
        QTest::mouseClick(r->btnIncluir, Qt::LeftButton);
        digita(r->edtNome, QStringLiteral("turismo"));
        digita(r->edtID, QStringLiteral("40"));
        // The server is stopped only after the typing, so only the save meets it down.
        j.amb.servidor.stop();
        QTest::mouseClick(r->btnGravar, Qt::LeftButton);
        depoisDoGravar = j.amb.dialogos->texts();
        cadastroNaFrente = r->paineis->currentWidget() == r->pnlCadastro;
        nomeMantido = r->edtNome->text();
        QTest::mouseClick(r->btnCancelar, Qt::LeftButton);
        listaNaFrente = r->paineis->currentWidget() == r->pnlLista;
        avisoVisivel = r->lblListaFechada->isVisible();
        j.amb.dialogos->clear();
        QTest::mouseClick(r->btnSair, Qt::LeftButton);
    });
    QTest::mouseClick(w->btnSecretaria, Qt::LeftButton);
    QVERIFY(aberta);
    QVERIFY2(!depoisDoGravar.isEmpty() && depoisDoGravar.first().startsWith(QStringLiteral("ERRO!! ")),
             qPrintable(depoisDoGravar.join(u'\n')));
    QCOMPARE(depoisDoGravar.size(), 1);
    QVERIFY(cadastroNaFrente);
    // The name box shows the typed name in capitals, and keeps it after the failed save.
    QCOMPARE(nomeMantido, QStringLiteral("TURISMO"));
    QVERIFY(listaNaFrente);
    QVERIFY(!avisoVisivel);
    // Back in the commitment window: the departments' list was never closed, so its boxes
    // keep what they offered with nothing to tell.
    const QStringList t = j.amb.dialogos->texts();
    QVERIFY2(t.isEmpty(), qPrintable(t.join(u'\n')));
    QVERIFY(advtest::excecoes(*j.amb.dialogos).isEmpty());
    QCOMPARE(w->cmbSecretaria->count(), secretarias);
    QVERIFY(w->isVisible());
}

// Another user changes the RE of the person chosen in the box before "Gravar": the save is
// refused before a process number is drawn, and the box no longer shows a name whose key is
// gone, while the other boxes keep their choices; the person chosen again is saved under the
// RE the register holds now.
void TestJanelasEmpenho::personGoneMeanwhileEmptiesItsBox()
{
    // The RE is changed straight on the server while the window still holds the old one. The sum
    // of sequences changes with any number drawn, so comparing it shows that none was drawn.
    Janelas j;
    auto w = importar(QStringLiteral("I"));
    digita(w->mskSolicitacao, QStringLiteral("2024000161"));
    w->chkSolicitacao->click();
    escolhe(w->cmbResponsavel, QStringLiteral("RITA BARROS"));
    escolhe(w->cmbFinalidade, QStringLiteral("VIAGEM"));
    escolhe(w->cmbSecretaria, QStringLiteral("SAUDE"));
    escolhe(w->cmbOrdenador, QStringLiteral("CARLOS PREFEITO"));
    digita(w->edtValor, QStringLiteral("123"));
    j.amb.servidor.exec(QStringLiteral("UPDATE tomador SET re = 5679 WHERE re = 5678"));
    const QString numeros = QStringLiteral("select coalesce(sum(sequencia), 0) from processo");
    const QString antes = j.amb.servidor.scalar(numeros);

    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts().size(), 1);
    QVERIFY2(j.amb.dialogos->texts().first().startsWith(QStringLiteral("O responsável escolhido não existe mais")),
             qPrintable(j.amb.dialogos->texts().first()));
    QVERIFY(w->isVisible());
    QCOMPARE(w->cmbResponsavel->currentIndex(), -1);
    QCOMPARE(w->cmbFinalidade->currentText(), QStringLiteral("VIAGEM"));
    QCOMPARE(w->cmbSecretaria->currentText(), QStringLiteral("SAUDE"));
    QCOMPARE(w->cmbOrdenador->currentText(), QStringLiteral("CARLOS PREFEITO"));
    QCOMPARE(j.campo(2024000161, QStringLiteral("count(*)")), QStringLiteral("0"));
    // The refused choice used up no process number.
    QCOMPARE(j.amb.servidor.scalar(numeros), antes);
    QCOMPARE(w->focusWidget(), w->cmbResponsavel);

    escolhe(w->cmbResponsavel, QStringLiteral("RITA BARROS"));
    j.amb.dialogos->clear();
    QTest::mouseClick(w->btnGravar, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    // Choosing the same name again saves the new RE, so the choice list was read again after the
    // refusal.
    QCOMPARE(j.campo(2024000161, QStringLiteral("idtomador")), QStringLiteral("5679"));
}

ADVANCES_TEST_MAIN(TestJanelasEmpenho)

#include "test_janelas_empenho.moc"

void TestJanelasEmpenho::otherUsersRegisterRowsAreOffered()
{
    // The advances window read the registers when it opened; another user adds a department,
    // a person and a purpose afterwards: the window offers them when it opens.
    Janelas j;
    // The department register is already open when the other user's rows are added. Offering them
    // shows that the window reads the registers again as it opens.
    QVERIFY(DM->qOrgao->active());
    j.amb.servidor.exec(QStringLiteral(
        "INSERT INTO orgao (id, orgao) VALUES (20, 'ESPORTES');"
        "INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES (7781, 'NOVA PESSOA', '7', '77777777777', "
        "'AUXILIAR', 'S');"
        "INSERT INTO finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES ('NOVA FINALIDADE', "
        "'33903000', 'L', 'M', 30, 'S', 'N');"));
    auto w = importar(QStringLiteral("I"));
    QVERIFY(w->cmbSecretaria->findText(QStringLiteral("ESPORTES")) >= 0);
    QVERIFY(w->cmbResponsavel->findText(QStringLiteral("NOVA PESSOA")) >= 0);
    QVERIFY(w->cmbFinalidade->findText(QStringLiteral("NOVA FINALIDADE")) >= 0);
    QVERIFY(j.amb.dialogos->texts().isEmpty());
}

// Each small button opens its register's modal window. The handler records the class name of
// whichever modal window is active, and rejects it if it is a QDialog.
void TestJanelasEmpenho::smallButtonsOpenTheRegisters()
{
    Janelas j;
    auto w = importar(QStringLiteral("I"));
    const struct {
        QPushButton* botao;
        const char* janela;
    } casos[] = {{w->btnSecretaria, "TfrmOrgao"},
                 {w->btnOrdenador, "TfrmExecutor"},
                 {w->btnResponsavel, "TfrmTomador"},
                 {w->btnFinalidade, "TfrmFinalidade"}};
    for (const auto& c : casos) {
        QString aberta;
        // A fresh timer is queued for each button, before its click.
        QTimer::singleShot(0, [&aberta] {
            QWidget* modal = QApplication::activeModalWidget();
            aberta = modal ? QString::fromLatin1(modal->metaObject()->className()) : QString();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        });
        QTest::mouseClick(c.botao, Qt::LeftButton);
        QCOMPARE(aberta, QString::fromLatin1(c.janela));
    }
    // The choice boxes are filled again after each register closes.
    QVERIFY(w->cmbSecretaria->count() > 0);
    QVERIFY(w->cmbFinalidade->count() > 0);
}

void TestJanelasEmpenho::lookUpsThatFailAreNotNotFound_data()
{
    QTest::addColumn<QString>("servico"); // where [geral] url points
    QTest::addColumn<QString>("motivo");  // how the reason begins
    // "parado" and "calado" use a loopback port; "erro" uses the reference service under a path it
    // answers with 404.
    QTest::newRow("servico parado") << "parado"
                                    << "Não foi possível conectar ao serviço web";
    QTest::newRow("servico que nao responde") << "calado"
                                              << "O serviço web não respondeu a tempo";
    QTest::newRow("servico que responde erro") << "erro"
                                               << "O serviço web recusou o pedido (HTTP 404)";
}

// "Buscar Empenho" of the registration and of the web list, with the service stopped, silent
// or answering an error: the clerk reads that the service could not be asked, never "Não há
// empenho para exibir!!" nor an empty list without a word.
void TestJanelasEmpenho::lookUpsThatFailAreNotNotFound()
{
    QFETCH(QString, servico);
    QFETCH(QString, motivo);
    Janelas j;
    QVERIFY(j.ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    // The port's flag is true only for "calado", the case expected to time out. With false the
    // connection is refused, as for "parado".
    testsupport::LoopbackPort porta(servico == QLatin1String("calado"));
    j.usaServicoWeb(servico == QLatin1String("erro") ? nucleo::urlDe(j.ws) + QStringLiteral("outro/")
                                                     : QStringLiteral("http://127.0.0.1:%1/").arg(porta.port()));
    // Each window must show exactly one warning (Kind::Aviso): the look-up prefix, then the row's
    // reason, then the technical detail. The recorder is then cleared for the next window.
    const auto confere = [&](const QString& janela) {
        const QStringList t = j.amb.dialogos->texts();
        QVERIFY2(t.size() == 1, qPrintable(janela + QStringLiteral(": ") + t.join(u'|')));
        QVERIFY2(t[0].startsWith(QStringLiteral("Não foi possível consultar os empenhos do serviço web: não se sabe "
                                                "se ele tem o empenho procurado. ") +
                                 motivo) &&
                     t[0].contains(QStringLiteral("\nDetalhe técnico: ")),
                 qPrintable(janela + QStringLiteral(": ") + t[0]));
        QCOMPARE(j.amb.dialogos->entries.at(0).kind, Dialogs::Kind::Aviso);
        j.amb.dialogos->clear();
    };

    auto w = importar(QStringLiteral("I"));
    digita(w->mskSolicitacao, QStringLiteral("2024000123"));
    QTest::mouseClick(w->btnBuscar, Qt::LeftButton);
    confere(QStringLiteral("cadastro"));
    QVERIFY(w->edtEmpenho->text().isEmpty());
    // The registration window is closed before the web list is tried against the same service.
    w->close();

    TfrmListaEmpenhosWeb lista(j.amb.janela.data());
    lista.show();
    digita(lista.Edit1, QStringLiteral("2024000123"));
    QTest::mouseClick(lista.btnBuscar, Qt::LeftButton);
    confere(QStringLiteral("lista"));
    // A failed look-up leaves the list without rows.
    QCOMPARE(lista.qEmpenho->rowCount(), 0);
}

// The insert reaches the service and its answer is lost: the clerk is told the outcome is
// unknown and `web` stays 0. The next export finds the commitment on the service, updates
// it and, confirmed, marks the advance as sent.
void TestJanelasEmpenho::lostInsertAnswerThenUpdateMarksSent()
{
    Janelas j;
    // The proxy sits between the window and the reference service, so the request reaches the
    // service while its answer can be withheld.
    testsupport::StallingProxy proxy(j.ws.port());
    j.usaServicoWeb(QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()));
    QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002LL));
    TfrmInfoProcesso w(j.amb.janela.data());
    w.show();
    proxy.arm(testsupport::StallingProxy::Mode::CloseWithoutAnswer);
    QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
    // Waits until the service has answered the proxy, so the stored commitment can be checked.
    QVERIFY(proxy.waitPeerAnswered());
    QVERIFY(j.ws.store().findEmpenho("2024000002"));
    const QStringList t = j.amb.dialogos->texts();
    QCOMPARE(t.size(), 1);
    QVERIFY2(t[0].contains(QStringLiteral("não se sabe se o serviço o guardou")), qPrintable(t[0]));
    QCOMPARE(j.campo(2024000002, QStringLiteral("web")), QStringLiteral("0"));

    j.amb.dialogos->clear();
    // The second export finds the commitment and updates it, and the confirmed update marks web,
    // hence the second message.
    QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(),
             (QStringList{QStringLiteral("Upload de Edição Realizado!!!"), QStringLiteral("Registro gravado!!")}));
    QCOMPARE(j.campo(2024000002, QStringLiteral("web")), QStringLiteral("1"));
    QCOMPARE(DM->qAdiantamento->fieldByName(QStringLiteral("web"))->asInteger(), 1);
    // Once marked, a further update writes nothing more.
    j.amb.dialogos->clear();
    // With web already 1, only the update message appears.
    QTest::mouseClick(w.btnSalvarWeb, Qt::LeftButton);
    QCOMPARE(j.amb.dialogos->texts(), QStringList{QStringLiteral("Upload de Edição Realizado!!!")});
}
