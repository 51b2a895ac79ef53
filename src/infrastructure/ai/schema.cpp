/*
 * Turns a tool's argument schema into a stricter form in two passes over one JSON tree, edited in
 * place. The entry point first copies the root's definitions into a map, because the second pass
 * erases their containers from the root. The first pass replaces references with copies from that
 * map; the second applies the keyword rules to an object and then descends. Both passes descend
 * through the same walker, so they reach the same kinds of sub-schema.
 */
#include "infrastructure/ai/schema.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace lanternix::infrastructure::ai {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 2> kDefinitionContainers = {"$defs", "definitions"};
constexpr std::array<std::string_view, 5> kRootOnlyKeywords = {"$schema", "title", "$id", "definitions", "$defs"};
constexpr std::array<std::string_view, 11> kRemovedKeywords = {
    "format",  "default",  "minimum", "maximum",  "minLength", "maxLength",
    "pattern", "examples", "title",   "$comment", "const",
};
constexpr std::array<std::string_view, 3> kAlternatives = {"allOf", "oneOf", "anyOf"};

// Calls `visit` on every sub-schema object that the cleaning walks into, in walk order.
template <class Visit>
void for_each_subschema(Json& object, Visit&& visit) {
    if (auto it = object.find("properties"); it != object.end() && it->is_object()) {
        for (auto& [name, value] : it->items()) {
            if (value.is_object()) visit(value);
        }
    }
    if (auto it = object.find("items"); it != object.end() && it->is_object()) visit(*it);
    for (const auto key : kAlternatives) {
        if (auto it = object.find(key); it != object.end() && it->is_array()) {
            for (auto& element : *it) {
                if (element.is_object()) visit(element);
            }
        }
    }
    if (auto it = object.find("additionalProperties"); it != object.end() && it->is_object()) visit(*it);
}

// `active` holds the definitions being inlined on the path from the top down to `object`; a
// reference to one of them is left as it stands, so that recursive definitions end.
void resolve(Json& object, const SchemaDefinitions& definitions, std::vector<std::string>& active) {
    std::size_t inlined = 0;
    // Loops because a definition may itself be just a reference: if A is {"$ref": B}, the first
    // round puts A's content here and the second puts B's.
    for (;;) {
        const auto ref = object.find("$ref");
        if (ref == object.end() || !ref->is_string()) break;
        std::string pointer = ref->get<std::string>();
        const auto def = definitions.find(pointer);
        if (def == definitions.end() || !def->second.is_object()) break;
        if (std::find(active.begin(), active.end(), pointer) != active.end()) break;

        // A copy, since the same definition may be needed at other references. Skipping "$ref"
        // below leaves the definition's own reference, if it has one, for the next round.
        Json replacement = def->second;
        for (auto& [key, value] : object.items()) {
            if (key != "$ref") replacement[key] = std::move(value);
        }
        object = std::move(replacement);
        active.push_back(std::move(pointer));
        ++inlined;
    }
    for_each_subschema(object, [&](Json& sub) { resolve(sub, definitions, active); });
    // Drops what this call pushed, so that siblings start from the same path: two properties that
    // both name Mode each get their own copy.
    active.resize(active.size() - inlined);
}

void erase_all(Json& object, auto const& keys) {
    for (const auto key : keys) object.erase(std::string(key));
}

// "oneOf": [{"const": a, "type": t}, {"const": b}, ...] becomes "enum": [a, b, ...], "type": t.
void constants_to_enum(Json& object) {
    const auto one_of = object.find("oneOf");
    // An empty list has to be turned away here, since all_of is true for it and would yield an
    // empty "enum".
    if (one_of == object.end() || !one_of->is_array() || one_of->empty()) return;
    const bool all_constants = std::all_of(one_of->begin(), one_of->end(), [](const Json& alternative) {
        return alternative.is_object() && alternative.contains("const");
    });
    if (!all_constants) return;

    Json values = Json::array();
    std::optional<Json> type;
    for (auto& alternative : *one_of) {
        values.push_back(std::move(alternative["const"]));
        // The first alternative that has a type decides, and it replaces a type already on the
        // object; if none has one, the object's own stays.
        if (!type) {
            if (auto t = alternative.find("type"); t != alternative.end()) type = std::move(*t);
        }
    }
    object.erase(one_of);
    object["enum"] = std::move(values);
    if (type) object["type"] = std::move(*type);
}

// "type": [a, b] becomes "anyOf": [{"type": a}, {"type": b}].
void type_list_to_alternatives(Json& object) {
    const auto type = object.find("type");
    if (type == object.end() || !type->is_array()) return;
    Json alternatives = Json::array();
    for (auto& element : *type) alternatives.push_back(Json{{"type", std::move(element)}});
    object.erase(type);
    object["anyOf"] = std::move(alternatives);
}

}  // namespace

Json clean_schema_for_openai(Json schema) {
    if (!schema.is_object()) return schema;

    SchemaDefinitions definitions;
    for (const auto container : kDefinitionContainers) {
        const auto it = schema.find(container);
        if (it == schema.end() || !it->is_object()) continue;
        for (const auto& [name, value] : it->items()) {
            definitions.insert_or_assign("#/" + std::string(container) + "/" + name, value);
        }
    }
    if (!definitions.empty()) resolve_refs(schema, definitions);
    clean_object_for_openai(schema, true);
    return schema;
}

void resolve_refs(Json& object, const SchemaDefinitions& definitions) {
    if (!object.is_object()) return;
    std::vector<std::string> active;
    resolve(object, definitions, active);
}

void clean_object_for_openai(Json& object, bool is_root) {
    if (!object.is_object()) return;
    if (is_root) erase_all(object, kRootOnlyKeywords);
    erase_all(object, kRemovedKeywords);
    // Both rewrites come before the descent: cleaning the alternatives first would erase the
    // "const" members that become the "enum", and the alternatives made from a type list still
    // need cleaning themselves.
    constants_to_enum(object);
    type_list_to_alternatives(object);

    if (is_root) {
        if (auto properties = object.find("properties");
            properties != object.end() && properties->is_object() && !properties->empty()) {
            // Replaces the root's existing list, so members that were optional become required
            // too; nested objects keep the list they came with.
            Json required = Json::array();
            for (const auto& [name, value] : properties->items()) required.push_back(name);
            object["required"] = std::move(required);
        }
    }
    // A type list is gone by now, so for ["object", "null"] these members are added to the
    // {"type": "object"} alternative when the walk reaches it.
    if (auto type = object.find("type"); type != object.end() && *type == "object") {
        if (!object.contains("properties")) object["properties"] = Json::object();
        if (!object.contains("required")) object["required"] = Json::array();
    }

    for_each_subschema(object, [](Json& sub) { clean_object_for_openai(sub, false); });
}

}  // namespace lanternix::infrastructure::ai
