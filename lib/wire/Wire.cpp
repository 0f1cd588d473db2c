/*
 * Turns the protocol's requests and answers into JSON text and back, and gzip-compresses and
 * inflates message bodies. The general path builds an nlohmann JSON tree. Apply requests and read
 * answers can be large, so they also have hand-written writers that give the same text the library
 * would, and a FastReader that parses their common form directly; FastReader returns false on
 * anything else, and the tree-based reader then decides with its own messages. ReadAnswerDecoder
 * runs FastReader over text fed in pieces and keeps an unfinished item until more arrives.
 * FieldValues keeps its names sorted and can share one names array with the record read before it.
 */
#include "Wire.h"

#include <isa-l/igzip_lib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace wire {
namespace {

using nlohmann::json;

// The single table of field type names, read in both directions: toString and fieldTypeFromString
// search it, and the fast field reader matches type texts against it, so all three agree on the
// spelling.
constexpr std::array<std::pair<FieldType, const char*>, 10> kTypeNames{{
    {FieldType::Integer, "integer"},
    {FieldType::LargeInt, "largeint"},
    {FieldType::Float, "float"},
    {FieldType::Text, "text"},
    {FieldType::Memo, "memo"},
    {FieldType::Date, "date"},
    {FieldType::Time, "time"},
    {FieldType::DateTime, "datetime"},
    {FieldType::Blob, "blob"},
    {FieldType::Boolean, "boolean"},
}};

// Gives the text of the "op" member; a value outside the five cases gives an empty text, which
// opFromString matches to no operation.
const char* opName(Operation op)
{
    switch (op) {
    case Operation::Echo:
        return "echo";
    case Operation::Read:
        return "read";
    case Operation::Execute:
        return "execute";
    case Operation::Apply:
        return "apply";
    case Operation::Fate:
        return "fate";
    }
    return "";
}

// Tries each of the five names in turn; the match is exact and case-sensitive, so "Read" is
// refused.
Operation opFromString(const std::string& s)
{
    for (Operation op : {Operation::Echo, Operation::Read, Operation::Execute, Operation::Apply, Operation::Fate})
        if (s == opName(op))
            return op;
    // What was sent is not quoted back: the error texts never echo the request.
    throw ProtocolError("unknown operation: op is none of echo, read, execute, apply, fate");
}

// Gives the text of the "fate" member; decodeResponse compares against these same texts, so both
// ends use one spelling.
const char* fateName(RequestFate fate)
{
    switch (fate) {
    case RequestFate::NotRun:
        return "notrun";
    case RequestFate::Running:
        return "running";
    case RequestFate::Ended:
        return "ended";
    }
    return "";
}

// A request id is a short name of plain characters: it is kept by the server and never
// parsed, so nothing else is needed of it.
bool validRequestId(const std::string& id)
{
    // Refuses empty ids as well as long ones; each byte is passed to isalnum as an unsigned char,
    // so bytes of a multi-byte character never reach it as negative values.
    return !id.empty() && id.size() <= kMaxRequestIdSize &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Field flags travel as the texts "S" and "N", not as JSON booleans; flagFrom and the fast
// reader's flagValue accept only these two.
const char* flag(bool b)
{
    return b ? "S" : "N";
}

// A missing flag reads as false, so a field definition may leave out any flag; a present one must
// be exactly "S" or "N", and a JSON true is refused like any other non-string.
bool flagFrom(const json& j, const char* member)
{
    auto it = j.find(member);
    if (it == j.end())
        return false;
    if (!it->is_string())
        throw ProtocolError(std::string("field flag '") + member + "' must be \"S\" or \"N\"");
    const auto& s = it->get_ref<const std::string&>();
    if (s == "S")
        return true;
    if (s == "N")
        return false;
    throw ProtocolError(std::string("field flag '") + member + "' must be \"S\" or \"N\"");
}

// Chooses by the variant's position: 1 is the integer, 2 the double and 3 the string, as the
// std::get types show; the empty alternative becomes JSON null.
json valueToJson(const Value& v)
{
    switch (v.index()) {
    case 1:
        return std::get<std::int64_t>(v);
    case 2:
        return std::get<double>(v);
    case 3:
        return std::get<std::string>(v);
    default:
        return nullptr;
    }
}

// Does the reverse of valueToJson, with two widenings: an unsigned number is cast to int64, and a
// boolean becomes 1 or 0, so true and 1 read back alike; arrays and objects are refused.
Value valueFromJson(const json& j)
{
    switch (j.type()) {
    case json::value_t::null:
        return std::monostate{};
    case json::value_t::number_integer:
        return j.get<std::int64_t>();
    case json::value_t::number_unsigned:
        return static_cast<std::int64_t>(j.get<std::uint64_t>());
    case json::value_t::number_float:
        return j.get<double>();
    case json::value_t::string:
        return j.get<std::string>();
    case json::value_t::boolean:
        return static_cast<std::int64_t>(j.get<bool>() ? 1 : 0);
    default:
        throw ProtocolError("a value must be null, a number or a string");
    }
}

// Builds the general writer's form of a field definition; the library's object sorts its members,
// which gives the alphabetical order that appendFields copies by hand.
json fieldToJson(const FieldDef& f)
{
    return json{
        {"name", f.name},  {"type", toString(f.type)}, {"pk", flag(f.primaryKey)},     {"required", flag(f.required)},
        {"size", f.size},  {"precision", f.precision}, {"readonly", flag(f.readOnly)}, {"autoinc", flag(f.autoInc)},
        {"table", f.table}};
}

// Throws a ProtocolError naming the missing member instead of letting the library raise its own
// exception; stringMember and arrayMember build on it and check the member's kind as well.
const json& member(const json& j, const char* name)
{
    auto it = j.find(name);
    if (it == j.end())
        throw ProtocolError(std::string("missing member '") + name + "'");
    return *it;
}

std::string stringMember(const json& j, const char* name)
{
    const json& m = member(j, name);
    if (!m.is_string())
        throw ProtocolError(std::string("member '") + name + "' must be a string");
    return m.get<std::string>();
}

const json& arrayMember(const json& j, const char* name)
{
    const json& m = member(j, name);
    if (!m.is_array())
        throw ProtocolError(std::string("member '") + name + "' must be an array");
    return m;
}

// Reads an optional integer member: a missing one gives 0, and a present one must be a JSON
// integer, so 10.0 is refused.
int intMember(const json& j, const char* name)
{
    auto it = j.find(name);
    if (it == j.end())
        return 0;
    if (!it->is_number_integer())
        throw ProtocolError(std::string("member '") + name + "' must be an integer");
    return it->get<int>();
}

// Requires only name and type; flags default to false, size and precision to 0, and a "table"
// member that is not a string is ignored rather than refused.
FieldDef fieldFromJson(const json& j)
{
    if (!j.is_object())
        throw ProtocolError("a field definition must be an object");
    FieldDef f;
    f.name = stringMember(j, "name");
    f.type = fieldTypeFromString(stringMember(j, "type"));
    f.primaryKey = flagFrom(j, "pk");
    f.required = flagFrom(j, "required");
    f.size = intMember(j, "size");
    f.precision = intMember(j, "precision");
    f.readOnly = flagFrom(j, "readonly");
    f.autoInc = flagFrom(j, "autoinc");
    if (auto it = j.find("table"); it != j.end() && it->is_string())
        f.table = it->get<std::string>();
    return f;
}

json valuesToJson(const FieldValues& values)
{
    json o = json::object();
    for (const auto& [k, v] : values)
        o[k] = valueToJson(v);
    return o;
}

// Turns each member into one value; FieldValues::emplace keeps the names sorted, whatever order
// the object lists them in.
FieldValues valuesFromJson(const json& j)
{
    if (!j.is_object())
        throw ProtocolError("record values must be an object");
    FieldValues values;
    for (auto it = j.begin(); it != j.end(); ++it)
        values.emplace(it.key(), valueFromJson(it.value()));
    return values;
}

// Requires the body of every message to be one JSON object; a bare array or number fails here
// before any member is read.
json parse(const std::string& text)
{
    try {
        json j = json::parse(text);
        if (!j.is_object())
            throw ProtocolError("the message must be a JSON object");
        return j;
    } catch (const json::parse_error& e) {
        // The parser's own text quotes what it last read, which may be a password.
        throw ProtocolError("malformed JSON at byte " + std::to_string(e.byte));
    } catch (const json::exception&) {
        // Any other error the library raises while parsing is reported with this fixed text, again
        // without quoting the input.
        throw ProtocolError("malformed JSON: a number out of range");
    }
}

// Length of the valid UTF-8 character at p (lead byte >= 0x80), 0 when it is not one:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    int more = 0;
    std::uint32_t cp = 0;
    // Leaves lead bytes 0xC0 and 0xC1 out of the two-byte range because they could only start an
    // overlong form of an ASCII character; leads from 0xF5 up would go past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // The character needs `more` bytes after p; when the text stops short it is not valid here,
    // and the streaming reader uses the distance to the end to tell a cut character from a bad
    // one.
    if (end - p <= more)
        return 0;
    for (int k = 1; k <= more; ++k) {
        const unsigned char cc = p[k];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses three-byte forms below U+0800 (overlong) and in D800–DFFF (surrogates), and
    // four-byte forms below U+10000. Example: E0 80 80 decodes to 0 and is refused, while E2 82 AC
    // decodes to 0x20AC and gives length 3.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return std::size_t(more) + 1;
}

// Appends a text as a JSON string, escaped as the JSON library escapes it. Text that is not
// valid UTF-8 (rare: a database holding other bytes) goes through the JSON library, which
// puts the replacement character in place of the bad bytes, as in every other message.
void appendString(std::string& out, std::string_view text)
{
    static const char* const kHex = "0123456789abcdef";
    // Remembers where the string starts, so a text found invalid halfway can be taken back out of
    // `out` before the library writes it again.
    const std::size_t start = out.size();
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // `run` marks the first plain byte not yet copied; plain bytes are appended in one piece when
    // an escape or the end is reached, not byte by byte.
    const auto* run = p;
    while (p != end) {
        const unsigned char c = *p;
        // Keeps printable ASCII other than quote and backslash in the run, and 0x7F as well.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8Length(p, end);
            if (n == 0) {
                out.resize(start);
                // The library, with the replace handler, writes the whole text again, so the
                // output is a single JSON string in either case.
                out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
                return;
            }
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        // Steps past the escaped byte; the next run of plain bytes starts after it.
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(end));
    out += '"';
}

// 24 bytes hold the longest int64, "-9223372036854775808" with 20 characters; to_chars writes no
// terminator, so the text ends at r.ptr.
void appendInteger(std::string& out, std::int64_t n)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void appendReal(std::string& out, double d)
{
    if (!std::isfinite(d)) { // as the JSON library writes them
        out += "null";
        return;
    }
    char buf[40];
    // to_chars without a format gives the shortest text that reads back as the same double.
    // Example: 3.0 gives "3", to which ".0" is added below, while 0.5 and 1e+20 already carry '.'
    // or 'e' and stay as written.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
    // A whole number keeps a decimal point, so that it is read back as a float.
    if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == r.ptr)
        out += ".0";
}

// Uses the same variant positions as valueToJson, so the fast writers and the library write a
// value alike.
void appendValue(std::string& out, const Value& v)
{
    switch (v.index()) {
    case 1:
        appendInteger(out, std::get<std::int64_t>(v));
        break;
    case 2:
        appendReal(out, std::get<double>(v));
        break;
    case 3:
        appendString(out, std::get<std::string>(v));
        break;
    default:
        out += "null";
    }
}

// Field definitions, members in the order the JSON library writes them, so that both ways
// give one text.
void appendFields(std::string& out, const std::vector<FieldDef>& fields)
{
    out += '[';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        // Puts a comma before every field but the first; each object writes its members
        // alphabetically, from autoinc to type.
        out += i ? ",{\"autoinc\":\"" : "{\"autoinc\":\"";
        out += flag(f.autoInc);
        out += "\",\"name\":";
        appendString(out, f.name);
        out += ",\"pk\":\"";
        out += flag(f.primaryKey);
        out += "\",\"precision\":";
        // Passes size and precision through as int64, so they are written as plain integers, as
        // the library writes an int.
        appendValue(out, std::int64_t{f.precision});
        out += ",\"readonly\":\"";
        out += flag(f.readOnly);
        out += "\",\"required\":\"";
        out += flag(f.required);
        out += "\",\"size\":";
        appendValue(out, std::int64_t{f.size});
        out += ",\"table\":";
        appendString(out, f.table);
        out += ",\"type\":\"";
        out += toString(f.type);
        out += "\"}";
    }
    out += ']';
}

