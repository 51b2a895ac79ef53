#pragma once
// The model client interface. A plain answer comes back whole; a streamed answer is a sequence of
// typed items that the consumer pulls one at a time, in the order the model produced them:
//
//   Text             a piece of answer text
//   ToolCallRequest  a finished function call (tool-capable streams)
//   SegmentComplete  one response of a tool-capable stream is over; continue with its id
//   Completion       the text stream's last item: the response id and the complete answer
//
// A failure is an item too, and always the last one. Streams are pulled on the consumer's worker
// thread, can be handed to another thread between items, and stop reading the body when dropped or
// when the stop token given to the call that made them is triggered.

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"

namespace lanternix::domain {

class StreamItem {
public:
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct ToolCallRequest {
        std::string call_id;
        std::string name;
        std::string arguments;  // the JSON text of the arguments as the model wrote it
        bool operator==(const ToolCallRequest&) const = default;
    };
    struct SegmentComplete {
        std::string response_id;
        std::string text;
        bool operator==(const SegmentComplete&) const = default;
    };
    struct Completion {
        std::string response_id;
        std::string text;  // wins over the concatenated Text items
        bool operator==(const Completion&) const = default;
    };
    using Variant = std::variant<Text, ToolCallRequest, SegmentComplete, Completion>;

    StreamItem(Variant v) : value_(std::move(v)) {}          // NOLINT(google-explicit-constructor)
    StreamItem(Text v) : value_(std::move(v)) {}             // NOLINT(google-explicit-constructor)
    StreamItem(ToolCallRequest v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    StreamItem(SegmentComplete v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    StreamItem(Completion v) : value_(std::move(v)) {}       // NOLINT(google-explicit-constructor)

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    bool operator==(const StreamItem&) const = default;

private:
    Variant value_;
};

using StreamItemResult = InfraResult<StreamItem>;

// A streamed model answer, read by one consumer at a time.
class ModelStream {
public:
    virtual ~ModelStream() = default;
    // Blocks until the next item is there; std::nullopt once the stream has ended (and on every
    // call after that).
    virtual std::optional<StreamItemResult> next() = 0;
};

using ModelStreamPtr = std::unique_ptr<ModelStream>;

// The prefix of the in-band completion text: "__COMPLETE_MESSAGE__:" + response id + ":" + text.
inline constexpr std::string_view kCompleteMessagePrefix = "__COMPLETE_MESSAGE__:";

// The in-band text form of a completion, for consumers that take the answer as plain texts.
std::string complete_message_text(const StreamItem::Completion& completion);

// Splits an in-band completion text back into its parts; std::nullopt for any other text. The
// response id ends at the first colon after the prefix (ids never hold one).
std::optional<StreamItem::Completion> parse_complete_message_text(std::string_view text);

// A plain answer: its text and the provider's id of the response.
struct ModelReply {
    std::string text;
    std::string response_id;
    bool operator==(const ModelReply&) const = default;
};

// The model endpoint. Shared between worker threads; every operation is synchronous and may be
// cancelled through its stop token.
class AIClient {
public:
    virtual ~AIClient() = default;

    // One answer. A given prompt id replaces the client's own for this call; no previous response
    // id starts a new chain.
    virtual InfraResult<ModelReply> send_message(std::string message, std::optional<std::string> previous_response_id,
                                                 std::optional<std::string> prompt_id, std::stop_token stop = {}) = 0;

    // The same request, streamed: Text items as they arrive, then one Completion.
    virtual InfraResult<ModelStreamPtr> stream_message(std::string message,
                                                       std::optional<std::string> previous_response_id,
                                                       std::optional<std::string> prompt_id,
                                                       std::stop_token stop = {}) = 0;

    // True when the endpoint lists its models, false when it refuses the sign-in (401).
    virtual InfraResult<bool> validate(std::stop_token stop = {}) = 0;

    virtual bool is_ready() const = 0;
};

}  // namespace lanternix::domain
