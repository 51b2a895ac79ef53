#pragma once
// The application configuration: identity, the one window and its web view, the content security
// policy, the permission set and the self-updater's settings. It is compiled into the program and
// built once at start-up, before the window exists.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/deployment.hpp"

#include "shell/permissions.hpp"

namespace lanternix::shell {

struct WindowConfig {
    std::string label = "main";
    bool create_at_start = true;
    std::string url = "index.html";  // of the embedded interface, over the application's scheme
    std::string title = "Lanternix";
    int width = 1200;  // inner size, logical pixels
    int height = 800;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool javascript = true;
    bool incognito = false;  // local storage persists between runs
};

struct PackageInfo {
    std::string name = std::string(deployment::kProductName);
    std::string version = std::string(deployment::kVersion);
    std::string description = "Platform for creating, configuring, and using personalized AI assistants";
    std::string package_name = "lanternix";
};

struct AppConfig {
    std::string product_name = std::string(deployment::kProductName);
    std::string version = std::string(deployment::kVersion);
    std::string identifier = std::string(deployment::kIdentifier);
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    shell::Capability capability;
    shell::ResolvedPermissions permissions;
    nlohmann::ordered_json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
    PackageInfo package;
    std::string dev_url = "http://127.0.0.1:5183/";
    std::string frontend_dist = "../build";
    std::vector<std::string> icons;
};

// The application's own URL scheme and the origin its pages are served from.
inline constexpr const char* kAppScheme = "lanternix";
inline constexpr const char* kAppOrigin = "lanternix://localhost";

// Origins the interface may connect to besides its own (deployment values).
struct ServiceOrigins {
    std::string backend = std::string(deployment::kBackendOrigin);
    std::string model_proxy = std::string(deployment::kModelProxyOrigin);
    std::string model_provider = std::string(deployment::kModelProviderOrigin);
    std::string downloads = std::string(deployment::kDownloadsOrigin);
    std::string blob_storage = std::string(deployment::kBlobStorageOrigin);
};

// The policy text: six directives in a fixed order, joined by "; ".
std::string content_security_policy(const ServiceOrigins& origins = {});

// The whole record, with the resolved permission set.
AppConfig build_app_config();

}  // namespace lanternix::shell
