// The library services on real stores in a temporary home: what they write and what they leave
// when a store refuses, the order of their checks, and test runs against the fake model endpoint.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "application/services/assistant_service.hpp"
#include "application/services/prompt_service.hpp"
#include "application/services/test_runner_service.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::application {
namespace {

namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;
using namespace std::chrono_literals;

// The CommandError the interface would receive, as its JSON text.
template <class T>
std::string error_json(const AppResult<T>& r) {
    // The plain text is never valid JSON, so a test can tell success from every dumped error. An
    // unexpected success then shows up as a mismatch against the expected JSON instead of a crash
    // on reading an error that is not there.
    if (r) return "no error";
    return CommandError(r.error()).to_json().dump();
}

// Holds the stores and builds services from them on demand. A test can therefore check a service's
// answer against what the store itself reports, or change a store behind the service's back.
class LibraryServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        prompts = repos::SqlitePromptRepository::create().value();
        flows = repos::SqliteFlowRepository::create().value();
        assistants = repos::SqliteAssistantRepository::create().value();
        test_cases = repos::SqliteTestCaseRepository::create().value();
        conversations = std::make_shared<storage::FileConversationRepository>(
            storage::FileConversationRepository::create(home.path() / "conversations").value());
    }

    // Each call builds a new service on the same shared stores, so what one instance writes is
    // there for the next. The tests rely on this when they chain calls on temporaries.
    PromptService prompt_service() { return PromptService(prompts, flows); }
    AssistantService assistant_service() { return AssistantService(assistants, prompts, flows, conversations); }

    // Runs SQL on "prompts.db" on a connection of the test's own.
    void sql(std::string_view statement) {
        // A trigger made here is part of the database's schema, not of this connection, so it also
        // fires on writes the repository makes through its own. A failed ASSERT only leaves this
        // helper: the test is marked failed, but its body goes on.
        auto c = storage::Connection::open(prompts->db_path());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->execute_batch(statement)) << statement;
    }

    // Returns the conversation as read back from the store, not the local object. The save is
    // checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    domain::Conversation bound_conversation(const std::string& id, const std::string& assistant_id) {
        auto c = domain::Conversation::create(id);
        c.assistant_id = assistant_id;
        EXPECT_TRUE(conversations->save(c));
        return *conversations->find_by_id(id).value();
    }

    // Declared first so that it is built before the stores and destroyed after them. Members go in
    // reverse order, so the directory outlives the repositories that keep files in it.
    testing::TempHome home;
    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<repos::SqliteTestCaseRepository> test_cases;
    std::shared_ptr<storage::FileConversationRepository> conversations;
};

TEST_F(LibraryServicesTest, CreatePromptChecksTheContentBeforeWritingAndWritesBothOrNeither) {
    auto service = prompt_service();
    // A refused first version leaves no prompt behind, so the same name can be used again.
    EXPECT_EQ(
        error_json(service.create_prompt("Writer", std::nullopt, "")),
        R"({"data":{"field":"content","message":"Invalid input for content: Prompt content cannot be empty"},"type":"Validation"})");
    // The list is read from the repository rather than through the service, so a prompt row left
    // over from the refused call would show up here.
    EXPECT_TRUE(prompts->list_prompts()->empty());

    // A store that refuses the version keeps no prompt either.
    sql("CREATE TRIGGER refuse_versions BEFORE INSERT ON prompt_versions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The content is valid this time, so the call gets past the service's checks and fails in the
    // store. The trigger refuses only the version row, so a prompt written on its own would
    // survive and fail the empty-list check below.
    auto refused = service.create_prompt("Writer", std::nullopt, "Hello");
    EXPECT_EQ(
        error_json(refused),
        R"({"data":{"field":null,"message":"Storage error: Database error: SQLite error: refused"},"type":"Validation"})");
    EXPECT_TRUE(prompts->list_prompts()->empty());
    // The trigger would refuse every later version too, so it has to go before the create that is
    // meant to succeed.
    sql("DROP TRIGGER refuse_versions;");

    // The name is stored trimmed, and a description of nothing but spaces is stored as none, not
    // as an empty text.
    auto created = service.create_prompt("  Writer ", "  ", "Hello");
    ASSERT_TRUE(created) << error_json(created);
    EXPECT_EQ(created->name(), "Writer");
    EXPECT_EQ(created->description(), std::nullopt);
    auto versions = prompts->get_versions(created->id()).value();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].version_number(), 1u);
    EXPECT_EQ(versions[0].content(), "Hello");
    // The name stays taken, without regard to ASCII letter case.
    EXPECT_EQ(error_json(service.create_prompt("WRITER", std::nullopt, "x")),
              R"({"data":{"field":null,"message":"Prompt name 'WRITER' already exists"},"type":"Validation"})");
}

