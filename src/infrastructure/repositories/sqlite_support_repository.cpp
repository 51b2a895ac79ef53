/*
 * Keeps support chat sessions and their messages in SQLite and turns stored rows back into domain
 * objects. An operation first prepares its texts, such as times and the role word, and then hands
 * `run` a lambda that executes the SQL on a connection. Reads go through two row mappers that pick
 * columns by position, so a column list and its mapper have to change together. The session's
 * `updated_at` ties the parts together: new messages, title changes and new response ids all move
 * it, and the session list is sorted by it.
 */
#include "infrastructure/repositories/sqlite_support_repository.hpp"

#include "common/time.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::MessageRole;
using domain::SupportMessage;
using domain::SupportSession;
using storage::Connection;
using storage::Row;
using storage::SqlResult;

// SQLite keeps `foreign_keys` per connection, so the line here covers only the connection that
// runs this batch; the cascade on `session_id` works elsewhere only where that connection turns it
// on too. `last_response_id` is not in the CREATE, so a new file also gets it from the ALTER
// below.
constexpr std::string_view kSupportSchema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "CREATE TABLE IF NOT EXISTS support_sessions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS support_messages (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    session_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (session_id) REFERENCES support_sessions(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_support_messages_session_id ON support_messages(session_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_support_sessions_updated_at ON support_sessions(updated_at);\n";

// Added to files of an older layout; on a file that has the column it fails and changes nothing.
constexpr std::string_view kAddLastResponseId = "ALTER TABLE support_sessions ADD COLUMN last_response_id TEXT;";

// The order is fixed by `row_to_session`, which reads positions 0 to 4. Callers append their own
// WHERE or ORDER BY, so the text has to end right after the table name.
constexpr std::string_view kSupportSessionColumns =
    "SELECT id, title, created_at, updated_at, last_response_id FROM support_sessions";

// The match is exact: "User" or "user " gives no role. These words have to stay equal to what
// `to_string(MessageRole)` yields, since `add_message` stores that text.
std::optional<MessageRole> role_from_stored(std::string_view text) {
    if (text == "user") return MessageRole::User;
    if (text == "assistant") return MessageRole::Assistant;
    if (text == "system") return MessageRole::System;
    return std::nullopt;
}

// Drops the number that `execute` returns and keeps only success or error. An UPDATE or DELETE
// that matches no row is no SQL error, so an unknown session id ends as success in the callers.
SqlResult<void> support_done(SqlResult<std::int64_t> r) {
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

}  // namespace

// ------------------------------------------------------------------------------- construction

InfraResult<void> SqliteSupportRepository::initialize_database(const std::filesystem::path& db_path) {
    auto conn = Connection::open(db_path);
    if (!conn) return std::unexpected(storage::map_sql_error(conn.error()));
    // Has to come before the ALTER, which needs the table to exist. Only this batch can fail the
    // call once the file is open.
    if (auto r = conn->execute_batch(kSupportSchema); !r) return std::unexpected(storage::map_sql_error(r.error()));
    (void)conn->execute_batch(kAddLastResponseId);  // fails, changing nothing, where the column exists
    return {};
}

// -------------------------------------------------------------------------------- row mappers

SqlResult<SupportSession> SqliteSupportRepository::row_to_session(const Row& row) {
    storage::ColumnReader r(row);
    SupportSession s;
    s.id = r.text(0);
    s.title = r.optional_text(1);
    auto created_at = r.text(2);
    auto updated_at = r.text(3);
    s.last_response_id = r.optional_text(4);
    // `take` puts a failed time parse into the same reader as the column reads, so the one check
    // below covers both.
    s.created_at = r.take(storage::parse_datetime(created_at));
    s.updated_at = r.take(storage::parse_datetime(updated_at));
    if (!r.ok()) return std::unexpected(r.take_error());
    return s;
}

SqlResult<SupportMessage> SqliteSupportRepository::row_to_message(const Row& row) {
    storage::ColumnReader r(row);
    SupportMessage m;
    m.id = r.text(0);
    m.session_id = r.text(1);
    auto role_text = r.text(2);
    m.content = r.text(3);
    auto created_at = r.text(4);
    // Checked before the role and the time are interpreted, so a column that could not be read is
    // reported as such and not as an unknown role.
    if (!r.ok()) return std::unexpected(r.take_error());
    const auto role = role_from_stored(role_text);
    if (!role) {
        // The 2 is the zero-based position of `role` in the SELECT. A stored "tool" gives "Unknown
        // support message role: tool".
        return std::unexpected(
            storage::SqliteError::conversion(2, "Text", "Unknown support message role: " + role_text));
    }
    m.role = *role;
    auto time = storage::parse_datetime(created_at);
    if (!time) return std::unexpected(std::move(time).error());
    m.created_at = *time;
    return m;
}

