#include "shell/file_scope.hpp"

#include <algorithm>

#include "common/logging.hpp"

namespace lanternix::shell {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_path(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical.lexically_normal();
}

FileScope::FileScope(fs::path app_data, const std::vector<std::string>& allow, const std::vector<std::string>& deny)
    : app_data_(std::move(app_data)) {
    for (const auto& pattern : allow) {
        if (auto rule = rule_of(pattern, app_data_)) allow_.push_back(std::move(*rule));
    }
    for (const auto& pattern : deny) {
        if (auto rule = rule_of(pattern, app_data_)) deny_.push_back(std::move(*rule));
    }
}

std::optional<FileScope::Rule> FileScope::rule_of(const std::string& pattern, const fs::path& app_data) {
    std::string text = pattern;
    if (text.starts_with("$APPDATA")) {
        text = app_data.string() + text.substr(8);
    } else if (text.starts_with('$')) {
        common::logging::get("lanternix_lib::platform::fs")
            ->warn("File scope pattern {} names an unknown directory", pattern);
        return std::nullopt;
    }
    Rule rule;
    if (text.ends_with("/**")) {
        rule.below = true;
        text.resize(text.size() - 3);
    }
    auto canonical = canonical_path(text);
    if (!canonical) return std::nullopt;
    rule.path = std::move(*canonical);
    return rule;
}

bool FileScope::matches(const std::vector<Rule>& rules, const fs::path& canonical) {
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
        if (!rule.below) return canonical == rule.path;
        auto [base_end, path_end] =
            std::mismatch(rule.path.begin(), rule.path.end(), canonical.begin(), canonical.end());
        // Strictly below: every part of the base matched and something follows. A trailing
        // empty part (the base written with a final "/") counts as matched.
        const bool base_done =
            base_end == rule.path.end() || (std::next(base_end) == rule.path.end() && base_end->empty());
        return base_done && path_end != canonical.end() && !path_end->empty();
    });
}

bool FileScope::allows(const fs::path& path) const {
    auto canonical = canonical_path(path);
    if (!canonical) return false;
    std::lock_guard lock(mutex_);
    if (matches(deny_, *canonical)) return false;
    return matches(allow_, *canonical);
}

void FileScope::add_picked(const fs::path& path, bool directory) {
    auto canonical = canonical_path(path);
    if (!canonical) return;
    std::lock_guard lock(mutex_);
    allow_.push_back(Rule{*canonical, false});
    if (directory) allow_.push_back(Rule{*canonical, true});
}

}  // namespace lanternix::shell
