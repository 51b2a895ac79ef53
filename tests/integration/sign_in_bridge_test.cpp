// The boundary between users through `lanternix-bridge`, against one fake server that is the
// backend and the model endpoint at once and that receives the access token (a protected host in
// this test build), so that it records whose token each request carried:
//
// - a request of one sign-in sends nothing more once that sign-in has ended: no retry of a title
//   request or of a marketplace call the server held and then refused, and every attempt carries
//   the token of the user it was made for;
// - a sign-out, a clearing of the user context and a user switch answer while every thread of the
//   network lane is held by a server that does not answer, and end what they hold instead of
//   waiting for it: every request answers "Request cancelled", and nothing more goes out;
// - support answers are turns: at most 32 stream at once, and those of one session run one after
//   another in the order they came;
// - after a sign-out, a clearing of the user context or the sign-in of another account without a
//   switch, no command answers with anything of the previous user or changes it: the core answers
//   as it did at its start, before anyone signed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "fakes/fake_usage_service.hpp"
#include "infrastructure/auth/token_provider_impl.hpp"
#include "integration/bridge_session.hpp"
#include "shell/bridge.hpp"
#include "shell/test_overrides_build.hpp"

namespace lanternix::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;
using nlohmann::ordered_json;

constexpr std::string_view kModelPath = "/v1/responses";
// Everything of Ann's carries it; nothing that answers after her sign-in has ended may.
constexpr std::string_view kMark = "ANN-SECRET";
// The answer of a request that a sign-out, a clearing or another account's sign-in ended.
const nlohmann::json kCancelled =
    nlohmann::json::parse(R"({"type":"Network","data":{"message":"Request cancelled","retryable":false}})");

// An answer the server holds until the test opens `gate`, and then refuses with 503.
ScriptedAnswer held_then_refused(std::string gate) {
    auto answer = ScriptedAnswer::json(503, R"({"error":{"message":"overloaded","type":"server_error"}})");
    answer.gate = std::move(gate);
    return answer;
}

// An answer whose head the server sends at once and whose body it holds until the test opens `gate`.
ScriptedAnswer head_then_held_body(std::string gate) {
    ScriptedAnswer answer = ScriptedAnswer::json(200, "");
    answer.pieces = {fakes::BodyPiece(R"({"id":)", std::chrono::milliseconds(0), 1, std::move(gate))};
    return answer;
}

// The account whose token a request carried: the subject of its bearer token ("" without one).
std::string bearer_of(const fakes::RecordedRequest& request) {
    const auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return "";
    const std::string token = header->substr(7);
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return "?";
    const auto payload = infrastructure::auth::decode_base64url(token.substr(first + 1, second - first - 1));
    if (!payload) return "?";
    return nlohmann::json::parse(*payload, nullptr, false).value("sub", "?");
}

class SignInBridgeTest : public BridgeSessionTest {
protected:
    explicit SignInBridgeTest(std::map<std::string, std::string> environment = {})
        : BridgeSessionTest(BridgeSessionOptions{
              .backend_threads = 96, .one_protected_server = true, .environment = std::move(environment)}) {}

    std::vector<fakes::RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
        return backend.requests(method, path);
    }
    // Requests to the model that do not stream (title requests), or that do.
    std::size_t model_requests(bool streamed) const {
        std::size_t n = 0;
        for (const auto& r : requests_to("POST", kModelPath)) {
            n += nlohmann::json::parse(r.body, nullptr, false).value("stream", false) == streamed ? 1 : 0;
        }
        return n;
    }

    // The account is signed in, registered the first time, and its user context open.
    std::string sign_in_as(const std::string& email) {
        if (!accounts.account(email)) {
            register_user(email);
        } else {
            EXPECT_TRUE(ok("login", {{"email", email}, {"password", "secret-1"}}).is_object());
        }
        const std::string id = accounts.account(email)->id;
        EXPECT_EQ(ok("switch_user_context", {{"userId", id}}), nullptr);
        return id;
    }
    std::string sign_in_ann() { return sign_in_as("ann@example.com"); }
    // Ann's conversation with one exchange, which the title request carries.
    void add_exchange(const std::string& conversation) {
        model.stream(streamed_answer("resp_ann", std::string(kMark) + " answer"));
        EXPECT_TRUE(ok("send_message", {{"message", std::string(kMark) + " question"}, {"conversationId", conversation}})
                        .is_object());
    }
    // As the window signs out.
    void sign_out() {
        EXPECT_EQ(ok("logout"), nullptr);
        EXPECT_EQ(ok("clear_user_caches"), nullptr);
        EXPECT_EQ(ok("clear_user_context"), nullptr);
    }
};

TEST_F(SignInBridgeTest, NoAttemptOfARequestGoesOutOnceItsSignInHasEnded) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    const std::string ann = sign_in_ann();
    add_exchange("conv-ann");
    // A subscribe lists the installs first, and is sent only once they are listed.
    backend.script("GET", "/api/v1/marketplace/installs",
                   ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":null,"hasMore":false}})"));
    struct Case {
        const char* what;
        std::string command;
        ordered_json args;
        std::string method;
        std::string path;
    };
    const std::vector<Case> cases{
        {"title", "generate_conversation_title", {{"conversationId", "conv-ann"}}, "POST", std::string(kModelPath)},
        {"subscribe", "marketplace_subscribe", {{"assistantId", "mkt_1"}}, "POST",
         "/api/v1/marketplace/browse/mkt_1/subscribe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) != "title") sign_in_ann();
        const std::string gate = std::string("held-") + c.what;
        if (c.command == "generate_conversation_title") {
            model.answer(held_then_refused(gate));
        } else {
            backend.script(c.method, c.path, held_then_refused(gate));
        }
        const std::size_t before = requests_to(c.method, c.path).size();
        const int asked = send(c.command, c.args);
        ASSERT_TRUE(fakes::eventually([&] { return requests_to(c.method, c.path).size() == before + 1; }));

        // While the server holds it, Ann signs out as the window does and Bob signs in.
        EXPECT_EQ(ok("logout"), nullptr);
        const std::size_t at_sign_out = requests_to(c.method, c.path).size();
        EXPECT_EQ(ok("clear_user_caches"), nullptr);
        EXPECT_EQ(ok("clear_user_context"), nullptr);
        sign_in_as("bob@example.com");
        // The server lets go and refuses: the request ends without another attempt.
        backend.open_gate(gate);
        const auto ended = answer(asked);
        EXPECT_TRUE(ended.contains("error")) << ended.dump();
        EXPECT_EQ(ended.dump().find("503"), std::string::npos) << "the refusal reached a request already ended";

        const auto attempts = requests_to(c.method, c.path);
        EXPECT_EQ(attempts.size(), at_sign_out) << "attempts after the sign-out had answered";
        for (std::size_t i = before; i < attempts.size(); ++i) {
            EXPECT_EQ(bearer_of(attempts[i]), ann);
        }
        sign_out();
    }
    // Nothing of Ann's conversation went out in Bob's sign-in.
    for (const auto& r : requests_to("POST", kModelPath)) {
        if (r.body.find(kMark) != std::string::npos) {
            EXPECT_EQ(bearer_of(r), ann);
        }
    }
}

class SignOutWhileThreadsAreHeldTest : public SignInBridgeTest, public ::testing::WithParamInterface<SignOut> {};

// Every thread of the network lane held by the server (half of the title requests before their
// answer's head, half while their answer's body is read) and more requests waiting for a thread: the
// sign-out answers at once, each of them answers "Request cancelled", and nothing more is sent.
TEST_P(SignOutWhileThreadsAreHeldTest, AnswersAtOnceAndEndsWhatWasHeld) {
    sign_in_ann();
    add_exchange("conv-ann");
    constexpr std::size_t kLane = shell::CommandBridge::kNetworkThreads;
    for (std::size_t i = 0; i < kLane; ++i) {
        model.answer(i % 2 == 0 ? held_then_refused("never") : head_then_held_body("never"));
    }
    std::set<int> titles;
    for (std::size_t i = 0; i < kLane + 8; ++i) {
        titles.insert(send("generate_conversation_title", {{"conversationId", "conv-ann"}}));
    }
    // The lane is full at the server; the rest wait for a thread.
    ASSERT_TRUE(fakes::eventually([&] { return model_requests(false) == kLane; })) << log_tail();

    int signing_out = 0;
    switch (GetParam()) {
        case SignOut::Logout: signing_out = send("logout"); break;
        case SignOut::ClearUserContext: signing_out = send("clear_user_context"); break;
        case SignOut::AnotherAccount:
            signing_out = send("register", {{"email", "bob@example.com"}, {"password", "secret-1"}});
            break;
    }
    const long answered_at = answer_index(signing_out);
    ASSERT_GE(answered_at, 0);
    EXPECT_TRUE(lines[static_cast<std::size_t>(answered_at)].contains("ok"));

    // What it ended was ended, not waited for: no held request ended by its time-out (the server
    // holds them for ever), and those still waiting for a thread never ran.
    std::set<int> waiting = titles;
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  if (l.contains("id")) waiting.erase(l["id"].get<int>());
                  return waiting.empty();
              }),
              0);
    // Said as it happened, wherever each stood: cancelled, nothing to retry, no word of the
    // connection or the key.
    for (const int id : titles) {
        const auto error = answer(id)["error"];
        EXPECT_EQ(nlohmann::json::parse(error.dump()), kCancelled) << error.dump();
    }
    EXPECT_EQ(model_requests(false), kLane) << "a title request went out after the sign-out";
    backend.open_gate("never");
}

