/*
 * Exercises the JSON reader that names the fault and its position. Text goes through parse into a
 * Value tree, and read_text then hands the tree to the record's read_json, where an ObjectReader
 * takes the members and reports in finish(). The fast parser is held against a reference parser
 * for values, positions and messages. Limits on depth and on the number of values are covered, and
 * so are the milder rules for records that declare themselves a server's answer. Error results are
 * true when there is an error, while parse and read_text results are true on success.
 */
#include "common/strict_json.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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
    // The order of these calls sets the order of the array form, and it decides which missing
    // member is named first: with both `count` and `values` gone, the message is about `count`.
    return ObjectReader(v, "Sample")
        .required("id", s.id)
        .required("count", s.count)
        .optional("note", s.note)
        .required("values", s.values)
        .finish();
}

TEST(StrictJsonTest, ReadsObjectAndArrayForms) {
    // Members may come in another order than the record's, and an unknown one is ignored with all
    // it contains.
    auto a = read_text<Sample>(R"({"values":[1,-2],"id":"x","count":3,"extra":{"ignored":[true]}})");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->id, "x");
    EXPECT_EQ(a->count, 3u);
    EXPECT_FALSE(a->note);
    EXPECT_EQ(a->values, (std::vector<std::int32_t>{1, -2}));

    // By position: id, count, note, values. The absent note still needs its null, since the length
    // must match.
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
        // Compared by its beginning, so the details a syntax error adds are left open.
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().text();
        EXPECT_EQ(r.error().position.line, c.line) << c.name << ": " << r.error().text();
        // The message itself has no position; text() appends it.
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos);
    }
}

TEST(StrictJsonTest, DepthLimitAndPositions) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto r = parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    // The reader stops on the way in, long before the first closing bracket at column 201.
    EXPECT_EQ(r.error().position.column, 129u);
    EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));

    auto missing = read_text<Sample>("{\n  \"id\": \"x\"\n}");
    ASSERT_FALSE(missing);
    // A missing member has no place of its own, so the error points at the closing brace of the
    // object.
    EXPECT_EQ(missing.error().text(), "missing field `count` at line 3 column 1");
}

// Containers count as values themselves: [1,2,3] makes four, and {"a":[true,null]} also makes
// four, as its key is free. One element more passes the limit of 4 used here.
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
        // Without the limit argument the same texts are accepted, so the refusals above come from
        // the limit alone.
        EXPECT_TRUE(parse(c.text)) << c.text;
    }
    // Whichever comes first, the value past the limit or a fault of the text, is reported.
    EXPECT_EQ(parse("[1,2,3,4,oops", kDefaultMaxDepth, 4).error().text(), "more than 4 values at line 1 column 9");
    // Here the fifth value is never completed, so the broken token is what gets reported.
    EXPECT_EQ(parse("[1,2,3,tru", kDefaultMaxDepth, 4).error().message.find("more than"), std::string::npos);

    // The object, "x", 1, the array and its first 1 make five; the 2 is the sixth, and column 34
    // is just behind it.
    auto sample = read_text<Sample>(R"({"id":"x","count":1,"values":[1,2,3]})", kDefaultMaxDepth, 5);
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.error().text(), "more than 5 values at line 1 column 34");
}

TEST(StrictJsonTest, UnknownMembersCanBeRefused) {
    auto v = parse(R"({"query":"a","limit":3})");
    ASSERT_TRUE(v);
    std::string query;
    std::optional<std::string> scope;
    // Unknown members are refused on request only. The message lists the names declared in this
    // chain, so each call adds to what the caller is told.
    auto e = ObjectReader(*v, "Args").deny_unknown_fields().required("query", query).finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `limit`, expected `query`");
    e = ObjectReader(*v, "Args").deny_unknown_fields().required("query", query).optional("scope", scope).finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `limit`, expected one of `query`, `scope`");
    // A record without members says so rather than ending on an empty list.
    e = ObjectReader(*v, "NoArgs").deny_unknown_fields().finish();
    // Of the two unknown members the first in the text is named.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "unknown field `query`, there are no fields");
}

