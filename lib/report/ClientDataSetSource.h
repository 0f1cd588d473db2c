#pragma once
// The client's datasets as report data sources: the rows as read, the current row for
// fields read outside a master-data band, and the fields' display formats.
#include "DataSource.h"

class ClientDataSet;

namespace report {

class ClientDataSetSource : public DataSource {
public:
    explicit ClientDataSetSource(const ClientDataSet* dataSet) : dataSet_(dataSet) {}

    int rowCount() const override;
    int currentRow() const override;
    int fieldIndex(const QString& name) const override;
    QVariant value(int row, int field) const override;
    QString displayText(int row, int field) const override;

private:
    const ClientDataSet* dataSet_;
};

} // namespace report
