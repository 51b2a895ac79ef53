#include "common/strict_json.hpp"

#include <cmath>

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

TEST(StrictJsonTest, ValueLimitCountsEveryValueButNotKeys) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"[1,2,3]", true},
        {"[1,2,3,4]", false},
        {"{\"a\":[true,null],\"b\":\"x\"}", false},
        {"{\"a\":[true,null]}", true},
        {"{\"a\":{\"b\":{\"c\":{}}}}", true},
        {"{\"a\":{\"b\":{\"c\":{\"d\":[]}}}}", false},
        {"[[],[],[]]", true},
        {"[[],[],[],[]]", false},
        {"[1,\n2,\n3.5,\n\"4\"\n]", false},
    };
    for (const auto& c : cases) {
        auto fast = parse(c.text, kDefaultMaxDepth, 4);
        auto reference = detail::parse_reference(c.text, kDefaultMaxDepth, 4);
        EXPECT_EQ(bool(fast), c.accepted) << c.text;
        EXPECT_EQ(bool(reference), c.accepted) << c.text;
        if (!c.accepted && !fast) {
            EXPECT_EQ(fast.error().message, "more than 4 values") << c.text;
            EXPECT_EQ(fast.error().text(), reference.error().text()) << c.text;
        }
        EXPECT_TRUE(parse(c.text)) << c.text;
    }
    // Whichever comes first, the value past the limit or a fault of the text, is reported.
    EXPECT_EQ(parse("[1,2,3,4,oops", kDefaultMaxDepth, 4).error().text(), "more than 4 values at line 1 column 9");
    EXPECT_EQ(parse("[1,2,3,tru", kDefaultMaxDepth, 4).error().message.find("more than"), std::string::npos);

    auto sample = read_text<Sample>(R"({"id":"x","count":1,"values":[1,2,3]})", kDefaultMaxDepth, 5);
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.error().text(), "more than 5 values at line 1 column 34");
}

TEST(StrictJsonTest, UnknownMembersCanBeRefused) {
    auto v = parse(R"({"query":"a","limit":3})");
    ASSERT_TRUE(v);
    std::string query;
    std::optional<std::string> scope;
    auto e = ObjectReader(*v, "Args").deny_unknown_fields().required("query", query).finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `limit`, expected `query`");
    e = ObjectReader(*v, "Args").deny_unknown_fields().required("query", query).optional("scope", scope).finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `limit`, expected one of `query`, `scope`");
    // A record without members says so rather than ending on an empty list.
    e = ObjectReader(*v, "NoArgs").deny_unknown_fields().finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `query`, there are no fields");
}

TEST(StrictJsonTest, LongValuesInMessagesAreQuotedByTheirStart) {
    const std::string long_text(1u << 20, 'a');
    const std::string head = std::string(200, 'a') + "…";
    // A value of the wrong type, an unknown member, a token the grammar refuses, a huge number.
    auto wrong = read_text<Sample>(R"({"id":")" + long_text + R"(","count":")" + long_text + R"(","values":[]})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: string \"" + head + "\" (1048576 bytes), expected u32");

    auto v = parse("{\"" + long_text + "\":1}");
    ASSERT_TRUE(v);
    auto unknown = ObjectReader(*v, "NoArgs").deny_unknown_fields().finish();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message, "unknown field `" + head + "` (1048576 bytes), there are no fields");

    for (const std::string& text : {"[\"" + long_text + "\x01\"]", "[" + std::string(1u << 20, '9') + "e999]"}) {
        auto refused = parse(text);
        ASSERT_FALSE(refused);
        EXPECT_LT(refused.error().message.size(), 400u) << refused.error().message.substr(0, 400);
        EXPECT_NE(refused.error().message.find(" bytes)"), std::string::npos) << refused.error().message;
    }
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

// Same tree, same numbers as written, same positions.
void expect_same(const Value& a, const Value& b, const std::string& where) {
    ASSERT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.end.line, b.end.line) << where;
    EXPECT_EQ(a.end.column, b.end.column) << where;
    switch (a.kind) {
        case Value::Kind::Boolean: EXPECT_EQ(a.boolean, b.boolean) << where; break;
        case Value::Kind::Integer: EXPECT_EQ(a.integer, b.integer) << where; break;
        case Value::Kind::Unsigned: EXPECT_EQ(a.unsigned_, b.unsigned_) << where; break;
        case Value::Kind::Float:
            EXPECT_EQ(std::signbit(a.number), std::signbit(b.number)) << where;
            EXPECT_EQ(a.number, b.number) << where;
            break;
        case Value::Kind::String: EXPECT_EQ(a.string, b.string) << where; break;
        case Value::Kind::Array:
            ASSERT_EQ(a.items.size(), b.items.size()) << where;
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                expect_same(a.items[i], b.items[i], where + "[" + std::to_string(i) + "]");
            }
            break;
        case Value::Kind::Object:
            ASSERT_EQ(a.members.size(), b.members.size()) << where;
            for (std::size_t i = 0; i < a.members.size(); ++i) {
                EXPECT_EQ(a.members[i].first, b.members[i].first) << where;
                expect_same(a.members[i].second, b.members[i].second, where + "." + a.members[i].first);
            }
            break;
        case Value::Kind::Null: break;
    }
}

