// The two stream readers of streamed answers, fed from bodies cut into pieces of every size.

#include <gtest/gtest.h>

#include <stop_token>

#include "fakes/fake_model_events.hpp"
#include "infrastructure/ai/streaming.hpp"

namespace lanternix::infrastructure::ai {
namespace {

namespace ev = fakes::model_events;
using domain::StreamItem;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// One item as a line of text, so whole sequences compare at a glance.
std::string responses_streaming_describe(const StreamItemResult& item) {
    if (!item) {
        const auto& e = item.error();
        if (const auto* s = e.get_if<InfrastructureError::StreamError>()) return "stream-error:" + s->message;
        if (const auto* s = e.get_if<InfrastructureError::Serialization>()) return "serialization:" + s->source;
        return "other-error:" + e.display();
    }
    return std::visit(
        Overloaded{
            [](const StreamItem::Text& t) { return "text:" + t.text; },
            [](const StreamItem::ToolCallRequest& c) { return "call:" + c.call_id + "|" + c.name + "|" + c.arguments; },
            [](const StreamItem::SegmentComplete& s) { return "segment:" + s.response_id + "|" + s.text; },
            [](const StreamItem::Completion& c) { return "complete:" + c.response_id + "|" + c.text; },
        },
        item->value());
}

enum class Kind { Tools, Text };

std::vector<std::string> responses_streaming_drain(domain::ModelStream& stream) {
    std::vector<std::string> out;
    while (auto item = stream.next()) out.push_back(responses_streaming_describe(*item));
    // Once ended, a stream stays ended.
    EXPECT_FALSE(stream.next().has_value());
    return out;
}

std::vector<std::string> run(Kind kind, std::unique_ptr<BodyChunkSource> body) {
    auto stream = kind == Kind::Tools ? parse_responses_sse_stream_with_tools(std::move(body))
                                      : parse_responses_sse_text_stream(std::move(body));
    return responses_streaming_drain(*stream);
}

std::vector<std::string> run(Kind kind, const std::string& body, std::size_t piece) {
    return run(kind, std::make_unique<MemoryChunkSource>(body, piece));
}

// An expectation ending in "*" matches any item that starts with the part before it.
void expect_items(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                  const std::string& context) {
    ASSERT_EQ(actual.size(), expected.size()) << context << "\n" << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].ends_with('*')) {
            EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1)))
                << context << " item " << i << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << context << " item " << i;
        }
    }
}

struct Case {
    std::string name;
    std::vector<std::string> events;  // data texts
    std::vector<std::string> tools;   // items of the tool-capable stream
    std::vector<std::string> text;    // items of the text stream
};

ev::Json message_output(std::string_view text) { return ev::Json::array({ev::message_item("msg_1", text)}); }

