// The server-sent-event reader over bodies split at every possible place.

#include <gtest/gtest.h>

#include "infrastructure/ai/sse_reader.hpp"

namespace lanternix::infrastructure::ai {
namespace {

// The whole result of reading one body. Events completed before an error stay in the data, so a
// case can demand both, and the defaulted comparison checks them together.
struct Outcome {
    std::vector<std::string> data;
    // Empty when the body simply ended.
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failure would print the object's raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << ::testing::PrintToString(o.data) << " error " << o.error.value_or("none");
}

// Drains a reader until its end or first error. A result of next_event has three forms: an error,
// an empty optional for the end, or an event. The error has to be ruled out before the optional
// inside may be looked at.
Outcome read_all(const std::string& body, std::size_t piece, std::size_t max_event_bytes = http::kMaxEventBytes) {
    SseReader reader(std::make_unique<MemoryChunkSource>(body, piece), max_event_bytes);
    Outcome out;
    while (true) {
        auto next = reader.next_event();
        if (!next) {
            out.error = next.error().text();
            break;
        }
        if (!*next) break;
        out.data.push_back((*next)->data);
    }
    // Nothing after the end or an error.
    auto after = reader.next_event();
    // An error is reported once; the call after it gives the plain end, as does a further call
    // after a normal end.
    EXPECT_TRUE(after && !*after);
    return out;
}

// Pieces of one byte cut through every CR LF pair, byte order mark and multi-byte character, so
// this fails if the reader forgets any state between pieces.
TEST(SseReaderTest, EventsAreTheSameWhereverTheBodyIsCut) {
    struct Case {
        std::string name;
        std::string body;
        Outcome expected;
    };
    // With two marks at the start, the second becomes part of the first field name, so that line
    // is not "data" and only "b" arrives. An event is delivered by an empty line alone, which is
    // why the unfinished ones vanish without an error.
    const std::vector<Case> cases = {
        {"one event", "data: a\n\n", {{"a"}, {}}},
        {"no space after the colon", "data:a\n\n", {{"a"}, {}}},
        {"only one space is removed", "data:  a \n\n", {{" a "}, {}}},
        {"data lines are joined by LF", "data: {\ndata:  \"k\": 1\ndata: }\n\n", {{"{\n \"k\": 1\n}"}, {}}},
        {"a data field without value", "data\n\ndata:\n\n", {{"", ""}, {}}},
        {"comments and other fields are not events", ": ping\nevent: x\nid: 5\nretry: 10\n\n", {{}, {}}},
        {"other fields beside data", "event: response.created\nid: 1\ndata: x\n: note\n\n", {{"x"}, {}}},
        {"field names are case-sensitive", "Data: a\n\n", {{}, {}}},
        {"CR LF, CR and LF line ends",
         "data: a\r\n\r\ndata: b\r\rdata: c\n\ndata: d\r\n\n",
         {{"a", "b", "c", "d"}, {}}},
        {"several empty lines", "\n\n\ndata: a\n\n\n\n", {{"a"}, {}}},
        {"an unfinished event is dropped", "data: a\n\ndata: b\n", {{"a"}, {}}},
        {"an unfinished line is dropped", "data: a\n\ndata: b", {{"a"}, {}}},
        {"a leading byte order mark is skipped",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {{"a"}, {}}},
        {"only the first mark",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "data: a\n\ndata: b\n\n",
         {{"b"}, {}}},
        {"multi-byte characters", "data: größer 日本 🚀\n\n", {{"größer 日本 🚀"}, {}}},
        {"empty body", "", {{}, {}}},
        // Bytes that are not UTF-8 cost what they stand for and nothing else: each maximal part of a
        // sequence that went wrong (or one byte that begins none) becomes U+FFFD.
        {"bad byte", "data: a\n\ndata: \xff\n\n", {{"a", "\uFFFD"}, {}}},
        {"overlong form", "data: \xC0\x80\n\n", {{"\uFFFD\uFFFD"}, {}}},
        {"surrogate", "data: \xED\xA0\x80!\n\n", {{"\uFFFD\uFFFD\uFFFD!"}, {}}},
        {"above U+10FFFF", "data: \xF4\x90\x80\x80\n\n", {{"\uFFFD\uFFFD\uFFFD\uFFFD"}, {}}},
        {"stray continuation byte", "data: a\x80" "b\n\n", {{"a\uFFFDb"}, {}}},
        {"a character cut short by the next one", "data: \xE6\x97\xE6\x97\xA5\n\n", {{"\uFFFD日"}, {}}},
        {"a character cut short by the line end", "data: \xF0\x9F\x9A\ndata: b\n\n", {{"\uFFFD\nb"}, {}}},
        {"bad bytes between good characters", "data: ü\xFF\xFEü\n\n", {{"ü\uFFFD\uFFFDü"}, {}}},
        {"what began like a mark", "\xEF\xBB\n\ndata: x\n\n", {{"x"}, {}}},
        {"body ends inside a mark", "\xEF\xBB", {{}, {}}},
        {"body ends inside a character", "data: a\n\ndata: \xF0\x9F\x9A", {{"a"}, {}}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            // Zero stands for the whole body in one piece. The lower bound of 1 keeps the piece
            // size from being zero for the empty body.
            const auto size = piece == 0 ? std::max<std::size_t>(c.body.size(), 1) : piece;
            EXPECT_EQ(read_all(c.body, size), c.expected) << c.name << ", pieces of " << size;
        }
    }
}

// Two separate limits share the one bound: the length of a line without its line end, and the
// length of an event's joined data.
TEST(SseReaderTest, LinesAndEventsPastTheBoundAreRefusedWhileTheyArrive) {
    // A bound of 16 bytes; "data: " and ten digits make a line of exactly 16.
    const std::string line_error = "the server sent too much: an event-stream line exceeds the limit of 16 bytes";
    const std::string event_error = "the server sent too much: an event exceeds the limit of 16 bytes";
    std::string empty_data_lines;
    // Each line is 5 bytes and carries no data, so only the joining LFs can exceed the bound: 17
    // against 16.
    for (int i = 0; i < 18; ++i) empty_data_lines += "data:\n";  // 17 LFs between them
    struct Case {
        std::string name;
        std::string body;
        Outcome expected;
    };
    // The event rows use lines of at most 14 bytes, so the line limit stays out of play. Data of 7
    // and 8 bytes plus one LF makes 16 and passes; 8 and 8 plus one LF makes 17 and fails. Comment
    // lines count towards the line limit although they yield nothing.
    const std::vector<Case> cases = {
        {"a line of the bound", "data: 0123456789\r\n\r\n", {{"0123456789"}, {}}},
        {"a line one byte past it", "data: a\n\ndata: 0123456789a\n\n", {{"a"}, line_error}},
        {"a line that never ends", "data: a\n\ndata: 0123456789abcdef", {{"a"}, line_error}},
        {"a comment line", ": 0123456789abcdefgh\ndata: a\n\n", {{}, line_error}},
        {"event data of the bound", "data: 0123456\ndata: 01234567\n\n", {{"0123456\n01234567"}, {}}},
        {"event data past it", "data: a\n\ndata: 01234567\ndata: 01234567\n\n", {{"a"}, event_error}},
        {"many empty data lines", empty_data_lines + "\n", {{}, event_error}},
    };
    for (const auto& c : cases) {
        // In one piece, the good event and the oversized line arrive together, and the event must
        // still come out before the error.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            const auto size = piece == 0 ? std::max<std::size_t>(c.body.size(), 1) : piece;
            EXPECT_EQ(read_all(c.body, size, 16), c.expected) << c.name << ", pieces of " << size;
        }
    }
}

TEST(SseReaderTest, TransportFailureEndsTheReading) {
    // Delivers one finished event and the start of another, then fails on every later call.
    class Failing final : public BodyChunkSource {
    public:
        std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
            // The view points into a string literal, so it stays valid after the return.
            if (calls_++ == 0) return std::optional<std::string_view>{"data: a\n\ndata: b"};
            return std::unexpected(SseError{SseError::Kind::Transport, "connection reset"});
        }

    private:
        int calls_ = 0;
    };
    SseReader reader(std::make_unique<Failing>());
    auto first = reader.next_event();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->data, "a");
    auto second = reader.next_event();
    // The unfinished "data: b" is dropped in favour of the error.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "Transport error: connection reset");
    auto third = reader.next_event();
    // The source would fail again if asked, so this quiet end shows that the reader itself
    // remembers the failure.
    EXPECT_TRUE(third && !*third);
}

TEST(SseReaderTest, LongLinesFedByteByByte) {
    // One event of two megabytes, one byte per piece: the reader keeps up (its work is linear in
    // the bytes, not in bytes times pieces) and the data arrives whole.
    std::string payload;
    // The repeated text is 17 bytes long because "é" takes two, so byte-wise feeding also splits
    // characters. The loop stops at the first multiple of 17 that reaches 2,097,152, which is
    // 2,097,154.
    payload.reserve(2 << 20);
    while (payload.size() < (2u << 20)) payload += "0123456789abcdéf";
    const auto body = "data: " + payload + "\r\n\r\n";
    SseDecoder decoder;
    std::deque<SseEvent> out;
    // The view covers only the loop variable, so the decoder has to keep its own copy of
    // unfinished bytes. ASSERT stops at the first error instead of reporting one for each
    // remaining byte.
    for (const char c : body) ASSERT_FALSE(decoder.feed(std::string_view(&c, 1), out));
    EXPECT_FALSE(decoder.finish());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().data, payload);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
