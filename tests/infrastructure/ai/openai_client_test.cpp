// The model client against the fake model endpoint: request bodies byte for byte, answers,
// streams, response chaining, checks and failures.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::infrastructure::ai {
namespace {

namespace ev = fakes::model_events;
using domain::StreamItem;
using domain::StreamItemResult;
using fakes::FakeModelEndpoint;
using fakes::ScopedEnv;
using fakes::ScriptedAnswer;
using fakes::StreamScript;
using BodyPieceList = std::vector<fakes::BodyPiece>;
using namespace std::chrono_literals;

// Runs an OpenAIClientAdapter over HTTP against a fake model endpoint and checks the recorded
// requests as well as the replies, stream items and errors the caller gets. The fixture points
// OPENAI_API_BASE at the endpoint, and a test then scripts answers, builds an adapter and calls
// it. Streams are drained into one string per item, so their content and order are compared in one
// go. Small limits, a short deadline and a stop token bring long or endless answers to a quick
// end. The base address tests do without the fixture, since they set the variable themselves.
http::ResilientHttpClient openai_client_test_client(http::ResponseLimits limits = {}) {
    http::ClientOptions options;
    options.timeout = 60s;
    // Both time limits are well above the 30 s that the stop test allows, so neither can end a
    // stream there in place of the stop.
    options.stream_idle_timeout = 60s;
    // Lets a resend go ahead without waiting; the four requests for a 500 in the readiness test
    // depend on resends being quick.
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    // An empty argument keeps the real bounds; the test of oversized answers passes small ones.
    options.limits = limits;
    return http::ResilientHttpClient::create(std::move(options), {}).value();
}

// The adapter's optional settings. One left empty is missing from the request body, not sent as
// null, except that the model falls back to gpt-4o.
struct Options {
    std::optional<std::string> prompt_id;
    std::optional<std::string> model;
    std::optional<std::string> instructions;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_output_tokens;
};

// Filled by position. The first three fields have the same type, so swapping them would still
// compile and send the values under the wrong keys.
const Options kAllOptions{"prompt_own", "gpt-4o-mini", "Be brief.", 0.7, 100};

class OpenAIClientTest : public ::testing::Test {
protected:
    // Each call builds its own HTTP client, so adapters in one test share nothing but the
    // endpoint. The address comes from OPENAI_API_BASE, which the fixture holds in place for the
    // whole test.
    OpenAIClientAdapter adapter(const Options& o = {}) {
        return OpenAIClientAdapter(openai_client_test_client(), o.prompt_id, o.model, o.instructions, o.temperature,
                                   o.max_output_tokens);
    }

    // Gives the bodies as the raw text that was sent, for comparison byte for byte. Tests that
    // look at single keys use the endpoint's parsed bodies instead.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& r : endpoint.response_requests()) out.push_back(r.body);
        return out;
    }

    // Has to stand before env, which is built from its address.
    FakeModelEndpoint endpoint;
    ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
};

// The schema's keys are written here in another order than the expected bodies have them: they go
// out sorted by name, so the bytes do not depend on how a tool spelled its schema.
std::vector<ToolDefinition> tools() {
    return {ToolDefinition{
        .name = "web_search",
        .description = "Search the web",
        .parameters = nlohmann::json::parse(
            R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"],"additionalProperties":false})"),
        .strict = true}};
}

std::vector<FunctionCallResult> results() {
    // The output is a string that happens to hold JSON, so its quotes appear escaped in the
    // request body.
    return {FunctionCallResult{.call_id = "call_1", .output = R"({"ok":true})"}};
}

// Puts a tag before the fields and parts them with "|": a tool call reads
// "call:call_1|web_search|{...}". An error becomes a string too, so a stream that fails can be
// compared like one that ends well.
std::string openai_client_describe(const StreamItemResult& item) {
    if (!item) return "error:" + item.error().display();
    if (const auto* t = item->get_if<StreamItem::Text>()) return "text:" + t->text;
    if (const auto* c = item->get_if<StreamItem::ToolCallRequest>())
        return "call:" + c->call_id + "|" + c->name + "|" + c->arguments;
    if (const auto* s = item->get_if<StreamItem::SegmentComplete>()) return "segment:" + s->response_id + "|" + s->text;
    // Whatever is left here is taken to be a Completion, so a new kind of stream item needs a
    // branch of its own above.
    const auto* c = item->get_if<StreamItem::Completion>();
    return "complete:" + c->response_id + "|" + c->text;
}