std::vector<Case> cases() {
    const auto call = ev::function_call_item("fc_1", "call_C", "web_search");
    const std::string kUnknownList =
        "expected one of `response.created`, `response.in_progress`, `response.output_item.added`, "
        "`response.output_item.done`, `response.content_part.added`, `response.content_part.done`, "
        "`response.output_text.delta`, `response.output_text.done`, `response.function_call_arguments.delta`, "
        "`response.function_call_arguments.done`, `response.delta`, `response.completed`, `response.failed`, "
        "`done`";
    return {
        {"text deltas then completion",
         {ev::created(0, "R"), ev::in_progress(1, "R"), ev::content_part_added(2), ev::text_delta(3, "A"),
          ev::text_delta(4, "B"), ev::text_done(5, "AB"),
          ev::completed(6, ev::response("R", "completed", message_output("AB"))), std::string(ev::kDoneMarker)},
         {"text:A", "text:B", "segment:R|AB"},
         {"text:A", "text:B", "complete:R|AB"}},
        {"the completed response's text wins over the deltas",
         {ev::created(0, "R"), ev::text_delta(1, "draft"),
          ev::completed(2, ev::response("R", "completed", message_output("final answer"))),
          std::string(ev::kDoneMarker)},
         {"text:draft", "segment:R|final answer"},
         {"text:draft", "complete:R|final answer"}},
        {"multi-byte text",
         {ev::created(0, "R"), ev::text_delta(1, "größer "), ev::text_delta(2, "日本 🚀"),
          ev::completed(3, ev::response("R", "completed", message_output("größer 日本 🚀")))},
         {"text:größer ", "text:日本 🚀", "segment:R|größer 日本 🚀"},
         {"text:größer ", "text:日本 🚀", "complete:R|größer 日本 🚀"}},
        {"function call from buffered argument deltas",
         {ev::created(0, "R"), ev::item_added(1, 1, call), ev::arguments_delta(2, 1, "{\"query\":"),
          ev::arguments_delta(3, 1, "\"rust\"}"),
          // The item's own arguments do not override the buffer.
          ev::item_done(4, 1, ev::function_call_item("fc_1", "call_C", "web_search", "{\"other\":1}")),
          ev::item_done(5, 1, ev::function_call_item("fc_1", "call_C", "web_search", "{}")),
          ev::completed(6, ev::response("R", "completed", ev::Json::array({call})))},
         {"call:call_C|web_search|{\"query\":\"rust\"}", "segment:R|"},
         {}},
        {"arguments done replaces the deltas; unregistered calls yield nothing",
         {ev::item_added(0, 1, call), ev::arguments_delta(1, 1, "{\"partial"), ev::arguments_done(2, 1, "{\"q\":1}"),
          ev::arguments_delta(3, 7, "dropped"), ev::item_done(4, 1, call),
          ev::item_added(5, 2, ev::function_call_item("fc_2", "call_D", "lookup")), ev::item_done(6, 2, call),
          ev::item_added(7, 3, ev::function_call_item("fc_3", std::nullopt, "lookup")), ev::arguments_delta(8, 3, "x"),
          ev::item_done(9, 3, ev::function_call_item("fc_3", "call_E", "lookup")),
          ev::item_added(10, 4, ev::message_item("msg_1", "")), ev::item_done(11, 4, ev::message_item("msg_1", ""))},
         {"call:call_C|web_search|{\"q\":1}", "call:call_D|lookup|"},
         {}},
        {"reading goes on after a completed response",
         {ev::created(0, "R1"), ev::text_delta(1, "A"),
          ev::completed(2, ev::response("R1", "completed", message_output("A"))), ev::created(3, "R2"),
          ev::text_delta(4, "B"),
          ev::completed(5, ev::response("R2", "completed", message_output("B"), std::string("B!"))),
          std::string(ev::kDoneMarker), ev::text_delta(6, "after the end")},
         {"text:A", "segment:R1|A", "text:B", "segment:R2|B!"},
         {"text:A", "complete:R1|A"}},
        {"text stream looks only at the first output item",
         {ev::created(0, "R"), ev::text_delta(1, "Hi"),
          ev::completed(2, ev::response("R", "completed", ev::Json::array({call, ev::message_item("msg_1", "Hi")})))},
         {"text:Hi", "segment:R|Hi"},
         {"text:Hi"}},
        {"an empty output_text is the segment text",
         {ev::created(0, "R"), ev::text_delta(1, "A"),
          ev::completed(2, ev::response("R", "completed", message_output("A"), std::string("")))},
         {"text:A", "segment:R|"},
         {"text:A", "complete:R|A"}},
        {"unknown event type",
         {ev::created(0, "R"), ev::text_delta(1, "A"),
          R"({"type":"response.output_text.annotation.added","sequence_number":2})", ev::text_delta(3, "B")},
         {"text:A", "serialization:unknown variant `response.output_text.annotation.added`, " + kUnknownList +
                        " at line 1 column *"},
         {"text:A", "serialization:unknown variant `response.output_text.annotation.added`, " + kUnknownList +
                        " at line 1 column *"}},
        {"event without sequence_number",
         {R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"A"})"},
         {"serialization:missing field `sequence_number` at line 1 column *"},
         {"serialization:missing field `sequence_number` at line 1 column *"}},
        {"output item without status",
         {R"({"type":"response.output_item.added","sequence_number":1,"output_index":0,"item":{"id":"fc","type":"function_call"}})"},
         {"serialization:missing field `status`*"},
         {"serialization:missing field `status`*"}},
        {"data that is not JSON",
         {ev::text_delta(0, "A"), "not json"},
         {"text:A", "serialization:*"},
         {"text:A", "serialization:*"}},
        {"failed response",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::failed(2, "server_error", "The model broke"),
          ev::text_delta(3, "B")},
         {"text:A", "stream-error:server_error: The model broke"},
         {"text:A", "stream-error:server_error: The model broke"}},
        {"body stops without completion",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B")},
         {"text:A", "text:B"},
         {"text:A", "text:B"}},
        {"[DONE] without completion",
         {ev::created(0, "R"), ev::text_delta(1, "A"), std::string(ev::kDoneMarker), ev::text_delta(2, "B")},
         {"text:A"},
         {"text:A"}},
        {"done event after deltas",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B"), R"({"type":"done"})",
          ev::text_delta(3, "C")},
         {"text:A", "text:B", "segment:R|AB"},
         {"text:A", "text:B"}},
        {"done event before any response", {R"({"extra":1,"type":"done"})"}, {}, {}},
        {"response.delta with text and content",
         {R"({"type":"response.delta","sequence_number":1,"delta":{"text":"T","content":[{"index":0,"text":"X"}]}})",
          R"({"type":"response.delta","sequence_number":2,"delta":{"content":[{"index":0},{"index":1,"text":"C1"},{"index":2,"text":"C2"}]}})",
          R"({"type":"response.delta","sequence_number":3,"delta":{}})"},
         {"text:T", "text:C1", "text:C2"},
         {"text:T", "text:C1"}},
    };
}

