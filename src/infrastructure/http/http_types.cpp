/*
 * Implements the request and response values of the HTTP client: header lookup, body reading, text
 * decoding and status names. A response owns a body that is pulled piece by piece;
 * `for_each_chunk`, `read_bytes` and `read_text` are layered in that order over `next_chunk`, so
 * they share one read position and what one consumes the next no longer sees. Text decoding takes
 * the charset from the Content-Type, tries ICU for anything but UTF-8 and falls back to lossy
 * UTF-8. Header names compare without regard to ASCII case throughout, and order and duplicates in
 * a header list are kept until `set_header` replaces a name.
 */
#include "infrastructure/http/http_types.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <unicode/ucnv.h>

#include "common/utf8.hpp"

namespace lanternix::infrastructure::http {
namespace {

// Touches only A to Z and ignores the locale, so header names and charset labels compare the same
// on every machine; bytes from 0x80 up pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// With duplicates the first entry in list order wins. The value is returned as a copy, so it stays
// valid when the list changes later.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (header_name_equals(n, name)) return v;
    }
    return std::nullopt;
}

// Hands out a body already held in memory as one single chunk, then reports the end.
class MemoryBody final : public ResponseBody {
public:
    explicit MemoryBody(std::string body) : body_(std::move(body)) {}
    std::expected<std::optional<std::string>, RequestError> next_chunk() override {
        // An empty body ends at once instead of yielding an empty chunk. `done_` is needed besides
        // the emptiness test because `body_` has been moved from after the first chunk and its
        // content can't be relied on.
        if (done_ || body_.empty()) {
            done_ = true;
            return std::optional<std::string>{};
        }
        done_ = true;
        return std::optional<std::string>(std::move(body_));
    }

private:
    std::string body_;
    bool done_ = false;
};

// The charset parameter of a Content-Type value, unquoted and lower-cased.
std::optional<std::string> charset_of(std::string_view content_type) {
    // Everything before the first semicolon is the media type and is skipped; without a semicolon
    // there are no parameters and the loop never runs.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim_ows(rest.substr(0, next));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim_ows(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_ows(param.substr(eq + 1));
            // The size test keeps a lone quote character from counting as both the opening and the
            // closing one. `charset="UTF-8"` comes out as `utf-8`.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // An empty value counts as no charset at all, and later parameters are not searched.
            if (value.empty()) return std::nullopt;
            return lower(value);
        }
        // `next` is relative to `rest`, which starts at `pos + 1`. In `a/b;x=1;charset=l1` the
        // first semicolon is at 3 and `next` is 3, so `pos` becomes 7, the second semicolon.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

// Browsers read the Latin-1 and ASCII labels as windows-1252; so do we.
std::string_view converter_name(std::string_view label) {
    // The match is exact and the entries are lower-case, so the label must arrive lower-cased, as
    // `charset_of` delivers it.
    static constexpr std::array<std::string_view, 12> kWindows1252 = {
        "iso-8859-1", "iso8859-1",  "iso_8859-1", "latin1", "l1",     "cp819",
        "ibm819",     "iso-ir-100", "us-ascii",   "ascii",  "cp1252", "x-cp1252"};
    if (std::find(kWindows1252.begin(), kWindows1252.end(), label) != kWindows1252.end()) return "windows-1252";
    return label;
}

// Converts the bytes to UTF-16 with ICU, then re-encodes that as UTF-8. Gives nullopt when ICU
// doesn't know the label or the conversion fails, which lets `decode_body_text` fall back.
std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view label) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(converter_name(label));
    UConverter* conv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || conv == nullptr) return std::nullopt;
    std::u16string utf16;
    // A first guess at the size, with some slack for short inputs; the overflow branch below
    // corrects it when it is too small.
    utf16.resize(bytes.size() * 2 + 16);
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU still returns the full length needed, so the second try fits; the extra
        // unit leaves room for the terminating zero. The status must be cleared first, since ICU
        // functions do nothing when handed a failure code.
        utf16.resize(static_cast<std::size_t>(n) + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv);
        n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    }
    // Closed before the status is examined, so the converter is released on the failure path too.
    ucnv_close(conv);
    if (U_FAILURE(status)) return std::nullopt;
    // Cuts the buffer to the converted length, dropping the unused tail and the terminator, which
    // would otherwise end up in the text as zero characters.
    utf16.resize(static_cast<std::size_t>(n));
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // A high surrogate followed by a low one forms a single code point. 0xD83D 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra `++i` steps over the second
        // half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            c = 0xFFFD;
        }
        common::utf8::append(out, c);
    }
    return out;
}

}  // namespace

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    // Reached only when `m` holds a value that matches none of the cases above.
    return "GET";
}

