// The client's receive path: chunk messages applied to the mirror (decode, store, event), level
// frame decodes, and a full 128-frame prediction replay. The bare LZ4 decompression and a plain
// copy of the same bytes run beside them.
#include <benchmark/benchmark.h>

#include <lz4.h>

#include <cstdlib>
#include <cstring>

#include "engine/default_plugins.hpp"
#include "game/client_net/plugin.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/cow.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/fluid/frames.hpp"
#include "voxel_core/water_frame.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace wm = game::protocol::world_msg;
namespace vw = voxel_core::worldgen;
using Bytes = std::vector<std::uint8_t>;

// The generated water of a chunk in its wire form.
voxel_core::WaterFrameSource frame_source(const vw::GeneratedWater& w) {
    // Each part is filled only when the generator produced it, so a field left alone here keeps
    // its default in the frame source. Lake levels go to list_a and river-like piece records to
    // list_b, with the ids cast to the fixed widths of the wire form.
    voxel_core::WaterFrameSource s;
    s.base = w.bottom;
    s.plane1 = w.top;
    s.plane2 = w.current;
    for (const auto& l : w.lakes) {
        s.list_a.push_back({static_cast<std::uint32_t>(l.id.first), static_cast<std::uint32_t>(l.id.second), l.level});
    }
    // The lake slots are sent only together with a lake list; without lakes plane_a stays unset.
    if (!s.list_a.empty()) s.plane_a = w.lake_slot;
    // plane3, plane4 and list_b go together: either there are slots and at least one piece and all
    // three are filled, or none of them is.
    if (w.piece_slot && !w.pieces.empty()) {
        s.plane3 = w.piece_slot;
        s.plane4 = w.above;
        for (const auto& p : w.pieces) {
            s.list_b.push_back({static_cast<std::uint32_t>(p.id.ax), static_cast<std::uint32_t>(p.id.az),
                                static_cast<std::int16_t>(p.id.piece), static_cast<std::uint8_t>(p.offset)});
        }
    }
    return s;
}

// A terrain-v5 surface chunk with generated water, and a few crates in it.
wm::Chunk v5_chunk_message() {
    // The search tries 20 by 10 columns, first all of them at y 1 and then again at y 0, and takes
    // the first match. For i = 215 the position is x = 15 * 7 - 70 = 35, y = 1 - 1 = 0, z = 0 * 9
    // - 45 = -45. Seed and order are fixed, so every benchmark that calls this gets the same
    // chunk.
    for (std::int32_t i = 0; i < 400; ++i) {
        const voxel_core::ChunkPos pos{(i % 20) * 7 - 70, 1 - (i / 200), (i / 20 % 10) * 9 - 45};
        auto g = vw::generate_chunk_with_water(0x1234, vw::WorldgenKind::TerrainV5, pos, true, nullptr);
        // The first test also guards the dereference of g.water below.
        if (!g.water || g.all_sea) continue;
        wm::Chunk m{pos, voxel_core::pack_chunk_payload(g.chunk),
                    voxel_core::encode_generated_water_frame(frame_source(*g.water)), {}};
        // The ids run from 1 to 6. Anchors start at the chunk's corner, chunk coordinate times 32,
        // and step 4 in x, so the last one is at offset 20, still inside the chunk.
        for (std::uint64_t i = 0; i < 6; ++i) {
            m.objects.push_back({i + 1, 0, {pos.x * 32 + 4 * static_cast<std::int32_t>(i), 40, pos.z * 32 + 3}, 0, 0});
        }
        return m;
    }
    std::abort();  // the seed has no such chunk any more: pick another search
}

// One iteration queues 64 chunk messages and lets a single app.update() handle them. Copying the
// messages and emptying the mirror are inside the timed loop too, so the figure per item includes
// them. Items are messages, not updates.
void BM_ChunkMessageApplied(benchmark::State& state) {
    const wm::Chunk message = v5_chunk_message();
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_plugin(game::replication::ReplicationPlugins{});
    app.add_plugin(game::protocol::SharedPlugin{});
    app.add_plugin(game::client_net::ClientNetPlugin{});
    // After SkipWithError the loop over state runs no iterations, so an app that failed to prepare
    // is not updated.
    if (!app.prepare()) state.SkipWithError("app");
    constexpr int BATCH = 64;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            wm::Chunk m = message;
            // Each copy gets its own chunk position, otherwise the batch would hit the same chunk
            // 64 times. The anchors move by 32 per chunk so that the objects stay inside the chunk
            // that carries them.
            m.pos.x += i;
            for (auto& o : m.objects) o.anchor.x += 32 * i;
            app.world().send(wm::WorldMsg{std::move(m)});
        }
        app.update();
        // The next batch uses the same positions again, so the mirror is emptied to make its
        // chunks new rather than replacements.
        app.world().resource_mut<game::mirror::ClientWorld>() = {};
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    // Size of one message's block payload and water frame; the objects are not counted.
    state.counters["payload_bytes"] = static_cast<double>(message.payload.size() + (message.water ? message.water->size() : 0));
}

// The bare library on the same block payload: only its LZ4 decompression.
void BM_ChunkPayloadLz4Only(benchmark::State& state) {
    const wm::Chunk message = v5_chunk_message();
    // The payload starts with its unpacked size in four little-endian bytes, and the LZ4 block
    // follows at offset 4. Bytes 00 80 00 00 give 32768. The top byte is widened before the shift
    // so that it does not land in the sign bit of an int.
    const std::uint32_t size = static_cast<std::uint32_t>(message.payload[0]) | message.payload[1] << 8 |
                               message.payload[2] << 16 | static_cast<std::uint32_t>(message.payload[3]) << 24;
    // Allocated once, outside the loop, so that the allocation is not measured.
    Bytes out(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(message.payload.data() + 4),
                                                     reinterpret_cast<char*>(out.data()),
                                                     static_cast<int>(message.payload.size() - 4), static_cast<int>(size)));
    }
    state.SetItemsProcessed(state.iterations());
}