// A new version of a prompt this library does not hold (another user's id) is not found; a prompt
// that is there without any version gets version 1.
TEST_F(LibraryServicesTest, ANewVersionOfAPromptThatIsNotThereIsNotFound) {
    auto service = prompt_service();
    EXPECT_EQ(
        error_json(service.create_version("someone-elses", "Hello")),
        R"({"data":{"item":"Prompt not found: someone-elses","message":"Not found: Prompt not found: someone-elses"},"type":"NotFound"})");
    // Looks past the error for a stray row: the refused call must not leave a version that belongs
    // to no prompt.
    EXPECT_TRUE(prompts->get_versions(domain::LocalPromptId("someone-elses")).value().empty());

    // Saved straight through the repository, because the service's create_prompt would write
    // version 1 along with the prompt and the case without versions could not arise.
    auto bare = domain::Prompt::create("Bare", std::nullopt).value();
    ASSERT_TRUE(prompts->save_prompt(bare));
    auto first = service.create_version(bare.id().as_str(), "Hello");
    ASSERT_TRUE(first) << error_json(first);
    EXPECT_EQ(first->version_number(), 1u);
    // Numbers follow on from the versions already there: none gives 1, then 1 gives 2.
    EXPECT_EQ(service.create_version(bare.id().as_str(), "Again").value().version_number(), 2u);
}

// A mock run's answer is held to what a test case's own mock answer may be, an empty one included:
// past it the run is refused, naming the limit, and nothing is stored or sent back.
TEST_F(LibraryServicesTest, AMockAnswerPastATestCasesLimitIsRefused) {
    TestRunnerService runner(test_cases);
    auto test_case =
        runner.create_test_case_for_prompt("p-1", {"Greets", std::nullopt, "Say hello", "A greeting", "Hello"}).value();
    // Each "é" takes two bytes in UTF-8, so this text has 100,000 characters but 200,000 bytes. It
    // is accepted only if the limit counts characters; a count of bytes would refuse it.
    std::string wide;
    for (int i = 0; i < 100'000; ++i) wide += "é";
    // A case without a refusal must run and be stored; one with a refusal must give exactly that
    // error text.
    struct Case {
        const char* name;
        std::string mock;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"100,000 characters of two bytes", wide, std::nullopt},
        {"one character more", wide + "x",
         R"({"data":{"field":"mock_response","message":"Invalid length for mock_response: expected at most 100000, got 100001"},"type":"Validation"})"},
        {"1 MiB", std::string(1u << 20, 'm'),
         R"({"data":{"field":"mock_response","message":"Invalid length for mock_response: expected at most 100000, got 1048576"},"type":"Validation"})"},
    };
    // Counts the accepted runs only. It goes 1, 2, 2, 2 over the four cases, and comparing it with
    // the store after each one shows that a refused answer adds no run.
    std::uint64_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runner.run_test_with_mock(test_case.id().as_str(), c.mock, true);
        if (c.refusal) {
            EXPECT_EQ(error_json(run), *c.refusal);
        } else {
            ASSERT_TRUE(run) << error_json(run);
            EXPECT_EQ(run->actual_output, c.mock);
            ++runs;
        }
        EXPECT_EQ(test_cases->run_count(test_case.id()).value(), runs);
    }
}

