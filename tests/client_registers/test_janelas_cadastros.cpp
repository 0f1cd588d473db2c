// The four register windows on the base window, typed into and clicked as a user does,
// against a real data server on loopback: the queries opened and closed with the window,
// the panels and the dataset's states, the saves with their messages, the delete and the
// search by name.
#include "ClientDataSet.h"
#include "MorlidexApplication.h"
#include "RegistersFixture.h"
#include "UExecutor.h"
#include "UFinalidade.h"
#include "UOrgao.h"
#include "UTomador.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTest>
#include <QTimer>

using regtest::Ambiente;
using regtest::digita;

namespace {

// Checks that the button is visible before clicking it, so a hidden control fails the test with
// its object name instead of taking a click that does nothing. QVERIFY2 returns only from this
// helper, so the calling test keeps running after a failure here, though the test is already
// marked failed.
void clica(QPushButton* b)
{
    QVERIFY2(b->isVisible(), qPrintable(b->objectName()));
    QTest::mouseClick(b, Qt::LeftButton);
}

// Builds a register window of type T with no parent over the environment's data module, shows it
// and waits for it to become active, so that typed keys and focus checks reach it. If activation
// times out it only warns, and the window is still returned. The caller owns the window, and
// resetting the pointer or leaving scope destroys it.
template <typename T>
std::unique_ptr<T> abre(Ambiente& a)
{
    auto w = std::make_unique<T>(nullptr, *a.dm);
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get()))
        qWarning("the register window did not become active");
    return w;
}

} // namespace

// Each slot builds its own Ambiente. The counts checked below, such as three departments, four
// tomadores and two purposes, are those of the data that Ambiente starts with, as these tests see
// it.
class TestJanelasCadastros : public QObject {
    Q_OBJECT
private slots:
    void consultaJaAbertaFicaAbertaAoFechar();
    void consultaFechadaFechaTodasAoFechar();
    void alterarEVerEmTabelaVaziaSilenciosos();
    void fecharDuranteIncluirDescartaLinha();
    void fecharDuranteAlterarMantemValores();
    void verEVoltarNadaEscrito();
    void orgaoComIdEmUsoVoltaParaLista();
    void pessoaVaziaSoReObrigatorioDepoisCpfEGravacao();
    void finalidadeNovaComPrazo60EElementoMascarado();
    void prazoInvalidoChegaAoTratamentoGeral();
    void excluirListaVaziaPerguntaPrimeiro();
    void excluirTomadorEExecutor();
    void pesquisarPorNome();
    void exclusaoRecusadaFicaNaPessoa();
    void executarModalCentradoEFecha();
    void telas();
    void recusaVoltaParaListaDoBanco();
    void elementoPontuadoETruncado();
    void trocaDeIdReferidoRecusada();
    void painelDaPessoaEColunasInteiras();
};

void TestJanelasCadastros::consultaJaAbertaFicaAbertaAoFechar()
{
    Ambiente a;
    a.dm->qOrgao->open();
    a.dm->qFinalidade->open();
    auto w = abre<TfrmOrgao>(a);
    // The window's query was already open before the show, so the flag stays false. In
    // consultaFechadaFechaTodasAoFechar the query starts closed and the flag ends up true; closing
    // then behaves differently in each case.
    QVERIFY(!TfrmCadastros::DataSetAberto);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QCOMPARE(w->DBGrid1->model()->rowCount(), 3);
    // Leaving through Sair only hides the window. Because the window did not open qOrgao itself,
    // both qOrgao and the unrelated qFinalidade stay active.
    clica(w->btnSair);
    QVERIFY(!w->isVisible());
    QVERIFY(a.dm->qOrgao->active());
    QVERIFY(a.dm->qFinalidade->active());
}

void TestJanelasCadastros::consultaFechadaFechaTodasAoFechar()
{
    Ambiente a;
    a.dm->qTomador->open();
    a.dm->qAdiantamento->open();
    auto w = abre<TfrmFinalidade>(a);
    // qFinalidade was closed before the show, so showing the window opened it, set the flag and
    // filled the grid with the two starting purposes.
    QVERIFY(TfrmCadastros::DataSetAberto);
    QVERIFY(a.dm->qFinalidade->active());
    QCOMPARE(w->DBGrid1->model()->rowCount(), 2);
    // With the flag set, closing deactivates every query listed by Consultas(), not only the
    // window's own. That includes qTomador and qAdiantamento, which the test opened itself.
    w->close(); // the title bar's close box
    for (ClientDataSet* q : a.dm->Consultas())
        QVERIFY2(!q->active(), qPrintable(q->objectName()));
}

