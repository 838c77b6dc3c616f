// The voice engine's frame with 576 voices held and a full request queue, one folded event,
// the sound log's 65536 lines, the bank's load, the listen grid and an acoustics probe; each
// beside the bare floor of its own data movement.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "client/sound/acoustics.hpp"
#include "client/sound/aggregate.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/listen_grid.hpp"
#include "client/sound/log.hpp"
#include "client/sound/voices.hpp"
#include "game/mirror/chunk_cursor.hpp"
#include "platform/asset_root.hpp"

namespace {

using namespace client::sound;

// Gives every sound id one silent mono sample made in memory, so the voice benchmarks need no
// files and each request finds a loaded slot.
struct LoadedBank {
    SoundBank bank;
    LoadedBank() {
        ManifestLoad load;
        for (SoundId id = 0; id < SOUND_ID_COUNT; ++id) {
            BankSlot slot;
            auto file = std::make_unique<audio::DecodedSample>();
            file->channels = 1;
            file->rate = 48000;
            // Four seconds at 48 kHz: 192000 frames.
            file->frame_count = 48000 * 4;
            file->frames.assign(file->frame_count, 0.0F);
            // The view keeps a raw pointer into the file's frames, so the frames must have their
            // final size by now. Moving the unique_ptr into the slot afterwards leaves the samples
            // at the same address, and the view stays valid.
            slot.views.push_back({file->frames.data(), file->frame_count, 1, 48000});
            slot.files.push_back(std::move(file));
            // Far beyond the requests made below: their x stays within 15 and their z within 8, so
            // none lies more than 17 m from the origin.
            slot.max_m = 2000.0F;
            load.slots[id] = std::move(slot);
        }
        (void)bank.install(std::move(load));
    }
};

// Builds a request from its index alone, so the same index gives the same sound, place, group and
// key in every frame. For i = 40, x is 40 % 31 - 15 = -6, z is 40 % 17 - 8 = -2, and the group is
// 41.
SoundRequest request(std::uint32_t i, double now) {
    SoundRequest r;
    r.sound = static_cast<SoundId>(i % SOUND_ID_COUNT);
    r.position = Vec3{static_cast<float>(i % 31) - 15.0F, 0.0F, static_cast<float>(i % 17) - 8.0F};
    r.time = now;
    r.group = i + 1;
    // The product wraps modulo 2^32; as the multiplier is odd, two different indices never share a
    // seed.
    r.seed = i * 2654435761U;
    r.keyed = Keyed{1.5F, i + 1};  // keyed: they stay held and refresh
    return r;
}

void BM_UpdateVoices576Held4032Requests(benchmark::State& state) {
    LoadedBank b;
    VoiceSlots slots(false);
    SoundRequests q;
    AudioCommands commands;
    SoundLog log;
    FrameParams p;
    double now = 1.0;
    // These 576 requests and the update after them run off the clock, so the timed frames start
    // with the voices already placed.
    for (std::uint32_t i = 0; i < 576; ++i) (void)q.push(request(i, now));
    slots.update_voices(q, b.bank, commands, log, p);
    for (auto _ : state) {
        now += 1.0 / 60.0;
        p.now = now;
        b.bank.set_clock(now);
        // The pushes are part of the timed frame. The index wraps at 576, so 4032 requests name
        // each key seven times and bring no new ones.
        for (std::uint32_t i = 0; i < QUEUE_RANKED; ++i) (void)q.push(request(i % 576, now));
        // Emptied before the update, so the queue does not carry commands over from one frame to
        // the next.
        commands.queue.clear();
        slots.update_voices(q, b.bank, commands, log, p);
        benchmark::DoNotOptimize(commands.queue.data());
    }
    // Reported so that a run can be checked: a count other than 576 means the timing is for a
    // different load than the name says.
    state.counters["held"] = static_cast<double>(slots.held());
}
BENCHMARK(BM_UpdateVoices576Held4032Requests)->Unit(benchmark::kMillisecond);

// The floor of the voice update: the bytes of a full queue copied once, with no ranking or lookup.
// The cast to void* tells the compiler that a bytewise copy of the class is intended.
void BM_CopyRequests4032(benchmark::State& state) {
    std::vector<SoundRequest> from(QUEUE_RANKED, request(1, 1.0)), to(QUEUE_RANKED);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(to.data()), from.data(), sizeof(SoundRequest) * from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopyRequests4032)->Unit(benchmark::kMillisecond);

void BM_AggregateEvent(benchmark::State& state) {
    Aggregator a;
    for (SoundId i = 0; i < SOUND_ID_COUNT; ++i) a.set_params(i, {1.0F, 16.0F, 1e9F, 0});
    SoundRequests q;
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The moduli 8, 97, 89 and 3 share no factor, so the mix of sound, place and bed repeats
        // only after 207192 events.
        SoundEvent e;
        e.sound = static_cast<SoundId>(n % 8);
        e.position = {static_cast<float>(n % 97), 0.0F, static_cast<float>(n % 89)};
        e.bed = static_cast<std::uint8_t>(n % 3);
        a.aggregate_event(e);
        // Every 512 events the aggregator is flushed with the timer paused, so the flush is not
        // charged to the events. The clock moves on by 0.512 s each time, and the requests are
        // dropped because nothing here plays them.
        if (++n % 512 == 0) {
            state.PauseTiming();
            a.set_clock(n * 0.001);
            a.flush(q);
            q.requests.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AggregateEvent);

void BM_SoundLog65536Lines(benchmark::State& state) {
    SoundLog log("unused.jsonl");
    AudioCommand c;
    c.kind = CommandKind::StartAt;
    c.position = Vec3{1.5F, 2.25F, -3.1F};
    c.start.at_s = 12.345678;
    c.start.rate = 1.0173;
    c.start.category = 0;
    c.volume_db = -7.3F;
    // Fills the log with as many entries as its ring holds before timing starts; the loop then
    // measures only the making of the text, including the string's allocation.
    for (std::uint32_t i = 0; i < SOUND_LOG_RING; ++i) {
        c.handle = i;
        record_sound_event(log, i, i * 0.0213, c);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = sound_log_text(log);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Divided by the number of lines, this gives the real line length, to be held against the 380
    // bytes that the copy below assumes.
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SoundLog65536Lines)->Unit(benchmark::kMillisecond);

void BM_CopyLogBytes(benchmark::State& state) {
    // 65536 lines of 380 bytes are 24903680 bytes, about 25 MB. The target is filled beforehand,
    // so its first page touches are not timed.
    const std::string from(65536 * 380, 'x');
    std::string to(from.size(), ' ');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopyLogBytes)->Unit(benchmark::kMillisecond);

// The game's own sound bank from the asset root (TZN_ASSET_ROOT): the manifest read and every
// file decoded, as the I/O pool does it at start, beside reading the same files' bytes.
const std::filesystem::path BANK_MANIFEST = platform::asset_root() / "sound" / "manifest.json";

void BM_SoundBankLoad(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        ManifestLoad load = read_sound_manifest(BANK_MANIFEST);
        bytes = load.total_bytes;
        // A manifest that loads with warnings is reported as an error, so a bank with problems
        // does not pass for a quick load.
        if (!load.warnings.empty()) state.SkipWithError(load.warnings.front().c_str());
        benchmark::DoNotOptimize(load.slots.data());
    }
    state.counters["decoded_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SoundBankLoad)->Unit(benchmark::kMillisecond);

void BM_SoundBankFileBytes(benchmark::State& state) {
    std::vector<std::filesystem::path> files;
    // Listed once, outside the timing. The walk takes every regular file below the manifest's
    // folder, the manifest included, and throws if that folder does not exist.
    for (const auto& e : std::filesystem::recursive_directory_iterator(BANK_MANIFEST.parent_path()))
        if (e.is_regular_file()) files.push_back(e.path());
    std::vector<char> buffer;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            // One buffer serves all files; once it has grown to the largest, later resizes need no
            // new allocation.
            buffer.resize(std::filesystem::file_size(f));
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            bytes += static_cast<std::uint64_t>(in.gcount());
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SoundBankFileBytes)->Unit(benchmark::kMillisecond);

// Hilly ground with a lake and a cliff: terrain of stone under grass whose top rises with x,
// water in a hollow, the listener over it. Every cell is its own block, as streamed chunks are.
game::mirror::ClientWorld rough_world() {
    using namespace voxel_core;
    // Five chunks along each axis, so blocks run from -64 to 95.
    game::mirror::ClientWorld w;
    for (std::int32_t cx = -2; cx <= 2; ++cx)
        for (std::int32_t cy = -2; cy <= 2; ++cy)
            for (std::int32_t cz = -2; cz <= 2; ++cz) {
                auto chunk = std::make_shared<Chunk>();
                auto levels = std::make_shared<game::mirror::LevelArray>();
                levels->fill(0);
                bool wet = false;
                for (std::uint32_t y = 0; y < 32; ++y)
                    for (std::uint32_t z = 0; z < 32; ++z)
                        for (std::uint32_t x = 0; x < 32; ++x) {
                            const std::int32_t bx = cx * 32 + static_cast<std::int32_t>(x);
                            const std::int32_t by = cy * 32 + static_cast<std::int32_t>(y);
                            const std::int32_t bz = cz * 32 + static_cast<std::int32_t>(z);
                            // The remainder takes the sign of its dividend, so it runs from -2 to
                            // 2. The top lies between -3 and 1 up to x = 8 and between -14 and -10
                            // beyond it, a drop of 11 blocks. At x = 0, z = 1 the top is -1 + 7 %
                            // 3 = 0.
                            const std::int32_t top = (bx > 8 ? -12 : -1) + (bz * 7 + bx * 3) % 3;
                            // A disc about 14 blocks in radius: x = 14, z = 0 gives 196 and is in,
                            // x = 15 gives 225 and is out. It is tested before the ground, so its
                            // cells get a water level and no block.
                            const bool lake = bx * bx + bz * bz < 200 && by >= -4 && by <= -1;
                            if (lake) {
                                (*levels)[cell_index(x, y, z)] = 15;
                                wet = true;
                            } else if (by < top - 3) {
                                (void)chunk_set_block(*chunk, cell_index(x, y, z), blocks::STONE);
                            } else if (by <= top) {
                                (void)chunk_set_block(*chunk, cell_index(x, y, z), blocks::GRASS);
                            }
                        }
                const ChunkPos c{cx, cy, cz};
                w.insert_chunk(c, std::move(chunk));
                // Only chunks with lake cells get a level array; for the others it is discarded.
                if (wet) w.levels[c] = std::move(levels);
            }
    return w;
}

void BM_ListenGridBuild(benchmark::State& state) {
    const game::mirror::ClientWorld world = rough_world();
    auto grid = std::make_unique<ListenGrid>();
    const Vec3 at{0.5F, 1.5F, 0.5F};
    // A first build off the clock, so the timed ones all refill a grid that has been built before.
    build_listen_grid(*grid, world, at);
    for (auto _ : state) {
        build_listen_grid(*grid, world, at);
        benchmark::DoNotOptimize(grid->cells().data());
    }
    // Shows that the grid really met the lake; zero would mean the water's share of the work is
    // not being measured.
    std::uint32_t water = 0;
    for (const ListenCell& c : grid->cells()) water += c.water;
    state.counters["water_columns"] = water;
}
BENCHMARK(BM_ListenGridBuild)->Unit(benchmark::kMicrosecond);

// The floor: the grid's 256 x 32 column cells read through the same cursor, nothing decided.
void BM_ListenGridBareCellReads(benchmark::State& state) {
    const game::mirror::ClientWorld world = rough_world();
    for (auto _ : state) {
        // A new cursor for each pass, so no chunk found in the last pass is carried over.
        game::mirror::MirrorChunkCursor cursor(world);
        std::uint32_t sum = 0;
        for (std::int32_t col = 0; col < 256; ++col) {
            // Columns stand 4 blocks apart, from -30 for col % 16 = 0 to 30 for col % 16 = 15.
            // With 32 heights each, a pass reads 8192 cells, all within loaded chunks.
            const std::int32_t x = (col % 16 - 8) * 4 + 2;
            const std::int32_t z = (col / 16 - 8) * 4 + 2;
            for (std::int32_t y = 16; y >= -15; --y) {
                const voxel_core::BlockPos p{x, y, z};
                cursor.seek(voxel_core::chunk_pos_of(p));
                if (cursor.chunk != nullptr) sum += cursor.chunk->block_at(voxel_core::local_pos_of(p));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ListenGridBareCellReads)->Unit(benchmark::kMicrosecond);

// One probe job's work (64 rays, up to five segments each) in the same world.
void BM_AcousticsProbe(benchmark::State& state) {
    const game::mirror::ClientWorld world = rough_world();
    const Vec3 at{0.5F, 1.5F, 0.5F};
    ProbeState s;
    for (auto _ : state) {
        // The snapshot is refilled in every iteration, so its cost is part of the result.
        s.fill_snapshot(world, {0, 0, 0});
        ProbeResult r = probe_acoustics(std::move(s), at, 0);
        benchmark::DoNotOptimize(r.probe.wet_db);
        // The probe takes the state by move and hands it back in its result. It must be put back
        // here, or the next snapshot would be filled into a moved-from state.
        s = std::move(r.state);
    }
}
BENCHMARK(BM_AcousticsProbe)->Unit(benchmark::kMicrosecond);

}  // namespace
