// The new trip's id on the Firebird test server: two workstations insert trips into the
// same advance at the same moment, and each save gets the id of the row it inserted.
#include "ClientDataSet.h"
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "TripsFixture.h"
#include "UDM.h"
#include "Viagens.h"

#include <QTest>

using namespace viagens;

class TestViagensFirebird : public QObject {
    Q_OBJECT
private slots:
    void idCertoComInsercoesConcorrentes();
};

void TestViagensFirebird::idCertoComInsercoesConcorrentes()
{
    testsupport::DataServer::Options o;
    o.tag = "trips-fb";
    o.backend = "FB";
    testsupport::DataServer servidor(o);
    QVERIFY(servidor.firebird());
    clienttest::ClientFolder pasta;
    pasta.writeConfigFor(servidor);
    Dialogs::ScriptedScope dialogos;
    TDM a, b;
    for (TDM* dm : {&a, &b}) {
        dm->qViagem->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(2024000001);
        dm->qViagem->open();
        QVERIFY(dm->qViagem->active());
    }
    triptest::idsComOutraEstacao(a, *dialogos);
    // The other data module sees the same rows.
    b.qViagem->refresh();
    QCOMPARE(b.qViagem->recordCount(), a.qViagem->recordCount());
    a.FecharConsultas();
    b.FecharConsultas();
}

QTEST_GUILESS_MAIN(TestViagensFirebird)
#include "test_viagens_firebird.moc"