// Reads until the stream gives nothing more. An error does not end the loop, so an item that
// wrongly followed one would show up in the list.
std::vector<std::string> openai_client_drain(domain::ModelStream& stream) {
    std::vector<std::string> out;
    while (auto item = stream.next()) out.push_back(openai_client_describe(*item));
    return out;
}

// Status is a parameter so that tests can change it alone: the text stays readable, and a refusal
// then has to come from the status.
ev::Json answer_with_text(std::string_view id, std::string_view text, std::string_view status = "completed") {
    return ev::response(id, status, ev::Json::array({ev::message_item("msg_1", text)}), std::nullopt, ev::usage(5, 7));
}

TEST_F(OpenAIClientTest, RequestBodiesAreExactPerOperation) {
    const std::string kTools =
        R"("tools":[{"description":"Search the web","name":"web_search","parameters":{"additionalProperties":false,)"
        R"("properties":{"query":{"type":"string"}},"required":["query"],"type":"object"},"strict":true,"type":"function"}])";
    const std::string kMessage = R"("input":[{"content":" Grüße \"quoted\"\n","role":"user"}])";
    // These three keys are neighbours in sorted order, so they can share a string. The prompt id
    // and the temperature sort further back, with other keys between, and are spelled out in each
    // case.
    const std::string kOwn = R"("instructions":"Be brief.","max_output_tokens":100,"model":"gpt-4o-mini",)";
    const std::string kResults =
        R"("input":[{"call_id":"call_1","output":"{\"ok\":true}","type":"function_call_output"}])";
    // The leading space and the trailing newline show that the message is sent untrimmed, and the
    // umlauts that text outside ASCII goes out as UTF-8 and not as escapes.
    const std::string message = " Grüße \"quoted\"\n";

    // This answer and the stream below serve all the cases: calls that send get the answer, calls
    // that stream get the events. What comes back matters little here, as long as the call
    // succeeds.
    endpoint.answer_response(answer_with_text("resp_2", "ok"));
    endpoint.stream(StreamScript{{ev::created(0, "resp_2"), std::string(ev::kDoneMarker)}});

    struct Case {
        std::string name;
        std::function<void()> call;
        std::string body;
    };
    auto plain = adapter();
    auto full = adapter(kAllOptions);
    // Takes both kinds of result. A stream is a pointer to something with next() and is read to
    // its end, so that its exchange is over before the next case clears the requests. A plain
    // reply has no next() and is only checked for success.
    auto consume = [](auto result) {
        ASSERT_TRUE(result) << result.error().display();
        if constexpr (requires { (*result)->next(); }) {
            while ((*result)->next()) {}
        }
    };
    // Compare the two prompt cases: "prompt_arg" given with the call wins over the adapter's
    // "prompt_own", which is used when the call gives none. The two calls that return tool results
    // differ as well: send_function_results takes only the model from the adapter, while
    // continue_after_tool_streaming also sends instructions, token limit and temperature. Neither
    // sends a prompt id.
    const std::vector<Case> cases = {
        {"send_message with nothing set", [&] { consume(plain.send_message("Hi", std::nullopt, std::nullopt)); },
         R"({"input":[{"content":"Hi","role":"user"}],"model":"gpt-4o","store":true,"stream":false})"},
        {"send_message with everything", [&] { consume(full.send_message(message, "resp_1", "prompt_arg")); },
         "{" + kMessage + "," + kOwn +
             R"("previous_response_id":"resp_1","prompt_id":"prompt_arg","store":true,"stream":false,"temperature":0.7})"},
        {"send_message takes the adapter's prompt id",
         [&] { consume(full.send_message(message, std::nullopt, std::nullopt)); },
         "{" + kMessage + "," + kOwn + R"("prompt_id":"prompt_own","store":true,"stream":false,"temperature":0.7})"},
        {"stream_message", [&] { consume(full.stream_message(message, "resp_1", std::nullopt)); },
         "{" + kMessage + "," + kOwn +
             R"("previous_response_id":"resp_1","prompt_id":"prompt_own","store":true,"stream":true,"temperature":0.7})"},
        {"stream_message with nothing set", [&] { consume(plain.stream_message("Hi", std::nullopt, "p")); },
         R"({"input":[{"content":"Hi","role":"user"}],"model":"gpt-4o","prompt_id":"p","store":true,"stream":true})"},
        {"send_message_with_tools", [&] { consume(full.send_message_with_tools(message, tools(), "resp_1")); },
         "{" + kMessage + "," + kOwn +
             R"("previous_response_id":"resp_1","prompt_id":"prompt_own","store":true,"stream":false,"temperature":0.7,)" +
             kTools + "}"},
        {"stream_message_with_tools without a previous response",
         [&] { consume(full.stream_message_with_tools(message, tools(), std::nullopt)); },
         "{" + kMessage + "," + kOwn + R"("prompt_id":"prompt_own","store":true,"stream":true,"temperature":0.7,)" +
             kTools + "}"},
        {"send_function_results carries none of the adapter's settings",
         [&] { consume(full.send_function_results(results(), "resp_1")); },
         "{" + kResults + R"(,"model":"gpt-4o-mini","previous_response_id":"resp_1","store":true,"stream":false})"},
        {"continue_after_tool_streaming resends the adapter's instructions and limits",
         [&] { consume(full.continue_after_tool_streaming(results(), "resp_1")); },
         "{" + kResults + "," + kOwn +
             R"("previous_response_id":"resp_1","store":true,"stream":true,"temperature":0.7})"},
        {"stream_with_history_and_tools",
         [&] {
             // Earlier messages go into the input as they are given and in the same order, with no
             // previous response id, since the history itself carries the conversation.
             consume(full.stream_with_history_and_tools({nlohmann::json{{"role", "user"}, {"content", "Q"}},
                                                         nlohmann::json{{"role", "assistant"}, {"content", "A"}}},
                                                        tools()));
         },
         R"({"input":[{"content":"Q","role":"user"},{"content":"A","role":"assistant"}],)" + kOwn +
             R"("prompt_id":"prompt_own","store":true,"stream":true,"temperature":0.7,)" + kTools + "}"},
    };
    for (const auto& c : cases) {
        // Leaves exactly one request to find after the call, so a case cannot be matched against
        // the body of another.
        endpoint.server().clear_requests();
        c.call();
        const auto sent = bodies();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0], c.body) << c.name;
        const auto request = endpoint.response_requests().front();
        EXPECT_EQ(request.target, "/v1/responses") << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
        // The test client has no auth middleware, so this shows that the adapter adds no
        // credentials by itself.
        EXPECT_EQ(request.header("Authorization"), std::nullopt) << c.name;
    }
}

