// One block edit at a chunk corner through the client's path (the mirror takes the block, the
// held pages take the incremental update and hand on the cells it wrote), beside the whole
// refloods the page build and the sky jobs ran for the same edit before (block and sky light
// of the 27 chunks around it) and beside the bare update on the same pages. Argument 0: a
// torch placed and taken away in the air at the corner; 1: a stone block there (its column's
// top rises and falls, so the sky changes below it).
#include <benchmark/benchmark.h>

#include <map>

#include "client/bench/generated_terrain.hpp"
#include "client/light/edit_light.hpp"
#include "client/light/light_pages.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/sky.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace client::light;
using client::bench::generated_terrain;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

struct Corner {
    game::mirror::ClientWorld world = generated_terrain(2);
    BlockPos at{};
    voxel_core::BlockId block = 0;
};

// The lowest chunk corner above the origin column's ground whose cell (0, y, 0) is open air,
// so that the edit's light crosses eight chunks.
Corner corner(std::int64_t arg) {
    Corner c;
    c.block = arg == 0 ? voxel_core::blocks::TORCH : voxel_core::blocks::STONE;
    const std::int32_t top = column_top(c.world, 0, 0);
    c.at = {0, (top + 31) / 32 * 32, 0};
    if (c.world.block_at(c.at).value_or(1) != voxel_core::blocks::AIR) c.at.y += 32;
    return c;
}

// Places the block or takes it away again, then lets the held pages follow; the cells handed on.
std::size_t edit(Corner& c, EditLight& light, bool place) {
    const voxel_core::BlockId was = *c.world.block_at(c.at);
    const std::int32_t old_top = column_top(c.world, c.at.x, c.at.z);
    std::vector<game::mirror::ChunkEvent> events;
    c.world.set_block(c.at, place ? c.block : voxel_core::blocks::AIR, events);
    auto pages = light.apply(c.world, {c.at, was, old_top, column_top(c.world, c.at.x, c.at.z)});
    if (!pages) return 0;
    std::size_t cells = 0;
    for (const EditedPage& p : *pages) cells += p.block.size();
    return cells;
}

