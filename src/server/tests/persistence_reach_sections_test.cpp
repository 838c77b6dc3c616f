// level.json fragments of the water bodies: each is read as part of a whole file, and either
// reads or fails the file with the text its reader gives, naming the section.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "server/persistence/level.hpp"
#include "server/persistence/reach_sections.hpp"

namespace server_persistence_reach_sections_test {

namespace {

namespace sp = server::persistence;
namespace vf = voxel_core::fluid;

// The fixed members end in a comma, so the fragment must hold at least one member, written without
// outer braces. Several members may be joined by commas, as in the sea_base case.
std::string level_with(const std::string& fragment) {
    return R"({"format": 1, "seed": 1, "blocks": [], )" + fragment + "}";
}

struct Fragment {
    std::string text;
    // Compared with the end of the message, not the whole of it.
    std::string error;  // empty: it reads
};

// One table covers both outcomes. An ASSERT that fails in the loop leaves the whole test, so the
// cases after it do not run.
TEST(LevelFragments, EachReadsOrFailsTheFileWithItsText) {
    const std::string untagged = "data did not match any variant of untagged enum StoredRecord";
    // A record under "r" has two forms. The short one is six integers starting with the amount, as
    // in [4096, 0, 5, 3, 10, 10]. The long one is eight elements starting with null, with the
    // amount in fifth place and a due count after it. Seven elements, 128 in second place, 4096.0
    // for the amount, 0 instead of null, or a due count of -2 fit neither form. All of these give
    // the same untagged text, which does not say which element was wrong.
    const Fragment cases[] = {
        {R"("reaches": {"v": 2, "r": {}})", ""},
        {R"("reaches": [2, {}])", ""},
        {R"("reaches": null)", ""},
        {R"("reaches": {"r": {}})", "reaches: missing field `v`"},
        {R"("reaches": {"v": 2})", "reaches: missing field `r`"},
        {R"("reaches": {"v": 2, "r": {}, "x": 1, "r": {}})", "duplicate key \"r\""},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [null, 0, 5, 3, 4096, 2, 10, 10]}})", ""},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [4096, 0, 5, 3, 10, 10]}})", ""},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [4096, 0, 5, 3, 10, 10, 10]}})", "reaches: " + untagged},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [4096, 128, 5, 3, 10, 10]}})", "reaches: " + untagged},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [4096.0, 0, 5, 3, 10, 10]}})", "reaches: " + untagged},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [0, 0, 5, 3, 4096, 2, 10, 10]}})", "reaches: " + untagged},
        {R"("reaches": {"v": 2, "r": {"1,2,0": [null, 0, 5, 3, 4096, -2, 10, 10]}})", "reaches: " + untagged},
        {R"("reaches": {"v": 2, "r": {}, "owed": [[3, 4, {"a": [1, 2], "piece": 0}, 255, 4096]]})", ""},
        {R"("reaches": {"v": 2, "r": {}, "owed": [[3, 4, {"a": [1, 2], "piece": 0}, 255]]})",
         "reaches: invalid length 4, expected a tuple of size 5"},
        {R"("reaches": {"v": 2, "r": {}, "owed": [[3, 4, {"a": [1, 2], "piece": 0}, 256, 1]]})",
         "reaches: invalid value: integer `256` out of range for `owed`"},
        {R"("reaches": {"v": 2, "r": {}, "owed": [[3, 4, {"a": [1, 2]}, 0, 1]]})",
         "reaches: missing field `piece`"},
        {R"("reaches": {"v": 2, "r": {}, "owed": [[3, 4, [1, 2], 0, 1]]})",
         "reaches: invalid type: integer, expected a tuple of size 2"},
        {R"("reaches": {"v": 2, "r": {}, "edits": [[3, 4, {"a": [1, 2], "piece": 70000}, []]]})",
         "reaches: invalid value: integer `70000` out of range for `piece`"},
        {R"("reaches": {"v": 2, "r": {}, "edits": [[3, 4, [[1, 2], 7], [[1, 2, 1]]]]})", ""},
        {R"("reaches": {"v": 2, "r": {}, "edits": [[3, 4, {"a": [1, 2], "piece": 7}, [[1, 2]]]]})",
         "reaches: invalid length 2, expected a tuple of size 3"},
        {R"("reach_ledger": {"head": 5, "bypass": -3, "unknown": true})", ""},
        {R"("reach_ledger": [1, 2])", "reach_ledger: invalid type: sequence, expected struct Ledger"},
        {R"("reach_ledger": {"sea": 1.5})", "reach_ledger: invalid type: floating point, expected i64 for `sea`"},
        {R"("river_faces": {"v": 1, "t": {"0,0": [[3, 1, -5]]}})", ""},
        {R"("river_faces": {"v": 2, "t": {"x": [[1024, 2], []]}})", ""},
        {R"("river_faces": {"v": 1})", "river_faces: missing field `t`"},
        {R"("river_faces": {"v": 1, "t": {"0,0": [[3, 1, "a"]]}})",
         "river_faces: invalid type: string, expected i64 for `t`"},
        {R"("river_net": 1.5)", "invalid type: floating point, expected i64 for `river_net`"},
        {R"("sea_base": 12534, "lakes": {"0,0": [5, 3]}, "lake_net": -4)", ""},
        {R"("sea_base": -1)", "invalid value: integer `-1`, expected an unsigned integer for `sea_base`"},
        {R"("lakes": {"0,0": [5]})", "invalid length 1, expected 2 integers for `lakes`"},
        {R"("lakes": {"0,0": [5, -3]})", "invalid value: integer `-3`, expected an unsigned integer for `lakes`"},
    };
    // The trace puts the fragment into the failure output, since the table has no case names.
    for (const Fragment& c : cases) {
        SCOPED_TRACE(c.text);
        const auto level = sp::parse_level_json(level_with(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(level.has_value()) << level.error().message;
        } else {
            ASSERT_FALSE(level.has_value());
            // Only the ending is compared, so text that the parser puts before the reader's own
            // message does not matter here.
            EXPECT_THAT(level.error().message, testing::EndsWith(c.error));
        }
    }
}

