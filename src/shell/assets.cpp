/*
 * Answers the web view's requests from a table of Brotli-compressed files. `resolve_asset` turns a
 * URL into candidate keys and asks `AssetTable::get` for them in order; the first that is found
 * and decompresses becomes the response. Pages also get a content security policy extended with
 * the script hashes the table holds for them. The table consists of views that are set once and
 * only read afterwards.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::shell {
namespace {

auto& assets_log() {
    static auto logger = common::logging::get("lanternix_lib::platform::assets");
    return logger;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Gives -1 for a character that is no hexadecimal digit, which `percent_decode` uses to leave the
// "%" alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Seed 0 leaves the offset basis unchanged, giving plain FNV-1a. Bytes are taken as unsigned
// because a negative char would flip the upper bits of `h` too; the product wraps modulo 2^32. Any
// change here must be made in the generator as well, or lookups miss.
std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
    std::uint32_t h = 0x811c9dc5u ^ seed;
    for (unsigned char b : key) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

// Keeps views without copying, so the arrays behind them must outlive the table.
AssetTable::AssetTable(std::span<const Slot> slots, std::span<const std::uint32_t> seeds,
                       std::span<const std::string_view> blobs, std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> pages)
    : slots_(slots), seeds_(seeds), blobs_(blobs), script_hashes_(script_hashes), pages_(pages) {}

// Two steps: the hash with seed 0 picks a seed, and the hash with that seed picks the one slot
// where the key can be. The emptiness checks also prevent a modulo by zero.
std::optional<std::string_view> AssetTable::find(std::string_view key) const {
    if (slots_.empty() || seeds_.empty() || key.empty()) return std::nullopt;
    const auto seed = seeds_[asset_hash(key, 0) % seeds_.size()];
    const Slot& slot = slots_[asset_hash(key, seed) % slots_.size()];
    // An absent key lands on some slot too, so the stored key has to be compared; the index check
    // guards the blob access.
    if (slot.key.empty() || slot.key != key || slot.blob >= blobs_.size()) return std::nullopt;
    return blobs_[slot.blob];
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto compressed = find(key);
    if (!compressed) return std::nullopt;
    return brotli_decompress(*compressed);
}

// Pairs come in slot order, which follows the hashes and not the names.
std::vector<std::pair<std::string_view, std::string_view>> AssetTable::entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const auto& slot : slots_) {
        if (!slot.key.empty() && slot.blob < blobs_.size()) out.emplace_back(slot.key, blobs_[slot.blob]);
    }
    return out;
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page_key) const {
    std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& page : pages_) {
        if (page.key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
    return out;
}

// Decodes through a fixed 4096-byte buffer, since the decompressed size is not known beforehand.
// Empty input asks for more input and so gives nothing.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    out.reserve(compressed.size());
    std::array<std::uint8_t, 4096> buffer{};
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Running out of input ends the loop as well, because no more can be supplied; the check below
    // then rejects the truncated stream.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appended before the result is looked at: the round that reports success may still have
        // produced bytes.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    }
    // Anything but a finished stream with all input used (truncated data, an error, trailing bytes)
    // counts as no file.
    const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!ok) return std::nullopt;
    return out;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A", because the output is not scanned
// again. "%2F" gives 2 * 16 + 15 = 47, a "/".
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // Checked after all bytes are joined, since one character may span several escapes, as in
    // "%C3%A9".
    return common::utf8::to_valid_lossy(bytes);
}

std::string_view content_type(std::string_view key, std::string_view bytes) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".webp", "image/webp"},       {".gif", "image/gif"},
        {".woff2", "font/woff2"},  {".woff", "font/woff"},        {".ttf", "font/ttf"},
        {".txt", "text/plain"},    {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
    };
    // The comparison is case-sensitive, so "/A.PNG" falls through to the checks on its bytes.
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(key, ext)) return type;
    }
    if (bytes.starts_with("\x89PNG")) return "image/png";
    // A NUL is valid UTF-8 but marks the data as binary here.
    if (common::utf8::is_valid(bytes) && bytes.find('\0') == std::string_view::npos) return "text/plain";
    return "application/octet-stream";
}

// Splits the policy at ";", extends the script directive and joins the parts again, which also
// drops empty directives and normalizes the separators.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
    std::vector<std::string> directives;
    bool found = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        // Without a further ";" the directive runs to the end; `start` then becomes size + 1 and
        // ends the loop.
        const auto end = std::min(policy.find(';', start), policy.size());
        auto directive = std::string(trim_ascii(policy.substr(start, end - start)));
        start = end + 1;
        if (directive.empty()) continue;
        const auto name_end = directive.find(' ');
        // A directive without sources has no space, so `name_end` is npos and the whole text is
        // compared as the name.
        if (directive.substr(0, name_end) == "script-src") {
            found = true;
            if (directive.find(" 'self'") == std::string::npos) directive += " 'self'";
            std::vector<std::string_view> added;
            for (auto hash : hashes) {
                // Skips repeats within `hashes`, as the module list and a page's own list may
                // share one; hashes already in the directive are not compared.
                if (std::find(added.begin(), added.end(), hash) != added.end()) continue;
                added.push_back(hash);
                directive += ' ';
                directive += hash;
            }
        }
        directives.push_back(std::move(directive));
    }
    // An empty policy also ends up here and yields just this directive.
    if (!found) {
        std::string directive = "script-src 'self'";
        for (auto hash : hashes) (directive += ' ') += hash;
        directives.push_back(std::move(directive));
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view url, std::string_view origin,
                                           std::string_view policy) {
    // Cut before decoding, so an escaped "%3F" stays part of the path.
    std::string_view address = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    std::string path;
    // An address outside the origin leaves the path empty and therefore gets the index page.
    if (address.starts_with(origin)) path = percent_decode(address.substr(origin.size()));
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // The last candidate lets the interface handle its own routes, but it also means a missing
    // script is answered with the index page as "text/html".
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto body = table.get(key);
        if (!body) {
            assets_log()->debug("asset {} not found", key);
            continue;
        }
        AssetResponse response;
        response.key = key;
        // Has to read the body before the next line moves it away.
        response.content_type = std::string(content_type(key, *body));
        response.body = std::move(*body);
        // Tests the key that answered, not the requested path, so a fallback to the index page
        // gets that page's hashes.
        if (key.ends_with(".html") && !policy.empty()) {
            const auto hashes = table.csp_hashes(key);
            response.content_security_policy = policy_with_script_hashes(policy, hashes);
        }
        return response;
    }
    return std::nullopt;
}

}  // namespace lanternix::shell
