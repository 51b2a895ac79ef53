// The export document as YAML: what the writer leaves out and how it writes texts, that every text
// reads back unchanged, and what the reader accepts and refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/yaml.hpp"
#include "domain/entities/export.hpp"

namespace lanternix::domain {
namespace {

constexpr std::string_view kHead =
    "lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: library\n";

std::string read_error(std::string_view text) {
    auto r = read_export_yaml(text);
    return r ? std::string("read") : r.error();
}

std::vector<std::string> top_keys(const std::string& text) {
    auto root = common::yaml::read_document(text).value();
    std::vector<std::string> keys;
    for (const auto& [k, v] : root->entries) keys.push_back(k);
    return keys;
}

TEST(ExportDocumentTest, WriterLeavesOutWhatIsAbsentAndQuotesTextsThatWouldReadAsOtherTypes) {
    auto empty = write_export_yaml(LanternixExport::new_library({})).value();
    EXPECT_EQ(top_keys(empty), (std::vector<std::string>{"lanternix_version", "export_date", "export_type"}));
    EXPECT_NE(empty.find("lanternix_version: '1.0'"), std::string::npos) << empty;

    auto one = LanternixExport::new_assistant(AssistantExportData{.name = "Helper"});
    one.add_prompt({"P", std::nullopt, {}});
    auto text = write_export_yaml(one).value();
    EXPECT_EQ(top_keys(text),
              (std::vector<std::string>{"lanternix_version", "export_date", "export_type", "assistant", "prompts"}));
    EXPECT_NE(text.find("assistant:\n  name: Helper\n  is_favorite: false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("versions: []"), std::string::npos) << text;

    for (std::string_view word : {"true", "No", "null", "~", "1.0", "-3", "0x1F", ".inf", "1e5", "", "2025-01-01"}) {
        auto doc = LanternixExport::new_assistant(AssistantExportData{.name = std::string(word)});
        auto written = write_export_yaml(doc).value();
        EXPECT_EQ(written.find("name: " + std::string(word) + "\n"), std::string::npos) << written;
        EXPECT_EQ(read_export_yaml(written).value().assistant->name, word);
    }
}

TEST(ExportDocumentTest, EveryValueReadsBackUnchanged) {
    LanternixExport doc =
        LanternixExport::new_library({AssistantExportData{"Writer", "  spaced ", "P", 3, std::nullopt, "gpt",
                                                          "Line one\nLine two\n", 0.7, 4096, true},
                                      AssistantExportData{"Flowing", std::nullopt, std::nullopt, std::nullopt, "F",
                                                          std::nullopt, std::nullopt, 1.0, std::nullopt, false}});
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
    for (std::uint32_t i = 0; i < contents.size(); ++i) prompt.versions.push_back({i + 1, contents[i]});
    doc.add_prompt(prompt);
    doc.add_flow({"F", std::nullopt, {{0, "P", std::nullopt}, {1, "P", 2}}});

    auto text = write_export_yaml(doc);
    ASSERT_TRUE(text) << text.error();
    auto back = read_export_yaml(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    // Times are written to the millisecond or finer; the document was made now.
    EXPECT_EQ(*back, doc) << *text;
    EXPECT_NE(text->find("content: |-\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("temperature: 0.7\n"), std::string::npos);
    EXPECT_NE(text->find("temperature: 1.0\n"), std::string::npos);
}

TEST(ExportDocumentTest, AddPromptAndAddFlowKeepTheFirstOfAName) {
    auto doc = LanternixExport::new_library({});
    doc.add_prompt({"P", std::nullopt, {{1, "one"}}});
    doc.add_prompt({"P", std::nullopt, {{2, "two"}}});
    doc.add_prompt({"p", std::nullopt, {}});
    ASSERT_EQ(doc.prompts.size(), 2u);
    EXPECT_EQ(doc.prompts[0].versions[0].content, "one");
    doc.add_flow({"F", std::nullopt, {}});
    doc.add_flow({"F", "other", {}});
    EXPECT_EQ(doc.flows.size(), 1u);
}

TEST(ExportDocumentTest, ReaderTakesNullsEmptiesAndUnknownKeysAsTheFormatSays) {
    auto doc = read_export_yaml(
                   "lanternix_version: 1.0\nexport_date: 2025-03-01T11:15:30+02:00\nexport_type: assistant\n"
                   "future_key: {a: [1, 2]}\nassistant: null\nprompts:\nflows:\n")
                   .value();
    EXPECT_EQ(doc.lanternix_version, "1.0");
    EXPECT_EQ(common::format_json_time(doc.export_date), "2025-03-01T09:15:30Z");
    EXPECT_FALSE(doc.assistant);
    EXPECT_TRUE(doc.prompts.empty());
    EXPECT_TRUE(doc.flows.empty());

    auto a = read_export_yaml(std::string(kHead) +
                              "assistants:\n- name: 12\n  id: x\n  is_default: true\n  description: ~\n"
                              "  temperature: 1\n  max_tokens: 4294967295\n")
                 .value();
    ASSERT_EQ(a.assistants.size(), 1u);
    EXPECT_EQ(a.assistants[0].name, "12");
    EXPECT_EQ(a.assistants[0].description, std::nullopt);
    EXPECT_EQ(a.assistants[0].temperature, 1.0);
    EXPECT_EQ(a.assistants[0].max_tokens, 4294967295u);
    EXPECT_FALSE(a.assistants[0].is_favorite);

    // Aliases are followed.
    auto aliased = read_export_yaml(std::string(kHead) +
                                    "prompts:\n- name: P\n  versions:\n  - version_number: 1\n    content: &c Shared\n"
                                    "  - version_number: 2\n    content: *c\n")
                       .value();
    EXPECT_EQ(aliased.prompts[0].versions[1].content, "Shared");
}

TEST(ExportDocumentTest, ReaderRefusesMalformedDocumentsNamingTheFault) {
    const std::string prompt = "prompts:\n- name: P\n  versions:\n  - version_number: ";
    struct Case {
        std::string text;
        std::string expected;  // part of the description
    };
    const std::vector<Case> cases = {
        {"lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: Library\n",
         "unknown variant `Library`, expected `assistant` or `library` at line 3"},
        {std::string(kHead) + prompt + "\"3\"\n    content: x\n", "version_number: invalid type"},
        {std::string(kHead) + prompt + "-1\n    content: x\n", "version_number: invalid value: integer `-1`"},
        {std::string(kHead) + prompt + "1.5\n    content: x\n", "version_number: invalid type: `1.5`"},
        {std::string(kHead) + prompt + "4294967296\n    content: x\n", "invalid value: integer `4294967296`"},
        {std::string(kHead) + "prompts: ~\n", "prompts: invalid type: null, expected a sequence"},
        {std::string(kHead) + "export_type: library\n", "duplicate field `export_type` at line 4 column 1"},
        {std::string(kHead) + "---\nsecond: document\n", "more than one document"},
        {"", "no YAML document"},
        {"- a\n- b\n", "expected struct LanternixExport at line 1 column 1"},
        {"lanternix_version: '1.0'\nexport_type: library\n", "missing field `export_date`"},
        {"lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30\nexport_type: library\n", "export_date"},
        {std::string(kHead) + "assistants:\n- name: A\n  is_favorite: null\n", "is_favorite: invalid type: null"},
        {std::string(kHead) + "assistants:\n- name: A\n  is_favorite: 'true'\n", "is_favorite: invalid type"},
        {std::string(kHead) + "assistants:\n-\n", "missing field `name` in struct AssistantExportData"},
        {std::string(kHead) + "flows:\n- name: F\n  steps:\n  - prompt_name: P\n", "missing field `order`"},
        {std::string(kHead) + "flows:\n- [1]\n", "expected struct FlowExportData at line 5"},
        {std::string(kHead) + "prompts: [\n", "line"},
        {std::string(kHead) + "assistants: *nowhere\n", "unknown anchor"},
        {std::string(kHead) + "assistants: " + std::string(200, '[') + std::string(200, ']') + "\n",
         "nesting deeper than"},
    };
    for (const auto& c : cases) {
        const std::string error = read_error(c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n=> " << error;
    }
}

TEST(ExportDocumentTest, AliasesCannotBlowAShortTextUpIntoAHugeDocument) {
    // One 64 KB text named by 2,000 versions: 128 MB from a text of 100 KB.
    std::string text(kHead);
    text.append("big: &big '").append(64 * 1024, 'x').append("'\nprompts:\n- name: P\n  versions:\n");
    for (int j = 0; j < 2000; ++j) text.append("  - {version_number: 1, content: *big}\n");
    EXPECT_NE(read_error(text).find("expands beyond"), std::string::npos);
}

TEST(ExportDocumentTest, ConflictResolutionIgnoresCaseButNotBlanks) {
    EXPECT_EQ(conflict_resolution_from_str("SKIP"), ConflictResolution::Skip);
    EXPECT_EQ(conflict_resolution_from_str("Rename"), ConflictResolution::Rename);
    EXPECT_EQ(conflict_resolution_from_str("oVeRwRiTe"), ConflictResolution::Overwrite);
    EXPECT_EQ(conflict_resolution_from_str(" skip"), std::nullopt);
    EXPECT_EQ(conflict_resolution_from_str("merge"), std::nullopt);
}

}  // namespace
}  // namespace lanternix::domain
