// The two stream readers of streamed answers, fed from bodies cut into pieces of every size.

#include <gtest/gtest.h>

#include <stop_token>

#include "fakes/fake_model_events.hpp"
#include "infrastructure/ai/streaming.hpp"

namespace lanternix::infrastructure::ai {
namespace {

namespace ev = fakes::model_events;
using domain::StreamItem;

// Feeds streamed answers to a tool-capable reader and a text-only reader and checks the items that
// come out. Event texts are joined into one body, which a chunk source hands over in pieces. The
// chosen parser takes that source, and the stream it returns is drained into plain strings, one
// per item or error. These are compared with an expected list for that reader. The table runs the
// same events through both readers under several line endings and piece sizes, so no result may
// depend on where a body is cut. Other tests cover ends, source failures, the value bound,
// stopping, lazy reading and the text helpers.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// One item as a line of text, so whole sequences compare at a glance.
std::string responses_streaming_describe(const StreamItemResult& item) {
    // An error is an item of the stream like any other, so it becomes a line too and its place in
    // the sequence is checked. Kinds other than the two named here get the "other-error:" prefix,
    // so they show up in a mismatch.
    if (!item) {
        const auto& e = item.error();
        if (const auto* s = e.get_if<InfrastructureError::StreamError>()) return "stream-error:" + s->message;
        if (const auto* s = e.get_if<InfrastructureError::Serialization>()) return "serialization:" + s->source;
        return "other-error:" + e.display();
    }
    // The lambdas take their alternatives by exact type and there is no catch-all, so a new
    // alternative in the item fails to compile here until it is given its own prefix.
    return std::visit(
        Overloaded{
            [](const StreamItem::Text& t) { return "text:" + t.text; },
            [](const StreamItem::ToolCallRequest& c) { return "call:" + c.call_id + "|" + c.name + "|" + c.arguments; },
            [](const StreamItem::SegmentComplete& s) { return "segment:" + s.response_id + "|" + s.text; },
            [](const StreamItem::Completion& c) { return "complete:" + c.response_id + "|" + c.text; },
        },
        item->value());
}

// Picks which of the two parsers reads the body; the item sequences they give for the same events
// differ.
enum class Kind { Tools, Text };

// Reads until next() gives no item. An error does not stop the loop, so anything a stream gave
// after its error would land in the list and make the sizes differ.
std::vector<std::string> responses_streaming_drain(domain::ModelStream& stream) {
    std::vector<std::string> out;
    while (auto item = stream.next()) out.push_back(responses_streaming_describe(*item));
    // Once ended, a stream stays ended.
    EXPECT_FALSE(stream.next().has_value());
    return out;
}

// The parser takes ownership of the source, and the stream stays alive here until it is drained,
// so the result holds only strings and nothing that points into the body.
std::vector<std::string> run(Kind kind, std::unique_ptr<BodyChunkSource> body) {
    auto stream = kind == Kind::Tools ? parse_responses_sse_stream_with_tools(std::move(body))
                                      : parse_responses_sse_text_stream(std::move(body));
    return responses_streaming_drain(*stream);
}

// Builds a new source for each run, since a source is used up by reading; the same body can thus
// go to both parsers.
std::vector<std::string> run(Kind kind, const std::string& body, std::size_t piece) {
    return run(kind, std::make_unique<MemoryChunkSource>(body, piece));
}

// An expectation ending in "*" matches any item that starts with the part before it.
void expect_items(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                  const std::string& context) {
    // The size check comes first because the loop indexes both lists by the expected size. A
    // failing ASSERT leaves only this function, so the calling test goes on with its next run.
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

// The same events carry two expectations because the readers differ. The tool-capable one gives
// calls, closes each response with a "segment:" item and reads on; the text one gives no calls and
// ends at the first completed response with "complete:". They also take the final text from
// different places: for output "A" with an empty output_text, the first gives "segment:R|" and the
// second "complete:R|A".
struct Case {
    std::string name;
    std::vector<std::string> events;  // data texts
    std::vector<std::string> tools;   // items of the tool-capable stream
    std::vector<std::string> text;    // items of the text stream
};

ev::Json message_output(std::string_view text) { return ev::Json::array({ev::message_item("msg_1", text)}); }

// The failure of a stream that ends before its answer completed, and of an event that does not read.
const std::string kInterrupted =
    "stream-error:the server closed the connection: the stream ended before the answer was complete";
// Only a prefix: the cases append the parser's own message, or a star where that message is left
// open.
const std::string kUnreadable = "stream-error:the server sent an answer that could not be read: ";

// A text delta whose "delta" is raw JSON text.
std::string raw_delta(std::uint32_t seq, std::string_view raw) {
    // Starts from an empty delta and puts the raw text in its place, so lone surrogate escapes and
    // bytes that are not UTF-8 reach the reader just as written. The raw text must bring its own
    // quotes.
    return ev::with_raw_value(ev::text_delta(seq, ""), "delta", raw);
}

// "response.completed" of a response whose own text is `response` (raw JSON text).
std::string raw_completed(std::uint32_t seq, const std::string& response) {
    // Joined by hand so that the response goes in untouched. The deep nesting case needs this, as
    // its response is already text with a raw member inside.
    return R"({"type":"response.completed","sequence_number":)" + std::to_string(seq) + R"(,"response":)" +
           response + "}";
}

// In the "response.delta" case the first event has both text and content, and its text "T" wins.
// The second has content entries without text, with "C1" and with "C2": the tool-capable stream
// gives both texts, the text stream only the first one. The empty delta gives nothing in either.
std::vector<Case> cases() {
    // Calls are registered by output index when the item is added. At index 1 the deltas {"query":
    // and "rust"} join into one argument text; the first "done" for that item gives the call and a
    // second one gives nothing. Name and call id come from the added item: index 2 gives call_D
    // and lookup although its "done" carries call_C. An item added without a call id is not
    // registered, so index 3 gives nothing even when its "done" has one.
    const auto call = ev::function_call_item("fc_1", "call_C", "web_search");
    // One more than the largest unsigned 64-bit integer, so the JSON reader holds it as a floating
    // point number. That is why it fails as "floating point" where a call's output index is needed
    // and passes where the number is not used.
    const std::string two_to_the_64 = "18446744073709551616";
    // The whole list is compared, in this order, so adding, renaming or moving an event type in
    // the reader means changing this text as well.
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
         {"call:call_C|web_search|{\"q\":1}", "call:call_D|lookup|", kInterrupted},
         {kInterrupted}},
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
         {"text:A", kUnreadable + "unknown variant `response.output_text.annotation.added`, " + kUnknownList +
                        " at line 1 column *"},
         {"text:A", kUnreadable + "unknown variant `response.output_text.annotation.added`, " + kUnknownList +
                        " at line 1 column *"}},
        {"event without sequence_number",
         {R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"A"})"},
         {kUnreadable + "missing field `sequence_number` at line 1 column *"},
         {kUnreadable + "missing field `sequence_number` at line 1 column *"}},
        {"output item without status",
         {R"({"type":"response.output_item.added","sequence_number":1,"output_index":0,"item":{"id":"fc","type":"function_call"}})"},
         {kUnreadable + "missing field `status`*"},
         {kUnreadable + "missing field `status`*"}},
        {"data that is not JSON",
         {ev::text_delta(0, "A"), "not json"},
         {"text:A", kUnreadable + "*"},
         {"text:A", kUnreadable + "*"}},
        {"failed response",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::failed(2, "server_error", "The model broke"),
          ev::text_delta(3, "B")},
         {"text:A", "stream-error:server_error: The model broke"},
         {"text:A", "stream-error:server_error: The model broke"}},
        // An answer that ends before its completion event was cut: the stream says so, and the
        // text so far is no answer.
        {"body stops without completion",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B")},
         {"text:A", "text:B", kInterrupted},
         {"text:A", "text:B", kInterrupted}},
        {"empty body", {}, {kInterrupted}, {kInterrupted}},
        {"body stops after a completed response and the start of another",
         {ev::created(0, "R1"), ev::completed(1, ev::response("R1", "completed", message_output("A"))),
          ev::created(2, "R2"), ev::text_delta(3, "B")},
         {"segment:R1|A", "text:B", kInterrupted},
         {"complete:R1|A"}},
        {"body stops after the completed response, without [DONE]",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::completed(2, ev::response("R", "completed", message_output("A")))},
         {"text:A", "segment:R|A"},
         {"text:A", "complete:R|A"}},
        {"[DONE] without completion",
         {ev::created(0, "R"), ev::text_delta(1, "A"), std::string(ev::kDoneMarker), ev::text_delta(2, "B")},
         {"text:A", kInterrupted},
         {"text:A", kInterrupted}},
        {"done event after deltas",
         {ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B"), std::string(ev::kDoneEvent),
          ev::text_delta(3, "C")},
         {"text:A", "text:B", kInterrupted},
         {"text:A", "text:B", kInterrupted}},
        {"done event before any response", {R"({"extra":1,"type":"done"})"}, {kInterrupted}, {kInterrupted}},
        // One odd value costs no more than itself. Text that is not UTF-8, or a lone surrogate
        // escape, becomes U+FFFD where it stands ...
        {"a lone surrogate escape",
         {ev::created(0, "R"), raw_delta(1, R"("a\ud83db")"), raw_delta(2, R"("\ude80!")"),
          raw_delta(3, R"("\ud83d\ude80")"), raw_delta(4, R"("\udbff\udbff\udfff")"),
          ev::with_raw_value(ev::completed(5, ev::response("R", "completed", message_output("x"))), "text",
                             R"("a\ud83db")")},
         {"text:a\uFFFDb", "text:\uFFFD!", "text:🚀", "text:\uFFFD\U0010FFFF", "segment:R|a\uFFFDb"},
         {"text:a\uFFFDb", "text:\uFFFD!", "text:🚀", "text:\uFFFD\U0010FFFF", "complete:R|a\uFFFDb"}},
        {"text that is not UTF-8",
         {ev::created(0, "R"), raw_delta(1, "\"a\xff" "b\""), raw_delta(2, "\"\xE6\x97!\""),
          ev::with_raw_value(ev::completed(3, ev::response("R", "completed", message_output("x"))), "text",
                             "\"a\xC0\x80" "b\"")},
         {"text:a\uFFFDb", "text:\uFFFD!", "segment:R|a\uFFFD\uFFFDb"},
         {"text:a\uFFFDb", "text:\uFFFD!", "complete:R|a\uFFFD\uFFFDb"}},
        // ... and a number past a double's range, or past 64 bits, in a member the client does not
        // use is let be, wherever it stands,
        {"numbers past a double's range where they are not used",
         {ev::with_raw_value(ev::with_raw_value(ev::created(0, "R"), "created_at", "1e400"), "temperature", "-1e400"),
          ev::with_raw_value(ev::text_delta(1, "A"), "sequence_number", "1e400"),
          ev::with_raw_member(ev::text_delta(2, "B"), "obfuscation", "-1E+999"),
          ev::with_raw_value(
              ev::completed(3, ev::response("R", "completed", message_output("AB"), std::nullopt, ev::usage(1, 2))),
              "input_tokens", "1e400")},
         {"text:A", "text:B", "segment:R|AB"},
         {"text:A", "text:B", "complete:R|AB"}},
        {"numbers past 64 bits where they are not used",
         {ev::with_raw_value(ev::created(0, "R"), "sequence_number", two_to_the_64),
          ev::with_raw_value(ev::with_raw_value(ev::text_delta(1, "A"), "output_index", two_to_the_64),
                             "content_index", "-" + two_to_the_64),
          ev::with_raw_value(
              ev::completed(2, ev::response("R", "completed", message_output("A"), std::nullopt, ev::usage(1, 2))),
              "total_tokens", two_to_the_64)},
         {"text:A", "segment:R|A"},
         {"text:A", "complete:R|A"}},
        // ... and so is nesting deeper than the records keep (bounded, as every answer is, by the
        // values an event may hold).
        {"deep nesting where it is not used",
         {ev::created(0, "R"), ev::with_raw_member(ev::text_delta(1, "A"), "extra", ev::nested_arrays(20'000)),
          raw_completed(2, ev::with_raw_member(ev::response("R", "completed", message_output("A")).dump(), "reasoning",
                                               ev::nested_arrays(200)))},
         {"text:A", "segment:R|A"},
         {"text:A", "complete:R|A"}},
        // A member the client uses still has to be what it says.
        {"a function call at an index past 32 bits",
         {ev::created(0, "R"),
          ev::with_raw_value(ev::item_added(1, 1, call), "output_index", two_to_the_64)},
         {kUnreadable + "invalid type: floating point *"},
         {kUnreadable + "invalid type: floating point *"}},
        {"response.delta with text and content",
         {R"({"type":"response.delta","sequence_number":1,"delta":{"text":"T","content":[{"index":0,"text":"X"}]}})",
          R"({"type":"response.delta","sequence_number":2,"delta":{"content":[{"index":0},{"index":1,"text":"C1"},{"index":2,"text":"C2"}]}})",
          R"({"type":"response.delta","sequence_number":3,"delta":{}})"},
         {"text:T", "text:C1", "text:C2", kInterrupted},
         {"text:T", "text:C1", kInterrupted}},
    };
}

