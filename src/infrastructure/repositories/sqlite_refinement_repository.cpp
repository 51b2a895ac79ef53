/*
 * Stores refinement chats in SQLite as one session row plus message rows ordered by a position
 * number. Reads go through shared chat-session helpers, which RefinementTables tells what is
 * particular to these tables. Writes first turn their input into plain texts, then run a job on a
 * connection; jobs with several statements open an immediate transaction and commit as their last
 * step. Session changes also move `updated_at`, which the sync methods compare to decide what to
 * send or overwrite. The two sync classes at the end only forward to the repository and widen its
 * counts.
 */
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"

#include "infrastructure/repositories/sqlite_wizard_repository.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::RefinementMessage;
using domain::RefinementSession;
using storage::Connection;
using storage::Row;
using storage::SqlResult;

// UNIQUE on prompt_id keeps a prompt to one session, which is why save_session deletes before it
// inserts. Position has no such constraint, so distinct positions rest on the write paths below.
// IF NOT EXISTS makes a repeated run harmless, but it also means that an edited column list does
// not reach a table that already exists.
constexpr std::string_view kRefinementSchema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "CREATE TABLE IF NOT EXISTS refinement_sessions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    prompt_id TEXT NOT NULL UNIQUE,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    last_response_id TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS refinement_messages (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    session_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    timestamp TEXT NOT NULL,\n"
    "    position INTEGER NOT NULL,\n"
    "    FOREIGN KEY (session_id) REFERENCES refinement_sessions(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_refinement_messages_session ON refinement_messages(session_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_refinement_messages_position ON refinement_messages(session_id, position ASC);\n";

// The trailing space matters, since select_sessions appends the condition directly. The columns
// stand in the order of the SessionRow fields.
constexpr std::string_view kRefinementSessionColumns =
    "SELECT id, prompt_id, created_at, updated_at, last_response_id FROM refinement_sessions ";
constexpr std::string_view kInsertSession =
    "INSERT INTO refinement_sessions (id, prompt_id, created_at, updated_at, last_response_id) "
    "VALUES (?, ?, ?, ?, ?)";
// Shared by insert_session and add_message; a changed column or order must be followed in the
// arguments of both.
constexpr std::string_view kInsertMessage =
    "INSERT INTO refinement_messages (id, session_id, role, content, timestamp, position) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// The condition becomes part of the SQL text, so callers pass fixed text with a `?` and hand the
// value over separately for binding.
std::string select_sessions(std::string_view condition) {
    return std::string(kRefinementSessionColumns) + std::string(condition);
}

// Borrows the wizard store's row reader and moves the parts into a refinement message. The queries
// here therefore select id, role, content, timestamp in exactly that order.
SqlResult<RefinementMessage> row_to_message(const Row& row) {
    auto m = SqliteWizardRepository::row_to_message(row);
    if (!m) return std::unexpected(std::move(m).error());
    return RefinementMessage{std::move(m->id), m->role, std::move(m->content), m->timestamp, std::move(m->change_hash)};
}

struct RefinementTables {
    using Session = RefinementSession;
    using Message = RefinementMessage;
    static constexpr std::string_view kSelectMessages =
        "SELECT id, role, content, timestamp FROM refinement_messages WHERE session_id = ? ORDER BY position ASC";
    static constexpr std::string_view kOwnerField = "prompt_id";
    static constexpr std::string_view kOwnerLabel = "prompt";
    static constexpr std::string_view kOwnerEmpty = "Prompt ID cannot be empty";
    // The qualified name reaches the free function above; an unqualified call would find this
    // member and recurse.
    static SqlResult<Message> row_to_message(const Row& row) { return repositories::row_to_message(row); }
    static std::string& owner_of(Session& s) { return s.prompt_id; }
    // Message contents are not an input. An appended message changes the hash only because
    // add_message also moves updated_at.
    static std::string change_hash(const Session& s) {
        return RefinementSession::generate_change_hash(s.id, s.prompt_id, s.updated_at);
    }
};

InfraResult<std::optional<RefinementSession>> load_session(Connection& conn, std::string_view condition,
                                                           const std::string& key) {
    return storage::find_chat_session<RefinementTables>(conn, select_sessions(condition), key);
}

