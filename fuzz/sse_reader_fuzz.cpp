// The server-sent-events reader must not depend on how the body is cut into pieces: the whole body
// at once, pieces cut at places chosen from the body's own bytes, one byte at a time, and the pull
// reader over fixed-size pieces all give the same events (bytes that are not UTF-8 replaced alike)
// and the same error.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "fuzz.hpp"
#include "infrastructure/ai/sse_reader.hpp"

namespace {

using lanternix::infrastructure::ai::MemoryChunkSource;
using lanternix::infrastructure::ai::SseDecoder;
using lanternix::infrastructure::ai::SseError;
using lanternix::infrastructure::ai::SseEvent;
using lanternix::infrastructure::ai::SseReader;

struct Outcome {
    std::vector<SseEvent> events;
    std::optional<SseError> error;
    bool operator==(const Outcome&) const = default;
};

Outcome decode(std::string_view body, const std::vector<std::size_t>& cuts) {
    SseDecoder decoder;
    std::deque<SseEvent> out;
    Outcome outcome;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size() && !outcome.error; ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
        outcome.error = decoder.feed(body.substr(start, end - start), out);
        start = end;
    }
    if (!outcome.error) outcome.error = decoder.finish();
    outcome.events.assign(out.begin(), out.end());
    return outcome;
}

Outcome pull(std::string body, std::size_t piece_size) {
    SseReader reader(std::make_unique<MemoryChunkSource>(std::move(body), piece_size));
    Outcome outcome;
    for (;;) {
        auto next = reader.next_event();
        if (!next) {
            outcome.error = next.error();
            break;
        }
        if (!*next) break;
        outcome.events.push_back(std::move(**next));
    }
    LANTERNIX_FUZZ_CHECK(reader.next_event().value_or(SseEvent{"not the end"}) == std::nullopt,
                         "the reader gives nothing after its end");
    return outcome;
}

// Cut places taken from the body itself, so every input brings its own way of cutting.
std::vector<std::size_t> cuts_from(std::string_view body) {
    std::vector<std::size_t> cuts;
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ body.size();
    std::size_t at = 0;
    for (const char c : body) {
        state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        at += 1 + (state >> 59);  // steps of 1 to 32 bytes
        if (at >= body.size()) break;
        cuts.push_back(at);
    }
    return cuts;
}

}  // namespace

extern "C" int lanternix_fuzz_one(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    const Outcome whole = decode(body, {});
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);

    LANTERNIX_FUZZ_CHECK(decode(body, cuts_from(body)) == whole, "cut pieces give what the whole body gives");
    LANTERNIX_FUZZ_CHECK(decode(body, every_byte) == whole, "single bytes give what the whole body gives");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1024}}) {
        LANTERNIX_FUZZ_CHECK(pull(body, piece) == whole, "the pull reader gives what the decoder gives");
    }

    for (const auto& event : whole.events) {
        LANTERNIX_FUZZ_CHECK(lanternix::common::utf8::is_valid(event.data), "event data is UTF-8");
        LANTERNIX_FUZZ_CHECK(event.data.find('\r') == std::string::npos, "lines are split at CR");
    }
    // Events come only from what the body holds: each byte gives at most itself, or one U+FFFD of
    // three bytes when it is not UTF-8.
    std::size_t data_bytes = 0;
    for (const auto& event : whole.events) data_bytes += event.data.size();
    LANTERNIX_FUZZ_CHECK(data_bytes <= 3 * body.size(), "no event data out of nothing");
    // A body that is UTF-8 is read as it stands: no U+FFFD that it does not hold itself.
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    if (lanternix::common::utf8::is_valid(body) && body.find(kReplacement) == std::string::npos) {
        for (const auto& event : whole.events) {
            LANTERNIX_FUZZ_CHECK(event.data.find(kReplacement) == std::string::npos, "valid UTF-8 is not replaced");
        }
    }
    return 0;
}
