/*
 * Turns a model's limits and token estimates into what a request may carry: the newest stored
 * messages that fit, a conversation text cut from its oldest turns, a listing cut at its end, or a
 * refusal with the numbers in it. `request_window` is the base of the bounded methods, which
 * compare their counts with its `room`; `prepare_context` works from the raw limits instead. Both
 * ways of preparing a history can end in the walk of `select_newest`. The service holds only its
 * token counter, and the methods are const, so calls do not depend on one another or on an order.
 */
#include "application/services/context_manager_service.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "application/services/token_counter_service.hpp"
#include "common/logging.hpp"

namespace lanternix::application {
namespace {

// Kept free in every request besides the answer's room, as the history's budget keeps it.
constexpr std::uint32_t kRequestMargin = 100;

spdlog::logger& context_manager_service_log() {
    static const auto logger = common::logging::get("context_window");
    return *logger;
}

}  // namespace

// The counter is used below without a null check, so the caller must pass one.
ContextManagerService::ContextManagerService(std::shared_ptr<const domain::TokenCounter> token_counter)
    : token_counter_(std::move(token_counter)) {}

// Built at the first call. If building the counter throws, the static stays uninitialised and the
// next call tries again.
std::shared_ptr<const ContextManagerService> ContextManagerService::shared_default() {
    // Never destroyed: a service that holds it may be torn down after static destruction began.
    static const auto* const instance = new std::shared_ptr<const ContextManagerService>(
        std::make_shared<ContextManagerService>(TokenCounterService::create().value()));
    return *instance;
}

// Without a configured budget, the history gets what the limit leaves after everything else. With
// a limit of 8000, an output of 1000, a system prompt of 200, a question of 50 and a summary
// estimated at 90, `reserved` is 1000 + 200 + 50 + 100 + 100 = 1450 and `available` is 6550.
PreparedContext ContextManagerService::prepare_context(const std::vector<domain::Message>& history,
                                                       const std::optional<std::string>& summary,
                                                       const std::optional<std::string>& system_prompt,
                                                       std::string_view current_message, std::string_view model,
                                                       const domain::ContextStrategyConfig& config) const {
    const std::uint32_t limit = token_counter_->get_context_limit(model);
    const std::uint32_t max_output = token_counter_->get_max_output(model);
    const std::uint32_t system = system_prompt ? token_counter_->estimate_tokens(*system_prompt, model) : 0;
    const std::uint32_t current = token_counter_->estimate_tokens(current_message, model);
    // A summary costs its estimate and a flat 10; without one nothing is taken from the budget.
    const std::uint32_t summary_tokens = summary ? token_counter_->estimate_tokens(*summary, model) + 10 : 0;

    std::uint32_t available = 0;
    if (config.max_context_tokens) {
        // A configured budget is reduced by the summary alone, not by the system prompt, question
        // or answer. The comparison comes first because the values are unsigned: 50 less 60 would
        // wrap to a huge budget instead of giving 0.
        available = *config.max_context_tokens > summary_tokens ? *config.max_context_tokens - summary_tokens : 0;
    } else {
        const std::uint32_t reserved = max_output + system + current + summary_tokens + 100;
        available = limit > reserved ? limit - reserved : 0;
    }
    context_manager_service_log().debug(
        "Context budget: limit={}, max_output={}, system={}, current={}, summary={}, available={}", limit, max_output,
        system, current, summary_tokens, available);

    switch (config.strategy) {
        // The whole history goes back whatever the budget, so `available` plays no part here and
        // `excluded_count` stays 0. The copy into `counted` is there because the estimate takes
        // roles as text.
        case domain::ContextStrategy::None: {
            std::vector<domain::ChatMessage> counted;
            counted.reserve(history.size());
            for (const auto& m : history) counted.push_back({std::string(domain::to_string(m.role)), m.content});
            PreparedContext out;
            out.messages = history;
            out.summary = summary;
            out.estimated_tokens = token_counter_->estimate_messages_tokens(counted, model);
            context_manager_service_log().debug("No strategy: {} messages, {} estimated tokens", out.messages.size(),
                                                out.estimated_tokens);
            return out;
        }
        case domain::ContextStrategy::SlidingWindow:
            return apply_sliding_window(history, summary, available, config.min_recent_messages, model);
        case domain::ContextStrategy::AISummarization:
            context_manager_service_log().warn(
                "AI summarization not fully implemented, falling back to sliding window");
            return apply_sliding_window(history, summary, available, config.recent_messages_to_keep, model);
    }
    // Reached for a strategy value that no case names, which is then treated as the sliding
    // window.
    return apply_sliding_window(history, summary, available, config.min_recent_messages, model);
}

// Passes a ceiling no total can exceed, so the minimum number of messages wins over `available`
// here.
PreparedContext ContextManagerService::apply_sliding_window(const std::vector<domain::Message>& history,
                                                            const std::optional<std::string>& summary,
                                                            std::uint32_t available, std::uint32_t min_messages,
                                                            std::string_view model) const {
    return select_newest(history, summary, available, min_messages, UINT64_MAX, model);
}

// Walks from the newest message back under two limits: `available`, which gives way until
// `min_messages` are taken, and `ceiling`, which never does. With messages of 20 tokens, 50
// available and a minimum of 2, the totals run 26, 49, 72: the third stops the walk and 49 is
// reported. With a minimum of 3 it is taken and 72 is reported, unless the ceiling is below 72.
PreparedContext ContextManagerService::select_newest(const std::vector<domain::Message>& history,
                                                     const std::optional<std::string>& summary, std::uint64_t available,
                                                     std::uint32_t min_messages, std::uint64_t ceiling,
                                                     std::string_view model) const {
    PreparedContext out;
    out.summary = summary;
    if (history.empty()) return out;

    // `total` already counts the message being tested, `reported` only those taken, so the message
    // that ends the walk is not part of the estimate.
    std::uint64_t total = 3;
    std::uint64_t reported = 3;
    std::vector<domain::Message> selected;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        total += std::uint64_t{token_counter_->estimate_tokens(it->content, model)} + 3;
        // Leaves the loop rather than skipping the message, so the selection is an unbroken run up
        // to the newest message, even when an older, shorter one would still fit.
        if (total > ceiling) break;
        if (total > available && selected.size() >= min_messages) break;
        selected.push_back(*it);
        reported = total;
    }
    // Collected newest first, returned oldest first. The excluded count is taken before `selected`
    // is moved from.
    std::reverse(selected.begin(), selected.end());
    out.excluded_count = history.size() - selected.size();
    // Clamped before the cast, which would otherwise wrap a large total into a small one.
    out.estimated_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(reported, UINT32_MAX));
    out.messages = std::move(selected);
    context_manager_service_log().info("Sliding window: {} of {} messages selected, {} excluded, {} tokens",
                                       out.messages.size(), history.size(), out.excluded_count, out.estimated_tokens);
    return out;
}