void TestJanelasCadastros::alterarEVerEmTabelaVaziaSilenciosos()
{
    Ambiente a;
    // Empties executor on the server before the window opens, so the list starts with no rows.
    a.servidor.exec(QStringLiteral("DELETE FROM executor"));
    auto w = abre<TfrmExecutor>(a);
    // On an empty list, Alterar and Ver stay on the list panel and raise no dialog. Excluir
    // differs: it asks first (see excluirListaVaziaPerguntaPrimeiro).
    clica(w->btnAlterar);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    clica(w->btnVer);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QVERIFY(a.dialogos->entries.isEmpty());
    QCOMPARE(a.dm->qExecutor->state(), ClientDataSet::State::Browse);
    // Incluir switches to the record panel and puts the dataset in Insert. It offers Gravar and
    // Cancelar but not Voltar, ticks Ativo by default and puts focus on the name box.
    clica(w->btnIncluir);
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    QCOMPARE(a.dm->qExecutor->state(), ClientDataSet::State::Insert);
    QVERIFY(!w->btnVoltar->isVisible());
    QVERIFY(w->btnGravar->isVisible() && w->btnCancelar->isVisible());
    QVERIFY(w->chkAtivo->isChecked());
    QVERIFY(w->edtNome->hasFocus());
    // Cancelar discards the inserted row, so the table still has zero records.
    clica(w->btnCancelar);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QCOMPARE(a.dm->qExecutor->recordCount(), 0);
}

void TestJanelasCadastros::fecharDuranteIncluirDescartaLinha()
{
    Ambiente a;
    auto w = abre<TfrmTomador>(a);
    clica(w->btnIncluir);
    // The typed lowercase name comes out uppercase in the box, as the next check shows.
    digita(w->edtNome, QStringLiteral("pedro"));
    QCOMPARE(w->edtNome->text(), QStringLiteral("PEDRO"));
    // Closing with a pending insert asks nothing and discards the row. The window had opened
    // qTomador on show, so closing leaves it Inactive, and the server still has its four rows.
    w->close();
    QVERIFY(a.dialogos->entries.isEmpty());
    QCOMPARE(a.dm->qTomador->state(), ClientDataSet::State::Inactive); // the show had opened it
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador")), QStringLiteral("4"));

    // Opened before: the query stays open without the new row.
    a.dm->qTomador->open();
    // With the query already open, Incluir adds a fifth row locally. Closing cancels that row and
    // leaves the query open in Browse with the original four.
    auto w2 = abre<TfrmTomador>(a);
    clica(w2->btnIncluir);
    QCOMPARE(a.dm->qTomador->recordCount(), 5);
    w2->close();
    QCOMPARE(a.dm->qTomador->state(), ClientDataSet::State::Browse);
    QCOMPARE(a.dm->qTomador->recordCount(), 4);
}

void TestJanelasCadastros::fecharDuranteAlterarMantemValores()
{
    Ambiente a;
    a.dm->qOrgao->open();
    auto w = abre<TfrmOrgao>(a);
    // Positions on department 2 before Alterar, which copies that row's ID and name into the boxes
    // and puts the query in Edit.
    QVERIFY(a.dm->qOrgao->locate(QStringLiteral("id"), 2));
    clica(w->btnAlterar);
    QCOMPARE(w->edtID->text(), QStringLiteral("2"));
    QCOMPARE(w->edtNome->text(), QStringLiteral("SAUDE"));
    QCOMPARE(a.dm->qOrgao->state(), ClientDataSet::State::Edit);
    w->edtNome->clear();
    digita(w->edtNome, QStringLiteral("outra"));
    // Closing mid-edit cancels the edit: the field still reads SAUDE and no change waits to go to
    // the server.
    w->close();
    QCOMPARE(a.dm->qOrgao->state(), ClientDataSet::State::Browse);
    QCOMPARE(a.dm->qOrgao->fieldByName(QStringLiteral("orgao"))->asString(), QStringLiteral("SAUDE"));
    QCOMPARE(a.dm->qOrgao->pendingChangeCount(), 0);
}

void TestJanelasCadastros::verEVoltarNadaEscrito()
{
    Ambiente a;
    auto w = abre<TfrmFinalidade>(a);
    QVERIFY(a.dm->qFinalidade->locate(QStringLiteral("id"), 1));
    // Ver opens the record panel with only Voltar offered, showing purpose 1's type and its ticked
    // travel-sheet box.
    clica(w->btnVer);
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    QVERIFY(w->btnVoltar->isVisible());
    QVERIFY(!w->btnGravar->isVisible() && !w->btnCancelar->isVisible());
    QCOMPARE(w->edtTipo->text(), QStringLiteral("VIAGEM"));
    QVERIFY(w->chkRequerPlanilha->isChecked());
    // Text typed into the type box during Ver is never written. After Voltar the query is in
    // Browse and tipo still reads VIAGEM.
    digita(w->edtTipo, QStringLiteral(" x"));
    clica(w->btnVoltar);
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QCOMPARE(a.dm->qFinalidade->state(), ClientDataSet::State::Browse);
    QCOMPARE(a.dm->qFinalidade->fieldByName(QStringLiteral("tipo"))->asString(), QStringLiteral("VIAGEM"));
    // A new purpose keeps the travel-sheet box as the purpose viewed left it.
    clica(w->btnIncluir);
    QVERIFY(w->chkRequerPlanilha->isChecked());
    QCOMPARE(w->edtPrazo->text(), QStringLiteral("60"));
}

