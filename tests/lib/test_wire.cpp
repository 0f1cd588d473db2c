/*
 * These tests check the wire format in both directions: requests and responses are encoded and
 * decoded, and malformed input must raise ProtocolError. Read answers are also built row by row
 * with ReadAnswerEncoder and fed to ReadAnswerDecoder in pieces of any size, including answers
 * that are cut off, failed, or whose rows do not match their fields. The gzip helpers must
 * round-trip, and decompression refuses output beyond a given limit. GzipStream must produce one
 * gzip text whose flushed blocks are readable early. FieldValues must behave like a map ordered by
 * name, including after decoding.
 */
#include "Wire.h"

#include <gtest/gtest.h>
#include <limits>
#include <zlib.h>

using namespace wire;

TEST(Wire, ReadAnswerRoundTripsTypesFlagsAndNulls)
{
    // The first field is marked as primary key and auto-increment, the second has size 200, and
    // the third belongs to another table. The checks below read these properties back.
    Response r;
    r.data.fields = {{"id", FieldType::Integer, true, false, 0, 0, true, true, "executor"},
                     {"nome", FieldType::Text, false, true, 200, 0, false, false, "executor"},
                     {"valor", FieldType::Float, false, true, 0, 0, false, false, "adiantamento"}};
    // monostate is the null value, which isNull recognises after decoding. 5.0 is a whole double
    // that must not turn into an integer.
    r.data.rows = {{std::int64_t{1}, std::string("JOSÉ \"Zé\"\n"), 5.0}, {std::int64_t{2}, std::monostate{}, 0.1}};
    const Response back = decodeResponse(Operation::Read, encodeResponse(Operation::Read, r));
    ASSERT_EQ(back.data.fields.size(), 3u);
    EXPECT_TRUE(back.data.fields[0].primaryKey);
    EXPECT_TRUE(back.data.fields[0].autoInc);
    EXPECT_EQ(back.data.fields[1].size, 200);
    EXPECT_EQ(back.data.fields[2].table, "adiantamento");
    EXPECT_EQ(std::get<std::string>(back.data.rows[0][1]), "JOSÉ \"Zé\"\n");
    // A float that happens to be whole stays a float.
    EXPECT_TRUE(std::holds_alternative<double>(back.data.rows[0][2]));
    EXPECT_TRUE(isNull(back.data.rows[1][1]));
}

TEST(Wire, ChangeListRoundTrips)
{
    // One update record carries a match set holding a null, a double and a non-ASCII text. Two
    // copies of a delete record follow.
    Request q;
    q.op = Operation::Apply;
    q.changes.table = "prestcontas";
    q.changes.fields = {{"id", FieldType::Integer, true, false, 0, 0, true, true, ""}};
    ChangeRecord up;
    up.kind = ChangeKind::Update;
    up.changed = {"valordoc"};
    up.values = {{"valordoc", 12.5}};
    up.oldKeys = {{"id", std::int64_t{7}}};
    up.match = {{"valordoc", 0.1}, {"obs", Value{}}, {"nome", std::string("São João")}};
    ChangeRecord gone{ChangeKind::Delete, {}, {}, {{"id", std::int64_t{8}}}};
    q.changes.records = {up, gone, gone};
    // Only the third record gets its own match set, so the second copy checks that a delete
    // without a match decodes with an empty one.
    q.changes.records[2].match = {{"valordoc", 20.3}};
    const Request back = decodeRequest(encodeRequest(q));
    ASSERT_EQ(back.changes.records.size(), 3u);
    EXPECT_EQ(back.changes.records[0].changed, std::vector<std::string>{"valordoc"});
    EXPECT_EQ(back.changes.records[0].match, up.match);
    EXPECT_EQ(std::get<std::int64_t>(back.changes.records[1].oldKeys.at("id")), 8);
    EXPECT_TRUE(back.changes.records[1].match.empty());
    EXPECT_EQ(back.changes.records[2].match, q.changes.records[2].match);
}

