/*
 * Reads and writes a single-table dataset exchange file: XML with FDBS, Manager, TableList and
 * Table elements, a ColumnList of typed columns and a RowList of rows whose values are attributes
 * named after the columns. Reader walks the document with QXmlStreamReader, refuses DTDs and
 * entity references, checks for XML errors after each step and turns each attribute into a
 * QVariant by the column's storage kind; writeXml does the reverse, writing each non-null value on
 * the row's Original element. kTypes maps type names to DataType both ways, and storageOf sorts
 * the types into the eight storage kinds the parsing, formatting and type checks switch on.
 * Failures are raised as ExchangeError with the file name, a Portuguese reason and whether the
 * file could not be read, could not be written or was refused.
 */
#include "ExchangeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <limits>

namespace exchange {

namespace {

struct TypeInfo {
    DataType type;
    const char* name;
};

// Both name lookups scan this table in order and compare exactly, so "int32" is an unknown type.
constexpr TypeInfo kTypes[] = {
    {DataType::Boolean, "Boolean"},
    {DataType::SByte, "SByte"},
    {DataType::Int16, "Int16"},
    {DataType::Int32, "Int32"},
    {DataType::Int64, "Int64"},
    {DataType::Byte, "Byte"},
    {DataType::UInt16, "UInt16"},
    {DataType::UInt32, "UInt32"},
    {DataType::UInt64, "UInt64"},
    {DataType::Single, "Single"},
    {DataType::Double, "Double"},
    {DataType::Extended, "Extended"},
    {DataType::Currency, "Currency"},
    {DataType::BCD, "BCD"},
    {DataType::FmtBCD, "FmtBCD"},
    {DataType::DateTime, "DateTime"},
    {DataType::Time, "Time"},
    {DataType::Date, "Date"},
    {DataType::DateTimeStamp, "DateTimeStamp"},
    {DataType::AnsiString, "AnsiString"},
    {DataType::WideString, "WideString"},
    {DataType::Blob, "Blob"},
    {DataType::Memo, "Memo"},
    {DataType::WideMemo, "WideMemo"},
    {DataType::XML, "XML"},
    {DataType::HBlob, "HBlob"},
    {DataType::HMemo, "HMemo"},
    {DataType::WideHMemo, "WideHMemo"},
    {DataType::GUID, "GUID"},
};

// How a value is held and written; several DataTypes share each kind.
enum class Storage { Boolean, Integer, Real, Date, Time, DateTime, Text, Bytes };

// Anything not listed, including AnsiString, WideString, the memo types, XML and GUID, is held as
// text.
Storage storageOf(DataType t)
{
    switch (t) {
    case DataType::Boolean:
        return Storage::Boolean;
    case DataType::SByte:
    case DataType::Int16:
    case DataType::Int32:
    case DataType::Int64:
    case DataType::Byte:
    case DataType::UInt16:
    case DataType::UInt32:
    case DataType::UInt64:
        return Storage::Integer;
    case DataType::Single:
    case DataType::Double:
    case DataType::Extended:
    case DataType::Currency:
    case DataType::BCD:
    case DataType::FmtBCD:
        return Storage::Real;
    case DataType::Date:
        return Storage::Date;
    case DataType::Time:
        return Storage::Time;
    case DataType::DateTime:
    case DataType::DateTimeStamp:
        return Storage::DateTime;
    case DataType::Blob:
    case DataType::HBlob:
        return Storage::Bytes;
    default:
        return Storage::Text;
    }
}

// Whether a column of type t can be read as kind: an integer column also serves a Float request, a
// DateTime column a Date request, while Boolean, Time and Bytes columns serve no kind.
bool gives(DataType t, Kind kind)
{
    const Storage s = storageOf(t);
    switch (kind) {
    case Kind::Integer:
        return s == Storage::Integer;
    case Kind::Float:
        return s == Storage::Integer || s == Storage::Real;
    case Kind::Date:
        return s == Storage::Date || s == Storage::DateTime;
    case Kind::Text:
        return s == Storage::Text;
    }
    return false;
}

// Kind names used in the message of DataSetFile::column.
QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Integer:
        return QStringLiteral("número inteiro");
    case Kind::Float:
        return QStringLiteral("número");
    case Kind::Date:
        return QStringLiteral("data");
    case Kind::Text:
        return QStringLiteral("texto");
    }
    return {};
}