void TestJanelasCadastros::orgaoComIdEmUsoVoltaParaLista()
{
    Ambiente a;
    auto w = abre<TfrmOrgao>(a);
    clica(w->btnIncluir);
    QVERIFY(w->edtID->text().isEmpty() && w->edtNome->text().isEmpty());
    digita(w->edtNome, QStringLiteral("nova saude"));
    // ID 2 already belongs to SAUDE, so the save reaches the database and fails on its unique key.
    digita(w->edtID, QStringLiteral("2"));
    clica(w->btnGravar);
    // Exactly one Mensagem-kind dialog appears. The check reads its Portuguese opening, the
    // separator before the technical detail, and the database's own constraint text.
    QCOMPARE(a.dialogos->entries.size(), 1);
    QCOMPARE(a.dialogos->entries[0].kind, Dialogs::Kind::Mensagem);
    // The database's refusal explained in Portuguese, its own text after it.
    QVERIFY2(a.dialogos->entries[0].text.startsWith(QStringLiteral("ERRO!! Já existe um registro com esse código")) &&
                 a.dialogos->entries[0].text.contains(QStringLiteral(".\nDetalhe técnico: ")) &&
                 a.dialogos->entries[0].text.contains(QStringLiteral("UNIQUE constraint failed: orgao.id")),
             qPrintable(a.dialogos->entries[0].text));
    // After the refusal the list comes back with its three rows, and the server still names
    // department 2 SAUDE.
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QCOMPARE(w->DBGrid1->model()->rowCount(), 3);
    QCOMPARE(a.sql(QStringLiteral("select orgao from orgao where id = 2")), QStringLiteral("SAUDE"));

    // An empty ID is refused first, the record panel stays.
    a.dialogos->clear();
    // With the ID left empty, the client refuses before reaching the database with a single
    // message. It keeps the record panel so the user can fill in the ID.
    clica(w->btnIncluir);
    digita(w->edtNome, QStringLiteral("turismo"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Campo ID do orgão é obrigatório!!")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    // Typing ID 9 and saving again ends with the success message. The list returns, the server
    // holds the name uppercased as TURISMO, and the grid gains a fourth row.
    digita(w->edtID, QStringLiteral("9"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro gravado!!"));
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    QCOMPARE(a.sql(QStringLiteral("select orgao from orgao where id = 9")), QStringLiteral("TURISMO"));
    QCOMPARE(w->DBGrid1->model()->rowCount(), 4);
}

void TestJanelasCadastros::pessoaVaziaSoReObrigatorioDepoisCpfEGravacao()
{
    Ambiente a;
    auto w = abre<TfrmExecutor>(a);
    clica(w->btnIncluir);
    // Saving an empty person reports only the RE requirement, as an Aviso. The panel stays on the
    // record and the dataset stays in Insert, so the other empty fields are not checked yet.
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Campo RE é obrigatório!!")});
    QCOMPARE(a.dialogos->entries[0].kind, Dialogs::Kind::Aviso);
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    QCOMPARE(a.dm->qExecutor->state(), ClientDataSet::State::Insert);

    digita(w->edtRe, QStringLiteral("777"));
    digita(w->edtNome, QStringLiteral("jose"));
    digita(w->edtFuncao, QStringLiteral("vice-prefeito"));
    digita(w->edtRG, QStringLiteral("55.555-x"));
    // The cursor is put at the start of the masked CPF box so the digits fill it from the first
    // position. The box then shows them with dots and a dash.
    w->edtCPF->setCursorPosition(0);
    digita(w->edtCPF, regtest::kCpfDigitoErrado);
    QCOMPARE(w->edtCPF->text(), QStringLiteral("529.982.247-26"));
    a.dialogos->clear();
    // A CPF whose check digit is wrong is refused with one message, and focus stays on Gravar.
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Campo cpf é inválido!!")});
    QCOMPARE(QApplication::focusWidget(), w->btnGravar); // the check moves no focus to the box

    w->edtCPF->clear();
    w->edtCPF->setCursorPosition(0);
    digita(w->edtCPF, regtest::kCpfValido);
    // Clicks at x = 8 and half the box's height, near the left edge of the check box, which
    // unticks Ativo.
    QTest::mouseClick(w->chkAtivo, Qt::LeftButton, {}, QPoint(8, w->chkAtivo->height() / 2));
    QVERIFY(!w->chkAtivo->isChecked());
    a.dialogos->clear();
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    // The stored row holds uppercase text, RG included, the CPF as bare digits without its mask,
    // and F for the unticked Ativo.
    QCOMPARE(
        a.sql(QStringLiteral("select nome || '|' || funcao || '|' || rg || '|' || cpf || '|' || ativo from executor "
                             "where re = 777")),
        QStringLiteral("JOSE|VICE-PREFEITO|55.555-X|52998224725|F"));
    // The authorisers' list shows the CPF through its mask.
    QVERIFY(a.dm->qExecutor->locate(QStringLiteral("re"), 777));
    const int linha = a.dm->qExecutor->currentRow();
    // In the grid, column 4 shows the stored CPF through its mask, column 5 the Ativo flag, and
    // column 2's header reads FUNÇÃO.
    QCOMPARE(w->DBGrid1->model()->index(linha, 4).data().toString(), QStringLiteral("529.982.247-25"));
    QCOMPARE(w->DBGrid1->model()->index(linha, 5).data().toString(), QStringLiteral("F"));
    QCOMPARE(w->DBGrid1->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("FUNÇÃO"));
}

void TestJanelasCadastros::finalidadeNovaComPrazo60EElementoMascarado()
{
    Ambiente a;
    auto w = abre<TfrmFinalidade>(a);
    // The purpose register's window title is Adiantamento. Its heading, checked in
    // executarModalCentradoEFecha, is a different text.
    QCOMPARE(w->windowTitle(), QStringLiteral("Adiantamento"));
    // A new purpose starts with prazo 60, Ativo ticked and the travel-sheet box unticked, with
    // focus on the type box.
    clica(w->btnIncluir);
    QCOMPARE(w->edtPrazo->text(), QStringLiteral("60"));
    QVERIFY(w->chkAtivo->isChecked());
    QVERIFY(!w->chkRequerPlanilha->isChecked());
    QVERIFY(w->edtTipo->hasFocus());
    digita(w->edtTipo, QStringLiteral("material eletrico"));
    w->edtElemento->setCursorPosition(0);
    // Eight digits typed into the element box are displayed through its mask as 3.3.90.30.26.
    digita(w->edtElemento, QStringLiteral("33903026"));
    QCOMPARE(w->edtElemento->text(), QStringLiteral("3.3.90.30.26"));
    digita(w->edtLei, QStringLiteral("Lei 4.320"));
    digita(w->edtMateriais, QStringLiteral("fios"));
    // Return in the materials box adds a line break rather than moving on or saving, so the stored
    // text is fios, a newline, then tomadas.
    QTest::keyClick(w->edtMateriais, Qt::Key_Return);
    QTest::keyClicks(w->edtMateriais, QStringLiteral("tomadas"));
    QTest::mouseClick(w->chkAtivo, Qt::LeftButton, {}, QPoint(8, w->chkAtivo->height() / 2));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    // The new row is expected as ID 3, after the two starting purposes. The type is uppercased and
    // the element is stored as eight bare digits. Ativo and planilha are both N, while lei and
    // materiais keep the case they were typed in.
    QCOMPARE(
        a.sql(QStringLiteral("select tipo || '|' || elemento || '|' || prazo || '|' || ativo || planilha || '|' || "
                             "lei || '|' || materiais from finalidade where id = 3")),
        QStringLiteral("MATERIAL ELETRICO|33903026|60|NN|Lei 4.320|fios\ntomadas"));
    // The grid shows the 8 stored digits; the record panel shows them through the mask.
    QVERIFY(a.dm->qFinalidade->locate(QStringLiteral("id"), 3));
    // The grid's element column, column 2, shows the stored digits without the mask.
    QCOMPARE(w->DBGrid1->model()->index(a.dm->qFinalidade->currentRow(), 2).data().toString(),
             QStringLiteral("33903026"));
    // Alterar shows the element through the mask again and Ativo unticked, as it was stored.
    clica(w->btnAlterar);
    QCOMPARE(w->edtElemento->text(), QStringLiteral("3.3.90.30.26"));
    QVERIFY(!w->chkAtivo->isChecked());
}

void TestJanelasCadastros::prazoInvalidoChegaAoTratamentoGeral()
{
    Ambiente a;
    auto w = abre<TfrmFinalidade>(a);
    clica(w->btnIncluir);
    digita(w->edtTipo, QStringLiteral("x"));
    w->edtElemento->setCursorPosition(0);
    digita(w->edtElemento, QStringLiteral("33903000"));
    digita(w->edtLei, QStringLiteral("l"));
    digita(w->edtMateriais, QStringLiteral("m"));
    // The default 60 is cleared and letters are typed. The box accepts them and uppercases them to
    // ABC.
    w->edtPrazo->clear();
    digita(w->edtPrazo, QStringLiteral("abc"));
    // The register's own checks do not catch the bad number. regtest::excecoes collects it as the
    // general handler's message naming the field, and the record panel and the Insert state
    // remain.
    clica(w->btnGravar);
    QCOMPARE(
        regtest::excecoes(*a.dialogos),
        QStringList{QStringLiteral("'ABC' não é um número inteiro válido. Corrija o campo Prazo e grave novamente.")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    QCOMPARE(a.dm->qFinalidade->state(), ClientDataSet::State::Insert);
    // Cancelar discards the row, so both the query and the server keep two purposes.
    clica(w->btnCancelar);
    QCOMPARE(a.dm->qFinalidade->recordCount(), 2);
    QCOMPARE(a.sql(QStringLiteral("select count(*) from finalidade")), QStringLiteral("2"));
}

void TestJanelasCadastros::excluirListaVaziaPerguntaPrimeiro()
{
    Ambiente a;
    // Empties finalidade on the server before the window opens.
    a.servidor.exec(QStringLiteral("DELETE FROM finalidade"));
    auto w = abre<TfrmFinalidade>(a);
    // The scripted answer confirms the delete. The confirmation comes before the check for an
    // empty list, so both messages appear in that order.
    a.dialogos->answers = {true};
    clica(w->btnExcluir);
    QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir?"),
                                               QStringLiteral("Não há registro para excluir!!")}));
}

void TestJanelasCadastros::excluirTomadorEExecutor()
{
    Ambiente a;
    {
        auto w = abre<TfrmTomador>(a);
        // Deletes tomador RE 104 after confirming. The server no longer has it and the grid drops
        // to three rows.
        QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 104));
        a.dialogos->answers = {true};
        clica(w->btnExcluir);
        QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro excluído!!"));
        QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador where re = 104")), QStringLiteral("0"));
        QCOMPARE(w->DBGrid1->model()->rowCount(), 3);
    }
    // The authorisers' "Excluir" runs the same delete.
    a.dialogos->clear();
    // An executor with RE 202 is inserted straight on the server before the window opens, so the
    // list read on show includes it. Deleting it leaves the executor table with a single row.
    a.servidor.exec(
        QStringLiteral("INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (202, 'SEM USO', '1', "
                       "'11144477735', 'X', 'S')"));
    auto w = abre<TfrmExecutor>(a);
    QVERIFY(a.dm->qExecutor->locate(QStringLiteral("re"), 202));
    a.dialogos->answers = {true};
    clica(w->btnExcluir);
    QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro excluído!!"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from executor")), QStringLiteral("1"));
}

