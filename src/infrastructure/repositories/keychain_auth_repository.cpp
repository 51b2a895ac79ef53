/*
 * Maps tokens and the account profile to text items in the secret store, and turns the store's
 * failures into keychain errors that name the item and carry a cause. Tokens are read and written
 * in the order access, refresh, lifetime. A token pair found incomplete on reading, or a save that
 * fails after its first write, ends in clear_tokens, which removes the account profile as well, so
 * the profile must then be saved again.
 */
#include "infrastructure/repositories/keychain_auth_repository.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using platform::os::SecretStoreError;

// One of the three items: its account and the words its messages use for it.
struct Item {
    // The key under which the store keeps the item, always paired with kKeychainService.
    std::string_view account;
    std::string_view name;  // "access token", "refresh token", "expires_in"
};

constexpr Item kAccess{kAccessTokenAccount, "access token"};
constexpr Item kRefresh{kRefreshTokenAccount, "refresh token"};
constexpr Item kExpiresIn{kExpiresInAccount, "expires_in"};
constexpr Item kAccountProfile{kAccountProfileAccount, "account"};

using Cause = InfrastructureError::KeychainAccess::Cause;

// Tells an item that cannot be addressed from an operation that failed. Reads and saves report
// both, in different words, while removals treat the first as nothing to remove.
bool is_entry_failure(const SecretStoreError& e) { return e.kind() == SecretStoreError::Kind::InvalidAttribute; }

// Keeps apart the two kinds that have a cause of their own; the remaining kinds become Failed.
Cause cause_of(const SecretStoreError& e) {
    switch (e.kind()) {
        case SecretStoreError::Kind::Locked: return Cause::Locked;
        case SecretStoreError::Kind::StorageUnavailable: return Cause::Unavailable;
        default: return Cause::Failed;
    }
}

// The item could not be addressed at all ("Failed to create ... entry: "), or the operation failed
// ("Failed to <verb> ...: ").
InfrastructureError item_error(const Item& item, std::string_view verb, const SecretStoreError& e) {
    // The verb is dropped in this case, since the operation never reached an item. Otherwise
    // "save" with kRefresh gives "Failed to save refresh token: " and the store's text.
    if (is_entry_failure(e)) {
        return InfrastructureError::keychain("Failed to create " + std::string(item.name) + " entry: " + e.display());
    }
    return InfrastructureError::keychain(
        "Failed to " + std::string(verb) + " " + std::string(item.name) + ": " + e.display(), cause_of(e));
}

}  // namespace

// The store must not be null: the methods dereference it without a check.
KeychainAuthRepository::KeychainAuthRepository(std::shared_ptr<platform::os::SecretStore> store)
    : store_(std::move(store)),
      log_(common::logging::get("lanternix_lib::infrastructure::repositories::keychain_auth_repository")) {}

std::expected<std::uint64_t, std::string> parse_expires_in(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus sign, so one is taken off by hand. "+3600"
    // gives 3600, while "+" alone and "++1" are refused.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
    // Checked before converting, so that "-1", " 60" and "3600s" are refused whole and from_chars
    // sees digits only.
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still exceed 64 bits: 18446744073709551615 is accepted, one more ends here.
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(std::string("number too large to fit in target type"));
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::unexpected(std::string("invalid digit found in string"));
    }
    return value;
}

