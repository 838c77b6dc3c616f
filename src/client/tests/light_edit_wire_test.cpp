#include "client/light/edit_light.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "client/light/light_plugin.hpp"
#include "engine/tasks.hpp"
#include "client/tests/light_terrain_mirror.hpp"
#include "voxel_core/tests/light_world.hpp"

namespace client_light_edit_wire_test {

namespace {

using namespace client::light;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

using client_light_test::terrain_mirror;

// The client's light path from the mirror's messages to the bytes its two storage buffers
// receive, kept here sparsely (a page or slot never written reads as the GPU's zeros). The
// floods run on one worker that a gate can hold, so a flood can be kept in flight.
struct Client {
    ClientWorld mirror;
    engine::TaskPool pool{"light-test", 1};
    LightEditing edits;  // its floods inline
    BlockLight light{&pool};
    SkyLight sky{&pool};
    LightWrites writes;
    SkyWrites sky_writes;
    LightUploads uploads;
    std::vector<std::uint8_t> slot_table = std::vector<std::uint8_t>(SLOT_TABLE_BYTES);
    std::map<std::size_t, std::vector<std::uint8_t>> pages, slots;
    std::atomic<bool> open{true};
    std::size_t cell_writes = 0, word_writes = 0;
    std::vector<engine::Task<int>> gates;

    explicit Client(ClientWorld m) : mirror(std::move(m)) {}
    ~Client() { open = true; }

    static void write(std::map<std::size_t, std::vector<std::uint8_t>>& to, std::size_t unit, std::size_t offset,
                      const std::vector<std::uint8_t>& bytes) {
        auto& page = to[offset / unit];
        if (page.empty()) page.resize(unit);
        ASSERT_LE(offset % unit + bytes.size(), unit) << "a write crosses a page";
        std::memcpy(page.data() + offset % unit, bytes.data(), bytes.size());
    }

    void frame(const std::vector<ChunkEvent>& events = {}) {
        const std::optional<ChunkPos> centre = ChunkPos{0, 1, 0};
        run_light_edits(edits, mirror, events, centre, true);
        run_light_pages(light, writes, mirror, events, {glm::vec3(16.0f, 40.0f, 16.0f), std::nullopt, 255}, &edits);
        run_sky_jobs(sky, sky_writes, mirror, events, &edits);
        for (const LightWrite& w : writes.writes) cell_writes += w.kind == LightWrite::Cells ? 1 : 0;
        word_writes += sky_writes.words.size();
        if (writes.changed) {
            writes.changed = false;
            for (const LightWrite& w : writes.writes) uploads.pending.push_back(w);
        }
        for (auto& [offset, bytes] : take_light_upload(uploads)) {
            if (offset < SLOT_TABLE_BYTES) {
                std::memcpy(slot_table.data() + offset, bytes.data(), bytes.size());
            } else {
                write(pages, PAGE_BYTES, offset - SLOT_TABLE_BYTES, bytes);
            }
        }
        for (const auto& [slot, data] : sky_writes.writes) write(slots, SKY_SLOT_BYTES, slot * SKY_SLOT_BYTES, sky_slot_bytes(data));
        for (const SkyWordWrite& w : sky_writes.words)
            for (const auto& [offset, bytes] : sky_word_bytes(w)) write(slots, SKY_SLOT_BYTES, offset, bytes);
    }

    bool settled() const {
        return light.jobs.queue().empty() && light.jobs.tasks() == 0 && light.pages.unsent_count() == 0 &&
               sky.jobs.queue().empty() && sky.jobs.tasks() == 0 && sky.slots.pending() == 0 && edits.jobs.tasks() == 0 &&
               edits.jobs.queue().empty();
    }
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        frame();
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            frame();
        }
        ASSERT_TRUE(settled()) << "the light jobs did not settle in 60 s";
    }

    // Holds the worker until `release`: floods handed to it meanwhile stay in flight.
    void hold_worker() {
        open = false;
        gates.push_back(pool.spawn([this] {
            while (!open.load()) std::this_thread::yield();
            return 0;
        }));
    }
    void release() { open = true; }

