/*
 * Stores each conversation as one file and reads it back, with no copy kept in memory, so each
 * call sees the directory as it is then. Calls that take an id check it with `refuse_bad_id`
 * before `path_of` turns it into a path, and that order keeps an id from naming anything outside
 * the directory. Work on a single conversation returns its error to the caller; the calls that
 * walk the directory log a bad file, go on with the next, and fail only when the directory cannot
 * be listed. `create` prepares the directory and clears leftovers before handing out a repository.
 */
#include "infrastructure/storage/file_conversation_repository.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "infrastructure/storage/paths.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::storage {
namespace {

namespace fs = std::filesystem;
using domain::Conversation;

std::shared_ptr<spdlog::logger> file_conversation_repository_log() {
    return common::logging::get("lanternix_lib::infrastructure::storage::file_conversation_repository");
}

// Copies errno into a value, because later library calls may overwrite it.
std::error_code last_errno() { return {errno, std::generic_category()}; }

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// The operating-system cause of a failed directory step, for the log line.
std::string cause_text(const InfrastructureError& e) {
    // Only a file operation carries a system error; other kinds are logged by their display text.
    if (const auto* f = e.get_if<InfrastructureError::FileOperation>()) return os_error_text(f->source);
    return e.display();
}

DomainError file_error(std::string operation, std::error_code ec) {
    return storage_error(InfrastructureError::file(std::move(operation), ec));
}

// True only if `stat` succeeds. It follows symbolic links, so a link whose target is gone counts
// as absent.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The whole file as UTF-8 text; text that is not UTF-8 is a read failure.
std::expected<std::string, std::error_code> read_text_file(const fs::path& p) {
    auto text = common::file_io::read_file(p);
    if (!text) return std::unexpected(text.error());
    // Bad text gets a standard error code, so callers log and return it just as they do a failed
    // read.
    if (!common::utf8::is_valid(*text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    return std::move(*text);
}

// Removes the temporary files of saves that never reached their rename (a crash, a kill): each
// holds a whole conversation that no one will read. Only names of the form ".<id>.json.<ULID>.tmp"
// are touched; a save running at this very moment loses its temporary file and reports the failed
// rename, leaving the conversation's file as it was.
void remove_stale_temp_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // The cleanup is best effort: a directory that cannot be opened fails neither `create` nor
    // `delete_all`.
    if (ec) return;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::string target;
        if (!common::file_io::is_temp_name(path.filename().native(), &target)) continue;
        // `target` is the file name the temporary file was meant to replace; leftovers of anything
        // but a ".json" file are not ours to remove.
        if (fs::path(target).extension().native() != ".json") continue;
        if (::unlink(path.c_str()) != 0) {
            file_conversation_repository_log()->warn("Failed to remove stale temporary file {}: {}", quoted_path(path),
                                                     os_error_text(last_errno()));
            continue;
        }
        ++removed;
    }
    if (removed > 0) file_conversation_repository_log()->info("Removed {} stale temporary conversation files", removed);
}

// Returns nothing when the id is accepted, otherwise the error the caller has to return.
std::optional<DomainError> refuse_bad_id(std::string_view id) {
    if (is_valid_conversation_id(id)) return std::nullopt;
    // A refused id may hold line breaks or control characters; `quoted_path` escapes them, so the
    // log entry stays on one line.
    file_conversation_repository_log()->warn("Refused conversation id {}: not a plain name",
                                             quoted_path(fs::path(std::string(id))));
    return storage_error(InfrastructureError::validation(
        "Invalid conversation id: must be 1 to 128 characters, each a letter, a digit, '-' or '_'"));
}

// Temporary names end in ".tmp" and so do not match, which keeps unfinished saves out of
// `find_all`. A file called just ".json" does not match either: a leading dot alone starts no
// extension.
bool has_json_extension(const fs::path& p) { return p.extension().native() == ".json"; }

}  // namespace

// The length limit leaves room for the temporary name of a save: with 128 characters it is 1 + 128
// + 5 + 1 + 26 + 4 = 165 bytes, within the 255 that common Linux file systems allow.
bool is_valid_conversation_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxConversationIdLength) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        // Written as ranges so that the locale has no say. Without a dot or a slash, an id can be
        // neither ".." nor a path of several parts.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