// Integer range of each integer type; UInt64 is held as a signed 64-bit number.
void integerRange(DataType t, qint64& lo, qint64& hi)
{
    lo = std::numeric_limits<qint64>::min();
    hi = std::numeric_limits<qint64>::max();
    switch (t) {
    case DataType::SByte:
        lo = -128;
        hi = 127;
        break;
    case DataType::Int16:
        lo = -32768;
        hi = 32767;
        break;
    case DataType::Int32:
        lo = std::numeric_limits<qint32>::min();
        hi = std::numeric_limits<qint32>::max();
        break;
    case DataType::Byte:
        lo = 0;
        hi = 255;
        break;
    case DataType::UInt16:
        lo = 0;
        hi = 65535;
        break;
    case DataType::UInt32:
        lo = 0;
        hi = 4294967295LL;
        break;
    // Only the lower bound is raised, so UInt64 values above the qint64 maximum can be neither
    // read nor written.
    case DataType::UInt64:
        lo = 0;
        break;
    default:
        break;
    }
}

// A 100-character value shows as its first 40 characters plus "..." in quotes; shorter ones show
// whole.
QString quoted(const QString& s)
{
    constexpr int kShown = 40;
    return QLatin1Char('"') + (s.size() > kShown ? s.left(kShown) + QStringLiteral("...") : s) + QLatin1Char('"');
}

// XML 1.0 characters: tab, line feed, carriage return and everything from U+0020 on,
// except the surrogate block (valid pairs are fine) and U+FFFE/U+FFFF.
bool xmlCanCarry(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        // A high surrogate needs a low one right after it and the pair is skipped together, so a
        // low surrogate reaching the else branch has no partner.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// First character a letter or underscore; later ones may also be digits, hyphen or dot. A colon is
// refused, so no name carries a prefix: "Valor_1" passes, "2a" and "XmlDados" do not.
bool isXmlName(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const bool start = c.isLetter() || c == QLatin1Char('_');
        const bool more = start || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (i == 0 ? !start : !more)
            return false;
    }
    // Names beginning with "xml" are reserved.
    return !s.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

// The compact form, which formatValue writes, is tried first, then the dashed ISO form; either
// must match the whole text.
QDate parseDate(const QString& s)
{
    for (const char* f : {"yyyyMMdd", "yyyy-MM-dd"}) {
        const QDate d = QDate::fromString(s, QLatin1String(f));
        if (d.isValid())
            return d;
    }
    return {};
}

QTime parseTime(const QString& s)
{
    // QTime::fromString needs the whole text to match, so a time with milliseconds fails the first
    // format and matches the second.
    for (const char* f : {"HH:mm:ss", "HH:mm:ss.zzz", "HH:mm"}) {
        const QTime t = QTime::fromString(s, QLatin1String(f));
        if (t.isValid())
            return t;
    }
    return {};
}

// Splits at the first 'T'; without one, a date alone means midnight, and with one both halves must
// parse.
QDateTime parseDateTime(const QString& s)
{
    const qsizetype t = s.indexOf(QLatin1Char('T'));
    if (t < 0) {
        const QDate d = parseDate(s);
        return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
    }
    const QDate d = parseDate(s.left(t));
    const QTime tm = parseTime(s.mid(t + 1));
    return d.isValid() && tm.isValid() ? QDateTime(d, tm) : QDateTime();
}

// A value's text in the file, or an error reason.
QString formatValue(const Column& c, const QVariant& v, bool& ok)
{
    // ok starts true, so Boolean and Bytes values, which cannot fail, leave it so.
    ok = true;
    switch (storageOf(c.type)) {
    case Storage::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Storage::Integer: {
        const qint64 n = v.toLongLong(&ok);
        if (!ok)
            return {};
        qint64 lo, hi;
        integerRange(c.type, lo, hi);
        // An out-of-range number still returns its text, but ok is false and the writer refuses
        // it, e.g. 300 in a Byte column.
        ok = n >= lo && n <= hi;
        return QString::number(n);
    }
    case Storage::Real: {
        const double d = v.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            ok = false;
            return {};
        }
        // The shortest text that reads back as the same double, with a decimal point whatever the
        // locale; NaN and infinities are refused.
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    }
    case Storage::Date: {
        // A QDateTime in a Date column gives its date part.
        const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
        ok = d.isValid();
        return d.toString(QStringLiteral("yyyyMMdd"));
    }
    case Storage::Time: {
        const QTime t = v.toTime();
        ok = t.isValid();
        // Milliseconds are written only when not zero, matching the formats parseTime tries.
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case Storage::DateTime: {
        // A plain QDate in a DateTime column is written as midnight.
        const QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
        ok = dt.isValid();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyyMMdd'T'HH:mm:ss.zzz")
                                            : QStringLiteral("yyyyMMdd'T'HH:mm:ss"));
    }
    case Storage::Bytes:
        // Base64 text is Latin-1 only, so it always fits an attribute.
        return QString::fromLatin1(v.toByteArray().toBase64());
    case Storage::Text: {
        const QString s = v.toString();
        // Text with characters XML 1.0 cannot hold is refused rather than written.
        ok = xmlCanCarry(s);
        return s;
    }
    }
    ok = false;
    return {};
}

