// The rules of the registers without a window: the base window's opening and closing of
// the queries, the save checks in their order, the field writes of a save, conversion
// errors that leave nothing half-written, the delete and the search by name.
#include "Cadastros.h"
#include "ClientDataSet.h"
#include "RegistersFixture.h"
#include "uFuncoes.h"

#include <QCoreApplication>
#include <QTest>

using namespace cadastros;
using regtest::Ambiente;

// Each private slot is run by Qt Test as one test. A slot ending in _data fills a table with
// QTest::newRow, and the slot of the same name without the suffix then runs once per row, reading
// that row's columns with QFETCH.
class TestCadastros : public QObject {
    Q_OBJECT
private slots:
    void abrirEFecharConsultas();
    void verificacoesPessoaEmOrdem_data();
    void verificacoesPessoaEmOrdem();
    void verificacoesOrgaoEFinalidade();
    void pessoaGravadaComAtivoF();
    void finalidadeGravadaComAtivoN();
    void prazoZeroENegativoAceitos();
    void reInvalidoNadaEscrito();
    void prazoInvalidoNadaEscritoESalvarDepoisGravaOCerto();
    void orgaoComIdEmUsoRecusadoSemLinhaFantasma();
    void pessoaRecusadaSegundoGravarCancela();
    void excluirListaVaziaPerguntaPrimeiro();
    void excluirRespostaNaoNadaAcontece();
    void excluirReferenciadoRecusado_data();
    void excluirReferenciadoRecusado();
    void excluirReDuplicadoPermitido();
    void excluirTomadorSomeDoServidor();
    void pesquisaPorNome_data();
    void pesquisaPorNome();
    void textoParaInteiroCasos_data();
    void textoParaInteiroCasos();
    void elementoPontuadoMostradoEGravadoPorDigitos();
    void recusaReleLista_data();
    void recusaReleLista();
    void inclusaoAceitaFicaNaLinhaNova();
    void trocaDeChaveReferenciadaRecusada_data();
    void trocaDeChaveReferenciadaRecusada();
    void leituraFalhaDeixaListaFechadaELeDeNovo();
};

// Covers abreAoMostrar, which returns true only when it had to open the query itself, and
// fechaAoSair, whose last argument decides whether every open query in dm.Consultas() is closed or
// all are left open.
void TestCadastros::abrirEFecharConsultas()
{
    // The fixture supplies the data module (a.dm), a server the test can write to behind the
    // queries' back (a.servidor), the recorded dialogs (a.dialogos) and a.sql, which returns one
    // query result as text.
    Ambiente a;
    TDM& dm = *a.dm;
    // Opened before: the show leaves it, the close leaves every query open.
    dm.qOrgao->open();
    dm.qTomador->open();
    // Another user's department saved since the list was read shows up at the show, and the
    // list stays on its row.
    QVERIFY(dm.qOrgao->locate(QStringLiteral("id"), 2));
    a.servidor.exec(QStringLiteral("INSERT INTO orgao (id, orgao) VALUES (20, 'ESPORTES')"));
    QVERIFY(!abreAoMostrar(dm.qOrgao));
    // Four rows are the three departments the fixture holds plus the row with id 20 inserted on
    // the server a line above.
    QCOMPARE(dm.qOrgao->recordCount(), 4);
    QCOMPARE(dm.qOrgao->fieldByName(QStringLiteral("id"))->asInteger(), 2);
    // Removing row 20 brings the server back to three departments, which the reopen below counts.
    a.servidor.exec(QStringLiteral("DELETE FROM orgao WHERE id = 20"));
    // With false nothing is closed, so both queries opened at the start must still be active.
    fechaAoSair(dm, dm.qOrgao, false);
    QVERIFY(dm.qOrgao->active());
    QVERIFY(dm.qTomador->active());

    // Closed before: the show opens it, and the close closes every open query.
    dm.qOrgao->close();
    QVERIFY(abreAoMostrar(dm.qOrgao));
    QVERIFY(dm.qOrgao->active());
    QCOMPARE(dm.qOrgao->recordCount(), 3);
    // A pending insert is left open on purpose, so the close below must handle an unposted row
    // while it closes everything.
    dm.qOrgao->insert();
    fechaAoSair(dm, dm.qOrgao, true);
    // The object name is passed as the failure text, so a failing run names the query that was
    // left open.
    for (ClientDataSet* q : dm.Consultas())
        QVERIFY2(!q->active(), qPrintable(q->objectName()));

    // A pending insert is dropped at the close, even when nothing is closed.
    dm.qOrgao->open();
    dm.qOrgao->insert();
    fechaAoSair(dm, dm.qOrgao, false);
    // Back in Browse with three rows means the empty inserted row was cancelled, not posted and
    // not left in the list.
    QCOMPARE(dm.qOrgao->state(), ClientDataSet::State::Browse);
    QCOMPARE(dm.qOrgao->recordCount(), 3);

    // Found open, closed by a failed read while the window was shown: the close reads it
    // again, for the windows that share it (lookups of the advances' list).
    dm.qTomador->close();
    fechaAoSair(dm, dm.qTomador, false);
    QVERIFY(dm.qTomador->active());
    QVERIFY(dm.qTomador->recordCount() > 0);

    // temRegistroAtual is false on a closed query and true once the query is open on a row; the
    // fixture's table has at least one row, so opening it puts the cursor on one.
    QVERIFY(!temRegistroAtual(dm.qExecutor)); // closed
    dm.qExecutor->open();
    QVERIFY(temRegistroAtual(dm.qExecutor));
}