// FieldValues iterates in ascending name order, which is also the library's member order, so both
// writers give the same text for a record.
void appendValues(std::string& out, const FieldValues& values)
{
    out += '{';
    bool first = true;
    for (const auto& [name, v] : values) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, name);
        out += ':';
        appendValue(out, v);
    }
    out += '}';
}

// A record's "match" member and the comma after it; left out when empty, so that a record
// found by its key alone is written as it always was.
void appendMatch(std::string& out, const FieldValues& match)
{
    if (match.empty())
        return;
    out += "\"match\":";
    appendValues(out, match);
    out += ',';
}

// An apply request, written as the JSON library would write it, without its tree.
std::string encodeApplyRequest(const Request& r, const ChangeList& changes)
{
    // Writes the members in alphabetical order (fields, id, op, pooler, records, table) to match
    // the library's text for the same request; an empty id is left out, as on the general path.
    std::string out = "{\"fields\":";
    appendFields(out, changes.fields);
    if (!r.id.empty()) {
        out += ",\"id\":";
        appendString(out, r.id);
    }
    out += ",\"op\":\"apply\",\"pooler\":";
    appendString(out, r.pooler);
    out += ",\"records\":[";
    const std::size_t head = out.size();
    for (std::size_t i = 0; i < changes.records.size(); ++i) {
        const ChangeRecord& rec = changes.records[i];
        // A list of thousands of records is written into room made once, from the size of
        // its first record, instead of being copied again each time the text outgrows it.
        if (i == 1)
            out.reserve(out.size() + (out.size() - head + 1) * (changes.records.size() - 1) * 9 / 8 + 256);
        if (i)
            out += ',';
        // Writes a record's members alphabetically as well: changed, kind, match, old, values; an
        // insert carries only kind and values, a delete only kind, match and old.
        switch (rec.kind) {
        case ChangeKind::Insert:
            out += "{\"kind\":\"insert\",\"values\":";
            appendValues(out, rec.values);
            break;
        case ChangeKind::Update:
            out += "{\"changed\":[";
            for (std::size_t k = 0; k < rec.changed.size(); ++k) {
                if (k)
                    out += ',';
                appendString(out, rec.changed[k]);
            }
            out += "],\"kind\":\"update\",";
            appendMatch(out, rec.match);
            out += "\"old\":";
            appendValues(out, rec.oldKeys);
            out += ",\"values\":";
            appendValues(out, rec.values);
            break;
        case ChangeKind::Delete:
            out += "{\"kind\":\"delete\",";
            appendMatch(out, rec.match);
            out += "\"old\":";
            appendValues(out, rec.oldKeys);
            break;
        }
        out += '}';
    }
    out += "],\"table\":";
    appendString(out, changes.table);
    out += '}';
    return out;
}

// The answer to a read, written by the same encoder as a streamed one.
std::string encodeReadAnswer(const Response& r)
{
    ReadAnswerEncoder enc;
    enc.begin(r.data.fields);
    // A size guess, since strings may be longer. Example: 1000 rows of 5 fields reserve 1000 × (16
    // + 60) = 76,000 bytes beyond the field list.
    enc.buffer().reserve(enc.buffer().size() + r.data.rows.size() * (16 + 12 * r.data.fields.size()));
    for (const auto& row : r.data.rows) {
        enc.beginRow();
        for (const auto& v : row) {
            // Uses the same variant positions as valueToJson; the empty alternative is written as
            // null.
            switch (v.index()) {
            case 1:
                enc.integer(std::get<std::int64_t>(v));
                break;
            case 2:
                enc.real(std::get<double>(v));
                break;
            case 3:
                enc.text(std::get<std::string>(v));
                break;
            default:
                enc.null();
            }
        }
        enc.endRow();
    }
    enc.finish();
    return std::move(enc.buffer());
}

// Reads a read answer or an apply request as the two ends write them, straight into a
// Response or a Request, without a JSON tree of every value. It takes only the common form:
// the expected members once each, texts without escapes, numbers that fit their type. Anything else (escapes,
// unknown members, errors of every kind) makes it give up, and the general reader then
// decides, with its own messages.
} // namespace

// Fills a record field by field. While the names met are those of the record read before it
// in the same list, in the same order, the record shares that record's names; at the first
// other name it takes a copy of the names met so far and goes on with names of its own.
class FieldValues::Reader {
public:
    // Starts from an empty record; when the previous record has names, it follows them and
    // reserves room for as many values.
    Reader(FieldValues& out, const FieldValues* previous) : out_(out)
    {
        out_.clear();
        if (previous && previous->names_) {
            shared_ = previous->names_;
            out_.values_.reserve(shared_->size());
        }
    }

