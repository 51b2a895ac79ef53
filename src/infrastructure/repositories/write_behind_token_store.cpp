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
using Cause = InfrastructureError::KeychainAccess::Cause;

constexpr std::chrono::milliseconds kLongestRetry{30'000};

// Why the keychain did not take a write, for the writer and for the caller who waits for it.
std::optional<Cause> keychain_cause(const InfrastructureError& error) {
    const auto* keychain = error.get_if<InfrastructureError::KeychainAccess>();
    if (keychain == nullptr) return std::nullopt;
    return keychain->cause;
}

domain::KeychainLag keychain_lag_of(const InfrastructureError& error) {
    auto kind = domain::KeychainLag::Kind::Refused;
    switch (keychain_cause(error).value_or(Cause::Failed)) {
        case Cause::Locked: kind = domain::KeychainLag::Kind::Locked; break;
        case Cause::Silent: kind = domain::KeychainLag::Kind::Silent; break;
        case Cause::Unavailable: kind = domain::KeychainLag::Kind::Unavailable; break;
        case Cause::Failed: break;
    }
    return domain::KeychainLag{kind, error.display(), std::nullopt};
}

}  // namespace

struct WriteBehindTokenStore::Shared {
    // The stored sign-in: the token set, and the account kept beside it.
    struct State {
        std::optional<domain::AuthTokens> tokens;
        std::optional<domain::UserProfile> account;
    };
    // One read of the keychain's sign-in, shared by every caller that waits for it.
    struct Read {
        std::optional<InfraResult<State>> result;
    };

    std::shared_ptr<domain::TokenRepository> keychain;
    Options options;
    // Held, not looked up: the writer may outlive `main` and the static objects behind the lookup.
    std::shared_ptr<spdlog::logger> log;
    // A marker left by an earlier run: what the keychain holds is no sign-in.
    bool marker_inherited = false;

    std::mutex mutex;
    std::condition_variable_any changed;
    // The state the core sees, once known (read from the keychain, or set by a change).
    std::optional<State> known;
    // The read of the keychain that callers wait for, until the writer has made it.
    std::shared_ptr<Read> read;
    // The read of what the keychain holds before the changes so far are written, for a sign-out's
    // notice made before anything read it: made before any write, and again until it succeeds (the
    // writes wait for it, as they would fail the same way), or until nobody waits for it.
    std::shared_ptr<Read> notice_read;
    // Counts the changes; `written` is the last one the keychain holds, `attempted` the last one the
    // writer tried (with `failure` when the keychain did not take it). `attempts` counts the tries.
    std::uint64_t version = 0;
    std::uint64_t written = 0;
    std::uint64_t attempted = 0;
    std::uint64_t attempts = 0;
    std::optional<domain::KeychainLag> failure;
    std::optional<Cause> failure_cause;
    // A change of the tokens waits for the keychain: the marker must be on disk until it is written.
    bool needs_mark = false;
    bool marked = false;
    // Why the marker could not be written, while it is not on disk.
    std::optional<std::string> mark_failure;
    bool writing = false;
    bool reading = false;
    bool probing = false;
    bool stopping = false;
    // The store goes: what waits for the keychain gets one more attempt at once.
    bool final_try = false;
    // Since the last failure, a probe found the keychain not ready (locked, or out of reach).
    bool probe_saw_unready = false;
    Clock::time_point next_try{};
    std::chrono::milliseconds retry_wait{};

    bool notice_read_pending() const { return notice_read && !(notice_read->result && *notice_read->result); }
    // Under `mutex`: something waits for the keychain.
    bool pending() const { return version > written || notice_read_pending(); }
    // Under `mutex`: the keychain holds the latest change, but its marker could not be removed (the
    // data root read-only at that moment): while it is on disk, the next start would void what the
    // keychain holds.
    bool unmark_due() const { return marked && !needs_mark && !pending(); }

