/*
 * Builds the error for an enumeration text that matches no accepted name, quoting an excerpt of
 * that text beside the caller's ready-made list.
 */
#include "domain/entities/json_enum.hpp"

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::domain {

common::json::Error unknown_variant(const common::json::Value& v, std::string_view text,
                                    const std::string& expected_list) {
    return common::json::custom_error(
        v, fmt::format("unknown variant {}, expected one of {}", common::quoted_excerpt(text, "`"), expected_list));
}

}  // namespace lanternix::domain
