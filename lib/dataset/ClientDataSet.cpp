/*
 * Keeps a query's result in memory on the client and sends back only what the user changed.
 * ClientDataSet reads rows over its connection into vectors of QVariant, moves a cursor over them,
 * lets the caller edit, insert and delete, and keeps each posted change in a cache that
 * applyUpdates sends as one change list. Field objects belong to the data set and read and write
 * the current row through it; a lookup field has no column of its own and takes its value from
 * another data set by key, through a per-field index rebuilt whenever version_ moves. Each cached
 * change keeps the values as read, so the server writes a row only while it still holds them, plus
 * any guard handed in through guardNextChange. The expected order is setSql and field definitions,
 * then open, then edits ended by post (directly or through checkBrowseMode), then applyUpdates,
 * and reopenUnsent only after an apply that sent nothing.
 */
#include "ClientDataSet.h"

#include "DisplayFormat.h"
#include "SqlConnection.h"

#include <QCoreApplication>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace {

// An empty QVariant and one holding a typed null both count as null everywhere in this file.
bool isNullValue(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// Two nulls are equal and a null never equals a value; otherwise QVariant's own == decides, so the
// types need not match.
bool sameValue(const QVariant& a, const QVariant& b)
{
    const bool na = isNullValue(a), nb = isNullValue(b);
    if (na || nb)
        return na && nb;
    return a == b;
}

// Only Qt's built-in integer and floating types count; a text such as "42" is not numeric here.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A comparable text for lookups and locate: numbers by their value, dates in ISO form.
QString keyString(const QVariant& v)
{
    // A null gives an empty text, as an empty string does. 42 as int, as long long or as 42.0 all
    // give "42", so keys of either number type compare equal; 0.5 gives "0.5" written with up to
    // 17 significant digits. Values at or beyond 9e15 take the 'g' form, which keeps the cast to
    // qint64 within what a double holds exactly.
    if (isNullValue(v))
        return {};
    if (isNumeric(v)) {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(Qt::ISODate);
    return v.toString();
}

// A date and time as written, in no time zone: the local one would move a time that does not
// exist there (the hour skipped when daylight saving starts) and write back another one.
QDateTime wallClock(const QDate& d, const QTime& t)
{
    // If either part is invalid the result is invalid, which callers read as "did not parse".
    return d.isValid() && t.isValid() ? QDateTime(d, t, Qt::UTC) : QDateTime();
}

// "yyyy-mm-dd", "yyyy-mm-ddThh:mm:ss" or with a blank for the "T"; invalid otherwise.
QDateTime isoDateTime(const QString& s)
{
    // A text of exactly 10 characters is a date alone, at midnight. A longer one needs at least 19
    // characters with 'T' or a blank at index 10, and everything from index 11 on is read as an
    // ISO time.
    const QDate d = QDate::fromString(s.left(10), Qt::ISODate);
    if (s.size() == 10)
        return wallClock(d, QTime(0, 0));
    if (s.size() < 19 || (s[10] != u'T' && s[10] != u' '))
        return {};
    return wallClock(d, QTime::fromString(s.mid(11), Qt::ISODate));
}

// Whether text holds exactly the pattern's characters, '9' standing for any digit.
bool fitsPattern(std::string_view text, std::string_view pattern)
{
    // A text of another length never fits, so a date written without leading zeros is rejected.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? text[i] < '0' || text[i] > '9' : text[i] != pattern[i])
            return false;
    return true;
}

// Whether a value as the server answered it goes back as the same value: what the client
// cannot hold exactly (a date text of another form, a fraction in an integer column, bytes
// that are not UTF-8, which the server replaced) would never match the stored value, and is
// left out of the values an update must still find.
bool readsBackExactly(const Field* f, const wire::Value& in, const QVariant& read)
{
    // The wire value's alternatives are taken by index: nothing, a 64-bit integer, a double, then
    // text. A null always reads back exactly.
    switch (in.index()) {
    case 0:
        return true;
    case 1: {
        const std::int64_t n = std::get<std::int64_t>(in);
        switch (f->type) {
        case FieldType::Integer:
        case FieldType::LargeInt:
            return true;
        case FieldType::Float:
            // A double holds every integer only within plus or minus 2^53; 2^53 + 1 would come
            // back as 2^53 and never match.
            return n >= -(std::int64_t(1) << 53) && n <= (std::int64_t(1) << 53);
        case FieldType::Boolean:
            // fromWireValue reads any non-zero integer as true, which writes back as 1, so 2 is
            // inexact.
            return n == 0 || n == 1;
        default:
            return false;
        }
    }
    case 2: {
        const double d = std::get<double>(in);
        if (f->type == FieldType::Float)
            return true;
        if (f->type == FieldType::Integer || f->type == FieldType::LargeInt)
            return std::floor(d) == d && std::fabs(d) < 9.0e15 && read.toLongLong() == qint64(d);
        return false;
    }
    default: {
        const std::string& s = std::get<std::string>(in);
        if (isNullValue(read))
            return false;
        switch (f->type) {
        case FieldType::Text:
        case FieldType::Memo:
            // The UTF-8 bytes of the replacement character, which the text column would send back
            // in place of the original bytes.
            return s.find("\xEF\xBF\xBD") == std::string::npos; // U+FFFD
        case FieldType::Date:
            return fitsPattern(s, "9999-99-99");
        case FieldType::DateTime:
            // Besides the shape, the time as read is written out again and compared, so a text
            // that fits the pattern but holds no real time (an hour of 25) is inexact.
            return fitsPattern(s, "9999-99-99T99:99:99") &&
                   read.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() == s;
        case FieldType::Time:
            return fitsPattern(s, "99:99:99");
        case FieldType::Integer:
        case FieldType::LargeInt:
            // "042" or " 42" reads as 42, which writes back as "42" and would not match, so only
            // the canonical digits are exact.
            return std::to_string(read.toLongLong()) == s;
        case FieldType::Blob:
            return true; // never compared
        default:
            return false;
        }
    }
    }
}

bool inexactAt(const QBitArray& inexact, int column)
{
    // Rows read exactly keep an empty bit array, which answers false for every column.
    return column < inexact.size() && inexact.testBit(column);
}

// "S" (sim), "TRUE" or "1", in any letter case, read as true.
bool textIsTrue(const QString& text)
{
    // Blanks around the text are ignored; every other text, the empty one included, is false.
    const QString s = text.trimmed().toUpper();
    return s == u"S" || s == u"TRUE" || s == u"1";
}

} // namespace

// ---- DataSetActivity ----------------------------------------------------------------

DataSetActivity& DataSetActivity::instance()
{
    // Created once on first use and never freed, so the same object serves every Scope of the
    // process.
    static DataSetActivity* activity = new DataSetActivity; // lives as long as the process
    return *activity;
}

// Scopes nest: only the outermost one signals. Two nested Scopes take depth_ from 0 to 1
// (busyChanged(true)), to 2 (silent), back to 1 (silent) and to 0 (busyChanged(false)).
DataSetActivity::Scope::Scope()
{
    DataSetActivity& a = instance();
    if (a.depth_++ == 0)
        emit a.busyChanged(true);
}

DataSetActivity::Scope::~Scope()
{
    DataSetActivity& a = instance();
    if (--a.depth_ == 0)
        emit a.busyChanged(false);
}

// ---------------------------------------------------------------------------------------
// Field

QVariant Field::value() const
{
    // A closed data set or one without rows answers null, so every as... accessor then gives its
    // empty value (0, false, an invalid date, an empty text).
    if (!dataSet_ || !dataSet_->active() || dataSet_->rows_.empty())
        return {};
    return dataSet_->value(dataSet_->cur_, this);
}

bool Field::isNull() const
{
    return isNullValue(value());
}

// Text for code rather than display: dates, numbers and booleans through the fmt helpers or fixed
// forms, ignoring displayFormat, currency and editMask.
QString Field::asString() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return {};
    switch (type) {
    case FieldType::Float:
        return fmt::floatToStr(v.toDouble());
    case FieldType::Date:
        return fmt::dateToStr(v.toDate());
    case FieldType::DateTime:
        return fmt::dateTimeToStr(v.toDateTime());
    case FieldType::Time:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

int Field::asInteger() const
{
    // The 64-bit value from asLargeInt converted to int.
    return int(asLargeInt());
}

qint64 Field::asLargeInt() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return 0;
    // A text value is trimmed and must be a whole integer or DataSetError is thrown; a double is
    // rounded to the nearest integer, halves away from zero, so 2.5 gives 3.
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw DataSetError(QStringLiteral("'%1' não é um número inteiro válido").arg(v.toString()));
        return n;
    }
    if (v.typeId() == QMetaType::Double)
        return qint64(std::llround(v.toDouble()));
    return v.toLongLong();
}

