// The process number drawn through the real data server on loopback, on both back ends (an
// SQLite file, and a database on the Firebird 3 test server): 1 then 2 for a new year,
// the year's counter continued, and several workstations drawing at the same moment
// getting every number once, without gaps.
#include "DataServer.h"
#include "FirebirdTestServer.h"
#include "LoopbackPort.h"
#include "NumeroProcesso.h"
#include "PoolerConnection.h"
#include "StallingProxy.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The data server over a fresh database of the project's schema, on a free loopback port.
class Servidor {
public:
    explicit Servidor(const QString& backend)
    {
        testsupport::DataServer::Options o;
        o.tag = "processo";
        if (backend != QLatin1String("SQLite")) {
            const fbtest::Server& fb = fbtest::testServer();
            fbDb_ = std::make_unique<fbtest::ScratchDatabase>(fb, "processo",
                                                              testsupport::readText(testsupport::firebirdSchemaFile()));
            o.settings = "[BancoDados]\nDriver=FB\nServerBD=" + fb.host + "\nPortaBD=" + fb.port +
                         "\nBD=" + fbDb_->path() + "\nUsuarioBD=" + fb.user + "\nSenhaBD=" + fb.password + "\n";
        }
        servidor_ = std::make_unique<testsupport::DataServer>(o);
    }

    // A workstation's own connection to the data server.
    std::unique_ptr<transport::PoolerConnection> conexao() const
    {
        auto c = std::make_unique<transport::PoolerConnection>();
        c->setHost("127.0.0.1");
        c->setPort(servidor_->port());
        c->setUser(servidor_->user());
        c->setPassword(servidor_->password());
        return c;
    }

    // "ano:sequencia" of every counter row, by year.
    QStringList contadores() const
    {
        auto c = conexao();
        if (!c->connect())
            return {QStringLiteral("sem conexão")};
        const wire::DataSet d = c->read("select ano, sequencia from processo order by ano, id", {});
        QStringList out;
        for (const auto& row : d.rows)
            out << QStringLiteral("%1:%2").arg(std::get<std::int64_t>(row[0])).arg(std::get<std::int64_t>(row[1]));
        return out;
    }

    void executa(const std::string& sql) const
    {
        auto c = conexao();
        QVERIFY(c->connect());
        c->execute(sql, {});
    }

    int porta() const { return servidor_->port(); }

private:
    // Dropped after the data server that uses it.
    std::unique_ptr<fbtest::ScratchDatabase> fbDb_;
    std::unique_ptr<testsupport::DataServer> servidor_;
};

} // namespace

class TestNumeroProcesso : public QObject {
    Q_OBJECT
private slots:
    void sequence_data();
    void sequence();
    void concurrentDraws_data();
    void concurrentDraws();
    void refusedDrawReportsServerText();
    void drawWithoutAnswer_data();
    void drawWithoutAnswer();
    void collisionTexts();
};

void TestNumeroProcesso::sequence_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "SQLite";
    QTest::newRow("Firebird") << "FB";
}

void TestNumeroProcesso::sequence()
{
    QFETCH(QString, backend);
    Servidor s(backend);
    s.executa("insert into processo (ano, sequencia) values (2024, 41)");
    auto c = s.conexao();
    QCOMPARE(NumeroProcesso::sorteia(*c, 2031), 1);
    QCOMPARE(NumeroProcesso::sorteia(*c, 2031), 2);
    QCOMPARE(NumeroProcesso::sorteia(*c, 2024), 42);
    QCOMPARE(s.contadores(), (QStringList{QStringLiteral("2024:42"), QStringLiteral("2031:2")}));
}

void TestNumeroProcesso::concurrentDraws_data()
{
    sequence_data();
}

