// The export and import commands on real stores in a temporary home: what `validate_import` says of
// a document against what `execute_import` then does with it.

#include <gtest/gtest.h>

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

// Every item the import refuses by the entity rules is an error of the validation, with the same
// cause; a document the validation passes imports whole.
TEST_F(ExportCommandsTest, ValidationReportsEveryItemTheImportWillRefuse) {
    const std::string versions = "  versions:\n  - {version_number: 1, content: x}\n";
    const std::string prompt = "prompts:\n- name: P\n" + versions;
    std::string many_steps = "  steps:\n";
    for (int i = 0; i < 51; ++i) many_steps += "  - {order: " + std::to_string(i) + ", prompt_name: P}\n";
    struct Case {
        std::string what;
        std::string items;
        std::string refused_item;  // how the validation names the refused item
    };
    const std::vector<Case> cases = {
        {"assistant description of 501 bytes", "assistants:\n- name: A\n  description: " + std::string(501, 'd') + "\n",
         "Assistant 'A'"},
        {"assistant name of 101 bytes", "assistants:\n- name: " + std::string(101, 'n') + "\n",
         "Assistant '" + std::string(101, 'n') + "'"},
        {"assistant temperature above 2", "assistants:\n- name: A\n  temperature: 2.5\n", "Assistant 'A'"},
        {"assistant output maximum below 256", "assistants:\n- name: A\n  max_tokens: 100\n", "Assistant 'A'"},
        {"assistant system prompt of 4001 bytes",
         "assistants:\n- name: A\n  system_prompt: " + std::string(4001, 's') + "\n", "Assistant 'A'"},
        {"prompt name of 101 bytes", "prompts:\n- name: " + std::string(101, 'p') + "\n" + versions,
         "Prompt '" + std::string(101, 'p') + "'"},
        {"prompt description of 501 bytes",
         "prompts:\n- name: P\n  description: " + std::string(501, 'd') + "\n" + versions, "Prompt 'P'"},
        {"empty version content", "prompts:\n- name: P\n  versions:\n  - {version_number: 1, content: ''}\n",
         "Prompt 'P'"},
        {"flow of 51 steps", prompt + "flows:\n- name: F\n" + many_steps, "Flow 'F'"},
        {"flow description of 501 bytes",
         prompt + "flows:\n- name: F\n  description: " + std::string(501, 'd') +
             "\n  steps:\n  - {order: 0, prompt_name: P}\n",
         "Flow 'F'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportCommandsContext context(home.path() / ("user-" + std::to_string(&c - cases.data())));
        const std::string text = std::string(kHead) + c.items;

        auto validation = validate_import(context, text);
        ASSERT_TRUE(validation) << validation.error().message();
        EXPECT_FALSE(validation->is_valid);
        ASSERT_EQ(validation->errors.size(), 1u) << ::testing::PrintToString(validation->errors);
        const std::string& reported = validation->errors[0];
        EXPECT_EQ(reported.rfind(c.refused_item + " cannot be imported: ", 0), 0u) << reported;

        auto result = execute_import(context, text, "skip");
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_FALSE(result->success);
        ASSERT_EQ(result->errors.size(), 1u) << ::testing::PrintToString(result->errors);
        EXPECT_EQ(reported.substr(reported.find(" cannot be imported: ") + 21),
                  result->errors[0].substr(result->errors[0].find("': ") + 3));
    }

    // The limits themselves pass and import.
    ExportCommandsContext context(home.path() / "limits");
    const std::string text = std::string(kHead) + "assistants:\n- name: " + std::string(100, 'n') +
                             "\n  description: " + std::string(500, 'd') + "\n  temperature: 2\n  max_tokens: 256\n" +
                             prompt;
    auto validation = validate_import(context, text);
    ASSERT_TRUE(validation);
    EXPECT_TRUE(validation->is_valid) << ::testing::PrintToString(validation->errors);
    auto result = execute_import(context, text, "skip");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << ::testing::PrintToString(result->errors);
    EXPECT_EQ(result->assistants_imported, 1u);
}

}  // namespace
}  // namespace lanternix::commands