double Field::asFloat() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return 0.0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        // Text goes through fmt::strToFloat, the same parser coerce uses, so what a field accepts
        // it also reads.
        const double d = fmt::strToFloat(v.toString(), &ok);
        if (!ok)
            throw DataSetError(QStringLiteral("'%1' não é um número válido").arg(v.toString()));
        return d;
    }
    return v.toDouble();
}

QDate Field::asDate() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    return v.toDate();
}

QDateTime Field::asDateTime() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return {};
    // A date alone becomes midnight in UTC, the zone in which wallClock keeps every stored time.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay(Qt::UTC);
    return v.toDateTime();
}

bool Field::asBoolean() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return false;
    // A text cell is read with textIsTrue ("S", "TRUE", "1"); any other type by QVariant's own
    // conversion.
    if (v.typeId() == QMetaType::QString)
        return textIsTrue(v.toString());
    return v.toBool();
}

QString Field::displayText() const
{
    return displayTextOf(value());
}

// For numbers currency wins over displayFormat, which wins over the plain form, so a currency
// field ignores its displayFormat. An integer field shows whole digits; Float uses
// fmt::floatToStr.
QString Field::displayTextOf(const QVariant& v) const
{
    if (isNullValue(v))
        return {};
    switch (type) {
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
        if (currency)
            return fmt::formatCurrency(v.toDouble());
        if (!displayFormat.isEmpty())
            return fmt::formatFloat(displayFormat, v.toDouble());
        if (type == FieldType::Float)
            return fmt::floatToStr(v.toDouble());
        return QString::number(v.toLongLong());
    case FieldType::Date:
        return displayFormat.isEmpty() ? fmt::dateToStr(v.toDate()) : v.toDate().toString(displayFormat);
    case FieldType::DateTime:
        return displayFormat.isEmpty() ? fmt::dateTimeToStr(v.toDateTime()) : v.toDateTime().toString(displayFormat);
    case FieldType::Time:
        return v.toTime().toString(displayFormat.isEmpty() ? QStringLiteral("HH:mm:ss") : displayFormat);
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Blob:
        return QStringLiteral("(BLOB)");
    case FieldType::Text:
    case FieldType::Memo:
        if (!editMask.isEmpty())
            return fmt::applyEditMask(editMask, v.toString());
        return v.toString();
    }
    return v.toString();
}

// Turns what a caller assigns into the field's own type before it is stored. Null stays null, and
// a blank text is null for number and date fields; a value that cannot be converted throws
// DataSetError naming the value and the field, so the row is left as it was.
QVariant Field::coerce(const QVariant& v) const
{
    if (isNullValue(v))
        return {};
    auto bad = [&]() {
        return DataSetError(QStringLiteral("'%1' não é um valor válido para o campo '%2'").arg(v.toString(), name));
    };
    switch (type) {
    case FieldType::Integer:
    case FieldType::LargeInt: {
        qint64 n = 0;
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return {};
            bool ok = false;
            n = s.toLongLong(&ok);
            if (!ok)
                throw bad();
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            // Doubles are rounded, halves away from zero: 2.5 stores 3 and -2.5 stores -3.
            n = qint64(std::llround(v.toDouble()));
        } else {
            bool ok = false;
            n = v.toLongLong(&ok);
            if (!ok)
                throw bad();
        }
        if (type == FieldType::Integer) {
            // Checked after parsing, so "3000000000" parses as a number and is still refused by a
            // 32-bit Integer field.
            if (n < INT32_MIN || n > INT32_MAX)
                throw bad();
            return QVariant(int(n));
        }
        return QVariant(n);
    }
    case FieldType::Float: {
        if (v.typeId() == QMetaType::QString) {
            if (v.toString().trimmed().isEmpty())
                return {};
            bool ok = false;
            const double d = fmt::strToFloat(v.toString(), &ok);
            if (!ok)
                throw bad();
            return QVariant(d);
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw bad();
        return QVariant(d);
    }
    case FieldType::Text:
    case FieldType::Memo: {
        // A date becomes text in fmt's date form; a text longer than a positive size is cut to
        // size without an error, while Memo is never cut.
        QString s = v.typeId() == QMetaType::QDate ? fmt::dateToStr(v.toDate()) : v.toString();
        if (type == FieldType::Text && size > 0 && s.size() > size)
            s.truncate(size);
        return QVariant(s);
    }
    case FieldType::Date: {
        QDate d;
        if (v.typeId() == QMetaType::QDate)
            d = v.toDate();
        else if (v.typeId() == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return {};
            // The fmt date form is tried first, then the first 10 characters as ISO, so a value
            // read from the server in ISO form can be assigned back as text.
            d = fmt::strToDate(s);
            if (!d.isValid())
                d = QDate::fromString(s.left(10), Qt::ISODate);
            if (!d.isValid())
                throw bad();
        } else {
            throw bad();
        }
        // An invalid QDate passed in directly is stored as null rather than refused.
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case FieldType::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (v.typeId() == QMetaType::QDate)
            dt = v.toDate().startOfDay(Qt::UTC);
        else if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return {};
            // First "dd/MM/yyyy HH:mm:ss" with one separator character, then the ISO forms. A text
            // holding only a date in the dd/MM/yyyy form has no time part and parses neither way,
            // so it throws.
            dt = wallClock(QDate::fromString(s.left(10), QStringLiteral("dd/MM/yyyy")),
                           QTime::fromString(s.mid(11), QStringLiteral("HH:mm:ss")));
            if (!dt.isValid())
                dt = isoDateTime(s);
            if (!dt.isValid())
                throw bad();
        } else {
            throw bad();
        }
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    case FieldType::Time: {
        // Unlike numbers and dates, a blank text is not null here: it fails to parse and throws.
        // setAsString turns blanks into null first, so that path does not reach this.
        const QTime t =
            v.typeId() == QMetaType::QTime ? v.toTime() : QTime::fromString(v.toString().trimmed(), Qt::ISODate);
        if (!t.isValid())
            throw bad();
        return QVariant(t);
    }
    case FieldType::Boolean:
        // Text goes through textIsTrue; anything else through QVariant's own conversion to bool.
        if (v.typeId() == QMetaType::QString)
            return QVariant(textIsTrue(v.toString()));
        return QVariant(v.toBool());
    case FieldType::Blob:
        // Any other type is stored as its bytes.
        return QVariant(v.toByteArray());
    }
    return v;
}

void Field::setValue(const QVariant& v)
{
    // A field made outside a data set has nowhere to write.
    if (!dataSet_)
        throw DataSetError(QStringLiteral("Campo '%1' sem conjunto de dados").arg(name));
    dataSet_->setFieldValue(this, v);
}

void Field::setAsString(const QString& s)
{
    // Text and memo keep a blank as given; for every other type a blank text becomes null, so
    // coerce stores null instead of failing to parse it.
    if (type == FieldType::Text || type == FieldType::Memo)
        setValue(s);
    else
        setValue(s.trimmed().isEmpty() ? QVariant() : QVariant(s));
}

// ---------------------------------------------------------------------------------------
// QueryParam

void QueryParam::setValue(const QVariant& v)
{
    // The type follows the value's Qt type; a type not listed here, a null QVariant among them,
    // keeps the type the parameter had, so clearing a value leaves it typed as before.
    value = v;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        type = FieldType::Integer;
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        type = FieldType::LargeInt;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        type = FieldType::Float;
        break;
    case QMetaType::QDate:
        type = FieldType::Date;
        break;
    case QMetaType::QDateTime:
        type = FieldType::DateTime;
        break;
    case QMetaType::QTime:
        type = FieldType::Time;
        break;
    case QMetaType::Bool:
        type = FieldType::Boolean;
        break;
    case QMetaType::QString:
        type = FieldType::Text;
        break;
    default:
        break;
    }
}

