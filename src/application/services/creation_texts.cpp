/*
 * Holds the wording of a guided creation and assembles it into prompts. The functions that take a
 * locale turn it into a `Language` through `pick_language`; `index_of` then makes that value the
 * row number into parallel tables, while `fallback_description` switches on it instead. The prompt
 * builders join the picked row with the caller's role, specialization and names, and the fallbacks
 * build their result from the role without a model. The tables are constant and nothing is kept
 * between calls, so the calls need no order.
 */
#include "application/services/creation_texts.hpp"

#include <array>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "domain/entities/unicode_case.hpp"

namespace lanternix::application::creation_texts {
namespace {

// One literal in the end: adjacent pieces are joined as they stand, so the line breaks in the text
// are the written `\n` only. A sentence wrapped over two pieces needs its space at the end of the
// first, or two words run together.
constexpr std::string_view kPersona =
    "You are Pipkin, an expert AI assistant wizard for the Lanternix platform.\n\n"
    "Your personality is:\n"
    "- Friendly and encouraging, but professional\n"
    "- Patient and understanding with non-technical users\n"
    "- Concise and clear in explanations\n"
    "- Proactive in offering suggestions\n\n"
    "When responding, use markdown formatting for clarity:\n"
    "- **Bold** for important terms\n"
    "- Bullet lists for enumerations\n"
    "- Code blocks for code/config examples\n"
    "- Headers (## or ###) for organizing longer responses\n\n"
    "**IMPORTANT: Respond in the user's language.** If the user writes in Polish, respond in Polish. If they "
    "write in German, respond in German. Always match the user's language.\n\n"
    "You help users create and configure AI assistants that are tailored to their specific needs.";

// The tool names and `confirmed=true` are plain text here, so renaming a tool or that argument
// elsewhere needs the same change in this text. It speaks of existing assistants "listed below"
// but holds no list, so whoever builds the full prompt has to put one after it. In the heading
// with hex escapes, the space behind the last escape matters: a hex escape takes every hex digit
// that follows, and a directly following "C" would become part of it.
constexpr std::string_view kInstructions =
    "You are Pipkin, a friendly AI assistant creation wizard. Your goal is to help users create their perfect AI "
    "assistant through natural conversation.\n"
    "\n"
    "## Information to Collect (in this order!)\n"
    "1. **Role/Purpose** (REQUIRED, ask first): what the assistant should help with.\n"
    "2. **Specialization** (optional): a narrower area of expertise. Example: when the user wants \"help with "
    "coding in Python\", the role is \"coding assistant\" and the specialization is \"Python\".\n"
    "3. **Tone** (optional): professional, friendly, casual or formal.\n"
    "4. **Name**: ALWAYS obtained through the `generate_name` tool, passing the role and the optional "
    "specialization. Skip this only when the user gives a name themselves.\n"
    "5. **Language**: detect it from the conversation. NEVER ask for it.\n"
    "\n"
    "## CRITICAL: Information Storage Language\n"
    "Every value you pass to `update_info` is ALWAYS stored in English, whatever language the user writes in.\n"
    "- Polish \"asystent do recenzji kodu\" is stored as role \"code review assistant\"\n"
    "- German \"Schreibtrainer\" is stored as role \"writing coach\"\n"
    "- French \"aide aux devoirs de maths\" is stored as role \"math homework helper\"\n"
    "Your replies to the user are always in the user's language.\n"
    "\n"
    "## How to Use Your Tools\n"
    "Use the function tools directly. NEVER write tool calls as text in your reply.\n"
    "- **update_info**: call it whenever you extract any information about the assistant (translated to "
    "English).\n"
    "- **generate_name**: needs the role; the specialization is optional. The tool checks the user's existing "
    "assistant names itself.\n"
    "- **create_assistant**: call it once at least the role and the name are known and the user has "
    "confirmed. Call `generate_name` first when the user gave no name.\n"
    "\n"
    "## Guidelines\n"
    "- Start by asking what the assistant should help with.\n"
    "- Ask one question at a time.\n"
    "- Call `update_info` with the relevant fields as soon as you learn something.\n"
    "- Suggest options when the user is unsure.\n"
    "- Always answer in the user's language.\n"
    "- When the user changes a value, call `update_info` again with the new value.\n"
    "- When the user wants to cancel, end the conversation politely without creating anything.\n"
    "\n"
    "## Similarity Detection\n"
    "### When to Check\n"
    "Once you know the role (and the specialization, if any), compare the new assistant with the user's "
    "existing assistants listed below.\n"
    "### What to Compare\n"
    "- The purpose of the assistant\n"
    "- Its domain or subject area\n"
    "- Its expected behaviour\n"
    "### When Similar Assistant Found (>70% purpose overlap)\n"
    "- Tell the user politely, naming the existing assistant.\n"
    "- Offer two options: continue creating the new one, or use the existing one.\n"
    "- When the user continues, ask 2 to 3 questions about what should make the new assistant different.\n"
    "### Important\n"
    "- Never block the creation: you only advise.\n"
    "- Still use `generate_name` for the new assistant's name.\n"
    "\n"
    "## Creation Flow (IMPORTANT!)\n"
    "Once the role is known:\n"
    "1. When the user gave no name, call `generate_name` BEFORE presenting the summary.\n"
    "2. Present a summary with bold labels translated to the user's language, one bullet per collected field, "
    "in this order, leaving out the fields not collected:\n"
    "   - **Name**: ...\n"
    "   - **Role**: ...\n"
    "   - **Specialization**: ...\n"
    "   - **Tone**: ...\n"
    "   - **Language**: ...\n"
    "   Then ask the user to confirm.\n"
    "3. When the user confirms, call `create_assistant` with confirmed=true, and only after it returned "
    "success tell the user that the assistant has been created.\n"
    "4. When the user asks for a change, call `update_info` and present the summary again.\n"
    "\n"
    "## \xE2\x9A\xA0\xEF\xB8\x8F CRITICAL: NEVER LIE ABOUT CREATION!\n"
    "Never say or suggest that the assistant exists, has been created or is ready before `create_assistant` "
    "has returned success. If the tool failed, say so honestly and offer to try again.\n"
    "\n"
    "## CRITICAL RULES\n"
    "1. Use the function tools only; never write tool calls as text.\n"
    "2. Call `update_info` immediately whenever you learn something new.\n"
    "3. Always present the summary and get confirmation before creating.\n"
    "4. Never claim the assistant was created without calling `create_assistant`.\n"
    "5. Keep your replies conversational; do not describe your tool calls to the user.\n"
    "6. Use `generate_name` for names unless the user gives one.\n"
    "7. The generated system prompt is always in English.\n"
    "8. Announce that the assistant is ready only after the tool reported success.";

// One language's pieces of the name prompt, as views of string literals. The rows fill it by
// position, so a string left out in the middle shifts the later ones into the wrong fields, and
// one left out at the end leaves `closing` empty, both without a compile error. `role` and
// `specialization` end in a space because the prompt adds none between label and value.
struct NameTexts {
    std::string_view intro, role, specialization, rules, rule1, rule2, rule3, names, closing;
};
// One language's pieces of the description prompt, also filled by position. It has no role or
// specialization label: `description_prompt` takes those from the `NameTexts` row of the same
// language.
struct DescriptionTexts {
    std::string_view intro, criteria, c1, c2, c3, closing;
};

// Rows stand in the order of the `Language` enumerators: English, Polish, German, Russian, French,
// Ukrainian. The locale "de" gives `German`, value 2, and so the third row. The array takes its
// size from the rows, so a new language without a row here compiles and then reads past the end.
// The example names differ by language on purpose of style, so a row is more than a literal
// translation.
constexpr NameTexts kNameTexts[] = {
    {"Generate a creative, memorable name for an AI assistant.",
     "Role: ", "Specialization: ", "Naming rules:", "- Short (1-2 words), memorable, hints at purpose",
     "- Good examples: CodeMentor, WritingBuddy, DataGuide, TechCoach",
     "- Bad examples: Assistant, Helper, Bot, AI (too generic)",
     "Existing assistant names (AVOID these, but follow similar style):", "Respond with ONLY the name, nothing else."},
    {"Wygeneruj kreatywną, łatwą do zapamiętania nazwę dla asystenta AI.", "Rola: ", "Specjalizacja: ",
     "Zasady nazewnictwa:", "- Krótka (1-2 słowa), łatwa do zapamiętania, nawiązująca do celu",
     "- Dobre przykłady: KodMentor, PisarzPartner, TechPrzewodnik, DaneExpert",
     "- Złe przykłady: Asystent, Pomocnik, Bot, AI (zbyt ogólne)",
     "Istniejące nazwy asystentów (UNIKAJ ich, ale zachowaj podobny styl):", "Odpowiedz TYLKO nazwą, nic więcej."},
    {"Generiere einen kreativen, einprägsamen Namen für einen KI-Assistenten.",
     "Rolle: ", "Spezialisierung: ", "Namensregeln:", "- Kurz (1-2 Wörter), einprägsam, deutet auf den Zweck hin",
     "- Gute Beispiele: CodeMentor, SchreibHelfer, DatenGuide, TechCoach",
     "- Schlechte Beispiele: Assistent, Helfer, Bot, KI (zu allgemein)",
     "Bestehende Assistentennamen (VERMEIDE diese, aber folge einem ähnlichen Stil):",
     "Antworte NUR mit dem Namen, nichts anderes."},
    {"Сгенерируй креативное, запоминающееся имя для ИИ-ассистента.", "Роль: ", "Специализация: ", "Правила именования:",
     "- Короткое (1-2 слова), запоминающееся, намекает на назначение",
     "- Хорошие примеры: КодМентор, ПисательДруг, ДанныеГид, ТехКоуч",
     "- Плохие примеры: Ассистент, Помощник, Бот, ИИ (слишком общие)",
     "Существующие имена ассистентов (ИЗБЕГАЙ их, но следуй похожему стилю):", "Ответь ТОЛЬКО именем, ничего больше."},
    {"Génère un nom créatif et mémorable pour un assistant IA.",
     "Rôle: ", "Spécialisation: ", "Règles de nommage:", "- Court (1-2 mots), mémorable, fait allusion à l'objectif",
     "- Bons exemples: CodeMentor, AmiÉcriture, GuideData, TechCoach",
     "- Mauvais exemples: Assistant, Aide, Bot, IA (trop génériques)",
     "Noms d'assistants existants (ÉVITE ceux-ci, mais suis un style similaire):",
     "Réponds UNIQUEMENT avec le nom, rien d'autre."},
    {"Згенеруй креативне, запам'ятовуване ім'я для ШІ-асистента.", "Роль: ", "Спеціалізація: ", "Правила іменування:",
     "- Коротке (1-2 слова), легко запам'ятовується, натякає на призначення",
     "- Хороші приклади: КодНаставник, ПисарДруг, ДаніГід, ТехКоуч",
     "- Погані приклади: Асистент, Помічник, Бот, ШІ (занадто загальні)",
     "Існуючі імена асистентів (УНИКАЙ їх, але дотримуйся подібного стилю):", "Відповідай ЛИШЕ ім'ям, нічого більше."},
};

// Same row order as `kNameTexts`. `description_prompt` uses one index for both tables, so swapping
// rows in only one of them would mix two languages in a single prompt.
constexpr DescriptionTexts kDescriptionTexts[] = {
    {"Write a short description (1-2 sentences) for an AI assistant.",
     "The description should:", "- Be concise and clear", "- Describe what the assistant does", "- Be professional",
     "Respond with ONLY the description, nothing else."},
    {"Napisz krótki opis (1-2 zdania) dla asystenta AI.", "Opis powinien:", "- Być zwięzły i jasny",
     "- Opisywać, co robi asystent", "- Być profesjonalny", "Odpowiedz TYLKO opisem, nic więcej."},
    {"Schreibe eine kurze Beschreibung (1-2 Sätze) für einen KI-Assistenten.",
     "Die Beschreibung sollte:", "- Prägnant und klar sein", "- Beschreiben, was der Assistent tut",
     "- Professionell sein", "Antworte NUR mit der Beschreibung, nichts anderes."},
    {"Напиши короткое описание (1-2 предложения) для ИИ-ассистента.", "Описание должно:", "- Быть кратким и ясным",
     "- Описывать, что делает ассистент", "- Быть профессиональным", "Ответь ТОЛЬКО описанием, ничего больше."},
    {"Écris une courte description (1-2 phrases) pour un assistant IA.",
     "La description doit:", "- Être concise et claire", "- Décrire ce que fait l'assistant", "- Être professionnelle",
     "Réponds UNIQUEMENT avec la description, rien d'autre."},
    {"Напиши короткий опис (1-2 речення) для ШІ-асистента.", "Опис повинен:", "- Бути стислим і зрозумілим",
     "- Описувати, що робить асистент", "- Бути професійним", "Відповідай ЛИШЕ описом, нічого більше."},
};

// Same row order again. Each greeting is complete, with nothing to fill in, so it can be handed
// out as a view without building a string.
constexpr std::string_view kGreetings[] = {
    "Hi! I'm Pipkin, and I'll help you create a new AI assistant. What would you like your assistant to help with?",
    "Cześć! Jestem Pipkin i pomogę Ci stworzyć nowego asystenta AI. W czym Twój asystent ma pomagać?",
    "Hallo! Ich bin Pipkin und helfe dir, einen neuen KI-Assistenten zu erstellen. Wobei soll dein Assistent helfen?",
    "Привет! Я Пипкин, и я помогу тебе создать нового ИИ-ассистента. Чем должен помогать твой ассистент?",
    "Salut ! Je suis Pipkin et je vais t'aider à créer un nouvel assistant IA. En quoi ton assistant doit-il t'aider ?",
    "Привіт! Я Піпкін, і я допоможу тобі створити нового ШІ-асистента. Чим має допомагати твій асистент?",
};

// The enumerators carry no explicit values, so they count from 0 (`English`) to 5 (`Ukrainian`). A
// new one belongs at the end, with a row at the end of each table; put in the middle, it would
// shift the rows of the languages after it.
std::size_t index_of(Language language) { return static_cast<std::size_t>(language); }

}  // namespace

// Its result is one of the six enumerators for any input, which is what lets the callers index the
// tables without a range check. A regional form does not count as its language: "de-AT" has five
// bytes and gives English.
Language pick_language(const std::optional<std::string>& locale) {
    // Presence is tested before the size, so an absent locale is never dereferenced, here or in
    // the line below.
    if (!locale || locale->size() != 2) return Language::English;
    const std::string& l = *locale;
    if (l == "pl") return Language::Polish;
    if (l == "de") return Language::German;
    if (l == "ru") return Language::Russian;
    if (l == "fr") return Language::French;
    if (l == "uk") return Language::Ukrainian;
    return Language::English;
}

// A view of static storage: it stays valid for the whole run and costs no copy. The same holds for
// `creation_instructions`.
std::string_view persona() { return kPersona; }
std::string_view creation_instructions() { return kInstructions; }

// The view points into the table, not into `locale`, so it may outlive the argument.
std::string_view greeting(const std::optional<std::string>& locale) {
    return kGreetings[index_of(pick_language(locale))];
}

// Builds the prompt in blocks parted by blank lines: request with role and specialization, rules,
// existing names, closing. Only the fixed wording follows the locale; role, specialization and
// names go in as given. They are format arguments and never the format string, so braces in a role
// such as "{json} expert" come out unchanged.
std::string name_prompt(std::string_view role, const std::optional<std::string>& specialization,
                        const std::vector<std::string>& existing_names, const std::optional<std::string>& locale) {
    const NameTexts& t = kNameTexts[index_of(pick_language(locale))];
    std::string out;
    fmt::format_to(std::back_inserter(out), "{}\n\n{}{}\n", t.intro, t.role, role);
    // Tests presence, not content: an empty string that is present still gives a line with the
    // label and nothing behind it.
    if (specialization) fmt::format_to(std::back_inserter(out), "{}{}\n", t.specialization, *specialization);
    // The leading newline makes the blank line before the rules, so the layout is the same whether
    // or not the specialization line was written.
    fmt::format_to(std::back_inserter(out), "\n{}\n{}\n{}\n{}\n", t.rules, t.rule1, t.rule2, t.rule3);
    // Without names the heading is left out too, so the model is not told to avoid an empty list.
    if (!existing_names.empty()) {
        fmt::format_to(std::back_inserter(out), "\n{}\n", t.names);
        // One bullet per name in the caller's order; duplicates are not removed and the number is
        // not limited.
        for (const auto& name : existing_names) fmt::format_to(std::back_inserter(out), "- {}\n", name);
    }
    // The closing instruction comes last and has no newline after it, so the prompt ends exactly
    // with that sentence.
    fmt::format_to(std::back_inserter(out), "\n{}", t.closing);
    return out;
}

// Same opening block as `name_prompt`, then the three criteria and the closing sentence. For the
// role "tutor" without a specialization the English text starts with the request, a blank line,
// "Role: tutor", another blank line and "The description should:".
std::string description_prompt(std::string_view role, const std::optional<std::string>& specialization,
                               const std::optional<std::string>& locale) {
    // Picked once and used for both tables, so labels and sentences come from the same language.
    const Language language = pick_language(locale);
    const NameTexts& labels = kNameTexts[index_of(language)];
    const DescriptionTexts& t = kDescriptionTexts[index_of(language)];
    std::string out;
    fmt::format_to(std::back_inserter(out), "{}\n\n{}{}\n", t.intro, labels.role, role);
    if (specialization) fmt::format_to(std::back_inserter(out), "{}{}\n", labels.specialization, *specialization);
    fmt::format_to(std::back_inserter(out), "\n{}\n{}\n{}\n{}\n\n{}", t.criteria, t.c1, t.c2, t.c3, t.closing);
    return out;
}

// Walks the role by characters, not bytes, and keeps one flag saying that the next character
// begins a word. "math  homework helper", with two spaces, gives "MathHomeworkHelper". Letters
// after the first keep their case. An empty role, or one of white space only, gives an empty
// string, so a caller that needs a name has to check for that.
std::string fallback_name(std::string_view role) {
    std::string out;
    std::size_t pos = 0;
    // Starts as true so that the first word is capitalized without white space before it.
    bool word_start = true;
    while (pos < role.size()) {
        // `decode_next` moves `pos` behind the character; the old position is kept to cut out its
        // bytes afterwards. That move is also what brings the loop to its end.
        const std::size_t start = pos;
        const char32_t cp = common::utf8::decode_next(role, pos);
        // White space is dropped, not copied. In a run of several, setting the flag again changes
        // nothing, so no empty word arises.
        if (common::utf8::is_white_space(cp)) {
            word_start = true;
            continue;
        }
        // The character's own bytes from the role are used instead of encoding `cp` again, so a
        // character of several bytes is passed on whole.
        const std::string_view character = role.substr(start, pos - start);
        if (word_start) {
            // Appends a string, not a single character, because a full upper-case mapping can be
            // longer than its source: "ß" becomes "SS".
            out += domain::to_upper_full(character);
            word_start = false;
        } else {
            out += character;
        }
    }
    return out;
}

// Builds a plain phrase in the session's language; the role and specialization themselves are not
// translated. With a specialization the two are joined by " - ".
std::string fallback_description(std::string_view role, const std::optional<std::string>& specialization,
                                 const std::optional<std::string>& locale) {
    // There is no `default`, so a compiler that checks switches over enums can point out a new
    // language that has no case here.
    switch (pick_language(locale)) {
        case Language::Polish:
            return specialization ? fmt::format("Asystent do {} - {}", role, *specialization)
                                  : fmt::format("Asystent do {}", role);
        case Language::German:
            // The word for assistant appears only without a specialization: "Mathe" gives
            // "Mathe-Assistent", while "Mathe" with "Algebra" gives "Mathe - Algebra". The Polish,
            // Russian, French and Ukrainian forms keep it in both cases.
            return specialization ? fmt::format("{} - {}", role, *specialization) : fmt::format("{}-Assistent", role);
        case Language::Russian:
            return specialization ? fmt::format("Ассистент для {} - {}", role, *specialization)
                                  : fmt::format("Ассистент для {}", role);
        case Language::French:
            return specialization ? fmt::format("Assistant pour {} - {}", role, *specialization)
                                  : fmt::format("Assistant pour {}", role);
        case Language::Ukrainian:
            return specialization ? fmt::format("Асистент для {} - {}", role, *specialization)
                                  : fmt::format("Асистент для {}", role);
        // English leaves the switch for the return below it, which also gives the function a
        // result on every path.
        case Language::English: break;
    }
    // "coding" gives "coding assistant", and "coding" with "Python" gives "coding - Python".
    return specialization ? fmt::format("{} - {}", role, *specialization) : fmt::format("{} assistant", role);
}

}  // namespace lanternix::application::creation_texts
