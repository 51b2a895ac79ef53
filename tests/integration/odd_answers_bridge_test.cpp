// What a server sends that is not quite right, end to end through `lanternix-bridge`: one odd value
// in a model's streamed answer (text that is not UTF-8, a lone surrogate escape, a number past a
// double's range or past 64 bits, a member nothing reads given twice, nesting thousands deep where
// nothing reads it) costs no more than itself on every streamed road (chat, quality wizard, prompt
// refinement, guided creation, support): the answer is drawn and stored. The backend's answers are
// read as leniently: one odd value in a marketplace page costs nothing, and a lone surrogate escape
// in a used text becomes U+FFFD. A stream that ends before its completion event is an interrupted
// answer on every road, those that stream with tools included, said as such and worth a retry: the
// question stays stored, once also when it is sent again (and is then asked as the first time); and
// a backend answer that is not JSON is the server's trouble, never the user's connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

namespace ev = fakes::model_events;
using nlohmann::ordered_json;

// How an answer that ended before its completion event is told (after "Stream error: ", or the
// support chat's "Support stream error: ").
constexpr std::string_view kInterrupted =
    "the server closed the connection: the stream ended before the answer was complete";
constexpr std::string_view kTwoToThe64 = "18446744073709551616";

// One streamed road: how a turn is asked for on a session, what the interface hears of its end, and
// where its exchanges are stored.
struct Road {
    std::string name;
    std::string turn;
    std::string history;
    std::string prefix;            // of its events: "chat", "wizard", ...
    bool answers_at_once = false;  // the command answers with its ids; the turn streams after it
};

std::vector<Road> roads() {
    return {{"chat", "send_message", "get_conversation_history", "chat"},
            {"quality wizard", "analyze_assistant", "get_wizard_history", "wizard"},
            {"prompt refinement", "analyze_prompt", "get_refinement_history", "refinement"},
            {"guided creation", "send_creation_message", "get_creation_session", "creation"},
            {"support", "support_send_message", "support_get_history", "support", true}};
}

// An answer whose text comes in two deltas and again in its completed response. `first` and
// `complete` are texts as the model's JSON writes them; `created`, `delta` and `completed` may put an
// odd value into the created event, the first delta and the completed event.
struct OddCase {
    std::string name;
    std::string first;     // the first delta's "delta", as raw JSON text
    std::string complete;  // the completed response's text, as raw JSON text
    std::string stored;    // what the turn shows and stores
    std::function<std::string(std::string)> created = [](std::string e) { return e; };
    std::function<std::string(std::string)> delta = [](std::string e) { return e; };
    std::function<std::string(std::string)> completed = [](std::string e) { return e; };
};

