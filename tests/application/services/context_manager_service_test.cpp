// The model's window over every context: what a request may hold, the history cut to it whatever
// minimum the strategy keeps, a conversation written as one text cut from its oldest turns, and the
// refusal, with its figures, of a question that does not fit alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/context_manager_service.hpp"

namespace lanternix::application {
namespace {

// One token per byte, with the window and the largest output given.
struct BytesAsTokens final : domain::TokenCounter {
    BytesAsTokens(std::uint32_t window, std::uint32_t output) : window(window), output(output) {}
    std::uint32_t estimate_tokens(std::string_view text, std::string_view) const override {
        return static_cast<std::uint32_t>(text.size());
    }
    std::uint32_t estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                           std::string_view) const override {
        std::uint32_t total = 3;
        for (const auto& m : messages) total += static_cast<std::uint32_t>(m.content.size()) + 3;
        return total;
    }
    std::uint32_t get_context_limit(std::string_view) const override { return window; }
    std::uint32_t get_max_output(std::string_view) const override { return output; }
    std::uint32_t window;
    std::uint32_t output;
};

ContextManagerService manager_of(std::uint32_t window, std::uint32_t output) {
    return ContextManagerService(std::make_shared<BytesAsTokens>(window, output));
}

TEST(ContextManagerWindowTest, TheAnswerKeepsTheModelsLargestOutputAtMostHalfTheWindow) {
    struct Case {
        std::uint32_t window, output, answer, room;
    };
    for (const Case& c : {Case{128'000, 16'384, 16'384, 111'516}, Case{8'192, 8'192, 4'096, 3'996},
                          Case{200'000, 100'000, 100'000, 99'900}, Case{150, 100, 75, 0}}) {
        const RequestWindow window = manager_of(c.window, c.output).request_window("m");
        EXPECT_EQ(window.window, c.window);
        EXPECT_EQ(window.answer, c.answer) << c.window;
        EXPECT_EQ(window.room, c.room) << c.window;
    }
}

// A window of 1,000 with 100 for the answer: a request may hold 800.
TEST(ContextManagerWindowTest, TheWindowHoldsOverTheStrategysMinimumDownToNone) {
    const ContextManagerService manager = manager_of(1'000, 100);
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // oldest first; the last is the question
        domain::ContextStrategy strategy;
        std::optional<std::uint32_t> max_context_tokens;
        std::size_t system;
        std::uint32_t besides;
        std::size_t kept;
    };
    const Case cases[] = {
        // 3 + 6 x 53 = 321: everything fits.
        {"all fit", {50, 50, 50, 50, 50, 50}, domain::ContextStrategy::SlidingWindow, std::nullopt, 0, 0, 6},
        // The four newest would be 1,215: two (609) fit, three (912) do not.
        {"the minimum over the window", {300, 300, 300, 300, 300}, domain::ContextStrategy::SlidingWindow,
         std::nullopt, 0, 0, 2},
        {"the summarising minimum too", {300, 300, 300, 300, 300, 300, 300},
         domain::ContextStrategy::AISummarization, std::nullopt, 0, 0, 2},
        {"no strategy", {300, 300, 300, 300, 300}, domain::ContextStrategy::None, std::nullopt, 0, 0, 2},
        // The prompt and the tools take 300: 500 remain, one message of 303 (309 with the base).
        {"with what goes beside", {300, 300, 300}, domain::ContextStrategy::SlidingWindow, std::nullopt, 200, 100, 1},
        // The strategy's own budget below the window still rules, its minimum included.
        {"a smaller budget", {100, 100, 100, 100, 100, 100}, domain::ContextStrategy::SlidingWindow, 10, 0, 0, 4},
        {"the question alone too large", {10, 10, 797}, domain::ContextStrategy::SlidingWindow, std::nullopt, 0, 0,
         0},
        {"the question alone just fits", {10, 10, 794}, domain::ContextStrategy::SlidingWindow, std::nullopt, 0, 0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<domain::Message> history;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            history.push_back(
                domain::Message::create(domain::MessageRole::User, std::string(c.sizes[i], 'a' + i % 26)).value());
        }
        domain::ContextStrategyConfig config;
        config.strategy = c.strategy;
        config.max_context_tokens = c.max_context_tokens;
        const std::optional<std::string> system =
            c.system ? std::optional<std::string>(std::string(c.system, 's')) : std::nullopt;
        const PreparedContext prepared =
            manager.prepare_context_within(history, system, history.back().content, "m", config, c.besides);
        ASSERT_EQ(prepared.messages.size(), c.kept);
        EXPECT_EQ(prepared.excluded_count, history.size() - c.kept);
        std::uint64_t tokens = 3;
        for (std::size_t k = 0; k < c.kept; ++k) {
            EXPECT_EQ(prepared.messages[k].id, history[history.size() - c.kept + k].id);
            tokens += prepared.messages[k].content.size() + 3;
        }
        if (c.kept == 0) continue;
        EXPECT_EQ(prepared.estimated_tokens, tokens);
        EXPECT_LE(tokens + c.system + c.besides, 800u);
    }
}

// A conversation written as one text: a head of 400, a line of 50 above the turns when any is
// written, turns of 100 each; the newest `required` always go.
TEST(ContextManagerWindowTest, AConversationInOneTextIsCutFromItsOldestTurnsOrRefused) {
    const ContextManagerService manager = manager_of(1'000, 100);
    struct Case {
        const char* name;
        std::size_t turns;
        std::size_t required;
        std::size_t last_turn;  // the size of the newest turn
        std::uint32_t besides;
        std::size_t left_out;    // or, when refused:
        std::uint64_t refused;  // the tokens the smallest request takes
    };
    const Case cases[] = {
        {"whole", 3, 0, 100, 0, 0, 0},
        // 400 + 50 + 3 x 100 fit; the sum of the parts (750) says four would, the whole (850) does not.
        {"cut where the whole does not fit", 5, 0, 100, 0, 2, 0},
        {"cut to the required question", 5, 1, 340, 0, 4, 0},
        {"nothing but the head", 5, 0, 100, 350, 5, 0},
        {"the question alone too large", 5, 1, 351, 0, 0, 801},
        {"the head and what goes beside too large", 2, 0, 100, 401, 0, 801},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> turns;
        for (std::size_t i = 0; i < c.turns; ++i) {
            turns.push_back(std::string(i + 1 == c.turns ? c.last_turn : 100, static_cast<char>('a' + i)));
        }
        std::size_t builds = 0;
        const auto build = [&](std::size_t skip) {
            ++builds;
            std::string text(400, 'h');
            if (skip < turns.size()) text += std::string(50, '-');
            for (std::size_t i = skip; i < turns.size(); ++i) text += turns[i];
            return text;
        };
        const auto fitted = manager.fit_conversation(
            turns.size(), c.required, build, [&](std::size_t i) { return turns[i]; }, c.besides, "m");
        const std::size_t written = builds;
        if (c.refused) {
            ASSERT_FALSE(fitted);
            EXPECT_EQ(CommandError(fitted.error()).to_json(),
                      (nlohmann::json{{"type", "Validation"},
                                      {"data",
                                       {{"field", "message"},
                                        {"message", "Invalid input for message: it does not fit the model's context: "
                                                    "the request would take " +
                                                        std::to_string(c.refused) +
                                                        " tokens, and m takes 1000 in all, 100 of them kept for its "
                                                        "answer. Please send a shorter message."}}}}));
            continue;
        }
        ASSERT_TRUE(fitted) << fitted.error().display();
        EXPECT_EQ(fitted->left_out, c.left_out);
        EXPECT_EQ(fitted->text, build(c.left_out));
        EXPECT_EQ(fitted->tokens, fitted->text.size() + c.besides);
        EXPECT_LE(fitted->tokens, 800u);
        // The text is written once as the smallest request, once with the turns kept, and once more
        // for each turn left out at a seam (one here).
        EXPECT_LE(written, 3u);
    }
}

// What the provider holds for a session whose every request carried the conversation before it
// (a frame of 100 here), chained to the answers: each answered request as large as it was (at most
// the room), each answer, and this request, each item with 3 of framing; counted only until it
// passes the room (800).
TEST(ContextManagerWindowTest, AChainedSessionCountsEveryEarlierRequestAndAnswer) {
    const ContextManagerService manager = manager_of(1'000, 100);
    struct Case {
        const char* name;
        std::vector<std::size_t> user_answer;  // alternating: a question, its answer, ...
        std::string tail;                      // "u": a last question left unanswered
        std::uint64_t request;
        std::uint64_t held;
    };
    const Case cases[] = {
        // (100 + 10) + 3, 50 + 3, and the request 200 + 3.
        {"one exchange", {10, 50}, "", 200, 113 + 53 + 203},
        // The second request carried the first exchange: (100 + 10 + 50 + 10) + 3.
        {"two exchanges", {10, 50, 10, 50}, "", 200, 113 + 53 + 173 + 53 + 203},
        // A question without an answer was no request of the chain, but the next text carried it.
        {"an unanswered question", {10, 50}, "u", 200, 113 + 53 + 203},
        // A request past the room was never sent: it counts as the room at most; past the room the
        // count stops.
        {"stops once past the room", {700, 50, 10, 50}, "", 10, 803 + 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<bool, std::size_t>> messages;
        for (std::size_t i = 0; i < c.user_answer.size(); ++i) messages.emplace_back(i % 2 == 0, c.user_answer[i]);
        if (c.tail == "u") messages.emplace_back(true, 10);
        std::size_t entries = 0;
        const std::uint64_t held = manager.chained_session_tokens(
            messages.size(), [&](std::size_t i) { return messages[i].first; },
            [&](std::size_t i) {
                ++entries;
                return std::string(messages[i].second, 'x');
            },
            100, c.request, "m");
        EXPECT_EQ(held, c.held);
        if (held > 800) {
            EXPECT_LT(entries, messages.size());
        }
    }
}

// What a request may ask the model to write, and the listing of a library within its share.
TEST(ContextManagerWindowTest, TheAnswerAskedForAndAListingFitTheWindow) {
    const ContextManagerService manager = manager_of(1'000, 300);
    const RequestWindow window = manager.request_window("m");
    EXPECT_EQ(window.largest_output, 300u);
    EXPECT_EQ(window.answer, 300u);
    // The setting, the largest output, what the window leaves after the input (at most the room).
    EXPECT_EQ(answer_bound(200, 100, window), 200u);
    EXPECT_EQ(answer_bound(2'000, 100, window), 300u);
    EXPECT_EQ(answer_bound(2'000, 650, window), 300u);
    EXPECT_EQ(manager_of(1'000, 1'000).request_window("m").answer, 500u);
    EXPECT_EQ(answer_bound(2'000, 350, manager_of(1'000, 1'000).request_window("m")), 650u);
    EXPECT_EQ(answer_bound(2'000, 5'000, manager_of(1'000, 1'000).request_window("m")), 600u);

    // A quarter of the room (600) for the listing: 15 entries of 10 fit, the rest are counted.
    EXPECT_EQ(manager.listing_budget("m"), 150u);
    std::size_t made = 0;
    const std::string listing = manager.listing_within(
        1'000,
        [&](std::size_t) {
            ++made;
            return std::string(10, 'e');
        },
        [](std::size_t left) { return "+" + std::to_string(left); }, manager.listing_budget("m"), "m");
    EXPECT_EQ(listing, std::string(150, 'e') + "+985");
    EXPECT_EQ(made, 16u);

    // The prompt that leaves no room for a short question is named as the cause.
    EXPECT_FALSE(leaves_no_room_for_a_question(window.room - kShortQuestionTokens, window));
    EXPECT_TRUE(leaves_no_room_for_a_question(window.room - kShortQuestionTokens + 1, window));
    EXPECT_EQ(prompt_overflow(650, window, "message", "the assistant's prompt").display(),
              "Invalid input for 'message': it does not fit the model's context: the assistant's prompt takes 650 of "
              "the model's 1000 tokens, 300 of them kept for its answer: pick a model with a larger window or "
              "shorten the prompt.");
}

}  // namespace
}  // namespace lanternix::application