// Each row fills the person's fields from the left and leaves the rest empty. The expected message
// and widget therefore name the first empty field, which shows the checks run in the order RE,
// nome, função, rg, cpf, then the cpf's validity.
void TestCadastros::verificacoesPessoaEmOrdem_data()
{
    // The last two columns are the message verifica returns and the name of the box it points to;
    // both empty means the data passed.
    QTest::addColumn<QString>("re");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("funcao");
    QTest::addColumn<QString>("rg");
    QTest::addColumn<QString>("cpf");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("campo");
    QTest::newRow("tudo vazio") << ""
                                << ""
                                << ""
                                << ""
                                << ""
                                << "Campo RE é obrigatório!!"
                                << "edtRe";
    QTest::newRow("sem nome") << "5"
                              << ""
                              << ""
                              << ""
                              << ""
                              << "Campo nome é obrigatório!!"
                              << "edtNome";
    QTest::newRow("sem funcao") << "5"
                                << "X"
                                << ""
                                << ""
                                << ""
                                << "Campo função é obrigatório!!"
                                << "edtFuncao";
    QTest::newRow("sem rg") << "5"
                            << "X"
                            << "Y"
                            << ""
                            << ""
                            << "Campo rg é obrigatório!!"
                            << "edtRG";
    QTest::newRow("sem cpf") << "5"
                             << "X"
                             << "Y"
                             << "Z"
                             << ""
                             << "Campo cpf é obrigatório!!"
                             << "edtCPF";
    QTest::newRow("cpf digito errado") << "5"
                                       << "X"
                                       << "Y"
                                       << "Z" << regtest::kCpfDigitoErrado << "Campo cpf é inválido!!"
                                       << "edtCPF";
    // A cpf of ten digits is refused as invalid, not as missing, so the emptiness check and the
    // validity check are two separate steps.
    QTest::newRow("cpf curto") << "5"
                               << "X"
                               << "Y"
                               << "Z"
                               << "5299822472"
                               << "Campo cpf é inválido!!"
                               << "edtCPF";
    QTest::newRow("valida") << "5"
                            << "X"
                            << "Y"
                            << "Z" << regtest::kCpfValido << ""
                            << "";
    // The RE is converted only when saving.
    QTest::newRow("re nao numerico passa") << "12a"
                                           << "X"
                                           << "Y"
                                           << "Z" << regtest::kCpfValido << ""
                                           << "";
}

// verifica is called on a TDM built here, outside the Ambiente fixture, with no query opened, so
// these rows exercise the field checks on their own.
void TestCadastros::verificacoesPessoaEmOrdem()
{
    QFETCH(QString, re);
    QFETCH(QString, nome);
    QFETCH(QString, funcao);
    QFETCH(QString, rg);
    QFETCH(QString, cpf);
    QFETCH(QString, mensagem);
    QFETCH(QString, campo);
    Dialogs::ScriptedScope dialogos;
    TDM dm;
    CadastroPessoa p(dm, CadastroPessoa::Tabela::Tomador);
    DadosPessoa d;
    d.re = re;
    d.nome = nome;
    d.funcao = funcao;
    d.rg = rg;
    d.cpf = cpf;
    // Only the first failing check is reported, so a single message and a single widget name come
    // back even when several fields are empty.
    const Verificacao v = p.verifica(d);
    QCOMPARE(v.mensagem, mensagem);
    QCOMPARE(v.campo, campo);
}

void TestCadastros::verificacoesOrgaoEFinalidade()
{
    Dialogs::ScriptedScope dialogos;
    TDM dm;
    CadastroOrgao o(dm);
    // An empty DadosOrgao fails on the ID first; an ID with only a name missing then fails on the
    // name.
    QCOMPARE(o.verifica({}).mensagem, QStringLiteral("Campo ID do orgão é obrigatório!!"));
    QCOMPARE(o.verifica({QStringLiteral("4"), {}}).mensagem, QStringLiteral("Campo nome do orgão é obrigatório!!"));
    // "x" is accepted here because the ID is converted to a number only when saving, where "4x"
    // raises EConvertError further down.
    QVERIFY(o.verifica({QStringLiteral("x"), QStringLiteral("N")}).ok());

    CadastroFinalidade f(dm);
    // The checks run in the order tipo, elemento, the element's eight digits, lei, materiais and
    // prazo; each assignment below clears one check and reveals the next.
    DadosFinalidade d; // all empty, the new purpose's "60" not even set
    QCOMPARE(f.verifica(d).mensagem, QStringLiteral("Campo tipo é obrigatório!!"));
    d.tipo = QStringLiteral("T");
    QCOMPARE(f.verifica(d).mensagem, QStringLiteral("Campo elemento é obrigatório!!"));
    // An incomplete element is refused by its box's check, before the later boxes.
    d.elemento = QStringLiteral("339");
    // With "339", a non-empty element, the failure is the format check rather than the required
    // check, and the widget named is edtElemento.
    QCOMPARE(f.verifica(d).mensagem,
             QStringLiteral("Campo elemento é inválido!! Digite os 8 dígitos do elemento de despesa."));
    QCOMPARE(f.verifica(d).campo, QStringLiteral("edtElemento"));
    // Eight characters, but dots among them: not the element's 8 digits.
    d.elemento = QStringLiteral("3.3.9.39");
    QCOMPARE(f.verifica(d).mensagem,
             QStringLiteral("Campo elemento é inválido!! Digite os 8 dígitos do elemento de despesa."));
    d.elemento = QStringLiteral("33903000");
    QCOMPARE(f.verifica(d).mensagem, QStringLiteral("Campo lei é obrigatório!!"));
    d.lei = QStringLiteral("L");
    QCOMPARE(f.verifica(d).mensagem, QStringLiteral("Campo materiais é obrigatório!!"));
    d.materiais = QStringLiteral("M");
    QCOMPARE(f.verifica(d).mensagem, QStringLiteral("Campo prazo é obrigatório!!"));
    // "0" passes: prazo is only required to be present here, with zero and negative values
    // accepted by the save as well.
    d.prazo = QStringLiteral("0");
    QVERIFY(f.verifica(d).ok());

    // The new purpose: "60", active, and the travel-sheet box as it was left.
    const DadosFinalidade nova = f.limpaDados(true);
    QCOMPARE(nova.prazo, QStringLiteral("60"));
    QVERIFY(nova.ativo);
    QVERIFY(nova.planilha);
    QVERIFY(!f.limpaDados(false).planilha);
    QVERIFY(nova.tipo.isEmpty() && nova.elemento.isEmpty() && nova.lei.isEmpty() && nova.id.isEmpty());
    // A cleared person starts active with its text fields empty; an Executor register is built
    // just for this call.
    const DadosPessoa pessoa = CadastroPessoa(dm, CadastroPessoa::Tabela::Executor).limpaDados();
    QVERIFY(pessoa.ativo);
    QVERIFY(pessoa.re.isEmpty() && pessoa.cpf.isEmpty() && pessoa.nome.isEmpty());
}