struct Feeding {
    std::string eol;
    std::size_t piece;  // 0: the whole body at once
};

TEST(ResponsesStreamingTest, TableFedWholeAndInPieces) {
    const std::vector<Feeding> feedings = {{"\n", 0}, {"\n", 1}, {"\r\n", 1}, {"\r\n", 2}, {"\r", 1}, {"\r\n", 7}};
    for (const auto& c : cases()) {
        for (const auto& f : feedings) {
            const auto body = ev::sse_body(c.events, f.eol);
            const auto piece = f.piece == 0 ? body.size() : f.piece;
            const auto context = c.name + " (piece " + std::to_string(piece) + ", eol " +
                                 (f.eol == "\n"   ? "LF"
                                  : f.eol == "\r" ? "CR"
                                                  : "CRLF") +
                                 ")";
            expect_items(run(Kind::Tools, body, piece), c.tools, "tools: " + context);
            expect_items(run(Kind::Text, body, piece), c.text, "text: " + context);
        }
    }
}

// Pieces that fail after some bytes.
class FailingSource final : public BodyChunkSource {
public:
    FailingSource(std::string body, std::string error) : body_(std::move(body)), error_(std::move(error)) {}
    std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
        if (sent_) return std::unexpected(SseError{SseError::Kind::Transport, error_});
        sent_ = true;
        return std::optional<std::string_view>{body_};
    }

private:
    std::string body_;
    std::string error_;
    bool sent_ = false;
};

TEST(ResponsesStreamingTest, ReaderFailuresEndTheStream) {
    const auto good = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A")});
    for (const auto kind : {Kind::Tools, Kind::Text}) {
        auto items = run(kind, std::make_unique<FailingSource>(good, "operation timed out"));
        expect_items(items, {"text:A", "stream-error:Transport error: operation timed out"}, "transport");

        // A bad byte after a complete event: the event before it still arrives, whatever the pieces.
        const auto bad = good + "data: " + ev::text_delta(2, "B") + "\n\xff\n\n";
        for (const std::size_t piece : {bad.size(), std::size_t{1}, std::size_t{5}}) {
            expect_items(run(kind, bad, piece),
                         {"text:A", "stream-error:UTF8 error: invalid utf-8 sequence from index " +
                                        std::to_string(bad.size() - 3)},
                         "utf8 piece " + std::to_string(piece));
        }
        // A body that ends inside a multi-byte character.
        const auto cut = good + "data: \xe6\x97";
        expect_items(run(kind, cut, 1),
                     {"text:A", "stream-error:UTF8 error: incomplete utf-8 byte sequence from index " +
                                    std::to_string(good.size() + 6)},
                     "cut");
    }
}

