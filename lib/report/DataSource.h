#pragma once
// What the engine reads rows through: a data set the program offers to its layouts under
// a name. A master-data band walks its rows; anywhere else a field reads the source's
// current row.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace report {

class DataSource {
public:
    virtual ~DataSource() = default;
    virtual int rowCount() const = 0;
    // The row read outside a master-data band over this source; -1 when there is none.
    virtual int currentRow() const = 0;
    // Index of the field, letter case ignored; -1 when the source has no such field.
    virtual int fieldIndex(const QString& name) const = 0;
    // Raw value (numbers, dates, texts); null when empty.
    virtual QVariant value(int row, int field) const = 0;
    // The value as the source shows it (its display format); the engine's own default
    // text of the value unless a source knows better.
    virtual QString displayText(int row, int field) const;
};

// The engine's default text of a value: numbers with a decimal comma and up to 15
// significant digits, dates dd/mm/yyyy, date-times dd/mm/yyyy hh:mm:ss, null as "".
QString defaultText(const QVariant& value);

// Rows held in memory: for values the program computes, tests and benchmarks.
class TableDataSource : public DataSource {
public:
    explicit TableDataSource(QStringList fieldNames = {}) : fields_(std::move(fieldNames)) {}
    void setFields(const QStringList& names) { fields_ = names; }
    void addRow(const QVariantList& values) { rows_.append(values); }
    void clear() { rows_.clear(); }
    void setCurrentRow(int row) { current_ = row; }

    int rowCount() const override { return int(rows_.size()); }
    int currentRow() const override { return rows_.isEmpty() ? -1 : qBound(0, current_, int(rows_.size()) - 1); }
    int fieldIndex(const QString& name) const override;
    QVariant value(int row, int field) const override;

private:
    QStringList fields_;
    QVector<QVariantList> rows_;
    int current_ = 0;
};

} // namespace report