INSTANTIATE_TEST_SUITE_P(SignIns, SignOutWhileThreadsAreHeldTest,
                         ::testing::Values(SignOut::Logout, SignOut::ClearUserContext, SignOut::AnotherAccount),
                         sign_out_name);

TEST_F(SignInBridgeTest, SupportAnswersStreamAsTurns) {
    sign_in_ann();
    // Sixty sessions each asked once, in one write, while the model holds every answer.
    constexpr int kSessions = 60;
    constexpr std::size_t kStreaming = 32;
    std::vector<std::string> sessions;
    for (int i = 0; i < kSessions; ++i) sessions.push_back(ok("support_new_conversation")["id"]);
    auto held = streamed_answer("resp_support", "Held answer").to_answer();
    held.pieces.front().gate = "support";
    model.stream_answer(std::move(held));
    std::string burst;
    std::vector<int> asked;
    for (const auto& session : sessions) {
        asked.push_back(add_request(burst, "support_send_message", {{"sessionId", session}, {"message", "Why?"}}));
    }
    bridge.send_line(burst);

    // The 32 that stream are answered with their ids; the others wait, and the model sees 32.
    std::set<int> answered;
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  if (l.contains("id")) answered.insert(l["id"].get<int>());
                  return answered.size() == kStreaming;
              }),
              0);
    ASSERT_TRUE(fakes::eventually([&] { return model_requests(true) >= kStreaming; }));
    EXPECT_EQ(model_requests(true), kStreaming);
    EXPECT_EQ(answered.size(), kStreaming);

    backend.open_gate("support");
    int completed = 0;
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  completed += l.value("event", "") == "support-message-complete" ? 1 : 0;
                  return completed == kSessions;
              }),
              0);
    for (const int id : asked) EXPECT_TRUE(answer(id).contains("ok")) << answer(id).dump();
    EXPECT_EQ(model_requests(true), static_cast<std::size_t>(kSessions));

    // Five questions to one session in one write: each answered before the next is asked.
    for (int k = 0; k < 5; ++k) model.stream(streamed_answer("resp_" + std::to_string(k), "A" + std::to_string(k)));
    std::string five;
    std::vector<int> ids;
    for (int k = 0; k < 5; ++k) {
        ids.push_back(add_request(five, "support_send_message", {{"sessionId", sessions[0]}, {"message", "Q" + std::to_string(k)}}));
    }
    bridge.send_line(five);
    std::vector<int> order;
    int done = 0;
    ASSERT_GE(read_until(
                  [&](const ordered_json& l) {
                      if (l.contains("id") && std::ranges::find(ids, l["id"].get<int>()) != ids.end())
                          order.push_back(l["id"]);
                      done += l.value("event", "") == "support-message-complete" ? 1 : 0;
                      return done == 5 && order.size() == 5;
                  },
                  lines.size()),
              0);
    EXPECT_EQ(order, ids);
    std::vector<std::string> history;
    for (const auto& m : ok("support_get_history", {{"sessionId", sessions[0]}})) history.push_back(m["content"]);
    ASSERT_EQ(history.size(), 12u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(history[2 + 2 * k], "Q" + std::to_string(k));
        EXPECT_EQ(history[3 + 2 * k], "A" + std::to_string(k));
    }
}

// The ways a sign-in ends without a switch to another user's data, each with a fresh bridge.
enum class Ending { Logout, ClearUserContext, AnotherAccountSignsIn };

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
    switch (info.param) {
        case Ending::Logout: return "Logout";
        case Ending::ClearUserContext: return "ClearUserContext";
        case Ending::AnotherAccountSignsIn: return "AnotherAccountSignsIn";
    }
    return "Unknown";
}

class SignedOutCoreTest : public SignInBridgeTest, public ::testing::WithParamInterface<Ending> {
protected:
    // Ann's library, sessions and settings, each holding the mark.
    struct Library {
        std::string prompt;
        std::string assistant;
        std::string creation;
        std::string support;
    };
    Library fill_anns_library() {
        const std::string mark(kMark);
        Library ann;
        add_exchange("conv-ann");
        EXPECT_TRUE(ok("rename_conversation", {{"conversationId", "conv-ann"}, {"title", mark + " title"}}).is_object());
        ann.prompt =
            ok("create_prompt", {{"name", mark + " prompt"}, {"description", mark}, {"initialContent", mark + " text"}})["id"];
        const std::string yaml = "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
                                 "assistants:\n- name: " + mark + " assistant\n  system_prompt: " + mark + " rules\n";
        EXPECT_EQ(ok("execute_import", {{"content", yaml}, {"resolution", "skip"}})["assistantsImported"], 1);
        ann.assistant = ok("list_assistants").at(0)["id"];
        EXPECT_EQ(ok("save_system_prompt", {{"prompt", mark + " system"}}), nullptr);
        EXPECT_EQ(ok("save_display_name", {{"name", mark + " name"}}), nullptr);
        ann.creation = ok("start_creation_session", {{"locale", "en"}})["id"];
        EXPECT_TRUE(ok("update_creation_info", {{"sessionId", ann.creation}, {"info", {{"role", mark + " role"}}}})
                        .is_object());
        ann.support = ok("support_new_conversation")["id"];
        model.stream(streamed_answer("resp_support", mark + " support answer"));
        EXPECT_TRUE(ok("support_send_message", {{"sessionId", ann.support}, {"message", mark + " support"}}).is_object());
        wait_for_event("support-message-complete");
        model.stream(streamed_answer("resp_refine", mark + " refined"));
        EXPECT_TRUE(ok("analyze_prompt", {{"promptId", ann.prompt}, {"promptContent", mark}, {"message", mark + " better?"}})
                        .is_object());
        model.stream(streamed_answer("resp_wizard", mark + " advice"));
        const ordered_json context = {{"name", mark}, {"hasPrompt", false}, {"hasFlow", false}};
        EXPECT_TRUE(ok("analyze_assistant",
                       {{"assistantId", ann.assistant}, {"assistantContext", context}, {"message", mark + " help"}})
                        .is_object());
        return ann;
    }