    // Under `mutex`: a change of the known state, for the writer to take to the keychain. A change of
    // the tokens marks the keychain's content as no sign-in until it is written.
    void change_locked(State next, bool tokens_change) {
        known = std::move(next);
        ++version;
        if (tokens_change) {
            needs_mark = true;
            mark_locked();
        }
        next_try = Clock::now();
        retry_wait = options.first_retry;
        // A keychain that answers at once is written in place, so that the change is in it when the
        // caller goes on; the writer only tries a refused write again.
        if (options.keychain_answers_at_once && !writing) settle_locked(version, write(*known));
        changed.notify_all();
    }

    // Under `mutex`: records the outcome of an attempt at change `target`.
    void settle_locked(std::uint64_t target, const InfraResult<void>& done) {
        attempted = std::max(attempted, target);
        ++attempts;
        if (done) {
            written = std::max(written, target);
            failure.reset();
            failure_cause.reset();
            retry_wait = options.first_retry;
            if (written == version) unmark_locked();
            return;
        }
        failure = keychain_lag_of(done.error());
        failure_cause = keychain_cause(done.error());
        probe_saw_unready = false;
        log->warn("The keychain did not take the stored sign-in ({}): trying again in {} ms", failure->reason,
                  retry_wait.count());
        next_try = Clock::now() + retry_wait;
        retry_wait = std::min(retry_wait * 2, kLongestRetry);
        // The marker is tried again with the keychain: whichever takes first makes the change stand.
        if (needs_mark && !marked) mark_locked();
    }

    void mark_locked() {
        if (marked || !options.marker) return;
        std::error_code ec;
        fs::create_directories(options.marker->parent_path(), ec);
        {
            std::ofstream out(*options.marker, std::ios::trunc);
            out << "The stored sign-in in the keychain is void until the keychain has taken its last change.\n";
            out.close();
            if (!out) ec = std::make_error_code(std::errc::io_error);
        }
        // It counts once it is seen on disk.
        if (!ec && !fs::exists(*options.marker, ec) && !ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) {
            std::string why = fmt::format("{} cannot be written ({})", options.marker->string(), ec.message());
            if (mark_failure != why) log->warn("The keychain's pending change cannot be marked: {}", why);
            mark_failure = std::move(why);
            return;
        }
        marked = true;
        mark_failure.reset();
    }

