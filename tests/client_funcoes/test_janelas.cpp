// Grid column sizing and the one MDI child window, on real widgets (offscreen).
#include "DataSetModel.h"
#include "FonteTahoma.h"
#include "uFuncoes.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The grids are measured in the font the windows are laid out for: Tahoma (fonts-wine's
// Tahoma-metric face) at 11 pixels, as Tahoma 8 shows on the original desktop.
QFont tahoma11()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    return f;
}

struct Col {
    const char* caption;
    int fieldSize; // -1: a column without a field
};

// A grid over a model whose header tells each column's field size, as the dataset model does;
// no frame and no row header, so that the viewport is as wide as the grid.
struct Grid {
    explicit Grid(const std::vector<Col>& cols, int width) : model(3, int(cols.size()))
    {
        EXPECT_TRUE(CarregarFonteTahoma());
        for (int c = 0; c < int(cols.size()); ++c) {
            model.setHeaderData(c, Qt::Horizontal, QString::fromUtf8(cols[c].caption));
            if (cols[c].fieldSize >= 0)
                model.setHeaderData(c, Qt::Horizontal, cols[c].fieldSize, FieldSizeRole);
        }
        view.setModel(&model);
        view.setFont(tahoma11());
        view.setFrameShape(QFrame::NoFrame);
        view.verticalHeader()->hide();
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(width, 200);
        view.show();
        view.horizontalHeader()->setMinimumSectionSize(0);
        view.horizontalHeader()->setStretchLastSection(false);
    }
    int captionWidth(int c) const
    {
        return QFontMetrics(view.font()).horizontalAdvance(model.headerData(c, Qt::Horizontal).toString() + "A");
    }
    std::vector<int> widths() const
    {
        std::vector<int> out;
        for (int c = 0; c < model.columnCount(); ++c)
            out.push_back(view.columnWidth(c));
        return out;
    }
    QStandardItemModel model;
    QTableView view;
};

} // namespace

// Runs before anything in this program loads the font.
TEST(CarregarFonteTahoma, WithoutTheFontFileTheSubstituteStaysAndAWarningSaysWhy)
{
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        << "a Tahoma is installed or was loaded before this test: it cannot see the missing file";
    QTemporaryDir vazia;
    static QStringList avisos;
    avisos.clear();
    const auto anterior = qInstallMessageHandler([](QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
        if (tipo == QtWarningMsg)
            avisos << texto;
    });
    const bool carregada = CarregarFonteTahoma(vazia.path());
    qInstallMessageHandler(anterior);
    EXPECT_FALSE(carregada);
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_EQ(avisos[0], QStringLiteral("Fonte Tahoma não encontrada em %1/tahoma.ttf (pacote fonts-wine): as janelas "
                                        "usam a fonte substituta do sistema e alguns textos podem não caber.")
                             .arg(vazia.path()));
    EXPECT_NE(QFontInfo(tahoma11()).family(), QStringLiteral("Tahoma"));
}

TEST(CarregarFonteTahoma, TheInstalledTahomaMetricFontIsTheOneThatRenders)
{
    ASSERT_TRUE(CarregarFonteTahoma()) << "fonts-wine is not installed (scripts/install-deps.sh installs it)";
    EXPECT_TRUE(CarregarFonteTahoma()); // a second call finds it loaded
    const QFontInfo normal(tahoma11());
    EXPECT_EQ(normal.family(), QStringLiteral("Tahoma"));
    EXPECT_FALSE(normal.bold());
    QFont negrito = tahoma11();
    negrito.setBold(true);
    EXPECT_EQ(QFontInfo(negrito).family(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(QFontInfo(negrito).bold());
    // Bold reads as bold: the same caption carries clearly more ink than in the regular face.
    auto tinta = [](QFont fonte) {
        fonte.setPixelSize(19);
        QImage imagem(240, 30, QImage::Format_RGB32);
        imagem.fill(Qt::white);
        QPainter p(&imagem);
        p.setFont(fonte);
        p.setPen(Qt::black);
        p.drawText(4, 22, QStringLiteral("SERVIDOR"));
        p.end();
        int escuros = 0;
        for (int y = 0; y < imagem.height(); ++y)
            for (int x = 0; x < imagem.width(); ++x)
                escuros += qGray(imagem.pixel(x, y)) < 128;
        return escuros;
    };
    EXPECT_GT(tinta(negrito) * 10, tinta(tahoma11()) * 13);
    // Tahoma's own advances at 11 pixels (DejaVu Sans, the usual substitute, is wider).
    const QFontMetrics fm(tahoma11());
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("Solicitação")), 51);
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("3.000,00")), 43);
}

