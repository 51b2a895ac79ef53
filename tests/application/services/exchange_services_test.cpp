// Export and import on real stores in a temporary home: a library carried into another library
// whole (names, versions, steps, links, pins), name clashes under each resolution, items that fail
// leaving the library exactly as it was, and an import that ends half-way (the process killed, the
// commit refused) leaving nothing behind.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "application/services/assistant_service.hpp"
#include "application/services/export_service.hpp"
#include "application/services/import_service.hpp"
#include "application/services/prompt_service.hpp"
#include "common/sign_in.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::application {
namespace {

namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;
using domain::ConflictResolution;

// One library: the three stores on "prompts.db" of a directory, and conversations beside it.
struct Library {
    explicit Library(const std::filesystem::path& dir)
        : prompts(repos::SqlitePromptRepository::with_user_dir(dir).value()),
          flows(repos::SqliteFlowRepository::with_user_dir(dir).value()),
          assistants(repos::SqliteAssistantRepository::with_user_dir(dir).value()),
          conversations(std::make_shared<storage::FileConversationRepository>(
              storage::FileConversationRepository::create(dir / "conversations").value())) {}

    PromptService prompt_service() const { return PromptService(prompts, flows); }
    AssistantService assistant_service() const { return AssistantService(assistants, prompts, flows, conversations); }
    ExportService exporter() const { return ExportService(assistants, prompts, flows); }
    ImportService importer() const { return ImportService(assistants, prompts, flows, conversations); }

    domain::ImportResult import_text(const std::string& text, ConflictResolution resolution) const {
        auto document = ImportService::parse_yaml(text);
        if (!document && common::sign_in_ended()) return domain::ImportResult{.success = false, .cancelled = true};
        EXPECT_TRUE(document) << (document ? "" : document.error().display());
        return importer().execute_import(*document, resolution);
    }

    // Every assistant as "name -> prompt name vN | flow name | -", every prompt as "name: numbers
    // and contents", every flow as "name: prompt@version steps": the library by names only.
    std::map<std::string, std::string> by_names() const {
        std::map<std::string, std::string> out;
        auto prompt_name = [&](const std::string& id) {
            return prompts->get_prompt(domain::LocalPromptId(id)).value()->name();
        };
        auto version_number = [&](const std::optional<std::string>& id) {
            if (!id) return std::string("latest");
            return "v" + std::to_string(prompts->get_version(domain::VersionId(*id)).value()->version_number());
        };
        const auto all_prompts = prompts->list_prompts().value();
        for (const auto& p : all_prompts) {
            std::string v;
            auto versions = prompts->get_versions(p.id()).value();
            std::reverse(versions.begin(), versions.end());
            for (const auto& x : versions) v += std::to_string(x.version_number()) + "=" + x.content() + ";";
            out["prompt " + p.name()] = p.description().value_or("") + "|" + v;
        }
        const auto all_flows = flows->list_flows().value();
        for (const auto& f : all_flows) {
            std::string s;
            for (const auto& step : f.steps())
                s += prompt_name(step.prompt_id) + "@" + version_number(step.version_id) + ";";
            out["flow " + f.name()] = s;
        }
        const auto all_assistants = assistants->list_assistants().value();
        for (const auto& a : all_assistants) {
            std::string link = "-";
            if (a.prompt_id()) {
                link = prompt_name(a.prompt_id()->as_str()) + " " +
                       version_number(a.prompt_version_id() ? std::optional(a.prompt_version_id()->as_str())
                                                            : std::nullopt);
            }
            if (a.flow_id()) link = "flow " + flows->get_flow(*a.flow_id()).value()->name();
            out["assistant " + a.name()] = link + " " + a.model().value_or("") + " " +
                                           std::to_string(a.temperature().value_or(-1)) + " " +
                                           std::to_string(a.max_tokens().value_or(0)) + (a.is_favorite() ? " fav" : "");
        }
        return out;
    }

    void sql(std::string_view statement) const {
        auto c = storage::Connection::open(prompts->db_path());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->execute_batch(statement)) << statement;
    }

    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<storage::FileConversationRepository> conversations;
};

class ExchangeServicesTest : public ::testing::Test {
protected:
    testing::TempHome home;
    Library source{home.path() / "ann"};
    Library target{home.path() / "bob"};
};

