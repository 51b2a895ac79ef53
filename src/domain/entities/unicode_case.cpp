/*
 * Maps case by converting UTF-8 to ICU's UTF-16 string, changing it in place and converting back.
 * Invalid UTF-8 comes back as U+FFFD.
 */
#include "domain/entities/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lanternix::domain {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    auto s = from_utf8(text);
    // The root locale keeps results the same on every machine; Turkish rules would turn "I" into a
    // dotless "ı".
    s.toLower(icu::Locale::getRoot());
    return to_utf8(s);
}

std::string to_upper_full(std::string_view text) {
    auto s = from_utf8(text);
    s.toUpper(icu::Locale::getRoot());
    return to_utf8(s);
}

}  // namespace lanternix::domain
