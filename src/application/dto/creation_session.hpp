#pragma once
// Records of the guided creation sent to and read from the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "domain/entities/creation_session.hpp"

namespace lanternix::application::dto {

struct CollectedInfoDto {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    // The tone's display text.
    std::optional<std::string> tone;
    std::optional<std::string> language;

    static CollectedInfoDto from(const domain::CollectedInfo& info);
    bool operator==(const CollectedInfoDto&) const = default;
};

struct CreationMessageDto {
    std::string id;
    std::string role;
    std::string content;
    // RFC 3339 with "+00:00".
    std::string timestamp;

    static CreationMessageDto from(const domain::CreationMessage& message);
    bool operator==(const CreationMessageDto&) const = default;
};

struct CreationProgress {
    std::vector<std::string> collected;
    std::vector<std::string> pending;
    std::uint8_t percent_complete = 0;
    std::string current_state;

    // 40 for the name, 40 for the role, floor(20 * k / 3) for k of specialisation, tone and language.
    static CreationProgress from_session(const domain::CreationSession& session);
    bool operator==(const CreationProgress&) const = default;
};

struct CreationSessionDto {
    std::string id;
    std::string state;
    CollectedInfoDto collected_info;
    std::vector<CreationMessageDto> messages;
    CreationProgress progress;
    std::string created_at;
    std::string updated_at;

    static CreationSessionDto from(const domain::CreationSession& session);
    bool operator==(const CreationSessionDto&) const = default;
};

struct CreatedAssistantResult {
    std::string assistant_id;
    std::string name;
    std::optional<std::string> description;

    bool operator==(const CreatedAssistantResult&) const = default;
};

// The facts as the interface sends them when the user edits them.
struct UpdateCollectedInfoInput {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    std::optional<std::string> tone;
    std::optional<std::string> language;

    bool operator==(const UpdateCollectedInfoInput&) const = default;
};

// Every member always written; an absent text as null.
void to_json(nlohmann::ordered_json& j, const CollectedInfoDto& d);
void to_json(nlohmann::ordered_json& j, const CreationMessageDto& d);
void to_json(nlohmann::ordered_json& j, const CreationProgress& d);
void to_json(nlohmann::ordered_json& j, const CreationSessionDto& d);
void to_json(nlohmann::ordered_json& j, const CreatedAssistantResult& d);

std::optional<common::json::Error> read_json(const common::json::Value& v, UpdateCollectedInfoInput& out);

}  // namespace lanternix::application::dto