// A session as its texts, ready for a job.
struct SessionTexts {
    std::string id;
    std::string prompt_id;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_response_id;
    struct Message {
        std::string id;
        std::string role;
        std::string content;
        std::string timestamp;
    };
    std::vector<Message> messages;
    // The same instant as `updated_at`, kept as a time because bulk_upsert_sessions compares
    // times, not texts.
    common::Timestamp updated_at_time{};
};

// Both callers convert before their job begins its transaction, so no formatting is done while the
// write lock is held.
SessionTexts session_texts(const RefinementSession& s) {
    // The values follow the field order of SessionTexts. The first four are all strings, so a
    // swapped pair would still compile. The empty braces are the message list, filled below.
    SessionTexts out{
        s.id, s.prompt_id, storage::store_time(s.created_at), storage::store_time(s.updated_at), s.last_response_id,
        {},   s.updated_at};
    out.messages.reserve(s.messages.size());
    for (const auto& m : s.messages) {
        out.messages.push_back({m.id, std::string(to_string(m.role)), m.content, storage::store_time(m.timestamp)});
    }
    return out;
}

// The session row and its messages at positions 0, 1, 2, ...
SqlResult<void> insert_session(Connection& conn, const SessionTexts& s) {
    // The session row goes first because the message rows refer to it by foreign key. No
    // transaction is opened here: the caller must hold one, or a failing message would leave a
    // partly written session.
    if (auto r = conn.execute(kInsertSession, s.id, s.prompt_id, s.created_at, s.updated_at, s.last_response_id); !r) {
        return std::unexpected(r.error());
    }
    auto insert = conn.prepare(kInsertMessage);
    if (!insert) return std::unexpected(insert.error());
    // Positions come from the order in the list, not from timestamps. Three messages get 0, 1 and
    // 2, and a later add_message continues at 3.
    std::int64_t position = 0;
    for (const auto& m : s.messages) {
        if (auto b = insert->bind_all(m.id, s.id, m.role, m.content, m.timestamp, position); !b) {
            return std::unexpected(b.error());
        }
        if (auto r = insert->run(); !r) return std::unexpected(r.error());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next round of the loop depends on this.
        insert->reset();
        ++position;
    }
    return {};
}

}  // namespace

// ------------------------------------------------------------------------------- construction

InfraResult<void> SqliteRefinementRepository::initialize_database(const std::filesystem::path& db_path) {
    return storage::run_schema_batch(db_path, kRefinementSchema);
}

InfraResult<RefinementSession> SqliteRefinementRepository::load_session_from_row(Connection& conn,
                                                                                 const SessionRow& row) {
    return storage::load_chat_session<RefinementTables>(conn, row);
}

// ---------------------------------------------------------------------------------- sessions

DomainResult<std::optional<RefinementSession>> SqliteRefinementRepository::get_session(std::string_view prompt_id) {
    const std::string key(prompt_id);
    // Both lookups match on a unique column, prompt_id here and id below, so at most one session
    // can fit.
    return run([&](Connection& conn) { return load_session(conn, "WHERE prompt_id = ?", key); });
}

DomainResult<std::optional<RefinementSession>> SqliteRefinementRepository::get_session_by_id(
    const domain::RefinementSessionId& id) {
    const std::string key = id.as_str();
    return run([&](Connection& conn) { return load_session(conn, "WHERE id = ?", key); });
}

DomainResult<void> SqliteRefinementRepository::save_session(const RefinementSession& session) {
    const auto s = session_texts(session);
    return run([&](Connection& conn) -> SqlResult<void> {
        // One transaction: a failing insert leaves the prompt's previous session as it was.
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(tx.error());
        // Messages are keyed by session id, not by prompt, so the id of the stored session must be
        // found before its messages can be deleted.
        auto previous = conn.query_optional(
            "SELECT id FROM refinement_sessions WHERE prompt_id = ?", [](const Row& row) { return row.text(0); },
            s.prompt_id);
        if (!previous) return std::unexpected(previous.error());
        if (*previous) {
            // Deleting the messages by hand keeps this step independent of the cascade. If prompt
            // p has session a with four messages and session b with two is saved, the four rows
            // go, then row a, then b is written with positions 0 and 1.
            if (auto r = conn.execute("DELETE FROM refinement_messages WHERE session_id = ?", **previous); !r) {
                return std::unexpected(r.error());
            }
        }
        if (auto r = conn.execute("DELETE FROM refinement_sessions WHERE prompt_id = ?", s.prompt_id); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = insert_session(conn, s); !r) return r;
        // Every error return above leaves before this commit, so the deletes and inserts take
        // effect together or not at all.
        return tx->commit();
    });
}

