/*
 * Checks dialogs that are answered from a queue file instead of by a user. A test writes the
 * answers as JSON, one to a line, builds a ScriptedDialogs on that file and calls answer, which
 * takes the next line and logs the request beside the queue. A cancelled dialog is an empty list,
 * while a bad or missing answer is an error.
 */
#include "shell/scripted_dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace lanternix::shell {
namespace {

namespace fs = std::filesystem;

class ScriptedDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() / ("lanternix-dialogs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        queue = root / "answers.jsonl";
    }
    void TearDown() override { fs::remove_all(root); }

    // Replaces the whole queue. The temporary stream closes at the end of the statement, so the
    // text is on disk before a ScriptedDialogs reads it.
    void script(const std::string& lines) { std::ofstream(queue) << lines; }
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root;
    fs::path queue;
};

TEST_F(ScriptedDialogsTest, AnswersEachDialogWithTheNextLineAndRecordsTheRequest) {
    // Four lines but three answers: the blank second line is skipped and does not count as a
    // cancel.
    script("\"/tmp/a.yaml\"\n\nnull\n[\"/tmp/b\", \"/tmp/c\"]\n");
    ScriptedDialogs dialogs(queue);
    const auto options = nlohmann::json{{"defaultPath", "caf--bot--1.lanternix.yaml"}};

    EXPECT_EQ(dialogs.answer("save", options), (std::vector<std::string>{"/tmp/a.yaml"}));
    EXPECT_EQ(dialogs.answer("open", nlohmann::json::object()), std::vector<std::string>{}) << "null cancels";
    EXPECT_EQ(dialogs.answer("open", nlohmann::json::object()), (std::vector<std::string>{"/tmp/b", "/tmp/c"}));

    auto empty = dialogs.answer("open", nlohmann::json::object());
    ASSERT_FALSE(empty.has_value()) << "an exhausted queue never falls back to anything else";
    EXPECT_EQ(empty.error(), "no scripted answer for the open dialog");

    std::istringstream requests(read(queue.string() + ".requests"));
    std::string first;
    std::getline(requests, first);
    EXPECT_EQ(nlohmann::json::parse(first), (nlohmann::json{{"kind", "save"}, {"options", options}}));
    // Starts at 1 because the first line was already taken above. The total of 4 includes the
    // request that found the queue exhausted, so a request is logged even when it fails.
    int count = 1;
    for (std::string line; std::getline(requests, line);) ++count;
    EXPECT_EQ(count, 4);
}

TEST_F(ScriptedDialogsTest, RefusesUnreadableAnswersAndAMissingQueue) {
    struct Case {
        const char* line;
        const char* error;
    };
    // In order: not JSON at all, JSON but a relative path, an object, and a list with one element
    // that is not a string. A single bad element refuses the whole list.
    for (const auto& c : {Case{"relative/path.yaml", "unreadable scripted dialog answer: relative/path.yaml"},
                          Case{"\"relative/path.yaml\"", "scripted dialog answer is not absolute: relative/path.yaml"},
                          Case{"{\"path\": \"/tmp/x\"}", "unreadable scripted dialog answer: {\"path\": \"/tmp/x\"}"},
                          Case{"[\"/tmp/x\", 3]", "unreadable scripted dialog answer: [\"/tmp/x\", 3]"}}) {
        script(std::string(c.line) + "\n");
        ScriptedDialogs dialogs(queue);
        auto answer = dialogs.answer("open", nlohmann::json::object());
        ASSERT_FALSE(answer.has_value()) << c.line;
        EXPECT_EQ(answer.error(), c.error);
    }
    // A missing queue file shows up as a failed answer, not at construction.
    ScriptedDialogs missing(root / "none.jsonl");
    EXPECT_FALSE(missing.answer("save", nlohmann::json::object()).has_value());
}

TEST(ScriptedDialogsFor, OnlyTheAutomationModeWithAnAbsoluteQueueAnswersFromAScript) {
    EXPECT_EQ(scripted_dialogs_for(false, "/tmp/answers.jsonl"), nullptr);
    EXPECT_EQ(scripted_dialogs_for(true, nullptr), nullptr);
    EXPECT_EQ(scripted_dialogs_for(true, ""), nullptr);
    EXPECT_EQ(scripted_dialogs_for(true, "answers.jsonl"), nullptr);
    auto scripted = scripted_dialogs_for(true, "/tmp/answers.jsonl");
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->queue(), fs::path("/tmp/answers.jsonl"));
}

}  // namespace
}  // namespace lanternix::shell
