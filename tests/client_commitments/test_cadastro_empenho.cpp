// The commitment registration's rules against a real data server on loopback: the save
// checks in their order and focus, the pending count, the field writes of an insert and of
// an alteration, the look-up answer's conversion, the number range, and the apply.
#include "CadastroEmpenho.h"
#include "ClientDataSet.h"
#include "EmpenhosWeb.h"
#include "NucleoFixture.h"
#include "NumeroProcesso.h"
#include "uFuncoes.h"

#include <QCoreApplication>
#include <QTest>

using CadastroEmpenho::Campo;
using CadastroEmpenho::Entrada;

namespace {

// A complete commitment, as the boxes hold it after a look-up.
Entrada empenhoCompleto()
{
    // Person 104 has no pending advance and finalidade 1 has a 30-day term, so verifica accepts
    // this entry on an insert; the tests then break it one field at a time.
    Entrada e;
    e.solicitacao = QStringLiteral("2024000123");
    // The zero-padded number is what the six-digit box shows; once stored it becomes 123, as
    // insertCommitment reads back.
    e.empenho = QStringLiteral("000123");
    e.ano = QStringLiteral("2024");
    // A dot groups thousands and a comma marks decimals; this is stored as 1500.5.
    e.valor = QStringLiteral("1.500,50");
    e.op = QStringLiteral("00042");
    e.abertura = QDate(2024, 3, 5);
    e.retirada = QDate(2024, 3, 10);
    // 2024-03-10 plus a 30-day term, counting the withdrawal day as the first day, gives
    // 2024-04-08.
    e.fecharEm = QDate(2024, 4, 8);
    e.idorgao = 3;
    e.idexecutor = 1234;
    e.idtomador = 104;
    e.idfinalidade = 1;
    return e;
}

// The mark plus "0" for commitment and OP make this a request: insertRequest stores it with status
// "S" and no withdrawal or due date, even though the dates copied from empenhoCompleto are still
// set.
Entrada solicitacaoCompleta()
{
    Entrada e = empenhoCompleto();
    // This number is not in the table, so the apply can add it.
    e.solicitacao = QStringLiteral("2024000124");
    e.solicitacaoMarcada = true;
    e.empenho = QStringLiteral("0");
    e.op = QStringLiteral("0");
    return e;
}

// The look-up answer of the worked example: 1500.5, 05/03/2024, commitment 123.
EmpenhoWeb respostaExemplo()
{
    EmpenhoWeb r;
    r.id = QStringLiteral("2024000123");
    // Three digits, which converte pads to "000123".
    r.empenho = QStringLiteral("123");
    // A dot decimal with one place, which converte turns into "1500,50".
    r.valor = QStringLiteral("1500.5");
    r.abertura = QStringLiteral("2024-03-05");
    r.retirada = QStringLiteral("2024-03-10");
    r.ano = QStringLiteral("2024");
    r.op = QStringLiteral("00456");
    r.idorgao = QStringLiteral("3");
    r.idexecutor = QStringLiteral("1234");
    r.idtomador = QStringLiteral("5678");
    r.idfinalidade = QStringLiteral("2");
    return r;
}

} // namespace

// Each slot with a _data twin runs once per row, and each run builds its own Nucleo, so one row's
// writes never reach the next.
class TestCadastroEmpenho : public QObject {
    Q_OBJECT
private slots:
    void dueDate();
    void checksInOrder_data();
    void checksInOrder();
    void pendingCount_data();
    void pendingCount();
    void duplicatesSeeOnlyTheList();
    void numbersBeyond32BitsRefused_data();
    void numbersBeyond32BitsRefused();
    void insertCommitment();
    void insertRequest();
    void amountsAsTyped_data();
    void amountsAsTyped();
    void alterAnnuls();
    void alterTurnsRequestIntoCommitment();
    void refusedApplyShowsServerText();
    void lookUpAnswerConverted();
    void lookUpAnswerThatDoesNotConvert_data();
    void lookUpAnswerThatDoesNotConvert();
};

// fecharEm adds the term minus one day: 30 days from 2024-03-10 give 2024-04-08, a term of 1 keeps
// the date, and 15 days from 2024-12-20 cross into 2025-01-03.
void TestCadastroEmpenho::dueDate()
{
    QCOMPARE(CadastroEmpenho::fecharEm(QDate(2024, 3, 10), 30), QDate(2024, 4, 8));
    QCOMPARE(CadastroEmpenho::fecharEm(QDate(2024, 3, 10), 1), QDate(2024, 3, 10));
    QCOMPARE(CadastroEmpenho::fecharEm(QDate(2024, 12, 20), 15), QDate(2025, 1, 3));
}