// gravaDados needs the query in insert or edit mode. It posts the fields, reports "Registro
// gravado!!" and returns Gravado; in browse it returns Cancelar without sending anything.
void TestCadastros::pessoaGravadaComAtivoF()
{
    Ambiente a;
    CadastroPessoa p(*a.dm, CadastroPessoa::Tabela::Executor);
    p.consulta()->open();
    p.consulta()->insert();
    DadosPessoa d;
    d.re = QStringLiteral("305");
    d.nome = QStringLiteral("BEATRIZ COSTA");
    d.funcao = QStringLiteral("SECRETARIA");
    d.rg = QStringLiteral("12.345-X");
    d.cpf = regtest::kCpfValido2;
    d.ativo = false;
    QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Gravado);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    // The columns are joined with '|' so that one returned string checks four fields at once; an
    // inactive person is stored with ativo 'F'.
    QCOMPARE(
        a.sql(QStringLiteral("select ativo || '|' || cpf || '|' || rg || '|' || nome from executor where re = 305")),
        QStringLiteral("F|11144477735|12.345-X|BEATRIZ COSTA"));
    // Re-read: the row is there with the id the database gave it.
    QVERIFY(p.consulta()->locate(QStringLiteral("re"), 305));
    // The id in the reread list equals the one the database assigned, so the list is read again
    // after the post instead of keeping the local row.
    QCOMPARE(p.mostraDados().id, a.sql(QStringLiteral("select id from executor where re = 305")));
    QCOMPARE(p.mostraDados().cpf, regtest::kCpfValido2);
    QVERIFY(!p.mostraDados().ativo);

    // Not inserting or editing: the window is told to cancel, nothing is sent.
    QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Cancelar);
    // Two rows means the row the fixture held plus the one saved above; the Cancelar call added
    // none.
    QCOMPARE(a.sql(QStringLiteral("select count(*) from executor")), QStringLiteral("2"));
}

// Unlike a person, an inactive purpose is stored with ativo 'N', and planilha true is stored as
// 'S', which the concatenated "NS" shows.
void TestCadastros::finalidadeGravadaComAtivoN()
{
    Ambiente a;
    CadastroFinalidade f(*a.dm);
    f.consulta()->open();
    f.consulta()->insert();
    DadosFinalidade d = f.limpaDados(true);
    d.tipo = QStringLiteral("COMBUSTÍVEL");
    d.elemento = QStringLiteral("33903901");
    // The newline in lei is stored as typed and read back intact by the comparison below.
    d.lei = QStringLiteral("LEI 3\nART. 2");
    d.materiais = QStringLiteral("GASOLINA\nDIESEL");
    d.ativo = false;
    QVERIFY(f.gravaDados(d));
    QCOMPARE(a.sql(QStringLiteral(
                 "select ativo || planilha || '|' || elemento || '|' || prazo || '|' || lei from finalidade "
                 "where tipo = 'COMBUSTÍVEL'")),
             QStringLiteral("NS|33903901|60|LEI 3\nART. 2"));
    // Loading gives back what was stored: the element's digits, the term as a number.
    QVERIFY(f.consulta()->locate(QStringLiteral("tipo"), QStringLiteral("COMBUSTÍVEL")));
    const DadosFinalidade lida = f.mostraDados();
    QCOMPARE(lida.elemento, QStringLiteral("33903901"));
    QCOMPARE(lida.prazo, QStringLiteral("60"));
    QVERIFY(!lida.ativo);
    QVERIFY(lida.planilha);
    // Id 3 follows the two purposes the fixture holds, as counted in
    // excluirRespostaNaoNadaAcontece.
    QCOMPARE(lida.id, QStringLiteral("3"));
}

// Both values are saved as they are, and ordering by id gives them in the order they were
// inserted: "0,-5".
void TestCadastros::prazoZeroENegativoAceitos()
{
    Ambiente a;
    CadastroFinalidade f(*a.dm);
    f.consulta()->open();
    for (const char* prazo : {"0", "-5"}) {
        f.consulta()->insert();
        DadosFinalidade d = f.limpaDados(false);
        // Each purpose gets a distinct tipo starting with PRAZO, so the LIKE filter below picks
        // out just these two rows.
        d.tipo = QStringLiteral("PRAZO %1").arg(QLatin1String(prazo));
        d.elemento = QStringLiteral("33903000");
        d.lei = d.materiais = QStringLiteral("X");
        d.prazo = QLatin1String(prazo);
        QVERIFY(f.gravaDados(d));
    }
    QCOMPARE(a.sql(QStringLiteral("select group_concat(prazo, ',') from (select prazo from finalidade where tipo like "
                                  "'PRAZO%' order by id)")),
             QStringLiteral("0,-5"));
}

// "12a" passes verifica but fails at the save's conversion. The EConvertError message names the
// value and the RE field.
void TestCadastros::reInvalidoNadaEscrito()
{
    Ambiente a;
    CadastroPessoa p(*a.dm, CadastroPessoa::Tabela::Tomador);
    p.consulta()->open();
    p.consulta()->insert();
    DadosPessoa d;
    d.re = QStringLiteral("12a");
    d.nome = QStringLiteral("NOVO");
    d.funcao = d.rg = QStringLiteral("X");
    d.cpf = regtest::kCpfValido;
    try {
        p.gravaDados(d);
        QFAIL("no conversion error");
    } catch (const EConvertError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("'12a' não é um número inteiro válido. Corrija o campo RE e grave novamente."));
    }
    // Still in Insert, with nome null and no pending change, means the conversion runs before any
    // field of the row is written, so a later save starts from a clean row.
    QCOMPARE(p.consulta()->state(), ClientDataSet::State::Insert);
    QVERIFY(p.consulta()->fieldByName(QStringLiteral("nome"))->isNull());
    QCOMPARE(p.consulta()->pendingChangeCount(), 0);
    // No dialog is shown: the error reaches the caller as an exception instead of a message box.
    QVERIFY(a.dialogos->texts().isEmpty());
}

