/*
 * Makes a ClientDataSet usable as a DataSource by passing each call on to it. A null data set
 * answers like an empty source: no rows, current row -1, field -1, null values and empty texts.
 * rowCount and currentRow give the same answer for an inactive set. value and displayText check
 * the field index and pass the row on as given.
 */
#include "ClientDataSetSource.h"

#include "ClientDataSet.h"

namespace report {

int ClientDataSetSource::rowCount() const
{
    return dataSet_ && dataSet_->active() ? dataSet_->recordCount() : 0;
}

int ClientDataSetSource::currentRow() const
{
    return dataSet_ && dataSet_->active() ? dataSet_->currentRow() : -1;
}

int ClientDataSetSource::fieldIndex(const QString& name) const
{
    const Field* f = dataSet_ ? dataSet_->findField(name) : nullptr;
    return f ? f->index() : -1;
}

QVariant ClientDataSetSource::value(int row, int field) const
{
    if (!dataSet_ || field < 0 || field >= dataSet_->fieldCount())
        return {};
    return dataSet_->value(row, dataSet_->field(field));
}

QString ClientDataSetSource::displayText(int row, int field) const
{
    if (!dataSet_ || field < 0 || field >= dataSet_->fieldCount())
        return {};
    return dataSet_->displayText(row, dataSet_->field(field));
}

} // namespace report
