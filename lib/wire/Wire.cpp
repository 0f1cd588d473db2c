#include "Wire.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <array>
#include <cstring>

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
    const json j = parse(text);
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
        if (auto it = j.find("rowsAffected"); it != j.end() && it->is_number_integer())
            r.rowsAffected = it->get<std::int64_t>();
        break;
    case Operation::Apply: break;
    }
    return r;
}

std::string gzipCompress(const std::string& data)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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