TEST(StrictJsonTest, LongValuesInMessagesAreQuotedByTheirStart) {
    // 2^20 bytes, the 1048576 in the expected notes. The messages must stay short however long the
    // value is, since they end up in errors and logs.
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

    // One string is broken by a raw control character, one number overflows by its exponent; both
    // tokens are far longer than a message should be.
    for (const std::string& text : {"[\"" + long_text + "\x01\"]", "[" + std::string(1u << 20, '9') + "e999]"}) {
        auto refused = parse(text);
        ASSERT_FALSE(refused);
        // A loose bound instead of the exact text: 200 bytes of the value and the words around it
        // fit well within 400.
        EXPECT_LT(refused.error().message.size(), 400u) << refused.error().message.substr(0, 400);
        EXPECT_NE(refused.error().message.find(" bytes)"), std::string::npos) << refused.error().message;
    }
}

TEST(StrictJsonTest, GenericValuesKeepNumbersAsWritten) {
    auto v = parse(R"({"a":1,"b":-1,"c":1.0,"d":[null,true,"s"],"a":2})");
    ASSERT_TRUE(v);
    // The tree keeps both copies of "a", so a reader can still notice the duplicate. Only the
    // conversion to JSON below lets the last one win.
    EXPECT_EQ(v->members.size(), 5u);
    EXPECT_EQ(v->find("c")->kind, Value::Kind::Float);
    EXPECT_EQ(v->find("b")->kind, Value::Kind::Integer);
    EXPECT_EQ(v->to_json().dump(), R"({"a":2,"b":-1,"c":1.0,"d":[null,true,"s"]})");
    // 0xC3 opens a two-byte character, but 0x28 cannot continue one.
    auto invalid_utf8 = parse("\"\xC3\x28\"");
    EXPECT_FALSE(invalid_utf8);
}

// Same tree, same numbers as written, same positions.
void expect_same(const Value& a, const Value& b, const std::string& where) {
    // With different kinds the comparisons below would look at unrelated members. The ASSERT
    // leaves this call only; the caller goes on with its next element.
    ASSERT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.end.line, b.end.line) << where;
    EXPECT_EQ(a.end.column, b.end.column) << where;
    switch (a.kind) {
        case Value::Kind::Boolean: EXPECT_EQ(a.boolean, b.boolean) << where; break;
        case Value::Kind::Integer: EXPECT_EQ(a.integer, b.integer) << where; break;
        case Value::Kind::Unsigned: EXPECT_EQ(a.unsigned_, b.unsigned_) << where; break;
        case Value::Kind::Float:
            // -0.0 equals 0.0, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(a.number), std::signbit(b.number)) << where;
            EXPECT_EQ(a.number, b.number) << where;
            break;
        case Value::Kind::String: EXPECT_EQ(a.string, b.string) << where; break;
        case Value::Kind::Array:
            ASSERT_EQ(a.items.size(), b.items.size()) << where;
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                // `where` grows into a path such as [1].y[0], so a failure deep in the tree can be
                // found.
                expect_same(a.items[i], b.items[i], where + "[" + std::to_string(i) + "]");
            }
            break;
        case Value::Kind::Object:
            ASSERT_EQ(a.members.size(), b.members.size()) << where;
            for (std::size_t i = 0; i < a.members.size(); ++i) {
                // Members are compared in the order of the text, repeated keys included.
                EXPECT_EQ(a.members[i].first, b.members[i].first) << where;
                expect_same(a.members[i].second, b.members[i].second, where + "." + a.members[i].first);
            }
            break;
        case Value::Kind::Null: break;
    }
}

