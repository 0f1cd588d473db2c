// The client's core over the data module's real datasets, answered from memory: what the
// advances list asks for, what closing and reopening send, the documents' totals, and the
// grid model under Qt's model checker. No server, no window.
#include "Dialogs.h"
#include "ListaAdiantamentos.h"
#include "MemoryConnection.h"
#include "PrestacaoContas.h"
#include "UDM.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <algorithm>
#include <memory>

using testsupport::MemoryConnection;
using wire::FieldType;
using V = std::vector<wire::Value>;

namespace {

// A null pointer gives a null value and any other text a text value; dates are passed as text in
// the same way.
wire::Value data(const char* texto)
{
    return texto ? wire::Value(std::string(texto)) : wire::Value();
}

// Advances as the list's query answers them (the columns of the data module's fields).
wire::DataSet adiantamentos(std::initializer_list<V> linhas)
{
    // Every row must give its 20 values in this column order. The last one, nome, is the
    // borrower's name, which the list's query joins from tomador.
    return testsupport::table({{"solicitacao", FieldType::Integer},  {"empenho", FieldType::Integer},
                               {"processo", FieldType::Integer},     {"idorgao", FieldType::Integer},
                               {"idexecutor", FieldType::Integer},   {"idtomador", FieldType::Integer},
                               {"idfinalidade", FieldType::Integer}, {"abertura", FieldType::Date},
                               {"retirada", FieldType::Date},        {"fechar_em", FieldType::Date},
                               {"fechamento", FieldType::Date},      {"datadev", FieldType::Date},
                               {"anulado", FieldType::Text},         {"status", FieldType::Text},
                               {"ano", FieldType::Integer},          {"op", FieldType::Text},
                               {"devolucao", FieldType::Float},      {"valor", FieldType::Float},
                               {"web", FieldType::Integer},          {"nome", FieldType::Text}},
                              linhas);
}

// An open advance: status 'A', anulado 'N', no closing or refund date, refund 0 and the given
// value. Every other field is fixed.
V aberto(std::int64_t solicitacao, double valor)
{
    return {solicitacao,
            std::int64_t(512),
            std::int64_t(7),
            std::int64_t(1),
            std::int64_t(201),
            std::int64_t(101),
            std::int64_t(1),
            data("2024-02-20"),
            data("2024-03-01"),
            data("2024-04-30"),
            data(nullptr),
            data(nullptr),
            data("N"),
            data("A"),
            std::int64_t(2024),
            data("4455"),
            0.0,
            valor,
            std::int64_t(0),
            data("MARIA")};
}

// A closed advance that is also annulled ('S'), with both closing dates set, a refund of -50 and a
// value of 200.
V fechado(std::int64_t solicitacao)
{
    return {solicitacao,
            std::int64_t(600),
            std::int64_t(10),
            std::int64_t(1),
            std::int64_t(201),
            std::int64_t(102),
            std::int64_t(1),
            data("2024-01-10"),
            data("2024-01-15"),
            data("2024-02-15"),
            data("2024-02-16"),
            data("2024-02-16"),
            data("S"),
            data("F"),
            std::int64_t(2024),
            data("4457"),
            -50.0,
            200.0,
            std::int64_t(1),
            data("ANA")};
}

// The data module on a connection in memory, messages scripted.
struct Nucleo {
    // The data module is built at member initialisation and only then switched to the memory
    // connection. The connection is declared first, so it outlives the module on destruction.
    Dialogs::ScriptedScope dialogos;
    MemoryConnection conexao;
    std::unique_ptr<TDM> dm = std::make_unique<TDM>();
    Nucleo() { dm->usarConexao(&conexao); }
};

// Sorted so comparisons do not depend on the order in which the fields were changed.
std::vector<std::string> alterados(const wire::ChangeRecord& r)
{
    std::vector<std::string> nomes = r.changed;
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

} // namespace

class TestMemoria : public QObject {
    Q_OBJECT
private slots:
    // The list's query carries the filters that are set as parameters, and the count is
    // the rows that came back.
    void listaPedeOsFiltrosComoParametros()
    {
        Nucleo n;
        // Any read whose SQL contains this fragment gets these two rows, whatever its parameters.
        n.conexao.answer("from adiantamento, tomador", adiantamentos({fechado(2024000004), fechado(2024000007)}));
        ListaAdiantamentos lista(*n.dm);
        FiltroAdiantamentos f;
        f.status = FiltroAdiantamentos::Status::Fechado;
        f.ano = 2024;
        f.tomador = 102;
        f.ordem = FiltroAdiantamentos::Ordem::FecharEm;
        lista.abre(f);
        // The four registers the names are looked up in, closed until now, then the list.
        QCOMPARE(n.conexao.reads.size(), size_t(5));
        const MemoryConnection::Request& r = n.conexao.reads.back();
        // Only the filters that were set add a condition, so there is no purpose clause. The order
        // clause follows the chosen order.
        QCOMPARE(QString::fromStdString(r.sql),
                 QStringLiteral("select adiantamento.*, tomador.nome from adiantamento, tomador where "
                                "adiantamento.idtomador = tomador.re\n and status = :pstatus and ano = :pano\n"
                                " and idtomador = :pTomador\n order by fechar_em"));
        // Parameters are compared as text: the closed status goes as "F", and the year and the
        // borrower as their digits.
        QCOMPARE(r.param("pstatus").value_or("?"), std::string("F"));
        QCOMPARE(r.param("pano").value_or("?"), std::string("2024"));
        QCOMPARE(r.param("pTomador").value_or("?"), std::string("102"));
        QVERIFY(!r.hasParam("pFinalidade"));
        // The count is the two rows answered, since the memory connection applies no filter.
        QCOMPARE(lista.contagem(), 2);

        // Before 2019 there is no year to choose: the year goes as NULL and nothing matches.
        f = {};
        f.finalidade = 3;
        // Clearing the reads makes back() this opening's own request.
        n.conexao.reads.clear();
        lista.abre(f);
        const MemoryConnection::Request& semAno = n.conexao.reads.back();
        // The parameter is present but null: hasParam finds it, and param gives an empty optional.
        QVERIFY(semAno.hasParam("pano"));
        QVERIFY(!semAno.param("pano"));
        QCOMPARE(semAno.param("pFinalidade").value_or("?"), std::string("3"));
        // With no status set, the list still asks for open advances.
        QCOMPARE(semAno.param("pstatus").value_or("?"), std::string("A"));
    }