    // What reads Ann's data, by the ids it has.
    std::vector<std::pair<std::string, ordered_json>> reads(const Library& ann) const {
        const std::string mark(kMark);
        return {
            {"list_conversations", ordered_json::object()},
            {"get_conversation", {{"conversationId", "conv-ann"}}},
            {"get_conversation_history", {{"conversationId", "conv-ann"}}},
            {"list_conversations_by_assistant", {{"assistantId", ann.assistant}}},
            {"list_assistants", ordered_json::object()},
            {"get_assistant", {{"id", ann.assistant}}},
            {"assistant_name_exists", {{"name", mark + " assistant"}, {"excludeId", nullptr}}},
            {"export_all_assistants", ordered_json::object()},
            {"export_assistant", {{"assistantId", ann.assistant}}},
            {"get_settings", ordered_json::object()},
            {"get_display_name", ordered_json::object()},
            {"export_settings", ordered_json::object()},
            {"list_prompts", ordered_json::object()},
            {"get_prompt", {{"id", ann.prompt}}},
            {"get_prompt_versions", {{"promptId", ann.prompt}}},
            {"get_latest_version", {{"promptId", ann.prompt}}},
            {"prompt_name_exists", {{"name", mark + " prompt"}, {"excludeId", nullptr}}},
            {"get_creation_session", {{"sessionId", ann.creation}}},
            {"get_creation_progress", {{"sessionId", ann.creation}}},
            {"support_list_conversations", ordered_json::object()},
            {"support_get_history", {{"sessionId", ann.support}}},
            {"get_refinement_history", {{"promptId", ann.prompt}}},
            {"get_wizard_history", {{"assistantId", ann.assistant}}},
        };
    }
    // What would change Ann's data, by the ids it has.
    std::vector<std::pair<std::string, ordered_json>> changes(const Library& ann) const {
        return {
            {"send_message", {{"message", "LATE"}, {"conversationId", "conv-ann"}}},
            {"rename_conversation", {{"conversationId", "conv-ann"}, {"title", "LATE"}}},
            {"clear_conversation", {{"conversationId", "conv-ann"}}},
            {"update_prompt", {{"id", ann.prompt}, {"name", "LATE"}, {"description", nullptr}}},
            {"create_version", {{"promptId", ann.prompt}, {"content", "LATE"}}},
            {"toggle_assistant_favorite", {{"id", ann.assistant}}},
            {"save_system_prompt", {{"prompt", "LATE"}}},
            {"update_creation_info", {{"sessionId", ann.creation}, {"info", {{"role", "LATE"}}}}},
            {"support_send_message", {{"sessionId", ann.support}, {"message", "LATE"}}},
            {"clear_refinement_history", {{"promptId", ann.prompt}}},
            {"clear_wizard_history", {{"assistantId", ann.assistant}}},
            {"delete_prompt", {{"id", ann.prompt}}},
            {"delete_assistant", {{"id", ann.assistant}}},
            {"delete_conversation", {{"conversationId", "conv-ann"}}},
        };
    }
    // Every read's answer ({"ok": ...} or {"error": ...}), as one text per command.
    std::vector<std::string> snapshot(const Library& ann) {
        std::vector<std::string> out;
        for (const auto& [cmd, args] : reads(ann)) {
            auto value = answer(send(cmd, args));
            value.erase("id");
            std::string text = value.dump();
            // An export is dated when it is made.
            if (const auto date = text.find("export_date: "); date != std::string::npos) {
                text.erase(date, text.find("\\n", date) - date);
            }
            out.push_back(cmd + " " + text);
        }
        return out;
    }
};

TEST_P(SignedOutCoreTest, NothingOfThePreviousUserAnswersOrChanges) {
    sign_in_ann();
    const Library ann = fill_anns_library();
    // Ann's answers, less those of her creation session, which goes with any sign-out.
    auto kept = [&](std::vector<std::string> all) {
        std::erase_if(all, [](const std::string& s) { return s.starts_with("get_creation_"); });
        return all;
    };
    const auto before = kept(snapshot(ann));
    for (const auto& read : before) ASSERT_EQ(read.find("\"error\""), std::string::npos) << read.substr(0, 300);

    switch (GetParam()) {
        case Ending::Logout: EXPECT_EQ(ok("logout"), nullptr); break;
        case Ending::ClearUserContext: EXPECT_EQ(ok("clear_user_context"), nullptr); break;
        case Ending::AnotherAccountSignsIn: register_user("bob@example.com"); break;
    }
    // Nothing of Ann answers: no read carries her mark, nor says that her names are taken.
    for (const auto& read : snapshot(ann)) {
        EXPECT_EQ(read.find(kMark), std::string::npos) << read.substr(0, 400);
        if (read.find("_name_exists") != std::string::npos) {
            EXPECT_NE(read.find("\"ok\":false"), std::string::npos) << read;
        }
    }
    for (const auto& [cmd, args] : changes(ann)) {
        const auto changed = answer(send(cmd, args));
        EXPECT_EQ(changed.dump().find(kMark), std::string::npos) << cmd << ": " << changed.dump().substr(0, 400);
    }

    // Back in Ann's sign-in, her data is as she left it.
    sign_in_ann();
    const auto after = kept(snapshot(ann));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]);
}

INSTANTIATE_TEST_SUITE_P(SignIns, SignedOutCoreTest,
                         ::testing::Values(Ending::Logout, Ending::ClearUserContext, Ending::AnotherAccountSignsIn),
                         ending_name);


// ------------------------------------------------------------------------------------- the door

TEST_F(SignInBridgeTest, OnlyTheSignedInAccountsLibraryOpens) {
    const std::string ann = sign_in_ann();
    EXPECT_EQ(ok("save_display_name", {{"name", std::string(kMark)}}), nullptr);
    // Bob signs in with his own account and asks for Ann's library, and for ids of nobody.
    const std::string bob = register_user("bob@example.com");
    const fs::path users = home.path() / ".lanternix" / "users";
    const fs::path conversations = home.path() / "xdg" / "app.lanternix" / "conversations";
    for (const std::string& id : {ann, std::string(" "), std::string("~"), std::string("%2e%2e"),
                                  std::string("3f1c2b9e-8d4a-4c51-9e0f-6a7b8c9d0e1f")}) {
        SCOPED_TRACE(id);
        const auto refused = answer(send("switch_user_context", {{"userId", id}}));
        EXPECT_EQ(refused["error"]["type"], "Unauthorized") << refused.dump();
        EXPECT_EQ(refused["error"]["data"]["message"], "Signed in as another user");
        if (id != ann) {
            EXPECT_FALSE(fs::exists(users / id));
            EXPECT_FALSE(fs::exists(conversations / id));
        }
        // Nothing of Ann's reads, and nothing lands in her library.
        EXPECT_EQ(ok("get_display_name"), nullptr);
        EXPECT_EQ(answer(send("save_display_name", {{"name", "Bob was here"}}))["error"]["data"]["message"],
                  "User not authenticated");
    }
    ASSERT_EQ(ok("switch_user_context", {{"userId", bob}}), nullptr);
    EXPECT_EQ(ok("get_display_name"), nullptr);
    EXPECT_EQ(ok("save_display_name", {{"name", "Bob"}}), nullptr);

    // Signed out, not even the last user's own library opens.
    EXPECT_EQ(ok("logout"), nullptr);
    const auto refused = answer(send("switch_user_context", {{"userId", bob}}));
    EXPECT_EQ(refused["error"]["data"]["message"], "User not authenticated") << refused.dump();
    sign_in_ann();
    EXPECT_EQ(ok("get_display_name"), std::string(kMark));
}

TEST_F(SignInBridgeTest, OpeningTheOpenLibraryAgainEndsNothing) {
    const std::string ann = sign_in_ann();
    auto held = streamed_answer("resp_held", "The answer that was held").to_answer();
    held.pieces.front().gate = "held";
    model.stream_answer(std::move(held));
    const int asked = send("send_message", {{"message", "A question"}, {"conversationId", "conv-reload"}});
    ASSERT_TRUE(fakes::eventually([&] { return model_requests(true) == 1; })) << log_tail();
    // What every page load does, while the answer is being written.
    EXPECT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
    EXPECT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
    backend.open_gate("held");
    const auto answered = answer(asked);
    ASSERT_TRUE(answered.contains("ok")) << answered.dump();
    const auto history = ok("get_conversation_history", {{"conversationId", "conv-reload"}});
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[1]["content"], "The answer that was held");
}

TEST_F(SignInBridgeTest, SignedOutGuidedCreationIsRefusedAndAsksNoModel) {
    const auto refused = [](const ordered_json& answer) {
        return answer.contains("error") && answer["error"]["data"].value("message", "") == "User not authenticated";
    };
    EXPECT_TRUE(refused(answer(send("start_creation_session", {{"locale", "en"}}))));
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"send_creation_message_agent", {{"sessionId", "s-1"}, {"message", "A tutor"}}},
             {"send_creation_message", {{"sessionId", "s-1"}, {"message", "A tutor"}}},
             {"update_creation_info", {{"sessionId", "s-1"}, {"info", {{"name", "Tutor"}}}}},
             {"finalize_creation", {{"sessionId", "s-1"}}},
         }) {
        SCOPED_TRACE(cmd);
        EXPECT_TRUE(refused(answer(send(cmd, args))));
    }
    EXPECT_TRUE(requests_to("POST", kModelPath).empty());
    // Signed in again, nothing of it is there.
    sign_in_ann();
    EXPECT_EQ(ok("list_assistants"), ordered_json::array());
}

// What each sign-out case is, and how many title requests wait for a thread besides the network
// lane's, each held by the server.
struct DoorCase {
    SignOut how;
    std::size_t waiting;
};

class TheDoorNeverWaitsTest : public SignInBridgeTest, public ::testing::WithParamInterface<DoorCase> {
protected:
    // How long one call takes from its request to its answer.
    std::chrono::milliseconds timed(const std::string& cmd, const ordered_json& args, ordered_json* out = nullptr) {
        const auto started = std::chrono::steady_clock::now();
        auto value = answer(send(cmd, args));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(value.contains("ok")) << cmd << ": " << value.dump().substr(0, 400);
        if (out != nullptr) *out = std::move(value);
        return took;
    }
};