std::optional<std::string> HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

// Leaves exactly one entry of this name. An existing one keeps its place in the list but takes the
// new spelling and value; otherwise the header is appended.
void HttpRequest::set_header(std::string_view name, std::string value) {
    auto first =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return header_name_equals(h.first, name); });
    if (first == headers.end()) {
        headers.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->first = std::string(name);
    first->second = std::move(value);
    // The search starts after `first`, because the entry just written matches the name as well and
    // would be erased with the duplicates.
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return header_name_equals(h.first, name); }),
                  headers.end());
}

// Takes ownership of the body. A null body is allowed and reads as one that has already ended.
HttpResponse::HttpResponse(std::uint16_t status, HeaderList headers, std::unique_ptr<ResponseBody> body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

HttpResponse HttpResponse::from_string(std::uint16_t status, HeaderList headers, std::string body) {
    return HttpResponse(status, std::move(headers), std::make_unique<MemoryBody>(std::move(body)));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return find_header(headers_, name); }

// Gives a number only when the whole trimmed value is decimal digits that fit 64 bits: ` 42 `
// gives 42, while `12a`, `+5`, `-1`, `5, 5` and an overflowing value give nullopt, just like a
// missing header.
std::optional<std::uint64_t> HttpResponse::content_length() const {
    auto v = header("content-length");
    if (!v) return std::nullopt;
    std::string_view text = trim_ows(*v);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // `from_chars` stops quietly at the first non-digit, so `end` has to be compared with the end
    // of the text to reject trailing characters.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Three outcomes: an error, a chunk, or an empty optional for the end of the body.
std::expected<std::optional<std::string>, RequestError> HttpResponse::next_chunk() {
    if (!body_) return std::optional<std::string>{};
    return body_->next_chunk();
}

// Success means either that the body ended or that the callback returned false; the two look the
// same to the caller. After an early stop the unread rest can still be pulled with `next_chunk`.
// The view passed to the callback is valid only during that call.
std::expected<void, RequestError> HttpResponse::for_each_chunk(const std::function<bool(std::string_view)>& on_chunk) {
    for (;;) {
        auto chunk = next_chunk();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) return {};
        if (!on_chunk(**chunk)) return {};
    }
}

// Collects whatever is left of the body. If reading fails midway, the bytes gathered so far are
// dropped and only the error is returned.
std::expected<std::string, RequestError> HttpResponse::read_bytes() {
    std::string out;
    auto r = for_each_chunk([&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<std::string, RequestError> HttpResponse::read_text() {
    auto bytes = read_bytes();
    if (!bytes) return bytes;
    auto ct = header("content-type");
    std::optional<std::string> charset = ct ? charset_of(*ct) : std::nullopt;
    // Valid UTF-8 is the text as it stands: a large body is not copied again.
    if ((!charset || *charset == "utf-8" || *charset == "utf8") && common::utf8::is_valid(*bytes)) return bytes;
    // Gets here with another charset, or with bytes that are not valid UTF-8 despite a UTF-8 or
    // missing label.
    return decode_body_text(*bytes, ct ? std::optional<std::string_view>(*ct) : std::nullopt);
}

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
    if (charset && *charset != "utf-8" && *charset != "utf8") {
        // A label ICU can't open is not an error: control falls through and the bytes are treated
        // as UTF-8.
        if (auto decoded = decode_with_icu(bytes, *charset)) return *decoded;
    }
    return common::utf8::to_valid_lossy(bytes);
}

// Codes not in the table give an empty string, which `status_text` relies on to leave the reason
// out.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// 404 becomes `404 Not Found`; a code without a known phrase, such as 599, becomes just `599` with
// no trailing space.
std::string status_text(std::uint16_t status) {
    std::string out = std::to_string(status);
    auto reason = reason_phrase(status);
    if (!reason.empty()) {
        out.push_back(' ');
        out.append(reason);
    }
    return out;
}

bool header_name_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Rejects control characters except tab. Carriage return and line feed are among them, so an
// accepted value can't break out of its header line. An empty value passes.
bool is_valid_header_value(std::string_view value) {
    // The bytes are read as unsigned; with a signed `char`, those from 0x80 up would be negative
    // and fail the `< 0x20` test, although they are accepted here.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Accepts only visible ASCII without the separators, so `X-Id` passes while `X Id`, `X:Id` and an
// empty name fail. Unlike in values, bytes from 0x80 up are refused.
bool is_valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F || kSeparators.find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace lanternix::infrastructure::http