// Computes the strategy's budget and the request's hard ceiling separately and lets the walk apply
// both. With a window of 8000, an output of 1000, a system prompt of 200, `besides` of 300 and a
// question of 50, the ceiling is 6900 - 500 = 6400 and the budget 8000 - 1350 = 6650, so the
// ceiling decides.
PreparedContext ContextManagerService::prepare_context_within(const std::vector<domain::Message>& history,
                                                              const std::optional<std::string>& system_prompt,
                                                              std::string_view current_message, std::string_view model,
                                                              const domain::ContextStrategyConfig& config,
                                                              std::uint32_t besides) const {
    const RequestWindow window = request_window(model);
    const std::uint64_t system = system_prompt ? token_counter_->estimate_tokens(*system_prompt, model) : 0;
    const std::uint64_t taken = system + besides;
    // A ceiling of 0 selects nothing, since the first message already brings the total above it.
    const std::uint64_t ceiling = window.room > taken ? window.room - taken : 0;
    context_manager_service_log().debug("Request bound: window={}, answer={}, system={}, besides={}, ceiling={}",
                                        window.window, window.answer, system, besides, ceiling);
    if (config.strategy == domain::ContextStrategy::None) {
        // This strategy has no budget of its own: only the ceiling ends the walk, and the minimum
        // of 0 never comes into play.
        return select_newest(history, std::nullopt, UINT64_MAX, 0, ceiling, model);
    }
    // The strategy's own budget, as `prepare_context` takes it.
    const std::uint64_t limit = window.window;
    const std::uint64_t current = token_counter_->estimate_tokens(current_message, model);
    std::uint64_t available = 0;
    std::uint32_t minimum = config.min_recent_messages;
    if (config.max_context_tokens) {
        available = *config.max_context_tokens;
    } else {
        // `besides` is left out of this sum; the ceiling accounts for it. The first operand is
        // widened so that the sum is made in 64 bits.
        const std::uint64_t reserved = std::uint64_t{token_counter_->get_max_output(model)} + system + current + 100;
        available = limit > reserved ? limit - reserved : 0;
    }
    if (config.strategy == domain::ContextStrategy::AISummarization) minimum = config.recent_messages_to_keep;
    return select_newest(history, std::nullopt, available, minimum, ceiling, model);
}