TEST_P(TheDoorNeverWaitsTest, SignOutsAndTheNextSignInWaitForNothingHeld) {
    using namespace std::chrono_literals;
    // Each answers in milliseconds; what is held would keep one for the request's 30 s time-out. The
    // bound lies between, far from what a busy machine adds.
    constexpr auto kAtOnce = 10s;
    const auto [how, waiting_for_a_thread] = GetParam();
    sign_in_ann();
    add_exchange("conv-ann");
    // Every thread of the network lane is held by a server that never answers, more requests wait for
    // one, and the sign-out's notice and the analytics flush would be held too.
    model.answer(held_then_refused("never"));
    accounts.interrupt("POST", std::string(fakes::FakeAccountService::kLogoutPath), held_then_refused("never"), 10);
    fakes::FakeAnalyticsService analytics(backend);
    analytics.answer_always(held_then_refused("never"));
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "ann-event"}}}}), nullptr);
    constexpr std::size_t kLane = shell::CommandBridge::kNetworkThreads;
    std::set<int> held;
    for (std::size_t i = 0; i < kLane + waiting_for_a_thread; ++i) {
        held.insert(send("generate_conversation_title", {{"conversationId", "conv-ann"}}));
    }
    ASSERT_TRUE(fakes::eventually([&] { return model_requests(false) == kLane; })) << log_tail();

    ordered_json bob;
    switch (how) {
        case SignOut::Logout: EXPECT_LT(timed("logout", {}), kAtOnce); break;
        case SignOut::ClearUserContext: EXPECT_LT(timed("clear_user_context", {}), kAtOnce); break;
        case SignOut::AnotherAccount: break;
    }
    EXPECT_LT(timed("register", {{"email", "bob@example.com"}, {"password", "secret-1"}}, &bob), kAtOnce);
    EXPECT_LT(timed("switch_user_context", {{"userId", bob["ok"]["profile"]["id"]}}), kAtOnce);
    if (how != SignOut::AnotherAccount) {
        EXPECT_LT(timed("logout", {}), kAtOnce);
        EXPECT_LT(timed("clear_user_context", {}), kAtOnce);
    }
    // What Ann's sign-in held ended as cancelled, and nothing more of it went out.
    std::set<int> waiting = held;
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  if (l.contains("id")) waiting.erase(l["id"].get<int>());
                  return waiting.empty();
              }),
              0);
    for (const int id : held) {
        const auto error = answer(id)["error"];
        EXPECT_EQ(nlohmann::json::parse(error.dump()), kCancelled) << error.dump();
    }
    EXPECT_EQ(model_requests(false), kLane);
    backend.open_gate("never");
}

INSTANTIATE_TEST_SUITE_P(Doors, TheDoorNeverWaitsTest,
                         ::testing::Values(DoorCase{SignOut::Logout, 8}, DoorCase{SignOut::ClearUserContext, 8},
                                           DoorCase{SignOut::AnotherAccount, 8},
                                           DoorCase{SignOut::AnotherAccount, 40}),
                         [](const ::testing::TestParamInfo<DoorCase>& info) {
                             return sign_out_name(::testing::TestParamInfo<SignOut>(info.param.how, info.index)) +
                                    "Waiting" + std::to_string(info.param.waiting);
                         });

// ----------------------------------------------------------------------- work of nobody's

// The analytics send every 200 ms, as a test build allows.
class BackgroundSendTest : public BridgeSessionTest, public ::testing::WithParamInterface<SignOut> {
protected:
    BackgroundSendTest()
        : BridgeSessionTest(BridgeSessionOptions{.backend_threads = 32,
                                                 .one_protected_server = true,
                                                 .environment = {{"LANTERNIX_TEST_ANALYTICS_INTERVAL_MS", "200"}}}) {}

    void SetUp() override {
#if !LANTERNIX_TEST_OVERRIDES
        GTEST_SKIP() << "needs a build with the test overrides (the analytics period, the protected host)";
#endif
    }

    std::string sign_in_as(const std::string& email) {
        const std::string id = register_user(email);
        EXPECT_EQ(ok("switch_user_context", {{"userId", id}}), nullptr);
        return id;
    }
    // Every analytics batch: whose token it carried, and the names of its events.
    std::vector<std::pair<std::string, std::vector<std::string>>> batches() const {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& request : analytics.requests()) {
            auto body = nlohmann::json::parse(request.body);
            if (!body.is_array()) body = nlohmann::json::array({body});
            std::vector<std::string> names;
            for (const auto& e : body) names.push_back(e["eventName"]);
            out.emplace_back(bearer_of(request), std::move(names));
        }
        return out;
    }

    fakes::FakeAnalyticsService analytics{backend};
};

TEST_P(BackgroundSendTest, ARenewalOfTheBackgroundSendNeverSignsAnybodyIn) {
    // Every access token is near its end: the background send renews Ann's first, and the server
    // holds that renewal until the test lets it go.
    accounts.set_access_lifetime(std::chrono::seconds(30));
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true;
        bool holding = false;
    };
    const auto renewal = std::make_shared<Hold>();
    accounts.on_refresh([renewal](const fakes::RecordedRequest&) {
        std::unique_lock lock(renewal->mutex);
        renewal->holding = true;
        renewal->changed.notify_all();
        renewal->changed.wait(lock, [&] { return !renewal->hold; });
    });
    const std::string ann = sign_in_as("ann@example.com");
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "ann-event"}}}}), nullptr);
    {
        std::unique_lock lock(renewal->mutex);
        ASSERT_TRUE(renewal->changed.wait_for(lock, std::chrono::minutes(2), [&] { return renewal->holding; }))
            << log_tail();
    }

    std::string bob;
    switch (GetParam()) {
        case SignOut::Logout: EXPECT_EQ(ok("logout"), nullptr); break;
        case SignOut::ClearUserContext: EXPECT_EQ(ok("clear_user_context"), nullptr); break;
        case SignOut::AnotherAccount: bob = sign_in_as("bob@example.com"); break;
    }
    {
        std::lock_guard lock(renewal->mutex);
        renewal->hold = false;
    }
    renewal->changed.notify_all();
    // The renewal is answered; what it got is not stored for an ended sign-in, or the renewal was
    // stopped with it.
    ASSERT_TRUE(fakes::eventually([&] {
        return log_contains("the renewed tokens are not stored") || log_contains("Token refresh HTTP request failed");
    })) << log_tail();

    const auto current = ok("get_current_user");
    switch (GetParam()) {
        case SignOut::Logout:
            EXPECT_EQ(current, nullptr) << current.dump();
            EXPECT_EQ(ok("is_authenticated"), false);
            break;
        case SignOut::ClearUserContext:
            // The tokens stay at a clearing: Ann's own, unrenewed set, refused as spent, or renewed anew.
            EXPECT_TRUE(current.is_null() || current["id"] == ann) << current.dump();
            break;
        case SignOut::AnotherAccount: {
            EXPECT_EQ(current["id"], bob) << current.dump();
            EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "bob-event"}}}}), nullptr);
            ASSERT_TRUE(fakes::eventually([&] {
                for (const auto& [who, names] : batches()) {
                    if (std::ranges::find(names, "bob-event") != names.end()) return true;
                }
                return false;
            }));
            break;
        }
    }
    // No batch ever carried another account's events.
    for (const auto& [who, names] : batches()) {
        for (const auto& name : names) {
            EXPECT_EQ(who, name.starts_with("ann") ? ann : bob) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SignIns, BackgroundSendTest,
                         ::testing::Values(SignOut::Logout, SignOut::ClearUserContext, SignOut::AnotherAccount),
                         sign_out_name);

TEST_F(SignInBridgeTest, AnEndedSignInsEventsLeaveWithItsOwnTokenAndNoOneElses) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    fakes::FakeAnalyticsService analytics(backend);
    const std::string ann = sign_in_ann();
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "ann-1"}}}}), nullptr);
    EXPECT_EQ(ok("track_event_batch", {{"requests", {{{"eventName", "ann-2"}}}}}), nullptr);
    // Bob signs in without a sign-out first; Ann's events go after his sign-in, with her token.
    const std::string bob = sign_in_as("bob@example.com");
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "bob-1"}}}}), nullptr);
    EXPECT_TRUE(ok("flush_analytics")["hadEvents"]);
    ASSERT_TRUE(fakes::eventually([&] { return analytics.events().size() == 3; })) << log_tail();
    for (const auto& request : analytics.requests()) {
        auto body = nlohmann::json::parse(request.body);
        if (!body.is_array()) body = nlohmann::json::array({body});
        for (const auto& e : body) {
            EXPECT_EQ(bearer_of(request), e["eventName"].get<std::string>().starts_with("ann") ? ann : bob)
                << e.dump();
        }
    }
}