    // A read the data server did not answer, or a connection that could not be made: the
    // list stays closed, and the answer carries the technical text for the message.
    void listaSemResposta()
    {
        Nucleo n;
        n.conexao.answer("from adiantamento, tomador", adiantamentos({aberto(2024000001, 1000.0)}));
        ListaAdiantamentos lista(*n.dm);
        FiltroAdiantamentos f;
        f.ano = 2024;
        QVERIFY(lista.abre(f).ok);
        QCOMPARE(lista.contagem(), 1);

        // From here on, every read fails with this text.
        n.conexao.failReads(std::string("Failed to connect to 127.0.0.1 port 9: Connection refused"));
        // Reading again reuses the filter last opened.
        ListaAdiantamentos::Leitura lida = lista.releia();
        QVERIFY(!lida.ok);
        QCOMPARE(lida.erro, QStringLiteral("Failed to connect to 127.0.0.1 port 9: Connection refused"));
        // A failed read leaves the dataset closed and the count at zero; it does not keep the old
        // rows.
        QCOMPARE(lista.contagem(), 0);
        QVERIFY(!n.dm->qAdiantamento->active());
        // A closed list has nothing to read again, so releia reports success without reading.
        QVERIFY(lista.releia().ok); // closed: nothing to read again

        n.conexao.failReads(std::nullopt);
        // Reads are allowed again, but making the connection now fails.
        n.conexao.failConnect(std::string("Could not resolve host: servidor"));
        lida = lista.abre(f);
        QVERIFY(!lida.ok);
        QCOMPARE(lida.erro, QStringLiteral("Could not resolve host: servidor"));
        // What failed, what to do, then the technical text after its label.
        const QString textoLista =
            QStringLiteral("A lista de adiantamentos não pôde ser lida. Quando o problema abaixo for "
                           "resolvido, clique no status do adiantamento para tentar de novo.\n");
        lida.falha = transport::Failure{transport::Outcome::NotSent, 6}; // CURLE_COULDNT_RESOLVE_HOST
        // The text is built as the list's sentence, then explica's sentence for the failure, then
        // the label and the technical text. A host that cannot be resolved gives the sentence
        // about the server's address.
        QCOMPARE(ListaAdiantamentos::textoFalha(lida),
                 textoLista +
                     QStringLiteral("O endereço do servidor de dados não foi encontrado na rede. Verifique o nome "
                                    "do servidor nas configurações e a conexão de rede; depois tente de novo.\n"
                                    "Detalhe técnico: Could not resolve host: servidor"));
        // The data server answered that it cannot reach its database: its own words, once.
        lida.erro = QStringLiteral("O servidor de dados não consegue acessar o banco de dados; o administrador deve "
                                   "verificar as configurações.\nDetalhe técnico: I/O error");
        // With an empty failure, a text the server already wrote is appended as it is, so its
        // label appears once.
        lida.falha = {};
        QCOMPARE(ListaAdiantamentos::textoFalha(lida), textoLista + lida.erro);

        n.conexao.failConnect(std::nullopt);
        // Once connecting works again, the same filter reads the row.
        QVERIFY(lista.abre(f).ok);
        QCOMPARE(lista.contagem(), 1);
    }