TEST_F(OpenAIClientTest, StreamedChatYieldsDeltasAndCompletionThenChains) {
    // The same events must give the same items however the bytes are cut. In pieces of one byte
    // the CR and LF of a line end are parted, and so are the four bytes of the rocket, so the
    // reader has to put both together again.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{0}}) {
        endpoint.server().clear_requests();
        endpoint.stream(StreamScript{
            .events = {ev::created(0, "resp_A"), ev::text_delta(1, "Hel"), ev::text_delta(2, "lo 🚀"),
                       ev::completed(3, answer_with_text("resp_A", "Hello 🚀")), std::string(ev::kDoneMarker)},
            .chunk_size = chunk,
            .eol = "\r\n"});
        auto client = adapter();
        auto first = client.stream_message("Hi", std::nullopt, std::nullopt);
        ASSERT_TRUE(first) << first.error().display();
        EXPECT_EQ(openai_client_drain(**first),
                  (std::vector<std::string>{"text:Hel", "text:lo 🚀", "complete:resp_A|Hello 🚀"}));

        // The caller chains the next message to the id it got.
        auto second = client.stream_message("And then?", "resp_A", std::nullopt);
        ASSERT_TRUE(second);
        // The same script answers this request too. Its items were checked above, so it is only
        // read to the end here.
        openai_client_drain(**second);
        const auto sent = endpoint.response_bodies();
        ASSERT_EQ(sent.size(), 2u);
        // Without an earlier response the key is missing altogether, not sent as null.
        EXPECT_FALSE(sent[0].contains("previous_response_id"));
        EXPECT_EQ(sent[1]["previous_response_id"], "resp_A");
    }
}

