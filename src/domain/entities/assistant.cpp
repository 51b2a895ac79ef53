/*
 * Builds, changes, hashes and serialises Assistant values. New ones come from create, which
 * new_standalone forwards to, or from new_from_marketplace; existing ones come back through
 * from_stored or read_json with the hash they carried. The setters consume the object and hand it
 * back, so a changed value replaces the old one. Those that validate do so before they assign. The
 * change hash covers updated_at_ as well as content, so the time must be set before the hash is
 * computed; touch() keeps that order for the setters that call it.
 */
#include "domain/entities/assistant.hpp"

#include "common/siphash.hpp"
#include "domain/entities/json_support.hpp"
#include "domain/entities/settings.hpp"
#include "domain/entities/text_rules.hpp"

namespace lanternix::domain {
namespace {

// Shared by create and from_stored, so that a new and a stored assistant with both links are
// refused with the same error.
DomainError both_links() { return DomainError::business_rule("Assistant cannot reference both a prompt and a flow"); }

// One template serves the three id types, which are distinct but all offer as_str(). The lambda
// runs on the id held, and an empty optional is left to the hasher's own optional().
template <class Id>
void feed_optional_id(common::ChangeHasher& h, const std::optional<Id>& id) {
    h.optional(id, [](common::ChangeHasher& hh, const Id& v) { hh.text(v.as_str()); });
}

}  // namespace

// ------------------------------------------------------------------------------- validators

DomainResult<std::string> Assistant::validate_name(std::string_view name) {
    // Callers store the string this returns, not the argument they passed in.
    return rules::name(name, "Assistant name cannot be empty");
}

std::optional<DomainError> Assistant::check_model(const std::optional<std::string>& model) {
    // An absent model passes, and so does one of exactly kMaxModelBytes; one byte more is refused.
    // The length is size(), so it counts bytes and not characters: a model name of four two-byte
    // UTF-8 characters counts as 8.
    if (!model || model->size() <= kMaxModelBytes) return std::nullopt;
    return DomainError::invalid_length("model", std::nullopt, kMaxModelBytes, model->size());
}

DomainResult<std::optional<std::string>> Assistant::validate_system_prompt(
    const std::optional<std::string>& system_prompt) {
    // The optional in the result lets an absent prompt be a valid outcome, apart from the error
    // case. The limit is in bytes here too.
    return rules::trimmed_optional(system_prompt, "system_prompt", kMaxSystemPromptBytes);
}

DomainResult<std::optional<std::string>> Assistant::validate_description(
    const std::optional<std::string>& description) {
    return rules::description(description);
}

// ----------------------------------------------------------------------------- constructors

DomainResult<Assistant> Assistant::create(std::string_view name, const std::optional<std::string>& description,
                                          std::optional<LocalPromptId> prompt_id,
                                          std::optional<VersionId> prompt_version_id, std::optional<FlowId> flow_id) {
    // Checks run in a fixed order and the first failure is returned, so an empty name given
    // together with both links reports the name. Nothing is built until all three have passed.
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_description = validate_description(description);
    if (!checked_description) return std::unexpected(std::move(checked_description.error()));
    // A prompt and a flow exclude each other; having neither is allowed, which is how
    // new_standalone calls this.
    if (prompt_id && flow_id) return std::unexpected(both_links());

    Assistant a;
    a.created_at_ = common::now();
    // Copied from created_at_ rather than read from the clock again, so a new assistant has two
    // equal times.
    a.updated_at_ = a.created_at_;
    a.id_ = LocalAssistantId::generate();
    a.name_ = std::move(*checked_name);
    a.description_ = std::move(*checked_description);
    a.prompt_id_ = std::move(prompt_id);
    a.prompt_version_id_ = std::move(prompt_version_id);
    a.flow_id_ = std::move(flow_id);
    a.is_default_ = false;
    a.is_favorite_ = false;
    // Context injection starts on here, whereas new_from_marketplace starts it off.
    a.enable_context_injection_ = true;
    a.enable_web_search_ = false;
    a.context_strategy_ = ContextStrategyConfig{};
    // Must stay the last assignment: the hash reads the id, the name, the links, the flags and
    // updated_at_, and a field set after it would not be reflected.
    a.change_hash_ = a.compute_change_hash();
    return a;
}

DomainResult<Assistant> Assistant::new_standalone(std::string_view name,
                                                  const std::optional<std::string>& description) {
    // Shares create's checks and defaults; with no links passed, only the name or the description
    // can make it fail.
    return create(name, description, std::nullopt, std::nullopt, std::nullopt);
}

DomainResult<Assistant> Assistant::new_from_marketplace(std::string_view name,
                                                        const std::optional<std::string>& system_prompt,
                                                        std::string marketplace_id, std::string install_type,
                                                        std::string install_record_id,
                                                        std::int64_t marketplace_version_number) {
    // The name and system prompt go through the same validators as the setters use. The
    // marketplace strings and the version number are taken as given.
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_prompt = validate_system_prompt(system_prompt);
    if (!checked_prompt) return std::unexpected(std::move(checked_prompt.error()));

    Assistant a;
    a.created_at_ = common::now();
    a.updated_at_ = a.created_at_;
    a.id_ = LocalAssistantId::generate();
    a.name_ = std::move(*checked_name);
    a.system_prompt_ = std::move(*checked_prompt);
    a.is_default_ = false;
    a.is_favorite_ = false;
    // Off for an installed assistant, unlike one made by create; update_context_injection can turn
    // it on later.
    a.enable_context_injection_ = false;
    a.enable_web_search_ = false;
    a.context_strategy_ = ContextStrategyConfig{};
    a.marketplace_id_ = std::move(marketplace_id);
    a.install_type_ = std::move(install_type);
    a.install_record_id_ = std::move(install_record_id);
    a.marketplace_version_number_ = marketplace_version_number;
    // The marketplace fields set just above are not inputs of the hash; it comes last for the sake
    // of the id, name, prompt, flags and time.
    a.change_hash_ = a.compute_change_hash();
    return a;
}

DomainResult<Assistant> Assistant::from_stored(
    LocalAssistantId id, std::string name, std::optional<std::string> description,
    std::optional<LocalPromptId> prompt_id, std::optional<VersionId> prompt_version_id, std::optional<FlowId> flow_id,
    std::optional<std::string> model, std::optional<std::string> system_prompt, std::optional<double> temperature,
    std::optional<std::uint32_t> max_tokens, bool is_default, bool is_favorite, bool enable_context_injection,
    bool enable_web_search, ContextStrategyConfig context_strategy, common::Timestamp created_at,
    common::Timestamp updated_at, std::string change_hash, std::optional<std::string> marketplace_id,
    std::optional<std::string> install_type, std::optional<std::string> install_record_id,
    std::optional<std::int64_t> marketplace_version_number) {
    // The one rule applied to stored data. The name, description, model, prompt, temperature and
    // token limit are taken over without running their validators, so a stored value is returned
    // exactly as it was kept.
    if (prompt_id && flow_id) return std::unexpected(both_links());
    Assistant a;
    a.id_ = std::move(id);
    a.name_ = std::move(name);
    a.description_ = std::move(description);
    a.prompt_id_ = std::move(prompt_id);
    a.prompt_version_id_ = std::move(prompt_version_id);
    a.flow_id_ = std::move(flow_id);
    a.model_ = std::move(model);
    a.system_prompt_ = std::move(system_prompt);
    a.temperature_ = temperature;
    a.max_tokens_ = max_tokens;
    a.is_default_ = is_default;
    a.is_favorite_ = is_favorite;
    a.enable_context_injection_ = enable_context_injection;
    a.enable_web_search_ = enable_web_search;
    a.context_strategy_ = context_strategy;
    a.created_at_ = created_at;
    a.updated_at_ = updated_at;
    // Carried over, not recomputed, so loading does not alter the hash. Call refresh_change_hash
    // to derive it from the fields.
    a.change_hash_ = std::move(change_hash);
    a.marketplace_id_ = std::move(marketplace_id);
    a.install_type_ = std::move(install_type);
    a.install_record_id_ = std::move(install_record_id);
    a.marketplace_version_number_ = marketplace_version_number;
    return a;
}

// ---------------------------------------------------------------------------------- changes

void Assistant::touch() {
    // The time goes first because compute_change_hash reads updated_at_. In the other order the
    // hash would be based on the previous time and would not match the object's own fields.
    updated_at_ = common::now();
    change_hash_ = compute_change_hash();
}

DomainResult<Assistant> Assistant::set_name(std::string_view name) && {
    // The check works on a local result, so a refused name leaves name_, updated_at_ and
    // change_hash_ as they were. The other validating setters follow the same pattern.
    auto checked = validate_name(name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    name_ = std::move(*checked);
    touch();
    // Inside an && method *this is still an lvalue, so std::move is needed to move the object into
    // the result instead of copying it.
    return std::move(*this);
}

DomainResult<Assistant> Assistant::set_description(const std::optional<std::string>& description) && {
    // Passing nullopt is how a caller asks for no description; the validated optional then
    // replaces the old one whole.
    auto checked = validate_description(description);
    if (!checked) return std::unexpected(std::move(checked.error()));
    description_ = std::move(*checked);
    touch();
    return std::move(*this);
}

Assistant Assistant::set_prompt(LocalPromptId prompt_id, std::optional<VersionId> version_id) && {
    prompt_id_ = std::move(prompt_id);
    // Overwritten even when version_id is empty, so a version that belonged to the previous prompt
    // cannot stay behind with the new one.
    prompt_version_id_ = std::move(version_id);
    // Drops the flow to keep the rule that create and from_stored enforce. An assistant linked to
    // a flow and given a prompt ends with the prompt alone, so this setter needs no error result.
    flow_id_.reset();
    touch();
    return std::move(*this);
}

Assistant Assistant::set_flow(FlowId flow_id) && {
    flow_id_ = std::move(flow_id);
    // The mirror of set_prompt: the prompt goes together with its version, since the version has
    // no meaning without it.
    prompt_id_.reset();
    prompt_version_id_.reset();
    touch();
    return std::move(*this);
}

Assistant Assistant::clear_prompt() && {
    // Leaves flow_id_ alone; clear_all_references drops both kinds of link.
    prompt_id_.reset();
    prompt_version_id_.reset();
    touch();
    return std::move(*this);
}

Assistant Assistant::clear_flow() && {
    flow_id_.reset();
    touch();
    return std::move(*this);
}

// Clears the three link fields under a single touch(), so the time and the hash are renewed once.
Assistant Assistant::clear_all_references() && {
    prompt_id_.reset();
    prompt_version_id_.reset();
    flow_id_.reset();
    touch();
    return std::move(*this);
}

Assistant Assistant::set_model(std::optional<std::string> model) && {
    model_ = std::move(model);
    touch();
    return std::move(*this);
}

DomainResult<Assistant> Assistant::set_system_prompt(const std::optional<std::string>& system_prompt) && {
    auto checked = validate_system_prompt(system_prompt);
    if (!checked) return std::unexpected(std::move(checked.error()));
    system_prompt_ = std::move(*checked);
    touch();
    return std::move(*this);
}

DomainResult<Assistant> Assistant::set_temperature(std::optional<double> temperature) && {
    // An empty optional skips the check and clears the setting. Otherwise Temperature::create is
    // called only for its verdict: the value it builds is discarded and the plain double is
    // stored.
    if (temperature) {
        if (auto checked = Temperature::create(*temperature); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    temperature_ = temperature;
    touch();
    return std::move(*this);
}

DomainResult<Assistant> Assistant::set_max_tokens(std::optional<std::uint32_t> max_tokens) && {
    // Same scheme as set_temperature, with MaxTokens deciding whether the number is acceptable.
    if (max_tokens) {
        if (auto checked = MaxTokens::create(*max_tokens); !checked) return std::unexpected(std::move(checked.error()));
    }
    max_tokens_ = max_tokens;
    touch();
    return std::move(*this);
}

Assistant Assistant::set_favorite(bool is_favorite) && {
    // There is no comparison with the old value: setting the same flag again still renews the
    // time. The two update_ methods below behave alike.
    is_favorite_ = is_favorite;
    touch();
    return std::move(*this);
}

Assistant Assistant::update_web_search(bool enabled) && {
    enable_web_search_ = enabled;
    touch();
    return std::move(*this);
}

Assistant Assistant::update_context_injection(bool enabled) && {
    enable_context_injection_ = enabled;
    touch();
    return std::move(*this);
}

Assistant Assistant::set_context_strategy(ContextStrategyConfig config) && {
    context_strategy_ = config;
    touch();
    return std::move(*this);
}

Assistant Assistant::set_install_type(std::optional<std::string> install_type) && {
    install_type_ = std::move(install_type);
    updated_at_ = common::now();  // the install type is not part of the change hash
    return std::move(*this);
}

Assistant Assistant::set_marketplace_version_number(std::int64_t number) && {
    marketplace_version_number_ = number;
    // The number itself is not fed to the hash; the hash is renewed through the new updated_at_.
    touch();
    return std::move(*this);
}

Assistant Assistant::refresh_change_hash() && {
    // Unlike touch(), this keeps updated_at_, so the hash is brought into line with the current
    // fields without marking the assistant as changed now.
    change_hash_ = compute_change_hash();
    return std::move(*this);
}

// ------------------------------------------------------------------------------ change hash

std::string Assistant::generate_change_hash(
    const LocalAssistantId& id, std::string_view name, const std::optional<std::string>& description,
    const std::optional<LocalPromptId>& prompt_id, const std::optional<VersionId>& prompt_version_id,
    const std::optional<FlowId>& flow_id, const std::optional<std::string>& model,
    const std::optional<std::string>& system_prompt, std::optional<double> temperature,
    std::optional<std::uint32_t> max_tokens, bool is_default, bool is_favorite, bool enable_context_injection,
    bool enable_web_search, const ContextStrategyConfig& context_strategy, common::Timestamp updated_at) {
    // The order of the feeds is part of the result. Reordering them, or adding or removing one,
    // gives unchanged assistants a different hash from the one already stored with them. The
    // creation time and the four marketplace fields are left out. As id and updated_at are
    // included, two assistants with the same content do not share the same input.
    common::ChangeHasher h;
    h.text(id.as_str()).text(name).optional_text(description);
    feed_optional_id(h, prompt_id);
    feed_optional_id(h, prompt_version_id);
    feed_optional_id(h, flow_id);
    h.optional_text(model).optional_text(system_prompt);
    h.optional(temperature, [](common::ChangeHasher& hh, double t) { hh.f64(t); });
    h.optional(max_tokens, [](common::ChangeHasher& hh, std::uint32_t n) { hh.u32(n); });
    h.boolean(is_default).boolean(is_favorite).boolean(enable_context_injection).boolean(enable_web_search);
    // The strategy enters as its JSON text, so a change in how that JSON is written also changes
    // the hash.
    h.text(to_compact_json(context_strategy));
    h.time(updated_at);
    return h.hex();
}

std::string Assistant::compute_change_hash() const {
    // Passes the current members, so the result is only as fresh as they are; callers finish their
    // assignments first.
    return generate_change_hash(id_, name_, description_, prompt_id_, prompt_version_id_, flow_id_, model_,
                                system_prompt_, temperature_, max_tokens_, is_default_, is_favorite_,
                                enable_context_injection_, enable_web_search_, context_strategy_, updated_at_);
}

// ------------------------------------------------------------------------------------- JSON

void to_json(nlohmann::ordered_json& j, const Assistant& a) {
    using json_support::nullable;
    using json_support::nullable_id;
    // Discards whatever j held. An ordered_json object keeps insertion order, so the assignments
    // below fix the order of the keys in the output.
    j = nlohmann::ordered_json::object();
    j["id"] = a.id().as_str();
    j["name"] = a.name();
    j["description"] = nullable(a.description());
    j["prompt_id"] = nullable_id(a.prompt_id());
    j["prompt_version_id"] = nullable_id(a.prompt_version_id());
    j["flow_id"] = nullable_id(a.flow_id());
    j["model"] = nullable(a.model());
    j["system_prompt"] = nullable(a.system_prompt());
    j["temperature"] = nullable(a.temperature());
    j["max_tokens"] = nullable(a.max_tokens());
    j["is_default"] = a.is_default();
    j["is_favorite"] = a.is_favorite();
    j["enable_context_injection"] = a.enable_context_injection();
    j["enable_web_search"] = a.enable_web_search();
    // Converted by the strategy type's own to_json, which nlohmann finds by argument type.
    j["context_strategy"] = a.context_strategy();
    j["created_at"] = common::format_json_time(a.created_at());
    j["updated_at"] = common::format_json_time(a.updated_at());
    j["change_hash"] = a.change_hash();
    j["marketplace_id"] = nullable(a.marketplace_id());
    j["install_type"] = nullable(a.install_type());
    j["install_record_id"] = nullable(a.install_record_id());
    j["marketplace_version_number"] = nullable(a.marketplace_version_number());
}

std::optional<common::json::Error> read_json(const common::json::Value& v, Assistant& out) {
    // Reads the same 22 keys that to_json writes, straight into the private fields. The 12
    // optional ones are those written through nullable or nullable_id; the other 10 are required.
    // A key renamed or added on one side must be changed on the other. The change hash is taken
    // from the JSON, not recomputed.
    return common::json::ObjectReader(v, "Assistant")
        .required("id", out.id_)
        .required("name", out.name_)
        .optional("description", out.description_)
        .optional("prompt_id", out.prompt_id_)
        .optional("prompt_version_id", out.prompt_version_id_)
        .optional("flow_id", out.flow_id_)
        .optional("model", out.model_)
        .optional("system_prompt", out.system_prompt_)
        .optional("temperature", out.temperature_)
        .optional("max_tokens", out.max_tokens_)
        .required("is_default", out.is_default_)
        .required("is_favorite", out.is_favorite_)
        .required("enable_context_injection", out.enable_context_injection_)
        .required("enable_web_search", out.enable_web_search_)
        .required("context_strategy", out.context_strategy_)
        .required("created_at", out.created_at_)
        .required("updated_at", out.updated_at_)
        .required("change_hash", out.change_hash_)
        .optional("marketplace_id", out.marketplace_id_)
        .optional("install_type", out.install_type_)
        .optional("install_record_id", out.install_record_id_)
        .optional("marketplace_version_number", out.marketplace_version_number_)
        .finish();
}

}  // namespace lanternix::domain
