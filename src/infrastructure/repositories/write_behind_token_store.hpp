#pragma once
// The token store the core reads and changes: a copy of the keychain's sign-in (the token set and the
// account kept beside it) in memory, written to the keychain behind its callers.
//
// The desktop's Secret Service may not answer for a long while (it waits for the user to unlock it,
// or hangs), or may be locked: nothing that changes who is signed in waits for it. A change takes
// effect in the copy at once and one writer thread brings the keychain to it, in order, the latest
// state winning. A write counts once the keychain reads back the new state (a clearing once no item
// of ours is left, locked ones included); a write the keychain refused, or did not take because it
// is locked, is tried again (after 1 s, then twice as long each time, at most 30 s). While the keychain
// is locked or out of reach, the writer asks it at a short pace (`Options::probe_pace`, a search that
// unlocks nothing and shows no prompt) whether it takes writes again, and tries at once when it does:
// a change held for a locked keychain reaches it within about a second of the unlock.
//
// The keychain is read once, by the writer thread for the first caller that needs the state, before
// it takes any change; a caller waits for that read at most `Options::first_read_bound` and is then
// told that the keychain did not answer (nobody is signed in meanwhile). The read goes on, and once
// the keychain answers, what it holds is the stored sign-in, as at a start.
//
// Until the keychain has taken a change of the tokens, a marker file in the data root says that what
// it holds is no sign-in: a start that finds the marker signs nobody in and clears the keychain, and
// the marker goes once the keychain holds the latest state. So a sign-out whose clearing the keychain
// never took (it was locked, or the process ended first) leaves no account that the next start signs
// in. The marker counts once it is seen on disk; one that cannot be written (a read-only or full data
// root) is tried again with every try of the keychain, and `wait_kept` says why it is not there.
//
// A sign-out's notice made before anything read the keychain waits for what it held: the writer
// reads it before it writes anything, and again until the read succeeds (the keychain locked or gone
// at first), for as long as the notice waits.
//
// Shared between threads. Its destruction has the latest change tried once more at once (whatever the
// wait before the next try), gives the writer a moment to finish and then leaves it: a
// writer left behind may outlive `main`, so it uses only what it holds (the keychain, a logger, the
// marker's path), never a static object.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "domain/services/token_repository.hpp"

namespace lanternix::infrastructure::repositories {

// The marker's file name in the data root.
inline constexpr std::string_view kKeychainPendingMarker = "keychain_pending";

class WriteBehindTokenStore final : public domain::TokenRepository {
public:
    struct Options {
        // The marker file; none: no marker (the writes are still made behind the callers).
        std::optional<std::filesystem::path> marker;
        // The keychain answers at once (a store in memory): it is read and written in place, and
        // `wait_kept` waits for it without a bound.
        bool keychain_answers_at_once = false;
        // The first wait before a refused write is tried again.
        std::chrono::milliseconds first_retry{1'000};
        // How long the destruction gives the writer to bring the keychain up to date.
        std::chrono::milliseconds last_writes{2'000};
        // How long a caller waits for the keychain's first read; none: as long as it takes.
        std::optional<std::chrono::milliseconds> first_read_bound;
        // How often a locked or unreachable keychain is asked whether it takes writes again.
        std::chrono::milliseconds probe_pace{500};
    };

    WriteBehindTokenStore(std::shared_ptr<domain::TokenRepository> keychain, Options options);
    ~WriteBehindTokenStore() override;
    WriteBehindTokenStore(const WriteBehindTokenStore&) = delete;
    WriteBehindTokenStore& operator=(const WriteBehindTokenStore&) = delete;

    InfraResult<std::optional<domain::AuthTokens>> get_tokens() override;
    InfraResult<void> save_tokens(const domain::AuthTokens& tokens) override;
    InfraResult<void> clear_tokens() override;
    InfraResult<bool> has_tokens() override;
    InfraResult<std::optional<domain::UserProfile>> get_account() override;
    InfraResult<void> save_account(const domain::UserProfile& profile) override;
    InfraResult<void> clear_account() override;
    InfraResult<void> save_sign_in(const domain::AuthTokens& tokens, const domain::UserProfile& profile) override;
    std::optional<std::optional<domain::AuthTokens>> known_tokens() override;
    domain::TokensAtChange tokens_before_change() override;
    std::optional<domain::KeychainLag> wait_kept(std::chrono::milliseconds bound) override;
    InfraResult<void> check_ready() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

}  // namespace lanternix::infrastructure::repositories