std::vector<OddCase> odd_cases() {
    const std::string two_to_the_64(kTwoToThe64);
    return {
        {"a lone surrogate escape", R"("Caf\ud83d")", R"("Caf\ud83d and \udc00 more")", "Caf\uFFFD and \uFFFD more"},
        {"text that is not UTF-8", "\"Caf\xC3\"", "\"Caf\xC3 and \xFF more\"", "Caf\uFFFD and \uFFFD more"},
        {"numbers past a double's range", R"("Plain")", R"("Plain and simple")", "Plain and simple",
         [](std::string e) {
             return ev::with_raw_value(ev::with_raw_value(e, "created_at", "1e400"), "temperature", "-1e999");
         },
         [](std::string e) {
             return ev::with_raw_member(ev::with_raw_value(e, "sequence_number", "1e400"), "obfuscation", "9E+9999");
         },
         [](std::string e) { return ev::with_raw_value(e, "input_tokens", "1e400"); }},
        {"numbers past 64 bits", R"("Plain")", R"("Plain and simple")", "Plain and simple",
         [two_to_the_64](std::string e) { return ev::with_raw_value(e, "sequence_number", two_to_the_64); },
         [two_to_the_64](std::string e) { return ev::with_raw_value(e, "content_index", "-" + two_to_the_64); },
         [two_to_the_64](std::string e) {
             return ev::with_raw_value(ev::with_raw_value(e, "created_at", two_to_the_64), "total_tokens",
                                       two_to_the_64);
         }},
        {"members nothing reads, given twice", R"("Plain")", R"("Plain and simple")", "Plain and simple",
         [](std::string e) { return ev::with_raw_member(e, "sequence_number", "5"); },
         [](std::string e) {
             return ev::with_raw_member(ev::with_raw_member(e, "content_index", R"("zero")"), "output_index", "0");
         },
         [](std::string e) {
             // The event's own member, and one of the response it carries.
             return ev::with_raw_member(ev::with_raw_value(e, "created_at", R"(1,"created_at":2)"), "sequence_number",
                                        "3");
         }},
        {"deep nesting where nothing reads it", R"("Plain")", R"("Plain and simple")", "Plain and simple",
         [](std::string e) { return ev::with_raw_member(e, "extra", ev::nested_arrays(30'000)); },
         [](std::string e) { return ev::with_raw_member(e, "logprobs", ev::nested_arrays(2'000)); },
         [](std::string e) {
             // The response's own free-form member, deeper than the records keep.
             const auto at = e.find(R"("metadata":{})");
             return e.replace(at, 13, R"("metadata":)" + ev::nested_arrays(500));
         }},
    };
}

// The events of an odd case's answer.
std::vector<std::string> odd_events(const OddCase& c, const std::string& id) {
    const auto usage = ev::usage(3, 4);
    std::string completed = ev::completed(
        3, ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", "@text@")}), std::nullopt, usage));
    completed.replace(completed.find(R"("@text@")"), 8, c.complete);
    return {c.created(ev::created(0, id)), c.delta(ev::with_raw_value(ev::text_delta(1, ""), "delta", c.first)),
            ev::text_delta(2, " and more"), c.completed(completed), std::string(ev::kDoneMarker)};
}

class OddAnswersBridgeTest : public BridgeSessionTest {
protected:
    // A session of the road, made for this test's purposes: its arguments without the message.
    ordered_json session(const Road& road, const std::string& tag) {
        if (road.prefix == "chat") return {{"conversationId", "conv-" + tag}};
        if (road.prefix == "wizard") {
            return {{"assistantId", "asst-" + tag},
                    {"assistantContext", {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}}}};
        }
        if (road.prefix == "refinement") return {{"promptId", "p-" + tag}, {"promptContent", "Be brief."}};
        if (road.prefix == "creation") return {{"sessionId", ok("start_creation_session")["id"]}};
        return {{"sessionId", ok("support_new_conversation")["id"]}};
    }

    // The stored messages of the session: [role, content] each.
    std::vector<std::pair<std::string, std::string>> stored(const Road& road, const ordered_json& args) {
        ordered_json history_args = args;
        history_args.erase("assistantContext");
        history_args.erase("promptContent");
        auto history = ok(road.history, history_args);
        if (road.prefix == "creation") history = history["messages"];
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : history) out.emplace_back(m["role"], m["content"]);
        return out;
    }

    // Asks for a turn and waits for its end; gives the command's answer and the event that ended it
    // (the road's "-message-complete" or "-error").
    std::pair<ordered_json, ordered_json> turn(const Road& road, ordered_json args, const std::string& message) {
        args["message"] = message;
        const std::size_t from = lines.size();
        auto answered = answer(send(road.turn, std::move(args)));
        const std::string complete = road.prefix + "-message-complete";
        const std::string error = road.prefix + "-error";
        const long at = read_until(
            [&](const ordered_json& l) {
                const std::string name = l.value("event", "");
                return name == complete || name == error;
            },
            from);
        return {answered, at < 0 ? ordered_json() : lines[static_cast<std::size_t>(at)]};
    }
};

TEST_F(OddAnswersBridgeTest, OneOddValueInAStreamCostsNoMoreThanItselfOnEveryRoad) {
    sign_in();
    int n = 0;
    for (const auto& road : roads()) {
        for (const auto& c : odd_cases()) {
            SCOPED_TRACE(road.name + ": " + c.name);
            const std::string tag = std::to_string(++n);
            const auto args = session(road, tag);
            model.stream(fakes::StreamScript{.events = odd_events(c, "resp_" + tag), .chunk_size = 7});
            auto [answered, end] = turn(road, args, "Question " + tag);
            ASSERT_TRUE(answered.contains("ok")) << answered.dump().substr(0, 600);
            ASSERT_EQ(end.value("event", ""), road.prefix + "-message-complete") << end.dump().substr(0, 600);
            EXPECT_EQ(end["payload"]["content"], c.stored);
            const auto messages = stored(road, args);
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().second, c.stored);
            EXPECT_NE(messages.back().first, "user");
        }
    }
}

TEST_F(OddAnswersBridgeTest, AStreamCutBeforeItsCompletionIsAnInterruptedAnswerWorthARetry) {
    sign_in();
    int n = 0;
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        const std::string tag = "cut" + std::to_string(++n);
        const auto args = session(road, tag);
        const std::string question = "Tell me about " + tag;
        // The answer's first pieces, then the body ends: no completion ever comes.
        model.stream(fakes::StreamScript{
            .events = {ev::created(0, "resp_" + tag), ev::text_delta(1, "Half "), ev::text_delta(2, "an answer")}});
        auto [answered, end] = turn(road, args, question);
        ASSERT_EQ(end.value("event", ""), road.prefix + "-error") << end.dump().substr(0, 600);
        // The window reads "the server closed the connection" in a streamed answer's failure as
        // an interrupted answer, and offers to send the question again.
        const std::string said = end["payload"]["message"];
        EXPECT_NE(said.find(kInterrupted), std::string::npos) << said;
        if (road.answers_at_once) {
            EXPECT_TRUE(answered.contains("ok")) << answered.dump();
        } else {
            ASSERT_TRUE(answered.contains("error")) << answered.dump();
            EXPECT_EQ(answered["error"]["data"]["message"], "Stream error: " + std::string(kInterrupted));
        }
        // The question stays, nothing of the unfinished answer does.
        auto messages = stored(road, args);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (std::pair<std::string, std::string>{"user", question}));
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m.first != "user"; }),
                  road.prefix == "creation" ? 1 : 0)  // guided creation opens with its greeting
            << ::testing::PrintToString(messages);

        // Sent again, it is answered.
        model.stream(streamed_answer("resp_again_" + tag, "The whole answer."));
        auto [again, again_end] = turn(road, args, question);
        ASSERT_TRUE(again.contains("ok")) << again.dump().substr(0, 600);
        EXPECT_EQ(again_end["payload"]["content"], "The whole answer.");
        messages = stored(road, args);
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.back().second, "The whole answer.");
        EXPECT_EQ(messages[messages.size() - 2].second, question);
    }
}