// Tries the smallest text first, then estimates how many turns can return, then checks the real
// text. With 5 turns, 1 required, a smallest request of 400 and a room of 1000, turns 3 and 2 at
// 200 and 250 bring the total to 850, and turn 1 at 300 would pass the room, so `build(2)` is
// counted whole. If that comes to 1010, `build(3)` is tried next.
DomainResult<FittedText> ContextManagerService::fit_conversation(
    std::size_t turns, std::size_t required, const std::function<std::string(std::size_t skip)>& build,
    const std::function<std::string(std::size_t turn)>& turn_text, std::uint32_t besides,
    std::string_view model) const {
    const RequestWindow window = request_window(model);
    // Clamped so that the subtraction below cannot wrap when more turns are required than exist.
    required = std::min(required, turns);
    const std::size_t optional_turns = turns - required;
    // The smallest request: every turn that may go left out.
    FittedText out{build(optional_turns), optional_turns, 0};
    const std::uint64_t smallest = std::uint64_t{token_counter_->estimate_tokens(out.text, model)} + besides;
    if (smallest > window.room) return std::unexpected(context_overflow(smallest, window));

    // The newest turns that fit, each counted alone; the text they make is counted again whole,
    // and a turn more is left out while it does not fit (the parts' counts may differ from the
    // whole's at their seams).
    std::uint64_t total = smallest;
    std::size_t skip = optional_turns;
    while (skip > 0) {
        // `skip - 1` is the newest turn still left out.
        const std::uint64_t adds = token_counter_->estimate_tokens(turn_text(skip - 1), model);
        if (total + adds > window.room) break;
        total += adds;
        --skip;
    }
    // When no larger text fits, the loop runs out at `optional_turns` and `out` still holds the
    // smallest text, already known to fit.
    while (skip < optional_turns) {
        std::string text = build(skip);
        const std::uint64_t tokens = std::uint64_t{token_counter_->estimate_tokens(text, model)} + besides;
        if (tokens <= window.room) {
            out = FittedText{std::move(text), skip, static_cast<std::uint32_t>(tokens)};
            break;
        }
        ++skip;
    }
    // A text taken in the loop has fewer turns left out than `optional_turns`, so equality means
    // the first text stayed, whose token count is still 0.
    if (out.left_out == optional_turns) out.tokens = static_cast<std::uint32_t>(smallest);
    if (out.left_out > 0) {
        context_manager_service_log().info("Conversation cut to the model's window: {} of {} turns left out, {} tokens",
                                           out.left_out, turns, out.tokens);
    }
    return out;
}

// Example with a wide room, a frame of 100, a request of 50 and messages user 10, agent 20, user
// 5: the start is 53, the answered question adds 100 + 0 + 10 + 3, the answer 23, and the last
// question nothing, as no answer follows it. The result is 189.
std::uint64_t ContextManagerService::chained_session_tokens(std::size_t messages,
                                                            const std::function<bool(std::size_t)>& is_user,
                                                            const std::function<std::string(std::size_t)>& entry,
                                                            std::uint64_t frame, std::uint64_t request,
                                                            std::string_view model) const {
    // Each item the provider holds (a request's input, an answer) with its few tokens of framing.
    constexpr std::uint64_t kPerItem = 3;
    const RequestWindow window = request_window(model);
    std::uint64_t total = request + kPerItem;
    // The messages before the one at hand, as the texts of the requests after them carry them.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < messages && total <= window.room; ++i) {
        const std::uint64_t tokens = token_counter_->estimate_tokens(entry(i), model);
        if (is_user(i)) {
            // Asked in a request of the chain only when an answer follows it.
            if (i + 1 < messages && !is_user(i + 1)) {
                total += std::min<std::uint64_t>(frame + before + tokens, window.room) + kPerItem;
            }
        } else {
            total += tokens + kPerItem;
        }
        // Grows for unanswered questions too, since the texts of later requests carry them.
        before += tokens;
    }
    return total;
}

