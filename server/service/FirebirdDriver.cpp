// The Firebird 3 back end of the data server, on the fbclient C API: one attachment per
// request, dialect 3, connection character set UTF8.
//
// Names: unquoted Firebird names are stored in upper case, while the client writes them in
// lower case. A result column or table name that the catalog holds in upper case only is
// answered in lower case ("SOLICITACAO" -> "solicitacao"); a name with lower-case letters
// (a quoted identifier or alias) comes back as it is. quoteIdentifier() maps the other way.
#include "FirebirdDriver.h"

#include "DriverText.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace srv {
namespace {

using text::cutToChars;
using text::lower;
using text::parseNumber;
using text::trimBlanks;
using text::upper;
using wire::FieldType;

// Given both to every prepare and to the attachment's parameter block (makeDpb), so the statements
// and the attachment work in the same dialect.
constexpr unsigned short kDialect = SQL_DIALECT_V6;
// A server that does not answer fails the connect instead of hanging the request.
constexpr int kConnectTimeoutSeconds = 10;
// A row locked by another request makes a statement wait this long, then fail; the pooler
// then tries the batch again a few times (Pooler.cpp), so one wait stays short.
constexpr int kLockTimeoutSeconds = 2;
// Prepared statements kept per attachment, so that a change list's repeated statement is
// prepared once.
constexpr std::size_t kStatementCacheSize = 64;

// Tests byte by byte with std::islower; one lower-case letter anywhere is enough to mark the name
// as one the catalog holds as spelled.
bool hasLowerCase(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::islower(c); });
}

// The client's spelling of a catalog name: an upper-case-only name in lower case.
std::string clientName(const std::string& catalogName)
{
    // "CLIENTE_ID" becomes "cliente_id"; "ClienteId" comes back unchanged, since it has lower-case
    // letters.
    return hasLowerCase(catalogName) ? catalogName : lower(catalogName);
}

// The size of exactly 10 turns away a date followed by a time; startsWithDate also checks that the
// date exists on the calendar.
bool isIsoDate(const std::string& s)
{
    return s.size() == 10 && text::startsWithDate(s);
}

// Exactly "hh:mm:ss": a time with a fraction of a second, or with anything after it, is not
// accepted here.
bool isIsoTime(const std::string& s)
{
    return s.size() == 8 && text::hasTimeAt(s, 0);
}

// The text of a Firebird status vector, one line per message, as isql shows it.
std::string statusText(const ISC_STATUS* status)
{
    // fb_interpret advances p past each message it formats and returns 0 once the vector holds no
    // more, which ends the loop.
    std::string msg;
    char buf[1024];
    const ISC_STATUS* p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!msg.empty())
            msg += '\n';
        msg += buf;
    }
    // When no message could be formatted, the text falls back to status[1], the first code the
    // vector carries.
    return msg.empty() ? std::string("Firebird error ") + std::to_string(status[1]) : msg;
}

// Whether a status vector reports a row that another transaction changed or holds: the
// statement's transaction is then to be rolled back, and the work may be tried again.
DbError::Kind statusKind(const ISC_STATUS* status)
{
    // Walks the vector cluster by cluster: each cluster starts with an argument kind, followed by
    // the slots that kind takes, until isc_arg_end.
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS arg = *p++;
        if (arg == isc_arg_gds) {
            const ISC_STATUS code = *p++;
            if (code == isc_update_conflict || code == isc_deadlock || code == isc_lock_conflict ||
                code == isc_lock_timeout)
                return DbError::Kind::Conflict;
        } else if (arg == isc_arg_cstring) {
            // A C string argument takes two slots, its length and its pointer, so both are
            // skipped.
            p += 2;
        } else {
            // Every other argument kind carries a single value slot.
            ++p;
        }
    }
    // Not a conflict: reported as a general failure, which is not one to be tried again.
    return DbError::Kind::General;
}

DbError statusError(const ISC_STATUS* status)
{
    return DbError(statusText(status), statusKind(status));
}

// Rolls a transaction back, once more when the first attempt met a cancellation that was
// still pending on the attachment (a cancel that came while no statement ran fails the next
// call instead): a transaction left open would keep the attachment from detaching.
// False with the status of the second failure in `st`.
bool rollbackTransaction(isc_tr_handle* tr, ISC_STATUS* st)
{
    // The isc_ calls return nonzero on failure, so the second rollback runs only when the first
    // failed; after a first success `st` holds that success, not a failure.
    return !isc_rollback_transaction(st, tr) || !isc_rollback_transaction(st, tr);
}

bool rollbackTransaction(isc_tr_handle* tr)
{
    // For callers that only need the outcome: the status of a failure is dropped with the local
    // array.
    ISC_STATUS_ARRAY st;
    return rollbackTransaction(tr, st);
}

// --- SQL text --------------------------------------------------------------------------

struct RewrittenSql {
    std::string sql;                // with "?" in place of every ":name"
    std::vector<std::string> names; // the parameter names, in marker order
    bool positional = false;        // the text has a "?" of its own
};

