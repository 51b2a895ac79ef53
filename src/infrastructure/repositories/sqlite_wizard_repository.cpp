/*
 * Stores one chat session per assistant, its messages in order, and a state for each kind of
 * suggestion on a message. The public methods turn their arguments into texts and pass a lambda to
 * `run`, which supplies the connection. Sessions are read through the shared chat-session
 * templates of `storage`, which `WizardTables` adapts to these tables. `save_session` and
 * `add_message` read before they write, so they take the write lock first and end with a commit.
 * States belong to message rows, which is why saving a session again updates kept messages in
 * place. A suggestion without a stored state counts as pending.
 */
#include "infrastructure/repositories/sqlite_wizard_repository.hpp"

#include <set>

#include "common/time.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::WizardMessage;
using domain::WizardSession;
using domain::WizardSuggestionState;
using domain::WizardSuggestionType;
using storage::Connection;
using storage::Row;
using storage::SqlResult;

constexpr std::string_view kWizardSchema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "CREATE TABLE IF NOT EXISTS wizard_sessions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    assistant_id TEXT NOT NULL UNIQUE,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    last_response_id TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS wizard_messages (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    session_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    timestamp TEXT NOT NULL,\n"
    "    position INTEGER NOT NULL,\n"
    "    FOREIGN KEY (session_id) REFERENCES wizard_sessions(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_wizard_messages_session ON wizard_messages(session_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_wizard_messages_position ON wizard_messages(session_id, position ASC);\n"
    "CREATE TABLE IF NOT EXISTS wizard_suggestion_states (\n"
    "    message_id TEXT NOT NULL,\n"
    "    suggestion_type TEXT NOT NULL,\n"
    "    state TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (message_id, suggestion_type),\n"
    "    FOREIGN KEY (message_id) REFERENCES wizard_messages(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_wizard_suggestion_states_message ON wizard_suggestion_states(message_id);\n"
    // States of the old type text with an underscore are dropped at every opening.
    "DELETE FROM wizard_suggestion_states WHERE suggestion_type = 'system_prompt';\n";

// This select and the next list the same five columns in the same order, because both feed
// `wizard_load_session`; change them together.
constexpr std::string_view kSelectSessionByAssistant =
    "SELECT id, assistant_id, created_at, updated_at, last_response_id FROM wizard_sessions WHERE assistant_id = ?";
constexpr std::string_view kSelectSessionById =
    "SELECT id, assistant_id, created_at, updated_at, last_response_id FROM wizard_sessions WHERE id = ?";
constexpr std::string_view kWizardInsertSession =
    "INSERT INTO wizard_sessions (id, assistant_id, created_at, updated_at, last_response_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// A plain insert for appending: an id that is already stored makes it fail, where `kUpsertMessage`
// would update a row of the same session.
constexpr std::string_view kWizardInsertMessage =
    "INSERT INTO wizard_messages (id, session_id, role, content, timestamp, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// A message row of the same session is updated in place, so its suggestion states stay; a row of
// another session under the same id is left alone and reported (no row changed).
constexpr std::string_view kUpsertMessage =
    "INSERT INTO wizard_messages (id, session_id, role, content, timestamp, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (id) DO UPDATE SET role = excluded.role, content = excluded.content, "
    "timestamp = excluded.timestamp, position = excluded.position "
    "WHERE wizard_messages.session_id = excluded.session_id";
// The primary key covers both conditions, so this finds one row at most.
constexpr std::string_view kSelectState =
    "SELECT state FROM wizard_suggestion_states WHERE message_id = ? AND suggestion_type = ?";

// A message id that another message row already holds, in the engine's own wording.
storage::SqliteError constraint_failure(std::string message) {
    return storage::SqliteError::engine(SQLITE_CONSTRAINT_PRIMARYKEY, std::move(message));
}

// Row mapper for the queries in `save_session` that select a single id column.
SqlResult<std::string> first_text(const Row& row) { return row.text(0); }

// A stored state text: exactly "applied" or "skipped", anything else (and nothing) is pending.
WizardSuggestionState state_from_stored(const std::optional<std::string>& text) {
    if (!text) return WizardSuggestionState::Pending;
    return domain::wizard_suggestion_state_from_str(*text).value_or(WizardSuggestionState::Pending);
}