    // Where the value of the field goes; null when the record has the field already.
    Value* add(std::string_view name)
    {
        // While following: when the name is the next one the previous record had, the value goes
        // to the next position and no name is stored.
        if (shared_) {
            const Names& names = *shared_;
            const std::size_t at = out_.values_.size();
            if (at < names.size() && names[at] == name)
                return &out_.values_.emplace_back();
            // At the first name that differs, the record gets its own array of the names followed
            // so far (positions 0 to at-1), and from here on emplace places each name in sorted
            // order.
            out_.names_ = std::make_shared<Names>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(at));
            shared_.reset();
        }
        const auto [at, added] = out_.emplace(std::string(name), Value{});
        // Gives null for a repeated name, which makes the caller give up on the record. The
        // previous record's names are sorted and unique, so a repeat of a followed name never
        // matches names[at] and is caught here by emplace.
        return added ? &(*at).second : nullptr;
    }

    void finish()
    {
        // Nothing is left to settle when the record went its own way (names_ is already set) or
        // has no values (it stays without names, as clear() leaves it).
        if (!shared_ || out_.values_.empty())
            return;
        // When every name was followed, the record shares the previous record's array itself.
        // Example: after a, b, c, a record with a, b, c shares that array, while one with only a,
        // b gets its own copy of [a, b].
        if (out_.values_.size() == shared_->size())
            out_.names_ = std::move(shared_);
        else
            out_.names_ = std::make_shared<Names>(shared_->begin(),
                                                  shared_->begin() + static_cast<std::ptrdiff_t>(out_.values_.size()));
    }

private:
    FieldValues& out_;
    std::shared_ptr<Names> shared_; // the previous record's names, while they are followed
};

namespace {

// Bytes that stand for themselves inside a JSON string: not the quote, the backslash, a
// control character or the lead of a multi-byte character.
constexpr std::array<bool, 256> kPlain = [] {
    // Marks 0x20–0x7F as plain except quote and backslash; 0x80–0xFF stay false, so multi-byte
    // characters go through utf8Length.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads JSON between p_ and end_. A method that returns false leaves p_ wherever it stopped, and
// its callers do not continue from there: they discard the reader or start a new one. starved_
// records that a failure came from running out of text rather than from a wrong byte.
class FastReader {
public:
    explicit FastReader(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
    FastReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    // The change list of an apply request, in the same common form.
    bool readApply(Request& r)
    {
        // Takes each known member at most once, in any order; an unknown or repeated member, or an
        // op other than apply, makes the whole read false.
        bool sawPooler = false, sawOp = false, sawTable = false, sawFields = false, sawRecords = false, sawId = false;
        r.op = Operation::Apply;
        const bool read = object([&](std::string_view key) {
            if (key == "pooler" && !sawPooler)
                return (sawPooler = true) && string(r.pooler);
            if (key == "id" && !sawId)
                return (sawId = true) && string(r.id) && validRequestId(r.id);
            if (key == "op" && !sawOp) {
                std::string op;
                return (sawOp = true) && string(op) && op == "apply";
            }
            if (key == "table" && !sawTable)
                return (sawTable = true) && string(r.changes.table);
            if (key == "fields" && !sawFields)
                return (sawFields = true) && fields(r.changes.fields);
            if (key == "records" && !sawRecords)
                return (sawRecords = true) && records(r.changes.records);
            return false;
        });
        skipBlanks();
        // Only blanks may follow the object, and every member except id must have been met.
        return read && p_ == end_ && sawPooler && sawOp && sawTable && sawFields && sawRecords;
    }

    // After a failure: true when the text ended before the item did (more may follow).
    bool starved() const { return starved_; }
    const char* position() const { return p_; }
    bool atEnd() const { return p_ == end_; }
    void advance() { ++p_; }

    // Returns false at the end of the text and sets starved_, since the wanted character may still
    // come.
    bool peek(char c)
    {
        if (p_ == end_) {
            starved_ = true;
            return false;
        }
        return *p_ == c;
    }

    void skipBlanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool expect(char c)
    {
        skipBlanks();
        if (!peek(c))
            return false;
        ++p_;
        return true;
    }

    // When the text ends inside the word, the reader is starved only if what is there starts the
    // word: "tr" at the end may still become true, "tx" never will.
    template <std::size_t Size>
    bool literal(const char (&word)[Size])
    {
        constexpr std::size_t n = Size - 1;
        const auto left = static_cast<std::size_t>(end_ - p_);
        if (left < n) {
            starved_ = starved_ || std::memcmp(p_, word, left) == 0;
            return false;
        }
        if (std::memcmp(p_, word, n) != 0)
            return false;
        p_ += n;
        return true;
    }

    bool boolean(bool& b)
    {
        if (literal("true"))
            b = true;
        else if (literal("false"))
            b = false;
        else
            return false;
        return true;
    }

    // A JSON string in valid UTF-8, escapes decoded.
    bool string(std::string& out)
    {
        std::string_view text;
        if (!stringView(text, out))
            return false;
        if (text.data() != out.data())
            out.assign(text);
        return true;
    }

    // The same, without a copy where the string has no escapes: `out` views the text read,
    // or `scratch` when escapes had to be decoded.
    bool stringView(std::string_view& out, std::string& scratch)
    {
        if (!peek('"'))
            return false;
        // Moves p_ past the opening quote; `run` marks where the plain bytes not yet copied begin.
        const char* run = ++p_;
        bool escaped = false;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (kPlain[c]) {
                ++p_;
                continue;
            }
            if (c == '"') {
                // With escapes, adds the plain bytes since the last escape to scratch and makes
                // the view cover scratch, which stays valid until the next call that uses the same
                // scratch.
                if (escaped) {
                    scratch.append(run, p_);
                    out = scratch;
                } else {
                    out = std::string_view(run, static_cast<std::size_t>(p_ - run));
                }
                ++p_;
                return true;
            }
            // A raw control character inside a string is not JSON whatever follows, so this is a
            // failure without starvation.
            if (c < 0x20)
                return false;
            // The first escape clears scratch; from then on the decoded string is built there from
            // runs and decoded escapes.
            if (c == '\\') {
                if (!escaped)
                    scratch.clear();
                escaped = true;
                scratch.append(run, p_);
                if (!escape(scratch))
                    return false;
                run = p_;
                continue;
            }
            const std::size_t n =
                utf8Length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
            // A bad byte with four or more bytes after it can never become valid; within the last
            // three bytes it may be a character cut short.
            if (n == 0) {
                // A character cut by the end of the text so far is no fault yet.
                starved_ = end_ - p_ < 4;
                return false;
            }
            p_ += n;
        }
        // The text ended before the closing quote.
        starved_ = true;
        return false;
    }

    // One escape after a backslash, appended to out as UTF-8.
    bool escape(std::string& out)
    {
        // On entry p_ is at the backslash, so the escape letter is p_[1]; both are passed over
        // before the letter is acted on.
        if (end_ - p_ < 2) {
            starved_ = true;
            return false;
        }
        const char e = p_[1];
        p_ += 2;
        switch (e) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp))
            return false;
        // A low surrogate cannot start a pair, so on its own it is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2) {
                starved_ = true;
                return false;
            }
            if (p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // Writes the code point as UTF-8 in one to four bytes. Example: 0xE9 is below 0x800 and
        // becomes C3 A9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
        return true;
    }

    // Builds cp from four hex digits of either case; fewer than four bytes left counts as
    // starvation, and a byte that is not hex is a failure. p_ moves only when all four digits are
    // good.
    bool hex4(std::uint32_t& cp)
    {
        if (end_ - p_ < 4) {
            starved_ = true;
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            const char h = p_[k];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= std::uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= std::uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= std::uint32_t(h - 'A' + 10);
            else
                return false;
        }
        p_ += 4;
        return true;
    }

