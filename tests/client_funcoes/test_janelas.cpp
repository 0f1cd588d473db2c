// Grid column sizing and the one MDI child window, on real widgets (offscreen).
#include "DataSetModel.h"
#include "uFuncoes.h"

#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

struct Col {
    const char* caption;
    int fieldSize; // -1: a column without a field
};

// A grid over a model whose header tells each column's field size, as the dataset model does.
struct Grid {
    explicit Grid(const std::vector<Col>& cols, int width)
        : model(3, int(cols.size()))
    {
        for (int c = 0; c < int(cols.size()); ++c) {
            model.setHeaderData(c, Qt::Horizontal, QString::fromUtf8(cols[c].caption));
            if (cols[c].fieldSize >= 0)
                model.setHeaderData(c, Qt::Horizontal, cols[c].fieldSize, FieldSizeRole);
        }
        view.setModel(&model);
        view.resize(width, 200);
        view.show();
        view.horizontalHeader()->setMinimumSectionSize(0);
        view.horizontalHeader()->setStretchLastSection(false);
    }
    int captionWidth(int c) const
    {
        return QFontMetrics(view.font()).horizontalAdvance(model.headerData(c, Qt::Horizontal).toString() + "A");
    }
    QStandardItemModel model;
    QTableView view;
};

int weight(const Col& c) { return c.fieldSize >= 0 ? c.fieldSize + 15 : 1; }

} // namespace

TEST(DimensionarGrid, SharesTheSpareWidthInProportionToTheFieldSizes)
{
    const std::vector<Col> cols = {{"Solicitação", 0}, {"Responsável", 100}, {"Finalidade", 40}, {"Sel", -1}};
    Grid g(cols, 900);
    DimensionarGrid(&g.view);

    const int viewport = g.view.viewport()->width();
    int captions = 0, weights = 0, total = 0;
    for (int c = 0; c < int(cols.size()); ++c) {
        captions += g.captionWidth(c);
        weights += weight(cols[c]);
        total += g.view.columnWidth(c);
    }
    const int spare = viewport - captions;
    ASSERT_GT(spare, 0);
    for (int c = 0; c < int(cols.size()); ++c) {
        const int extra = g.view.columnWidth(c) - g.captionWidth(c);
        EXPECT_EQ(extra, weight(cols[c]) * spare / weights) << cols[c].caption;
    }
    // The columns fill the grid but for the pixels the truncation leaves over.
    EXPECT_LE(total, viewport);
    EXPECT_GT(total, viewport - int(cols.size()));
    // The wide text field got by far the largest share.
    EXPECT_GT(g.view.columnWidth(1), g.view.columnWidth(0) + spare / 2);
}

TEST(DimensionarGrid, CaptionsWiderThanTheGridShrinkEveryColumnByItsWeight)
{
    const std::vector<Col> cols = {{"Número da Solicitação do Empenho", 10}, {"Nome do Responsável pelo Adiantamento", 60},
                                   {"Valor", 0}};
    Grid g(cols, 160);
    DimensionarGrid(&g.view);
    const int viewport = g.view.viewport()->width();
    int captions = 0, weights = 0;
    for (int c = 0; c < int(cols.size()); ++c) {
        captions += g.captionWidth(c);
        weights += weight(cols[c]);
    }
    const int spare = viewport - captions;
    ASSERT_LT(spare, 0);
    for (int c = 0; c < int(cols.size()); ++c) {
        EXPECT_LT(g.view.columnWidth(c), g.captionWidth(c)) << cols[c].caption;
        // A share larger than the caption leaves the column at zero, never below.
        EXPECT_EQ(g.view.columnWidth(c), std::max(0, g.captionWidth(c) + weight(cols[c]) * spare / weights));
    }
}

TEST(DimensionarGrid, OverTheDataSetModelTheFieldsGiveTheWeights)
{
    ClientDataSet ds(QStringLiteral("qAdiantamento"));
    Field* solicitacao = ds.addField(QStringLiteral("solicitacao"), FieldType::Integer);
    solicitacao->displayLabel = QStringLiteral("Solicitação");
    ds.addField(QStringLiteral("nome"), FieldType::Text, 100)->displayLabel = QStringLiteral("Responsável");
    ds.addField(QStringLiteral("fechar_em"), FieldType::Date)->displayLabel = QStringLiteral("Prestar até");
    ds.addField(QStringLiteral("status"), FieldType::Text, 1)->displayLabel = QStringLiteral("Situação");
    DataSetModel model(&ds);
    QTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setMinimumSectionSize(0);
    view.resize(1000, 300);
    view.show();
    ASSERT_EQ(model.columnCount(), 4);

    DimensionarGrid(&view);
    const QFontMetrics fm(view.font());
    const int weights[] = {15, 115, 15, 16};
    int captions = 0;
    for (int c = 0; c < 4; ++c)
        captions += fm.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString() + "A");
    const int spare = view.viewport()->width() - captions;
    for (int c = 0; c < 4; ++c) {
        const int caption = fm.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString() + "A");
        EXPECT_EQ(view.columnWidth(c), caption + weights[c] * spare / 161) << c;
    }
}

TEST(DimensionarGrid, HiddenColumnsAndAGridWithoutColumnsAreLeftAlone)
{
    Grid g({{"Código", 0}, {"Descrição", 50}}, 600);
    g.view.setColumnHidden(0, true);
    DimensionarGrid(&g.view);
    EXPECT_EQ(g.view.columnWidth(1), g.view.viewport()->width());

    QTableView empty;
    QStandardItemModel none(0, 0);
    empty.setModel(&none);
    DimensionarGrid(&empty); // nothing to size, nothing to fail
    QTableView noModel;
    DimensionarGrid(&noModel);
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