// Rows follow verifica's order: request number filled, request not listed, commitment not listed,
// pending limit, then seven fields. foco is the box verifica asks to focus, or Nenhum when it
// names none.
void TestCadastroEmpenho::checksInOrder_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("insercao");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<int>("foco");
    QTest::newRow("sem solicitação") << "solicitacao" << true << "Campo Solicitação deve ser preenchido!!"
                                     << int(Campo::Solicitacao);
    // 2024000002 is in the open 2024 list that the fixture reads.
    QTest::newRow("solicitação listada") << "listada" << true << "Esta solicitação já foi incluída!!"
                                         << int(Campo::Nenhum);
    // 513 is the commitment of the listed advance 2024000002.
    QTest::newRow("empenho listado") << "empenhoListado" << true << "Este empenho já foi incluido!!"
                                     << int(Campo::Nenhum);
    // Person 103 has exactly two pending advances, one of them from 2023.
    QTest::newRow("duas pendências") << "pendencias" << true << "Este responsável já tem duas pendências!!"
                                     << int(Campo::Nenhum);
    QTest::newRow("sem responsável") << "responsavel" << true << "Campo Responsável deve ser preenchido!!"
                                     << int(Campo::Responsavel);
    QTest::newRow("sem finalidade") << "finalidade" << true << "Campo Finalidade deve ser preenchido!!"
                                    << int(Campo::Finalidade);
    QTest::newRow("sem secretaria") << "secretaria" << true << "Campo Secretaria deve ser preenchido!!"
                                    << int(Campo::Secretaria);
    QTest::newRow("sem ordenador") << "ordenador" << true << "Campo Ordenador deve ser preenchido!!"
                                   << int(Campo::Ordenador);
    QTest::newRow("sem empenho") << "empenho" << true << "Campo Empenho deve ser preenchido!!" << int(Campo::Empenho);
    QTest::newRow("sem valor") << "valor" << true << "Campo Valor deve ser preenchido!!" << int(Campo::Valor);
    QTest::newRow("sem OP") << "op" << true << "Campo OP deve ser preenchido!!" << int(Campo::Op);
    // Alteration: no duplicate or pending check; the listed request is the one altered.
    QTest::newRow("alteração da listada") << "listada" << false << "" << int(Campo::Nenhum);
    // An alteration skips the duplicate and pending checks but still runs the field checks.
    QTest::newRow("alteração sem ordenador")
        << "ordenador" << false << "Campo Ordenador deve ser preenchido!!" << int(Campo::Ordenador);
    // An unchanged empenhoCompleto passes every check.
    QTest::newRow("tudo preenchido") << "" << true << "" << int(Campo::Nenhum);
}

void TestCadastroEmpenho::checksInOrder()
{
    QFETCH(QString, caso);
    QFETCH(bool, insercao);
    QFETCH(QString, mensagem);
    QFETCH(int, foco);
    nucleo::Nucleo n;
    Entrada e = empenhoCompleto();
    if (caso == QLatin1String("solicitacao"))
        e.solicitacao.clear();
    if (caso == QLatin1String("listada"))
        e.solicitacao = QStringLiteral("2024000002");
    if (caso == QLatin1String("empenhoListado"))
        e.empenho = QStringLiteral("513");
    if (caso == QLatin1String("pendencias"))
        e.idtomador = 103;
    // Checks 5 to 11: the case's field and every field checked after it are empty, so a
    // later check that ran too early would answer instead of the case's own.
    const QStringList vazios{QStringLiteral("responsavel"), QStringLiteral("finalidade"), QStringLiteral("secretaria"),
                             QStringLiteral("ordenador"),   QStringLiteral("empenho"),    QStringLiteral("valor"),
                             QStringLiteral("op")};
    // Worked example: for "secretaria" the index is 2, so idorgao, idexecutor, empenho, valor and
    // op are cleared while idtomador and idfinalidade stay. The Secretaria message must then come
    // back, and a verifica that checked Ordenador first would fail this row.
    if (const qsizetype desde = vazios.indexOf(caso); desde >= 0) {
        for (qsizetype i = desde; i < vazios.size(); ++i) {
            const QString& v = vazios[i];
            if (v == QLatin1String("responsavel"))
                e.idtomador.clear();
            else if (v == QLatin1String("finalidade"))
                e.idfinalidade.clear();
            else if (v == QLatin1String("secretaria"))
                e.idorgao.clear();
            else if (v == QLatin1String("ordenador"))
                e.idexecutor.clear();
            else if (v == QLatin1String("empenho"))
                e.empenho.clear();
            else if (v == QLatin1String("valor"))
                e.valor.clear();
            else
                e.op.clear();
        }
    }
    // An empty result means the entry was accepted; otherwise mensagem and foco describe the first
    // check that failed.
    const auto r = CadastroEmpenho::verifica(*n.dm, insercao, e);
    if (mensagem.isEmpty()) {
        // The message is printed only when a refusal came back unexpectedly.
        QVERIFY2(!r, r ? qPrintable(r->mensagem) : "");
        return;
    }
    QVERIFY(r);
    QCOMPARE(r->mensagem, mensagem);
    QCOMPARE(int(r->foco), foco);
}

