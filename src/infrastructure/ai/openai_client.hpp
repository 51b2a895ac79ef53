#pragma once
// The model client: requests in the format of the Responses API to the model proxy, over the
// shared authenticated HTTP client (whose middleware adds the signed-in user's token for the
// proxy's host; this client sets no header of its own).
//
// Every feature builds its own adapter with the options it wants and drops it afterwards; an
// adapter never changes after construction and may be used from many threads at once.
// Conversations are chained on the provider's side: each request may name the response it
// continues ("previous_response_id") and asks the provider to store the answer ("store": true).
//
// Request bodies are JSON objects with their members in ascending order of the keys; "model",
// "input", "stream" and "store" are always there, the others only when the operation sends them
// and they have a value.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/services/ai_client.hpp"
#include "error.hpp"
#include "infrastructure/ai/types.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::ai {

inline constexpr std::string_view kDefaultModel = "gpt-4o";

// How the provider fits a chained context that has outgrown the model's window: not at all (the
// request carries no "truncation" member), or by dropping the chain's oldest input items
// ("truncation": "auto"), the request's own input, the newest, kept whole.
enum class ContextTruncation : std::uint8_t { Disabled, Auto };

class OpenAIClientAdapter final : public domain::AIClient {
public:
    // Reads OPENAI_API_BASE (when set and valid UTF-8, used unchanged; else the model proxy's
    // fixed address).
    OpenAIClientAdapter(http::ResilientHttpClient client, std::optional<std::string> prompt_id = std::nullopt,
                        std::optional<std::string> model = std::nullopt,
                        std::optional<std::string> instructions = std::nullopt,
                        std::optional<double> temperature = std::nullopt,
                        std::optional<std::uint32_t> max_output_tokens = std::nullopt,
                        ContextTruncation truncation = ContextTruncation::Disabled);

    // ---- AIClient
    InfraResult<domain::ModelReply> send_message(std::string message, std::optional<std::string> previous_response_id,
                                                 std::optional<std::string> prompt_id,
                                                 std::stop_token stop = {}) override;
    InfraResult<domain::ModelStreamPtr> stream_message(std::string message,
                                                       std::optional<std::string> previous_response_id,
                                                       std::optional<std::string> prompt_id,
                                                       std::stop_token stop = {}) override;
    InfraResult<bool> validate(std::stop_token stop = {}) override;
    bool is_ready() const override { return true; }

    // ---- the tool loops' operations
    // One answer to a message, with tools offered; the caller looks for function calls in it.
    InfraResult<Response> send_message_with_tools(std::string message, std::vector<ToolDefinition> tools,
                                                  std::optional<std::string> previous_response_id,
                                                  std::stop_token stop = {});
    // Tool outputs sent back to the model, continuing `previous_response_id`.
    InfraResult<Response> send_function_results(std::vector<FunctionCallResult> results,
                                                std::string previous_response_id, std::stop_token stop = {});
    // The streamed forms: text deltas, finished function calls and segment ends.
    InfraResult<domain::ModelStreamPtr> stream_message_with_tools(std::string message,
                                                                  std::vector<ToolDefinition> tools,
                                                                  std::optional<std::string> previous_response_id,
                                                                  std::stop_token stop = {});
    InfraResult<domain::ModelStreamPtr> continue_after_tool_streaming(std::vector<FunctionCallResult> results,
                                                                      std::string previous_response_id,
                                                                      std::stop_token stop = {});
    // The caller's own history as input items (never chained by response id).
    InfraResult<domain::ModelStreamPtr> stream_with_history_and_tools(std::vector<nlohmann::json> input_items,
                                                                      std::vector<ToolDefinition> tools,
                                                                      std::stop_token stop = {});

    const std::string& base_url() const { return base_url_; }
    // The adapter's model, or "gpt-4o".
    std::string model() const;

private:
    struct BodyParts {
        nlohmann::json input;
        bool stream = false;
        const std::vector<ToolDefinition>* tools = nullptr;
        std::optional<std::string> previous_response_id;
        std::optional<std::string> prompt_id;
        bool own_settings = false;  // instructions, temperature, output limit (each when set)
    };
    nlohmann::json build_body(BodyParts parts) const;
    std::string responses_url() const;
    InfraResult<domain::ModelStreamPtr> open_tool_stream(const nlohmann::json& body, std::stop_token stop) const;

    http::ResilientHttpClient client_;
    std::string base_url_;
    std::optional<std::string> model_;
    std::optional<std::string> prompt_id_;
    std::optional<std::string> instructions_;
    std::optional<double> temperature_;
    std::optional<std::uint32_t> max_output_tokens_;
    // Sent with every request of the adapter: its continuations extend the same chain.
    ContextTruncation truncation_ = ContextTruncation::Disabled;
};

// The input of one user message: [{"content": message, "role": "user"}].
nlohmann::json user_message_input(const std::string& message);

}  // namespace lanternix::infrastructure::ai