QString QueryParam::asString() const
{
    // Doubles go out with 17 significant digits so the server reads the same double; dates,
    // date-times and times in fixed ISO-like forms, and booleans as "1" or "0".
    if (isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

wire::Param QueryParam::toWire() const
{
    // A null parameter still carries its name and type but no value.
    wire::Param p;
    p.name = name.toStdString();
    p.type = type;
    if (!isNull())
        p.value = asString().toStdString();
    return p;
}

// ---------------------------------------------------------------------------------------
// ClientDataSet

ClientDataSet::ClientDataSet(const QString& name, QObject* parent) : QObject(parent)
{
    // The object name appears in every error message the data set throws.
    setObjectName(name);
}

ClientDataSet::~ClientDataSet() = default;

// Collects the ":name" markers of the SQL in order of first appearance, skipping quoted text and
// "--" comments. Names compare without letter case and keep their first spelling, "::" is skipped
// and a name may not start with a digit. Example: "where a = :Id and b = :id and c = 'x:y' -- :z"
// gives only "Id".
QStringList ClientDataSet::parseParamNames(const QString& sql)
{
    QStringList names;
    QChar quote;
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            // A doubled quote inside a string closes and at once reopens it, so its contents stay
            // skipped.
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        // The loop's own increment then steps past the newline.
        if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') { // comment to the end of the line
            while (i < sql.size() && sql[i] != u'\n')
                ++i;
            continue;
        }
        if (c != u':')
            continue;
        if (i + 1 < sql.size() && sql[i + 1] == u':') { // "::" is no marker
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == u'_'))
            ++j;
        // A lone ':' or one followed by a digit (":1") is no parameter.
        if (j > i + 1 && !sql[i + 1].isDigit()) {
            const QString name = sql.mid(i + 1, j - i - 1);
            if (!names.contains(name, Qt::CaseInsensitive))
                names << name;
        }
        // Resumes on the last character of the name; for a lone ':' j is i + 1, so the scan simply
        // goes on.
        i = j - 1;
    }
    return names;
}

void ClientDataSet::setSql(const QString& sql)
{
    // Any open result is closed first, because the rows belong to the old text. Parameters are
    // rebuilt from the new text; one whose name appears again, in any letter case, keeps its type
    // and value, and the others are dropped.
    if (active())
        close();
    sql_ = sql;
    std::vector<std::unique_ptr<QueryParam>> old;
    old.swap(params_);
    for (const QString& name : parseParamNames(sql)) {
        auto p = std::make_unique<QueryParam>();
        p->name = name;
        for (auto& o : old)
            if (o && o->name.compare(name, Qt::CaseInsensitive) == 0) {
                p->type = o->type;
                p->value = o->value;
            }
        params_.push_back(std::move(p));
    }
}

// The pointers stay owned by the data set and are valid only until the next setSql replaces the
// parameters.
QList<QueryParam*> ClientDataSet::params() const
{
    QList<QueryParam*> out;
    for (const auto& p : params_)
        out << p.get();
    return out;
}