InfraResult<std::optional<domain::AuthTokens>> KeychainAuthRepository::get_tokens() {
    log_->info("Retrieving authentication tokens from keychain");

    auto access = store_->get(kKeychainService, kAccess.account);
    if (!access) return std::unexpected(item_error(kAccess, "retrieve", access.error()));
    // The outer result says whether the read worked, the inner optional whether the item exists.
    // Without an access token the other items are not looked at or cleared.
    if (!*access) {
        log_->info("No access token found in keychain");
        return std::optional<domain::AuthTokens>();
    }

    auto refresh = store_->get(kKeychainService, kRefresh.account);
    if (!refresh) return std::unexpected(item_error(kRefresh, "retrieve", refresh.error()));
    if (!*refresh) {
        log_->warn("Access token exists but refresh token missing - clearing tokens");
        (void)clear_tokens();  // logs its own failure; the answer is none either way
        return std::optional<domain::AuthTokens>();
    }

    std::uint64_t expires_in = kDefaultExpiresIn;
    auto stored = store_->get(kKeychainService, kExpiresIn.account);
    // Only an unaddressable lifetime item fails the call. Other read failures, a locked collection
    // among them, fall through to the default, because both tokens are already in hand.
    if (!stored && is_entry_failure(stored.error())) {
        return std::unexpected(item_error(kExpiresIn, "retrieve", stored.error()));
    }
    if (!stored || !*stored) {
        log_->warn("expires_in not found, using default value");
    } else if (auto parsed = parse_expires_in(**stored)) {
        expires_in = *parsed;
    } else {
        log_->warn("Failed to parse expires_in '{}': {}, using default {}", common::excerpt(**stored), parsed.error(),
                   kDefaultExpiresIn);
    }

    log_->info("Authentication tokens retrieved successfully");
    // Moves the strings out of the store's answers, so access and refresh must not be read after
    // this.
    return std::optional<domain::AuthTokens>(domain::AuthTokens{std::move(**access), std::move(**refresh), expires_in});
}

InfraResult<void> KeychainAuthRepository::save_tokens(const domain::AuthTokens& tokens) {
    log_->info("Saving authentication tokens to keychain");

    // A failure here returns without clearing, as the refresh token and the lifetime have not been
    // touched yet.
    if (auto r = store_->set(kKeychainService, kAccess.account, tokens.access_token); !r) {
        return std::unexpected(item_error(kAccess, "save", r.error()));
    }
    // From here on a failure would leave a mixed set behind: take everything away instead.
    auto clear_after = [this](InfrastructureError error) -> InfraResult<void> {
        log_->warn("Saving authentication tokens failed part-way - clearing tokens");
        (void)clear_tokens();  // logs its own failure; the save's failure is what the caller gets
        return std::unexpected(std::move(error));
    };
    // The error is built from this failure before clear_after runs, so a later failure of the
    // clearing cannot replace it.
    if (auto r = store_->set(kKeychainService, kRefresh.account, tokens.refresh_token); !r) {
        return clear_after(item_error(kRefresh, "save", r.error()));
    }
    if (auto r = store_->set(kKeychainService, kExpiresIn.account, std::to_string(tokens.expires_in)); !r) {
        return clear_after(item_error(kExpiresIn, "save", r.error()));
    }

    log_->info("Authentication tokens saved successfully");
    return {};
}

InfraResult<void> KeychainAuthRepository::clear_tokens() {
    log_->info("Clearing authentication tokens from keychain");
    // Each failure's items, in order, under the storage's words for it: a keychain that is gone
    // says so once for all the items it kept.
    std::vector<std::pair<std::string, std::vector<std::string_view>>> failures;
    // Failed is the weakest value and gives way to a more telling one. Causes met in the order
    // Failed, Unavailable, Locked, Failed leave Locked; Unavailable followed by Failed stays
    // Unavailable.
    Cause cause = Cause::Failed;
    // One item's failure does not stop the loop, so as much as possible is removed. The order here
    // is also the order of the names in the message.
    for (const Item& item : std::array{kAccess, kRefresh, kExpiresIn, kAccountProfile}) {
        auto r = store_->remove(kKeychainService, item.account);
        if (r || is_entry_failure(r.error())) continue;  // removed, already absent, or not addressable
        const std::string said = r.error().display();
        auto same = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.first == said; });
        // Takes the iterator that insert returns, since growing the vector invalidates the earlier
        // ones.
        if (same == failures.end()) same = failures.insert(failures.end(), {said, {}});
        same->second.push_back(item.name);
        // A locked collection is what the user can change; else what kept the keychain out of reach.
        if (const Cause c = cause_of(r.error()); c == Cause::Locked || cause == Cause::Failed) cause = c;
    }
    if (failures.empty()) {
        log_->info("Authentication tokens cleared successfully");
        return {};
    }
    std::string joined;
    for (const auto& [said, names] : failures) {
        if (!joined.empty()) joined += "; ";
        joined += "Failed to delete ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Three names read "access token, refresh token and account": at i = 1 the separator
            // is a comma, at i = 2 it is " and ". Two names get " and " alone.
            if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
            joined += names[i];
        }
        joined += ": " + said;
    }
    // Logged before the return, which moves the text away.
    log_->warn("Some tokens failed to clear: {}", joined);
    return std::unexpected(InfrastructureError::keychain(std::move(joined), cause));
}