// -------------------------------------------------------------------------------- operations

DomainResult<void> SqliteSupportRepository::create_session(const SupportSession& session) {
    const std::string created_at = storage::store_time(session.created_at);
    const std::string updated_at = storage::store_time(session.updated_at);
    return run([&](Connection& conn) {
        return support_done(
            conn.execute("INSERT INTO support_sessions (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
                         session.id, session.title, created_at, updated_at));
    });
}

DomainResult<void> SqliteSupportRepository::add_message(const SupportMessage& message) {
    const std::string role(to_string(message.role));
    const std::string created_at = storage::store_time(message.created_at);
    return run([&](Connection& conn) -> SqlResult<void> {
        // With foreign keys on, a message for an unknown session fails here and the update below
        // is not reached.
        if (auto r = conn.execute(
                "INSERT INTO support_messages (id, session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                message.id, message.session_id, role, message.content, created_at);
            !r) {
            return std::unexpected(r.error());
        }
        // Uses the message's own time, not the clock, so a message dated earlier than the
        // session's last change moves `updated_at` back.
        return support_done(
            conn.execute("UPDATE support_sessions SET updated_at = ?1 WHERE id = ?2", created_at, message.session_id));
    });
}

// The column is TEXT and sorts as text, so newest first holds because `store_time` writes the
// times in one form.
DomainResult<std::vector<SupportSession>> SqliteSupportRepository::list_sessions() {
    return run([&](Connection& conn) {
        return conn.query_all(std::string(kSupportSessionColumns) + " ORDER BY updated_at DESC", row_to_session);
    });
}

// Does not check that the session exists; the filter on `session_id` is served by the index made
// in the schema.
DomainResult<std::vector<SupportMessage>> SqliteSupportRepository::get_history(std::string_view session_id) {
    const std::string sid(session_id);
    return run([&](Connection& conn) {
        return conn.query_all(
            "SELECT id, session_id, role, content, created_at FROM support_messages WHERE session_id = ?1 "
            "ORDER BY created_at ASC",
            row_to_message, sid);
    });
}

DomainResult<std::optional<SupportSession>> SqliteSupportRepository::find_session_by_id(std::string_view session_id) {
    const std::string sid(session_id);
    return run([&](Connection& conn) {
        return conn.query_optional(std::string(kSupportSessionColumns) + " WHERE id = ?1", row_to_session, sid);
    });
}

// Names only the session row. Its messages go through ON DELETE CASCADE, which needs foreign keys
// on for this connection; without that they would stay behind with no session.
DomainResult<void> SqliteSupportRepository::delete_session(std::string_view session_id) {
    const std::string sid(session_id);
    return run([&](Connection& conn) {
        return support_done(conn.execute("DELETE FROM support_sessions WHERE id = ?1", sid));
    });
}

// Stamps the current time as well, so a renamed session moves up in `list_sessions`.
DomainResult<void> SqliteSupportRepository::update_session_title(std::string_view session_id, std::string_view title) {
    const std::string sid(session_id);
    const std::string text(title);
    const std::string now = storage::store_time(common::now());
    return run([&](Connection& conn) {
        return support_done(
            conn.execute("UPDATE support_sessions SET title = ?1, updated_at = ?2 WHERE id = ?3", text, now, sid));
    });
}

// Overwrites the previous id, so a session holds just the latest one. The time stamp moves the
// session up in the list, as a rename does.
DomainResult<void> SqliteSupportRepository::update_last_response_id(std::string_view session_id,
                                                                    std::string_view response_id) {
    const std::string sid(session_id);
    const std::string rid(response_id);
    const std::string now = storage::store_time(common::now());
    return run([&](Connection& conn) {
        return support_done(conn.execute(
            "UPDATE support_sessions SET last_response_id = ?1, updated_at = ?2 WHERE id = ?3", rid, now, sid));
    });
}

}  // namespace lanternix::infrastructure::repositories
