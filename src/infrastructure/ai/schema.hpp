#pragma once
// Cleaning of tool argument schemas for the strict function-calling mode of the model endpoint.
//
// The schemas come from the tools as generated JSON Schema: a root object with "$schema" and
// "title", shared sub-schemas under "$defs" (or "definitions") referenced by "$ref", optional
// members written as a type list with "null", integers with "format" and bounds. Strict mode
// accepts none of that, so the cleaning
//   - inlines the root's own definitions at every "$ref" that names one,
//   - drops the keywords strict mode refuses (formats, bounds, defaults, titles, ...),
//   - turns a "oneOf" of constants into an "enum", and a type list into an "anyOf",
//   - lists every root property in the root's "required" and gives each object schema its
//     "properties" and "required".
// Anything it does not recognise passes through unchanged; nothing here fails.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace lanternix::infrastructure::ai {

// Definitions by their pointer text ("#/$defs/Mode", "#/definitions/Mode"), as they stand in the
// input.
using SchemaDefinitions = std::map<std::string, nlohmann::json>;

// The cleaned schema. A value that is not an object comes back as it is.
nlohmann::json clean_schema_for_openai(nlohmann::json schema);

// Replaces every resolvable "$ref" in `object` (and below it, through "properties", "items",
// "allOf", "oneOf", "anyOf" and "additionalProperties") by a copy of the definition, with the
// members written beside the "$ref" taking precedence. A definition that refers back to itself,
// directly or through others, is inlined once along each path; the inner reference stays.
void resolve_refs(nlohmann::json& object, const SchemaDefinitions& definitions);

// The keyword rules, applied to `object` and recursively to its sub-schemas.
void clean_object_for_openai(nlohmann::json& object, bool is_root);

}  // namespace lanternix::infrastructure::ai
