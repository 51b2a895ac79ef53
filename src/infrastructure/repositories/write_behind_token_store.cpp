#include "infrastructure/repositories/write_behind_token_store.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/logging.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> write_behind_token_store_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::repositories::write_behind_token_store");
    return logger;
}

constexpr std::chrono::milliseconds kLongestRetry{30'000};

}  // namespace

struct WriteBehindTokenStore::Shared {
    // The stored sign-in: the token set, and the account kept beside it.
    struct State {
        std::optional<domain::AuthTokens> tokens;
        std::optional<domain::UserProfile> account;
    };

    std::shared_ptr<domain::TokenRepository> keychain;
    Options options;

    std::mutex mutex;
    std::condition_variable changed;
    // The state the core sees, once known (read from the keychain, or set by a change).
    std::optional<State> known;
    // Counts the changes; `written` is the last one the keychain holds, `attempted` the last one the
    // writer tried (with `failure` when the keychain refused it).
    std::uint64_t version = 0;
    std::uint64_t written = 0;
    std::uint64_t attempted = 0;
    std::optional<std::string> failure;
    bool marked = false;
    bool writing = false;
    bool stopping = false;
    Clock::time_point retry_at{};
    std::chrono::milliseconds retry_wait{};

    // Under `mutex`: a change of the known state, for the writer to take to the keychain. A change of
    // the tokens marks the keychain's content as no sign-in until it is written.
    void change_locked(State next, bool tokens_change) {
        known = std::move(next);
        ++version;
        if (tokens_change) mark_locked();
        retry_at = Clock::now();
        retry_wait = options.first_retry;
        // A keychain that answers at once is written in place, so that the change is in it when the
        // caller goes on; the writer only tries a refused write again.
        if (options.keychain_answers_at_once && !writing) settle_locked(version, write(*known));
        changed.notify_all();
    }

    // Under `mutex`: records the outcome of the write of change `target`.
    void settle_locked(std::uint64_t target, const InfraResult<void>& done) {
        attempted = std::max(attempted, target);
        if (done) {
            written = std::max(written, target);
            failure.reset();
            retry_wait = options.first_retry;
            if (written == version) unmark_locked();
            return;
        }
        failure = done.error().display();
        write_behind_token_store_log()->warn("The keychain did not take the stored sign-in ({}): trying again in {} ms",
                                             *failure, retry_wait.count());
        retry_at = Clock::now() + retry_wait;
        retry_wait = std::min(retry_wait * 2, kLongestRetry);
    }

    void mark_locked() {
        if (marked || !options.marker) return;
        std::error_code ec;
        fs::create_directories(options.marker->parent_path(), ec);
        std::ofstream out(*options.marker, std::ios::trunc);
        out << "The stored sign-in in the keychain is void until the keychain has taken its last change.\n";
        out.close();
        if (!out) {
            write_behind_token_store_log()->warn("The keychain's pending change cannot be marked in {}",
                                                 options.marker->string());
            return;
        }
        marked = true;
    }

    void unmark_locked() {
        if (!options.marker) return;
        std::error_code ec;
        fs::remove(*options.marker, ec);
        if (ec) {
            write_behind_token_store_log()->warn("The keychain's pending-change marker cannot be removed: {}",
                                                 ec.message());
            return;
        }
        marked = false;
    }

    // Brings the keychain to `state`.
    InfraResult<void> write(const State& state) const {
        if (!state.tokens) return keychain->clear_tokens();
        if (auto saved = keychain->save_tokens(*state.tokens); !saved) return saved;
        return state.account ? keychain->save_account(*state.account) : keychain->clear_account();
    }

    void run_writer() {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto pending = [&] { return stopping || (version > written && attempted < version); };
            if (version > written && attempted >= version) {
                // The last attempt failed: once more when its wait has passed, or at a new change.
                const std::uint64_t seen = version;
                changed.wait_until(lock, retry_at, [&] { return stopping || version != seen; });
                if (!stopping && version == seen) attempted = written;
            } else {
                changed.wait(lock, pending);
            }
            if (stopping) return;
            if (version <= written || attempted >= version) continue;

            const std::uint64_t target = version;
            const State state = known.value_or(State{});
            writing = true;
            lock.unlock();
            auto done = write(state);
            lock.lock();
            writing = false;
            settle_locked(target, done);
            changed.notify_all();
        }
    }

    // The state, read from the keychain by the first caller that needs it. A marker left by an
    // earlier run voids what the keychain holds, and has it cleared.
    InfraResult<State> load() {
        {
            std::lock_guard lock(mutex);
            if (known) return *known;
        }
        std::error_code ec;
        if (options.marker && fs::exists(*options.marker, ec)) {
            std::lock_guard lock(mutex);
            if (known) return *known;
            write_behind_token_store_log()->warn(
                "The keychain had not taken the last change of the stored sign-in: it is not used, and cleared");
            marked = true;
            change_locked(State{}, false);
            return *known;
        }
        auto tokens = keychain->get_tokens();
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        State read{std::move(*tokens), std::nullopt};
        if (read.tokens) {
            if (auto account = keychain->get_account()) {
                read.account = std::move(*account);
            } else {
                write_behind_token_store_log()->warn("The kept account cannot be read: {}",
                                                     account.error().display());
            }
        }
        std::lock_guard lock(mutex);
        // A change made meanwhile is newer than what was read.
        if (!known) known = std::move(read);
        return *known;
    }
};