TEST(Wire, MalformedMessagesAreProtocolErrors)
{
    // In order the inputs are: empty text, a non-object, unfinished JSON, a missing op, an unknown
    // op, and a read request missing its parts. The last two are a field of unknown type and a
    // record of unknown kind.
    for (const char* bad :
         {"", "[]", "{", R"({"pooler":"x"})", R"({"pooler":"x","op":"drop"})", R"({"pooler":"x","op":"read"})",
          R"({"pooler":"x","op":"apply","table":"t","fields":[{"name":"a","type":"nope"}],"records":[]})",
          R"({"pooler":"x","op":"apply","table":"t","fields":[],"records":[{"kind":"upsert"}]})"})
        EXPECT_THROW(decodeRequest(bad), ProtocolError) << bad;
}

TEST(Wire, GzipRoundTripAndLimits)
{
    // 100000 equal bytes must pack to under 1000. A limit of exactly the text's size is accepted,
    // and one byte less is refused. Text that is not gzip, or half of a valid stream, is refused
    // too.
    const std::string text(100000, 'a');
    const std::string z = gzipCompress(text);
    EXPECT_LT(z.size(), 1000u);
    EXPECT_EQ(gzipDecompress(z, text.size()), text);
    EXPECT_THROW(gzipDecompress(z, text.size() - 1), ProtocolError); // a bomb is refused
    EXPECT_THROW(gzipDecompress("not gzip at all", 1000), ProtocolError);
    EXPECT_THROW(gzipDecompress(z.substr(0, z.size() / 2), text.size()), ProtocolError);
}

TEST(Wire, ApplyAnswerNamesTheRecordsThatTouchedNoRowOnlyWhenThereAreSome)
{
    wire::Response r;
    // With no unmatched records, the key is left out entirely.
    EXPECT_EQ(wire::encodeResponse(wire::Operation::Apply, r), "{\"ok\":true}");
    r.unmatched = {0, 3};
    const std::string text = wire::encodeResponse(wire::Operation::Apply, r);
    EXPECT_EQ(text, "{\"ok\":true,\"unmatched\":[0,3]}");
    EXPECT_EQ(wire::decodeResponse(wire::Operation::Apply, text).unmatched, (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(wire::decodeResponse(wire::Operation::Apply, "{\"ok\":true}").unmatched.empty());
    // The three refused forms are: the key not an array, a string inside it, and a negative index.
    for (const char* bad :
         {"{\"ok\":true,\"unmatched\":3}", "{\"ok\":true,\"unmatched\":[\"1\"]}", "{\"ok\":true,\"unmatched\":[-1]}"})
        EXPECT_THROW(wire::decodeResponse(wire::Operation::Apply, bad), wire::ProtocolError) << bad;
}

namespace {

// A read answer fed to the decoder in pieces of `step` bytes.
Response decodeInPieces(const std::string& text, std::size_t step)
{
    ReadAnswerDecoder d;
    // The last piece may be shorter: min keeps it inside the text.
    for (std::size_t pos = 0; pos < text.size(); pos += step)
        d.feed(text.data() + pos, std::min(step, text.size() - pos));
    return d.finish();
}

} // namespace

TEST(Wire, StreamedReadAnswerIsTheSameInPiecesOfAnySize)
{
    // Field descriptions here give only a name and type, using defaults for the rest.
    ReadAnswerEncoder enc;
    enc.begin({{"id", FieldType::Integer}, {"nome", FieldType::Text}, {"valor", FieldType::Float}});
    const std::string names[] = {"JOSÉ \"Zé\"\n", "tab\there", "𝄞 clave", "barra \\ / fim", ""};
    for (int i = 0; i < 200; ++i) {
        enc.beginRow();
        enc.integer(-9000 + i);
        // Every seventh row (0, 7, 14, ...) has a null name. Other rows take names[i % 5].
        if (i % 7 == 0)
            enc.null();
        else
            enc.text(names[i % 5]);
        enc.real(i * 1.25);
        enc.endRow();
    }
    enc.finish();
    const std::string text = enc.buffer();
    EXPECT_EQ(text.substr(text.size() - 13), "]],\"ok\":true}");
    // A step of 1 splits every token and every multi-byte UTF-8 character. The full size feeds the
    // answer in one piece.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{64}, text.size()}) {
        const Response r = decodeInPieces(text, step);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.data.rows.size(), 200u) << step;
        // Row 1 holds -9000 + 1 and names[1]. Rows 2 to 5 follow the same cycle; row 5 wraps to
        // names[0]. Row 7 is null, and row 199 holds 199 * 1.25 = 248.75.
        EXPECT_EQ(std::get<std::int64_t>(r.data.rows[1][0]), -8999);
        EXPECT_EQ(std::get<std::string>(r.data.rows[1][1]), "tab\there");
        EXPECT_EQ(std::get<std::string>(r.data.rows[2][1]), "𝄞 clave");
        EXPECT_EQ(std::get<std::string>(r.data.rows[3][1]), "barra \\ / fim");
        EXPECT_EQ(std::get<std::string>(r.data.rows[4][1]), "");
        EXPECT_EQ(std::get<std::string>(r.data.rows[5][1]), "JOSÉ \"Zé\"\n");
        EXPECT_TRUE(isNull(r.data.rows[7][1]));
        EXPECT_DOUBLE_EQ(std::get<double>(r.data.rows[199][2]), 248.75);
    }
    // Escapes another writer may use decode as well.
    const Response other =
        decodeInPieces(R"({"fields":[{"name":"t","type":"text"}],"rows":[["\u00c9\ud834\udd1e\/"]],"ok":true})", 5);
    EXPECT_EQ(std::get<std::string>(other.data.rows.at(0).at(0)), "É𝄞/");
}

