// The marketplace service's installs against the fake marketplace, with a real assistant store in
// a temporary directory: what is saved locally, and what is left alone.

#include "application/services/marketplace_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_marketplace_service.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;
using domain::Assistant;
using domain::LocalAssistantId;
using infrastructure::http::ResilientHttpClient;

// Builds a client whose backoff hook answers true at once, so a retried call goes out again
// without sleeping. The retry limit stays at its default here, which matters to a test that
// scripts failures: a single failing answer could be absorbed by a retry.
ResilientHttpClient fast_client() {
    infrastructure::http::ClientOptions options;
    options.timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return ResilientHttpClient::create(std::move(options), {}).value();
}

// Member order carries the setup. The backend must exist before its address goes into
// VEXA_API_BASE, and the variable is set before the service and its client are built. Destruction
// runs in reverse, so the service and the store go before the environment is restored, and the
// temporary directory holding the database goes last.
class MarketplaceServiceTest : public ::testing::Test {
protected:
    // The body runs after the members are constructed, so the catalogue and the store are ready
    // before a test body starts, although the service was built while the store pointer was still
    // null.
    MarketplaceServiceTest() : env_("VEXA_API_BASE", backend.base_url()) {
        marketplace.seed_catalogue();
        store = infrastructure::repositories::SqliteAssistantRepository::with_user_dir(dir.path()).value();
    }

    // An empty optional means the store holds no such assistant, while a failed read ends the test
    // through value(). Tests that call value() on the answer therefore also require that the
    // assistant exists.
    std::optional<Assistant> local(const std::string& id) { return store->get_assistant(LocalAssistantId(id)).value(); }

    fakes::TempDir dir;
    fakes::FakeBackend backend;
    fakes::FakeMarketplaceService marketplace{backend};

private:
    fakes::ScopedEnv env_;

protected:
    std::shared_ptr<infrastructure::repositories::SqliteAssistantRepository> store;
    // The service gets a function instead of the store itself. It reads the member when called,
    // which is why it sees the store that the constructor body assigns later; passing the pointer
    // here would hand over null.
    MarketplaceService service{infrastructure::http::MarketplaceHttpClient(fast_client()),
                               [this]() -> std::shared_ptr<domain::AssistantRepository> { return store; }};
};

// The rename lands between the moment the update request is sent and the moment its answer is
// applied. The service has to apply the new version to the assistant as it stands after the
// answer; saving a copy read before the request would bring the old name back.
TEST_F(MarketplaceServiceTest, UpdateInstallKeepsChangesSavedWhileTheBackendAnswered) {
    auto installed = service.subscribe_assistant("mkt_writer").value();
    marketplace.publish_version("mkt_writer", "Version four.");

    // While the backend answers, the user renames the local assistant.
    const std::string path = "/api/v1/marketplace/browse/mkt_writer/update-install";
    // The handler runs while update_install is still waiting for its answer, so the save inside it
    // falls within the request. It uses EXPECT and not ASSERT because it returns a value, and a
    // failing ASSERT returns nothing.
    backend.handle("POST", path, [&](const fakes::RecordedRequest&) {
        auto renamed = Assistant(*local(installed.local_assistant_id)).set_name("Renamed").value();
        EXPECT_TRUE(store->save_assistant(renamed));
        // The test holds a single install, so the first one is the subscription. Its id is
        // repeated in the answer so that the updated record is the one the local assistant belongs
        // to.
        auto install = marketplace.installs().front();
        nlohmann::json data = {{"id", install.id},
                               {"userId", install.user_id},
                               {"assistantId", "mkt_writer"},
                               {"installedVersionId", "ver_mkt_writer_4"},
                               {"type", "SUBSCRIBE"},
                               {"installedAt", install.installed_at},
                               {"installedVersion",
                                {{"id", "ver_mkt_writer_4"},
                                 {"versionNumber", 4},
                                 {"systemPrompt", "Version four."},
                                 {"createdAt", "c"}}}};
        return fakes::ScriptedAnswer::json(200, nlohmann::json{{"success", true}, {"data", data}}.dump());
    });

    auto updated = service.update_install("mkt_writer", installed.local_assistant_id).value();
    // The previous prompt is the text of version 3, the one replaced locally, and not the new text
    // from the answer.
    EXPECT_EQ(updated.previous_system_prompt, "You are a patient writing coach. Give examples.");
    const auto after = local(installed.local_assistant_id).value();
    EXPECT_EQ(after.name(), "Renamed");
    EXPECT_EQ(after.system_prompt(), "Version four.");
    EXPECT_EQ(after.marketplace_version_number(), 4);
    // The stored hash must equal one computed afresh from the merged assistant, so a hash kept
    // from before the update would be caught beside the new fields.
    EXPECT_EQ(after.change_hash(), after.compute_change_hash());
}