void TestCadastroEmpenho::pendingCount_data()
{
    QTest::addColumn<int>("tomador");
    QTest::addColumn<int>("pendentes");
    QTest::addColumn<bool>("recusa");
    QTest::newRow("nenhuma") << 104 << 0 << false;
    QTest::newRow("uma") << 102 << 1 << false;
    // 103's two pending advances are 2024000005 ("A") and 2023000002 ("S" of 2023), so the count
    // spans years and both statuses.
    QTest::newRow("duas, uma de outro ano") << 103 << 2 << true;
    // 101 has three pending advances, and this row expects verifica to refuse only a count of
    // exactly two.
    QTest::newRow("três") << 101 << 3 << false;
}

void TestCadastroEmpenho::pendingCount()
{
    QFETCH(int, tomador);
    QFETCH(int, pendentes);
    QFETCH(bool, recusa);
    nucleo::Nucleo n;
    // The count includes rows outside the open 2024 list, such as the 2023 and "S" advances.
    QCOMPARE(CadastroEmpenho::pendencias(*n.dm, tomador), pendentes);
    Entrada e = empenhoCompleto();
    e.idtomador = tomador;
    const auto r = CadastroEmpenho::verifica(*n.dm, true, e);
    QCOMPARE(bool(r), recusa);
}

void TestCadastroEmpenho::duplicatesSeeOnlyTheList()
{
    nucleo::Nucleo n;
    // Stored, but closed (status "F") or of 2023: outside the list of open 2024 advances.
    for (const char* numero : {"2024000004", "2023000001"}) {
        Entrada e = empenhoCompleto();
        e.solicitacao = QString::fromLatin1(numero);
        // The duplicate checks look only at the list, so these stored numbers pass here; the
        // database refuses the key later, at the apply.
        QVERIFY(!CadastroEmpenho::verifica(*n.dm, true, e));
    }
    Entrada e = empenhoCompleto();
    e.empenho = QStringLiteral("600"); // commitment 600/2024 is closed, not listed
    QVERIFY(!CadastroEmpenho::verifica(*n.dm, true, e));
    // A listed request: the list moves to it.
    n.dm->qAdiantamento->first();
    e.solicitacao = QStringLiteral("2024000005");
    QCOMPARE(CadastroEmpenho::verifica(*n.dm, true, e)->mensagem, QStringLiteral("Esta solicitação já foi incluída!!"));
    QCOMPARE(n.dm->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt(), 2024000005);
    // A request ("0") skips the commitment check, although requests of 2024 are listed... as status "S".
    n.abreLista(QStringLiteral("S"), 2024);
    Entrada s = solicitacaoCompleta();
    // In the "S" list, request 2024000003 has commitment 0, the same "0" that s carries.
    QVERIFY(!CadastroEmpenho::verifica(*n.dm, true, s));
}

void TestCadastroEmpenho::numbersBeyond32BitsRefused_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<int>("foco");
    // 2147483648 is one above the largest 32-bit signed integer.
    QTest::newRow("empenho") << "empenho"
                             << "2147483648" << int(Campo::Empenho);
    QTest::newRow("OP") << "op"
                        << "99999999999" << int(Campo::Op);
    // Year 2148 makes the ten-digit number exceed 2147483647.
    QTest::newRow("solicitação do ano 2148") << "solicitacao"
                                             << "2148000001" << int(Campo::Solicitacao);
    // The upper bound itself is accepted.
    QTest::newRow("maior aceito") << "op"
                                  << "2147483647" << int(Campo::Nenhum);
    // Stored before the box took six digits at most: refused until corrected, never cut.
    QTest::newRow("empenho de sete dígitos") << "empenho"
                                             << "1234567" << int(Campo::Empenho);
    QTest::newRow("letras coladas no empenho") << "empenho"
                                               << "12a" << int(Campo::Empenho);
    // Six digits are the box's limit and are accepted.
    QTest::newRow("empenho de seis dígitos") << "empenho"
                                             << "123456" << int(Campo::Nenhum);
}