TEST_F(ExchangeServicesTest, LibraryTravelsWholeWithEveryVersionItsReferencesNeed) {
    auto ps = source.prompt_service();
    auto p = ps.create_prompt("Writer", "Writes", "one").value();
    auto v2 = ps.create_version(p.id().as_str(), "two\n  indented\n").value();
    ps.create_version(p.id().as_str(), "three").value();
    auto q = ps.create_prompt("Checker", std::nullopt, "check").value();
    auto flow = ps.create_flow("Pipeline", "A flow",
                               {{0, q.id().as_str(), std::nullopt}, {1, p.id().as_str(), v2.id().as_str()}})
                    .value();
    auto as = source.assistant_service();
    // The first reference pins version 2, the next wants the latest (3): both travel.
    ASSERT_TRUE(as.create_assistant({.name = "A pinned",
                                     .prompt_id = p.id().as_str(),
                                     .prompt_version_id = v2.id().as_str(),
                                     .model = "m",
                                     .temperature = 0.7,
                                     .max_tokens = 2048}));
    ASSERT_TRUE(as.create_assistant({.name = "B latest", .prompt_id = p.id().as_str()}));
    ASSERT_TRUE(as.create_assistant({.name = "C flow", .flow_id = flow.id().as_str()}));
    auto fav = as.create_assistant({.name = "D plain", .system_prompt = "Be kind"}).value();
    ASSERT_TRUE(as.toggle_favorite(fav.id().as_str()));

    auto document = source.exporter().export_all_assistants().value();
    ASSERT_EQ(document.prompts.size(), 2u);
    ASSERT_EQ(document.prompts[0].name, "Writer");
    ASSERT_EQ(document.prompts[0].versions.size(), 2u);
    EXPECT_EQ(document.prompts[0].versions[0].version_number, 2u);
    EXPECT_EQ(document.prompts[0].versions[1].version_number, 3u);
    auto text = ExportService::to_yaml(document).value();

    auto result = target.import_text(text, ConflictResolution::Skip);
    EXPECT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.assistants_imported, 4u);
    EXPECT_EQ(result.prompts_imported, 2u);
    EXPECT_EQ(result.flows_imported, 1u);

    auto expected = source.by_names();
    // Version 1 was needed by no reference and stays behind.
    expected["prompt Writer"] = "Writes|2=two\n  indented\n;3=three;";
    EXPECT_EQ(target.by_names(), expected);

    // Imported again with Skip: every item is skipped, and none counts as imported.
    auto again = target.import_text(text, ConflictResolution::Skip);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.skipped, 7u);
    EXPECT_EQ(again.assistants_imported + again.prompts_imported + again.flows_imported, 0u);
    EXPECT_EQ(target.by_names(), expected);
}

TEST_F(ExchangeServicesTest, ClashesAreFoundByTheStoredNameAndResolvedAsChosen) {
    auto ps = target.prompt_service();
    auto local = ps.create_prompt("Report", std::nullopt, "local").value();
    ps.create_prompt("Report (1)", std::nullopt, "taken").value();
    const std::string doc =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: assistant\n"
        "assistant:\n  name: Reader\n  prompt_name: ' Report '\n"
        "prompts:\n- name: ' Report '\n  versions:\n  - version_number: 1\n    content: imported\n";

    // Skip: the blank-wrapped name meets the local prompt; only skipped, and the assistant uses it.
    auto skipped = target.import_text(doc, ConflictResolution::Skip);
    EXPECT_TRUE(skipped.success) << ::testing::PrintToString(skipped.errors);
    EXPECT_EQ(skipped.skipped, 1u);
    EXPECT_EQ(skipped.prompts_imported, 0u);
    EXPECT_EQ(target.assistants->get_assistant_by_name("Reader").value()->prompt_id(), local.id());

    // Rename: the first free "Report (n)".
    target.assistant_service()
        .delete_assistant(target.assistants->get_assistant_by_name("Reader").value()->id().as_str())
        .value();
    auto renamed = target.import_text(doc, ConflictResolution::Rename);
    EXPECT_TRUE(renamed.success) << ::testing::PrintToString(renamed.errors);
    ASSERT_EQ(renamed.renamed.size(), 1u);
    EXPECT_EQ(renamed.renamed[0], (domain::RenamedEntity{"prompt", " Report ", "Report (2)"}));
    auto report2 = target.prompts->get_prompt_by_name("Report (2)").value();
    ASSERT_TRUE(report2);
    EXPECT_EQ(target.assistants->get_assistant_by_name("Reader").value()->prompt_id(), report2->id());

    // Validation reports the clash under the document's name.
    auto validation = target.importer().validate_import(ImportService::parse_yaml(doc).value()).value();
    EXPECT_EQ(validation.conflicts.prompts, std::vector<std::string>{" Report "});
    EXPECT_EQ(validation.conflicts.assistants, std::vector<std::string>{"Reader"});
    EXPECT_TRUE(validation.is_valid);
}