// A fork creates the install at the backend first and saves the local assistant second. When the
// save fails, the service has to take back the install it just made, or the backend would list an
// install with no assistant behind it.
TEST_F(MarketplaceServiceTest, AFailedLocalSaveWithdrawsTheInstall) {
    auto own = Assistant::new_standalone("Translator", std::nullopt).value();
    // The local assistant takes the listing's name, which makes the later save of the fork fail.
    ASSERT_TRUE(store->save_assistant(own));

    auto clash = service.fork_assistant("mkt_translator");
    ASSERT_FALSE(clash);
    EXPECT_TRUE(marketplace.installs().empty());
    // The one assistant left is the user's own; the refused fork added nothing.
    EXPECT_EQ(store->list_assistants().value().size(), 1u);

    // Without the clash the same fork goes through: nothing was left at the backend.
    ASSERT_TRUE(store->delete_assistant(own.id()));
    EXPECT_TRUE(service.fork_assistant("mkt_translator"));
}

// Withdrawing is right for a record that the failed call created itself. The service judges this
// by the installs listed before the request, so the three parts vary that list: it contains the
// record, it cannot be read, and it has no end.
TEST_F(MarketplaceServiceTest, AFailedLocalSaveKeepsAnInstallThatMayHaveExistedBefore) {
    const std::string root(fakes::FakeMarketplaceService::kRoot);
    // The user's subscription, with its local assistant.
    auto installed = service.subscribe_assistant("mkt_writer").value();
    // A copy is taken so that the id and dates can be compared after the later calls.
    const auto install = marketplace.installs().front();

    // Subscribing again, the backend answers with the same record; the local copy clashes with the
    // one that exists. The user's install and its assistant stay.
    nlohmann::json data = {{"id", install.id},
                           {"userId", install.user_id},
                           {"assistantId", "mkt_writer"},
                           {"installedVersionId", "ver_mkt_writer_3"},
                           {"type", "SUBSCRIBE"},
                           {"installedAt", install.installed_at},
                           {"assistant", {{"id", "mkt_writer"}, {"name", "Writing Coach"}, {"author", {{"id", "a"}}}}},
                           {"installedVersion",
                            {{"id", "ver_mkt_writer_3"},
                             {"versionNumber", 3},
                             {"systemPrompt", "You are a patient writing coach. Give examples."},
                             {"createdAt", "c"}}}};
    // The scripted answer stands in for the fake's own subscribe route, which makes the backend
    // report success with an existing record where it would otherwise refuse.
    marketplace.interrupt("POST", root + "/browse/mkt_writer/subscribe",
                          fakes::ScriptedAnswer::json(200, nlohmann::json{{"success", true}, {"data", data}}.dump()));
    // Forgetting the earlier requests lets the DELETE check below speak for the next call alone.
    backend.clear_requests();
    ASSERT_FALSE(service.subscribe_assistant("mkt_writer"));
    // The record's id was already among the installs listed before the subscribe, so the failed
    // save must not lead to a DELETE. Withdrawing it would cut the existing assistant off from its
    // install.
    EXPECT_TRUE(backend.requests("DELETE", root + "/installs/" + install.id).empty());
    ASSERT_EQ(marketplace.installs().size(), 1u);
    EXPECT_EQ(marketplace.installs().front().id, install.id);
    EXPECT_EQ(local(installed.local_assistant_id).value().install_record_id(), install.id);

    // When the list of installs fails, the fork is not sent at all: it would go out unfounded.
    auto own = Assistant::new_standalone("Translator", std::nullopt).value();
    ASSERT_TRUE(store->save_assistant(own));
    // The failure is scripted four times and not once, since the client may retry the listing and
    // a later good answer would let the fork go out.
    marketplace.interrupt("GET", root + "/installs", fakes::FakeMarketplaceService::error(503, "UNAVAILABLE", "busy"),
                          4);
    backend.clear_requests();
    ASSERT_FALSE(service.fork_assistant("mkt_translator"));
    EXPECT_TRUE(backend.requests("POST", root + "/browse/mkt_translator/fork").empty());
    EXPECT_EQ(marketplace.installs().size(), 1u);

    // When the list does not end, a new record is not known to be new: it stays too.
    marketplace.interrupt(
        "GET", root + "/installs",
        fakes::ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":null,"hasMore":true}})"));
    // The list claims more items but gives no cursor to fetch them, so it cannot prove that a
    // record is new. Unlike after the 503, the fork is sent; its local save then clashes and the
    // record is left in place.
    ASSERT_FALSE(service.fork_assistant("mkt_translator"));
    // The two installs are the subscription and the kept fork. The two local assistants are the
    // subscription's copy and the user's own, as the fork was never saved.
    EXPECT_EQ(marketplace.installs().size(), 2u);
    EXPECT_EQ(store->list_assistants().value().size(), 2u);
}