bool identStart(char c)
{
    // Digits and '$' cannot start a name, so ":1" or a lone ":" is copied as it is and not taken
    // for a marker.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool identChar(char c)
{
    // '$' is allowed inside a name, as in system names, so ":rdb$x" is read as one marker named
    // "rdb$x".
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// When `i` starts a string literal, a quoted name or a comment, the index just past it;
// otherwise `i` itself.
std::size_t skipQuotedOrComment(const std::string& in, std::size_t i)
{
    // Callers use the return value to copy or skip a whole span at once; a span that never ends
    // reaches the end of the text.
    const std::size_t n = in.size();
    const char c = in[i];
    if (c == '\'' || c == '"') {
        std::size_t j = i + 1;
        while (j < n) {
            if (in[j] == c) {
                // A doubled quote inside a literal is an escaped quote: in 'it''s' the scan goes
                // on past the pair and ends at the last quote.
                if (j + 1 < n && in[j + 1] == c) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        // An unterminated literal or quoted name runs to the end of the text.
        return n;
    }
    // A q only starts an alternative literal when it does not end a longer name, so "freq'" is not
    // read as one.
    if ((c == 'q' || c == 'Q') && i + 2 < n && in[i + 1] == '\'' && (i == 0 || !identChar(in[i - 1]))) {
        // Alternative string literal q'<...>'.
        char close = in[i + 2];
        // An opening bracket is closed by its partner; any other delimiter closes itself, so
        // q'{a'b}' and q'!a'b!' both end at their last quote.
        if (close == '(')
            close = ')';
        else if (close == '[')
            close = ']';
        else if (close == '{')
            close = '}';
        else if (close == '<')
            close = '>';
        std::size_t j = i + 3;
        // The literal ends at the closing delimiter directly followed by a quote; a lone quote
        // inside does not end it.
        while (j + 1 < n && !(in[j] == close && in[j + 1] == '\''))
            ++j;
        // Clamped to the text's size, so an unterminated q-literal ends at the end of the text.
        return std::min(j + 2, n);
    }
    if (c == '-' && i + 1 < n && in[i + 1] == '-') {
        // A line comment ends before its newline: the newline stays in the text and still
        // separates what follows.
        const std::size_t e = in.find('\n', i);
        return e == std::string::npos ? n : e;
    }
    if (c == '/' && i + 1 < n && in[i + 1] == '*') {
        const std::size_t e = in.find("*/", i + 2);
        return e == std::string::npos ? n : e + 2;
    }
    return i;
}

// Replaces the named parameter markers with "?", outside string literals, quoted names and
// comments, and drops trailing semicolons, which DSQL does not accept.
RewrittenSql rewriteNamed(const std::string& in)
{
    // Example: "delete from t where id = :id ; -- done" becomes "delete from t where id = ?" with
    // names {"id"}.
    RewrittenSql r;
    std::string& out = r.sql;
    out.reserve(in.size());
    std::size_t lastSignificant = 0; // length of out up to the last character that is not blank or ';'
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const char c = in[i];
        // Literals, quoted names and comments are copied verbatim, so a ":x" inside '...' or "..."
        // stays text and never becomes a marker.
        if (const std::size_t e = skipQuotedOrComment(in, i); e != i) {
            out.append(in, i, e - i);
            // A literal or quoted name counts as significant content; a comment does not, so a
            // comment at the end is cut with the trailing semicolons.
            if (c == '\'' || c == '"' || c == 'q' || c == 'Q')
                lastSignificant = out.size();
            i = e;
        } else if (c == ':' && i + 1 < n && identStart(in[i + 1])) {
            std::size_t j = i + 1;
            while (j < n && identChar(in[j]))
                ++j;
            // A name used twice yields two entries, one per "?", in the order the markers appear.
            r.names.push_back(in.substr(i + 1, j - i - 1));
            out += '?';
            lastSignificant = out.size();
            i = j;
        } else {
            // A "?" of the caller's own is recorded: prepareNamed refuses such a text,
            // executePositional takes it.
            if (c == '?')
                r.positional = true;
            out += c;
            // Blanks and semicolons leave lastSignificant where it is, so they are dropped when
            // they come last.
            if (!std::isspace(static_cast<unsigned char>(c)) && c != ';')
                lastSignificant = out.size();
            ++i;
        }
    }
    // Only blanks, semicolons and comments follow the last significant character: cut them.
    out.resize(lastSignificant);
    return r;
}

// The statements of a script, split at the semicolons outside literals and comments.
std::vector<std::string> splitScript(const std::string& script)
{
    // Example: "a; b;" yields "a", " b" and an empty last piece; runFirebirdScript skips the empty
    // one.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < script.size();) {
        // A semicolon inside a literal, quoted name or comment does not split the statement.
        if (const std::size_t e = skipQuotedOrComment(script, i); e != i) {
            i = e;
        } else if (script[i] == ';') {
            // The statement is stored without its semicolon; the next one starts right after it.
            out.push_back(script.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    // Whatever follows the last semicolon is always pushed, even when it is empty or only blanks.
    out.push_back(script.substr(start));
    return out;
}

// True when the keyword VALUES stands outside parentheses, literals and comments: the
// INSERT ... VALUES and INSERT ... DEFAULT VALUES forms, which write one row, unlike
// INSERT ... SELECT (VALUES is reserved, so only a quoted name could spell it otherwise).
bool hasTopLevelValues(const std::string& sql)
{
    // Depth counts open parentheses, so "values" inside a subquery or a function's arguments does
    // not count.
    int depth = 0;
    for (std::size_t i = 0; i < sql.size();) {
        if (const std::size_t e = skipQuotedOrComment(sql, i); e != i) {
            i = e;
            continue;
        }
        const char c = sql[i];
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        // Each name is read whole, so "myvalues" or "values_x" never matches the keyword.
        if (identStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && identChar(sql[j]))
                ++j;
            // Compared in upper case: "insert into t (a) values (1)" gives true, "insert into t
            // (a) select a from u" gives false.
            if (depth == 0 && upper(sql.substr(i, j - i)) == "VALUES")
                return true;
            i = j;
            continue;
        }
        ++i;
    }
    return false;
}

// --- descriptors ---------------------------------------------------------------------

struct XsqldaDeleter {
    // The descriptor is allocated with calloc in makeXsqlda, so it is released with free.
    void operator()(XSQLDA* p) const { std::free(p); }
};
using XsqldaPtr = std::unique_ptr<XSQLDA, XsqldaDeleter>;

XsqldaPtr makeXsqlda(int n)
{
    // At least one slot, so a statement without columns or parameters still gets a valid
    // descriptor to describe into.
    n = std::max(n, 1);
    // calloc zeroes the block, so sqld starts at 0 and each sqlvar's data and indicator pointers
    // start null.
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p)
        throw std::bad_alloc();
    // sqln tells the client library how many slots the block has; it writes the actual count into
    // sqld.
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
    return XsqldaPtr(p);
}

int bytesPerChar(short sqlsubtype)
{
    // Only the low byte of the subtype is used; a UTF8 CHAR(10) is described as 40 bytes and
    // chars() turns it back into 10.
    switch (sqlsubtype & 0xFF) {
    case 3:
        return 3; // UNICODE_FSS
    case 4:
        return 4; // UTF8
    default:
        return 1;
    }
}

// The described type of a column or parameter, kept apart from the XSQLVAR, which the
// binding overwrites.
struct VarDesc {
    short sqltype = 0; // without the nullable bit
    short scale = 0;
    short subtype = 0;
    short len = 0;
    // CHAR and VARCHAR only; a text blob is checked apart with isTextBlob.
    bool isText() const { return sqltype == SQL_TEXT || sqltype == SQL_VARYING; }
    bool isBlob() const { return sqltype == SQL_BLOB; }
    bool isTextBlob() const { return sqltype == SQL_BLOB && subtype == 1; }
    // Boolean counts as numeric, so a blank text for a Boolean parameter is bound as NULL in
    // convertIn.
    bool isNumeric() const
    {
        return sqltype == SQL_SHORT || sqltype == SQL_LONG || sqltype == SQL_INT64 || sqltype == SQL_FLOAT ||
               sqltype == SQL_DOUBLE || sqltype == SQL_D_FLOAT || sqltype == SQL_BOOLEAN;
    }
    bool isTemporal() const { return sqltype == SQL_TYPE_DATE || sqltype == SQL_TYPE_TIME || sqltype == SQL_TIMESTAMP; }
    // For VARCHAR the described length does not include the 2-byte length prefix, so the division
    // gives the declared character count.
    int chars() const { return isText() ? len / bytesPerChar(subtype) : 0; }
};

VarDesc describe(const XSQLVAR& v)
{
    // The low bit of sqltype only marks the column as nullable; it is stripped so the comparisons
    // with the SQL_ constants hold.
    return VarDesc{static_cast<short>(v.sqltype & ~1), v.sqlscale, v.sqlsubtype, v.sqllen};
}

FieldType fieldType(const VarDesc& d)
{
    // A negative scale means a fixed-point value: an INTEGER stored with scale -2 holds hundredths
    // and is answered as a Float.
    switch (d.sqltype) {
    case SQL_SHORT:
    case SQL_LONG:
        return d.scale < 0 ? FieldType::Float : FieldType::Integer;
    case SQL_INT64:
        return d.scale < 0 ? FieldType::Float : FieldType::LargeInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FieldType::Float;
    case SQL_TEXT:
    case SQL_VARYING:
        return FieldType::Text;
    case SQL_BLOB:
        return d.subtype == 1 ? FieldType::Memo : FieldType::Blob;
    case SQL_TYPE_DATE:
        return FieldType::Date;
    case SQL_TYPE_TIME:
        return FieldType::Time;
    case SQL_TIMESTAMP:
        return FieldType::DateTime;
    case SQL_BOOLEAN:
        return FieldType::Boolean;
    // An unlisted type is answered as text.
    default:
        return FieldType::Text;
    }
}

// Field type from the catalog's RDB$FIELD_TYPE codes.
FieldType catalogType(int fieldType, int subType, int scale)
{
    // Applies the same scale rule as fieldType to the catalog's codes: a negative scale turns a
    // whole-number type into a Float; an unlisted code is Text.
    switch (fieldType) {
    case 7:
    case 8:
        return scale < 0 ? FieldType::Float : FieldType::Integer;
    case 16:
        return scale < 0 ? FieldType::Float : FieldType::LargeInt;
    case 10:
    case 11:
    case 27:
        return FieldType::Float;
    case 12:
        return FieldType::Date;
    case 13:
        return FieldType::Time;
    case 35:
        return FieldType::DateTime;
    case 14:
    case 37:
    case 40:
        return FieldType::Text;
    case 261:
        return subType == 1 ? FieldType::Memo : FieldType::Blob;
    case 23:
        return FieldType::Boolean;
    default:
        return FieldType::Text;
    }
}

bool isNumericType(FieldType t)
{
    // Boolean is among them, since its values travel as 1 and 0.
    return t == FieldType::Integer || t == FieldType::LargeInt || t == FieldType::Float || t == FieldType::Boolean;
}

bool isTemporalType(FieldType t)
{
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime;
}

std::string two(int v)
{
    // Two digits with a leading zero for 0 to 99; a larger value prints all its digits.
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string formatDate(const std::tm& t)
{
    char b[48];
    // std::tm counts years from 1900 and months from 0, hence the additions; a year beyond 9999
    // prints more than four digits.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return b;
}

std::string formatTime(const std::tm& t)
{
    return two(t.tm_hour) + ':' + two(t.tm_min) + ':' + two(t.tm_sec);
}

// --- values on their way in ---------------------------------------------------------------

// A value ready to be bound: its native form decides the XSQLVAR type given to Firebird,
// which converts it to the parameter's own type.
struct InValue {
    // The kind decides which native XSQLVAR type bind() gives the value; Firebird converts it to
    // the parameter's own type.
    enum Kind { Null, Int, Double, Text, Date, Time, Timestamp } kind = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string s;
    // Zero-initialised, so a Timestamp made from a date alone has the time 00:00:00.
    std::tm tm{}; // Date, Time, Timestamp
};

// Reads n decimal digits with no checks: callers pass only texts that isIsoDate or isIsoTime
// accepted.
int digitsValue(const std::string& s, std::size_t pos, std::size_t n)
{
    int v = 0;
    for (std::size_t k = pos; k < pos + n; ++k)
        v = v * 10 + (s[k] - '0');
    return v;
}

void setDate(std::tm& t, const std::string& s)
{
    // tm_year is years since 1900 and tm_mon counts from 0, the form isc_encode_sql_date expects.
    t.tm_year = digitsValue(s, 0, 4) - 1900;
    t.tm_mon = digitsValue(s, 5, 2) - 1;
    t.tm_mday = digitsValue(s, 8, 2);
}

void setTime(std::tm& t, const std::string& s, std::size_t pos)
{
    // pos is 0 for a time alone and 11 for the time part of "yyyy-mm-ddThh:mm:ss".
    t.tm_hour = digitsValue(s, pos, 2);
    t.tm_min = digitsValue(s, pos + 3, 2);
    t.tm_sec = digitsValue(s, pos + 6, 2);
}

// Converts one value to what the statement's parameter takes. `declared` is the type the
// caller gave the value; an empty text for a numeric, date or time type (declared or the
// parameter's own) is NULL; a text that does not convert is an error naming `what`.
InValue convertIn(const wire::Value& v, FieldType declared, int size, const VarDesc& target, const TextOptions& text,
                  const std::string& what)
{
    // Starts as Null; every branch below either fills it or throws.
    InValue r;
    // valueProblem lets NULL and an empty text through, so only a text that is no Boolean at all
    // is stopped here.
    if (declared == FieldType::Boolean && text::valueProblem(v, declared))
        throw DbError("Invalid Boolean for " + what + ": true, false, 1 or 0 is expected");
    // A NULL from the wire is bound as NULL whatever the declared or target type.
    if (wire::isNull(v))
        return r;
    const std::string* str = std::get_if<std::string>(&v);
    // A blank text counts as NULL when either side is numeric or temporal: "" declared Text for an
    // INTEGER parameter becomes NULL, not a conversion error.
    if (str && trimBlanks(*str).empty() &&
        (isNumericType(declared) || isTemporalType(declared) || target.isNumeric() || target.isTemporal()))
        return r;

    if (isNumericType(declared)) {
        if (str) {
            // "true" and "false", letter case and blanks aside, become 1 and 0; "1" and "0" take
            // the integer path below.
            if (declared == FieldType::Boolean &&
                (upper(trimBlanks(*str)) == "TRUE" || upper(trimBlanks(*str)) == "FALSE")) {
                r.kind = InValue::Int;
                r.i = upper(trimBlanks(*str)) == "TRUE" ? 1 : 0;
            } else if (declared == FieldType::Float) {
                // Accepts "+1.5" or " 2.25 "; "1,5" is refused, as parseNumber wants the whole
                // trimmed text to be a number.
                const auto d = parseNumber<double>(*str);
                if (!d)
                    throw DbError("Invalid number for " + what + ": '" + *str + "'");
                r.kind = InValue::Double;
                r.d = *d;
            } else {
                // A whole number only: " 42 " gives 42, while "4.0" is refused for an integer
                // type.
                const auto n = parseNumber<std::int64_t>(*str);
                if (!n)
                    throw DbError("Invalid integer for " + what + ": '" + *str + "'");
                r.kind = InValue::Int;
                r.i = *n;
            }
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            // Both fields are set, so whichever kind is chosen, bind() finds its value.
            r.kind = declared == FieldType::Float ? InValue::Double : InValue::Int;
            r.i = *n;
            r.d = double(*n);
        } else {
            // A double stays a double; only a whole one that fits becomes an integer.
            const double d = std::get<double>(v);
            r.d = d;
            if (declared == FieldType::Float) {
                r.kind = InValue::Double;
            } else {
                // 3.0 becomes the integer 3; 3.5, NaN or a value of 2^63 and beyond is refused.
                const auto whole = text::wholeInt64(d);
                if (!whole)
                    throw DbError("Invalid integer for " + what + ": the number is not whole or does not fit 64 bits");
                r.kind = InValue::Int;
                r.i = *whole;
            }
        }
        return r;
    }
    // A declared date or time must come as text; a number is refused.
    if (isTemporalType(declared)) {
        if (!str)
            throw DbError("Invalid date or time for " + what + ": a text is expected");
        const std::string t = trimBlanks(*str);
        bool ok = false;
        switch (declared) {
        case FieldType::Date:
            // Only the exact "yyyy-mm-dd" form; anything after the date is refused.
            if ((ok = isIsoDate(t))) {
                r.kind = InValue::Date;
                setDate(r.tm, t);
            }
            break;
        case FieldType::Time:
            if ((ok = isIsoTime(t))) {
                r.kind = InValue::Time;
                setTime(r.tm, t, 0);
            }
            break;
        // DateTime accepts a date alone (midnight) or exactly 19 characters with 'T' or a blank; a
        // fraction of a second is refused.
        default:
            if (isIsoDate(t)) {
                ok = true;
                setDate(r.tm, t);
            } else if (t.size() == 19 && isIsoDate(t.substr(0, 10)) && (t[10] == 'T' || t[10] == ' ') &&
                       isIsoTime(t.substr(11, 8))) {
                ok = true;
                setDate(r.tm, t);
                setTime(r.tm, t, 11);
            }
            // Set even when no form matched; the check below throws before the kind is used.
            r.kind = InValue::Timestamp;
        }
        if (!ok)
            throw DbError("Invalid date or time for " + what + ": '" + *str + "'");
        return r;
    }
    // Binary values travel as base64 on the wire; the decoded bytes are carried as text and bind()
    // writes them into a new blob.
    if (declared == FieldType::Blob) {
        const auto bytes = str ? text::fromBase64(*str) : std::nullopt;
        if (!bytes)
            throw DbError("Invalid base64 data for " + what);
        r.kind = InValue::Text;
        r.s = *bytes;
        return r;
    }
    // Text and memo: sent as text, Firebird converts it to the parameter's type.
    if (str) {
        // A number given for a text parameter is sent as its text; Firebird converts it.
        r.s = *str;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        r.s = std::to_string(*n);
    } else {
        char buf[32];
        // std::to_chars gives the shortest text that reads back as the same double.
        const auto res = std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
        r.s.assign(buf, res.ptr);
    }
    if (target.isText() || target.isTextBlob()) {
        // Only trailing spaces are cut; leading ones and other blanks stay.
        if (text.trim) {
            const auto e = r.s.find_last_not_of(' ');
            r.s.erase(e == std::string::npos ? 0 : e + 1);
        }
        // The caller's size wins; without one the parameter's own character count is the limit.
        const int limit = size > 0 ? size : target.chars();
        // Cut only for CHAR and VARCHAR parameters; a text blob keeps its whole value.
        if (text.trim2Len && limit > 0 && target.isText())
            r.s = cutToChars(r.s, limit);
        // Checked after trimming, so "   " with both trim and empty2Null set is bound as NULL.
        if (text.empty2Null && r.s.empty())
            return InValue{};
    }
    if (target.isTemporal()) {
        // The wire's forms of a date or time given as text: bound as such, so that Firebird
        // converts between date, time and timestamp as a CAST does.
        const std::string t = trimBlanks(r.s);
        // Only a recognised shape is re-converted; the 19-character check looks at the separator
        // only, and the inner call checks the rest.
        const FieldType as = isIsoDate(t)                                         ? FieldType::Date
                             : isIsoTime(t)                                       ? FieldType::Time
                             : (t.size() == 19 && (t[10] == 'T' || t[10] == ' ')) ? FieldType::DateTime
                                                                                  : FieldType::Text;
        if (as != FieldType::Text) {
            try {
                // The recursive call has a temporal declared type, so it returns before reaching
                // this branch again.
                return convertIn(wire::Value(t), as, 0, target, text, what);
            } catch (const DbError&) {
                // not one of the forms after all: Firebird's own conversion decides
            }
        }
    }
    // Everything else is bound as text, for Firebird to convert to the parameter's type.
    r.kind = InValue::Text;
    return r;
}

// The value as text, for a long-text parameter.
std::string asText(const InValue& x)
{
    // Used for blob parameters, whose content is written as bytes of text whatever the value's
    // kind.
    switch (x.kind) {
    case InValue::Int:
        return std::to_string(x.i);
    case InValue::Double: {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, x.d);
        return std::string(buf, res.ptr);
    }
    case InValue::Date:
        return formatDate(x.tm);
    case InValue::Time:
        return formatTime(x.tm);
    case InValue::Timestamp:
        // A blank, not 'T', separates date and time in this text.
        return formatDate(x.tm) + ' ' + formatTime(x.tm);
    default:
        return x.s;
    }
}

// --- prepared statements ---------------------------------------------------------------------

struct Prepared {
    isc_stmt_handle handle = 0;
    int type = 0;                 // isc_info_sql_stmt_*
    bool singleRowInsert = false; // INSERT ... VALUES: a success wrote exactly one row
    // The marker names in order, from rewriteNamed; empty for positional statements and catalog
    // queries.
    std::vector<std::string> names;
    // Input and output descriptors; the output XSQLVARs point into outBuf and outInd, which works
    // because each Prepared stays at one address inside its unique_ptr.
    XsqldaPtr in;
    XsqldaPtr out;
    std::vector<VarDesc> inDesc;
    std::vector<VarDesc> outDesc;
    // One fetch buffer per output column, filled by each fetch and read by writeRow.
    std::vector<std::vector<char>> outBuf;
    std::vector<short> outInd;
};

struct CatalogColumn {
    ColumnInfo info;
    // Set only for columns with a negative scale, from the catalog's precision.
    int precision = 0;
};

struct CatalogTable {
    bool isView = false;
    std::vector<CatalogColumn> columns; // catalog spelling, in field position order
    // Exact, case-sensitive comparison with the catalog spelling; callers pass the column name as
    // Firebird describes it.
    const CatalogColumn* find(const std::string& name) const
    {
        for (const auto& c : columns)
            if (c.info.name == name)
                return &c;
        return nullptr;
    }
};

// One attachment with its explicit transaction (tr_), its prepared statements keyed by the
// caller's SQL text and its cached catalog.
class FirebirdConnection final : public DbConnection {
public:
    FirebirdConnection(const std::string& target, const std::string& dpb)
    {
        ISC_STATUS_ARRAY st;
        // isc_ calls return nonzero on failure; the message is read before any clean-up and is
        // what the caller sees.
        if (isc_attach_database(st, 0, target.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data())) {
            const std::string msg = statusText(st);
            if (db_) {
                ISC_STATUS_ARRAY ignore;
                isc_detach_database(ignore, &db_);
            }
            throw DbError(msg);
        }
    }

    // Order matters: the open transaction is rolled back first, since a transaction left open
    // would keep the attachment from detaching; then the statements are freed.
    ~FirebirdConnection() override
    {
        ISC_STATUS_ARRAY st;
        if (tr_)
            rollbackTransaction(&tr_);
        for (auto& [sql, p] : cache_)
            isc_dsql_free_statement(st, &p->handle, DSQL_drop);
        cache_.clear();
        if (db_)
            isc_detach_database(st, &db_);
    }

    void begin() override
    {
        // Transactions do not nest: a second begin() is refused while one is open.
        if (tr_)
            throw DbError("A transaction is already open");
        tr_ = startTransaction();
    }

    void commit() override
    {
        if (!tr_)
            throw DbError("There is no open transaction to commit");
        stopIfInterrupted(); // the work of an interrupted request is rolled back, never committed
        ISC_STATUS_ARRAY st;
        if (isc_commit_transaction(st, &tr_)) {
            // A failed commit leaves the transaction open: end it so the next begin works.
            const DbError failure = statusError(st);
            ISC_STATUS_ARRAY ignore;
            isc_rollback_transaction(ignore, &tr_);
            tr_ = 0;
            throw failure;
        }
        tr_ = 0;
    }

    void rollback() override
    {
        // Rolling back with no open transaction does nothing.
        if (!tr_)
            return;
        ISC_STATUS_ARRAY st;
        const bool done = rollbackTransaction(&tr_, st);
        // Cleared even when the rollback failed, so a later begin() can start a new transaction.
        tr_ = 0;
        if (!done)
            throw statusError(st);
    }

    bool inTransaction() const override { return tr_ != 0; }

    std::unique_ptr<RowCursor> openQuery(const std::string& sql, const std::vector<wire::Param>& params,
                                         const TextOptions& text) override
    {
        // The cursor keeps references to this connection and its prepared statement, so it must
        // not outlive the connection.
        return std::make_unique<Cursor>(*this, sql, params, text);
    }

    std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params,
                         const TextOptions& text) override
    {
        // Joins the open transaction or starts one of its own; if anything below throws, its
        // destructor rolls the own one back.
        Transaction tx(*this);
        Prepared& p = prepareNamed(sql, tx.handle());
        // Kept in scope although not read: the input XSQLVARs point into its buffers until run()
        // has executed.
        const Binding b = bindNamed(p, params, text, tx.handle());
        run(p, tx.handle(), [] {});
        // Read before afterRun; a DDL statement only marks the cache stale, so the handle stays
        // valid for this info call.
        const std::int64_t changed = rowsChanged(p);
        afterRun(p);
        tx.commit();
        return changed;
    }

    std::int64_t executePositional(const std::string& sql, const std::vector<BoundValue>& values,
                                   const TextOptions& text) override
    {
        Transaction tx(*this);
        // Rewritten only to refuse named markers and drop trailing semicolons; the cache key stays
        // the caller's text.
        const RewrittenSql r = rewriteNamed(sql);
        if (!r.names.empty())
            throw DbError("Named parameters are not allowed here; the statement takes positional values (?)");
        Prepared& p = prepare(sql, r.sql, {}, tx.handle(), true);
        // Values are bound by position, so their count must match the described parameters
        // exactly.
        if (p.inDesc.size() != values.size())
            throw DbError("The statement expects " + std::to_string(p.inDesc.size()) + " values, " +
                          std::to_string(values.size()) + " were given");
        std::vector<InValue> in;
        in.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            in.push_back(convertIn(values[i].value, values[i].type, values[i].size, p.inDesc[i], text,
                                   values[i].name.empty() ? "value " + std::to_string(i + 1)
                                                          : "field '" + values[i].name + "'"));
        Binding b;
        bind(p, in, b, tx.handle());
        run(p, tx.handle(), [] {});
        const std::int64_t changed = rowsChanged(p);
        afterRun(p);
        tx.commit();
        return changed;
    }

    std::optional<std::vector<ColumnInfo>> tableColumns(const std::string& table) override
    {
        Transaction tx(*this);
        // Three tries in turn: the exact name, then its upper-case form ("cliente" finds
        // "CLIENTE"), then any relation whose name matches letter case aside.
        const CatalogTable* t = catalog(table, tx.handle());
        if (!t && table != upper(table))
            t = catalog(upper(table), tx.handle());
        if (!t)
            for (const std::string& name : relationsNamedLike(table, tx.handle()))
                if ((t = catalog(name, tx.handle())))
                    break;
        // The pointer into catalog_ stays valid after the commit; the columns are copied out
        // below.
        tx.commit();
        if (!t)
            return std::nullopt;
        std::vector<ColumnInfo> cols;
        for (const auto& c : t->columns)
            cols.push_back(c.info);
        return cols;
    }

    // A name without upper-case letters is the client's spelling of an unquoted name, which
    // the catalog holds in upper case; any other name is quoted as it stands.
    std::string quoteIdentifier(const std::string& name) const override
    {
        // Digits and underscores have no case, so "id_2" counts as client spelling and becomes
        // "ID_2".
        const bool clientSpelling =
            !std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); });
        // "cliente" is quoted as "CLIENTE"; "Cliente" keeps its letters inside the quotes.
        return text::quoteIdentifier(clientSpelling ? upper(name) : name);
    }

    // Appended by the caller to a select; the leading blank separates it from the text before it.
    std::string lockRowsClause() const override { return " with lock"; }

    // A read answers a time or a timestamp to the second: the column matches when it lies
    // within that second.
    std::string matchCondition(const ColumnInfo& column, const BoundValue& old,
                               std::vector<BoundValue>& values) const override
    {
        // Other types use the base class's plain condition.
        if (old.type != FieldType::DateTime && old.type != FieldType::Time)
            return DbConnection::matchCondition(column, old, values);
        const std::string name = quoteIdentifier(column.name);
        const std::string cast = old.type == FieldType::Time ? "time" : "timestamp";
        // The old value is pushed twice, one for each "?" in the condition below.
        values.push_back(old);
        values.push_back(old);
        // An old value read as 10:15:30 matches a column holding anything from 10:15:30.000 to
        // 10:15:30.999.
        return name + " >= ? and datediff(millisecond, cast(? as " + cast + "), " + name + ") < 1000";
    }

    void interrupt() override
    {
        // Set before the cancel, so statements that had not started when the cancel came are
        // refused too; it is never reset.
        interrupted_ = true;
        // The server stops the statement running now; the flag stops those not yet started.
        ISC_STATUS_ARRAY st;
        // Cancels what is running on this attachment now; its status is not checked.
        fb_cancel_operation(st, &db_, fb_cancel_raise);
    }

    // Readers and writers do not wait for each other: every transaction reads its own
    // versions of the rows.
    bool readsBlockWriters() override { return false; }