TEST(Wire, AnAnswerCutShortOrFailedMidwayIsNeverASuccess)
{
    ReadAnswerEncoder enc;
    enc.begin({{"id", FieldType::Integer}});
    for (int i = 0; i < 50; ++i) {
        enc.beginRow();
        enc.integer(i);
        enc.endRow();
    }
    std::string cut = enc.buffer(); // no end: the connection dropped
    // Fed whole, half, or as a single byte, an answer that never reached its end must fail at
    // finish().
    for (std::size_t len : {cut.size(), cut.size() / 2, std::size_t{1}}) {
        ReadAnswerDecoder d;
        d.feed(cut.data(), len);
        EXPECT_THROW(d.finish(), ProtocolError) << len;
    }
    // A failure after rows went out: a half-written row is dropped, the answer is a failure.
    enc.beginRow();
    enc.integer(50);
    enc.fail("integer overflow");
    EXPECT_EQ(enc.buffer().substr(enc.buffer().size() - 49), "[48],[49]],\"ok\":false,\"error\":\"integer overflow\"}");
    const Response failed = decodeInPieces(enc.buffer(), 7);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "integer overflow");
    // The decoded failure carries no rows, although 50 were sent before it.
    EXPECT_TRUE(failed.data.rows.empty());
    // A failure before anything was written is the plain error answer.
    ReadAnswerEncoder early;
    early.fail("no such table: x");
    EXPECT_EQ(early.buffer(), R"({"ok":false,"error":"no such table: x"})");
    // Rows of the wrong width, or text after the end, are protocol errors.
    for (const char* bad : {R"({"fields":[{"name":"a","type":"integer"}],"rows":[[1,2]],"ok":true})",
                            R"({"fields":[{"name":"a","type":"integer"}],"rows":[[1]],"ok":true}x)"})
        EXPECT_THROW(decodeInPieces(bad, 4), ProtocolError) << bad;
}