    void unmark_locked() {
        needs_mark = false;
        mark_failure.reset();
        if (!options.marker) return;
        std::error_code ec;
        fs::remove(*options.marker, ec);
        if (ec) {
            log->warn("The keychain's pending-change marker cannot be removed: {}", ec.message());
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

    // What the keychain holds.
    InfraResult<State> read_keychain() const {
        auto tokens = keychain->get_tokens();
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        State read{std::move(*tokens), std::nullopt};
        if (read.tokens) {
            if (auto account = keychain->get_account()) {
                read.account = std::move(*account);
            } else {
                log->warn("The kept account cannot be read: {}", account.error().display());
            }
        }
        return read;
    }

    // Under `mutex`: the read of the keychain that is asked for (the writer makes it before any write).
    std::shared_ptr<Read> ask_read_locked() {
        if (!read) {
            read = std::make_shared<Read>();
            changed.notify_all();
        }
        return read;
    }

    // Under `lock`: makes the read asked for. What it finds is the known state unless a change came
    // first (a change is newer than what the keychain holds).
    void read_for_callers(std::unique_lock<std::mutex>& lock) {
        const std::shared_ptr<Read> round = read;
        reading = true;
        lock.unlock();
        auto result = read_keychain();
        lock.lock();
        reading = false;
        read.reset();
        if (result && !known) known = *result;
        round->result = std::move(result);
        changed.notify_all();
    }

    // Under `lock`: one attempt at what waits for the keychain: the notice's read first, then the
    // latest change.
    void attempt(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t target = version;
        const bool write_due = version > written;
        const State state = known.value_or(State{});
        const std::shared_ptr<Read> notice = notice_read_pending() ? notice_read : nullptr;
        // A caller who waits for the outcome waits for this try's.
        attempted = written;
        writing = true;
        lock.unlock();
        InfraResult<void> done;
        std::optional<InfraResult<State>> noticed;
        if (notice) {
            noticed = read_keychain();
            if (!*noticed) done = std::unexpected(noticed->error());
        }
        if (done && write_due) done = write(state);
        lock.lock();
        writing = false;
        if (notice && noticed && *noticed) notice->result = std::move(*noticed);
        settle_locked(target, done);
        changed.notify_all();
    }

    // Under `lock`: waits for the next try of a failed attempt, or for a change. A keychain that was
    // locked or out of reach is asked at a short pace whether it takes writes again (a search that
    // unlocks nothing): once it has been seen not to and then to, the next try is made at once.
    void wait_for_retry(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t seen = version;
        const auto interrupted = [&] { return stopping || read != nullptr || version != seen || final_try; };
        const bool probe = failure_cause && *failure_cause != Cause::Failed;
        const Clock::time_point until = probe ? std::min(next_try, Clock::now() + options.probe_pace) : next_try;
        changed.wait_until(lock, until, interrupted);
        // The marker is tried again as often as the keychain: whichever takes first makes the change
        // stand.
        if (needs_mark && !marked) mark_locked();
        if (interrupted() || !probe || Clock::now() >= next_try) return;
        probing = true;
        lock.unlock();
        const auto ready = keychain->check_ready();
        lock.lock();
        probing = false;
        if (!ready) {
            probe_saw_unready = true;
        } else if (probe_saw_unready && version == seen) {
            log->info("The keychain takes writes again: trying at once");
            next_try = Clock::now();
        }
    }

    // Under `lock`: the removal of a marker that outlived its change, tried again at the pace of the
    // keychain's tries.
    void retry_unmark(std::unique_lock<std::mutex>& lock) {
        if (Clock::now() < next_try && !final_try) {
            const std::uint64_t seen = version;
            changed.wait_until(lock, next_try,
                               [&] { return stopping || read != nullptr || version != seen || final_try; });
            return;
        }
        final_try = false;
        unmark_locked();
        ++attempts;
        if (marked) {
            next_try = Clock::now() + retry_wait;
            retry_wait = std::min(retry_wait * 2, kLongestRetry);
        }
        changed.notify_all();
    }

    void run_writer() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || read != nullptr || pending() || unmark_due(); });
            if (stopping) return;
            if (read) {
                read_for_callers(lock);
                continue;
            }
            if (!pending()) {
                retry_unmark(lock);
                continue;
            }
            if (Clock::now() < next_try && !final_try) {
                wait_for_retry(lock);
                continue;
            }
            final_try = false;
            attempt(lock);
        }
    }

    // The state, read from the keychain for the first caller that needs it. A marker left by an
    // earlier run voids what the keychain holds, and has it cleared.
    InfraResult<State> load() {
        std::unique_lock lock(mutex);
        if (known) return *known;
        if (marker_inherited) {
            log->warn("The keychain had not taken the last change of the stored sign-in: it is not used, and cleared");
            marked = true;
            needs_mark = true;
            change_locked(State{}, false);
            return *known;
        }
        if (options.keychain_answers_at_once) {
            lock.unlock();
            auto result = read_keychain();
            lock.lock();
            if (!result) return std::unexpected(std::move(result.error()));
            if (!known) known = std::move(*result);
            return *known;
        }
        const std::shared_ptr<Read> round = ask_read_locked();
        const auto answered = [&] { return known.has_value() || round->result.has_value(); };
        if (options.first_read_bound) {
            changed.wait_for(lock, *options.first_read_bound, answered);
        } else {
            changed.wait(lock, answered);
        }
        if (known) return *known;
        if (round->result && !*round->result) return std::unexpected(round->result->error());
        const auto bound = options.first_read_bound.value_or(std::chrono::milliseconds(0)).count();
        log->warn("The keychain did not answer within {} ms: nobody is signed in with it until it does", bound);
        return std::unexpected(InfrastructureError::keychain(
            fmt::format("the system keychain did not answer within {} ms", bound), Cause::Silent));
    }

    // The stored tokens before the next change (see `tokens_before_change`).
    domain::TokensAtChange tokens_before_change(const std::shared_ptr<Shared>& self) {
        const auto now = [](std::optional<domain::AuthTokens> tokens) -> domain::TokensAtChange {
            return [tokens = std::move(tokens)](std::stop_token) { return tokens; };
        };
        std::unique_lock lock(mutex);
        if (known) return now(known->tokens);
        if (marker_inherited) return now(std::nullopt);
        if (options.keychain_answers_at_once) {
            lock.unlock();
            auto result = read_keychain();
            return now(result ? std::move(result->tokens) : std::nullopt);
        }
        if (!notice_read) {
            notice_read = std::make_shared<Read>();
            changed.notify_all();
        }
        return [self, round = notice_read](std::stop_token stop) -> std::optional<domain::AuthTokens> {
            std::unique_lock lock(self->mutex);
            const auto read_ok = [&] { return round->result.has_value() && round->result->has_value(); };
            self->changed.wait(lock, stop, read_ok);
            if (read_ok()) return (**round->result).tokens;
            // Nobody waits for it any more: the writes need not wait for it either.
            if (self->notice_read == round) self->notice_read.reset();
            self->changed.notify_all();
            return std::nullopt;
        };
    }
};