// Compile-time description of the wizard's tables for the chat-session templates in `storage`; it
// has no state and is never instantiated here. The templates take the message type, the SQL, the
// owner's column name and its error texts from it.
struct WizardTables {
    using Session = WizardSession;
    using Message = WizardMessage;
    // The four columns must stay in the order that `row_to_message` reads them. Sorting is by
    // position and not by timestamp, so messages with equal or out-of-order times keep their place
    // in the conversation.
    static constexpr std::string_view kSelectMessages =
        "SELECT id, role, content, timestamp FROM wizard_messages WHERE session_id = ? ORDER BY position ASC";
    static constexpr std::string_view kOwnerField = "assistant_id";
    static constexpr std::string_view kOwnerLabel = "assistant";
    static constexpr std::string_view kOwnerEmpty = "Assistant ID cannot be empty";
    static SqlResult<Message> row_to_message(const Row& row) { return SqliteWizardRepository::row_to_message(row); }
    static std::string& owner_of(Session& s) { return s.assistant_id; }
    // There is no hash column; the value comes from the id, the assistant and `updated_at` alone.
    // A change to the messages therefore shows in the hash only when `updated_at` changes too.
    static std::string change_hash(const Session& s) {
        return WizardSession::generate_change_hash(s.id, s.assistant_id, s.updated_at);
    }
};

// The session selected by `sql` with its messages, or nothing.
InfraResult<std::optional<WizardSession>> wizard_load_session(Connection& conn, std::string_view sql,
                                                              const std::string& key) {
    return storage::find_chat_session<WizardTables>(conn, sql, key);
}

// The form in which a message is bound to a statement: owned texts, with role and time already
// converted.
struct MessageTexts {
    std::string id;
    std::string role;
    std::string content;
    std::string timestamp;
};

