/*
 * Builds an asset table in memory from pairs of key and content. Contents are compressed with
 * Brotli, equal ones are stored once, and a seed is searched for that gives each key a slot of its
 * own. The table is made last, from the vectors filled before it.
 */
#pragma once
// A small asset table shaped like the generated one, for the tests of the scheme's answers.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace lanternix::shell::test_support {

inline std::string compress(std::string_view bytes) {
    // The size goes in as the room available and comes back as the bytes written, hence the resize
    // below.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// One bucket whose seed puts every key on its own slot.
struct TestTable {
    std::vector<std::string> keys;
    std::vector<std::string> blobs;
    std::vector<std::string_view> blob_views;
    std::vector<AssetTable::Slot> slots;
    std::vector<std::uint32_t> seeds;
    std::vector<std::string_view> script_hashes;
    std::vector<std::string_view> index_hashes;
    std::vector<AssetTable::PageHashes> pages;
    std::optional<AssetTable> table;

    // Keys must be distinct: two equal keys share a slot under any seed, so the search would never
    // end.
    explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
        // Maps a content to its blob: for contents x, x, y the keys get blobs 0, 0 and 1.
        std::map<std::string, std::uint32_t> by_content;
        for (auto& [key, content] : files) {
            keys.push_back(key);
            if (!by_content.contains(content)) {
                by_content[content] = static_cast<std::uint32_t>(blobs.size());
                blobs.push_back(compress(content));
            }
        }
        // Taken only once blobs is complete, since a growing vector moves its strings and would
        // leave the views dangling.
        for (const auto& b : blobs) blob_views.emplace_back(b);
        // Twice as many slots as keys makes a seed without collisions easier to find; the unused
        // slots stay default.
        const std::size_t n = keys.size() * 2;
        for (std::uint32_t seed = 1;; ++seed) {
            std::set<std::size_t> used;
            for (const auto& k : keys) used.insert(asset_hash(k, seed) % n);
            if (used.size() != keys.size()) continue;
            seeds = {seed};
            slots.assign(n, AssetTable::Slot{});
            for (std::size_t i = 0; i < keys.size(); ++i) {
                slots[asset_hash(keys[i], seed) % n] = {keys[i], by_content[files[i].second]};
            }
            break;
        }
        script_hashes = {"'sha256-module'"};
        index_hashes = {"'sha256-start'"};
        pages = {{"/index.html", index_hashes}};
        table.emplace(slots, seeds, blob_views, script_hashes, pages);
    }
};

}  // namespace lanternix::shell::test_support
