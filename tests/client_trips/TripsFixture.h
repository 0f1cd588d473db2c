#pragma once
// The trips of advance 2024000001 (commitment 123 of 2024) and their documents, on a real
// data server over its own SQLite file, with the client's program folder and data module.
#include "ClientDataSet.h"
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "NumeroProcesso.h"
#include "PoolerConnection.h"
#include "UDM.h"
#include "Viagens.h"
#include "WindowTestHelpers.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace triptest {

// A valid NF-e access key.
inline const char* const kChave = "52060433009911002506550120000007800267301615";

class Ambiente {
public:
    Ambiente()
    {
        servidor.exec(QStringLiteral(R"SQL(
INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES (102, 'ANA SOUZA', '2', '22222222222', 'DIRETORA', 'S');
INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (201, 'CARLOS PREFEITO', '3', '33333333333', 'PREFEITO', 'S');
INSERT INTO orgao (id, orgao) VALUES (1, 'OBRAS');
INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES
  (1, 'VIAGEM', '33901400', 'LEI 1', 'DIARIAS', 30, 'S', 'S');
INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, abertura,
  retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES
  (2024000001, 123, 7, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', NULL, NULL, 'N', 'A', 2024, '4455', 0, 1000, 1),
  (2024000002, 124, 8, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', '2024-05-01', NULL, 'N', 'F', 2024, '4456', 0, 500, 1),
  (2024000009, 900, 9, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', NULL, NULL, 'N', 'A', 2024, '4457', 0, 500, 1);
INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista, participantes, obs) VALUES
  (5, 2024000001, '2024-03-02', '2024-03-01', 'SÃO PAULO; CAMPINAS', 'SECRETARIA ESTADUAL
ANEXO B', 'GOL ABC1234', 'REUNIÃO', 'PEDRO', 'JOÃO, ANA', NULL),
  (7, 2024000001, '2024-03-10', '2024-03-11', 'SANTOS', 'PORTO', 'GOL ABC1234', 'VISITA', NULL, 'ANA', NULL),
  (9, 2024000001, '2024-03-20', '2024-03-20', 'JUNDIAÍ', 'PREFEITURA', 'VAN', 'CURSO', NULL, 'EQUIPE', NULL),
  (11, 2024000002, '2024-03-05', '2024-03-06', 'SOROCABA', 'CAMARA', 'VAN', 'AUDIENCIA', NULL, 'ANA', NULL);
INSERT INTO prestcontas (id, idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, idviagem, valorissqn) VALUES
  (1, 2024000001, '2024-03-02', '123', 'NF-e', 'POSTO SÃO JOSÉ LTDA', '52060433009911002506550120000007800267301615', 100, 5, 0),
  (2, 2024000001, '2024-03-02', '77', 'NFC-e', 'RESTAURANTE Nº 1 € 日本', '', 62.5, 5, 0),
  (3, 2024000001, '2024-03-03', '9;A', 'REC', 'HOTEL DEVOLUÇÃO', '', -12.5, 5, 0),
  (4, 2024000001, '2024-03-20', '55', 'SAT-e', 'CAFÉ', '', 12.5, 9, 0),
  (5, 2024000001, '2024-03-21', '56', 'DOC', 'SEM VIAGEM', '', 30, 0, 0),
  (6, 2024000001, '2024-03-22', '57', 'REC', 'VIAGEM APAGADA', '', 40, 99, 0),
  (7, 2024000002, '2024-03-05', '58', 'REC', 'OUTRO ADIANTAMENTO', '', 20, 0, 0),
  (8, 2024000002, '2024-03-05', '59', 'CF-e', 'DO FECHADO', '', 15, 11, 0);
)SQL"));
        // The FTP settings only let the main window be created: nothing here connects to them.
        pasta.writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n"
                                         "[ftp]\nhost=127.0.0.1\nport=21\n[report]\ndir=%4\n")
                              .arg(servidor.port())
                              .arg(clienttest::ClientFolder::cipher(QString::fromStdString(servidor.user())),
                                   clienttest::ClientFolder::cipher(QString::fromStdString(servidor.password())),
                                   QStringLiteral(MORLIDEX_SOURCE_DIR "/client/reports/")));
        dm = std::make_unique<TDM>();
    }

    // Opens DM.qViagem with the trips of the advance, as the advances window does.
    void abreViagens(qint64 solicitacao = 2024000001)
    {
        ClientDataSet* v = dm->qViagem;
        v->close();
        v->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(solicitacao);
        v->open();
    }

    // Opens DM.qAdiantamento with its look-up queries, as the advances window does, on the advance.
    void abreAdiantamento(qint64 solicitacao = 2024000001)
    {
        for (ClientDataSet* q : {dm->qTomador, dm->qOrgao, dm->qFinalidade, dm->qExecutor, dm->qAdiantamento})
            q->open();
        dm->qAdiantamento->locate(QStringLiteral("solicitacao"), solicitacao);
    }

    QString sql(const QString& consulta) const { return servidor.scalar(consulta); }

    Dialogs::ScriptedScope dialogos;
    clienttest::DataServer servidor;
    clienttest::ClientFolder pasta;
    std::unique_ptr<TDM> dm;
};

// Another workstation on the same data server: from its own thread and connection it
// inserts trips of the same advance, one after the other, until stopped.
class OutraEstacao {
public:
    OutraEstacao(const transport::PoolerConnection& modelo, qint64 solicitacao)
    {
        conexao_.setHost(modelo.host());
        conexao_.setPort(modelo.port());
        conexao_.setUser(modelo.user());
        conexao_.setPassword(modelo.password());
        conexao_.setPoolerName(modelo.poolerName());
        const std::string sql =
            "insert into viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, participantes) "
            "values (" +
            std::to_string(solicitacao) + ", '2024-05-01', '2024-05-02', 'OUTRA ESTACAO', 'L', 'V', 'M', 'P')";
        fio_ = std::thread([this, sql] {
            try {
                if (!conexao_.connect())
                    throw std::runtime_error(conexao_.lastError());
                for (int tentativa = 0; !parar_;) {
                    try {
                        conexao_.execute(sql, {});
                        ++inseridas_;
                        tentativa = 0;
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    } catch (const transport::PoolerError& e) {
                        // Met this workstation's write: undone on the server, tried again.
                        if (!NumeroProcesso::colisao(QString::fromUtf8(e.what())) || ++tentativa > 60)
                            throw;
                        NumeroProcesso::espera(tentativa);
                    }
                }
            } catch (const std::exception& e) {
                erro_ = e.what();
            }
        });
    }
    ~OutraEstacao() { para(); }
    // Waits (at most 20 s) until it has inserted n trips.
    bool esperaInsercoes(int n)
    {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (inseridas_ < n && erro_.empty() && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return inseridas_ >= n;
    }
    void para()
    {
        parar_ = true;
        if (fio_.joinable())
            fio_.join();
    }
    int inseridas() const { return inseridas_; }
    const std::string& erro() const { return erro_; }

private:
    transport::PoolerConnection conexao_;
    std::atomic<bool> parar_{false};
    std::atomic<int> inseridas_{0};
    std::string erro_;
    std::thread fio_;
};

// Saves trips of advance 2024000001 through the rules of the trips window while another
// workstation inserts trips of the same advance without pause: every save must answer the
// id of the very row it inserted (checked against what the database holds under that id),
// leave the trips query on it, and the other workstation's rows must fall between them,
// so that "the highest id" would have been wrong.
inline void idsComOutraEstacao(TDM& dm, Dialogs::ScriptedDialogs& dialogos)
{
    dm.qViagem->close();
    dm.qViagem->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(2024000001);
    dm.qViagem->open();
    QVERIFY(dm.qViagem->active());
    viagens::CadastroViagem regras(dm, 2024000001);
    OutraEstacao outra(dm.RESTDWDataBase1, 2024000001);
    QVERIFY2(outra.esperaInsercoes(3), outra.erro().c_str());
    QList<int> ids;
    for (int i = 1; i <= 6; ++i) {
        const QString cidades = QStringLiteral("VIAGEM %1 DESTA ESTACAO").arg(i);
        viagens::DadosViagem d;
        d.dataIda = QStringLiteral("01/04/2024");
        d.dataVolta = QStringLiteral("03/04/2024");
        d.cidades = cidades;
        d.veiculo = QStringLiteral("VAN");
        d.local = d.motivo = d.participantes = QStringLiteral("X");
        dm.qViagem->insert();
        const viagens::CadastroViagem::Gravacao g = regras.gravaDados(d);
        QVERIFY2(g.gravado, qPrintable(dialogos.texts().join(QLatin1Char('|'))));
        // The trips query was read again from the database: its current row is this trip.
        QCOMPARE(dm.qViagem->fieldByName(QStringLiteral("id"))->asInteger(), g.idViagem);
        QCOMPARE(dm.qViagem->fieldByName(QStringLiteral("cidades"))->asString(), cidades);
        ids << g.idViagem;
        const int antes = outra.inseridas();
        QVERIFY2(outra.esperaInsercoes(antes + 1), outra.erro().c_str());
    }
    outra.para();
    QVERIFY2(outra.erro().empty(), outra.erro().c_str());
    // Between two saves of this workstation the other one inserted at least one trip, so
    // each of this workstation's rows was followed by a higher id that is not its own.
    dm.qViagem->refresh();
    ClientDataSet* q = dm.qViagem;
    for (int i = 0; i + 1 < ids.size(); ++i) {
        bool outraEntre = false;
        for (int r = 0; r < q->recordCount(); ++r) {
            const int id = q->value(r, q->fieldByName(QStringLiteral("id"))).toInt();
            if (id > ids[i] && id < ids[i + 1])
                outraEntre = outraEntre || q->value(r, q->fieldByName(QStringLiteral("cidades"))).toString() ==
                                               QLatin1String("OUTRA ESTACAO");
        }
        QVERIFY2(
            outraEntre,
            qPrintable(QStringLiteral("nenhuma viagem da outra estação entre %1 e %2").arg(ids[i]).arg(ids[i + 1])));
    }
}

} // namespace triptest
