/*
 * Reads a usage event from JSON in one chain, whose `finish()` returns the error, if there is one.
 */
#include "application/dto/analytics.hpp"

namespace lanternix::application::dto {

std::optional<common::json::Error> read_json(const common::json::Value& v, TrackEventRequest& out) {
    return common::json::ObjectReader(v, "TrackEventRequest")
        .required("eventName", out.event_name)
        .optional("properties", out.properties)
        .finish();
}

}  // namespace lanternix::application::dto