// Both calls see an empty list and so both take the shared record for a new one. The call that
// loses the local save must still not withdraw it, because the winner's assistant now stands on
// that same record.
TEST_F(MarketplaceServiceTest, TwoInstallsAnsweredWithOneRecordKeepItForTheOneLocalAssistant) {
    const std::string root(fakes::FakeMarketplaceService::kRoot);
    // The backend answers every subscribe to the listing with the same record, and lists the
    // installs as they were before (as when both calls list them before either subscribes).
    nlohmann::json record = {
        {"id", "inst_shared"},
        {"userId", "usr_1"},
        {"assistantId", "mkt_writer"},
        {"installedVersionId", "ver_mkt_writer_3"},
        {"type", "SUBSCRIBE"},
        {"installedAt", "2025-01-01T00:00:00.000Z"},
        {"assistant", {{"id", "mkt_writer"}, {"name", "Writing Coach"}, {"author", {{"id", "a"}}}}},
        {"installedVersion",
         {{"id", "ver_mkt_writer_3"}, {"versionNumber", 3}, {"systemPrompt", "Coach."}, {"createdAt", "c"}}}};
    backend.script("POST", root + "/browse/mkt_writer/subscribe",
                   fakes::ScriptedAnswer::json(200, nlohmann::json{{"success", true}, {"data", record}}.dump()));
    backend.script(
        "GET", root + "/installs",
        fakes::ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":null,"hasMore":false}})"));

    // The order in which the two threads reach the store can differ from run to run, so the race
    // is repeated. Each round deletes the saved assistant at its end and the next one starts from
    // an empty store.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        backend.clear_requests();
        // Each thread writes its own slot, so no lock is needed, and an empty slot would show a
        // call that never finished.
        std::array<std::optional<AppResult<dto::InstallResultDto>>, 2> results;
        {
            // The inner scope joins both threads at its closing brace, before the results are
            // read. The latch is declared before the threads, so it outlives them.
            std::latch start(2);
            std::array<std::jthread, 2> calls;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                // The index is captured by value because the loop changes it while the thread may
                // still be starting.
                calls[i] = std::jthread([&, i] {
                    start.arrive_and_wait();
                    results[i] = service.subscribe_assistant("mkt_writer");
                });
            }
        }
        ASSERT_TRUE(results[0] && results[1]);
        // Exactly one call may succeed: two successes would mean two local copies of one install,
        // two failures an install with none.
        ASSERT_NE(results[0]->has_value(), results[1]->has_value());
        const auto& installed = results[0]->has_value() ? *results[0] : *results[1];
        const auto& refused = results[0]->has_value() ? *results[1] : *results[0];
        EXPECT_EQ(installed->id, "inst_shared");
        // The backend answered 200 to both calls, so this refusal comes from the service. It is
        // compared as whole JSON because it has to look like a 409 of the backend.
        EXPECT_EQ(
            CommandError(refused.error()).to_json(),
            (nlohmann::json{
                {"type", "ApiError"},
                {"data",
                 {{"code", "ALREADY_INSTALLED"}, {"message", "Assistant is already installed"}, {"status", 409}}}}));

        const auto assistants = store->list_assistants().value();
        ASSERT_EQ(assistants.size(), 1u);
        EXPECT_EQ(assistants.front().install_record_id(), "inst_shared");
        EXPECT_EQ(assistants.front().id().as_str(), installed->local_assistant_id);
        // No DELETE may have been sent by either call, the refused one included.
        EXPECT_TRUE(backend.requests("DELETE", root + "/installs/inst_shared").empty());
        ASSERT_TRUE(store->delete_assistant(assistants.front().id()));
    }
}