    // Closing sends the closing date, the refund date and value and the status of the
    // advance on screen, by its key; reopening clears them.
    void encerraEReativaEnviamOsCampos()
    {
        Nucleo n;
        n.conexao.answer("from adiantamento, tomador", adiantamentos({aberto(2024000001, 1000.0)}));
        FiltroAdiantamentos f;
        f.ano = 2024;
        ListaAdiantamentos(*n.dm).abre(f);
        PrestacaoContas prestacao(*n.dm);

        // Closing is a single apply to adiantamento with one update record.
        QVERIFY(prestacao.encerra(QDate(2024, 6, 15), 800.25).aceita());
        QCOMPARE(n.conexao.applies.size(), size_t(1));
        const wire::ChangeList& lista = n.conexao.applies.back();
        QCOMPARE(lista.table, std::string("adiantamento"));
        QCOMPARE(lista.records.size(), size_t(1));
        const wire::ChangeRecord& r = lista.records.front();
        QVERIFY(r.kind == wire::ChangeKind::Update);
        // Only the four fields the closing sets are sent; anulado was already 'N' and stays out.
        QCOMPARE(alterados(r), (std::vector<std::string>{"datadev", "devolucao", "fechamento", "status"}));
        QVERIFY(r.values.at("fechamento") == wire::Value(std::string("2024-06-15")));
        QVERIFY(r.values.at("datadev") == wire::Value(std::string("2024-06-15")));
        QVERIFY(r.values.at("devolucao") == wire::Value(800.25));
        QVERIFY(r.values.at("status") == wire::Value(std::string("F")));
        // The row is found by its old key, solicitacao.
        QVERIFY(r.oldKeys.at("solicitacao") == wire::Value(std::int64_t(2024000001)));
        // The changed fields as read, and the amount the refund was worked out from, so that
        // the server writes only while the row holds them; the documents as a condition.
        QCOMPARE(r.match.size(), size_t(5));
        QVERIFY(wire::isNull(r.match.at("fechamento")));
        QVERIFY(wire::isNull(r.match.at("datadev")));
        // The match holds the values as read: no dates, refund 0, status 'A', and value 1000.
        QVERIFY(r.match.at("devolucao") == wire::Value(0.0));
        QVERIFY(r.match.at("status") == wire::Value(std::string("A")));
        QVERIFY(r.match.at("valor") == wire::Value(1000.0));
        // The server must also find exactly the given count of prestcontas rows for this advance:
        // zero here, where no documents were opened.
        QCOMPARE(r.conditions.size(), size_t(1));
        QCOMPARE(r.conditions[0].table, std::string("prestcontas"));
        QVERIFY(r.conditions[0].where.at("idsolicitacao") == wire::Value(std::int64_t(2024000001)));
        QVERIFY(r.conditions[0].rows == wire::Condition::Rows::Exactly);
        QCOMPARE(r.conditions[0].count, std::int64_t(0));

        // Reopening is a second apply with the same four fields, now set to no dates, refund 0 and
        // status 'A'.
        QVERIFY(prestacao.reativa().aceita());
        QCOMPARE(n.conexao.applies.size(), size_t(2));
        const wire::ChangeRecord& r2 = n.conexao.applies.back().records.front();
        QCOMPARE(alterados(r2), (std::vector<std::string>{"datadev", "devolucao", "fechamento", "status"}));
        QVERIFY(wire::isNull(r2.values.at("fechamento")));
        QVERIFY(wire::isNull(r2.values.at("datadev")));
        QVERIFY(r2.values.at("devolucao") == wire::Value(0.0));
        QVERIFY(r2.values.at("status") == wire::Value(std::string("A")));
        // One message per action, in the order the actions ran.
        QCOMPARE(n.dialogos->texts(),
                 (QStringList{QStringLiteral("Empenho encerrado!!"), QStringLiteral("Empenho Reativado!!")}));
    }

