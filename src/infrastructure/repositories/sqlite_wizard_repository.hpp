#pragma once
// The quality wizard's chats in "wizard.db": at most one session per assistant, its messages in
// order, the response id of the model's last answer, and for each message the state of each kind
// of suggestion it carries. Holds its database file with the connections kept on it.
//
// Saving a session keeps the message rows that are still in it (updated in place by id), so the
// suggestion states recorded for them survive the wizard's save after every message.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/wizard.hpp"
#include "domain/repositories/wizard_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteWizardRepository final : public domain::WizardRepository {
public:
    // The store on "wizard.db" in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<SqliteWizardRepository>> create();
    static InfraResult<std::shared_ptr<SqliteWizardRepository>> with_user_dir(const std::filesystem::path& dir);
    // The three tables and their indexes, created when missing; then drops the suggestion states
    // written under the old type text "system_prompt".
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqliteWizardRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    DomainResult<std::optional<domain::WizardSession>> get_session(std::string_view assistant_id) override;
    DomainResult<std::optional<domain::WizardSession>> get_session_by_id(std::string_view session_id) override;
    // The assistant ends with exactly this session and its messages at positions 0, 1, 2, ...:
    // a stored session of the assistant under another id is deleted with its messages; messages of
    // this session are updated in place by id, new ones inserted, those no longer in it deleted.
    // All or nothing.
    DomainResult<void> save_session(const domain::WizardSession& session) override;
    DomainResult<void> delete_session(std::string_view assistant_id) override;
    // Appends after the highest stored position; the session row is not touched.
    DomainResult<void> add_message(std::string_view session_id, const domain::WizardMessage& message) override;
    // Leaves the update time alone.
    DomainResult<void> update_last_response_id(std::string_view session_id,
                                               const std::optional<std::string>& response_id) override;
    // Never absent: a missing or unrecognised state reads as pending.
    DomainResult<std::optional<domain::WizardSuggestionState>> get_suggestion_state(
        const domain::WizardMessageId& message_id, domain::WizardSuggestionType type) override;
    DomainResult<std::map<domain::WizardSuggestionType, domain::WizardSuggestionState>> get_message_suggestion_states(
        const domain::WizardMessageId& message_id) override;
    DomainResult<void> set_suggestion_state(const domain::WizardMessageId& message_id,
                                            domain::WizardSuggestionType type,
                                            domain::WizardSuggestionState state) override;
    DomainResult<void> mark_suggestions_as_skipped(const std::vector<domain::WizardMessageId>& message_ids) override;
    // The same, giving the number of state rows inserted or changed.
    DomainResult<std::uint32_t> mark_suggestions_as_skipped_counted(
        const std::vector<domain::WizardMessageId>& message_ids);

    // The texts of one `wizard_sessions` row.
    struct SessionRow {
        std::string id;
        std::string assistant_id;
        std::string created_at;
        std::string updated_at;
        std::optional<std::string> last_response_id;
    };
    // Checks the row, reads its messages by position on the same connection and computes the hash.
    static InfraResult<domain::WizardSession> load_session_from_row(storage::Connection& conn, const SessionRow& row);
    // One message row (id, role, content, timestamp) of the wizard or the refinement store. A refused
    // value fails the row as a conversion failure of column 0.
    static storage::SqlResult<domain::WizardMessage> row_to_message(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
