#pragma once
// A name-keyed set of shared tool handles.

#include <memory>
#include <string_view>
#include <vector>

#include "domain/services/tool.hpp"

namespace lanternix::domain {

class ToolRegistry {
public:
    virtual ~ToolRegistry() = default;

    // The tool registered under exactly this name (letter case counts), or null.
    virtual std::shared_ptr<Tool> get(std::string_view name) const = 0;
    // Every registered tool, in no fixed order.
    virtual std::vector<std::shared_ptr<Tool>> list() const = 0;
    // Every registered tool whose categories contain the category, in no fixed order.
    virtual std::vector<std::shared_ptr<Tool>> list_by_category(std::string_view category) const = 0;
};

}  // namespace lanternix::domain