void TestJanelasCadastros::exclusaoRecusadaFicaNaPessoa()
{
    // MARIA SILVA is the last name of the list; the database refuses her delete once. The
    // list read again highlights her, and the second "Excluir" deletes her, not her neighbour.
    Ambiente a;
    // Installs a trigger that aborts every delete on tomador with the given text.
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE DELETE ON tomador BEGIN SELECT RAISE(ABORT, "
                                   "'recusado pelo banco'); END;"));
    auto w = abre<TfrmTomador>(a);
    QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 101));
    // RE 101 is the list's last row: its record number equals the record count.
    QCOMPARE(a.dm->qTomador->recNo(), a.dm->qTomador->recordCount());
    a.dialogos->answers = {true};
    // The refusal message carries the trigger's text. The cursor stays on MARIA SILVA, and the
    // grid's current row follows the dataset's.
    clica(w->btnExcluir);
    QVERIFY2(a.dialogos->texts().last().contains(QStringLiteral("recusado pelo banco")),
             qPrintable(a.dialogos->texts().join(u'|')));
    QCOMPARE(a.dm->qTomador->fieldByName(QStringLiteral("nome"))->asString(), QStringLiteral("MARIA SILVA"));
    QCOMPARE(w->DBGrid1->currentIndex().row(), a.dm->qTomador->currentRow());

    // Once the trigger is dropped, a second Excluir on the same highlighted row deletes RE 101,
    // leaving three tomadores.
    a.servidor.exec(QStringLiteral("DROP TRIGGER recusa"));
    a.dialogos->clear();
    a.dialogos->answers = {true};
    clica(w->btnExcluir);
    QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro excluído!!"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador where re = 101")), QStringLiteral("0"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from tomador")), QStringLiteral("3"));
}