private:
    // The open transaction, or one of its own for a single call, committed by commit() and
    // rolled back when the call fails.
    class Transaction {
    public:
        // Joining the connection's open transaction leaves its end to commit() or rollback() of
        // the connection: this object then neither commits nor rolls back.
        explicit Transaction(FirebirdConnection& c)
        {
            if (c.tr_) {
                handle_ = &c.tr_;
            } else {
                own_ = c.startTransaction();
                handle_ = &own_;
            }
        }
        ~Transaction()
        {
            // Runs only when the own transaction was not committed, that is on every failure path.
            if (own_)
                rollbackTransaction(&own_);
        }
        isc_tr_handle* handle() { return handle_; }
        void commit()
        {
            if (!own_)
                return;
            ISC_STATUS_ARRAY st;
            // On failure own_ stays set, so the destructor rolls the transaction back.
            if (isc_commit_transaction(st, &own_))
                throw statusError(st); // the destructor rolls back
            own_ = 0;
        }

    private:
        isc_tr_handle own_ = 0;
        isc_tr_handle* handle_ = nullptr;
    };

    // Storage behind the input XSQLVARs of one execution.
    struct Binding {
        // One buffer per parameter; an indicator of -1 marks a NULL. Both must outlive the
        // execution of the statement.
        std::vector<std::vector<char>> buffers;
        std::vector<short> ind;
    };

    // The rows of one statement, fetched as the caller steps; within the open transaction,
    // or one of its own committed after the last row.
    class Cursor final : public RowCursor {
    public:
        Cursor(FirebirdConnection& c, const std::string& sql, const std::vector<wire::Param>& params,
               const TextOptions& text)
            : c_(c), tx_(c), p_(c.prepareNamed(sql, tx_.handle()))
        {
            // Done before binding; it may run catalog queries, whose nested prepares never evict
            // the statement this cursor holds.
            fields_ = c.fieldDefs(p_, tx_.handle());
            binding_ = c.bindNamed(p_, params, text, tx_.handle());
            // An interrupted connection starts no new statement.
            c.stopIfInterrupted();
            ISC_STATUS_ARRAY st;
            XSQLDA* in = p_.in->sqld > 0 ? p_.in.get() : nullptr;
            // A select opens a cursor here; its rows are fetched one per step().
            if (p_.type == isc_info_sql_stmt_select || p_.type == isc_info_sql_stmt_select_for_upd) {
                if (isc_dsql_execute(st, tx_.handle(), &p_.handle, 1, in))
                    throw DbError(statusText(st));
                open_ = true;
            } else if (p_.out->sqld > 0) {
                // EXECUTE PROCEDURE and INSERT/UPDATE ... RETURNING answer one row.
                if (isc_dsql_execute2(st, tx_.handle(), &p_.handle, 1, in, p_.out.get()))
                    throw DbError(statusText(st));
                // The single row is already in the output buffers; the first step() only reports
                // it.
                single_ = true;
            } else {
                // A statement without rows: the first step() ends it and commits.
                if (isc_dsql_execute(st, tx_.handle(), &p_.handle, 1, in))
                    throw DbError(statusText(st));
            }
        }

        // When step() has not reached the end, tx_'s destructor rolls its own transaction back
        // after this.
        ~Cursor() override
        {
            close();
            c_.afterRun(p_);
        }

        const std::vector<wire::FieldDef>& fields() const override { return fields_; }

        // True when a row is ready in p_'s output buffers; the first false ends the statement and
        // commits.
        bool step() override
        {
            if (single_) {
                single_ = false;
                return true;
            }
            if (open_) {
                // Checked before each fetch, so an interrupt stops a long read between rows.
                c_.stopIfInterrupted();
                ISC_STATUS_ARRAY st;
                const ISC_STATUS rc = isc_dsql_fetch(st, &p_.handle, 1, p_.out.get());
                // 0 is a fetched row and 100 the end of the rows; anything else is a failure.
                if (rc == 0)
                    return true;
                if (rc != 100)
                    throw DbError(statusText(st));
            }
            // ended_ makes the close and commit happen once, however often step() is called after
            // the end.
            if (!ended_) {
                ended_ = true;
                close();
                c_.afterRun(p_);
                tx_.commit();
            }
            return false;
        }

        // Blobs of the row are read inside the cursor's transaction.
        void write(wire::RowWriter& out) override { c_.writeRow(p_, fields_, tx_.handle(), out); }

    private:
        // DSQL_close ends the open cursor but keeps the statement prepared for the cache.
        void close()
        {
            if (open_) {
                ISC_STATUS_ARRAY s;
                isc_dsql_free_statement(s, &p_.handle, DSQL_close);
                open_ = false;
            }
        }

        FirebirdConnection& c_;
        Transaction tx_;
        Prepared& p_;
        std::vector<wire::FieldDef> fields_;
        Binding binding_;
        bool open_ = false;
        bool single_ = false;
        bool ended_ = false;
    };

    void stopIfInterrupted() const
    {
        if (interrupted_)
            throw DbError("operation was cancelled");
    }

    isc_tr_handle startTransaction()
    {
        // An interrupted connection starts no transaction, so the interrupted request's work
        // cannot go on in a new one.
        stopIfInterrupted();
        // Read committed with record versions, waiting a bounded time for a locked row.
        const char tpb[] = {isc_tpb_version3,
                            isc_tpb_write,
                            isc_tpb_read_committed,
                            isc_tpb_rec_version,
                            isc_tpb_wait,
                            isc_tpb_lock_timeout,
                            4,
                            char(kLockTimeoutSeconds & 0xFF),
                            char((kLockTimeoutSeconds >> 8) & 0xFF),
                            0,
                            0};
        // In the block above the lock timeout is given as a length of 4 and the value's four
        // bytes, low byte first.
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        // One database handle: the transaction spans this attachment only.
        if (isc_start_transaction(st, &tr, 1, &db_, static_cast<unsigned short>(sizeof tpb), tpb))
            throw statusError(st);
        return tr;
    }

    Prepared& prepareNamed(const std::string& sql, isc_tr_handle* tr)
    {
        RewrittenSql r = rewriteNamed(sql);
        // Named and positional markers are not mixed; a text with its own "?" goes to
        // executePositional.
        if (r.positional)
            throw DbError("Parameters must be named (:name); the SQL text has an unnamed one");
        return prepare(sql, r.sql, std::move(r.names), tr, true);
    }

    // Prepares `sql`, or takes it from the cache under `key` (the caller's text, which decides
    // the parameter names). Only a top-level call may evict: a nested one (a catalog look-up)
    // runs while the caller still holds its own statement.
    Prepared& prepare(const std::string& key, const std::string& sql, std::vector<std::string> names, isc_tr_handle* tr,
                      bool topLevel)
    {
        // The whole cache is dropped, not only its oldest entry: the 65th distinct statement frees
        // all 64 and starts over.
        if (topLevel && (staleStatements_ || cache_.size() >= kStatementCacheSize)) {
            staleStatements_ = false;
            dropCache();
        }
        // A cached statement keeps its last bindings; bind() points its input XSQLVARs at new
        // buffers before each execution.
        if (auto it = cache_.find(key); it != cache_.end())
            return *it->second;
        // The length is passed to the client library as an unsigned short.
        if (sql.size() > 65535)
            throw DbError("The SQL text is too long (65535 bytes at most)");
        auto p = std::make_unique<Prepared>();
        p->names = std::move(names);
        ISC_STATUS_ARRAY st;
        if (isc_dsql_allocate_statement(st, &db_, &p->handle))
            throw statusError(st);
        try {
            // Sixteen slots are a first guess; when the statement has more columns it is described
            // again with enough slots.
            p->out = makeXsqlda(16);
            if (isc_dsql_prepare(st, tr, &p->handle, static_cast<unsigned short>(sql.size()), sql.data(), kDialect,
                                 p->out.get()))
                throw statusError(st);
            if (p->out->sqld > p->out->sqln) {
                p->out = makeXsqlda(p->out->sqld);
                if (isc_dsql_describe(st, &p->handle, 1, p->out.get()))
                    throw statusError(st);
            }
            // The same two-step description for the input parameters.
            p->in = makeXsqlda(16);
            if (isc_dsql_describe_bind(st, &p->handle, 1, p->in.get()))
                throw statusError(st);
            if (p->in->sqld > p->in->sqln) {
                p->in = makeXsqlda(p->in->sqld);
                if (isc_dsql_describe_bind(st, &p->handle, 1, p->in.get()))
                    throw statusError(st);
            }
            p->type = statementType(p->handle);
            // Only an INSERT with VALUES at the outer level counts as writing exactly one row;
            // INSERT ... SELECT is asked for its count.
            p->singleRowInsert = p->type == isc_info_sql_stmt_insert && hasTopLevelValues(sql);
            for (int i = 0; i < p->in->sqld; ++i)
                p->inDesc.push_back(describe(p->in->sqlvar[i]));
            const int n = p->out->sqld;
            p->outBuf.resize(n);
            p->outInd.assign(n, 0);
            for (int i = 0; i < n; ++i) {
                XSQLVAR& v = p->out->sqlvar[i];
                p->outDesc.push_back(describe(v));
                std::size_t size = 0;
                switch (v.sqltype & ~1) {
                case SQL_VARYING:
                    // VARCHAR data is preceded by its 2-byte length.
                    size = std::size_t(v.sqllen) + 2;
                    break;
                case SQL_TEXT:
                    size = std::size_t(v.sqllen);
                    break;
                default:
                    // At least 8 bytes, so a 64-bit integer, a double, a timestamp or a blob id
                    // fits in any case.
                    size = std::max<std::size_t>(std::size_t(v.sqllen), 8);
                    break;
                }
                // One spare zero byte after each value.
                p->outBuf[i].assign(size + 1, 0);
                // The output XSQLVARs point at these buffers for good; they are never resized
                // after this.
                v.sqldata = p->outBuf[i].data();
                v.sqlind = &p->outInd[i];
            }
        } catch (...) {
            // A failed prepare frees the statement handle before the error goes on; nothing is
            // cached.
            isc_dsql_free_statement(st, &p->handle, DSQL_drop);
            throw;
        }
        // Cached under the caller's text, which decides the parameter names.
        return *cache_.emplace(key, std::move(p)).first->second;
    }

    void dropCache()
    {
        ISC_STATUS_ARRAY st;
        for (auto& [sql, p] : cache_)
            isc_dsql_free_statement(st, &p->handle, DSQL_drop);
        cache_.clear();
    }

    // The answer is laid out as an item byte, a 2-byte length and the value; 0 when the item is
    // missing.
    int statementType(isc_stmt_handle& h)
    {
        const char items[] = {isc_info_sql_stmt_type};
        char buf[16] = {};
        ISC_STATUS_ARRAY st;
        if (isc_dsql_sql_info(st, &h, sizeof items, items, sizeof buf, buf))
            throw statusError(st);
        if (buf[0] != isc_info_sql_stmt_type)
            return 0;
        const short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
        return static_cast<int>(isc_vax_integer(buf + 3, len));
    }

    Binding bindNamed(Prepared& p, const std::vector<wire::Param>& params, const TextOptions& text, isc_tr_handle* tr)
    {
        // Each marker in the text must be a parameter the database sees.
        if (p.names.size() != p.inDesc.size())
            throw DbError("The SQL text has " + std::to_string(p.names.size()) +
                          " named parameters, the database sees " + std::to_string(p.inDesc.size()));
        std::vector<InValue> in;
        in.reserve(p.names.size());
        for (std::size_t i = 0; i < p.names.size(); ++i) {
            const std::string& name = p.names[i];
            // Looked up by name, letter case aside; a name used at two markers gets the same value
            // twice, and values no marker names are ignored.
            const auto it = std::find_if(params.begin(), params.end(),
                                         [&](const wire::Param& q) { return text::sameText(q.name, name); });
            if (it == params.end())
                throw DbError("Parameter '" + name + "' has no value");
            // A parameter sent without a value is bound as NULL.
            const wire::Value v = it->value ? wire::Value(*it->value) : wire::Value(std::monostate{});
            in.push_back(convertIn(v, it->type, 0, p.inDesc[i], text, "parameter '" + name + "'"));
        }
        Binding b;
        bind(p, in, b, tr);
        return b;
    }

    // Points the input XSQLVARs at the values; text for a blob parameter is written to a new blob.
    void bind(Prepared& p, const std::vector<InValue>& values, Binding& b, isc_tr_handle* tr)
    {
        // Each XSQLVAR's type is replaced by the value's native type; the described type stays in
        // inDesc for the next binding.
        const std::size_t n = values.size();
        b.buffers.assign(n, {});
        b.ind.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            XSQLVAR& v = p.in->sqlvar[i];
            const VarDesc& d = p.inDesc[i];
            const InValue& x = values[i];
            std::vector<char>& buf = b.buffers[i];
            // Values come unscaled, so the scale is reset; only a NULL keeps the described one.
            v.sqlscale = 0;
            v.sqlsubtype = d.subtype;
            if (x.kind == InValue::Null) {
                // NULL keeps the described type with the nullable bit set and an indicator of -1;
                // the zeroed buffer is large enough for that type.
                v.sqltype = short(d.sqltype | 1);
                v.sqlscale = d.scale;
                v.sqllen = d.len;
                buf.assign(std::size_t(std::max<short>(d.len, 8)) + 2, 0);
                b.ind[i] = -1;
            } else if (d.isBlob()) {
                const std::string bytes = asText(x);
                buf.assign(sizeof(ISC_QUAD), 0);
                writeBlob(bytes, reinterpret_cast<ISC_QUAD*>(buf.data()), tr);
                v.sqltype = SQL_BLOB | 1;
                v.sqllen = sizeof(ISC_QUAD);
            } else if (x.kind == InValue::Int) {
                buf.resize(sizeof(std::int64_t));
                std::memcpy(buf.data(), &x.i, sizeof x.i);
                // A 64-bit integer; Firebird converts it to the parameter's type, scaled or not.
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = sizeof(std::int64_t);
            } else if (x.kind == InValue::Date || x.kind == InValue::Time || x.kind == InValue::Timestamp) {
                std::tm t = x.tm;
                if (x.kind == InValue::Date) {
                    buf.resize(sizeof(ISC_DATE));
                    isc_encode_sql_date(&t, reinterpret_cast<ISC_DATE*>(buf.data()));
                    v.sqltype = SQL_TYPE_DATE | 1;
                } else if (x.kind == InValue::Time) {
                    buf.resize(sizeof(ISC_TIME));
                    isc_encode_sql_time(&t, reinterpret_cast<ISC_TIME*>(buf.data()));
                    v.sqltype = SQL_TYPE_TIME | 1;
                } else {
                    buf.resize(sizeof(ISC_TIMESTAMP));
                    isc_encode_timestamp(&t, reinterpret_cast<ISC_TIMESTAMP*>(buf.data()));
                    v.sqltype = SQL_TIMESTAMP | 1;
                }
                v.sqllen = static_cast<short>(buf.size());
            } else if (x.kind == InValue::Double) {
                buf.resize(sizeof(double));
                std::memcpy(buf.data(), &x.d, sizeof x.d);
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = sizeof(double);
            } else {
                // The VARCHAR form holds at most 32765 bytes, with the length in a 2-byte prefix.
                if (x.s.size() > 32765)
                    throw DbError("A text value of " + std::to_string(x.s.size()) +
                                  " bytes is too long for its parameter (32765 at most)");
                buf.resize(x.s.size() + 2);
                const auto len = static_cast<unsigned short>(x.s.size());
                // The prefix is written in the machine's own byte order.
                std::memcpy(buf.data(), &len, 2);
                std::memcpy(buf.data() + 2, x.s.data(), x.s.size());
                v.sqltype = SQL_VARYING | 1;
                v.sqllen = static_cast<short>(x.s.size());
                // When the parameter is no text, its described subtype is not carried over to the
                // text sent for it.
                if (!d.isText())
                    v.sqlsubtype = 0;
            }
            v.sqldata = buf.data();
            v.sqlind = &b.ind[i];
        }
    }

    void writeBlob(const std::string& bytes, ISC_QUAD* id, isc_tr_handle* tr)
    {
        ISC_STATUS_ARRAY st;
        isc_blob_handle h = 0;
        if (isc_create_blob2(st, &db_, tr, &h, id, 0, nullptr))
            throw statusError(st);
        // Written in segments of 32768 bytes at most: 70000 bytes go as 32768, 32768 and 4464; an
        // empty value makes an empty blob.
        for (std::size_t pos = 0; pos < bytes.size(); pos += 32768) {
            const auto len = static_cast<unsigned short>(std::min<std::size_t>(32768, bytes.size() - pos));
            if (isc_put_segment(st, &h, len, bytes.data() + pos)) {
                const std::string msg = statusText(st);
                ISC_STATUS_ARRAY ignore;
                // A failed segment cancels the blob before the error is thrown.
                isc_cancel_blob(ignore, &h);
                throw DbError(msg);
            }
        }
        if (isc_close_blob(st, &h))
            throw statusError(st);
    }

    std::string readBlob(ISC_QUAD* id, isc_tr_handle* tr)
    {
        ISC_STATUS_ARRAY st;
        isc_blob_handle h = 0;
        if (isc_open_blob2(st, &db_, tr, &h, id, 0, nullptr))
            throw statusError(st);
        std::string out;
        char buf[32768];
        for (;;) {
            unsigned short got = 0;
            const ISC_STATUS rc = isc_get_segment(st, &h, &got, sizeof buf, buf);
            // isc_segment reports a part of a longer segment, with the bytes already in buf, so
            // reading goes on.
            if (rc == 0 || st[1] == isc_segment) {
                out.append(buf, got);
                continue;
            }
            if (st[1] == isc_segstr_eof)
                break;
            const std::string msg = statusText(st);
            ISC_STATUS_ARRAY ignore;
            isc_close_blob(ignore, &h);
            throw DbError(msg);
        }
        // The status of the close is not checked.
        isc_close_blob(st, &h);
        return out;
    }

    // Executes the bound statement and calls onRow for every row it returns.
    template <class OnRow>
    void run(Prepared& p, isc_tr_handle* tr, OnRow onRow)
    {
        stopIfInterrupted();
        ISC_STATUS_ARRAY st;
        XSQLDA* in = p.in->sqld > 0 ? p.in.get() : nullptr;
        if (p.type == isc_info_sql_stmt_select || p.type == isc_info_sql_stmt_select_for_upd) {
            if (isc_dsql_execute(st, tr, &p.handle, 1, in))
                throw statusError(st);
            // Closes the cursor on every way out, also when onRow throws.
            struct CloseCursor {
                isc_stmt_handle* h;
                ~CloseCursor()
                {
                    ISC_STATUS_ARRAY s;
                    isc_dsql_free_statement(s, h, DSQL_close);
                }
            } closer{&p.handle};
            for (;;) {
                const ISC_STATUS rc = isc_dsql_fetch(st, &p.handle, 1, p.out.get());
                if (rc == 100)
                    break;
                if (rc)
                    throw statusError(st);
                // onRow reads the current row from the output buffers before the next fetch
                // overwrites them.
                onRow();
            }
        } else if (p.out->sqld > 0) {
            // EXECUTE PROCEDURE and INSERT/UPDATE ... RETURNING answer one row.
            if (isc_dsql_execute2(st, tr, &p.handle, 1, in, p.out.get()))
                throw statusError(st);
            onRow();
        } else {
            if (isc_dsql_execute(st, tr, &p.handle, 1, in))
                throw statusError(st);
        }
    }

    // After a change of the metadata, prepared statements and the catalog may be stale; the
    // statements are dropped before the next top-level prepare.
    void afterRun(const Prepared& p)
    {
        // Only DDL marks the statements stale and clears the catalog; dropping waits for the next
        // top-level prepare, so statements in use stay valid.
        if (p.type == isc_info_sql_stmt_ddl) {
            catalog_.clear();
            staleStatements_ = true;
        }
    }

    std::int64_t rowsChanged(Prepared& p)
    {
        // Counted as 1 without asking the server.
        if (p.singleRowInsert)
            return 1; // saves the server a round trip per record of a change list
        const char items[] = {isc_info_sql_records};
        char buf[64] = {};
        ISC_STATUS_ARRAY st;
        if (isc_dsql_sql_info(st, &p.handle, sizeof items, items, sizeof buf, buf))
            throw statusError(st);
        if (buf[0] != isc_info_sql_records)
            return 0;
        std::int64_t changed = 0;
        // Skips the item byte and the 2-byte length of the records cluster; each count inside has
        // its own code, 2-byte length and value.
        const char* q = buf + 3;
        const char* end = buf + sizeof buf;
        while (q < end && *q != isc_info_end) {
            const char item = *q++;
            const short len = static_cast<short>(isc_vax_integer(q, 2));
            q += 2;
            const ISC_LONG count = isc_vax_integer(q, len);
            q += len;
            if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
                item == isc_info_req_delete_count)
                changed += count;
        }
        return changed;
    }

    // The catalog of one relation by its exact name, cached per attachment; nullptr when
    // there is none.
    const CatalogTable* catalog(const std::string& relation, isc_tr_handle* tr)
    {
        // A miss is cached too, so a name that is no relation is not queried again until the next
        // DDL.
        if (auto it = catalog_.find(relation); it != catalog_.end())
            return it->second ? &*it->second : nullptr;
        static const char* const sql =
            "select trim(rf.rdb$field_name), rf.rdb$identity_type,"
            " coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0),"
            " iif(f.rdb$computed_blr is null, 0, 1), f.rdb$field_type, coalesce(f.rdb$field_sub_type, 0),"
            " coalesce(f.rdb$character_length, 0), coalesce(f.rdb$field_scale, 0),"
            " coalesce(f.rdb$field_precision, 0), iif(r.rdb$view_blr is null, 0, 1),"
            " iif(exists(select 1 from rdb$relation_constraints c"
            "   join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name"
            "   where c.rdb$relation_name = rf.rdb$relation_name and c.rdb$constraint_type = 'PRIMARY KEY'"
            "   and s.rdb$field_name = rf.rdb$field_name), 1, 0)"
            " from rdb$relation_fields rf"
            " join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
            " join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name"
            " where rf.rdb$relation_name = ?"
            " order by rf.rdb$field_position";
        // The columns are read by index below: 0 name, 1 identity type, 2 null flag, 3 computed, 4
        // type, 5 subtype, 6 character length, 7 scale, 8 precision, 9 view, 10 primary key.
        const auto rows = query(sql, {relation}, tr);
        std::optional<CatalogTable> t;
        if (!rows.empty()) {
            t.emplace();
            for (const auto& r : rows) {
                // A value that is not an integer (a NULL) reads as 0.
                auto num = [&](int k) {
                    return std::holds_alternative<std::int64_t>(r[k]) ? std::get<std::int64_t>(r[k]) : 0;
                };
                CatalogColumn c;
                c.info.name = std::get<std::string>(r[0]);
                c.info.type = catalogType(int(num(4)), int(num(5)), int(num(7)));
                c.info.size = c.info.type == FieldType::Text ? int(num(6)) : 0;
                c.info.primaryKey = num(10) != 0;
                // A column has an identity type only when it is an identity column.
                c.info.autoInc = !wire::isNull(r[1]);
                const bool computed = num(3) != 0;
                t->isView = num(9) != 0;
                // Identity columns, computed columns and every column of a view are not written
                // back.
                c.info.readOnly = c.info.autoInc || computed || t->isView;
                // An identity column is never required, though declared NOT NULL: the database
                // gives its value.
                c.info.required = num(2) != 0 && !c.info.autoInc;
                c.precision = num(7) < 0 ? int(num(8)) : 0;
                t->columns.push_back(std::move(c));
            }
        }
        // Stores the result, present or missing, under the exact name asked for.
        auto& slot = catalog_[relation];
        slot = std::move(t);
        return slot ? &*slot : nullptr;
    }

    // Every relation equal to the name, letter case aside; the caller takes the first one that has
    // columns.
    std::vector<std::string> relationsNamedLike(const std::string& name, isc_tr_handle* tr)
    {
        std::vector<std::string> names;
        for (const auto& r : query("select trim(rdb$relation_name) from rdb$relations"
                                   " where upper(trim(rdb$relation_name)) = ?",
                                   {upper(name)}, tr))
            names.push_back(std::get<std::string>(r[0]));
        return names;
    }

    // A small catalog query with text parameters; values as the reader gives them.
    std::vector<std::vector<wire::Value>> query(const std::string& sql, const std::vector<std::string>& args,
                                                isc_tr_handle* tr)
    {
        // Nested prepare: it may run while the caller's statement is in use, so it never evicts.
        Prepared& p = prepare(sql, sql, {}, tr, false);
        std::vector<InValue> in;
        for (const auto& a : args) {
            InValue v;
            v.kind = InValue::Text;
            v.s = a;
            in.push_back(std::move(v));
        }
        Binding b;
        bind(p, in, b, tr);
        // Only type and size are filled: writeRow needs them to read and cut the values.
        std::vector<wire::FieldDef> fields(p.outDesc.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i].type = fieldType(p.outDesc[i]);
            fields[i].size = p.outDesc[i].chars();
        }
        wire::DataSet rows;
        wire::DataSetWriter out(rows);
        run(p, tr, [&] {
            out.beginRow();
            writeRow(p, fields, tr, out);
            out.endRow();
        });
        // Each row is a vector of values in the order of the select list.
        return std::move(rows.rows);
    }

    std::vector<wire::FieldDef> fieldDefs(Prepared& p, isc_tr_handle* tr)
    {
        std::vector<wire::FieldDef> fields(p.outDesc.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const XSQLVAR& v = p.out->sqlvar[i];
            const VarDesc& d = p.outDesc[i];
            wire::FieldDef& f = fields[i];
            // The result name is the column's alias, in the client's spelling.
            f.name = clientName(std::string(v.aliasname, std::size_t(std::max<short>(v.aliasname_length, 0))));
            f.type = fieldType(d);
            f.size = d.chars();
            const std::string rel(v.relname, std::size_t(std::max<short>(v.relname_length, 0)));
            const std::string col(v.sqlname, std::size_t(std::max<short>(v.sqlname_length, 0)));
            // An expression has no relation or column, so the catalog is not asked.
            const CatalogTable* t = rel.empty() || col.empty() ? nullptr : catalog(rel, tr);
            const CatalogColumn* c = t ? t->find(col) : nullptr;
            if (c) {
                f.table = clientName(rel);
                f.primaryKey = c->info.primaryKey;
                f.autoInc = c->info.autoInc;
                f.readOnly = c->info.readOnly;
                f.required = c->info.required;
                // The catalog's character length replaces the one derived from the byte length.
                if (f.type == FieldType::Text && c->info.size > 0)
                    f.size = c->info.size;
                f.precision = c->precision;
            } else {
                // The field's other properties keep their default values.
                f.readOnly = true; // an expression: nothing to write it back to
            }
        }
        return fields;
    }

    // The current row of p's output, each value handed to the writer from the fetch buffers.
    void writeRow(Prepared& p, const std::vector<wire::FieldDef>& fields, isc_tr_handle* tr, wire::RowWriter& out)
    {
        const std::size_t n = p.outDesc.size();
        for (std::size_t i = 0; i < n; ++i) {
            XSQLVAR& v = p.out->sqlvar[i];
            // A NULL is only possible in a nullable column, whose indicator is then negative.
            if ((v.sqltype & 1) && *v.sqlind < 0) {
                out.null();
                continue;
            }
            const VarDesc& d = p.outDesc[i];
            const char* data = v.sqldata;
            switch (d.sqltype) {
            case SQL_VARYING: {
                unsigned short len;
                // The 2-byte length prefix, then that many bytes of text.
                std::memcpy(&len, data, 2);
                out.text(std::string_view(data + 2, len));
                break;
            }
            case SQL_TEXT: {
                const std::string_view s(data, std::size_t(d.len));
                // CHAR in a multi-byte character set is padded to its byte length: a UTF8 CHAR(3)
                // holding "ab" comes as 12 bytes and is cut back to 3 characters, "ab ".
                if (bytesPerChar(d.subtype) > 1 && fields[i].size > 0)
                    out.text(cutToChars(std::string(s), fields[i].size));
                else
                    out.text(s);
                break;
            }
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64: {
                std::int64_t x = 0;
                if (d.sqltype == SQL_SHORT) {
                    short s;
                    std::memcpy(&s, data, sizeof s);
                    x = s;
                } else if (d.sqltype == SQL_LONG) {
                    ISC_LONG l;
                    std::memcpy(&l, data, sizeof l);
                    x = l;
                } else {
                    std::memcpy(&x, data, sizeof x);
                }
                // With scale -2 the stored 12345 is answered as 123.45.
                if (d.scale < 0)
                    out.real(double(x) / std::pow(10.0, -d.scale));
                else
                    out.integer(x);
                break;
            }
            case SQL_FLOAT: {
                float f;
                std::memcpy(&f, data, sizeof f);
                out.real(double(f));
                break;
            }
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double x;
                std::memcpy(&x, data, sizeof x);
                out.real(x);
                break;
            }
            case SQL_TYPE_DATE: {
                std::tm t{};
                isc_decode_sql_date(reinterpret_cast<const ISC_DATE*>(data), &t);
                char buf[24];
                out.text(std::string_view(buf, writeDate(buf, t)));
                break;
            }
            case SQL_TYPE_TIME: {
                std::tm t{};
                isc_decode_sql_time(reinterpret_cast<const ISC_TIME*>(data), &t);
                char buf[16];
                out.text(std::string_view(buf, writeTime(buf, t)));
                break;
            }
            case SQL_TIMESTAMP: {
                std::tm t{};
                isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(data), &t);
                char buf[40];
                std::size_t len = writeDate(buf, t);
                buf[len++] = 'T';
                len += writeTime(buf + len, t);
                out.text(std::string_view(buf, len));
                break;
            }
            case SQL_BOOLEAN:
                // The value is one byte; anything nonzero is answered as 1.
                out.integer(*reinterpret_cast<const unsigned char*>(data) ? 1 : 0);
                break;
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, data, sizeof id);
                // Read in the statement's transaction; a text blob is answered as text, binary
                // content as base64.
                std::string bytes = readBlob(&id, tr);
                if (d.subtype == 1)
                    out.text(bytes);
                else
                    out.text(text::toBase64(bytes.data(), bytes.size()));
                break;
            }
            default:
                throw DbError("Column '" + fields[i].name + "' has a type this server cannot read (" +
                              std::to_string(d.sqltype) + ")");
            }
        }
    }

    // "yyyy-mm-dd" and "hh:mm:ss" into buf, as formatDate and formatTime write them; the length written.
    static std::size_t writeDate(char* buf, const std::tm& t)
    {
        // Four digits for years 0 to 9999; any other year goes through formatDate, cut to 23
        // characters to fit the callers' buffers.
        const int year = t.tm_year + 1900;
        if (year < 0 || year > 9999) {
            const std::string s = formatDate(t);
            std::memcpy(buf, s.data(), std::min<std::size_t>(s.size(), 23));
            return std::min<std::size_t>(s.size(), 23);
        }
        buf[0] = char('0' + year / 1000);
        buf[1] = char('0' + year / 100 % 10);
        buf[2] = char('0' + year / 10 % 10);
        buf[3] = char('0' + year % 10);
        buf[4] = '-';
        buf[5] = char('0' + (t.tm_mon + 1) / 10);
        buf[6] = char('0' + (t.tm_mon + 1) % 10);
        buf[7] = '-';
        buf[8] = char('0' + t.tm_mday / 10);
        buf[9] = char('0' + t.tm_mday % 10);
        return 10;
    }

    static std::size_t writeTime(char* buf, const std::tm& t)
    {
        // Two digits each when all three parts are below 100; otherwise formatTime's text, cut to
        // 15 characters. With a date of at most 23, 'T' and a time of at most 15, the 40-byte
        // timestamp buffer holds 39.
        auto in = [](int v) { return v >= 0 && v < 100; };
        if (in(t.tm_hour) && in(t.tm_min) && in(t.tm_sec)) {
            const int parts[3] = {t.tm_hour, t.tm_min, t.tm_sec};
            for (int k = 0; k < 3; ++k) {
                buf[3 * k] = char('0' + parts[k] / 10);
                buf[3 * k + 1] = char('0' + parts[k] % 10);
                if (k < 2)
                    buf[3 * k + 2] = ':';
            }
            return 8;
        }
        const std::string s = formatTime(t);
        std::memcpy(buf, s.data(), std::min<std::size_t>(s.size(), 15));
        return std::min<std::size_t>(s.size(), 15);
    }

    // tr_ is the transaction opened by begin() and ended by commit() or rollback().
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
    // Keyed by the caller's SQL text; dropped as a whole when full or after DDL.
    std::map<std::string, std::unique_ptr<Prepared>> cache_;
    // Keyed by the exact relation name; an empty optional records a name with no columns.
    std::map<std::string, std::optional<CatalogTable>> catalog_;
    // Set by afterRun after DDL; the cache is dropped at the next top-level prepare.
    bool staleStatements_ = false;
    // Set by interrupt(), which may run while a statement runs, and never cleared.
    std::atomic<bool> interrupted_{false};
};

