#pragma once
// Exchange files: one data set per file, in the XML data-set storage layout of the older
// installations (root element "FDBS"): the column definitions (name, data type, size),
// then every row. docs/exchange.md describes the layout and what of it is confirmed.
//
// The reader treats the file as input from another machine: it refuses a file larger
// than the cap, a DOCTYPE (so no entity is ever declared or expanded), malformed or
// truncated XML, an unknown data type, a value that does not parse as its column's
// type, a row value for an undeclared column and more than one data set. Every refusal
// is an ExchangeError whose text names the file; nothing is returned half read.
//
// Columns are taken by name (without regard to letter case): column() checks that the
// column exists and that its declared type gives the kind of value asked for.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <optional>
#include <stdexcept>

namespace exchange {

// The storage's data type names this reader and writer know (a subset of the storage's
// list; the others are refused).
enum class DataType {
    Boolean,
    SByte,
    Int16,
    Int32,
    Int64,
    Byte,
    UInt16,
    UInt32,
    UInt64,
    Single,
    Double,
    Extended,
    Currency,
    BCD,
    FmtBCD,
    DateTime,
    Time,
    Date,
    DateTimeStamp,
    AnsiString,
    WideString,
    Blob,
    Memo,
    WideMemo,
    XML,
    HBlob,
    HMemo,
    WideHMemo,
    GUID,
};

// The name written in the file ("Int32", "AnsiString", ...).
QString typeName(DataType t);
std::optional<DataType> typeFromName(const QString& name); // exact spelling, as written

// What a reader asks of a column; which data types give it.
enum class Kind { Integer, Float, Date, Text };

struct Column {
    QString name;
    DataType type = DataType::AnsiString;
    int size = 0;         // declared length of a string column, 0 when none
    bool autoInc = false; // the database assigns it
};

// A refused file, a file that could not be read, or a data set that cannot be written.
// message() is Portuguese and names the file; reason() is the part after the file name.
class ExchangeError : public std::runtime_error {
public:
    enum class Problem {
        Refused,    // what the file holds is refused: the sender's file
        Unreadable, // the file could not be opened or read here
        Unwritable, // the data set could not be written (our side)
    };
    ExchangeError(const QString& fileName, const QString& reason, Problem problem = Problem::Refused);
    QString message() const { return QString::fromUtf8(what()); }
    const QString& fileName() const { return fileName_; }
    const QString& reason() const { return reason_; }
    Problem problem() const { return problem_; }

    // A value that could not be written: its row (from 0) and column; -1 and "" otherwise.
    ExchangeError& atValue(int row, const QString& column)
    {
        row_ = row;
        column_ = column;
        return *this;
    }
    int row() const { return row_; }
    const QString& column() const { return column_; }

private:
    QString fileName_;
    QString reason_;
    Problem problem_;
    int row_ = -1;
    QString column_;
};

// Largest file the reader accepts; an exchange file holds one advance.
constexpr qint64 kDefaultMaxFileBytes = 16 * 1024 * 1024;

class DataSetFile {
public:
    QString tableName; // the data set's name in the file
    QVector<Column> columns;
    // One QVector per row, a value per column: qint64 (integers), double (floating and
    // fixed point), bool, QDate, QTime, QDateTime, QString (strings, memos, GUIDs),
    // QByteArray (blobs); an invalid QVariant is a null value.
    QVector<QVector<QVariant>> rows;
    QString fileName; // the file it came from, for messages; empty when built here

    int rowCount() const { return int(rows.size()); }
    int indexOf(const QString& columnName) const; // -1 when absent

    // The column's index; throws ExchangeError when the file lacks the column or its
    // type does not give `kind`.
    int column(const QString& columnName, Kind kind) const;

    // Values of a column found with column(); null reads as 0, "" or an invalid date,
    // as the older installations read them.
    qint64 integer(int row, int col) const;
    double real(int row, int col) const;
    QDate date(int row, int col) const;
    QString text(int row, int col) const;
};

// The XML of a data set. Throws ExchangeError (Unwritable) for a column name that cannot
// be an XML attribute name, a text that XML cannot carry (control characters) or a value
// that does not fit its column's type.
QByteArray toXml(const DataSetFile& data);

// Writes the XML to path: the file appears complete or not at all (ExchangeError,
// Unwritable, when it cannot).
void save(const DataSetFile& data, const QString& path);

// Reads XML bytes; fileName is only for messages.
DataSetFile parse(const QByteArray& xml, const QString& fileName);

// Reads a file, refusing one larger than maxBytes before reading it; a file that cannot
// be opened or read is Unreadable.
DataSetFile load(const QString& path, qint64 maxBytes = kDefaultMaxFileBytes);

} // namespace exchange