// The roads that stream with tools (chat with web search, the quality wizard, support) end a stream
// by the rule of those without: a "done" event, "[DONE]" or the body's end before the completion
// event is an interrupted answer, nothing of it is stored, and the question sent again is stored
// once and answered.
TEST_F(OddAnswersBridgeTest, AStreamEndedBeforeItsCompletionIsInterruptedOnTheToolRoadsToo) {
    sign_in();
    const std::string scout = ok("create_assistant", {{"name", "Scout"}, {"enableWebSearch", true}})["id"];
    const std::vector<Road> tool_roads = {roads()[0], roads()[1], roads()[4]};
    struct End {
        std::string name;
        std::vector<std::string> events;  // the end and what a server might still send after it
    };
    const std::vector<End> ends = {
        {"a done event", {std::string(ev::kDoneEvent), ev::text_delta(3, " and more")}},
        {"[DONE]", {std::string(ev::kDoneMarker), ev::text_delta(3, " and more")}},
        {"the body's end", {}},
    };
    int n = 0;
    for (const auto& road : tool_roads) {
        for (const auto& end : ends) {
            SCOPED_TRACE(road.name + ", " + end.name);
            const std::string tag = "tools" + std::to_string(++n);
            const auto args = road.prefix == "chat"
                                  ? ordered_json{{"conversationId", ok("create_new_conversation", {{"assistantId", scout}})}}
                                  : session(road, tag);
            const std::string question = "What is new about " + tag + "?";
            std::vector<std::string> events = {ev::created(0, "resp_" + tag), ev::text_delta(1, "Half "),
                                               ev::text_delta(2, "an answer")};
            events.insert(events.end(), end.events.begin(), end.events.end());
            model.stream(fakes::StreamScript{.events = events});

            auto [answered, ended] = turn(road, args, question);
            // Asked with tools: this is the road that streams with them.
            const auto asked = model.response_bodies().back();
            ASSERT_TRUE(asked.contains("tools") && !asked["tools"].empty()) << asked.dump().substr(0, 600);
            // Told as the roads without tools tell it.
            ASSERT_EQ(ended.value("event", ""), road.prefix + "-error") << ended.dump().substr(0, 600);
            const std::string said = ended["payload"]["message"];
            EXPECT_EQ(said, (road.prefix == "support" ? "Support stream error: " : "Stream error: ") +
                                std::string(kInterrupted));
            if (road.answers_at_once) {
                EXPECT_TRUE(answered.contains("ok")) << answered.dump();
            } else {
                ASSERT_TRUE(answered.contains("error")) << answered.dump();
                EXPECT_EQ(answered["error"]["data"]["message"], "Stream error: " + std::string(kInterrupted));
            }
            using Stored = std::vector<std::pair<std::string, std::string>>;
            EXPECT_EQ(stored(road, args), (Stored{{"user", question}}));

            // The page's Retry: the same question again, answered this time; it is stored once.
            model.stream(streamed_answer("resp_again_" + tag, "The whole answer."));
            auto [again, again_ended] = turn(road, args, question);
            ASSERT_TRUE(again.contains("ok")) << again.dump().substr(0, 600);
            ASSERT_EQ(again_ended.value("event", ""), road.prefix + "-message-complete") << again_ended.dump();
            EXPECT_EQ(again_ended["payload"]["content"], "The whole answer.");
            EXPECT_EQ(stored(road, args), (Stored{{"user", question}, {"assistant", "The whole answer."}}));
            // ... and asked as it was the first time.
            EXPECT_EQ(model.response_bodies().back()["input"], asked["input"]);
        }
    }
}