// "host/port:database" for TCP/IP, the bare database for a local attachment.
std::string attachTarget(const ConnectionParams& params)
{
    const std::string database = params.value("Database");
    // The database setting is required in every case.
    if (database.empty())
        throw DbError("No database is configured (BancoDados/BD is empty)");
    const std::string protocol = upper(trimBlanks(params.value("Protocol")));
    std::string server = trimBlanks(params.value("Server"));
    const std::string port = trimBlanks(params.value("Port"));
    // Local when the protocol says so, or when neither protocol, server nor port is given.
    if (protocol == "LOCAL" || (protocol.empty() && server.empty() && port.empty()))
        return database;
    if (!protocol.empty() && protocol != "TCPIP")
        throw DbError("Unsupported Firebird protocol '" + params.value("Protocol") + "' (TCPIP or Local)");
    if (server.empty())
        server = "localhost";
    // A server name with a colon is put in brackets, so its colons are not read as the database
    // separator.
    if (server.find(':') != std::string::npos && server.front() != '[')
        server = '[' + server + ']'; // an IPv6 address
    // With a port: "server/port:database"; without one: "server:database".
    return server + (port.empty() ? std::string() : '/' + port) + ':' + database;
}

// A database parameter block with the user, the password and the options every attachment takes.
std::string makeDpb(const ConnectionParams& params, bool create)
{
    std::string dpb;
    dpb += char(isc_dpb_version1);
    // The length is a single byte, hence the limit of 255.
    auto addString = [&](char tag, const std::string& value, const char* what) {
        if (value.size() > 255)
            throw DbError(std::string("The database ") + what + " is too long (255 bytes at most)");
        dpb += tag;
        dpb += char(value.size());
        dpb += value;
    };
    // A length of 4, then the value's bytes, low byte first.
    auto addInt = [&](char tag, int value) {
        dpb += tag;
        dpb += char(4);
        for (int k = 0; k < 4; ++k)
            dpb += char((value >> (8 * k)) & 0xFF);
    };
    addString(isc_dpb_user_name, params.value("User_Name"), "user name");
    addString(isc_dpb_password, params.value("Password"), "password");
    addString(isc_dpb_lc_ctype, "UTF8", "character set");
    addInt(isc_dpb_sql_dialect, kDialect);
    addInt(isc_dpb_connect_timeout, kConnectTimeoutSeconds);
    // Only for a new database: its default character set.
    if (create)
        addString(isc_dpb_set_db_charset, "UTF8", "character set");
    return dpb;
}

} // namespace