QueryParam* ClientDataSet::findParam(const QString& name)
{
    for (const auto& p : params_)
        if (p->name.compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

QueryParam* ClientDataSet::paramByName(const QString& name)
{
    if (QueryParam* p = findParam(name))
        return p;
    throw DataSetError(QStringLiteral("%1: Parâmetro '%2' não encontrado").arg(objectName(), name));
}

// index_ is the field's position among all fields; column_ is set by the caller, because lookup
// fields take no data column. Bumping fieldsGeneration_ makes lookup fields resolve their names
// again, and indexes_ is cleared because it is keyed by Field pointers.
Field* ClientDataSet::newField(const QString& name, FieldType type, int size)
{
    auto f = std::make_unique<Field>();
    f->name = name;
    f->type = type;
    f->size = size;
    f->dataSet_ = this;
    f->index_ = int(fields_.size());
    fields_.push_back(std::move(f));
    ++fieldsGeneration_;
    indexes_.clear();
    return fields_.back().get();
}

Field* ClientDataSet::addField(const QString& name, FieldType type, int size, bool required)
{
    if (active())
        throw DataSetError(
            QStringLiteral("%1: campos só podem ser definidos com o conjunto fechado").arg(objectName()));
    // The first addField drops the fields loadAnswer made from the server's answer; from then on
    // open maps the server's columns onto these fields by name.
    if (!persistentFields_) {
        fields_.clear();
        indexes_.clear();
        ++fieldsGeneration_;
        dataColumns_ = 0;
        persistentFields_ = true;
    }
    Field* f = newField(name, type, size);
    f->required = required;
    // Data columns are numbered apart from fields, so each row vector is dataColumns_ wide and
    // holds nothing for lookup fields.
    f->column_ = dataColumns_++;
    return f;
}

Field* ClientDataSet::addLookupField(const QString& name, FieldType type, int size, ClientDataSet* lookupDataSet,
                                     const QString& lookupKeyField, const QString& keyField, const QString& resultField)
{
    if (active())
        throw DataSetError(
            QStringLiteral("%1: campos só podem ser definidos com o conjunto fechado").arg(objectName()));
    // Marks the fields persistent without clearing those already there, unlike addField; the field
    // gets no data column, and readOnly keeps setFieldValue away from it.
    persistentFields_ = true;
    Field* f = newField(name, type, size);
    f->lookup = true;
    f->lookupDataSet = lookupDataSet;
    f->lookupKeyField = lookupKeyField;
    f->keyField = keyField;
    f->lookupResultField = resultField;
    f->readOnly = true;
    if (lookupDataSet) {
        // UniqueConnection keeps several lookup fields on the same source to a single connection
        // per signal.
        connect(lookupDataSet, &ClientDataSet::dataChanged, this, &ClientDataSet::lookupSourceChanged,
                Qt::UniqueConnection);
        connect(lookupDataSet, &ClientDataSet::reset, this, &ClientDataSet::lookupSourceChanged, Qt::UniqueConnection);
    }
    return f;
}

Field* ClientDataSet::findField(const QString& name) const
{
    for (const auto& f : fields_)
        if (f->name.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field* ClientDataSet::fieldByName(const QString& name) const
{
    if (Field* f = findField(name))
        return f;
    throw DataSetError(QStringLiteral("%1: Campo '%2' não encontrado").arg(objectName(), name));
}

// In field order, lookup fields excluded; keyOf, rowHolding and applyUpdates all rely on this
// order.
QList<Field*> ClientDataSet::keyFields() const
{
    QList<Field*> out;
    for (const auto& f : fields_)
        if (!f->isLookup() && f->isKey())
            out << f.get();
    return out;
}

// "SUM(valor)" gives function SUM over field "valor", "COUNT(*)" counts rows. Only the function
// name is checked here; the field is looked up when a value is asked for.
void ClientDataSet::addAggregate(const QString& name, const QString& expression)
{
    const QString e = expression.trimmed();
    const int open = e.indexOf(u'('), close = e.lastIndexOf(u')');
    // With no '(' open is -1, and left(0) gives an empty function, which the check below refuses.
    const QString function = e.left(std::max(open, 0)).trimmed().toUpper();
    static const QStringList known{QStringLiteral("SUM"), QStringLiteral("MIN"), QStringLiteral("MAX"),
                                   QStringLiteral("AVG"), QStringLiteral("COUNT")};
    if (open <= 0 || close < open || !known.contains(function))
        throw DataSetError(QStringLiteral("%1: expressão de agregado inválida: %2").arg(objectName(), expression));
    aggregates_.push_back({name, function, e.mid(open + 1, close - open - 1).trimmed()});
}

// The loop does not stop at the first match, so with two aggregates of the same name the last one
// added answers.
QVariant ClientDataSet::aggregateValue(const QString& name) const
{
    const Aggregate* agg = nullptr;
    for (const auto& a : aggregates_)
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            agg = &a;
    if (!agg)
        throw DataSetError(QStringLiteral("%1: Agregado '%2' não encontrado").arg(objectName(), name));
    if (!active())
        return {};
    // "*" means every row; any other name must be a field of this data set when the value is asked
    // for.
    const Field* f = agg->field == u"*" ? nullptr : findField(agg->field);
    if (!f && agg->field != u"*")
        throw DataSetError(QStringLiteral("%1: Campo '%2' não encontrado").arg(objectName(), agg->field));
    int count = 0;
    double sum = 0.0;
    QVariant best;
    for (int i = 0; i < int(rows_.size()); ++i) {
        // Aggregates follow posted values: a row being inserted is not there yet, a row
        // being edited still counts with its values as they were.
        if (i == cur_ && state_ == State::Insert)
            continue;
        QVariant v;
        if (!f)
            v = 1;
        else if (i == cur_ && state_ == State::Edit && !f->isLookup())
            v = editOriginal_.value(f->column_);
        else
            v = value(i, f);
        if (isNullValue(v))
            continue;
        ++count;
        if (agg->function == u"SUM" || agg->function == u"AVG") {
            sum += v.toDouble();
        } else if (agg->function == u"MIN" || agg->function == u"MAX") {
            if (!best.isValid()) {
                best = v;
            } else {
                // Values QVariant cannot order leave best as it is.
                const auto order = QVariant::compare(v, best);
                if ((agg->function == u"MIN" && order == QPartialOrdering::Less) ||
                    (agg->function == u"MAX" && order == QPartialOrdering::Greater))
                    best = v;
            }
        }
    }
    // COUNT counts non-null values (every posted row for "*") and is 0 over no rows; the other
    // functions answer null then. AVG over 10, null and 20 counts 2 and gives 15.
    if (agg->function == u"COUNT")
        return count;
    if (count == 0)
        return {};
    if (agg->function == u"SUM")
        return sum;
    if (agg->function == u"AVG")
        return sum / count;
    return best;
}

// A data field reads its column of the row. A lookup field reads its key field in this row, finds
// the source row holding that key through the source's findRow index, and answers that row's
// result field. The three field names are resolved once and cached in the field until either data
// set's fields change.
QVariant ClientDataSet::value(int row, const Field* f) const
{
    if (!f || row < 0 || row >= int(rows_.size()))
        return {};
    if (!f->isLookup())
        return rows_[row].v.value(f->column_);
    ClientDataSet* source = f->lookupDataSet.data();
    if (!source || !source->active())
        return {};
    Field::Resolved& r = f->resolved_;
    if (r.ownGeneration != fieldsGeneration_ || r.sourceGeneration != source->fieldsGeneration_) {
        r.key = findField(f->keyField);
        r.sourceKey = source->findField(f->lookupKeyField);
        r.result = source->findField(f->lookupResultField);
        r.ownGeneration = fieldsGeneration_;
        r.sourceGeneration = source->fieldsGeneration_;
    }
    const QVariant key = value(row, r.key);
    if (isNullValue(key))
        return {};
    const int found = source->findRow(r.sourceKey, key);
    if (found < 0)
        return {};
    QVariant result = source->value(found, r.result);
    // Text results are cut to the lookup field's size, as coerce cuts assigned text.
    if (!isNullValue(result) && (f->type == FieldType::Text || f->type == FieldType::Memo)) {
        QString text = result.toString();
        if (f->type == FieldType::Text && f->size > 0 && text.size() > f->size)
            text.truncate(f->size);
        return text;
    }
    return result;
}

QString ClientDataSet::displayText(int row, const Field* f) const
{
    return f ? f->displayTextOf(value(row, f)) : QString();
}

int ClientDataSet::findRow(const QString& fieldName, const QVariant& v) const
{
    return findRow(findField(fieldName), v);
}

namespace {

// An integral number, as lookups compare keys: 42, 42.0 and "42" are the same key.
bool integralKey(const QVariant& v, qint64& out)
{
    // 42 as int and 42.0 both give 42; 42.5 and numbers at or beyond 9e15 do not count, and
    // neither does the text "42", which findRow handles through its text map.
    if (isNumeric(v)) {
        const double d = v.toDouble();
        if (std::floor(d) != d || std::fabs(d) >= 9.0e15)
            return false;
        // Non-double types are taken whole rather than through the double, which above 2^53 may
        // not hold a long long exactly.
        out = v.typeId() == QMetaType::Double ? qint64(d) : v.toLongLong();
        return true;
    }
    return false;
}

} // namespace

// Finds the first row holding v in field f, through an index of the field's values built on first
// use and again after version_ changes. Whole numbers go to one map and other values, by
// keyString, to another, so 42, 42.0 and a text "42" cell all find each other. Duplicates resolve
// to the earliest row; null, a field of another data set or a closed set gives -1.
int ClientDataSet::findRow(const Field* f, const QVariant& v) const
{
    if (!f || f->dataSet() != this || !active() || isNullValue(v))
        return -1;
    // operator[] creates the entry on first use; built stays false until the loop below has filled
    // it.
    Index& idx = indexes_[f];
    if (!idx.built || idx.version != version_) {
        idx.numbers.clear();
        idx.texts.clear();
        for (int i = 0; i < int(rows_.size()); ++i) {
            const QVariant cell = value(i, f);
            qint64 n = 0;
            if (integralKey(cell, n)) {
                if (!idx.numbers.contains(n)) // the first occurrence wins
                    idx.numbers.insert(n, i);
            } else if (!isNullValue(cell)) {
                const QString text = keyString(cell);
                if (!idx.texts.contains(text))
                    idx.texts.insert(text, i);
            }
        }
        idx.version = version_;
        idx.built = true;
    }
    qint64 n = 0;
    if (integralKey(v, n)) {
        if (const auto it = idx.numbers.constFind(n); it != idx.numbers.constEnd())
            return *it;
        // A text column holding "42" put the row in the text map, so an integer 42 is also looked
        // up there.
        return idx.texts.value(QString::number(n), -1);
    }
    const QString text = keyString(v);
    if (const auto it = idx.texts.constFind(text); it != idx.texts.constEnd())
        return *it;
    bool ok = false;
    // A text that is an integer after trimming (" 7") still finds a row whose cell is the number
    // 7.
    const qint64 asNumber = text.trimmed().toLongLong(&ok);
    return ok ? idx.numbers.value(asNumber, -1) : -1;
}

void ClientDataSet::requireActive() const
{
    if (!active())
        throw DataSetError(QStringLiteral("%1: Não é possível executar esta operação com o conjunto de dados fechado")
                               .arg(objectName()));
}

void ClientDataSet::requireEditing(const Field* f) const
{
    requireActive();
    if (state_ != State::Insert && state_ != State::Edit)
        throw DataSetError(
            QStringLiteral("%1: Conjunto de dados não está em modo de edição ou inclusão").arg(objectName()));
    // Lookup fields and auto-increment fields are read-only, so they stop here.
    if (f->readOnly)
        throw DataSetError(QStringLiteral("Campo '%1' não pode ser modificado").arg(f->name));
}

// coerce runs before anything changes, so a value it refuses leaves the row as it was. An equal
// value of the same type only sets modified_; a new value is stored, version_ is bumped (which
// invalidates findRow's indexes) and views hear of the row.
void ClientDataSet::setFieldValue(Field* f, const QVariant& v)
{
    requireEditing(f);
    const QVariant coerced = f->coerce(v);
    QVariant& slot = rows_[cur_].v[f->column_];
    if (sameValue(slot, coerced) && slot.typeId() == coerced.typeId()) {
        modified_ = true;
        return;
    }
    slot = coerced;
    modified_ = true;
    touch();
    emit rowChanged(cur_);
}

// Every change of rows or values passes here, which keeps findRow's indexes in step with the data.
void ClientDataSet::touch()
{
    ++version_;
    emit dataChanged();
}

void ClientDataSet::setState(State s)
{
    // No signal when the state does not change, so listeners may set it again in answer.
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

// Turns a value from the server into the field's type; what cannot be read becomes null rather
// than an error, and loadAnswer marks it with readsBackExactly. An Integer beyond 32 bits is kept
// as qint64 rather than wrapped.
QVariant ClientDataSet::fromWireValue(const Field* f, const wire::Value& v) const
{
    switch (v.index()) {
    case 0:
        return {};
    case 1: {
        const std::int64_t n = std::get<std::int64_t>(v);
        switch (f->type) {
        case FieldType::Integer:
            return n >= INT32_MIN && n <= INT32_MAX ? QVariant(int(n)) : QVariant(qint64(n));
        case FieldType::LargeInt:
            return QVariant(qint64(n));
        case FieldType::Float:
            return QVariant(double(n));
        case FieldType::Boolean:
            return QVariant(n != 0);
        default:
            return QVariant(QString::number(n));
        }
    }
    case 2: {
        const double d = std::get<double>(v);
        switch (f->type) {
        case FieldType::Integer:
            // Rounded to the nearest integer, halves away from zero.
            return QVariant(int(std::llround(d)));
        case FieldType::LargeInt:
            return QVariant(qint64(std::llround(d)));
        case FieldType::Float:
            return QVariant(d);
        default:
            return QVariant(QString::number(d, 'g', 17));
        }
    }
    default: {
        const std::string& s = std::get<std::string>(v);
        switch (f->type) {
        case FieldType::Text:
        case FieldType::Memo:
            return QVariant(QString::fromUtf8(s.data(), qsizetype(s.size())));
        case FieldType::Date: {
            // Only the first 10 characters are read, so a date-time text in a Date field keeps its
            // date.
            const QDate d = QDate::fromString(QString::fromLatin1(s.data(), qsizetype(std::min<size_t>(s.size(), 10))),
                                              Qt::ISODate);
            return d.isValid() ? QVariant(d) : QVariant();
        }
        case FieldType::DateTime: {
            // A date-only or date-and-time text; when isoDateTime refuses the text, its first 10
            // characters as a date give midnight UTC.
            QDateTime dt = isoDateTime(QString::fromLatin1(s.data(), qsizetype(s.size())));
            if (!dt.isValid()) {
                const QDate d = QDate::fromString(
                    QString::fromLatin1(s.data(), qsizetype(std::min<size_t>(s.size(), 10))), Qt::ISODate);
                if (d.isValid())
                    dt = d.startOfDay(Qt::UTC);
            }
            return dt.isValid() ? QVariant(dt) : QVariant();
        }
        case FieldType::Time: {
            const QTime t = QTime::fromString(QString::fromLatin1(s.data(), qsizetype(s.size())), Qt::ISODate);
            return t.isValid() ? QVariant(t) : QVariant();
        }
        case FieldType::Integer:
        case FieldType::LargeInt: {
            bool ok = false;
            const qint64 n = QByteArray::fromRawData(s.data(), qsizetype(s.size())).trimmed().toLongLong(&ok);
            if (!ok)
                return {};
            return f->type == FieldType::Integer ? QVariant(int(n)) : QVariant(n);
        }
        case FieldType::Float: {
            bool ok = false;
            const double d = QByteArray::fromRawData(s.data(), qsizetype(s.size())).trimmed().toDouble(&ok);
            return ok ? QVariant(d) : QVariant();
        }
        case FieldType::Boolean:
            // Only the exact texts "S", "1", "true" and "T" are true; this test keeps letter case,
            // unlike textIsTrue.
            return QVariant(s == "S" || s == "1" || s == "true" || s == "T");
        case FieldType::Blob:
            // Binary data travels as base64 text, the form toWireValue writes.
            return QVariant(QByteArray::fromBase64(QByteArray::fromRawData(s.data(), qsizetype(s.size()))));
        }
        return {};
    }
    }
}

// The inverse of fromWireValue: booleans go as 0 or 1 integers, dates and times in fixed text
// forms, binary as base64.
wire::Value ClientDataSet::toWireValue(const Field* f, const QVariant& v) const
{
    if (isNullValue(v))
        return std::monostate{};
    switch (f->type) {
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Boolean:
        return std::int64_t(v.toLongLong());
    case FieldType::Float:
        return v.toDouble();
    case FieldType::Date:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    case FieldType::DateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    case FieldType::Time:
        return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    case FieldType::Blob:
        return v.toByteArray().toBase64().toStdString();
    case FieldType::Text:
    case FieldType::Memo:
        return v.toString().toStdString();
    }
    return v.toString().toStdString();
}

// Maps each data column to a column of the answer and converts every row. Automatic fields are
// kept when the answer has the same names and types in the same order, and made again otherwise.
// Persistent fields must each find a column of their name, in any letter case, or DataSetError is
// thrown before any row is replaced.
void ClientDataSet::loadAnswer(const wire::DataSet& data)
{
    // Result column of every data field.
    std::vector<int> source;
    if (!persistentFields_) {
        bool same = int(fields_.size()) == int(data.fields.size());
        for (size_t i = 0; same && i < data.fields.size(); ++i)
            same = fields_[i]->name == QString::fromStdString(data.fields[i].name) &&
                   fields_[i]->type == data.fields[i].type;
        if (!same) {
            fields_.clear();
            indexes_.clear();
            ++fieldsGeneration_;
            dataColumns_ = 0;
            for (const auto& def : data.fields) {
                Field* f = newField(QString::fromStdString(def.name), def.type, def.size);
                f->required = def.required;
                f->readOnly = def.readOnly;
                f->column_ = dataColumns_++;
            }
        }
        // Automatic fields are made in the answer's order, so column i reads answer column i.
        for (size_t i = 0; i < data.fields.size(); ++i)
            source.push_back(int(i));
    } else {
        // Every data field fills its column, so no -1 is left for the row loop to read.
        source.assign(size_t(dataColumns_), -1);
        for (const auto& f : fields_) {
            if (f->isLookup())
                continue;
            int found = -1;
            for (size_t i = 0; i < data.fields.size(); ++i)
                if (f->name.compare(QString::fromStdString(data.fields[i].name), Qt::CaseInsensitive) == 0) {
                    found = int(i);
                    break;
                }
            if (found < 0)
                throw DataSetError(QStringLiteral("%1: Campo '%2' não encontrado").arg(objectName(), f->name));
            source[size_t(f->column_)] = found;
        }
    }
    // The server's key and auto-increment flags join the client's own.
    std::vector<const Field*> byColumn(size_t(dataColumns_), nullptr);
    for (const auto& f : fields_) {
        if (f->isLookup())
            continue;
        // The server's key, table and auto-increment facts are set again on each load.
        const auto& def = data.fields[size_t(source[size_t(f->column_)])];
        f->serverPrimaryKey = def.primaryKey;
        f->table = QString::fromStdString(def.table);
        if (def.autoInc) {
            // The database assigns it: read-only in the client.
            f->autoInc = true;
            f->readOnly = true;
        }
        // A size the client gave is kept; only a Text field without one takes the server's.
        if (f->size == 0 && def.type == FieldType::Text)
            f->size = def.size;
        byColumn[size_t(f->column_)] = f.get();
    }
    rows_.clear();
    rows_.reserve(data.rows.size());
    for (const auto& in : data.rows) {
        Row r;
        // Row ids keep counting across loads, so a cached change never names a row of another
        // load.
        r.id = nextRowId_++;
        r.v.resize(dataColumns_);
        for (int c = 0; c < dataColumns_; ++c) {
            const wire::Value& value = in[size_t(source[size_t(c)])];
            r.v[c] = fromWireValue(byColumn[size_t(c)], value);
            if (!readsBackExactly(byColumn[size_t(c)], value, r.v[c])) {
                // The bit array is sized only for the first inexact value, so rows read exactly
                // stay empty.
                if (r.inexact.isEmpty())
                    r.inexact.resize(dataColumns_);
                r.inexact.setBit(c);
            }
        }
        rows_.push_back(std::move(r));
    }
}

// Used by close and by an answer that failed to load; it drops pending changes, guards and the
// deleted row's key along with the rows.
void ClientDataSet::clearRows()
{
    rows_.clear();
    deletedKey_.clear();
    cache_.clear();
    pendingGuard_ = {};
    postedUnchanged_ = false;
    editOriginal_.clear();
    modified_ = false;
    cur_ = 0;
    eof_ = bof_ = true;
}

// Connects, sends the SQL with every parameter, then loads the answer. Views hear aboutToReset
// only once an answer is in hand, and a load that throws clears the rows and tells the views
// before the error goes on. Transport errors become DataSetError carrying the pooler's failure.
void ClientDataSet::open()
{
    if (!connection_)
        throw DataSetError(QStringLiteral("%1: nenhuma conexão definida").arg(objectName()));
    if (active())
        close();
    DataSetActivity::Scope busy;
    // No exception here: a failed connect leaves the data set closed.
    if (!connection_->connect())
        return; // stays closed; the connection event told the owner
    std::vector<wire::Param> params;
    for (const auto& p : params_)
        params.push_back(p->toWire());
    wire::DataSet data;
    try {
        data = connection_->read(sql_.toStdString(), params);
    } catch (const transport::PoolerError& e) {
        throw DataSetError(QString::fromUtf8(e.what()), e.failure());
    }
    emit aboutToReset();
    try {
        loadAnswer(data);
    } catch (...) {
        clearRows();
        emit reset();
        throw;
    }
    // The cursor is on the first row with bof_ set; eof_ is set only when the answer had no rows.
    cur_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
    modified_ = false;
    state_ = State::Browse;
    ++version_;
    emit reset();
    emit stateChanged(state_);
    emit dataChanged();
    emit currentChanged(currentRow());
}

// A closed data set does nothing; otherwise the rows and every pending change are dropped.
void ClientDataSet::close()
{
    if (!active())
        return;
    emit aboutToReset();
    clearRows();
    state_ = State::Inactive;
    ++version_;
    emit reset();
    emit stateChanged(state_);
    emit dataChanged();
    emit currentChanged(-1);
}

// Reads the query again and returns to the row the user acted on. The row is taken from
// deletedKey_ after a delete, otherwise the key of the current row, or, when the key has a null
// (an inserted row whose key the database assigns), its written values. If no row holds them, the
// same position is kept, cut to the new row count.
void ClientDataSet::refresh()
{
    if (!active())
        return;
    const int rn = recNo();
    // The row the user acts on, by its key: the list may come back in another order, with
    // other users' rows added or removed, and a button must act on the row the user sees.
    NamedValues wanted = deletedKey_;
    if (wanted.isEmpty() && !rows_.empty()) {
        wanted = keyOf(cur_);
        if (wanted.isEmpty() && !keyFields().isEmpty())
            wanted = writtenValuesOf(cur_);
    }
    // open may leave the data set closed if the connection fails, which the check below covers.
    open();
    if (!active() || rows_.empty())
        return;
    const int found = wanted.isEmpty() ? -1 : rowHolding(wanted);
    // setRecNo counts from 1.
    if (found >= 0)
        setRecNo(found + 1);
    else if (rn > 0)
        setRecNo(std::min(rn, recordCount()));
}

// Empty when there are no key fields or any key value is null, which callers read as "no key".
ClientDataSet::NamedValues ClientDataSet::keyOf(int row) const
{
    NamedValues key;
    for (const Field* f : keyFields()) {
        const QVariant v = value(row, f);
        if (isNullValue(v))
            return {};
        key.append({f->name, v});
    }
    return key;
}

// The values the client itself writes: lookup, auto-increment and read-only fields are left out,
// nulls kept.
ClientDataSet::NamedValues ClientDataSet::writtenValuesOf(int row) const
{
    NamedValues values;
    for (const auto& f : fields_)
        if (!f->isLookup() && !f->autoInc && !f->readOnly)
            values.append({f->name, value(row, f.get())});
    return values;
}

// Finds the row whose named fields all hold the given values, compared by keyString, a null
// matching only a null; an unknown or lookup field gives -1. Among several matches the row with
// the largest first key field wins: two identical rows keyed 7 and 9 give the row keyed 9.
int ClientDataSet::rowHolding(const NamedValues& values) const
{
    QList<const Field*> fields;
    for (const auto& [name, v] : values) {
        const Field* f = findField(name);
        if (!f || f->isLookup())
            return -1;
        fields << f;
    }
    const QList<Field*> keys = keyFields();
    int best = -1;
    double bestKey = 0;
    for (int r = 0; r < recordCount(); ++r) {
        bool holds = true;
        for (qsizetype k = 0; holds && k < fields.size(); ++k) {
            const QVariant have = value(r, fields[k]);
            const QVariant& want = values[k].second;
            holds = isNullValue(have) || isNullValue(want) ? isNullValue(have) && isNullValue(want)
                                                           : keyString(have) == keyString(want);
        }
        if (!holds)
            continue;
        const double key = keys.isEmpty() ? 0.0 : value(r, keys.first()).toDouble();
        if (best < 0 || key > bestKey) {
            best = r;
            bestKey = key;
        }
    }
    return best;
}

// Runs the SQL as a statement with every parameter and answers what the connection's execute
// returns. A failed connect throws with outcome NotSent, since the statement itself never left.
qint64 ClientDataSet::execSql()
{
    if (!connection_)
        throw DataSetError(QStringLiteral("%1: nenhuma conexão definida").arg(objectName()));
    DataSetActivity::Scope busy;
    if (!connection_->connect()) {
        transport::Failure failure = connection_->lastFailure();
        failure.outcome = transport::Outcome::NotSent; // only the echo went out
        throw DataSetError(QString::fromStdString(connection_->lastError()), failure);
    }
    std::vector<wire::Param> params;
    for (const auto& p : params_)
        params.push_back(p->toWire());
    try {
        return connection_->execute(sql_.toStdString(), params);
    } catch (const transport::PoolerError& e) {
        throw DataSetError(QString::fromUtf8(e.what()), e.failure());
    }
}

// Ends any edit first (post if modified, cancel otherwise). Numbers are clamped: 0 or less goes to
// the first row, past the count to the last.
void ClientDataSet::setRecNo(int recNo)
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    if (rows_.empty())
        return;
    cur_ = std::clamp(recNo - 1, 0, recordCount() - 1);
    eof_ = bof_ = false;
    emit currentChanged(cur_);
}

// On no rows both bof_ and eof_ end true.
void ClientDataSet::first()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    cur_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
    emit currentChanged(currentRow());
}

// At the last row only eof_ is set, without moving or signalling, so a loop testing eof_ visits
// each row once.
void ClientDataSet::next()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    if (cur_ + 1 < recordCount()) {
        ++cur_;
        bof_ = eof_ = false;
        emit currentChanged(cur_);
    } else {
        eof_ = true;
    }
}

void ClientDataSet::prior()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    if (cur_ > 0) {
        --cur_;
        bof_ = eof_ = false;
        emit currentChanged(cur_);
    } else {
        bof_ = true;
    }
}

// Sets eof_ at once on the last row, and bof_ only when there are no rows.
void ClientDataSet::last()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    cur_ = std::max(recordCount() - 1, 0);
    eof_ = true;
    bof_ = rows_.empty();
    emit currentChanged(currentRow());
}

