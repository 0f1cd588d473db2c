#include "Wire.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace wire {
namespace {

using nlohmann::json;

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

const char* opName(Operation op)
{
    switch (op) {
    case Operation::Echo: return "echo";
    case Operation::Read: return "read";
    case Operation::Execute: return "execute";
    case Operation::Apply: return "apply";
    }
    return "";
}

Operation opFromString(const std::string& s)
{
    for (Operation op : {Operation::Echo, Operation::Read, Operation::Execute, Operation::Apply})
        if (s == opName(op))
            return op;
    throw ProtocolError("unknown operation: " + s);
}

const char* flag(bool b) { return b ? "S" : "N"; }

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

json valueToJson(const Value& v)
{
    switch (v.index()) {
    case 1: return std::get<std::int64_t>(v);
    case 2: return std::get<double>(v);
    case 3: return std::get<std::string>(v);
    default: return nullptr;
    }
}

Value valueFromJson(const json& j)
{
    switch (j.type()) {
    case json::value_t::null: return std::monostate{};
    case json::value_t::number_integer: return j.get<std::int64_t>();
    case json::value_t::number_unsigned: return static_cast<std::int64_t>(j.get<std::uint64_t>());
    case json::value_t::number_float: return j.get<double>();
    case json::value_t::string: return j.get<std::string>();
    case json::value_t::boolean: return static_cast<std::int64_t>(j.get<bool>() ? 1 : 0);
    default: throw ProtocolError("a value must be null, a number or a string");
    }
}

json fieldToJson(const FieldDef& f)
{
    return json{{"name", f.name},           {"type", toString(f.type)},  {"pk", flag(f.primaryKey)},
                {"required", flag(f.required)}, {"size", f.size},        {"precision", f.precision},
                {"readonly", flag(f.readOnly)}, {"autoinc", flag(f.autoInc)}, {"table", f.table}};
}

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

int intMember(const json& j, const char* name)
{
    auto it = j.find(name);
    if (it == j.end())
        return 0;
    if (!it->is_number_integer())
        throw ProtocolError(std::string("member '") + name + "' must be an integer");
    return it->get<int>();
}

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

json valuesToJson(const std::map<std::string, Value>& values)
{
    json o = json::object();
    for (const auto& [k, v] : values)
        o[k] = valueToJson(v);
    return o;
}

std::map<std::string, Value> valuesFromJson(const json& j)
{
    if (!j.is_object())
        throw ProtocolError("record values must be an object");
    std::map<std::string, Value> values;
    for (auto it = j.begin(); it != j.end(); ++it)
        values.emplace(it.key(), valueFromJson(it.value()));
    return values;
}

json parse(const std::string& text)
{
    try {
        json j = json::parse(text);
        if (!j.is_object())
            throw ProtocolError("the message must be a JSON object");
        return j;
    } catch (const json::exception& e) {
        throw ProtocolError(std::string("malformed JSON: ") + e.what());
    }
}

// Appends a text as a JSON string. Printable ASCII without quotes or backslashes, what
// most values are, is copied as it is; anything else goes through the JSON library, so that
// escapes and invalid UTF-8 come out as in every other message.
void appendString(std::string& out, const std::string& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

void appendValue(std::string& out, const Value& v)
{
    char buf[40];
    switch (v.index()) {
    case 1: {
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
        out.append(buf, r.ptr);
        break;
    }
    case 2: {
        const double d = std::get<double>(v);
        if (!std::isfinite(d)) { // as the JSON library writes them
            out += "null";
            break;
        }
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, r.ptr);
        // A whole number keeps a decimal point, so that it is read back as a float.
        if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == r.ptr)
            out += ".0";
        break;
    }
    case 3: appendString(out, std::get<std::string>(v)); break;
    default: out += "null";
    }
}

