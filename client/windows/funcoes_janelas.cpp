// uFuncoes: the routines of grids (they need widgets, so they build with the windows).
#include "uFuncoes.h"

#include "DataSetModel.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <vector>

// ---- Grids ----------------------------------------------------------------------------

// The grids of the client show the dataset model, which answers this role.
static_assert(FieldSizeRole == DataSetModel::FieldSizeRole);

void DimensionarGrid(QTableView* dbg)
{
    const QAbstractItemModel* model = dbg->model();
    if (!model)
        return;
    const QFontMetrics fm(dbg->font());
    struct Column {
        int index;
        int width;
        int weight;
    };
    std::vector<Column> columns;
    int sumWidths = 0;
    int sumWeights = 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (dbg->isColumnHidden(c))
            continue;
        const QString caption = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        dbg->setColumnWidth(c, fm.horizontalAdvance(caption + QLatin1Char('A')));
        const int width = dbg->columnWidth(c);
        const QVariant size = model->headerData(c, Qt::Horizontal, FieldSizeRole);
        const int weight = size.isValid() ? size.toInt() + 15 : 1;
        columns.push_back({c, width, weight});
        sumWidths += width;
        sumWeights += weight;
    }
    if (sumWeights == 0)
        return;
    // The viewport already leaves out the row header; grid lines lie inside the sections.
    const int spare = dbg->viewport()->width() - sumWidths;
    for (const Column& col : columns)
        dbg->setColumnWidth(col.index, std::max(0, col.width + int(qint64(col.weight) * spare / sumWeights)));
}
