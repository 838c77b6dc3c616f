// The start-up hand-off: which loaded chunks count as edited, the hash over them, and the queued
// work that goes back into the schedule or is found again by a rescan.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/world.hpp"
#include "server/fire/fire.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/level.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/region_jobs.hpp"
#include "server/persistence/world_handoff.hpp"
#include "server/persistence/world_open.hpp"
#include "server/runtime/runner.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_saving_handoff_test {

namespace {

using server::persistence::OpenedWorld;
using server::persistence::WorldPersistStats;
using voxel_core::ChunkPos;
using voxel_core::RegionChunk;
namespace blocks = voxel_core::blocks;
namespace fluid = voxel_core::fluid;

// The test chunks and the world under test share this generator kind and the seed below. If they
// differed, an untouched chunk would no longer match what its world generates and could not load
// as pristine.
constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;
constexpr std::uint64_t SEED = 42;

// Builds a chunk as it would come from a region file. The default is queued work that is present
// but empty, which still lets the chunk load as pristine; passing nullopt means it was saved with
// no queued work at all, and that alone makes it count as edited.
RegionChunk generated(ChunkPos p, std::optional<fluid::QueuedLists> queued = fluid::QueuedLists{}) {
    return RegionChunk{p, voxel_core::worldgen::generate_chunk(SEED, FLAT, p), std::nullopt, std::move(queued),
                       nullptr};
}

// Takes the chunk by value, so the caller's copy stays as it was and calls can be nested. The cell
// is an index, x + 32 * z + 1024 * y within the chunk: 1030 is x 6, y 1, z 0, and 41 is x 9, y 0,
// z 1.
RegionChunk with_block(RegionChunk c, std::uint32_t cell, voxel_core::BlockId id) {
    voxel_core::chunk_set_block(c.chunk, cell, id);
    return c;
}

// Runs the start-up hand-off on a bare engine world, with no server around it. The constructor
// does all the work, so a test only picks the loaded chunks and the queued section and then reads
// the resources left behind.
struct Handoff {
    engine::World world;

    explicit Handoff(std::vector<RegionChunk> loaded, std::optional<server::persistence::QueuedSection> queued = {},
                     bool with_fire = false) {
        // Added only on request, and before the hand-off runs, so that saved fire rows have a fire
        // to go back into and the next save has a budget class to read them from.
        if (with_fire) {
            world.insert_resource(server::fire::Fire{});
            world.insert_resource(server::persistence::KeptBudgetClasses{{server::fire::fire_budget_class()}});
        }
        world.insert_resource(server::world::World(SEED, FLAT, std::make_shared<server::world::WorldgenColumns>()));
        world.insert_resource(server::world::Schedule{});
        world.insert_resource(server::runtime::SimTick{});
        world.insert_resource(WorldPersistStats{});
        world.insert_resource(server::world::ChunkChanges{});
        world.insert_resource(server::persistence::RegionSaves{});
        // The loaded chunks and the queued section reach the hand-off as a resource, not as
        // arguments, so this one has to be inserted before the call below.
        OpenedWorld opened;
        opened.loaded_chunks = std::move(loaded);
        opened.queued = std::move(queued);
        world.insert_resource(std::move(opened));
        server::persistence::save_queue_start(world);
    }