    // A JSON number: whole ones as integers (when they fit), the others as floats.
    bool number(Value& v)
    {
        // q scans ahead while p_ moves only when the whole number is accepted. The grammar is
        // JSON's: an optional minus, then 0 or digits not starting with 0, an optional fraction
        // and an optional exponent.
        const char* start = p_;
        const char* q = p_;
        // A digit is required here; running out of text counts as starvation, since the digit may
        // be in the next piece.
        auto digit = [&] {
            if (q == end_) {
                starved_ = true;
                return false;
            }
            return isDigit(*q);
        };
        if (q != end_ && *q == '-')
            ++q;
        if (!digit())
            return false;
        // A leading 0 stands alone, so in "012" only "0" is taken and the 1 is left for the
        // caller, which then fails on it.
        if (*q == '0')
            ++q;
        else
            while (q != end_ && isDigit(*q))
                ++q;
        bool whole = true;
        if (q != end_ && *q == '.') {
            whole = false;
            ++q;
            if (!digit())
                return false;
            while (q != end_ && isDigit(*q))
                ++q;
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            whole = false;
            ++q;
            if (q != end_ && (*q == '+' || *q == '-'))
                ++q;
            if (!digit())
                return false;
            while (q != end_ && isDigit(*q))
                ++q;
        }
        // Example: 18 characters hold at most 999,999,999,999,999,999, or a minus and 17 digits,
        // and both are below the int64 maximum of 9,223,372,036,854,775,807.
        if (whole && q - start <= 18) {
            // Up to 18 characters cannot overflow: added up here, without the library call.
            const bool negative = *start == '-';
            std::int64_t n = 0;
            for (const char* d = start + (negative ? 1 : 0); d != q; ++d)
                n = n * 10 + (*d - '0');
            v = negative ? -n : n;
        } else if (whole) {
            // Longer whole numbers go through from_chars, which reports an overflow instead of
            // wrapping.
            std::int64_t n = 0;
            const auto res = std::from_chars(start, q, n);
            if (res.ec == std::errc() && res.ptr == q) {
                v = n;
            } else {
                // Beyond 64 bits: as the JSON library reads it, an unsigned or a float.
                std::uint64_t u = 0;
                // Example: 18446744073709551615 fails as int64 but fits uint64 and is stored cast
                // to int64, as valueFromJson does; a larger number, or a negative one beyond
                // int64, becomes a double.
                const auto ru = std::from_chars(start, q, u);
                double d = 0;
                if (ru.ec == std::errc() && ru.ptr == q)
                    v = static_cast<std::int64_t>(u);
                else if (std::from_chars(start, q, d).ptr == q)
                    v = d;
                else
                    return false;
            }
        } else {
            // For fractions and exponents, from_chars must use up exactly the characters scanned
            // above.
            double d = 0;
            const auto res = std::from_chars(start, q, d);
            if (res.ec != std::errc() || res.ptr != q)
                return false;
            v = d;
        }
        p_ = q;
        return true;
    }

    // Chooses by the first byte: quote, n, t or f, otherwise a number. Booleans become 1 or 0 as
    // in valueFromJson, so the fast and general readers give the same Value.
    bool value(Value& v)
    {
        if (p_ == end_) {
            starved_ = true;
            return false;
        }
        switch (*p_) {
        case '"':
            return string(v.emplace<std::string>());
        case 'n':
            v = std::monostate{};
            return literal("null");
        case 't':
        case 'f': {
            bool b = false;
            if (!boolean(b))
                return false;
            v = std::int64_t{b ? 1 : 0};
            return true;
        }
        default:
            return number(v);
        }
    }

    // An object: member(key) reads the value of each member.
    template <class Member>
    bool object(Member member)
    {
        // Accepts blanks around braces, colons and commas, and accepts an empty object; a trailing
        // comma fails on the next key. The keys share `scratch`, so a key view is valid only until
        // the next key is read, and member must use it first.
        if (!expect('{'))
            return false;
        skipBlanks();
        if (peek('}')) {
            ++p_;
            return true;
        }
        std::string scratch;
        while (true) {
            std::string_view key;
            skipBlanks();
            if (!stringView(key, scratch) || !expect(':'))
                return false;
            skipBlanks();
            if (!member(key))
                return false;
            skipBlanks();
            if (peek(',')) {
                ++p_;
                continue;
            }
            return expect('}');
        }
    }

    template <class Item>
    bool array(Item item)
    {
        // Accepts an empty array; item reads one element after the blanks, and a trailing comma
        // fails inside item.
        if (!expect('['))
            return false;
        skipBlanks();
        if (peek(']')) {
            ++p_;
            return true;
        }
        while (true) {
            skipBlanks();
            if (!item())
                return false;
            skipBlanks();
            if (peek(',')) {
                ++p_;
                continue;
            }
            return expect(']');
        }
    }

    bool row(std::vector<Value>& out)
    {
        // Appends each element before reading it, so after a failure the row ends with a partial
        // value and the caller discards the row.
        return array([&] { return value(out.emplace_back()); });
    }

    bool rows(std::vector<std::vector<Value>>& out)
    {
        std::size_t width = 0;
        return array([&] {
            std::vector<Value> row;
            row.reserve(width);
            const bool ok = array([&] { return value(row.emplace_back()); });
            width = row.size();
            out.push_back(std::move(row));
            return ok;
        });
    }

    // The values of a record; `previous`, the same member of the record before it.
    bool values(FieldValues& out, const FieldValues* previous)
    {
        // Reads through the Reader so that a record can share the previous record's names; a
        // repeated name gives a null slot and fails the object.
        FieldValues::Reader fill(out, previous);
        if (!object([&](std::string_view key) {
                Value* slot = fill.add(key);
                return slot && value(*slot);
            }))
            return false;
        fill.finish();
        return true;
    }

    bool records(std::vector<ChangeRecord>& out)
    {
        std::size_t width = 0; // the records of a list mostly carry the same fields
        return array([&] {
            // Marks the record's first byte, for the size estimate below.
            const char* const start = p_;
            ChangeRecord rec;
            rec.values.reserve(width);
            std::string kind;
            bool sawKind = false, sawValues = false, sawChanged = false, sawOld = false, sawMatch = false;
            const bool read = object([&](std::string_view key) {
                if (key == "kind" && !sawKind)
                    return (sawKind = true) && string(kind);
                if (key == "values" && !sawValues)
                    return (sawValues = true) && values(rec.values, out.empty() ? nullptr : &out.back().values);
                if (key == "old" && !sawOld)
                    return (sawOld = true) && values(rec.oldKeys, out.empty() ? nullptr : &out.back().oldKeys);
                if (key == "match" && !sawMatch)
                    return (sawMatch = true) && values(rec.match, out.empty() ? nullptr : &out.back().match);
                // Keeps the names in changed in the order given, repeats included.
                if (key == "changed" && !sawChanged) {
                    sawChanged = true;
                    return array([&] {
                        std::string name;
                        if (!string(name))
                            return false;
                        rec.changed.push_back(std::move(name));
                        return true;
                    });
                }
                return false;
            });
            if (!read)
                return false;
            // What each kind carries, as the general reader takes it.
            if (kind == "insert" && sawValues) {
                rec.kind = ChangeKind::Insert;
                rec.changed.clear();
                rec.oldKeys.clear();
                rec.match.clear();
            } else if (kind == "update" && sawValues && sawChanged && sawOld) {
                rec.kind = ChangeKind::Update;
            } else if (kind == "delete" && sawOld) {
                rec.kind = ChangeKind::Delete;
                rec.values.clear();
                rec.changed.clear();
            } else {
                return false;
            }
            // width is the largest record so far; the next record reserves that many values.
            width = std::max(width, rec.values.size());
            out.push_back(std::move(rec));
            if (out.size() == 1) {
                // Room for as many records again as the first one's length fits in the rest of
                // the text, so that a long list is not moved each time it outgrows its array.
                const auto length = static_cast<std::size_t>(p_ - start) + 1;
                // Example: a first record of 100 bytes (101 with its comma) with 10,100 bytes of
                // text left reserves 1 + 100 = 101 records.
                out.reserve(1 + static_cast<std::size_t>(end_ - p_) / length);
            }
            return true;
        });
    }

    // Accepts only the texts "S" and "N", as flagFrom does; anything else sends the request to the
    // general reader.
    bool flagValue(bool& b)
    {
        std::string s;
        if (!string(s) || (s != "S" && s != "N"))
            return false;
        b = s == "S";
        return true;
    }

    // Accepts only integers within int range: 10.0, 1e3 and 3000000000 all fail, and the general
    // reader decides.
    bool intValue(int& n)
    {
        Value v;
        if (!number(v) || !std::holds_alternative<std::int64_t>(v))
            return false;
        const std::int64_t x = std::get<std::int64_t>(v);
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
            return false;
        n = static_cast<int>(x);
        return true;
    }