std::unique_ptr<DbConnection> openFirebirdConnection(const ConnectionParams& params)
{
    // Computed outside the try, so a configuration error is thrown as it is.
    const std::string target = attachTarget(params);
    try {
        return std::make_unique<FirebirdConnection>(target, makeDpb(params, false));
    } catch (const DbError& e) {
        // Clients learn which setting names the database, not where it lies on the server.
        std::string msg = e.what();
        // Both the full target and the bare database setting are replaced in the message.
        for (const std::string& path : {target, params.value("Database")}) {
            for (auto at = msg.find(path); !path.empty() && at != std::string::npos; at = msg.find(path, at))
                msg.replace(at, path.size(), "<BancoDados/BD>");
        }
        throw DbError(msg);
    }
}

void createFirebirdDatabase(const ConnectionParams& params)
{
    const std::string target = attachTarget(params);
    const std::string dpb = makeDpb(params, true);
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    // The new database is detached at once; the status of the detach is not checked.
    if (isc_create_database(st, 0, target.c_str(), &db, static_cast<short>(dpb.size()), dpb.data(), 0))
        throw statusError(st);
    isc_detach_database(st, &db);
}

void dropFirebirdDatabase(const ConnectionParams& params)
{
    const std::string target = attachTarget(params);
    const std::string dpb = makeDpb(params, false);
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    if (isc_attach_database(st, 0, target.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()))
        throw statusError(st);
    // A successful drop ends the attachment; after a failure it is detached here.
    if (isc_drop_database(st, &db)) {
        const std::string msg = statusText(st);
        ISC_STATUS_ARRAY ignore;
        isc_detach_database(ignore, &db);
        throw DbError(msg);
    }
}

void runFirebirdScript(DbConnection& connection, const std::string& script)
{
    // Default text options for every statement of the script.
    const TextOptions text;
    for (const std::string& statement : splitScript(script)) {
        // Rewritten and trimmed only to recognise blank pieces and COMMIT; the statement itself is
        // executed as written.
        const std::string sql = trimBlanks(rewriteNamed(statement).sql);
        if (sql.empty())
            continue;
        // A COMMIT commits the open transaction, if any; without one, each statement's own
        // transaction was already committed by execute().
        if (upper(sql) == "COMMIT" || upper(sql) == "COMMIT WORK") {
            if (connection.inTransaction())
                connection.commit();
            continue;
        }
        try {
            connection.execute(statement, {}, text);
        } catch (const DbError& e) {
            // The error names the statement that failed, without its trailing semicolons and
            // comments.
            throw DbError(std::string(e.what()) + "\nin the statement: " + sql);
        }
    }
}

} // namespace srv
