#pragma once
// The export document: one YAML document holding one assistant or a whole library of assistants,
// with the prompts and flows they use, referred to by name (a version by its number within its
// prompt). Also the import's conflict resolution and the results of validating and executing an
// import. Plain values; confined to their holder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"

namespace lanternix::domain {

enum class ExportType : std::uint8_t { Assistant, Library };

// "assistant" or "library".
std::string_view export_type_text(ExportType type);

// Why an item of a read document (a prompt with its versions, a flow with its steps, an assistant)
// cannot be taken as it stands: the first of its values that is missing, of the wrong kind or out
// of range, by its key, and what is wrong with it, with its line and column. Such an item keeps its
// place in its list with what did read (its name at least, where that read), and the import
// refuses it alone, as the entity rules refuse a value.
struct ExportReadDefect {
    std::string field{};
    std::string reason{};
    bool operator==(const ExportReadDefect&) const = default;
};

struct PromptVersionExportData {
    std::uint32_t version_number = 0;
    std::string content{};
    bool operator==(const PromptVersionExportData&) const = default;
};

struct PromptExportData {
    std::string name{};
    std::optional<std::string> description{};
    std::vector<PromptVersionExportData> versions{};
    std::optional<ExportReadDefect> defect{};
    bool operator==(const PromptExportData&) const = default;
};

struct FlowStepExportData {
    std::uint32_t order = 0;
    std::string prompt_name{};
    // Absent: the step uses the prompt's latest version.
    std::optional<std::uint32_t> version_number{};
    bool operator==(const FlowStepExportData&) const = default;
};

struct FlowExportData {
    std::string name{};
    std::optional<std::string> description{};
    std::vector<FlowStepExportData> steps{};
    std::optional<ExportReadDefect> defect{};
    bool operator==(const FlowExportData&) const = default;
};

struct AssistantExportData {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<std::string> prompt_name{};
    std::optional<std::uint32_t> prompt_version_number{};
    std::optional<std::string> flow_name{};
    std::optional<std::string> model{};
    std::optional<std::string> system_prompt{};
    std::optional<double> temperature{};
    std::optional<std::uint32_t> max_tokens{};
    bool is_favorite = false;
    std::optional<ExportReadDefect> defect{};
    bool operator==(const AssistantExportData&) const = default;
};

struct LanternixExport {
    static constexpr std::string_view kCurrentVersion = "1.0";

    std::string lanternix_version{};
    common::Timestamp export_date{};
    ExportType export_type = ExportType::Library;
    std::optional<AssistantExportData> assistant{};
    std::vector<AssistantExportData> assistants{};
    std::vector<PromptExportData> prompts{};
    std::vector<FlowExportData> flows{};

    // Version "1.0", dated now.
    static LanternixExport new_assistant(AssistantExportData assistant);
    static LanternixExport new_library(std::vector<AssistantExportData> assistants);

    // Appends unless a prompt (flow) of exactly this name, byte for byte, is already there.
    void add_prompt(PromptExportData prompt);
    void add_flow(FlowExportData flow);

    PromptExportData* find_prompt(std::string_view name);
    const FlowExportData* find_flow(std::string_view name) const;