// Both an invalid QVariant and a typed null count as null: the writer omits them and the getters
// give zero or empty values.
bool isNullValue(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// The parsed value of an attribute, or an invalid QVariant with ok = false.
QVariant parseValue(const Column& c, const QString& s, bool& ok)
{
    ok = true;
    // An empty attribute is null for every non-text column; a text column keeps the empty string.
    if (s.isEmpty() && storageOf(c.type) != Storage::Text)
        return {};
    switch (storageOf(c.type)) {
    case Storage::Boolean:
        // True and False in any case; any other text fails.
        if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        break;
    case Storage::Integer: {
        qint64 lo, hi;
        integerRange(c.type, lo, hi);
        // A number outside the type's range fails like one that is no number.
        const qint64 n = s.toLongLong(&ok);
        if (ok && n >= lo && n <= hi)
            return n;
        break;
    }
    case Storage::Real: {
        // The text is read with a decimal point; non-finite results are refused.
        const double d = s.toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
        break;
    }
    case Storage::Date:
        if (const QDate d = parseDate(s); d.isValid())
            return d;
        break;
    case Storage::Time:
        if (const QTime t = parseTime(s); t.isValid())
            return t;
        break;
    case Storage::DateTime:
        if (const QDateTime dt = parseDateTime(s); dt.isValid())
            return dt;
        break;
    case Storage::Bytes: {
        // Characters outside base64 make decoding fail instead of being skipped.
        auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (r)
            return *r;
        break;
    }
    case Storage::Text:
        return s;
    }
    ok = false;
    return {};
}

// The expected text form of a column, named in read and write error messages.
QString typeReadable(const Column& c)
{
    switch (storageOf(c.type)) {
    case Storage::Boolean:
        return QStringLiteral("lógico (True ou False)");
    case Storage::Integer:
        return QStringLiteral("número inteiro");
    case Storage::Real:
        return QStringLiteral("número com ponto decimal");
    case Storage::Date:
        return QStringLiteral("data (aaaammdd)");
    case Storage::Time:
        return QStringLiteral("hora (hh:mm:ss)");
    case Storage::DateTime:
        return QStringLiteral("data e hora (aaaammddThh:mm:ss)");
    case Storage::Bytes:
        return QStringLiteral("conteúdo binário em base64");
    case Storage::Text:
        return QStringLiteral("texto");
    }
    return {};
}

// Only "True", in any case, is true; a missing attribute is an empty view and gives false.
bool readBool(const QStringView v)
{
    return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// One stream reader over the whole document plus index_, which readColumns fills and readValues
// uses to place attributes.
class Reader {
public:
    Reader(const QByteArray& xml, const QString& fileName) : xml_(xml), fileName_(fileName) {}

    DataSetFile read()
    {
        DataSetFile out;
        out.fileName = fileName_;
        // Up to the root element: a DOCTYPE is refused before it can declare anything.
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::DTD)
                fail(QStringLiteral("declarações DOCTYPE não são aceitas"));
            if (token == QXmlStreamReader::EntityReference)
                fail(QStringLiteral("referências a entidades não são aceitas"));
            if (token == QXmlStreamReader::StartElement)
                break;
        }
        // The loop also ends on an XML error, since the reader is then at its end; that error is
        // raised here.
        checkXml();
        // No element at all: an empty or comment-only document.
        if (!xml_.isStartElement())
            fail(QStringLiteral("o arquivo não contém XML"));
        if (xml_.name() != QLatin1String("FDBS"))
            fail(QStringLiteral("o elemento raiz é %1, e não FDBS").arg(quoted(xml_.name().toString())));

        // The nested loops go down FDBS, Manager, TableList and Table, skipping every other
        // element whole; a second Table anywhere refuses the file.
        bool haveTable = false;
        while (nextChild()) {
            if (xml_.name() != QLatin1String("Manager")) {
                skip();
                continue;
            }
            while (nextChild()) {
                if (xml_.name() != QLatin1String("TableList")) {
                    skip();
                    continue;
                }
                while (nextChild()) {
                    if (xml_.name() != QLatin1String("Table")) {
                        skip();
                        continue;
                    }
                    if (haveTable)
                        fail(QStringLiteral("o arquivo traz mais de um conjunto de dados"));
                    readTable(out);
                    haveTable = true;
                }
            }
        }
        // Whatever follows the root may only be comments, processing instructions or blanks.
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            // A second root element or a DOCTYPE after the root refuses the file.
            if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::StartElement)
                fail(QStringLiteral("há conteúdo depois do elemento FDBS"));
        }
        checkXml();
        if (!haveTable)
            fail(QStringLiteral("não há conjunto de dados (elemento Table) no arquivo"));
        return out;
    }