void BM_EditLightAtCorner(benchmark::State& state) {
    Corner c = corner(state.range(0));
    auto light = std::make_unique<EditLight>();
    light->hold_near(c.world, voxel_core::chunk_pos_of(c.at));
    bool place = true;
    std::size_t cells = 0;
    for (auto _ : state) {
        cells += edit(c, *light, place);
        place = !place;
    }
    if (cells == 0) state.SkipWithError("the edit was not applied");
    state.counters["cells"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
    state.counters["held_MB"] = static_cast<double>(light->held_bytes()) / 1e6;
}
BENCHMARK(BM_EditLightAtCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor: the bare update on the same pages, nothing handed on.
void BM_BareUpdateAtCorner(benchmark::State& state) {
    Corner c = corner(state.range(0));
    EditLight held;
    held.hold_near(c.world, voxel_core::chunk_pos_of(c.at));
    std::map<ChunkPos, HeldLight> pages;
    std::map<ChunkPos, voxel_core::light::ChunkLight> views;
    for (const auto& [pos, chunk] : c.world.chunks)
        if (const HeldLight* h = held.held(pos)) pages[pos] = *h;
    auto scratch = std::make_unique<voxel_core::light::LightUpdateScratch>();
    const voxel_core::light::ChunkLightLookup lookup = [&](ChunkPos p) -> const voxel_core::light::ChunkLight* {
        auto it = pages.find(p);
        if (it == pages.end()) return nullptr;
        auto& v = views[p];
        v = {c.world.chunks.at(p).get(), it->second.block.data(), it->second.sky.data()};
        return &v;
    };
    bool place = true;
    for (auto _ : state) {
        const voxel_core::BlockId was = *c.world.block_at(c.at);
        const std::int32_t old_top = column_top(c.world, c.at.x, c.at.z);
        std::vector<game::mirror::ChunkEvent> events;
        c.world.set_block(c.at, place ? c.block : voxel_core::blocks::AIR, events);
        benchmark::DoNotOptimize(voxel_core::light::update_light_after_change(
            *scratch, lookup, {c.at, was, old_top, column_top(c.world, c.at.x, c.at.z)}));
        place = !place;
    }
}
BENCHMARK(BM_BareUpdateAtCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the client did before: the page job and the sky job of every chunk around the edit.
void BM_WholeRefloodAtCorner(benchmark::State& state) {
    Corner c = corner(state.range(0));
    const ChunkPos at = voxel_core::chunk_pos_of(c.at);
    SkyLight sky;
    std::vector<game::mirror::ChunkEvent> loaded;
    for (const auto& [q, _] : c.world.chunks) loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, q, 0});
    SkyWrites writes;
    run_sky_jobs(sky, writes, c.world, loaded);
    auto context = std::make_unique<LightJobContext>();
    auto sky_scratch = std::make_unique<SkyScratch>();
    bool place = true;
    for (auto _ : state) {
        std::vector<game::mirror::ChunkEvent> events;
        c.world.set_block(c.at, place ? c.block : voxel_core::blocks::AIR, events);
        place = !place;
        const ColumnPos col{at.x, at.z};
        sky.columns[col] = std::make_shared<const ColumnHeights>(column_heights(*column_chunks(c.world, col)));
        for (int n = 0; n < 27; ++n) {
            const ChunkPos p{at.x + n % 3 - 1, at.y + n / 3 % 3 - 1, at.z + n / 9 - 1};
            const auto chunk = c.world.chunks.find(p);
            if (chunk == c.world.chunks.end()) continue;
            LightJobResult r = run_light_page_job(p, {chunk->second, shared_neighbours(c.world, p), 0}, *context);
            recycle_page(std::move(r.page));
            benchmark::DoNotOptimize(sky_job(p, {chunk->second, *sky.gather_column_heights(c.world, {p.x, p.z}),
                                                 shared_neighbours(c.world, p)},
                                             *sky_scratch));
        }
    }
}
BENCHMARK(BM_WholeRefloodAtCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What one edit costs the main thread from its message until every job it started has been
// taken in: the frames of the page build and the sky jobs (with the held pages' frame after)
// and the bytes the uploads make, the floods running on a worker meanwhile (the CPU column is
// the main thread's alone). Second argument 0: the whole refloods as before; 1: the edit taken
// in place.
void BM_EditMainThread(benchmark::State& state) {
    Corner c = corner(state.range(0));
    const bool in_place = state.range(1) == 1;
    engine::TaskPool pool("bench-light", 1);
    auto edits = std::make_unique<LightEditing>(&pool);
    BlockLight light(&pool);
    SkyLight sky(&pool);
    LightWrites writes;
    SkyWrites sky_writes;
    LightUploads uploads;
    const ChunkPos centre = voxel_core::chunk_pos_of(c.at);
    const LightFrameInput input{glm::vec3(static_cast<float>(c.at.x), static_cast<float>(c.at.y), static_cast<float>(c.at.z)) + 0.5f,
                                std::nullopt, 255};
    std::size_t bytes = 0;
    const auto frame = [&](const std::vector<game::mirror::ChunkEvent>& events) {
        if (in_place) run_light_edits(*edits, c.world, events, centre, true);
        run_light_pages(light, writes, c.world, events, input, in_place ? edits.get() : nullptr);
        run_sky_jobs(sky, sky_writes, c.world, events, in_place ? edits.get() : nullptr);
        if (writes.changed) {
            writes.changed = false;
            for (const LightWrite& w : writes.writes) uploads.pending.push_back(w);
        }
        for (const auto& [offset, b] : take_light_upload(uploads)) bytes += b.size();
        for (const auto& [slot, data] : sky_writes.writes) bytes += sky_slot_bytes(data).size();
        for (const SkyWordWrite& w : sky_writes.words)
            for (const auto& [offset, b] : sky_word_bytes(w)) bytes += b.size();
    };
    const auto settled = [&] {
        return light.jobs.queue().empty() && light.jobs.tasks() == 0 && light.pages.unsent_count() == 0 &&
               sky.jobs.queue().empty() && sky.jobs.tasks() == 0 && sky.slots.pending() == 0 && edits->jobs.tasks() == 0 &&
               edits->jobs.queue().empty();
    };
    const auto settle = [&] {
        for (;;) {
            const std::uint32_t seen = pool.finished_jobs();
            frame({});
            if (settled()) return;
            if (light.jobs.tasks() + sky.jobs.tasks() + edits->jobs.tasks() != 0) pool.wait_finished(seen);
        }
    };
    std::vector<game::mirror::ChunkEvent> loaded;
    for (const auto& [q, _] : c.world.chunks) loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, q, 0});
    frame(loaded);
    settle();
    bool place = true;
    const std::uint64_t taken = edits->edits_taken;
    bytes = 0;
    for (auto _ : state) {
        std::vector<game::mirror::ChunkEvent> events;
        c.world.set_block(c.at, place ? c.block : voxel_core::blocks::AIR, events);
        place = !place;
        frame(events);
        settle();
    }
    if (in_place && edits->edits_taken - taken != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("an edit was not taken in place");
    state.counters["upload_KB"] = static_cast<double>(bytes) / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EditMainThread)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