// One way to hand over a body: the line ending it is written with and the size of its pieces.
struct Feeding {
    std::string eol;
    std::size_t piece;  // 0: the whole body at once
};

TEST(ResponsesStreamingTest, TableFedWholeAndInPieces) {
    // With CRLF and pieces of one byte, CR and LF arrive apart and must still count as one line
    // end; with a lone CR, no LF follows at all. Pieces of one byte also split each multi-byte
    // character, and pieces of seven cut at shifting places.
    const std::vector<Feeding> feedings = {{"\n", 0}, {"\n", 1}, {"\r\n", 1}, {"\r\n", 2}, {"\r", 1}, {"\r\n", 7}};
    for (const auto& c : cases()) {
        for (const auto& f : feedings) {
            const auto body = ev::sse_body(c.events, f.eol);
            // The size 0 cannot be passed on as it stands; it is turned into the length of this
            // body, which changes with the case and the line ending.
            const auto piece = f.piece == 0 ? body.size() : f.piece;
            // Each case runs six times per reader, so a failure has to name the piece size and the
            // line ending to be found again.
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

// One rule ends both streams: each way a body may end (its end, "[DONE]", a "done" event), where it
// ends (before the answer's completion event, after it, or after a further response began), and
// what each stream gives there. What follows an end is never read.
TEST(ResponsesStreamingTest, OneRuleDecidesHowEitherStreamEnds) {
    // The late delta behind an end is a trap: if a reader went on past the end, "text:late" would
    // appear as an extra item.
    struct End {
        std::string name;
        std::vector<std::string> events;  // the end and what comes after it
    };
    const std::vector<End> ends = {
        {"the body's end", {}},
        {"[DONE]", {std::string(ev::kDoneMarker), ev::text_delta(9, "late")}},
        {"a done event", {std::string(ev::kDoneEvent), ev::text_delta(9, "late")}},
    };
    const auto completed = ev::completed(2, ev::response("R", "completed", message_output("A")));
    struct Where {
        std::string name;
        std::vector<std::string> before_the_end;
        std::vector<std::string> tools;
        std::vector<std::string> text;
    };
    // Three places times three ends gives nine bodies. The expected items depend only on the
    // place, so an end that behaved differently from the others would fail here.
    const std::vector<Where> wheres = {
        {"before the completion", {ev::created(0, "R"), ev::text_delta(1, "A")}, {"text:A", kInterrupted},
         {"text:A", kInterrupted}},
        {"after the completion", {ev::created(0, "R"), ev::text_delta(1, "A"), completed}, {"text:A", "segment:R|A"},
         {"text:A", "complete:R|A"}},
        // The text stream's answer ends at its completion; the tool-capable stream reads on, and a
        // response begun after it is cut by the end like the first.
        {"after a further response began",
         {ev::created(0, "R"), ev::text_delta(1, "A"), completed, ev::created(3, "R2"), ev::text_delta(4, "B")},
         {"text:A", "segment:R|A", "text:B", kInterrupted},
         {"text:A", "complete:R|A"}},
    };
    for (const auto& end : ends) {
        for (const auto& where : wheres) {
            // A copy, because the end's events are appended to it and the same place is used again
            // with the next end.
            auto events = where.before_the_end;
            events.insert(events.end(), end.events.begin(), end.events.end());
            const auto body = ev::sse_body(events);
            const auto context = end.name + " " + where.name;
            // Pieces of three bytes cut inside field names and inside the six characters of
            // "[DONE]", so the marker has to be put together before it can be recognised.
            expect_items(run(Kind::Tools, body, 3), where.tools, "tools: " + context);
            expect_items(run(Kind::Text, body, 3), where.text, "text: " + context);
        }
    }
}

// Pieces that fail after some bytes.
class FailingSource final : public BodyChunkSource {
public:
    FailingSource(std::string body, std::string error) : body_(std::move(body)), error_(std::move(error)) {}
    // The first call hands over the whole body and each later one fails with the same error; the
    // end of the body is never reported. The view points into body_, so it is valid only as long
    // as this source lives.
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
    // Holds one delta and no completion, so both halves of the test end in an error and the text
    // before it must still be given.
    const auto good = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A")});
    for (const auto kind : {Kind::Tools, Kind::Text}) {
        auto items = run(kind, std::make_unique<FailingSource>(good, "operation timed out"));
        // The transport error is passed on with its own words and is not replaced by the message
        // for an answer cut short.
        expect_items(items, {"text:A", "stream-error:Transport error: operation timed out"}, "transport");

        // A body that ends inside a multi-byte character ends an answer that never completed.
        const auto cut = good + "data: \xe6\x97";
        // E6 97 are the first two bytes of a three-byte character, on a line with no line end. The
        // unfinished event is not read as JSON, so the result is the interrupted answer and not
        // the unreadable one.
        expect_items(run(kind, cut, 1), {"text:A", kInterrupted}, "cut");
    }
}

TEST(ResponsesStreamingTest, AnEventOfTooManyValuesFailsNamingTheBound) {
    // Well under the bound of an event's bytes, but each value would cost the reader far more
    // than its text: the server's fault, named like the bounds of the reader.
    // Nesting is bounded the same way: by the values, not by a depth.
    std::string flat = "[";
    // The zeros alone reach the bound, and the array around them and the rest of the event take it
    // past.
    for (std::size_t i = 0; i < http::kMaxJsonValues; ++i) flat += "0,";
    // The loop leaves a comma at the end; turning it into the bracket closes the array and keeps
    // the JSON valid.
    flat.back() = ']';
    for (const auto& extra : {flat, ev::nested_arrays(http::kMaxJsonValues + 1)}) {
        // The crowded event comes after a good one, which shows that the bound is applied to a
        // single event and that "A" is given before the failure.
        const auto crowded = ev::with_raw_member(ev::text_delta(2, "B"), "extra", extra);
        const auto body = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A"), crowded});
        // The number is written out, so a change of http::kMaxJsonValues needs a change here too.
        const std::string error = "stream-error:the server sent too much: an event exceeds the limit of 262144 values";
        // The flat array alone is over 524,288 bytes (262,144 times "0,"), hence the larger
        // pieces.
        expect_items(run(Kind::Tools, body, 4096), {"text:A", error}, "tools");
        expect_items(run(Kind::Text, body, 4096), {"text:A", error}, "text");
    }
}

TEST(ResponsesStreamingTest, StopTokenEndsTheStreamQuietly) {
    const auto body = ev::sse_body({ev::created(0, "R"), ev::text_delta(1, "A"), ev::text_delta(2, "B"),
                                    ev::completed(3, ev::response("R", "completed", message_output("AB")))});
    std::stop_source stop;
    auto stream = parse_responses_sse_stream_with_tools(std::make_unique<MemoryChunkSource>(body, 1), stop.get_token());
    auto first = stream->next();
    // Two checks in one: there is an item, and it is not an error. Only then may it be described.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(responses_streaming_describe(*first), "text:A");
    stop.request_stop();
    // Both "B" and the completion are still unread, yet nothing more comes, not even the error for
    // an interrupted answer. Stopping is the caller's wish and is not reported as a failure.
    EXPECT_FALSE(stream->next().has_value());
    EXPECT_FALSE(stream->next().has_value());
}

TEST(ResponsesStreamingTest, ReadsTheBodyOnlyWhenAsked) {
    // A source that counts how many pieces were taken.
    class CountingSource final : public BodyChunkSource {
    public:
        // The counter belongs to the test, because the source itself is moved into the stream and
        // cannot be asked afterwards.
        CountingSource(std::vector<std::string> pieces, int* taken) : pieces_(std::move(pieces)), taken_(taken) {}
        std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
            // The count is also the index of the next piece. Once it reaches the number of pieces,
            // the empty optional reports the end of the body and the count stays put.
            if (static_cast<std::size_t>(*taken_) >= pieces_.size()) return std::optional<std::string_view>{};
            return std::optional<std::string_view>{pieces_[static_cast<std::size_t>((*taken_)++)]};
        }

    private:
        std::vector<std::string> pieces_;
        int* taken_;
    };
    int taken = 0;
    // Declared after the counter, so the stream and its source are destroyed first and the pointer
    // stays valid throughout.
    auto stream = parse_responses_sse_stream_with_tools(std::make_unique<CountingSource>(
        std::vector<std::string>{ev::sse_body({ev::text_delta(0, "A")}), ev::sse_body({ev::text_delta(1, "B")})},
        &taken));
    // Creating the stream must not touch the source; the first read happens inside next().
    EXPECT_EQ(taken, 0);
    ASSERT_TRUE(stream->next());
    // Each piece is one whole event that gives one item, so one call takes one piece. A count of 2
    // here would mean the reader reads ahead.
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(stream->next());
    EXPECT_EQ(taken, 2);
}

TEST(ResponsesStreamingTest, ExtractTextFromCompletedResponse) {
    // The response goes through text and parse_response, so the helper sees a record read in the
    // usual way and not one put together by hand.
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
    // The texts of both messages are joined in order with nothing between them; the function call
    // in the middle leaves no trace.
    EXPECT_EQ(read(ev::response("R", "completed", two)), "Hello, world");
    // A given output_text is taken as it is, and the output items are then not looked at.
    EXPECT_EQ(read(ev::response("R", "completed", two, std::string("given"))), "given");
    // No text at all is reported as nullopt, which callers can tell from an empty text.
    EXPECT_EQ(read(ev::response("R", "completed", ev::Json::array({ev::function_call_item("fc", "c", "f")}))),
              std::nullopt);
}

TEST(ResponsesStreamingTest, InBandCompletionText) {
    // The text holds colons and a line end on purpose: only the first colon after the id
    // separates, so "Answer: with: colons" must come back whole.
    const StreamItem::Completion done{"resp_1", "Answer: with: colons\n"};
    const auto text = domain::complete_message_text(done);
    EXPECT_EQ(text, "__COMPLETE_MESSAGE__:resp_1:Answer: with: colons\n");
    EXPECT_EQ(domain::parse_complete_message_text(text), done);
    // The prefix alone is not enough. Without a colon after the id there is no way to split it, so
    // it is refused, just as an ordinary delta is.
    EXPECT_EQ(domain::parse_complete_message_text("__COMPLETE_MESSAGE__:no-colon"), std::nullopt);
    EXPECT_EQ(domain::parse_complete_message_text("plain delta"), std::nullopt);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
