/*
 * Checks opening a world folder and saving its level.json against real files in a temporary
 * folder. Most tests write level.json, clock.json or region files by hand, call open_world, and
 * compare the returned world, the exact error text or the logged lines. A LogCapture has to be
 * created before the open_world call whose lines are checked, and after any earlier call whose
 * lines must not count. The save tests carry on from an opened world: level_persistence_new
 * remembers the values that were read, and save_level_json compares against them to decide whether
 * to write.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/world_open.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "voxel_core/codec.hpp"

namespace server::persistence::persistence_world_open_test {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempFolder;
using testing::read_text;
using testing::write_text;

// A level.json holding the given blocks list and extra members.
std::string level_text(const std::vector<std::string>& blocks, std::string_view extra = "") {
    // Names are quoted but not escaped, so they must not hold quotes or backslashes. The extra
    // text goes straight after the blocks list and must start with its own comma unless it is
    // empty.
    std::string b;
    for (const auto& n : blocks) b += (b.empty() ? "\"" : ",\"") + n + "\"";
    return R"({"format":1,"seed":42,"blocks":[)" + b + "]" + std::string(extra) + "}";
}

// Stores the full block table, a cloud seed and a clock, for tests whose subject lies elsewhere.
// More members can follow, each starting with a comma.
std::string full_level(std::string_view extra = "") {
    return level_text(block_names(), std::string(R"(,"cloud_seed":5,"clock":{"day_fraction":0.25,"day_len_s":900,"paused":false,"world_s":10})") +
                                         std::string(extra));
}

// The whole line must be equal, target prefix included; a line that merely contains the text does
// not count.
bool has_line(const LogCapture& log, std::string_view text) {
    for (const auto& l : log.lines()) {
        if (l == text) return true;
    }
    return false;
}

TEST(WorldOpen, EmptyFolderCreatesTheWorldAndARestartOpensIt) {
    TempFolder dir;
    WorldOptions opts;
    opts.seed = 9;
    opts.worldgen = WorldgenKind::TerrainV5;
    opts.fire_spread = false;
    opts.time_of_day = 0.5f;
    auto first = open_world(dir.path(), opts);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->created);
    // Creating the world already wrote level.json, so nothing is left to save.
    EXPECT_FALSE(first->level_dirty);
    EXPECT_TRUE(fs::is_directory(dir / "region"));
    EXPECT_FALSE(fs::exists(dir / "level.json.tmp"));
    // The time_of_day option becomes the day fraction. The day length of this new world is 3600 s,
    // whereas an existing level.json without a clock gets 1200 s in the ClockSources test.
    EXPECT_EQ(first->clock, (StoredClock{0.5, 3600.0f, false, 0.0}));
    // Compares the complete text. The cloud seed is taken from the result because no option here
    // sets it.
    EXPECT_EQ(read_text(dir / "level.json"),
              write_level_json(9, WorldgenKind::TerrainV5, false, false, LevelValues{}, first->cloud_seed,
                               first->clock, std::nullopt, std::nullopt)
                  .value());

    // Started only now, so the lines of the first open are not in the count below.
    LogCapture log;
    // The default options ask for seed 42 and terrain-v1, which both differ from the stored
    // values. The stored ones must win, with a warning for each.
    auto again = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->seed, 9u);
    EXPECT_EQ(again->worldgen, WorldgenKind::TerrainV5);
    EXPECT_FALSE(again->fire_spread);
    EXPECT_EQ(again->clock, first->clock);
    EXPECT_EQ(again->cloud_seed, first->cloud_seed);
    EXPECT_FALSE(again->level_dirty);
    const auto level = (dir / "level.json").string();
    EXPECT_TRUE(has_line(log, "server::persist: " + level + ": the stored seed 9 wins over --seed 42"));
    EXPECT_TRUE(has_line(log, "server::persist: " + level + ": the stored worldgen terrain-v5 wins over --worldgen terrain-v1"));
    EXPECT_EQ(log.lines().size(), 3u);  // and the missing clock.json
}

// Each refusal must name the file, give the exact reason and leave level.json as it was.
TEST(WorldOpen, RefusedWorldsGiveTheExactMessage) {
    auto names = block_names();
    auto fifth_differs = names;
    // Index 4 counts from zero, so this is the fifth name; the build has "sand" there.
    fifth_differs[4] = "sandy";
    auto longer = names;
    longer.push_back("extra");
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // after "<level.json path>: "
    };
    // The expected texts depend on the build's block table: it has 48 names, so an appended one
    // sits at index 48, and adding a block to the build moves that number. The lake case stores
    // just "air", a one-name prefix that passes the block check, so the lake key is what fails.
    const Case cases[] = {
        {"fifth name differs", level_text(fifth_differs),
         "block table differs from this build's at index 4: stored \"sandy\", this build \"sand\"; refusing to open "
         "the world (the stored table must be a prefix of this build's; block remapping is not supported)"},
        {"one name too many", level_text(longer),
         "block table differs from this build's at index 48: stored \"extra\", this build nothing; refusing to open "
         "the world (the stored table must be a prefix of this build's; block remapping is not supported)"},
        {"format 2", R"({"format":2,"seed":1,"blocks":[]})", "unsupported format 2"},
        {"bad lake key", level_text({"air"}, R"(,"lakes":{"3;4":[1,2]})"), "lake key \"3;4\" is not x,z"},
        {"seed as text", R"({"format":1,"seed":"1","blocks":[]})",
         "invalid type: string, expected an unsigned integer for `seed`"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        write_text(dir / "level.json", c.text);
        auto w = open_world(dir.path(), WorldOptions{});
        ASSERT_FALSE(w) << c.name;
        EXPECT_EQ(w.error().kind, base::ErrorKind::Corrupt) << c.name;
        EXPECT_EQ(w.error().message, (dir / "level.json").string() + ": " + c.message) << c.name;
        EXPECT_EQ(read_text(dir / "level.json"), c.text) << c.name;  // nothing rewritten
    }
}

// None of these oddities refuses the world: a block table shorter than the build's, a null clock,
// a lake key with a plus sign, and a queued section of a version that cannot be read.
TEST(WorldOpen, ShortTablesLakeKeysAndABrokenQueuedSection) {
    TempFolder dir;
    const auto all = block_names();
    // The first 40 of the build's 48 names, which makes the stored table a proper prefix.
    const std::vector<std::string> first40(all.begin(), all.begin() + 40);
    write_text(dir / "level.json",
               level_text(first40, R"(,"cloud_seed":5,"clock":null,"lakes":{"+3,-4":[-1,2],"10,2":[0,0]},"queued":{"v":2,"save_tick":1})"));
    LogCapture log;
    auto w = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(w) << w.error().message;
    // The short table and the null clock are both present, so this does not tell which of them set
    // the flag.
    EXPECT_TRUE(w->level_dirty);
    // The key "+3,-4" reads as {3, -4}. The first number of a lake may be negative, here -1.
    EXPECT_EQ(w->water.lakes, (std::map<LakeKey, LakeValue>{{{3, -4}, {-1, 2}}, {{10, 2}, {0, 0}}}));
    // Only the queued section is dropped, with a warning; the rest of the level is still used.
    EXPECT_FALSE(w->queued);
    EXPECT_TRUE(has_line(log, "server::persist: " + (dir / "level.json").string() + ": queued: unsupported v 2; ignored"));
    EXPECT_EQ(w->cloud_seed, 5u);
}

// Order of the sources: a time_of_day option sets the day fraction, and everything else comes from
// clock.json if it is usable, then from the level.json clock, then from the defaults.
TEST(WorldOpen, ClockSources) {
    struct Case {
        const char* name;
        std::string level_extra;
        std::optional<std::string> clock_json;
        WorldOptions options;
        StoredClock want;
        bool dirty;
        std::string warning;  // after "server::persist: ", empty for none beyond the clock.json notice
    };
    WorldOptions time_of_day;
    time_of_day.time_of_day = 0.5f;
    const std::string clock = R"(,"clock":{"day_fraction":0.25,"day_len_s":900,"paused":true,"world_s":5000})";
    // A day of 30 s drops clock.json as a whole, so its fraction 0.75 is lost too and the level
    // clock gives 0.25. A world time of -1 is milder: only that field becomes 0, and the rest of
    // the clock stays. The time_of_day option replaces 0.25 with 0.5, keeps the 900 s day, the
    // pause and the 5000 s, and marks the level dirty, because the file no longer matches.
    const Case cases[] = {
        {"level clock when clock.json is missing", clock, std::nullopt, {}, {0.25, 900.0f, true, 5000.0}, false,
         "clock.json: {missing}: the level.json clock"},
        {"clock.json wins", clock, R"( {"day_fraction":0.75,"day_len_s":1200.0,"paused":false,"world_s":1.0} )", {},
         {0.75, 1200.0f, false, 1.0}, false, ""},
        {"short day in clock.json is dropped", clock, R"({"day_fraction":0.75,"day_len_s":30,"paused":false})", {},
         {0.25, 900.0f, true, 5000.0}, false,
         R"(clock.json: stored clock {"day_fraction":0.75,"day_len_s":30.0,"paused":false,"world_s":0.0} out of range: the defaults)"},
        {"neither clock", "", std::nullopt, {}, {0.375, 1200.0f, false, 0.0}, true, ""},
        {"time of day keeps the world time", clock, std::nullopt, time_of_day, {0.5, 900.0f, true, 5000.0}, true, ""},
        {"world time out of range", R"(,"clock":{"day_fraction":0.25,"day_len_s":900,"paused":true,"world_s":-1})",
         std::nullopt, {}, {0.25, 900.0f, true, 0.0}, false, "level.json: stored cloud time -1 out of range: 0"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        // The cloud seed and the full block table are always stored, so that level_dirty depends
        // on the clock alone.
        write_text(dir / "level.json", level_text(block_names(), R"(,"cloud_seed":5)" + c.level_extra));
        if (c.clock_json) write_text(dir / "clock.json", *c.clock_json);
        LogCapture log;
        auto w = open_world(dir.path(), c.options);
        ASSERT_TRUE(w) << c.name << ": " << w.error().message;
        EXPECT_EQ(w->clock, c.want) << c.name;
        EXPECT_EQ(w->level_dirty, c.dirty) << c.name;
        // An empty warning means that the log is not checked, not that it has to be empty.
        if (c.warning.empty()) continue;
        // Joining an empty name leaves a trailing separator, so the warning can start right at the
        // file name.
        std::string want = "server::persist: " + (dir / "").string() + c.warning;
        if (const auto at = want.find("{missing}"); at != std::string::npos) {
            // Fills in the system's text for a missing file; 9 is the length of "{missing}".
            want.replace(at, 9, "No such file or directory (os error 2)");
        }
        EXPECT_TRUE(has_line(log, want)) << c.name << "\nwanted: " << want << "\nfirst: "
                                         << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

// A region file built by hand: header, table, blobs, CRC.
struct RegionBytes {
    // The default stands for the real number of entries; another value is written into the header
    // as it is.
    std::uint32_t count_override = 0xFFFFFFFF;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> entries;
    std::vector<std::uint8_t> gap;  // between the last blob and the CRC
    // Changes a byte once the CRC has been computed, so the stored CRC no longer fits the
    // contents.
    bool flip_after_crc = false;

    // The header takes 16 bytes: 8 of magic, then two 32-bit numbers, the second being the entry
    // count. Each table entry takes 8: local index, a zero, and blob length. The blobs follow in
    // table order, then the gap, then the CRC over everything before it.
    std::vector<std::uint8_t> build() const {
        base::ByteWriter w;
        for (char c : std::string_view("TZAREG01")) w.u8(static_cast<std::uint8_t>(c));
        w.u32(1);
        w.u32(count_override != 0xFFFFFFFF ? count_override : static_cast<std::uint32_t>(entries.size()));
        for (const auto& [index, blob] : entries) {
            w.u16(index);
            w.u16(0);
            w.u32(static_cast<std::uint32_t>(blob.size()));
        }
        for (const auto& e : entries) w.bytes(e.second);
        w.bytes(gap);
        auto out = w.take();
        const std::uint32_t crc = base::crc32(out);
        base::ByteWriter tail;
        tail.u32(crc);
        for (auto b : tail.take()) out.push_back(b);
        // Byte 16 is the first one after the header, the low byte of the first local index. There
        // must be at least one entry, since in an empty file this byte would belong to the CRC.
        if (flip_after_crc) out[16] ^= 0x01;
        return out;
    }
};

// A well-formed chunk full of stone, so that a refusal comes from the file around the blob and not
// from the blob.
std::vector<std::uint8_t> stone_blob() {
    return voxel_core::encode_region_blob(voxel_core::Chunk(voxel_core::blocks::STONE), std::nullopt, nullptr);
}

// A single bad region file refuses the whole world, with the path of that file in the message.
TEST(WorldOpen, RegionFilesAreReadWholeOrRefused) {
    const auto blob = stone_blob();
    RegionBytes empty;
    RegionBytes too_many;
    too_many.count_override = 513;
    // One entry more than the 512 allowed. The blobs are empty, yet the count is what gets
    // reported.
    for (int i = 0; i < 513; ++i) too_many.entries.push_back({static_cast<std::uint16_t>(i), {}});
    RegionBytes repeated;
    repeated.entries = {{3, blob}, {3, blob}};
    RegionBytes trailing;
    trailing.entries = {{0, blob}};
    // The extra byte is covered by the CRC, so the checksum matches and only the length check can
    // refuse the file.
    trailing.gap = {0};
    RegionBytes flipped;
    flipped.entries = {{0, blob}};
    flipped.flip_after_crc = true;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;  // empty: opens
    };
    std::vector<Case> cases = {
        {"20-byte empty file", empty.build(), ""},
        {"count 513", too_many.build(), "513 entries (at most 512)"},
        {"repeated local index", repeated.build(), "bad entry for local index 3"},
        {"byte before the CRC", trailing.build(), "truncated or trailing bytes"},
    };
    {
        auto bytes = flipped.build();
        auto good = bytes;
        good[16] ^= 0x01;
        // Reads the last four bytes with the lowest first. This is the CRC of the contents before
        // the flip, which the message gives as stored.
        const std::uint32_t stored = static_cast<std::uint32_t>(bytes[bytes.size() - 4]) |
                                     static_cast<std::uint32_t>(bytes[bytes.size() - 3]) << 8 |
                                     static_cast<std::uint32_t>(bytes[bytes.size() - 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[bytes.size() - 1]) << 24;
        // Leaves out the four CRC bytes, as build() did, but runs over the flipped contents and so
        // gives a different number.
        const auto computed = base::crc32(std::span(bytes).first(bytes.size() - 4));
        cases.push_back({"flipped table byte", bytes, fmt::format("CRC mismatch: stored {:08x}, computed {:08x}", stored, computed)});
    }
    // 16 bytes of header and 4 of CRC, with no table or blobs between them.
    ASSERT_EQ(cases[0].bytes.size(), 20u);
    for (const auto& c : cases) {
        TempFolder dir;
        write_text(dir / "level.json", full_level());
        const auto file = dir / "region" / "r.0.0.0.bin";
        // The length is passed explicitly because the bytes contain zeros, which would end a C
        // string early.
        write_text(file, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
        auto w = open_world(dir.path(), WorldOptions{});
        if (c.message.empty()) {
            ASSERT_TRUE(w) << c.name << ": " << w.error().message;
            EXPECT_TRUE(w->loaded_chunks.empty());
        } else {
            ASSERT_FALSE(w) << c.name;
            EXPECT_EQ(w.error().message, file.string() + ": " + c.message) << c.name;
        }
    }
}

// The junk would refuse the world if it were read as a region, so a successful open shows that
// these names were passed over: a leading zero, a plus sign, two coordinates, a further suffix,
// and another first letter.
TEST(WorldOpen, OnlyCanonicalRegionNamesAreRead) {
    TempFolder dir;
    write_text(dir / "level.json", full_level());
    const std::string junk = "not a region file";
    for (const char* name : {"r.01.0.0.bin", "r.+1.0.0.bin", "r.0.0.bin", "r.0.0.0.bin.old", "x.0.0.0.bin"}) {
        write_text(dir / "region" / name, junk);
    }
    RegionBytes two;
    two.entries = {{0, stone_blob()}, {511, stone_blob()}};
    const auto bytes = two.build();
    write_text(dir / "region" / "r.-1.0.2.bin", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto w = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_EQ(w->loaded_chunks.size(), 2u);
    // A region spans 8 chunks along each axis, so region -1,0,2 starts at chunk -8,0,16. Local
    // index 511 is the last of its 512 chunks, 7 further along each axis: -1,7,23.
    EXPECT_EQ(w->loaded_chunks[0].pos, (voxel_core::ChunkPos{-8, 0, 16}));
    EXPECT_EQ(w->loaded_chunks[1].pos, (voxel_core::ChunkPos{-1, 7, 23}));
    EXPECT_EQ(w->loaded_chunks[1].chunk.block_at(0u), voxel_core::blocks::STONE);
}

TEST(WorldOpen, MissingLevelBesideRegionFilesWarnsAndKeepsTheChunks) {
    TempFolder dir;
    RegionBytes one;
    one.entries = {{0, stone_blob()}};
    const auto bytes = one.build();
    write_text(dir / "region" / "r.0.0.0.bin", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    LogCapture log;
    auto w = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(w) << w.error().message;
    // The world counts as created because level.json was missing, even though it already has
    // chunks on disk.
    EXPECT_TRUE(w->created);
    EXPECT_EQ(w->loaded_chunks.size(), 1u);
    EXPECT_TRUE(has_line(log, "server::persist: " + (dir / "level.json").string() +
                                  ": missing beside 1 region files; the world restarts from the defaults over its "
                                  "saved chunks"));
}

TEST(WorldOpen, UnreadableLevelFileRefusesTheWorld) {
    TempFolder dir;
    // A folder in place of the file: level.json exists but cannot be read. That must not be taken
    // for a missing file, which would start a new world.
    fs::create_directories(dir / "level.json");
    auto w = open_world(dir.path(), WorldOptions{});
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().message.starts_with((dir / "level.json").string() + ": ")) << w.error().message;
}

// A region folder kept on another drive by a link, the drive not mounted: the link is named, not
// refused as "File exists", and nothing is made where it leads.
TEST(WorldOpen, ARegionFolderLinkedToNothingIsNamed) {
    TempFolder dir;
    // The target is relative, so it resolves inside the temporary folder; that is where the check
    // below looks for it.
    fs::create_symlink("unmounted", dir / "region");
    auto w = open_world(dir.path(), WorldOptions{});
    ASSERT_FALSE(w);
    const std::string region = (dir / "region").string();
    EXPECT_EQ(w.error().message, region + ": " + region + " is a link to unmounted, which does not exist");
    EXPECT_FALSE(fs::exists(dir / "unmounted"));
    // The refusal comes before level.json is written, so the failed open leaves no half-made world
    // behind.
    EXPECT_FALSE(fs::exists(dir / "level.json"));
}

TEST(LevelSave, WritesOnlyWhenSomethingItComparesChanged) {
    TempFolder dir;
    auto opened = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(opened);
    // Starts with the values just read as the last written ones, so an unchanged world needs no
    // save.
    auto p = level_persistence_new(dir.path(), *opened);
    EXPECT_FALSE(p.force_save);
    const WorldHeader header{opened->seed, opened->worldgen, true, false};
    const auto path = dir / "level.json";
    const auto original = read_text(path);

    // Header and clock alone do not rewrite.
    ASSERT_TRUE(save_level_json(p, WorldHeader{1, WorldgenKind::Flat, false, true}, opened->water,
                                StoredClock{0.9, 100.0f, true, 3.0}, std::nullopt));
    EXPECT_EQ(read_text(path), original);

    LevelValues changed = opened->water;
    changed.sea_base = 77;
    ASSERT_TRUE(save_level_json(p, header, changed, opened->clock, std::nullopt));
    const auto written = read_text(path);
    EXPECT_NE(written, original);
    EXPECT_EQ(parse_level_json(written)->sea_base, 77u);
    // A successful write moves the remembered values forward, which is what makes the next equal
    // save do nothing.
    EXPECT_EQ(p.last_values.sea_base, 77u);

    // Same values again: nothing; a forced save writes the new clock and clears the flag.
    fs::remove(path);
    // With the file gone, any write would bring it back, so its absence shows that the call
    // skipped writing.
    ASSERT_TRUE(save_level_json(p, header, changed, opened->clock, std::nullopt));
    EXPECT_FALSE(fs::exists(path));
    p.force_save = true;
    ASSERT_TRUE(save_level_json(p, header, changed, StoredClock{0.5, 1200.0f, false, 0.0}, std::nullopt));
    EXPECT_FALSE(p.force_save);
    EXPECT_EQ(parse_level_json(read_text(path))->clock, (StoredClock{0.5, 1200.0f, false, 0.0}));

    // A failed write leaves what was last written, so the next save tries again.
    fs::remove(path);
    fs::create_directories(path);  // the rename over a folder fails
    changed.lake_net = 5;
    auto failed = save_level_json(p, header, changed, opened->clock, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(path.string() + ": ")) << failed.error().message;
    // Still the old value. Had the failed save stored 5 here, the retry would see no difference
    // and lake_net would never reach the disk.
    EXPECT_EQ(p.last_values.lake_net, 0);
    // The folder has to go first, or the retry would fail on the same rename.
    fs::remove_all(path);
    ASSERT_TRUE(save_level_json(p, header, changed, opened->clock, std::nullopt));
    EXPECT_EQ(parse_level_json(read_text(path))->lake_net, 5);
}

// The creatures section is not an argument of save_level_json; it is carried from the opened file
// in the persistence object and must be written back unchanged.
TEST(LevelSave, CreaturesSectionAndClockFile) {
    TempFolder dir;
    write_text(dir / "level.json", full_level(R"(,"creatures":{"format":1,"next_id":7,"tick":3})"));
    auto opened = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(opened) << opened.error().message;
    auto p = level_persistence_new(dir.path(), *opened);
    EXPECT_EQ(p.creatures, (LevelCreatures{1, 7, 3}));
    // Nothing else has changed, so without this flag the save would write nothing and the check
    // below would just read the original file.
    p.force_save = true;
    ASSERT_TRUE(save_level_json(p, WorldHeader{42, WorldgenKind::TerrainV1, true, false}, opened->water,
                                opened->clock, opened->queued));
    EXPECT_EQ(parse_level_creatures(read_text(dir / "level.json")).value(), (LevelCreatures{1, 7, 3}));

    write_clock_json(p, StoredClock{0.5, 1200.0f, false, 2.0});
    EXPECT_EQ(read_text(dir / "clock.json"), R"({"day_fraction":0.5,"day_len_s":1200.0,"paused":false,"world_s":2.0})");
    auto reopened = open_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(reopened);
    // level.json still holds the clock with fraction 0.25 and a 900 s day, so these values can
    // only have come from clock.json.
    EXPECT_EQ(reopened->clock, (StoredClock{0.5, 1200.0f, false, 2.0}));
}

}  // namespace
}  // namespace server::persistence::persistence_world_open_test
