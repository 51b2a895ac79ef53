/*
 * Turns the facts gathered in a guided chat into the input for a new assistant, and builds the
 * messages and session that carry that chat. CollectedInfo is the hub: its role is the one fact
 * that both building the input and completing the session depend on, and the limit check runs the
 * same template on a copy, so it measures the text the creation would produce. Messages and
 * sessions carry a hash over their id, some of their fields and a time. The session's mutators
 * refresh the time and then the hash, while a direct write to its members leaves both as they
 * were.
 */
#include "domain/entities/creation_session.hpp"

#include "common/ids.hpp"
#include "common/siphash.hpp"
#include "common/utf8.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/unicode_case.hpp"

namespace lanternix::domain {
namespace {

// The role's words (split at runs of white space) with the first character of each upper-cased.
std::string name_from_role(std::string_view role) {
    // Only the first character of a word changes and the rest keeps its case: "  senior  iOS
    // developer" gives "Senior IOS Developer". An empty or all-blank role gives an empty name.
    std::string name;
    std::size_t pos = 0;
    while (pos < role.size()) {
        std::size_t next = pos;
        const char32_t cp = common::utf8::decode_next(role, next);
        if (common::utf8::is_white_space(cp)) {
            pos = next;
            continue;
        }
        // Start of a word: find its end.
        std::size_t end = next;
        // `end` moves on only after a character proves not to be white space, so it stops at the
        // byte where the space begins, also when characters take several bytes.
        while (end < role.size()) {
            std::size_t after = end;
            if (common::utf8::is_white_space(common::utf8::decode_next(role, after))) break;
            end = after;
        }
        if (!name.empty()) name += ' ';
        name += to_upper_full(role.substr(pos, next - pos));
        name += role.substr(next, end - next);
        pos = end;
    }
    return name;
}

}  // namespace

// The text is not trimmed before the comparison: "FRIENDLY" is the named tone, while " friendly"
// with its leading space becomes Custom.
TonePreference TonePreference::from_str(std::string_view text) {
    const auto lower = to_lower_full(text);
    if (lower == "professional") return professional();
    if (lower == "friendly") return friendly();
    if (lower == "technical") return technical();
    if (lower == "encouraging") return encouraging();
    return custom(std::string(text));
}

// For the named tones this is the word from_str recognises, so the text reads back as the same
// tone. A Custom tone whose text is one of those words reads back as the named one.
std::string TonePreference::display() const {
    switch (kind_) {
        case Kind::Professional: return "professional";
        case Kind::Friendly: return "friendly";
        case Kind::Technical: return "technical";
        case Kind::Encouraging: return "encouraging";
        case Kind::Custom: return custom_;
    }
    return custom_;
}

std::string TonePreference::style_text() const {
    switch (kind_) {
        case Kind::Professional: return "Professional and formal";
        case Kind::Friendly: return "Friendly and conversational";
        case Kind::Technical: return "Technical and precise";
        case Kind::Encouraging: return "Encouraging and supportive";
        case Kind::Custom: return custom_;
    }
    return custom_;
}

// These words also feed the session's hash, so changing one changes the hash of sessions in that
// state.
std::string_view to_string(CollectionState state) {
    switch (state) {
        case CollectionState::Greeting: return "greeting";
        case CollectionState::CollectingName: return "collecting-name";
        case CollectionState::CollectingRole: return "collecting-role";
        case CollectionState::CollectingSpecialization: return "collecting-specialization";
        case CollectionState::CollectingTone: return "collecting-tone";
        case CollectionState::CollectingLanguage: return "collecting-language";
        case CollectionState::Confirming: return "confirming";
        case CollectionState::Creating: return "creating";
        case CollectionState::Complete: return "complete";
    }
    return "greeting";
}

std::string_view to_string(CreationRole role) {
    switch (role) {
        case CreationRole::User: return "user";
        case CreationRole::Agent: return "agent";
        case CreationRole::System: return "system";
    }
    return "user";
}

// Presence alone counts here: a role that is set but empty is not reported as missing.
std::vector<std::string> CollectedInfo::missing_required() const {
    if (!role) return {"role"};
    return {};
}

DomainResult<AssistantInput> CollectedInfo::to_assistant_input() const {
    if (!role) return std::unexpected(DomainError::invalid_input("role", "Role is required"));
    const std::string& r = *role;

    AssistantInput input;
    // Only an absent name is derived from the role. With role "data analyst" and specialization
    // "SQL" the name is "Data Analyst" and the description "data analyst - SQL".
    input.name = name ? *name : name_from_role(r);
    input.description = specialization ? r + " - " + *specialization : r;

    std::string prompt;
    // The lambda appends to `prompt` by reference, so the prompt may be moved out only after the
    // last line is written.
    auto line = [&prompt](std::string_view text) {
        prompt += text;
        prompt += '\n';
    };
    line("# Role");
    line("You are " + r + ".");
    if (specialization) line("Your area of expertise is " + *specialization + ".");
    line("");
    line("# Task");
    line("Your primary responsibilities are:");
    line("- Assist users with tasks related to your role as " + r);
    if (specialization) line("- Provide expert guidance on " + *specialization);
    line("- Answer questions clearly and accurately");
    line("- Provide practical, actionable advice");
    line("");
    line("# Context");
    if (tone) line("Communication style: " + tone->style_text());
    if (language) line("Response language: " + *language);
    line("");
    line("# Guidelines");
    line("- Be helpful, accurate, and thorough");
    line("- If you don't know something, say so");
    line("- Provide examples when helpful");
    line("- Ask clarifying questions if the request is ambiguous");

    if (!common::utf8::trim(prompt).empty()) input.system_prompt = std::move(prompt);
    return input;
}

std::optional<DomainError> CollectedInfo::check_assistant_limits() const {
    if (name && !common::utf8::trim(*name).empty()) {
        if (auto checked = Assistant::validate_name(*name); !checked) return std::move(checked).error();
    }
    CollectedInfo at_least = *this;
    // An empty role keeps to_assistant_input from failing and adds no length of its own. With only
    // the specialization "tax law" the description is " - tax law", 10 characters; a role
    // collected later can only lengthen it.
    if (!at_least.role) at_least.role.emplace();
    auto input = at_least.to_assistant_input();
    if (!input) return std::move(input).error();
    if (auto checked = Assistant::validate_description(input->description); !checked) {
        return std::move(checked).error();
    }
    if (auto checked = Assistant::validate_system_prompt(input->system_prompt); !checked) {
        return std::move(checked).error();
    }
    return std::nullopt;
}

// Goes through with_id under a fresh ULID, so both ways of building a message apply the same
// content check.
DomainResult<CreationMessage> CreationMessage::create(CreationRole role, std::string content) {
    return with_id(common::new_ulid(), role, std::move(content));
}

DomainResult<CreationMessage> CreationMessage::with_id(std::string id, CreationRole role, std::string content) {
    // What the user (or the system) writes holds at most 100,000 bytes. The model's answer is kept
    // whole: it is bounded as an answer, by the bound on what a server may send (the streamed body's,
    // or the whole body's), not as input.
    if (role != CreationRole::Agent) {
        if (auto ok = check_session_message_content(content); !ok) return std::unexpected(std::move(ok.error()));
    }
    const auto timestamp = common::now();
    // The hash has to be taken before the return moves `id` and `content` away, and from the same
    // timestamp that the message stores.
    auto hash = generate_change_hash(id, role, content, timestamp);
    return CreationMessage{std::move(id), role, std::move(content), timestamp, std::move(hash)};
}

std::string CreationMessage::generate_change_hash(std::string_view id, CreationRole role, std::string_view content,
                                                  common::Timestamp timestamp) {
    common::ChangeHasher h;
    h.text(id).text(to_string(role)).text(content).time(timestamp);
    return h.hex();
}

// One reading of the clock serves both times and the hash, so a new session's created_at equals
// its updated_at.
CreationSession CreationSession::create(std::optional<std::string> locale) {
    const auto now = common::now();
    CreationSession s;
    s.id = common::new_ulid();
    s.locale = std::move(locale);
    s.created_at = now;
    s.updated_at = now;
    s.change_hash = generate_change_hash(s.id, s.state, s.collected_info, now);
    return s;
}

void CreationSession::add_message(CreationMessage message) {
    append_keeping_newest(messages, std::move(message));
    updated_at = common::now();
    // Comes last because the hash covers updated_at. The message itself is not hashed, so adding
    // one shows in the hash only through the new time.
    change_hash = generate_change_hash(id, state, collected_info, updated_at);
}

DomainResult<void> CreationSession::set_state(CollectionState new_state) {
    // The refusal comes before any assignment, so a failed call leaves state, time and hash
    // untouched. Other moves are accepted in any order, backward ones included.
    if (new_state == CollectionState::Complete && !collected_info.role) {
        return std::unexpected(DomainError::business_rule("Cannot complete session: missing required information"));
    }
    state = new_state;
    updated_at = common::now();
    change_hash = generate_change_hash(id, state, collected_info, updated_at);
    return {};
}

std::string CreationSession::generate_change_hash(std::string_view id, CollectionState state, const CollectedInfo& info,
                                                  common::Timestamp updated_at) {
    common::ChangeHasher h;
    // Of the collected facts only name and role are hashed directly; a change to specialization,
    // tone or language shows only through a newer updated_at.
    h.text(id).text(to_string(state)).optional_text(info.name).optional_text(info.role).time(updated_at);
    return h.hex();
}

}  // namespace lanternix::domain