private:
    // The thrown error carries only the file name and reason, so its problem kind is the
    // constructor's default.
    [[noreturn]] void fail(const QString& reason) const { throw ExchangeError(fileName_, reason); }

    void checkXml() const
    {
        if (!xml_.hasError())
            return;
        // A truncated file gets its own message, separate from malformed XML.
        if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            fail(QStringLiteral("o XML termina antes do fim (arquivo truncado?) na linha %1, coluna %2")
                     .arg(xml_.lineNumber())
                     .arg(xml_.columnNumber()));
        fail(QStringLiteral("XML malformado na linha %1, coluna %2 (%3)")
                 .arg(xml_.lineNumber())
                 .arg(xml_.columnNumber())
                 .arg(xml_.errorString()));
    }

    // Next child element of the current one; false at its end (or on an XML error, which
    // is raised here).
    bool nextChild()
    {
        const bool more = xml_.readNextStartElement();
        checkXml();
        return more;
    }

    void skip()
    {
        // Reads up to the element's end tag, children included, then checks for errors.
        xml_.skipCurrentElement();
        checkXml();
    }

    void readTable(DataSetFile& out)
    {
        // A missing Name attribute leaves the table name empty.
        out.tableName = xml_.attributes().value(QLatin1String("Name")).toString();
        bool haveColumns = false, haveRows = false;
        while (nextChild()) {
            if (xml_.name() == QLatin1String("ColumnList")) {
                if (haveColumns)
                    fail(QStringLiteral("o conjunto de dados tem duas listas de colunas"));
                readColumns(out);
                haveColumns = true;
            } else if (xml_.name() == QLatin1String("RowList")) {
                // Values are placed by the column index, so ColumnList must come first; a Table
                // with columns and no RowList has no rows.
                if (!haveColumns)
                    fail(QStringLiteral("as linhas vêm antes da definição das colunas"));
                if (haveRows)
                    fail(QStringLiteral("o conjunto de dados tem duas listas de linhas"));
                readRows(out);
                haveRows = true;
            } else {
                skip();
            }
        }
        if (!haveColumns)
            fail(QStringLiteral("falta a definição das colunas (ColumnList)"));
    }

    void readColumns(DataSetFile& out)
    {
        while (nextChild()) {
            if (xml_.name() != QLatin1String("Column")) {
                skip();
                continue;
            }
            // Attributes are copied first, as skip at the end moves the reader past the element.
            const auto a = xml_.attributes();
            Column c;
            c.name = a.value(QLatin1String("Name")).toString();
            if (c.name.isEmpty())
                fail(QStringLiteral("uma coluna não tem nome"));
            // Names are compared lower-cased, so "Valor" and "VALOR" clash; index_ maps each
            // lower-cased name to its position in columns.
            if (index_.contains(c.name.toLower()))
                fail(QStringLiteral("a coluna %1 aparece duas vezes").arg(quoted(c.name)));
            const QString typeText = a.value(QLatin1String("DataType")).toString();
            const auto type = typeFromName(typeText);
            if (!type)
                fail(QStringLiteral("a coluna %1 tem o tipo desconhecido %2").arg(quoted(c.name), quoted(typeText)));
            c.type = *type;
            if (a.hasAttribute(QLatin1String("Size"))) {
                bool ok = false;
                c.size = a.value(QLatin1String("Size")).toInt(&ok);
                if (!ok || c.size < 0)
                    fail(QStringLiteral("a coluna %1 tem o tamanho inválido %2")
                             .arg(quoted(c.name), quoted(a.value(QLatin1String("Size")).toString())));
            }
            // AutoInc is on only when the attribute says True.
            c.autoInc = readBool(a.value(QLatin1String("AutoInc")));
            index_.insert(c.name.toLower(), int(out.columns.size()));
            out.columns.push_back(c);
            skip();
        }
        if (out.columns.isEmpty())
            fail(QStringLiteral("o conjunto de dados não define nenhuma coluna"));
    }

    void readRows(DataSetFile& out)
    {
        while (nextChild()) {
            if (xml_.name() != QLatin1String("Row")) {
                skip();
                continue;
            }
            // Deleted rows are not kept, so they do not advance this number; messages give the
            // row's place among kept rows.
            const int rowNumber = int(out.rows.size()) + 1;
            const QString state = xml_.attributes().value(QLatin1String("RowState")).toString();
            const bool deleted = state.compare(QLatin1String("Deleted"), Qt::CaseInsensitive) == 0;
            QVector<QVariant> original, current;
            bool haveOriginal = false, haveCurrent = false;
            while (nextChild()) {
                if (xml_.name() == QLatin1String("Original")) {
                    if (haveOriginal)
                        fail(QStringLiteral("a linha %1 tem dois conjuntos de valores originais").arg(rowNumber));
                    original = readValues(out, rowNumber);
                    haveOriginal = true;
                } else if (xml_.name() == QLatin1String("Current")) {
                    if (haveCurrent)
                        fail(QStringLiteral("a linha %1 tem dois conjuntos de valores atuais").arg(rowNumber));
                    current = readValues(out, rowNumber);
                    haveCurrent = true;
                } else {
                    skip();
                }
            }
            if (!haveOriginal && !haveCurrent)
                fail(QStringLiteral("a linha %1 não traz valores").arg(rowNumber));
            // A row deleted before the file was saved is no row of the data set.
            if (deleted)
                continue;
            // Current values win over Original; a row with only Original values uses those.
            out.rows.push_back(haveCurrent ? current : original);
        }
    }

    QVector<QVariant> readValues(const DataSetFile& out, int rowNumber)
    {
        // Columns with no attribute keep an invalid QVariant, which counts as null.
        QVector<QVariant> values(out.columns.size());
        QVector<bool> seen(out.columns.size(), false);
        for (const auto& attr : xml_.attributes()) {
            // The qualified name is looked up, so a prefixed attribute never matches a column and
            // refuses the file.
            const QString name = attr.qualifiedName().toString();
            const auto it = index_.constFind(name.toLower());
            if (it == index_.constEnd())
                fail(QStringLiteral("a linha %1 traz um valor para a coluna %2, que não foi definida")
                         .arg(rowNumber)
                         .arg(quoted(name)));
            if (seen[*it])
                fail(QStringLiteral("a linha %1 traz dois valores para a coluna %2").arg(rowNumber).arg(quoted(name)));
            seen[*it] = true;
            const Column& c = out.columns[*it];
            bool ok = false;
            values[*it] = parseValue(c, attr.value().toString(), ok);
            if (!ok)
                fail(QStringLiteral("o valor %1 da coluna %2 na linha %3 não é %4")
                         .arg(quoted(attr.value().toString()), quoted(c.name))
                         .arg(rowNumber)
                         .arg(typeReadable(c)));
        }
        // Consumes the element's children and its end tag, leaving the reader ready for the next
        // sibling.
        skip();
        return values;
    }

    QXmlStreamReader xml_;
    QString fileName_;
    QHash<QString, int> index_; // lower-cased column name -> index
};

} // namespace