WriteBehindTokenStore::WriteBehindTokenStore(std::shared_ptr<domain::TokenRepository> keychain, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->keychain = std::move(keychain);
    shared_->options = std::move(options);
    shared_->log = common::logging::get("lanternix_lib::infrastructure::repositories::write_behind_token_store");
    std::error_code ec;
    shared_->marker_inherited = shared_->options.marker && fs::exists(*shared_->options.marker, ec);
    shared_->retry_wait = shared_->options.first_retry;
    writer_ = std::thread([shared = shared_] { shared->run_writer(); });
}

WriteBehindTokenStore::~WriteBehindTokenStore() {
    std::unique_lock lock(shared_->mutex);
    // The latest change gets one more attempt at once, whatever the wait before the next try; a
    // keychain that does not answer is left behind (the marker voids what it holds at the next start).
    const auto bound =
        shared_->options.keychain_answers_at_once ? std::chrono::milliseconds(60'000) : shared_->options.last_writes;
    const std::uint64_t attempts_before = shared_->attempts;
    shared_->final_try = shared_->pending() || shared_->unmark_due();
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, bound, [&] {
        return (!shared_->pending() && !shared_->unmark_due()) ||
               (shared_->attempts > attempts_before && !shared_->writing && !shared_->final_try);
    });
    shared_->stopping = true;
    const bool busy = shared_->writing || shared_->reading || shared_->probing;
    lock.unlock();
    shared_->changed.notify_all();
    if (busy && !shared_->options.keychain_answers_at_once) {
        shared_->log->warn("The keychain does not answer: its last write is left to finish alone");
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

domain::TokensAtChange WriteBehindTokenStore::tokens_before_change() { return shared_->tokens_before_change(shared_); }

std::optional<domain::KeychainLag> WriteBehindTokenStore::wait_kept(std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t target = shared_->version;
    const auto tried = [&] { return shared_->written >= target || shared_->attempted >= target; };
    if (shared_->options.keychain_answers_at_once) {
        shared_->changed.wait(lock, tried);
    } else {
        shared_->changed.wait_for(lock, bound, tried);
    }
    if (shared_->written >= target) return std::nullopt;
    domain::KeychainLag lag{domain::KeychainLag::Kind::Silent,
                            fmt::format("the keychain did not answer within {} ms", bound.count()), std::nullopt};
    if (shared_->attempted >= target && shared_->failure) lag = *shared_->failure;
    if (shared_->needs_mark && !shared_->marked) {
        lag.unmarked = shared_->mark_failure.value_or("there is no data folder to write it in");
    }
    return lag;
}

InfraResult<void> WriteBehindTokenStore::check_ready() { return shared_->keychain->check_ready(); }

}  // namespace lanternix::infrastructure::repositories
