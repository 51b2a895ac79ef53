#pragma once
// Templates that nearly every source instantiates, compiled once instead of in every object file.
// The explicit instantiation declarations below keep the compiler from emitting their members where
// they are used; the precompiled header includes this file, so every source of the core and the
// tests sees them.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// fmt's formatting engine, behind every log line and fmt::format call with arguments: the shared
// fmt library exports it, but fmt's headers do not declare that, so each source compiled its own.
extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view, fmt::format_args,
                                                   fmt::detail::locale_ref);

// nlohmann::json's classes, compiled once in extern_templates.cpp. Member templates (get<T>, value,
// the constructors from other types) are still instantiated where they are used. The mutable
// iterator is left out: its converting constructor from the const iterator cannot be instantiated
// for every member, so it stays implicit.
#define LANTERNIX_JSON_INSTANCES(prefix)                                                                          \
    prefix class nlohmann::basic_json<>;                                                                          \
    prefix class nlohmann::basic_json<nlohmann::ordered_map>;                                                     \
    prefix class nlohmann::detail::serializer<nlohmann::json>;                                                    \
    prefix class nlohmann::detail::serializer<nlohmann::ordered_json>;                                            \
    prefix class nlohmann::detail::iter_impl<const nlohmann::json>;                                               \
    prefix class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;                                       \
    prefix class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                           \
    prefix class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                  \
    prefix class nlohmann::detail::lexer<nlohmann::json,                                                          \
                                         nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;  \
    prefix class nlohmann::detail::parser<nlohmann::json,                                                         \
                                          nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
    prefix class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
    prefix class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
    prefix class nlohmann::detail::output_string_adapter<char, std::string>;                                      \
    prefix class std::vector<nlohmann::json>;                                                                     \
    prefix class std::vector<nlohmann::ordered_json>;                                                             \
    prefix class std::map<std::string, nlohmann::json, std::less<>>;

LANTERNIX_JSON_INSTANCES(extern template)