// ------------------------------------------------------------------- a sign-in on its way

constexpr std::string_view kProfilePath = fakes::FakeAccountService::kProfilePath;

// Bob's sign-in is on its way (the server holds it) while Ann's tokens are still stored: the sign-in
// its arrival began is nobody's. Nothing answers with Ann's data or changes her account, nothing goes
// out with her token, and once Bob's answer is stored nothing of that sign-in goes out with his.
TEST_F(SignInBridgeTest, ASignInOnItsWayActsForNoAccountUntilItsOwnAnswerIsStored) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    fakes::FakeAnalyticsService analytics(backend);
    const std::string ann = sign_in_ann();
    ASSERT_EQ(ok("create_assistant", {{"name", std::string(kMark)}}).value("name", ""), std::string(kMark));
    accounts.add_account("bob@example.com", "secret-1");
    const std::string login_path(fakes::FakeAccountService::kLoginPath);
    backend.hold("POST", login_path, "bob-login");
    const int login = send("login", {{"email", "bob@example.com"}, {"password", "secret-1"}});
    ASSERT_TRUE(fakes::eventually([&] { return requests_to("POST", login_path).size() == 1; })) << log_tail();
    const std::size_t before = backend.requests().size();

    EXPECT_EQ(ok("get_current_user"), nullptr);
    EXPECT_EQ(ok("is_authenticated"), false);
    const auto refused = answer(send("switch_user_context", {{"userId", ann}}));
    EXPECT_EQ(refused["error"]["type"], "Unauthorized") << refused.dump();
    EXPECT_EQ(ok("list_assistants").dump().find(kMark), std::string::npos);
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "between-1"}}}}), nullptr);
    (void)answer(send("flush_analytics"));
    const auto renamed = answer(send("update_profile", {{"name", "Not Ann"}}));
    EXPECT_EQ(renamed["error"]["type"], "Unauthorized") << renamed.dump();
    const auto password = answer(send("change_password", {{"currentPassword", "secret-1"}, {"newPassword", "Other-22"}}));
    EXPECT_EQ(password["error"]["type"], "Unauthorized") << password.dump();
    (void)answer(send("get_ai_energy_status"));
    EXPECT_TRUE(answer(send("refresh_tokens")).contains("error"));
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "between-2"}}}}), nullptr);

    const auto sent = backend.requests();
    for (std::size_t i = before; i < sent.size(); ++i) {
        EXPECT_NE(bearer_of(sent[i]), ann) << sent[i].method << " " << sent[i].target;
    }
    EXPECT_TRUE(requests_to("PUT", kProfilePath).empty());
    EXPECT_TRUE(requests_to("PATCH", kProfilePath).empty());
    EXPECT_EQ(accounts.renewals(), 0) << "Ann's refresh token is not spent for a sign-in of nobody's";
    EXPECT_EQ(accounts.account("ann@example.com")->name, std::nullopt);

    backend.open_gate("bob-login");
    ASSERT_TRUE(answer(login).contains("ok")) << log_tail();
    const std::string bob = accounts.account("bob@example.com")->id;
    EXPECT_EQ(ok("get_current_user")["id"], bob);
    ASSERT_EQ(ok("switch_user_context", {{"userId", bob}}), nullptr);
    EXPECT_EQ(ok("list_assistants"), ordered_json::array());
    EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "bob-1"}}}}), nullptr);
    EXPECT_TRUE(ok("flush_analytics")["hadEvents"]);
    ASSERT_TRUE(fakes::eventually([&] {
        for (const auto& e : analytics.events()) {
            if (e.value("eventName", "") == "bob-1") return true;
        }
        return false;
    })) << log_tail();
    // What the sign-in on its way tracked carries nobody's token, Bob's least of all.
    for (const auto& request : analytics.requests()) {
        auto body = nlohmann::json::parse(request.body);
        if (!body.is_array()) body = nlohmann::json::array({body});
        for (const auto& e : body) {
            const std::string name = e["eventName"];
            EXPECT_EQ(bearer_of(request), name.starts_with("bob") ? bob : name.starts_with("between") ? "" : ann)
                << name;
        }
    }
}

// With nobody signed in (after a clearing of the user context, or a refused sign-in of another
// account) the stored tokens change no account; a user who never signed out is still named.
TEST_F(SignInBridgeTest, NobodySignedInChangesNoAccount) {
    const std::string ann = sign_in_ann();
    for (const std::string how : {"a clearing", "a refused sign-in"}) {
        SCOPED_TRACE(how);
        const std::size_t changes = requests_to("PUT", kProfilePath).size() + requests_to("PATCH", kProfilePath).size();
        if (how == "a clearing") {
            EXPECT_EQ(ok("clear_user_context"), nullptr);
        } else {
            const auto wrong = answer(send("login", {{"email", "bob@example.com"}, {"password", "wrong-1"}}));
            EXPECT_TRUE(wrong.contains("error")) << wrong.dump();
        }
        EXPECT_EQ(ok("is_authenticated"), false);
        const auto renamed = answer(send("update_profile", {{"name", "Not Ann"}}));
        EXPECT_EQ(renamed["error"]["type"], "Unauthorized") << renamed.dump();
        EXPECT_EQ(renamed["error"]["data"]["message"], "User not authenticated");
        const auto password =
            answer(send("change_password", {{"currentPassword", "secret-1"}, {"newPassword", "Other-22"}}));
        EXPECT_EQ(password["error"]["type"], "Unauthorized") << password.dump();
        EXPECT_EQ(requests_to("PUT", kProfilePath).size() + requests_to("PATCH", kProfilePath).size(), changes);
        if (how == "a clearing") {
            // Ann never signed out: the start names her again, and her account may change once named.
            EXPECT_EQ(ok("get_current_user")["id"], ann);
            EXPECT_EQ(ok("update_profile", {{"name", "Ann"}})["name"], "Ann");
        }
    }
}