TEST_F(OpenAIClientTest, ToolStreamAndContinuation) {
    // Built without arguments. The {"query":"news"} expected below therefore has to be joined from
    // the two argument deltas.
    const auto call = ev::function_call_item("fc_1", "call_1", "web_search");
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_T"), ev::item_added(1, 0, call), ev::arguments_delta(2, 0, "{\"query\":"),
                   ev::arguments_delta(3, 0, "\"news\"}"), ev::item_done(4, 0, call),
                   ev::completed(5, ev::response("resp_T", "completed", ev::Json::array({call}))),
                   std::string(ev::kDoneMarker)},
        .chunk_size = 3});
    // Scripted second, so it answers the second request, the continuation, while the first request
    // gets the tool call.
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_U"), ev::text_delta(1, "Found it."),
                   ev::completed(2, answer_with_text("resp_U", "Found it.")), std::string(ev::kDoneMarker)},
        .chunk_size = 5});
    auto client = adapter();
    auto stream = client.stream_message_with_tools("What's new?", tools(), std::nullopt);
    ASSERT_TRUE(stream);
    // One item for the whole call, not one for each delta. The segment that follows has an empty
    // text because the model wrote none, and its id is what the continuation chains to.
    EXPECT_EQ(openai_client_drain(**stream),
              (std::vector<std::string>{"call:call_1|web_search|{\"query\":\"news\"}", "segment:resp_T|"}));

    auto next = client.continue_after_tool_streaming(results(), "resp_T");
    ASSERT_TRUE(next);
    // A tool-capable stream ends in a segment even when it holds only text, where stream_message
    // ends in a completion. The caller can go on with further tool rounds after a segment.
    EXPECT_EQ(openai_client_drain(**next), (std::vector<std::string>{"text:Found it.", "segment:resp_U|Found it."}));
    EXPECT_EQ(endpoint.response_bodies().back()["previous_response_id"], "resp_T");
}

TEST_F(OpenAIClientTest, SendMessageReadsTheFirstContentItem) {
    auto client = adapter();
    endpoint.answer_response(answer_with_text("resp_1", "The answer"));
    auto ok = client.send_message("Q", std::nullopt, std::nullopt);
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(*ok, (domain::ModelReply{"The answer", "resp_1"}));

    struct Case {
        std::string name;
        ev::Json output;
        std::string message;
    };
    // Only the first item counts. In the second case a message with the text "later" follows the
    // function call, and the call still fails instead of searching on.
    const std::vector<Case> cases = {
        {"no output items", ev::Json::array(), "No output items in response"},
        {"a function call first",
         ev::Json::array({ev::function_call_item("fc", "c", "f"), ev::message_item("m", "later")}),
         "No content in response output item"},
        {"empty content", ev::Json::array({{{"type", "message"}, {"content", ev::Json::array()}}}),
         "No content items in response output"},
        {"a text item first",
         ev::Json::array(
             {{{"type", "message"}, {"content", ev::Json::array({{{"type", "text"}, {"text", {{"value", "v"}}}}})}}}),
         "Content item is not OutputText"},
    };
    for (const auto& c : cases) {
        endpoint.answer_response(ev::response("resp_x", "completed", c.output));
        auto r = client.send_message("Q", std::nullopt, std::nullopt);
        ASSERT_FALSE(r) << c.name;
        const auto* api = r.error().get_if<InfrastructureError::ApiResponse>();
        ASSERT_TRUE(api) << c.name << ": " << r.error().display();
        // The HTTP exchange itself went well, so the error carries 200 and the message says what
        // the answer lacked.
        EXPECT_EQ(api->status, 200) << c.name;
        EXPECT_EQ(api->message, c.message) << c.name;
    }

    // An answer that cannot be read fails as a whole.
    endpoint.answer_response(ev::response("resp_x", "incomplete", ev::Json::array()));
    auto unreadable = client.send_message("Q", std::nullopt, std::nullopt);
    ASSERT_FALSE(unreadable);
    // The status is one the reader does not know, so this fails while decoding, before the checks
    // of the cases above could complain about the empty output.
    EXPECT_NE(unreadable.error().display().find("unknown variant `incomplete`"), std::string::npos)
        << unreadable.error().display();
}

TEST_F(OpenAIClientTest, StatusCheckOfTheToolAnswers) {
    auto client = adapter();
    // An answer still in progress passes the status check, and the caller gets the status to judge
    // for itself.
    endpoint.answer_response(answer_with_text("resp_1", "partial", "in_progress"));
    auto in_progress = client.send_message_with_tools("Q", tools(), std::nullopt);
    ASSERT_TRUE(in_progress);
    EXPECT_EQ(in_progress->status, ResponseStatus::InProgress);

    struct Case {
        std::string status;
        std::uint16_t code;
        std::string message;
    };
    // The codes 500 and 499 are set by the adapter from the status field in the body; they are not
    // what the server sent as its HTTP status.
    for (const auto& c : std::vector<Case>{{"failed", 500, "OpenAI response status: failed"},
                                           {"cancelled", 499, "OpenAI response was cancelled"}}) {
        endpoint.answer_response(answer_with_text("resp_1", "x", c.status));
        // Both calls are made before the loop body first runs, and both get the answer scripted
        // above, so the two operations are held to the same check.
        for (auto r : {client.send_message_with_tools("Q", tools(), std::nullopt),
                       client.send_function_results(results(), "resp_0")}) {
            ASSERT_FALSE(r) << c.status;
            const auto* api = r.error().get_if<InfrastructureError::ApiResponse>();
            ASSERT_TRUE(api) << r.error().display();
            EXPECT_EQ(api->status, c.code);
            EXPECT_EQ(api->message, c.message);
        }
    }
}