// Every case leaves the backend holding the user's install of a listing, so that taking the
// listing again is refused with ALREADY_INSTALLED; only where no local assistant stands for it is
// the install made local again, from its own record and installed version.
TEST_F(MarketplaceServiceTest, AnInstallRefusedAsAlreadyInstalledIsMadeLocalWhereNoLocalCopyExists) {
    const std::string root(fakes::FakeMarketplaceService::kRoot);
    // An empty install_type marks the case where the refusal stands; version and prompt are then
    // not looked at.
    struct Case {
        const char* name;
        const char* listing;
        // Leaves the install at the backend; answers the local copy that should still stand, if any.
        std::function<std::optional<std::string>()> setup;
        // The restored local assistant's type, version and prompt; none where the refusal stands.
        std::optional<std::string> install_type;
        std::int64_t version = 0;
        std::string prompt;
    };
    const std::vector<Case> cases = {
        {"deleted from the library, with a newer version published since", "mkt_writer",
         [&]() -> std::optional<std::string> {
             // Version 3 is installed, version 4 is published, and then the local copy is deleted.
             // The restored copy must be version 3 with its old prompt: the install record
             // decides, not the newest version of the listing.
             auto installed = service.subscribe_assistant("mkt_writer").value();
             marketplace.publish_version("mkt_writer", "Version four.");
             EXPECT_TRUE(store->delete_assistant(LocalAssistantId(installed.local_assistant_id)));
             return std::nullopt;
         },
         "SUBSCRIBE", 3, "You are a patient writing coach. Give examples."},
        {"a fork whose local save failed, kept at the backend", "mkt_translator",
         [&]() -> std::optional<std::string> {
             // The lower-case spelling still clashes with the listing's name, so names are
             // compared without regard to case. The assistant is deleted again below, which leaves
             // the install with no local copy and the name free for the restore.
             auto own = Assistant::new_standalone("translator", std::nullopt).value();
             EXPECT_TRUE(store->save_assistant(own));
             // The list of installs does not end, so the new record is not known to be new: it stays.
             marketplace.interrupt("GET", root + "/installs",
                                   fakes::ScriptedAnswer::json(
                                       200, R"({"success":true,"data":{"items":[],"nextCursor":null,"hasMore":true}})"));
             EXPECT_FALSE(service.fork_assistant("mkt_translator"));
             EXPECT_TRUE(store->delete_assistant(own.id()));
             return std::nullopt;
         },
         "FORK", 1, "Translate the user's text."},
        {"installed with its local copy", "mkt_debate",
         [&]() -> std::optional<std::string> {
             return service.subscribe_assistant("mkt_debate").value().local_assistant_id;
         },
         std::nullopt, 0, ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = c.setup();
        // The cases share one backend and one store, so installs and assistants of earlier cases
        // are still present. The record is therefore looked up by its listing, and the local
        // copies are filtered the same way below.
        const auto records = marketplace.installs();
        const auto record = std::ranges::find(records, std::string(c.listing), &fakes::FakeInstall::assistant_id);
        ASSERT_NE(record, records.end());
        backend.clear_requests();

        // The second attempt is a subscribe in every case, even where the install is a fork. The
        // restored type must then be FORK, which shows that it is taken from the record and not
        // from the call made.
        auto again = service.subscribe_assistant(c.listing);
        EXPECT_TRUE(backend.requests("DELETE", root + "/installs/" + record->id).empty());
        // Restoring reuses the install that exists: none is withdrawn and none is added.
        EXPECT_EQ(marketplace.installs().size(), records.size());
        std::vector<Assistant> copies;
        auto assistants = store->list_assistants().value();
        for (auto& a : assistants) {
            if (a.marketplace_id() == c.listing) copies.push_back(std::move(a));
        }
        ASSERT_EQ(copies.size(), 1u);
        const auto& copy = copies.front();

        if (!c.install_type) {
            ASSERT_FALSE(again);
            EXPECT_EQ(CommandError(again.error()).to_json()["data"]["code"], "ALREADY_INSTALLED");
            // The copy must be the very one made by the setup, not a replacement under a new id.
            EXPECT_EQ(copy.id().as_str(), kept);
            continue;
        }
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->id, record->id);
        EXPECT_EQ(again->assistant_id, c.listing);
        EXPECT_EQ(again->install_type, *c.install_type);
        EXPECT_EQ(again->local_assistant_id, copy.id().as_str());
        EXPECT_EQ(again->installed_version.version_number, c.version);
        EXPECT_EQ(again->installed_version.system_prompt, c.prompt);
        EXPECT_EQ(copy.install_record_id(), record->id);
        EXPECT_EQ(copy.install_type(), *c.install_type);
        EXPECT_EQ(copy.marketplace_version_number(), c.version);
        EXPECT_EQ(copy.system_prompt(), c.prompt);
        EXPECT_EQ(copy.change_hash(), copy.compute_change_hash());
    }
}

