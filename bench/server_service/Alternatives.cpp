/*
 * Gzip producers and JSON readers and writers built on outside libraries, returning plain strings
 * or the wire's own structures so a benchmark can set them beside the wire's code. The streaming
 * compressors are fed block by block and grow their output 64 KiB at a time. The simdjson decoders
 * share simdValue, simdFields and changeKind, so a JSON bool becomes integer 0 or 1 and an array
 * or object where a value is due throws. The flat decoder returns views, so it keeps its parser
 * and padded text alive inside the returned list.
 */
#include "Alternatives.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <zlib.h>

#include <functional>
#include <stdexcept>

namespace bench::alt {

// The output is first sized to libdeflate's worst-case bound for this input so the one compress
// call fits, then shrunk to the byte count it returns.
std::string libdeflateGzip(const std::string& text, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
    out.resize(libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Each block becomes a complete gzip member appended to the output, as the gzip format allows
// members in sequence. For 150,000 bytes and 65,536-byte blocks the members cover 65,536, 65,536
// and 18,928 bytes; an empty text gives an empty output.
std::string libdeflateGzipMembers(const std::string& text, int level, std::size_t block)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); pos += block) {
        const std::size_t n = std::min(block, text.size() - pos);
        const std::size_t at = out.size();
        out.resize(at + libdeflate_gzip_compress_bound(c, n));
        out.resize(at + libdeflate_gzip_compress(c, text.data() + pos, n, out.data() + at, out.size() - at));
    }
    libdeflate_free_compressor(c);
    return out;
}

std::string isalStreamed(const std::string& text, int level, std::size_t block)
{
    isal_zstream s;
    isal_deflate_init(&s);
    // Level 0 needs no level buffer, levels 1 and 2 get their own default sizes and any other
    // level gets level 3's, while s.level keeps the number passed.
    std::vector<std::uint8_t> levelBuf(level == 0   ? 0
                                       : level == 1 ? ISAL_DEF_LVL1_DEFAULT
                                       : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                                    : ISAL_DEF_LVL3_DEFAULT);
    s.level = static_cast<std::uint32_t>(level);
    s.level_buf = levelBuf.empty() ? nullptr : levelBuf.data();
    s.level_buf_size = static_cast<std::uint32_t>(levelBuf.size());
    s.gzip_flag = IGZIP_GZIP;
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); pos += block) {
        const std::size_t n = std::min(block, text.size() - pos);
        s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data() + pos));
        s.avail_in = static_cast<std::uint32_t>(n);
        // Only the last block sets end_of_stream, so the trailer is written once; an empty text
        // never enters the loop and yields no bytes at all.
        s.end_of_stream = pos + n == text.size();
        // Each pass appends 64 KiB, lets isal_deflate fill it and trims to what was written; it
        // repeats while input remains, while the buffer came back full, or on the last block until
        // the state reaches ZSTATE_END.
        do {
            const std::size_t at = out.size();
            out.resize(at + 64 * 1024);
            s.next_out = reinterpret_cast<std::uint8_t*>(out.data() + at);
            s.avail_out = 64 * 1024;
            if (isal_deflate(&s) != COMP_OK)
                throw std::runtime_error("isal_deflate failed");
            out.resize(at + 64 * 1024 - s.avail_out);
        } while (s.avail_in > 0 || s.avail_out == 0 || (s.end_of_stream && s.internal_state.state != ZSTATE_END));
    }
    return out;
}

std::string zlibStreamed(const std::string& text, int level, std::size_t block)
{
    z_stream zs{};
    // Window bits 15 + 16 ask zlib for a gzip wrapper instead of a zlib one; 8 is the memory
    // level.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    std::size_t pos = 0;
    // A do-while, so an empty text still runs once with n = 0 and last set and yields a complete
    // gzip stream of no data.
    do {
        const std::size_t n = std::min(block, text.size() - pos);
        const bool last = pos + n == text.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + pos));
        zs.avail_in = static_cast<uInt>(n);
        int rc = Z_OK;
        do {
            const std::size_t at = out.size();
            out.resize(at + 64 * 1024);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            zs.avail_out = 64 * 1024;
            // Z_NO_FLUSH lets zlib hold data back between blocks, so a middle block may add no
            // output; Z_FINISH is repeated until deflate reports Z_STREAM_END.
            rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.resize(at + 64 * 1024 - zs.avail_out);
        } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
        pos += n;
    } while (pos < text.size());
    deflateEnd(&zs);
    return out;
}