// Under Rename, an item refused after its new name was chosen is an error only: the report names
// no new name for it, and the name stays free for the next item.
TEST_F(ExchangeServicesTest, ARefusedItemIsNotReportedAsRenamed) {
    auto ps = target.prompt_service();
    auto report = ps.create_prompt("Report", std::nullopt, "local").value();
    ps.create_flow("Chain", std::nullopt, {{0, report.id().as_str(), std::nullopt}}).value();
    target.assistant_service().create_assistant({.name = "Helper"}).value();
    const std::string doc =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
        "assistants:\n- {name: Helper, temperature: 3}\n- {name: Helper, temperature: 0.5}\n"
        "prompts:\n- name: Report\n  versions:\n  - {version_number: 1, content: a}\n"
        "  - {version_number: 1, content: b}\n"
        "flows:\n- name: Chain\n  steps:\n  - {order: 0, prompt_name: Missing}\n";
    auto result = target.import_text(doc, ConflictResolution::Rename);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errors.size(), 3u) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.renamed, (std::vector<domain::RenamedEntity>{{"assistant", "Helper", "Helper (1)"}}));
    EXPECT_EQ(result.assistants_imported, 1u);
    EXPECT_EQ(result.prompts_imported, 0u);
    EXPECT_EQ(result.flows_imported, 0u);
    EXPECT_EQ(result.skipped, 0u);
    EXPECT_EQ(target.assistants->get_assistant_by_name("Helper (1)").value()->temperature(), 0.5);
}

// Many items of one name under Rename: each takes the next free "<name> (n)" (the store compares
// names without regard to the case of ASCII letters), up to the 1000th, and the rest are refused.
// What the names cost grows with the number of items, not with the items times the numbers tried:
// each search for a free name starts where the last one for that name ended. The same holds for
// items written out and for aliases of one item.
TEST_F(ExchangeServicesTest, ItemsOfOneNameCostWhatTheirNumberCosts) {
    target.assistant_service().create_assistant({.name = "same (2)"}).value();
    const std::string head =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\nassistants:\n";
    for (const std::size_t n : {10U, 100U, 1000U, 5000U}) {
        for (const bool aliases : {false, true}) {
            // 5,000 aliases of one record bring in more values than a text of their length holds:
            // refused as the document is read (the export's own test).
            if (aliases && n > 1000) continue;
            SCOPED_TRACE(::testing::Message() << n << (aliases ? " aliases of one item" : " items"));
            std::string doc = head;
            for (std::size_t i = 0; i < n; ++i) {
                if (aliases) {
                    doc += i == 0 ? "- &one {name: Same, model: m}\n" : "- *one\n";
                } else {
                    doc += i % 2 == 0 ? "- {name: Same, model: m}\n" : "- {name: SAME, model: m}\n";
                }
            }
            const auto document = ImportService::parse_yaml(doc);
            ASSERT_TRUE(document) << document.error().display();
            const std::size_t stored = std::min<std::size_t>(n, 1000);  // "same (2)" is taken already
            const std::size_t refused = n - stored;
            const std::size_t bound = 8 * n + 1000;
            const std::string exhausted = "Could not generate unique name after 1000 attempts";

            auto checker = target.importer();
            auto validation = checker.validate_import(*document);
            ASSERT_TRUE(validation) << validation.error().display();
            // One warning for each text the refused items share (one name as written, or two), with
            // how many items it stands for.
            std::size_t warned = 0;
            std::size_t texts = 0;
            for (const std::string& w : validation->warnings) {
                if (w.find(exhausted) == std::string::npos) continue;
                ++texts;
                const auto times = w.rfind(" (");
                warned += w.ends_with(" times)") ? std::stoul(w.substr(times + 2)) : 1;
            }
            EXPECT_EQ(warned, refused);
            EXPECT_LE(texts, aliases ? 1u : 2u);
            EXPECT_LE(checker.name_lookups(), bound);

            auto importer = target.importer();
            auto result = importer.execute_import(*document, ConflictResolution::Rename);
            EXPECT_LE(importer.name_lookups(), bound);
            EXPECT_EQ(result.assistants_imported, stored);
            EXPECT_EQ(result.errors.size(), refused);
            if (!result.errors.empty()) {
                EXPECT_NE(result.errors.back().find(exhausted), std::string::npos) << result.errors.back();
            }
            // The first kept its name; the others took 1, 3, 4, ... ("same (2)" was taken).
            ASSERT_EQ(result.renamed.size(), stored - 1);
            const std::string last = aliases ? "Same" : "SAME";
            EXPECT_EQ(result.renamed[0].new_name, (aliases ? "Same" : "SAME") + std::string(" (1)"));
            EXPECT_EQ(result.renamed[1].new_name, "Same (3)");
            EXPECT_EQ(result.renamed.back(),
                      (domain::RenamedEntity{"assistant", last, fmt::format("{} ({})", last, stored)}));

            // Back to the library the next case starts from.
            const auto stored_now = target.assistants->list_assistants().value();
            for (const auto& a : stored_now) {
                if (a.name() != "same (2)") {
                    ASSERT_TRUE(target.assistants->delete_assistant(a.id()));
                }
            }
        }
    }
}

