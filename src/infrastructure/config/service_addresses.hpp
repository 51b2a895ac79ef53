#pragma once
// Where the program sends its requests, and which hosts may receive the user's access token.
//
// Two addresses are compiled in: the maker's backend and its search and model-proxy service. The
// backend address can be overridden with VEXA_API_BASE, read afresh at every call; a backend
// reached that way is never a protected host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/deployment.hpp"

namespace lanternix::infrastructure::config {

inline constexpr std::string_view kVexaUrl = deployment::kBackendOrigin;
inline constexpr std::string_view kModelProxyUrl = deployment::kModelProxyOrigin;

// The fixed default address of the backend; never reads the environment.
std::string get_vexa_url();
// The fixed default address of the search and model-proxy service.
std::string get_model_proxy_url();

// The hosts that receive the access token: the backend's, then the model proxy's.
std::vector<std::string> get_protected_hosts();

// The host of a URL, followed by ":" and the port when the URL names a non-default port; nothing
// when the text is no URL or has no host.
std::optional<std::string> extract_host_from_url(std::string_view url);

// VEXA_API_BASE when it is set and valid UTF-8 (unchanged, an empty value included), else the
// fixed default. Read at every call.
std::string get_vexa_api_base_url();

}  // namespace lanternix::infrastructure::config
