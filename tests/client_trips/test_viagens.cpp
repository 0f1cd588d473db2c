// The trips' rules without a window: the save checks in their order, the new trip's id
// when other workstations insert trips at the same moment, the delete that keeps the
// documents, and the linking of documents to trips.
#include "TripsFixture.h"
#include "Viagens.h"

#include <QTest>

using namespace viagens;
using triptest::Ambiente;

namespace {

DadosViagem viagem(const QString& cidades, const QString& ida = QStringLiteral("01/04/2024"))
{
    DadosViagem d;
    d.dataIda = ida;
    d.dataVolta = QStringLiteral("02/04/2024");
    d.cidades = cidades;
    d.veiculo = QStringLiteral("GOL");
    d.local = QStringLiteral("LOCAL");
    d.motivo = QStringLiteral("MOTIVO");
    d.participantes = QStringLiteral("ANA");
    return d;
}

} // namespace

class TestViagens : public QObject {
    Q_OBJECT
private slots:
    void verificacoesEmOrdem();
    void novaViagemComDatasDeHoje();
    void novaViagemIdDaLinhaInserida();
    void idCertoComInsercoesConcorrentes();
    void gravacaoRecusadaPodeSerRepetida_data();
    void gravacaoRecusadaPodeSerRepetida();
    void alteracaoMantemId();
    void alteracaoDeOutroUsuario();
    void alteracaoGravaSoOQueMudou();
    void excluirMantemDocumentos();
    void vincularMoveDocumentoDaViagem5Para7();
    void desvincularDaZeroEMesmaMensagem();
    void tresLinhasUmaGravacao();
    void listasVaziasPorModo();
};

void TestViagens::verificacoesEmOrdem()
{
    Ambiente a;
    CadastroViagem c(*a.dm, 2024000001);
    DadosViagem d;
    d.dataIda = d.dataVolta = QStringLiteral("  /  /    ");
    const QStringList esperadas{"Campo cidades é obrigatório!!",       "Campo motivo é obrigatório!!",
                                "Campo local é obrigatório!!",         "Campo veiculo é obrigatório!!",
                                "Campo participantes é obrigatório!!", "Campo Data da Ida é obrigatório!!",
                                "Campo Data da Volta é obrigatório!!"};
    QStringList vistas;
    for (int passo = 0; passo < 10; ++passo) {
        const cadastros::Verificacao v = c.verifica(d);
        if (v.ok())
            break;
        vistas << v.mensagem;
        // Fill in what the message asked for, in the order of the checks.
        switch (passo) {
        case 0:
            d.cidades = QStringLiteral(" ");
            break; // one blank is not empty
        case 1:
            d.motivo = QStringLiteral("M");
            break;
        case 2:
            d.local = QStringLiteral("L");
            break;
        case 3:
            d.veiculo = QStringLiteral("V");
            break;
        case 4:
            d.participantes = QStringLiteral("P");
            break;
        case 5:
            d.dataIda = QStringLiteral("31/02/2024");
            break; // still not a date
        case 6:
            d.dataIda = QStringLiteral("10/03/2024");
            break;
        case 7:
            d.dataVolta = QStringLiteral("09/03/2024");
            break;
        }
    }
    QCOMPARE(vistas, (QStringList{esperadas[0], esperadas[1], esperadas[2], esperadas[3], esperadas[4], esperadas[5],
                                  esperadas[5], esperadas[6]}));
    // A return before the departure is accepted.
    QVERIFY(c.verifica(d).ok());
    QVERIFY(caracterAceito(QLatin1Char('a')));
    QVERIFY(!caracterAceito(QLatin1Char(';')));
}

void TestViagens::novaViagemComDatasDeHoje()
{
    Ambiente a;
    const DadosViagem d = CadastroViagem(*a.dm, 1).limpaDados(QDate(2024, 6, 15));
    QCOMPARE(d.dataIda, QStringLiteral("15/06/2024"));
    QCOMPARE(d.dataVolta, QStringLiteral("15/06/2024"));
    QVERIFY(d.id.isEmpty() && d.cidades.isEmpty() && d.obs.isEmpty());
}