TEST(StrictJsonTest, ReadsLikeTheReferenceReaderWithTheSamePositions) {
    // Borders of the number types, escapes with surrogate pairs, multi-byte text, line breaks
    // between tokens and a leading byte order mark. 18446744073709551615 is the largest unsigned
    // 64-bit value, and the entry after it no longer fits.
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
        // The reference goes first: if it refuses, the sample is wrong rather than the fast
        // parser.
        ASSERT_TRUE(reference) << text << ": " << reference.error().text();
        ASSERT_TRUE(fast) << text << ": " << fast.error().text();
        expect_same(*fast, *reference, text);
    }

    // Broken words, numbers, separators, escapes and UTF-8. The text with a NUL inside is built
    // with its length, 5, so that it does not end at the NUL.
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
        // Refusing is not enough: callers see the same words and the same place whichever parser
        // ran.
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
    // The message names what was still open. After "[1," another value is due, so it speaks of a
    // value; after "[1" a comma or bracket is due, so it speaks of the list.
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
    // The text ends with the 1 in column 8 of its second line, and that is where the error points.
    EXPECT_EQ(parse("{\n  \"a\": 1").error().text(), "EOF while parsing an object at line 2 column 8");
    // An overflow is no syntax error and has its own message, with the number as written. Column 7
    // is the bracket that ends it.
    EXPECT_EQ(parse("[1e400]").error().text(), "number overflow parsing '1e400' at line 1 column 7");
}

TEST(StrictJsonTest, GenericValuesComeThroughTheDepthLimit) {
    auto ok = parse_generic(R"({"b":[1,-2,2.5],"a":{"x":null},"b":"last"})");
    ASSERT_TRUE(ok);
    // The last copy of a repeated key wins. The ordered form below also takes the last value but
    // leaves the key at its first place.
    EXPECT_EQ(ok->dump(), R"({"a":{"x":null},"b":"last"})");
    auto ordered = parse_generic_ordered(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"b":3,"a":2})");

    // Deep enough to exhaust the stack of a parser that recursed without a limit; here it ends as
    // an ordinary error.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    auto refused = parse_generic(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 129");
    EXPECT_FALSE(parse_generic("{\"x\":1e400}"));
}

// A record whose members the client uses only in part, as a server's answer.
struct Listing {
    // With this flag read_text applies the milder answer rules to the record. OwnListing has no
    // such flag and is read strictly.
    static constexpr bool kServerAnswer = true;
    std::string name;                       // used
    // The default doubles as a marker: a 7 in the tests means that the number sent did not fit and
    // was not taken.
    std::uint32_t rank = 7;                 // not used
    std::optional<std::int64_t> stamp;      // not used, may be missing
    std::optional<nlohmann::json> details;  // not used, free-form
    std::vector<nlohmann::json> notes;      // not used, free-form items
};

std::optional<Error> read_json(const Value& v, Listing& l) {
    // `unused` still wants the member there and of the right kind, but forgives a number that does
    // not fit. `unused_optional` also forgives its absence. `name` is used and keeps the strict
    // treatment.
    return ObjectReader(v, "Listing")
        .required("name", l.name)
        .unused("rank", l.rank)
        .unused_optional("stamp", l.stamp)
        .unused_optional("details", l.details)
        .unused_optional("notes", l.notes)
        .finish();
}

// The same members, all used: how the system's own texts are read.
struct OwnListing {
    std::string name;
    std::uint32_t rank = 7;
};

std::optional<Error> read_json(const Value& v, OwnListing& l) {
    return ObjectReader(v, "OwnListing").required("name", l.name).required("rank", l.rank).finish();
}