TEST(ResponsesStreamingTest, AnEventOfTooManyValuesFailsNamingTheBound) {
    // Well under the bound of an event's bytes, but each value would cost the reader far more
    // than its text: the server's fault, named like the bounds of the reader.
    std::string crowded = ev::text_delta(2, "B");
    crowded.pop_back();
    crowded += ",\"extra\":[";
    for (std::size_t i = 0; i < http::kMaxJsonValues; ++i) crowded += "0,";
    crowded.back() = ']';
    crowded += "}";
    const auto body = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A"), crowded});
    const std::string error = "stream-error:the server sent too much: an event exceeds the limit of 262144 values";
    expect_items(run(Kind::Tools, body, 4096), {"text:A", error}, "tools");
    expect_items(run(Kind::Text, body, 4096), {"text:A", error}, "text");
}

TEST(ResponsesStreamingTest, StopTokenEndsTheStreamQuietly) {
    const auto body = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B"),
                                    ev::completed(3, ev::response("R", "completed", message_output("AB")))});
    std::stop_source stop;
    auto stream = parse_responses_sse_stream_with_tools(std::make_unique<MemoryChunkSource>(body, 1), stop.get_token());
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(responses_streaming_describe(*first), "text:A");
    stop.request_stop();
    EXPECT_FALSE(stream->next().has_value());
    EXPECT_FALSE(stream->next().has_value());
}

TEST(ResponsesStreamingTest, ReadsTheBodyOnlyWhenAsked) {
    // A source that counts how many pieces were taken.
    class CountingSource final : public BodyChunkSource {
    public:
        CountingSource(std::vector<std::string> pieces, int* taken) : pieces_(std::move(pieces)), taken_(taken) {}
        std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
            if (static_cast<std::size_t>(*taken_) >= pieces_.size()) return std::optional<std::string_view>{};
            return std::optional<std::string_view>{pieces_[static_cast<std::size_t>((*taken_)++)]};
        }

    private:
        std::vector<std::string> pieces_;
        int* taken_;
    };
    int taken = 0;
    auto stream = parse_responses_sse_stream_with_tools(std::make_unique<CountingSource>(
        std::vector<std::string>{ev::sse_body({ev::text_delta(0, "A")}), ev::sse_body({ev::text_delta(1, "B")})},
        &taken));
    EXPECT_EQ(taken, 0);
    ASSERT_TRUE(stream->next());
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(stream->next());
    EXPECT_EQ(taken, 2);
}

TEST(ResponsesStreamingTest, ExtractTextFromCompletedResponse) {
    auto read = [](const ev::Json& r) {
        auto parsed = parse_response(r.dump());
        EXPECT_TRUE(parsed) << parsed.error().text();
        return extract_text_from_completed_response(*parsed);
    };
    // Text items carry their text under "value"; function calls and other kinds are passed over.
    ev::Json two = ev::Json::array(
        {ev::message_item("m1", "Hello, "),
         ev::function_call_item("fc", "c", "f"),
         {{"type", "message"}, {"content", ev::Json::array({{{"type", "text"}, {"text", {{"value", "world"}}}}})}}});
    EXPECT_EQ(read(ev::response("R", "completed", two)), "Hello, world");
    EXPECT_EQ(read(ev::response("R", "completed", two, std::string("given"))), "given");
    EXPECT_EQ(read(ev::response("R", "completed", ev::Json::array({ev::function_call_item("fc", "c", "f")}))),
              std::nullopt);
}

TEST(ResponsesStreamingTest, InBandCompletionText) {
    const StreamItem::Completion done{"resp_1", "Answer: with: colons\n"};
    const auto text = domain::complete_message_text(done);
    EXPECT_EQ(text, "__COMPLETE_MESSAGE__:resp_1:Answer: with: colons\n");
    EXPECT_EQ(domain::parse_complete_message_text(text), done);
    EXPECT_EQ(domain::parse_complete_message_text("__COMPLETE_MESSAGE__:no-colon"), std::nullopt);
    EXPECT_EQ(domain::parse_complete_message_text("plain delta"), std::nullopt);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