    const WorldPersistStats& stats() const { return world.resource<WorldPersistStats>(); }
    // Dereferences the lookup unchecked: p must be one of the chunks given to the constructor,
    // since a chunk that is not loaded has a null entry.
    const server::world::WorldChunk& entry(ChunkPos p) const {
        return *world.resource<server::world::World>().chunk_at(p);
    }
    const std::vector<server::world::PlacedSpecial>& specials() const {
        return world.resource<server::world::ChunkChanges>().placed_specials;
    }
    server::world::Schedule& schedule() { return world.resource_mut<server::world::Schedule>(); }
};

TEST(SavingHandoff, OnlyChunksThatDifferFromGenerationAreEditedAndHashed) {
    const ChunkPos same{0, 0, 0}, changed{1, 0, 0}, unqueued{0, 0, 1};
    Handoff h({generated(same), with_block(generated(changed), 5, blocks::BRICKS), generated(unqueued, std::nullopt)});
    EXPECT_FALSE(h.entry(same).edited) << "pristine: saved with its queued work, blocks as generated";
    EXPECT_TRUE(h.entry(changed).edited);
    EXPECT_TRUE(h.entry(unqueued).edited) << "saved without queued work: never pristine";
    // Two of the three: the chunk with a changed block and the one saved without queued work.
    EXPECT_EQ(h.stats().loaded_edited_chunks, 2u);
    EXPECT_EQ(h.stats().loaded_edited_hash.size(), 16u);
    // Not being edited does not drop a chunk from the saves' bookkeeping: its queued work still
    // has to be written again.
    EXPECT_TRUE(h.world.resource<server::persistence::RegionSaves>().queued_chunks.contains(same));

    // The hash depends on the chunks, not on the order they were loaded in.
    Handoff reversed(
        {generated(unqueued, std::nullopt), with_block(generated(changed), 5, blocks::BRICKS), generated(same)});
    EXPECT_EQ(reversed.stats().loaded_edited_hash, h.stats().loaded_edited_hash);
    // The same edited chunks, but with the bricks one cell further on. The pristine chunk can be
    // left out because it adds nothing to the hash, so the moved block alone accounts for the
    // difference.
    Handoff other({with_block(generated(changed), 6, blocks::BRICKS), generated(unqueued, std::nullopt)});
    EXPECT_NE(other.stats().loaded_edited_hash, h.stats().loaded_edited_hash);

    Handoff none({});
    EXPECT_EQ(none.stats().loaded_edited_chunks, 0u);
    // With nothing edited the hash is still a fixed 16-digit text, not an empty string.
    EXPECT_EQ(none.stats().loaded_edited_hash, "cbf29ce484222325");
}

// The edit marks a chunk loads with: its saved marks, else (a chunk saved before they were kept)
// none when it is pristine and every cell when it is not.
TEST(SavingHandoff, EditMarksComeFromTheSaveOrFromWhetherTheChunkIsPristine) {
    // Cell 900 is marked although only cell 5 is changed in the chunk that carries these marks.
    // Marks worked out from the blocks would lack it, so the case shows that saved marks are taken
    // as they stand.
    voxel_core::EditMarks two;
    two.mark(5);
    two.mark(900);
    // Sets the saved marks. An empty EditMarks is a saved answer, "no cell", and differs from
    // nullopt, which leaves the choice to the pristine check.
    const auto marked = [](RegionChunk c, std::optional<voxel_core::EditMarks> m) {
        c.edits = std::move(m);
        return c;
    };
    struct Case {
        const char* name;
        RegionChunk chunk;
        voxel_core::EditMarks expected;
    };
    // The last two rows expect the opposite of what the fallback would give: a chunk without
    // queued work keeps its empty marks, and a pristine one keeps all of its marks. Positions must
    // differ, as each entry is looked up by its chunk's position.
    const std::vector<Case> cases{
        {"old, pristine", generated({0, 0, 0}), {}},
        {"old, changed", with_block(generated({1, 0, 0}), 5, blocks::BRICKS), voxel_core::EditMarks::all()},
        {"old, without queued work", generated({2, 0, 0}, std::nullopt), voxel_core::EditMarks::all()},
        {"marked cells", marked(with_block(generated({3, 0, 0}), 5, blocks::BRICKS), two), two},
        {"saved unmarked", marked(generated({4, 0, 0}, std::nullopt), voxel_core::EditMarks{}), {}},
        {"saved all", marked(generated({5, 0, 0}), voxel_core::EditMarks::all()), voxel_core::EditMarks::all()},
    };
    std::vector<RegionChunk> loaded;
    // Copied, not moved, because the cases are read again after the hand-off has consumed the
    // loaded chunks.
    for (const Case& c : cases) loaded.push_back(c.chunk);
    Handoff h(std::move(loaded));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.entry(c.chunk.pos).edit_marks, c.expected);
    }
}