// Finds the first row whose fields, named with ';' between them, hold the given values. Text
// fields compare the cell with the wanted text, honouring CaseInsensitive and PartialKey (a prefix
// match); other fields coerce the wanted value first, so "42" finds the integer 42. Without a
// match the cursor stays, though any edit was already ended; coerce may throw for a value the
// field cannot take.
bool ClientDataSet::locate(const QString& fieldNames, const QVariant& values, int options)
{
    requireActive();
    checkBrowseMode();
    const QStringList names = fieldNames.split(u';', Qt::SkipEmptyParts);
    QVariantList wanted;
    if (names.size() > 1 || values.typeId() == QMetaType::QVariantList)
        wanted = values.toList();
    else
        wanted << values;
    QList<const Field*> fs;
    for (const QString& n : names)
        fs << fieldByName(n.trimmed());
    if (fs.isEmpty() || wanted.size() != fs.size())
        throw DataSetError(QStringLiteral("%1: locate com campos e valores em número diferente").arg(objectName()));
    for (int i = 0; i < recordCount(); ++i) {
        bool all = true;
        for (int k = 0; all && k < fs.size(); ++k) {
            const QVariant have = value(i, fs[k]);
            const QVariant& want = wanted[k];
            if (isNullValue(have) || isNullValue(want)) {
                all = isNullValue(have) && isNullValue(want);
            } else if (fs[k]->type == FieldType::Text || fs[k]->type == FieldType::Memo) {
                const QString a = have.toString(), b = keyString(want);
                const Qt::CaseSensitivity cs = (options & CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
                all = (options & PartialKey) ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
            } else {
                all = keyString(have) == keyString(fs[k]->coerce(want));
            }
        }
        if (all) {
            forgetDeletedKey();
            cur_ = i;
            eof_ = bof_ = false;
            emit currentChanged(cur_);
            return true;
        }
    }
    return false;
}

// Modified edits are posted and untouched ones cancelled, which also removes an untouched inserted
// row.
void ClientDataSet::checkBrowseMode()
{
    if (state_ == State::Insert || state_ == State::Edit) {
        if (modified_)
            post();
        else
            cancel();
    }
}

// The blank row goes in before the current row (at 0 when empty). Views hear of it around the
// vector change, then of the data, the Insert state and the new current row, in that order.
void ClientDataSet::insert()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    const int pos = rows_.empty() ? 0 : cur_;
    Row r;
    r.id = nextRowId_++;
    r.v.resize(dataColumns_);
    emit rowAboutToBeInserted(pos);
    rows_.insert(rows_.begin() + pos, std::move(r));
    cur_ = pos;
    eof_ = bof_ = false;
    modified_ = false;
    editOriginal_.clear();
    emit rowInserted(pos);
    touch();
    setState(State::Insert);
    emit currentChanged(cur_);
}