// Empty for a type not in kTypes.
QString typeName(DataType t)
{
    for (const auto& i : kTypes)
        if (i.type == t)
            return QString::fromLatin1(i.name);
    return {};
}

std::optional<DataType> typeFromName(const QString& name)
{
    for (const auto& i : kTypes)
        if (name == QLatin1String(i.name))
            return i.type;
    return std::nullopt;
}

namespace {

// With file "dados.xml", problem Unreadable and reason "o arquivo está vazio" the text is: O
// arquivo de intercâmbio "dados.xml" não pôde ser lido: o arquivo está vazio.
QString errorText(const QString& fileName, const QString& reason, ExchangeError::Problem problem)
{
    const QString what = problem == ExchangeError::Problem::Unreadable   ? QStringLiteral("não pôde ser lido")
                         : problem == ExchangeError::Problem::Unwritable ? QStringLiteral("não pôde ser gravado")
                                                                         : QStringLiteral("foi recusado");
    return QStringLiteral("O arquivo de intercâmbio \"%1\" %2: %3.")
        .arg(fileName.isEmpty() ? QStringLiteral("(sem nome)") : fileName, what, reason);
}

} // namespace

// what() holds the full text; file name, reason and problem are also kept apart for callers.
ExchangeError::ExchangeError(const QString& fileName, const QString& reason, Problem problem)
    : std::runtime_error(errorText(fileName, reason, problem).toStdString()), fileName_(fileName), reason_(reason),
      problem_(problem)
{}

