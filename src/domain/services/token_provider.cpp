/*
 * Builds a token error's text from the position of its alternative, so the case numbers must
 * follow the order of the ErrorValue argument list.
 */
#include "domain/services/token_provider.hpp"

namespace lanternix::domain {

std::string TokenProviderError::display() const {
    switch (value_.index()) {
        case 0: return "No authentication tokens available";
        case 1: return "Refresh token expired, please log in again";
        case 2: return "Token storage error: " + std::get<Storage>(value_).message;
        default: return "Network error during token refresh: " + std::get<Network>(value_).message;
    }
}

}  // namespace lanternix::domain