void TestViagens::novaViagemIdDaLinhaInserida()
{
    Ambiente a;
    a.abreViagens();
    CadastroViagem c(*a.dm, 2024000001);
    a.dm->qViagem->first();
    a.dm->qViagem->insert();
    const CadastroViagem::Gravacao g = c.gravaDados(viagem(QStringLiteral("CAMPINAS")));
    QVERIFY(g.gravado);
    QCOMPARE(g.idViagem, 12);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    // The current row is the trip saved, whatever row number the re-read came back to.
    QCOMPARE(a.dm->qViagem->fieldByName(QStringLiteral("id"))->asInteger(), 12);
    QCOMPARE(a.dm->qViagem->recordCount(), 4);
    QCOMPARE(
        a.sql(QStringLiteral("select cidades || '|' || idsolicitacao || '|' || dtsaida from viagem where id = 12")),
        QStringLiteral("CAMPINAS|2024000001|2024-04-01"));
}

void TestViagens::idCertoComInsercoesConcorrentes()
{
    // Another workstation's trip written right after this one's row, before anything can
    // read the table back (a trigger stands in for it): the save still gets its own row.
    Ambiente a;
    a.abreViagens();
    a.servidor.exec(QStringLiteral(
        "CREATE TRIGGER outra_estacao AFTER INSERT ON viagem WHEN NEW.cidades = 'ITU' BEGIN "
        "INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, participantes) "
        "VALUES (2024000001, '2024-05-01', '2024-05-01', 'SALTO', 'L', 'V', 'M', 'P'); END;"));
    CadastroViagem c(*a.dm, 2024000001);
    a.dm->qViagem->insert();
    const CadastroViagem::Gravacao g = c.gravaDados(viagem(QStringLiteral("ITU")));
    QVERIFY(g.gravado);
    QCOMPARE(g.idViagem, 12);
    QCOMPARE(a.sql(QStringLiteral("select max(id) from viagem")), QStringLiteral("13"));
    QCOMPARE(a.dm->qViagem->fieldByName(QStringLiteral("cidades"))->asString(), QStringLiteral("ITU"));

    // Two workstations saving at the same moment.
    triptest::idsComOutraEstacao(*a.dm, *a.dialogos);
}

// The database refuses the new trip, or the edit of trip 7: "ERRO!! " with its text, nothing
// written, the trip still inserting or editing, and the corrected one saved by the next
// "Gravar".
void TestViagens::gravacaoRecusadaPodeSerRepetida_data()
{
    QTest::addColumn<bool>("inclusao");
    QTest::newRow("inclusão") << true;
    QTest::newRow("alteração") << false;
}

void TestViagens::gravacaoRecusadaPodeSerRepetida()
{
    QFETCH(bool, inclusao);
    Ambiente a;
    a.abreViagens();
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE %1 ON viagem WHEN NEW.cidades = 'ITU' BEGIN "
                                   "SELECT RAISE(ABORT, 'viagem recusada'); END;")
                        .arg(QLatin1String(inclusao ? "INSERT" : "UPDATE")));
    CadastroViagem c(*a.dm, 2024000001);
    ClientDataSet* q = a.dm->qViagem;
    DadosViagem d = viagem(QStringLiteral("ITU"));
    if (inclusao) {
        q->insert();
    } else {
        QVERIFY(q->locate(QStringLiteral("id"), 7));
        d = c.mostraDados();
        d.cidades = QStringLiteral("ITU");
        q->edit();
    }
    const CadastroViagem::Gravacao recusada = c.gravaDados(d);
    QVERIFY(!recusada.gravado);
    QVERIFY(!recusada.alteradoPorOutro);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts()[0].startsWith(QStringLiteral("ERRO!! ")) &&
                 a.dialogos->texts()[0].contains(QStringLiteral("viagem recusada")),
             qPrintable(a.dialogos->texts()[0]));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem")), QStringLiteral("4"));
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = 7")), QStringLiteral("SANTOS"));
    // Still inserting or editing the same trip: the corrected trip is saved by the next "Gravar".
    QCOMPARE(q->state(), inclusao ? ClientDataSet::State::Insert : ClientDataSet::State::Edit);
    if (!inclusao)
        QCOMPARE(q->fieldByName(QStringLiteral("id"))->asInteger(), 7);
    d.cidades = QStringLiteral("ITUPEVA");
    const CadastroViagem::Gravacao g = c.gravaDados(d);
    QVERIFY(g.gravado);
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = %1").arg(g.idViagem)),
             QStringLiteral("ITUPEVA"));
}