// The answer to a read: its rows go straight from the dataset into the text, and straight
// from the text into the dataset, without a JSON tree of every value in between; the few
// other members travel as a small tree.
std::string encodeReadAnswer(const Response& r)
{
    // Members in the order the JSON library writes them, so that both ways give one text.
    std::string out = "{\"fields\":[";
    for (std::size_t i = 0; i < r.data.fields.size(); ++i) {
        const FieldDef& f = r.data.fields[i];
        out += i ? ",{\"autoinc\":\"" : "{\"autoinc\":\"";
        out += flag(f.autoInc);
        out += "\",\"name\":";
        appendString(out, f.name);
        out += ",\"pk\":\"";
        out += flag(f.primaryKey);
        out += "\",\"precision\":";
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
    out += "],\"ok\":true,\"rows\":[";
    out.reserve(out.size() + r.data.rows.size() * (16 + 12 * r.data.fields.size()));
    for (std::size_t i = 0; i < r.data.rows.size(); ++i) {
        out += i ? ",[" : "[";
        const auto& row = r.data.rows[i];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k)
                out += ',';
            appendValue(out, row[k]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

class ReadAnswerReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json rest = json::object(); // every member but "rows"
    std::vector<std::vector<Value>> rows;
    bool sawRows = false;
    std::string error; // why the reading stopped, when it did

    bool null() { return value(std::monostate{}, [&](auto& p) { return p.null(); }); }
    bool boolean(bool b) { return value(std::int64_t{b ? 1 : 0}, [&](auto& p) { return p.boolean(b); }); }
    bool number_integer(number_integer_t n) { return value(std::int64_t{n}, [&](auto& p) { return p.number_integer(n); }); }
    bool number_unsigned(number_unsigned_t n)
    {
        return value(static_cast<std::int64_t>(n), [&](auto& p) { return p.number_unsigned(n); });
    }
    bool number_float(number_float_t d, const string_t& s)
    {
        return value(d, [&](auto& p) { return p.number_float(d, s); });
    }
    bool string(string_t& s)
    {
        if (mode_ == Mode::Rows && rowDepth_ == 2) {
            row_.emplace_back(std::move(s));
            return true;
        }
        return value(std::monostate{}, [&](auto& p) { return p.string(s); });
    }
    bool binary(binary_t&) { return fail("a value must be null, a number or a string"); }

    bool start_object(std::size_t n)
    {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (mode_ == Mode::Rows)
            return fail(rowDepth_ == 1 ? "each row must be an array with one value per field"
                                       : "a value must be null, a number or a string");
        return container([&](auto& p) { return p.start_object(n); });
    }
    bool end_object()
    {
        if (mode_ == Mode::Member)
            return closeContainer([&](auto& p) { return p.end_object(); });
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t n)
    {
        if (depth_ == 0)
            return fail("the message must be a JSON object");
        if (mode_ == Mode::Rows) {
            if (rowDepth_ != 1)
                return fail("a value must be null, a number or a string");
            rowDepth_ = 2;
            row_.clear();
            row_.reserve(width_);
            return true;
        }
        if (mode_ == Mode::Top && key_ == "rows") {
            mode_ = Mode::Rows;
            rowDepth_ = 1;
            sawRows = true;
            rows.clear();
            return true;
        }
        return container([&](auto& p) { return p.start_array(n); });
    }
    bool end_array()
    {
        if (mode_ == Mode::Rows) {
            if (rowDepth_ == 2) {
                width_ = row_.size();
                rows.push_back(std::move(row_));
                row_ = {};
                rowDepth_ = 1;
            } else {
                mode_ = Mode::Top;
            }
            return true;
        }
        return closeContainer([&](auto& p) { return p.end_array(); });
    }
    bool key(string_t& k)
    {
        if (mode_ == Mode::Member)
            return member_->key(k);
        key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        return fail(std::string("malformed JSON: ") + e.what());
    }

private:
    enum class Mode { Top, Member, Rows };

    bool fail(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        return false;
    }

    // A scalar: a value of the row being read, a part of a member, or a whole member.
    template <class Forward>
    bool value(Value v, Forward forward)
    {
        if (depth_ == 0)
            return fail("the message must be a JSON object");
        if (mode_ == Mode::Rows) {
            if (rowDepth_ != 2)
                return fail("each row must be an array with one value per field");
            row_.push_back(std::move(v));
            return true;
        }
        if (mode_ == Mode::Member)
            return forward(*member_);
        if (key_ == "rows")
            return fail("member 'rows' must be an array");
        json m;
        nlohmann::detail::json_sax_dom_parser<json> p(m, false);
        forward(p);
        rest[key_] = std::move(m);
        return true;
    }

    template <class Forward>
    bool container(Forward forward)
    {
        if (mode_ == Mode::Top) {
            if (key_ == "rows")
                return fail("member 'rows' must be an array");
            memberValue_ = json();
            member_ = std::make_unique<nlohmann::detail::json_sax_dom_parser<json>>(memberValue_, false);
            mode_ = Mode::Member;
            memberDepth_ = 0;
        }
        ++memberDepth_;
        return forward(*member_);
    }

    template <class Forward>
    bool closeContainer(Forward forward)
    {
        const bool ok = forward(*member_);
        if (--memberDepth_ == 0) {
            rest[key_] = std::move(memberValue_);
            member_.reset();
            mode_ = Mode::Top;
        }
        return ok;
    }

    Mode mode_ = Mode::Top;
    int depth_ = 0;
    int rowDepth_ = 0;
    int memberDepth_ = 0;
    std::string key_;
    std::vector<Value> row_;
    std::size_t width_ = 0;
    json memberValue_;
    std::unique_ptr<nlohmann::detail::json_sax_dom_parser<json>> member_;
};

} // namespace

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
    throw ProtocolError("unknown field type: " + s);
}

