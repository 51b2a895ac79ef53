/*
 * Declares the records that carry a guided creation between the core and the interface. A session
 * record nests the collected facts, the messages and the progress, each filled by its own
 * conversion from the domain object. Each record lists its JSON names in `fields()`, paired with
 * member pointers, so a member missing from that list would not be part of the described record.
 * The update input goes the other way and has no conversion from the domain.
 */
#pragma once
// Records of the guided creation sent to and read from the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "domain/entities/creation_session.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

// The facts gathered so far; an absent member is one not yet known.
struct CollectedInfoDto {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    // The tone's display text.
    std::optional<std::string> tone;
    std::optional<std::string> language;

    static CollectedInfoDto from(const domain::CollectedInfo& info);
    bool operator==(const CollectedInfoDto&) const = default;

    // Every member always written; an absent text as null.
    static constexpr std::string_view kRecordName = "CollectedInfoDto";
    static constexpr auto fields() {
        using R = CollectedInfoDto;
        // Passed to all five fields, so the interface finds the same keys whether or not a fact is
        // known.
        constexpr auto null = record::Empty::Null;
        return record::fields(record::field("name", &R::name, null), record::field("role", &R::role, null),
                              record::field("specialization", &R::specialization, null),
                              record::field("tone", &R::tone, null), record::field("language", &R::language, null));
    }
};

// `from` fills this record by position, and all four members are strings: swapping two of them
// would still compile and would silently mix up their contents.
struct CreationMessageDto {
    std::string id;
    // The domain role as text, from `domain::to_string`.
    std::string role;
    std::string content;
    // RFC 3339 with "+00:00".
    std::string timestamp;

    static CreationMessageDto from(const domain::CreationMessage& message);
    bool operator==(const CreationMessageDto&) const = default;

    static constexpr std::string_view kRecordName = "CreationMessageDto";
    static constexpr auto fields() {
        using R = CreationMessageDto;
        return record::fields(record::field("id", &R::id), record::field("role", &R::role),
                              record::field("content", &R::content), record::field("timestamp", &R::timestamp));
    }
};

// Used in two ways: nested in the session record, and listed by itself in the event catalogue. A
// change to its fields therefore reaches both.
struct CreationProgress {
    // Names of known facts, always in the order name, role, specialization, tone, language,
    // whatever order they were learnt in.
    std::vector<std::string> collected;
    // Can hold "name" and "role" only; a missing optional fact is not reported here.
    std::vector<std::string> pending;
    // From 0 to 100. Name and role alone give 80, and one optional fact more gives 86.
    std::uint8_t percent_complete = 0;
    // The same text as the session record's `state`, since both come from the session's state.
    std::string current_state;

    // 40 for the name, 40 for the role, floor(20 * k / 3) for k of specialisation, tone and language.
    static CreationProgress from_session(const domain::CreationSession& session);
    bool operator==(const CreationProgress&) const = default;

    static constexpr std::string_view kRecordName = "CreationProgress";
    static constexpr auto fields() {
        using R = CreationProgress;
        return record::fields(record::field("collected", &R::collected), record::field("pending", &R::pending),
                              record::field("percentComplete", &R::percent_complete),
                              record::field("currentState", &R::current_state));
    }
};

// A whole session in one record, copied from the domain object, so later changes to the session do
// not show in it.
struct CreationSessionDto {
    std::string id;
    std::string state;
    CollectedInfoDto collected_info;
    // In the session's own order.
    std::vector<CreationMessageDto> messages;
    CreationProgress progress;
    // Both times are written by the same formatter as a message's timestamp.
    std::string created_at;
    std::string updated_at;

    static CreationSessionDto from(const domain::CreationSession& session);
    bool operator==(const CreationSessionDto&) const = default;

    static constexpr std::string_view kRecordName = "CreationSessionDto";
    static constexpr auto fields() {
        using R = CreationSessionDto;
        return record::fields(record::field("id", &R::id), record::field("state", &R::state),
                              record::field("collectedInfo", &R::collected_info),
                              record::field("messages", &R::messages), record::field("progress", &R::progress),
                              record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at));
    }
};

// What the interface is told about an assistant that was created; it is also an entry of the event
// catalogue.
struct CreatedAssistantResult {
    std::string assistant_id;
    std::string name;
    std::optional<std::string> description;

    bool operator==(const CreatedAssistantResult&) const = default;

    // "description" is written as null when absent.
    static constexpr std::string_view kRecordName = "CreatedAssistantResult";
    static constexpr auto fields() {
        using R = CreatedAssistantResult;
        return record::fields(record::field("assistantId", &R::assistant_id), record::field("name", &R::name),
                              record::field("description", &R::description, record::Empty::Null));
    }
};

// The facts as the interface sends them when the user edits them.
struct UpdateCollectedInfoInput {
    // Each fact is optional, so an input may carry just some of them.
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    // Plain text here, whereas the domain holds a typed tone; this record does not check the
    // value.
    std::optional<std::string> tone;
    std::optional<std::string> language;

    bool operator==(const UpdateCollectedInfoInput&) const = default;

    static constexpr std::string_view kRecordName = "UpdateCollectedInfoInput";
    // No `Empty::Null` here, unlike in `CollectedInfoDto`: an absent fact is left out when the
    // record is written, not sent as null.
    static constexpr auto fields() {
        using R = UpdateCollectedInfoInput;
        return record::fields(record::field("name", &R::name), record::field("role", &R::role),
                              record::field("specialization", &R::specialization), record::field("tone", &R::tone),
                              record::field("language", &R::language));
    }
};

}  // namespace lanternix::application::dto
