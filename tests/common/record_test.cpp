// Records described once: the writer, the reader and the shape that come from one field table.
#include "common/record.hpp"

#include <gtest/gtest.h>
#include "fakes/test_time.hpp"

namespace lanternix::common::record::testing {
namespace {

enum class Mood { Calm, Busy };
// The parameter serves to pick the overload by type; its value is not read. "very_busy" differs
// from the enumerator's name, so the text can only come from this table.
constexpr auto enum_texts(Mood) { return std::array{EnumText{Mood::Calm, "calm"}, EnumText{Mood::Busy, "very_busy"}}; }

// Used inside both Outer and Request. It has plain fields only, which keeps Request readable as
// well as writable.
struct Inner {
    std::string label;
    std::optional<std::uint32_t> weight;

    static constexpr std::string_view kRecordName = "Inner";
    // The order of the entries is the order of the written keys, and for a readable record also
    // the order of its array form.
    static constexpr auto fields() {
        return record::fields(field("label", &Inner::label), field("weight", &Inner::weight));
    }
};

// One member for each kind of value the table can describe. Because some entries carry a writer or
// are computed, this record can be written but not read.
struct Outer {
    std::string id;
    std::optional<std::string> note;    // left out when absent
    std::optional<std::string> reason;  // null when absent
    Timestamp at{};
    // The same type as `at`, but its table entry names store_time, so the two come out
    // differently: "+00:00" here, "Z" there.
    Timestamp stored{};
    std::optional<Timestamp> seen;  // through a writer, inside the optional
    float ratio = 0;
    std::int64_t delta = 0;
    Mood mood = Mood::Calm;
    std::vector<Inner> items;
    std::vector<std::optional<std::string>> slots;
    std::map<std::string, bool> flags;
    // A plain JSON value, not an optional: left unset it is null and is written as null instead of
    // being left out.
    nlohmann::json extra;
    std::optional<Inner> best;