    // A block through the mirror, as the network or a prediction sets it: its message.
    std::vector<ChunkEvent> set(BlockPos p, BlockId id) {
        std::vector<ChunkEvent> ev;
        (void)mirror.set_block(p, id, ev);
        return ev;
    }

    // The first cell where what the buffers hold differs from a whole flood of the mirror, or "".
    std::string first_difference() const {
        EditLight fresh;
        for (const auto& [pos, _] : mirror.chunks) {
            if (!fresh.hold(mirror, pos)) return "the whole flood failed";
            const HeldLight& want = *fresh.held(pos);
            const std::uint32_t slot = *chunk_slot(pos);
            std::uint32_t entry = 0;
            std::memcpy(&entry, slot_table.data() + 4 * slot, 4);
            const auto page = entry == 0 ? pages.end() : pages.find(entry - 1);
            const auto sky_slot = slots.find(slot);
            for (std::uint32_t n = 0; n < 32768; ++n) {
                std::uint16_t block = 0;
                if (page != pages.end()) std::memcpy(&block, page->second.data() + 2 * n, 2);
                const unsigned stored = sky_slot == slots.end() ? 0 : (sky_slot->second[n / 2] >> (n % 2 * 4)) & 15u;
                const unsigned got_sky = 15 - stored, want_sky = (want.sky[n / 2] >> (n % 2 * 4)) & 15u;
                if (block == want.block[n] && got_sky == want_sky) continue;
                std::ostringstream out;
                out << "cell (" << pos.x * 32 + static_cast<int>(n % 32) << ", " << pos.y * 32 + static_cast<int>(n / 1024)
                    << ", " << pos.z * 32 + static_cast<int>(n / 32 % 32) << "): block light " << std::hex << block << " want "
                    << want.block[n] << ", sky " << std::dec << got_sky << " want " << want_sky;
                return out.str();
            }
        }
        return "";
    }
};

