#pragma once
// The embedded interface: a read-only table of Brotli-compressed files keyed by URL path, with the
// content-security hashes of its scripts, and the scheme handler's answer for one request. The table
// itself is generated at build time (tools/embed_assets) and compiled into the executable.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternix::shell {

class AssetTable {
public:
    // One slot of the perfect-hash table; an empty key marks a free slot.
    struct Slot {
        std::string_view key;
        std::uint32_t blob = 0;
    };
    // The hashes of one page's inline scripts ("'sha256-...'").
    struct PageHashes {
        std::string_view key;
        std::span<const std::string_view> hashes;
    };

    AssetTable(std::span<const Slot> slots, std::span<const std::uint32_t> seeds,
               std::span<const std::string_view> blobs, std::span<const std::string_view> script_hashes,
               std::span<const PageHashes> pages);

    // The compressed value of a key, compared byte for byte.
    std::optional<std::string_view> find(std::string_view key) const;
    // The decompressed bytes; nothing when the key is absent or its value does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    // Every (key, compressed value) pair.
    std::vector<std::pair<std::string_view, std::string_view>> entries() const;
    // The hashes of all script modules followed by the page's own (none for a key that is no page).
    std::vector<std::string_view> csp_hashes(std::string_view page_key) const;

private:
    std::span<const Slot> slots_;
    std::span<const std::uint32_t> seeds_;
    std::span<const std::string_view> blobs_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageHashes> pages_;
};

// The hash shared with the generator: FNV-1a (32 bit) from the offset basis mixed with a seed.
std::uint32_t asset_hash(std::string_view key, std::uint32_t seed);

// Decompresses one complete Brotli stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// Percent-decodes a URL path; byte sequences that are not UTF-8 become U+FFFD. A "%" not followed
// by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type of a served file, from its path and, for unknown extensions, its bytes.
std::string_view content_type(std::string_view key, std::string_view bytes);

// Adds the hashes to the policy's "script-src" directive ("'self'" first when it lacks it); the
// directive is added when the policy has none. Directives are separated by "; ".
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

struct AssetResponse {
    std::string key;  // the table key that answered
    std::string body;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // pages only
};

// Answers one request of the web view: cuts the address at "?" or "#", strips `origin`
// ("lanternix://localhost"), percent-decodes, removes one leading "/" ("" becomes "index.html"),
// then tries the path, path + ".html", path + "/index.html" and "index.html". Nothing when even
// "index.html" is missing.
std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view url, std::string_view origin,
                                           std::string_view policy);

// The interface compiled into the executable (defined by the generated source).
const AssetTable& embedded_assets();

}  // namespace lanternix::shell
