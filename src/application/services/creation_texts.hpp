#pragma once
// The fixed texts of the guided creation: the persona and its creation instructions, the greeting
// that opens every session, the two prompts that ask the model for a name or a description, and the
// fallbacks used when the model cannot be asked. Pure functions; safe from any thread.
//
// Texts that exist in several languages are picked from the session's locale: exactly "pl", "de",
// "ru", "fr" or "uk" (two bytes, case-sensitive) selects that language, anything else (absent
// included) English.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternix::application::creation_texts {

enum class Language { English, Polish, German, Russian, French, Ukrainian };

Language pick_language(const std::optional<std::string>& locale);

// Who the creation model is.
std::string_view persona();
// How it runs a creation, section by section.
std::string_view creation_instructions();

// Pipkin's first message of a session.
std::string_view greeting(const std::optional<std::string>& locale);

std::string name_prompt(std::string_view role, const std::optional<std::string>& specialization,
                        const std::vector<std::string>& existing_names, const std::optional<std::string>& locale);
std::string description_prompt(std::string_view role, const std::optional<std::string>& specialization,
                               const std::optional<std::string>& locale);

// The role's words (split at Unicode white space), each with its first character upper-cased by the
// full mapping, joined without a separator: "iOS developer" gives "IOSDeveloper".
std::string fallback_name(std::string_view role);
std::string fallback_description(std::string_view role, const std::optional<std::string>& specialization,
                                 const std::optional<std::string>& locale);

}  // namespace lanternix::application::creation_texts