// Reading takes two steps: parse_level_json takes in the whole file, then read_reach_sections
// turns its water part into typed sections. The values differ from field to field, so that a
// swapped pair would show.
TEST(LevelFragments, TheReadValuesAreTheStoredOnes) {
    const auto level = sp::parse_level_json(level_with(
        R"("reaches": {"v": 2, "r": {"1,2,0": [null, 0, 5, 3, 4096, 20, 10, 11], "-3,4,1": [4096, -1, 5, 255, 10, 10]},
                       "owed": [[3, 4, {"a": [1, 2], "piece": 0}, 255, 4096]],
                       "edits": [[3, -4, {"a": [1, 2], "piece": 0}, [[1, 2, -1], [0, 0, 5]]]]},
            "river_net": 77, "reach_ledger": {"head": 5, "bypass": -3},
            "river_faces": {"v": 1, "t": {"0,-1": [[3, 1, -5]]}})"));
    ASSERT_TRUE(level.has_value()) << level.error().message;
    const auto s = sp::read_reach_sections(level->water);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->river_net, 77);
    ASSERT_TRUE(s->reaches.has_value());
    const vf::StoredReaches& r = *s->reaches;
    EXPECT_EQ(r.v, 2u);
    // The leading null becomes the first flag, true, and 4096 moves from fifth place in the list
    // to second in the struct. The stored due count 20 comes back as 8.
    EXPECT_EQ(r.r.at("1,2,0"), (vf::StoredRecord{true, 4096, 0, 5, 3, 8, 10, 11, true})) << "due_in caps at 8";
    // The six-number form has no due count, so that field is 0 and the first flag is false. A
    // second element of -1 and a fourth of 255 are both kept.
    EXPECT_EQ(r.r.at("-3,4,1"), (vf::StoredRecord{false, 4096, -1, 5, 255, 0, 10, 10, true}));
    ASSERT_EQ(r.owed.size(), 1u);
    EXPECT_EQ(r.owed[0], (vf::StoredOwed{3, 4, {1, 2, 0}, 255, 4096, true}));
    ASSERT_EQ(r.edits.size(), 1u);
    // Items keep the order of the file; they are neither sorted nor merged.
    EXPECT_EQ(r.edits[0].items, (std::vector<std::array<std::int64_t, 3>>{{1, 2, -1}, {0, 0, 5}}));
    EXPECT_EQ(r.edits[0].cz, -4);
    ASSERT_TRUE(s->reach_ledger.has_value());
    // The ledger is named members in the file but an indexed array in memory: head lands at 0 and
    // bypass at 14. A member left out of the file reads as 0, as index 7 shows.
    EXPECT_EQ(s->reach_ledger->v[0], 5);
    EXPECT_EQ(s->reach_ledger->v[14], -3);
    EXPECT_EQ(s->reach_ledger->v[7], 0);
    ASSERT_TRUE(s->river_faces.has_value());
    EXPECT_EQ(s->river_faces->t.at("0,-1"), (std::vector<std::vector<std::int64_t>>{{3, 1, -5}}));
}

