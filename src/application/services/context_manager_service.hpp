#pragma once
// `ContextManagerService`: for chats that send their own stored history with every message, the
// token budget left for that history and the newest messages that fit it; and for every request
// that carries a conversation, the bound of the model's window: what a request may hold, the
// conversation cut to it from its oldest turns, and the refusal of a question that cannot go whole.
// One instance, built at start-up around the shared token counter; immutable, shared between
// threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/context_strategy.hpp"
#include "domain/entities/message.hpp"
#include "domain/services/token_counter.hpp"
#include "error.hpp"
#include "infrastructure/ai/types.hpp"

namespace lanternix::application {

struct PreparedContext {
    // The selected history, oldest first.
    std::vector<domain::Message> messages;
    std::optional<std::string> summary;
    std::size_t excluded_count = 0;
    std::uint32_t estimated_tokens = 0;
};

// What one request to a model may hold, by the app's own count of the model's tokens.
struct RequestWindow {
    std::string model;
    // The model's context window.
    std::uint32_t window = 0;
    // Kept for the answer: the model's largest output, at most half the window.
    std::uint32_t answer = 0;
    // The model's largest output in the app's table, the most a request may ask it to write.
    std::uint32_t largest_output = 0;
    // What the request itself may take: the window less the answer's room and a margin of 100.
    std::uint32_t room = 0;
};

// The refusal of a turn whose question cannot go whole: a Validation error of "message" with the
// tokens the smallest request would take and the model's window.
DomainError context_overflow(std::uint64_t needed, const RequestWindow& window);
// The same refusal naming another `field` (what does not fit, as the caller sent it), ending with
// `remedy` ("Please send a shorter message." for the question).
DomainError context_overflow(std::uint64_t needed, const RequestWindow& window, std::string_view field,
                             std::string_view remedy);

// The refusal of a turn whose question has no room because of what goes with it, whatever the
// question: `subject` ("the assistant's prompt") takes `taken` tokens of the window with the rest of
// what every request of the turn carries, so that not even a short question fits beside it. A
// Validation error of `field` that says so and what helps ("pick a model with a larger window or
// shorten the prompt"), instead of asking for a shorter message.
DomainError prompt_overflow(std::uint64_t taken, const RequestWindow& window, std::string_view field,
                            std::string_view subject);

// Whether `beside` (what a request carries besides its question) leaves the question no room: a
// question of `kShortQuestionTokens` would not fit beside it. Then no shorter question helps, and the
// refusal names what does not fit (`prompt_overflow`).
inline constexpr std::uint32_t kShortQuestionTokens = 100;
bool leaves_no_room_for_a_question(std::uint64_t beside, const RequestWindow& window);

// The most a request may ask the model to write (`max_output_tokens`) when the setting asks for
// `setting` and the provider holds `input` tokens of this request and the chain before it: at most
// the model's largest output in the app's table, and at most what the window leaves after the input
// (`input` at most the room: past it the provider cuts the chain to fit).
std::uint32_t answer_bound(std::uint32_t setting, std::uint64_t input, const RequestWindow& window);

// A request made of one text, cut to its model's window.
struct FittedText {
    std::string text;
    // The oldest turns left out.
    std::size_t left_out = 0;
    // The text's tokens together with what goes beside it.
    std::uint32_t tokens = 0;
};

class ContextManagerService {
public:
    // One instance on the application's own token counter, shared by the services built without
    // the container's (tests, tools); it lives as long as the process.
    static std::shared_ptr<const ContextManagerService> shared_default();

    explicit ContextManagerService(std::shared_ptr<const domain::TokenCounter> token_counter);

    PreparedContext prepare_context(const std::vector<domain::Message>& history,
                                    const std::optional<std::string>& summary,
                                    const std::optional<std::string>& system_prompt, std::string_view current_message,
                                    std::string_view model, const domain::ContextStrategyConfig& config) const;