namespace {

// Null becomes monostate, a string a copied std::string, a bool integer 1 or 0, a number simdjson
// classes as floating point a double and any other number an int64; other types throw.
wire::Value simdValue(simdjson::ondemand::value v)
{
    switch (v.type()) {
    case simdjson::ondemand::json_type::null:
        return std::monostate{};
    case simdjson::ondemand::json_type::string:
        return std::string(std::string_view(v.get_string()));
    case simdjson::ondemand::json_type::boolean:
        return std::int64_t(bool(v.get_bool()) ? 1 : 0);
    case simdjson::ondemand::json_type::number:
        if (v.get_number_type() == simdjson::ondemand::number_type::floating_point_number)
            return double(v.get_double());
        return std::int64_t(v.get_int64());
    default:
        throw std::runtime_error("a value must be null, a number or a string");
    }
}

// Anything other than "insert" or "update", a misspelt kind included, is read as Delete.
wire::ChangeKind changeKind(std::string_view kind)
{
    return kind == "insert"   ? wire::ChangeKind::Insert
           : kind == "update" ? wire::ChangeKind::Update
                              : wire::ChangeKind::Delete;
}

// Only the exact string "S" is true; "N" and every other string are false.
bool simdFlag(simdjson::ondemand::value v)
{
    return std::string_view(v.get_string()) == "S";
}

void simdValues(simdjson::ondemand::object o, wire::FieldValues& out)
{
    for (auto m : o)
        out.emplace(std::string(std::string_view(m.unescaped_key())), simdValue(m.value()));
}

// Members of a field object may come in any order; unknown keys are skipped and absent ones leave
// the FieldDef's defaults.
std::vector<wire::FieldDef> simdFields(simdjson::ondemand::array a)
{
    std::vector<wire::FieldDef> fields;
    for (auto f : a) {
        wire::FieldDef d;
        for (auto m : f.get_object()) {
            const std::string_view k = m.unescaped_key();
            simdjson::ondemand::value v = m.value();
            if (k == "name")
                d.name = std::string_view(v.get_string());
            else if (k == "type")
                d.type = wire::fieldTypeFromString(std::string(std::string_view(v.get_string())));
            else if (k == "pk")
                d.primaryKey = simdFlag(v);
            else if (k == "required")
                d.required = simdFlag(v);
            else if (k == "size")
                d.size = int(int64_t(v.get_int64()));
            else if (k == "precision")
                d.precision = int(int64_t(v.get_int64()));
            else if (k == "readonly")
                d.readOnly = simdFlag(v);
            else if (k == "autoinc")
                d.autoInc = simdFlag(v);
            else if (k == "table")
                d.table = std::string_view(v.get_string());
        }
        fields.push_back(std::move(d));
    }
    return fields;
}

} // namespace

wire::Request simdjsonDecodeRequest(const std::string& text)
{
    simdjson::ondemand::parser parser;
    // padded_string copies the text with the padding simdjson needs past its end; every string the
    // request keeps is copied out, so nothing refers to the parser after return.
    const simdjson::padded_string padded(text);
    auto doc = parser.iterate(padded);
    wire::Request r;
    for (auto field : doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        simdjson::ondemand::value v = field.value();
        if (key == "pooler") {
            r.pooler = std::string_view(v.get_string());
        } else if (key == "op") {
            r.op = std::string_view(v.get_string()) == "apply" ? wire::Operation::Apply : wire::Operation::Read;
        } else if (key == "table") {
            r.changes.table = std::string_view(v.get_string());
        } else if (key == "fields") {
            r.changes.fields = simdFields(v.get_array());
        } else if (key == "records") {
            // A record's kind, values, old keys and changed names may come in any order; other
            // members are skipped.
            for (auto rec : v.get_array()) {
                wire::ChangeRecord cr;
                for (auto m : rec.get_object()) {
                    const std::string_view k = m.unescaped_key();
                    if (k == "kind") {
                        cr.kind = changeKind(m.value().get_string());
                    } else if (k == "values") {
                        simdValues(m.value().get_object(), cr.values);
                    } else if (k == "old") {
                        simdValues(m.value().get_object(), cr.oldKeys);
                    } else if (k == "changed") {
                        for (auto c : m.value().get_array())
                            cr.changed.emplace_back(std::string_view(c.get_string()));
                    }
                }
                r.changes.records.push_back(std::move(cr));
            }
        }
    }
    return r;
}

