/*
 * Counts tokens for a model name and looks up that model's limits. The name is lower-cased and
 * matched by prefix, both to choose one of two encoders and to find a row of limits. `create`
 * checks the two tables but builds nothing; the first count that needs an encoder builds it under
 * a lock, and later counts reach it through an atomic flag without locking.
 */
#include "application/services/token_counter_service.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/logging.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::token_counter_service");
    return logger;
}

// The first row whose prefix starts the lower-cased name wins; the default after them.
ModelLimits limits_of(std::string_view model) {
    const std::string name = lower_model_name(model);
    // Order matters: a row "gpt-4" placed ahead of "gpt-4o" would also catch "gpt-4o-mini".
    for (const ModelLimits& row : kModelLimits) {
        if (name.starts_with(row.prefix)) return row;
    }
    return kDefaultModelLimits;
}

// Holds at the maximum instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t clamp_u32(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string lower_model_name(std::string_view model) {
    // The cast is needed where `char` is signed: bytes from 0x80 up would be negative there and
    // pass as ASCII.
    if (std::all_of(model.begin(), model.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(model);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(model.data(), static_cast<int32_t>(model.size())));
    // The root locale keeps the result independent of the system language; Turkish rules, for one,
    // would turn "I" into a dotless letter and break the prefix match.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

TokenCounterService::TokenCounterService(Encoding o200k, Encoding cl100k)
    : o200k_(std::move(o200k)), cl100k_(std::move(cl100k)) {
    // Without the flag, `get` would take the lock on every call and `memory_bytes` would leave the
    // encoder out.
    o200k_.ready = true;
    cl100k_.ready = true;
}

TokenCounterService::TokenCounterService(Encoding::Table o200k, Encoding::Table cl100k)
    : o200k_(std::move(o200k)), cl100k_(std::move(cl100k)) {}

std::expected<std::shared_ptr<TokenCounterService>, std::string> TokenCounterService::create(Encoding::Table o200k,
                                                                                             Encoding::Table cl100k) {
    if (auto c = Encoding::check(o200k); !c) return std::unexpected("Failed to load o200k_base encoder: " + c.error());
    if (auto c = Encoding::check(cl100k); !c) {
        return std::unexpected("Failed to load cl100k_base encoder: " + c.error());
    }
    return std::make_shared<TokenCounterService>(std::move(o200k), std::move(cl100k));
}

const TokenCounterService::Encoding& TokenCounterService::Lazy::get() {
    if (ready.load(std::memory_order_acquire)) return *built;
    std::lock_guard lock(mutex);
    // Checked again under the lock, because another thread may have built the encoder while this
    // one waited.
    if (!built) {
        auto made = Encoding::build(table);
        // The table was checked when the service was created: only memory can be missing now.
        if (!made) {
            logger()->error("Building the {} encoder failed: {}", table.name, made.error());
            // Nothing has been stored at this point, so the next call tries the build again.
            throw std::bad_alloc();
        }
        built.emplace(std::move(*made));
        logger()->debug("Built the {} encoder ({} bytes)", table.name, built->memory_bytes());
        // Set last: the release pairs with the acquire loads, so a thread that sees the flag also
        // sees the finished encoder.
        ready.store(true, std::memory_order_release);
    }
    return *built;
}

// "GPT-4o-mini" gets o200k; "gpt-4-turbo", an unknown name or an empty one gets cl100k.
const TokenCounterService::Encoding& TokenCounterService::get_encoder(std::string_view model) const {
    const std::string name = lower_model_name(model);
    if (name.starts_with("gpt-4o") || name.starts_with("gpt-4.1") || name.starts_with("o1") || name.starts_with("o3")) {
        return o200k_.get();
    }
    return cl100k_.get();
}

// Counts only encoders already built and never triggers a build.
std::size_t TokenCounterService::memory_bytes() const {
    std::size_t total = 0;
    for (const Lazy* lazy : {&o200k_, &cl100k_}) {
        if (lazy->ready.load(std::memory_order_acquire)) total += lazy->built->memory_bytes();
    }
    return total;
}

std::uint32_t TokenCounterService::estimate_tokens(std::string_view text, std::string_view model) const {
    return clamp_u32(get_encoder(model).count(text));
}

std::uint32_t TokenCounterService::estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                                            std::string_view model) const {
    const Encoding& encoder = get_encoder(model);
    // Starts at 3 and adds 3 per message: contents of 10 and 5 tokens give 3 + 13 + 8 = 24, and an
    // empty list gives 3. The sum is 64-bit and clamped once at the end.
    std::uint64_t total = 3;
    for (const domain::ChatMessage& m : messages) total += encoder.count(m.content) + 3;
    return clamp_u32(total);
}

std::uint32_t TokenCounterService::get_context_limit(std::string_view model) const { return limits_of(model).context; }

std::uint32_t TokenCounterService::get_max_output(std::string_view model) const { return limits_of(model).output; }

}  // namespace lanternix::application
