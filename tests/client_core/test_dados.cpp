// The client's core against a real data server on loopback, with the data module and no
// window: the advances list read with its filters, the expense report's totals, closing
// and reopening, and the datasets' busy signal.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "ListaAdiantamentos.h"
#include "PrestacaoContas.h"
#include "UDM.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace clienttest;

namespace {

const char* kSeed = R"SQL(
INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES
  (101, 'MARIA SILVA', '1', '11111111111', 'ASSESSORA', 'S'),
  (102, 'ANA SOUZA', '2', '22222222222', 'DIRETORA', 'S');
INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (201, 'CARLOS PREFEITO', '3', '33333333333', 'PREFEITO', 'S');
INSERT INTO orgao (id, orgao) VALUES (1, 'OBRAS'), (2, 'SAUDE');
INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES
  (1, 'VIAGEM', '3.3.90.14', 'LEI 1', 'DIARIAS', 30, 'S', 'S'),
  (2, 'MATERIAL DE CONSUMO', '3.3.90.30', 'LEI 2', 'MATERIAIS', 30, 'S', 'N');
INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, abertura,
  retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES
  (2024000001, 512, 7, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', NULL, NULL, 'N', 'A', 2024, '4455', 0, 1000, 1),
  (2024000002, 513, 8, 2, 201, 101, 2, '2024-02-21', '2024-03-02', '2024-03-31', NULL, NULL, 'N', 'A', 2024, '4456', 0, 1500, 0),
  (2024000003, 0, 9, 2, 201, 101, 1, '2024-02-22', NULL, NULL, NULL, NULL, 'N', 'S', 2024, NULL, 0, 300, 0),
  (2024000004, 600, 10, 1, 201, 102, 1, '2024-01-10', '2024-01-15', '2024-02-15', '2024-02-16', '2024-02-16', 'S', 'F', 2024, '4457', -50, 200, 1),
  (2023000001, 100, 1, 1, 201, 101, 1, '2023-05-10', '2023-05-11', '2023-06-11', NULL, NULL, 'N', 'A', 2023, NULL, 0, 900, 0);
INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, razaosocial, tipodoc, barras, valordoc, valorissqn, idviagem) VALUES
  (2024000001, '2024-03-05', '10', 'POSTO A', 'REC', '', 120.5, 0, 0),
  (2024000001, '2024-03-06', '11', 'POSTO B', 'NFPS', '', 79.25, 3.5, 0);
)SQL";

// The data server seeded with the rows above, Config.ini pointing at it, the data module
// with its registers open (the list's lookups), messages scripted.
struct Sessao {
    // Members are built in this order and destroyed in reverse, so the data module goes first
    // while the server and the scripted messages still exist.
    Dialogs::ScriptedScope dialogos;
    DataServer servidor;
    ClientFolder pasta;
    std::unique_ptr<TDM> dm;
    // The order is: seed the server, write the configuration for it, then build the data module
    // and open the four registers.
    Sessao()
    {
        servidor.exec(QString::fromUtf8(kSeed));
        pasta.writeConfigFor(servidor);
        dm = std::make_unique<TDM>();
        for (ClientDataSet* q : {dm->qTomador, dm->qExecutor, dm->qOrgao, dm->qFinalidade})
            q->open();
    }
    // Walks the advances from first to end and leaves the cursor past the last row, so a test that
    // needs one advance current must locate it afterwards.
    QList<qint64> solicitacoes() const
    {
        QList<qint64> out;
        ClientDataSet* q = dm->qAdiantamento;
        for (q->first(); !q->eof(); q->next())
            out << q->fieldByName(QStringLiteral("solicitacao"))->asLargeInt();
        return out;
    }
};

} // namespace

class TestDados : public QObject {
    Q_OBJECT
private slots:
    void listaComFiltros()
    {
        Sessao s;
        ListaAdiantamentos lista(*s.dm);
        FiltroAdiantamentos f;
        f.ano = 2024;
        lista.abre(f);
        // With no status set the list asks for open advances, so only the two open 2024 rows come
        // back.
        QCOMPARE(s.solicitacoes(), (QList<qint64>{2024000001, 2024000002}));
        QCOMPARE(lista.contagem(), 2);

        f.ordem = FiltroAdiantamentos::Ordem::Responsavel; // ANA before MARIA
        // This borrower has two 2024 advances, but the one with status 'S' is dropped because the
        // status filter is still open.
        f.tomador = 101;
        lista.abre(f);
        QCOMPARE(s.solicitacoes(), (QList<qint64>{2024000002}));

        // Resetting clears every field, so the year must be set again.
        f = {};
        f.ano = 2024;
        f.status = FiltroAdiantamentos::Status::Fechado;
        lista.abre(f);
        QCOMPARE(s.solicitacoes(), (QList<qint64>{2024000004}));
        f.status = FiltroAdiantamentos::Status::Solicitacao;
        // The request row is the only 'S' row, and it has purpose 1.
        f.finalidade = 1;
        lista.abre(f);
        QCOMPARE(s.solicitacoes(), (QList<qint64>{2024000003}));

        f = {};
        // The year is sent as NULL, and an equality with NULL is never true.
        f.ano.reset(); // no year: nothing matches
        lista.abre(f);
        QCOMPARE(lista.contagem(), 0);
        QVERIFY(s.dialogos->entries.isEmpty());
    }