// As insert, but the blank row goes after the last one.
void ClientDataSet::append()
{
    requireActive();
    checkBrowseMode();
    forgetDeletedKey();
    const int pos = recordCount();
    Row r;
    r.id = nextRowId_++;
    r.v.resize(dataColumns_);
    emit rowAboutToBeInserted(pos);
    rows_.push_back(std::move(r));
    cur_ = pos;
    eof_ = bof_ = false;
    modified_ = false;
    editOriginal_.clear();
    emit rowInserted(pos);
    touch();
    setState(State::Insert);
    emit currentChanged(cur_);
}

// Editing nothing starts an insert. The row as read is kept in editOriginal_ for cancel, for
// post's comparison and for aggregates.
void ClientDataSet::edit()
{
    requireActive();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    if (rows_.empty()) {
        insert();
        return;
    }
    editOriginal_ = rows_[cur_].v;
    modified_ = false;
    setState(State::Edit);
}

// Each row has at most one cached change: post adds one only for an unmodified row, and
// deleteRecord turns an existing one into a delete.
ClientDataSet::Change* ClientDataSet::findChange(quint64 rowId)
{
    for (auto& c : cache_)
        if (c.rowId == rowId)
            return &c;
    return nullptr;
}

// An insert is cached without values, which applyUpdates reads from the row when sending. An edit
// that changed a value is cached with the values as read, but only for an unmodified row, so a row
// edited twice keeps its first read values as the match. The pending guard joins the row's change;
// a post without a change drops it.
void ClientDataSet::post()
{
    requireActive();
    if (state_ == State::Insert) {
        Row& r = rows_[cur_];
        r.status = Row::Inserted;
        cache_.push_back({Change::Insert, r.id, {}, {}});
        takeGuard(cache_.back());
    } else if (state_ == State::Edit) {
        Row& r = rows_[cur_];
        bool changed = false;
        for (int c = 0; c < dataColumns_ && !changed; ++c)
            changed = !sameValue(r.v[c], editOriginal_.value(c));
        if (changed && r.status == Row::Unmodified) {
            cache_.push_back({Change::Update, r.id, editOriginal_, r.inexact, {}});
            r.status = Row::Modified;
        }
        if (Change* c = changed ? findChange(r.id) : nullptr)
            takeGuard(*c);
        pendingGuard_ = {};
    } else {
        return;
    }
    // An edit saved as it was read leaves nothing to send, which is no failure of the save.
    postedUnchanged_ = state_ == State::Edit && cache_.empty();
    modified_ = false;
    editOriginal_.clear();
    setState(State::Browse);
    touch();
    emit rowChanged(cur_);
}