// A library holds at most the assistants the app lists at once: an import of a document that holds
// more is refused whole (the check says so alone); one that would take the library past the bound
// refuses the assistants it would add beyond it, under each resolution as the check said, and
// imports the rest.
TEST_F(ExchangeServicesTest, AnImportNeverTakesTheLibraryPastItsBound) {
    constexpr std::size_t kBound = 5;
    for (const char* name : {"Kept", "Two", "Three"}) target.assistant_service().create_assistant({.name = name}).value();
    const std::string head =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\nassistants:\n";
    const auto bounded = [&] {
        return ImportService(target.assistants, target.prompts, target.flows, target.conversations, kBound);
    };

    // Six assistants: more than the library may hold, whatever it holds.
    std::string six = head;
    for (int i = 0; i < 6; ++i) six += "- {name: N" + std::to_string(i) + "}\n";
    const auto too_many = ImportService::parse_yaml(six).value();
    const auto refused = bounded().validate_import(too_many).value();
    EXPECT_FALSE(refused.is_valid);
    EXPECT_EQ(refused.errors,
              std::vector<std::string>{"The export holds 6 assistants, more than a library may hold (5)"});
    const auto whole = bounded().execute_import(too_many, ConflictResolution::Rename);
    EXPECT_FALSE(whole.success);
    EXPECT_EQ(whole.errors,
              std::vector<std::string>{"Failed to import: The export holds 6 assistants, more than a library may hold (5)"});
    EXPECT_EQ(target.assistants->count().value(), 3u);

    // "Kept" clashes: Skip and Overwrite add three, Rename four; the library has room for two.
    const auto document = ImportService::parse_yaml(head + "- {name: Kept}\n- {name: A}\n- {name: B}\n- {name: C}\n").value();
    const std::string full = "Domain error: Business rule violated: the library holds 5 assistants, the most it may hold";
    const auto checked = bounded().validate_import(document).value();
    EXPECT_TRUE(checked.is_valid);
    EXPECT_EQ(checked.warnings, (std::vector<std::string>{"Assistant 'B' cannot be imported with Rename: " + full,
                                                          "Assistant 'C' cannot be imported: " + full}));
    struct Case {
        ConflictResolution resolution;
        std::vector<std::string> errors;
        std::size_t imported;
    };
    const Case cases[] = {
        {ConflictResolution::Skip, {"Failed to import assistant 'C': " + full}, 2},
        {ConflictResolution::Overwrite, {"Failed to import assistant 'C': " + full}, 3},
        {ConflictResolution::Rename,
         {"Failed to import assistant 'B': " + full, "Failed to import assistant 'C': " + full},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(domain::display_name(c.resolution));
        const auto result = bounded().execute_import(document, c.resolution);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.assistants_imported, c.imported);
        EXPECT_EQ(target.assistants->count().value(), kBound);
        // Back to the three the next case starts from.
        const auto now = target.assistants->list_assistants().value();
        for (const auto& a : now) {
            if (a.name() != "Kept" && a.name() != "Two" && a.name() != "Three") {
                ASSERT_TRUE(target.assistants->delete_assistant(a.id()));
            }
        }
        if (!target.assistants->get_assistant_by_name("Kept").value()) {
            target.assistant_service().create_assistant({.name = "Kept"}).value();
        }
    }
}

