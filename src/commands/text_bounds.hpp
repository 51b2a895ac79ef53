#pragma once
// The bounds of the texts the commands take, one per kind of text. Each command names the bound of
// every text it takes where it is registered, an argument or a member of its record:
//
//     registry.add<&create_prompt>("create_prompt", "name", "description", "initialContent")
//         .bounded("name", kName)
//         .bounded("description", kDescription)
//         .bounded("initialContent", kPromptContent);
//
// and the dispatcher refuses a text past its bound before the body runs, with the Validation error
// of its field, so that nothing of the call is looked up, logged, stored or sent. A bound is the
// one of what the text becomes (a stored name, a model's name in the settings, a prompt's content)
// or, for a text that is only passed on, of the text it is taken from; what is stored is never
// longer. The README lists them.

#include <cstddef>

#include "application/services/wizard_service.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/test_case.hpp"
#include "domain/entities/text_rules.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

using lib::TextBound;

namespace bound_detail {
inline constexpr auto kChars = TextBound::Unit::Chars;
inline constexpr auto kRange = TextBound::Wording::Range;
}  // namespace bound_detail

// The longest identifier, in bytes. Every id the system makes is far shorter (a UUID has 36 bytes,
// a session id 44, a ULID 26), the backend's ids are as short, and a conversation id may have up to
// 128.
inline constexpr std::size_t kMaxIdBytes = 128;
// A locale: a BCP 47 language tag, of which an implementation is to take at least 35 characters,
// all of them ASCII.
inline constexpr std::size_t kMaxLocaleBytes = 35;
// A model's name: 200 bytes, far more than any model's id; the settings' and an assistant's alike.
inline constexpr std::size_t kMaxModelNameBytes = domain::Assistant::kMaxModelBytes;
// A display name: 100 bytes, as every name in the library.
inline constexpr std::size_t kMaxDisplayNameBytes = domain::rules::kMaxNameBytes;
// The default system prompt: as long as a prompt's content may be, 100,000 characters.
inline constexpr std::size_t kMaxSystemPromptChars = domain::PromptVersion::kMaxContentChars;
// An e-mail address: 254 bytes, the longest address a mail server takes (a path of 256 bytes with
// its angle brackets).
inline constexpr std::size_t kMaxEmailBytes = 254;
// A password: 256 bytes, room for 64 characters of any script (four bytes each at most).
inline constexpr std::size_t kMaxPasswordBytes = 256;
// A chat or support message: 100,000 bytes.
inline constexpr std::size_t kMaxMessageBytes = 100'000;

// ------------------------------------------------------------------------------------ identifiers

// An identifier.
inline constexpr TextBound kId{.max = kMaxIdBytes};
// An identifier that goes to a server as it is (a marketplace listing's, an install's, a builder's)
// or names the history a model is asked about: not empty either, so that no request is made for
// nothing ("…/browse//subscribe").
inline constexpr TextBound kSentId{.max = kMaxIdBytes, .not_empty = true};
// A change hash: an id of what was stored.
inline constexpr TextBound kChangeHash{.max = kMaxIdBytes};

// ------------------------------------------------------------------------------------ the library

// A name in the library (an assistant's, a prompt's, a flow's, a test case's, a listing's): 1 to
// 100 bytes once trimmed, as its own rule words it.
inline constexpr TextBound kName{.max = domain::rules::kMaxNameBytes, .trimmed = true, .wording = bound_detail::kRange};
// A description: 500 bytes once trimmed.
inline constexpr TextBound kDescription{.max = domain::rules::kMaxDescriptionBytes, .trimmed = true};
// An assistant's (or a listing's) system prompt: 4,000 bytes once trimmed.
inline constexpr TextBound kAssistantPrompt{.max = domain::Assistant::kMaxSystemPromptBytes, .trimmed = true};
// A model's name.
inline constexpr TextBound kModel{.max = kMaxModelNameBytes};
// A prompt's content: 1 to 100,000 characters.
inline constexpr TextBound kPromptContent{
    .max = domain::PromptVersion::kMaxContentChars, .unit = bound_detail::kChars, .wording = bound_detail::kRange};