// Guards add up until the next post or delete takes them; cancel drops them.
void ClientDataSet::guardNextChange(const ChangeGuard& guard)
{
    pendingGuard_.match += guard.match;
    pendingGuard_.conditions += guard.conditions;
}

void ClientDataSet::takeGuard(Change& c)
{
    c.guard.match += pendingGuard_.match;
    c.guard.conditions += pendingGuard_.conditions;
    pendingGuard_ = {};
}

// An insert is removed with its row; an edit gets back the values as read. Any pending guard is
// dropped either way.
void ClientDataSet::cancel()
{
    pendingGuard_ = {};
    if (state_ == State::Insert) {
        // Out of insert before the views hear of the removal: a view that moves its current
        // row in answer must not cancel this insert a second time (and drop a stored row).
        state_ = State::Browse;
        modified_ = false;
        const int pos = cur_;
        emit rowAboutToBeRemoved(pos);
        rows_.erase(rows_.begin() + pos);
        if (cur_ >= recordCount())
            cur_ = std::max(recordCount() - 1, 0);
        emit rowRemoved(pos);
        eof_ = bof_ = rows_.empty();
        emit stateChanged(state_);
        touch();
        emit currentChanged(currentRow());
    } else if (state_ == State::Edit) {
        rows_[cur_].v = editOriginal_;
        editOriginal_.clear();
        modified_ = false;
        setState(State::Browse);
        touch();
        emit rowChanged(cur_);
    }
}

// An insert still in progress is simply cancelled. An edit in progress is cancelled first but
// keeps its pending guard. A posted insert that never reached the server is just forgotten; a row
// with a cached update has that change turned into the delete; any other row gets a new delete
// with its values as read.
void ClientDataSet::deleteRecord()
{
    requireActive();
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (rows_.empty())
        throw DataSetError(QStringLiteral("%1: Não é possível executar esta operação em um conjunto de dados vazio")
                               .arg(objectName()));
    if (state_ == State::Edit) {
        const ChangeGuard guard = std::exchange(pendingGuard_, {});
        cancel();
        pendingGuard_ = guard;
    }
    Row& r = rows_[cur_];
    // The key is taken before the row is erased, and only for rows the server holds.
    NamedValues deleted = r.status == Row::Inserted ? NamedValues() : keyOf(cur_);
    if (r.status == Row::Inserted) {
        // Never reached the server: forget the insert.
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (it->rowId == r.id) {
                cache_.erase(it);
                break;
            }
        pendingGuard_ = {};
    } else if (Change* c = findChange(r.id)) {
        c->kind = Change::Delete; // keeps the values as read, for the key
        takeGuard(*c);
    } else {
        cache_.push_back({Change::Delete, r.id, r.v, r.inexact, {}});
        takeGuard(cache_.back());
    }
    postedUnchanged_ = false;
    const int pos = cur_;
    emit rowAboutToBeRemoved(pos);
    rows_.erase(rows_.begin() + pos);
    if (cur_ >= recordCount())
        cur_ = std::max(recordCount() - 1, 0);
    eof_ = rows_.empty();
    bof_ = rows_.empty();
    emit rowRemoved(pos);
    touch();
    emit currentChanged(currentRow());
    // Until the cursor moves, a re-read returns to this row if the delete did not happen
    // (kept after the views followed the removal: they move the cursor as they do).
    deletedKey_ = std::move(deleted);
}

// The same text serves both cases of "nothing to save" in applyUpdates.
QString ClientDataSet::noChangesText()
{
    return QStringLiteral("Não há alterações pendentes para gravar.");
}

