#pragma once
// The support assistant's chats: the tables `support_sessions` and `support_messages` of
// "prompts.db", beside the library tables. Holds its database file with the connections kept on
// it, opened with foreign keys on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/support.hpp"
#include "domain/repositories/support_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteSupportRepository final : public domain::SupportRepository {
public:
    // The store on "prompts.db" in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<SqliteSupportRepository>> create();
    static InfraResult<std::shared_ptr<SqliteSupportRepository>> with_user_dir(const std::filesystem::path& dir);
    // The two support tables and their indexes, created when missing, then the column
    // `last_response_id` added where it is missing. Touches no other table of the file, so it may
    // run before or after the library stores' own schema steps.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqliteSupportRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // The last response id is not written: only `update_last_response_id` fills it.
    DomainResult<void> create_session(const domain::SupportSession& session) override;
    // Stores the message and sets the session's update time to the message's time.
    DomainResult<void> add_message(const domain::SupportMessage& message) override;
    // Most recently updated first.
    DomainResult<std::vector<domain::SupportSession>> list_sessions() override;
    // Oldest first.
    DomainResult<std::vector<domain::SupportMessage>> get_history(std::string_view session_id) override;
    DomainResult<std::optional<domain::SupportSession>> find_session_by_id(std::string_view session_id) override;
    DomainResult<void> delete_session(std::string_view session_id) override;
    DomainResult<void> update_session_title(std::string_view session_id, std::string_view title) override;
    DomainResult<void> update_last_response_id(std::string_view session_id, std::string_view response_id) override;

    // Row mappers, by position over `id, title, created_at, updated_at, last_response_id` and
    // `id, session_id, role, content, created_at`.
    static storage::SqlResult<domain::SupportSession> row_to_session(const storage::Row& row);
    static storage::SqlResult<domain::SupportMessage> row_to_message(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