void TestCadastroEmpenho::numbersBeyond32BitsRefused()
{
    QFETCH(QString, campo);
    QFETCH(QString, valor);
    QFETCH(int, foco);
    Entrada e = empenhoCompleto();
    if (campo == QLatin1String("empenho"))
        e.empenho = valor;
    else if (campo == QLatin1String("op"))
        e.op = valor;
    else
        e.solicitacao = valor;
    // verificaNumeros needs no data module: it judges the strings alone and returns the field to
    // focus.
    const auto r = CadastroEmpenho::verificaNumeros(e);
    if (foco == int(Campo::Nenhum)) {
        QVERIFY(!r);
        return;
    }
    QVERIFY(r);
    QCOMPARE(int(r->foco), foco);
    // Overflow messages are matched only on the bound they quote; the seven-digit and non-numeric
    // cases each have their own full sentence.
    const QString esperada =
        valor == QLatin1String("1234567")
            ? QStringLiteral("O número do empenho tem no máximo 6 dígitos!! Corrija o campo Empenho e grave de novo.")
        : valor == QLatin1String("12a")
            ? QStringLiteral("'12a' não é um número inteiro válido. Corrija o campo Empenho e grave novamente.")
            : QStringLiteral("2147483647");
    QVERIFY2(r->mensagem.contains(esperada), qPrintable(r->mensagem));
}

void TestCadastroEmpenho::insertCommitment()
{
    nucleo::Nucleo n;
    // The processo table holds 11 as the last sequence for 2024, so the next number is 12.
    const qint64 processo = NumeroProcesso::sorteia(n.dm->RESTDWDataBase1, 2024);
    QCOMPARE(processo, 12);
    // inserir stages the row; grava applies it and, as the checks below show, the list comes back
    // standing on that request.
    CadastroEmpenho::inserir(*n.dm, empenhoCompleto(), processo);
    QVERIFY(CadastroEmpenho::grava(*n.dm, QStringLiteral("2024000123")));
    QCOMPARE(n.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(n.dialogos->entries.front().icon, Dialogs::Icon::Information);
    // Fields joined by '|' are read straight from the server: the padding is gone from commitment
    // and OP, the comma amount is stored as 1500.5, status is "A", devolucao is 0.0, web is 0, and
    // there is no closing or return date.
    QCOMPARE(
        n.servidor.scalar(QStringLiteral(
            "select empenho||'|'||processo||'|'||ano||'|'||abertura||'|'||retirada||'|'||fechar_em||'|'||valor||'|'||"
            "idtomador||'|'||idfinalidade||'|'||idexecutor||'|'||idorgao||'|'||op||'|'||status||'|'||anulado||'|'||"
            "devolucao||'|'||web||'|'||coalesce(fechamento,'-')||'|'||coalesce(datadev,'-') "
            "from adiantamento where solicitacao = 2024000123")),
        QStringLiteral("123|12|2024|2024-03-05|2024-03-10|2024-04-08|1500.5|104|1|1234|3|42|A|N|0.0|0|-|-"));
    // The list was read again and stands on the new advance.
    QCOMPARE(n.dm->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt(), 2024000123);
    // The fixture's three open 2024 advances plus the new one.
    QCOMPARE(n.dm->qAdiantamento->recordCount(), 4);
}

void TestCadastroEmpenho::insertRequest()
{
    nucleo::Nucleo n;
    // Process number 13 is given directly, without sorteia.
    CadastroEmpenho::inserir(*n.dm, solicitacaoCompleta(), 13);
    QVERIFY(CadastroEmpenho::grava(*n.dm, QStringLiteral("2024000124")));
    // Commitment and OP are stored as 0 with status "S", and there is no withdrawal or due date
    // even though the entry carries both.
    QCOMPARE(n.servidor.scalar(QStringLiteral(
                 "select empenho||'|'||processo||'|'||coalesce(retirada,'null')||'|'||coalesce(fechar_em,'null')||'|'||"
                 "op||'|'||status||'|'||anulado from adiantamento where solicitacao = 2024000124")),
             QStringLiteral("0|13|null|null|0|S|N"));
    // A request is not in the list of open advances: the list stays where the refresh left it.
    QVERIFY(!n.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000124LL));
}