// With a budget of 100 and entries of 40, 40 and 30 tokens, the third brings the sum to 110, so
// two are listed and `more(1)` follows. The closing text is not counted against the budget, and it
// stands alone when even the first entry is too large.
std::string ContextManagerService::listing_within(std::size_t count,
                                                  const std::function<std::string(std::size_t)>& entry,
                                                  const std::function<std::string(std::size_t left)>& more,
                                                  std::uint64_t budget, std::string_view model) const {
    std::string out;
    std::uint64_t spent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = entry(i);
        spent += token_counter_->estimate_tokens(text, model);
        if (spent > budget) {
            context_manager_service_log().info("Listing cut to {} tokens: {} of {} entries listed", budget, i, count);
            return out + more(count - i);
        }
        out += text;
    }
    return out;
}

// A window of 8000 with a largest output of 6000 keeps 4000 for the answer and leaves a room of
// 3900. A window too small for the answer and margin gives a room of 0 instead of wrapping.
RequestWindow ContextManagerService::request_window(std::string_view model) const {
    RequestWindow out;
    out.model = std::string(model);
    out.window = token_counter_->get_context_limit(model);
    out.largest_output = token_counter_->get_max_output(model);
    out.answer = std::min(out.largest_output, out.window / 2);
    const std::uint32_t kept = out.answer + kRequestMargin;
    out.room = out.window > kept ? out.window - kept : 0;
    return out;
}

std::uint32_t ContextManagerService::count_tokens(std::string_view text, std::string_view model) const {
    return token_counter_->estimate_tokens(text, model);
}

std::uint32_t ContextManagerService::count_tool_tokens(const std::vector<infrastructure::ai::ToolDefinition>& tools,
                                                       std::string_view model) const {
    // An empty list would still serialise to two brackets and be counted.
    if (tools.empty()) return 0;
    const nlohmann::json sent = tools;
    // `dump` throws on invalid UTF-8, so names, descriptions and schemas must be valid.
    return token_counter_->estimate_tokens(sent.dump(), model);
}

DomainError prompt_overflow(std::uint64_t taken, const RequestWindow& window, std::string_view field,
                            std::string_view subject) {
    return DomainError::invalid_input(
        std::string(field),
        fmt::format("it does not fit the model's context: {} takes {} of the model's {} tokens, {} of them kept for "
                    "its answer: pick a model with a larger window or shorten the prompt.",
                    subject, taken, window.window, window.answer));
}

// The sum is made in 64 bits. With a room of 3900, 3800 beside the question still leaves room and
// 3801 does not.
bool leaves_no_room_for_a_question(std::uint64_t beside, const RequestWindow& window) {
    return beside + kShortQuestionTokens > window.room;
}

// With a window of 8000, a room of 3900, a largest output of 6000 and a setting of 5000, an input
// of 3500 gives 4500. An input of 10000 is held at 3900 and gives 4100. The cast loses nothing, as
// the minimum is at most `setting`.
std::uint32_t answer_bound(std::uint32_t setting, std::uint64_t input, const RequestWindow& window) {
    const std::uint64_t held = std::min<std::uint64_t>(input, window.room);
    const std::uint64_t left = window.window > held ? window.window - held : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>({setting, window.largest_output, left}));
}

DomainError context_overflow(std::uint64_t needed, const RequestWindow& window) {
    return context_overflow(needed, window, "message", "Please send a shorter message.");
}

DomainError context_overflow(std::uint64_t needed, const RequestWindow& window, std::string_view field,
                             std::string_view remedy) {
    return DomainError::invalid_input(
        std::string(field),
        fmt::format("it does not fit the model's context: the request would take {} tokens, and {} takes {} in all, "
                    "{} of them kept for its answer. {}",
                    needed, window.model, window.window, window.answer, remedy));
}

}  // namespace lanternix::application