TEST(Wire, ReadAnswersWhoseRowsDoNotMatchTheirFieldsAreRefusedByBothDecoders)
{
    const std::string fields = R"({"fields":[{"name":"id","type":"integer"},{"name":"nome","type":"text"}],"rows":)";
    const struct {
        const char* rows;
        // find("") matches at position 0, so an empty expected text accepts any non-empty message.
        const char* error; // a part of the error's text (a row that is no array: any text)
    } cases[] = {
        {R"([[1]])", "one value per field"},
        {R"([[1,"A"],[2]])", "one value per field"},
        {R"([[1,"A",3]])", "one value per field"},
        {R"([[]])", "one value per field"},
        {R"([1])", ""},
        {R"([{"id":1,"nome":"A"}])", ""},
    };
    for (const auto& c : cases) {
        const std::string bad = fields + c.rows + R"(,"ok":true})";
        // Each bad answer goes both through decodeResponse as a whole text and through the
        // streamed decoder in pieces of 5 bytes.
        for (const bool streamed : {false, true}) {
            try {
                streamed ? decodeInPieces(bad, 5) : decodeResponse(Operation::Read, bad);
                ADD_FAILURE() << (streamed ? "streamed: " : "whole: ") << bad << " was accepted";
            } catch (const ProtocolError& e) {
                const std::string text = e.what();
                EXPECT_TRUE(!text.empty() && text.find(c.error) != std::string::npos)
                    << (streamed ? "streamed: " : "whole: ") << c.rows << ": " << e.what();
            }
        }
    }
    // The same answer with whole rows is read.
    const std::string good = fields + R"([[1,"A"],[2,null]],"ok":true})";
    EXPECT_EQ(decodeResponse(Operation::Read, good).data.rows.size(), 2u);
    EXPECT_EQ(decodeInPieces(good, 5).data.rows.size(), 2u);
}

TEST(Wire, GzipRoundTripsSmallAndIncompressibleTexts)
{
    // Random bytes come out larger than they went in: the output must grow past its first
    // allotment, for a text smaller than a block and for one of several blocks.
    std::uint32_t seed = 12345;
    for (const std::size_t size : {0u, 1u, 700u, 2700u, 70000u, 200000u}) {
        std::string text(size, '\0');
        for (char& c : text) {
            // A linear congruential step keeps the bytes deterministic. The top byte of the state
            // is taken because the low bits of this generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        EXPECT_EQ(gzipDecompress(gzipCompress(text, kGzipFastest), size), text) << size << " bytes";
    }
}

TEST(Wire, RecordValuesKeepOneValuePerNameInNameOrder)
{
    // The initializer holds "id" twice; only the first, with 7, is kept.
    FieldValues v{{"valor", 1.5}, {"id", std::int64_t{7}}, {"nome", std::string("ANA")}, {"id", std::int64_t{8}}};
    ASSERT_EQ(v.size(), 3u); // the second "id" is dropped, as a map would drop it
    std::vector<std::string> names;
    for (const auto& [name, value] : v)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "nome", "valor"}));
    EXPECT_EQ(std::get<std::int64_t>(v.at("id")), 7);
    // emplace on an existing name returns false and leaves the old value in place.
    EXPECT_FALSE(v.emplace("nome", std::string("BIA")).second);
    EXPECT_EQ(std::get<std::string>(v.at("nome")), "ANA");
    EXPECT_TRUE(v.emplace("ano", std::int64_t{2024}).second);
    EXPECT_EQ(v.begin()->first, "ano");
    // operator[] inserts a missing name, which then sorts last.
    v["zona"] = std::string("N");
    EXPECT_EQ(std::prev(v.end())->first, "zona");
    EXPECT_EQ(v.count("valor"), 1u);
    EXPECT_EQ(v.count("Valor"), 0u); // names are matched exactly here
    EXPECT_THROW(v.at("falta"), std::out_of_range);

    // Decoded from a change list, fields arrive in the client's order and come out by name.
    const Request q = decodeRequest(R"({"pooler":"x","op":"apply","table":"t","fields":[],)"
                                    R"("records":[{"kind":"insert","values":{"c":1,"a":"x","b":null}}]})");
    ASSERT_EQ(q.changes.records.size(), 1u);
    const FieldValues& got = q.changes.records[0].values;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.begin()->first, "a");
    EXPECT_EQ(std::get<std::string>(got.at("a")), "x");
    EXPECT_EQ(std::get<std::int64_t>(got.at("c")), 1);
    EXPECT_TRUE(isNull(got.at("b")));

    // Records read from one list: the same fields, fewer of them, others, and a name out of
    // order; then a change to one record leaves the others as they were.
    Request list = decodeRequest(R"({"pooler":"x","op":"apply","table":"t","fields":[],"records":[)"
                                 R"({"kind":"insert","values":{"a":1,"b":2,"c":3}},)"
                                 R"({"kind":"insert","values":{"a":4,"b":5,"c":6}},)"
                                 R"({"kind":"insert","values":{"a":7,"b":8}},)"
                                 R"({"kind":"insert","values":{"a":9,"d":10,"b":11}},)"
                                 R"({"kind":"insert","values":{"a":12,"d":13,"b":14}}]})");
    auto& records = list.changes.records;
    ASSERT_EQ(records.size(), 5u);
    auto shown = [](const FieldValues& values) {
        std::string all;
        for (const auto& [name, value] : values)
            all += name + "=" + std::to_string(std::get<std::int64_t>(value)) + " ";
        return all;
    };
    EXPECT_EQ(shown(records[0].values), "a=1 b=2 c=3 ");
    EXPECT_EQ(shown(records[1].values), "a=4 b=5 c=6 ");
    EXPECT_EQ(shown(records[2].values), "a=7 b=8 ");
    // Record 3 arrives as a, d, b and iterates as a, b, d, showing per-record ordering by name.
    EXPECT_EQ(shown(records[3].values), "a=9 b=11 d=10 ");
    EXPECT_EQ(shown(records[4].values), "a=12 b=14 d=13 ");
    // Changes to records 1 and 4 must not show up in the other records decoded from the same list.
    records[1].values["bb"] = std::int64_t{0};
    (*records[4].values.find("d")).second = std::int64_t{99};
    EXPECT_EQ(shown(records[0].values), "a=1 b=2 c=3 ");
    EXPECT_EQ(shown(records[1].values), "a=4 b=5 bb=0 c=6 ");
    EXPECT_EQ(shown(records[3].values), "a=9 b=11 d=10 ");
    EXPECT_EQ(shown(records[4].values), "a=12 b=14 d=99 ");
    const FieldValues copy = records[0].values;
    // "0" sorts before "a" because '0' comes before letters in byte order.
    records[0].values.emplace("0", std::int64_t{-1});
    EXPECT_EQ(shown(copy), "a=1 b=2 c=3 ");
    EXPECT_EQ(records[0].values.begin()->first, "0");
    // Equality follows names and values, not the order they were written in.
    EXPECT_EQ(copy, (FieldValues{{"c", std::int64_t{3}}, {"a", std::int64_t{1}}, {"b", std::int64_t{2}}}));
    EXPECT_FALSE(copy == records[1].values);
}