// The depth is also the number of values: nested_arrays(3) is [[[]]], three arrays. The value
// limit tests rely on this.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJsonTest, MembersTheClientDoesNotUseAreReadForTheirKindOnly) {
    struct Case {
        std::string name;
        std::string text;
        std::uint32_t rank;
        std::optional<std::int64_t> stamp;
        bool details;  // whether the free-form member is kept
        std::size_t notes;
    };
    // One level more than is kept, against the deepest that still is, so both sides of the border
    // are covered.
    const std::string deep = nested_arrays(kMaxKeptDepth + 1);
    const std::string deepest_kept = nested_arrays(kMaxKeptDepth);
    // In the second case rank stays 3 and the later "three" is not even checked for its kind. In
    // the last one the two deep values are dropped, which leaves no details and two notes: the
    // deepest one kept and the 2.
    const std::vector<Case> cases = {
        {"as written", R"({"name":"a","rank":3,"stamp":-4,"details":{"x":[1]},"notes":[1,{}]})", 3, -4, true, 2},
        {"an unused member given twice: the first copy counts", R"({"rank":3,"name":"a","rank":"three","rank":4})", 3,
         std::nullopt, false, 0},
        {"numbers that do not fit", R"({"name":"a","rank":-1,"stamp":18446744073709551616,"details":null})", 7,
         std::nullopt, false, 0},
        {"a fraction and a number past 64 bits", R"({"name":"a","rank":2.5,"stamp":1.5e300})", 7, std::nullopt, false,
         0},
        {"free-form values deeper than kept",
         R"({"name":"a","rank":1,"details":)" + deep + R"(,"notes":[)" + deep + "," + deepest_kept + ",2]}", 1,
         std::nullopt, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = read_text<Listing>(c.text);
        ASSERT_TRUE(l) << l.error().text();
        EXPECT_EQ(l->name, "a");
        EXPECT_EQ(l->rank, c.rank);
        // A stamp that does not fit becomes absent, as if it had not been sent, rather than some
        // nearby number.
        EXPECT_EQ(l->stamp, c.stamp);
        EXPECT_EQ(l->details.has_value(), c.details);
        EXPECT_EQ(l->notes.size(), c.notes);
    }

    // Of the kind, nothing is given up; a used member given twice stays refused: which copy was
    // meant cannot be told. The array form reads the members in order, as before.
    struct Refusal {
        std::string text;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {R"({"name":"a","rank":"3"})", R"(invalid type: string "3", expected u32 at line 1 column 22)"},
        {R"({"name":"a","rank":1,"notes":{}})", "invalid type: map, expected a sequence at line 1 column 31"},
        {R"({"name":"a","rank":1,"name":"b"})", "duplicate field `name` at line 1 column 31"},
        {R"({"name":"a"})", "missing field `rank` at line 1 column 12"},
    };
    for (const auto& r : refusals) {
        auto l = read_text<Listing>(r.text);
        ASSERT_FALSE(l) << r.text;
        EXPECT_EQ(l.error().text(), r.message);
    }
    // The number is past 32 bits, so the forgiving treatment holds in the array form too.
    auto array_form = read_text<Listing>(R"(["a", 99999999999, null, null, []])");
    ASSERT_TRUE(array_form) << array_form.error().text();
    EXPECT_EQ(array_form->rank, 7u);

    // Where every member is used, a repeated one is refused as ever.
    auto own = read_text<OwnListing>(R"({"name":"a","rank":3,"rank":4})");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().text(), "duplicate field `rank` at line 1 column 30");
}

TEST(StrictJsonTest, AnswerRulesMendOnlyWhatTheStrictReaderRefuses) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> mended;  // none: the text stays as it is
    };
    // A 1 and 400 zeros, 401 digits in all: out of a double's range without any exponent.
    const std::string digits_400 = "1" + std::string(400, '0');
    const std::vector<Case> cases = {
        {"plain JSON", R"({"a":[1,-2.5e10,"x"],"b":null})", std::nullopt},
        {"a surrogate pair", R"(["\ud83d\ude80", "\uD83D\uDE80"])", std::nullopt},
        {"other escapes", R"(["\u00e9\n\"\\", "\u0041"])", std::nullopt},
        {"a lone high half", R"(["a\ud83db"])", R"(["a\ufffdb"])"},
        {"a lone low half", R"(["\ude80"])", R"(["\ufffd"])"},
        {"a high half before another high half and its pair", R"(["\udbff\udbff\udfff"])", R"(["\ufffd\udbff\udfff"])"},
        {"a high half at the end of the string", R"({"k":"\ud800"})", R"({"k":"\ufffd"})"},
        {"a lone half as a key", R"({"\udc00":1})", R"({"\ufffd":1})"},
        {"an escaped backslash before u", R"(["\\ud800"])", std::nullopt},
        {"a number past a double's range", R"({"t":1e400})", R"({"t":1.7976931348623157e308})"},
        {"a negative one", R"([-1E+309,2])", R"([-1.7976931348623157e308,2])"},
        {"a whole number of 401 digits", "[" + digits_400 + "]", "[1.7976931348623157e308]"},
        {"a number too small for a double (the reader takes it as zero)", "[1e-400]", std::nullopt},
        {"the largest double", "[1.7976931348623157e308]", std::nullopt},
        {"2^64 (the reader takes it as a double)", "[18446744073709551616]", std::nullopt},
        {"such numbers inside a string", R"(["1e400", "x 1e999"])", std::nullopt},
        {"both in one text", R"({"d":"\udead","n":9e999})", R"({"d":"\ufffd","n":1.7976931348623157e308})"},
        {"a text cut inside an escape", R"(["\ud8)", std::nullopt},
        {"a text cut after a lone half", R"(["\ud800)", R"(["\ufffd)"},
        {"no JSON at all", "not json 1e400", "not json 1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        // No value means that nothing had to change, which differs from returning an equal text.
        EXPECT_EQ(mend_answer_text(c.text), c.mended) << c.name;
    }
}

