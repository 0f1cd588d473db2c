// Two users on one expense report, and a database that drops out while the data server
// runs: the window (user B) against one real data server, the other user (A) a client
// connection of its own to the same server. Run on SQLite and, with
// MORLIDEX_TEST_BACKEND=FB, on the Firebird test server.
#include "AdvancesFixture.h"

#include "Cadastros.h"
#include "ConferenciaAdiantamento.h"
#include "PoolerConnection.h"

#include <QFile>

#include <time.h>

using namespace advtest;

namespace {

constexpr qint64 kAdiantamento = 2024000001; // 1.000,00, open, documents from 01/03 to 30/04/2024

// User A: reads, changes and applies as the client does, on a connection of its own.
class OutroUsuario {
public:
    explicit OutroUsuario(const clienttest::DataServer& s)
    {
        conexao_.setHost("127.0.0.1");
        conexao_.setPort(s.port());
        conexao_.setUser(s.user());
        conexao_.setPassword(s.password());
    }

    void encerra(qint64 solicitacao, double devolucao)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, QStringLiteral("adiantamento"),
             QStringLiteral("select * from adiantamento where solicitacao = %1").arg(solicitacao));
        q.edit();
        q.fieldByName(QStringLiteral("status"))->setAsString(QStringLiteral("F"));
        q.fieldByName(QStringLiteral("devolucao"))->setAsFloat(devolucao);
        q.post();
        aplica(q);
    }

    void incluiDocumento(qint64 solicitacao, double valor)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, QStringLiteral("prestcontas"), QStringLiteral("select * from prestcontas where id = 0"));
        q.append();
        q.fieldByName(QStringLiteral("idsolicitacao"))->setAsInteger(solicitacao);
        q.fieldByName(QStringLiteral("datadoc"))->setAsDate(QDate(2024, 3, 12));
        q.fieldByName(QStringLiteral("numerodoc"))->setAsString(QStringLiteral("77"));
        q.fieldByName(QStringLiteral("tipodoc"))->setAsString(QStringLiteral("REC"));
        q.fieldByName(QStringLiteral("razaosocial"))->setAsString(QStringLiteral("POSTO A"));
        q.fieldByName(QStringLiteral("barras"))->setAsString(QString());
        q.fieldByName(QStringLiteral("valordoc"))->setAsFloat(valor);
        q.fieldByName(QStringLiteral("idviagem"))->setAsInteger(0);
        q.fieldByName(QStringLiteral("valorissqn"))->setAsFloat(0);
        q.post();
        aplica(q);
    }

    // Reads the one row `onde` names, changes one field and saves it.
    void altera(const QString& tabela, const QString& onde, const QString& campo, const QVariant& valor)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, tabela, QStringLiteral("select * from %1 where %2").arg(tabela, onde));
        QCOMPARE(q.recordCount(), 1);
        q.edit();
        q.fieldByName(campo)->setValue(valor);
        q.post();
        aplica(q);
    }

    void excluiDocumento(const QString& onde)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, QStringLiteral("prestcontas"), QStringLiteral("select * from prestcontas where %1").arg(onde));
        QCOMPARE(q.recordCount(), 1);
        q.deleteRecord();
        aplica(q);
    }

    void excluiDocumentos(qint64 solicitacao)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, QStringLiteral("prestcontas"),
             QStringLiteral("select * from prestcontas where idsolicitacao = %1").arg(solicitacao));
        while (!q.isEmpty())
            q.deleteRecord();
        aplica(q);
    }

private:
    void abre(ClientDataSet& q, const QString& tabela, const QString& sql)
    {
        q.setConnection(&conexao_);
        q.setUpdateTableName(tabela);
        q.setSql(sql);
        q.open();
        QVERIFY(q.active());
    }
    static void aplica(ClientDataSet& q)
    {
        QString erro;
        QVERIFY2(q.applyUpdates(erro), qPrintable(erro));
        QCOMPARE(q.unmatchedChangeCount(), 0);
    }
    transport::PoolerConnection conexao_;
};

void insereDoc(Ambiente& a, double valor)
{
    a.servidor.exec(
        QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                       " valordoc, idviagem, valorissqn) VALUES (%1, '2024-03-05', '9', 'REC', 'LOJA', '', %2, 0, 0)")
            .arg(kAdiantamento)
            .arg(valor, 0, 'f', 2));
}