// The change list's reader takes escaped names and texts, and numbers at the edges of the
// 64-bit range, exactly as the general JSON reader would.
TEST(Wire, ChangeListNamesTextsAndNumbersDecodeExactly)
{
    // The record kinds are delete, insert and update. The insert uses escapes for quotes, a
    // backslash, a slash, a newline, non-ASCII letters and a surrogate pair, and includes both
    // ends of the signed 64-bit range.
    const Request q = decodeRequest(
        R"({"pooler":"x","op":"apply","table":"t","fields":[],"records":[)"
        R"({"kind":"delete","old":{"id":1}},)"
        R"({"kind":"insert","values":{"a\u00e7\u00e3o":"d\"x\\y\/z\n\u20ac\ud83d\ude00","plain":"Jos\u00e9 Z\u00e9",)"
        R"("n18":123456789012345678,"neg18":-12345678901234567,"max":9223372036854775807,)"
        R"("min":-9223372036854775808,"zero":0,"negzero":-0,"real":1.5e3,"exp":1E2,"frac":-0.125,)"
        R"("t":true,"f":false,"nul":null,"empty":""}},)"
        R"({"kind":"update","changed":["a\"b"],"values":{"a\"b":"19"},"old":{"id":2}}]})");
    ASSERT_EQ(q.changes.records.size(), 3u);
    EXPECT_EQ(q.changes.records[0].kind, ChangeKind::Delete);
    const FieldValues& v = q.changes.records[1].values;
    EXPECT_EQ(std::get<std::string>(v.at("ação")), "d\"x\\y/z\n€😀");
    EXPECT_EQ(std::get<std::string>(v.at("plain")), "José Zé");
    // "negzero" must decode as integer 0, and true and false as the integers 1 and 0.
    const std::pair<const char*, std::int64_t> integers[] = {{"n18", 123456789012345678},
                                                             {"neg18", -12345678901234567},
                                                             {"max", std::numeric_limits<std::int64_t>::max()},
                                                             {"min", std::numeric_limits<std::int64_t>::min()},
                                                             {"zero", 0},
                                                             {"negzero", 0},
                                                             {"t", 1},
                                                             {"f", 0}};
    for (const auto& [name, expected] : integers) {
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(v.at(name))) << name;
        EXPECT_EQ(std::get<std::int64_t>(v.at(name)), expected) << name;
    }
    // Numbers written with an exponent or a fraction stay doubles, even when the value is whole.
    const std::pair<const char*, double> reals[] = {{"real", 1500.0}, {"exp", 100.0}, {"frac", -0.125}};
    for (const auto& [name, expected] : reals) {
        ASSERT_TRUE(std::holds_alternative<double>(v.at(name))) << name;
        EXPECT_EQ(std::get<double>(v.at(name)), expected) << name;
    }
    EXPECT_TRUE(isNull(v.at("nul")));
    EXPECT_EQ(std::get<std::string>(v.at("empty")), "");
    const ChangeRecord& up = q.changes.records[2];
    EXPECT_EQ(up.changed, std::vector<std::string>{"a\"b"});
    EXPECT_EQ(std::get<std::string>(up.values.at("a\"b")), "19");
    EXPECT_EQ(std::get<std::int64_t>(up.oldKeys.at("id")), 2);

    // A long list whose first record is short is read whole.
    Request many;
    many.op = Operation::Apply;
    many.changes.table = "t";
    // The first record is a delete with only a key. The 500 inserts after it each carry an id and
    // a 40-letter name.
    many.changes.records.push_back(ChangeRecord{ChangeKind::Delete, {}, {}, {{"id", std::int64_t{0}}}});
    for (int i = 1; i <= 500; ++i)
        many.changes.records.push_back(ChangeRecord{
            ChangeKind::Insert, {{"id", std::int64_t{i}}, {"nome", std::string(40, char('A' + i % 26))}}, {}, {}});
    const Request back = decodeRequest(encodeRequest(many));
    ASSERT_EQ(back.changes.records.size(), 501u);
    EXPECT_EQ(back.changes.records[500].values, many.changes.records[500].values);
}