// The window's start with a stored sign-in never waits for the network: while the server holds the
// profile, or fails, the account kept beside the tokens answers, offline, and its library opens;
// once the server answers, the user is its own again.
TEST_F(SignInBridgeTest, AStoredSignInOpensItsOwnLibraryWhenTheServerCannotBeReached) {
    const std::string ann = sign_in_ann();
    EXPECT_EQ(ok("save_display_name", {{"name", "Ann of the library"}}), nullptr);
    const std::string path(kProfilePath);
    // What a stand-in's body holds that no answer may show.
    constexpr std::string_view kPageOnly = "PAGE-ONLY";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> release;
        // The stand-in that also answers a change of the profile, whose failure must show no more of
        // it than its status and its title.
        std::optional<ScriptedAnswer> stand_in;
    };
    // An answer that is not the backend's (something on the way answered for it) is a server that
    // cannot be reached, whatever its status; no raw page reaches the user.
    const auto answering = [&](ScriptedAnswer stand_in) {
        return [this, path, stand_in] { accounts.interrupt("GET", path, stand_in, 4); };
    };
    const auto stop_answering = [&] { accounts.clear_interruptions(); };
    const auto page = [&](int status, std::string_view title) {
        return ScriptedAnswer::text(status,
                                    "<html><head><title>" + std::string(title) + "</title></head><body>" +
                                        std::string(kPageOnly) + std::string(1000, 'z') + "</body></html>",
                                    "text/html");
    };
    const auto text = [&](int status) { return ScriptedAnswer::text(status, std::string(kPageOnly) + " says no"); };
    const auto proxy_json = [&](int status) {
        return ScriptedAnswer::json(status, R"({"error":")" + std::string(kPageOnly) + R"( says no"})");
    };
    std::vector<Case> cases{
        {"a server that holds the profile", [&] { backend.hold("GET", path, "profile"); },
         [&] { backend.open_gate("profile"); }, std::nullopt},
        {"a server that fails", answering(ScriptedAnswer::json(503, "{}")), stop_answering, std::nullopt},
        {"a portal's 403 page",
         answering(ScriptedAnswer::text(403, "<html><title>Hotel Wi-Fi</title>Sign in first</html>", "text/html")),
         stop_answering, std::nullopt},
        {"a 403 without the backend's code", answering(ScriptedAnswer::json(403, R"({"message":"Forbidden"})")),
         stop_answering, std::nullopt},
        {"a proxy's 407", answering(ScriptedAnswer::text(407, "Proxy Authentication Required")), stop_answering,
         std::nullopt},
        {"a redirect", answering(ScriptedAnswer::text(302, "", "text/html")), stop_answering, std::nullopt},
        {"a 404 of another server", answering(ScriptedAnswer::text(404, "<h1>Not Found</h1>", "text/html")),
         stop_answering, std::nullopt},
        {"a 200 page", answering(ScriptedAnswer::text(200, "<html><title>Welcome</title></html>", "text/html")),
         stop_answering, std::nullopt},
        {"a rate limit", answering(ScriptedAnswer::text(429, "slow down")), stop_answering, std::nullopt},
        {"a 403 without a code in the backend's shape",
         answering(ScriptedAnswer::json(403, R"({"success":false,"message":"blocked"})")), stop_answering,
         std::nullopt},
    };
    // Every status, with a page, a proxy's JSON and a text.
    for (const int status : {400, 403, 404, 405, 413, 422, 451, 500, 502}) {
        for (ScriptedAnswer stand_in :
             {page(status, "400 The plain HTTP request was sent to HTTPS port"), proxy_json(status), text(status)}) {
            cases.push_back({"", answering(stand_in), stop_answering, stand_in});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stand_in ? std::to_string(c.stand_in->status) + " " + c.stand_in->body.substr(0, 30) : c.name);
        // As at a start with her sign-in stored: nobody signed in, the tokens kept.
        EXPECT_EQ(ok("clear_user_context"), nullptr);
        c.arrange();
        const auto asked = std::chrono::steady_clock::now();
        const auto offline = ok("get_current_user");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
        EXPECT_EQ(offline.value("id", ""), ann) << offline.dump();
        EXPECT_EQ(offline.value("offline", false), true) << offline.dump();
        ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
        EXPECT_EQ(ok("get_display_name"), "Ann of the library");
        if (c.stand_in) {
            accounts.interrupt("PUT", path, *c.stand_in, 4);
            const auto refused = answer(send("update_profile", {{"name", "Ann B"}}));
            ASSERT_TRUE(refused.contains("error")) << refused.dump();
            EXPECT_EQ(refused.dump().find(kPageOnly), std::string::npos) << refused.dump();
            if (c.stand_in->status < 500) {
                EXPECT_NE(refused.dump().find("the server could not be reached (the network answered for it: "),
                          std::string::npos)
                    << refused.dump();
            }
        }
        c.release();
        const auto online = ok("get_current_user");
        EXPECT_EQ(online.value("id", ""), ann) << online.dump();
        EXPECT_FALSE(online.contains("offline")) << online.dump();
    }

    // The backend's own error document is told in its own words.
    const std::string taken = R"({"success":false,"error":{"code":"EMAIL_TAKEN","message":"the backend's words"}})";
    accounts.interrupt("PUT", path, ScriptedAnswer::json(409, taken), 1);
    const auto refused = answer(send("update_profile", {{"name", "Ann B"}}));
    EXPECT_EQ(refused["error"]["data"]["message"], "HTTP error 409: " + taken) << refused.dump();
    EXPECT_EQ(ok("is_authenticated"), true);
}

}  // namespace
}  // namespace lanternix::e2e

namespace lanternix::e2e {
namespace {

// ------------------------------------------------------------------ what the server says of it

constexpr std::string_view kRefreshPath = fakes::FakeAccountService::kRefreshPath;

fakes::ScriptedAnswer refusal_with(std::string_view code) {
    return ScriptedAnswer::json(403, R"({"success":false,"error":{"code":")" + std::string(code) +
                                         R"(","message":"the server's reason"}})");
}

// How the server refuses Ann's stored sign-in, and whether it does so after a start that opened her
// library offline (the server out of reach, then answering with the refusal at the next check).
enum class Refusal { ExpiredAndRenewalRefused, RenewedTokenRefused, AccountSuspended, TokenRevoked };
struct RefusalCase {
    Refusal refusal;
    bool after_offline_start;
};

std::string refusal_name(const ::testing::TestParamInfo<RefusalCase>& info) {
    std::string name;
    switch (info.param.refusal) {
        case Refusal::ExpiredAndRenewalRefused: name = "ExpiredAndRenewalRefused"; break;
        case Refusal::RenewedTokenRefused: name = "RenewedTokenRefused"; break;
        case Refusal::AccountSuspended: name = "AccountSuspended"; break;
        case Refusal::TokenRevoked: name = "TokenRevoked"; break;
    }
    return name + (info.param.after_offline_start ? "AfterAnOfflineStart" : "Online");
}

class RefusedSignInTest : public SignInBridgeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedSignInTest, EndsAsASignOutDoes) {
    const auto [refusal, after_offline_start] = GetParam();
    const std::string ann = sign_in_ann();
    ASSERT_TRUE(ok("create_assistant", {{"name", std::string(kMark)}}).is_object());
    if (after_offline_start) {
        // As at a start with her sign-in stored and the server failing: her library opens.
        EXPECT_EQ(ok("clear_user_context"), nullptr);
        accounts.interrupt("GET", std::string(kProfilePath), ScriptedAnswer::json(503, "{}"), 4);
        EXPECT_EQ(ok("get_current_user").value("offline", false), true);
        ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
        accounts.clear_interruptions();
    }
    switch (refusal) {
        case Refusal::ExpiredAndRenewalRefused:
            accounts.expire_access_tokens();
            accounts.revoke_refresh_tokens();
            break;
        case Refusal::RenewedTokenRefused:
            // The renewal goes through, and the server refuses its token too.
            accounts.interrupt("GET", std::string(kProfilePath),
                               ScriptedAnswer::json(401, R"({"success":false,"error":{"code":"UNAUTHORIZED"}})"), 2);
            break;
        case Refusal::AccountSuspended:
            accounts.interrupt("GET", std::string(kProfilePath), refusal_with("ACCOUNT_SUSPENDED"));
            break;
        case Refusal::TokenRevoked:
            accounts.expire_access_tokens();
            accounts.interrupt("POST", std::string(kRefreshPath), refusal_with("TOKEN_REVOKED"));
            break;
    }
    // The check the window makes (at a start, or every 30 s while offline) meets the refusal, with
    // the server's reason where it gave one.
    auto checked = answer(send("get_current_user"));
    switch (refusal) {
        case Refusal::ExpiredAndRenewalRefused:
        case Refusal::RenewedTokenRefused: EXPECT_EQ(checked["ok"], nullptr) << checked.dump(); break;
        case Refusal::AccountSuspended:
        case Refusal::TokenRevoked:
            EXPECT_EQ(checked["error"]["type"], "ApiError") << checked.dump();
            EXPECT_EQ(checked["error"]["data"]["code"],
                      refusal == Refusal::AccountSuspended ? "ACCOUNT_SUSPENDED" : "TOKEN_REVOKED");
            EXPECT_EQ(checked["error"]["data"]["status"], 403);
            break;
    }

    // Nobody is signed in: no write lands in her library and it does not open again.
    EXPECT_EQ(ok("is_authenticated"), false);
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"create_assistant", {{"name", "After the refusal"}}},
             {"save_model", {{"model", "after-the-refusal"}}},
             {"switch_user_context", {{"userId", ann}}},
             {"update_profile", {{"name", "Not Ann"}}}}) {
        const auto refused = answer(send(cmd, args));
        EXPECT_EQ(refused["error"]["type"], "Unauthorized") << cmd << ": " << refused.dump();
    }
    EXPECT_EQ(ok("list_assistants"), ordered_json::array());
    // The tokens are gone: the next check asks the server nothing.
    const std::size_t asked = requests_to("GET", kProfilePath).size();
    EXPECT_EQ(ok("get_current_user"), nullptr);
    EXPECT_EQ(requests_to("GET", kProfilePath).size(), asked);

    // Signed in again, her library is as she left it.
    EXPECT_TRUE(ok("login", {{"email", "ann@example.com"}, {"password", "secret-1"}}).is_object());
    ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
    const auto assistants = ok("list_assistants");
    ASSERT_EQ(assistants.size(), 1u) << assistants.dump();
    EXPECT_EQ(assistants[0]["name"], std::string(kMark));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSignInTest,
    ::testing::Values(RefusalCase{Refusal::ExpiredAndRenewalRefused, false},
                      RefusalCase{Refusal::RenewedTokenRefused, false}, RefusalCase{Refusal::AccountSuspended, false},
                      RefusalCase{Refusal::TokenRevoked, false}, RefusalCase{Refusal::ExpiredAndRenewalRefused, true},
                      RefusalCase{Refusal::AccountSuspended, true}, RefusalCase{Refusal::TokenRevoked, true}),
    refusal_name);