// Each of the 16384 bytes holds two 4-bit values, 32768 in all. For i = 5 the low one is 35 % 16 =
// 3 and the high one 15, giving 0xF3. The pattern repeats every 16 bytes, so it compresses very
// well. LEVEL_FULL_LIMIT must be at least 16384 for the writes to stay in the buffer.
Bytes full_level_frame() {
    Bytes raw(voxel_core::fluid::LEVEL_FULL_LIMIT, 0);
    for (std::size_t i = 0; i < 16384; ++i) raw[i] = static_cast<std::uint8_t>((i * 7) % 16 | ((i * 3) % 16) << 4);
    return voxel_core::compress_blob(raw);
}

// The frame opens with a bitmap of 1024 bits, one per row, and every fourth row is marked: r = 5
// sets bit 20, which is bit 4 of byte 2. At most 256 rows fit, the last at bit 1020. Each marked
// row then adds 14 bytes, so 16 rows make 128 + 16 * 14 = 352 bytes before compression.
Bytes delta_level_frame(int rows) {
    Bytes raw(128, 0);
    for (int r = 0; r < rows; ++r) raw[static_cast<std::size_t>(r * 4) / 8] |= static_cast<std::uint8_t>(1u << ((r * 4) % 8));
    for (int r = 0; r < rows; ++r) {
        const std::uint32_t mask = 0x00FF00FFu;  // 16 cells
        for (int i = 0; i < 4; ++i) raw.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
        // Eight bytes are sixteen 4-bit values, one for each bit set in the mask.
        for (int i = 0; i < 8; ++i) raw.push_back(0x5A);
        raw.push_back(0);
        raw.push_back(0);
    }
    return voxel_core::compress_blob(raw);
}

void BM_LevelFrameFull(benchmark::State& state) {
    const Bytes frame = full_level_frame();
    std::array<std::uint8_t, 32768> levels{};
    for (auto _ : state) benchmark::DoNotOptimize(voxel_core::fluid::fluid_levels_receive(frame, true, levels));
    state.SetItemsProcessed(state.iterations());
}

// The argument is the number of marked rows. The level array is not cleared between iterations, so
// later ones start from what the earlier ones left.
void BM_LevelFrameDelta(benchmark::State& state) {
    const Bytes frame = delta_level_frame(static_cast<int>(state.range(0)));
    std::array<std::uint8_t, 32768> levels{};
    for (auto _ : state) benchmark::DoNotOptimize(voxel_core::fluid::fluid_levels_receive(frame, false, levels));
    state.SetItemsProcessed(state.iterations());
}

// Beside the full frame: its bare LZ4 decompression, and a copy of the 32 KiB level array.
void BM_LevelFrameLz4Only(benchmark::State& state) {
    const Bytes frame = full_level_frame();
    // As large as the raw buffer that full_level_frame compresses, so the whole frame fits.
    Bytes out(voxel_core::fluid::LEVEL_FULL_LIMIT);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(frame.data() + 4),
                                                     reinterpret_cast<char*>(out.data()),
                                                     static_cast<int>(frame.size() - 4), static_cast<int>(out.size())));
    }
}

void BM_LevelArrayMemcpy(benchmark::State& state) {
    std::array<std::uint8_t, 32768> a{}, b{};
    for (auto _ : state) {
        // The two DoNotOptimize calls and the memory clobber make both arrays look used from
        // outside; without them the compiler could drop a copy whose result nobody reads.
        benchmark::DoNotOptimize(a.data());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void BM_Replay128Frames(benchmark::State& state) {
    game::mirror::ClientWorld world;
    // Three by three columns of chunks, stone below y 0 and air above, so the floor's surface is
    // at y 0. The ring around the centre column gives the player ground to walk on.
    for (int y = -2; y <= 5; ++y)
        for (int z = -1; z <= 1; ++z)
            for (int x = -1; x <= 1; ++x)
                world.insert_chunk({x, y, z}, game::mirror::share_value<voxel_core::Chunk>(
                                                  y < 0 ? voxel_core::blocks::STONE : voxel_core::blocks::AIR));
    game::client_net::InputHistory history;
    // Sequence numbers 1 to 128 match the range replayed below. The yaw turns a little each frame,
    // up to 1.28, and buttons is 1 on every twentieth frame, six times in all.
    for (std::uint32_t n = 1; n <= 128; ++n) {
        game::protocol::PlayerInput f;
        f.seq = n;
        f.forward = 1;
        f.yaw = 0.01f * static_cast<float>(n);
        f.buttons = n % 20 == 0 ? 1 : 0;
        history.push(f);
    }
    game::mirror::ClientNetStats stats;
    const game::client_net::StepContext ctx{&world, nullptr, &stats};
    for (auto _ : state) {
        // Every iteration starts from the same pose on the floor near the middle of chunk 0, 0, so
        // each one replays the same inputs from the same place. An item is a whole replay, not a
        // frame.
        game::client_net::MoveState s;
        s.pos = {16.5f, 0.0f, 16.5f};
        s.grounded = true;
        game::client_net::apply_frames(s, history, 1, 128, ctx);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ChunkMessageApplied)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkPayloadLz4Only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelFrameFull)->Unit(benchmark::kMicrosecond);
// 256 is the most rows delta_level_frame can mark.
BENCHMARK(BM_LevelFrameDelta)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelFrameLz4Only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelArrayMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Replay128Frames)->Unit(benchmark::kMicrosecond);
