/*
 * Turns the domain's import results into flat records that can be written out by name. The two
 * responses that answer a command have a static from, which takes the domain value by value and
 * moves its texts and lists out, so a caller that is done with the result can move it in. The
 * fields table then ties each member to the name it is written under. Renamed entities have no
 * from of their own and are converted inside ImportResultResponse::from.
 */
#pragma once
// The answers of the import commands: the validation of a document and the outcome of an import,
// member for member from the import service's results. Every member is always written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "domain/entities/export.hpp"

namespace lanternix::application::dto {

// A default-constructed value reads as valid with empty lists, so a failed validation has to clear
// is_valid itself.
struct ImportValidationResponse {
    bool is_valid = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> assistant_conflicts;
    std::vector<std::string> prompt_conflicts;
    std::vector<std::string> flow_conflicts;

    static ImportValidationResponse from(domain::ImportValidation validation) {
        // The initializers fill the members by position. The last five share one type, so swapping
        // two of them would still compile and would report, say, prompt conflicts as flow
        // conflicts. The domain's nested conflicts are flattened into three lists here.
        return {validation.is_valid,
                std::move(validation.errors),
                std::move(validation.warnings),
                std::move(validation.conflicts.assistants),
                std::move(validation.conflicts.prompts),
                std::move(validation.conflicts.flows)};
    }
    bool operator==(const ImportValidationResponse&) const = default;

    static constexpr std::string_view kRecordName = "ImportValidationResponse";
    static constexpr auto fields() {
        using R = ImportValidationResponse;
        namespace record = common::record;
        return record::fields(
            record::field("isValid", &R::is_valid), record::field("errors", &R::errors),
            record::field("warnings", &R::warnings), record::field("assistantConflicts", &R::assistant_conflicts),
            record::field("promptConflicts", &R::prompt_conflicts), record::field("flowConflicts", &R::flow_conflicts));
    }
};

struct RenamedEntityResponse {
    std::string entity_type;
    std::string original_name;
    std::string new_name;

    bool operator==(const RenamedEntityResponse&) const = default;

    static constexpr std::string_view kRecordName = "RenamedEntityResponse";
    static constexpr auto fields() {
        using R = RenamedEntityResponse;
        namespace record = common::record;
        return record::fields(record::field("entityType", &R::entity_type),
                              record::field("originalName", &R::original_name), record::field("newName", &R::new_name));
    }
};

struct ImportResultResponse {
    bool success = true;
    std::uint32_t assistants_imported = 0;
    std::uint32_t prompts_imported = 0;
    std::uint32_t flows_imported = 0;
    std::uint32_t skipped = 0;
    std::vector<RenamedEntityResponse> renamed;
    std::vector<std::string> errors;

    static ImportResultResponse from(domain::ImportResult result) {
        // The braces hold the place of renamed, whose entries have another type and are converted
        // below; without them errors would land in the wrong member.
        ImportResultResponse r{result.success,          result.assistants_imported,
                               result.prompts_imported, result.flows_imported,
                               result.skipped,          {},
                               std::move(result.errors)};
        r.renamed.reserve(result.renamed.size());
        for (auto& e : result.renamed) {
            // Entries keep their order, and their texts are moved, which works because the loop
            // variable refers to the function's own copy of the result.
            r.renamed.push_back({std::move(e.entity_type), std::move(e.original_name), std::move(e.new_name)});
        }
        return r;
    }
    bool operator==(const ImportResultResponse&) const = default;

    static constexpr std::string_view kRecordName = "ImportResultResponse";
    static constexpr auto fields() {
        using R = ImportResultResponse;
        namespace record = common::record;
        return record::fields(record::field("success", &R::success),
                              record::field("assistantsImported", &R::assistants_imported),
                              record::field("promptsImported", &R::prompts_imported),
                              record::field("flowsImported", &R::flows_imported), record::field("skipped", &R::skipped),
                              record::field("renamed", &R::renamed), record::field("errors", &R::errors));
    }
};

}  // namespace lanternix::application::dto
