/*
 * Plays the user's part in file dialogs from a queue file that is read again for each dialog. A
 * call logs the request, takes the first filled line, writes the rest back and only then
 * interprets the line taken, so an unreadable answer is used up too.
 */
#include "shell/scripted_dialogs.hpp"

#include <algorithm>
#include <fstream>

#include "common/logging.hpp"

namespace lanternix::shell {

namespace fs = std::filesystem;

std::expected<std::vector<std::string>, std::string> ScriptedDialogs::answer(std::string_view kind,
                                                                             const nlohmann::json& options) {
    // Held to the end: two dialogs at once would otherwise read the same first line, or lose one
    // when both rewrite the queue.
    std::lock_guard lock(mutex_);
    {
        std::ofstream requests(queue_.string() + ".requests", std::ios::app);
        // Logged before the queue is opened, so a dialog that finds no answer still leaves its
        // request behind.
        requests << nlohmann::json{{"kind", kind}, {"options", options}}.dump() << '\n';
    }

    std::ifstream in(queue_);
    if (!in) return std::unexpected("no scripted answer for the " + std::string(kind) + " dialog");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Blank lines are no answers; the rewrite below drops them from the file.
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(line));
    }
    in.close();
    if (lines.empty()) return std::unexpected("no scripted answer for the " + std::string(kind) + " dialog");

    const std::string first = lines.front();
    {
        std::ofstream out(queue_, std::ios::trunc);
        for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << '\n';
    }

    // Without exceptions, malformed text gives a discarded value, which is neither null, string
    // nor array and so ends in the "unreadable" failure.
    const auto value = nlohmann::json::parse(first, nullptr, false);
    std::vector<std::string> paths;
    if (value.is_null()) return paths;
    if (value.is_string()) {
        paths.push_back(value.get<std::string>());
    } else if (value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); })) {
        for (const auto& v : value) paths.push_back(v.get<std::string>());
    } else {
        return std::unexpected("unreadable scripted dialog answer: " + first);
    }
    // One relative path fails the whole answer.
    for (const auto& path : paths) {
        if (!fs::path(path).is_absolute()) return std::unexpected("scripted dialog answer is not absolute: " + path);
    }
    return paths;
}

std::shared_ptr<ScriptedDialogs> scripted_dialogs_for(bool automation, const char* queue_variable_value) {
    if (!automation || queue_variable_value == nullptr || *queue_variable_value == '\0') return nullptr;
    const fs::path queue(queue_variable_value);
    if (!queue.is_absolute()) {
        common::logging::get("lanternix_lib::platform::dialog")
            ->warn("{} must name an absolute path; the native dialogs answer", kDialogAnswersVariable);
        return nullptr;
    }
    common::logging::get("lanternix_lib::platform::dialog")
        ->warn("Automation: dialogs answered from {}", queue.string());
    return std::make_shared<ScriptedDialogs>(queue);
}

}  // namespace lanternix::shell