DomainResult<void> SqliteRefinementRepository::delete_session(std::string_view prompt_id) {
    const std::string key(prompt_id);
    return run([&](Connection& conn) -> SqlResult<void> {
        // The messages go through ON DELETE CASCADE, which SQLite applies only on connections with
        // foreign_keys on. The number of deleted rows is not looked at, so a prompt without a
        // session counts as success.
        auto r = conn.execute("DELETE FROM refinement_sessions WHERE prompt_id = ?", key);
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

DomainResult<void> SqliteRefinementRepository::add_message(const domain::RefinementSessionId& session_id,
                                                           const RefinementMessage& message) {
    const std::string sid = session_id.as_str();
    const std::string id = message.id;
    const std::string role(to_string(message.role));
    const std::string& content = message.content;
    const std::string timestamp = storage::store_time(message.timestamp);

    return run([&](Connection& conn) -> SqlResult<void> {
        // The write lock is taken before the position is read, so two appends cannot share one.
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(tx.error());
        // With positions 0, 1, 2 stored, MAX is 2 and the new message gets 3. Without messages MAX
        // is NULL, COALESCE turns it into -1 and the first position is 0.
        auto position = conn.query_integer(
            "SELECT COALESCE(MAX(position), -1) + 1 FROM refinement_messages WHERE session_id = ?", sid);
        if (!position) return std::unexpected(position.error());
        if (auto r = conn.execute(kInsertMessage, id, sid, role, content, timestamp, position->value_or(0)); !r) {
            return std::unexpected(r.error());
        }
        // Uses the current time rather than the message's own, so appending a message with an old
        // timestamp still marks the session as just changed for sessions_modified_since.
        const std::string now = storage::store_time(common::now());
        if (auto r = conn.execute("UPDATE refinement_sessions SET updated_at = ? WHERE id = ?", now, sid); !r) {
            return std::unexpected(r.error());
        }
        return tx->commit();
    });
}

DomainResult<void> SqliteRefinementRepository::update_last_response_id(const domain::RefinementSessionId& session_id,
                                                                       std::string_view response_id) {
    const std::string sid = session_id.as_str();
    const std::string rid(response_id);
    return run([&](Connection& conn) -> SqlResult<void> {
        const std::string now = storage::store_time(common::now());
        // A single statement is atomic by itself, so no explicit transaction is opened. An unknown
        // session id updates no row and still returns success.
        auto r = conn.execute("UPDATE refinement_sessions SET last_response_id = ?, updated_at = ? WHERE id = ?", rid,
                              now, sid);
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

// -------------------------------------------------------------------------------------- sync

DomainResult<std::uint32_t> SqliteRefinementRepository::bulk_upsert_sessions(
    std::span<const RefinementSession> sessions) {
    if (sessions.empty()) return 0u;
    std::vector<SessionTexts> incoming;
    incoming.reserve(sessions.size());
    for (const auto& s : sessions) incoming.push_back(session_texts(s));

    // Returns InfraResult instead of SqlResult because an unreadable stored time is a failure
    // without an SQL error behind it; SQL errors are therefore mapped one by one.
    return run([&](Connection& conn) -> InfraResult<std::uint32_t> {
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(storage::map_sql_error(tx.error()));
        std::uint32_t count = 0;
        for (const auto& s : incoming) {
            // Reads inside the transaction, so if the same id occurs twice in the batch, the
            // second is compared with what the first has just written.
            auto stored = conn.query_optional(
                "SELECT updated_at FROM refinement_sessions WHERE id = ?", [](const Row& row) { return row.text(0); },
                s.id);
            if (!stored) return std::unexpected(storage::map_sql_error(stored.error()));
            if (*stored) {
                auto stored_time = common::parse_rfc3339(**stored);
                // A stored time that cannot be parsed ends the whole batch before the commit,
                // rather than letting the incoming session replace it.
                if (!stored_time) {
                    return std::unexpected(
                        InfrastructureError::store_failure("Invalid datetime: " + stored_time.error()));
                }
                // With 10:00:00 stored, an incoming 10:00:00 is skipped and 10:00:01 is written.
                // On a tie the stored session stays and is not counted.
                if (!(s.updated_at_time > *stored_time)) continue;
            }
            // Replaces the session as a whole instead of merging messages. The old messages are
            // left to the cascade, which needs foreign_keys on; for a new session this deletes
            // nothing.
            if (auto r = conn.execute("DELETE FROM refinement_sessions WHERE id = ?", s.id); !r) {
                return std::unexpected(storage::map_sql_error(r.error()));
            }
            if (auto r = insert_session(conn, s); !r) return std::unexpected(storage::map_sql_error(r.error()));
            ++count;
        }
        if (auto r = tx->commit(); !r) return std::unexpected(storage::map_sql_error(r.error()));
        return count;
    });
}

DomainResult<std::vector<RefinementSession>> SqliteRefinementRepository::sessions_modified_since(
    common::Timestamp since) {
    const std::string since_text = storage::store_time(since);
    return run([&](Connection& conn) -> InfraResult<std::vector<RefinementSession>> {
        // The comparison is between texts, so it follows time order only while stored times and
        // `since` share the layout that store_time writes.
        auto rows = conn.query_all(select_sessions("WHERE updated_at > ? ORDER BY updated_at ASC"),
                                   storage::read_chat_session_row, since_text);
        if (!rows) return std::unexpected(storage::map_sql_error(rows.error()));
        std::vector<RefinementSession> out;
        out.reserve(rows->size());
        for (const auto& row : *rows) {
            auto session = load_session_from_row(conn, row);
            // One session that cannot be loaded fails the whole call; no partial list is returned.
            if (!session) return std::unexpected(std::move(session).error());
            out.push_back(std::move(*session));
        }
        return out;
    });
}

// Fails for an empty list too. A message row needs a session id, which add_message takes beside
// the message and this call does not have.
DomainResult<std::uint32_t> SqliteRefinementRepository::bulk_upsert_messages(std::span<const RefinementMessage>) {
    return std::unexpected(
        DomainError::business_rule("Cannot bulk upsert individual messages - must sync via session"));
}

DomainResult<std::vector<RefinementMessage>> SqliteRefinementRepository::messages_modified_since(
    common::Timestamp since) {
    const std::string since_text = storage::store_time(since);
    return run([&](Connection& conn) {
        // Searches across all sessions, and the result does not tell which session a message
        // belongs to.
        return conn.query_all(
            "SELECT id, role, content, timestamp FROM refinement_messages WHERE timestamp > ? ORDER BY timestamp ASC",
            row_to_message, since_text);
    });
}

// -------------------------------------------------------------------------- sync interfaces

DomainResult<std::size_t> SqliteRefinementSessionSync::bulk_upsert(const std::vector<RefinementSession>& sessions) {
    auto r = store_->bulk_upsert_sessions(sessions);
    if (!r) return std::unexpected(std::move(r).error());
    return static_cast<std::size_t>(*r);
}

DomainResult<std::vector<RefinementSession>> SqliteRefinementSessionSync::get_modified_since(common::Timestamp since) {
    return store_->sessions_modified_since(since);
}

DomainResult<std::size_t> SqliteRefinementMessageSync::bulk_upsert(const std::vector<RefinementMessage>& messages) {
    // The store refuses every such call, so the caller receives that business-rule error.
    auto r = store_->bulk_upsert_messages(messages);
    if (!r) return std::unexpected(std::move(r).error());
    return static_cast<std::size_t>(*r);
}

DomainResult<std::vector<RefinementMessage>> SqliteRefinementMessageSync::get_modified_since(common::Timestamp since) {
    return store_->messages_modified_since(since);
}

}  // namespace lanternix::infrastructure::repositories