TEST_F(OpenAIClientTest, ChecksRunBeforeAnythingIsSent) {
    auto client = adapter(kAllOptions);
    // Any other kind of error comes back as its own text, so a mismatch shows what was really
    // returned.
    auto validation = [](const InfrastructureError& e) {
        const auto* v = e.get_if<InfrastructureError::Validation>();
        return v ? v->message : "not a validation error: " + e.display();
    };
    // Message and tools are both at fault here, and the message is reported, which fixes the order
    // of the checks. The text ends in U+3000, a space outside ASCII, so blank is meant in the
    // Unicode sense.
    EXPECT_EQ(validation(client.stream_message_with_tools(" \t\u3000", {}, std::nullopt).error()),
              "Message cannot be empty");
    EXPECT_EQ(validation(client.stream_message_with_tools("Q", {}, std::nullopt).error()),
              "Tools array cannot be empty for streaming with tools");
    EXPECT_EQ(validation(client.send_message_with_tools("  ", tools(), std::nullopt).error()),
              "Message cannot be empty");
    EXPECT_EQ(validation(client.send_message_with_tools("Q", {}, std::nullopt).error()),
              "Tools array cannot be empty for function calling");
    // Again two faults at once: the id is checked before the results, and an id of only a space
    // counts as missing. The continuation below keeps the same order.
    EXPECT_EQ(validation(client.send_function_results({}, " ").error()),
              "previous_response_id is required for function results");
    EXPECT_EQ(validation(client.send_function_results({}, "resp_1").error()), "Results array cannot be empty");
    EXPECT_EQ(validation(client.continue_after_tool_streaming({}, "").error()),
              "previous_response_id is required for continuation");
    EXPECT_EQ(validation(client.continue_after_tool_streaming({}, "resp_1").error()), "Results array cannot be empty");
    // Input and tools are both empty, and the input is reported first.
    EXPECT_EQ(validation(client.stream_with_history_and_tools({}, {}).error()), "Input array cannot be empty");
    EXPECT_EQ(validation(client.stream_with_history_and_tools({nlohmann::json{{"role", "user"}}}, {}).error()),
              "Tools array cannot be empty for streaming with tools");
    // Holds for all the calls above together: none of them got as far as a request.
    EXPECT_TRUE(endpoint.response_requests().empty());
}