TEST(SavingHandoff, QueuedWorkIsRestoredRelativeToTheSaveTick) {
    server::persistence::QueuedSection section;
    section.save_tick = 1000;
    section.drr.schedule = {{0, 5000, 3}};
    // Due ticks are stored as unsigned offsets from the save tick, so an overdue item wraps: 1000
    // + (2^32 - 5) comes out as 995, and an offset of 10 as 1010.
    fluid::QueuedLists lists;
    lists.work = {{1, 77, static_cast<std::uint32_t>(-5), 0, 0}, {2, 78, 10, 0, 0}};
    const ChunkPos p{2, 0, -3};
    Handoff h({generated(p, lists)}, section);
    // The clock resumes at the save tick; the restored due ticks are only right against that same
    // tick.
    EXPECT_EQ(h.world.resource<server::runtime::SimTick>().value, 1000u);
    // Items are keyed by cell first, the reverse of the saved row: row {1, 77, ...} is found at
    // {77, 1}.
    const auto& items = h.schedule().find(p)->items;
    EXPECT_EQ(items.at({77, 1}), 995u);
    EXPECT_EQ(items.at({78, 2}), 1010u);
    // The saved deficit of 5000 is cut to 4096 on the way in.
    EXPECT_EQ(h.schedule().drr.deficit_of(0), 4096) << "the schedule's deficit bound";
}

// The fire's budget rows go through level.json's text into the fire and come back out of it at the
// next save unchanged; a file written before they were kept, or rows out of range, leave it fresh.
TEST(SavingHandoff, TheFireBudgetRowsGoBackIntoTheFireAndOutAgain) {
    using Rows = std::vector<server::persistence::DrrRow>;
    struct Case {
        const char* name;
        Rows saved;
        Rows after;
        std::size_t warnings;
    };
    // A deficit that is too large is clamped silently, 9000 to 512, while a label that is out of
    // range discards the rows and logs one warning. Labels 0 and 1 are accepted, and repeated rows
    // keep their number and order.
    const std::vector<Case> cases{
        {"two regions", {{0, -40, 3}, {1, 300, 0}, {1, 300, 0}}, {{0, -40, 3}, {1, 300, 0}, {1, 300, 0}}, 0},
        {"a deficit beyond the bound", {{0, 9000, 0}}, {{0, 512, 0}}, 0},
        {"a file from before they were kept (`\"fire\": []`)", {}, {}, 0},
        {"a label out of range", {{2, 0, 0}}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the parse and the hand-off, so that it also catches what they log.
        server::persistence::testing::LogCapture log;
        server::persistence::QueuedSection section;
        section.v = 1;
        section.save_tick = 1000;
        section.drr.fire = c.saved;
        auto text = server::persistence::write_level_json(SEED, FLAT, true, false, {}, 0, std::nullopt, section,
                                                          std::nullopt);
        ASSERT_TRUE(text) << text.error().message;
        auto read = server::persistence::parse_queued_section(*text);
        // Two layers to check: the outer one fails when the text does not parse, the inner one is
        // empty when the text has no queued section.
        ASSERT_TRUE(read && *read) << (read ? "no section" : read.error().message);
        Handoff h({generated({0, 0, 0})}, **read, true);
        // Collects the section as a save would, at the same tick and for the chunks the hand-off
        // itself noted as having queued work.
        const auto again = server::persistence::world_queued_section(
            h.world, 1000, h.world.resource<server::persistence::RegionSaves>().queued_chunks);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->drr.fire, c.after);
        // Holds zero or one copy of the line, and the whole log is compared with it, so an
        // unexpected extra line fails the case as well.
        const std::vector<std::string> warned(c.warnings, "server::world: level.json queued.drr.fire: labels out of range; reset");
        EXPECT_EQ(log.lines(), warned);
    }
}

