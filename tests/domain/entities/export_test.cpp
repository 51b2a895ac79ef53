// The export document as YAML: what the writer leaves out and how it writes texts, that every text
// reads back unchanged, and what the reader accepts and refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/yaml.hpp"
#include "domain/entities/export.hpp"

namespace lanternix::domain {
namespace {

constexpr std::string_view kHead =
    "lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: library\n";

// Gives the word "read" when the text is accepted, so a test that expects a refusal fails on its
// comparison instead of taking an error from a result that holds none.
std::string read_error(std::string_view text) {
    auto r = read_export_yaml(text);
    return r ? std::string("read") : r.error();
}

// Keeps the keys in the order the document gives them, so comparing with a vector checks their
// order as well as their presence.
std::vector<std::string> top_keys(const std::string& text) {
    auto root = common::yaml::read_document(text).value();
    std::vector<std::string> keys;
    for (const auto& [k, v] : root->entries()) keys.emplace_back(k);
    return keys;
}

// Absent optional values and empty top-level lists are dropped, while a text that plain YAML would
// take for a boolean, null, number or date must come out quoted.
TEST(ExportDocumentTest, WriterLeavesOutWhatIsAbsentAndQuotesTextsThatWouldReadAsOtherTypes) {
    auto empty = write_export_yaml(LanternixExport::new_library({})).value();
    EXPECT_EQ(top_keys(empty), (std::vector<std::string>{"lanternix_version", "export_date", "export_type"}));
    EXPECT_NE(empty.find("lanternix_version: '1.0'"), std::string::npos) << empty;

    auto one = LanternixExport::new_assistant(AssistantExportData{.name = "Helper"});
    // A prompt with no versions still gets its "versions: []", unlike the empty lists at the top
    // level. The reader marks a prompt as defective when that key is absent, so dropping it here
    // would break the round trip.
    one.add_prompt({"P", std::nullopt, {}});
    auto text = write_export_yaml(one).value();
    EXPECT_EQ(top_keys(text),
              (std::vector<std::string>{"lanternix_version", "export_date", "export_type", "assistant", "prompts"}));
    // is_favorite is written even when false, and directly after the name, which shows that the
    // unset members between them leave no trace.
    EXPECT_NE(text.find("assistant:\n  name: Helper\n  is_favorite: false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("versions: []"), std::string::npos) << text;

    // The empty text belongs here because a bare "name: " would read as null. For it the search
    // below looks for "name: " followed at once by the line break.
    for (std::string_view word : {"true", "No", "null", "~", "1.0", "-3", "0x1F", ".inf", "1e5", "", "2025-01-01"}) {
        auto doc = LanternixExport::new_assistant(AssistantExportData{.name = std::string(word)});
        auto written = write_export_yaml(doc).value();
        EXPECT_EQ(written.find("name: " + std::string(word) + "\n"), std::string::npos) << written;
        // Quoting alone is not enough: the reader has to give back the same characters, so "0x1F"
        // must not return as 31, nor "1.0" as 1.
        EXPECT_EQ(read_export_yaml(written).value().assistant->name, word);
    }
}

// The comparison is between whole documents, so any member that the writer or the reader loses
// makes it fail, not only the ones named in the later checks.
TEST(ExportDocumentTest, EveryValueReadsBackUnchanged) {
    // Most optional members are set in one assistant and empty in the other. Temperature is set in
    // both because the last two checks search the text for 0.7 and 1.0.
    LanternixExport doc =
        LanternixExport::new_library({AssistantExportData{"Writer", "  spaced ", "P", 3, std::nullopt, "gpt",
                                                          "Line one\nLine two\n", 0.7, 4096, true},
                                      AssistantExportData{"Flowing", std::nullopt, std::nullopt, std::nullopt, "F",
                                                          std::nullopt, std::nullopt, 1.0, std::nullopt, false}});
    // Each text strains a rule of YAML scalars. Indentation and blanks before a break are easily
    // lost in block style, the number of final breaks depends on the chomping sign, and a carriage
    // return with line feed would be normalized to a line feed unless escaped. The last starts
    // with U+2028, which YAML 1.1 counts as a line break.
    const std::vector<std::string> contents = {
        "plain",
        "two\nlines",
        "trailing break\n",
        "two trailing breaks\n\n",
        "  leading spaces\nand more",
        "\nleading break",
        "tab\there\nand a break",
        "blank before break \nnext",
        "windows\r\nbreaks",
        "non-ASCII: é 日本 🙂\nsecond",
        "key: value # not a comment",
        "- not a list",
        "'quoted' and \"double\"",
        "\xe2\x80\xa8 line separator",
    };
    PromptExportData prompt{"P", "desc", {}};
    // Versions are numbered from 1 in the order of the list, so version 1 holds "plain" and
    // version 2 holds "two\nlines".
    for (std::uint32_t i = 0; i < contents.size(); ++i) prompt.versions.push_back({i + 1, contents[i]});
    doc.add_prompt(prompt);
    // One step leaves its version open and the other names version 2, so both forms of the
    // optional number make the trip.
    doc.add_flow({"F", std::nullopt, {{0, "P", std::nullopt}, {1, "P", 2}}});

    auto text = write_export_yaml(doc);
    ASSERT_TRUE(text) << text.error();
    auto back = read_export_yaml(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    // Times are written to the millisecond or finer; the document was made now.
    EXPECT_EQ(*back, doc) << *text;
    // A text of several lines without a final break, such as "two\nlines", is written as a literal
    // block whose minus sign strips the last break. Without that sign it would read back with a
    // break added.
    EXPECT_NE(text->find("content: |-\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("temperature: 0.7\n"), std::string::npos);
    // A whole number keeps its decimal point, so the value still reads as a floating-point one.
    EXPECT_NE(text->find("temperature: 1.0\n"), std::string::npos);
}

// A repeated name is ignored, not merged or replaced: the second "P" brings version 2, yet the
// prompt keeps only its content "one". Names are compared with their letter case, so "p" is a
// prompt of its own.
TEST(ExportDocumentTest, AddPromptAndAddFlowKeepTheFirstOfAName) {
    auto doc = LanternixExport::new_library({});
    doc.add_prompt({"P", std::nullopt, {{1, "one"}}});
    doc.add_prompt({"P", std::nullopt, {{2, "two"}}});
    doc.add_prompt({"p", std::nullopt, {}});
    ASSERT_EQ(doc.prompts.size(), 2u);
    EXPECT_EQ(doc.prompts[0].versions[0].content, "one");
    doc.add_flow({"F", std::nullopt, {}});
    // Differs from the first "F" by its description alone, which shows that the name decides and
    // not the whole record.
    doc.add_flow({"F", "other", {}});
    EXPECT_EQ(doc.flows.size(), 1u);
}

// Covers what the reader tolerates: unknown keys at the top and inside records, a null assistant,
// and list keys with nothing after them. An explicit "prompts: ~" is a different matter and is
// refused in the next test.
TEST(ExportDocumentTest, ReaderTakesNullsEmptiesAndUnknownKeysAsTheFormatSays) {
    auto doc = read_export_yaml(
                   "lanternix_version: 1.0\nexport_date: 2025-03-01T11:15:30+02:00\nexport_type: assistant\n"
                   "future_key: {a: [1, 2]}\nassistant: null\nprompts:\nflows:\n")
                   .value();
    // The version is unquoted in the text, yet it is kept as the characters "1.0" and not turned
    // into a number and back.
    EXPECT_EQ(doc.lanternix_version, "1.0");
    // Times are brought to UTC: 11:15:30 at +02:00 is 09:15:30Z.
    EXPECT_EQ(common::format_json_time(doc.export_date), "2025-03-01T09:15:30Z");
    EXPECT_FALSE(doc.assistant);
    EXPECT_TRUE(doc.prompts.empty());
    EXPECT_TRUE(doc.flows.empty());

    auto a = read_export_yaml(std::string(kHead) +
                              "assistants:\n- name: 12\n  id: x\n  is_default: true\n  description: ~\n"
                              "  temperature: 1\n  max_tokens: 16384\n")
                 .value();
    ASSERT_EQ(a.assistants.size(), 1u);
    // Plain scalars are read by the type of the member: 12 becomes the text "12" for a name, and 1
    // becomes 1.0 for a temperature. The unknown id and is_default are passed over, and an absent
    // is_favorite means false.
    EXPECT_EQ(a.assistants[0].name, "12");
    EXPECT_EQ(a.assistants[0].description, std::nullopt);
    EXPECT_EQ(a.assistants[0].temperature, 1.0);
    EXPECT_EQ(a.assistants[0].max_tokens, 16384u);
    EXPECT_FALSE(a.assistants[0].is_favorite);

    // Aliases are followed.
    auto aliased = read_export_yaml(std::string(kHead) +
                                    "prompts:\n- name: P\n  versions:\n  - version_number: 1\n    content: &c Shared\n"
                                    "  - version_number: 2\n    content: *c\n")
                       .value();
    EXPECT_EQ(aliased.prompts[0].versions[1].content, "Shared");
}

// Three kinds of failure are kept apart by how the message starts: valid YAML with a fault in the
// export has no prefix, text that does not parse starts with "invalid YAML", and YAML that is no
// export starts with kNotAnExport.
TEST(ExportDocumentTest, ReaderRefusesMalformedDocumentsNamingTheFault) {
    struct Case {
        std::string text;
        std::string expected;  // part of the description
    };
    // These faults lie in the document's own keys, so the whole reading fails. Variant names keep
    // their letter case, a date needs its offset, and a list key must hold a sequence. The last
    // row nests 200 sequences to pass the depth limit.
    const std::vector<Case> cases = {
        {"lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: Library\n",
         "unknown variant `Library`, expected `assistant` or `library` at line 3"},
        {std::string(kHead) + "prompts: ~\n", "prompts: invalid type: null, expected a sequence"},
        {std::string(kHead) + "assistants: 5\n", "assistants: invalid type: `5`, expected a sequence at line 4"},
        {"lanternix_version: '1.0'\nexport_type: library\n", "missing field `export_date`"},
        {"lanternix_version: [1]\nexport_date: 2025-03-01T09:15:30Z\nexport_type: library\n",
         "lanternix_version: invalid type: sequence"},
        {"lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30\nexport_type: library\n", "export_date"},
        {std::string(kHead) + "assistants: " + std::string(200, '[') + std::string(200, ']') + "\n",
         "nesting deeper than"},
    };
    for (const auto& c : cases) {
        const std::string error = read_error(c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n=> " << error;
        // The root was recognized as an export, so neither prefix may appear; a caller could
        // otherwise take a faulty export for some unrelated text.
        EXPECT_FALSE(error.starts_with(kInvalidYaml) || error.starts_with(kNotAnExport)) << error;
    }

    // Text that is not YAML says so first, and where; the reader's words follow.
    const std::vector<Case> not_yaml = {
        {std::string(kHead) + "export_type: library\n",
         "invalid YAML: duplicate field `export_type` at line 4 column 1"},
        {std::string(kHead) + "prompts: [\n",
         "invalid YAML: while parsing a flow node: did not find expected node "
         "content at line 5 column 1"},
        {std::string(kHead) + "assistants:\n- name: A\n name: B\n", "invalid YAML: "},
        {std::string(kHead) + "assistants: *nowhere\n", "invalid YAML: unknown anchor `nowhere` at line 4"},
    };
    for (const auto& c : not_yaml) {
        const std::string error = read_error(c.text);
        // rfind with position 0 finds only a match at the very start, so this tests the prefix; a
        // plain find would accept the words anywhere.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.text << "\n=> " << error;
        // A row such as the badly indented " name: B" expects only the prefix, so this makes sure
        // that its message gives a position too.
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }

    // YAML that is no export: no single document whose root is a mapping with "lanternix_version".
    const std::vector<Case> no_export = {
        {"", "the text holds no YAML document"},
        {"# only a comment\n", "the text holds no YAML document"},
        {"- a\n- b\n", "invalid type: sequence, expected struct LanternixExport at line 1 column 1"},
        {"just words\n", "expected struct LanternixExport at line 1 column 1"},
        {"name: Helper\nexport_type: library\n", "missing field `lanternix_version` at line 1 column 1"},
        {std::string(kHead) + "---\nsecond: document\n", "more than one document in the text at line 4 column 1"},
    };
    for (const auto& c : no_export) {
        const std::string error = read_error(c.text);
        EXPECT_EQ(error.rfind(kNotAnExport, 0), 0u) << c.text << "\n=> " << error;
        // The reason is searched for anywhere after the prefix, since the words between the two
        // are not pinned here.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n=> " << error;
    }
}

// A value of an item that is missing, of the wrong kind or out of range does not fail the
// document: the item keeps its place and its name, and carries the field and the reason.
TEST(ExportDocumentTest, AValueThatDoesNotReadMarksOnlyItsItem) {
    const std::string prompt = "prompts:\n- name: P\n  versions:\n  - version_number: ";
    const std::string step = "flows:\n- name: F\n  steps:\n  - ";
    struct Case {
        std::string items;
        std::string name;  // of the marked item
        std::string field;
        std::string reason;  // the start of it
    };
    // Each refusal names the range the import accepts for the key.
    const std::string whole = "expected a whole number from 0 to 4294967295, got ";
    const std::string temperature = "expected a number from 0 to 2, got ";
    const std::string max_tokens = "expected a whole number from 256 to 16384, got ";
    // Plain values are quoted in backticks and quoted ones as string "...", so '0.5' is refused as
    // text although its digits are in range. Several rows sit just past a limit: 255, 16385,
    // 0x4001 (which is 16385), 2.0000001 and 4294967296. When the name itself cannot be read it
    // stays empty, and when the item is no mapping the field is the list's key.
    const std::vector<Case> cases = {
        {"assistants:\n- name: A\n  temperature: warm\n", "A", "temperature",
         temperature + "`warm` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: NaN\n", "A", "temperature", temperature + "`NaN`"},
        {"assistants:\n- name: A\n  temperature: '0.5'\n", "A", "temperature", temperature + "string \"0.5\""},
        {"assistants:\n- name: A\n  temperature: .nan\n", "A", "temperature",
         temperature + "`.nan` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: .inf\n", "A", "temperature",
         temperature + "`.inf` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: -.Inf\n", "A", "temperature",
         temperature + "`-.Inf` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: 3\n", "A", "temperature", temperature + "`3` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: 2.0000001\n", "A", "temperature", temperature + "`2.0000001`"},
        {"assistants:\n- name: A\n  temperature: -0.1\n", "A", "temperature", temperature + "`-0.1`"},
        {"assistants:\n- name: A\n  temperature: 1e999\n", "A", "temperature",
         temperature + "`1e999` at line 6 column 16"},
        {"assistants:\n- name: A\n  temperature: -1e999\n", "A", "temperature", temperature + "`-1e999`"},
        {"assistants:\n- name: A\n  temperature: " + std::string(400, '9') + "\n", "A", "temperature",
         temperature + "`9999"},
        {"assistants:\n- name: A\n  max_tokens: -5\n", "A", "max_tokens", max_tokens + "`-5` at line 6 column 15"},
        {"assistants:\n- name: A\n  max_tokens: 255\n", "A", "max_tokens", max_tokens + "`255` at line 6 column 15"},
        {"assistants:\n- name: A\n  max_tokens: 16385\n", "A", "max_tokens", max_tokens + "`16385`"},
        {"assistants:\n- name: A\n  max_tokens: 0x4001\n", "A", "max_tokens", max_tokens + "`0x4001`"},
        {"assistants:\n- name: A\n  max_tokens: 99999999999999999999999\n", "A", "max_tokens", max_tokens + "`9999"},
        {"assistants:\n- name: A\n  max_tokens: 4294967296\n", "A", "max_tokens", max_tokens + "`4294967296`"},
        {"assistants:\n- name: A\n  prompt_version_number: 2.5\n", "A", "prompt_version_number", whole + "`2.5`"},
        {"assistants:\n- name: A\n  is_favorite: null\n", "A", "is_favorite", "expected true or false, got null"},
        {"assistants:\n- name: A\n  is_favorite: 'true'\n", "A", "is_favorite", "expected true or false"},
        {"assistants:\n- name: A\n  model: [a]\n", "A", "model", "expected text, got sequence at line 6 column 10"},
        {"assistants:\n-\n", "", "name", "the key is missing from the record at line 5 column 2"},
        {"assistants:\n- name: {a: 1}\n", "", "name", "expected text, got map"},
        {"assistants:\n- 12\n", "", "assistants", "expected a mapping of keys and values, got `12`"},
        {prompt + "\"3\"\n    content: x\n", "P", "version_number", whole + "string \"3\""},
        {prompt + "-1\n    content: x\n", "P", "version_number", whole + "`-1` at line 7 column 21"},
        {prompt + "1.5\n    content: x\n", "P", "version_number", whole + "`1.5`"},
        {prompt + "4294967296\n    content: x\n", "P", "version_number", whole + "`4294967296`"},
        {prompt + "1\n", "P", "content", "the key is missing from the record at line 7 column 5"},
        {"prompts:\n- name: P\n  versions: ~\n", "P", "versions", "expected a list, got null"},
        {"prompts:\n- name: P\n", "P", "versions", "the key is missing from the record"},
        {step + "prompt_name: P\n", "F", "order", "the key is missing from the record at line 7 column 5"},
        {step + "{order: 4294967296, prompt_name: P}\n", "F", "order", whole + "`4294967296`"},
        {step + "{order: 0, prompt_name: P, version_number: x}\n", "F", "version_number", whole + "`x`"},
        {"flows:\n- [1]\n", "", "flows", "expected a mapping of keys and values, got sequence at line 5 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        // Each beside an item that reads.
        const std::string good =
            c.items.starts_with("assistants")
                ? "- name: Good\n  temperature: 0.5\n"
                : (c.items.starts_with("prompts") ? "- name: Good\n  versions: []\n" : "- name: Good\n  steps: []\n");
        // The good item is of the same kind as the faulty one and comes after it in the same list,
        // so reading must carry on past the fault. Each row has to end with a line break for the
        // dash to start a new line.
        auto doc = read_export_yaml(std::string(kHead) + c.items + good);
        ASSERT_TRUE(doc) << doc.error();
        std::optional<ExportReadDefect> defect;
        std::string name;
        std::string good_name;
        std::optional<ExportReadDefect> good_defect;
        // A generic lambda because the three lists hold different types. An ASSERT inside it
        // leaves only the lambda, but then defect stays empty and the check after the calls ends
        // the test.
        auto look = [&](const auto& items) {
            ASSERT_EQ(items.size(), 2u);
            name = items[0].name;
            defect = items[0].defect;
            good_name = items[1].name;
            good_defect = items[1].defect;
        };
        // Each row fills one list, so one of these three calls runs. If the reader dropped the
        // items altogether, none would, and the check on defect would catch it.
        if (!doc->assistants.empty()) look(doc->assistants);
        if (!doc->prompts.empty()) look(doc->prompts);
        if (!doc->flows.empty()) look(doc->flows);
        ASSERT_TRUE(defect);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(defect->field, c.field);
        // Compared by its start, so a row may leave out the position or, for the number of 400
        // nines, most of the digits.
        EXPECT_EQ(defect->reason.rfind(c.reason, 0), 0u) << defect->reason;
        EXPECT_EQ(good_name, "Good");
        EXPECT_EQ(good_defect, std::nullopt);
    }

    // The single assistant of an export of one, likewise; and a marked item is not written.
    auto one = read_export_yaml(
                   "lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: assistant\n"
                   "assistant:\n  name: Solo\n  max_tokens: -5\n")
                   .value();
    ASSERT_TRUE(one.assistant);
    EXPECT_EQ(one.assistant->defect, (ExportReadDefect{"max_tokens",
                                                       "expected a whole number from 256 to 16384, "
                                                       "got `-5` at line 6 column 15"}));
    // Writing a document with a marked item fails as a whole and names the item. Leaving it out
    // quietly would make an export that lacks a record without telling anyone.
    EXPECT_EQ(write_export_yaml(one).error(),
              "the assistant 'Solo' did not read: Invalid input for 'max_tokens': expected a whole number from 256 to "
              "16384, got `-5` at line 6 column 15");

    // The ends of each range read; a number too small to tell from 0 is rounded as any other.
    auto edges = read_export_yaml(std::string(kHead) +
                                  "assistants:\n- {name: A, temperature: 1e-400, max_tokens: 256}\n"
                                  "- {name: B, temperature: 2, max_tokens: 0x4000}\n- {name: C, temperature: -0.0}\n")
                     .value();
    ASSERT_EQ(edges.assistants.size(), 3u);
    // The limits themselves are accepted: 256 and 0x4000, which is 16384, for the tokens, and 2
    // for the temperature. 1e-400 is too small for a double and becomes 0, whereas 1e999 in the
    // table above is refused.
    for (const auto& a : edges.assistants) EXPECT_EQ(a.defect, std::nullopt) << a.name;
    EXPECT_EQ(edges.assistants[0].temperature, 0.0);
    EXPECT_EQ(edges.assistants[0].max_tokens, 256u);
    EXPECT_EQ(edges.assistants[1].temperature, 2.0);
    EXPECT_EQ(edges.assistants[1].max_tokens, 16384u);
    // Negative zero compares equal to 0.0, so this shows that -0.0 is in range and says nothing
    // about which sign is kept.
    EXPECT_EQ(edges.assistants[2].temperature, 0.0);
}

// A refusal quotes a long value by its first 200 bytes (never half a character) and its length.
TEST(ExportDocumentTest, ARefusedLongValueIsQuotedByItsStartAndLength) {
    const std::string mib(1u << 20, 'w');
    std::string wide;
    // Each character takes three bytes in UTF-8. 66 of them fill 198 bytes and the next would end
    // at byte 201, so the quote stops at 198 bytes instead of splitting it.
    for (int i = 0; i < 100; ++i) wide += "日";  // 300 bytes: the cut falls inside the 67th character
    std::string wide_start;
    for (int i = 0; i < 66; ++i) wide_start += "日";
    const std::string temperature = "expected a number from 0 to 2, got ";
    struct Case {
        const char* name;
        std::string value;  // as written after "temperature: "
        std::string reason;
    };
    // The ellipsis goes inside the quotes and the byte count after them. The count is of the value
    // alone, so the YAML quotes in the second row add nothing. A value of exactly 200 bytes is
    // quoted whole, without ellipsis or count.
    const std::vector<Case> cases = {
        {"plain", mib, temperature + "`" + std::string(200, 'w') + "…` (1048576 bytes) at line 6 column 16"},
        {"quoted", "'" + mib + "'",
         temperature + "string \"" + std::string(200, 'w') + "…\" (1048576 bytes) at line 6 column 16"},
        {"multi-byte", wide, temperature + "`" + wide_start + "…` (300 bytes) at line 6 column 16"},
        {"fits", std::string(200, 'w'), temperature + "`" + std::string(200, 'w') + "` at line 6 column 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = read_export_yaml(std::string(kHead) + "assistants:\n- name: A\n  temperature: " + c.value + "\n");
        // The failure output is cut to 300 bytes, since an error that repeated the value would
        // print a megabyte.
        ASSERT_TRUE(doc) << doc.error().substr(0, 300);
        ASSERT_EQ(doc->assistants.size(), 1u);
        ASSERT_TRUE(doc->assistants[0].defect);
        EXPECT_EQ(doc->assistants[0].defect->reason, c.reason);
    }

    // A value in place of a whole document part, and the name of an item that did not read.
    EXPECT_EQ(read_error(std::string(kHead) + "assistants: " + mib + "\n"),
              "assistants: invalid type: `" + std::string(200, 'w') +
                  "…` (1048576 bytes), expected a sequence at line 4 column 13");
    // Here the long text is the name, which reads well, and max_tokens is at fault. The writer's
    // message shortens the name in the same way.
    auto named = read_export_yaml(std::string(kHead) + "assistants:\n- name: " + mib + "\n  max_tokens: -5\n").value();
    EXPECT_EQ(write_export_yaml(named).error(),
              "the assistant '" + std::string(200, 'w') +
                  "… (1048576 bytes)' did not read: Invalid input for 'max_tokens': expected a whole number from 256 "
                  "to 16384, got `-5` at line 6 column 15");
}

// Guards two separate limits: the bytes that aliases of one long text add up to, and the number of
// values that aliases of a record bring in.
TEST(ExportDocumentTest, AliasesCannotBlowAShortTextUpIntoAHugeDocument) {
    // One 64 KB text named by 2,000 versions: 128 MB from a text of 100 KB.
    std::string text(kHead);
    // The anchor sits under a key the export does not know, so the long text reaches the prompts
    // only through its aliases.
    text.append("big: &big '").append(64 * 1024, 'x').append("'\nprompts:\n- name: P\n  versions:\n");
    for (int j = 0; j < 2000; ++j) text.append("  - {version_number: 1, content: *big}\n");
    EXPECT_NE(read_error(text).find("expands beyond"), std::string::npos);

    // An alias costs the values it brings in: together the aliases may bring in half the document's
    // length and 4,096, so one record named many times is refused as it is read, at the alias that
    // passes, and a few aliases of it read.
    struct Case {
        const char* name;
        std::string record;  // the anchored assistant, flow style
        std::size_t aliases;
        bool refused;
    };
    // A record with a name and 2,000 unknown keys, k0 to k1999. The export has no use for those
    // keys, but an alias still brings in their values and has to pay for them.
    std::string keys = "{name: R";
    for (int k = 0; k < 2000; ++k) keys.append(", k").append(std::to_string(k)).append(": v");
    keys += "}";
    // The allowance grows with the text. 200,000 aliases of three bytes make about 600,000 bytes,
    // so the bound is near 304,000 values, and a record of two keys passes it. Two aliases of the
    // large record bring in some thousands of values against a bound of about 13,600 and are read.
    const Case cases[] = {
        {"a small record named 200,000 times (600 KB)", "{name: A, model: gpt-4o}", 200'000, true},
        {"a small record named 100 times", "{name: A, model: gpt-4o}", 100, false},
        {"a record of 2,000 keys named 1,000 times", keys, 1'000, true},
        {"a record of 2,000 keys named twice", keys, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(kHead);
        text.append("record: &r ").append(c.record).append("\nassistants: [*r");
        for (std::size_t j = 1; j < c.aliases; ++j) text.append(",*r");
        text.append("]\n");
        const auto read = read_export_yaml(text);
        if (!c.refused) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->assistants.size(), c.aliases);
            continue;
        }
        ASSERT_FALSE(read);
        // Where the values brought in pass the bound: the line of the list, at the alias that passes.
        common::yaml::ReadCounts counts;
        // The general reader is run on the same text without the alias bound, to count the values
        // it comes to when every alias is followed. It succeeds, so the refusal comes from the
        // export's own limit and not from bad YAML.
        ASSERT_TRUE(common::yaml::read(text, {.counts = &counts}));
        const std::size_t bound = text.size() / 2 + kAliasValuesAllowance;
        // Checks the case itself: had the expanded text stayed within the bound, the refusal would
        // prove nothing about it.
        EXPECT_GT(counts.values, bound);
        // The column is left open, since it depends on which alias passes the bound.
        EXPECT_TRUE(read.error().starts_with(std::string(kAliasesExpand) + ": the aliases bring in more than " +
                                             std::to_string(bound) + " values at line 5 column "))
            << read.error();
    }
}

// A name of three characters for each n: as short as the names of a library large enough to fill
// an import's 16 MiB can be, hundreds of thousands of them, each its own (letters in any case are one).
std::string short_name(std::size_t n) {
    // The three characters act as digits of n, the last changing fastest: 0 gives "aaa", 37 gives
    // "abb" and 1296 gives "baa". Names are distinct below 26 * 36 * 36 = 33,696 and repeat from
    // there. A letter in front keeps out names such as "123", which would have to be quoted and so
    // take more bytes.
    constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view kRest = "abcdefghijklmnopqrstuvwxyz0123456789";
    return {kFirst[n / (kRest.size() * kRest.size()) % kFirst.size()], kRest[n / kRest.size() % kRest.size()],
            kRest[n % kRest.size()]};
}

// The bound on a document's values leaves every export of a library within the 16 MiB an import may
// be: the densest records an export holds take more bytes per value than 16 MiB over the bound.
TEST(ExportDocumentTest, TheBoundOnValuesLeavesRoomForTheDensestExports) {
    constexpr std::size_t kImportBytes = std::size_t{16} << 20;
    // A thousand records are enough, because the test measures bytes per value and not the size of
    // the export.
    constexpr std::size_t kItems = 1'000;
    std::vector<AssistantExportData> named;
    std::vector<AssistantExportData> with_model;
    for (std::size_t i = 0; i < kItems; ++i) {
        named.push_back(AssistantExportData{.name = short_name(i)});
        with_model.push_back(AssistantExportData{.name = short_name(i), .model = "m"});
    }
    // Flows of 50 steps (the most a flow has), each step naming a prompt of its own without versions.
    auto flows = LanternixExport::new_library({});
    for (std::size_t f = 0; f < kItems / 50; ++f) {
        FlowExportData flow{.name = short_name(f)};
        for (std::uint32_t s = 1; s <= 50; ++s) {
            // Numbers run on from flow to flow, 1 to 50 in the first and 51 to 100 in the second,
            // so no two steps share a prompt. add_prompt would drop a repeated name and leave
            // fewer records than intended.
            const std::string prompt = short_name(f * 50 + s);
            flow.steps.push_back(FlowStepExportData{.order = s, .prompt_name = prompt});
            flows.add_prompt(PromptExportData{.name = prompt});
        }
        // The assistant copies flow.name, so it has to be added before the flow is moved away on
        // the next line.
        flows.assistants.push_back(AssistantExportData{.name = short_name(f), .flow_name = flow.name});
        flows.add_flow(std::move(flow));
    }
    // One prompt with many versions of one character.
    auto versions = LanternixExport::new_assistant(AssistantExportData{.name = "A", .prompt_name = "P"});
    PromptExportData prompt{.name = "P"};
    for (std::uint32_t v = 1; v <= kItems; ++v) prompt.versions.push_back({v, "x"});
    versions.add_prompt(std::move(prompt));

    for (const auto& doc : {LanternixExport::new_library(named), LanternixExport::new_library(with_model), flows,
                            versions}) {
        const std::string text = write_export_yaml(doc).value();
        common::yaml::ReadCounts counts;
        ASSERT_TRUE(common::yaml::read(text, {.counts = &counts}));
        // Asks whether bytes per value exceed 16 MiB divided by kMaxExportValues. Multiplying both
        // sides out avoids integer division, which would round the ratio down and blur a narrow
        // margin.
        EXPECT_GT(text.size() * kMaxExportValues, kImportBytes * counts.values)
            << "an export of " << text.size() / counts.values << " bytes per value reaches the bound in 16 MiB";
        EXPECT_TRUE(read_export_yaml(text));
    }
}

// A reading asked to stop does so, whether in the text's tree or in its items.
TEST(ExportDocumentTest, AReadingThatIsToldToStopStops) {
    std::string text(kHead);
    text += "assistants:\n";
    for (int i = 0; i < 5'000; ++i) text += "- {name: A" + std::to_string(i) + "}\n";
    // The callback says stop on call number after + 1: on the first, the 101st and the 20,001st.
    // The last needs a text on which the reader asks more than 20,000 times, hence the 5,000
    // assistants; with a much shorter list the reading would finish and the test fail.
    for (const std::size_t after : {std::size_t{0}, std::size_t{100}, std::size_t{20'000}}) {
        std::size_t asked = 0;
        auto read = read_export_yaml(text, [&] { return ++asked > after; });
        ASSERT_FALSE(read) << after;
        EXPECT_EQ(read.error(), kReadingStopped);
        // Equality rules out a further question after the answer was true, so a caller's check
        // need not keep answering true.
        EXPECT_EQ(asked, after + 1) << "asked again after it answered true";
    }
}

// Letter case is ignored, but nothing is trimmed, so " skip" with its blank is unknown. Unknown
// text gives nullopt and not a default, which leaves the choice to the caller.
TEST(ExportDocumentTest, ConflictResolutionIgnoresCaseButNotBlanks) {
    EXPECT_EQ(conflict_resolution_from_str("SKIP"), ConflictResolution::Skip);
    EXPECT_EQ(conflict_resolution_from_str("Rename"), ConflictResolution::Rename);
    EXPECT_EQ(conflict_resolution_from_str("oVeRwRiTe"), ConflictResolution::Overwrite);
    EXPECT_EQ(conflict_resolution_from_str(" skip"), std::nullopt);
    EXPECT_EQ(conflict_resolution_from_str("merge"), std::nullopt);
}

}  // namespace
}  // namespace lanternix::domain
