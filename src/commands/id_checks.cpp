#include "commands/id_checks.hpp"

#include "domain/entities/text_rules.hpp"

namespace lanternix::commands {

std::optional<CommandError> refused_ids(std::initializer_list<IdArg> ids) {
    for (const IdArg& id : ids) {
        if (id.value && id.value->size() > kMaxIdBytes) {
            return CommandError(
                DomainError::invalid_length(std::string(id.field), std::nullopt, kMaxIdBytes, id.value->size()));
        }
    }
    return std::nullopt;
}

std::optional<CommandError> refused_name_lookup(std::string_view name) {
    auto checked = domain::rules::name(name, "");
    if (checked || !checked.error().is<DomainError::InvalidLength>()) return std::nullopt;
    return CommandError(std::move(checked).error());
}

}  // namespace lanternix::commands