TEST(Wire, GzipStreamIsOneGzipText)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "linha " + std::to_string(i) + ";";
    // The text is written in 1000-byte slices and closed with finish(). The result must be one
    // gzip text, not a series of separate ones.
    GzipStream gz;
    std::string packed;
    for (std::size_t pos = 0; pos < text.size(); pos += 1000)
        gz.write(std::string_view(text).substr(pos, 1000), packed);
    gz.finish(packed);
    // The repeating lines pack to under a third of their size.
    EXPECT_LT(packed.size(), text.size() / 3);
    EXPECT_EQ(gzipDecompress(packed, text.size()), text);
}

TEST(Wire, GzipStreamFlushedBlockDecodesBeforeTheRestIsWritten)
{
    std::string block;
    for (int i = 0; i < 3000; ++i)
        block += "{\"id\":" + std::to_string(i) + ",\"nome\":\"JOSÉ\"},";
    GzipStream gz;
    std::string packed;
    // The third argument asks for a flush, making everything written so far decodable now.
    gz.write(block, packed, true);
    // What left so far inflates to the whole block, although the stream is not finished.
    z_stream zs{};
    // Adding 16 to the window bits tells zlib to expect a gzip header and trailer.
    ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    // The 16 spare bytes let any excess output show up as a length mismatch instead of being cut
    // off.
    std::string got(block.size() + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(got.data());
    zs.avail_out = static_cast<uInt>(got.size());
    // Z_OK and not Z_STREAM_END: the block decodes fully, but the gzip trailer has not been
    // written yet.
    EXPECT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_OK);
    got.resize(got.size() - zs.avail_out);
    inflateEnd(&zs);
    EXPECT_EQ(got, block);
    // The stream goes on and ends as one gzip text.
    gz.write("fim", packed, true);
    gz.finish(packed);
    // The limit is exactly the combined length, 3 bytes more than the block.
    EXPECT_EQ(gzipDecompress(packed, block.size() + 3), block + "fim");
}
