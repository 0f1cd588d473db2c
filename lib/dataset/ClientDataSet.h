#pragma once
// The client's SQL dataset over the data server's pooler: field definitions with their
// flags and formats, SQL text with typed parameters, the browse/insert/edit states, row
// navigation, a cache of posted changes sent in one apply, lookup fields resolved in
// other datasets and aggregates over the rows. Change notifications let the grid model
// and the bound widgets follow.
#include "Failure.h"
#include "Wire.h"

#include <QBitArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <stdexcept>
#include <vector>

namespace transport {
class SqlConnection;
}

class ClientDataSet;

using FieldType = wire::FieldType;

// Misuse of a dataset (closed, not in edit mode, unknown field) or a read that the data
// server refused; what() is UTF-8.
// Whether some dataset is waiting for the data server: busyChanged(true) when the first
// request starts, busyChanged(false) when the last one has ended. The application shows
// it (the SQL-wait cursor); the library shows nothing itself.
class DataSetActivity : public QObject {
    Q_OBJECT
public:
    static DataSetActivity& instance();
    bool busy() const { return depth_ > 0; }

    // A request's span: the activity is busy while one of these lives.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

signals:
    void busyChanged(bool busy);

private:
    DataSetActivity() = default;
    int depth_ = 0;
};

class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString& message, transport::Failure failure = {})
        : std::runtime_error(message.toStdString()), failure_(failure)
    {}
    QString message() const { return QString::fromUtf8(what()); }
    // For a read or statement that did not come back: whether the data server refused it,
    // never received it, or may have carried it out with no answer reaching us.
    const transport::Failure& failure() const { return failure_; }

private:
    transport::Failure failure_;
};

class Field {
public:
    // Definition (set before the first open; the server's key and auto-increment flags are
    // added at every open).
    QString name;
    FieldType type = FieldType::Text;
    int size = 0;          // text: the longest value kept (longer values are cut); 0 = unbounded
    bool required = false; // describes the table; posting does not check it
    bool key = false;      // sent as the row's key when changes are written
    bool autoInc = false;  // assigned by the database
    bool readOnly = false;
    bool currency = false; // shown in the currency format
    bool visible = true;
    QString displayLabel;  // grid caption; the name when empty
    QString displayFormat; // numbers: FormatFloat syntax; dates: Qt date format
    QString editMask;      // "mask;save-literals;blank"
    int displayWidth = 0;  // characters, 0 = from the size

    // Lookup fields: the value of `lookupResultField` in the row of `lookupDataSet` whose
    // `lookupKeyField` equals this dataset's `keyField`; null when that dataset is closed or
    // no row matches.
    bool isLookup() const { return lookup; }
    bool lookup = false;
    QPointer<ClientDataSet> lookupDataSet;
    QString lookupKeyField;
    QString keyField;
    QString lookupResultField;

    // Flags the server reported at the latest open.
    bool serverPrimaryKey = false;
    // The table the column comes from, as the latest open reported it (empty for an
    // expression): a column of another table of a join is never written to the update table.
    QString table;
    bool isKey() const { return key || serverPrimaryKey; }

    ClientDataSet* dataSet() const { return dataSet_; }
    int index() const { return index_; } // position among the dataset's fields

    // Value in the current row (lookups resolved); null when the dataset is empty or closed.
    QVariant value() const;
    bool isNull() const;
    QString asString() const; // numbers and dates as pt-BR text, null as ""
    int asInteger() const;    // null as 0
    qint64 asLargeInt() const;
    double asFloat() const; // null as 0
    QDate asDate() const;
    QDateTime asDateTime() const;
    bool asBoolean() const;
    // The value as shown (display format, currency, edit mask, pt-BR dates and numbers).
    QString displayText() const;
    QString displayTextOf(const QVariant& v) const;

    // Writes to the current row; the dataset must be in insert or edit state.
    void setValue(const QVariant& v);
    void setAsString(const QString& s); // parsed by type (pt-BR numbers and dates); "" = null for non-text
    void setAsInteger(qint64 v) { setValue(QVariant::fromValue(v)); }
    void setAsFloat(double v) { setValue(v); }
    void setAsDate(const QDate& d) { setValue(d); }
    void clear() { setValue(QVariant()); }