namespace {

// The parser and the padded text of a flat change list: its views point into them.
struct FlatStorage {
    // The parser's string buffer holds the unescaped keys and texts the list's views point into,
    // so it must live as long as the list.
    simdjson::ondemand::parser parser;
    simdjson::padded_string text;
    explicit FlatStorage(const std::string& t) : text(t) {}
};

// The index of a member name in `names`; records repeat the same names in the same order,
// so the one after the previous match is tried first.
std::uint16_t nameIndex(std::vector<std::string_view>& names, std::string_view key, std::size_t& hint)
{
    // With names [numero, valor, data, obs] and hint 1, key "valor" matches names[1] at once and
    // hint becomes 2, so a record in the usual order costs one comparison per member; otherwise a
    // linear scan, and an unseen name is appended with hint past it.
    if (hint < names.size() && names[hint] == key)
        return static_cast<std::uint16_t>(hint++);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) {
            hint = i + 1;
            return static_cast<std::uint16_t>(i);
        }
    names.push_back(key);
    hint = names.size();
    return static_cast<std::uint16_t>(names.size() - 1);
}

void flatValues(simdjson::ondemand::object o, std::vector<std::string_view>& names, std::vector<FlatValue>& out)
{
    // hint restarts at 0 for each object, so each record's first member is compared with names[0]
    // first.
    std::size_t hint = 0;
    for (auto m : o) {
        FlatValue fv;
        // Zeroing the union leaves integer 0 in Null entries, which set nothing else.
        fv.integer = 0;
        std::string_view key = m.unescaped_key();
        fv.name = nameIndex(names, key, hint);
        simdjson::ondemand::value v = m.value();
        switch (v.type()) {
        case simdjson::ondemand::json_type::null:
            break;
        case simdjson::ondemand::json_type::string:
            fv.kind = FlatValue::Text;
            fv.text = v.get_string();
            break;
        case simdjson::ondemand::json_type::boolean:
            fv.kind = FlatValue::Integer;
            fv.integer = bool(v.get_bool()) ? 1 : 0;
            break;
        case simdjson::ondemand::json_type::number:
            if (v.get_number_type() == simdjson::ondemand::number_type::floating_point_number) {
                fv.kind = FlatValue::Real;
                fv.real = v.get_double();
            } else {
                fv.kind = FlatValue::Integer;
                fv.integer = v.get_int64();
            }
            break;
        default:
            throw std::runtime_error("a value must be null, a number or a string");
        }
        out.push_back(fv);
    }
}

} // namespace