TEST_F(LibraryServicesTest, UpdateAssistantAppliesLinksAfterClearFlagsAndKeepsTheStrategyNumbers) {
    auto service = assistant_service();
    // Creating a prompt already writes its version 1, so the v1 made two lines below is the second
    // version of p1, with the text "one again".
    auto p1 = prompt_service().create_prompt("P1", std::nullopt, "one").value();
    auto p2 = prompt_service().create_prompt("P2", std::nullopt, "two").value();
    auto v1 = prompt_service().create_version(p1.id().as_str(), "one again").value();
    auto flow = prompt_service().create_flow("F", std::nullopt, {{0, p1.id().as_str(), std::nullopt}}).value();

    auto a = service
                 .create_assistant({.name = "Writer",
                                    .prompt_id = p1.id().as_str(),
                                    .prompt_version_id = v1.id().as_str(),
                                    .enable_context_injection = true})
                 .value();
    EXPECT_EQ(a.prompt_version_id(), v1.id());

    // A prompt alone replaces the pinned version by none.
    a = service.update_assistant({.id = a.id().as_str(), .prompt_id = p2.id().as_str()}).value();
    // The pinned v1 belongs to p1. Keeping it after the switch to p2 would leave the assistant
    // pinned to a version of a prompt it no longer uses.
    EXPECT_EQ(a.prompt_id(), p2.id());
    EXPECT_EQ(a.prompt_version_id(), std::nullopt);
    // A version alone changes nothing.
    a = service.update_assistant({.id = a.id().as_str(), .prompt_version_id = v1.id().as_str()}).value();
    EXPECT_EQ(a.prompt_version_id(), std::nullopt);
    // The new link comes after the clear flag.
    a = service.update_assistant({.id = a.id().as_str(), .prompt_id = p1.id().as_str(), .clear_prompt = true}).value();
    // Were the flag applied last, it would wipe the link given in the same call and this would be
    // none.
    EXPECT_EQ(a.prompt_id(), p1.id());
    // A flow replaces the prompt without any flag; both flags leave it standalone.
    a = service.update_assistant({.id = a.id().as_str(), .flow_id = flow.id().as_str()}).value();
    EXPECT_EQ(a.prompt_id(), std::nullopt);
    EXPECT_EQ(a.flow_id(), flow.id());
    a = service.update_assistant({.id = a.id().as_str(), .clear_prompt = true, .clear_flow = true}).value();
    EXPECT_FALSE(a.prompt_id() || a.flow_id());

    // Taken before the change, then altered in the strategy alone. Comparing the whole value below
    // catches any number that the switch of type resets to a default.
    auto before = a.context_strategy();
    a = service.update_assistant({.id = a.id().as_str(), .context_strategy_type = "ai_summarization"}).value();
    EXPECT_EQ(a.context_strategy().strategy, domain::ContextStrategy::AISummarization);
    before.strategy = domain::ContextStrategy::AISummarization;
    EXPECT_EQ(a.context_strategy(), before);
    // What the service returns must also be what it stored, so the row is read back and compared
    // whole.
    EXPECT_EQ(assistants->get_assistant(a.id()).value(), a);

    // Several faults: the first in the order of the checks is reported, and nothing is stored.
    auto other = service.create_assistant({.name = "Other"}).value();
    // Three faults at once: a name taken in another letter case, a prompt that does not exist and
    // a temperature above 2. The name is reported, so its check comes before the other two.
    EXPECT_EQ(error_json(service.update_assistant(
                  {.id = a.id().as_str(), .name = "other", .prompt_id = "missing", .temperature = 3.0})),
              R"({"data":{"field":null,"message":"Assistant name 'other' already exists"},"type":"Validation"})");
    EXPECT_EQ(
        error_json(
            service.update_assistant({.id = a.id().as_str(), .temperature = 3.0, .context_strategy_type = "None"})),
        R"({"data":{"field":"temperature","message":"Invalid configuration for temperature: must be between 0 and 2"},"type":"Configuration"})");
    // Neither refused update may leave a part behind, such as the new name without the rest, so
    // the stored row must still equal the last good one.
    EXPECT_EQ(assistants->get_assistant(a.id()).value(), a);
    EXPECT_NE(other.id(), a.id());
}

