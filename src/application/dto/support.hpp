/*
 * Defines two flat records and the role enum, along with the compile-time tables that tie them to
 * their written names. The static from functions build the records from domain entities taken by
 * value. The tables are kept by hand, so a new member needs its own entry in fields() to be part
 * of the description.
 */
#pragma once
// The support chat's records sent to the interface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "domain/entities/support.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

enum class SupportMessageRoleDto { User, Assistant, System };

// Written as "user", "assistant", "system".
constexpr auto enum_texts(SupportMessageRoleDto) {
    using enum SupportMessageRoleDto;
    // A new role needs a pair here and a case in the switch of SupportMessageDto::from, which
    // would otherwise leave such a message as User.
    return std::array{record::EnumText{User, "user"}, record::EnumText{Assistant, "assistant"},
                      record::EnumText{System, "system"}};
}

struct SupportMessageDto {
    std::string id;
    std::string session_id;
    SupportMessageRoleDto role = SupportMessageRoleDto::User;
    std::string content;
    // RFC 3339 with "+00:00".
    std::string created_at;

    // Takes the message by value so that its texts can be moved out: a caller that passes
    // std::move saves the copies, one that passes a named object keeps its own.
    static SupportMessageDto from(domain::SupportMessage message);
    bool operator==(const SupportMessageDto&) const = default;

    static constexpr std::string_view kRecordName = "SupportMessageDto";
    static constexpr auto fields() {
        using R = SupportMessageDto;
        // The quoted names are what the interface sees: session_id goes out as "sessionId", and
        // renaming the C++ member leaves that unchanged.
        return record::fields(record::field("id", &R::id), record::field("sessionId", &R::session_id),
                              record::field("role", &R::role), record::field("content", &R::content),
                              record::field("createdAt", &R::created_at));
    }
};

struct SupportSessionDto {
    std::string id;
    std::optional<std::string> title;
    std::string created_at;
    std::string updated_at;
    // The session record carries no count: always 0.
    std::uint32_t message_count = 0;

    static SupportSessionDto from(domain::SupportSession session);
    bool operator==(const SupportSessionDto&) const = default;

    // "title" is written as null when absent.
    static constexpr std::string_view kRecordName = "SupportSessionDto";
    static constexpr auto fields() {
        using R = SupportSessionDto;
        return record::fields(record::field("id", &R::id), record::field("title", &R::title, record::Empty::Null),
                              record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at),
                              record::field("messageCount", &R::message_count));
    }
};

// "user", "assistant", "system".
std::string_view to_string(SupportMessageRoleDto role);

}  // namespace lanternix::application::dto
