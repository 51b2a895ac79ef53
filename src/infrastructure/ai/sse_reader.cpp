#include "infrastructure/ai/sse_reader.hpp"

#include <cstring>

namespace lanternix::infrastructure::ai {
namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
// The line buffer kept between lines; one grown past this by a long line is let go.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;
// U+FFFD, which stands for bytes that are not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A byte that starts a UTF-8 sequence: how many continuation bytes follow, and the range the first
// of them must lie in (the later ones lie in 0x80..0xBF). None for a byte that starts nothing.
struct Lead {
    std::uint8_t needed;
    std::uint8_t lo;
    std::uint8_t hi;
};

std::optional<Lead> lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return Lead{1, 0x80, 0xBF};
    if (b == 0xE0) return Lead{2, 0xA0, 0xBF};  // no overlong forms
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return Lead{2, 0x80, 0xBF};
    if (b == 0xED) return Lead{2, 0x80, 0x9F};  // no surrogates
    if (b == 0xF0) return Lead{3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return Lead{3, 0x80, 0xBF};
    if (b == 0xF4) return Lead{3, 0x80, 0x8F};  // at most U+10FFFF
    return std::nullopt;
}

}  // namespace

std::string SseError::text() const {
    switch (kind) {
        case Kind::Parse: return "Parse error: " + detail;
        case Kind::Transport: return "Transport error: " + detail;
        case Kind::TooMuch: return http::server_sent_too_much(detail);
    }
    return detail;
}

// ------------------------------------------------------------------------------- SseDecoder

std::optional<SseError> SseDecoder::feed(std::string_view bytes, std::deque<SseEvent>& out) {
    if (failed_ || bytes.empty()) return std::nullopt;

    if (!bom_done_) {
        std::size_t i = 0;
        while (i < bytes.size() && bom_matched_ < 3 && static_cast<unsigned char>(bytes[i]) == kBom[bom_matched_]) {
            ++bom_matched_;
            ++i;
        }
        if (bom_matched_ == 3) {
            bom_done_ = true;
            bytes.remove_prefix(i);
        } else if (i == bytes.size()) {
            return std::nullopt;  // a possible mark, split between pieces: wait for more
        } else {
            // Not a mark after all: the bytes held back are ordinary input.
            bom_done_ = true;
            const std::string held(reinterpret_cast<const char*>(kBom), bom_matched_);
            bom_matched_ = 0;
            bytes.remove_prefix(i);
            if (auto refused = decode(held, out)) return fail(*refused);
        }
    }
    if (auto refused = decode(bytes, out)) return fail(*refused);
    return std::nullopt;
}

SseError SseDecoder::fail(SseError error) {
    failed_ = true;
    std::string().swap(line_);
    std::string().swap(data_);
    return error;
}

std::optional<SseError> SseDecoder::finish() {
    // A character the body cut short (or what began like a byte order mark) was on the line that
    // the end of the body drops.
    held_size_ = 0;
    utf8_needed_ = 0;
    line_.clear();
    data_.clear();
    return std::nullopt;
}

std::optional<SseError> SseDecoder::decode(std::string_view bytes, std::deque<SseEvent>& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // First the sequence that the previous piece cut short.
    while (held_size_ > 0 && i < n) {
        const unsigned char b = p[i];
        if (b < utf8_lo_ || b > utf8_hi_) {
            // It ends here, unfinished: one U+FFFD, and `b` is read again as what follows it.
            held_size_ = 0;
            utf8_needed_ = 0;
            if (auto refused = take_bytes(kReplacement, out)) return refused;
            break;
        }
        held_[held_size_++] = static_cast<char>(b);
        utf8_lo_ = 0x80;
        utf8_hi_ = 0xBF;
        ++i;
        if (--utf8_needed_ == 0) {
            const std::string_view whole(held_, held_size_);
            held_size_ = 0;
            if (auto refused = take_bytes(whole, out)) return refused;
        }
    }
    std::size_t run = i;  // the first byte of the valid run not yet taken
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t good = 1;  // the bytes of the sequence at i that are right so far
        if (const auto lead = lead_of(b)) {
            std::uint8_t lo = lead->lo;
            std::uint8_t hi = lead->hi;
            while (good <= lead->needed && i + good < n && p[i + good] >= lo && p[i + good] <= hi) {
                lo = 0x80;
                hi = 0xBF;
                ++good;
            }
            if (good == lead->needed + 1u) {
                i += good;  // a whole character
                continue;
            }
            if (i + good == n) {
                // The piece ends inside the character: the rest of it comes with the next piece.
                if (auto refused = take_bytes(bytes.substr(run, i - run), out)) return refused;
                std::memcpy(held_, p + i, good);
                held_size_ = static_cast<std::uint8_t>(good);
                utf8_needed_ = static_cast<std::uint8_t>(lead->needed + 1u - good);
                utf8_lo_ = lo;
                utf8_hi_ = hi;
                return std::nullopt;
            }
        }
        // Not UTF-8: the part of a sequence that began well (or the one byte that begins none)
        // becomes one U+FFFD; the byte that broke the sequence is read again.
        if (auto refused = take_bytes(bytes.substr(run, i - run), out)) return refused;
        if (auto refused = take_bytes(kReplacement, out)) return refused;
        i += good;
        run = i;
    }
    return take_bytes(bytes.substr(run, n - run), out);
}

