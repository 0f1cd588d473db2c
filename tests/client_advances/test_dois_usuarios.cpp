// Two users on one expense report, and a database that drops out while the data server
// runs: the window (user B) against one real data server, the other user (A) a client
// connection of its own to the same server. Run on SQLite and, with
// MORLIDEX_TEST_BACKEND=FB, on the Firebird test server.
#include "AdvancesFixture.h"

#include "CadastroEmpenho.h"
#include "Cadastros.h"
#include "ConferenciaAdiantamento.h"
#include "InfoProcesso.h"
#include "PoolerConnection.h"
#include "PrestacaoContas.h"
#include "StallingProxy.h"
#include "Viagens.h"

#include <QFile>
#include <QMap>

#include <functional>
#include <memory>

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

    // Inserts one row with these values, as a client does.
    void inclui(const QString& tabela, const QList<QPair<QString, QVariant>>& valores)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, tabela, QStringLiteral("select * from %1 where 1 = 0").arg(tabela));
        q.append();
        for (const auto& [campo, valor] : valores)
            q.fieldByName(campo)->setValue(valor);
        q.post();
        aplica(q);
    }

    // An open advance of 100,00 for the responsible person with this registration number.
    void incluiAdiantamento(qint64 solicitacao, int idtomador)
    {
        inclui(QStringLiteral("adiantamento"), {{QStringLiteral("solicitacao"), solicitacao},
                                                {QStringLiteral("empenho"), 700},
                                                {QStringLiteral("processo"), 70},
                                                {QStringLiteral("idorgao"), 1},
                                                {QStringLiteral("idexecutor"), 201},
                                                {QStringLiteral("idtomador"), idtomador},
                                                {QStringLiteral("idfinalidade"), 1},
                                                {QStringLiteral("anulado"), QStringLiteral("N")},
                                                {QStringLiteral("status"), QStringLiteral("A")},
                                                {QStringLiteral("ano"), 2024},
                                                {QStringLiteral("devolucao"), 0.0},
                                                {QStringLiteral("valor"), 100.0},
                                                {QStringLiteral("web"), 0}});
    }

    // Deletes the rows `onde` names.
    void exclui(const QString& tabela, const QString& onde)
    {
        ClientDataSet q(QStringLiteral("qOutro"));
        abre(q, tabela, QStringLiteral("select * from %1 where %2").arg(tabela, onde));
        while (!q.isEmpty())
            q.deleteRecord();
        aplica(q);
    }

    void excluiDocumento(const QString& onde) { exclui(QStringLiteral("prestcontas"), onde); }

    void excluiDocumentos(qint64 solicitacao)
    {
        exclui(QStringLiteral("prestcontas"), QStringLiteral("idsolicitacao = %1").arg(solicitacao));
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

// The data module's connection, through which `antes` runs once right before the next
// change list leaves: another user's save that lands after every check of the window and
// before its own write.
class GravacaoDoOutroAntes : public transport::SqlConnection {
public:
    GravacaoDoOutroAntes(transport::SqlConnection& real, std::function<void()> antes)
        : real_(real), antes_(std::move(antes))
    {
        DM->usarConexao(this);
    }
    ~GravacaoDoOutroAntes() override { DM->usarConexao(nullptr); }

    bool connect() override { return real_.connect(); }
    const std::string& lastError() const override { return real_.lastError(); }
    transport::Failure lastFailure() const override { return real_.lastFailure(); }
    wire::DataSet read(const std::string& sql, const std::vector<wire::Param>& params) override
    {
        return real_.read(sql, params);
    }
    std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params) override
    {
        return real_.execute(sql, params);
    }
    bool apply(const wire::ChangeList& changes, std::string& error, std::vector<std::int64_t>* unmatched) override
    {
        if (auto antes = std::exchange(antes_, {}))
            antes();
        return real_.apply(changes, error, unmatched);
    }
    std::vector<wire::UnmetCondition> lastUnmet() const override { return real_.lastUnmet(); }

private:
    transport::SqlConnection& real_;
    std::function<void()> antes_;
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

// A responsible person with RE 7780 that no advance refers to.
void insereTomadorLivre(Ambiente& a, const QString& nome = QStringLiteral("JOSE LIVRE"))
{
    a.servidor.exec(QStringLiteral("INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES "
                                   "(7780, '%1', '4', '52998224725', 'AUXILIAR', 'S')")
                        .arg(nome));
}

// The entry of a new advance 2024000077 that names these register keys.
CadastroEmpenho::Entrada novoEmpenho(int idorgao, int idexecutor, int idtomador, int idfinalidade)
{
    CadastroEmpenho::Entrada e;
    e.solicitacao = QStringLiteral("2024000077");
    e.empenho = QStringLiteral("777");
    e.ano = QStringLiteral("2024");
    e.valor = QStringLiteral("100,00");
    e.op = QStringLiteral("77");
    e.abertura = e.retirada = QDate(2024, 6, 1);
    e.fecharEm = QDate(2024, 6, 30);
    e.idorgao = idorgao;
    e.idexecutor = idexecutor;
    e.idtomador = idtomador;
    e.idfinalidade = idfinalidade;
    return e;
}

// The boxes of a person of the register, as "Alterar" shows them, with another RE.
cadastros::DadosPessoa comRe(const cadastros::CadastroPessoa& p, const QString& re)
{
    cadastros::DadosPessoa d = p.mostraDados();
    d.re = re;
    d.cpf = QStringLiteral("52998224725"); // a CPF whose check digits are right
    return d;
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
        QVERIFY(!DM->Grava(q).aceita());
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

    // A deletes nothing but changes the row that B, from what it read before, deletes: the
    // row stays, B is told and B's list shows A's change. For every kind of row B deletes.
    void exclusaoDeLinhaAlteradaPorOutroUsuario_data()
    {
        QTest::addColumn<QString>("tabela");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QVariant>("valorDoOutro");
        QTest::newRow("adiantamento") << "adiantamento"
                                      << "op" << QVariant(QStringLiteral("1237"));
        QTest::newRow("documento") << "prestcontas"
                                   << "valordoc" << QVariant(20.0);
        QTest::newRow("viagem") << "viagem"
                                << "cidades" << QVariant(QStringLiteral("GOIÂNIA"));
        QTest::newRow("secretaria") << "orgao"
                                    << "orgao" << QVariant(QStringLiteral("CULTURA E LAZER"));
        QTest::newRow("responsável") << "tomador"
                                     << "funcao" << QVariant(QStringLiteral("GERENTE"));
        QTest::newRow("finalidade") << "finalidade"
                                    << "prazo" << QVariant(45);
    }
    void exclusaoDeLinhaAlteradaPorOutroUsuario()
    {
        QFETCH(QString, tabela);
        QFETCH(QString, campo);
        QFETCH(QVariant, valorDoOutro);
        Ambiente a;
        insereDoc(a, 200);
        a.servidor.exec(QStringLiteral(
            "INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, participantes) "
            "VALUES (2024000001, '2024-03-05', '2024-03-06', 'ANÁPOLIS', 'CENTRO', 'CARRO', 'REUNIÃO', 'ANA')"));
        // Rows no advance refers to, which a register may delete.
        a.servidor.exec(QStringLiteral("INSERT INTO orgao (id, orgao) VALUES (30, 'CULTURA')"));
        insereTomadorLivre(a);
        a.servidor.exec(QStringLiteral("INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, "
                                       "planilha) VALUES (30, 'CURSOS', '33903900', 'LEI 3', 'CURSOS', 30, 'S', 'N')"));
        const QString onde =
            QMap<QString, QString>{{QStringLiteral("adiantamento"), QStringLiteral("solicitacao = 2024000002")},
                                   {QStringLiteral("prestcontas"), QStringLiteral("idsolicitacao = 2024000001")},
                                   {QStringLiteral("viagem"), QStringLiteral("idsolicitacao = 2024000001")},
                                   {QStringLiteral("orgao"), QStringLiteral("id = 30")},
                                   {QStringLiteral("tomador"), QStringLiteral("re = 7780")},
                                   {QStringLiteral("finalidade"), QStringLiteral("id = 30")}}
                .value(tabela);
        TfrmAdiantamento& w = a.abre();
        ClientDataSet* q = nullptr;
        std::function<void()> exclui;
        std::unique_ptr<cadastros::CadastroOrgao> orgao;
        std::unique_ptr<cadastros::CadastroPessoa> pessoa;
        std::unique_ptr<cadastros::CadastroFinalidade> finalidade;
        std::unique_ptr<viagens::CadastroViagem> viagem;
        if (tabela == QLatin1String("adiantamento")) {
            q = DM->qAdiantamento;
            QVERIFY(q->locate(QStringLiteral("solicitacao"), 2024000002));
            exclui = [&] { QTest::mouseClick(w.btnExcluir, Qt::LeftButton); };
        } else if (tabela == QLatin1String("prestcontas")) {
            a.abrePrestContas(kAdiantamento);
            q = DM->qPrestContas;
            exclui = [&] { QTest::mouseClick(w.fraPrestContas->btnDel, Qt::LeftButton); };
        } else if (tabela == QLatin1String("viagem")) {
            viagem = std::make_unique<viagens::CadastroViagem>(*DM, 2024000001);
            q = viagem->consulta();
            q->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(kAdiantamento);
            q->open();
            exclui = [&] { viagem->excluir(); };
        } else if (tabela == QLatin1String("orgao")) {
            orgao = std::make_unique<cadastros::CadastroOrgao>(*DM);
            q = orgao->consulta();
            q->refresh();
            QVERIFY(q->locate(QStringLiteral("id"), 30));
            exclui = [&] { orgao->excluir(); };
        } else if (tabela == QLatin1String("tomador")) {
            pessoa = std::make_unique<cadastros::CadastroPessoa>(*DM, cadastros::CadastroPessoa::Tabela::Tomador);
            q = pessoa->consulta();
            q->refresh();
            QVERIFY(q->locate(QStringLiteral("re"), 7780));
            exclui = [&] { pessoa->excluir(); };
        } else {
            finalidade = std::make_unique<cadastros::CadastroFinalidade>(*DM);
            q = finalidade->consulta();
            q->refresh();
            QVERIFY(q->locate(QStringLiteral("id"), 30));
            exclui = [&] { finalidade->excluir(); };
        }
        QCOMPARE(q->recordCount() > 0, true);
        OutroUsuario(a.servidor).altera(tabela, onde, campo, valorDoOutro);

        a.dialogos->clear();
        a.dialogos->answers = {true};
        exclui();
        QCOMPARE(a.dialogos->texts().size(), 2);
        QVERIFY2(a.dialogos->texts().last().startsWith(
                     QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
                 qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from %1 where %2").arg(tabela, onde)), QStringLiteral("1"));
        // B's list was read again and shows the row as A left it.
        QVERIFY(q->active());
        bool achou = false;
        for (int r = 0; r < q->recordCount(); ++r)
            achou = achou || q->value(r, q->fieldByName(campo)) == q->fieldByName(campo)->coerce(valorDoOutro);
        QVERIFY(achou);
    }

    // A raises the amount of the advance whose report B shows: B's closing, whose refund was
    // worked out from the old amount, is refused; B's screen shows the new amount and the
    // next closing stores the right refund.
    void encerramentoComValorAlteradoPorOutroUsuario()
    {
        Ambiente a;
        insereDoc(a, 200);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("800,00"));
        OutroUsuario(a.servidor)
            .altera(QStringLiteral("adiantamento"), QStringLiteral("solicitacao = 2024000001"), QStringLiteral("valor"),
                    1500.0);

        a.dialogos->answers = {true};
        // The figures behind each box as it opens: the refusal stands over the new amount.
        QStringList naTela;
        a.dialogos->onShow = [&] { naTela << w.lblValorAdiantamento->text() + u'|' + w.lblSaldo->text(); };
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        a.dialogos->onShow = {};
        QCOMPARE(a.dialogos->texts().size(), 2);
        QVERIFY2(a.dialogos->texts().last().startsWith(
                     QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
                 qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(naTela, (QStringList{QStringLiteral("1.000,00|800,00"), QStringLiteral("1.500,00|1.300,00")}));
        QCOMPARE(encerramento(a), QStringLiteral("A|0.00"));
        QCOMPARE(w.lblValorAdiantamento->text(), QStringLiteral("1.500,00"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("1.300,00"));

        a.dialogos->clear();
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().at(1), QStringLiteral("Empenho encerrado!!"));
        QCOMPARE(encerramento(a), QStringLiteral("F|1300.00"));
    }

    // A adds a document after B's screen was checked: the closing itself carries the
    // documents its refund was worked out from, and the data server refuses it.
    void encerramentoComDocumentoNovoNoServidor()
    {
        Ambiente a;
        insereDoc(a, 200);
        a.abre();
        a.abrePrestContas(kAdiantamento);
        OutroUsuario(a.servidor).incluiDocumento(kAdiantamento, 300);

        QCOMPARE(PrestacaoContas(*DM).encerra(QDate(2024, 6, 15), 800).desfecho, TDM::Desfecho::Recusada);
        QCOMPARE(DM->qAdiantamento->unmatchedChangeCount(), 1);
        QCOMPARE(DM->qAdiantamento->unmetConditions().size(), 1);
        QCOMPARE(DM->qAdiantamento->unmetConditions().first().message,
                 ConferenciaAdiantamento::TextoDocumentosMudaram());
        QCOMPARE(encerramento(a), QStringLiteral("A|0.00"));
    }

    // A closes the report after B's document passed every check and before it is written:
    // the data server refuses the document, which never lands on a closed report.
    void documentoGravadoEnquantoOutroUsuarioEncerra()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        novoDocumento(w.fraPrestContas);
        GravacaoDoOutroAntes outro(DM->RESTDWDataBase1, [&] { OutroUsuario(a.servidor).encerra(kAdiantamento, 1000); });
        QTest::mouseClick(w.fraPrestContas->btnSave, Qt::LeftButton);
        QVERIFY2(a.dialogos->texts().last().startsWith(
                     QStringLiteral("Esta prestação de contas foi encerrada, reativada ou excluída por outro usuário")),
                 qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from prestcontas")), QStringLiteral("0"));
        QCOMPARE(encerramento(a), QStringLiteral("F|1000.00"));
    }

    // A deletes the trip while B links a document to it: the link is refused by the data
    // server and the document keeps no trip rather than one that does not exist.
    void vinculoAViagemExcluidaPorOutroUsuario()
    {
        Ambiente a;
        insereDoc(a, 200);
        a.servidor.exec(QStringLiteral(
            "INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, participantes) "
            "VALUES (2024000001, '2024-03-05', '2024-03-06', 'ANÁPOLIS', 'CENTRO', 'CARRO', 'REUNIÃO', 'ANA')"));
        DM->qViagem->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(kAdiantamento);
        DM->qViagem->open();
        QCOMPARE(DM->qViagem->recordCount(), 1);
        viagens::VinculoDespesas vinculo(*DM, nullptr);
        vinculo.carrega(viagens::VinculoDespesas::Modo::Vincular);
        QCOMPARE(vinculo.consulta()->recordCount(), 1);
        GravacaoDoOutroAntes outro(DM->RESTDWDataBase1, [&] {
            OutroUsuario(a.servidor).exclui(QStringLiteral("viagem"), QStringLiteral("idsolicitacao = 2024000001"));
        });
        QVERIFY(!vinculo.processa({0}));
        QVERIFY2(a.dialogos->texts().last().startsWith(QStringLiteral("Esta viagem foi excluída por outro usuário")),
                 qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select idviagem from prestcontas")), QStringLiteral("0"));
    }

    // A changes the amount after B sent the commitment to the web service: B's mark "sent"
    // is refused, as the web service holds the old amount.
    void marcaDeEnviadoComValorAlteradoPorOutroUsuario()
    {
        Ambiente a;
        a.abre();
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        OutroUsuario(a.servidor)
            .altera(QStringLiteral("adiantamento"), QStringLiteral("solicitacao = 2024000002"), QStringLiteral("valor"),
                    1750.0);
        QCOMPARE(InfoProcesso::marcaWeb(*DM).desfecho, TDM::Desfecho::Recusada);
        QCOMPARE(DM->qAdiantamento->unmatchedChangeCount(), 1);
        QCOMPARE(sql(a, QStringLiteral("select web from adiantamento where solicitacao = 2024000002")),
                 QStringLiteral("0"));
    }

    // A closes the advance that B's commitment window alters: B's new amount is refused
    // and the closed advance keeps its amount.
    void alteracaoDeEmpenhoEncerradoPorOutroUsuario()
    {
        Ambiente a;
        a.abre();
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        OutroUsuario(a.servidor).encerra(2024000002, 0);

        CadastroEmpenho::Entrada e = novoEmpenho(2, 201, 101, 2);
        e.solicitacao = QStringLiteral("2024000002");
        e.valor = QStringLiteral("2.000,00");
        CadastroEmpenho::alterar(*DM, e, QDate(2024, 6, 15));
        QVERIFY(!CadastroEmpenho::grava(*DM, e.solicitacao));
        QVERIFY2(avisoDeOutroUsuario(a), qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select status from adiantamento where solicitacao = 2024000002")),
                 QStringLiteral("F"));
        QCOMPARE(sql(a, QStringLiteral("select valor from adiantamento where solicitacao = 2024000002")).toDouble(),
                 1500.0);
    }

    // A changes the key of a register row (or deletes it) after B chose it in a box: B's new
    // advance is refused with the box named, the boxes' lists are read again, and no advance
    // points at nothing.
    void chaveEscolhidaQueNaoExisteMais_data()
    {
        QTest::addColumn<QString>("tabela");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("caixa");
        QTest::newRow("secretaria") << "orgao"
                                    << "id"
                                    << "A secretaria";
        QTest::newRow("ordenador") << "executor"
                                   << "re"
                                   << "O ordenador";
        QTest::newRow("responsável") << "tomador"
                                     << "re"
                                     << "O responsável";
        QTest::newRow("finalidade excluída") << "finalidade"
                                             << ""
                                             << "A finalidade";
    }
    void chaveEscolhidaQueNaoExisteMais()
    {
        QFETCH(QString, tabela);
        QFETCH(QString, campo);
        QFETCH(QString, caixa);
        Ambiente a;
        a.servidor.exec(QStringLiteral("INSERT INTO orgao (id, orgao) VALUES (30, 'CULTURA')"));
        a.servidor.exec(QStringLiteral("INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES "
                                       "(7790, 'PEDRO VICE', '5', '55555555555', 'VICE', 'S')"));
        insereTomadorLivre(a);
        a.servidor.exec(QStringLiteral("INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, "
                                       "planilha) VALUES (30, 'CURSOS', '33903900', 'LEI 3', 'CURSOS', 30, 'S', 'N')"));
        a.abre();
        const QMap<QString, int> chave{{QStringLiteral("orgao"), 30},
                                       {QStringLiteral("executor"), 7790},
                                       {QStringLiteral("tomador"), 7780},
                                       {QStringLiteral("finalidade"), 30}};
        const QString onde =
            QStringLiteral("%1 = %2").arg(campo.isEmpty() ? QStringLiteral("id") : campo).arg(chave[tabela]);
        if (campo.isEmpty())
            a.servidor.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(tabela, onde));
        else
            OutroUsuario(a.servidor).altera(tabela, onde, campo, chave[tabela] + 1);

        const CadastroEmpenho::Entrada e =
            novoEmpenho(chave[QStringLiteral("orgao")], chave[QStringLiteral("executor")],
                        chave[QStringLiteral("tomador")], chave[QStringLiteral("finalidade")]);
        CadastroEmpenho::inserir(*DM, e, 70);
        bool escolhaDeNovo = false;
        QVERIFY(!CadastroEmpenho::grava(*DM, e.solicitacao, &escolhaDeNovo));
        QVERIFY(escolhaDeNovo);
        QCOMPARE(a.dialogos->texts().size(), 1);
        QVERIFY2(a.dialogos->texts().first().startsWith(caixa + QStringLiteral(" escolhid")),
                 qPrintable(a.dialogos->texts().first()));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from adiantamento where solicitacao = 2024000077")),
                 QStringLiteral("0"));
        // The boxes offer what the register holds now.
        ClientDataSet* lista = QMap<QString, ClientDataSet*>{
            {QStringLiteral("orgao"), DM->qOrgao},
            {QStringLiteral("executor"), DM->qExecutor},
            {QStringLiteral("tomador"), DM->qTomador},
            {QStringLiteral("finalidade"),
             DM->qFinalidade}}.value(tabela);
        QCOMPARE(lista->findRow(campo.isEmpty() ? QStringLiteral("id") : campo, chave[tabela]), -1);
    }

    // B's register checked that no advance refers to the person, then A saved an advance for
    // her: B's change of her RE, or B's delete, is refused by the data server, and the
    // advance keeps its responsible person.
    void registroReferidoPorAdiantamentoGravadoAgora_data()
    {
        QTest::addColumn<bool>("excluir");
        QTest::newRow("troca do RE") << false;
        QTest::newRow("exclusão") << true;
    }
    void registroReferidoPorAdiantamentoGravadoAgora()
    {
        QFETCH(bool, excluir);
        Ambiente a;
        insereTomadorLivre(a);
        cadastros::CadastroPessoa pessoa(*DM, cadastros::CadastroPessoa::Tabela::Tomador);
        ClientDataSet* q = pessoa.consulta();
        q->open();
        QVERIFY(q->locate(QStringLiteral("re"), 7780));
        if (!excluir) {
            q->edit();
            QVERIFY(pessoa.verifica(comRe(pessoa, QStringLiteral("7781"))).ok());
        }
        GravacaoDoOutroAntes outro(DM->RESTDWDataBase1,
                                   [&] { OutroUsuario(a.servidor).incluiAdiantamento(2024000077, 7780); });

        if (excluir) {
            a.dialogos->answers = {true};
            QVERIFY(!pessoa.excluir());
        } else {
            QCOMPARE(pessoa.gravaDados(comRe(pessoa, QStringLiteral("7781"))),
                     cadastros::CadastroPessoa::Gravacao::Recusado);
        }
        QVERIFY2(a.dialogos->texts().last().startsWith(QStringLiteral(
                     "Um adiantamento gravado agora há pouco por outro usuário se refere a este registro")),
                 qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from tomador where re = 7780")), QStringLiteral("1"));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from tomador where re = 7781")), QStringLiteral("0"));
    }

    // An RE belongs to one person: another person's RE is refused naming its holder, also
    // when A took it between B's check and B's save.
    void reDeOutraPessoa_data()
    {
        QTest::addColumn<bool>("tomadoDepoisDaConferencia");
        QTest::newRow("já gravado") << false;
        QTest::newRow("gravado entre a conferência e a gravação") << true;
    }
    void reDeOutraPessoa()
    {
        QFETCH(bool, tomadoDepoisDaConferencia);
        Ambiente a;
        insereTomadorLivre(a, QStringLiteral("FRANCISCA LIMA"));
        cadastros::CadastroPessoa pessoa(*DM, cadastros::CadastroPessoa::Tabela::Tomador);
        ClientDataSet* q = pessoa.consulta();
        q->open();
        QVERIFY(q->locate(QStringLiteral("re"), 7780));
        q->edit();
        const QList<QPair<QString, QVariant>> duplicado{{QStringLiteral("re"), 2088},
                                                        {QStringLiteral("nome"), QStringLiteral("DUPLICADO TESTE")},
                                                        {QStringLiteral("rg"), QStringLiteral("9")},
                                                        {QStringLiteral("cpf"), QStringLiteral("52998224725")},
                                                        {QStringLiteral("funcao"), QStringLiteral("TESTE")},
                                                        {QStringLiteral("ativo"), QStringLiteral("S")}};
        if (!tomadoDepoisDaConferencia) {
            OutroUsuario(a.servidor).inclui(QStringLiteral("tomador"), duplicado);
            const cadastros::Verificacao v = pessoa.verifica(comRe(pessoa, QStringLiteral("2088")));
            QCOMPARE(v.mensagem, QStringLiteral("O RE 2088 já pertence a DUPLICADO TESTE!! Cada RE é de uma só pessoa: "
                                                "corrija o campo RE."));
            QCOMPARE(v.campo, QStringLiteral("edtRe"));
        } else {
            QVERIFY(pessoa.verifica(comRe(pessoa, QStringLiteral("2088"))).ok());
            GravacaoDoOutroAntes outro(DM->RESTDWDataBase1,
                                       [&] { OutroUsuario(a.servidor).inclui(QStringLiteral("tomador"), duplicado); });
            QCOMPARE(pessoa.gravaDados(comRe(pessoa, QStringLiteral("2088"))),
                     cadastros::CadastroPessoa::Gravacao::Recusado);
            QVERIFY2(a.dialogos->texts().last().startsWith(QStringLiteral("O RE 2088 já pertence a ")),
                     qPrintable(a.dialogos->texts().join(QLatin1Char('|'))));
        }
        QCOMPARE(sql(a, QStringLiteral("select re from tomador where nome = 'FRANCISCA LIMA'")),
                 QStringLiteral("7780"));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from tomador where re = 2088")), QStringLiteral("1"));
        // Her own RE, unchanged, is saved as before.
        if (!tomadoDepoisDaConferencia)
            QVERIFY(pessoa.verifica(comRe(pessoa, QStringLiteral("7780"))).ok());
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

    // A document saved while the data server stops answering: the save may have been written
    // and the list cannot be read again. The report says so, shows in red that it cannot
    // read, and computes no total (nor a balance) from the closed list; "Incluir", once the
    // server answers again, reads the list and opens a new entry.
    void releituraFalhaDepoisDeResultadoIncerto()
    {
        Ambiente a;
        testsupport::StallingProxy proxy(a.servidor.port());
        DM->RESTDWDataBase1.setPort(proxy.port());
        DM->RESTDWDataBase1.setReadTimeoutMs(1500);
        DM->RESTDWDataBase1.setFateTimeoutMs(1500);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(kAdiantamento);
        TfraPrestContas* f = w.fraPrestContas;
        novoDocumento(f);
        a.dialogos->clear();

        proxy.arm(testsupport::StallingProxy::Mode::NeverAnswerAgain);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QVERIFY(proxy.waitPeerAnswered());
        const QString textos = a.dialogos->texts().join(QStringLiteral(" | "));
        QVERIFY2(textos.contains(QStringLiteral("pode ser que o registro tenha sido gravado")), qPrintable(textos));
        QVERIFY2(!textos.contains(QStringLiteral("A lista foi lida de novo")), qPrintable(textos));
        QVERIFY(!DM->qPrestContas->active());
        QVERIFY(!f->lblListaFechada->isHidden());
        QCOMPARE(f->lblTotal->text(), kTotalInvalido);
        QCOMPARE(w.lblSaldo->text(), kTotalInvalido);
        // The entry no longer shows the document whose fate is unknown.
        QCOMPARE(f->edtRazao->text(), QString());

        // "Excluir" and "Editar" on the empty grid read the list and act on no row the user
        // has not seen: they say so, and nothing is deleted.
        proxy.reopen();
        const QString contagem = QStringLiteral("select count(*) from prestcontas where idsolicitacao = %1");
        const QString antes = sql(a, contagem.arg(kAdiantamento));
        for (QPushButton* botao : {f->btnDel, f->btnEdit}) {
            DM->qPrestContas->close();
            a.dialogos->clear();
            a.dialogos->answers = {true};
            // Behind the box: the documents read, their total, no red notice.
            QStringList naTela;
            a.dialogos->onShow = [&] {
                naTela << QString::number(f->DBGrid2->model()->rowCount()) + u'|' + f->lblTotal->text() + u'|' +
                              (f->lblListaFechada->isHidden() ? u'-' : u'!');
            };
            QTest::mouseClick(botao, Qt::LeftButton);
            a.dialogos->onShow = {};
            QVERIFY(excecoes(*a.dialogos).isEmpty());
            QCOMPARE(a.dialogos->texts(), QStringList{cadastros::avisoListaLidaDeNovo()});
            QCOMPARE(naTela.size(), 1);
            QVERIFY2(!naTela.first().endsWith(u'!') && !naTela.first().contains(kTotalInvalido),
                     qPrintable(naTela.first()));
            QVERIFY(DM->qPrestContas->active());
            QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Browse);
            QVERIFY(f->lblListaFechada->isHidden());
        }
        QCOMPARE(sql(a, contagem.arg(kAdiantamento)), antes);

        DM->qPrestContas->close();
        a.dialogos->clear();
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        QVERIFY(excecoes(*a.dialogos).isEmpty());
        QVERIFY2(a.dialogos->texts().isEmpty(), qPrintable(a.dialogos->texts().join(QStringLiteral(" | "))));
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert);
        QVERIFY(f->lblListaFechada->isHidden());
        const double documentos =
            sql(a, QStringLiteral("select sum(valordoc) from prestcontas where idsolicitacao = %1").arg(kAdiantamento))
                .toDouble();
        QCOMPARE(w.lblSaldo->text(), TextoTotal(1000 - documentos));
    }

    // A delete refused because another user changed the row meanwhile, in the advances list and
    // in the expense report: the window acts on what the one place decided. With the list read
    // again, the row is back, current, with the other user's value; with the data server gone
    // right after the delete's answer, the user reads that the delete was refused and the list
    // could not be read, and the window shows a closed list (no count, no buttons on a row, no
    // total) rather than a list without the row, until an action reads it again.
    void exclusaoRecusadaNaJanela_data()
    {
        QTest::addColumn<bool>("documento");
        QTest::addColumn<bool>("releituraFalha");
        for (const bool documento : {false, true})
            for (const bool falha : {false, true})
                QTest::addRow("%s-%s", documento ? "documento" : "adiantamento", falha ? "servidor-sumiu" : "relida")
                    << documento << falha;
    }
    void exclusaoRecusadaNaJanela()
    {
        QFETCH(bool, documento);
        QFETCH(bool, releituraFalha);
        Ambiente a;
        insereDoc(a, 200);
        testsupport::StallingProxy proxy(a.servidor.port());
        DM->RESTDWDataBase1.setPort(proxy.port());
        DM->RESTDWDataBase1.setReadTimeoutMs(1500);
        DM->RESTDWDataBase1.setFateTimeoutMs(1500);
        TfrmAdiantamento& w = a.abre();
        TfraPrestContas* f = w.fraPrestContas;
        ClientDataSet* q = documento ? DM->qPrestContas : DM->qAdiantamento;
        const QString tabela = documento ? QStringLiteral("prestcontas") : QStringLiteral("adiantamento");
        const QString chave = documento ? QStringLiteral("id") : QStringLiteral("solicitacao");
        const QString campo = documento ? QStringLiteral("numerodoc") : QStringLiteral("op");
        const QString onde =
            documento ? QStringLiteral("idsolicitacao = 2024000001") : QStringLiteral("solicitacao = 2024000002");
        if (documento)
            a.abrePrestContas(kAdiantamento);
        else
            QVERIFY(q->locate(chave, 2024000002));
        const QVariant linha = q->fieldByName(chave)->value();
        const QString contagem = w.lblCount->text();
        OutroUsuario(a.servidor).altera(tabela, onde, campo, QStringLiteral("1237"));
        a.dialogos->clear();
        a.dialogos->answers = {true};
        if (releituraFalha)
            proxy.arm(testsupport::StallingProxy::Mode::AnswerThenStall);

        QTest::mouseClick(documento ? f->btnDel : w.btnExcluir, Qt::LeftButton);
        proxy.reopen();
        const QString textos = a.dialogos->texts().join(QStringLiteral(" | "));
        QVERIFY2(excecoes(*a.dialogos).isEmpty(), qPrintable(textos));
        QVERIFY2(textos.contains(QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
                 qPrintable(textos));
        QVERIFY2(!textos.contains(QStringLiteral("Registro excluído!!")), qPrintable(textos));
        QCOMPARE(sql(a, QStringLiteral("select count(*) from %1 where %2").arg(tabela, onde)), QStringLiteral("1"));
        if (releituraFalha) {
            QVERIFY2(textos.contains(QStringLiteral("A lista não pôde ser lida de novo")), qPrintable(textos));
            QVERIFY(!q->active());
            if (documento) {
                QVERIFY(!f->lblListaFechada->isHidden());
                QCOMPARE(f->lblTotal->text(), kTotalInvalido);
            } else {
                QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 0"));
                QVERIFY(!w.btnExcluir->isEnabled());
                QVERIFY(!w.btnVer->isEnabled());
            }
            return;
        }
        QVERIFY2(!textos.contains(QStringLiteral("não pôde ser lida")), qPrintable(textos));
        QVERIFY(q->active());
        QCOMPARE(q->fieldByName(chave)->value(), linha);
        QCOMPARE(q->fieldByName(campo)->asString(), QStringLiteral("1237"));
        QCOMPARE(w.lblCount->text(), contagem); // the row is back on the list
    }
};

ADVANCES_TEST_MAIN(TestDoisUsuarios)
#include "test_dois_usuarios.moc"
