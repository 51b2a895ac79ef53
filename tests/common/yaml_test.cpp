// The YAML layer against an independent YAML 1.2 reader (the npm package `yaml` under Node): every
// text the writer writes reads back as that very string there and here, in the style that shows it
// best, and texts with NEL, LS and PS, and block scalars whose first line starts with a tab, read as
// YAML 1.2 reads them. Also where the reader places a fault.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/yaml.hpp"

namespace lanternix::common::yaml {
namespace {

using nlohmann::json;

// What the YAML 1.2 reader makes of each text: {"value": ...} or {"error": ...} per text.
json read_with_oracle(const std::vector<std::string>& texts) {
    std::string dir = (std::filesystem::temp_directory_path() / "lanternix-yaml-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "no temporary directory";
        return json::array();
    }
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};
    const auto in = cleanup.dir / "in.json";
    const auto out = cleanup.dir / "out.json";
    std::ofstream(in) << json(texts).dump();
    const std::string command = std::string("'") + LANTERNIX_NODE + "' '" + LANTERNIX_YAML_ORACLE + "' '" +
                                in.string() + "' '" + out.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "the YAML 1.2 reader did not run: " << command;
    std::ifstream answer(out);
    std::stringstream all;
    all << answer.rdbuf();
    if (status != 0 || all.str().empty()) return json::array();
    return json::parse(all.str());
}

// Our reader's view of a document of texts, as JSON.
json to_json(const Node& n) {
    switch (n.kind()) {
        case Node::Kind::Scalar: return n.text();
        case Node::Kind::Sequence: {
            json out = json::array();
            for (const auto* item : n.items()) out.push_back(to_json(*item));
            return out;
        }
        case Node::Kind::Mapping: {
            json out = json::object();
            for (const auto& [k, v] : n.entries()) out[std::string(k)] = to_json(*v);
            return out;
        }
    }
    return nullptr;
}

// The text at every place a document of ours puts one: under a key of the root and of a nested
// mapping, in a mapping that is a sequence item, as a sequence item, and as the document's last
// value (where a kept final line break ends the text).
std::string document_of(std::string_view value) {
    Writer w;
    w.begin_mapping();
    w.plain("root");
    w.begin_mapping();
    w.plain("items");
    w.begin_sequence();
    w.begin_mapping();
    w.plain("content");
    w.text(value);
    w.plain("list");
    w.begin_sequence();
    w.text(value);
    w.end_sequence();
    w.end_mapping();
    w.end_sequence();
    w.plain("top");
    w.text(value);
    w.end_mapping();
    w.plain("last");
    w.text(value);
    w.end_mapping();
    return w.finish().value();
}

json expected_of(const std::string& value) {
    return json{
        {"root", {{"items", json::array({{{"content", value}, {"list", json::array({value})}}})}, {"top", value}}},
        {"last", value}};
}

TEST(YamlTest, EveryWrittenTextReadsBackUnchangedUnderYaml12InTheStyleThatShowsItBest) {
    struct Case {
        std::string value;
        char style;  // how it is written: 'p'lain, 's'ingle-quoted, 'd'ouble-quoted, 'l'iteral block
    };
    const std::vector<Case> cases = {
        {"plain words", 'p'},
        {"rocket \xF0\x9F\x9A\x80 and caf\xC3\xA9", 'p'},
        {"", 's'},
        {"true", 's'},
        {"1.0", 's'},
        {"~", 's'},
        {"- not a list", 's'},
        {"key: value", 's'},
        {"note #1 # not a comment", 's'},
        {"'quoted' and \"double\"", 's'},
        {" leading and trailing ", 's'},
        {"tab\there", 's'},
        {"\xC2\xA0no-break space first", 's'},
        {"two\nlines", 'l'},
        {"trailing break\n", 'l'},
        {"two trailing breaks\n\n", 'l'},
        {"\tfirst line starts with a tab\nsecond", 'l'},
        {"\nleading break", 'l'},
        {"  leading spaces\nand more", 'l'},
        {"trailing spaces   \nnext", 'l'},
        {"a line of only spaces\n   \nbetween", 'l'},
        {"ends in spaces\n  ", 'l'},
        {"   \n", 'd'},
        {"\n", 'd'},
        {"tab\there\n\tand at a line's start\t", 'l'},
        {"rocket\n\xF0\x9F\x9A\x80", 'l'},
        {"# not a comment\n--- not a document\n...", 'l'},
        {"line\xE2\x80\xA8separator", 'd'},
        {"paragraph\xE2\x80\xA9separator\nin a block", 'd'},
        {"next\xC2\x85line", 'd'},
        {"windows\r\nbreaks", 'd'},
        {"control \x01 and \x7F delete", 'd'},
        {"\xEF\xBB\xBF byte order mark", 'd'},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(document_of(c.value));
    const json read = read_with_oracle(texts);
    ASSERT_EQ(read.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string& text = texts[i];
        SCOPED_TRACE(json(c.value).dump() + " written as\n" + text);
        ASSERT_TRUE(read[i].contains("value")) << read[i].dump();
        EXPECT_EQ(read[i]["value"], expected_of(c.value));

        auto ours = read_document(text);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(to_json(**ours), expected_of(c.value));

        const std::size_t at = text.find("\nlast: ");
        ASSERT_NE(at, std::string::npos);
        const char first = text[at + 7];
        const char style = first == '\'' ? 's' : first == '"' ? 'd' : first == '|' ? 'l' : 'p';
        EXPECT_EQ(style, c.style);
        EXPECT_EQ(text.find("\\U"), std::string::npos);
    }
}

TEST(YamlTest, NelLineAndParagraphSeparatorsAreOrdinaryCharactersWhenRead) {
    const std::string nel = "\xC2\x85";
    const std::string ls = "\xE2\x80\xA8";
    const std::string ps = "\xE2\x80\xA9";
    const std::string pua = "\xEE\x80\x80";  // U+E000, a candidate stand-in for them
    const std::vector<std::string> texts = {
        "a: \"x" + nel + "y\"\nb: 'x" + ls + "y'\nc: x" + ps + "y\n",
        "a: |\n  x" + ls + "y\n  z" + nel + "\nb: >\n  folded" + ps + "\n",
        "# a comment" + nel + "b: not a key\na: x #" + ls + "c: not a key either\n",
        "a: \"\\L\\P\\N\"\nb: " + pua + ls + "\nc: \"\\uE001" + ps + "\\uf8ff\"\n",
        "- x" + ls + "y\n- " + ls + "\n",
    };
    const json read = read_with_oracle(texts);
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_TRUE(read[i].contains("value")) << read[i].dump();
        auto ours = read_document(texts[i]);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(to_json(**ours), read[i]["value"]);
    }
    EXPECT_EQ(to_json(**read_document(texts[0]))["a"], "x" + nel + "y");
}

TEST(YamlTest, FaultsAreReportedAtTheirLineAndColumn) {
    const std::string ls = "\xE2\x80\xA8";
    struct Case {
        std::string text;
        std::string where;
    };
    const std::vector<Case> cases = {
        {"a: 1\nb: 2\nc: x\x01y\n", "control characters are not allowed (#x1) at line 3 column 5"},
        {"a: 1\r\nb: \xC2\x85\x02\n", "(#x2) at line 2 column 5"},
        {"a: " + ls + "1\rb: \"" + ls + "\x7F\"\n", "(#x7F) at line 2 column 6"},
        {"a: x" + ls + "\nb: [\n", "at line 3 column 1"},
        {"a: 'x" + ls + "y'\na: again\n", "duplicate field `a` at line 2 column 1"},
    };
    for (const auto& c : cases) {
        auto r = read_document(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.where), std::string::npos) << json(c.text).dump() << "\n=> " << r.error();
    }
}

