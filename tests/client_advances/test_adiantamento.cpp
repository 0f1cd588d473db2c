// The advances list: year list, filters, orders, count, button enabling, cell drawing,
// deletion, the buttons of other windows, Enter and the close.
#include "AdvancesFixture.h"

#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

using namespace advtest;

namespace {

// Scans the grid's columns from left to right and returns the first whose model field name equals
// `campo`, or -1 if none does. The cast requires the grid's model to be a TModeloAdiantamentos.
int colunaDe(TfrmAdiantamento& w, const char* campo)
{
    auto* m = static_cast<TModeloAdiantamentos*>(w.DBGrid1->model());
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->campo(c) == QLatin1String(campo))
            return c;
    return -1;
}

// Returns the request numbers of every record of qAdiantamento in record order. Comparisons
// against it therefore check both which advances are listed and the order the list's SQL gave
// them.
QList<qint64> solicitacoes()
{
    QList<qint64> out;
    ClientDataSet* q = DM->qAdiantamento;
    Field* f = q->fieldByName(QStringLiteral("solicitacao"));
    for (int r = 0; r < q->recordCount(); ++r)
        out << q->value(r, f).toLongLong();
    return out;
}

// Records the check boxes a widget's painting draws: the cell rectangles of the outermost
// check indicators (an indicator the style draws through another is counted once).
class EstiloQueConta : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // `profundidade` counts the check indicators being drawn at this moment. It rises before
    // forwarding and falls after, so an indicator that the base style draws inside another one is
    // seen at depth 1 and not recorded. For example, an item-view check that the style draws
    // through a check box is counted as one rectangle, not two.
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override
    {
        const bool caixa = pe == PE_IndicatorCheckBox || pe == PE_IndicatorItemViewItemCheck;
        if (caixa && profundidade == 0)
            caixas << opt->rect;
        profundidade += caixa ? 1 : 0;
        QProxyStyle::drawPrimitive(pe, opt, p, w);
        profundidade -= caixa ? 1 : 0;
    }
    // Mutable because drawPrimitive is const. The list keeps the rectangles in paint order, which
    // the test matches to rows 0 and 1.
    mutable QList<QRect> caixas;
    mutable int profundidade = 0;
};

// Clicks the middle of the section in viewport coordinates. sectionViewportPosition already
// accounts for scrolling, so the click lands on that title even when the header is scrolled.
void clicaTitulo(TfrmAdiantamento& w, int coluna)
{
    QHeaderView* h = w.DBGrid1->horizontalHeader();
    const int x = h->sectionViewportPosition(coluna) + h->sectionSize(coluna) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

} // namespace

class TestAdiantamento : public QObject {
    Q_OBJECT
private slots:
    // Each row gives "today" and the years the combo must offer: from today's year down to 2019,
    // newest first. A 2024 date yields six years, 2019 yields one, and any date before 2019 yields
    // none.
    void listaDeAnos_data()
    {
        QTest::addColumn<QDate>("hoje");
        QTest::addColumn<QStringList>("anos");
        QTest::newRow("2024") << QDate(2024, 6, 15) << QStringList{"2024", "2023", "2022", "2021", "2020", "2019"};
        QTest::newRow("2019") << QDate(2019, 1, 2) << QStringList{"2019"};
        QTest::newRow("antes de 2019") << QDate(2018, 12, 31) << QStringList{};
    }
    void listaDeAnos()
    {
        QFETCH(QDate, hoje);
        QFETCH(QStringList, anos);
        Ambiente a;
        // Set before abre so that the window builds its year list from this date when it opens.
        TfrmAdiantamento::setHoje(hoje);
        TfrmAdiantamento& w = a.abre();
        QStringList itens;
        for (int i = 0; i < w.cmbAno->count(); ++i)
            itens << w.cmbAno->itemText(i);
        QCOMPARE(itens, anos);
        // With no year to choose, the combo has no current item and the list shows zero records.
        QCOMPARE(w.cmbAno->currentIndex(), anos.isEmpty() ? -1 : 0);
        if (anos.isEmpty())
            QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 0"));
        QVERIFY(excecoes(*a.dialogos).isEmpty());
    }

