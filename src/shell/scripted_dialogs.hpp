#pragma once
// Answers of the open and save dialogs taken from a script instead of a person, for end-to-end
// tests that drive the window through WebDriver (which cannot reach a native dialog). Only the
// automation mode (`--automation`) builds one, and only when the environment names its queue:
//
//   LANTERNIX_AUTOMATION_DIALOG_ANSWERS  a file of JSON lines, one per dialog still to come: a path
//                                        (the picked file), a list of paths, or null (cancelled)
//
// Each dialog takes the first line and removes it; the request itself (the dialog's kind and the
// page's options) is appended as one JSON line to the file of the same name followed by
// ".requests", so that a test can check what the page asked for. A normal run never builds this.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternix::shell {

class ScriptedDialogs {
public:
    explicit ScriptedDialogs(std::filesystem::path queue) : queue_(std::move(queue)) {}

    // The picked paths (empty when the script cancels) for a dialog of `kind` ("open" or "save")
    // opened with `options`; a failure text when the queue holds no readable answer.
    std::expected<std::vector<std::string>, std::string> answer(std::string_view kind, const nlohmann::json& options);

    const std::filesystem::path& queue() const { return queue_; }

private:
    std::filesystem::path queue_;
    std::mutex mutex_;
};

inline constexpr const char* kDialogAnswersVariable = "LANTERNIX_AUTOMATION_DIALOG_ANSWERS";

// The scripted answers when the program runs in automation mode and the environment names a
// queue; none otherwise (the native dialogs answer).
std::shared_ptr<ScriptedDialogs> scripted_dialogs_for(bool automation, const char* queue_variable_value);

}  // namespace lanternix::shell