    // The newest messages whose running estimate stays within `available`, at least `min_messages`
    // of them; stops at the first message that does not fit.
    PreparedContext apply_sliding_window(const std::vector<domain::Message>& history,
                                         const std::optional<std::string>& summary, std::uint32_t available,
                                         std::uint32_t min_messages, std::string_view model) const;

    // `prepare_context` within what the request may hold: however many messages the strategy keeps
    // at least, the selection (3, and each message's tokens and 3) fits the model's room less the
    // system prompt and `besides` (what else every request of the turn carries, such as its tool
    // definitions); the oldest messages go first, down to none. The caller checks that what it must
    // send is among them.
    PreparedContext prepare_context_within(const std::vector<domain::Message>& history,
                                           const std::optional<std::string>& system_prompt,
                                           std::string_view current_message, std::string_view model,
                                           const domain::ContextStrategyConfig& config, std::uint32_t besides) const;

    // A request that carries a conversation in one text, made to fit: `build(skip)` writes the text
    // with the `skip` oldest of `turns` left out, `turn_text(i)` the part that turn i adds to it; the
    // newest `required` turns always go (the question, when it is one of the turns), and so does
    // everything `build` writes around the turns. `besides` is what the request carries beside the
    // text (instructions, tool definitions). The newest turns that fit are kept, the oldest left
    // out first; a request that does not fit with no turn left out but the required ones is refused
    // with `context_overflow`.
    DomainResult<FittedText> fit_conversation(std::size_t turns, std::size_t required,
                                              const std::function<std::string(std::size_t skip)>& build,
                                              const std::function<std::string(std::size_t turn)>& turn_text,
                                              std::uint32_t besides, std::string_view model) const;

    // What the provider holds for a request chained (`previous_response_id`) to the answers of a
    // session whose every request carried the whole conversation before it as one text, with its
    // question last (the quality wizard, prompt refinement): each earlier request that was answered
    // (a user message the next message answers) as large as its text was (`frame`, what every request
    // carries besides the conversation, the messages before the question and the question; at most
    // the room, since no larger one was sent), each answer, and this `request`, each item with its
    // few tokens of framing. `is_user(i)` tells whether message i is the user's, `entry(i)` is the
    // part it adds to the conversation's text. Counted from the oldest message on and only until the
    // room is passed: the count is exact up to the room, and past it only known to pass it.
    std::uint64_t chained_session_tokens(std::size_t messages, const std::function<bool(std::size_t)>& is_user,
                                         const std::function<std::string(std::size_t)>& entry, std::uint64_t frame,
                                         std::uint64_t request, std::string_view model) const;

    // A listing of `count` entries (the library, as the wizard and guided creation show it to the
    // model) within `budget` tokens: the entries from the first, each with its own separators, while
    // their tokens (each entry counted alone) fit, and after them `more(left)` when `left` of them
    // are left out. Counts only the entries it lists and one more.
    std::string listing_within(std::size_t count, const std::function<std::string(std::size_t)>& entry,
                               const std::function<std::string(std::size_t left)>& more, std::uint64_t budget,
                               std::string_view model) const;
    // The tokens a listing of the library may take in one request: a quarter of the room, so that the
    // conversation and the question keep the rest whatever the library holds.
    std::uint64_t listing_budget(std::string_view model) const { return request_window(model).room / 4; }

    RequestWindow request_window(std::string_view model) const;
    std::uint32_t count_tokens(std::string_view text, std::string_view model) const;
    // The tokens of tool definitions as a request carries them.
    std::uint32_t count_tool_tokens(const std::vector<infrastructure::ai::ToolDefinition>& tools,
                                    std::string_view model) const;

private:
    // The sliding window's walk, which also never goes past `ceiling`, whatever the minimum.
    PreparedContext select_newest(const std::vector<domain::Message>& history,
                                  const std::optional<std::string>& summary, std::uint64_t available,
                                  std::uint32_t min_messages, std::uint64_t ceiling, std::string_view model) const;

    std::shared_ptr<const domain::TokenCounter> token_counter_;
};

}  // namespace lanternix::application