    // One bit per known key marks it as seen, so each of the nine keys is taken once and an
    // unknown or repeated key fails. Example: "size" is index 4, bit 0x10.
    bool fields(std::vector<FieldDef>& out)
    {
        return array([&] {
            FieldDef f;
            bool sawName = false, sawType = false;
            unsigned seen = 0;
            const bool read = object([&](std::string_view key) {
                static const char* const kKeys[] = {"name",      "type",     "pk",      "required", "size",
                                                    "precision", "readonly", "autoinc", "table"};
                unsigned bit = 0;
                while (bit < 9 && key != kKeys[bit])
                    ++bit;
                if (bit == 9 || (seen & (1u << bit)))
                    return false;
                seen |= 1u << bit;
                bool ok = false;
                switch (bit) {
                case 0:
                    ok = sawName = string(f.name);
                    break;
                case 1: {
                    std::string t;
                    ok = string(t);
                    if (ok) {
                        const auto it = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                                     [&](const auto& e) { return t == e.second; });
                        // A type text not in kTypeNames fails the read instead of throwing, unlike
                        // fieldTypeFromString.
                        ok = sawType = it != kTypeNames.end();
                        if (ok)
                            f.type = it->first;
                    }
                    break;
                }
                case 2:
                    ok = flagValue(f.primaryKey);
                    break;
                case 3:
                    ok = flagValue(f.required);
                    break;
                case 4:
                    ok = intValue(f.size);
                    break;
                case 5:
                    ok = intValue(f.precision);
                    break;
                case 6:
                    ok = flagValue(f.readOnly);
                    break;
                case 7:
                    ok = flagValue(f.autoInc);
                    break;
                case 8:
                    ok = string(f.table);
                    break;
                }
                return ok;
            });
            // Requires name and type, as fieldFromJson does; the other members keep the values of
            // a default FieldDef.
            if (!read || !sawName || !sawType)
                return false;
            out.push_back(std::move(f));
            return true;
        });
    }

    const char* p_;
    const char* end_;
    bool starved_ = false;
};

} // namespace

// Starts each row empty with room for one value per field; values are appended in field order
// until endRow moves the row into the data set.
void DataSetWriter::beginRow()
{
    row_.clear();
    row_.reserve(ds_.fields.size());
}
void DataSetWriter::null()
{
    row_.emplace_back(std::monostate{});
}
void DataSetWriter::integer(std::int64_t v)
{
    row_.emplace_back(v);
}
void DataSetWriter::real(double v)
{
    row_.emplace_back(v);
}
void DataSetWriter::text(std::string_view v)
{
    row_.emplace_back(std::string(v));
}
void DataSetWriter::endRow()
{
    // row_ is left moved-from here; beginRow clears it before the next row's values.
    ds_.rows.push_back(std::move(row_));
}

void ReadAnswerEncoder::begin(const std::vector<FieldDef>& fields)
{
    // Writes the field list, then opens the rows array. The answer's members come in the order
    // fields, rows, ok, which is the order ReadAnswerDecoder takes: it accepts rows only after
    // fields.
    out_ += "{\"fields\":";
    appendFields(out_, fields);
    out_ += ",\"rows\":[";
    begun_ = true;
}

void ReadAnswerEncoder::beginRow()
{
    // Takes rowStart_ before the comma, so fail() can cut a half-written row together with its
    // comma.
    rowStart_ = out_.size();
    out_ += firstRow_ ? "[" : ",[";
    inRow_ = true;
    firstValue_ = true;
}

// Values of a row are separated by commas; the first one is not.
#define MORLIDEX_VALUE_SEPARATOR()                                                                                     \
    if (!firstValue_)                                                                                                  \
        out_ += ',';                                                                                                   \
    firstValue_ = false

void ReadAnswerEncoder::null()
{
    MORLIDEX_VALUE_SEPARATOR();
    out_ += "null";
}

void ReadAnswerEncoder::integer(std::int64_t v)
{
    MORLIDEX_VALUE_SEPARATOR();
    appendInteger(out_, v);
}

void ReadAnswerEncoder::real(double v)
{
    MORLIDEX_VALUE_SEPARATOR();
    appendReal(out_, v);
}

void ReadAnswerEncoder::text(std::string_view v)
{
    MORLIDEX_VALUE_SEPARATOR();
    appendString(out_, v);
}
#undef MORLIDEX_VALUE_SEPARATOR

void ReadAnswerEncoder::endRow()
{
    out_ += ']';
    inRow_ = false;
    firstRow_ = false;
}

void ReadAnswerEncoder::finish()
{
    // Closes the rows array and the object; ok comes last.
    out_ += "],\"ok\":true}";
}

void ReadAnswerEncoder::fail(const std::string& error)
{
    // Example: after begin, one full row and half of a second, the output is cut back to the end
    // of the first row and becomes {"fields":[…],"rows":[[…]],"ok":false,"error":"…"}; before
    // begin it is just {"ok":false,"error":"…"}. A decoder drops the rows of a refused answer.
    if (inRow_) {
        out_.resize(rowStart_);
        inRow_ = false;
    }
    out_ += begun_ ? "],\"ok\":false,\"error\":" : "{\"ok\":false,\"error\":";
    appendString(out_, error);
    out_ += '}';
}

struct ReadAnswerDecoder::State {
    enum class Phase { Start, Members, Rows, Done };
    // text keeps what was fed and not yet dropped; pos is how far it has been taken in; phase says
    // which part of the answer comes next; the saw flags let each member count once.
    std::string text;
    std::size_t pos = 0;
    Phase phase = Phase::Start;
    bool firstMember = true;
    bool firstRow = true;
    bool sawOk = false, sawError = false, sawFields = false, sawRows = false;
    Response r;

    // Every text the fast form cannot be (unknown member, wrong order, bytes after the end) ends
    // in this one error, which decodeResponse catches before retrying with the general reader.
    [[noreturn]] static void malformed()
    {
        throw ProtocolError("the answer is not a read answer as the server writes it");
    }

    // Takes in what is whole in the text so far; keeps the rest for the next piece.
    void run()
    {
        // Each pass reads one item (the opening brace, one member or one row) with a new
        // FastReader starting at pos. pos moves only when the item was whole, so an item cut by
        // the end of the text is read again from its start once more text arrives.
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        for (;;) {
            FastReader in(begin + pos, end);
            bool ok = true;
            switch (phase) {
            case Phase::Start:
                ok = in.expect('{');
                if (ok)
                    phase = Phase::Members;
                break;
            case Phase::Members: {
                in.skipBlanks();
                // A closing brace ends the members; what follows it is checked in Done.
                if (in.peek('}')) {
                    in.advance();
                    phase = Phase::Done;
                    break;
                }
                if (!firstMember && !in.expect(','))
                    return wait(in);
                in.skipBlanks();
                std::string key;
                if (!in.string(key) || !in.expect(':'))
                    return wait(in);
                in.skipBlanks();
                if (key == "ok" && !sawOk) {
                    ok = sawOk = in.boolean(r.ok);
                } else if (key == "error" && !sawError) {
                    ok = sawError = in.string(r.error);
                } else if (key == "fields" && !sawFields) {
                    std::vector<FieldDef> fields; // whole or not at all: a cut list is read again
                    ok = sawFields = in.fields(fields);
                    if (ok)
                        r.data.fields = std::move(fields);
                } else if (key == "rows" && !sawRows && sawFields) {
                    ok = sawRows = in.expect('[');
                    if (ok) {
                        phase = Phase::Rows;
                        firstRow = true;
                    }
                } else {
                    // Reached for a repeated or unknown member, or for rows that come before
                    // fields.
                    malformed();
                }
                if (ok)
                    firstMember = false;
                break;
            }
            case Phase::Rows: {
                in.skipBlanks();
                if (in.peek(']')) {
                    in.advance();
                    phase = Phase::Members;
                    break;
                }
                if (!firstRow && !in.expect(','))
                    return wait(in);
                in.skipBlanks();
                std::vector<Value> row;
                row.reserve(r.data.fields.size());
                // A row cut short fails here as starved and is read again whole on the next pass.
                ok = in.row(row);
                if (ok) {
                    // Example: with three fields, the row [1,2] throws at once.
                    if (row.size() != r.data.fields.size())
                        throw ProtocolError("each row must be an array with one value per field");
                    r.data.rows.push_back(std::move(row));
                    firstRow = false;
                }
                break;
            }
            case Phase::Done:
                in.skipBlanks();
                // Only blanks may follow the object; the rest of the text then counts as taken.
                if (!in.atEnd())
                    malformed();
                pos = text.size();
                return;
            }
            if (!ok)
                return wait(in);
            // The item was whole, so the next pass starts after it.
            pos = static_cast<std::size_t>(in.position() - begin);
        }
    }