// A 403 of an ordinary call (one listing the account may not see) is that call's answer: the
// sign-in goes on.
TEST_F(SignInBridgeTest, AForbiddenListingLeavesTheSignIn) {
    const std::string ann = sign_in_ann();
    backend.script("GET", "/api/v1/marketplace/browse/lst_private", refusal_with("FORBIDDEN"));
    const auto refused = answer(send("marketplace_get_detail", {{"assistantId", "lst_private"}}));
    EXPECT_EQ(refused["error"]["type"], "ApiError") << refused.dump();
    EXPECT_EQ(refused["error"]["data"]["code"], "FORBIDDEN");
    EXPECT_EQ(ok("is_authenticated"), true);
    EXPECT_EQ(ok("get_current_user").value("id", ""), ann);
    EXPECT_TRUE(ok("create_assistant", {{"name", "Still Ann's"}}).is_object());
}

// A sign-in or registration refused before it runs (a text past its bound, an argument of the wrong
// type) changes nothing: the account signed in stays signed in, and nothing is sent.
TEST_F(SignInBridgeTest, ASignInRefusedAtTheDoorLeavesTheSignedInAccount) {
    const std::string ann = sign_in_ann();
    const std::string long_email = std::string(295, 'e') + "@example.com";
    struct Case {
        const char* name;
        std::string command;
        ordered_json args;
    };
    const std::vector<Case> cases{
        {"an e-mail past its bound", "login", {{"email", long_email}, {"password", "secret-1"}}},
        {"a password past its bound", "login", {{"email", "bob@example.com"}, {"password", std::string(257, 'p')}}},
        {"an e-mail that is no text", "login", {{"email", 5}, {"password", "secret-1"}}},
        {"no password", "login", {{"email", "bob@example.com"}}},
        {"a name past its bound",
         "register",
         {{"email", "bob@example.com"}, {"password", "secret-1"}, {"name", std::string(101, 'n')}}},
        {"a registration's e-mail past its bound", "register", {{"email", long_email}, {"password", "secret-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path(c.command == "login" ? fakes::FakeAccountService::kLoginPath
                                                    : fakes::FakeAccountService::kRegisterPath);
        const std::size_t sent = requests_to("POST", path).size();
        const auto refused = answer(send(c.command, c.args));
        ASSERT_TRUE(refused.contains("error")) << refused.dump();
        EXPECT_EQ(requests_to("POST", path).size(), sent) << "a refused call sent something";
        EXPECT_EQ(ok("is_authenticated"), true);
        EXPECT_EQ(ok("get_current_user").value("id", ""), ann);
        EXPECT_TRUE(ok("create_assistant", {{"name", std::string("Still Ann's: ") + c.name}}).is_object());
    }
}

// The number of times `text` stands in the bridge's log.
std::size_t count_in_log(const fs::path& log_file, std::string_view text) {
    std::ifstream in(log_file);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// A refusal of the sign-in ends it whoever meets it (the profile, the marketplace, usage, analytics,
// a title): a 401 to a token just renewed, a renewal refused, a renewal refused with the backend's
// code. Every road says it as the account page does, never as an API key; afterwards every command
// that needs a sign-in answers "User not authenticated", and nothing more goes out with the refused
// tokens (the sign-in's buffered analytics events are dropped, not sent with them).
// The same bridge whose analytics are sent only when asked: an event stays in the buffer until the
// test decides what becomes of it.
class RefusalOnEveryRoadTest : public SignInBridgeTest {
protected:
    RefusalOnEveryRoadTest() : SignInBridgeTest({{"LANTERNIX_TEST_ANALYTICS_INTERVAL_MS", "3600000"}}) {}
};

TEST_F(RefusalOnEveryRoadTest, EndsTheSignInAndIsToldAlike) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    fakes::FakeAnalyticsService analytics(backend);
    fakes::FakeUsageService usage(backend);
    const auto limits = [&] { usage.answer_limits({fakes::FakeUsageService::limit(40)}); };
    limits();
    const std::string ann = sign_in_ann();
    add_exchange("conv-ann");
    const ScriptedAnswer unauthorized = ScriptedAnswer::json(
        401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"Invalid or expired token"}})");
    const std::string browse = "/api/v1/marketplace/browse";
    backend.script("GET", browse, unauthorized);

    struct Road {
        std::string name;
        std::string command;
        ordered_json args;
        std::string method;
        std::string path;
        std::function<void()> refuse;   // the road's server refuses every token from now on
        std::function<void()> restore;  // and no more
    };
    const std::vector<Road> roads{
        {"profile",
         "update_profile",
         {{"name", "Ann B"}},
         "PUT",
         std::string(kProfilePath),
         [&] { accounts.interrupt("PUT", std::string(kProfilePath), unauthorized, 2); },
         [] {}},
        {"marketplace", "marketplace_browse", ordered_json::object(), "GET", browse, [] {}, [] {}},
        {"usage", "get_ai_energy_status", ordered_json::object(), "GET", std::string(fakes::FakeUsageService::kPath),
         [&] { usage.answer({unauthorized}); }, limits},
        {"analytics", "flush_analytics", ordered_json::object(), "POST",
         std::string(fakes::FakeAnalyticsService::kPath),
         [&] {
             EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "flushed"}}}}), nullptr);
             analytics.interrupt(unauthorized, 2);
         },
         [&] { analytics.accept_all(); }},
        {"title",
         "generate_conversation_title",
         {{"conversationId", "conv-ann"}},
         "POST",
         std::string(kModelPath),
         // The model's plain answers: this one, and it repeats.
         [&] { model.answer(unauthorized); },
         [] {}},
    };
    enum class How { RenewedTokenRefused, RenewalRefused, RenewalRevoked };
    const std::string expired = "Session expired: the server no longer accepts this sign-in. Please log in again.";
    const std::string dropped = "of a sign-in the server refused are dropped";
    bool first = true;
    for (const auto& road : roads) {
        for (const How how : {How::RenewedTokenRefused, How::RenewalRefused, How::RenewalRevoked}) {
            SCOPED_TRACE(road.name + " " + std::to_string(static_cast<int>(how)));
            if (!first) {
                ASSERT_TRUE(ok("login", {{"email", "ann@example.com"}, {"password", "secret-1"}}).is_object());
                ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
            }
            first = false;
            // An event of the sign-in waits in the buffer: it never leaves with the refused tokens.
            EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "buffered"}}}}), nullptr);
            const std::size_t drops = count_in_log(home.path() / "bridge.log", dropped);
            if (how == How::RenewalRefused) accounts.revoke_refresh_tokens();
            if (how == How::RenewalRevoked) {
                accounts.interrupt("POST", std::string(kRefreshPath), refusal_with("TOKEN_REVOKED"));
            }
            road.refuse();
            const std::size_t before = backend.requests().size();

            const auto refused = answer(send(road.command, road.args));
            ASSERT_TRUE(refused.contains("error")) << refused.dump();
            const auto& error = refused["error"];
            if (how == How::RenewalRevoked) {
                EXPECT_EQ(error["type"], "ApiError") << error.dump();
                EXPECT_EQ(error["data"]["code"], "TOKEN_REVOKED");
                EXPECT_EQ(error["data"]["message"], "the server's reason");
            } else {
                EXPECT_EQ(error["type"], "Authentication") << error.dump();
                EXPECT_EQ(error["data"]["message"], expired);
            }
            EXPECT_EQ(error.dump().find("API key"), std::string::npos) << error.dump();

            EXPECT_EQ(ok("is_authenticated"), false);
            if (road.name != "analytics") {
                const auto after = answer(send(road.command, road.args));
                EXPECT_EQ(after["error"]["type"], "Unauthorized") << after.dump();
                EXPECT_EQ(after["error"]["data"]["message"], "User not authenticated") << after.dump();
            }
            // The events the flush did not take are dropped (a line in the log) rather than sent.
            if (road.name != "analytics") {
                ASSERT_TRUE(fakes::eventually([&] {
                    return count_in_log(home.path() / "bridge.log", dropped) == drops + 1;
                })) << log_tail();
            }
            std::set<std::string> refused_tokens;
            const auto sent = backend.requests();
            for (std::size_t i = before; i < sent.size(); ++i) {
                if (sent[i].path == road.path) refused_tokens.insert(sent[i].header("Authorization").value_or(""));
            }
            for (std::size_t i = before; i < sent.size(); ++i) {
                if (sent[i].path == road.path) continue;
                EXPECT_FALSE(refused_tokens.contains(sent[i].header("Authorization").value_or("-")))
                    << sent[i].method << " " << sent[i].target;
            }
            road.restore();
            accounts.clear_interruptions();
        }
    }
}