void TestCadastroEmpenho::amountsAsTyped_data()
{
    QTest::addColumn<QString>("digitado");
    QTest::addColumn<QString>("gravado");
    // A whole number is stored as the real 12.0.
    QTest::newRow("dois dígitos") << "12"
                                  << "12.0";
    QTest::newRow("com vírgula") << "1,23"
                                 << "1.23";
    // Dots group thousands and the comma marks the decimals.
    QTest::newRow("milhares") << "1.234.567,89"
                              << "1234567.89";
}

void TestCadastroEmpenho::amountsAsTyped()
{
    QFETCH(QString, digitado);
    QFETCH(QString, gravado);
    nucleo::Nucleo n;
    Entrada e = empenhoCompleto();
    e.valor = digitado;
    CadastroEmpenho::inserir(*n.dm, e, 12);
    QVERIFY(CadastroEmpenho::grava(*n.dm, e.solicitacao));
    QCOMPARE(n.servidor.scalar(QStringLiteral("select valor from adiantamento where solicitacao = 2024000123")),
             gravado);
}

void TestCadastroEmpenho::alterAnnuls()
{
    nucleo::Nucleo n;
    ClientDataSet* q = n.dm->qAdiantamento;
    // The list is placed on the advance being altered before verifica and alterar run.
    QVERIFY(q->locate(QStringLiteral("solicitacao"), 2024000002LL));
    Entrada e = empenhoCompleto();
    e.solicitacao = QStringLiteral("2024000002");
    e.empenho = QStringLiteral("000513");
    e.valor = QStringLiteral("1500,00");
    e.idtomador = 101;
    // Annulling closes the advance on the date passed to alterar.
    e.anular = true;
    // As an alteration, the listed number and commitment raise no duplicate error.
    QVERIFY(!CadastroEmpenho::verifica(*n.dm, false, e));
    CadastroEmpenho::alterar(*n.dm, e, QDate(2024, 6, 15));
    QVERIFY(CadastroEmpenho::grava(*n.dm, e.solicitacao));
    // Annulled: status "F", closing date 2024-06-15, anulado "S". Process 8 is kept, and the OP is
    // stored as 42 from the entry.
    QCOMPARE(n.servidor.scalar(QStringLiteral(
                 "select status||'|'||fechamento||'|'||anulado||'|'||devolucao||'|'||processo||'|'||web||'|'||op "
                 "from adiantamento where solicitacao = 2024000002")),
             QStringLiteral("F|2024-06-15|S|0.0|8|0|42"));
    // It left the list of open advances.
    QVERIFY(!q->locate(QStringLiteral("solicitacao"), 2024000002LL));
    // Of the three open 2024 advances, only 2024000001 and 2024000005 remain.
    QCOMPARE(q->recordCount(), 2);
}

void TestCadastroEmpenho::alterTurnsRequestIntoCommitment()
{
    nucleo::Nucleo n;
    // Request 2024000003 appears only in the "S" list.
    n.abreLista(QStringLiteral("S"), 2024);
    QVERIFY(n.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000003LL));
    Entrada e = empenhoCompleto();
    e.solicitacao = QStringLiteral("2024000003");
    e.empenho = QStringLiteral("777");
    e.op = QStringLiteral("00042");
    e.idtomador = 101;
    // The entry has a commitment number and no annul mark, so alterar turns the request into an
    // open advance.
    CadastroEmpenho::alterar(*n.dm, e, QDate(2024, 6, 15));
    QVERIFY(CadastroEmpenho::grava(*n.dm, e.solicitacao));
    // The status becomes "A", the withdrawal and due dates come from the entry (2024-03-10 plus 30
    // days, counting from day one), and process 9 is kept.
    QCOMPARE(n.servidor.scalar(
                 QStringLiteral("select empenho||'|'||status||'|'||op||'|'||retirada||'|'||fechar_em||'|'||processo "
                                "from adiantamento where solicitacao = 2024000003")),
             QStringLiteral("777|A|42|2024-03-10|2024-04-08|9"));
}