DomainResult<FileConversationRepository> FileConversationRepository::create(fs::path dir) {
    // `ensure_dir_exists` is content with whatever already exists at the path, even a plain file,
    // so the kind is checked separately below.
    auto r = ensure_dir_exists(dir);
    // Something other than a directory in its place cannot hold conversations.
    if (struct stat st{}; r && ::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        r = std::unexpected(InfrastructureError::file("create directory " + quoted_path(dir),
                                                      std::make_error_code(std::errc::file_exists)));
    }
    if (!r) {
        file_conversation_repository_log()->error("Failed to create conversations directory: {}",
                                                  cause_text(r.error()));
        return std::unexpected(storage_error(r.error()));
    }
    // Runs only now that `dir` is known to be a directory, and before the repository exists, so no
    // save made through it can lose its temporary file here.
    remove_stale_temp_files(dir);
    file_conversation_repository_log()->info("File conversation repository initialized at: {}", quoted_path(dir));
    return FileConversationRepository(std::move(dir));
}

// The id must have passed `is_valid_conversation_id`; nothing is checked here.
fs::path FileConversationRepository::path_of(std::string_view id) const { return dir_ / (std::string(id) + ".json"); }

DomainResult<void> FileConversationRepository::save(const Conversation& conversation) {
    if (auto refused = refuse_bad_id(conversation.id)) return std::unexpected(std::move(*refused));
    const fs::path path = path_of(conversation.id);
    file_conversation_repository_log()->info("Saving conversation {} to {}", conversation.id, quoted_path(path));

    std::string text;
    // The whole text is built in memory before any file is touched, so a conversation that cannot
    // be serialized leaves the stored one as it was. The exception ends here, since callers expect
    // a result value.
    try {
        text = domain::to_file_text(conversation);
    } catch (const std::exception& e) {
        file_conversation_repository_log()->error("Failed to serialize conversation: {}", e.what());
        return std::unexpected(storage_error(InfrastructureError::serialization(e.what())));
    }

    // `replace_file` returns an error code that is false on success. The hook is empty unless a
    // test has set it; an error it returns is reported like a failed write.
    if (auto ec = common::file_io::replace_file(
            path, text, {.permissions = common::file_io::kPrivateFileMode, .before_rename = before_replace_})) {
        file_conversation_repository_log()->error("Failed to write conversation file: {}", os_error_text(ec));
        return std::unexpected(file_error("write " + quoted_path(path), ec));
    }
    file_conversation_repository_log()->info("Conversation {} saved successfully", conversation.id);
    return {};
}

DomainResult<std::optional<Conversation>> FileConversationRepository::find_by_id(std::string_view id) {
    if (auto refused = refuse_bad_id(id)) return std::unexpected(std::move(*refused));
    const fs::path path = path_of(id);
    file_conversation_repository_log()->info("Loading conversation {} from {}", id, quoted_path(path));

    // A missing conversation is a success with an empty optional, which lets the caller tell it
    // from a file that exists but cannot be read.
    if (!path_exists(path)) {
        file_conversation_repository_log()->info("Conversation {} not found", id);
        return std::optional<Conversation>();
    }
    auto text = read_text_file(path);
    if (!text) {
        file_conversation_repository_log()->error("Failed to read conversation file: {}", os_error_text(text.error()));
        return std::unexpected(file_error("read " + quoted_path(path), text.error()));
    }
    // A damaged file is an error here, because the caller asked for this very conversation;
    // `find_all` passes over the same file.
    auto conversation = domain::conversation_from_file_text(*text);
    if (!conversation) {
        file_conversation_repository_log()->error("Failed to deserialize conversation: {}",
                                                  conversation.error().text());
        return std::unexpected(storage_error(InfrastructureError::serialization(conversation.error().text())));
    }
    file_conversation_repository_log()->info("Conversation {} loaded successfully", id);
    return std::optional<Conversation>(std::move(*conversation));
}