void TestNumeroProcesso::concurrentDraws()
{
    QFETCH(QString, backend);
    Servidor s(backend);
    constexpr int estacoes = 8, sorteios = 12;
    std::vector<std::unique_ptr<transport::PoolerConnection>> conexoes;
    for (int i = 0; i < estacoes; ++i) {
        conexoes.push_back(s.conexao());
        QVERIFY(conexoes.back()->connect());
    }
    std::mutex m;
    std::vector<qint64> numeros;
    QStringList erros;
    std::atomic<int> prontas{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < estacoes; ++i)
        threads.emplace_back([&, i] {
            // All start together, so that the year's first row is raced for as well.
            ++prontas;
            while (prontas < estacoes)
                std::this_thread::yield();
            for (int k = 0; k < sorteios; ++k) {
                try {
                    const qint64 n = NumeroProcesso::sorteia(*conexoes[i], 2033);
                    std::lock_guard lock(m);
                    numeros.push_back(n);
                } catch (const std::exception& e) {
                    std::lock_guard lock(m);
                    erros << QString::fromUtf8(e.what());
                }
            }
        });
    for (auto& t : threads)
        t.join();
    QVERIFY2(erros.isEmpty(), qPrintable(erros.join(QStringLiteral(" | "))));
    std::sort(numeros.begin(), numeros.end());
    std::vector<qint64> esperados(estacoes * sorteios);
    for (int i = 0; i < int(esperados.size()); ++i)
        esperados[i] = i + 1;
    QCOMPARE(numeros, esperados);
    QCOMPARE(s.contadores(), QStringList{QStringLiteral("2033:96")});
}

void TestNumeroProcesso::refusedDrawReportsServerText()
{
    Servidor s(QStringLiteral("SQLite"));
    s.executa("drop table processo");
    auto c = s.conexao();
    try {
        NumeroProcesso::sorteia(*c, 2024);
        QFAIL("a draw without the table passed");
    } catch (const ErroNumeroProcesso& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("no such table")), e.what());
    }
    // No data server at all.
    testsupport::LoopbackPort fechada(false);
    transport::PoolerConnection semServidor;
    semServidor.setHost("127.0.0.1");
    semServidor.setPort(fechada.port());
    QVERIFY_THROWS_EXCEPTION(ErroNumeroProcesso, NumeroProcesso::sorteia(semServidor, 2024));
}

void TestNumeroProcesso::drawWithoutAnswer_data()
{
    sequence_data();
}

// The draw's answer is lost. When the server still tells what became of it, the number
// drawn is the one returned, and none is lost; when it answers nothing more, the user hears
// that the number may have been used and that a new try takes the next one.
void TestNumeroProcesso::drawWithoutAnswer()
{
    QFETCH(QString, backend);
    Servidor s(backend);
    s.executa("insert into processo (ano, sequencia) values (2024, 41)");
    testsupport::StallingProxy proxy(s.porta());
    auto c = s.conexao();
    c->setPort(proxy.port());
    c->setReadTimeoutMs(1000);
    c->setFateTimeoutMs(1000);
    QVERIFY(c->connect());
    proxy.arm(testsupport::StallingProxy::Mode::NeverAnswer);
    QCOMPARE(NumeroProcesso::sorteia(*c, 2024), 42);
    QCOMPARE(s.contadores(), QStringList{QStringLiteral("2024:42")});

    proxy.arm(testsupport::StallingProxy::Mode::NeverAnswerAgain);
    try {
        NumeroProcesso::sorteia(*c, 2024);
        QFAIL("a draw without an answer returned a number");
    } catch (const ErroNumeroProcesso& e) {
        const QString texto = NumeroProcesso::mensagemFalha(e);
        QVERIFY2(texto.contains(QStringLiteral("pode ser que o número tenha sido usado")) &&
                     texto.contains(QStringLiteral("o próximo número livre será sorteado")) &&
                     !texto.contains(QStringLiteral("tente de novo")),
                 qPrintable(texto));
    }
    QCOMPARE(s.contadores(), QStringList{QStringLiteral("2024:43")});
    proxy.reopen();
    QCOMPARE(NumeroProcesso::sorteia(*c, 2024), 44);
}

void TestNumeroProcesso::collisionTexts()
{
    QVERIFY(NumeroProcesso::colisao(QStringLiteral("deadlock\nupdate conflicts with concurrent update\nconcurrent "
                                                   "transaction number is 1234")));
    QVERIFY(NumeroProcesso::colisao(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint \"PROCESSO_ANO\" on "
                                                   "table \"PROCESSO\"")));
    QVERIFY(NumeroProcesso::colisao(QStringLiteral("database is locked")));
    QVERIFY(!NumeroProcesso::colisao(QStringLiteral("no such table: processo")));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestNumeroProcesso t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_numero_processo.moc"
