// Cleaning generated argument schemas into the strict form of function calling.

#include <gtest/gtest.h>

#include "infrastructure/ai/schema.hpp"

namespace lanternix::infrastructure::ai {
namespace {

using nlohmann::json;

// The compact text comes from nlohmann's default object type, which keeps its keys in sorted
// order, so the order of members in the input has no effect. Expected strings must therefore list
// members by byte order, capitals before small letters ("B" before "a"), while arrays keep the
// order the cleaner gave them. Input that is not valid JSON makes json::parse throw, which fails
// the running test before any comparison.
std::string clean(std::string_view input) { return clean_schema_for_openai(json::parse(input)).dump(); }

// Several rules meet in one record. "limit" is missing from the given "required" but present in
// the result, because the root must require every property. An optional argument stays expressible
// since null remains among its alternatives: the type list ["integer","null"] becomes two "anyOf"
// entries, while format, minimum, maximum and default disappear.
TEST(SchemaCleaningTest, GeneratedArgumentRecordComesOutStrict) {
    const auto input = R"({
        "$schema": "https://json-schema.org/draft/2020-12/schema", "title": "SearchArgs",
        "type": "object",
        "properties": {
            "topic": {"type": "string", "description": "What to look for"},
            "limit": {"type": ["integer", "null"], "format": "uint8", "minimum": 1, "maximum": 5, "default": 3}
        },
        "required": ["topic"], "additionalProperties": false})";
    // "description" on "topic" survives although "title" at the root does not, and
    // "additionalProperties" keeps its boolean.
    EXPECT_EQ(
        clean(input),
        R"({"additionalProperties":false,"properties":{"limit":{"anyOf":[{"type":"integer"},{"type":"null"}]},)"
        R"("topic":{"description":"What to look for","type":"string"}},"required":["limit","topic"],"type":"object"})");
}

// Two steps have to work together here. The reference is first replaced by the definition, and
// only then is there a "oneOf" whose alternatives all carry a "const" to fold into an enum. The
// constants keep their order, LOW before HIGH, and the type comes from the alternatives. Their own
// descriptions are lost, while "How loud" stays because it belongs to the definition itself.
TEST(SchemaCleaningTest, ReferencedConstantAlternativesBecomeAnInlineEnum) {
    // The definitions sit beside the properties at the root, and the expected result no longer has
    // them once the reference is resolved.
    const auto input = R"({
        "$schema": "https://json-schema.org/draft/2020-12/schema", "title": "Args", "type": "object",
        "properties": {"level": {"$ref": "#/$defs/Level"}},
        "required": ["level"],
        "$defs": {"Level": {"description": "How loud", "oneOf": [
            {"const": "LOW", "description": "Quiet", "type": "string"},
            {"const": "HIGH", "description": "Loud", "type": "string"}]}}})";
    EXPECT_EQ(clean(input),
              R"({"properties":{"level":{"description":"How loud","enum":["LOW","HIGH"],"type":"string"}},)"
              R"("required":["level"],"type":"object"})");
}