// An import is the work of the sign-in it was made in. Waiting for a database that a long writer of
// this process holds, it waits past the busy time-out, and when its sign-in ends meanwhile it stops
// there: nothing of it stays, and it answers as cancelled.
TEST_F(ExchangeServicesTest, AnImportWhoseSignInEndsWhileItWaitsLeavesNothing) {
    const std::string doc =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
        "assistants:\n- {name: One}\n- {name: Two}\n"
        "prompts:\n- name: Report\n  versions:\n  - {version_number: 1, content: a}\n";
    auto holder = storage::Connection::open(target.prompts->db_path());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
    std::optional<storage::LongWriterScope> holding(std::in_place);

    auto sign_in = std::make_shared<common::SignIn>();
    std::optional<domain::ImportResult> result;
    std::thread importing([&] {
        const common::SignInScope scope(sign_in);
        result = target.import_text(doc, ConflictResolution::Skip);
    });
    sign_in->end();
    importing.join();
    holding.reset();
    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));

    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->assistants_imported + result->prompts_imported, 0u);
    EXPECT_TRUE(target.by_names().empty());

    // In a sign-in that lasts, the same import is stored whole.
    const common::SignInScope lasting(std::make_shared<common::SignIn>());
    auto stored = target.import_text(doc, ConflictResolution::Skip);
    EXPECT_TRUE(stored.success) << ::testing::PrintToString(stored.errors);
    EXPECT_EQ(target.by_names().size(), 3u);
}

// The reading and the check of a document are the work of the sign-in they were made in too: once
// it has ended they answer as cancelled, and a document that does not read is told as such only
// while it lasts.
TEST_F(ExchangeServicesTest, AReadingOrCheckWhoseSignInHasEndedIsCancelled) {
    std::string doc = "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\nassistants:\n";
    for (int i = 0; i < 100; ++i) doc += "- {name: A" + std::to_string(i) + "}\n";
    const auto cancelled = [](const ApplicationError& e) {
        const auto* infra = e.get_if<InfrastructureError>();
        return infra != nullptr && infra->is<InfrastructureError::Cancelled>();
    };
    const auto document = [&] {
        const common::SignInScope lasting(std::make_shared<common::SignIn>());
        return ImportService::parse_yaml(doc).value();
    }();

    auto ended = std::make_shared<common::SignIn>();
    ended->end();
    const common::SignInScope scope(ended);
    for (const std::string& text : {doc, std::string("not: [an export")}) {
        auto read = ImportService::parse_yaml(text);
        ASSERT_FALSE(read);
        EXPECT_TRUE(cancelled(read.error())) << read.error().display();
    }
    for (const bool look_up_library : {true, false}) {
        auto checked = target.importer().validate_import(document, look_up_library);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(cancelled(checked.error())) << checked.error().display();
    }
    EXPECT_TRUE(target.by_names().empty());
}

