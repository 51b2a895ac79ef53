#pragma once
// Shortest round-trip text of floating-point numbers, in the form JSON documents of this system use:
// integral values keep ".0" ("70.0"), very large or small magnitudes use an exponent ("1e16",
// "1.5e-7"), 32-bit values are written with the fewest digits that read back as the same float.

#include <string>

#include <nlohmann/json.hpp>

namespace lanternix::common {

std::string format_f64(double v);
std::string format_f32(float v);

// The double whose shortest text equals the float's shortest text (0.7f -> 0.7), so that a JSON
// writer that prints doubles in shortest form writes a 32-bit value with its own shortest digits.
double f32_as_json_double(float v);

}  // namespace lanternix::common