// A mapping of `keys` keys "k0", "k1", ..., then `extra` (more lines of the mapping, or nothing).
std::string mapping_of(std::size_t keys, const std::string& extra = {}) {
    std::string text;
    for (std::size_t i = 0; i < keys; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    return text + extra;
}

// A repeated key is found through an index of its mapping's keys: the comparisons grow with the
// keys, not with their square (a scan made 8 million of them for 4,000 keys), and the repeat is
// still named where it stands, in a small mapping and a large one, at its start and at its end.
TEST(YamlTest, RepeatedKeysAreFoundWithWorkInProportionToTheMapping) {
    for (const std::size_t keys : {1'000, 4'000, 16'000}) {
        ReadCounts counts;
        auto read = yaml::read(mapping_of(keys), {.counts = &counts});
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ((*read)->entries().size(), keys);
        EXPECT_EQ((*read)->entries().back().key, "k" + std::to_string(keys - 1));
        EXPECT_EQ(counts.values, 2 * keys + 1);
        // Under two comparisons a key, at every size (about 0.42 here).
        EXPECT_LE(counts.key_comparisons, 2 * keys) << keys << " keys";
    }

    struct Case {
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases{
        {"a: 1\nb: 2\na: 3\n", "duplicate field `a` at line 3 column 1"},
        {mapping_of(5'000, "k0: again\n"), "duplicate field `k0` at line 5001 column 1"},
        {mapping_of(5'000, "k4999: again\n"), "duplicate field `k4999` at line 5001 column 1"},
        {"outer:\n  inner: {a: 1, a: 2}\n", "duplicate field `a` at line 2 column 17"},
        {"&k a: 1\n*k : 2\n", "duplicate field `a` at line 2 column 1"},
    };
    for (const auto& c : cases) {
        auto r = read_document(c.text);
        ASSERT_FALSE(r) << c.text.substr(0, 200);
        EXPECT_EQ(r.error(), c.fault);
    }
    // Keys that differ, however many share a start, all stand.
    std::string near;
    for (int i = 0; i < 2'000; ++i) near += std::string(40, 'x') + std::to_string(i) + ": v\n";
    auto distinct = read_document(near);
    ASSERT_TRUE(distinct) << distinct.error();
    EXPECT_EQ((*distinct)->entries().size(), 2'000u);
}

// A document holds at most the values its reader allows: one past the limit is refused where it
// begins, however it is written (keys and aliases count as values), before the rest is read.
TEST(YamlTest, ValuesPastTheLimitAreRefusedWhereTheyBegin) {
    struct Case {
        std::string text;
        std::size_t values;  // the document's values
        std::string where;   // of the first value past 4
    };
    const std::vector<Case> cases{
        {"- a\n- b\n- c\n", 4, ""},
        {"- a\n- b\n- c\n- d\n", 5, "line 4 column 3"},
        {"a: 1\nb: [2]\n", 6, "line 2 column 4"},
        {"a: &x 1\nb: *x\n", 5, "line 2 column 4"},
        {"[0, 0, 0, 0, 0, 0, 0]", 8, "line 1 column 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ReadCounts counts;
        ASSERT_TRUE(yaml::read(c.text, {.counts = &counts}));
        EXPECT_EQ(counts.values, c.values);
        auto limited = yaml::read(c.text, {.max_values = 4});
        if (c.where.empty()) {
            EXPECT_TRUE(limited);
            continue;
        }
        ASSERT_FALSE(limited);
        EXPECT_EQ(limited.error().kind, ReadFault::Kind::TooManyValues);
        EXPECT_EQ(limited.error().description, "more than 4 values at " + c.where);
    }
}

// An alias costs what it names: the values of its anchor's node (aliases in it counted alike) count
// against the document's bound and against the aliases' own, and the alias that passes either is
// refused where it stands, before anything after it is read.
TEST(YamlTest, AnAliasCountsTheValuesItBringsIn) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t values;  // with what the aliases bring in
        std::size_t max_alias_values;
        std::string refused;  // of the alias past the bound, or empty
    };
    const std::vector<Case> cases{
        // 1 + 3 keys + [1, 2, 3] (4) + two aliases of it (4 each).
        {"within", "a: &x [1, 2, 3]\nb: *x\nc: *x\n", 16, 8, ""},
        {"the second alias passes", "a: &x [1, 2, 3]\nb: *x\nc: *x\n", 16, 7,
         "the aliases bring in more than 7 values at line 3 column 4"},
        // An alias inside an anchored value brings in what it names, again when that is named.
        {"nested", "a: &x [1, 2]\nb: &y [*x, *x]\nc: *y\n", 1 + 3 + 3 + 7 + 7, 10,
         "the aliases bring in more than 10 values at line 3 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCounts counts;
        ASSERT_TRUE(yaml::read(c.text, {.counts = &counts}));
        EXPECT_EQ(counts.values, c.values);
        auto limited = yaml::read(c.text, {.max_alias_values = c.max_alias_values});
        if (c.refused.empty()) {
            EXPECT_TRUE(limited);
            continue;
        }
        ASSERT_FALSE(limited);
        EXPECT_EQ(limited.error().kind, ReadFault::Kind::AliasesExpand);
        EXPECT_EQ(limited.error().description, c.refused);
    }

    // A record of one key named by aliases 100,000 times in 300 KB: refused where the aliases have
    // brought in the values the bound allows, having read no further.
    std::string many = "r: &r {name: x}\nl: [*r";
    for (int i = 1; i < 100'000; ++i) many += ",*r";
    many += "]\n";
    ReadCounts counts;
    auto refused = yaml::read(many, {.max_alias_values = 30'000, .counts = &counts});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ReadFault::Kind::AliasesExpand);
    // Each alias brings in 3 values: the 10,001st passes 30,000, at column 5 + 3 x 10,000.
    EXPECT_EQ(refused.error().description, "the aliases bring in more than 30000 values at line 2 column 30005");
    EXPECT_LE(counts.values, 30'000u + 10u);
    // Past the document's bound an alias that brings in more than itself says so.
    auto past = yaml::read(many, {.max_values = 3'000});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind, ReadFault::Kind::AliasesExpand);
    EXPECT_TRUE(past.error().description.starts_with("more than 3000 values with what the aliases bring in at line 2 "))
        << past.error().description;
}

// A reading asks whether to stop before each value, and stops there: nothing after that point is
// read, also in a text that is read again for its block scalars led by a tab.
TEST(YamlTest, AReadingStopsAtTheValueWhereItIsAskedTo) {
    std::string items;
    for (int i = 0; i < 20'000; ++i) items += "- " + std::to_string(i) + "\n";
    std::string tabbed = "a: |\n  \tx\n";
    for (int i = 0; i < 2'000; ++i) tabbed += "b" + std::to_string(i) + ": |\n  \ty\n";
    ASSERT_TRUE(read_document(tabbed)) << "the text reads when nothing stops it";
    for (const std::string* text : {&items, &tabbed}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{1'000}}) {
            ReadCounts counts;
            auto r = yaml::read(*text, {.stopped = [&] { return counts.values >= at; }, .counts = &counts});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ReadFault::Kind::Stopped);
            EXPECT_EQ(r.error().description, "the reading was stopped");
            // `counts` is added to when a reading ends: the reading stopped at the value it was at.
            EXPECT_EQ(counts.values, at);
        }
    }
}

TEST(YamlTest, BlockScalarsWhoseFirstLineStartsWithATabReadAsUnderYaml12) {
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += fmt::format("- k: |\n    \tv{}\n", i);
        // A quoted text whose first line ends like a block header, and a tab that only separates.
        if (i % 7 == 0) many += "  q: \"x |\n    \ty\"\n";
    }
    const std::vector<std::string> texts = {
        // As the npm package `yaml` writes the text "\tx\ny" under a key, in a sequence and deeper.
        "content: |-\n  \tx\n  y\nlist:\n  - |-\n    \tx\n    y\nnested:\n  deep:\n    - k: |-\n        \tx\n        "
        "y\n",
        "a: |\n  \tx\n  y\n",
        "a: |+\n  \tx\n\n",
        "a: >\n  \tx\n  y\n  z\n",
        "a: >-\n   \tx\n   y\n",
        "root:\n  inner: | # a comment\n\n    \tx\n  next: done\n",
        "list:\n- |\n  \tx\n- >\n  \t\n  y\n",
        "- - |\n    \tx\n  - k: >+\n      \ty\n\n",
        "a: |\n \t x\nb: |\n \t \n  \tx\n",
        "a: |\r\n  \tx\r\nb: |-\r\n  \t\ty\r\n",
        "a: &anchor |\n  \tx\nb: *anchor\nc: !!str >\n  \tz\n",
        "\xEF\xBB\xBF"
        "a: |\n  \tx\xC2\x85y\n",
        "s: \"x |\n  \ty\"\nt: |\n  \tz\n",
        many,
    };
    const json read = read_with_oracle(texts);
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(json(texts[i]).dump());
        ASSERT_TRUE(read[i].contains("value")) << read[i].dump();
        auto ours = read_document(texts[i]);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(to_json(**ours), read[i]["value"]);
    }

    // Where YAML 1.2 refuses the text too, libyaml's fault is told where it is in the text given.
    const std::string tab_fault =
        "while scanning a block scalar: found a tab character where an indentation space is expected";
    const std::vector<std::pair<std::string, std::string>> wrong = {
        // Not indented deeper than the mapping.
        {"a: |\n\tx\n", tab_fault + " at line 2 column 1"},
        // A leading empty line with more spaces than the first line.
        {"a: |\n   \n  \tx\n", tab_fault + " at line 3 column 3"},
        // The indentation given in the header, a tab inside it.
        {"a: |2\n \tx\n", tab_fault + " at line 2 column 2"},
        // A fault after a scalar that reads.
        {"a: |\n  \tx\nb: [\n", "while parsing a flow node: did not find expected node content at line 4 column 1"},
    };
    std::vector<std::string> wrong_texts;
    for (const auto& [text, fault] : wrong) wrong_texts.push_back(text);
    const json refused = read_with_oracle(wrong_texts);
    ASSERT_EQ(refused.size(), wrong.size());
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        SCOPED_TRACE(json(wrong[i].first).dump());
        EXPECT_TRUE(refused[i].contains("error")) << refused[i].dump();
        auto ours = read_document(wrong[i].first);
        ASSERT_FALSE(ours);
        EXPECT_EQ(ours.error(), wrong[i].second);
    }
    // libyaml's reader, which names a byte offset, met further on.
    auto control = read_document("a: |\n  \tx\nb: " + std::string(20000, 'y') + "\x01\n");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error(), "control characters are not allowed (#x1) at line 3 column 20004");
}

TEST(YamlTest, WriterRefusesWhatIsNotOneWellFormedDocument) {
    Writer bad_text;
    bad_text.begin_mapping();
    bad_text.plain("a");
    bad_text.text("\xFF");
    bad_text.end_mapping();
    EXPECT_FALSE(bad_text.finish());

    Writer open;
    open.begin_sequence();
    EXPECT_FALSE(open.finish());

    Writer empty_collections;
    empty_collections.begin_mapping();
    empty_collections.plain("m");
    empty_collections.begin_mapping();
    empty_collections.end_mapping();
    empty_collections.plain("s");
    empty_collections.begin_sequence();
    empty_collections.begin_mapping();
    empty_collections.end_mapping();
    empty_collections.end_sequence();
    empty_collections.end_mapping();
    EXPECT_EQ(empty_collections.finish().value(), "m: {}\ns:\n- {}\n");
}

}  // namespace
}  // namespace lanternix::common::yaml