std::string encodeRequest(const Request& r)
{
    json j{{"pooler", r.pooler}, {"op", opName(r.op)}};
    if (r.op == Operation::Read || r.op == Operation::Execute) {
        j["sql"] = r.sql;
        json params = json::array();
        for (const auto& p : r.params) {
            json jp{{"name", p.name}, {"type", toString(p.type)}};
            jp["value"] = p.value ? json(*p.value) : json(nullptr);
            params.push_back(std::move(jp));
        }
        j["params"] = std::move(params);
    } else if (r.op == Operation::Apply) {
        j["table"] = r.changes.table;
        json fields = json::array();
        for (const auto& f : r.changes.fields)
            fields.push_back(fieldToJson(f));
        j["fields"] = std::move(fields);
        json records = json::array();
        for (const auto& rec : r.changes.records) {
            json jr;
            switch (rec.kind) {
            case ChangeKind::Insert:
                jr = {{"kind", "insert"}, {"values", valuesToJson(rec.values)}};
                break;
            case ChangeKind::Update:
                jr = {{"kind", "update"}, {"changed", rec.changed},
                      {"values", valuesToJson(rec.values)}, {"old", valuesToJson(rec.oldKeys)}};
                break;
            case ChangeKind::Delete:
                jr = {{"kind", "delete"}, {"old", valuesToJson(rec.oldKeys)}};
                break;
            }
            records.push_back(std::move(jr));
        }
        j["records"] = std::move(records);
    }
    return j.dump();
}