// Shows that a failed conversion leaves an edited row unchanged, that cancelling sends nothing,
// and that a corrected second save writes every box's value.
void TestCadastros::prazoInvalidoNadaEscritoESalvarDepoisGravaOCerto()
{
    Ambiente a;
    CadastroFinalidade f(*a.dm);
    f.consulta()->open();
    QVERIFY(f.consulta()->locate(QStringLiteral("id"), 2));
    f.consulta()->edit();
    DadosFinalidade d = f.mostraDados();
    d.tipo = QStringLiteral("MEIO ESCRITO");
    d.prazo = QStringLiteral("trinta");
    // "trinta" is not a whole number, so the save throws before writing tipo, which keeps its
    // stored value in the row below.
    QVERIFY_THROWS_EXCEPTION(EConvertError, f.gravaDados(d));
    // Still in edit, the row as it was: nothing of this attempt is in it.
    QCOMPARE(f.consulta()->state(), ClientDataSet::State::Edit);
    QCOMPARE(f.consulta()->fieldByName(QStringLiteral("tipo"))->asString(), QStringLiteral("MATERIAL DE CONSUMO"));
    // Cancelling leaves the stored row untouched on the server.
    f.consulta()->cancel();
    QCOMPARE(f.consulta()->pendingChangeCount(), 0);
    // tipo and prazo are concatenated: "MATERIAL DE CONSUMO30" is the stored name followed by the
    // stored term of 30.
    QCOMPARE(a.sql(QStringLiteral("select tipo || prazo from finalidade where id = 2")),
             QStringLiteral("MATERIAL DE CONSUMO30"));

    // Corrected and saved again: exactly the boxes' values reach the server.
    f.consulta()->edit();
    d.prazo = QStringLiteral("45");
    QVERIFY(f.gravaDados(d));
    QCOMPARE(a.sql(QStringLiteral("select tipo || prazo from finalidade where id = 2")),
             QStringLiteral("MEIO ESCRITO45"));
}

// Saving department 2, an id already stored, makes the database refuse the insert. grava returns
// false and shows one message, not a question.
void TestCadastros::orgaoComIdEmUsoRecusadoSemLinhaFantasma()
{
    Ambiente a;
    CadastroOrgao o(*a.dm);
    o.consulta()->open();
    o.consulta()->insert();
    QVERIFY(!o.grava({QStringLiteral("2"), QStringLiteral("SEGUNDA SAUDE")}));
    const QStringList t = a.dialogos->texts();
    QCOMPARE(t.size(), 1);
    // "ERRO!! " is seven characters long, so size > 7 requires the database's own text after the
    // prefix.
    QVERIFY2(t[0].startsWith(QStringLiteral("ERRO!! ")) && t[0].size() > 7, qPrintable(t[0]));
    // The constraint text is matched loosely, on either UNIQUE or PRIMARY, case-insensitive, so
    // the check does not depend on the exact wording of the database error.
    QVERIFY2(t[0].contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive) ||
                 t[0].contains(QStringLiteral("PRIMARY"), Qt::CaseInsensitive),
             qPrintable(t[0]));
    QCOMPARE(a.dialogos->entries[0].kind, Dialogs::Kind::Mensagem);
    // The list shows what the server holds: no second department 2 that an alteration
    // would write over SAUDE.
    QCOMPARE(o.consulta()->state(), ClientDataSet::State::Browse);
    QCOMPARE(o.consulta()->recordCount(), 3);
    QVERIFY(!o.consulta()->locate(QStringLiteral("orgao"), QStringLiteral("SEGUNDA SAUDE")));
    QCOMPARE(a.sql(QStringLiteral("select orgao from orgao where id = 2")), QStringLiteral("SAUDE"));

    // A free number is saved; an ID with letters ends the save before anything is written.
    a.dialogos->clear();
    o.consulta()->insert();
    QVERIFY(o.grava({QStringLiteral("40"), QStringLiteral("TURISMO")}));
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(a.sql(QStringLiteral("select orgao from orgao where id = 40")), QStringLiteral("TURISMO"));
    o.consulta()->insert();
    // An ID with letters throws at conversion; the row stays in Insert with orgao still null, so
    // nothing was written before the throw.
    QVERIFY_THROWS_EXCEPTION(EConvertError, o.grava({QStringLiteral("4x"), QStringLiteral("ESPORTE")}));
    QCOMPARE(o.consulta()->state(), ClientDataSet::State::Insert);
    QVERIFY(o.consulta()->fieldByName(QStringLiteral("orgao"))->isNull());
}

// A trigger makes the database refuse every insert into tomador, so the first save returns
// Recusado and shows the database's message behind "ERRO!! ".
void TestCadastros::pessoaRecusadaSegundoGravarCancela()
{
    Ambiente a;
    CadastroPessoa p(*a.dm, CadastroPessoa::Tabela::Tomador);
    p.consulta()->open();
    p.consulta()->insert();
    DadosPessoa d;
    d.re = QStringLiteral("900");
    d.nome = QStringLiteral("LONGO");
    d.funcao = d.rg = QStringLiteral("X");
    d.cpf = regtest::kCpfValido;
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON tomador BEGIN SELECT RAISE(ABORT, 'recusado "
                                   "pelo banco'); END;"));
    QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Recusado);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY(a.dialogos->texts()[0].startsWith(QStringLiteral("ERRO!! ")));
    QVERIFY(a.dialogos->texts()[0].contains(QStringLiteral("recusado pelo banco")));
    // The row was posted; the second save finds the query in browse and sends nothing.
    QCOMPARE(p.consulta()->state(), ClientDataSet::State::Browse);
    a.dialogos->clear();
    QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Cancelar);
    QVERIFY(a.dialogos->texts().isEmpty());
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador where re = 900")), QStringLiteral("0"));
}

// With an empty table the confirmation is still asked first; only after a yes does excluir report
// that there is nothing to delete.
void TestCadastros::excluirListaVaziaPerguntaPrimeiro()
{
    Ambiente a;
    a.servidor.exec(QStringLiteral("DELETE FROM orgao"));
    CadastroOrgao o(*a.dm);
    o.consulta()->open();
    // answers scripts the replies to questions in order; this single true answers the
    // confirmation.
    a.dialogos->answers = {true};
    QVERIFY(!o.excluir());
    QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir?"),
                                               QStringLiteral("Não há registro para excluir!!")}));
    QCOMPARE(a.dialogos->entries[0].kind, Dialogs::Kind::Pergunta);
    QCOMPARE(a.dialogos->entries[1].icon, Dialogs::Icon::Warning);
}