// A document of the advance: its number, date (of March 2024), value and trip.
void insereDocumento(Ambiente& a, const QString& numero, int dia, double valor, qint64 viagem = 0)
{
    a.servidor.exec(QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial,"
                                   " barras, valordoc, idviagem, valorissqn) VALUES (%1, '2024-03-%2', '%3', 'REC',"
                                   " 'LOJA', '', %4, %5, 0)")
                        .arg(kAdiantamento)
                        .arg(dia, 2, 10, QLatin1Char('0'))
                        .arg(numero)
                        .arg(valor, 0, 'f', 2)
                        .arg(viagem));
}

bool avisoDeOutroUsuario(Ambiente& a)
{
    return a.dialogos->texts().size() == 1 && a.dialogos->texts().first().startsWith(QStringLiteral(
                                                  "O registro foi alterado ou excluído por outro usuário"));
}

// "Incluir" and a document of 200,00 typed as a user leaves it before "Gravar".
void novoDocumento(TfraPrestContas* f)
{
    QTest::mouseClick(f->btnInsert, Qt::LeftButton);
    f->cmbDoc->setCurrentIndex(TfraPrestContas::REC);
    emit f->cmbDoc->activated(TfraPrestContas::REC);
    f->setTextoData(QStringLiteral("10/03/2024"));
    f->edtNumDoc->setText(QStringLiteral("123"));
    f->edtRazao->setText(QStringLiteral("PEDAGIO DELTA"));
    f->edtValor->setText(QStringLiteral("200,00"));
}

QString sql(Ambiente& a, const QString& consulta)
{
    return a.servidor.scalar(consulta);
}

// The advance's status and refund as "F|800.00", read apart so that both back ends answer
// alike.
QString encerramento(Ambiente& a)
{
    const QString onde = QStringLiteral(" from adiantamento where solicitacao = %1").arg(kAdiantamento);
    return sql(a, QStringLiteral("select status") + onde) + QLatin1Char('|') +
           QString::number(sql(a, QStringLiteral("select devolucao") + onde).toDouble(), 'f', 2);
}

const QString kEncerrada = QStringLiteral("Esta prestação de contas foi encerrada por outro usuário. Nada foi gravado; "
                                          "volte à lista de adiantamentos e abra a prestação de contas novamente.");

} // namespace