TEST_F(ExchangeServicesTest, FailingItemsLeaveTheLibraryAsItWas) {
    auto ps = target.prompt_service();
    auto local_prompt = ps.create_prompt("Report", "mine", "local").value();
    auto local = target.assistant_service()
                     .create_assistant({.name = "Helper", .prompt_id = local_prompt.id().as_str(), .temperature = 1.0})
                     .value();
    auto conversation = domain::Conversation::create("conv-1");
    conversation.assistant_id = local.id().as_str();
    ASSERT_TRUE(target.conversations->save(conversation));
    const auto before = target.by_names();

    // A replacement with a value out of range: the local assistant stays, with its id and its link.
    const std::string hot =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: assistant\n"
        "assistant:\n  name: helper\n  temperature: 3\n";
    auto refused = target.import_text(hot, ConflictResolution::Overwrite);
    EXPECT_FALSE(refused.success);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0],
              "Failed to import assistant 'helper': Domain error: Invalid input for 'temperature': expected a number "
              "from 0 to 2, got `3` at line 6 column 16");
    EXPECT_EQ(refused.assistants_imported, 0u);
    EXPECT_EQ(target.assistants->get_assistant_by_name("Helper").value()->id(), local.id());
    EXPECT_FALSE(target.conversations->find_by_id("conv-1").value()->locked);

    // A prompt whose second version the store refuses: neither the new prompt nor any of its
    // versions is stored, and under Overwrite the local prompt stays too.
    target.sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON prompt_versions WHEN NEW.content = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string half =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
        "prompts:\n- name: Report\n  versions:\n  - {version_number: 1, content: good}\n"
        "  - {version_number: 2, content: bad}\n- name: Fresh\n  versions:\n  - {version_number: 1, content: bad}\n";
    for (auto resolution : {ConflictResolution::Overwrite, ConflictResolution::Rename}) {
        auto r = target.import_text(half, resolution);
        EXPECT_EQ(r.errors.size(), 2u) << ::testing::PrintToString(r.errors);
        EXPECT_EQ(r.prompts_imported, 0u);
        EXPECT_EQ(target.by_names(), before);
    }
    EXPECT_FALSE(target.conversations->find_by_id("conv-1").value()->locked);

    // A replacement that goes through: the old assistant's conversations are locked as for a
    // deletion, and the new one stands under the document's spelling.
    const std::string good =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: assistant\n"
        "assistant:\n  name: helper\n  temperature: 0.5\n";
    auto replaced = target.import_text(good, ConflictResolution::Overwrite);
    EXPECT_TRUE(replaced.success) << ::testing::PrintToString(replaced.errors);
    auto now = target.assistants->get_assistant_by_name("HELPER").value();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name(), "helper");
    EXPECT_NE(now->id(), local.id());
    EXPECT_TRUE(target.conversations->find_by_id("conv-1").value()->locked);
}

// Two names of the document that the store takes for one: under Overwrite the second replaces the
// first, and what names the first is linked to the prompt that now holds that name.
TEST_F(ExchangeServicesTest, UnderOverwriteANameWhoseEntityALaterItemReplacedStandsForTheReplacement) {
    const std::string doc =
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
        "assistants:\n- name: Reader\n  prompt_name: Report\n"
        "prompts:\n- name: Report\n  versions:\n  - {version_number: 1, content: first}\n"
        "- name: ' report '\n  versions:\n  - {version_number: 1, content: second}\n"
        "flows:\n- name: Chain\n  steps:\n  - {order: 0, prompt_name: Report, version_number: 1}\n";
    auto validation = target.importer().validate_import(ImportService::parse_yaml(doc).value()).value();
    EXPECT_EQ(validation.warnings, std::vector<std::string>{});

    auto result = target.import_text(doc, ConflictResolution::Overwrite);
    EXPECT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(target.by_names(), (std::map<std::string, std::string>{
                                     {"prompt report", "|1=second;"},
                                     {"flow Chain", "report@v1;"},
                                     {"assistant Reader", "report latest  -1.000000 0"},
                                 }));
}

