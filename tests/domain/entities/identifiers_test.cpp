/*
 * Holds the identifier types to one contract: from_string refuses nothing but empty text, generate
 * yields distinct random UUIDs, and JSON is the bare string. The from_string check is a template,
 * because only the field name and the message differ between types.
 */
#include <regex>
#include <unordered_set>

#include <gtest/gtest.h>

#include "domain/entities/assistant.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/test_case.hpp"
#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

template <class Id>
void expect_from_string(const char* field, const char* reason) {
    auto empty = Id::from_string("");
    ASSERT_FALSE(empty) << field;
    EXPECT_EQ(empty.error(), DomainError::invalid_input(field, reason));
    // Blank, padded and non-UUID texts must come back unchanged: an id is neither trimmed nor
    // checked for shape.
    for (const char* text : {" ", "x", " padded ", "not-a-uuid"}) {
        auto id = Id::from_string(text);
        ASSERT_TRUE(id) << field << " '" << text << "'";
        EXPECT_EQ(id->as_str(), text);
    }
}

TEST(IdentifierTest, FromStringRefusesOnlyTheEmptyText) {
    expect_from_string<FlowId>("flow_id", "Flow ID cannot be empty");
    expect_from_string<LocalPromptId>("prompt_id", "Prompt ID cannot be empty");
    expect_from_string<VersionId>("version_id", "Version ID cannot be empty");
    expect_from_string<LocalAssistantId>("assistant_id", "Assistant ID cannot be empty");
    expect_from_string<TestCaseId>("test_case_id", "Test case ID cannot be empty");
    expect_from_string<TestRunId>("test_run_id", "Test run ID cannot be empty");
}

TEST(IdentifierTest, NewIdentifiersAreLowerCaseUuidV4AndJsonIsTheBareText) {
    // The fixed 4 is the UUID version digit, and [89ab] is what the standard variant bits allow in
    // the next group.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::unordered_set<LocalAssistantId> seen;
    for (int i = 0; i < 20; ++i) {
        auto id = LocalAssistantId::generate();
        EXPECT_TRUE(std::regex_match(id.as_str(), uuid)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20u);

    // Both JSON flavours are tried, since the conversion has to work for ordered and sorted
    // objects alike.
    EXPECT_EQ(nlohmann::ordered_json(FlowId("abc")).dump(), R"("abc")");
    EXPECT_EQ(nlohmann::json(TestRunId("r")).dump(), R"("r")");
    auto read = testing::read<FlowId>(R"("abc")");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, FlowId("abc"));
    // A number is refused, not turned into text.
    EXPECT_FALSE(testing::read<FlowId>("1"));
}

}  // namespace
}  // namespace lanternix::domain