// Keeps the order of the input, since `save_session` turns the index in this list into the stored
// position.
std::vector<MessageTexts> message_texts(const std::vector<WizardMessage>& messages) {
    std::vector<MessageTexts> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        out.push_back({m.id, std::string(to_string(m.role)), m.content, storage::store_time(m.timestamp)});
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------------------- construction

InfraResult<void> SqliteWizardRepository::initialize_database(const std::filesystem::path& db_path) {
    return storage::run_schema_batch(db_path, kWizardSchema);
}

// -------------------------------------------------------------------------------- row loaders

SqlResult<WizardMessage> SqliteWizardRepository::row_to_message(const Row& row) {
    // All four columns are read before the single check, and nothing is converted until that check
    // has passed.
    storage::ColumnReader r(row);
    auto id = r.text(0);
    auto role_text = r.text(1);
    auto content = r.text(2);
    auto timestamp_text = r.text(3);
    if (!r.ok()) return std::unexpected(r.take_error());
    // The column's constraints would accept an empty text as an id, so it is refused here and
    // reported as a conversion error of the row.
    if (id.empty()) {
        return std::unexpected(
            storage::domain_conversion_error(DomainError::invalid_input("message_id", "Message ID cannot be empty")));
    }
    // This conversion has no error branch, unlike the time below: whatever role it returns for the
    // text is used.
    const auto role = domain::refinement_role_from_str(role_text);
    auto timestamp = storage::parse_datetime(timestamp_text);
    if (!timestamp) return std::unexpected(std::move(timestamp).error());
    // Messages have no hash column either, so the hash is rebuilt from the row. It has to be
    // computed before the next statement, which moves `id` and `content` away.
    auto hash = WizardMessage::generate_change_hash(id, role, content, *timestamp);
    return storage::checked(
        WizardMessage::reconstruct(std::move(id), role, std::move(content), *timestamp, std::move(hash)));
}

InfraResult<WizardSession> SqliteWizardRepository::load_session_from_row(Connection& conn, const SessionRow& row) {
    return storage::load_chat_session<WizardTables>(conn, row);
}

// ---------------------------------------------------------------------------------- sessions

DomainResult<std::optional<WizardSession>> SqliteWizardRepository::get_session(std::string_view assistant_id) {
    // `wizard_load_session` wants a `std::string`, so the view is copied. The lambda refers to
    // this local variable, which works because `run` hands back the finished result before the
    // method returns.
    const std::string key(assistant_id);
    return run([&](Connection& conn) { return wizard_load_session(conn, kSelectSessionByAssistant, key); });
}

DomainResult<std::optional<WizardSession>> SqliteWizardRepository::get_session_by_id(std::string_view session_id) {
    const std::string key(session_id);
    return run([&](Connection& conn) { return wizard_load_session(conn, kSelectSessionById, key); });
}

// Makes the stored session equal to the given one within one transaction: the session row is
// updated or replaced, messages no longer held are deleted, and the rest are written with fresh
// positions. A failure at any step returns before the commit.
DomainResult<void> SqliteWizardRepository::save_session(const WizardSession& session) {
    const std::string id = session.id;
    const std::string assistant_id = session.assistant_id;
    const std::string created_at = storage::store_time(session.created_at);
    const std::string updated_at = storage::store_time(session.updated_at);
    const std::optional<std::string> last_response_id = session.last_response_id;
    // Only a reference to the caller's list, so the session must not change while the save is
    // running.
    const auto& messages = session.messages;

    return run([&](Connection& conn) -> SqlResult<void> {
        // Texts are converted and checked for duplicates before the transaction begins, which
        // keeps that work out of the time the write lock is held.
        const auto texts = message_texts(messages);
        // Used twice: here to find an id that occurs twice, and further down to decide which
        // stored messages stay.
        std::set<std::string> incoming_ids;
        for (const auto& m : texts) {
            // Without this check the upsert would accept the repetition, as both rows belong to
            // the same session: for ids a, b, a it would write a at position 0, b at 1, then move
            // a to 2, and the first message would be lost without an error.
            if (!incoming_ids.insert(m.id).second) {
                return std::unexpected(constraint_failure("UNIQUE constraint failed: wizard_messages.id"));
            }
        }

        // Taking the write lock now keeps other writers from adding or replacing this assistant's
        // session between the lookup below and the writes that depend on it.
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(tx.error());

        // Looked up by assistant because that column is unique, so at most one id comes back.
        // `*previous` tells whether there is a row, and `**previous` is its id.
        auto previous =
            conn.query_optional("SELECT id FROM wizard_sessions WHERE assistant_id = ?", first_text, assistant_id);
        if (!previous) return std::unexpected(previous.error());

        // Three cases: the same id is updated in place, a different id is replaced, and no row
        // means a first insert. Deleting and inserting in the first case would cascade to the
        // messages and wipe their suggestion states. An id already stored for another assistant is
        // not found here; it reaches the INSERT and fails on the primary key.
        if (*previous && **previous == id) {
            // The same session again: its row and the rows of the messages it keeps stay in place.
            if (auto r = conn.execute(
                    "UPDATE wizard_sessions SET created_at = ?, updated_at = ?, last_response_id = ? WHERE id = ?",
                    created_at, updated_at, last_response_id, id);
                !r) {
                return std::unexpected(r.error());
            }
        } else {
            if (*previous) {
                // The old messages go before their session, so their removal does not rest on the
                // cascade. It also frees their ids: if the new session carries over message a, the
                // upsert below inserts it afresh instead of meeting a row of another session.
                if (auto r = conn.execute("DELETE FROM wizard_messages WHERE session_id = ?", **previous); !r) {
                    return std::unexpected(r.error());
                }
                if (auto r = conn.execute("DELETE FROM wizard_sessions WHERE id = ?", **previous); !r) {
                    return std::unexpected(r.error());
                }
            }
            // Must come after the deletes, because the old row would still occupy the unique
            // `assistant_id`.
            if (auto r = conn.execute(kWizardInsertSession, id, assistant_id, created_at, updated_at, last_response_id);
                !r) {
                return std::unexpected(r.error());
            }
        }

        // Messages the session no longer holds go, with their suggestion states.
        auto stored_ids = conn.query_all("SELECT id FROM wizard_messages WHERE session_id = ?", first_text, id);
        if (!stored_ids) return std::unexpected(stored_ids.error());
        for (const auto& stored : *stored_ids) {
            // With a, b, c stored and a, c, d incoming, only b is deleted here; the loop below
            // then updates a and c to positions 0 and 1 and inserts d at 2.
            if (incoming_ids.contains(stored)) continue;
            if (auto r = conn.execute("DELETE FROM wizard_messages WHERE id = ?", stored); !r) {
                return std::unexpected(r.error());
            }
        }

        // Prepared once and run again for each message, with only the bound values changing.
        auto upsert = conn.prepare(kUpsertMessage);
        if (!upsert) return std::unexpected(upsert.error());
        // Every save numbers the messages from 0 again, so gaps left by removed messages close.
        std::int64_t position = 0;
        for (const auto& m : texts) {
            if (auto b = upsert->bind_all(m.id, id, m.role, m.content, m.timestamp, position); !b) {
                return std::unexpected(b.error());
            }
            if (auto r = upsert->run(); !r) return std::unexpected(r.error());
            // SQLite reports the changes of the most recent write, so this has to be asked
            // straight after `run`, before any other statement. Zero means that the WHERE clause
            // of the upsert held the update back.
            if (conn.changes() == 0) {
                // The id belongs to a message of another session.
                return std::unexpected(constraint_failure("UNIQUE constraint failed: wizard_messages.id"));
            }
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next round depends on this.
            upsert->reset();
            ++position;
        }
        return tx->commit();
    });
}

DomainResult<void> SqliteWizardRepository::delete_session(std::string_view assistant_id) {
    const std::string key(assistant_id);
    return run([&](Connection& conn) -> SqlResult<void> {
        // Only the session row is named; its messages and their states follow through the two
        // cascades. An assistant without a session is no error.
        auto r = conn.execute("DELETE FROM wizard_sessions WHERE assistant_id = ?", key);
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

// Appends one message without rewriting the others. The session row is not touched, so its
// `updated_at`, and with it the session's change hash, stays as it was.
DomainResult<void> SqliteWizardRepository::add_message(std::string_view session_id, const WizardMessage& message) {
    const std::string sid(session_id);
    const std::string id = message.id;
    const std::string role(to_string(message.role));
    const std::string& content = message.content;
    const std::string timestamp = storage::store_time(message.timestamp);

    return run([&](Connection& conn) -> SqlResult<void> {
        // The write lock is taken before the position is read, so two appends cannot share one.
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(tx.error());
        // MAX over no rows is NULL, which COALESCE turns into -1, so the first message gets
        // position 0. With positions 0, 1 and 2 stored the next is 3; after a gap such as 0 and 4
        // it is 5, so the new message always sorts last.
        auto position =
            conn.query_integer("SELECT COALESCE(MAX(position), -1) + 1 FROM wizard_messages WHERE session_id = ?", sid);
        if (!position) return std::unexpected(position.error());
        // The aggregate query yields a row even for an empty session, so the 0 is only a fallback
        // for an empty optional.
        if (auto r = conn.execute(kWizardInsertMessage, id, sid, role, content, timestamp, position->value_or(0)); !r) {
            return std::unexpected(r.error());
        }
        return tx->commit();
    });
}

DomainResult<void> SqliteWizardRepository::update_last_response_id(std::string_view session_id,
                                                                   const std::optional<std::string>& response_id) {
    const std::string sid(session_id);
    return run([&](Connection& conn) -> SqlResult<void> {
        // Leaves `updated_at` alone, so the session's change hash does not move. An unknown
        // session id changes no row and still succeeds.
        auto r = conn.execute("UPDATE wizard_sessions SET last_response_id = ? WHERE id = ?", response_id, sid);
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

// -------------------------------------------------------------------------- suggestion states

DomainResult<std::optional<WizardSuggestionState>> SqliteWizardRepository::get_suggestion_state(
    const domain::WizardMessageId& message_id, WizardSuggestionType type) {
    const std::string mid = message_id.as_str();
    const std::string type_text(to_string(type));
    return run([&](Connection& conn) -> SqlResult<std::optional<WizardSuggestionState>> {
        // The result is nested: the outer optional is empty when there is no row, the inner one
        // when the column is NULL.
        auto stored = conn.query_optional(
            kSelectState, [](const Row& row) { return row.optional_text(0); }, mid, type_text);
        if (!stored) return std::unexpected(stored.error());
        // `value_or` folds both kinds of absence into one, which `state_from_stored` reads as
        // pending. On success the returned optional is therefore always filled, and a caller
        // cannot tell a missing row from a stored "pending".
        return std::optional<WizardSuggestionState>(state_from_stored(stored->value_or(std::nullopt)));
    });
}

DomainResult<std::map<WizardSuggestionType, WizardSuggestionState>>
SqliteWizardRepository::get_message_suggestion_states(const domain::WizardMessageId& message_id) {
    // The map holds only types that have a row. A type without one is absent, whereas
    // `get_suggestion_state` would answer pending for it.
    const std::string mid = message_id.as_str();
    return run([&](Connection& conn) -> SqlResult<std::map<WizardSuggestionType, WizardSuggestionState>> {
        auto rows = conn.query_all(
            "SELECT suggestion_type, state FROM wizard_suggestion_states WHERE message_id = ?",
            [](const Row& row) -> SqlResult<std::pair<std::optional<std::string>, std::optional<std::string>>> {
                storage::ColumnReader r(row);
                auto type = r.optional_text(0);
                auto state = r.optional_text(1);
                if (!r.ok()) return std::unexpected(r.take_error());
                return std::pair{std::move(type), std::move(state)};
            },
            mid);
        if (!rows) return std::unexpected(rows.error());
        std::map<WizardSuggestionType, WizardSuggestionState> out;
        for (const auto& [type_text, state_text] : *rows) {
            if (!type_text) continue;
            const auto type = domain::wizard_suggestion_type_from_str(*type_text);
            // A type text that is not known is passed over, so one such row does not make the
            // message's other states unreadable.
            if (!type) continue;  // e.g. the old "system_prompt"
            out[*type] = state_from_stored(state_text);
        }
        return out;
    });
}

DomainResult<void> SqliteWizardRepository::set_suggestion_state(const domain::WizardMessageId& message_id,
                                                                WizardSuggestionType type,
                                                                WizardSuggestionState state) {
    const std::string mid = message_id.as_str();
    const std::string type_text(to_string(type));
    const std::string state_text(to_string(state));
    const std::string now = storage::store_time(common::now());
    return run([&](Connection& conn) -> SqlResult<void> {
        // The numbered parameters ?3 and ?4 serve both the insert and the update, so four bound
        // values are enough. Any earlier state is overwritten, including a move from applied back
        // to pending.
        auto r = conn.execute(
            "INSERT INTO wizard_suggestion_states (message_id, suggestion_type, state, updated_at) "
            "VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (message_id, suggestion_type) DO UPDATE SET state = ?3, updated_at = ?4",
            mid, type_text, state_text, now);
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

DomainResult<void> SqliteWizardRepository::mark_suggestions_as_skipped(
    const std::vector<domain::WizardMessageId>& message_ids) {
    // The same work with the count dropped; only the error is passed on.
    auto r = mark_suggestions_as_skipped_counted(message_ids);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

DomainResult<std::uint32_t> SqliteWizardRepository::mark_suggestions_as_skipped_counted(
    const std::vector<domain::WizardMessageId>& message_ids) {
    // With no messages there is nothing to mark, so the call ends before `run` is used.
    if (message_ids.empty()) return 0u;
    std::vector<std::string> ids;
    ids.reserve(message_ids.size());
    for (const auto& id : message_ids) ids.push_back(id.as_str());

    return run([&](Connection& conn) -> SqlResult<std::uint32_t> {
        // Taken once, so all states marked by this call carry the same `updated_at`.
        const std::string now = storage::store_time(common::now());
        std::uint32_t count = 0;
        for (const auto& mid : ids) {
            // Each message is checked against every suggestion type, because a suggestion nobody
            // has acted on may have no row to find. For one message, a type without a row and a
            // type stored as "pending" each add 1 to the count, while an "applied" type is left
            // alone and adds nothing.
            for (const auto type : domain::kAllWizardSuggestionTypes) {
                const std::string type_text(to_string(type));
                auto stored = conn.query_optional(
                    kSelectState, [](const Row& row) { return row.optional_text(0); }, mid, type_text);
                if (!stored) return std::unexpected(stored.error());
                // No row yet, so one is inserted directly as skipped. If the same message id
                // occurs again in the list, its rows are found as "skipped" and are neither
                // written nor counted a second time.
                if (!*stored) {
                    auto r = conn.execute(
                        "INSERT INTO wizard_suggestion_states (message_id, suggestion_type, state, updated_at) "
                        "VALUES (?1, ?2, 'skipped', ?3)",
                        mid, type_text, now);
                    if (!r) return std::unexpected(r.error());
                    ++count;
                } else if (**stored == std::optional<std::string>("pending")) {
                    // Reached only for the exact text "pending", so a suggestion the user has
                    // already applied is not turned into a skipped one.
                    auto r = conn.execute(
                        "UPDATE wizard_suggestion_states SET state = 'skipped', updated_at = ? "
                        "WHERE message_id = ? AND suggestion_type = ?",
                        now, mid, type_text);
                    if (!r) return std::unexpected(r.error());
                    ++count;
                }
            }
        }
        return count;
    });
}

}  // namespace lanternix::infrastructure::repositories
