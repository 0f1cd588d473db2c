#pragma once
// The packaged alternatives the data server's benchmark measures beside what the wire uses:
// libdeflate against zlib for the answers' compression, simdjson (On-Demand) and RapidJSON
// against the wire's own JSON reader and writer.
#include "Wire.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench::alt {

// gzip of the whole text with libdeflate at `level`.
std::string libdeflateGzip(const std::string& text, int level);
// The text cut in blocks of `block` bytes, each a gzip member of its own (libdeflate has no
// streaming interface; a stream of members is what a streamed answer would be).
std::string libdeflateGzipMembers(const std::string& text, int level, std::size_t block);
// ISA-L's streaming gzip (igzip) at `level` (0 to 3), fed in blocks of `block` bytes.
std::string isalStreamed(const std::string& text, int level, std::size_t block);
// zlib's streaming compressor at `level`, fed in blocks of `block` bytes (a whole text when
// the block is as large).
std::string zlibStreamed(const std::string& text, int level, std::size_t block);

// A change list (apply request) read into the wire's own structures.
wire::Request simdjsonDecodeRequest(const std::string& text);
wire::Request rapidjsonDecodeRequest(const std::string& text);
// The same text only walked (every value visited), nothing built: the parser's own share.
std::size_t simdjsonWalk(const std::string& text);
// A read answer into the wire's dataset.
wire::Response simdjsonDecodeReadAnswer(const std::string& text);
// A read answer written by RapidJSON's writer.
std::string rapidjsonEncodeReadAnswer(const wire::Response& r);

// A change list in a flat layout instead of a map per record: the member names once per
// list, every value of every record in one array (a record is a slice of it), texts as views
// into the parser's own buffer, which the list keeps. A handful of allocations per list
// instead of a few per value.
struct FlatValue {
    enum Kind : std::uint8_t { Null, Integer, Real, Text };
    std::string_view text;
    union {
        std::int64_t integer;
        double real;
    };
    std::uint16_t name = 0; // index into FlatChangeList::names
    Kind kind = Null;
};

struct FlatRecord {
    wire::ChangeKind kind = wire::ChangeKind::Insert;
    std::uint32_t firstValue = 0, valueCount = 0;     // into values
    std::uint32_t firstOld = 0, oldCount = 0;         // into old
    std::uint32_t firstChanged = 0, changedCount = 0; // into changed
};

struct FlatChangeList {
    std::string table;
    std::vector<wire::FieldDef> fields;
    std::vector<std::string_view> names;
    std::vector<FlatRecord> records;
    std::vector<FlatValue> values;
    std::vector<FlatValue> old;
    std::vector<std::uint16_t> changed;
    std::shared_ptr<void> storage; // the parser and the text the views point into
};

// The change list of an apply request read into the flat layout (simdjson On-Demand).
FlatChangeList simdjsonDecodeFlatChangeList(const std::string& text);

} // namespace bench::alt