    // When starved, returns and waits for the next piece; otherwise the text is not in the fast
    // form.
    void wait(const FastReader& in)
    {
        if (!in.starved())
            malformed();
    }
};

ReadAnswerDecoder::ReadAnswerDecoder() : s_(std::make_unique<State>()) {}
ReadAnswerDecoder::~ReadAnswerDecoder() = default;

void ReadAnswerDecoder::feed(const char* data, std::size_t size)
{
    // What was taken in is dropped once it is the larger part of the text kept.
    if (s_->pos > 0 && s_->pos >= s_->text.size() / 2) {
        // Example: with 1000 bytes kept and pos at 600, the 600 bytes are erased before the piece
        // is appended; with pos at 400 nothing moves yet. Dropping only past the half keeps a byte
        // from being shifted many times.
        s_->text.erase(0, s_->pos);
        s_->pos = 0;
    }
    s_->text.append(data, size);
    s_->run();
}

Response ReadAnswerDecoder::finish()
{
    State& s = *s_;
    // A text that never reached the closing brace: "empty" when nothing came at all, "ended before
    // its end" otherwise.
    if (s.phase != State::Phase::Done)
        throw ProtocolError(s.phase == State::Phase::Start && s.text.empty() ? "the answer is empty"
                                                                             : "the answer ended before its end");
    if (!s.sawOk)
        throw ProtocolError("missing member 'ok'");
    Response r = std::move(s.r);
    // A refused answer needs error and loses any rows; an accepted one needs fields and rows and
    // loses any error text.
    if (!r.ok) {
        if (!s.sawError)
            throw ProtocolError("missing member 'error'");
        r.data = {};
        return r;
    }
    if (!s.sawFields || !s.sawRows)
        throw ProtocolError("missing member 'rows'");
    r.error.clear();
    return r;
}

} // namespace wire

namespace wire {

// Goes through emplace, so the names end up sorted and a repeated name keeps its first value.
FieldValues::FieldValues(std::initializer_list<value_type> items)
{
    values_.reserve(items.size());
    for (const auto& [name, v] : items)
        emplace(name, v);
}

FieldValues::FieldValues(const std::map<std::string, Value>& items)
{
    // A std::map is already sorted and unique, so names and values are copied in order without a
    // search; an empty map leaves names_ null, as clear does.
    if (items.empty())
        return;
    names_ = std::make_shared<Names>();
    names_->reserve(items.size());
    values_.reserve(items.size());
    for (const auto& [name, v] : items) {
        names_->push_back(name);
        values_.push_back(v);
    }
}

void FieldValues::clear()
{
    // Drops the names array, which other records may share, instead of clearing it in place.
    names_.reset();
    values_.clear();
}

FieldValues::Names& FieldValues::ownNames()
{
    // Copy on write: the names array may be shared by several records read from one list, so it is
    // copied before a change while any other record still holds it, and the others keep their
    // names.
    if (!names_)
        names_ = std::make_shared<Names>();
    else if (names_.use_count() > 1)
        names_ = std::make_shared<Names>(*names_);
    return *names_;
}

std::size_t FieldValues::lowerBound(std::string_view name) const
{
    // Binary search in the sorted names; a record without a names array gives position 0.
    if (!names_)
        return 0;
    const auto at = std::lower_bound(names_->begin(), names_->end(), name,
                                     [](const std::string& item, std::string_view n) { return item < n; });
    return static_cast<std::size_t>(at - names_->begin());
}

std::pair<FieldValues::iterator, bool> FieldValues::emplace(std::string name, Value v)
{
    // Fields mostly arrive in the order of the table, often already ascending: the end is
    // tried first.
    std::size_t at = values_.size();
    // A name that sorts after the last one goes on the end without a search. Example: with names
    // a, c, "d" is appended, "b" is found to belong at 1 and inserted there, and a second "c" is
    // found at 1 and returned with false, its value unchanged.
    if (at > 0 && !((*names_)[at - 1] < name)) {
        at = lowerBound(name);
        if (at < values_.size() && (*names_)[at] == name)
            return {iterator(this, at), false};
    }
    // Makes the array the record's own before the insert, so a shared array is copied first.
    Names& names = ownNames();
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), std::move(name));
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(v));
    return {iterator(this, at), true};
}

FieldValues::iterator FieldValues::find(std::string_view name)
{
    const std::size_t at = lowerBound(name);
    return at < values_.size() && (*names_)[at] == name ? iterator(this, at) : end();
}

FieldValues::const_iterator FieldValues::find(std::string_view name) const
{
    // One lookup serves both forms; the non-const find does not change the record.
    return const_cast<FieldValues*>(this)->find(name);
}

const Value& FieldValues::at(std::string_view name) const
{
    const auto it = find(name);
    if (it == end())
        throw std::out_of_range("no value for field '" + std::string(name) + "'");
    return (*it).second;
}

bool FieldValues::operator==(const FieldValues& other) const
{
    // Compares values first, as the cheaper test. The names then match when both records share one
    // array, when there are no values, or by content; the empty test comes before the dereference
    // because an empty record may have no names array at all.
    if (values_ != other.values_)
        return false;
    return names_ == other.names_ || values_.empty() || *names_ == *other.names_;
}

// A type missing from the table is written as "text".
const char* toString(FieldType t)
{
    for (const auto& [type, name] : kTypeNames)
        if (type == t)
            return name;
    return "text";
}

FieldType fieldTypeFromString(const std::string& s)
{
    for (const auto& [type, name] : kTypeNames)
        if (s == name)
            return type;
    // The message does not quote the text received, like the other protocol errors.
    throw ProtocolError("unknown field type: a type is none of the names the protocol lists");
}

namespace {

// Writes rows as the word "some" or "none", or as the count itself for Exactly; sum appears only
// when set.
json conditionToJson(const Condition& c)
{
    json j{{"table", c.table}, {"where", valuesToJson(c.where)}};
    switch (c.rows) {
    case Condition::Rows::Some:
        j["rows"] = "some";
        break;
    case Condition::Rows::None:
        j["rows"] = "none";
        break;
    case Condition::Rows::Exactly:
        j["rows"] = c.count;
        break;
    }
    if (!c.sum.empty())
        j["sum"] = valuesToJson(c.sum);
    return j;
}

// rows must be "some", "none" or a non-negative integer (2 means exactly two rows); sum, when
// present, must name exactly one column.
Condition conditionFromJson(const json& j)
{
    if (!j.is_object())
        throw ProtocolError("a condition must be an object");
    Condition c;
    c.table = stringMember(j, "table");
    c.where = valuesFromJson(member(j, "where"));
    const json& rows = member(j, "rows");
    if (rows == "some")
        c.rows = Condition::Rows::Some;
    else if (rows == "none")
        c.rows = Condition::Rows::None;
    else if (rows.is_number_integer() && rows.get<std::int64_t>() >= 0) {
        c.rows = Condition::Rows::Exactly;
        c.count = rows.get<std::int64_t>();
    } else
        throw ProtocolError("member 'rows' of a condition must be \"some\", \"none\" or a number of rows");
    if (j.contains("sum")) {
        c.sum = valuesFromJson(member(j, "sum"));
        if (c.sum.size() != 1)
            throw ProtocolError("member 'sum' of a condition must name one column");
    }
    return c;
}

bool hasConditions(const ChangeList& changes)
{
    // A list where any record has conditions leaves the fast apply writer, which writes no
    // conditions member.
    return std::any_of(changes.records.begin(), changes.records.end(),
                       [](const ChangeRecord& rec) { return !rec.conditions.empty(); });
}

} // namespace

std::string encodeRequest(const Request& r)
{
    // Sends the request's own change list.
    return encodeRequest(r, r.changes);
}

