#pragma once
// What the session stores (refinement, wizard, support) share, on top of the store frame:
//
// - `SessionStore<Store>`: a store that holds only its database file. It gives the two
//   constructors (`create` on the data root, `with_user_dir`), `db_path`, and `run`, one operation
//   on a connection kept on the store's file (see `DatabaseFile`) with the store's pragma batch and
//   its error chain. A store names its file, its pragmas, how a job that did not complete is
//   reported, and its schema step:
//
//       static constexpr std::string_view kDbName = "wizard.db";
//       static constexpr std::string_view kPragmas = storage::kPragmasWithForeignKeys;
//       static constexpr storage::JobFailure kJobFailure = storage::JobFailure::StorageError;
//       static InfraResult<void> initialize_database(const std::filesystem::path& db_path);
//
// - The chat sessions of the refinement and wizard stores: one row per session (id, the owner's
//   id, created_at, updated_at, last_response_id; one session per owner) and its messages in
//   position order. `ChatSessionRow`, `read_chat_session_row`, `load_chat_session` and
//   `find_chat_session` read them the same way for both; `ChatTables` names each store's tables.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/time.hpp"
#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::storage {

// How a store reports a job that did not complete.
enum class JobFailure {
    // "Storage error: Database error: Blocking task failed: " + the job's failure.
    StorageError,
    // "Task join error: " + the job's failure, as a rule violation without the storage prefix.
    TaskJoinError,
};

template <class Store>
class SessionStore {
public:
    // The store on its file in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<Store>> create() {
        return build_store<Store>(store_file_in_data_root(Store::kDbName));
    }
    static InfraResult<std::shared_ptr<Store>> with_user_dir(const std::filesystem::path& dir) {
        return build_store<Store>(store_file_in_dir(dir, Store::kDbName));
    }

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SessionStore(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_.path(); }

protected:
    // One operation: `job` (a callable `SqlResult<T>(Connection&)` or `InfraResult<T>(Connection&)`)
    // on one of the file's connections; any failure becomes the store's `DomainError`.
    template <class Job>
    auto run(Job&& job) const
        -> DomainResult<typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value> {
        if constexpr (Store::kJobFailure == JobFailure::StorageError) {
            return run_operation(db_path_, Store::kPragmas, std::forward<Job>(job));
        } else {
            using T = typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value;
            auto outcome = run_job(db_path_, Store::kPragmas, std::forward<Job>(job));
            if (!outcome) return std::unexpected(DomainError::business_rule("Task join error: " + outcome.error()));
            if (!*outcome) return std::unexpected(storage_error(outcome->error()));
            if constexpr (std::is_void_v<T>) {
                return {};
            } else {
                return std::move(**outcome);
            }
        }
    }

private:
    DatabaseFile db_path_;
};

// ------------------------------------------------------------------------------ chat sessions

// The texts of one session row: id, the owner's id (a prompt's or an assistant's), the two times
// and the last response id.
struct ChatSessionRow {
    std::string id;
    std::string owner_id;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_response_id;
};

// The row selected as "id, <owner column>, created_at, updated_at, last_response_id".
SqlResult<ChatSessionRow> read_chat_session_row(const Row& row);

// What differs between the chat-session stores. `Tables` gives:
//
//     using Session = ...;  using Message = ...;
//     static constexpr std::string_view kSelectMessages;  // id, role, content, timestamp by position
//     static constexpr std::string_view kOwnerField;      // "prompt_id"
//     static constexpr std::string_view kOwnerLabel;      // "prompt": "Invalid prompt ID: "
//     static constexpr std::string_view kOwnerEmpty;      // "Prompt ID cannot be empty"
//     static SqlResult<Message> row_to_message(const Row& row);
//     static std::string& owner_of(Session& session);  // the session's owner id member
//     static std::string change_hash(const Session& session);
//
// Checks the row (ids not empty, both times RFC 3339), reads its messages on the same connection and
// computes the session's hash. A refused row is the store failure "Invalid session ID: ",
// "Invalid <owner> ID: " or "Invalid datetime: " with the reason.
template <class Tables>
InfraResult<typename Tables::Session> load_chat_session(Connection& conn, const ChatSessionRow& row) {
    if (row.id.empty()) {
        return std::unexpected(InfrastructureError::store_failure(
            "Invalid session ID: " + DomainError::invalid_input("session_id", "Session ID cannot be empty").display()));
    }
    if (row.owner_id.empty()) {
        return std::unexpected(InfrastructureError::store_failure(
            "Invalid " + std::string(Tables::kOwnerLabel) + " ID: " +
            DomainError::invalid_input(std::string(Tables::kOwnerField), std::string(Tables::kOwnerEmpty)).display()));
    }
    auto created_at = common::parse_rfc3339(row.created_at);
    if (!created_at) {
        return std::unexpected(InfrastructureError::store_failure("Invalid datetime: " + created_at.error()));
    }
    auto updated_at = common::parse_rfc3339(row.updated_at);
    if (!updated_at) {
        return std::unexpected(InfrastructureError::store_failure("Invalid datetime: " + updated_at.error()));
    }

    auto messages = conn.query_all(Tables::kSelectMessages, Tables::row_to_message, row.id);
    if (!messages) return std::unexpected(map_sql_error(messages.error()));

    typename Tables::Session session;
    session.id = row.id;
    Tables::owner_of(session) = row.owner_id;
    session.messages = std::move(*messages);
    session.created_at = *created_at;
    session.updated_at = *updated_at;
    session.last_response_id = row.last_response_id;
    session.change_hash = Tables::change_hash(session);
    return session;
}

// The session that `select_session` (the five session columns, one "?") finds for `key`, with its
// messages, or nothing.
template <class Tables>
InfraResult<std::optional<typename Tables::Session>> find_chat_session(Connection& conn,
                                                                       std::string_view select_session,
                                                                       const std::string& key) {
    using Session = typename Tables::Session;
    auto row = conn.query_optional(select_session, read_chat_session_row, key);
    if (!row) return std::unexpected(map_sql_error(row.error()));
    if (!*row) return std::optional<Session>{};
    auto session = load_chat_session<Tables>(conn, **row);
    if (!session) return std::unexpected(std::move(session).error());
    return std::optional<Session>(std::move(*session));
}

}  // namespace lanternix::infrastructure::storage
