#pragma once
// How a request of the interface is read, on every road it comes by: a line on the bridge's
// standard input, a message of the window's page. A request costs what its size costs, whatever
// it holds: it may be at most `kMaxRequestBytes` long and hold at most `kMaxRequestValues` values
// (the reader's tree keeps over a hundred bytes per value, so a line of nothing but small values,
// eight million of them in 16 MiB, would otherwise cost gigabytes and seconds), as an answer of a
// server may. It is read strictly (a member given twice, at the top of the request, in its
// arguments or deeper, a lone surrogate escape, nesting past 128 levels are refused: "duplicate
// field `cmd` at line 1 column 38"), and a NUL character is refused in a text whether it is written
// raw or escaped ("\u0000"): no name, prompt or message holds one.

#include <cstddef>
#include <expected>
#include <string_view>

#include "common/strict_json.hpp"

namespace lanternix::shell {

// The longest request, in bytes.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{16} << 20;
// The most values one request may hold: as many as one answer of a server.
inline constexpr std::size_t kMaxRequestValues = std::size_t{1} << 18;

// Reads one request's text. The error is the reader's, with its position: "more than 262144
// values at line 1 column 524290", "a text holds a NUL character (\u0000) at line 1 column 40".
// The length is the caller's to check (it knows where the text ends); a text past
// `kMaxRequestBytes` is read all the same.
std::expected<common::json::Value, common::json::Error> read_request(std::string_view text);

}  // namespace lanternix::shell
