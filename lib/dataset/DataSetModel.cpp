/*
 * Presents a ClientDataSet as a flat table model. It relays the dataset's reset, row insert, row
 * remove and row change signals as the model's begin/end and dataChanged notifications, so views
 * stay in step with the rows. Columns are Field pointers, taken from the wanted names or, when
 * none are set, from the visible fields. They are rebuilt at every reset, because an open may
 * build the fields anew. Cells read the dataset by row number. An edit through setData moves the
 * cursor, edits, sets and posts. DataSource holds one such model, created on first request.
 */
#include "DataSetModel.h"

DataSetModel::DataSetModel(ClientDataSet* dataSet, QObject* parent) : QAbstractTableModel(parent), dataSet_(dataSet)
{
    // Columns must exist before a view first asks; the reset handler repeats this because the
    // Field objects may have been replaced.
    rebuildColumns();
    // The columns are rebuilt between beginResetModel and endResetModel, while no view holds
    // indexes that point at the old Field pointers.
    connect(dataSet, &ClientDataSet::aboutToReset, this, [this] { beginResetModel(); });
    connect(dataSet, &ClientDataSet::reset, this, [this] {
        rebuildColumns();
        endResetModel();
    });
    // Each dataset notice names a single row, so every begin/end pair is passed through for that
    // one row; each begin must be followed by its end for the view's bookkeeping to stay right.
    connect(dataSet, &ClientDataSet::rowAboutToBeInserted, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(dataSet, &ClientDataSet::rowInserted, this, [this](int) { endInsertRows(); });
    connect(dataSet, &ClientDataSet::rowAboutToBeRemoved, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(dataSet, &ClientDataSet::rowRemoved, this, [this](int) { endRemoveRows(); });
    connect(dataSet, &ClientDataSet::rowChanged, this, [this](int row) {
        // A row change refreshes every column of that row; with no columns the last index would be
        // column -1, hence the guard.
        if (!columns_.isEmpty())
            emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
    });
    // A lookup source change can alter lookup cells in any row, so the whole table is announced as
    // changed.
    connect(dataSet, &ClientDataSet::lookupSourceChanged, this, [this] {
        if (!columns_.isEmpty() && rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, int(columns_.size()) - 1));
    });
}

void DataSetModel::setColumns(const QStringList& fieldNames)
{
    // A full reset rather than column inserts and removals, since the new list may share nothing
    // with the old one.
    beginResetModel();
    wanted_ = fieldNames;
    rebuildColumns();
    endResetModel();
}

void DataSetModel::rebuildColumns()
{
    columns_.clear();
    if (!dataSet_)
        return;
    // Without chosen names, every visible field in dataset order: fields A, B (hidden), C give
    // columns A and C.
    if (wanted_.isEmpty()) {
        for (int i = 0; i < dataSet_->fieldCount(); ++i)
            if (dataSet_->field(i)->visible)
                columns_ << dataSet_->field(i);
    } else {
        // Chosen names keep their given order; names the dataset lacks are skipped, so the column
        // count can be lower than the list's size.
        for (const QString& name : wanted_)
            if (Field* f = dataSet_->findField(name))
                columns_ << f;
    }
}

Field* DataSetModel::fieldAt(int column) const
{
    return column >= 0 && column < columns_.size() ? columns_[column] : nullptr;
}

int DataSetModel::columnOf(const QString& fieldName) const
{
    // Case-insensitive match against the shown columns only; -1 for a field that exists but is not
    // shown.
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i]->name.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: any valid parent has no children.
    return parent.isValid() || !dataSet_ ? 0 : dataSet_->recordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !dataSet_)
        return {};
    const Field* f = fieldAt(index.column());
    if (!f)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return dataSet_->displayText(index.row(), f);
    case Qt::EditRole:
        return dataSet_->value(index.row(), f);
    // Integer, large-integer and float fields are right-aligned; every other type is left-aligned.
    case Qt::TextAlignmentRole:
        if (f->type == FieldType::Integer || f->type == FieldType::LargeInt || f->type == FieldType::Float)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only text fields report their size; any other type answers 0 so grid sizing falls back to
    // its own rule.
    if (orientation == Qt::Horizontal && role == FieldSizeRole) {
        const Field* f = fieldAt(section);
        if (!f)
            return {};
        return f->type == FieldType::Text ? f->size : 0;
    }
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        const Field* f = fieldAt(section);
        return f ? (f->displayLabel.isEmpty() ? f->name : f->displayLabel) : QVariant();
    }
    // Row headers show no text.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return QVariant();
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    const Field* f = fieldAt(index.column());
    // The same three checks that setData repeats: editing switched on, and a field that is neither
    // read-only nor a lookup.
    if (editable_ && f && !f->readOnly && !f->isLookup())
        fl |= Qt::ItemIsEditable;
    return fl;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !editable_ || !dataSet_ || !index.isValid())
        return false;
    Field* f = fieldAt(index.column());
    if (!f || f->readOnly || f->isLookup())
        return false;
    // setRecNo is 1-based, hence the +1; moving first posts or cancels a pending insert or edit of
    // another row, by the dataset's navigation rule.
    dataSet_->setRecNo(index.row() + 1);
    dataSet_->edit();
    f->setValue(value);
    // post only caches the change; nothing reaches the server until applyUpdates.
    dataSet_->post();
    return true;
}

DataSource::DataSource(ClientDataSet* dataSet, bool autoEdit, QObject* parent) : QObject(parent), dataSet_(dataSet)
{
    // The switch is stored on the dataset, so every source bound to that dataset shares it and the
    // last value set wins.
    dataSet->setAutoEdit(autoEdit);
}

void DataSource::setAutoEdit(bool on)
{
    if (dataSet_)
        dataSet_->setAutoEdit(on);
}

DataSetModel* DataSource::model()
{
    // Created on the first call and parented to this source; later calls return the same model.
    if (!model_ && dataSet_)
        model_ = new DataSetModel(dataSet_, this);
    return model_;
}