    // Reopening an advance that had been annulled takes the annulment away as well.
    void reativaTiraOAnulado()
    {
        Nucleo n;
        n.conexao.answer("from adiantamento, tomador", adiantamentos({fechado(2024000004)}));
        FiltroAdiantamentos f;
        f.status = FiltroAdiantamentos::Status::Fechado;
        f.ano = 2024;
        ListaAdiantamentos(*n.dm).abre(f);
        QVERIFY(PrestacaoContas(*n.dm).reativa().aceita());
        const wire::ChangeRecord& r = n.conexao.applies.back().records.front();
        // This row is annulled ('S'), so reopening also sends anulado 'N'. In the open row above
        // it was already 'N' and was not sent.
        QCOMPARE(alterados(r), (std::vector<std::string>{"anulado", "datadev", "devolucao", "fechamento", "status"}));
        QVERIFY(r.values.at("anulado") == wire::Value(std::string("N")));
        QVERIFY(r.values.at("devolucao") == wire::Value(0.0));
    }

    void encerramentoRecusadoTrazOTexto()
    {
        Nucleo n;
        n.conexao.answer("from adiantamento, tomador", adiantamentos({aberto(2024000002, 1500.0)}));
        FiltroAdiantamentos f;
        f.ano = 2024;
        ListaAdiantamentos(*n.dm).abre(f);
        n.conexao.refuseApply(std::string("database is locked"));
        // Refused by the server, the closing counts as Recusada rather than NaoEnviada. The
        // message carries the database's own text after the error prefix.
        QCOMPARE(PrestacaoContas(*n.dm).encerra(QDate(2024, 6, 15), 10).desfecho, TDM::Desfecho::Recusada);
        const QString texto = n.dialogos->texts().join(QLatin1Char('|'));
        QVERIFY2(texto.startsWith(QStringLiteral("ERRO!! ")) && texto.contains(QStringLiteral("database is locked")),
                 qPrintable(texto));
    }