// changes may differ from r.changes: a caller can pass a list without copying it into the request.
std::string encodeRequest(const Request& r, const ChangeList& changes)
{
    // The fast writer knows the common records; a list with conditions goes the general way.
    if (r.op == Operation::Apply && !hasConditions(changes))
        return encodeApplyRequest(r, changes);
    // On the general path the library sorts the members itself, so the order of these assignments
    // does not change the text.
    json j{{"pooler", r.pooler}, {"op", opName(r.op)}};
    if (!r.id.empty())
        j["id"] = r.id;
    if (r.op == Operation::Read || r.op == Operation::Execute) {
        j["sql"] = r.sql;
        json params = json::array();
        for (const auto& p : r.params) {
            // Parameter values travel as texts or null; the type travels as a type name.
            json jp{{"name", p.name}, {"type", toString(p.type)}};
            jp["value"] = p.value ? json(*p.value) : json(nullptr);
            params.push_back(std::move(jp));
        }
        j["params"] = std::move(params);
    } else if (r.op == Operation::Apply) {
        j["table"] = changes.table;
        json fields = json::array();
        for (const auto& f : changes.fields)
            fields.push_back(fieldToJson(f));
        j["fields"] = std::move(fields);
        json records = json::array();
        for (const auto& rec : changes.records) {
            json jr;
            switch (rec.kind) {
            case ChangeKind::Insert:
                jr = {{"kind", "insert"}, {"values", valuesToJson(rec.values)}};
                break;
            case ChangeKind::Update:
                jr = {{"kind", "update"},
                      {"changed", rec.changed},
                      {"values", valuesToJson(rec.values)},
                      {"old", valuesToJson(rec.oldKeys)}};
                break;
            case ChangeKind::Delete:
                jr = {{"kind", "delete"}, {"old", valuesToJson(rec.oldKeys)}};
                break;
            }
            // Writes match for updates and deletes only, and only when it is not empty, as the
            // fast writer does.
            if (rec.kind != ChangeKind::Insert && !rec.match.empty())
                jr["match"] = valuesToJson(rec.match);
            if (!rec.conditions.empty()) {
                json conditions = json::array();
                for (const auto& c : rec.conditions)
                    conditions.push_back(conditionToJson(c));
                jr["conditions"] = std::move(conditions);
            }
            records.push_back(std::move(jr));
        }
        j["records"] = std::move(records);
    }
    return j.dump();
}

Request decodeRequest(const std::string& text)
{
    // A change list of thousands of records is read without a JSON tree in between.
    if (Request fast; FastReader(text).readApply(fast))
        return fast;
    // The fast reader gave up: the text may be any operation, or an apply in a form it does not
    // take, such as records with conditions.
    const json j = parse(text);
    Request r;
    r.pooler = stringMember(j, "pooler");
    r.op = opFromString(stringMember(j, "op"));
    // Echo never reads an id, fate requires one, and the others take one when it is present.
    if (r.op != Operation::Echo && (j.contains("id") || r.op == Operation::Fate)) {
        r.id = stringMember(j, "id");
        if (!validRequestId(r.id))
            throw ProtocolError("member 'id' must be 1 to 64 letters, digits, '-' or '_'");
    }
    if (r.op == Operation::Read || r.op == Operation::Execute) {
        r.sql = stringMember(j, "sql");
        if (j.contains("params")) {
            for (const auto& jp : arrayMember(j, "params")) {
                if (!jp.is_object())
                    throw ProtocolError("a parameter must be an object");
                Param p;
                p.name = stringMember(jp, "name");
                // A missing type means Text. Values are kept as text: 42 becomes "42", 1.5 the
                // library's own text for it, and a null or missing value leaves none.
                p.type = jp.contains("type") ? fieldTypeFromString(stringMember(jp, "type")) : FieldType::Text;
                if (auto it = jp.find("value"); it != jp.end() && !it->is_null()) {
                    if (it->is_string())
                        p.value = it->get<std::string>();
                    else if (it->is_number_integer())
                        p.value = std::to_string(it->get<std::int64_t>());
                    else if (it->is_number())
                        p.value = it->dump();
                    else
                        throw ProtocolError("parameter " + std::to_string(r.params.size() + 1) +
                                            ": the value must be a string");
                }
                r.params.push_back(std::move(p));
            }
        }
    } else if (r.op == Operation::Apply) {
        r.changes.table = stringMember(j, "table");
        for (const auto& jf : arrayMember(j, "fields"))
            r.changes.fields.push_back(fieldFromJson(jf));
        for (const auto& jr : arrayMember(j, "records")) {
            if (!jr.is_object())
                throw ProtocolError("a change record must be an object");
            ChangeRecord rec;
            // Each kind reads only its own members: an insert ignores old and match, and a delete
            // ignores values and changed.
            const std::string kind = stringMember(jr, "kind");
            if (kind == "insert") {
                rec.kind = ChangeKind::Insert;
                rec.values = valuesFromJson(member(jr, "values"));
            } else if (kind == "update") {
                rec.kind = ChangeKind::Update;
                rec.values = valuesFromJson(member(jr, "values"));
                for (const auto& c : arrayMember(jr, "changed")) {
                    if (!c.is_string())
                        throw ProtocolError("changed field names must be strings");
                    rec.changed.push_back(c.get<std::string>());
                }
                rec.oldKeys = valuesFromJson(member(jr, "old"));
                if (jr.contains("match"))
                    rec.match = valuesFromJson(member(jr, "match"));
            } else if (kind == "delete") {
                rec.kind = ChangeKind::Delete;
                rec.oldKeys = valuesFromJson(member(jr, "old"));
                if (jr.contains("match"))
                    rec.match = valuesFromJson(member(jr, "match"));
            } else {
                // Counts records from 1 in the message: the fifth record with an unknown kind is
                // named as record 5.
                throw ProtocolError("unknown change kind: record " + std::to_string(r.changes.records.size() + 1) +
                                    " is none of insert, update, delete");
            }
            if (jr.contains("conditions"))
                for (const auto& jc : arrayMember(jr, "conditions"))
                    rec.conditions.push_back(conditionFromJson(jc));
            r.changes.records.push_back(std::move(rec));
        }
    }
    return r;
}

