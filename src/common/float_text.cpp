/*
 * Writes floating-point numbers as their shortest round-trip text, and widens floats by way of
 * such text. `std::to_chars` supplies the digits and the exponent; `pretty` only decides where the
 * point and zeros go. The two format functions differ in how large a number may grow before it
 * takes an exponent.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace lanternix::common {
namespace {

// Lays out the shortest digits and decimal exponent the way Ryu's pretty printer does: plain
// decimal while the exponent is within `max_kk` digits, otherwise d.ddde±x.
template <class F>
std::string pretty(F v, int max_kk) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // value = 0.d1d2...dn * 10^kk
    const int kk = exp10 + 1;
    // 12.5 has digits 125, `exp10` 1, `kk` 2 and `k` -1: two digits stand before the point. A `k`
    // of zero or more means a whole number.
    const int k = kk - length;
    if (k >= 0 && kk <= max_kk) {
        out += digits;
        // As a double, 1e15 has `kk` 16 and gets fifteen zeros; 1e16 has `kk` 17 and stays `1e16`.
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_kk) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        // 0.00001 has `kk` -4 and gets four zeros; 0.000001 has `kk` -5 and becomes `1e-6`.
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out.push_back('e');
        out += std::to_string(kk - 1);
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        out += digits.substr(1);
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

std::string format_f64(double v) { return pretty(v, 16); }
std::string format_f32(float v) { return pretty(v, 13); }

double f32_as_json_double(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[64];
    // Shortest for a float: 0.1f gives `0.1`, which parses to the double 0.1, where a cast would
    // give 0.10000000149011612.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

}  // namespace lanternix::common
