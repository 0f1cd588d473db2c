#include "Wire.h"

#include <gtest/gtest.h>

using namespace wire;

TEST(Wire, ReadAnswerRoundTripsTypesFlagsAndNulls)
{
    Response r;
    r.data.fields = {{"id", FieldType::Integer, true, false, 0, 0, true, true, "executor"},
                     {"nome", FieldType::Text, false, true, 200, 0, false, false, "executor"},
                     {"valor", FieldType::Float, false, true, 0, 0, false, false, "adiantamento"}};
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
    Request q;
    q.op = Operation::Apply;
    q.changes.table = "prestcontas";
    q.changes.fields = {{"id", FieldType::Integer, true, false, 0, 0, true, true, ""}};
    ChangeRecord up;
    up.kind = ChangeKind::Update;
    up.changed = {"valordoc"};
    up.values = {{"valordoc", 12.5}};
    up.oldKeys = {{"id", std::int64_t{7}}};
    q.changes.records = {up, ChangeRecord{ChangeKind::Delete, {}, {}, {{"id", std::int64_t{8}}}}};
    const Request back = decodeRequest(encodeRequest(q));
    ASSERT_EQ(back.changes.records.size(), 2u);
    EXPECT_EQ(back.changes.records[0].changed, std::vector<std::string>{"valordoc"});
    EXPECT_EQ(std::get<std::int64_t>(back.changes.records[1].oldKeys.at("id")), 8);
}

TEST(Wire, MalformedMessagesAreProtocolErrors)
{
    for (const char* bad : {"", "[]", "{", R"({"pooler":"x"})", R"({"pooler":"x","op":"drop"})",
                            R"({"pooler":"x","op":"read"})",
                            R"({"pooler":"x","op":"apply","table":"t","fields":[{"name":"a","type":"nope"}],"records":[]})",
                            R"({"pooler":"x","op":"apply","table":"t","fields":[],"records":[{"kind":"upsert"}]})"})
        EXPECT_THROW(decodeRequest(bad), ProtocolError) << bad;
}

TEST(Wire, GzipRoundTripAndLimits)
{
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
    EXPECT_EQ(wire::encodeResponse(wire::Operation::Apply, r), "{\"ok\":true}");
    r.unmatched = {0, 3};
    const std::string text = wire::encodeResponse(wire::Operation::Apply, r);
    EXPECT_EQ(text, "{\"ok\":true,\"unmatched\":[0,3]}");
    EXPECT_EQ(wire::decodeResponse(wire::Operation::Apply, text).unmatched, (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(wire::decodeResponse(wire::Operation::Apply, "{\"ok\":true}").unmatched.empty());
    for (const char* bad : {"{\"ok\":true,\"unmatched\":3}", "{\"ok\":true,\"unmatched\":[\"1\"]}",
                            "{\"ok\":true,\"unmatched\":[-1]}"})
        EXPECT_THROW(wire::decodeResponse(wire::Operation::Apply, bad), wire::ProtocolError) << bad;
}