// Answering no leaves only the question among the dialogs, and both the list and the server keep
// their two purposes.
void TestCadastros::excluirRespostaNaoNadaAcontece()
{
    Ambiente a;
    CadastroFinalidade f(*a.dm);
    f.consulta()->open();
    QVERIFY(f.consulta()->locate(QStringLiteral("id"), 2));
    a.dialogos->answers = {false};
    QVERIFY(!f.excluir());
    QCOMPARE(a.dialogos->texts().size(), 1);
    QCOMPARE(f.consulta()->recordCount(), 2);
    QCOMPARE(a.sql(QStringLiteral("select count(*) from finalidade")), QStringLiteral("2"));
}

// registro picks the register by index: 0 department, 1 executor, 2 tomador, 3 purpose. campo and
// valor locate the referenced row, and tabela is where its survival is counted.
void TestCadastros::excluirReferenciadoRecusado_data()
{
    // Which register, which row (field = value) the advance 2024000001 refers to.
    QTest::addColumn<int>("registro");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<int>("valor");
    QTest::addColumn<QString>("tabela");
    QTest::newRow("orgao") << 0 << "id" << 1 << "orgao";
    QTest::newRow("executor") << 1 << "re" << 201 << "executor";
    QTest::newRow("tomador") << 2 << "re" << 102 << "tomador";
    QTest::newRow("finalidade") << 3 << "id" << 1 << "finalidade";
}

// Deleting a row an advance refers to is refused after the confirmation. The second dialog gives
// the count of referring advances, and the row stays in both the list and the server.
void TestCadastros::excluirReferenciadoRecusado()
{
    QFETCH(int, registro);
    QFETCH(QString, campo);
    QFETCH(int, valor);
    QFETCH(QString, tabela);
    Ambiente a;
    TDM& dm = *a.dm;
    CadastroOrgao o(dm);
    CadastroPessoa e(dm, CadastroPessoa::Tabela::Executor), t(dm, CadastroPessoa::Tabela::Tomador);
    CadastroFinalidade f(dm);
    // The same index picks the query here and the excluir call below, so both act on one register.
    ClientDataSet* q = registro == 0   ? o.consulta()
                       : registro == 1 ? e.consulta()
                       : registro == 2 ? t.consulta()
                                       : f.consulta();
    q->open();
    const int antes = q->recordCount();
    QVERIFY(q->locate(campo, valor));
    a.dialogos->answers = {true};
    const bool excluiu = registro == 0   ? o.excluir()
                         : registro == 1 ? e.excluir()
                         : registro == 2 ? t.excluir()
                                         : f.excluir();
    QVERIFY(!excluiu);
    QCOMPARE(a.dialogos->texts().size(), 2);
    QCOMPARE(a.dialogos->texts()[1],
             QStringLiteral("Este registro não pode ser excluído: 1 adiantamento(s) se referem a ele. "
                            "Altere esses adiantamentos antes de excluir o registro."));
    QCOMPARE(q->recordCount(), antes);
    // The first arg fills %1 and %2 with table and field, and the chained arg fills %3 with the
    // value, for example "select count(*) from tomador where re = 102".
    QCOMPARE(a.sql(QStringLiteral("select count(*) from %1 where %2 = %3").arg(tabela, campo).arg(valor)),
             QStringLiteral("1"));
}

void TestCadastros::excluirReDuplicadoPermitido()
{
    // Two rows with the registration number the advance holds, as a database made before
    // an RE was one person's may store: deleting one leaves the advance with its
    // responsible person.
    Ambiente a;
    // Dropping the index lets the server hold a second tomador with RE 102, which the fixture's
    // table would otherwise not accept.
    a.servidor.exec(QStringLiteral("DROP INDEX tomador_re"));
    a.servidor.exec(QStringLiteral("INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES (102, 'ANA SOUZA "
                                   "DUPLICADA', '9', '99999999999', 'X', 'S')"));
    CadastroPessoa t(*a.dm, CadastroPessoa::Tabela::Tomador);
    t.consulta()->open();
    QVERIFY(t.consulta()->locate(QStringLiteral("nome"), QStringLiteral("ANA SOUZA DUPLICADA")));
    a.dialogos->answers = {true};
    QVERIFY(t.excluir());
    // The delete is allowed and one row with RE 102 remains, so the reference check lets a
    // duplicate go when another row with the same RE is still there.
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador where re = 102")), QStringLiteral("1"));
}

// Deleting RE 104 ends with an information message, no row 104 on the server, and three of the
// four names left in the list.
void TestCadastros::excluirTomadorSomeDoServidor()
{
    Ambiente a;
    CadastroPessoa t(*a.dm, CadastroPessoa::Tabela::Tomador);
    t.consulta()->open();
    QVERIFY(t.consulta()->locate(QStringLiteral("re"), 104));
    a.dialogos->answers = {true};
    QVERIFY(t.excluir());
    QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro excluído!!"));
    QCOMPARE(a.dialogos->entries.last().icon, Dialogs::Icon::Information);
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador where re = 104")), QStringLiteral("0"));
    QCOMPARE(t.consulta()->recordCount(), 3);
    QVERIFY(!t.consulta()->locate(QStringLiteral("re"), 104));
}

// Each row gives the typed text and the name the cursor must land on. The matches below ignore
// case and accents, and a text falling between names lands on the next name: "B" lies between ANA
// and JOÃO, so JOÃO PEREIRA.
void TestCadastros::pesquisaPorNome_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("nome");
    // Names in the list: ANA SOUZA, JOÃO PEREIRA, MARCOS LIMA, MARIA SILVA.
    QTest::newRow("prefixo em maiusculas") << "MAR"
                                           << "MARCOS LIMA";
    QTest::newRow("prefixo mais longo") << "MARI"
                                        << "MARIA SILVA";
    QTest::newRow("vazio") << ""
                           << "ANA SOUZA";
    QTest::newRow("minusculas") << "maria"
                                << "MARIA SILVA";
    QTest::newRow("sem acento") << "joao"
                                << "JOÃO PEREIRA";
    QTest::newRow("entre nomes") << "B"
                                 << "JOÃO PEREIRA";
    QTest::newRow("depois de todos") << "ZÉ"
                                     << "MARIA SILVA";
}