Request decodeRequest(const std::string& text)
{
    const json j = parse(text);
    Request r;
    r.pooler = stringMember(j, "pooler");
    r.op = opFromString(stringMember(j, "op"));
    if (r.op == Operation::Read || r.op == Operation::Execute) {
        r.sql = stringMember(j, "sql");
        if (j.contains("params")) {
            for (const auto& jp : arrayMember(j, "params")) {
                if (!jp.is_object())
                    throw ProtocolError("a parameter must be an object");
                Param p;
                p.name = stringMember(jp, "name");
                p.type = jp.contains("type") ? fieldTypeFromString(stringMember(jp, "type")) : FieldType::Text;
                if (auto it = jp.find("value"); it != jp.end() && !it->is_null()) {
                    if (it->is_string())
                        p.value = it->get<std::string>();
                    else if (it->is_number_integer())
                        p.value = std::to_string(it->get<std::int64_t>());
                    else if (it->is_number())
                        p.value = it->dump();
                    else
                        throw ProtocolError("parameter '" + p.name + "': the value must be a string");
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
            } else if (kind == "delete") {
                rec.kind = ChangeKind::Delete;
                rec.oldKeys = valuesFromJson(member(jr, "old"));
            } else {
                throw ProtocolError("unknown change kind: " + kind);
            }
            r.changes.records.push_back(std::move(rec));
        }
    }
    return r;
}

std::string encodeResponse(Operation op, const Response& r)
{
    if (!r.ok)
        return json{{"ok", false}, {"error", r.error}}.dump(-1, ' ', false, json::error_handler_t::replace);
    if (op == Operation::Read)
        return encodeReadAnswer(r);
    json j{{"ok", true}};
    switch (op) {
    case Operation::Echo: j["echo"] = r.echo; break;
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
    case Operation::Execute: j["rowsAffected"] = r.rowsAffected; break;
    case Operation::Apply: break;
    }
    // Text from the database that is not valid UTF-8 is replaced rather than failing the answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Response decodeResponse(Operation op, const std::string& text)
{
    std::vector<std::vector<Value>> readRows;
    bool sawRows = false;
    json j;
    if (op == Operation::Read) {
        ReadAnswerReader reader;
        if (!json::sax_parse(text, &reader))
            throw ProtocolError(reader.error.empty() ? std::string("malformed JSON") : reader.error);
        j = std::move(reader.rest);
        readRows = std::move(reader.rows);
        sawRows = reader.sawRows;
    } else {
        j = parse(text);
    }
    Response r;
    const json& ok = member(j, "ok");
    if (!ok.is_boolean())
        throw ProtocolError("member 'ok' must be true or false");
    r.ok = ok.get<bool>();
    if (!r.ok) {
        r.error = stringMember(j, "error");
        return r;
    }
    switch (op) {
    case Operation::Echo: r.echo = stringMember(j, "echo"); break;
    case Operation::Read: {
        for (const auto& jf : arrayMember(j, "fields"))
            r.data.fields.push_back(fieldFromJson(jf));
        if (!sawRows)
            throw ProtocolError("missing member 'rows'");
        for (const auto& row : readRows)
            if (row.size() != r.data.fields.size())
                throw ProtocolError("each row must be an array with one value per field");
        r.data.rows = std::move(readRows);
        break;
    }
    case Operation::Execute:
        if (auto it = j.find("rowsAffected"); it != j.end() && it->is_number_integer())
            r.rowsAffected = it->get<std::int64_t>();
        break;
    case Operation::Apply: break;
    }
    return r;
}

std::string gzipCompress(const std::string& data, int level)
{
    z_stream zs{};
    // A small message gets a window and tables no larger than itself: setting up the full
    // ones (some 256 KiB, cleared at every start) would cost more than compressing it. Any
    // gzip reader takes both.
    int windowBits = 9;
    while (windowBits < 15 && (std::size_t{1} << windowBits) < data.size())
        ++windowBits;
    const int memLevel = std::clamp(windowBits - 7, 1, 8);
    if (deflateInit2(&zs, std::clamp(level, 1, 9), Z_DEFLATED, windowBits + 16, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    out.resize(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip compression failed");
    return out;
}

std::string gzipDecompress(const std::string& data, std::size_t maxSize)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 64 * 1024> buf;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw ProtocolError("the compressed body is not valid gzip");
        }
        const std::size_t got = buf.size() - zs.avail_out;
        if (out.size() + got > maxSize) {
            inflateEnd(&zs);
            throw ProtocolError("the decompressed body is larger than " + std::to_string(maxSize) + " bytes");
        }
        out.append(buf.data(), got);
        if (rc == Z_OK && zs.avail_in == 0 && got == 0) {
            inflateEnd(&zs);
            throw ProtocolError("the compressed body is truncated");
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace wire