std::string encodeResponse(Operation op, const Response& r)
{
    // A refusal is always just the members ok and error, whatever the operation, with invalid
    // UTF-8 in the error replaced.
    if (!r.ok)
        return json{{"ok", false}, {"error", r.error}}.dump(-1, ' ', false, json::error_handler_t::replace);
    // An accepted read goes through the streaming encoder's form, so a whole answer and a streamed
    // one give the same text.
    if (op == Operation::Read)
        return encodeReadAnswer(r);
    json j{{"ok", true}};
    switch (op) {
    case Operation::Echo:
        j["echo"] = r.echo;
        if (!r.instance.empty())
            j["instance"] = r.instance;
        break;
    case Operation::Fate:
        j["instance"] = r.instance;
        j["fate"] = fateName(r.fate);
        // Sends answer only for an ended request that has one.
        if (r.fate == RequestFate::Ended && !r.answer.empty())
            j["answer"] = r.answer;
        break;
    case Operation::Read: {
        json fields = json::array();
        for (const auto& f : r.data.fields)
            fields.push_back(fieldToJson(f));
        j["fields"] = std::move(fields);
        json rows = json::array();
        for (const auto& row : r.data.rows) {
            json jr = json::array();
            for (const auto& v : row)
                jr.push_back(valueToJson(v));
            rows.push_back(std::move(jr));
        }
        j["rows"] = std::move(rows);
        break;
    }
    case Operation::Execute:
        j["rowsAffected"] = r.rowsAffected;
        break;
    case Operation::Apply:
        // Sent only when there is something to say, so an older client reads the answer as before.
        if (!r.unmatched.empty())
            j["unmatched"] = r.unmatched;
        if (!r.unmet.empty()) {
            json unmet = json::array();
            for (const auto& u : r.unmet)
                unmet.push_back({{"record", u.record}, {"condition", u.condition}});
            j["unmet"] = std::move(unmet);
        }
        break;
    }
    // Text from the database that is not valid UTF-8 is replaced rather than failing the answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Response decodeResponse(Operation op, const std::string& text)
{
    if (op == Operation::Read) {
        // The decoder takes the answers the server writes; the general reader below decides
        // on anything else, with its own messages.
        try {
            // Any ProtocolError from the fast decoder is dropped and the text read again by the
            // general reader below, whose message is the one the caller sees.
            ReadAnswerDecoder decoder;
            decoder.feed(text.data(), text.size());
            return decoder.finish();
        } catch (const ProtocolError&) {
        }
    }
    const json j = parse(text);
    Response r;
    const json& ok = member(j, "ok");
    // ok must be a real boolean; a refusal reads nothing but error.
    if (!ok.is_boolean())
        throw ProtocolError("member 'ok' must be true or false");
    r.ok = ok.get<bool>();
    if (!r.ok) {
        r.error = stringMember(j, "error");
        return r;
    }
    switch (op) {
    case Operation::Echo:
        r.echo = stringMember(j, "echo");
        if (j.contains("instance"))
            r.instance = stringMember(j, "instance");
        break;
    case Operation::Fate: {
        r.instance = stringMember(j, "instance");
        const std::string fate = stringMember(j, "fate");
        if (fate == fateName(RequestFate::NotRun))
            r.fate = RequestFate::NotRun;
        else if (fate == fateName(RequestFate::Running))
            r.fate = RequestFate::Running;
        else if (fate == fateName(RequestFate::Ended))
            r.fate = RequestFate::Ended;
        else
            throw ProtocolError("member 'fate' must be notrun, running or ended");
        if (j.contains("answer"))
            r.answer = stringMember(j, "answer");
        break;
    }
    case Operation::Read: {
        for (const auto& jf : arrayMember(j, "fields"))
            r.data.fields.push_back(fieldFromJson(jf));
        const auto& rows = arrayMember(j, "rows");
        r.data.rows.reserve(rows.size());
        for (const auto& jr : rows) {
            if (!jr.is_array() || jr.size() != r.data.fields.size())
                throw ProtocolError("each row must be an array with one value per field");
            std::vector<Value> row;
            row.reserve(jr.size());
            for (const auto& v : jr)
                row.push_back(valueFromJson(v));
            r.data.rows.push_back(std::move(row));
        }
        break;
    }
    case Operation::Execute:
        // A rowsAffected member that is missing or not an integer leaves the Response's default.
        if (auto it = j.find("rowsAffected"); it != j.end() && it->is_number_integer())
            r.rowsAffected = it->get<std::int64_t>();
        break;
    case Operation::Apply:
        // unmatched holds non-negative record positions; unmet pairs a record position with a
        // condition number, and both must be integers.
        if (auto it = j.find("unmatched"); it != j.end()) {
            if (!it->is_array())
                throw ProtocolError("member 'unmatched' must be an array of record positions");
            for (const auto& v : *it) {
                if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
                    throw ProtocolError("member 'unmatched' must be an array of record positions");
                r.unmatched.push_back(v.get<std::int64_t>());
            }
        }
        if (auto it = j.find("unmet"); it != j.end()) {
            if (!it->is_array())
                throw ProtocolError("member 'unmet' must be an array of records and conditions");
            for (const auto& u : *it) {
                if (!u.is_object() || !u.contains("record") || !u.contains("condition") ||
                    !u["record"].is_number_integer() || !u["condition"].is_number_integer())
                    throw ProtocolError("member 'unmet' must be an array of records and conditions");
                r.unmet.push_back({u["record"].get<std::int64_t>(), u["condition"].get<std::int64_t>()});
            }
        }
        break;
    }
    return r;
}

struct GzipStream::State {
    // One ISA-L deflate stream and the work memory of its level; zs points into levelBuf, so the
    // buffer lives as long as the stream.
    isal_zstream zs;
    std::vector<std::uint8_t> levelBuf;

    State(int level, std::size_t expected)
    {
        isal_deflate_init(&zs);
        // Takes levels above 3 as 3 and negative ones as 0; level 0 gets no level buffer.
        level = std::clamp(level, 0, 3);
        // The level's work memory, no larger than a message of the expected size needs.
        const bool small = expected < 64 * 1024;
        switch (level) {
        case 1:
            levelBuf.resize(small ? ISAL_DEF_LVL1_SMALL : ISAL_DEF_LVL1_DEFAULT);
            break;
        case 2:
            levelBuf.resize(small ? ISAL_DEF_LVL2_SMALL : ISAL_DEF_LVL2_DEFAULT);
            break;
        case 3:
            levelBuf.resize(small ? ISAL_DEF_LVL3_SMALL : ISAL_DEF_LVL3_DEFAULT);
            break;
        default:
            break;
        }
        zs.level = static_cast<std::uint32_t>(level);
        zs.level_buf = levelBuf.empty() ? nullptr : levelBuf.data();
        zs.level_buf_size = static_cast<std::uint32_t>(levelBuf.size());
        // Output is a gzip member with header and trailer, not raw deflate.
        zs.gzip_flag = IGZIP_GZIP;
    }

    void run(std::string_view in, std::string& out, bool last, bool flush = false)
    {
        // Room for the output in steps of at most 64 KiB; a small message gets a step of
        // about its own size instead of 64 KiB to clear.
        const std::size_t step = std::min<std::size_t>(64 * 1024, in.size() + 1024);
        zs.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<std::uint32_t>(in.size());
        zs.end_of_stream = last ? 1 : 0;
        // SYNC_FLUSH ends the compressed data on a byte boundary, so everything written so far can
        // be inflated by the other end; the last call ends the stream instead.
        zs.flush = flush && !last ? SYNC_FLUSH : NO_FLUSH;
        // Repeats while input remains, while the last step filled all its room (more may be
        // pending), and on the last call until the trailer is written. Example: a 100-byte message
        // gets steps of 1124 bytes.
        do {
            const std::size_t before = out.size();
            out.resize(before + step);
            zs.next_out = reinterpret_cast<std::uint8_t*>(out.data() + before);
            zs.avail_out = static_cast<std::uint32_t>(step);
            const int rc = isal_deflate(&zs);
            // Cuts out back to what deflate wrote, so no unused room is left at its end.
            out.resize(before + (step - zs.avail_out));
            if (rc != COMP_OK)
                throw std::runtime_error("gzip compression failed (" + std::to_string(rc) + ")");
        } while (zs.avail_in > 0 || zs.avail_out == 0 || (last && zs.internal_state.state != ZSTATE_END));
    }
};

// The size of a stream is not known ahead, so it takes the largest work memory.
GzipStream::GzipStream(int level) : s_(std::make_unique<State>(level, std::size_t(-1))) {}

GzipStream::~GzipStream() = default;

// Each write may add compressed bytes to out or none, as deflate buffers input; with flush,
// everything written so far is out.
void GzipStream::write(std::string_view data, std::string& out, bool flush)
{
    s_->run(data, out, false, flush);
}

void GzipStream::finish(std::string& out)
{
    // Ends the stream: the remaining data and the gzip trailer go to out.
    s_->run({}, out, true);
}

std::string gzipCompress(const std::string& data, int level)
{
    // Compresses one whole message as one gzip member, with work memory sized to it.
    GzipStream::State s(level, data.size());
    std::string out;
    s.run(data, out, true);
    return out;
}

std::string gzipDecompress(const std::string& data, std::size_t maxSize)
{
    z_stream zs{};
    // 15 + 16 window bits make zlib expect a gzip header and trailer, with the largest window.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    // Room for the whole text at once, as the member's trailer gives its size (modulo 4 GiB),
    // within the bound and within what deflate can expand the data to; a trailer that lies
    // costs a larger copy, never more than the bound.
    if (data.size() >= 18) {
        const auto* end = reinterpret_cast<const unsigned char*>(data.data() + data.size());
        const std::size_t declared =
            std::size_t(end[-4]) | std::size_t(end[-3]) << 8 | std::size_t(end[-2]) << 16 | std::size_t(end[-1]) << 24;
        // Example: a trailer declaring 5,000,000 bytes with maxSize 1,048,576 reserves 1,048,576,
        // and a 100-byte body reserves at most 103,200 whatever its trailer declares.
        out.reserve(std::min({declared, maxSize, data.size() * 1032}));
    }
    std::array<char, 64 * 1024> buf;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        // Never more than one byte past the bound: a small body that would inflate to far
        // more is refused without inflating it further.
        const std::size_t room = std::min(buf.size() - 1, maxSize - out.size()) + 1;
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Z_BUF_ERROR means no progress was possible; with room to write, that means the input
            // ran out.
            const std::string why = rc == Z_BUF_ERROR ? "the compressed body is truncated"
                                    : zs.msg ? std::string("the compressed body is not valid gzip (") + zs.msg + ")"
                                             : std::string("the compressed body is not valid gzip");
            inflateEnd(&zs);
            throw ProtocolError(why);
        }
        // Example: with maxSize 100 and 100 bytes already out, room is 1; if inflate fills it, 101
        // passes the bound and TooLarge is thrown.
        const std::size_t got = room - zs.avail_out;
        if (out.size() + got > maxSize) {
            inflateEnd(&zs);
            throw TooLarge("the decompressed body is larger than " + std::to_string(maxSize) + " bytes");
        }
        out.append(buf.data(), got);
        // With no input left and nothing produced while the stream has not ended, the body stops
        // short.
        if (rc == Z_OK && zs.avail_in == 0 && got == 0) {
            inflateEnd(&zs);
            throw ProtocolError("the compressed body is truncated");
        }
    }
    // Refuses bytes after the end of the first member, so a body is exactly one gzip member.
    const bool trailing = zs.avail_in != 0;
    inflateEnd(&zs);
    if (trailing)
        throw ProtocolError("the compressed body carries data after its end");
    return out;
}

} // namespace wire
