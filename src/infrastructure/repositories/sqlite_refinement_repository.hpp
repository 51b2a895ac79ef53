#pragma once
// The prompt-refinement chats in "refinement.db": at most one session per prompt, its messages in
// order, and the response id of the model's last answer. Holds its database file with the
// connections kept on it.
//
// Writes that take several statements (saving a whole session, appending a message, a sync pull)
// run in one transaction, so a failure half way leaves the stored session as it was.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/repositories/refinement_repository.hpp"
#include "domain/repositories/sync_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteRefinementRepository final : public domain::RefinementRepository {
public:
    // The store on "refinement.db" in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<SqliteRefinementRepository>> create();
    static InfraResult<std::shared_ptr<SqliteRefinementRepository>> with_user_dir(const std::filesystem::path& dir);
    // The two tables and their two indexes, created when missing.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqliteRefinementRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    DomainResult<std::optional<domain::RefinementSession>> get_session(std::string_view prompt_id) override;
    DomainResult<std::optional<domain::RefinementSession>> get_session_by_id(
        const domain::RefinementSessionId& id) override;
    // The prompt ends with exactly this session and its messages at positions 0, 1, 2, ...; a stored
    // session of the prompt under another id is replaced. All or nothing.
    DomainResult<void> save_session(const domain::RefinementSession& session) override;
    DomainResult<void> delete_session(std::string_view prompt_id) override;
    // Appends after the highest stored position (no limit) and stamps the session's update time
    // with the current time; the position is read and used inside one write transaction.
    DomainResult<void> add_message(const domain::RefinementSessionId& session_id,
                                   const domain::RefinementMessage& message) override;
    // Also stamps the update time with the current time.
    DomainResult<void> update_last_response_id(const domain::RefinementSessionId& session_id,
                                               std::string_view response_id) override;

    // Sync over sessions: writes each incoming session (with its messages) that is new or updated
    // strictly later than the stored one, all in one transaction; the count of sessions written.
    DomainResult<std::uint32_t> bulk_upsert_sessions(std::span<const domain::RefinementSession> sessions);
    // Sessions whose stored update time sorts strictly after `since` (as text), oldest first.
    DomainResult<std::vector<domain::RefinementSession>> sessions_modified_since(common::Timestamp since);
    // Sync over messages: messages travel inside their session, so this always fails.
    DomainResult<std::uint32_t> bulk_upsert_messages(std::span<const domain::RefinementMessage> messages);
    // Messages whose timestamp sorts strictly after `since` (as text), oldest first.
    DomainResult<std::vector<domain::RefinementMessage>> messages_modified_since(common::Timestamp since);

    // The texts of one `refinement_sessions` row.
    struct SessionRow {
        std::string id;
        std::string prompt_id;
        std::string created_at;
        std::string updated_at;
        std::optional<std::string> last_response_id;
    };
    // Checks the row, reads its messages by position on the same connection and computes the hash.
    static InfraResult<domain::RefinementSession> load_session_from_row(storage::Connection& conn,
                                                                        const SessionRow& row);

private:
    storage::DatabaseFile db_path_;
};

// The refinement store as the cloud sync sees it: sessions (with their messages) ...
class SqliteRefinementSessionSync final
    : public domain::SyncRepository<domain::RefinementSession, domain::RefinementSessionId> {
public:
    explicit SqliteRefinementSessionSync(std::shared_ptr<SqliteRefinementRepository> store)
        : store_(std::move(store)) {}
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::RefinementSession>& sessions) override;
    DomainResult<std::vector<domain::RefinementSession>> get_modified_since(common::Timestamp since) override;

private:
    std::shared_ptr<SqliteRefinementRepository> store_;
};

// ... and messages, which are only read: they are written inside their sessions.
class SqliteRefinementMessageSync final
    : public domain::SyncRepository<domain::RefinementMessage, domain::RefinementMessageId> {
public:
    explicit SqliteRefinementMessageSync(std::shared_ptr<SqliteRefinementRepository> store)
        : store_(std::move(store)) {}
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::RefinementMessage>& messages) override;
    DomainResult<std::vector<domain::RefinementMessage>> get_modified_since(common::Timestamp since) override;

private:
    std::shared_ptr<SqliteRefinementRepository> store_;
};

}  // namespace lanternix::infrastructure::repositories