// A prompt's content that is passed on to a model (a prompt being refined, a prompt the
// prompt-quality pipeline improves): as long as a prompt's content may be, 100,000 characters.
inline constexpr TextBound kGeneratedPrompt{.max = domain::PromptVersion::kMaxContentChars,
                                            .unit = bound_detail::kChars};
// A test case's texts: the input, the expected behaviour and the mock response, in characters.
inline constexpr TextBound kTestInput{
    .max = domain::TestCase::kMaxInputContextChars, .unit = bound_detail::kChars, .wording = bound_detail::kRange};
inline constexpr TextBound kTestExpectation{
    .max = domain::TestCase::kMaxExpectedBehaviorChars, .unit = bound_detail::kChars, .wording = bound_detail::kRange};
inline constexpr TextBound kTestResponse{
    .max = domain::TestCase::kMaxMockResponseChars, .unit = bound_detail::kChars, .wording = bound_detail::kRange};
// A mock response a test is run with (any length up to the test case's, an empty one included).
inline constexpr TextBound kRunResponse{.max = domain::TestCase::kMaxMockResponseChars, .unit = bound_detail::kChars};
// A conversation's title: 1 to 50 characters once trimmed.
inline constexpr TextBound kTitle{
    .max = 50, .unit = bound_detail::kChars, .trimmed = true, .wording = bound_detail::kRange};
// The text of one of a fixed set of values (a conflict resolution, a sort order, a suggestion's
// type, a context strategy): far longer than any of them.
inline constexpr TextBound kKeyword{.max = 64};
// A time as RFC 3339 text: far longer than any (35 bytes with nanoseconds and an offset).
inline constexpr TextBound kTime{.max = 64};
// A document to import: what one request may carry (a line of the bridge, a message of the window).
inline constexpr TextBound kImportDocument{.max = std::size_t{16} << 20};

// ---------------------------------------------------------------------------------------- chats

// A chat or support message.
inline constexpr TextBound kMessage{.max = kMaxMessageBytes};
// A message of the quality wizard or of prompt refinement.
inline constexpr TextBound kWizardMessage{.max = application::kMaxWizardMessageBytes};
// A message of guided creation.
inline constexpr TextBound kCreationMessage{.max = domain::kMaxSessionMessageBytes};
// What guided creation collects, each bounded so that the assistant made of them keeps within its
// own bounds: the role and the specialisation make its description ("<role> - <specialisation>",
// at most 500 bytes) and, with the tone's text and the language, its system prompt.
inline constexpr TextBound kCreationRole{.max = 200};
inline constexpr TextBound kCreationSpecialization{.max = 250};
inline constexpr TextBound kCreationTone{.max = 100};
inline constexpr TextBound kCreationLanguage{.max = 100};

// --------------------------------------------------------------------------------- the settings

inline constexpr TextBound kLocale{.max = kMaxLocaleBytes};
inline constexpr TextBound kDisplayName{.max = kMaxDisplayNameBytes};
inline constexpr TextBound kDefaultSystemPrompt{.max = kMaxSystemPromptChars, .unit = bound_detail::kChars};

// ---------------------------------------------------------------------------------- the account

// Account fields are quoted by their start in a refusal; a password only measured.
inline constexpr TextBound kEmail{.max = kMaxEmailBytes, .wording = TextBound::Wording::Quoted};
inline constexpr TextBound kPassword{.max = kMaxPasswordBytes, .wording = TextBound::Wording::Measured};
inline constexpr TextBound kAccountName{.max = domain::rules::kMaxNameBytes, .wording = TextBound::Wording::Quoted};

// ---------------------------------------------------------------------- the marketplace, analytics

// A marketplace search: far more than any search's words.
inline constexpr TextBound kSearch{.max = 1024};
// A page cursor the backend gave.
inline constexpr TextBound kCursor{.max = 1024};
// A listing's icon (a name or an address).
inline constexpr TextBound kIcon{.max = 2048};
// An analytics event's name, and its properties as JSON text: an event is a few short facts.
inline constexpr TextBound kEventName{.max = domain::rules::kMaxNameBytes};
inline constexpr TextBound kEventProperties{.max = 16 * 1024, .unit = TextBound::Unit::JsonBytes};

}  // namespace lanternix::commands