InfraResult<void> KeychainAuthRepository::check_ready() {
    // readiness gives a reason only when the store is not ready. The error names no item because
    // it concerns the store as a whole.
    if (auto why = store_->readiness()) {
        return std::unexpected(InfrastructureError::keychain(why->display(), cause_of(*why)));
    }
    return {};
}

// Looks at the access token alone, so it can answer true where get_tokens finds no refresh token,
// clears the items and returns none.
InfraResult<bool> KeychainAuthRepository::has_tokens() {
    auto access = store_->get(kKeychainService, kAccess.account);
    if (!access) return std::unexpected(item_error(kAccess, "check", access.error()));
    return access->has_value();
}

InfraResult<std::optional<domain::UserProfile>> KeychainAuthRepository::get_account() {
    auto stored = store_->get(kKeychainService, kAccountProfile.account);
    if (!stored) return std::unexpected(item_error(kAccountProfile, "retrieve", stored.error()));
    if (!*stored) return std::optional<domain::UserProfile>();
    // Written by this class only; anything else in its place is as good as nothing kept.
    const auto json = nlohmann::json::parse(**stored, nullptr, false);
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.is_object() ? json.find(key) : json.end();
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("id");
    // The id is the one field a profile cannot do without. Passing this check also proves that
    // json is an object, which the direct lookup below relies on.
    if (!id || id->empty()) {
        log_->warn("The kept account cannot be read, ignored");
        return std::optional<domain::UserProfile>();
    }
    domain::UserProfile profile;
    profile.id = std::move(*id);
    // A missing email or creation time becomes an empty string, whereas name and last login stay
    // absent.
    profile.email = text("email").value_or("");
    profile.name = text("name");
    const auto verified = json.find("emailVerified");
    // Only a JSON true counts; a missing key, a number or the text "true" reads as not verified.
    profile.email_verified = verified != json.end() && verified->is_boolean() && verified->get<bool>();
    profile.created_at = text("createdAt").value_or("");
    profile.last_login_at = text("lastLoginAt");
    return std::optional<domain::UserProfile>(std::move(profile));
}

InfraResult<void> KeychainAuthRepository::save_account(const domain::UserProfile& profile) {
    // Absent optional fields are written as JSON null, which get_account reads back as absent
    // because null is not a string. The keys must match the ones looked up there.
    nlohmann::json json = {{"id", profile.id},
                           {"email", profile.email},
                           {"name", profile.name ? nlohmann::json(*profile.name) : nlohmann::json()},
                           {"emailVerified", profile.email_verified},
                           {"createdAt", profile.created_at},
                           {"lastLoginAt", profile.last_login_at ? nlohmann::json(*profile.last_login_at)
                                                                 : nlohmann::json()}};
    std::string text;
    // dump throws when a string is not valid UTF-8. Catching it before the write turns it into an
    // ordinary error and leaves the stored profile unchanged.
    try {
        text = json.dump();
    } catch (const std::exception& e) {
        return std::unexpected(InfrastructureError::keychain(std::string("Failed to save account: ") + e.what()));
    }
    if (auto r = store_->set(kKeychainService, kAccountProfile.account, text); !r) {
        return std::unexpected(item_error(kAccountProfile, "save", r.error()));
    }
    return {};
}

InfraResult<void> KeychainAuthRepository::clear_account() {
    auto r = store_->remove(kKeychainService, kAccountProfile.account);
    // As in clear_tokens, an item that cannot be addressed counts as removed.
    if (!r && !is_entry_failure(r.error())) return std::unexpected(item_error(kAccountProfile, "delete", r.error()));
    return {};
}

}  // namespace lanternix::infrastructure::repositories