DomainResult<std::vector<Conversation>> FileConversationRepository::find_all() {
    file_conversation_repository_log()->info("Loading all conversations from {}", quoted_path(dir_));

    // `create` made the directory, but it may have been removed since. It is made again, and the
    // list is empty without a look inside.
    if (!path_exists(dir_)) {
        file_conversation_repository_log()->info("Conversations directory doesn't exist yet, creating it");
        if (auto r = ensure_dir_exists(dir_); !r) {
            file_conversation_repository_log()->error("Failed to create conversations directory: {}",
                                                      cause_text(r.error()));
            return std::unexpected(storage_error(r.error()));
        }
        file_conversation_repository_log()->info("Created new conversations directory, returning empty list");
        return std::vector<Conversation>();
    }

    std::error_code ec;
    // This form reports through `ec` instead of throwing; so does `increment(ec)` in the loop.
    fs::directory_iterator it(dir_, ec);
    if (ec) {
        file_conversation_repository_log()->error("Failed to read conversations directory: {}", os_error_text(ec));
        return std::unexpected(file_error("read directory " + quoted_path(dir_), ec));
    }

    std::vector<Conversation> conversations;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!has_json_extension(path)) continue;
        auto text = read_text_file(path);
        if (!text) {
            file_conversation_repository_log()->warn("Failed to read conversation file {}: {}", quoted_path(path),
                                                     os_error_text(text.error()));
            continue;
        }
        auto conversation = domain::conversation_from_file_text(*text);
        if (!conversation) {
            file_conversation_repository_log()->warn("Failed to deserialize conversation from {}: {}",
                                                     quoted_path(path), conversation.error().text());
            continue;
        }
        conversations.push_back(std::move(*conversation));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done; only `ec` tells the two apart. The conversations read so far are dropped rather than
    // returned as a full list.
    if (ec) {
        file_conversation_repository_log()->error("Failed to read directory entry: {}", os_error_text(ec));
        return std::unexpected(file_error("read directory entry", ec));
    }

    // The strict comparison is what the sort requires. Conversations with equal `updated_at` keep
    // the order in which the directory listed them, which is not a fixed one.
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const Conversation& a, const Conversation& b) { return a.updated_at > b.updated_at; });
    file_conversation_repository_log()->info("Loaded {} conversations", conversations.size());
    return conversations;
}

DomainResult<void> FileConversationRepository::remove(std::string_view id) {
    if (auto refused = refuse_bad_id(id)) return std::unexpected(std::move(*refused));
    const fs::path path = path_of(id);
    file_conversation_repository_log()->info("Deleting conversation {} from {}", id, quoted_path(path));

    // Removing a conversation that is already gone succeeds, so a caller may repeat the call.
    if (!path_exists(path)) {
        file_conversation_repository_log()->info("Conversation {} doesn't exist (already deleted)", id);
        return {};
    }
    if (::unlink(path.c_str()) != 0) {
        // Taken before the log call below, which could change errno.
        const auto ec = last_errno();
        file_conversation_repository_log()->error("Failed to delete conversation file: {}", os_error_text(ec));
        return std::unexpected(file_error("delete " + quoted_path(path), ec));
    }
    file_conversation_repository_log()->info("Conversation {} deleted successfully", id);
    return {};
}

DomainResult<void> FileConversationRepository::delete_all() {
    file_conversation_repository_log()->info("Deleting all conversations from {}", quoted_path(dir_));

    if (!path_exists(dir_)) {
        file_conversation_repository_log()->info("Conversations directory doesn't exist, nothing to delete");
        return {};
    }
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) {
        file_conversation_repository_log()->error("Failed to read conversations directory: {}", os_error_text(ec));
        return std::unexpected(file_error("read directory " + quoted_path(dir_), ec));
    }

    std::size_t deleted = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!has_json_extension(path)) continue;
        // One file that cannot be removed does not stop the rest; `deleted` leaves it out.
        if (::unlink(path.c_str()) != 0) {
            file_conversation_repository_log()->warn("Failed to delete file {}: {}", quoted_path(path),
                                                     os_error_text(last_errno()));
            continue;
        }
        ++deleted;
    }
    // Files unlinked before the listing broke off stay deleted; the error tells the caller that
    // the work is not complete.
    if (ec) {
        file_conversation_repository_log()->error("Failed to read directory entry: {}", os_error_text(ec));
        return std::unexpected(file_error("read directory entry", ec));
    }
    // The loop passed these over because they end in ".tmp", yet each may hold a whole
    // conversation, so deleting everything has to include them.
    remove_stale_temp_files(dir_);
    file_conversation_repository_log()->info("Deleted {} conversations", deleted);
    return {};
}

}  // namespace lanternix::infrastructure::storage