// Prompt refinement and guided creation keep a question sent again after its answer failed (the
// page's Retry) as the other sessions do: stored once, its answer stored once, and asked with the
// model input of the first time, the exchange before it included. Guided creation is asked on both
// its turns, the streamed one and the window's function-calling one, which gives the window the
// stored question's id both times.
TEST_F(OddAnswersBridgeTest, AQuestionSentAgainAfterItsAnswerFailedIsStoredOnceInRefinementAndCreation) {
    sign_in();
    using Stored = std::vector<std::pair<std::string, std::string>>;
    const std::string question = "And what about the tone?";
    for (const auto& road : {roads()[2], roads()[3]}) {
        SCOPED_TRACE(road.name);
        const std::string tag = "again-" + road.prefix;
        const auto args = session(road, tag);
        model.stream(streamed_answer("resp_first_" + tag, "A first answer."));
        auto [first, first_end] = turn(road, args, "Have a look, please.");
        ASSERT_EQ(first_end.value("event", ""), road.prefix + "-message-complete") << first_end.dump();
        const Stored before = stored(road, args);
        const std::string answering = before.back().first;  // "assistant", or guided creation's "agent"

        model.stream(fakes::StreamScript{.events = {ev::created(0, "resp_cut_" + tag), ev::text_delta(1, "Half")}});
        auto [failed, failed_end] = turn(road, args, question);
        ASSERT_EQ(failed_end.value("event", ""), road.prefix + "-error") << failed_end.dump();
        const auto asked = model.response_bodies().back();

        model.stream(streamed_answer("resp_again_" + tag, "The second answer."));
        auto [again, again_end] = turn(road, args, question);
        ASSERT_TRUE(again.contains("ok")) << again.dump().substr(0, 600);
        ASSERT_EQ(again_end.value("event", ""), road.prefix + "-message-complete") << again_end.dump();
        Stored expected = before;
        expected.emplace_back("user", question);
        expected.emplace_back(answering, "The second answer.");
        EXPECT_EQ(stored(road, args), expected);
        // The same request as the first time: the same input, chained to the same answer.
        EXPECT_EQ(model.response_bodies().back(), asked);
    }

    SCOPED_TRACE("guided creation's function-calling turn");
    const ordered_json args = {{"sessionId", ok("start_creation_session")["id"]}};
    auto agent_turn = [&](const std::string& message) {
        ordered_json with = args;
        with["message"] = message;
        return answer(send("send_creation_message_agent", std::move(with)));
    };
    model.answer_response(response_with("r_first", "A first answer."));
    ASSERT_TRUE(agent_turn("Have a look, please.").contains("ok"));
    const auto before = ok("get_creation_session", args)["messages"];

    const std::size_t from = lines.size();
    model.answer(fakes::ScriptedAnswer::json(500, R"({"error":{"message":"down"}})"));
    ASSERT_TRUE(agent_turn(question).contains("error"));
    const auto asked = model.response_bodies().back();
    model.answer_response(response_with("r_again", "The second answer."));
    const auto again = agent_turn(question);
    ASSERT_TRUE(again.contains("ok")) << again.dump().substr(0, 600);

    const auto messages = ok("get_creation_session", args)["messages"];
    ASSERT_EQ(messages.size(), before.size() + 2) << messages.dump();
    EXPECT_EQ(messages[before.size()]["content"], question);
    EXPECT_EQ(messages[before.size() + 1]["content"], "The second answer.");
    EXPECT_EQ(model.response_bodies().back(), asked);
    // The window was shown the question under its stored id, the first time and again.
    std::vector<std::string> shown;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].value("event", "") == "creation-message" && lines[i]["payload"]["role"] == "user") {
            shown.push_back(lines[i]["payload"]["id"]);
        }
    }
    const std::string stored_id = messages[before.size()]["id"];
    EXPECT_EQ(shown, (std::vector<std::string>{stored_id, stored_id}));
}

