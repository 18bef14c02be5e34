/*
 * Holds the fixed pack table to its naming rules, order and exact lookup, deriving what each row
 * must contain from its id: "code" needs "irvo_code" and "packs/code/persona.md".
 */
#include <gtest/gtest.h>

#include <string>

#include "embrix/launcher/pack_table.h"

namespace irvo::launcher {
namespace {

TEST(PackTable, RowsFollowTheNamingRulesInTableOrder) {
    // Fatal on a mismatch, because the loop below uses one index for both tables.
    ASSERT_EQ(PACKS.size(), ALL_KNOWN_PACKS.size());
    EXPECT_EQ(PACKS.front().id, "general");
    EXPECT_EQ(PACKS.back().id, "fitness");
    for (std::size_t i = 0; i < PACKS.size(); ++i) {
        const PackRecord& row = PACKS[i];
        const std::string id(row.id);
        EXPECT_EQ(ALL_KNOWN_PACKS[i], row.id);
        EXPECT_EQ(row.db_name, "irvo_" + id);
        EXPECT_EQ(row.persona_path, "packs/" + id + "/persona.md");
        EXPECT_FALSE(row.display_name.empty()) << id;
        // Addresses are compared: the lookup must hand out the table's own row, not an equal copy.
        EXPECT_EQ(find_pack(row.id), &row);
    }
    const std::array<std::string_view, 7> expected = {
        "general", "code", "legal", "realtor", "medical", "commercial_realtor", "fitness"};
    EXPECT_EQ(ALL_KNOWN_PACKS, expected);
    EXPECT_EQ(DEFAULT_PACK_ID, "general");
}

TEST(PackTable, OnlyGeneralCodeAndFitnessSupportProjects) {
    std::string with_projects;
    for (const PackRecord& row : PACKS) {
        if (row.supports_projects) {
            with_projects += std::string(row.id) + " ";
        }
    }
    EXPECT_EQ(with_projects, "general code fitness ");
}

TEST(PackTable, LookupIsExact) {
    // The lookup neither trims nor changes case, so callers must normalise an id first. A database
    // name is not accepted as an id either.
    for (const char* id : {"Code", "CODE", " code", "code ", "", "sales", "irvo_code"}) {
        EXPECT_EQ(find_pack(id), nullptr) << id;
        EXPECT_FALSE(is_known_pack(id)) << id;
    }
    ASSERT_NE(find_pack("commercial_realtor"), nullptr);
    EXPECT_EQ(find_pack("commercial_realtor")->db_name, "irvo_commercial_realtor");
    EXPECT_TRUE(is_known_pack("medical"));
}

}  // namespace
}  // namespace irvo::launcher