class TestDoisUsuarios : public QObject {
    Q_OBJECT
private slots:
    // The screen no longer knows the documents' advance: the list could not be read for a
    // moment (its database refused), or its current row moved to another advance (a refresh
    // returns to the row number, not to the advance). The document is written to no advance.
    void documentoNuncaSemSeuAdiantamento_data()
    {
        QTest::addColumn<bool>("listaFechada");
        QTest::newRow("lista fechada") << true;
        QTest::newRow("outro adiantamento na lista") << false;
    }
    void documentoNuncaSemSeuAdiantamento()
    {
        QFETCH(bool, listaFechada);
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        novoDocumento(f);
        if (listaFechada) {
            const QString db = a.servidor.db();
            QVERIFY(QFile::rename(db, db + QStringLiteral(".fora")));
            QVERIFY_THROWS_EXCEPTION(DataSetError, DM->qAdiantamento->refresh());
            QVERIFY(!DM->qAdiantamento->active());
            QVERIFY(QFile::rename(db + QStringLiteral(".fora"), db));
        } else {
            QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        }

        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{ConferenciaAdiantamento::TextoDesconhecido()});
        QCOMPARE(sql(a, QStringLiteral("select count(*) from prestcontas")), QStringLiteral("0"));
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert); // still open
        QVERIFY(f->btnSave->isEnabled());
        QVERIFY(excecoes(*a.dialogos).isEmpty());
    }

    // A closes the report while B's screen still shows it open: B's document and B's closing
    // are refused, and A's refund stays.
    void encerradoPorOutroUsuario()
    {
        Ambiente a;
        insereDoc(a, 200);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("800,00"));
        OutroUsuario(a.servidor).encerra(kAdiantamento, 800);

        novoDocumento(f);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{kEncerrada});
        QCOMPARE(sql(a, QStringLiteral("select count(*) from prestcontas")), QStringLiteral("1"));
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);

        a.dialogos->clear();
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(),
                 (QStringList{QStringLiteral("Deseja realmente encerrar a Prestação de Contas?"), kEncerrada}));
        QCOMPARE(encerramento(a), QStringLiteral("F|800.00"));
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Encerrar Prestação de Contas"));
        QVERIFY(Sair);
    }

    // A adds a document while B's screen shows the old total: B's closing would write a wrong
    // refund, so it is refused, B's screen is read again, and the next closing is right.
    void documentosMudaramAntesDoEncerramento()
    {
        Ambiente a;
        insereDoc(a, 200);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        OutroUsuario(a.servidor).incluiDocumento(kAdiantamento, 300);

        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().size(), 2);
        QVERIFY2(a.dialogos->texts().last().startsWith(QStringLiteral(
                     "Os documentos desta prestação de contas foram alterados por outro usuário. Nada foi gravado")),
                 qPrintable(a.dialogos->texts().last()));
        QCOMPARE(sql(a, QStringLiteral("select status from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("A"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("500,00"));
        QCOMPARE(DM->qPrestContas->recordCount(), 2);

        a.dialogos->clear();
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().at(1), QStringLiteral("Empenho encerrado!!"));
        QCOMPARE(encerramento(a), QStringLiteral("F|500.00"));
    }

    // A deletes the document that B then corrects: no "Registro gravado!!", the warning, and
    // B's list shows what the database holds.
    void documentoExcluidoPorOutroUsuario()
    {
        Ambiente a;
        insereDoc(a, 200);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        OutroUsuario(a.servidor).excluiDocumentos(kAdiantamento);

        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        f->edtValor->setText(QStringLiteral("250,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->entries.size(), 1);
        QVERIFY2(a.dialogos->texts().first().startsWith(
                     QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
                 qPrintable(a.dialogos->texts().first()));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from prestcontas")), QStringLiteral("0"));
        QCOMPARE(DM->qPrestContas->recordCount(), 0);
        QCOMPARE(f->lblTotal->text(), QStringLiteral("0,00"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("1.000,00"));
        QVERIFY(f->btnInsert->isEnabled()); // the document is gone: the entry closed
        QVERIFY(!f->btnSave->isEnabled());
    }

    // A deletes the document B is correcting while another stays: B's save is refused, and
    // the entry shows the document the grid points at (so "Excluir" deletes what is shown),
    // never the deleted one with B's refused value.
    void documentoExcluidoEnquantoOutroFica()
    {
        Ambiente a;
        insereDocumento(a, QStringLiteral("11"), 5, 200);
        insereDocumento(a, QStringLiteral("22"), 6, 300);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        ClientDataSet* q = DM->qPrestContas;
        QVERIFY(q->locate(QStringLiteral("numerodoc"), QStringLiteral("11")));
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        OutroUsuario(a.servidor).excluiDocumento(QStringLiteral("numerodoc = '11'"));
        f->edtValor->setText(QStringLiteral("250,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QVERIFY2(avisoDeOutroUsuario(a), qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(q->recordCount(), 1);
        QCOMPARE(f->edtNumDoc->text(), q->fieldByName(QStringLiteral("numerodoc"))->asString());
        QCOMPARE(f->edtNumDoc->text(), QStringLiteral("22"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("300,00"));
        QVERIFY(f->btnDel->isEnabled());

        a.dialogos->clear();
        a.dialogos->answers = {true};
        QTest::mouseClick(f->btnDel, Qt::LeftButton);
        QCOMPARE(sql(a, QStringLiteral("select count(*) from prestcontas")), QStringLiteral("0"));
    }

    // A document of a trip corrected on the expense report keeps its trip: that screen
    // enters documents on no trip, but does not take one off its trip.
    void documentoCorrigidoMantemSuaViagem()
    {
        Ambiente a;
        a.servidor.exec(QStringLiteral("INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo,"
                                       " motivo, participantes) VALUES (%1, '2024-03-04', '2024-03-06', 'CAMPINAS',"
                                       " 'PREFEITURA', 'CARRO', 'REUNIAO', 'ANA')")
                            .arg(kAdiantamento));
        const QString viagem = sql(a, QStringLiteral("select max(id) from viagem"));
        insereDocumento(a, QStringLiteral("11"), 5, 200, viagem.toLongLong());
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        f->edtValor->setText(QStringLiteral("250,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(sql(a, QStringLiteral("select idviagem from prestcontas")), viagem);
        QCOMPARE(sql(a, QStringLiteral("select valordoc from prestcontas")).toDouble(), 250.0);

        // A new document entered there belongs to no trip.
        a.dialogos->clear();
        novoDocumento(f);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(sql(a, QStringLiteral("select idviagem from prestcontas where numerodoc = '123'")),
                 QStringLiteral("0"));
    }

    // Values this program never writes, but that a database may hold, never block a save:
    // the client cannot read them back exactly, so the save does not ask the row to still
    // hold them. The clock is that of a workstation where daylight saving skips an hour.
    void valorLidoInexatoNaoImpedeGravar_data()
    {
        QTest::addColumn<bool>("soSqlite");
        QTest::addColumn<QString>("coluna");
        QTest::addColumn<QString>("guardado"); // SQL literal
        QTest::addColumn<QVariant>("novo");
        QTest::newRow("data vazia") << true << "dt"
                                    << "''" << QVariant(QDate(2024, 3, 10));
        QTest::newRow("data em outra forma") << true << "dt"
                                             << "'05/03/2024'" << QVariant(QDate(2024, 3, 10));
        QTest::newRow("texto em Latin-1") << true << "t"
                                          << "CAST(X'434146C9' AS TEXT)" << QVariant(QStringLiteral("CAFÉ"));
        QTest::newRow("fração num inteiro") << true << "n"
                                            << "2.5" << QVariant(7);
        QTest::newRow("texto num inteiro") << true << "n"
                                           << "'12abc'" << QVariant(7);
        QTest::newRow("hora que o horário de verão pula")
            << false << "ts"
            << "'2018-11-04 00:30:00'" << QVariant(QDateTime(QDate(2019, 1, 2), QTime(8, 0), Qt::UTC));
    }
    void valorLidoInexatoNaoImpedeGravar()
    {
        QFETCH(bool, soSqlite);
        QFETCH(QString, coluna);
        QFETCH(QString, guardado);
        QFETCH(QVariant, novo);
        Ambiente a;
        if (soSqlite && a.servidor.firebird())
            QSKIP("o Firebird não guarda esse valor");
        const QByteArray tz = qgetenv("TZ");
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
        struct Volta {
            QByteArray tz;
            ~Volta()
            {
                if (tz.isEmpty())
                    qunsetenv("TZ");
                else
                    qputenv("TZ", tz);
                tzset();
            }
        } volta{tz};
        a.servidor.exec(QStringLiteral("create table estranho (id integer not null primary key, dt date,"
                                       " ts timestamp, n integer, t varchar(40))"));
        a.servidor.exec(QStringLiteral("insert into estranho (id, %1) values (1, %2)").arg(coluna, guardado));
        OutroUsuario(a.servidor).altera(QStringLiteral("estranho"), QStringLiteral("id = 1"), coluna, novo);
        const QString gravado = sql(a, QStringLiteral("select %1 from estranho where id = 1").arg(coluna));
        if (coluna == u"n")
            QCOMPARE(gravado, QStringLiteral("7"));
        if (coluna == u"dt")
            QCOMPARE(gravado, QStringLiteral("2024-03-10"));
        if (coluna == u"t")
            QCOMPARE(gravado, QStringLiteral("CAFÉ"));
        if (coluna == u"ts")
            QVERIFY2(gravado.startsWith(QStringLiteral("2019-01-02")), qPrintable(gravado));
    }

    // A document stored with an empty date text is corrected on the expense report like any
    // other (SQLite: the text passes its NOT NULL).
    void documentoComDataVaziaCorrigido()
    {
        Ambiente a;
        if (a.servidor.firebird())
            QSKIP("o Firebird não guarda uma data vazia");
        a.servidor.exec(QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc,"
                                       " razaosocial, barras, valordoc, idviagem, valorissqn) VALUES (%1, '', '9',"
                                       " 'REC', 'LOJA', '', 200, 0, 0)")
                            .arg(kAdiantamento));
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        f->setTextoData(QStringLiteral("10/03/2024"));
        f->edtValor->setText(QStringLiteral("250,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(sql(a, QStringLiteral("select datadoc from prestcontas")), QStringLiteral("2024-03-10"));
        QCOMPARE(sql(a, QStringLiteral("select valordoc from prestcontas")).toDouble(), 250.0);
    }

    // A and B open the same advance; A saves OP 9001, then B saves OP 9002 from what it read
    // before: B is warned and shown A's OP, which the database keeps.
    void adiantamentoAlteradoPorOutroUsuario()
    {
        Ambiente a;
        a.abre();
        ClientDataSet* q = DM->qAdiantamento;
        QVERIFY(q->locate(QStringLiteral("solicitacao"), kAdiantamento));
        OutroUsuario(a.servidor)
            .altera(QStringLiteral("adiantamento"), QStringLiteral("solicitacao = 2024000001"), QStringLiteral("op"),
                    QStringLiteral("9001"));
        q->edit();
        q->fieldByName(QStringLiteral("op"))->setAsString(QStringLiteral("9002"));
        q->post();
        QVERIFY(!DM->Gravar(q));
        QVERIFY2(avisoDeOutroUsuario(a), qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select op from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("9001"));
        QVERIFY(q->locate(QStringLiteral("solicitacao"), kAdiantamento));
        QCOMPARE(q->fieldByName(QStringLiteral("op"))->asString(), QStringLiteral("9001"));
    }

    // A corrects the document to 20,00 while B's screen shows 200,00; B's 30,00 is refused,
    // the database keeps 20,00 and B's list and total show it. Then A changes the number and
    // B the value of the same document: both are saved.
    void documentoAlteradoPorOutroUsuario()
    {
        Ambiente a;
        insereDoc(a, 200);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        const QString doc = QStringLiteral("idsolicitacao = 2024000001");
        OutroUsuario(a.servidor).altera(QStringLiteral("prestcontas"), doc, QStringLiteral("valordoc"), 20.0);

        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        f->edtValor->setText(QStringLiteral("30,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QVERIFY2(avisoDeOutroUsuario(a), qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select valordoc from prestcontas")).toDouble(), 20.0);
        QCOMPARE(DM->qPrestContas->fieldByName(QStringLiteral("valordoc"))->asFloat(), 20.0);
        QCOMPARE(f->lblTotal->text(), QStringLiteral("20,00"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("20,00")); // the entry shows what is stored
        QVERIFY(f->btnSave->isEnabled());

        a.dialogos->clear();
        OutroUsuario(a.servidor)
            .altera(QStringLiteral("prestcontas"), doc, QStringLiteral("numerodoc"), QStringLiteral("88"));
        f->edtValor->setText(QStringLiteral("30,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(sql(a, QStringLiteral("select numerodoc from prestcontas")), QStringLiteral("88"));
        QCOMPARE(sql(a, QStringLiteral("select valordoc from prestcontas")).toDouble(), 30.0);
    }

    // A renames a department while B's register shows the old name: B's rename is refused.
    void cadastroAlteradoPorOutroUsuario()
    {
        Ambiente a;
        cadastros::CadastroOrgao orgao(*DM);
        ClientDataSet* q = orgao.consulta();
        q->open();
        QVERIFY(q->locate(QStringLiteral("id"), 2));
        OutroUsuario(a.servidor)
            .altera(QStringLiteral("orgao"), QStringLiteral("id = 2"), QStringLiteral("orgao"),
                    QStringLiteral("SAÚDE PÚBLICA"));
        q->edit();
        QVERIFY(!orgao.grava({QStringLiteral("2"), QStringLiteral("SAUDE E BEM-ESTAR")}));
        QVERIFY2(avisoDeOutroUsuario(a), qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select orgao from orgao where id = 2")), QStringLiteral("SAÚDE PÚBLICA"));
        QVERIFY(q->locate(QStringLiteral("id"), 2));
        QCOMPARE(q->fieldByName(QStringLiteral("orgao"))->asString(), QStringLiteral("SAÚDE PÚBLICA"));
    }

    // The database goes away while the issuer's name is typed: every letter stays, and the
    // failing completion is told once.
    void completacaoComOBancoForaDoAr()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        f->cmbDoc->setCurrentIndex(TfraPrestContas::REC);
        emit f->cmbDoc->activated(TfraPrestContas::REC);
        const QString db = a.servidor.db();
        QVERIFY(QFile::rename(db, db + QStringLiteral(".fora")));
        f->edtRazao->setFocus();
        for (const QString& parte : {QStringLiteral("pedagio"), QStringLiteral(" delta")}) {
            QTest::keyClicks(f->edtRazao, parte);
            QTest::qWait(2 * TfraPrestContas::kPausaBuscaRazaoMs); // a pause in the typing
        }
        QVERIFY(QFile::rename(db + QStringLiteral(".fora"), db));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PEDAGIO DELTA"));
        QCOMPARE(a.dialogos->entries.size(), 1);
        QCOMPARE(a.dialogos->entries.first().kind, Dialogs::Kind::Mensagem);
        QVERIFY2(a.dialogos->texts().first().startsWith(
                     QStringLiteral("A busca automática da razão social não está disponível; digite o nome completo.")),
                 qPrintable(a.dialogos->texts().first()));
        QVERIFY(a.dialogos->texts().first().contains(
            QStringLiteral("O servidor de dados não consegue acessar o banco de dados")));
    }
};

ADVANCES_TEST_MAIN(TestDoisUsuarios)
#include "test_dois_usuarios.moc"
