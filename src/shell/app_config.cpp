/*
 * Assembles the application's configuration record from compiled-in deployment values, including
 * the policy text that limits where the interface may connect.
 */
#include "shell/app_config.hpp"

namespace lanternix::shell {

std::string content_security_policy(const ServiceOrigins& o) {
    // Sources within a directive are separated by spaces, directives by "; "; a new origin needs
    // its own leading space.
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' " + o.backend +
           " " + o.model_proxy + " " + o.model_provider + " " + o.downloads + " " + o.blob_storage +
           "; img-src 'self' data:; font-src 'self' data:";
}

AppConfig build_app_config() {
    const ServiceOrigins origins;
    AppConfig config;
    config.windows.push_back(WindowConfig{});
    config.content_security_policy = content_security_policy(origins);
    config.capability = shell::main_capability();
    // Resolves the capability stored one line above, so that assignment must come first.
    config.permissions = shell::resolve_permissions(config.capability);
    config.plugins = nlohmann::ordered_json::object();
    // The braced pairs become a JSON object because each starts with a string; `array()` keeps the
    // single endpoint a list.
    config.plugins["updater"] = {
        {"endpoints", nlohmann::ordered_json::array({std::string(deployment::kUpdateEndpoint)})},
        // The public key that update packages are verified against (a minisign public-key file, in base64).
        {"pubkey", std::string(deployment::kUpdaterPublicKey)},
    };
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
    return config;
}

}  // namespace lanternix::shell
