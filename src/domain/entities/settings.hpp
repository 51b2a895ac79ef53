#pragma once
// The settings of one user, the checked values they are built from, and their portable export.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "common/time.hpp"
#include "error.hpp"

namespace lanternix::domain {

// A provider-side assistant id: trimmed, at least 10 bytes, beginning with "asst_".
class AssistantId {
public:
    static DomainResult<AssistantId> create(std::string_view text);
    const std::string& as_str() const { return value_; }
    bool operator==(const AssistantId&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const AssistantId& id) { return os << id.value_; }

private:
    explicit AssistantId(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

// A provider-side prompt id: trimmed, at least 10 bytes, beginning with "prompt_".
class PromptId {
public:
    static DomainResult<PromptId> create(std::string_view text);
    const std::string& as_str() const { return value_; }
    bool operator==(const PromptId&) const = default;

private:
    explicit PromptId(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

// A sampling temperature from 0 to 2, both included.
class Temperature {
public:
    static constexpr double kMin = 0.0;
    static constexpr double kMax = 2.0;
    static DomainResult<Temperature> create(double value);
    double value() const { return value_; }
    bool operator==(const Temperature&) const = default;

private:
    explicit Temperature(double value) : value_(value) {}
    double value_;
};

// An output-token limit from 256 to 16384, both included.
class MaxTokens {
public:
    static constexpr std::uint32_t kMin = 256;
    static constexpr std::uint32_t kMax = 16384;
    static DomainResult<MaxTokens> create(std::uint32_t value);
    std::uint32_t value() const { return value_; }
    bool operator==(const MaxTokens&) const = default;

private:
    explicit MaxTokens(std::uint32_t value) : value_(value) {}
    std::uint32_t value_;
};

// The settings row as one portable object: the export's answer and the import's argument. Every
// member is written, an absent one as null; snake_case keys.
struct SettingsExport {
    std::optional<std::string> prompt_id;
    std::optional<std::string> assistant_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;
    std::uint32_t version = 1;

    bool operator==(const SettingsExport&) const = default;

    static constexpr std::string_view kRecordName = "SettingsExport";
    static constexpr auto fields() {
        namespace record = common::record;
        using R = SettingsExport;
        constexpr auto null = record::Empty::Null;
        return record::fields(
            record::field("prompt_id", &R::prompt_id, null), record::field("assistant_id", &R::assistant_id, null),
            record::field("model", &R::model, null), record::field("system_prompt", &R::system_prompt, null),
            record::field("temperature", &R::temperature, null), record::field("max_tokens", &R::max_tokens, null),
            record::field("updated_at", &R::updated_at), record::field("change_hash", &R::change_hash, null),
            record::field("version", &R::version));
    }
};

struct Settings {
    std::optional<AssistantId> assistant_id;
    std::optional<PromptId> prompt_id;
    std::optional<std::string> system_prompt;
    std::optional<Temperature> temperature;
    std::optional<MaxTokens> max_tokens;
    std::optional<bool> show_test_panels;
    std::optional<std::string> display_name;
    std::optional<std::string> locale;
    std::optional<std::string> model;
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;

    // Trims the text; blank or absent clears it. Leaves `updated_at` and `change_hash` alone (the
    // store stamps them when it writes).
    Settings set_system_prompt(const std::optional<std::string>& system_prompt) &&;
    SettingsExport to_export() const;

    bool operator==(const Settings&) const = default;
};

}  // namespace lanternix::domain