// Lone edits round the corner (32, 32, 32), where four columns and eight chunks meet, go
// through the mirror's messages into the held pages and as cells onto the GPU's pages and
// slots; edits too close together in one frame are flooded whole, and a lone edit that comes
// while those floods still run must not be overwritten by them. Once the jobs settle, the
// buffers hold what a whole flood of the mirror gives.
TEST(LightEditWire, EditsReachTheBuffersAsAWholeFloodWould) {
    static constexpr BlockId IDS[] = {0, 0, 1, 2, 26, 27, 28, 29, 30};
    for (std::uint64_t seed : {3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Client c(terrain_mirror(seed * 17));
        std::vector<ChunkEvent> loaded;
        for (const auto& [pos, _] : c.mirror.chunks) loaded.push_back({ChunkEventKind::Loaded, 0, pos, 0});
        c.frame(loaded);
        c.settle();
        ASSERT_EQ(c.first_difference(), "");
        ASSERT_EQ(c.edits.light.held_count(), 32u);

        const auto near = [&] { return 32 + static_cast<int>(rng() % 10) - 5; };
        const auto edit = [&] {
            for (;;) {
                BlockPos p{near(), near(), near()};
                if (rng() % 3 == 0) p.y = std::clamp(column_top(c.mirror, p.x, p.z) + static_cast<int>(rng() % 5) - 2, 0, 63);
                auto ev = c.set(p, IDS[rng() % std::size(IDS)]);
                if (!ev.empty()) return ev;
            }
        };
        // Lone edits with nothing else under way: only their cells go over the pages and slots.
        for (int i = 0; i < 8; ++i) {
            c.frame(edit());
            c.settle();
            ASSERT_EQ(c.first_difference(), "") << "lone edit " << i;
        }
        EXPECT_EQ(c.edits.edits_taken, 8u);
        EXPECT_GT(c.cell_writes, 0u);
        EXPECT_GT(c.word_writes, 0u);
        for (int round = 0; round < 6; ++round) {
            // Two edits in one frame: both flooded whole, the floods held in flight.
            c.hold_worker();
            std::vector<ChunkEvent> two = edit();
            for (const ChunkEvent& e : edit()) two.push_back(e);
            const std::uint64_t flooded = c.edits.edits_flooded;
            c.frame(two);
            EXPECT_EQ(c.edits.edits_flooded - flooded, 2u);
            // Then lone edits, one a frame, taken in place while those floods still run.
            const std::uint64_t taken = c.edits.edits_taken;
            for (int i = 0; i < 3; ++i) c.frame(edit());
            EXPECT_EQ(c.edits.edits_taken - taken, 3u) << "round " << round;
            c.release();
            c.settle();
            ASSERT_EQ(c.first_difference(), "") << "round " << round;
        }
    }
}

// Frames of random happenings over the whole height of the world, from its bottom row to its
// top one: lone edits (at the surface, in the air, on chunk borders), two edits in one frame,
// chunks replaced whole, lost and back with other blocks, and the worker held and let go, so
// that floods and the held pages' own floods (inline, or on the worker) are in flight as the
// rest happens. Whenever every chunk is there and the jobs settle, the buffers hold what a
// whole flood of the mirror gives.
TEST(LightEditWire, RandomFramesOverTheWholeHeightEndAsAWholeFlood) {
    static constexpr BlockId IDS[] = {0, 0, 1, 2, 26, 27, 28, 29, 30};
    const ClientWorld other = terrain_mirror(99);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const ClientWorld start = terrain_mirror(seed * 17);
        Client c(start);
        if (seed % 2 == 0) c.edits.jobs = HoldJobPool(run_hold_job, &c.pool);
        std::vector<ChunkEvent> loaded;
        for (const auto& [pos, _] : c.mirror.chunks) loaded.push_back({ChunkEventKind::Loaded, 0, pos, 0});
        c.frame(loaded);
        c.settle();
        ASSERT_EQ(c.first_difference(), "");
        std::vector<ChunkPos> all;
        for (const auto& [pos, _] : c.mirror.chunks) all.push_back(pos);
        const auto edit = [&] {
            for (;;) {
                const int x = static_cast<int>(rng() % 64), z = static_cast<int>(rng() % 64);
                int y;
                switch (rng() % 4) {
                    case 0: y = 191 - static_cast<int>(rng() % 3); break;
                    case 1: y = 32 + static_cast<int>(rng() % 10) - 5; break;
                    case 2: y = column_top(c.mirror, x, z) - 1 + static_cast<int>(rng() % 2); break;
                    default: y = -64 + static_cast<int>(rng() % 256);
                }
                const BlockPos p{x, std::clamp(y, -64, 191), z};
                if (!c.mirror.chunks.contains(voxel_core::chunk_pos_of(p))) continue;
                auto ev = c.set(p, IDS[rng() % std::size(IDS)]);
                if (!ev.empty()) return ev;
            }
        };
        std::vector<ChunkPos> gone;
        bool held = false;
        for (int f = 0; f < 80; ++f) {
            std::vector<ChunkEvent> ev;
            const ChunkPos p = all[rng() % all.size()];
            switch (rng() % 10) {
                case 5:
                    ev = edit();
                    for (const ChunkEvent& e : edit()) ev.push_back(e);
                    break;
                case 6:
                    if (!c.mirror.chunks.contains(p)) break;
                    c.mirror.insert_chunk(p, other.chunks.at(p));
                    ev.push_back({ChunkEventKind::Changed, game::mirror::ALL_FACES, p, 0});
                    break;
                case 7:  // one chunk lost at a time
                    if (!gone.empty() || c.mirror.remove_chunk(p) == nullptr) break;
                    ev.push_back({ChunkEventKind::Unloaded, 0, p, 0});
                    gone.push_back(p);
                    break;
                case 8:
                    if (gone.empty()) break;
                    c.mirror.insert_chunk(gone.back(), (rng() % 2 ? other : start).chunks.at(gone.back()));
                    ev.push_back({ChunkEventKind::Loaded, 0, gone.back(), 0});
                    gone.pop_back();
                    break;
                case 9:
                    if (held) c.release(); else c.hold_worker();
                    held = !held;
                    break;
                default: ev = edit();
            }
            c.frame(ev);
            // A partly loaded column's sky waits for its last chunk: only a whole world settles.
            if (rng() % 8 == 0 && !held && gone.empty()) {
                c.settle();
                ASSERT_EQ(c.first_difference(), "") << "frame " << f;
            }
        }
        if (held) c.release();
        for (const ChunkPos& p : gone) {
            c.mirror.insert_chunk(p, other.chunks.at(p));
            c.frame({{ChunkEventKind::Loaded, 0, p, 0}});
        }
        c.settle();
        EXPECT_GT(c.edits.edits_taken, 0u);  // the held pages took some in place
        ASSERT_EQ(c.first_difference(), "");
    }
}