void TestJanelasCadastros::pesquisarPorNome()
{
    Ambiente a;
    auto w = abre<TfrmTomador>(a);
    // Starts from the last row, MARIA SILVA, which also begins with MAR. The search still lands on
    // MARCOS LIMA, an earlier row of the list, rather than staying on the current row.
    a.dm->qTomador->last();
    digita(w->edtLocalizar, QStringLiteral("MAR"));
    QCOMPARE(w->edtLocalizar->text(), QStringLiteral("MAR")); // no case conversion in the search box
    // Button1 runs the search. The grid's current index and its row selection both follow the
    // dataset's current row.
    clica(w->Button1);
    QCOMPARE(a.dm->qTomador->fieldByName(QStringLiteral("nome"))->asString(), QStringLiteral("MARCOS LIMA"));
    QCOMPARE(w->DBGrid1->currentIndex().row(), a.dm->qTomador->currentRow());
    QVERIFY(w->DBGrid1->selectionModel()->isRowSelected(a.dm->qTomador->currentRow(), {}));
    // An empty search goes to the first record, ANA SOUZA, and grid row 0.
    w->edtLocalizar->clear();
    clica(w->Button1);
    QCOMPARE(a.dm->qTomador->recNo(), 1);
    QCOMPARE(a.dm->qTomador->fieldByName(QStringLiteral("nome"))->asString(), QStringLiteral("ANA SOUZA"));
    QCOMPARE(w->DBGrid1->currentIndex().row(), 0);
}