TEST(SavingHandoff, SpecialBlocksAreFoundAgainWhenTheirWorkIsNotRestored) {
    server::persistence::testing::LogCapture log;
    const ChunkPos plain{0, 0, 0}, bad{1, 0, 0}, lit{2, 0, 0};
    // Saved without queued work, so its rubble and fire can only be found by scanning the blocks.
    const RegionChunk rescanned =
        with_block(with_block(generated(plain, std::nullopt), 3, blocks::RUBBLE), 1030, blocks::FIRE);
    fluid::QueuedLists wrong_class;
    wrong_class.work = {{0, 9, 50, 0, 0}};
    wrong_class.devices = {{10, blocks::STONE, 2, 1, 0, 0}};  // class index 1 names code 1
    fluid::QueuedLists fused;
    fused.work = {{0, 40, 50, 0, 0}};  // a fuse item for the first lit TNT
    // Two lit TNT blocks but one fuse item: cell 40 gets its fuse back from the saved work and
    // must not be reported, while cell 41 has none and must be.
    Handoff h({rescanned, with_block(generated(bad, wrong_class), 7, blocks::TNT_LIT),
               with_block(with_block(generated(lit, fused), 40, blocks::TNT_LIT), 41, blocks::TNT_LIT)});

    std::vector<std::tuple<voxel_core::BlockPos, voxel_core::BlockId>> seen;
    for (const auto& s : h.specials()) {
        EXPECT_EQ(s.origin, 0xFFFFFF01u);
        seen.emplace_back(s.cell, s.block);
    }
    // The order counts too: chunks as they were loaded, then cells by index. In world coordinates,
    // cell 7 of chunk 1 is x 32 + 7 = 39, and cell 41 of chunk 2 is x 64 + 9 = 73, z 1.
    const std::vector<std::tuple<voxel_core::BlockPos, voxel_core::BlockId>> expected{{{3, 0, 0}, blocks::RUBBLE},
                                                                                      {{6, 1, 0}, blocks::FIRE},
                                                                                      {{39, 0, 0}, blocks::TNT_LIT},
                                                                                      {{73, 0, 1}, blocks::TNT_LIT}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(h.schedule().find(bad), nullptr) << "nothing of an undecodable chunk's work is restored";
    const auto lines = log.lines();
    EXPECT_EQ(std::ranges::count(
                  lines, std::string("server::persist: chunk 1,0,0: its queued work does not decode; rescanned")),
              1);
    // The undecodable chunk is the only one that logs; rescanning a chunk that was saved without
    // queued work is silent.
    EXPECT_EQ(lines.size(), 1u);
}

TEST(SavingHandoff, SavedCellsAndBlobsStayWithTheEntry) {
    RegionChunk wet = generated({0, 0, 0});
    // Blocks stay as generated and the queued work is present but empty, so the fluid cells alone
    // make this chunk edited.
    wet.cells = voxel_core::DecodedCells{std::vector<std::uint16_t>(voxel_core::CHUNK_CELLS, 3), true};
    RegionChunk dry = generated({1, 0, 0}, std::nullopt);
    dry.blob = std::make_shared<const std::vector<std::uint8_t>>(4, 1);
    Handoff h({wet, dry});
    EXPECT_TRUE(h.entry({0, 0, 0}).edited) << "a chunk with fluid cells is never pristine";
    // std::get throws when the snapshot holds another alternative, so this line also checks that
    // the cells were kept in this form.
    const auto& cells = std::get<std::shared_ptr<const std::vector<std::uint16_t>>>(h.entry({0, 0, 0}).fluid_snapshot);
    EXPECT_EQ(cells->at(100), 3);
    // Compares pointers, not bytes: the entry shares the loaded blob and does not copy it.
    EXPECT_EQ(h.entry({1, 0, 0}).side_payload, dry.blob);
    EXPECT_EQ(h.entry({0, 0, 0}).side_payload, nullptr) << "a blob with cells or lists is encoded afresh";
}

}  // namespace

}  // namespace server_saving_handoff_test