void TestCadastros::pesquisaPorNome()
{
    QFETCH(QString, texto);
    QFETCH(QString, nome);
    Ambiente a;
    CadastroPessoa t(*a.dm, CadastroPessoa::Tabela::Tomador);
    t.consulta()->open();
    // The search starts from the last row, so the empty text landing on ANA SOUZA shows it moved
    // to the first name; for "ZÉ", past every name, the cursor ends on the last, MARIA SILVA.
    t.consulta()->last();
    t.localizar(texto);
    QCOMPARE(t.consulta()->fieldByName(QStringLiteral("nome"))->asString(), nome);
}

// LeInteiro returns an optional value and an error text, the second argument naming the field in
// that text; LeInteiroOuErro returns the value or throws EConvertError. Surrounding spaces are
// accepted, and the range ends at 2147483647 on the positive side.
void TestCadastros::textoParaInteiroCasos_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<int>("valor");
    QTest::addColumn<QString>("mensagem");
    const QString naoInteiro =
        QStringLiteral("'%1' não é um número inteiro válido. Corrija o campo ID e grave novamente.");
    const QString grande =
        QStringLiteral("O número do campo ID passa de 2147483647, o maior aceito!! Corrija o número e grave de novo.");
    QTest::newRow("simples") << "42" << true << 42 << "";
    QTest::newRow("negativo") << "-5" << true << -5 << "";
    QTest::newRow("espacos") << " 7 " << true << 7 << "";
    QTest::newRow("maior aceito") << "2147483647" << true << 2147483647 << "";
    // Letters are no whole number, whatever the length: never told as too large.
    QTest::newRow("letras") << "4x" << false << 0 << naoInteiro.arg(QStringLiteral("4x"));
    QTest::newRow("colado com letra") << "12a" << false << 0 << naoInteiro.arg(QStringLiteral("12a"));
    QTest::newRow("longo com letra") << "99999999999a" << false << 0 << naoInteiro.arg(QStringLiteral("99999999999a"));
    QTest::newRow("decimal") << "4,5" << false << 0 << naoInteiro.arg(QStringLiteral("4,5"));
    QTest::newRow("so sinal") << "-" << false << 0 << naoInteiro.arg(QStringLiteral("-"));
    // Overflow in either direction gives the same message: -2147483649 lies below the lowest int,
    // and 99999999999 above the highest.
    QTest::newRow("grande demais") << "99999999999" << false << 0 << grande;
    QTest::newRow("negativo grande demais") << "-2147483649" << false << 0 << grande;
}

void TestCadastros::textoParaInteiroCasos()
{
    QFETCH(QString, texto);
    QFETCH(bool, valido);
    QFETCH(int, valor);
    QFETCH(QString, mensagem);
    const LeituraInteiro l = LeInteiro(texto, QStringLiteral("ID"));
    // valor is set exactly when the text was accepted, and erro is then empty, so the two columns
    // are checked together.
    QCOMPARE(bool(l.valor), valido);
    QCOMPARE(l.erro, mensagem);
    if (valido) {
        QCOMPARE(*l.valor, valor);
        QCOMPARE(LeInteiroOuErro(texto, QStringLiteral("ID")), valor);
    } else {
        QVERIFY_THROWS_EXCEPTION(EConvertError, LeInteiroOuErro(texto, QStringLiteral("ID")));
    }
}

// An element stored with dots is shown and saved as its eight digits: "3.3.90.39.00" becomes
// "33903900".
void TestCadastros::elementoPontuadoMostradoEGravadoPorDigitos()
{
    // An element stored with the dots of the box's mask (as the old demo data had it).
    Ambiente a;
    a.servidor.exec(QStringLiteral("UPDATE finalidade SET elemento = '3.3.90.39.00' WHERE id = 2"));
    CadastroFinalidade f(*a.dm);
    f.consulta()->open();
    QVERIFY(f.consulta()->locate(QStringLiteral("id"), 2));
    DadosFinalidade d = f.mostraDados();
    QCOMPARE(d.elemento, QStringLiteral("33903900"));
    // A save that changes only the term stores the 8 digits.
    f.consulta()->edit();
    d.prazo = QStringLiteral("45");
    // The dotted element shown as digits passes verifica, so changing only prazo needs no other
    // correction.
    QVERIFY(f.verifica(d).ok());
    QVERIFY(f.gravaDados(d));
    QCOMPARE(a.sql(QStringLiteral("select elemento || '|' || prazo from finalidade where id = 2")),
             QStringLiteral("33903900|45"));

    // An incomplete element is never stored, even by a save that skips the checks.
    QVERIFY(f.consulta()->locate(QStringLiteral("id"), 2));
    f.consulta()->edit();
    d = f.mostraDados();
    d.elemento = QStringLiteral("339");
    QVERIFY(!f.verifica(d).ok());
    // gravaDados throws on "339" by itself, without relying on verifica having been called, so no
    // caller can store an incomplete element.
    QVERIFY_THROWS_EXCEPTION(EConvertError, f.gravaDados(d));
    f.consulta()->cancel();
    QCOMPARE(f.consulta()->pendingChangeCount(), 0);
    QCOMPARE(a.sql(QStringLiteral("select elemento from finalidade where id = 2")), QStringLiteral("33903900"));
}

// Twelve rows, each table with each of UPDATE, INSERT and DELETE, named like "orgao UPDATE".
void TestCadastros::recusaReleLista_data()
{
    // The register, what the user does, and the table's trigger that refuses it.
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("acao");
    for (const char* tabela : {"orgao", "tomador", "executor", "finalidade"})
        for (const char* acao : {"UPDATE", "INSERT", "DELETE"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(tabela), QLatin1String(acao))))
                << QString::fromLatin1(tabela) << QString::fromLatin1(acao);
}

