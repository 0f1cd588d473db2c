#pragma once
// The grid side of a dataset: a table model whose columns are the dataset's visible
// fields, formatted by their definitions, and the data source that windows bind their
// grids and controls to (with the AutoEdit switch of the original data sources).
#include "ClientDataSet.h"

#include <QAbstractTableModel>
#include <QPointer>

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(ClientDataSet* dataSet, QObject* parent = nullptr);

    // Horizontal header role answering a column's declared field size (a text field's
    // length, 0 for other types): what the client's grid sizing asks for.
    static constexpr int FieldSizeRole = Qt::UserRole + 0x4d46;

    ClientDataSet* dataSet() const { return dataSet_; }
    // Columns shown, by field name; all visible fields when empty.
    void setColumns(const QStringList& fieldNames);
    Field* fieldAt(int column) const;
    int columnOf(const QString& fieldName) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the field's display text; EditRole: the raw value; right-aligned numbers.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Cells are editable only where editing was switched on; a change edits and posts the row.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void setEditable(bool on) { editable_ = on; }

private:
    void rebuildColumns();

    QPointer<ClientDataSet> dataSet_;
    QStringList wanted_;
    QList<Field*> columns_;
    bool editable_ = false;
};

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(ClientDataSet* dataSet, bool autoEdit = true, QObject* parent = nullptr);

    ClientDataSet* dataSet() const { return dataSet_; }
    bool autoEdit() const { return dataSet_ && dataSet_->autoEdit(); }
    void setAutoEdit(bool on);
    // One model per data source, shared by every grid that shows it.
    DataSetModel* model();

private:
    QPointer<ClientDataSet> dataSet_;
    DataSetModel* model_ = nullptr;
};
