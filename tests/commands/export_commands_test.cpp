// The export and import commands on real stores in a temporary home: what `validate_import` says of
// a document against what `execute_import` then does with it.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "commands/export.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::commands {
namespace {

namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;

class ExportCommandsContext final : public ExportContext {
public:
    explicit ExportCommandsContext(const std::filesystem::path& dir)
        : prompts(repos::SqlitePromptRepository::with_user_dir(dir).value()),
          flows(repos::SqliteFlowRepository::with_user_dir(dir).value()),
          assistants(repos::SqliteAssistantRepository::with_user_dir(dir).value()),
          conversations(std::make_shared<storage::FileConversationRepository>(
              storage::FileConversationRepository::create(dir / "conversations").value())) {}

    CommandResult<std::string> require_auth() const override { return std::string("user-1"); }
    bool is_user_authenticated() const override { return true; }
    application::ExportService create_export_service() const override {
        return application::ExportService(assistants, prompts, flows);
    }
    application::ImportService create_import_service() const override {
        return application::ImportService(assistants, prompts, flows, conversations);
    }

    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<storage::FileConversationRepository> conversations;
};

constexpr std::string_view kHead =
    "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n";

class ExportCommandsTest : public ::testing::Test {
protected:
    testing::TempHome home;
};

// "<Kind> '<name>': <reason>" of a validation warning ("<Kind> '<name>' cannot be imported: <reason>")
// or of an import error ("Failed to import <kind> '<name>': <reason>"); empty for any other text.
std::string refused_item(const std::string& text) {
    static constexpr std::string_view kWarned = " cannot be imported: ";
    static constexpr std::string_view kFailed = "Failed to import ";
    if (auto at = text.find(kWarned); at != std::string::npos) {
        return text.substr(0, at) + ": " + text.substr(at + kWarned.size());
    }
    if (text.rfind(kFailed, 0) == 0) {
        std::string rest = text.substr(kFailed.size());
        if (!rest.empty()) rest[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (auto at = rest.find("': "); at != std::string::npos) return rest.substr(0, at + 1) + rest.substr(at + 1);
    }
    return {};
}

std::vector<std::string> refused_items(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        if (auto item = refused_item(text); !item.empty()) out.push_back(std::move(item));
    }
    return out;
}

// A document of good items and refused ones is valid: the validation names each item the import
// will refuse, with the reason the import then gives, and the import takes the rest.
TEST_F(ExportCommandsTest, MixedDocumentsWarnOfEachItemTheImportWillRefuseAndImportTheRest) {
    const std::string versions = "  versions:\n  - {version_number: 1, content: x}\n";
    const std::string keeper = "assistants:\n- name: Keeper\n";
    const std::string prompt = "prompts:\n- name: P\n" + versions;
    const std::string long_prompt = "- name: Bad\n  description: " + std::string(501, 'd') + "\n" + versions;
    std::string many_steps = "  steps:\n";
    for (int i = 0; i < 51; ++i) many_steps += "  - {order: " + std::to_string(i) + ", prompt_name: P}\n";
    struct Case {
        std::string what;
        std::string items;
        std::vector<std::string> refused;  // "<Kind> '<name>': " and the start of the reason
        std::array<std::uint32_t, 3> imported;  // assistants, prompts, flows
    };
    const std::vector<Case> cases = {
        {"assistant description of 600 characters",
         keeper + "- name: Bread Buddy\n  description: " + std::string(600, 'd') + "\n",
         {"Assistant 'Bread Buddy': Domain error: Invalid length for 'description'"}, {1, 0, 0}},
        {"assistant name of 101 bytes", keeper + "- name: " + std::string(101, 'n') + "\n",
         {"Assistant '" + std::string(101, 'n') + "': Domain error: Invalid length for 'name'"}, {1, 0, 0}},
        {"assistant temperature above 2", keeper + "- name: A\n  temperature: 2.5\n",
         {"Assistant 'A': Domain error: Invalid configuration for 'temperature'"}, {1, 0, 0}},
        {"assistant output maximum below 256", keeper + "- name: A\n  max_tokens: 100\n",
         {"Assistant 'A': Domain error: Invalid configuration for 'max_tokens'"}, {1, 0, 0}},
        {"assistant system prompt of 4001 bytes", keeper + "- name: A\n  system_prompt: " + std::string(4001, 's') + "\n",
         {"Assistant 'A': Domain error: Invalid length for 'system_prompt'"}, {1, 0, 0}},
        {"assistant with a blank name", keeper + "- name: '  '\n",
         {"Assistant '  ': Domain error: Invalid input for 'name'"}, {1, 0, 0}},
        {"prompt name of 101 bytes", keeper + prompt + "- name: " + std::string(101, 'p') + "\n" + versions,
         {"Prompt '" + std::string(101, 'p') + "': Domain error: Invalid length for 'name'"}, {1, 1, 0}},
        {"prompt description of 501 bytes", keeper + prompt + long_prompt,
         {"Prompt 'Bad': Domain error: Invalid length for 'description'"}, {1, 1, 0}},
        {"empty version content", keeper + prompt + "- name: Q\n  versions:\n  - {version_number: 1, content: ''}\n",
         {"Prompt 'Q': Domain error: Invalid input for 'content'"}, {1, 1, 0}},
        {"two versions of one prompt with the same number",
         keeper + prompt + "- name: Twice\n  versions:\n  - {version_number: 2, content: a}\n"
                           "  - {version_number: 2, content: b}\n",
         {"Prompt 'Twice': Domain error: Invalid input for 'versions': version number 2 occurs more than once"},
         {1, 1, 0}},
        {"flow of 51 steps", keeper + prompt + "flows:\n- name: F\n" + many_steps,
         {"Flow 'F': Domain error: Invalid length for 'steps'"}, {1, 1, 0}},
        {"flow without steps", keeper + prompt + "flows:\n- name: F\n  steps: []\n",
         {"Flow 'F': Domain error: Invalid input for 'steps'"}, {1, 1, 0}},
        {"flow description of 501 bytes",
         keeper + prompt + "flows:\n- name: F\n  description: " + std::string(501, 'd') +
             "\n  steps:\n  - {order: 0, prompt_name: P}\n",
         {"Flow 'F': Domain error: Invalid length for 'description'"}, {1, 1, 0}},
        {"flow using a refused prompt",
         keeper + prompt + long_prompt + "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: P}\n"
                                         "  - {order: 1, prompt_name: Bad, version_number: 1}\n",
         {"Prompt 'Bad': Domain error: Invalid length for 'description'",
          "Flow 'F': Not found: Prompt 'Bad' not found in import"},
         {1, 1, 0}},
        {"flow using a prompt the document lacks",
         keeper + prompt + "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: Elsewhere}\n",
         {"Flow 'F': Not found: Prompt 'Elsewhere' not found in import"}, {1, 1, 0}},
        {"assistant using a refused prompt",
         keeper + "- name: Linked\n  prompt_name: Bad\n  prompt_version_number: 1\n" + prompt + long_prompt,
         {"Prompt 'Bad': Domain error: Invalid length for 'description'",
          "Assistant 'Linked': Not found: Prompt 'Bad' not found in import"},
         {1, 1, 0}},
        {"assistant using the flow of a prompt with repeated versions",
         keeper + "- name: Linked\n  flow_name: F\n" + prompt +
             "- name: Twice\n  versions:\n  - {version_number: 1, content: a}\n  - {version_number: 1, content: b}\n"
             "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: Twice}\n",
         {"Prompt 'Twice': Domain error: Invalid input for 'versions': version number 1 occurs more than once",
          "Flow 'F': Not found: Prompt 'Twice' not found in import",
          "Assistant 'Linked': Not found: Flow 'F' not found in import"},
         {1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportCommandsContext context(home.path() / ("user-" + std::to_string(&c - cases.data())));
        const std::string text = std::string(kHead) + c.items;

        auto validation = validate_import(context, text);
        ASSERT_TRUE(validation) << validation.error().message();
        EXPECT_TRUE(validation->is_valid) << ::testing::PrintToString(validation->errors);
        EXPECT_TRUE(validation->errors.empty());
        const auto warned = refused_items(validation->warnings);
        ASSERT_EQ(warned.size(), c.refused.size()) << ::testing::PrintToString(validation->warnings);
        for (std::size_t i = 0; i < warned.size(); ++i) EXPECT_EQ(warned[i].rfind(c.refused[i], 0), 0u) << warned[i];

        auto result = execute_import(context, text, "skip");
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_FALSE(result->success);
        EXPECT_EQ(refused_items(result->errors), warned);
        EXPECT_EQ(result->errors.size(), warned.size()) << ::testing::PrintToString(result->errors);
        EXPECT_EQ((std::array{result->assistants_imported, result->prompts_imported, result->flows_imported}),
                  c.imported);
        EXPECT_TRUE(context.assistants->get_assistant_by_name("Keeper").value());
    }

    // The limits themselves pass and import.
    ExportCommandsContext context(home.path() / "limits");
    const std::string text = std::string(kHead) + "assistants:\n- name: " + std::string(100, 'n') +
                             "\n  description: " + std::string(500, 'd') + "\n  temperature: 2\n  max_tokens: 256\n" +
                             prompt;
    auto validation = validate_import(context, text);
    ASSERT_TRUE(validation);
    EXPECT_TRUE(validation->is_valid) << ::testing::PrintToString(validation->errors);
    EXPECT_TRUE(validation->warnings.empty()) << ::testing::PrintToString(validation->warnings);
    auto result = execute_import(context, text, "skip");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << ::testing::PrintToString(result->errors);
    EXPECT_EQ(result->assistants_imported, 1u);
}

}  // namespace
}  // namespace lanternix::commands
