#pragma once
// The permission set of the interface: the one capability of the main window, its resolution into
// the table of allowed plug-in commands and file scopes, and the access check that every plug-in
// command call passes before the plug-in sees it. The application's own commands are not subject
// to it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternix::shell {

struct PermissionEntry {
    std::string identifier;
    // Scope lists, for entries such as "fs:scope".
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Capability {
    std::string identifier;
    std::string description;
    bool local = true;  // applies to the application's own pages
    std::vector<std::string> windows;
    std::vector<PermissionEntry> permissions;
};

// "main-capability": what the pages of the window "main" may call.
const Capability& main_capability();

struct Grant {
    bool local = true;
    std::vector<std::string> windows;
    bool operator==(const Grant&) const = default;
};

struct ScopeLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ResolvedPermissions {
    // Full command name ("plugin:fs|read_text_file") -> one grant per entry that reaches it.
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    // Plug-in name -> its scope lists.
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
    // Whether the application's own commands are checked too (never, for this application).
    bool app_commands_checked = false;
};

// Expands every entry of the capability (sets recursively) into its commands and scopes.
// Entries that name no known permission are skipped with a warning.
ResolvedPermissions resolve_permissions(const Capability& capability);

// Who makes a call: the window's label and whether its page came from the application's scheme.
struct Caller {
    std::string_view window;
    bool local = true;
};

// Nothing when the call may go on; else the refusal text. Names without the "plugin:" prefix are
// never refused here.
std::optional<std::string> check_access(const ResolvedPermissions& permissions, std::string_view command,
                                        const Caller& caller);

}  // namespace lanternix::shell