namespace {

// A double goes as a double, other values Qt can convert to qint64 (text excepted) as integers,
// the rest as text; a null as nothing. The sum is sent only when a sum field is named.
wire::Condition toWireCondition(const SaveCondition& c)
{
    wire::Condition w;
    w.table = c.table.toStdString();
    for (const auto& [name, value] : c.where) {
        wire::Value v;
        if (value.isNull())
            v = std::monostate{};
        else if (value.typeId() == QMetaType::Double)
            v = value.toDouble();
        else if (value.canConvert<qint64>() && value.typeId() != QMetaType::QString)
            v = std::int64_t(value.toLongLong());
        else
            v = value.toString().toStdString();
        w.where[name.toStdString()] = std::move(v);
    }
    w.rows = c.rows;
    w.count = c.count;
    if (!c.sumField.isEmpty())
        w.sum[c.sumField.toStdString()] = c.sum;
    return w;
}

} // namespace

// Sends every cached change to updateTable_ as one change list. The cache is emptied and every row
// marked unmodified before anything is checked, so a missing table or connection also drops the
// changes. Updates send only changed fields, each with its value as read to match, plus fields the
// guard names; deletes send the key and every value read. On success it records how many records
// matched no row and which guard conditions failed; a change list that never left is kept for
// reopenUnsent.
bool ClientDataSet::applyUpdates(QString& error)
{
    unmatched_ = 0;
    unmetConditions_.clear();
    applyFailure_ = {};
    if (active())
        checkBrowseMode();
    if (cache_.empty()) {
        if (std::exchange(postedUnchanged_, false))
            return true;
        error = noChangesText();
        return false;
    }
    postedUnchanged_ = false;
    // The cache is emptied whatever the outcome, so a refused change is not sent again.
    std::vector<Change> changes;
    changes.swap(cache_);
    unsent_.clear();
    // Rows may have moved since a change was cached, so changes find their row by id.
    QHash<quint64, int> rowOf;
    for (int i = 0; i < recordCount(); ++i) {
        rowOf.insert(rows_[i].id, i);
        rows_[i].status = Row::Unmodified;
    }
    if (updateTable_.isEmpty()) {
        error = QStringLiteral("%1: nenhuma tabela de atualização definida.").arg(objectName());
        return false;
    }
    wire::ChangeList list;
    list.table = updateTable_.toStdString();
    QList<const Field*> data, keys;
    for (const auto& f : fields_) {
        if (f->isLookup())
            continue;
        data << f.get();
        if (f->isKey())
            keys << f.get();
        wire::FieldDef def;
        def.name = f->name.toStdString();
        def.type = f->type;
        def.primaryKey = f->isKey();
        def.required = f->required;
        def.size = f->size;
        def.readOnly = f->readOnly;
        def.autoInc = f->autoInc;
        def.table = f->table.toStdString();
        list.fields.push_back(std::move(def));
    }
    // The values a row must still hold, as read, to be written: another user's change is
    // never overwritten or deleted unseen (binary data is not compared, nor a value the
    // client could not read exactly: it would never match).
    auto matchAsRead = [&](wire::ChangeRecord& rec, const Field* f, const Change& c) {
        if (f->type != FieldType::Blob && !inexactAt(c.inexact, f->column_))
            rec.match[f->name.toStdString()] = toWireValue(f, c.original.value(f->column_));
    };
    // sent[k] is the change behind list.records[k], so a record index from the server leads back
    // to its guard's conditions.
    std::vector<const Change*> sent; // the change of each record of the list
    for (const Change& c : changes) {
        wire::ChangeRecord rec;
        if (c.kind == Change::Insert) {
            const int i = rowOf.value(c.rowId, -1);
            // An insert whose row was removed has nothing to send.
            if (i < 0)
                continue;
            rec.kind = wire::ChangeKind::Insert;
            for (const Field* f : data)
                rec.values[f->name.toStdString()] = toWireValue(f, rows_[i].v[f->column_]);
        } else if (c.kind == Change::Update) {
            const int i = rowOf.value(c.rowId, -1);
            if (i < 0)
                continue;
            rec.kind = wire::ChangeKind::Update;
            for (const Field* f : data)
                if (!sameValue(rows_[i].v[f->column_], c.original.value(f->column_))) {
                    rec.changed.push_back(f->name.toStdString());
                    rec.values[f->name.toStdString()] = toWireValue(f, rows_[i].v[f->column_]);
                    matchAsRead(rec, f, c);
                    // What the row holds now is what was written, and reads back exactly.
                    if (inexactAt(rows_[i].inexact, f->column_))
                        rows_[i].inexact.clearBit(f->column_);
                } else if (c.guard.match.contains(f->name, Qt::CaseInsensitive)) {
                    // A value the written ones were worked out from (a balance from an amount).
                    matchAsRead(rec, f, c);
                }
            // An update whose values all went back to those read sends nothing.
            if (rec.changed.empty())
                continue;
            for (const Field* f : keys)
                rec.oldKeys[f->name.toStdString()] = toWireValue(f, c.original.value(f->column_));
        } else {
            // A delete carries every value the user saw: a row another user changed meanwhile
            // is not deleted, and the user is told, as for an update.
            rec.kind = wire::ChangeKind::Delete;
            for (const Field* f : keys)
                rec.oldKeys[f->name.toStdString()] = toWireValue(f, c.original.value(f->column_));
            for (const Field* f : data)
                if (!f->isKey())
                    matchAsRead(rec, f, c);
        }
        for (const SaveCondition& condition : c.guard.conditions)
            rec.conditions.push_back(toWireCondition(condition));
        list.records.push_back(std::move(rec));
        sent.push_back(&c);
    }
    // Every change was skipped, so there is nothing to send.
    if (list.records.empty()) {
        error = noChangesText();
        return false;
    }
    if (!connection_) {
        error = QStringLiteral("%1: nenhuma conexão definida").arg(objectName());
        return false;
    }
    DataSetActivity::Scope busy;
    if (!connection_->connect()) {
        error = QString::fromStdString(connection_->lastError());
        // The changes themselves never left: only the connection's echo failed.
        applyFailure_ = connection_->lastFailure();
        applyFailure_.outcome = transport::Outcome::NotSent;
        unsent_ = std::move(changes);
        return false;
    }
    std::string text;
    std::vector<std::int64_t> unmatched;
    // Unmatched records are those no row still held with the values as read, counted after a
    // successful apply.
    const bool ok = connection_->apply(list, text, &unmatched);
    error = QString::fromStdString(text);
    if (ok) {
        unmatched_ = int(unmatched.size());
        // Indexes outside the records or conditions sent are ignored.
        for (const wire::UnmetCondition& u : connection_->lastUnmet())
            if (u.record >= 0 && u.record < std::int64_t(sent.size()) && u.condition >= 0 &&
                u.condition < sent[u.record]->guard.conditions.size())
                unmetConditions_ << sent[u.record]->guard.conditions[u.condition];
    } else {
        applyFailure_ = connection_->lastFailure();
        // Only a list that never reached the server is kept; one that may have arrived is not
        // offered again.
        if (applyFailure_.outcome == transport::Outcome::NotSent)
            unsent_ = std::move(changes);
    }
    return ok;
}

// Puts the one change an unsent apply left back into Insert or Edit on its row, with its guard and
// its values as read, so the user may correct it and a later post caches it again. Only in browse
// mode, after an apply that did not send, for exactly one insert or update; the unsent list is
// emptied whatever the answer.
bool ClientDataSet::reopenUnsent()
{
    std::vector<Change> unsent;
    unsent.swap(unsent_);
    if (state_ != State::Browse || applyFailure_.outcome != transport::Outcome::NotSent || unsent.size() != 1 ||
        unsent.front().kind == Change::Delete)
        return false;
    const Change& c = unsent.front();
    int row = -1;
    for (int i = 0; i < recordCount() && row < 0; ++i)
        if (rows_[i].id == c.rowId)
            row = i;
    if (row < 0)
        return false;
    if (cur_ != row) {
        cur_ = row;
        emit currentChanged(cur_);
    }
    // As before post(): a cancel drops the inserted row or brings back the values as read.
    pendingGuard_ = c.guard;
    if (c.kind == Change::Update)
        editOriginal_ = c.original;
    // modified_ makes checkBrowseMode post the row again rather than cancel it.
    modified_ = true;
    setState(c.kind == Change::Insert ? State::Insert : State::Edit);
    return true;
}