std::optional<SseError> SseDecoder::take_bytes(std::string_view bytes, std::deque<SseEvent>& out) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    if (after_cr_ && n > 0) {
        after_cr_ = false;
        if (p[0] == '\n') pos = 1;
    }
    while (pos < n) {
        std::size_t end = pos;
        while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
        // Checked before anything is kept: an open line is refused as soon as it passes the bound.
        if (end - pos > max_event_bytes_ - line_.size()) {
            return SseError{SseError::Kind::TooMuch,
                            "an event-stream line exceeds the limit of " + http::limit_text(max_event_bytes_)};
        }
        if (end == n) {
            line_.append(p + pos, n - pos);
            return std::nullopt;
        }
        std::optional<SseError> refused;
        if (line_.empty()) {
            refused = take_line(std::string_view(p + pos, end - pos), out);
        } else {
            line_.append(p + pos, end - pos);
            refused = take_line(line_, out);
            line_.clear();
            // A long line's buffer is not kept for the lines after it.
            if (line_.capacity() > kKeptLineCapacity) std::string().swap(line_);
        }
        if (refused) return refused;
        if (p[end] == '\r') {
            if (end + 1 < n) {
                pos = (p[end + 1] == '\n') ? end + 2 : end + 1;
            } else {
                after_cr_ = true;  // the LF, if any, comes with the next piece
                pos = n;
            }
        } else {
            pos = end + 1;
        }
    }
    return std::nullopt;
}

std::optional<SseError> SseDecoder::take_line(std::string_view line, std::deque<SseEvent>& out) {
    if (line.empty()) {
        if (data_.empty()) return std::nullopt;  // nothing to dispatch
        data_.pop_back();                        // the LF after the last data line
        out.push_back(SseEvent{std::move(data_)});
        data_.clear();
        return std::nullopt;
    }
    if (line.front() == ':') return std::nullopt;  // comment
    const auto colon = line.find(':');
    std::string_view field = line;
    std::string_view value;
    if (colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    return take_field(field, value);
}

std::optional<SseError> SseDecoder::take_field(std::string_view field, std::string_view value) {
    // Only the data is used; the event name, id and retry fields play no part here.
    if (field != "data") return std::nullopt;
    // The event's data is what is held (each line with its LF) and this line: its lines joined by LF.
    if (data_.size() + value.size() > max_event_bytes_) {
        return SseError{SseError::Kind::TooMuch, "an event exceeds the limit of " + http::limit_text(max_event_bytes_)};
    }
    data_.append(value);
    data_.push_back('\n');
    return std::nullopt;
}

// ------------------------------------------------------------------------ MemoryChunkSource

MemoryChunkSource::MemoryChunkSource(std::string body, std::size_t piece_size)
    : body_(std::move(body)), piece_size_(piece_size == 0 ? 1 : piece_size) {}

std::expected<std::optional<std::string_view>, SseError> MemoryChunkSource::next_chunk() {
    if (pos_ >= body_.size()) return std::optional<std::string_view>{};
    const auto piece = std::string_view(body_).substr(pos_, piece_size_);
    pos_ += piece.size();
    return std::optional<std::string_view>{piece};
}

// -------------------------------------------------------------------------------- SseReader

SseReader::SseReader(std::unique_ptr<BodyChunkSource> body, std::size_t max_event_bytes)
    : body_(std::move(body)), decoder_(max_event_bytes) {}

std::expected<std::optional<SseEvent>, SseError> SseReader::next_event() {
    while (true) {
        if (!ready_.empty()) {
            auto event = std::move(ready_.front());
            ready_.pop_front();
            return std::optional<SseEvent>{std::move(event)};
        }
        if (error_) {
            auto error = std::move(*error_);
            error_.reset();
            done_ = true;
            return std::unexpected(std::move(error));
        }
        if (done_) return std::optional<SseEvent>{};

        auto chunk = body_->next_chunk();
        if (!chunk) {
            error_ = std::move(chunk.error());
            done_ = true;
            continue;
        }
        if (!*chunk) {
            done_ = true;
            error_ = decoder_.finish();
            continue;
        }
        error_ = decoder_.feed(**chunk, ready_);
        if (error_) done_ = true;
    }
}

}  // namespace lanternix::infrastructure::ai