// Case-insensitive like the reader's duplicate check; -1 when no column has that name.
int DataSetFile::indexOf(const QString& columnName) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(columnName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Name and type checked together: an Int32 column asked for as Kind::Float gives its index, a Memo
// column asked for as Kind::Integer throws "é do tipo Memo, e não número inteiro".
int DataSetFile::column(const QString& columnName, Kind kind) const
{
    const int i = indexOf(columnName);
    if (i < 0)
        throw ExchangeError(fileName, QStringLiteral("falta a coluna \"%1\"").arg(columnName));
    if (!gives(columns[i].type, kind))
        throw ExchangeError(fileName, QStringLiteral("a coluna \"%1\" é do tipo %2, e não %3")
                                          .arg(columns[i].name, typeName(columns[i].type), kindText(kind)));
    return i;
}

// A null value gives 0 here, 0.0 from real, an invalid date from date and an empty string from
// text.
qint64 DataSetFile::integer(int row, int col) const
{
    const QVariant& v = rows.at(row).at(col);
    return isNullValue(v) ? 0 : v.toLongLong();
}

double DataSetFile::real(int row, int col) const
{
    const QVariant& v = rows.at(row).at(col);
    return isNullValue(v) ? 0.0 : v.toDouble();
}

QDate DataSetFile::date(int row, int col) const
{
    const QVariant& v = rows.at(row).at(col);
    if (isNullValue(v))
        return {};
    // A DateTime column gives its date part.
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
}

QString DataSetFile::text(int row, int col) const
{
    const QVariant& v = rows.at(row).at(col);
    return isNullValue(v) ? QString() : v.toString();
}

namespace {

QByteArray writeXml(const DataSetFile& data)
{
    const QString name = data.fileName;
    // Column names become attribute names on each row, so they must be XML names and unique
    // ignoring case; all of this is checked before any output is written.
    for (int i = 0; i < data.columns.size(); ++i) {
        const Column& c = data.columns[i];
        if (!isXmlName(c.name))
            throw ExchangeError(name, QStringLiteral("o nome de coluna %1 não cabe no formato").arg(quoted(c.name)));
        for (int j = 0; j < i; ++j)
            if (data.columns[j].name.compare(c.name, Qt::CaseInsensitive) == 0)
                throw ExchangeError(name, QStringLiteral("a coluna %1 aparece duas vezes").arg(quoted(c.name)));
    }
    if (!xmlCanCarry(data.tableName))
        throw ExchangeError(name, QStringLiteral("o nome do conjunto de dados tem caracteres de controle"));

    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(false);
    w.writeStartDocument(QStringLiteral("1.0"));
    w.writeStartElement(QStringLiteral("FDBS"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("15"));
    w.writeStartElement(QStringLiteral("Manager"));
    w.writeStartElement(QStringLiteral("TableList"));
    w.writeStartElement(QStringLiteral("Table"));
    w.writeAttribute(QStringLiteral("Name"), data.tableName);
    w.writeStartElement(QStringLiteral("ColumnList"));
    for (const Column& c : data.columns) {
        w.writeStartElement(QStringLiteral("Column"));
        w.writeAttribute(QStringLiteral("Name"), c.name);
        // Each column gets the same Searchable, AllowNull and Base flags; the reader ignores them.
        w.writeAttribute(QStringLiteral("SourceName"), c.name);
        w.writeAttribute(QStringLiteral("DataType"), typeName(c.type));
        if (c.size > 0)
            w.writeAttribute(QStringLiteral("Size"), QString::number(c.size));
        w.writeAttribute(QStringLiteral("Searchable"), QStringLiteral("True"));
        w.writeAttribute(QStringLiteral("AllowNull"), QStringLiteral("True"));
        w.writeAttribute(QStringLiteral("Base"), QStringLiteral("True"));
        if (c.autoInc)
            w.writeAttribute(QStringLiteral("AutoInc"), QStringLiteral("True"));
        w.writeEndElement();
    }
    w.writeEndElement(); // ColumnList
    w.writeEmptyElement(QStringLiteral("ConstraintList"));
    w.writeEmptyElement(QStringLiteral("ViewList"));
    w.writeStartElement(QStringLiteral("RowList"));
    for (int r = 0; r < data.rows.size(); ++r) {
        const auto& row = data.rows[r];
        // A row must have exactly one value per column.
        if (row.size() != data.columns.size())
            throw ExchangeError(name, QStringLiteral("a linha %1 tem %2 valores para %3 colunas")
                                          .arg(r + 1)
                                          .arg(row.size())
                                          .arg(data.columns.size()));
        w.writeStartElement(QStringLiteral("Row"));
        // RowID counts from 0, while error messages count rows from 1.
        w.writeAttribute(QStringLiteral("RowID"), QString::number(r));
        // Every row is written only as Original with no RowState, so reading the file back yields
        // these rows as they are.
        w.writeStartElement(QStringLiteral("Original"));
        for (int c = 0; c < data.columns.size(); ++c) {
            // Null values are left out; the reader turns a missing attribute back into null.
            if (isNullValue(row[c]))
                continue;
            bool ok = false;
            const QString text = formatValue(data.columns[c], row[c], ok);
            if (!ok)
                throw ExchangeError(name,
                                    QStringLiteral("o valor %1 da coluna %2 na linha %3 não pode ser gravado como %4")
                                        .arg(quoted(row[c].toString()), quoted(data.columns[c].name))
                                        .arg(r + 1)
                                        .arg(typeReadable(data.columns[c])))
                    .atValue(r, data.columns[c].name);
            w.writeAttribute(data.columns[c].name, text);
        }
        w.writeEndElement(); // Original
        w.writeEndElement(); // Row
    }
    w.writeEndElement(); // RowList
    w.writeEndElement(); // Table
    w.writeEndElement(); // TableList
    w.writeEmptyElement(QStringLiteral("RelationList"));
    w.writeStartElement(QStringLiteral("UpdatesJournal"));
    w.writeEmptyElement(QStringLiteral("Saved"));
    w.writeEndElement(); // UpdatesJournal
    w.writeEndElement(); // Manager
    w.writeEndElement(); // FDBS
    w.writeEndDocument();
    if (w.hasError())
        throw ExchangeError(name, QStringLiteral("o XML não pôde ser escrito"));
    return out;
}

} // namespace

// Every refusal while writing is raised again as Unwritable, keeping the row and column.
QByteArray toXml(const DataSetFile& data)
{
    try {
        return writeXml(data);
    } catch (const ExchangeError& e) {
        throw ExchangeError(e.fileName(), e.reason(), ExchangeError::Problem::Unwritable).atValue(e.row(), e.column());
    }
}

void save(const DataSetFile& data, const QString& path)
{
    // The path's file name names the data in messages only when the data has none of its own; the
    // copy leaves the caller's data unchanged.
    const QString name = QFileInfo(path).fileName();
    DataSetFile named = data;
    if (named.fileName.isEmpty())
        named.fileName = name;
    // The XML is built in full before the file is opened, so a refused value leaves the file on
    // disk untouched.
    const QByteArray xml = toXml(named);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ExchangeError(name, QStringLiteral("o arquivo não pôde ser criado (%1)").arg(f.errorString()),
                            ExchangeError::Problem::Unwritable);
    // QSaveFile replaces the target only when commit succeeds, so a failed write keeps the old
    // file.
    if (f.write(xml) != xml.size() || !f.commit())
        throw ExchangeError(name, QStringLiteral("o arquivo não pôde ser escrito (%1)").arg(f.errorString()),
                            ExchangeError::Problem::Unwritable);
}

DataSetFile parse(const QByteArray& xml, const QString& fileName)
{
    // A file of whitespace only counts as empty.
    if (xml.trimmed().isEmpty())
        throw ExchangeError(fileName, QStringLiteral("o arquivo está vazio"));
    return Reader(xml, fileName).read();
}

DataSetFile load(const QString& path, qint64 maxBytes)
{
    const QString name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ExchangeError(name, QStringLiteral("o arquivo não pôde ser aberto (%1)").arg(f.errorString()),
                            ExchangeError::Problem::Unreadable);
    const auto tooBig = [&](qint64 size) {
        return ExchangeError(
            name, QStringLiteral("o arquivo tem %1 bytes, mais que o limite de %2 bytes").arg(size).arg(maxBytes));
    };
    // With maxBytes 1000, a 1500-byte file is refused here; one that grows to 1500 while open is
    // read as 1001 bytes and refused below.
    if (f.size() > maxBytes)
        throw tooBig(f.size());
    // The size may change while reading; never read more than the cap.
    const QByteArray bytes = f.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw tooBig(bytes.size());
    if (f.error() != QFileDevice::NoError)
        throw ExchangeError(name, QStringLiteral("houve um erro de leitura (%1)").arg(f.errorString()),
                            ExchangeError::Problem::Unreadable);
    return parse(bytes, name);
}

} // namespace exchange
