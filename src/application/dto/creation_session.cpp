#include "application/dto/creation_session.hpp"

#include "common/time.hpp"

namespace lanternix::application::dto {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

CollectedInfoDto CollectedInfoDto::from(const domain::CollectedInfo& info) {
    CollectedInfoDto d;
    d.name = info.name;
    d.role = info.role;
    d.specialization = info.specialization;
    if (info.tone) d.tone = info.tone->display();
    d.language = info.language;
    return d;
}

CreationMessageDto CreationMessageDto::from(const domain::CreationMessage& message) {
    return CreationMessageDto{message.id, std::string(domain::to_string(message.role)), message.content,
                              common::format_store_time(message.timestamp)};
}

CreationProgress CreationProgress::from_session(const domain::CreationSession& session) {
    const auto& info = session.collected_info;
    CreationProgress p;
    if (info.name) p.collected.emplace_back("name");
    if (info.role) p.collected.emplace_back("role");
    if (info.specialization) p.collected.emplace_back("specialization");
    if (info.tone) p.collected.emplace_back("tone");
    if (info.language) p.collected.emplace_back("language");
    if (!info.name) p.pending.emplace_back("name");
    if (!info.role) p.pending.emplace_back("role");

    const unsigned optional_facts = (info.specialization ? 1u : 0u) + (info.tone ? 1u : 0u) + (info.language ? 1u : 0u);
    const unsigned percent = (info.name ? 40u : 0u) + (info.role ? 40u : 0u) + 20u * optional_facts / 3u;
    p.percent_complete = static_cast<std::uint8_t>(percent);
    p.current_state = std::string(domain::to_string(session.state));
    return p;
}

CreationSessionDto CreationSessionDto::from(const domain::CreationSession& session) {
    CreationSessionDto d;
    d.id = session.id;
    d.state = std::string(domain::to_string(session.state));
    d.collected_info = CollectedInfoDto::from(session.collected_info);
    d.messages.reserve(session.messages.size());
    for (const auto& m : session.messages) d.messages.push_back(CreationMessageDto::from(m));
    d.progress = CreationProgress::from_session(session);
    d.created_at = common::format_store_time(session.created_at);
    d.updated_at = common::format_store_time(session.updated_at);
    return d;
}

void to_json(nlohmann::ordered_json& j, const CollectedInfoDto& d) {
    j = nlohmann::ordered_json::object();
    j["name"] = text_or_null(d.name);
    j["role"] = text_or_null(d.role);
    j["specialization"] = text_or_null(d.specialization);
    j["tone"] = text_or_null(d.tone);
    j["language"] = text_or_null(d.language);
}

void to_json(nlohmann::ordered_json& j, const CreationMessageDto& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["role"] = d.role;
    j["content"] = d.content;
    j["timestamp"] = d.timestamp;
}

void to_json(nlohmann::ordered_json& j, const CreationProgress& d) {
    j = nlohmann::ordered_json::object();
    j["collected"] = d.collected;
    j["pending"] = d.pending;
    j["percentComplete"] = static_cast<unsigned>(d.percent_complete);
    j["currentState"] = d.current_state;
}

void to_json(nlohmann::ordered_json& j, const CreationSessionDto& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["state"] = d.state;
    j["collectedInfo"] = d.collected_info;
    j["messages"] = d.messages;
    j["progress"] = d.progress;
    j["createdAt"] = d.created_at;
    j["updatedAt"] = d.updated_at;
}

void to_json(nlohmann::ordered_json& j, const CreatedAssistantResult& d) {
    j = nlohmann::ordered_json::object();
    j["assistantId"] = d.assistant_id;
    j["name"] = d.name;
    j["description"] = text_or_null(d.description);
}

std::optional<common::json::Error> read_json(const common::json::Value& v, UpdateCollectedInfoInput& out) {
    return common::json::ObjectReader(v, "UpdateCollectedInfoInput")
        .optional("name", out.name)
        .optional("role", out.role)
        .optional("specialization", out.specialization)
        .optional("tone", out.tone)
        .optional("language", out.language)
        .finish();
}

}  // namespace lanternix::application::dto
