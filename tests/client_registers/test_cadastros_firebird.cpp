// One round trip of the four registers on the Firebird test server: the key and
// auto-increment flags the server reports for orgao, executor, tomador and finalidade, and
// an insert, an alteration, a refused insert and a delete through the registers' rules.
#include "Cadastros.h"
#include "ClientDataSet.h"
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "FirebirdTestServer.h"
#include "UDM.h"

#include <QCoreApplication>
#include <QTest>

using namespace cadastros;

class TestCadastrosFirebird : public QObject {
    Q_OBJECT
private slots:
    void idaEVolta();
};

void TestCadastrosFirebird::idaEVolta()
{
    const fbtest::Server& fb = fbtest::testServer();
    fbtest::ScratchDatabase banco(fb, "registers", testsupport::readText(testsupport::firebirdSchemaFile()));
    testsupport::DataServer::Options o;
    o.tag = "registers-fb";
    o.settings = "[BancoDados]\nDriver=FB\nServerBD=" + fb.host + "\nPortaBD=" + fb.port + "\nBD=" + banco.path() +
                 "\nUsuarioBD=" + fb.user + "\nSenhaBD=" + fb.password + "\n";
    testsupport::DataServer servidor(o);
    clienttest::ClientFolder pasta;
    pasta.writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n")
                          .arg(servidor.port())
                          .arg(clienttest::ClientFolder::cipher(QString::fromStdString(servidor.user())),
                               clienttest::ClientFolder::cipher(QString::fromStdString(servidor.password()))));
    Dialogs::ScriptedScope dialogos;
    TDM dm;

    // What the server reports for each table's id, read without the client's own definitions.
    struct Caso {
        const char* tabela;
        bool autoIncremento;
    };
    for (const Caso& c :
         {Caso{"orgao", false}, Caso{"executor", true}, Caso{"tomador", true}, Caso{"finalidade", true}}) {
        std::unique_ptr<ClientDataSet> q(dm.NovaConsulta(QStringLiteral("qFlags"), nullptr));
        q->setSql(QStringLiteral("select * from %1").arg(QLatin1String(c.tabela)));
        q->open();
        QVERIFY2(q->active(), c.tabela);
        const Field* id = q->findField(QStringLiteral("id"));
        QVERIFY2(id, c.tabela);
        QVERIFY2(id->serverPrimaryKey, c.tabela);
        QCOMPARE(id->autoInc, c.autoIncremento);
    }

    // Departments: the typed number is written; a number in use is refused by the database.
    CadastroOrgao orgao(dm);
    orgao.consulta()->open();
    orgao.consulta()->insert();
    QVERIFY(orgao.grava({QStringLiteral("7"), QStringLiteral("OBRAS")}));
    QVERIFY(orgao.consulta()->locate(QStringLiteral("id"), 7));
    orgao.consulta()->insert();
    QVERIFY(!orgao.grava({QStringLiteral("7"), QStringLiteral("OUTRA")}));
    QVERIFY(dialogos->texts().last().startsWith(QStringLiteral("ERRO!! ")));
    QCOMPARE(orgao.consulta()->recordCount(), 1);
    QCOMPARE(orgao.mostraDados().nome, QStringLiteral("OBRAS"));

    // Purposes: the database assigns the id; an alteration finds the row by it.
    CadastroFinalidade finalidade(dm);
    finalidade.consulta()->open();
    finalidade.consulta()->insert();
    DadosFinalidade f = finalidade.limpaDados(true);
    f.tipo = QStringLiteral("VIAGEM");
    f.elemento = QStringLiteral("33901400");
    f.lei = QStringLiteral("LEI 1\nART. 3");
    f.materiais = QStringLiteral("DIÁRIAS");
    QVERIFY(finalidade.gravaDados(f));
    QCOMPARE(finalidade.consulta()->recordCount(), 1);
    const DadosFinalidade lida = finalidade.mostraDados();
    QVERIFY(lida.id.toInt() > 0);
    QCOMPARE(lida.materiais, QStringLiteral("DIÁRIAS"));
    QCOMPARE(lida.prazo, QStringLiteral("60"));
    finalidade.consulta()->edit();
    f.prazo = QStringLiteral("45");
    QVERIFY(finalidade.gravaDados(f));
    QCOMPARE(finalidade.consulta()->recordCount(), 1);
    QCOMPARE(finalidade.mostraDados().prazo, QStringLiteral("45"));
    QCOMPARE(finalidade.mostraDados().id, lida.id);

    // Persons: two inserts with ids assigned, then a delete reaches the server.
    for (auto tabela : {CadastroPessoa::Tabela::Executor, CadastroPessoa::Tabela::Tomador}) {
        CadastroPessoa p(dm, tabela);
        p.consulta()->open();
        for (const char* re : {"11", "12"}) {
            p.consulta()->insert();
            DadosPessoa d;
            d.re = QLatin1String(re);
            d.nome = QStringLiteral("PESSOA %1").arg(QLatin1String(re));
            d.funcao = d.rg = QStringLiteral("X");
            d.cpf = QStringLiteral("52998224725");
            d.ativo = false;
            QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Gravado);
        }
        QCOMPARE(p.consulta()->recordCount(), 2);
        QVERIFY(p.consulta()->locate(QStringLiteral("re"), 12));
        QVERIFY(p.mostraDados().id.toInt() > 0);
        QVERIFY(!p.mostraDados().ativo);
        dialogos->answers = {true};
        QVERIFY(p.excluir());
        p.consulta()->refresh();
        QCOMPARE(p.consulta()->recordCount(), 1);
        QCOMPARE(p.mostraDados().re, QStringLiteral("11"));
    }
    dm.FecharConsultas();
}

QTEST_GUILESS_MAIN(TestCadastrosFirebird)
#include "test_cadastros_firebird.moc"