FlatChangeList simdjsonDecodeFlatChangeList(const std::string& text)
{
    // The storage is made first and shared with the returned list, so the parser and padded text
    // outlive this call; moving the list out moves only its vectors, and shared_ptr<void> still
    // destroys the storage as a FlatStorage.
    auto storage = std::make_shared<FlatStorage>(text);
    FlatChangeList list;
    list.storage = storage;
    auto doc = storage->parser.iterate(storage->text);
    for (auto field : doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        simdjson::ondemand::value v = field.value();
        if (key == "table") {
            list.table = std::string_view(v.get_string());
        } else if (key == "fields") {
            list.fields = simdFields(v.get_array());
        } else if (key == "records") {
            for (auto rec : v.get_array()) {
                FlatRecord fr;
                for (auto m : rec.get_object()) {
                    const std::string_view k = m.unescaped_key();
                    if (k == "kind") {
                        fr.kind = changeKind(m.value().get_string());
                    } else if (k == "values") {
                        // A record's values are the slice [firstValue, firstValue + valueCount) of
                        // list.values: three records of four values get firstValue 0, 4 and 8 with
                        // valueCount 4. A record without "values" keeps 0 and 0.
                        fr.firstValue = static_cast<std::uint32_t>(list.values.size());
                        flatValues(m.value().get_object(), list.names, list.values);
                        fr.valueCount = static_cast<std::uint32_t>(list.values.size()) - fr.firstValue;
                    } else if (k == "old") {
                        fr.firstOld = static_cast<std::uint32_t>(list.old.size());
                        flatValues(m.value().get_object(), list.names, list.old);
                        fr.oldCount = static_cast<std::uint32_t>(list.old.size()) - fr.firstOld;
                    } else if (k == "changed") {
                        // Changed names are stored as indices into the same names table the values
                        // use, with their own hint starting at 0.
                        fr.firstChanged = static_cast<std::uint32_t>(list.changed.size());
                        std::size_t hint = 0;
                        for (auto c : m.value().get_array())
                            list.changed.push_back(nameIndex(list.names, c.get_string(), hint));
                        fr.changedCount = static_cast<std::uint32_t>(list.changed.size()) - fr.firstChanged;
                    }
                }
                list.records.push_back(fr);
            }
        }
    }
    return list;
}

// The DOM parser builds the whole tree, then every element is counted: {"a":[1,2]} gives 4
// (object, array, two numbers), keys not counted. std::function lets the lambda call itself.
std::size_t simdjsonWalk(const std::string& text)
{
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root = parser.parse(padded);
    std::size_t n = 0;
    std::function<void(simdjson::dom::element)> walk = [&](simdjson::dom::element e) {
        ++n;
        if (e.is_array())
            for (auto x : e.get_array())
                walk(x);
        else if (e.is_object())
            for (auto m : e.get_object())
                walk(m.value);
    };
    walk(root);
    return n;
}

wire::Response simdjsonDecodeReadAnswer(const std::string& text)
{
    simdjson::ondemand::parser parser;
    const simdjson::padded_string padded(text);
    auto doc = parser.iterate(padded);
    wire::Response r;
    for (auto field : doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        simdjson::ondemand::value v = field.value();
        if (key == "ok") {
            r.ok = v.get_bool();
        } else if (key == "error") {
            r.error = std::string_view(v.get_string());
        } else if (key == "fields") {
            r.data.fields = simdFields(v.get_array());
        } else if (key == "rows") {
            for (auto row : v.get_array()) {
                std::vector<wire::Value> values;
                // The reserve helps only when "fields" came before "rows" in the text; otherwise
                // fields is still empty and nothing is reserved.
                values.reserve(r.data.fields.size());
                for (auto x : row.get_array())
                    values.push_back(simdValue(x.value()));
                r.data.rows.push_back(std::move(values));
            }
        }
    }
    return r;
}