    void totaisEncerramentoEReativacao()
    {
        Sessao s;
        FiltroAdiantamentos f;
        f.ano = 2024;
        // The list object is a temporary, but the advances dataset it opened stays open in the
        // data module.
        ListaAdiantamentos(*s.dm).abre(f);
        // The expense report works on the current advance, so the cursor must sit on the one that
        // owns the documents.
        QVERIFY(s.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000001));
        ClientDataSet* docs = s.dm->qPrestContas;
        docs->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :psolicitacao order by datadoc"));
        docs->paramByName(QStringLiteral("psolicitacao"))->setAsInteger(2024000001);

        PrestacaoContas prestacao(*s.dm);
        QVERIFY(!prestacao.totaisDocumentos().documentos); // closed: no sums
        docs->open();
        const PrestacaoContas::Totais t = prestacao.totaisDocumentos();
        // 120.5 + 79.25 = 199.75 for values, 0 + 3.5 for ISSQN.
        QCOMPARE(t.documentos.value_or(-1), 199.75);
        QCOMPARE(t.issqn.value_or(-1), 3.5);

        // The refund 800.25 is the advance's 1000 less the 199.75 in documents. The server must
        // then hold status F, the closing day in both dates, and that refund.
        QVERIFY(prestacao.encerra(QDate(2024, 6, 15), 800.25).aceita());
        QCOMPARE(s.servidor.scalar(QStringLiteral("select status || ' ' || fechamento || ' ' || datadev || ' ' || "
                                                  "devolucao from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("F 2024-06-15 2024-06-15 800.25"));

        // Reopening sets the status back to 'A', keeps anulado 'N', clears both dates and zeroes
        // the refund. The coalesce calls print the cleared dates as null.
        QVERIFY(prestacao.reativa().aceita());
        QCOMPARE(s.servidor.scalar(
                     QStringLiteral("select status || anulado || ' ' || coalesce(fechamento, 'null') || ' ' || "
                                    "coalesce(datadev, 'null') || ' ' || devolucao from adiantamento "
                                    "where solicitacao = 2024000001")),
                 QStringLiteral("AN null null 0.0"));
    }

    void encerramentoRecusadoDizOErro()
    {
        Sessao s;
        FiltroAdiantamentos f;
        f.ano = 2024;
        ListaAdiantamentos(*s.dm).abre(f);
        QVERIFY(s.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        // The server is stopped after the list was read. The closing therefore cannot connect and
        // counts as not sent rather than refused, and the user still gets the error message.
        s.servidor.stop();
        QCOMPARE(PrestacaoContas(*s.dm).encerra(QDate(2024, 6, 15), 10).desfecho, TDM::Desfecho::NaoEnviada);
        QVERIFY(s.dialogos->texts().join(QLatin1Char('|')).startsWith(QStringLiteral("ERRO!! ")));
    }

    // One busy span per request, however the requests nest.
    void sinalDeOcupado()
    {
        Sessao s;
        QSignalSpy spy(&DataSetActivity::instance(), &DataSetActivity::busyChanged);
        FiltroAdiantamentos f;
        f.ano = 2024;
        ListaAdiantamentos(*s.dm).abre(f);
        // The registers were opened before the spy existed, so opening the list is one request:
        // one signal for busy and one for idle.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        QVERIFY(!DataSetActivity::instance().busy());
        {
            // The outer scope turns busy on, and the refresh nested in it adds no signal. Leaving
            // the block sends only the idle signal: 2 + 2 = 4.
            DataSetActivity::Scope fora;
            s.dm->qAdiantamento->refresh();
            QVERIFY(DataSetActivity::instance().busy());
        }
        QCOMPARE(spy.count(), 4);
        QVERIFY(!DataSetActivity::instance().busy());
    }
};

QTEST_GUILESS_MAIN(TestDados)
#include "test_dados.moc"