void TestCadastroEmpenho::refusedApplyShowsServerText()
{
    nucleo::Nucleo n;
    // The request number is stored already (closed, so not listed): the database refuses the key.
    Entrada e = empenhoCompleto();
    e.solicitacao = QStringLiteral("2024000004");
    // verifica is not called here; it would pass this number anyway, because 2024000004 is closed
    // and not listed.
    CadastroEmpenho::inserir(*n.dm, e, 12);
    // grava returns false and shows a single message instead of the success dialog.
    QVERIFY(!CadastroEmpenho::grava(*n.dm, e.solicitacao));
    QCOMPARE(n.dialogos->entries.size(), 1);
    QCOMPARE(n.dialogos->entries.front().kind, Dialogs::Kind::Mensagem);
    // The text is "ERRO!! " followed by the server's own text, which contains UNIQUE.
    QVERIFY2(n.dialogos->entries.front().text.startsWith(QStringLiteral("ERRO!! ")) &&
                 n.dialogos->entries.front().text.contains(QStringLiteral("UNIQUE")),
             qPrintable(n.dialogos->entries.front().text));
}

void TestCadastroEmpenho::lookUpAnswerConverted()
{
    // converte works on the answer alone, so no Nucleo is needed.
    const CadastroEmpenho::DadosBusca d = CadastroEmpenho::converte(respostaExemplo());
    // The dot decimal "1500.5" becomes a comma decimal with two places.
    QCOMPARE(d.valor, QStringLiteral("1500,50"));
    QCOMPARE(d.abertura, QDate(2024, 3, 5));
    QCOMPARE(d.retirada, QDate(2024, 3, 10));
    // "123" is padded with zeros to the box's six digits.
    QCOMPARE(d.empenho, QStringLiteral("000123"));
    // Already five digits with leading zeros, so it is kept as sent.
    QCOMPARE(d.op, QStringLiteral("00456"));
    QCOMPARE(d.ano, QStringLiteral("2024"));
    // The ids become integers.
    QCOMPARE(d.idtomador, 5678);
    QCOMPARE(d.idexecutor, 1234);
    // Six digits fill the box exactly: taken as they are.
    EmpenhoWeb seis = respostaExemplo();
    seis.empenho = QStringLiteral("123456");
    QCOMPARE(CadastroEmpenho::converte(seis).empenho, QStringLiteral("123456"));
}

void TestCadastroEmpenho::lookUpAnswerThatDoesNotConvert_data()
{
    QTest::addColumn<QString>("membro");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<bool>("avisoDeData");
    QTest::newRow("valor") << "valor"
                           << "mil" << false;
    // A date too short to split shows the "Data Invalida" warning as well as throwing.
    QTest::newRow("data curta") << "abertura"
                                << "2024-3" << true;
    // A well-formed but impossible date throws without any warning.
    QTest::newRow("data impossível") << "retirada"
                                     << "2024-02-30" << false;
    QTest::newRow("órgão") << "idorgao"
                           << "3a" << false;
    // An empty year does not convert.
    QTest::newRow("ano") << "ano"
                         << "" << false;
    // Seven digits would be cut to six by the box: another commitment's number.
    QTest::newRow("empenho de sete dígitos") << "empenho"
                                             << "1234567" << false;
}

void TestCadastroEmpenho::lookUpAnswerThatDoesNotConvert()
{
    QFETCH(QString, membro);
    QFETCH(QString, valor);
    QFETCH(bool, avisoDeData);
    // There is no Nucleo here, so this scope alone scripts the dialogs.
    Dialogs::ScriptedScope dialogos;
    EmpenhoWeb r = respostaExemplo();
    if (membro == QLatin1String("valor"))
        r.valor = valor;
    else if (membro == QLatin1String("abertura"))
        r.abertura = valor;
    else if (membro == QLatin1String("retirada"))
        r.retirada = valor;
    else if (membro == QLatin1String("idorgao"))
        r.idorgao = valor;
    else if (membro == QLatin1String("empenho"))
        r.empenho = valor;
    else
        r.ano = valor;
    // Each bad member makes converte throw EConvertError instead of returning data for the boxes.
    QVERIFY_THROWS_EXCEPTION(EConvertError, CadastroEmpenho::converte(r));
    // Only the short date shows the warning.
    QCOMPARE(dialogos->texts().contains(QStringLiteral("Data Invalida")), avisoDeData);
}

int main(int argc, char** argv)
{
    // A QCoreApplication must exist before qExec runs the slots; the moc include at the end
    // supplies the Q_OBJECT class's meta code.
    QCoreApplication app(argc, argv);
    TestCadastroEmpenho t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_cadastro_empenho.moc"