// Unlike the simdjson reader this one ignores "op" and always yields Apply; it reads pooler,
// table, fields, records and each record's kind and each field's name and type directly, while
// values, old, changed, size, precision and table are looked up first.
wire::Request rapidjsonDecodeRequest(const std::string& text)
{
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject())
        throw std::runtime_error("malformed JSON");
    auto value = [](const rapidjson::Value& v) -> wire::Value {
        if (v.IsNull())
            return std::monostate{};
        if (v.IsString())
            return std::string(v.GetString(), v.GetStringLength());
        if (v.IsBool())
            return std::int64_t(v.GetBool() ? 1 : 0);
        // IsInt64 is tested before IsNumber, so an integer that fits int64 stays an integer;
        // fractions and larger integers become double.
        if (v.IsInt64())
            return v.GetInt64();
        if (v.IsNumber())
            return v.GetDouble();
        throw std::runtime_error("a value must be null, a number or a string");
    };
    auto values = [&](const rapidjson::Value& o, wire::FieldValues& out) {
        for (auto m = o.MemberBegin(); m != o.MemberEnd(); ++m)
            out.emplace(std::string(m->name.GetString(), m->name.GetStringLength()), value(m->value));
    };
    auto flag = [](const rapidjson::Value& o, const char* k) {
        auto it = o.FindMember(k);
        return it != o.MemberEnd() && it->value.IsString() && std::string_view(it->value.GetString()) == "S";
    };
    wire::Request r;
    r.pooler = d["pooler"].GetString();
    r.op = wire::Operation::Apply;
    r.changes.table = d["table"].GetString();
    for (const auto& f : d["fields"].GetArray()) {
        wire::FieldDef fd;
        fd.name = f["name"].GetString();
        fd.type = wire::fieldTypeFromString(f["type"].GetString());
        fd.primaryKey = flag(f, "pk");
        fd.required = flag(f, "required");
        fd.readOnly = flag(f, "readonly");
        fd.autoInc = flag(f, "autoinc");
        fd.size = f.HasMember("size") ? f["size"].GetInt() : 0;
        fd.precision = f.HasMember("precision") ? f["precision"].GetInt() : 0;
        if (f.HasMember("table"))
            fd.table = f["table"].GetString();
        r.changes.fields.push_back(std::move(fd));
    }
    for (const auto& rec : d["records"].GetArray()) {
        wire::ChangeRecord cr;
        const std::string_view kind = rec["kind"].GetString();
        cr.kind = kind == "insert"   ? wire::ChangeKind::Insert
                  : kind == "update" ? wire::ChangeKind::Update
                                     : wire::ChangeKind::Delete;
        if (auto it = rec.FindMember("values"); it != rec.MemberEnd())
            values(it->value, cr.values);
        if (auto it = rec.FindMember("old"); it != rec.MemberEnd())
            values(it->value, cr.oldKeys);
        if (auto it = rec.FindMember("changed"); it != rec.MemberEnd())
            for (const auto& c : it->value.GetArray())
                cr.changed.emplace_back(c.GetString());
        r.changes.records.push_back(std::move(cr));
    }
    return r;
}

// Fields come first, each with its keys in a fixed alphabetical order and flags as "S" or "N",
// then rows as arrays, then "ok":true last; no error member is ever written.
std::string rapidjsonEncodeReadAnswer(const wire::Response& r)
{
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("fields");
    w.StartArray();
    for (const auto& f : r.data.fields) {
        w.StartObject();
        w.Key("autoinc");
        w.String(f.autoInc ? "S" : "N");
        w.Key("name");
        w.String(f.name.c_str(), rapidjson::SizeType(f.name.size()));
        w.Key("pk");
        w.String(f.primaryKey ? "S" : "N");
        w.Key("precision");
        w.Int(f.precision);
        w.Key("readonly");
        w.String(f.readOnly ? "S" : "N");
        w.Key("required");
        w.String(f.required ? "S" : "N");
        w.Key("size");
        w.Int(f.size);
        w.Key("table");
        w.String(f.table.c_str(), rapidjson::SizeType(f.table.size()));
        w.Key("type");
        w.String(wire::toString(f.type));
        w.EndObject();
    }
    w.EndArray();
    w.Key("rows");
    w.StartArray();
    for (const auto& row : r.data.rows) {
        w.StartArray();
        for (const auto& v : row) {
            // The variant index picks the writer call: 1 int64, 2 double, 3 string, and index 0 or
            // any other alternative writes null.
            switch (v.index()) {
            case 1:
                w.Int64(std::get<std::int64_t>(v));
                break;
            case 2:
                w.Double(std::get<double>(v));
                break;
            case 3: {
                const auto& s = std::get<std::string>(v);
                w.String(s.c_str(), rapidjson::SizeType(s.size()));
                break;
            }
            default:
                w.Null();
            }
        }
        w.EndArray();
    }
    w.EndArray();
    w.Key("ok");
    w.Bool(true);
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize());
}

} // namespace bench::alt