TEST(StrictJsonTest, ReadsLikeTheReferenceReaderWithTheSamePositions) {
    const std::vector<std::string> accepted = {
        "0",
        "-0",
        "-0.0",
        "1",
        " 7 ",
        "\n\n  42\n",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1e-400",
        "4.9e-324",
        "2.5E+3",
        "1.7976931348623157e308",
        "0.1",
        "[1,2.0,-3]",
        "[1\n,\n2\n]",
        "{\"a\" :\t1 , \"b\":[true,false,null]}",
        "{\"a\":1,\"a\":2}",
        "{}",
        "[]",
        "[[],{},[[]]]",
        "\"\"",
        "\"plain text\"",
        "\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t end\"",
        "\"\\u0000\\u00e9\\u20ac\\ud83d\\ude80\"",
        "\"d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80 \xEF\xBF\xBF\"",
        "\xEF\xBB\xBF{\"bom\":1}",
        "{\"type\":\"response.output_text.delta\",\"sequence_number\":12,\"delta\":\"The \"}\r\n",
        "\"0123456789abcdef0123456789abcdef\\n0123456789abcdef\"",
        "[\"x\",\n  {\"y\": [1, {\"z\": \"\"}]},\n 3.25]",
    };
    for (const auto& text : accepted) {
        auto fast = parse(text);
        auto reference = detail::parse_reference(text);
        ASSERT_TRUE(reference) << text << ": " << reference.error().text();
        ASSERT_TRUE(fast) << text << ": " << fast.error().text();
        expect_same(*fast, *reference, text);
    }

    const std::vector<std::string> refused = {
        "",
        " ",
        "tru",
        "nul",
        "True",
        "01",
        "-",
        "1.",
        "1.e3",
        ".5",
        "1e",
        "+1",
        "0x10",
        "1e400",
        "-1e400",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1 \"b\":2}",
        "[1 2]",
        "\"abc",
        "\"a\\x\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"tab\there\"",
        "\"\xC3\x28\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "\xEF\xBB{}",
        "{} x",
        "1 2",
        "[1]]",
        "{\"a\":[}",
        std::string("\"a\0b\"", 5),
        "\xFF",
    };
    for (const auto& text : refused) {
        auto fast = parse(text);
        auto reference = detail::parse_reference(text);
        ASSERT_FALSE(reference) << text;
        ASSERT_FALSE(fast) << text;
        EXPECT_EQ(fast.error().message, reference.error().message) << text;
        EXPECT_EQ(fast.error().position.line, reference.error().position.line) << text;
        EXPECT_EQ(fast.error().position.column, reference.error().position.column) << text;
    }
}

TEST(StrictJsonTest, EndOfInputIsReportedAsSuch) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value"},
        {"  \n ", "EOF while parsing a value"},
        {"[1,", "EOF while parsing a value"},
        {"{\"a\":", "EOF while parsing a value"},
        {"[1", "EOF while parsing a list"},
        {"{", "EOF while parsing an object"},
        {"{\"a\"", "EOF while parsing an object"},
        {"{\"a\":1", "EOF while parsing an object"},
        {"{\"a\":\"b", "EOF while parsing a string"},
        // What follows a whole value is still trailing.
        {"{} x", "trailing characters"},
        {"1 2", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    EXPECT_EQ(parse("{\n  \"a\": 1").error().text(), "EOF while parsing an object at line 2 column 8");
    EXPECT_EQ(parse("[1e400]").error().text(), "number overflow parsing '1e400' at line 1 column 7");
}

TEST(StrictJsonTest, GenericValuesComeThroughTheDepthLimit) {
    auto ok = parse_generic(R"({"b":[1,-2,2.5],"a":{"x":null},"b":"last"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->dump(), R"({"a":{"x":null},"b":"last"})");
    auto ordered = parse_generic_ordered(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"b":3,"a":2})");

    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    auto refused = parse_generic(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 129");
    EXPECT_FALSE(parse_generic("{\"x\":1e400}"));
}

TEST(StrictJsonTest, ConversionsOfVeryDeepValuesDoNotRecurse) {
    constexpr int kDepth = 200000;
    nlohmann::json deep = 7;
    for (int i = 0; i < kDepth; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Value v = from_json(deep);
    const Value* inner = &v;
    int depth = 0;
    while (inner->is_array()) {
        ASSERT_EQ(inner->items.size(), 1u);
        inner = &inner->items.front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(inner->unsigned_, 7u);

    const nlohmann::ordered_json back = v.to_ordered_json();
    const nlohmann::ordered_json* j = &back;
    depth = 0;
    while (j->is_array()) {
        j = &j->front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(*j, 7);
}

}  // namespace
}  // namespace lanternix::common::json