    // The value converted to this field's type (text cut to size); throws DataSetError on
    // a value that does not convert.
    QVariant coerce(const QVariant& v) const;

private:
    friend class ClientDataSet;
    ClientDataSet* dataSet_ = nullptr;
    int index_ = -1;
    int column_ = -1; // slot in the row storage; -1 for lookup fields
    // Lookups: the fields named above, resolved once per generation of both field lists.
    struct Resolved {
        quint64 ownGeneration = ~0ull, sourceGeneration = ~0ull;
        const Field* key = nullptr;
        const Field* sourceKey = nullptr;
        const Field* result = nullptr;
    };
    mutable Resolved resolved_;
};

class QueryParam {
public:
    QString name;
    FieldType type = FieldType::Text; // declared as text until set with a typed value
    QVariant value;

    bool isNull() const { return !value.isValid() || value.isNull(); }
    void clear() { value = QVariant(); }
    void setValue(const QVariant& v);
    void setAsInteger(qint64 v)
    {
        type = FieldType::Integer;
        value = QVariant::fromValue(v);
    }
    void setAsFloat(double v)
    {
        type = FieldType::Float;
        value = v;
    }
    void setAsString(const QString& v)
    {
        type = FieldType::Text;
        value = v;
    }
    void setAsDate(const QDate& v)
    {
        type = FieldType::Date;
        value = v;
    }
    QString asString() const;
    wire::Param toWire() const;
};

// What the database must hold for a change to be written, checked by the data server inside
// the apply's transaction: the rows of `table` whose columns equal the values of `where`
// (a null value: IS NULL) are some, none or exactly `count`; with `sumField`, the sum of that
// column over them equals `sum` to the cent. `message` is what the user reads when it fails.
struct SaveCondition {
    using Rows = wire::Condition::Rows;
    QString table;
    QList<QPair<QString, QVariant>> where;
    Rows rows = Rows::Some;
    qint64 count = 0;
    QString sumField;
    double sum = 0;
    QString message;
};

// What the next change of a dataset carries beyond its own values: the fields whose values
// as read the row must still hold (besides those it changes), and conditions on the database.
struct ChangeGuard {
    QStringList match;
    QList<SaveCondition> conditions;
};