// What a save writes of the reaches a world reads back when it opens: a river left owed water or
// an edit it has not taken yet must not refuse the world, and comes back as it was.
TEST(LevelFragments, TheSavedReachSectionsOpenAgainAsTheyWere) {
    vf::LevelReachState state;
    state.river_net = 3;
    // A reference into state, so everything added below is part of what gets written, and the same
    // object serves as the expected value at the end.
    vf::StoredReaches& reaches = state.reaches.emplace();
    reaches.r["1,2,0"] = vf::StoredRecord{false, 4096, 2, 5, 3, 0, 10, 11, true};
    // A negative owed amount must survive as well as a positive one, and so must a negative second
    // coordinate.
    reaches.owed.push_back(vf::StoredOwed{3, -4, {1, 2, 0}, 255, -4096, true});
    reaches.owed.push_back(vf::StoredOwed{5, 6, {1, 2, 7}, 31, 1, true});
    reaches.edits.push_back(vf::StoredEdit{-7, 8, {1, 2, 0}, {{1, 2, -1}, {0, 0, 5}}, true});
    sp::LevelValues values;
    // The sections travel inside LevelValues::water, so the round trip goes through the complete
    // level.json text and not just the section writer and reader.
    values.water = sp::write_reach_sections(state);
    const auto text = sp::write_level_json(1, sp::WorldgenKind::FlatRiver, true, false, values, 9, std::nullopt,
                                           std::nullopt, std::nullopt);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    const auto level = sp::parse_level_json(*text);
    ASSERT_TRUE(level.has_value()) << level.error().message;
    const auto back = sp::read_reach_sections(level->water);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_TRUE(back->reaches.has_value());
    // Compared whole, so a field that the writer drops or the reader changes fails here, even if
    // the world still opens.
    EXPECT_EQ(back->reaches->owed, reaches.owed);
    EXPECT_EQ(back->reaches->edits, reaches.edits);
    EXPECT_EQ(back->reaches->r, reaches.r);
}

// The cap is inclusive: three owed entries read with a cap of 3 and are refused with a cap of 2.
TEST(LevelFragments, ListsStopAtTheirCap) {
    const auto v = base::json::parse(
        R"({"v": 2, "r": {}, "owed": [[3, 4, [[1, 2], 0], 0, 1], [3, 5, [[1, 2], 0], 0, 1], [3, 6, [[1, 2], 0], 0, 1]]})");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(sp::stored_reaches_read(*v, 3).has_value());
    const auto over = sp::stored_reaches_read(*v, 2);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "owed over 2 entries");
    // The cap counts faces over all keys together. "0,0" has two and "0,1" has one, so each key
    // alone is within 2, but the total of 3 is refused.
    const auto faces = base::json::parse(R"({"v": 1, "t": {"0,0": [[1, 0, 1], [2, 0, 1]], "0,1": [[3, 0, 1]]}})");
    ASSERT_TRUE(faces.has_value());
    EXPECT_EQ(sp::stored_faces_read(*faces, 2).error().message, "river faces over 2 entries");
}

}  // namespace

}  // namespace server_persistence_reach_sections_test