// One listing of a catalogue page as the backend writes it, with `odd` (raw JSON members) before its
// closing brace and `name` as the raw text of its name.
std::string listing_text(std::string_view name, std::string_view odd) {
    std::string text = R"({"id":"mkt_odd","authorId":"usr_1","name":)";
    text += name;
    text += R"(,"description":null,"icon":null,"status":"PUBLISHED","currentVersionId":"ver_1",)"
            R"("pendingVersionId":null,"installCount":2,"isFeatured":false,"isOfficial":false,"averageRating":4.5,)"
            R"("ratingCount":1,"suspensionReason":null,"createdAt":"2025-03-01T10:00:00.000Z",)"
            R"("updatedAt":"2025-03-01T10:00:00.000Z","author":{"id":"usr_1","name":"Ann"},"currentVersion":null)";
    if (!odd.empty()) {
        text += ',';
        text += odd;
    }
    text += '}';
    return text;
}

TEST_F(OddAnswersBridgeTest, OneOddValueInAMarketplacePageCostsNoMoreThanItself) {
    sign_in();
    struct Case {
        std::string name;
        std::string listing;       // the page's one listing
        std::string page_members;  // raw members added to the page record
        std::string shown;         // the listing's name as the page shows it
    };
    const std::vector<Case> cases = {
        {"a member the client does not use, given twice",
         listing_text(R"("Atlas")", R"("currentVersionId":"ver_2","suspensionReason":"x","suspensionReason":null)"), "",
         "Atlas"},
        {"an unknown member given twice", listing_text(R"("Atlas")", R"("trend":1,"trend":[2])"),
         R"("total":1,"total":2)", "Atlas"},
        {"a lone surrogate escape in the used name", listing_text(R"("Caf\ud83d and \udc00")", ""), "",
         "Caf\uFFFD and \uFFFD"},
        {"a number past a double's range in a member nothing reads",
         listing_text(R"("Atlas")", R"("trend":1e400,"lows":-1E+999)"), R"("took":9e9999)", "Atlas"},
        {"an unknown member nested 10,000 deep", listing_text(R"("Atlas")", R"("extra":)" + ev::nested_arrays(10'000)),
         R"("facets":)" + ev::nested_arrays(10'000), "Atlas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = R"({"items":[)" + c.listing + R"(],"nextCursor":null,"hasMore":false)";
        if (!c.page_members.empty()) page += "," + c.page_members;
        page += '}';
        backend.script("GET", "/api/v1/marketplace/browse",
                       fakes::ScriptedAnswer::json(200, R"({"success":true,"data":)" + page + "}"));
        auto answered = answer(send("marketplace_browse"));
        ASSERT_TRUE(answered.contains("ok")) << answered.dump().substr(0, 600);
        ASSERT_EQ(answered["ok"]["items"].size(), 1u);
        EXPECT_EQ(answered["ok"]["items"][0]["name"], c.shown);
        EXPECT_EQ(answered["ok"]["items"][0]["installCount"], 2);
    }

    // A member the client uses, given twice, is still refused: which one was meant cannot be told.
    backend.script("GET", "/api/v1/marketplace/browse",
                   fakes::ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[)" +
                                                        listing_text(R"("Atlas")", R"("name":"Borealis")") +
                                                        R"(],"hasMore":false}})"));
    auto ambiguous = answer(send("marketplace_browse"));
    ASSERT_TRUE(ambiguous.contains("error")) << ambiguous.dump();
    const std::string said = ambiguous["error"]["data"]["message"];
    EXPECT_NE(said.find("duplicate field `name`"), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with("; the server sent an answer that could not be read. Please try again.")) << said;
}

TEST_F(OddAnswersBridgeTest, ABackendAnswerThatIsNotJsonIsTheServersTroubleWorthARetry) {
    sign_in();
    const std::string page = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";
    struct Command {
        std::string cmd;
        std::string path;
        std::string text;  // what the server's answer is told as, after "Network request failed: "
    };
    const std::vector<Command> commands = {
        {"get_ai_energy_status", "/api/v1/limits", "Invalid JSON response: "},
        {"marketplace_browse", "/api/v1/marketplace/browse", "Failed to deserialize JSON response: "},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.cmd);
        for (const auto& body : {page, std::string(R"({"unexpected": "shape"})")}) {
            backend.script("GET", c.path, fakes::ScriptedAnswer::text(200, body, "text/html"));
            auto answered = answer(send(c.cmd));
            ASSERT_TRUE(answered.contains("error")) << answered.dump();
            const auto& error = answered["error"];
            EXPECT_EQ(error["type"], "Network") << error;
            EXPECT_EQ(error["data"]["retryable"], true) << error;
            const std::string message = error["data"]["message"];
            EXPECT_TRUE(message.starts_with("Network request failed: ")) << message;
            EXPECT_TRUE(message.ends_with("; the server sent an answer that could not be read. Please try again."))
                << message;
            EXPECT_EQ(message.find("internet connection"), std::string::npos) << message;
            if (body == page) {
                EXPECT_NE(message.find(c.text), std::string::npos) << message;
            }
        }
    }
}

}  // namespace
}  // namespace lanternix::e2e
