/*
 * Copies a session row's columns by position, so reordering the SELECT would put values in the
 * wrong fields.
 */
#include "infrastructure/storage/session_store.hpp"

namespace lanternix::infrastructure::storage {

SqlResult<ChatSessionRow> read_chat_session_row(const Row& row) {
    ColumnReader r(row);
    ChatSessionRow out;
    out.id = r.text(0);
    out.owner_id = r.text(1);
    out.created_at = r.text(2);
    out.updated_at = r.text(3);
    out.last_response_id = r.optional_text(4);
    // One check covers all five reads; a partly filled row is never returned.
    if (!r.ok()) return std::unexpected(r.take_error());
    return out;
}

}  // namespace lanternix::infrastructure::storage
