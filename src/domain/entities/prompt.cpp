/*
 * Builds, edits, hashes and serialises library prompts and their numbered versions. New and stored
 * texts first pass the validators, and an object is filled only after they succeed, so a failure
 * yields the error and no half-built value. New values get a generated id, the current time and a
 * change hash over their own fields, while stored ones keep the hash they came with. A Prompt can
 * be edited through its setters, which stamp the time and rehash; a PromptVersion has no setters.
 * The JSON readers fill the private fields directly.
 */
#include "domain/entities/prompt.hpp"

#include "common/siphash.hpp"
#include "domain/entities/json_support.hpp"
#include "domain/entities/text_rules.hpp"

namespace lanternix::domain {

// ------------------------------------------------------------------------------------- Prompt

DomainResult<std::string> Prompt::validate_name(std::string_view name) {
    // The second argument is the reason given when the name is empty, so the shared rule can
    // report it in terms of a prompt.
    return rules::name(name, "Prompt name cannot be empty");
}

DomainResult<std::optional<std::string>> Prompt::validate_description(const std::optional<std::string>& description) {
    return rules::description(description);
}

DomainResult<Prompt> Prompt::create(std::string_view name, const std::optional<std::string>& description) {
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_description = validate_description(description);
    if (!checked_description) return std::unexpected(std::move(checked_description.error()));

    Prompt p;
    p.id_ = LocalPromptId::generate();
    p.name_ = std::move(*checked_name);
    p.description_ = std::move(*checked_description);
    p.created_at_ = common::now();
    // Copied rather than read from the clock again, so a new prompt has exactly equal creation and
    // update times.
    p.updated_at_ = p.created_at_;
    // Comes last because the hash covers the id, name, description and update time assigned above.
    p.change_hash_ = generate_change_hash(p.id_, p.name_, p.description_, p.updated_at_);
    return p;
}

DomainResult<Prompt> Prompt::reconstruct(LocalPromptId id, std::string_view name,
                                         const std::optional<std::string>& description, common::Timestamp created_at,
                                         common::Timestamp updated_at, std::string change_hash) {
    // Stored texts pass the same checks as new ones, so a stored name or description the rules
    // refuse makes the whole prompt fail to load.
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_description = validate_description(description);
    if (!checked_description) return std::unexpected(std::move(checked_description.error()));

    Prompt p;
    p.id_ = std::move(id);
    p.name_ = std::move(*checked_name);
    p.description_ = std::move(*checked_description);
    p.created_at_ = created_at;
    p.updated_at_ = updated_at;
    // The given hash is taken over without being compared with the fields.
    p.change_hash_ = std::move(change_hash);
    return p;
}

// Call this after the changed field is assigned, since the hash is computed from the current
// members. The time is stamped first because it is part of the hash.
void Prompt::touch() {
    updated_at_ = common::now();
    change_hash_ = generate_change_hash(id_, name_, description_, updated_at_);
}

// Called on an rvalue, as in std::move(prompt).set_name(text). A refused name returns before any
// member changes, so the prompt still holds its old values. Setting the name it already has still
// stamps a new time and hash.
DomainResult<Prompt> Prompt::set_name(std::string_view name) && {
    auto checked = validate_name(name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    name_ = std::move(*checked);
    touch();
    return std::move(*this);
}

DomainResult<Prompt> Prompt::set_description(const std::optional<std::string>& description) && {
    auto checked = validate_description(description);
    if (!checked) return std::unexpected(std::move(checked.error()));
    description_ = std::move(*checked);
    touch();
    // The members are moved into the result, so after a success the caller must go on with the
    // returned prompt and not the one it called this on.
    return std::move(*this);
}

std::string Prompt::generate_change_hash(const LocalPromptId& id, std::string_view name,
                                         const std::optional<std::string>& description, common::Timestamp updated_at) {
    // The order of these calls is part of the hash: reordering, adding or dropping one gives
    // different hashes from those already stored. The creation time is not included.
    return common::ChangeHasher().text(id.as_str()).text(name).optional_text(description).time(updated_at).hex();
}

void to_json(nlohmann::ordered_json& j, const Prompt& prompt) {
    j = nlohmann::ordered_json::object();
    j["id"] = prompt.id().as_str();
    j["name"] = prompt.name();
    // The key is written even without a description, with null as its value, so the object has the
    // same six keys for every prompt.
    j["description"] = json_support::nullable(prompt.description());
    j["created_at"] = common::format_json_time(prompt.created_at());
    j["updated_at"] = common::format_json_time(prompt.updated_at());
    j["change_hash"] = prompt.change_hash();
}

// Reads the keys in the order to_json writes them. The change hash comes from the input and is not
// recomputed.
std::optional<common::json::Error> read_json(const common::json::Value& v, Prompt& out) {
    return common::json::ObjectReader(v, "Prompt")
        .required("id", out.id_)
        .required("name", out.name_)
        .optional("description", out.description_)
        .required("created_at", out.created_at_)
        .required("updated_at", out.updated_at_)
        .required("change_hash", out.change_hash_)
        .finish();
}

// ------------------------------------------------------------------------------ PromptVersion

DomainResult<std::string> PromptVersion::validate_content(std::string content) {
    // Content is not trimmed, unlike message content: a single space has size 1 and passes this
    // check, and the text is returned exactly as given.
    if (content.empty())
        return std::unexpected(DomainError::invalid_input("content", "Prompt content cannot be empty"));
    // The rule returns an error when it is broken and nothing otherwise, so a value here means
    // refusal.
    if (auto e = rules::char_length(content, "content", kMaxContentChars)) return std::unexpected(std::move(*e));
    return content;
}

// The version number is taken as given; picking the next one for the prompt is up to the caller.
DomainResult<PromptVersion> PromptVersion::create(LocalPromptId prompt_id, std::uint32_t version_number,
                                                  std::string content) {
    auto checked = validate_content(std::move(content));
    if (!checked) return std::unexpected(std::move(checked.error()));

    PromptVersion v;
    v.id_ = VersionId::generate();
    v.prompt_id_ = std::move(prompt_id);
    v.version_number_ = version_number;
    v.content_ = std::move(*checked);
    v.created_at_ = common::now();
    // Uses the members because prompt_id and content were moved from above; hashing the parameters
    // here would hash moved-from strings.
    v.change_hash_ = generate_change_hash(v.id_, v.prompt_id_, v.version_number_, v.content_, v.created_at_);
    return v;
}

DomainResult<PromptVersion> PromptVersion::reconstruct(VersionId id, LocalPromptId prompt_id,
                                                       std::uint32_t version_number, std::string content,
                                                       common::Timestamp created_at, std::string change_hash) {
    auto checked = validate_content(std::move(content));
    if (!checked) return std::unexpected(std::move(checked.error()));

    PromptVersion v;
    v.id_ = std::move(id);
    v.prompt_id_ = std::move(prompt_id);
    v.version_number_ = version_number;
    v.content_ = std::move(*checked);
    v.created_at_ = created_at;
    v.change_hash_ = std::move(change_hash);
    return v;
}

std::string PromptVersion::generate_change_hash(const VersionId& id, const LocalPromptId& prompt_id,
                                                std::uint32_t version_number, std::string_view content,
                                                common::Timestamp created_at) {
    // Covers each field of the version except the hash itself. As with a prompt, the order of the
    // calls must stay fixed for stored hashes to remain reproducible.
    return common::ChangeHasher()
        .text(id.as_str())
        .text(prompt_id.as_str())
        .u32(version_number)
        .text(content)
        .time(created_at)
        .hex();
}

void to_json(nlohmann::ordered_json& j, const PromptVersion& version) {
    j = nlohmann::ordered_json::object();
    j["id"] = version.id().as_str();
    j["prompt_id"] = version.prompt_id().as_str();
    j["version_number"] = version.version_number();
    j["content"] = version.content();
    j["created_at"] = common::format_json_time(version.created_at());
    j["change_hash"] = version.change_hash();
}

std::optional<common::json::Error> read_json(const common::json::Value& v, PromptVersion& out) {
    return common::json::ObjectReader(v, "PromptVersion")
        .required("id", out.id_)
        .required("prompt_id", out.prompt_id_)
        .required("version_number", out.version_number_)
        .required("content", out.content_)
        .required("created_at", out.created_at_)
        .required("change_hash", out.change_hash_)
        .finish();
}

}  // namespace lanternix::domain
