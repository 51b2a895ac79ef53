#pragma once
// The conversations with assistants as files: one pretty-printed JSON file "<id>.json" per
// conversation in one directory (the application-data directory's "conversations", or a user's
// directory below it). Every failure reaches the caller as "Storage error: " and the display of
// the infrastructure error.
//
// Conversation ids become file names, so only plain names are accepted: 1 to 128 ASCII letters,
// digits, '-' and '_'. A save writes a temporary file next to the target, flushes it to disk and
// renames it over the old file, so a crash leaves either the old or the new conversation; the
// temporary files a crash leaves behind (".<id>.json.<ULID>.tmp") are removed when the store is
// built and by `delete_all`. Conversation files are created with mode 0600.

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "domain/repositories/conversation_repository.hpp"

namespace lanternix::infrastructure::storage {

inline constexpr std::size_t kMaxConversationIdLength = 128;

// True for 1 to 128 characters, each an ASCII letter, digit, '-' or '_'.
bool is_valid_conversation_id(std::string_view id);

class FileConversationRepository final : public domain::ConversationRepository {
public:
    // Creates the directory and its missing parents (each new directory gets mode 0700).
    static DomainResult<FileConversationRepository> create(std::filesystem::path dir);

    const std::filesystem::path& directory() const { return dir_; }

    DomainResult<void> save(const domain::Conversation& conversation) override;
    DomainResult<std::optional<domain::Conversation>> find_by_id(std::string_view id) override;
    // Newest update first; files that cannot be read or decoded are left out with a warning.
    DomainResult<std::vector<domain::Conversation>> find_all() override;
    DomainResult<void> remove(std::string_view id) override;
    // Removes every "*.json" file of the directory and the temporary files of unfinished saves;
    // other files stay.
    DomainResult<void> delete_all() override;

    // Runs inside `save` after the temporary file is written and flushed and before it replaces the
    // conversation's file; an error stops the save there, as a crash at that point would. For tests.
    using BeforeReplaceHook = std::function<std::error_code(const std::filesystem::path& temp_file)>;
    void set_before_replace_hook(BeforeReplaceHook hook) { before_replace_ = std::move(hook); }

private:
    explicit FileConversationRepository(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path path_of(std::string_view id) const;

    std::filesystem::path dir_;
    BeforeReplaceHook before_replace_;
};

}  // namespace lanternix::infrastructure::storage