TEST(DimensionarGrid, SharesTheSpareWidthInProportionToTheFieldSizes)
{
    Grid g({{"Solicitação", 0}, {"Responsável", 100}, {"Finalidade", 40}, {"Sel", -1}}, 900);
    ASSERT_EQ(g.view.viewport()->width(), 900);
    // Each caption with one "A" more, in Tahoma 11 px: 200 pixels, so 700 to share.
    EXPECT_EQ((std::vector<int>{g.captionWidth(0), g.captionWidth(1), g.captionWidth(2), g.captionWidth(3)}),
              (std::vector<int>{58, 66, 55, 21}));
    DimensionarGrid(&g.view);
    // Weights 15, 115, 55 and 1 (186 in all): 700 * 15 / 186 = 56.5 -> 56, then 432, 206 and 3;
    // the 3 pixels the truncation leaves stay empty.
    EXPECT_EQ(g.widths(), (std::vector<int>{58 + 56, 66 + 432, 55 + 206, 21 + 3}));
}

TEST(DimensionarGrid, CaptionsWiderThanTheGridShrinkEveryColumnByItsWeight)
{
    Grid g({{"Número da Solicitação do Empenho", 10}, {"Nome do Responsável pelo Adiantamento", 60}, {"Valor", 0}},
           160);
    // 418 pixels of captions in a grid of 160: 258 to take away.
    EXPECT_EQ((std::vector<int>{g.captionWidth(0), g.captionWidth(1), g.captionWidth(2)}),
              (std::vector<int>{179, 208, 31}));
    DimensionarGrid(&g.view);
    // Weights 25, 75 and 15 (115): -258 * 25 / 115 = -56.1 -> -56, then -168 and -33; the
    // last column would go below zero and stays at zero.
    EXPECT_EQ(g.widths(), (std::vector<int>{179 - 56, 208 - 168, 0}));
}

// A grid too narrow for its amounts, dates and codes: their columns get their widest value's
// width from the long texts' columns, which keep at least their captions; when those cannot
// give enough, the short columns still show whole values and the grid scrolls.
TEST(DimensionarGrid, ShortFieldsShowWholeValuesTakenFromTheLongTexts)
{
    const std::vector<Col> cols{{"Responsável", 200}, {"Secretaria", 200}, {"Valor", 0}, {"OP", 10}, {"Sel", -1}};
    const std::vector<const char*> linha{"FRANCISCA SILVA LIMA", "SECRETARIA MUNICIPAL DE ADMINISTRAÇÃO", "3.000,00",
                                         "2062", ""};
    for (const int largura : {330, 260, 150}) {
        Grid g(cols, largura);
        for (int c = 0; c < int(cols.size()); ++c)
            g.model.setData(g.model.index(1, c), QString::fromUtf8(linha[c]));
        g.model.setData(g.model.index(2, 2), QStringLiteral("500,00"));
        DimensionarGrid(&g.view);
        const std::vector<int> w = g.widths();
        const QFontMetrics fm(g.view.font());
        for (const int c : {2, 3})
            EXPECT_GT(w[c], fm.horizontalAdvance(QString::fromUtf8(linha[c])))
                << "largura " << largura << ", coluna " << c;
        const int soma = std::accumulate(w.begin(), w.end(), 0);
        if (largura >= 260) {
            EXPECT_LE(soma, largura) << "the long texts gave what the short fields needed";
            EXPECT_GE(w[0], g.captionWidth(0)) << largura;
            EXPECT_GE(w[1], g.captionWidth(1)) << largura;
        } else {
            EXPECT_GT(soma, largura) << "no room left: the grid scrolls rather than cut an amount";
        }
    }
}