// A streamed turn whose stream meets the refusal of its sign-in (the renewal refused) says what every
// road says, in its answer and in its error event, never that it was cancelled.
TEST_F(RefusalOnEveryRoadTest, AStreamedTurnSaysItAsEveryRoadDoes) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    const std::string expired = "Session expired: the server no longer accepts this sign-in. Please log in again.";
    const ScriptedAnswer unauthorized = ScriptedAnswer::json(
        401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"Invalid or expired token"}})");
    struct Turn {
        std::string command;
        std::function<ordered_json()> args;
        std::string error_event;
        bool answer_tells;  // the command's answer is the turn's end (else the turn goes on after it)
    };
    const std::vector<Turn> turns{
        {"send_message",
         [] {
             return ordered_json{{"message", "Hi"}};
         },
         "chat-error", true},
        {"support_send_message",
         [this] {
             return ordered_json{{"sessionId", ok("support_new_conversation")["id"]}, {"message", "Why?"}};
         },
         "support-error", false},
    };
    std::string ann;
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.command);
        if (ann.empty()) {
            ann = sign_in_ann();
        } else {
            ASSERT_TRUE(ok("login", {{"email", "ann@example.com"}, {"password", "secret-1"}}).is_object());
            ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
        }
        accounts.revoke_refresh_tokens();
        model.stream_answer(unauthorized);
        const std::size_t from = lines.size();
        const auto args = turn.args();
        const auto answered = answer(send(turn.command, args));
        if (turn.answer_tells) {
            ASSERT_TRUE(answered.contains("error")) << answered.dump();
            EXPECT_EQ(answered["error"]["type"], "Authentication") << answered.dump();
            EXPECT_EQ(answered["error"]["data"]["message"], expired);
        }
        ASSERT_GE(read_until([&](const ordered_json& l) { return l.value("event", "") == turn.error_event; }, from), 0);
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].value("event", "") != turn.error_event) continue;
            EXPECT_EQ(lines[i]["payload"]["message"], expired) << lines[i].dump();
        }
        EXPECT_EQ(ok("is_authenticated"), false);
        accounts.clear_interruptions();
    }
}

// The stored access token has usually expired between two starts: the profile is refused at once,
// and the renewal meets a server that does not answer. The start's wait covers that renewal too: the
// kept account answers, and the renewal stores its answer when the server gives it.
TEST_F(SignInBridgeTest, AStartWithAnExpiredTokenOpensTheKeptAccountAtOnce) {
    const std::string ann = sign_in_ann();
    EXPECT_EQ(ok("clear_user_context"), nullptr);
    accounts.expire_access_tokens();
    backend.hold("POST", std::string(kRefreshPath), "renewal");
    const auto asked = std::chrono::steady_clock::now();
    const auto offline = ok("get_current_user");
    // The start's wait is 3 s; a renewal waited for whole took the request's 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_EQ(offline.value("id", ""), ann) << offline.dump();
    EXPECT_EQ(offline.value("offline", false), true) << offline.dump();
    ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);

    backend.open_gate("renewal");
    ASSERT_TRUE(fakes::eventually([&] { return accounts.renewals() == 1; })) << log_tail();
    const auto online = ok("get_current_user");
    EXPECT_EQ(online.value("id", ""), ann) << online.dump();
    EXPECT_FALSE(online.contains("offline")) << online.dump();
    EXPECT_EQ(accounts.renewals(), 1) << "the renewal the start began stored its tokens";
}

// An expired access token whose renewal meets a server in trouble is told as the server's trouble,
// never as the user's credentials, and the sign-in stays; the profile and the password are changed
// with a renewed token.
TEST_F(SignInBridgeTest, ARenewalTheServerCannotMakeIsTheServersAndProfileChangesRenew) {
    if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    const std::string ann = sign_in_ann();
    // A listing page the backend serves only with a valid access token.
    backend.handle("GET", "/api/v1/marketplace/browse", [this](const fakes::RecordedRequest& request) {
        const auto bearer = request.header("Authorization").value_or("");
        if (!bearer.starts_with("Bearer ") || !accounts.is_valid_access_token(bearer.substr(7))) {
            return ScriptedAnswer::json(
                401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"token refused"}})");
        }
        return ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":null}})");
    });
    accounts.expire_access_tokens();
    accounts.interrupt("POST", std::string(kRefreshPath), ScriptedAnswer::json(503, R"({"error":"overloaded"})"));
    const auto failed = answer(send("marketplace_browse", ordered_json::object()));
    ASSERT_EQ(failed["error"]["type"], "Network") << failed.dump();
    const std::string said = failed["error"]["data"]["message"];
    EXPECT_NE(said.find("the sign-in could not be renewed: the server had a problem"), std::string::npos) << said;
    EXPECT_EQ(said.find("API key"), std::string::npos) << said;
    EXPECT_EQ(said.find("internet connection"), std::string::npos) << said;
    EXPECT_EQ(failed["error"]["data"]["retryable"], true);
    EXPECT_EQ(ok("is_authenticated"), true);

    EXPECT_EQ(ok("update_profile", {{"name", "Ann B"}})["name"], "Ann B");
    EXPECT_EQ(ok("change_password", {{"currentPassword", "secret-1"}, {"newPassword", "Secret-22"}}), nullptr);
    EXPECT_EQ(accounts.renewals(), 1);
    EXPECT_EQ(accounts.account("ann@example.com")->password, "Secret-22");
}

// The same against a renewal the server takes in and never answers, with a short time-out of one
// send: the server's delay, not the credentials, for an ordinary call and a profile change alike.
class SilentRenewalTest : public BridgeSessionTest {
protected:
    SilentRenewalTest()
        : BridgeSessionTest(BridgeSessionOptions{.backend_threads = 16,
                                                 .one_protected_server = true,
                                                 .environment = {{"LANTERNIX_TEST_HTTP_TIMEOUT_MS", "2000"}}}) {}
    void SetUp() override {
        if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;
    }
};

TEST_F(SilentRenewalTest, IsToldAsTheServersDelay) {
    sign_in();
    backend.handle("GET", "/api/v1/marketplace/browse", [this](const fakes::RecordedRequest& request) {
        const auto bearer = request.header("Authorization").value_or("");
        if (!bearer.starts_with("Bearer ") || !accounts.is_valid_access_token(bearer.substr(7))) {
            return ScriptedAnswer::json(
                401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"token refused"}})");
        }
        return ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":null}})");
    });
    accounts.expire_access_tokens();
    backend.hold("POST", std::string(kRefreshPath), "silent");
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"marketplace_browse", ordered_json::object()}, {"update_profile", {{"name", "Ann B"}}}}) {
        SCOPED_TRACE(cmd);
        auto failed = answer(send(cmd, args));
        ASSERT_TRUE(failed.contains("error")) << failed.dump();
        const std::string said = failed["error"]["data"].value("message", "");
        EXPECT_NE(said.find("the sign-in could not be renewed: "), std::string::npos) << said;
        EXPECT_NE(said.find("the server took too long"), std::string::npos) << said;
        EXPECT_EQ(said.find("API key"), std::string::npos) << said;
        EXPECT_EQ(failed["error"]["data"]["retryable"], true) << failed.dump();
    }
    EXPECT_EQ(ok("is_authenticated"), true);
    backend.open_gate("silent");
}

// The sign-out's notice goes on its own, beside the last analytics events: an analytics endpoint
// that never answers keeps none of them from the backend.
TEST_F(SignInBridgeTest, TheSignOutsNoticeReachesTheBackendWhileTheAnalyticsAreSilent) {
    fakes::FakeAnalyticsService analytics(backend);
    analytics.answer_always(held_then_refused("never"));
    const std::string logout_path(fakes::FakeAccountService::kLogoutPath);
    for (std::size_t round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        sign_in_ann();
        EXPECT_EQ(ok("track_event", {{"request", {{"eventName", "before-the-sign-out"}}}}), nullptr);
        EXPECT_EQ(ok("logout"), nullptr);
        ASSERT_TRUE(fakes::eventually([&] { return requests_to("POST", logout_path).size() == round; }))
            << log_tail();
    }
    backend.open_gate("never");
}

}  // namespace
}  // namespace lanternix::e2e