    void listaInicialSemFiltrosOpcionais()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QCOMPARE(w.windowTitle(), QStringLiteral("Adiantamento"));
        QCOMPARE(w.pnlTitle->text(), QStringLiteral("LISTA DE ADIANTAMENTOS"));
        const QString sql = DM->qAdiantamento->sql();
        QVERIFY(!sql.contains(QStringLiteral("pFinalidade")));
        QVERIFY(!sql.contains(QStringLiteral("pTomador")));
        // Without optional filters, the query holds neither filter parameter and uses the default
        // order by request number.
        QVERIFY(sql.contains(QStringLiteral(" order by solicitacao")));
        // Open advances of 2024 whose responsible person exists.
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001, 2024000002}));
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 2"));
        // The register queries that the lookups and the combos need are open.
        for (ClientDataSet* q : {DM->qOrgao, DM->qTomador, DM->qExecutor, DM->qFinalidade})
            QVERIFY(q->active());
        QCOMPARE(w.cmbFinalidade->count(), 2);
        QCOMPARE(w.cmbFinalidade->currentIndex(), -1);
        // Opening the window leaves the global Sair set, which fechamentoDaJanela shows is what
        // lets the window close.
        QVERIFY(Sair);
    }

    void filtrosOpcionaisEBotoesDeLimpar()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        const int material = w.cmbFinalidade->findText(QStringLiteral("MATERIAL DE CONSUMO"));
        w.cmbFinalidade->setCurrentIndex(material);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
        // filter as a user's choice would.
        emit w.cmbFinalidade->activated(material);
        QVERIFY(DM->qAdiantamento->sql().contains(QStringLiteral("\n and idfinalidade = :pFinalidade")));
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000002}));

        const int ana = w.cmbResponsavel->findText(QStringLiteral("ANA SOUZA"));
        w.cmbResponsavel->setCurrentIndex(ana);
        emit w.cmbResponsavel->activated(ana);
        QVERIFY(DM->qAdiantamento->sql().contains(QStringLiteral("\n and idtomador = :pTomador")));
        // Purpose and responsible-person filters combine: no open 2024 advance of ANA SOUZA has
        // this purpose, so the list is empty.
        QCOMPARE(solicitacoes(), QList<qint64>{});
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 0"));

        // Button1 clears only the purpose filter. The responsible-person filter stays, leaving ANA
        // SOUZA's advance alone.
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QCOMPARE(w.cmbFinalidade->currentIndex(), -1);
        QVERIFY(!DM->qAdiantamento->sql().contains(QStringLiteral("pFinalidade")));
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001}));

        QTest::mouseClick(w.Button2, Qt::LeftButton);
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001, 2024000002}));

        // A purpose registered meanwhile joins the combo when the register is read again,
        // and the choice made stays.
        w.cmbFinalidade->setCurrentIndex(material);
        // The new purpose is checked by count and by text rather than by index, because the added
        // item can move the index of the chosen one.
        a.servidor.exec(
            QStringLiteral("INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha)"
                           " VALUES (3, 'AAA NOVA', 'E', 'L', 'M', 10, 'S', 'N')"));
        DM->qFinalidade->refresh();
        QCOMPARE(w.cmbFinalidade->count(), 3);
        QCOMPARE(w.cmbFinalidade->currentText(), QStringLiteral("MATERIAL DE CONSUMO"));
        // Leaves no purpose chosen, so the next click tests clearing with nothing selected.
        w.cmbFinalidade->setCurrentIndex(-1);

        // The clear button reads the list again even when nothing was chosen.
        a.servidor.exec(QStringLiteral("UPDATE adiantamento SET status = 'A' WHERE solicitacao = 2024000004"));
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001, 2024000002, 2024000004}));
    }

    void filtroTextoVaiComoParametro()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        // Status index 2 filters with the parameter value "S". Changing the year then rebinds pano
        // without changing the status, and index 0 shows the year's open advance.
        w.setStatusIndex(2);
        QCOMPARE(DM->qAdiantamento->paramByName(QStringLiteral("pstatus"))->asString(), QStringLiteral("S"));
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000003}));
        w.cmbAno->setCurrentIndex(w.cmbAno->findText(QStringLiteral("2023")));
        QCOMPARE(DM->qAdiantamento->paramByName(QStringLiteral("pano"))->value.toInt(), 2023);
        w.setStatusIndex(0);
        QCOMPARE(solicitacoes(), (QList<qint64>{2023000001}));
    }

    void ordensETitulos()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        // Order index 1 sorts by responsible name and index 2 by closing date. Each ends the SQL
        // with its own order clause.
        w.setOrdenarIndex(1);
        QVERIFY(DM->qAdiantamento->sql().endsWith(QStringLiteral(" order by nome")));
        // ANA SOUZA (2024000001) before MARIA SILVA (2024000002).
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001, 2024000002}));
        w.setOrdenarIndex(2);
        QVERIFY(DM->qAdiantamento->sql().endsWith(QStringLiteral(" order by fechar_em")));
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000002, 2024000001}));

        // Clicking a title picks the order that column stands for: request number 0, responsible
        // person 1, closing date 2.
        clicaTitulo(w, colunaDe(w, "solicitacao"));
        QCOMPARE(w.ordenarIndex(), 0);
        QCOMPARE(solicitacoes(), (QList<qint64>{2024000001, 2024000002}));
        clicaTitulo(w, colunaDe(w, "tomador"));
        QCOMPARE(w.ordenarIndex(), 1);
        clicaTitulo(w, colunaDe(w, "fechar_em"));
        QCOMPARE(w.ordenarIndex(), 2);

        // The title of the order already chosen, or of another column, reads nothing again.
        a.servidor.exec(QStringLiteral("UPDATE adiantamento SET status = 'A' WHERE solicitacao = 2024000004"));
        clicaTitulo(w, colunaDe(w, "fechar_em"));
        QCOMPARE(DM->qAdiantamento->recordCount(), 2);
        clicaTitulo(w, colunaDe(w, "orgao"));
        QCOMPARE(w.ordenarIndex(), 2);
        QCOMPARE(DM->qAdiantamento->recordCount(), 2);
        clicaTitulo(w, colunaDe(w, "solicitacao"));
        QCOMPARE(DM->qAdiantamento->recordCount(), 3);
    }

    void habilitacaoDosBotoes()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        for (QPushButton* b : {w.btnAlterar, w.btnExcluir, w.btnVer, w.btnPlanilha})
            QVERIFY(b->isEnabled());
        // Status 1 lists one closed advance. Alterar and Excluir go off, while Ver and the
        // spreadsheet stay on.
        w.setStatusIndex(1);
        QCOMPARE(DM->qAdiantamento->recordCount(), 1);
        QVERIFY(!w.btnAlterar->isEnabled());
        QVERIFY(!w.btnExcluir->isEnabled());
        QVERIFY(w.btnVer->isEnabled());
        QVERIFY(w.btnPlanilha->isEnabled());

        // With 2019 the list is empty, so Ver goes off too. The spreadsheet button keeps its
        // earlier state, and the buttons that need no row stay on.
        w.cmbAno->setCurrentIndex(w.cmbAno->findText(QStringLiteral("2019")));
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 0"));
        QVERIFY(!w.btnAlterar->isEnabled());
        QVERIFY(!w.btnExcluir->isEnabled());
        QVERIFY(!w.btnVer->isEnabled());
        QVERIFY(w.btnPlanilha->isEnabled()); // left as it was
        for (QPushButton* b : {w.btnIncluir, w.btnCSV, w.Button3, w.btnReq, w.btnWeb, w.btnIss})
            QVERIFY(b->isEnabled());
    }

    void celulasWebEDevolucao()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QAbstractItemModel* m = w.DBGrid1->model();
        const int web = colunaDe(w, "web");
        QCOMPARE(m->headerData(web, Qt::Horizontal).toString(), QStringLiteral("W"));
        QCOMPARE(m->index(0, web).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));   // web 1
        QCOMPARE(m->index(1, web).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked)); // web 0
        // The web column carries its value only in the check-state role. Its display text is
        // empty, so nothing is drawn beside the box.
        QCOMPARE(m->index(0, web).data().toString(), QString());
        QCOMPARE(m->index(1, web).data().toString(), QString());
        // One check box per row, inside the "W" cell: none drawn by the item view besides.
        {
            EstiloQueConta estilo;
            // The counting style is set only for one grab, which forces the viewport to paint now.
            // It is removed before the style object goes out of scope.
            w.DBGrid1->setStyle(&estilo);
            w.DBGrid1->viewport()->grab();
            w.DBGrid1->setStyle(nullptr);
            QCOMPARE(estilo.caixas.size(), 2);
            for (int linha = 0; linha < 2; ++linha) {
                const QRect celula = w.DBGrid1->visualRect(m->index(linha, web));
                // Each recorded box must lie inside its row's W cell inset by 2 pixels, so a box
                // drawn on a cell edge or outside it fails.
                QVERIFY(celula.adjusted(2, 2, -2, -2).contains(estilo.caixas[linha]));
            }
        }

        w.setStatusIndex(1);
        const int dev = colunaDe(w, "devolucao");
        QCOMPARE(m->headerData(dev, Qt::Horizontal).toString(), QStringLiteral("VALOR DEV."));
        // The stored refund of -50 is shown as 0,00, and the request number is shown as year,
        // slash and six digits.
        QCOMPARE(m->index(0, dev).data().toString(), QStringLiteral("0,00"));
        QCOMPARE(DM->qAdiantamento->fieldByName(QStringLiteral("devolucao"))->asFloat(), -50.0);
        QCOMPARE(m->index(0, colunaDe(w, "valor")).data().toString(), QStringLiteral("200,00"));
        QCOMPARE(m->index(0, colunaDe(w, "solicitacao")).data().toString(), QStringLiteral("2024/000004"));
        QCOMPARE(m->index(0, colunaDe(w, "tomador")).data().toString(), QStringLiteral("ANA SOUZA"));
        w.setStatusIndex(0);
        salvaPng(&w, QStringLiteral("adiantamentos.png"));
    }

    // The row indicator beside the list marks the current row, and follows it.
    void indicadorDaLinhaAtual()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QAbstractItemModel* m = w.DBGrid1->model();
        QCOMPARE(m->rowCount(), 2);
        QVERIFY(w.DBGrid1->verticalHeader()->isVisible());
        // Only the current row's vertical header has text. The header must be wider than that text
        // so the arrow is not clipped.
        const QString seta = m->headerData(0, Qt::Vertical).toString();
        QVERIFY(!seta.isEmpty());
        QCOMPARE(m->headerData(1, Qt::Vertical).toString(), QString());
        QVERIFY(w.DBGrid1->verticalHeader()->width() > w.DBGrid1->fontMetrics().horizontalAdvance(seta));
        // Moving the current record moves the arrow to row 1 and blanks row 0.
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        QCOMPARE(m->headerData(0, Qt::Vertical).toString(), QString());
        QCOMPARE(m->headerData(1, Qt::Vertical).toString(), seta);
    }

    // On a 1280-pixel screen the seventeen columns, in the window's small font, show
    // every title whole and the request numbers and names uncut.
    void gradeCabeNaLargura()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QTableView* g = w.DBGrid1;
        QHeaderView* h = g->horizontalHeader();
        QCOMPARE(g->font().pointSize(), 8);
        QCOMPARE(h->font().pointSize(), 8);
        // QFontInfo reports the family that actually renders, so widths are measured in the real
        // font, not merely the requested one.
        QCOMPARE(QFontInfo(h->font()).family(), QStringLiteral("Tahoma")); // measured in the font that renders
        QVERIFY(!h->font().bold());
        QVERIFY(g->selectionModel()->hasSelection());
        QVERIFY(!h->highlightSections()); // titles over the selected row are not drawn bold

        QAbstractItemModel* m = g->model();
        QCOMPARE(m->columnCount(), 17);
        const QFontMetrics fh(h->font());
        int total = 0;
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString titulo = m->headerData(c, Qt::Horizontal).toString();
            // Each title plus one extra "A" must fit its section, which leaves a character of
            // slack.
            QVERIFY2(fh.horizontalAdvance(titulo + u'A') <= h->sectionSize(c), qPrintable(titulo));
            total += h->sectionSize(c);
        }
        // The section widths together must fit the viewport, so the seventeen columns need no
        // horizontal scrolling.
        QVERIFY(total <= g->viewport()->width()); // no horizontal scrolling

        const QFontMetrics fg(g->font());
        // The focus frame margin plus one pixel, on each side of a cell, is the room the cell text
        // loses to the frame.
        const int margens = 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
        for (const char* campo : {"solicitacao", "tomador"}) {
            const int c = colunaDe(w, campo);
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString texto = m->index(r, c).data().toString();
                QVERIFY2(fg.horizontalAdvance(texto) + margens <= g->columnWidth(c), qPrintable(texto));
            }
        }
    }

    void exclusao()
    {
        Ambiente a;
        // The document and the trip linked to 2024000002 show that deleting the advance leaves its
        // linked rows in place.
        a.servidor.exec(QStringLiteral(
            "INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, "
            "idviagem, valorissqn)"
            " VALUES (2024000002, '2024-03-05', '1', 'REC', 'PADARIA', '', 10, 0, 0);"
            "INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, participantes)"
            " VALUES (2024000002, '2024-03-05', '2024-03-06', 'X', 'Y', 'Z', 'M', 'P');"));
        TfrmAdiantamento& w = a.abre();
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));

        // The fixture's dialogs answer in turn from this list. Answering no must leave the advance
        // in the database.
        a.dialogos->answers = {false};
        QTest::mouseClick(w.btnExcluir, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Você tem certeza de que deseja excluir?")});
        QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from adiantamento where solicitacao = 2024000002")),
                 QStringLiteral("1"));

        a.dialogos->clear();
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnExcluir, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir?"),
                                                   QStringLiteral("Registro excluído!!")}));
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 1"));
        QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from adiantamento where solicitacao = 2024000002")),
                 QStringLiteral("0"));
        QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where idsolicitacao = 2024000002")),
                 QStringLiteral("1"));
        QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from viagem where idsolicitacao = 2024000002")),
                 QStringLiteral("1"));

        // An empty list ends the deletion without a question.
        w.cmbAno->setCurrentIndex(w.cmbAno->findText(QStringLiteral("2019")));
        a.dialogos->clear();
        // The button is forced on to reach the handler with an empty list, which must return
        // before asking anything.
        w.btnExcluir->setEnabled(true);
        QTest::mouseClick(w.btnExcluir, Qt::LeftButton);
        QVERIFY(a.dialogos->entries.isEmpty());
    }

    void botoesDeOutrasJanelas()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        const QString indisponivel = QStringLiteral("Este recurso não está disponível no momento!!");
        // A purpose that needs no travel sheet.
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        QTest::mouseClick(w.btnPlanilha, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{indisponivel});
        QCOMPARE(a.dialogos->entries.last().icon, Dialogs::Icon::Information);

        // A request without a commitment.
        a.dialogos->clear();
        w.setStatusIndex(2);
        QTest::mouseClick(w.btnPlanilha, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{indisponivel});

        // The trips window gets the advance's properties once the travel sheet is available.
        int aberturas = 0;
        TfrmAdiantamento::DadosAdiantamento dados;
        // The hooks stand in for opening the other windows and record what the window passes on.
        // Both capture locals by reference, so they are cleared at the end before those locals
        // die.
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::PlanilhaViagem, [&](TfrmAdiantamento& j) {
            ++aberturas;
            dados = j.dadosAtuais();
        });
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportarCSV, [&](TfrmAdiantamento&) { ++aberturas; });
        // "CSV" under "Solicitação" does nothing.
        a.dialogos->clear();
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QCOMPARE(aberturas, 0);
        QVERIFY(a.dialogos->entries.isEmpty());

        w.setStatusIndex(0);
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000001));
        QTest::mouseClick(w.btnPlanilha, Qt::LeftButton);
        QCOMPARE(aberturas, 1);
        QCOMPARE(dados.IdSolicitacao, 2024000001);
        QCOMPARE(dados.IdSecretaria, QStringLiteral("SECRETARIA MUNICIPAL DE OBRAS E SERVIÇOS"));
        QCOMPARE(dados.Responsavel, QStringLiteral("ANA SOUZA"));
        QVERIFY(dados.Aberto);
        QCOMPARE(dados.Retirada, QDate(2024, 3, 1));
        QCOMPARE(dados.Empenho, QStringLiteral("512"));
        // Opening the travel sheet leaves the trips query open for the advance that was passed on.
        QVERIFY(DM->qViagem->active());
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QCOMPARE(aberturas, 2);
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::PlanilhaViagem, {});
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportarCSV, {});
        QVERIFY(excecoes(*a.dialogos).isEmpty());
    }

    void enterVaiAoProximoControle()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        // Keyboard focus can only be checked once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), f->mskData);
        // Return in the date box moves focus to the document type. Keypad Enter in the issuer box
        // moves on to the number, and the typed text is shown in capitals.
        QTest::keyClick(f->mskData, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), f->cmbDoc);
        f->cmbDoc->setCurrentIndex(TfraPrestContas::REC);
        emit f->cmbDoc->activated(TfraPrestContas::REC);
        f->edtRazao->setFocus();
        QTest::keyClicks(f->edtRazao, QStringLiteral("abc"));
        QTest::keyClick(f->edtRazao, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(QApplication::focusWidget(), f->edtNumDoc);
        QCOMPARE(f->edtRazao->text(), QStringLiteral("ABC"));
    }

    void fechamentoDaJanela()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        QVERIFY(DM->qAdiantamento->active());
        // While Sair is false, close is refused with a message and the window stays.
        Sair = false;
        QVERIFY(!w.close());
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Você deve finalizar para sair!!")});
        QVERIFY(a.janela);
        Sair = true;
        QVERIFY(w.close());
        // Sending the posted DeferredDelete events destroys the closed window now, so both window
        // pointers must already be null. Every query of the data module must be closed by then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!a.janela);
        QVERIFY(!frmAdiantamento);
        for (ClientDataSet* q : DM->Consultas())
            QVERIFY2(!q->active(), qPrintable(q->objectName()));
    }

    void portaFtpInvalidaVaiAoTratamentoDeErros()
    {
        Ambiente a;
        // An FTP port that is not a number goes to the error handling. It must show exactly one
        // exception naming the value, and the window still opens.
        a.pasta.writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\n[ftp]\nport=vinte\n").arg(a.servidor.port()));
        TfrmAdiantamento& w = a.abre();
        QCOMPARE(excecoes(*a.dialogos).size(), 1);
        QVERIFY(excecoes(*a.dialogos).first().contains(QStringLiteral("vinte")));
        QVERIFY(w.isVisible());
    }
};

// Expands to the test program's entry point, which runs this class's slots.
ADVANCES_TEST_MAIN(TestAdiantamento)

#include "test_adiantamento.moc"