void TestJanelasCadastros::executarModalCentradoEFecha()
{
    Ambiente a;
    // The owner widget is shown at a fixed geometry so that it can be checked as the modal
    // window's parent.
    QWidget dono;
    dono.setGeometry(100, 80, 1200, 800);
    dono.show();
    bool viu = false;
    QString titulo;
    // executar returns only when the modal window closes, so the checks run from a zero-delay
    // timer inside its event loop. The lambda checks the active modal widget is a TfrmOrgao, notes
    // its heading, checks size and parent, then leaves through Sair. A failed QVERIFY or QCOMPARE
    // returns only from the lambda.
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TfrmOrgao*>(QApplication::activeModalWidget());
        if (!w)
            return;
        viu = true;
        titulo = w->pnlTitle->text();
        QVERIFY(w->isModal());
        QCOMPARE(w->size(), QSize(884, 582));
        QCOMPARE(w->parentWidget(), &dono);
        clica(w->btnSair);
    });
    // If no window closes within 10 seconds, this guard closes any modal widget so the test cannot
    // hang. A guard still active afterwards proves the window closed on its own before that.
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, [] {
        if (QWidget* m = QApplication::activeModalWidget())
            m->close();
    });
    guarda.start(10000);
    TfrmOrgao::executar(&dono, *a.dm);
    QVERIFY2(viu, "the register did not open as the modal window");
    QCOMPARE(titulo, QStringLiteral("CADASTRO DE SECRETARIAS"));
    QVERIFY(guarda.isActive());
    // Each register has its heading.
    QCOMPARE(TfrmExecutor(nullptr, *a.dm).pnlTitle->text(), QStringLiteral("CADASTRO DE ORDENADOR DE DESPESAS"));
    QCOMPARE(TfrmTomador(nullptr, *a.dm).pnlTitle->text(), QStringLiteral("CADASTRO DE RESPONSÁVEL PELAS DESPESAS"));
    QCOMPARE(TfrmFinalidade(nullptr, *a.dm).pnlTitle->text(), QStringLiteral("TIPOS DE ADIANTAMENTO"));
}

void TestJanelasCadastros::telas()
{
    // Each register drawn at its fixed size, list and record view (saved as PNG when
    // MORLIDEX_SCREENSHOTS names a folder): every text shows whole, and the list's columns
    // fill the grid, the name column taking what the others leave.
    Ambiente a;
    // grab renders the window. Dividing its size by the device pixel ratio compares logical pixels
    // with the fixed 884 × 582. textosCortados lists texts not shown whole, and they go into the
    // failure message after the file name.
    auto desenha = [](TfrmCadastros* w, const QString& nome) {
        const QImage imagem = w->grab().toImage();
        QCOMPARE(imagem.size() / imagem.devicePixelRatio(), QSize(884, 582));
        regtest::salvaPng(w, nome);
        const QStringList cortados = clienttest::textosCortados(w);
        QVERIFY2(cortados.isEmpty(), qPrintable(nome + u'\n' + cortados.join(u'\n')));
    };
    // resto: the column that takes the rest, and the width it is declared with.
    auto percorre = [&](TfrmCadastros* w, const QString& nome, QPushButton* segundo, int resto, int declarada) {
        QTableView* g = w->DBGrid1;
        int soma = 0;
        // The column widths must sum to the viewport width, or at most 2 pixels less. For example,
        // with a viewport of 860 only sums from 858 to 860 pass: no horizontal scrolling and no
        // visible gap.
        for (int c = 0; c < g->model()->columnCount(); ++c)
            soma += g->columnWidth(c);
        QVERIFY2(
            soma <= g->viewport()->width() && soma >= g->viewport()->width() - 2,
            qPrintable(QStringLiteral("%1: colunas %2, grade %3").arg(nome).arg(soma).arg(g->viewport()->width())));
        // The rest-taking column must be at least its declared width, so filling the grid only
        // ever widens it.
        QVERIFY2(g->columnWidth(resto) >= declarada, qPrintable(nome));
        desenha(w, nome + QStringLiteral("-lista.png"));
        // The second button, Alterar or Ver, switches to the record panel for the second drawing.
        clica(segundo);
        QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
        desenha(w, nome + QStringLiteral("-cadastro.png"));
    };
    // Each window is reset before the next opens, so only one register window exists at a time.
    auto orgao = abre<TfrmOrgao>(a);
    percorre(orgao.get(), QStringLiteral("orgao"), orgao->btnAlterar, 1, 700);
    // The department ID column keeps its 80 pixels while the name column takes the rest.
    QCOMPARE(orgao->DBGrid1->columnWidth(0), 80);
    orgao.reset();
    auto executor = abre<TfrmExecutor>(a);
    percorre(executor.get(), QStringLiteral("executor"), executor->btnAlterar, 1, 265);
    QCOMPARE(executor->DBGrid1->columnWidth(5), 50); // ATIVO keeps its width
    executor.reset();
    auto tomador = abre<TfrmTomador>(a);
    percorre(tomador.get(), QStringLiteral("tomador"), tomador->btnVer, 1, 265);
    tomador.reset();
    auto finalidade = abre<TfrmFinalidade>(a);
    percorre(finalidade.get(), QStringLiteral("finalidade"), finalidade->btnAlterar, 1, 480);
}