TEST(StrictJsonTest, AServersAnswerIsReadUnderTheAnswerRulesAndNothingElseIs) {
    // One odd value in a member nobody reads, and a lone surrogate escape in a used text.
    const std::string text = R"({"name":"Caf\ud83d","extra":)" + nested_arrays(10'000) +
                             R"(,"big":1e400,"rank":-1e999,"stamp":1,"stamp":"two"})";
    // The unknown member nests 10,000 deep, far past kDefaultMaxDepth, yet counts as 10,000 values
    // and stays under the million allowed.
    auto answer = read_text<Listing>(text, kDefaultMaxDepth, 1'000'000);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->name, "Caf\uFFFD");
    // -1e999 is first brought to the lowest double, which does not fit an unsigned 32-bit rank
    // either, so the default remains.
    EXPECT_EQ(answer->rank, 7u);
    // The first copy counts, and the second may even be of another kind.
    EXPECT_EQ(answer->stamp, 1);

    // The system's own texts keep the strict rules.
    auto own = read_text<OwnListing>(R"({"name":"Caf\ud83d","rank":1})");
    ASSERT_FALSE(own);
    EXPECT_NE(own.error().text().find("invalid string"), std::string::npos) << own.error().text();
    // The depth limit holds for the strict record although the deep member is one it does not
    // know.
    auto deep = read_text<OwnListing>(R"({"name":"a","rank":1,"x":)" + nested_arrays(200) + "}");
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().text().starts_with("recursion limit exceeded")) << deep.error().text();
    EXPECT_FALSE(read_text<OwnListing>(R"({"name":"a","rank":1,"x":1e400})"));

    // Under the answer rules nesting is bounded by the number of values, not by a depth.
    EXPECT_TRUE(parse_answer(nested_arrays(100'000), 100'000));
    auto crowded = parse_answer(nested_arrays(100'001), 100'000);
    ASSERT_FALSE(crowded);
    // The error can be asked whether the value limit caused it, so callers need not search the
    // message.
    EXPECT_TRUE(crowded.error().over_value_limit()) << crowded.error().text();
}

TEST(StrictJsonTest, ConversionsOfVeryDeepValuesDoNotRecurse) {
    constexpr int kDepth = 200000;
    nlohmann::json deep = 7;
    // Built from the inside out. The moves matter: copying would go through the whole nested value
    // again at each of the 200,000 steps.
    for (int i = 0; i < kDepth; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Value v = from_json(deep);
    const Value* inner = &v;
    int depth = 0;
    // Walked in a loop, since a recursive check would use up the stack that the conversions are
    // meant to spare.
    while (inner->is_array()) {
        // Checked before front(), which needs at least one element.
        ASSERT_EQ(inner->items.size(), 1u);
        inner = &inner->items.front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // A number that is not negative ends up in `unsigned_`.
    EXPECT_EQ(inner->unsigned_, 7u);

    // The way back is tried at the same depth, into the ordered tree.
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