// Chunks reach the client in any order, one column's layers apart, while floods of their
// neighbours still run, or leave and come back with other blocks: once the jobs settle the
// buffers hold what a whole flood of the final mirror gives, as when every chunk came at once.
TEST(LightEditWire, ChunksArrivingInAnyOrderEndAsAWholeFlood) {
    const ClientWorld whole = terrain_mirror(5);
    const ClientWorld other = terrain_mirror(6);
    std::vector<ChunkPos> all;
    for (const auto& [pos, _] : whole.chunks) all.push_back(pos);
    std::sort(all.begin(), all.end(), [](ChunkPos a, ChunkPos b) { return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y); });
    const auto load = [](Client& c, const ClientWorld& from, ChunkPos p) {
        const bool had = c.mirror.chunks.contains(p);
        c.mirror.insert_chunk(p, from.chunks.at(p));
        return ChunkEvent{had ? ChunkEventKind::Changed : ChunkEventKind::Loaded, game::mirror::ALL_FACES, p, 0};
    };
    const auto unload = [](Client& c, ChunkPos p) {
        EXPECT_NE(c.mirror.remove_chunk(p), nullptr);
        return ChunkEvent{ChunkEventKind::Unloaded, 0, p, 0};
    };
    struct Case {
        const char* name;
        std::function<void(Client&)> run;
    };
    const std::vector<Case> cases{
        {"a column a frame", [&](Client& c) {
             for (std::size_t i = 0; i < all.size(); i += 8) {
                 std::vector<ChunkEvent> ev;
                 for (std::size_t k = i; k < i + 8; ++k) ev.push_back(load(c, whole, all[k]));
                 c.frame(ev);
             }
         }},
        {"a chunk a frame in a shuffled order", [&](Client& c) {
             std::vector<ChunkPos> order = all;
             std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
             for (const ChunkPos& p : order) c.frame({load(c, whole, p)});
         }},
        {"the last column while the others' floods run", [&](Client& c) {
             std::vector<ChunkEvent> ev;
             for (std::size_t k = 0; k < 24; ++k) ev.push_back(load(c, whole, all[k]));
             c.frame(ev);
             c.hold_worker();
             c.frame();
             ev.clear();
             for (std::size_t k = 24; k < 32; ++k) ev.push_back(load(c, whole, all[k]));
             c.frame(ev);
             c.frame();
             c.release();
         }},
        {"a column leaves and comes back with other blocks", [&](Client& c) {
             std::vector<ChunkEvent> ev;
             for (const ChunkPos& p : all) ev.push_back(load(c, whole, p));
             c.frame(ev);
             c.settle();
             ev.clear();
             for (std::size_t k = 8; k < 16; ++k) ev.push_back(unload(c, all[k]));
             c.frame(ev);
             c.settle();
             ev.clear();
             for (std::size_t k = 8; k < 16; ++k) ev.push_back(load(c, other, all[k]));
             c.frame(ev);
         }},
        {"chunks replaced, and one lost and back, while their floods run", [&](Client& c) {
             std::vector<ChunkEvent> ev;
             for (const ChunkPos& p : all) ev.push_back(load(c, whole, p));
             c.frame(ev);
             c.settle();
             c.hold_worker();
             c.frame({load(c, other, {0, 0, 0}), load(c, other, {1, 1, 1})});
             c.frame({unload(c, {1, 0, 0})});
             c.frame({load(c, other, {1, 0, 0}), load(c, other, {0, 1, 1})});
             c.release();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c{ClientWorld{}};
        k.run(c);
        c.settle();
        EXPECT_EQ(c.mirror.chunks.size(), 32u);
        EXPECT_EQ(c.first_difference(), "");
    }
}

}  // namespace

}  // namespace client_light_edit_wire_test