// Update, detach and uninstall each take a local id next to the listing or the install. When the
// two do not belong together, the call still succeeds at the backend, but the local assistant is
// left as it is.
TEST_F(MarketplaceServiceTest, ChangesTouchOnlyTheInstallsOwnAssistant) {
    auto installed = service.subscribe_assistant("mkt_writer").value();
    auto own = Assistant::new_standalone("Mine", std::nullopt).value();
    ASSERT_TRUE(store->save_assistant(own));
    const auto own_id = own.id().as_str();

    marketplace.publish_version("mkt_writer", "Version four.");
    auto updated = service.update_install("mkt_writer", own_id);
    ASSERT_TRUE(updated);
    // No previous prompt is reported, because no local assistant was changed.
    EXPECT_EQ(updated->previous_system_prompt, std::nullopt);
    EXPECT_TRUE(service.detach_assistant("mkt_writer", own_id));
    const auto own_after = local(own_id).value();
    // An equal hash, a missing install type and a missing prompt together show that neither the
    // update nor the detach wrote to the user's own assistant.
    EXPECT_EQ(own_after.change_hash(), own.change_hash());
    EXPECT_EQ(own_after.install_type(), std::nullopt);
    EXPECT_EQ(own_after.system_prompt(), std::nullopt);

    // Uninstall with another install's record id leaves the subscription's assistant.
    auto fork = service.fork_assistant("mkt_debate").value();
    // The fork's record id is paired with the subscription's local id. Neither local assistant may
    // go: one does not carry that record, and the other was not named. The matching pair further
    // down does remove its assistant.
    EXPECT_TRUE(service.uninstall(fork.id, installed.local_assistant_id));
    EXPECT_TRUE(local(installed.local_assistant_id));
    EXPECT_TRUE(local(fork.local_assistant_id));
    EXPECT_TRUE(service.uninstall(installed.id, installed.local_assistant_id));
    EXPECT_FALSE(local(installed.local_assistant_id));
}

}  // namespace
}  // namespace lanternix::application
