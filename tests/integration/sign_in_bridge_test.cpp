// The boundary between users through `lanternix-bridge`, against one fake server that is the
// backend and the model endpoint at once and that receives the access token (a protected host in
// this test build), so that it records whose token each request carried:
//
// - a request of one sign-in sends nothing more once that sign-in has ended: no retry of a title
//   request or of a marketplace call the server held and then refused, and every attempt carries
//   the token of the user it was made for;
// - a sign-out, a clearing of the user context and a user switch answer while every command thread
//   is held by a server that does not answer, and end what they hold instead of waiting for it;
// - support answers are turns: at most 32 stream at once, and those of one session run one after
//   another in the order they came;
// - after a sign-out, a clearing of the user context or the sign-in of another account without a
//   switch, no command answers with anything of the previous user or changes it: the core answers
//   as it did at its start, before anyone signed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "infrastructure/auth/token_provider_impl.hpp"
#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

using fakes::ScriptedAnswer;
using nlohmann::ordered_json;

constexpr std::string_view kModelPath = "/v1/responses";
// Everything of Ann's carries it; nothing that answers after her sign-in has ended may.
constexpr std::string_view kMark = "ANN-SECRET";

// An answer the server holds until the test opens `gate`, and then refuses with 503.
ScriptedAnswer held_then_refused(std::string gate) {
    auto answer = ScriptedAnswer::json(503, R"({"error":{"message":"overloaded","type":"server_error"}})");
    answer.gate = std::move(gate);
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
    SignInBridgeTest() : BridgeSessionTest(BridgeSessionOptions{.backend_threads = 96, .one_protected_server = true}) {}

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

TEST_P(SignOutWhileThreadsAreHeldTest, AnswersAtOnceAndEndsWhatWasHeld) {
    sign_in_ann();
    add_exchange("conv-ann");
    model.answer(held_then_refused("never"));
    // More title requests than the bridge has command threads (as it counts them): every thread is
    // held by the server, which answers none of them.
    const std::size_t threads = std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
    const std::size_t count = std::max<std::size_t>(20, threads + 4);
    std::set<int> titles;
    for (std::size_t i = 0; i < count; ++i) titles.insert(send("generate_conversation_title", {{"conversationId", "conv-ann"}}));
    ASSERT_TRUE(fakes::eventually([&] { return model_requests(false) >= threads; })) << log_tail();

    int signing_out = 0;
    switch (GetParam()) {
        case SignOut::Logout: signing_out = send("logout"); break;
        case SignOut::ClearUserContext: signing_out = send("clear_user_context"); break;
        case SignOut::SwitchUser: signing_out = send("switch_user_context", {{"userId", "someone-else"}}); break;
    }
    const long answered_at = answer_index(signing_out);
    ASSERT_GE(answered_at, 0);
    EXPECT_EQ(lines[static_cast<std::size_t>(answered_at)]["ok"], nullptr);
    const std::size_t sent = model_requests(false);

    // What it ended was ended, not waited for: no held request ended by its time-out (the server
    // holds them for ever); each was cancelled, and those still waiting for a thread never ran.
    std::set<int> waiting = titles;
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  if (l.contains("id")) waiting.erase(l["id"].get<int>());
                  return waiting.empty();
              }),
              0);
    for (const int id : titles) {
        const std::string message = answer(id)["error"]["data"].value("message", "");
        EXPECT_TRUE(message.find("request cancelled") != std::string::npos || message == "User not authenticated")
            << message;
    }
    EXPECT_EQ(model_requests(false), sent) << "a title request went out after the sign-out";
    backend.open_gate("never");
}

INSTANTIATE_TEST_SUITE_P(SignIns, SignOutWhileThreadsAreHeldTest,
                         ::testing::Values(SignOut::Logout, SignOut::ClearUserContext, SignOut::SwitchUser),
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

}  // namespace
}  // namespace lanternix::e2e
