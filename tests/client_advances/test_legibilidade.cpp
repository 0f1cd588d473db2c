// What the user reads on the advances window and the expense report: the grids' columns
// follow their widths, locked boxes stay readable, the unlock box follows one rule, the
// count is the rows shown, and a data server or a CNPJ look-up that does not answer is
// told in Portuguese with the screen still usable. Standard editing keys in the boxes.
#include "AdvancesFixture.h"

#include "CnpjStandIn.h"
#include "LoopbackPort.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHeaderView>

#include <cmath>

using namespace advtest;

namespace {

// The contrast ratio of two colours (1 to 21); 4.5 is the usual floor for text.
double contraste(const QColor& a, const QColor& b)
{
    auto luz = [](const QColor& c) {
        auto canal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
    };
    const double la = luz(a), lb = luz(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int somaDasColunas(QTableView* g)
{
    int total = 0;
    for (int c = 0; c < g->model()->columnCount(); ++c)
        total += g->columnWidth(c);
    return total;
}

void escolheTipo(TfraPrestContas* f, int tipo)
{
    f->cmbDoc->setCurrentIndex(tipo);
    emit f->cmbDoc->activated(tipo);
}

void insereDoc(Ambiente& a, qint64 solicitacao, const QString& razao, const QString& barras, double valor)
{
    a.servidor.exec(
        QStringLiteral(
            "INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
            " valordoc, idviagem, valorissqn) VALUES (%1, '2024-03-10', '780', 'NF-e', '%2', '%3', %4, 0, 0)")
            .arg(solicitacao)
            .arg(razao, barras)
            .arg(valor, 0, 'f', 2));
}

QString ultimaMensagem(Ambiente& a)
{
    return a.dialogos->entries.isEmpty() ? QString() : a.dialogos->entries.constLast().text;
}

// The last message, about a data server that does not answer: `frase` of the window's own,
// then the refused connection in Portuguese, and libcurl's English only after its label.
void servidorParadoDito(Ambiente& a, const QString& frase)
{
    QVERIFY(excecoes(*a.dialogos).isEmpty());
    const QString texto = ultimaMensagem(a);
    QVERIFY2(texto.startsWith(frase + QStringLiteral("\nNão foi possível conectar ao servidor de dados: ")),
             qPrintable(texto));
    QVERIFY2(texto.section(u'\n', 2).startsWith(QStringLiteral("Detalhe técnico: Failed to connect to ")),
             qPrintable(texto));
}

} // namespace

class TestLegibilidade : public QObject {
    Q_OBJECT
private slots:
    // Whatever changes the grid's width, its columns fill it again, with at most the pixels
    // that the sizing's truncation leaves over (one a column).
    void gradeSegueALargura()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QTableView* g = w.DBGrid1;
        const int colunas = g->model()->columnCount();
        for (const int largura : {1600, 1280, 1920, 1000}) {
            w.resize(largura, 800);
            QTRY_VERIFY2(g->viewport()->width() - somaDasColunas(g) >= 0 &&
                             g->viewport()->width() - somaDasColunas(g) <= colunas,
                         qPrintable(QStringLiteral("%1: grade %2, colunas %3")
                                        .arg(largura)
                                        .arg(g->viewport()->width())
                                        .arg(somaDasColunas(g))));
        }
        // Resized while the expense report covers the list: the list's grid takes its new
        // width only when it shows again.
        a.abrePrestContas(2024000001);
        w.resize(1700, 800);
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        QTRY_VERIFY2(
            g->viewport()->width() - somaDasColunas(g) >= 0 && g->viewport()->width() - somaDasColunas(g) <= colunas,
            qPrintable(QStringLiteral("grade %1, colunas %2").arg(g->viewport()->width()).arg(somaDasColunas(g))));
    }

    // The documents grid: each column as wide as its title and values, the issuer's name
    // the rest; the value no longer takes the spare width.
    void gradeDeDocumentos()
    {
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("COMERCIO DE MATERIAIS DE CONSTRUCAO SAO JOSE LTDA"), kChaveNFe,
                  1234.5);
        insereDoc(a, 2024000001, QStringLiteral("PADARIA"), QString(), 7);
        TfrmAdiantamento& w = a.abre();
        w.resize(1600, 900);
        a.abrePrestContas(2024000001);
        QTableView* g = w.fraPrestContas->DBGrid2;
        QAbstractItemModel* m = g->model();
        QCOMPARE(m->rowCount(), 2);
        const QFontMetrics fc(g->font());
        const QFontMetrics ft(g->horizontalHeader()->font());
        int razao = -1, valor = -1;
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString titulo = m->headerData(c, Qt::Horizontal).toString();
            if (titulo == QStringLiteral("RAZÃO SOCIAL"))
                razao = c;
            if (titulo == QStringLiteral("VALOR"))
                valor = c;
            QVERIFY2(ft.horizontalAdvance(titulo) < g->columnWidth(c), qPrintable(titulo));
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString texto = m->index(r, c).data().toString();
                QVERIFY2(fc.horizontalAdvance(texto) < g->columnWidth(c), qPrintable(titulo + u' ' + texto));
            }
        }
        QVERIFY(razao >= 0 && valor >= 0);
        QTRY_COMPARE(somaDasColunas(g), g->viewport()->width());
        QVERIFY2(g->columnWidth(valor) < 150, qPrintable(QString::number(g->columnWidth(valor))));
        QVERIFY(g->columnWidth(razao) >
                fc.horizontalAdvance(QStringLiteral("COMERCIO DE MATERIAIS DE CONSTRUCAO SAO JOSE LTDA")));
        salvaPng(&w, QStringLiteral("prestacao-documentos.png"));
    }

    // After "Editar" on a document with a key, the locked name, number and tax show their
    // text dark on silver; so does every entry box while the entry is closed.
    void caixasTravadasLegiveis()
    {
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("PAPELARIA CENTRAL"), kChaveNFe, 25);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        auto legivel = [](QLineEdit* e) {
            const QPalette p = e->palette();
            const QPalette::ColorGroup g = e->isEnabled() ? QPalette::Active : QPalette::Disabled;
            return contraste(p.color(g, QPalette::Text), p.color(g, QPalette::Base));
        };
        for (QLineEdit* e : {f->mskData, f->mskBarras, f->edtRazao, f->edtNumDoc, f->edtValor, f->edtIssqn})
            QVERIFY2(legivel(e) >= 4.5, qPrintable(e->objectName() + u' ' + QString::number(legivel(e))));
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PAPELARIA CENTRAL"));
        QVERIFY(!f->edtRazao->isEnabled());
        QCOMPARE(f->edtIssqn->text(), QStringLiteral("0,00"));
        for (QLineEdit* e : {f->edtRazao, f->edtNumDoc, f->edtIssqn}) {
            QCOMPARE(e->palette().color(QPalette::Disabled, QPalette::Base), TfraPrestContas::corBloqueado());
            QVERIFY2(legivel(e) >= 4.5, qPrintable(e->objectName() + u' ' + QString::number(legivel(e))));
        }
        salvaPng(&w, QStringLiteral("prestacao-travada.png"));
        f->chkCBloqueado->setChecked(true);
        salvaPng(&w, QStringLiteral("prestacao-destravada.png"));
    }

    // "Desbloquear campos bloqueados": the name and number boxes are usable exactly when
    // the type has no key or the box is ticked, silver exactly when they are not usable,
    // in whatever order the user ticks and picks.
    void desbloqueioSegueUmaRegra_data()
    {
        QTest::addColumn<QString>("passos"); // t: tick, u: untick, a digit: pick that type
        QTest::addColumn<bool>("usaveis");
        QTest::newRow("SAT-e") << "" << false;
        QTest::newRow("SAT-e, marca") << "t" << true;
        QTest::newRow("marca, NF-e") << "t1" << true;
        QTest::newRow("REC, marca, SAT-e") << "4t0" << true;
        QTest::newRow("marca, desmarca") << "tu" << false;
        QTest::newRow("marca, REC, desmarca, NFC-e") << "t4u2" << false;
        QTest::newRow("desmarca em REC") << "t4u" << true;
    }
    void desbloqueioSegueUmaRegra()
    {
        QFETCH(QString, passos);
        QFETCH(bool, usaveis);
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        for (const QChar p : passos) {
            if (p == u't' || p == u'u')
                f->chkCBloqueado->click();
            else
                escolheTipo(f, p.digitValue());
        }
        const QColor esperada = usaveis ? TfraPrestContas::corJanela() : TfraPrestContas::corBloqueado();
        for (QLineEdit* e : {f->edtRazao, f->edtNumDoc}) {
            QCOMPARE(e->isEnabled(), usaveis);
            QCOMPARE(e->palette().color(QPalette::Base), esperada);
        }
        const bool comChave = f->cmbDoc->currentIndex() <= TfraPrestContas::NFCe;
        QCOMPARE(f->mskBarras->isEnabled(), comChave);
    }

    // The count is the rows the grid shows: after the list changed behind the expense
    // report, and after a read that failed. Dark text on silver.
    void contagemEAsLinhasMostradas()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        auto linhas = [&w] { return w.DBGrid1->model()->rowCount(); };
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 2"));
        const QPalette p = w.lblCount->palette();
        QVERIFY(contraste(p.color(QPalette::WindowText), p.color(QPalette::Window)) >= 4.5);

        a.abrePrestContas(2024000001);
        a.servidor.exec(QStringLiteral("DELETE FROM adiantamento WHERE solicitacao = 2024000002"));
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        QCOMPARE(linhas(), 1);
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 1"));
    }

    // The data server down when "Voltar" is clicked: the list comes back (empty, its row
    // buttons off), a Portuguese message says what failed and what to do with the
    // technical text after it; once the server answers, a click on the status already
    // chosen reads the list again.
    void servidorParadoNoVoltarEDepoisDeVolta()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        const testsupport::LoopbackPort parado(false);
        DM->RESTDWDataBase1.setPort(parado.port());
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);

        QCOMPARE(w.telas->currentWidget(), w.pnlGrid);
        QCOMPARE(w.pnlTitle->text(), QStringLiteral("LISTA DE ADIANTAMENTOS"));
        servidorParadoDito(a, QStringLiteral("A lista de adiantamentos não pôde ser lida. Quando o problema abaixo "
                                             "for resolvido, clique no status do adiantamento para tentar de novo."));
        QCOMPARE(w.DBGrid1->model()->rowCount(), 0);
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 0"));
        QVERIFY(!w.btnVer->isEnabled());
        QVERIFY(!w.btnAlterar->isEnabled());
        QVERIFY(!w.btnExcluir->isEnabled());
        salvaPng(&w, QStringLiteral("voltar-sem-servidor.png"));

        // Still down: the status click tells the same, and nothing breaks.
        a.dialogos->clear();
        QTest::mouseClick(w.grupoStatus->button(0), Qt::LeftButton);
        QVERIFY(ultimaMensagem(a).contains(QStringLiteral("\nNão foi possível conectar ao servidor de dados: ")));

        DM->RESTDWDataBase1.setPort(a.servidor.port());
        a.dialogos->clear();
        QCOMPARE(w.statusIndex(), 0);
        QTest::mouseClick(w.grupoStatus->button(0), Qt::LeftButton);
        QCOMPARE(w.DBGrid1->model()->rowCount(), 2);
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 2"));
        QVERIFY(w.btnVer->isEnabled());
        QVERIFY(a.dialogos->entries.isEmpty());

        QTest::mouseClick(w.grupoStatus->button(1), Qt::LeftButton);
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 1"));
    }

    // The CNPJ look-up without an answer: a Portuguese message with the technical text
    // after it, the focus kept on the key; a refused key keeps it too.
    void consultaDoCnpjSemResposta()
    {
        const testsupport::LoopbackPort semServico(false);
        Ambiente a(QStringLiteral("http://127.0.0.1:%1").arg(semServico.port()));
        TfrmAdiantamento& w = a.abre();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        f->mskBarras->setFocus();
        f->mskBarras->setCursorPosition(0);
        QTest::keyClicks(f->mskBarras, kChaveNFe);
        QTest::keyClick(f->mskBarras, Qt::Key_Return);
        QVERIFY(excecoes(*a.dialogos).isEmpty());
        const QString texto = ultimaMensagem(a);
        QVERIFY2(texto.startsWith(QStringLiteral("O nome do emitente não pôde ser consultado pelo CNPJ da chave. "
                                                 "Verifique a conexão com a internet")),
                 qPrintable(texto));
        QVERIFY2(texto.contains(QStringLiteral("\nDetalhe técnico: Falha na consulta do CNPJ 33009911002506: ")),
                 qPrintable(texto));
        QCOMPARE(QApplication::focusWidget(), f->mskBarras);
        salvaPng(&w, QStringLiteral("cnpj-sem-resposta.png"));

        a.dialogos->clear();
        f->mskBarras->clear();
        f->mskBarras->setCursorPosition(0);
        QTest::keyClicks(f->mskBarras, kChaveNFe.left(43) + u'0');
        QTest::keyClick(f->mskBarras, Qt::Key_Return);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Erro na digitação do código de barras!!")});
        QCOMPARE(QApplication::focusWidget(), f->mskBarras);
    }

    // The data server down when a document is saved: the check before the save says that
    // nothing was written, then why.
    void documentoComOServidorParado()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        escolheTipo(f, TfraPrestContas::REC);
        f->setTextoData(QStringLiteral("10/03/2024"));
        f->edtNumDoc->setText(QStringLiteral("123"));
        f->edtRazao->setText(QStringLiteral("PEDAGIO DELTA"));
        f->edtValor->setText(QStringLiteral("20,00"));
        const testsupport::LoopbackPort parado(false);
        DM->RESTDWDataBase1.setPort(parado.port());
        a.dialogos->clear();
        QTest::mouseClick(f->btnSave, Qt::LeftButton);

        servidorParadoDito(a, QStringLiteral("Não foi possível conferir o adiantamento no servidor de dados. Nada foi "
                                             "gravado; tente novamente em instantes."));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PEDAGIO DELTA"));
    }

    // Ctrl+A selects the whole amount; Ctrl+A then Backspace empties the issuer's name and
    // the completion does not bring the previous one back.
    void teclasDeEdicao()
    {
        Ambiente a;
        insereDoc(a, 2024000002, QStringLiteral("PAPELARIA ABC"), QString(), 10);
        TfrmAdiantamento& w = a.abre();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        escolheTipo(f, TfraPrestContas::REC);

        digita(f->edtValor, QStringLiteral("12345"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("123,45"));
        QTest::keyClick(f->edtValor, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f->edtValor->selectedText(), QStringLiteral("123,45"));
        QTest::keyClick(f->edtValor, Qt::Key_Backspace);
        QCOMPARE(f->edtValor->text(), QString());
        QTest::keyClicks(f->edtValor, QStringLiteral("x7"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("7"));

        digita(f->edtRazao, QStringLiteral("pap"));
        QTRY_COMPARE(f->edtRazao->text(), QStringLiteral("PAPELARIA ABC"));
        QTest::keyClick(f->edtRazao, Qt::Key_A, Qt::ControlModifier);
        QTest::qWait(2 * TfraPrestContas::kPausaBuscaRazaoMs);
        QCOMPARE(f->edtRazao->selectedText(), QStringLiteral("PAPELARIA ABC"));
        QTest::keyClick(f->edtRazao, Qt::Key_Backspace);
        QTest::qWait(2 * TfraPrestContas::kPausaBuscaRazaoMs);
        QCOMPARE(f->edtRazao->text(), QString());
        // Backspace over a completed tail still completes again, as before.
        QTest::keyClicks(f->edtRazao, QStringLiteral("PAP"));
        QTRY_COMPARE(f->edtRazao->text(), QStringLiteral("PAPELARIA ABC"));
        QTest::keyClick(f->edtRazao, Qt::Key_Backspace);
        QTRY_COMPARE(f->edtRazao->text(), QStringLiteral("PAPELARIA ABC"));
    }

    // Maximised on a screen 1280 or 1600 pixels wide, the list and the expense report with a
    // document being entered show every label, check box and button whole.
    void textosInteiros()
    {
        for (const QSize tela : {QSize(1280, 800), QSize(1600, 900)}) {
            Ambiente a;
            TfrmAdiantamento& w = a.abre();
            w.resize(tela);
            QCoreApplication::processEvents();
            QStringList cortados = clienttest::textosCortados(&w);
            a.abrePrestContas(2024000001);
            QTest::mouseClick(w.fraPrestContas->btnInsert, Qt::LeftButton);
            QCoreApplication::processEvents();
            cortados << clienttest::textosCortados(&w);
            salvaPng(&w, QStringLiteral("prestacao-textos-%1.png").arg(tela.width()));
            QVERIFY2(cortados.isEmpty(), qPrintable(QString::number(tela.width()) + u'\n' + cortados.join(u'\n')));
        }
    }
};

ADVANCES_TEST_MAIN(TestLegibilidade)
#include "test_legibilidade.moc"
