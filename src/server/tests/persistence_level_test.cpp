/*
 * Checks how level.json is read and written, along with its queued and creatures sections and the
 * separate compact clock text. The level reader takes the main fields, while queued and creatures
 * have readers of their own, so a fault in their contents does not stop the level from opening.
 * The writer is compared with golden files, and the full one is then read back through the three
 * readers. Many cases are tables of small documents built by doc().
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.hpp"
#include "server/persistence/level.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "test_paths.hpp"

namespace server::persistence::persistence_level_test {
namespace {

namespace json = base::json;
using testing::read_text;

// extra is put right before the closing brace, so it must be empty or begin with a comma.
std::string doc(std::string_view extra) {
    return std::string(R"({"format":1,"seed":5,"blocks":["air"])") + std::string(extra) + "}";
}

TEST(LevelReader, MinimalDocumentTakesTheDefaults) {
    auto level = parse_level_json(doc(""));
    ASSERT_TRUE(level) << level.error().message;
    EXPECT_EQ(level->format, 1u);
    EXPECT_EQ(level->seed, 5u);
    EXPECT_EQ(level->worldgen, WorldgenKind::TerrainV1);
    // Without a rules key the first rule is on and the second, creatures, is off; a default Rules
    // has the same values.
    EXPECT_EQ(level->rules, (Rules{true, false}));
    EXPECT_EQ(level->sea_base, 0u);
    EXPECT_TRUE(level->lakes.empty());
    EXPECT_EQ(level->lake_net, 0);
    EXPECT_FALSE(level->cloud_seed);
    EXPECT_FALSE(level->clock);
    EXPECT_EQ(level->water, WaterSections{});
}

TEST(LevelReader, AcceptedForms) {
    struct Case {
        const char* name;
        std::string text;
        Rules rules;
        std::optional<StoredClock> clock;
    };
    // Bad contents under queued or creatures pass here as long as the JSON is well formed. A rules
    // array may stop early, so [false] leaves the second rule at its default. A clock array lists
    // day_fraction, day_len_s, paused and world_s, and a missing world_s is read as 0.
    const Case cases[] = {
        {"null cloud seed and clock", doc(R"(,"cloud_seed":null,"clock":null)"), {}, std::nullopt},
        {"queued number", doc(R"(,"queued":3)"), {}, std::nullopt},
        {"queued empty object", doc(R"(,"queued":{})"), {}, std::nullopt},
        {"unknown and creatures keys", doc(R"(,"creatures":{"x":[1]},"zzz":{"a":null})"), {}, std::nullopt},
        {"rules empty object", doc(R"(,"rules":{})"), {true, false}, std::nullopt},
        {"rules array holding false", doc(R"(,"rules":[false])"), {false, false}, std::nullopt},
        {"rules with unknown key", doc(R"(,"rules":{"creatures":true,"x":1})"), {true, true}, std::nullopt},
        {"clock without world_s", doc(R"(,"clock":{"day_fraction":0.5,"day_len_s":1200,"paused":true})"), {},
         StoredClock{0.5, 1200.0f, true, 0.0}},
        {"clock as array", doc(R"(,"clock":[0.25,600.5,false,7])"), {}, StoredClock{0.25, 600.5f, false, 7.0}},
    };
    for (const auto& c : cases) {
        auto level = parse_level_json(c.text);
        ASSERT_TRUE(level) << c.name << ": " << level.error().message;
        EXPECT_EQ(level->rules, c.rules) << c.name;
        EXPECT_EQ(level->clock, c.clock) << c.name;
    }
}

TEST(LevelReader, RefusedDocumentsNameTheirFault) {
    struct Case {
        const char* name;
        std::string text;
        std::string needle;
    };
    // The needle names the field or the wrong form, so a document refused for another reason fails
    // the test. 4294967296 is one past the largest unsigned 32-bit value. An array that is too
    // long is refused, and so is a clock array of two, which ends before paused. A syntax error
    // inside queued still breaks the whole document.
    const Case cases[] = {
        {"no format", R"({"seed":1})", "missing field `format`"},
        {"no seed", R"({"format":1,"blocks":[]})", "missing field `seed`"},
        {"no blocks", R"({"format":1,"seed":1})", "missing field `blocks`"},
        {"repeated seed", R"({"format":1,"seed":1,"seed":2,"blocks":[]})", "\"seed\""},
        {"unknown generator", doc(R"(,"worldgen":"terrain-v9")"),
         "unknown variant `terrain-v9`, expected one of `terrain-v1`, `terrain-v2`, `flat`, `terrain-v3`, "
         "`flat-coast`, `flat-river`, `terrain-v4`, `terrain-v5`"},
        {"negative seed", R"({"format":1,"seed":-1,"blocks":[]})", "`seed`"},
        {"format past 32 bits", R"({"format":4294967296,"seed":1,"blocks":[]})", "`format`"},
        {"seed as text", R"({"format":1,"seed":"7","blocks":[]})", "invalid type: string"},
        {"fraction in an integer", doc(R"(,"sea_base":1.5)"), "floating point"},
        {"clock without paused", doc(R"(,"clock":{"day_fraction":0.5,"day_len_s":1200})"), "missing field `paused`"},
        {"clock array too short", doc(R"(,"clock":[0.5,1200])"), "invalid length 2"},
        {"rules array too long", doc(R"(,"rules":[true,false,true])"), "invalid length 3"},
        {"lake value not a pair", doc(R"(,"lakes":{"1,2":[1]})"), "invalid length 1"},
        {"lake second value negative", doc(R"(,"lakes":{"1,2":[1,-1]})"), "`lakes`"},
        {"syntax error inside queued", doc(R"(,"queued":{"v":1,})"), "line 1"},
        {"trailing text", doc("") + " x", "line 1"},
        {"top-level array", "[1]", "expected struct Level"},
        {"cloud seed past 32 bits", doc(R"(,"cloud_seed":4294967296)"), "`cloud_seed`"},
    };
    for (const auto& c : cases) {
        auto level = parse_level_json(c.text);
        ASSERT_FALSE(level) << c.name;
        // The kind is the same for a syntax error, a missing field and a value out of range, so
        // callers can treat them alike.
        EXPECT_EQ(level.error().kind, base::ErrorKind::Corrupt) << c.name;
        EXPECT_NE(level.error().message.find(c.needle), std::string::npos) << c.name << ": " << level.error().message;
    }
}

TEST(LevelReader, ReachRecordsAreCarriedThroughUnchanged) {
    auto level = parse_level_json(doc(R"(,"reaches":{"v":2,"r":{},"k":[1,{"z":2.5}]},"river_net":-3,"reach_ledger":null)"));
    ASSERT_TRUE(level) << level.error().message;
    ASSERT_TRUE(level->water.reaches);
    // The section is kept as a JSON value and compared as one, so nested keys the level reader
    // does not interpret survive a load and save.
    EXPECT_EQ(*level->water.reaches, *json::parse(R"({"v":2,"r":{},"k":[1,{"z":2.5}]})"));
    EXPECT_EQ(level->water.river_net, -3);
    // A null ledger and an absent river_faces both read as not there.
    EXPECT_FALSE(level->water.reach_ledger);
    EXPECT_FALSE(level->water.river_faces);
}

TEST(QueuedReader, FormsAndLimits) {
    // The cap is an argument of the reader, so three entries are enough to test the limit: three
    // blasts pass and a fourth is refused.
    constexpr std::size_t CAP = 3;
    struct Case {
        const char* name;
        const char* text;
        std::string error;  // empty: accepted
    };
    // A present section needs v and save_tick, and its lists may be left out. In array form drr
    // may hold fewer than its five lists, the rest being empty, but not six.
    const Case cases[] = {
        {"null", "null", ""},
        {"empty object", "{}", "missing field `v`"},
        {"no save tick", R"({"v":1})", "missing field `save_tick`"},
        {"array is not a section", "[1,2]", "invalid type: sequence"},
        {"only the header", R"({"v":1,"save_tick":4})", ""},
        {"blasts at the cap", R"({"v":1,"save_tick":4,"blasts":[[1,2,3,4,5,6],[0,0,0,0,0,0],[0,0,0,0,0,-1]]})", ""},
        {"blasts over the cap",
         R"({"v":1,"save_tick":4,"blasts":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})",
         "blasts over 3 entries"},
        {"rows over the cap", R"({"v":1,"save_tick":4,"drr":{"blast":[[0,0,0],[0,0,0],[0,0,0],[0,0,0]]}})",
         "drr rows over 3 entries"},
        {"blast with five numbers", R"({"v":1,"save_tick":4,"blasts":[[1,2,3,4,5]]})", "invalid length 5"},
        {"row with a fraction", R"({"v":1,"save_tick":4,"drr":{"fire":[[0,1.5,0]]}})", "floating point"},
        {"negative version", R"({"v":-1,"save_tick":4})", "`v`"},
        {"drr as an array", R"({"v":1,"save_tick":4,"drr":[[],[[1,2,3]]]})", ""},
        {"drr array too long", R"({"v":1,"save_tick":4,"drr":[[],[],[],[],[],[]]})", "invalid length 6"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        // The text must parse as JSON first, so that a refusal below comes from read_queued and
        // not from the parser.
        ASSERT_TRUE(v) << c.name;
        auto q = read_queued(*v, CAP);
        if (c.error.empty()) {
            EXPECT_TRUE(q) << c.name << ": " << q.error().message;
        } else {
            ASSERT_FALSE(q) << c.name;
            EXPECT_NE(q.error().message.find(c.error), std::string::npos) << c.name << ": " << q.error().message;
        }
    }
    auto fire_only = read_queued(*json::parse(R"({"v":1,"save_tick":4,"drr":{"fire":[[2,-5,7]]}})"));
    // The outer value tells whether reading worked and the inner one whether there was a section,
    // so both are checked before the contents.
    ASSERT_TRUE(fire_only && *fire_only);
    // fire is the second of the five row lists, and the lists not named in the text stay empty.
    EXPECT_EQ((*fire_only)->drr, (DrrRows{{}, {{2, -5, 7}}, {}, {}, {}}));
    EXPECT_EQ(read_queued(*json::parse("{\"v\":1,\"save_tick\":1,\"blasts\":[]}"))->value().blasts.size(), 0u);
}

TEST(QueuedReader, SectionOfAWholeDocument) {
    // A document without the section gives no value, which is different from an error.
    EXPECT_EQ(parse_queued_section(doc("")).value(), std::nullopt);
    auto v2 = parse_queued_section(doc(R"(,"queued":{"v":2,"save_tick":0})"));
    ASSERT_FALSE(v2);
    // The header is complete, so the version alone causes this refusal.
    EXPECT_EQ(v2.error().message, "unsupported v 2");
    auto ok = parse_queued_section(doc(R"(,"queued":{"v":1,"save_tick":9,"blasts":[[1,2,3,1,0,-2]]})"));
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ((*ok)->save_tick, 9u);
    EXPECT_EQ((*ok)->blasts, (std::vector<BlastEntry>{{1, 2, 3, 1, 0, -2}}));
}

TEST(CreaturesSection, ReadApartFromTheLevel) {
    EXPECT_EQ(parse_level_creatures(doc("")).value(), std::nullopt);
    EXPECT_EQ(parse_level_creatures(doc(R"(,"creatures":{"format":1,"next_id":7})")).value(),
              (LevelCreatures{1, 7, 0}));
    // The array form gives the fields in order: format, next_id and a third number, which is 0
    // when left out, as in the case above.
    EXPECT_EQ(parse_level_creatures(doc(R"(,"creatures":[1,8,3])")).value(), (LevelCreatures{1, 8, 3}));
    // Format 2 fits its field but is not known, while 65536 does not fit 16 bits; the two faults
    // give different messages.
    const std::pair<std::string, std::string> refused[] = {
        {doc(R"(,"creatures":{"format":2,"next_id":7})"), "format 2 unknown"},
        {doc(R"(,"creatures":{"format":1})"), "missing field `next_id`"},
        {doc(R"(,"creatures":{"next_id":1})"), "missing field `format`"},
        {doc(R"(,"creatures":{"format":65536,"next_id":1})"), "`format`"},
        {doc(R"(,"creatures":"x")"), "invalid type: string"},
    };
    for (const auto& [text, needle] : refused) {
        auto c = parse_level_creatures(text);
        ASSERT_FALSE(c) << text;
        EXPECT_NE(c.error().message.find(needle), std::string::npos) << c.error().message;
    }
}

TEST(CreaturesSection, FileReadWarnsOnceAndIgnoresABadSection) {
    testing::TempFolder dir;
    testing::LogCapture log;
    // The capture is already running, so the single line counted below also shows that a missing
    // file logs nothing.
    EXPECT_FALSE(read_level_creatures(dir / "level.json"));  // missing: silent
    testing::write_text(dir / "level.json", doc(R"(,"creatures":{"format":2,"next_id":7})"));
    EXPECT_FALSE(read_level_creatures(dir / "level.json"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "server::persist::creatures: " + (dir / "level.json").string() +
                            ": creatures: format 2 unknown; ignored");
}

// Shared by the golden test and the read-back test. A change here needs the same change in
// level_full.json, or both fail.
LevelValues full_values() {
    LevelValues v;
    v.sea_base = 100;
    v.lake_net = -9;
    // The keys are number pairs here but text in the file: {-1, 5} with value {3, 4} is read back
    // as "-1,5". They are deliberately not in ascending order.
    v.lakes = {{{10, 2}, {-5, 6}}, {{2, 7}, {1, 2}}, {{-1, 5}, {3, 4}}};
    v.water.reaches = *json::parse(R"({"v":2,"r":{"1,2,0":[4096,0,5,3,10,10]}})");
    v.water.river_net = 4;
    return v;
}

TEST(LevelWriter, GoldenDocuments) {
    // In order: version 1, save tick 99, one blast, and row lists with a single row under fire.
    QueuedSection q{1, 99, {{1, 2, 3, 1, 10, -4}}, {{}, {{0, 5, 1}}, {}, {}, {}}};
    auto full = write_level_json(7, WorldgenKind::TerrainV5, false, true, full_values(), 123,
                                 StoredClock{0.375, 3600.0f, false, 12.5}, q, LevelCreatures{1, 7, 50});
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, read_text(std::string(TZN_TEST_DATA) + "/level_full.json"));

    // The cloud seed 4000000000 is above the signed 32-bit maximum of 2147483647, so it must be
    // written as an unsigned number.
    auto fresh = write_level_json(42, WorldgenKind::TerrainV1, true, false, LevelValues{}, 4000000000u,
                                  StoredClock{0.375, 3600.0f, false, 0.0}, std::nullopt, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, read_text(std::string(TZN_TEST_DATA) + "/level_new_world.json"));

    auto no_clock = write_level_json(1, WorldgenKind::Flat, true, false, LevelValues{}, 1, std::nullopt,
                                     std::nullopt, std::nullopt);
    ASSERT_TRUE(no_clock);
    // A missing clock is written as an explicit null instead of being left out, and the reader
    // takes that as no clock.
    EXPECT_NE(no_clock->find("\"clock\": null"), std::string::npos);
    EXPECT_FALSE(parse_level_json(*no_clock)->clock);
}

TEST(LevelWriter, WrittenTextReadsBackToTheSameValues) {
    // This starts from the golden file, which the test above ties to the writer's output, so the
    // two together cover the round trip.
    const auto text = read_text(std::string(TZN_TEST_DATA) + "/level_full.json");
    auto level = parse_level_json(text);
    ASSERT_TRUE(level) << level.error().message;
    EXPECT_EQ(level->seed, 7u);
    EXPECT_EQ(level->worldgen, WorldgenKind::TerrainV5);
    // The file lists the block names in full, so adding or renaming a block means updating the
    // golden file.
    EXPECT_EQ(level->blocks, block_names());
    EXPECT_EQ(level->rules, (Rules{false, true}));
    EXPECT_EQ(level->cloud_seed, 123u);
    EXPECT_EQ(level->clock, (StoredClock{0.375, 3600.0f, false, 12.5}));
    EXPECT_EQ(level->lakes.at("-1,5"), (LakeValue{3, 4}));
    EXPECT_EQ(level->water, full_values().water);
    auto q = parse_queued_section(text);
    ASSERT_TRUE(q && *q);
    EXPECT_EQ((*q)->drr.fire, (std::vector<DrrRow>{{0, 5, 1}}));
    EXPECT_EQ(parse_level_creatures(text).value(), (LevelCreatures{1, 7, 50}));
}

TEST(ClockFile, CompactGoldenAndReadBack) {
    const StoredClock c{0.375, 1200.0f, true, 0.0};
    const auto text = clock_json_text(c);
    // Whole numbers keep their .0 and there are no spaces, unlike the "key": value style of the
    // level file.
    EXPECT_EQ(text, R"({"day_fraction":0.375,"day_len_s":1200.0,"paused":true,"world_s":0.0})");
    EXPECT_EQ(parse_clock_json(text).value(), c);
    // The float 0.1f is written with its own shortest digits; widened to a double first it would
    // show as 0.10000000149011612. The product overflows to infinity, which JSON cannot express,
    // so null is written.
    EXPECT_EQ(clock_json_text(StoredClock{0.1, 0.1f, false, 1e300 * 1e300}),
              R"({"day_fraction":0.1,"day_len_s":0.1,"paused":false,"world_s":null})");
    // Text after the closing brace makes the whole clock invalid, even though the object before it
    // is complete.
    EXPECT_FALSE(parse_clock_json(text + "x"));
}

}  // namespace
}  // namespace server::persistence::persistence_level_test