void TestViagens::alteracaoMantemId()
{
    Ambiente a;
    a.abreViagens();
    CadastroViagem c(*a.dm, 2024000001);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    DadosViagem d = c.mostraDados();
    QCOMPARE(d.id, QStringLiteral("7"));
    QCOMPARE(d.dataIda, QStringLiteral("10/03/2024"));
    a.dm->qViagem->edit();
    d.cidades = QStringLiteral("SANTOS E GUARUJA");
    const CadastroViagem::Gravacao g = c.gravaDados(d);
    QVERIFY(g.gravado);
    QCOMPARE(g.idViagem, 7);
    QCOMPARE(a.dm->qViagem->fieldByName(QStringLiteral("id"))->asInteger(), 7);
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = 7")), QStringLiteral("SANTOS E GUARUJA"));
    // Not inserting or editing: nothing.
    QVERIFY(!c.gravaDados(d).gravado);
}

// Another user changed the cities of trip 7 while B edited them: the warning, their value
// kept and shown, and the window told to show the stored trip.
void TestViagens::alteracaoDeOutroUsuario()
{
    Ambiente a;
    a.abreViagens();
    CadastroViagem c(*a.dm, 2024000001);
    ClientDataSet* q = a.dm->qViagem;
    QVERIFY(q->locate(QStringLiteral("id"), 7));
    DadosViagem d = c.mostraDados();
    q->edit();
    a.servidor.exec(QStringLiteral("UPDATE viagem SET cidades = 'SANTOS E BERTIOGA' WHERE id = 7"));
    d.cidades = QStringLiteral("SANTOS E GUARUJA");
    const CadastroViagem::Gravacao g = c.gravaDados(d);
    QVERIFY(!g.gravado);
    QVERIFY(g.alteradoPorOutro);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts()[0].startsWith(QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
             qPrintable(a.dialogos->texts()[0]));
    QCOMPARE(a.sql(QStringLiteral("select cidades from viagem where id = 7")), QStringLiteral("SANTOS E BERTIOGA"));
    QCOMPARE(c.mostraDados().cidades, QStringLiteral("SANTOS E BERTIOGA"));
}

// A changes the driver and the vehicle of trip 7 (no driver, no remarks) while B edits its
// cities: B writes the cities alone, so A's values stay and the empty boxes write no empty
// texts over the NULLs.
void TestViagens::alteracaoGravaSoOQueMudou()
{
    Ambiente a;
    a.abreViagens();
    CadastroViagem c(*a.dm, 2024000001);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    DadosViagem d = c.mostraDados();
    QCOMPARE(d.motorista, QString());
    a.dm->qViagem->edit();
    a.servidor.exec(QStringLiteral("UPDATE viagem SET motorista = 'JOSE', veiculo = 'VAN' WHERE id = 7"));
    d.cidades = QStringLiteral("SANTOS E GUARUJA");
    const bool gravado = c.gravaDados(d).gravado;
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QVERIFY(gravado);
    QCOMPARE(a.sql(QStringLiteral("select cidades || '|' || motorista || '|' || veiculo from viagem where id = 7")),
             QStringLiteral("SANTOS E GUARUJA|JOSE|VAN"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem where id = 7 and obs is null")), QStringLiteral("1"));
}

void TestViagens::excluirMantemDocumentos()
{
    Ambiente a;
    a.abreViagens();
    CadastroViagem c(*a.dm, 2024000001);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 5));
    a.dialogos->answers = {true};
    QVERIFY(c.excluir());
    QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro excluído!!"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem where id = 5")), QStringLiteral("0"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from prestcontas where idviagem = 5")), QStringLiteral("3"));
    // They are offered for linking to the other trips.
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    QObject dono;
    VinculoDespesas v(*a.dm, &dono);
    v.carrega(VinculoDespesas::Modo::Vincular);
    QVERIFY(v.consulta()->locate(QStringLiteral("id"), 1));

    // From an empty list: the question first.
    a.abreViagens(2024000009);
    a.dialogos->clear();
    a.dialogos->answers = {true};
    QVERIFY(!CadastroViagem(*a.dm, 2024000009).excluir());
    QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir?"),
                                               QStringLiteral("Não há registro para excluir!!")}));
}