TEST(DimensionarGrid, OverTheDataSetModelTheFieldsGiveTheWeights)
{
    ASSERT_TRUE(CarregarFonteTahoma());
    ClientDataSet ds(QStringLiteral("qAdiantamento"));
    Field* solicitacao = ds.addField(QStringLiteral("solicitacao"), FieldType::Integer);
    solicitacao->displayLabel = QStringLiteral("Solicitação");
    ds.addField(QStringLiteral("nome"), FieldType::Text, 100)->displayLabel = QStringLiteral("Responsável");
    ds.addField(QStringLiteral("fechar_em"), FieldType::Date)->displayLabel = QStringLiteral("Prestar até");
    ds.addField(QStringLiteral("status"), FieldType::Text, 1)->displayLabel = QStringLiteral("Situação");
    DataSetModel model(&ds);
    QTableView view;
    view.setModel(&model);
    view.setFont(tahoma11());
    view.setFrameShape(QFrame::NoFrame);
    view.verticalHeader()->hide();
    view.horizontalHeader()->setMinimumSectionSize(0);
    view.resize(1000, 300);
    view.show();
    ASSERT_EQ(model.columnCount(), 4);
    ASSERT_EQ(view.viewport()->width(), 1000);

    const QFontMetrics fm(view.font());
    std::vector<int> captions;
    for (int c = 0; c < 4; ++c)
        captions.push_back(fm.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString() + "A"));
    EXPECT_EQ(captions, (std::vector<int>{58, 66, 59, 48})); // 231 pixels: 769 to share

    DimensionarGrid(&view);
    std::vector<int> widths;
    for (int c = 0; c < 4; ++c)
        widths.push_back(view.columnWidth(c));
    // Integer and date fields weigh 15, the 100-letter name 115, the 1-letter status 16 (161):
    // 769 * 15 / 161 = 71.6 -> 71, then 549, 71 and 76.
    EXPECT_EQ(widths, (std::vector<int>{58 + 71, 66 + 549, 59 + 71, 48 + 76}));
}

TEST(DimensionarGrid, HiddenColumnsAndAGridWithoutColumnsAreLeftAlone)
{
    Grid g({{"Código", 0}, {"Descrição", 50}}, 600);
    g.view.setColumnWidth(0, 77);
    g.view.setColumnHidden(0, true);
    DimensionarGrid(&g.view);
    EXPECT_EQ(g.view.columnWidth(1), 600);
    g.view.setColumnHidden(0, false);
    EXPECT_EQ(g.view.columnWidth(0), 77); // the hidden column kept its width

    // Every column hidden: nothing to share, nothing changes.
    g.view.setColumnHidden(0, true);
    g.view.setColumnHidden(1, true);
    DimensionarGrid(&g.view);
    g.view.setColumnHidden(0, false);
    g.view.setColumnHidden(1, false);
    EXPECT_EQ(g.widths(), (std::vector<int>{77, 600}));

    QTableView noModel;
    DimensionarGrid(&noModel);
    EXPECT_EQ(noModel.horizontalHeader()->count(), 0);
}

TEST(OpenForm, CreatesTheChildWindowOnce)
{
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    int created = 0;
    QLabel* frm = nullptr;
    const auto factory = [&] {
        ++created;
        return new QLabel(QStringLiteral("Adiantamentos"));
    };
    EXPECT_FALSE(OpenForm(&area, frm, factory));
    ASSERT_NE(frm, nullptr);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(area.subWindowList().size(), 1);
    EXPECT_EQ(area.subWindowList().first()->widget(), frm);
    EXPECT_TRUE(frm->isVisible());

    QLabel* again = nullptr;
    EXPECT_TRUE(OpenForm(&area, again, factory));
    EXPECT_EQ(again, nullptr) << "nothing stored on the second call";
    EXPECT_EQ(created, 1);
    EXPECT_EQ(area.subWindowList().size(), 1);
}

TEST(OpenForm, AChildOfAnyClassBlocksIt)
{
    QMdiArea area;
    area.addSubWindow(new QLabel(QStringLiteral("outra")))->show();
    QPointer<QTableView> frm;
    EXPECT_TRUE(OpenForm(&area, frm, [] { return new QTableView; }));
    EXPECT_TRUE(frm.isNull());

    QMdiArea fresh;
    QTableView* grid = nullptr;
    EXPECT_FALSE(OpenForm(&fresh, grid)); // default construction
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(fresh.subWindowList().first()->widget(), grid);
}