TEST_F(OpenAIClientTest, ValidateAndReadiness) {
    auto client = adapter();
    // Asks nothing of the server. The count at the end leaves no room for it: one request for the
    // accepted key, one for the 401 and four for the 500.
    EXPECT_TRUE(client.is_ready());
    auto ok = client.validate();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);

    endpoint.models(ScriptedAnswer::json(
        401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"));
    auto refused = client.validate();
    // A 401 is a clear answer to the question whether the key works, so the call succeeds and the
    // value is false.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);

    endpoint.models(ScriptedAnswer::json(500, "boom"));
    auto failed = client.validate();
    // A 500 says nothing about the key, so here the call itself fails and keeps the status for the
    // caller.
    ASSERT_FALSE(failed);
    const auto* http = failed.error().get_if<InfrastructureError::HttpError>();
    ASSERT_TRUE(http) << failed.error().display();
    EXPECT_EQ(http->status, 500);
    // The models list was asked for once, and again by the client's resends of the 500.
    EXPECT_EQ(endpoint.server().requests("GET", "/v1/models").size(), 2u + 4u);
}

TEST_F(OpenAIClientTest, StreamFailuresBeforeAndDuringTheBody) {
    auto client = adapter();
    // A 502 to a streamed request is not sent again.
    endpoint.stream_answer(ScriptedAnswer::json(502, "bad gateway"));
    auto refused = client.stream_message("Q", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    // The request is counted because the client does resend other failures, as the readiness test
    // shows for a 500.
    EXPECT_EQ(endpoint.response_requests().size(), 1u);

    // The connection drops after a delta: the stream ends after it, without a completion.
    auto body = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B")});
    auto dropped = ScriptedAnswer::in_pieces(200, body, 16, 0ms, "text/event-stream");
    // The cut falls ten bytes before the end, inside the event that carries "B". That event is
    // never complete, so its text must not be handed out, while "A" has arrived whole.
    dropped.drop_after_bytes = body.size() - 10;
    endpoint.stream_answer(dropped);
    auto stream = client.stream_message("Q", std::nullopt, std::nullopt);
    ASSERT_TRUE(stream);
    const auto items = openai_client_drain(**stream);
    // Stops the test here if the count is wrong, as both entries are read by index below.
    ASSERT_EQ(items.size(), 2u) << ::testing::PrintToString(items);
    EXPECT_EQ(items[0], "text:A");
    EXPECT_TRUE(items[1].starts_with("error:Stream error: Transport error: ")) << items[1];
}

TEST_F(OpenAIClientTest, AnswersPastTheirBoundsFailNamingTheBound) {
    // Small bounds of bytes (the bound of values is the real one), and a server that sends more
    // than one of them. Each body can meet one bound first whatever the transport reads ahead of
    // the reader: the 1 MiB line passes the line bound 32 KiB into a body of 256 KiB or more.
    const http::ResponseLimits small{
        .body_bytes = 64 * 1024, .streamed_body_bytes = 256 * 1024, .event_bytes = 32 * 1024};
    // Comes after the oversized part of each streamed case. If reading went on past the bound,
    // this would show up as an item after the failure.
    const std::string completed = ev::completed(9, answer_with_text("R", "short"));
    std::string crowded_values = "[";
    // Writes as many zeros as the bound allows values. The array around them is a value too, so
    // the text goes past the bound, though only just.
    for (std::size_t i = 0; i < http::kMaxJsonValues; ++i) crowded_values += "0,";
    // The last comma becomes the closing bracket, which keeps the text valid JSON, so only the
    // number of values can be at fault.
    crowded_values.back() = ']';

    // Strings the piece lists together into one event-stream answer, in the order given.
    auto sse = [](std::vector<BodyPieceList> pieces) {
        ScriptedAnswer answer;
        answer.content_type = "text/event-stream";
        for (auto& list : pieces) answer.pieces.insert(answer.pieces.end(), list.begin(), list.end());
        return answer;
    };
    // With repeat the same bytes are sent again and again, so a body of several megabytes needs
    // only one small string.
    auto piece = [](std::string data, std::size_t repeat = 1) {
        return BodyPieceList{fakes::BodyPiece{std::move(data), 0ms, repeat}};
    };
    auto event = [&](const std::string& data) { return piece("data: " + data + "\n\n"); };
    std::string crowded_event = ev::text_delta(2, "B");
    // Takes off the closing brace so that one more field can be added, then closes the object
    // again. The result is a well-formed delta with far too many values.
    crowded_event.pop_back();
    crowded_event += ",\"extra\":" + crowded_values + "}";

    struct Case {
        std::string name;
        http::ResponseLimits limits;
        ScriptedAnswer answer;
        bool streamed;
        std::string bound;  // what the error names after "the server sent too much: "
    };
    // Each case is built to go past one bound first. The line of 1 MiB is 32 times its limit. The
    // two data lines of 20 KiB each stay under 32 KiB but make an event of 40 KiB. The 4000 small
    // events, each a little over 1000 bytes, come to about 4 MB against 256 KiB. The cases on
    // values keep the real limits, since small ones would stop them by size first.
    const std::vector<Case> cases = {
        {"a line past its bound in a body past its own", small,
         sse({event(ev::created(0, "R")), event(ev::text_delta(1, std::string(1 << 20, 'a'))), event(completed)}), true,
         "an event-stream line exceeds the limit of 32 KiB"},
        {"event data past its bound in lines within theirs", small,
         sse({event(ev::created(0, "R")), piece("data: " + std::string(20 * 1024, 'd') + "\n"),
              piece("data: " + std::string(20 * 1024, 'd') + "\n\n"), event(completed)}),
         true, "an event exceeds the limit of 32 KiB"},
        {"small events, a streamed body past its bound", small,
         sse({event(ev::created(0, "R")), piece("data: " + ev::text_delta(1, std::string(1000, 'b')) + "\n\n", 4000),
              event(completed)}),
         true, "the response body exceeds the limit of 256 KiB"},
        {"an event past the bound of values",
         {},
         sse({event(ev::created(0, "R")), event(crowded_event)}),
         true,
         "an event exceeds the limit of 262144 values"},
        {"a whole answer past the body bound", small,
         ScriptedAnswer::json(200, answer_with_text("R", std::string(1 << 20, 'c')).dump()), false,
         "the response body exceeds the limit of 64 KiB"},
        {"a whole answer past the bound of values",
         {},
         ScriptedAnswer::json(200, R"({"id":"R","output":)" + crowded_values + "}"),
         false,
         "the response body exceeds the limit of 262144 values"},
    };

    for (const auto& c : cases) {
        // The limits are fixed when the client is created, so each case needs a client of its own.
        OpenAIClientAdapter client(openai_client_test_client(c.limits));
        const std::string text = "the server sent too much: " + c.bound;
        std::vector<InfrastructureError> errors;
        endpoint.server().clear_requests();
        if (c.streamed) {
            // Text streams and tool-capable streams are separate operations, so each has to be
            // shown to keep the bounds.
            for (const bool tools_stream : {false, true}) {
                SCOPED_TRACE(c.name + (tools_stream ? ", tool-capable stream" : ", text stream"));
                endpoint.stream_answer(c.answer);
                auto stream = tools_stream ? client.stream_message_with_tools("Q", tools(), std::nullopt)
                                           : client.stream_message("Q", std::nullopt, std::nullopt);
                // The stream opens without an error, because the head of the answer is fine. The
                // bound is met only while reading, so the failure arrives as an item.
                ASSERT_TRUE(stream) << stream.error().display();
                std::optional<InfrastructureError> failure;
                std::size_t text_bytes = 0;
                while (auto item = (*stream)->next()) {
                    // The failure has to be the last item: once a bound is passed, nothing more
                    // may come out of the stream.
                    ASSERT_FALSE(failure) << "an item after the failure";
                    if (!*item) {
                        failure = item->error();
                    } else {
                        const auto* delta = (*item)->get_if<StreamItem::Text>();
                        // Before the failure only text may appear. The created event yields no
                        // item, and the completion at the end must not be reached.
                        ASSERT_TRUE(delta) << openai_client_describe(*item);
                        text_bytes += delta->text.size();
                    }
                }
                ASSERT_TRUE(failure);
                EXPECT_EQ(failure->display(), "Stream error: " + text);
                // What was handed out before the failure stays below the bound of the body, since
                // the text is only a part of the bytes read.
                EXPECT_LT(text_bytes, c.limits.streamed_body_bytes);
                errors.push_back(std::move(*failure));
            }
        } else {
            SCOPED_TRACE(c.name);
            endpoint.answer(c.answer);
            auto whole = client.send_message_with_tools("Q", tools(), std::nullopt);
            ASSERT_FALSE(whole);
            // The 200 shows that the server reported success and that the answer was given up
            // while reading it.
            EXPECT_EQ(whole.error().display(), "API error (status 200): " + text);
            // Not asked for again: it would not shrink.
            EXPECT_EQ(endpoint.response_requests().size(), 1u);
            errors.push_back(std::move(whole).error());
        }
        // The interface hears of the server's fault, never of its connection, and no retry is offered.
        for (const auto& error : errors) {
            const auto reported = CommandError(error).to_json();
            EXPECT_EQ(reported["type"], "Internal") << c.name;
            // The text for the interface leaves out the status that display() shows, so a whole
            // answer reads "API error: " here and "API error (status 200): " above.
            EXPECT_EQ(reported["data"]["message"], (c.streamed ? "Stream error: " : "API error: ") + text) << c.name;
            EXPECT_FALSE(reported["data"].contains("retryable")) << c.name;
        }
    }
}

TEST_F(OpenAIClientTest, AStreamThatNeverEndsStopsAtItsDeadline) {
    // Bytes keep coming, well within the idle limit, but the answer never ends.
    http::ClientOptions options;
    // This limit and the idle limit are 200 times the deadline, so only the deadline can be what
    // ends the stream.
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    options.stream_deadline = 300ms;
    OpenAIClientAdapter client(http::ResilientHttpClient::create(std::move(options), {}).value());
    for (const bool tools_stream : {false, true}) {
        SCOPED_TRACE(tools_stream ? "tool-capable stream" : "text stream");
        // Scripted anew for each kind of stream. The pieces 20 ms apart keep the connection busy,
        // so the idle limit does not come into play.
        endpoint.stream_answer(fakes::trickling_stream({ev::created(0, "R"), ev::text_delta(1, "A")}, 20ms));
        auto stream = tools_stream ? client.stream_message_with_tools("Q", tools(), std::nullopt)
                                   : client.stream_message("Q", std::nullopt, std::nullopt);
        ASSERT_TRUE(stream) << stream.error().display();
        auto items = openai_client_drain(**stream);
        // Needed before back() and pop_back(), which must not be called on an empty list.
        ASSERT_FALSE(items.empty());
        // The deadline is reported as a transport error in the stream's last item, and the text
        // names the limit, so it can be told from an idle timeout.
        EXPECT_EQ(items.back(),
                  "error:Stream error: Transport error: error reading response body: operation timed out: the "
                  "streamed answer did not end within the limit of 300 ms");
        // The delta sent with the head arrives before, unless the reader came after the deadline.
        items.pop_back();
        EXPECT_LE(items.size(), 1u);
        // Apart from the error, nothing but the one delta may have come through; the trickling
        // bytes must not turn into items.
        for (const auto& item : items) EXPECT_EQ(item, "text:A");
    }
}

TEST_F(OpenAIClientTest, StopTokenEndsAStreamThatIsStillArriving) {
    // The rest of the answer would come only after ten minutes, and the idle limit end it after one.
    auto client = adapter();
    // Has neither a completion nor an end marker, so nothing in the answer itself ends the stream
    // while the reader waits.
    ScriptedAnswer answer = StreamScript{.events = {ev::created(0, "R"), ev::text_delta(1, "A")}}.to_answer();
    answer.pieces.push_back({"data: " + ev::text_delta(2, "B") + "\n\n", 10min});
    endpoint.stream_answer(answer);
    std::stop_source stop;
    // The stop token is handed over when the stream is opened and has to work later too, while
    // next() is waiting for bytes.
    auto stream = client.stream_with_history_and_tools({nlohmann::json{{"role", "user"}, {"content", "Q"}}}, tools(),
                                                       stop.get_token());
    ASSERT_TRUE(stream);
    // Declared after stop, which it uses by reference, so the thread is joined before stop goes
    // away.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);  // mostly while the reader waits; a stop before ends it too
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto items = openai_client_drain(**stream);
    // Well below the idle limit of 60 s, so a stream that ended only by idling would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Only "B" is ruled out, as it is due after ten minutes. Whether "A" was read before the stop
    // depends on timing, so the rest of the list is left open.
    EXPECT_EQ(std::count(items.begin(), items.end(), "text:B"), 0);
}

TEST(OpenAIClientBaseTest, BaseAddressFromTheEnvironment) {
    {
        // With the variable unset the adapter falls back to the configured proxy address.
        ScopedEnv env("OPENAI_API_BASE", std::nullopt);
        EXPECT_EQ(OpenAIClientAdapter(openai_client_test_client()).base_url(), config::get_model_proxy_url());
    }
    {
        // These bytes are not valid UTF-8. Such a value is treated as if the variable were unset,
        // not passed on as an address.
        ScopedEnv env("OPENAI_API_BASE", std::string("\xff\xfe"));
        EXPECT_EQ(OpenAIClientAdapter(openai_client_test_client()).base_url(), config::get_model_proxy_url());
    }
    {
        // An empty value is taken as it is: the request has no host and fails at once.
        ScopedEnv env("OPENAI_API_BASE", std::string());
        OpenAIClientAdapter client(openai_client_test_client());
        EXPECT_EQ(client.base_url(), "");
        auto r = client.send_message("Q", std::nullopt, std::nullopt);
        ASSERT_FALSE(r);
        // The failure is a network error and not a validation error: the address is not checked
        // beforehand, only when the request is made.
        EXPECT_TRUE(r.error().get_if<InfrastructureError::NetworkRequest>()) << r.error().display();
    }
    {
        // Local to this block, because this test has no fixture. It stands before env, which needs
        // its address.
        FakeModelEndpoint endpoint;
        // The slash at the end is kept and the path is appended to it, hence the two slashes in
        // the target below.
        ScopedEnv env("OPENAI_API_BASE", endpoint.base_url() + "/");
        OpenAIClientAdapter client(openai_client_test_client());
        (void)client.send_message("Q", std::nullopt, std::nullopt);
        const auto sent = endpoint.server().requests();
        // Asks for at least one request and not for an exact number, since the answer to this
        // path, and whether it leads to a resend, is not the point here.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().target, "//v1/responses");
        EXPECT_EQ(client.model(), "gpt-4o");
    }
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