    void totaisDosDocumentos()
    {
        Nucleo n;
        PrestacaoContas prestacao(*n.dm);
        QVERIFY(!prestacao.totaisDocumentos().documentos); // closed: no sums
        QVERIFY(!prestacao.totaisDocumentos().issqn);
        // The third document has a negative value, which lowers the total: 120.5 + 79.25 - 4.0 =
        // 195.75. ISSQN is 0 + 3.5 + 0 = 3.5.
        n.conexao.answer("from prestcontas",
                         testsupport::table({{"id", FieldType::Integer},
                                             {"idsolicitacao", FieldType::Integer},
                                             {"datadoc", FieldType::Date},
                                             {"numerodoc", FieldType::Text},
                                             {"tipodoc", FieldType::Text},
                                             {"razaosocial", FieldType::Text},
                                             {"barras", FieldType::Text},
                                             {"valordoc", FieldType::Float},
                                             {"idviagem", FieldType::Integer},
                                             {"valorissqn", FieldType::Float}},
                                            {{std::int64_t(1), std::int64_t(2024000001), data("2024-03-05"), data("10"),
                                              data("REC"), data("POSTO A"), data(""), 120.5, std::int64_t(0), 0.0},
                                             {std::int64_t(2), std::int64_t(2024000001), data("2024-03-06"), data("11"),
                                              data("NF-PS"), data("POSTO B"), data(""), 79.25, std::int64_t(0), 3.5},
                                             {std::int64_t(3), std::int64_t(2024000001), data("2024-03-07"), data("12"),
                                              data("REC"), data("DESCONTO"), data(""), -4.0, std::int64_t(0), 0.0}}));
        n.dm->qPrestContas->open();
        const PrestacaoContas::Totais t = prestacao.totaisDocumentos();
        QCOMPARE(t.documentos.value_or(-1), 195.75);
        QCOMPARE(t.issqn.value_or(-1), 3.5);
        // The balance is the advance's value less the documents: 1000 - 195.75 = 804.25.
        QCOMPARE(PrestacaoContas::saldo(1000.0, *t.documentos), 804.25);
    }

    // The grid model keeps Qt's model rules through reads, moves, edits, inserts,
    // deletes, a refresh and a close.
    void modeloDaGradeSegueAsRegrasDoQt()
    {
        Nucleo n;
        // The list's query contains this fragment, so these three rows answer it.
        n.conexao.answer("status = :pstatus", adiantamentos({aberto(2024000001, 1000.0), aberto(2024000002, 1500.0),
                                                             aberto(2024000005, 80.0)}));
        DataSetModel* modelo = n.dm->dsAdiantamento->model();
        // Any breach of Qt's model rules during the steps below fails the test through QTest.
        QAbstractItemModelTester tester(modelo, QAbstractItemModelTester::FailureReportingMode::QtTest);
        FiltroAdiantamentos f;
        f.ano = 2024;
        ListaAdiantamentos lista(*n.dm);
        lista.abre(f);
        QCOMPARE(modelo->rowCount(), 3);
        ClientDataSet* q = n.dm->qAdiantamento;
        // Editing and posting the last row keeps the row count at three while the tester checks
        // the change notifications.
        q->last();
        q->edit();
        q->fieldByName(QStringLiteral("op"))->setAsString(QStringLiteral("9999"));
        q->post();
        // An appended row shows in the model before it is posted, and cancel removes it again.
        q->append();
        q->fieldByName(QStringLiteral("solicitacao"))->setAsInteger(2024000099);
        QCOMPARE(modelo->rowCount(), 4);
        q->cancel();
        QCOMPARE(modelo->rowCount(), 3);
        q->first();
        q->deleteRecord();
        QCOMPARE(modelo->rowCount(), 2);
        // Refreshing reads again, and the memory connection still answers three rows.
        q->refresh();
        QCOMPARE(modelo->rowCount(), 3);
        // Closing the dataset empties the model.
        q->close();
        QCOMPARE(modelo->rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMemoria)
#include "test_memoria.moc"