    bool operator==(const LanternixExport&) const = default;
};

// The document as YAML text (block style, keys in record order, absent members left out), or the
// emitter's reason. An item with a read defect has nothing exact to write: it fails the writing.
std::expected<std::string, std::string> write_export_yaml(const LanternixExport& document);

// How a description of a document that does not read begins, by what is wrong with it: the text is
// not YAML ("invalid YAML: libyaml's words at line L column C"), or it is YAML but not an export
// (no single document whose root is a mapping with "lanternix_version"). Any other description is
// of an export whose own keys ("export_date", "export_type", the lists) do not read.
inline constexpr std::string_view kInvalidYaml = "invalid YAML: ";
inline constexpr std::string_view kNotAnExport = "not a Lanternix export: ";
// The description of a reading that was stopped before it ended.
inline constexpr std::string_view kReadingStopped = "the reading was stopped";

// The most values (scalars, keys among them, sequences, mappings, aliases) a document may hold: a
// document past it is no export ("not a Lanternix export: more than 3145728 values at line L column
// C"). No export of a library reaches it within the 16 MiB an import may be: the densest records an
// export holds (a flow's steps each naming a prompt of its own without versions, assistants with a
// short name and a model) take more than 6 bytes per value, so 16 MiB of them hold fewer than 2.8
// million. A text of small values past it (a data dump, a file of translations) is refused as it is
// read, before it costs more memory than that many values do.
inline constexpr std::size_t kMaxExportValues = std::size_t{3} << 20;

// The most assistants a library holds after an import: the window's sidebar lists the whole library
// (`list_assistants`), and a library of this size is listed within a second here (the README's
// figures, from `bench/library_bench`). An import of a document holding more is refused whole; one
// that would take the library past it refuses the assistants it would add beyond it.
inline constexpr std::size_t kMaxLibraryAssistants = 10'000;

// An alias costs what it brings in: the values of what it names, aliases in it counted alike, count
// against the bound above, and the values all aliases of a document bring in together against half
// its length (a value written out takes two bytes at least) and this allowance, so that a short text
// that names one record many times is refused as it is read, where the alias that passes stands
// ("the document expands beyond the size of its text (too many aliases): the aliases bring in more
// than N values at line L column C"), and no document costs more than a written-out one of its
// length. Texts taken through aliases count against a budget of their own (twice the length and
// 1 MiB).
inline constexpr std::size_t kAliasValuesAllowance = 4096;
inline constexpr std::string_view kAliasesExpand = "the document expands beyond the size of its text (too many aliases)";

// Reads exactly one YAML document whose root is a mapping into a document, or gives a description
// of the fault naming the key or value and, where known, its line and column. Unknown keys are
// skipped; integers, numbers and booleans only from plain scalars; aliases are followed within a
// size budget. A value of an item (a prompt, a flow, an assistant, or a version or step of one)
// that is missing, of the wrong kind or out of range (a number too large for 64 bits is never read
// as another) does not fail the document: it becomes the item's defect, and the rest reads. The
// range of a number is the one the import accepts: an assistant's "temperature" from 0 to 2 (not
// .nan nor an infinity) and "max_tokens" from 256 to 16384, every other number from 0 to
// 4294967295; the defect's reason names it ("expected a whole number from 256 to 16384, got `-5` at
// line 9 column 15"). `stopped` is asked as the reading goes (before each value, and each value
// taken from the tree): once it answers true the reading ends with `kReadingStopped`.
std::expected<LanternixExport, std::string> read_export_yaml(std::string_view text,
                                                            const std::function<bool()>& stopped = {});

// -------------------------------------------------------------------------------------- import

enum class ConflictResolution : std::uint8_t { Skip, Rename, Overwrite };

// Full Unicode lower-casing, then "skip", "rename" or "overwrite"; nothing for any other text
// (no trimming).
std::optional<ConflictResolution> conflict_resolution_from_str(std::string_view text);
// "Skip", "Rename", "Overwrite".
std::string_view display_name(ConflictResolution resolution);

struct ImportConflicts {
    std::vector<std::string> assistants{};
    std::vector<std::string> prompts{};
    std::vector<std::string> flows{};
    bool operator==(const ImportConflicts&) const = default;
};

struct ImportValidation {
    bool is_valid = true;
    std::vector<std::string> errors{};
    std::vector<std::string> warnings{};
    ImportConflicts conflicts{};
    bool operator==(const ImportValidation&) const = default;
};

struct RenamedEntity {
    std::string entity_type{};
    std::string original_name{};
    std::string new_name{};
    bool operator==(const RenamedEntity&) const = default;
};

struct ImportResult {
    bool success = true;
    std::uint32_t assistants_imported = 0;
    std::uint32_t prompts_imported = 0;
    std::uint32_t flows_imported = 0;
    std::uint32_t skipped = 0;
    std::vector<RenamedEntity> renamed{};
    std::vector<std::string> errors{};
    // The import was stopped by the end of the sign-in it was made in: nothing of it was stored.
    bool cancelled = false;
    bool operator==(const ImportResult&) const = default;
};

}  // namespace lanternix::domain