// A number out of the range the import accepts refuses its item alone, in the same words from the
// validation and from the import: the range, and where the value stands.
TEST_F(ExchangeServicesTest, ANumberOutOfRangeIsRefusedNamingTheRangeAndItsPlace) {
    struct Case {
        std::string line;  // of the assistant "A", at line 6
        std::string reason;
    };
    const std::string temperature =
        "Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got ";
    const std::string max_tokens =
        "Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, got ";
    const std::vector<Case> cases = {
        {"temperature: .nan", temperature + "`.nan` at line 6 column 16"},
        {"temperature: .inf", temperature + "`.inf` at line 6 column 16"},
        {"temperature: -.inf", temperature + "`-.inf` at line 6 column 16"},
        {"temperature: 2.5", temperature + "`2.5` at line 6 column 16"},
        {"temperature: warm", temperature + "`warm` at line 6 column 16"},
        {"temperature: 1e999", temperature + "`1e999` at line 6 column 16"},
        {"max_tokens: -5", max_tokens + "`-5` at line 6 column 15"},
        {"max_tokens: 100", max_tokens + "`100` at line 6 column 15"},
        {"max_tokens: 16385", max_tokens + "`16385` at line 6 column 15"},
        {"max_tokens: 99999999999999999999", max_tokens + "`99999999999999999999` at line 6 column 15"},
        {"prompt_version_number: -1",
         "Domain error: Invalid input for 'prompt_version_number': expected a whole number from 0 to 4294967295, got "
         "`-1` at line 6 column 26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string doc =
            "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
            "assistants:\n- name: A\n  " +
            c.line + "\n- name: B\n  temperature: 2\n  max_tokens: 16384\n";
        auto v = target.importer().validate_import(ImportService::parse_yaml(doc).value()).value();
        EXPECT_TRUE(v.is_valid);
        EXPECT_EQ(v.warnings, std::vector<std::string>{"Assistant 'A' cannot be imported: " + c.reason});
        auto r = target.import_text(doc, ConflictResolution::Skip);
        EXPECT_EQ(r.errors, std::vector<std::string>{"Failed to import assistant 'A': " + c.reason});
        EXPECT_EQ(r.assistants_imported, 1u);
        ASSERT_TRUE(target.assistants->delete_assistant(target.assistants->get_assistant_by_name("B").value()->id()));
    }
}

TEST_F(ExchangeServicesTest, ValidationListsDefectsAndWarnsAboutOtherVersions) {
    const std::string doc =
        "lanternix_version: 1.0.0\nexport_date: 2025-01-01T00:00:00Z\nexport_type: assistant\n"
        "assistants:\n- name: ignored\n  prompt_name: nowhere\n"
        "prompts:\n- name: '   '\n  versions: []\n"
        "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: summary}\n";
    auto v = target.importer().validate_import(ImportService::parse_yaml(doc).value()).value();
    // Only the missing assistant makes the document invalid; the items the import will refuse, and
    // a prompt it imports without versions, are named among the warnings.
    EXPECT_FALSE(v.is_valid);
    EXPECT_EQ(v.errors, std::vector<std::string>{"Export type is 'assistant' but no assistant found"});
    EXPECT_EQ(v.warnings,
              (std::vector<std::string>{
                  "Export version 1.0.0 may not be fully compatible with current version 1.0",
                  "Prompt '   ' has no versions",
                  "Prompt '   ' cannot be imported: Domain error: Invalid input for 'name': Prompt name cannot be empty",
                  "Flow 'F' cannot be imported: Not found: Prompt 'summary' not found in import"}));

    auto ok = target.importer()
                  .validate_import(ImportService::parse_yaml("lanternix_version: 1.0.0\nexport_date: "
                                                             "2025-01-01T00:00:00Z\nexport_type: library\n")
                                       .value())
                  .value();
    EXPECT_TRUE(ok.is_valid);
    EXPECT_EQ(ok.warnings.size(), 1u);

    // A version of 4 MiB is quoted by its start and its length, and so is a long name.
    const std::string version(std::size_t{4} << 20, '9');
    const std::string name(std::size_t{1} << 20, 'n');
    auto long_values = target.importer()
                           .validate_import(ImportService::parse_yaml("lanternix_version: '" + version +
                                                                      "'\nexport_date: 2025-01-01T00:00:00Z\n"
                                                                      "export_type: library\nprompts:\n- name: " +
                                                                      name + "\n  versions: []\n")
                                                .value())
                           .value();
    const std::string quoted_name = std::string(200, 'n') + "\u2026 (1048576 bytes)";
    EXPECT_EQ(long_values.warnings,
              (std::vector<std::string>{
                  "Export version " + std::string(200, '9') +
                      "\u2026 (4194304 bytes) may not be fully compatible with current version 1.0",
                  "Prompt '" + quoted_name + "' has no versions",
                  "Prompt '" + quoted_name +
                      "' cannot be imported: Domain error: Invalid length for 'name': expected between 1 and 100, got "
                      "1048576"}));
}

// An assistant store that ends the process as a kill does when the import comes to write its first
// assistant, that is after the prompts and flows of the document were written.
class KillingAssistantStore final : public domain::AssistantRepository {
public:
    explicit KillingAssistantStore(std::shared_ptr<domain::AssistantRepository> inner) : inner_(std::move(inner)) {}

    DomainResult<void> replace_assistant(const std::optional<domain::LocalAssistantId>& replaced,
                                         const domain::Assistant& assistant) override {
        ::raise(SIGKILL);
        return inner_->replace_assistant(replaced, assistant);
    }
    DomainResult<void> save_assistant(const domain::Assistant& assistant) override {
        ::raise(SIGKILL);
        return inner_->save_assistant(assistant);
    }
    DomainResult<std::shared_ptr<domain::WriteBatch>> write_batch() override { return inner_->write_batch(); }
    DomainResult<std::vector<domain::Assistant>> list_assistants() override { return inner_->list_assistants(); }
    DomainResult<std::optional<domain::Assistant>> get_assistant(const domain::LocalAssistantId& id) override {
        return inner_->get_assistant(id);
    }
    DomainResult<std::optional<domain::Assistant>> get_assistant_by_name(std::string_view name) override {
        return inner_->get_assistant_by_name(name);
    }
    DomainResult<void> delete_assistant(const domain::LocalAssistantId& id) override {
        return inner_->delete_assistant(id);
    }
    DomainResult<bool> name_exists(std::string_view name,
                                   const std::optional<domain::LocalAssistantId>& exclude) override {
        return inner_->name_exists(name, exclude);
    }
    DomainResult<std::vector<domain::Assistant>> find_by_prompt(const domain::LocalPromptId& id) override {
        return inner_->find_by_prompt(id);
    }
    DomainResult<std::vector<domain::Assistant>> find_by_flow(const domain::FlowId& id) override {
        return inner_->find_by_flow(id);
    }
    DomainResult<std::optional<domain::Assistant>> get_default() override { return inner_->get_default(); }
    DomainResult<void> set_default(const domain::LocalAssistantId& id) override { return inner_->set_default(id); }
    DomainResult<void> clear_default() override { return inner_->clear_default(); }

private:
    std::shared_ptr<domain::AssistantRepository> inner_;
};

constexpr std::string_view kOverwriting =
    "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
    "assistants:\n- name: Helper\n  prompt_name: Report\n  temperature: 0.2\n- name: Newcomer\n"
    "prompts:\n- name: Report\n  versions:\n  - {version_number: 1, content: theirs}\n"
    "- name: Fresh\n  versions:\n  - {version_number: 1, content: new}\n";

// A library with the prompt "Report" and the assistant "Helper" linked to it, by names.
std::map<std::string, std::string> make_local_library(const std::filesystem::path& dir) {
    Library lib(dir);
    auto local = lib.prompt_service().create_prompt("Report", "mine", "local").value();
    EXPECT_TRUE(lib.assistant_service().create_assistant({.name = "Helper", .prompt_id = local.id().as_str()}));
    return lib.by_names();
}

TEST(ExchangeImportEndTest, AnImportKilledHalfWayLeavesTheLibraryAsItWas) {
    testing::TempHome home;
    const auto dir = home.path() / "bob";
    // The stores of the set-up are gone before the child starts: it opens its own connections.
    const auto before = make_local_library(dir);
    ASSERT_EQ(before.at("assistant Helper").substr(0, 13), "Report latest");

    // Killed with the prompts written under Overwrite: had they stood, "Helper" would have lost
    // its prompt, which the import replaced.
    EXPECT_EXIT(
        {
            Library lib(dir);
            ImportService importer(std::make_shared<KillingAssistantStore>(lib.assistants), lib.prompts, lib.flows,
                                   lib.conversations);
            (void)importer.execute_import(ImportService::parse_yaml(kOverwriting).value(),
                                          ConflictResolution::Overwrite);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    EXPECT_EQ(Library(dir).by_names(), before);
}

TEST(ExchangeImportEndTest, AnImportWhoseCommitIsRefusedImportsNothingAndSaysSo) {
    testing::TempHome home;
    const auto dir = home.path() / "bob";
    const auto before = make_local_library(dir);
    Library lib(dir);
    // A deferred foreign key that only the commit checks: every assistant written breaks it.
    lib.sql(
        "CREATE TABLE audit_parent (id TEXT PRIMARY KEY);"
        "CREATE TABLE audit (parent TEXT REFERENCES audit_parent(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER audited AFTER INSERT ON assistants BEGIN INSERT INTO audit VALUES ('none'); END;");

    auto result = lib.import_text(std::string(kOverwriting), ConflictResolution::Overwrite);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.prompts_imported + result.assistants_imported, 0u);
    ASSERT_EQ(result.errors.size(), 1u) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.errors[0].rfind("Failed to import: ", 0), 0u) << result.errors[0];
    EXPECT_NE(result.errors[0].find("FOREIGN KEY constraint failed"), std::string::npos) << result.errors[0];
    EXPECT_EQ(lib.by_names(), before);

    // The stores write on their own again afterwards.
    lib.sql("DROP TRIGGER audited;");
    auto again = lib.import_text(std::string(kOverwriting), ConflictResolution::Overwrite);
    EXPECT_TRUE(again.success) << ::testing::PrintToString(again.errors);
    EXPECT_EQ(lib.by_names().at("prompt Fresh"), "|1=new;");
}

}  // namespace
}  // namespace lanternix::application