// A trigger on the chosen table refuses the action. The register must report the database's
// message, read its list again so it matches the server, and go back to the row the user acted on.
void TestCadastros::recusaReleLista()
{
    QFETCH(QString, tabela);
    QFETCH(QString, acao);
    Ambiente a;
    TDM& dm = *a.dm;
    CadastroOrgao o(dm);
    CadastroPessoa e(dm, CadastroPessoa::Tabela::Executor), t(dm, CadastroPessoa::Tabela::Tomador);
    CadastroFinalidade f(dm);
    ClientDataSet* q = tabela == QLatin1String("orgao")      ? o.consulta()
                       : tabela == QLatin1String("executor") ? e.consulta()
                       : tabela == QLatin1String("tomador")  ? t.consulta()
                                                             : f.consulta();
    q->open();
    // A row no advance refers to, so that only the database refuses.
    const QString chave = tabela == QLatin1String("orgao")      ? QStringLiteral("id = 3")
                          : tabela == QLatin1String("executor") ? QStringLiteral("re = 201")
                          : tabela == QLatin1String("tomador")  ? QStringLiteral("re = 104")
                                                                : QStringLiteral("id = 2");
    // Deleting every advance frees executor 201, which an advance refers to.
    if (tabela == QLatin1String("executor"))
        a.servidor.exec(QStringLiteral("DELETE FROM adiantamento"));
    // Moving every advance to purpose 1 frees purpose 2.
    if (tabela == QLatin1String("finalidade"))
        a.servidor.exec(QStringLiteral("UPDATE adiantamento SET idfinalidade = 1"));
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'recusado pelo "
                                   "banco'); END;")
                        .arg(acao, tabela));
    // The query joins the table's key:name texts into one string, which is compared before and
    // after the action and with the list's own rows.
    const QString coluna = QStringLiteral("select group_concat(v, ',') from (select %1 as v from %2 order by 1)");
    const QString campoChave = tabela == QLatin1String("orgao") || tabela == QLatin1String("finalidade")
                                   ? QStringLiteral("id")
                                   : QStringLiteral("re");
    const QString campoNome = tabela == QLatin1String("orgao")        ? QStringLiteral("orgao")
                              : tabela == QLatin1String("finalidade") ? QStringLiteral("tipo")
                                                                      : QStringLiteral("funcao");
    const QString texto = campoChave + QStringLiteral(" || ':' || ") + campoNome;
    const QString antes = a.sql(coluna.arg(texto, tabela));
    // section(' ', 2) takes the third space-separated part: "id = 3" gives "3", "re = 201" gives
    // "201".
    const int valorChave = chave.section(u' ', 2).toInt();
    bool aceito = true;
    if (acao == QLatin1String("DELETE")) {
        QVERIFY(q->locate(campoChave, valorChave));
        a.dialogos->answers = {true};
        aceito = tabela == QLatin1String("orgao")      ? o.excluir()
                 : tabela == QLatin1String("executor") ? e.excluir()
                 : tabela == QLatin1String("tomador")  ? t.excluir()
                                                       : f.excluir();
    } else {
        if (acao == QLatin1String("UPDATE")) {
            QVERIFY(q->locate(campoChave, valorChave));
            q->edit();
        } else {
            q->insert();
        }
        if (tabela == QLatin1String("orgao")) {
            // An update starts from the row as shown; an insert uses the unused ID 50. Only the
            // name changes, so only the trigger can refuse.
            DadosOrgao d = acao == QLatin1String("UPDATE") ? o.mostraDados() : DadosOrgao{QStringLiteral("50"), {}};
            d.nome = QStringLiteral("NOVO NOME");
            aceito = o.grava(d);
        } else if (tabela == QLatin1String("finalidade")) {
            DadosFinalidade d = acao == QLatin1String("UPDATE") ? f.mostraDados() : f.limpaDados(false);
            d.tipo = QStringLiteral("NOVO NOME");
            d.elemento = QStringLiteral("33903000");
            d.lei = d.materiais = QStringLiteral("X");
            aceito = f.gravaDados(d);
        } else {
            CadastroPessoa& p = tabela == QLatin1String("executor") ? e : t;
            // The insert fills every required field with values that pass the checks, so the
            // refusal can only come from the database.
            DadosPessoa d = acao == QLatin1String("UPDATE") ? p.mostraDados() : p.limpaDados();
            if (acao == QLatin1String("INSERT")) {
                d.re = QStringLiteral("950");
                d.nome = d.rg = QStringLiteral("X");
                d.cpf = regtest::kCpfValido;
            }
            d.funcao = QStringLiteral("NOVO NOME");
            // Any result other than Gravado, Recusado in particular, counts as not accepted.
            aceito = p.gravaDados(d) == CadastroPessoa::Gravacao::Gravado;
        }
    }
    QVERIFY(!aceito);
    QVERIFY2(a.dialogos->texts().join(u'\n').contains(QStringLiteral("recusado pelo banco")),
             qPrintable(a.dialogos->texts().join(u'\n')));
    // The list shows what the database holds: no refused value, no row without a key, no
    // row missing.
    QCOMPARE(a.sql(coluna.arg(texto, tabela)), antes);
    QCOMPARE(q->state(), ClientDataSet::State::Browse);
    QStringList lista;
    // The list is rebuilt from the query's rows in their own order and then sorted numerically on
    // the key before the colon, for comparison with the server's text.
    for (int r = 0; r < q->recordCount(); ++r) {
        const QString k = q->value(r, q->fieldByName(campoChave)).toString();
        const QString v = q->value(r, q->fieldByName(campoNome)).toString();
        lista << k + u':' + v;
    }
    std::sort(lista.begin(), lista.end(), [](const QString& x, const QString& y) {
        return x.section(u':', 0, 0).toInt() < y.section(u':', 0, 0).toInt();
    });
    QCOMPARE(lista.join(u','), antes);
    // The list is back on the row the user acted on, whatever its place in the list: a second
    // "Excluir" acts on that row, never on its neighbour.
    if (acao != QLatin1String("INSERT"))
        QCOMPARE(q->fieldByName(campoChave)->asInteger(), valorChave);
}