    static constexpr std::string_view kRecordName = "Outer";
    static constexpr auto fields() {
        using R = Outer;
        // An entry may add a writer, an empty rule or both; without a rule an absent optional is
        // left out. Computed entries have no member behind them and get the whole record. Moving
        // an entry changes the expected texts below and the positions that the shape test uses.
        return record::fields(
            field("id", &R::id), field("note", &R::note), field("reason", &R::reason, Empty::Null), field("at", &R::at),
            field("stored", &R::stored, store_time), field("seen", &R::seen, store_time, Empty::Null),
            field("ratio", &R::ratio), field("delta", &R::delta), field("mood", &R::mood), field("items", &R::items),
            computed<R>("itemCount", [](const R& r) { return r.items.size(); }), field("slots", &R::slots),
            field("flags", &R::flags), field("extra", &R::extra), field("best", &R::best),
            computed<R>(
                "firstLabel",
                [](const R& r) { return r.items.empty() ? std::nullopt : std::optional(r.items[0].label); },
                Empty::Null));
    }
};

using ::lanternix::fakes::at;

// In the bare record `note` and `best` disappear, while `reason`, `seen` and `firstLabel` are null
// by their rule. Empty lists and maps are not absent: they stay as [] and {}.
TEST(RecordTest, WritesTheTableInOrderWithEachEmptyRule) {
    Outer bare;
    bare.id = "o1";
    bare.at = at("2025-03-01T09:30:00.250Z");
    // A whole second is stored without a fraction; the .5 given to `seen` further down becomes
    // ".500".
    bare.stored = at("2025-03-01T09:30:00Z");
    // Straight into text, the same bytes as the tree gives.
    EXPECT_EQ(to_text(bare), nlohmann::ordered_json(bare).dump());
    EXPECT_EQ(nlohmann::ordered_json(bare).dump(),
              R"({"id":"o1","reason":null,"at":"2025-03-01T09:30:00.250Z","stored":"2025-03-01T09:30:00+00:00",)"
              R"("seen":null,"ratio":0.0,"delta":0,"mood":"calm","items":[],"itemCount":0,"slots":[],"flags":{},)"
              R"("extra":null,"firstLabel":null})");

    // The copy keeps id, at and stored, so those three read the same in both expected texts.
    Outer full = bare;
    full.note = "n";
    full.reason = "r";
    full.seen = at("2025-03-02T00:00:00.5Z");
    full.ratio = 0.7F;
    full.delta = -3;
    full.mood = Mood::Busy;
    full.items = {{"a", 2}, {"b", std::nullopt}};
    // An absent element of a list is written as null. Leaving it out would shift the elements
    // after it.
    full.slots = {std::nullopt, "x"};
    // std::map sorts its keys, so "a" is written before "z" whatever the order here.
    full.flags = {{"z", true}, {"a", false}};
    full.extra = {{"k", {1, 2}}};
    // A weight of 0 is present and must be written, unlike the missing weight of item "b".
    full.best = Inner{"c", 0};
    EXPECT_EQ(nlohmann::ordered_json(full).dump(),
              R"({"id":"o1","note":"n","reason":"r","at":"2025-03-01T09:30:00.250Z",)"
              R"("stored":"2025-03-01T09:30:00+00:00","seen":"2025-03-02T00:00:00.500+00:00","ratio":0.7,"delta":-3,)"
              R"("mood":"very_busy","items":[{"label":"a","weight":2},{"label":"b"}],"itemCount":2,)"
              R"("slots":[null,"x"],"flags":{"a":false,"z":true},"extra":{"k":[1,2]},"best":{"label":"c","weight":0},)"
              R"("firstLabel":"a"})");

    EXPECT_EQ(to_text(full), nlohmann::ordered_json(full).dump());
    // Records, and an absent one, inside a list: the text writer and the tree writer have to agree
    // here too, without a record at the top.
    const std::vector<std::optional<Outer>> list{full, std::nullopt};
    nlohmann::ordered_json tree;
    write_value(tree, list);
    EXPECT_EQ(to_text(list), tree.dump());

    // The same writer serves generic JSON (sorted keys) and nlohmann's containers.
    EXPECT_EQ(nlohmann::json(std::vector<Inner>{{"a", 1}}).dump(), R"([{"label":"a","weight":1}])");
    EXPECT_EQ(nlohmann::ordered_json(Mood::Busy), "very_busy");
}

// A record as a caller sends it. `hint` and `extra` may be missing, but `items` may not: an empty
// list has to be given as [].
struct Request {
    std::string name;
    std::optional<std::string> hint;
    std::vector<Inner> items;
    std::optional<nlohmann::json> extra;