// The rows pin how the rules interact as well as the rules themselves. Folding constants comes
// before splitting type lists: a constant with type ["string","null"] first hands that list to the
// schema around it, and the list then turns into "anyOf" next to the enum. The resulting
// alternatives are completed too, so "object" taken from a list gains its properties and required.
TEST(SchemaCleaningTest, Rules) {
    struct Case {
        const char* name;
        // The root and nested schemas differ in how "required" is filled. A root with properties
        // lists all of them, even when it has no "type". A nested schema keeps the list it was
        // given, gets an empty one only if its type is "object", and otherwise gets none, as the
        // row with definitions below the root shows.
        const char* input;
        // Compared as text, so a change in spacing, member order or number format breaks a row
        // just as a wrong rule would.
        const char* output;
    };
    // Three rows are easy to misread. In the one on constant types, "m" starts with type integer
    // and enum [0]; the first alternative has no type, the second says string, so the result is
    // string with ["a","b","a"], and the old enum and the later "number" are both ignored. In the
    // one on keyword-like names, "title" directly under "properties" is an argument name and
    // stays, while the "title" inside it is a keyword and goes. In the self-reference row,
    // inlining stops after one round, as it would otherwise have no end.
    const Case cases[] = {
        {"null unchanged", "null", "null"},
        {"boolean unchanged", "true", "true"},
        {"number unchanged", "2.5", "2.5"},
        {"text unchanged", R"("schema")", R"("schema")"},
        {"array unchanged, even of schemas", R"([{"title":"x","format":"y"}])", R"([{"format":"y","title":"x"}])"},
        {"empty object", "{}", "{}"},
        {"bare object root gains properties and required", R"({"type":"object"})",
         R"({"properties":{},"required":[],"type":"object"})"},
        {"root required lists every property, sorted, whatever was given",
         R"({"properties":{"b":{"type":"string"},"a":{"type":"string"},"B":{}},"required":["b","zzz"]})",
         R"({"properties":{"B":{},"a":{"type":"string"},"b":{"type":"string"}},"required":["B","a","b"]})"},
        {"root without properties keeps its required", R"({"properties":{},"required":["x"]})",
         R"({"properties":{},"required":["x"]})"},
        {"nested objects keep their own required or get an empty one",
         R"({"type":"object","properties":{"inner":{"type":"object","properties":{"x":{},"y":{}},"required":["x"]},)"
         R"("bare":{"type":"object","properties":{"z":{}}}}})",
         R"({"properties":{"bare":{"properties":{"z":{}},"required":[],"type":"object"},)"
         R"("inner":{"properties":{"x":{},"y":{}},"required":["x"],"type":"object"}},"required":["bare","inner"],"type":"object"})"},
        {"keywords removed at every level, root-only ones only at the root",
         R"({"$id":"r","$comment":"c","examples":[1],"properties":{"p":{"$id":"keep","$schema":"keep","pattern":"^a",)"
         R"("minLength":1,"maxLength":2,"const":"x","examples":[],"title":"T","$comment":"c","enum":["x"]}}})",
         R"({"properties":{"p":{"$id":"keep","$schema":"keep","enum":["x"]}},"required":["p"]})"},
        {"argument names that look like keywords stay",
         R"({"properties":{"title":{"type":"string","title":"Title"},"format":{"type":"string","format":"date"},"const":{}}})",
         R"({"properties":{"const":{},"format":{"type":"string"},"title":{"type":"string"}},"required":["const","format","title"]})"},
        {"references by definitions and by $defs both resolve",
         R"({"properties":{"a":{"$ref":"#/definitions/A"},"b":{"$ref":"#/$defs/B"}},)"
         R"("definitions":{"A":{"type":"integer"}},"$defs":{"B":{"type":"boolean"}}})",
         R"({"properties":{"a":{"type":"integer"},"b":{"type":"boolean"}},"required":["a","b"]})"},
        {"members beside a reference win over the definition's",
         R"({"properties":{"a":{"$ref":"#/$defs/A","description":"mine"}},"$defs":{"A":{"type":"string","description":"theirs"}}})",
         R"({"properties":{"a":{"description":"mine","type":"string"}},"required":["a"]})"},
        {"a reference to a reference ends at the second definition",
         R"({"properties":{"a":{"$ref":"#/$defs/A"}},"$defs":{"A":{"$ref":"#/$defs/B"},"B":{"type":"number","minimum":0}}})",
         R"({"properties":{"a":{"type":"number"}},"required":["a"]})"},
        {"references inside an inlined definition resolve",
         R"({"properties":{"a":{"$ref":"#/$defs/A"}},"$defs":{"A":{"type":"array","items":{"$ref":"#/$defs/B"}},"B":{"type":"string"}}})",
         R"({"properties":{"a":{"items":{"type":"string"},"type":"array"}},"required":["a"]})"},
        {"references of other forms, or to no definition, or to a non-object, stay",
         R"({"properties":{"a":{"$ref":"#/$defs/A/properties/x"},"b":{"$ref":"other.json#/$defs/A"},)"
         R"("c":{"$ref":"#/$defs/Missing"},"d":{"$ref":"#/$defs/Flag"},"e":{"$ref":7}},"$defs":{"A":{"type":"object"},"Flag":true}})",
         R"({"properties":{"a":{"$ref":"#/$defs/A/properties/x"},"b":{"$ref":"other.json#/$defs/A"},)"
         R"("c":{"$ref":"#/$defs/Missing"},"d":{"$ref":"#/$defs/Flag"},"e":{"$ref":7}},"required":["a","b","c","d","e"]})"},
        {"definitions below the root are neither collected nor removed",
         R"({"properties":{"a":{"$defs":{"X":{"type":"string"}},"properties":{"b":{"$ref":"#/$defs/X"}}}}})",
         R"({"properties":{"a":{"$defs":{"X":{"type":"string"}},"properties":{"b":{"$ref":"#/$defs/X"}}}},"required":["a"]})"},
        {"a definition that refers to itself is inlined once and keeps the inner reference",
         R"({"properties":{"n":{"$ref":"#/$defs/Node"}},"$defs":{"Node":{"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}}}}})",
         R"({"properties":{"n":{"properties":{"next":{"$ref":"#/$defs/Node"}},"required":[],"type":"object"}},"required":["n"]})"},
        {"constants with the type from the first alternative that has one; duplicates kept",
         R"({"properties":{"m":{"type":"integer","enum":[0],"oneOf":[{"const":"a"},{"const":"b","type":"string"},{"const":"a","type":"number"}]}}})",
         R"({"properties":{"m":{"enum":["a","b","a"],"type":"string"}},"required":["m"]})"},
        {"constants without any type leave the type as it was",
         R"({"properties":{"m":{"type":"string","oneOf":[{"const":1},{"const":2}]}}})",
         R"({"properties":{"m":{"enum":[1,2],"type":"string"}},"required":["m"]})"},
        {"a type list taken from a constant alternative becomes alternatives",
         R"({"properties":{"m":{"oneOf":[{"const":"a","type":["string","null"]}]}}})",
         R"({"properties":{"m":{"anyOf":[{"type":"string"},{"type":"null"}],"enum":["a"]}},"required":["m"]})"},
        {"one alternative without a constant keeps oneOf and strips the constants",
         R"({"properties":{"m":{"oneOf":[{"const":"a","type":"string"},{"type":"integer","minimum":1}]}}})",
         R"({"properties":{"m":{"oneOf":[{"type":"string"},{"type":"integer"}]}},"required":["m"]})"},
        {"an empty oneOf stays", R"({"oneOf":[]})", R"({"oneOf":[]})"},
        {"a type list becomes alternatives, replacing anyOf",
         R"({"properties":{"s":{"type":["string","null"],"anyOf":[{"type":"boolean"}]}}})",
         R"({"properties":{"s":{"anyOf":[{"type":"string"},{"type":"null"}]}},"required":["s"]})"},
        {"an empty type list", R"({"properties":{"s":{"type":[]}}})",
         R"({"properties":{"s":{"anyOf":[]}},"required":["s"]})"},
        {"an object alternative gains properties and required", R"({"properties":{"o":{"type":["object","null"]}}})",
         R"({"properties":{"o":{"anyOf":[{"properties":{},"required":[],"type":"object"},{"type":"null"}]}},"required":["o"]})"},
        {"additionalProperties: a boolean stays everywhere, a schema is cleaned",
         R"({"additionalProperties":false,"properties":{"m":{"type":"object","additionalProperties":{"type":"string","format":"email"}},)"
         R"("n":{"type":"object","additionalProperties":false}}})",
         R"({"additionalProperties":false,"properties":{"m":{"additionalProperties":{"type":"string"},"properties":{},"required":[],"type":"object"},)"
         R"("n":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"required":["m","n"]})"},
        {"items as an object is cleaned, as an array left exactly as it was",
         R"({"properties":{"a":{"type":"array","items":{"type":"integer","format":"int32"}},)"
         R"("t":{"type":"array","items":[{"$ref":"#/$defs/X","format":"f"}]}},"$defs":{"X":{"type":"string"}}})",
         R"({"properties":{"a":{"items":{"type":"integer"},"type":"array"},"t":{"items":[{"$ref":"#/$defs/X","format":"f"}],"type":"array"}},"required":["a","t"]})"},
        {"allOf and anyOf elements are cleaned, non-objects among them pass",
         R"({"allOf":[{"title":"x","type":"object"},3],"anyOf":[{"format":"f"},"s"]})",
         R"({"allOf":[{"properties":{},"required":[],"type":"object"},3],"anyOf":[{},"s"]})"},
        {"properties and items that are not objects pass", R"({"properties":[1],"items":"x","type":"object"})",
         R"({"items":"x","properties":[1],"required":[],"type":"object"})"},
    };
    // A mismatch does not stop the loop, so one run reports all rows that differ.
    for (const auto& c : cases) {
        // The rows share this one source line, so the name is what tells a failing row from the
        // others.
        EXPECT_EQ(clean(c.input), c.output) << c.name;
    }
}

// The cleaner does not descend into "not" or "prefixItems", so the references there stay as
// written. The root is still processed as usual: its definitions are removed and "a" becomes
// required. Teaching the cleaner to walk another keyword changes this expectation.
TEST(SchemaCleaningTest, ReferencesAreNotFollowedThroughOtherKeywords) {
    const auto input =
        R"({"properties":{"a":{"not":{"$ref":"#/$defs/X"},"prefixItems":[{"$ref":"#/$defs/X"}]}},"$defs":{"X":{"type":"string"}}})";
    EXPECT_EQ(
        clean(input),
        R"({"properties":{"a":{"not":{"$ref":"#/$defs/X"},"prefixItems":[{"$ref":"#/$defs/X"}]}},"required":["a"]})");
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