class ClientDataSet : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Insert, Edit };
    enum LocateOption { NoLocateOptions = 0, CaseInsensitive = 1, PartialKey = 2 };

    explicit ClientDataSet(const QString& name = {}, QObject* parent = nullptr);
    ~ClientDataSet() override;

    void setConnection(transport::SqlConnection* connection) { connection_ = connection; }
    transport::SqlConnection* connection() const { return connection_; }

    // SQL text; parameters are created from its ":name" markers (values of parameters
    // that keep their name are kept). Replacing the SQL closes an open dataset.
    void setSql(const QString& sql);
    const QString& sql() const { return sql_; }
    QList<QueryParam*> params() const;
    QueryParam* paramByName(const QString& name); // throws DataSetError when absent
    QueryParam* findParam(const QString& name);
    static QStringList parseParamNames(const QString& sql);

    // Target table of applyUpdates(); empty = a read-only view of the data.
    void setUpdateTableName(const QString& table) { updateTable_ = table; }
    const QString& updateTableName() const { return updateTable_; }

    // Definitions. Fields defined before the first open are kept across opens (the
    // result must carry every data field); without them, the fields are created from the
    // answer at every open.
    Field* addField(const QString& name, FieldType type, int size = 0, bool required = false);
    Field* addLookupField(const QString& name, FieldType type, int size, ClientDataSet* lookupDataSet,
                          const QString& lookupKeyField, const QString& keyField, const QString& resultField);
    Field* fieldByName(const QString& name) const; // throws DataSetError when absent
    Field* findField(const QString& name) const;
    int fieldCount() const { return int(fields_.size()); }
    Field* field(int i) const { return fields_[i].get(); }
    QList<Field*> keyFields() const;

    // Aggregates over the posted rows, e.g. "SUM(valordoc)"; SUM, MIN, MAX, AVG and COUNT.
    // Null when there are no rows (COUNT: 0).
    void addAggregate(const QString& name, const QString& expression);
    QVariant aggregateValue(const QString& name) const; // throws DataSetError when absent

    // Read-only access to any row (grid model, lookups); row is 0-based.
    QVariant value(int row, const Field* field) const;
    QString displayText(int row, const Field* field) const;

    // Lifecycle.
    State state() const { return state_; }
    bool active() const { return state_ != State::Inactive; }
    // Reads through the connection, connecting first when needed. A connection that
    // cannot be established leaves the dataset closed without error; a read that the
    // server refuses throws DataSetError with its text and leaves it closed. Opening an
    // open dataset reads it again; unapplied changes are dropped.
    void open();
    void close(); // drops rows and unapplied changes
    // Reads again and stays on the row the user was on, found by its key: the current row,
    // or the row just deleted when the cursor has not moved since (a refused delete brings
    // it back); a row inserted with a key the database assigns is found by the values it
    // was written with. When that row is gone, the same row number (the last row when
    // fewer came back).
    void refresh();
    // Runs the SQL as a statement; the number of rows it changed. Throws DataSetError.
    qint64 execSql();

    // Navigation (a pending insert or edit is posted first when modified, else cancelled).
    int recordCount() const { return int(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    int recNo() const { return rows_.empty() ? 0 : cur_ + 1; } // 1-based, 0 when empty
    int currentRow() const { return rows_.empty() ? -1 : cur_; }
    void setRecNo(int recNo);
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    void first();
    void next();
    void prior();
    void last();
    // Finds the first row whose fields (";"-separated) equal the values; moves there.
    bool locate(const QString& fields, const QVariant& values, int options = NoLocateOptions);
    // Row index of the first row whose field equals the value, -1 when none (indexed; used by lookups).
    int findRow(const QString& fieldName, const QVariant& value) const;
    int findRow(const Field* field, const QVariant& value) const;

    // Editing.
    void append();
    void insert();
    void edit(); // on an empty dataset: insert
    void post(); // no-op in browse state
    void cancel();
    void deleteRecord(); // in insert state: cancel
    bool modified() const { return modified_; }
    void checkBrowseMode();

    // Cached changes: sends them in one call. False with the server's text (or our own when
    // nothing is cached, in which case nothing is sent); the cache is empty afterwards
    // whatever the outcome. An edit posted without any change, with nothing else cached,
    // is saved already: true, and nothing is sent.
    bool applyUpdates(QString& error);
    int pendingChangeCount() const { return int(cache_.size()); }
    // After a successful applyUpdates(): how many of its updates and deletes found no row,
    // because another user changed or deleted it meanwhile (the server does not fail the
    // batch for them). 0 after any other outcome.
    int unmatchedChangeCount() const { return unmatched_; }
    // After an applyUpdates() that failed: whether the data server refused the changes
    // (nothing written), never received them, or may have written them with no answer
    // reaching us (a time-out, a lost connection): then they are not sent again by
    // themselves, and only a new read tells what the database holds.
    const transport::Failure& lastApplyFailure() const { return applyFailure_; }
    // After an applyUpdates() whose one insert or update never left this machine (outcome
    // NotSent): that row in insert or edit again, with the values it was posted with and its
    // guard, so that what was typed can be saved once more or cancelled. False, and nothing
    // changes, when there is no such change.
    bool reopenUnsent();
    // Guards the next change that post() or deleteRecord() caches (an insert, an update or a
    // delete of the current row): it is written only while the database still holds the
    // guard's values and meets its conditions. Cleared by cancel() and once taken.
    void guardNextChange(const ChangeGuard& guard);
    // After a successful applyUpdates(): the conditions that kept changes from being written
    // (they are counted in unmatchedChangeCount() too).
    const QList<SaveCondition>& unmetConditions() const { return unmetConditions_; }
    static QString noChangesText();

    // Whether bound controls may start an edit by themselves (the data source's AutoEdit).
    void setAutoEdit(bool on) { autoEdit_ = on; }
    bool autoEdit() const { return autoEdit_; }

signals:
    void aboutToReset();
    void reset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void currentChanged(int row);
    void stateChanged(ClientDataSet::State state);
    // A lookup source opened, closed or changed: lookup values may read differently.
    void lookupSourceChanged();
    // Any change of the rows (for lookups and aggregates that follow this dataset).
    void dataChanged();

private:
    friend class Field;
    struct Row {
        QVector<QVariant> v;
        // Columns whose value, as read, does not go back to the server as the stored value;
        // empty when there is none.
        QBitArray inexact;
        quint64 id = 0;
        enum Status : quint8 { Unmodified, Inserted, Modified } status = Unmodified;
    };
    struct Change {
        enum Kind { Insert, Update, Delete } kind;
        quint64 rowId;
        QVector<QVariant> original; // update, delete: values as read
        QBitArray inexact;          // and the columns of those that were not read exactly
        ChangeGuard guard;
    };
    void takeGuard(Change& c);
    struct Aggregate {
        QString name, function, field;
    };

    void requireActive() const;
    void requireEditing(const Field* f) const;
    void setFieldValue(Field* f, const QVariant& v);
    void loadAnswer(const wire::DataSet& data);
    void clearRows();
    Change* findChange(quint64 rowId);
    wire::Value toWireValue(const Field* f, const QVariant& v) const;
    QVariant fromWireValue(const Field* f, const wire::Value& v) const;
    void touch();
    void setState(State s);
    // Field values by field name, as refresh() finds a row again after the fields may have
    // been built anew from the answer.
    using NamedValues = QList<QPair<QString, QVariant>>;
    // The key fields' values of a row; empty when the dataset has no key field or the row
    // lacks one of them (inserted, its key not assigned yet).
    NamedValues keyOf(int row) const;
    // The values a row was written with, but those the database assigns.
    NamedValues writtenValuesOf(int row) const;
    // The row holding every one of the values; -1 when none. Among several rows holding the
    // written values of an insert, the one with the highest key (the newest).
    int rowHolding(const NamedValues& values) const;
    // Any explicit move of the cursor: the row a delete left is no longer the one acted on.
    void forgetDeletedKey() { deletedKey_.clear(); }
    Field* newField(const QString& name, FieldType type, int size);

    QString sql_;
    QString updateTable_;
    std::vector<std::unique_ptr<QueryParam>> params_;
    std::vector<std::unique_ptr<Field>> fields_;
    int dataColumns_ = 0;
    bool persistentFields_ = false;
    std::vector<Aggregate> aggregates_;
    transport::SqlConnection* connection_ = nullptr;
    bool autoEdit_ = true;

    std::vector<Row> rows_;
    quint64 nextRowId_ = 1;
    int cur_ = 0;
    bool eof_ = true, bof_ = true;
    State state_ = State::Inactive;
    bool modified_ = false;
    bool postedUnchanged_ = false;
    QVector<QVariant> editOriginal_;
    // The key of the latest deleted row, until the cursor moves (see refresh()).
    NamedValues deletedKey_;
    std::vector<Change> cache_;
    std::vector<Change> unsent_; // the changes of an apply that never left, for reopenUnsent()
    ChangeGuard pendingGuard_;
    int unmatched_ = 0;
    QList<SaveCondition> unmetConditions_;
    transport::Failure applyFailure_;

    quint64 version_ = 0; // bumped by every change of the rows
    // Row of the first occurrence of each value of a field: integers by value, anything
    // else by its text; rebuilt when the rows changed.
    struct Index {
        quint64 version = 0;
        bool built = false;
        QHash<qint64, int> numbers;
        QHash<QString, int> texts;
    };
    mutable QHash<const Field*, Index> indexes_;
    quint64 fieldsGeneration_ = 0; // bumped whenever fields are added or rebuilt
};

Q_DECLARE_METATYPE(ClientDataSet::State)