void TestJanelasCadastros::recusaVoltaParaListaDoBanco()
{
    // Edit, insert and delete refused by the database, in the persons and purposes registers:
    // each time the list comes to the front and shows what the database holds.
    Ambiente a;
    // Three triggers abort with the text recusado: updates and deletes on tomador, and inserts on
    // finalidade.
    a.servidor.exec(QStringLiteral("CREATE TRIGGER r1 BEFORE UPDATE ON tomador BEGIN SELECT RAISE(ABORT, 'recusado'); "
                                   "END; CREATE TRIGGER r2 BEFORE INSERT ON finalidade BEGIN SELECT RAISE(ABORT, "
                                   "'recusado'); END; CREATE TRIGGER r3 BEFORE DELETE ON tomador BEGIN SELECT "
                                   "RAISE(ABORT, 'recusado'); END;"));
    // Reads the display text of one grid cell.
    auto celula = [](TfrmCadastros* w, int linha, int coluna) {
        return w->DBGrid1->model()->index(linha, coluna).data().toString();
    };
    {
        auto w = abre<TfrmTomador>(a);
        QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 104));
        clica(w->btnAlterar);
        w->edtFuncao->clear();
        digita(w->edtFuncao, QStringLiteral("novo cargo"));
        // The refused update shows an error dialog first and brings back the list. Its function
        // column for RE 104 shows AUXILIAR from the database, not the typed text.
        clica(w->btnGravar);
        QVERIFY(a.dialogos->texts().first().startsWith(QStringLiteral("ERRO!! ")));
        QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
        QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 104));
        QCOMPARE(celula(w.get(), a.dm->qTomador->currentRow(), 2), QStringLiteral("AUXILIAR"));
        // Delete refused: the row stays listed, as in the database.
        a.dialogos->clear();
        a.dialogos->answers = {true};
        // The refused delete leaves all four rows listed, and RE 104 can still be located.
        clica(w->btnExcluir);
        QVERIFY(a.dialogos->texts().last().startsWith(QStringLiteral("ERRO!! ")));
        QCOMPARE(w->DBGrid1->model()->rowCount(), 4);
        QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 104));
    }
    a.dialogos->clear();
    auto w = abre<TfrmFinalidade>(a);
    clica(w->btnIncluir);
    digita(w->edtTipo, QStringLiteral("nova"));
    w->edtElemento->setCursorPosition(0);
    digita(w->edtElemento, QStringLiteral("33903000"));
    digita(w->edtLei, QStringLiteral("l"));
    digita(w->edtMateriais, QStringLiteral("m"));
    // The refused insert brings back the list with the two stored purposes. Every ID cell is
    // filled, so the unsaved row does not linger.
    clica(w->btnGravar);
    QVERIFY(a.dialogos->texts().first().startsWith(QStringLiteral("ERRO!! ")));
    QCOMPARE(w->paineis->currentWidget(), w->pnlLista);
    // No row without an ID.
    QCOMPARE(w->DBGrid1->model()->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        QVERIFY(!celula(w.get(), r, 0).isEmpty());
}

