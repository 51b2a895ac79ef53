/*
 * Declares a library prompt and its versions as value types with private fields, read through
 * accessors. Validated objects come from the static create and reconstruct functions, which return
 * either the object or an error. A prompt changes only by being consumed by a setter that hands
 * back the updated one, whereas a version offers no way to edit it. Both carry a change hash
 * derived from their fields, and both compare by value.
 */
#pragma once
// Prompts of the library and their numbered, immutable versions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

// Holds only constants and no data. Its purpose is to make LocalPromptId a different type from
// VersionId, although both are instances of TextId.
struct LocalPromptIdTag {
    static constexpr std::string_view field = "prompt_id";
    static constexpr std::string_view empty_reason = "Prompt ID cannot be empty";
};
using LocalPromptId = TextId<LocalPromptIdTag>;

struct VersionIdTag {
    static constexpr std::string_view field = "version_id";
    static constexpr std::string_view empty_reason = "Version ID cannot be empty";
};
using VersionId = TextId<VersionIdTag>;

class Prompt {
public:
    static constexpr std::size_t kMaxDescriptionBytes = 500;

    // An empty value; real prompts come from `create`, `reconstruct` or the JSON reader.
    Prompt() = default;

    static DomainResult<Prompt> create(std::string_view name, const std::optional<std::string>& description);
    // Rebuilds a stored prompt: checks and trims name and description, keeps id, times and hash.
    static DomainResult<Prompt> reconstruct(LocalPromptId id, std::string_view name,
                                            const std::optional<std::string>& description, common::Timestamp created_at,
                                            common::Timestamp updated_at, std::string change_hash);

    // Returns the text to store, which may differ from the input because the name is trimmed, so
    // callers should keep the result and not their own string.
    static DomainResult<std::string> validate_name(std::string_view name);
    static DomainResult<std::optional<std::string>> validate_description(const std::optional<std::string>& description);

    // Setters consume the prompt; on success the update time is stamped and the hash recomputed.
    DomainResult<Prompt> set_name(std::string_view name) &&;
    DomainResult<Prompt> set_description(const std::optional<std::string>& description) &&;

    // Static and free of object state, so a hash can be computed for given values without building
    // a prompt.
    static std::string generate_change_hash(const LocalPromptId& id, std::string_view name,
                                            const std::optional<std::string>& description,
                                            common::Timestamp updated_at);

    const LocalPromptId& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::optional<std::string>& description() const { return description_; }
    // Not changed by the setters.
    common::Timestamp created_at() const { return created_at_; }
    common::Timestamp updated_at() const { return updated_at_; }
    const std::string& change_hash() const { return change_hash_; }

    // Compares all fields, including id, times and hash, so two prompts created separately with
    // the same name and description are not equal.
    bool operator==(const Prompt&) const = default;

    // A friend because it writes the private fields directly, without going through create or
    // reconstruct.
    friend std::optional<common::json::Error> read_json(const common::json::Value& v, Prompt& out);

private:
    // Stamps the update time and rehashes; each setter calls it once its new value is in place.
    void touch();

    LocalPromptId id_;
    std::string name_;
    std::optional<std::string> description_;
    common::Timestamp created_at_{};
    common::Timestamp updated_at_{};
    // Empty in a default-constructed prompt. Any new code that changes a hashed field must call
    // touch, or this goes stale.
    std::string change_hash_;
};

class PromptVersion {
public:
    // The limit validate_content passes to rules::char_length.
    static constexpr std::size_t kMaxContentChars = 100'000;

    // Gives an empty value with version number 0, for the JSON reader to fill; its empty content
    // would not pass validate_content.
    PromptVersion() = default;

    static DomainResult<PromptVersion> create(LocalPromptId prompt_id, std::uint32_t version_number,
                                              std::string content);
    // Rebuilds a stored version: checks only the content, keeps everything else as given.
    static DomainResult<PromptVersion> reconstruct(VersionId id, LocalPromptId prompt_id, std::uint32_t version_number,
                                                   std::string content, common::Timestamp created_at,
                                                   std::string change_hash);

    // Takes the string by value so that a large text can be moved in and handed back without a
    // copy.
    static DomainResult<std::string> validate_content(std::string content);

    static std::string generate_change_hash(const VersionId& id, const LocalPromptId& prompt_id,
                                            std::uint32_t version_number, std::string_view content,
                                            common::Timestamp created_at);

    const VersionId& id() const { return id_; }
    const LocalPromptId& prompt_id() const { return prompt_id_; }
    std::uint32_t version_number() const { return version_number_; }
    const std::string& content() const { return content_; }
    common::Timestamp created_at() const { return created_at_; }
    const std::string& change_hash() const { return change_hash_; }

    bool operator==(const PromptVersion&) const = default;

    friend std::optional<common::json::Error> read_json(const common::json::Value& v, PromptVersion& out);

private:
    VersionId id_;
    LocalPromptId prompt_id_;
    std::uint32_t version_number_ = 0;
    std::string content_;
    common::Timestamp created_at_{};
    std::string change_hash_;
};

// The JSON library finds these by argument-dependent lookup, so they must stay in the namespace of
// the types they write.
void to_json(nlohmann::ordered_json& j, const Prompt& prompt);
void to_json(nlohmann::ordered_json& j, const PromptVersion& version);

}  // namespace lanternix::domain
