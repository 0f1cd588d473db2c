#pragma once
// The packaged alternatives the data server's benchmark measures beside what the wire uses:
// libdeflate against zlib for the answers' compression, simdjson (On-Demand) and RapidJSON
// against the wire's own JSON reader and writer.
#include "Wire.h"

#include <string>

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

} // namespace bench::alt