void TestViagens::vincularMoveDocumentoDaViagem5Para7()
{
    Ambiente a;
    a.abreViagens();
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    QObject dono;
    VinculoDespesas v(*a.dm, &dono);
    v.carrega(VinculoDespesas::Modo::Vincular);
    // Every document of the advance not on trip 7: on trip 5, on no trip, on a deleted
    // trip, on trip 9; never those of advance 2024000002.
    QList<int> ids;
    for (int r = 0; r < v.consulta()->recordCount(); ++r)
        ids << v.consulta()->value(r, v.consulta()->fieldByName(QStringLiteral("id"))).toInt();
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6}));
    QVERIFY(v.consulta()->locate(QStringLiteral("id"), 2));
    QVERIFY(v.processa({v.consulta()->currentRow()}));
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registros vinculados!!")});
    QCOMPARE(a.dialogos->entries[0].icon, Dialogs::Icon::Information);
    QCOMPARE(a.sql(QStringLiteral("select idviagem from prestcontas where id = 2")), QStringLiteral("7"));
    QCOMPARE(v.consulta()->recordCount(), 5);
    QVERIFY(!v.consulta()->locate(QStringLiteral("id"), 2));
    // No selection: nothing, no message.
    a.dialogos->clear();
    QVERIFY(!v.processa({}));
    QVERIFY(a.dialogos->texts().isEmpty());
}

void TestViagens::desvincularDaZeroEMesmaMensagem()
{
    Ambiente a;
    a.abreViagens();
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 9));
    QObject dono;
    VinculoDespesas v(*a.dm, &dono);
    v.carrega(VinculoDespesas::Modo::Desvincular);
    QCOMPARE(v.consulta()->recordCount(), 1);
    QVERIFY(v.processa({0}));
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registros vinculados!!")});
    QCOMPARE(a.sql(QStringLiteral("select idviagem from prestcontas where id = 4")), QStringLiteral("0"));
    QCOMPARE(v.consulta()->recordCount(), 0);
}

void TestViagens::tresLinhasUmaGravacao()
{
    Ambiente a;
    a.abreViagens();
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 9));
    QObject dono;
    VinculoDespesas v(*a.dm, &dono);
    auto seleciona = [&] {
        v.carrega(VinculoDespesas::Modo::Vincular);
        QList<int> linhas;
        for (int id : {1, 5, 6}) {
            if (!v.consulta()->locate(QStringLiteral("id"), id))
                return QList<int>{};
            linhas << v.consulta()->currentRow();
        }
        return linhas;
    };
    // The database refuses the last of the three: one apply is one transaction, so none of
    // them is written (three applies would have written the first two).
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE UPDATE ON prestcontas WHEN NEW.id = 6 BEGIN "
                                   "SELECT RAISE(ABORT, 'documento bloqueado'); END;"));
    QList<int> linhas = seleciona();
    QCOMPARE(linhas.size(), 3);
    QVERIFY(!v.processa(linhas));
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY(a.dialogos->texts()[0].startsWith(QStringLiteral("ERRO!! ")));
    QVERIFY(a.dialogos->texts()[0].contains(QStringLiteral("documento bloqueado")));
    QCOMPARE(a.sql(QStringLiteral(
                 "select group_concat(id, ',') from (select id from prestcontas where idviagem = 9 order by id)")),
             QStringLiteral("4"));

    a.servidor.exec(QStringLiteral("DROP TRIGGER recusa"));
    a.dialogos->clear();
    linhas = seleciona();
    QCOMPARE(linhas.size(), 3);
    QVERIFY(v.processa(linhas));
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registros vinculados!!")});
    QCOMPARE(a.sql(QStringLiteral(
                 "select group_concat(id, ',') from (select id from prestcontas where idviagem = 9 order by id)")),
             QStringLiteral("1,4,5,6"));
    QCOMPARE(v.consulta()->recordCount(), 2); // left to link: 2 and 3, on trip 5
}

void TestViagens::listasVaziasPorModo()
{
    Ambiente a;
    a.abreViagens();
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 7));
    QObject dono;
    VinculoDespesas v(*a.dm, &dono);
    v.carrega(VinculoDespesas::Modo::Desvincular);
    QCOMPARE(v.consulta()->recordCount(), 0); // trip 7 has no documents
    // An advance whose only document is on the current trip: nothing to link.
    a.abreViagens(2024000002);
    QVERIFY(a.dm->qViagem->locate(QStringLiteral("id"), 11));
    a.servidor.exec(QStringLiteral("UPDATE prestcontas SET idviagem = 11 WHERE id = 7"));
    v.carrega(VinculoDespesas::Modo::Vincular);
    QCOMPARE(v.consulta()->recordCount(), 0);
}

QTEST_GUILESS_MAIN(TestViagens)
#include "test_viagens.moc"