void TestCadastros::inclusaoAceitaFicaNaLinhaNova()
{
    // The person list is in name order: the new person is read back first, not where it was
    // added; the purposes come in the order of their keys, which the database assigns.
    Ambiente a;
    TDM& dm = *a.dm;
    CadastroPessoa t(dm, CadastroPessoa::Tabela::Tomador);
    ClientDataSet* q = t.consulta();
    q->open();
    // Starting on RE 101 shows that after the save the cursor follows the new row, not the row it
    // was on before the insert.
    QVERIFY(q->locate(QStringLiteral("re"), 101));
    q->insert();
    DadosPessoa d = t.limpaDados();
    d.re = QStringLiteral("950");
    d.nome = QStringLiteral("ABEL NOVO");
    d.funcao = d.rg = QStringLiteral("X");
    d.cpf = regtest::kCpfValido;
    QCOMPARE(t.gravaDados(d), CadastroPessoa::Gravacao::Gravado);
    // ABEL NOVO is the current row after the save, and its id matches the one the server assigned,
    // so the list was read again and positioned by that id.
    QCOMPARE(q->fieldByName(QStringLiteral("nome"))->asString(), QStringLiteral("ABEL NOVO"));
    QCOMPARE(q->fieldByName(QStringLiteral("id"))->asString(),
             a.sql(QStringLiteral("select id from tomador where re = 950")));

    CadastroFinalidade f(dm);
    ClientDataSet* fq = f.consulta();
    fq->open();
    fq->first();
    // The new purpose is inserted above the first row but is read back at the end in key order;
    // the current tipo shows the cursor followed it there.
    fq->insert(); // before the first row
    DadosFinalidade n = f.limpaDados(false);
    n.tipo = QStringLiteral("NOVA");
    n.elemento = QStringLiteral("33903000");
    n.lei = n.materiais = QStringLiteral("X");
    QVERIFY(f.gravaDados(n));
    QCOMPARE(fq->fieldByName(QStringLiteral("tipo"))->asString(), QStringLiteral("NOVA"));
}

// de and para are the old and new key. A referenced key cannot change; an unreferenced one can,
// and so can a referenced key that is saved unchanged, 102 to 102.
void TestCadastros::trocaDeChaveReferenciadaRecusada_data()
{
    // The advance 2024000001 refers to department 1, authoriser 201 and person 102.
    QTest::addColumn<int>("registro");
    QTest::addColumn<int>("de");
    QTest::addColumn<int>("para");
    QTest::addColumn<QString>("mensagem");
    const QString msg = QStringLiteral("O %1 deste registro não pode ser alterado: 1 adiantamento(s) se referem a ele. "
                                       "Altere esses adiantamentos antes de mudar o %1.");
    QTest::newRow("orgao referido") << 0 << 1 << 70 << msg.arg(QStringLiteral("ID"));
    QTest::newRow("executor referido") << 1 << 201 << 9201 << msg.arg(QStringLiteral("RE"));
    QTest::newRow("tomador referido") << 2 << 102 << 9088 << msg.arg(QStringLiteral("RE"));
    QTest::newRow("orgao sem adiantamentos") << 0 << 3 << 30 << "";
    QTest::newRow("tomador sem adiantamentos") << 2 << 104 << 9104 << "";
    QTest::newRow("tomador referido, mesma chave") << 2 << 102 << 102 << "";
}

// verifica refuses the key change before the save is reached. When it passes, the save must
// succeed and the new key must be on the server.
void TestCadastros::trocaDeChaveReferenciadaRecusada()
{
    QFETCH(int, registro);
    QFETCH(int, de);
    QFETCH(int, para);
    QFETCH(QString, mensagem);
    Ambiente a;
    TDM& dm = *a.dm;
    CadastroOrgao o(dm);
    CadastroPessoa e(dm, CadastroPessoa::Tabela::Executor), t(dm, CadastroPessoa::Tabela::Tomador);
    CadastroPessoa& p = registro == 1 ? e : t;
    ClientDataSet* q = registro == 0 ? o.consulta() : p.consulta();
    const QString campo = registro == 0 ? QStringLiteral("id") : QStringLiteral("re");
    const QString tabela = registro == 0   ? QStringLiteral("orgao")
                           : registro == 1 ? QStringLiteral("executor")
                                           : QStringLiteral("tomador");
    q->open();
    QVERIFY(q->locate(campo, de));
    q->edit();
    Verificacao v;
    if (registro == 0) {
        DadosOrgao d = o.mostraDados();
        d.id = QString::number(para);
        v = o.verifica(d);
        if (v.ok())
            QVERIFY(o.grava(d));
    } else {
        DadosPessoa d = p.mostraDados();
        d.re = QString::number(para);
        // A cpf known to pass is set, so any refusal comes from the key check.
        d.cpf = regtest::kCpfValido;
        v = p.verifica(d);
        if (v.ok())
            QCOMPARE(p.gravaDados(d), CadastroPessoa::Gravacao::Gravado);
    }
    QCOMPARE(v.mensagem, mensagem);
    const QString onde = QStringLiteral("select count(*) from %1 where %2 = %3").arg(tabela, campo);
    if (mensagem.isEmpty()) {
        QCOMPARE(a.sql(onde.arg(para)), QStringLiteral("1"));
        return;
    }
    // The refusal points at the key's box, edtID for a department and edtRe for a person.
    QCOMPARE(v.campo, registro == 0 ? QStringLiteral("edtID") : QStringLiteral("edtRe"));
    // Nothing written: the row still in edit, the database as it was.
    QCOMPARE(q->state(), ClientDataSet::State::Edit);
    QCOMPARE(q->pendingChangeCount(), 0);
    QCOMPARE(a.sql(onde.arg(de)), QStringLiteral("1"));
    QCOMPARE(a.sql(onde.arg(para)), QStringLiteral("0"));
}

// With the server stopped, releLista returns false, leaves the query closed and puts the failure
// in erro; avisoListaFechada's warning asks the user to check the connection.
void TestCadastros::leituraFalhaDeixaListaFechadaELeDeNovo()
{
    Ambiente a;
    ClientDataSet* q = a.dm->qOrgao;
    q->open();
    a.servidor.stop();
    QString erro;
    QVERIFY(!releLista(q, &erro));
    QVERIFY(!q->active());
    QVERIFY(!erro.isEmpty());
    QVERIFY(avisoListaFechada().contains(QStringLiteral("Verifique a conexão")));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication and runs every test slot, so no window system is
// needed.
QTEST_GUILESS_MAIN(TestCadastros)
#include "test_cadastros.moc"