void TestJanelasCadastros::elementoPontuadoETruncado()
{
    Ambiente a;
    // The element is stored dotted on the server, and the box shows it as it is. Saving with the
    // new prazo 45 stores it as the eight digits 33903900.
    a.servidor.exec(QStringLiteral("UPDATE finalidade SET elemento = '3.3.90.39.00' WHERE id = 1"));
    auto w = abre<TfrmFinalidade>(a);
    QVERIFY(a.dm->qFinalidade->locate(QStringLiteral("id"), 1));
    clica(w->btnAlterar);
    QCOMPARE(w->edtElemento->text(), QStringLiteral("3.3.90.39.00"));
    w->edtPrazo->clear();
    digita(w->edtPrazo, QStringLiteral("45"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
    QCOMPARE(a.sql(QStringLiteral("select elemento || '|' || prazo from finalidade where id = 1")),
             QStringLiteral("33903900|45"));
    // An incomplete element: the box's message, the record panel stays, nothing stored.
    a.dialogos->clear();
    QVERIFY(a.dm->qFinalidade->locate(QStringLiteral("id"), 1));
    clica(w->btnAlterar);
    w->edtElemento->clear();
    w->edtElemento->setCursorPosition(0);
    // With only three digits, the register's own message asks for all 8 and the record panel
    // stays. Cancelar leaves 33903900 stored.
    digita(w->edtElemento, QStringLiteral("339"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(),
             QStringList{QStringLiteral("Campo elemento é inválido!! Digite os 8 dígitos do elemento de despesa.")});
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    clica(w->btnCancelar);
    QCOMPARE(a.sql(QStringLiteral("select elemento from finalidade where id = 1")), QStringLiteral("33903900"));
}

void TestJanelasCadastros::trocaDeIdReferidoRecusada()
{
    // Department 1 is the advance's: its ID cannot change under it.
    Ambiente a;
    auto w = abre<TfrmOrgao>(a);
    QVERIFY(a.dm->qOrgao->locate(QStringLiteral("id"), 1));
    clica(w->btnAlterar);
    w->edtID->clear();
    // Changing ID 1 to 70 is refused before reaching the database, with an Aviso counting the one
    // advance that refers to it. After Cancelar the server has ID 1 and no ID 70.
    digita(w->edtID, QStringLiteral("70"));
    clica(w->btnGravar);
    QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral(
                                      "O ID deste registro não pode ser alterado: 1 adiantamento(s) se referem a ele. "
                                      "Altere esses adiantamentos antes de mudar o ID.")});
    QCOMPARE(a.dialogos->entries.front().kind, Dialogs::Kind::Aviso);
    QCOMPARE(w->paineis->currentWidget(), w->pnlCadastro);
    clica(w->btnCancelar);
    QCOMPARE(a.sql(QStringLiteral("select count(*) from orgao where id = 1")), QStringLiteral("1"));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from orgao where id = 70")), QStringLiteral("0"));
}

void TestJanelasCadastros::painelDaPessoaEColunasInteiras()
{
    // Texts as long as the demo's: a long function and a full RG.
    Ambiente a;
    // Gives RE 101 a long function text and a 20-character RG.
    a.servidor.exec(QStringLiteral("UPDATE tomador SET funcao = 'ENCARREGADO DE SERVIÇOS GERAIS', rg = "
                                   "'WW.WWW.WWW-WWWWWWWWW' WHERE re = 101"));
    auto w = abre<TfrmTomador>(a);
    // The list: FUNÇÃO and RG show their longest texts whole; NOME takes what is left.
    QTableView* g = w->DBGrid1;
    // The margin is twice the style's horizontal focus-frame margin plus 8 pixels. For example, a
    // margin metric of 1 gives 10 pixels of room each text needs besides its advance.
    const int margem = 2 * g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 8;
    // Columns 2 and 3 are FUNÇÃO and RG. Every row's text, plus the margin, must fit within its
    // column's width.
    for (int c : {2, 3})
        for (int r = 0; r < g->model()->rowCount(); ++r) {
            const QString t = g->model()->index(r, c).data().toString();
            QVERIFY2(g->fontMetrics().horizontalAdvance(t) + margem <= g->columnWidth(c),
                     qPrintable(QStringLiteral("%1: %2 > %3")
                                    .arg(t)
                                    .arg(g->fontMetrics().horizontalAdvance(t))
                                    .arg(g->columnWidth(c))));
        }
    // Here the widths must sum exactly to the viewport width, stricter than the 2-pixel slack in
    // telas, and no horizontal scroll bar may show.
    int soma = 0;
    for (int c = 0; c < g->model()->columnCount(); ++c)
        soma += g->columnWidth(c);
    QCOMPARE(soma, g->viewport()->width());
    QVERIFY(!g->horizontalScrollBar()->isVisible());

    // The record panel: each label next to its box, the RG box showing its 20 characters.
    QVERIFY(a.dm->qTomador->locate(QStringLiteral("re"), 101));
    clica(w->btnAlterar);
    // For each box, finds the visible label that ends left of the box with a vertical centre less
    // than 6 pixels from the box's, taking the rightmost such label. The box must then start no
    // more than 60 pixels after the label text's end.
    for (QLineEdit* caixa : {w->edtRe, w->edtNome, w->edtFuncao, w->edtRG}) {
        QLabel* rotulo = nullptr;
        for (QLabel* l : caixa->parentWidget()->findChildren<QLabel*>())
            if (l->isVisible() && qAbs(l->geometry().center().y() - caixa->geometry().center().y()) < 6 &&
                l->geometry().right() < caixa->geometry().left() &&
                (!rotulo || l->geometry().right() > rotulo->geometry().right()))
                rotulo = l;
        QVERIFY2(rotulo, qPrintable(caixa->objectName()));
        // The label text's end is its left edge plus its size-hint width. For example, a label at
        // x = 10 with hint 50 and a box at x = 100 give folga = 40.
        const int folga = caixa->geometry().left() - rotulo->geometry().left() - rotulo->sizeHint().width();
        QVERIFY2(folga <= 60, qPrintable(QStringLiteral("%1: %2 px").arg(rotulo->text()).arg(folga)));
    }
    QCOMPARE(w->edtRG->text(), QStringLiteral("WW.WWW.WWW-WWWWWWWWW"));
    // Builds the line edit's frame option to ask the style for the box's content rectangle. The
    // full 20-character RG must fit in that width less 4 pixels.
    QStyleOptionFrame opcao;
    opcao.initFrom(w->edtRG);
    opcao.lineWidth = w->edtRG->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opcao, w->edtRG);
    const int cabe = w->edtRG->style()->subElementRect(QStyle::SE_LineEditContents, &opcao, w->edtRG).width() - 4;
    QVERIFY2(w->edtRG->fontMetrics().horizontalAdvance(w->edtRG->text()) <= cabe, qPrintable(QString::number(cabe)));
    // Saves a picture of the record panel holding the long texts.
    regtest::salvaPng(w.get(), QStringLiteral("tomador-cadastro-longo.png"));
}

int main(int argc, char** argv)
{
    // Runs the slots inside MorlidexApplication rather than a plain application object, so every
    // window is built under it. qExec receives the command-line arguments, which can select slots.
    MorlidexApplication app(argc, argv);
    TestJanelasCadastros t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_janelas_cadastros.moc"
