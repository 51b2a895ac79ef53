/*
 * Converts the guided creation's domain objects into the interface's records. The session
 * conversion builds on the other three: it converts the facts and each message, and works out the
 * progress from the same session, so the parts agree with each other.
 */
#include "application/dto/creation_session.hpp"

#include "common/time.hpp"

namespace lanternix::application::dto {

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
    // Only the name and the role are ever pending; the optional facts show up once collected, so
    // this list is empty from 80 percent on.
    if (!info.name) p.pending.emplace_back("name");
    if (!info.role) p.pending.emplace_back("role");

    const unsigned optional_facts = (info.specialization ? 1u : 0u) + (info.tone ? 1u : 0u) + (info.language ? 1u : 0u);
    // Multiplying before dividing keeps the integer result: two optional facts give 40 / 3 = 13,
    // where 2 / 3 first would give 0. Name, role and tone make 40 + 40 + 6 = 86, and all five make
    // 100, so the value fits the byte.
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
    // One allocation for all messages, which keep the session's order.
    d.messages.reserve(session.messages.size());
    for (const auto& m : session.messages) d.messages.push_back(CreationMessageDto::from(m));
    d.progress = CreationProgress::from_session(session);
    d.created_at = common::format_store_time(session.created_at);
    d.updated_at = common::format_store_time(session.updated_at);
    return d;
}

}  // namespace lanternix::application::dto