WriteBehindTokenStore::WriteBehindTokenStore(std::shared_ptr<domain::TokenRepository> keychain, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->keychain = std::move(keychain);
    shared_->options = std::move(options);
    shared_->retry_wait = shared_->options.first_retry;
    writer_ = std::thread([shared = shared_] { shared->run_writer(); });
}

WriteBehindTokenStore::~WriteBehindTokenStore() {
    std::unique_lock lock(shared_->mutex);
    // The last change still gets its moment; a keychain that does not answer is left behind (the
    // marker voids what it holds at the next start).
    const auto bound =
        shared_->options.keychain_answers_at_once ? std::chrono::milliseconds(60'000) : shared_->options.last_writes;
    shared_->changed.wait_for(lock, bound, [&] {
        return shared_->written == shared_->version ||
               (!shared_->writing && shared_->attempted == shared_->version);
    });
    shared_->stopping = true;
    const bool busy = shared_->writing;
    lock.unlock();
    shared_->changed.notify_all();
    if (busy && !shared_->options.keychain_answers_at_once) {
        write_behind_token_store_log()->warn("The keychain does not answer: its last write is left to finish alone");
        writer_.detach();
    } else {
        writer_.join();
    }
}

InfraResult<std::optional<domain::AuthTokens>> WriteBehindTokenStore::get_tokens() {
    auto state = shared_->load();
    if (!state) return std::unexpected(std::move(state.error()));
    return std::move(state->tokens);
}

InfraResult<bool> WriteBehindTokenStore::has_tokens() {
    auto state = shared_->load();
    if (!state) return std::unexpected(std::move(state.error()));
    return state->tokens.has_value();
}

InfraResult<std::optional<domain::UserProfile>> WriteBehindTokenStore::get_account() {
    auto state = shared_->load();
    if (!state) return std::unexpected(std::move(state.error()));
    return std::move(state->account);
}

InfraResult<void> WriteBehindTokenStore::save_tokens(const domain::AuthTokens& tokens) {
    std::lock_guard lock(shared_->mutex);
    Shared::State next = shared_->known.value_or(Shared::State{});
    next.tokens = tokens;
    shared_->change_locked(std::move(next), true);
    return {};
}

InfraResult<void> WriteBehindTokenStore::clear_tokens() {
    std::lock_guard lock(shared_->mutex);
    shared_->change_locked(Shared::State{}, true);
    return {};
}

InfraResult<void> WriteBehindTokenStore::save_sign_in(const domain::AuthTokens& tokens,
                                                      const domain::UserProfile& profile) {
    std::lock_guard lock(shared_->mutex);
    shared_->change_locked(Shared::State{tokens, profile}, true);
    return {};
}

InfraResult<void> WriteBehindTokenStore::save_account(const domain::UserProfile& profile) {
    // The account goes beside the tokens as they are: those must be known first.
    if (auto state = shared_->load(); !state) return std::unexpected(std::move(state.error()));
    std::lock_guard lock(shared_->mutex);
    Shared::State next = shared_->known.value_or(Shared::State{});
    next.account = profile;
    shared_->change_locked(std::move(next), false);
    return {};
}

InfraResult<void> WriteBehindTokenStore::clear_account() {
    if (auto state = shared_->load(); !state) return std::unexpected(std::move(state.error()));
    std::lock_guard lock(shared_->mutex);
    Shared::State next = shared_->known.value_or(Shared::State{});
    next.account.reset();
    shared_->change_locked(std::move(next), false);
    return {};
}

std::optional<std::optional<domain::AuthTokens>> WriteBehindTokenStore::known_tokens() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->known) return std::nullopt;
    return shared_->known->tokens;
}

std::optional<std::string> WriteBehindTokenStore::wait_kept(std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t target = shared_->version;
    const auto tried = [&] { return shared_->written >= target || shared_->attempted >= target; };
    if (shared_->options.keychain_answers_at_once) {
        shared_->changed.wait(lock, tried);
    } else {
        shared_->changed.wait_for(lock, bound, tried);
    }
    if (shared_->written >= target) return std::nullopt;
    if (shared_->attempted >= target && shared_->failure) return *shared_->failure;
    return fmt::format("the keychain did not answer within {} ms", bound.count());
}

}  // namespace lanternix::infrastructure::repositories