TEST_F(LibraryServicesTest, DeleteAssistantLeavesNoConversationLockedWhenItFails) {
    auto service = assistant_service();
    auto a = service.create_assistant({.name = "Writer"}).value();
    const std::string id = a.id().as_str();
    bound_conversation("c1", id);
    bound_conversation("c2", id);
    bound_conversation("c3", id);
    bound_conversation("other", "someone-else");
    // Reads every conversation anew from the store and adds up the flags, each counting as 0 or 1.
    // A result of 0 means no lock is left anywhere, whichever conversation was reached first.
    auto locked_before = [&] {
        std::size_t n = 0;
        const auto all = conversations->find_all().value();
        for (const auto& c : all) n += c.locked;
        return n;
    };

    // The second lock cannot be written: the first is undone and the assistant stays.
    int saves = 0;
    // Only the second write fails. The first lock goes through, the second gets the error, and the
    // third write, which takes the first lock back, must succeed for the undo to be seen.
    conversations->set_before_replace_hook([&](const std::filesystem::path&) {
        return ++saves == 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
    EXPECT_NE(error_json(service.delete_assistant(id)), "no error");
    // Taken off before the next step, so that the failure there comes from the trigger alone.
    conversations->set_before_replace_hook({});
    EXPECT_EQ(locked_before(), 0u);
    EXPECT_TRUE(assistants->exists(a.id()).value());

    // The row cannot be removed: every lock is undone.
    sql("CREATE TRIGGER keep_assistants BEFORE DELETE ON assistants BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // Here all the locks are written before the row's removal is refused, so the undo has to cover
    // three conversations, not one.
    EXPECT_EQ(
        error_json(service.delete_assistant(id)),
        R"({"data":{"field":null,"message":"Storage error: Database error: SQLite error: kept"},"type":"Validation"})");
    EXPECT_EQ(locked_before(), 0u);
    EXPECT_TRUE(assistants->exists(a.id()).value());
    sql("DROP TRIGGER keep_assistants;");

    // An earlier lock keeps its reason and name; the others get this assistant's name.
    auto earlier = *conversations->find_by_id("c1").value();
    // Locked by hand under another name, so that a delete which overwrote existing locks would
    // show "Writer" on c1.
    earlier.lock_for_deleted_assistant("Old Name");
    ASSERT_TRUE(conversations->save(earlier));
    ASSERT_TRUE(service.delete_assistant(id));
    EXPECT_FALSE(assistants->exists(a.id()).value());
    const auto all = conversations->find_all().value();
    for (const auto& c : all) {
        SCOPED_TRACE(c.id);
        // "other" is bound to a different assistant, so it must be the only conversation left
        // unlocked.
        EXPECT_EQ(c.locked, c.id != "other");
        if (c.id == "c1") {
            EXPECT_EQ(c.deleted_assistant_name, "Old Name");
        } else if (c.id == "c2" || c.id == "c3") {
            EXPECT_EQ(c.deleted_assistant_name, "Writer");
        }
    }
    // An id that names no assistant still locks what is bound to it, as "Unknown Assistant".
    bound_conversation("orphan", "gone");
    ASSERT_TRUE(service.delete_assistant("gone"));
    EXPECT_EQ(conversations->find_by_id("orphan").value()->deleted_assistant_name, "Unknown Assistant");
}

// Adds a fake model server to the stores and points the OpenAI client at it through the
// environment, so the model runs go through real HTTP without leaving the machine.
class TestRunnerModelTest : public LibraryServicesTest {
protected:
    // Without retries a failing answer reaches the runner at once, and the one scripted 500 in the
    // test stands for one whole run.
    infrastructure::http::ResilientHttpClient client() {
        infrastructure::http::ClientOptions options;
        options.timeout = 60s;
        options.retry_limit = 0;
        return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
    }

    fakes::FakeModelEndpoint endpoint;
    // Declared after the endpoint because it needs that server's address. Both exist before the
    // test body runs, so the adapter is created with the variable already set.
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
};

TEST_F(TestRunnerModelTest, ModelRunsRecordTheAnswerOrTheFailure) {
    auto model = std::make_shared<infrastructure::ai::OpenAIClientAdapter>(client());
    TestRunnerService runner(test_cases, model);
    auto test_case = runner
                         .create_test_case_for_prompt(
                             "p-1", {"Greets", std::nullopt, "Say hello", "A friendly greeting", "Hello there"})
                         .value();

    namespace ev = fakes::model_events;
    // The answer is scripted before the run that asks for it, since the run does not return until
    // the model call is over.
    endpoint.answer_response(ev::response("resp_1", "completed", ev::Json::array({ev::message_item("m", "Hi!")})));
    auto passed = runner.run_test_with_model(test_case.id().as_str());
    ASSERT_TRUE(passed) << error_json(passed);
    // "Hi!" equals none of the texts in the test case, so a model run passes without an exact
    // match.
    EXPECT_EQ(passed->status, domain::TestStatus::Passed);
    EXPECT_EQ(passed->actual_output, "Hi!");
    EXPECT_EQ(endpoint.response_bodies().back()["input"][0]["content"], "Say hello");

    endpoint.answer(fakes::ScriptedAnswer::json(500, R"({"error":"down"})"));
    auto failed = runner.run_test_with_model(test_case.id().as_str());
    // A model failure is a result, not an error of the call: the run comes back with status Error
    // and the failure text, here containing the HTTP status, as its output.
    ASSERT_TRUE(failed) << error_json(failed);
    EXPECT_EQ(failed->status, domain::TestStatus::Error);
    EXPECT_NE(failed->actual_output.find("500"), std::string::npos) << failed->actual_output;

    // Both runs are stored, newest first.
    auto runs = test_cases->get_test_runs(test_case.id()).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], *failed);
    EXPECT_EQ(runs[1], *passed);

    EXPECT_EQ(
        error_json(runner.run_test_with_model("missing")),
        R"({"data":{"item":"Test case not found: missing","message":"Not found: Test case not found: missing"},"type":"NotFound"})");
    // A runner built without a model still serves mock runs but refuses a model run, even for a
    // test case that exists.
    EXPECT_FALSE(TestRunnerService(test_cases).run_test_with_model(test_case.id().as_str()));
    // Still the two runs from above: neither the unknown test case nor the runner without a model
    // stored anything.
    EXPECT_EQ(test_cases->run_count(test_case.id()).value(), 2u);
}

}  // namespace
}  // namespace lanternix::application
