/*
 * Answers the "open" and "save" commands of the dialog plugin. The arguments are read from JSON
 * into plain structs; then either a script supplies the paths, or run_dialog shows a native GTK
 * chooser on the main thread while the caller waits. Both ways end in one list of paths, from
 * which the reply is shaped as null, a string or an array.
 */
#include "shell/desktop/dialogs.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "common/strict_json.hpp"
#include "platform/os/glib_handles.hpp"
#include "shell/desktop/main_thread.hpp"
#include "shell/shell_plugins.hpp"

namespace lanternix::shell::desktop {

namespace fs = std::filesystem;
namespace json = common::json;

namespace {

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};
std::optional<json::Error> read_json(const json::Value& v, Filter& out) {
    return json::ObjectReader(v, "DialogFilter")
        .required("name", out.name)
        .required("extensions", out.extensions)
        .finish();
}

struct DialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<Filter> filters;
    bool multiple = false;
    bool directory = false;
};
std::optional<json::Error> read_json(const json::Value& v, DialogOptions& out) {
    return json::ObjectReader(v, "DialogOptions")
        .optional("title", out.title)
        .optional("defaultPath", out.default_path)
        .defaulted("filters", out.filters)
        .defaulted("multiple", out.multiple)
        .defaulted("directory", out.directory)
        .finish();
}

struct DialogArgs {
    DialogOptions options;
};
std::optional<json::Error> read_json(const json::Value& v, DialogArgs& out) {
    return json::ObjectReader(v, "DialogArgs").defaulted("options", out.options).finish();
}

// Blocks in a nested main loop until the dialog is closed, so it must run on the GTK main thread.
// An empty result means the dialog was not accepted. `directory` and `multiple` count only when
// opening.
std::vector<std::string> run_dialog(GtkWindow* parent, bool save, const DialogOptions& options) {
    const auto action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    const char* title = options.title ? options.title->c_str() : (save ? "Save File" : "Open File");
    auto dialog =
        platform::os::adopt(gtk_file_chooser_native_new(title, parent, action, save ? "_Save" : "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!save && options.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);

    if (options.default_path && !options.default_path->empty()) {
        const fs::path path(*options.default_path);
        std::error_code ec;
        // With the error_code overload a missing or unreadable path counts as "not a directory"
        // instead of throwing. Given "/home/u/a.txt", where /home/u exists and a.txt is no folder,
        // the dialog starts in /home/u; a save also proposes the name "a.txt", an open drops it.
        if (fs::is_directory(path, ec)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else {
            if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            }
            if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        }
    }
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // "png" becomes "*.png", while "*" stays as it is: "*.*" would leave out names without
            // a dot.
            gtk_file_filter_add_pattern(f, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }

    std::vector<std::string> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        platform::os::GStringSListPtr files(gtk_file_chooser_get_filenames(chooser));
        for (GSList* it = files.get(); it != nullptr; it = it->next) picked.emplace_back(static_cast<char*>(it->data));
    }
    return picked;
}

}  // namespace

std::optional<shell::BridgeResult> DialogPlugin::call(std::string_view command, const shell::CommandCall& call) {
    if (command != "open" && command != "save") return std::nullopt;
    const bool save = command == "save";
    DialogArgs args;
    if (auto error = read_json(json::from_json(call.args), args)) return invalid_arguments(call, error->text());

    // Unset after the main-thread call means that the loop ended before the dialog could run; an
    // empty list means that nothing was picked. The two get different replies.
    std::optional<std::vector<std::string>> picked;
    if (scripted_) {
        const auto options = call.args.contains("options") ? call.args["options"] : nlohmann::json::object();
        auto answer = scripted_->answer(command, options);
        if (!answer) return shell::plain_failure(answer.error());
        picked = std::move(*answer);
    } else {
        picked = run_on_main<std::vector<std::string>>(
            [this, save, options = args.options] { return run_dialog(parent_(), save, options); });
        if (!picked) return shell::plain_failure("the application is closing");
    }

    // `directory` has no effect on a save, as in run_dialog, so a saved path joins the scope as a
    // file.
    const bool directory = !save && args.options.directory;
    for (const auto& path : *picked) scope_->add_picked(path, directory);

    // Comes before the other replies: front() needs an element, and a cancelled dialog gives null
    // even with `multiple`.
    if (picked->empty()) return nlohmann::json(nullptr);
    // The option decides the shape, not the count: a single pick with `multiple` is still an array
    // of one.
    if (!save && args.options.multiple) return nlohmann::json(*picked);
    return nlohmann::json(picked->front());
}

}  // namespace lanternix::shell::desktop