    static constexpr std::string_view kRecordName = "Request";
    static constexpr auto fields() {
        using R = Request;
        return record::fields(field("name", &R::name), field("hint", &R::hint), field("items", &R::items),
                              field("extra", &R::extra));
    }
};

// Checked at compile time, so adding a writer or a computed entry to Request breaks the build
// rather than a test.
static_assert(Readable<Request>);
static_assert(!Readable<Outer>, "entries with writers or computed values are written, not read");

TEST(RecordTest, ReadsAnArgumentRecordFromItsTable) {
    // A null for an optional member reads as absent, and the unknown key "x" is passed over.
    auto read = json::read_text<Request>(R"({"name":"n","hint":null,"items":[{"label":"a","weight":1}],"x":1})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->name, "n");
    EXPECT_FALSE(read->hint);
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_EQ(read->items[0].weight, 1u);
    EXPECT_FALSE(read->extra);

    // An array is matched by position in table order: name, hint, items, extra. A shorter one is
    // refused, as the ["n"] case below shows.
    auto array_form = json::read_text<Request>(R"(["n","h",[],{"a":1}])");
    ASSERT_TRUE(array_form) << array_form.error().text();
    EXPECT_EQ(array_form->hint, "h");
    EXPECT_EQ(array_form->extra, (nlohmann::json{{"a", 1}}));

    const std::pair<std::string, std::string> refusals[] = {
        {R"({"hint":"h","items":[]})", "missing field `name`"},
        {R"({"name":"n"})", "missing field `items`"},
        {R"({"name":"n","items":[{"weight":1}]})", "missing field `label`"},
        {R"({"name":"n","name":"m","items":[]})", "duplicate field `name`"},
        {R"({"name":"n","items":[{"label":"a","weight":-1}]})", "expected u32"},
        {R"(["n"])", "struct Request with 4 elements"},
        {R"("n")", "expected struct Request"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = json::read_text<Request>(text);
        ASSERT_FALSE(r) << text;
        // A search rather than an equality, because the text holds more than the expected words.
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

TEST(RecordTest, ShapesFollowTheTable) {
    const Shape& outer = shape_of<Outer>();
    // The same object is returned each time, so shapes can be compared by address, as is done for
    // Inner below.
    EXPECT_EQ(&outer, &shape_of<Outer>());
    ASSERT_EQ(outer.kind, Kind::Record);
    EXPECT_TRUE(outer.described);
    EXPECT_EQ(outer.name, "Outer");

    struct Expected {
        std::string_view key;
        Kind kind;
        bool optional;
        Empty empty;
    };
    // In the same order as Outer's table. Timestamps count as Text, since that is how they are
    // written, and computed entries take their kind from what the function returns.
    const Expected expected[] = {
        {"id", Kind::Text, false, Empty::Omit},          {"note", Kind::Text, true, Empty::Omit},
        {"reason", Kind::Text, true, Empty::Null},       {"at", Kind::Text, false, Empty::Omit},
        {"stored", Kind::Text, false, Empty::Omit},      {"seen", Kind::Text, true, Empty::Null},
        {"ratio", Kind::Number, false, Empty::Omit},     {"delta", Kind::Number, false, Empty::Omit},
        {"mood", Kind::Enum, false, Empty::Omit},        {"items", Kind::List, false, Empty::Omit},
        {"itemCount", Kind::Number, false, Empty::Omit}, {"slots", Kind::List, false, Empty::Omit},
        {"flags", Kind::Map, false, Empty::Omit},        {"extra", Kind::Json, false, Empty::Omit},
        {"best", Kind::Record, true, Empty::Omit},       {"firstLabel", Kind::Text, true, Empty::Null},
    };
    // ASSERT, because the loop indexes `expected` by the position in outer.fields and would run
    // past its end if the sizes differed.
    ASSERT_EQ(outer.fields.size(), std::size(expected));
    for (std::size_t i = 0; i < outer.fields.size(); ++i) {
        const auto& field = outer.fields[i];
        SCOPED_TRACE(field.key);
        EXPECT_EQ(field.key, expected[i].key);
        // For an optional member value() describes what is inside; that it may be absent is told
        // by `optional` alone.
        EXPECT_EQ(field.value().kind, expected[i].kind);
        EXPECT_EQ(field.optional, expected[i].optional);
        EXPECT_EQ(field.empty, expected[i].empty);
    }
    // By position: 6 is ratio, 7 delta, 8 mood, 9 items and 11 slots. Both numbers have the kind
    // Number, so `integer` is what tells them apart.
    EXPECT_TRUE(outer.fields[7].value().integer);
    EXPECT_FALSE(outer.fields[6].value().integer);
    EXPECT_EQ(std::vector<std::string_view>(outer.fields[8].value().texts.begin(), outer.fields[8].value().texts.end()),
              (std::vector<std::string_view>{"calm", "very_busy"}));
    EXPECT_EQ(&outer.fields[9].value().element(), &shape_of<Inner>());
    // Inside a list there is no field to carry the flag, so the optional is a shape of its own
    // around the text.
    EXPECT_EQ(outer.fields[11].value().element().kind, Kind::Optional);

    EXPECT_EQ(shape_of<std::nullptr_t>().kind, Kind::Nothing);
    // Two steps down: from the optional to the list, from the list to its item.
    EXPECT_EQ(shape_of<std::optional<std::vector<Inner>>>().element().element().name, "Inner");
}

}  // namespace
}  // namespace lanternix::common::record::testing
