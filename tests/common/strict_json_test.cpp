#include "common/strict_json.hpp"

#include <gtest/gtest.h>

namespace lanternix::common::json {
namespace {

struct Sample {
    std::string id;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    std::vector<std::int32_t> values;
};

std::optional<Error> read_json(const Value& v, Sample& s) {
    return ObjectReader(v, "Sample")
        .required("id", s.id)
        .required("count", s.count)
        .optional("note", s.note)
        .required("values", s.values)
        .finish();
}

TEST(StrictJsonTest, ReadsObjectAndArrayForms) {
    auto a = read_text<Sample>(R"({"values":[1,-2],"id":"x","count":3,"extra":{"ignored":[true]}})");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->id, "x");
    EXPECT_EQ(a->count, 3u);
    EXPECT_FALSE(a->note);
    EXPECT_EQ(a->values, (std::vector<std::int32_t>{1, -2}));

    auto b = read_text<Sample>(R"(["x", 3, null, []])");
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->id, "x");

    auto c = read_text<Sample>(R"({"id":"x","count":3,"note":null,"values":[]})");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->note);
}

TEST(StrictJsonTest, Refusals) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
        std::size_t line;
    };
    const std::vector<Case> cases = {
        {"missing member", R"({"id":"x","values":[]})", "missing field `count`", 1},
        {"duplicate member", "{\"id\":\"x\",\n\"id\":\"y\",\"count\":1,\"values\":[]}", "duplicate field `id`", 2},
        {"wrong type", R"({"id":5,"count":1,"values":[]})", "invalid type: integer `5`, expected a string", 1},
        {"fraction for integer", R"({"id":"x","count":2.0,"values":[]})",
         "invalid type: floating point `2.0`, expected u32", 1},
        {"negative for unsigned", R"({"id":"x","count":-1,"values":[]})", "invalid value: integer `-1`, expected u32",
         1},
        {"out of range", R"({"id":"x","count":4294967296,"values":[]})",
         "invalid value: integer `4294967296`, expected u32", 1},
        {"i32 out of range", R"({"id":"x","count":1,"values":[2147483648]})",
         "invalid value: integer `2147483648`, expected i32", 1},
        {"short array form", R"(["x", 3])", "invalid length 2, expected struct Sample with 4 elements", 1},
        {"not an object", R"("x")", "invalid type: string \"x\", expected struct Sample", 1},
        {"trailing characters", "{\"id\":\"x\",\"count\":1,\"values\":[]}\n x", "trailing characters", 2},
        {"syntax", "{\"id\":\n\n  \"x\",,}", "syntax error", 3},
    };
    for (const auto& c : cases) {
        auto r = read_text<Sample>(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().text();
        EXPECT_EQ(r.error().position.line, c.line) << c.name << ": " << r.error().text();
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos);
    }
}

TEST(StrictJsonTest, DepthLimitAndPositions) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto r = parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    EXPECT_EQ(r.error().position.column, 129u);
    EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));

    auto missing = read_text<Sample>("{\n  \"id\": \"x\"\n}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing field `count` at line 3 column 1");
}

TEST(StrictJsonTest, UnknownMembersCanBeRefused) {
    auto v = parse(R"({"query":"a","limit":3})");
    ASSERT_TRUE(v);
    std::string query;
    auto e = ObjectReader(*v, "Args").deny_unknown_fields().required("query", query).finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `limit`, expected `query`");
}

TEST(StrictJsonTest, GenericValuesKeepNumbersAsWritten) {
    auto v = parse(R"({"a":1,"b":-1,"c":1.0,"d":[null,true,"s"],"a":2})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->members.size(), 5u);
    EXPECT_EQ(v->find("c")->kind, Value::Kind::Float);
    EXPECT_EQ(v->find("b")->kind, Value::Kind::Integer);
    EXPECT_EQ(v->to_json().dump(), R"({"a":2,"b":-1,"c":1.0,"d":[null,true,"s"]})");
    auto invalid_utf8 = parse("\"\xC3\x28\"");
    EXPECT_FALSE(invalid_utf8);
}

}  // namespace
}  // namespace lanternix::common::json
