// The effects' CPU work: update_fragments with 1,024 live chips over a floor, the particle
// stand-in stepping and writing 6,656 particles beside a plain loop that integrates the same
// positions, update_particles with eight lit-TNT chunk rescans, and the marks' scatter and a
// quiet marks frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <span>

#include "client/spans/frame_spans.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/fx/particles/particles.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/messages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace client::fx;
namespace blocks = voxel_core::blocks;
using namespace std::chrono_literals;

// A world with messages, a 16 ms frame time and a stone floor at y < 10 over 3 x 3 chunks.
struct BenchWorld {
    engine::App app;
    engine::World& w = app.world();
    BenchWorld() {
        app.add_message<game::mirror::BlockBroken>();
        app.add_message<game::mirror::FxEvent>();
        app.add_message<game::mirror::ChunkEvent>();
        engine::Time t;
        t.advance(16ms);
        w.insert_resource(t);
        game::mirror::ClientWorld mirror;
        for (int x = -1; x <= 1; ++x)
            for (int z = -1; z <= 1; ++z) {
                voxel_core::Chunk c;
                for (int y = 0; y < 10; ++y)
                    for (int lz = 0; lz < 32; ++lz)
                        for (int lx = 0; lx < 32; ++lx)
                            voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(lx), std::uint8_t(y), std::uint8_t(lz)},
                                                        blocks::STONE);
                mirror.insert_chunk({x, 0, z}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
            }
        w.insert_resource(std::move(mirror));
        w.insert_resource(client::spans::FrameSpans{});
    }
};

// 1,024 chips in the air over the floor, and the pool of cubes that shows them.
void fill_ring(Fragments& f) {
    for (int g = 0; g < 4; ++g) {
        std::vector<BreakRecord> group;
        for (int i = 0; i < 50; ++i) group.push_back({{(i % 10) - 5, 14 + g, (i / 10) - 2}, -255, blocks::STONE});
        spawn_fragments(f, group);
    }
    for (Fragment& fr : f.ring) fr.life = 1.0e6f;
}

void BM_UpdateFragments1024Chips(benchmark::State& state) {
    BenchWorld b;
    b.w.insert_resource(Fragments{});
    FragmentSlots slots;
    for (std::size_t i = 0; i < FRAGMENT_RING; ++i)
        slots.entities.push_back(b.w.spawn(FragmentVisual{}, client::render::MeshDraw{}, client::render::Transform{},
                                           client::visuals::Visibility{false}));
    slots.materials.assign(FRAGMENT_MATERIALS, renderer::MaterialId{1, 1});
    slots.dust = renderer::MaterialId{2, 1};
    b.w.insert_resource(std::move(slots));
    const engine::SystemId id = b.w.register_system("bench::update_fragments", update_fragments);
    std::size_t frames = 0;
    for (auto _ : state) {
        // A fresh burst every second of frames keeps every chip flying, bouncing or sliding.
        if (frames++ % 60 == 0) {
            state.PauseTiming();
            Fragments& f = b.w.resource_mut<Fragments>();
            f.head = 0;
            fill_ring(f);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(b.w.run_system(id));
    }
    state.counters["chips"] = static_cast<double>(FRAGMENT_RING);
}
BENCHMARK(BM_UpdateFragments1024Chips)->Unit(benchmark::kMicrosecond);

// Every slot of both kinds alive: 32 x 128 dust and 32 x 80 embers.
ParticleSim full_sim() {
    ParticleSim sim;
    for (std::size_t k = 0; k < PARTICLE_KINDS; ++k) {
        const EffectDef& def = effect_def(static_cast<ParticleKind>(k));
        sim.pools[k].resize(EMITTERS_PER_KIND, def.capacity);
        for (std::uint32_t e = 0; e < EMITTERS_PER_KIND; ++e)
            spawn_burst(sim, static_cast<ParticleKind>(k), e, glm::vec3(float(e), 70.0f, 0.0f), 1.0f, def.capacity);
        for (float& life : sim.pools[k].life) life = 1.0e6f;
    }
    return sim;
}

// Both runs go back to their first state every simulated second, as the game's short-lived
// particles do: held for thousands of frames, the dragged velocities decay into subnormals,
// and the figure then depends on how many iterations the library picked.
constexpr int RESTART_FRAMES = 60;

void BM_ParticleStandIn6656(benchmark::State& state) {
    const ParticleSim start = full_sim();
    ParticleSim sim = start;
    int frame = 0;
    for (auto _ : state) {
        if (++frame == RESTART_FRAMES) {
            state.PauseTiming();
            sim = start;
            frame = 0;
            state.ResumeTiming();
        }
        advance_particles(sim, 1.0f / 60.0f);
        benchmark::DoNotOptimize(sim.billboards[0].data());
        benchmark::DoNotOptimize(sim.billboards[1].data());
    }
    const std::size_t n = sim.billboards[0].size() + sim.billboards[1].size();
    state.counters["particles"] = static_cast<double>(n);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ParticleStandIn6656)->Unit(benchmark::kMicrosecond);

// The floor: the stand-in's own particles integrated plainly (accelerated, dragged, moved) and
// their positions copied out.
void BM_ParticlePlainLoopFloor6656(benchmark::State& state) {
    struct P {
        glm::vec3 p, v;
    };
    struct Kind {
        std::vector<P> ps;
        glm::vec3 a;
        float keep;
    };
    constexpr float dt = 1.0f / 60.0f;
    const ParticleSim sim = full_sim();
    std::vector<Kind> start;
    std::size_t n = 0;
    for (std::size_t k = 0; k < PARTICLE_KINDS; ++k) {
        const EffectDef& def = effect_def(static_cast<ParticleKind>(k));
        const ParticlePool& pool = sim.pools[k];
        Kind kind{{}, def.acceleration * dt, std::max(1.0f - def.drag * dt, 0.0f)};
        for (std::size_t i = 0; i < pool.px.size(); ++i)
            kind.ps.push_back({{pool.px[i], pool.py[i], pool.pz[i]}, {pool.vx[i], pool.vy[i], pool.vz[i]}});
        n += kind.ps.size();
        start.push_back(std::move(kind));
    }
    std::vector<Kind> kinds = start;
    std::vector<renderer::effects::Billboard> out(n);
    int frame = 0;
    for (auto _ : state) {
        if (++frame == RESTART_FRAMES) {
            state.PauseTiming();
            kinds = start;
            frame = 0;
            state.ResumeTiming();
        }
        std::size_t o = 0;
        for (Kind& kind : kinds) {
            for (P& q : kind.ps) {
                q.v = (q.v + kind.a) * kind.keep;
                q.p += q.v * dt;
                out[o++].position = q.p;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["particles"] = static_cast<double>(n);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ParticlePlainLoopFloor6656)->Unit(benchmark::kMicrosecond);

void BM_UpdateParticles8TntRescans(benchmark::State& state) {
    BenchWorld b;
    b.w.insert_resource(Sources{});
    // Emitters that exist only as a ring: the selection fires into despawned-free slots.
    Emitters em;
    for (std::uint32_t i = 0; i < EMITTERS_PER_KIND; ++i) {
        em.dust.push_back(b.w.spawn(EffectProperties{}, Spawner{}, client::render::Transform{}));
        em.embers.push_back(b.w.spawn(EffectProperties{}, Spawner{}, client::render::Transform{}));
    }
    b.w.insert_resource(std::move(em));
    b.w.spawn(client::visuals::ChunkViewer{}, client::render::Transform{});
    auto& mirror = b.w.resource_mut<game::mirror::ClientWorld>();
    for (int i = 0; i < 8; ++i) {
        voxel_core::Chunk c;
        for (int k = 0; k < 4; ++k)
            voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(k * 7), std::uint8_t(k), std::uint8_t(i)}, blocks::TNT_LIT);
        voxel_core::chunk_set_block(c, voxel_core::LocalPos{1, 1, 1}, blocks::STONE);
        mirror.insert_chunk({i, 3, 0}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
    }
    const engine::SystemId id = b.w.register_system("bench::update_particles", update_particles);
    for (auto _ : state) {
        state.PauseTiming();
        auto& src = b.w.resource_mut<Sources>();
        for (int i = 0; i < 8; ++i) src.dirty.insert({i, 3, 0});
        src.timer = 0.3f;  // a selection every frame: the worst frame
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.w.run_system(id));
    }
}
BENCHMARK(BM_UpdateParticles8TntRescans)->Unit(benchmark::kMicrosecond);

// The floor of a rescan: one chunk's indices unpacked, as the scan does before its walk.
void BM_UnpackEightChunksFloor(benchmark::State& state) {
    voxel_core::Chunk c;
    voxel_core::chunk_set_block(c, voxel_core::LocalPos{1, 1, 1}, blocks::TNT_LIT);
    voxel_core::chunk_set_block(c, voxel_core::LocalPos{2, 1, 1}, blocks::STONE);
    std::vector<std::uint16_t> scratch(voxel_core::CHUNK_CELLS);
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i)
            voxel_core::unpack_indices(c.bits(), c.words(), std::span<std::uint16_t, voxel_core::CHUNK_CELLS>(scratch.data(), voxel_core::CHUNK_CELLS));
        benchmark::DoNotOptimize(scratch.data());
    }
}
BENCHMARK(BM_UnpackEightChunksFloor)->Unit(benchmark::kMicrosecond);

struct MarksWorld : BenchWorld {
    MarksWorld() {
        w.insert_resource(Marks::make(512));
        Marks& m = w.resource_mut<Marks>();
        for (std::size_t i = 0; i < m.size(); ++i)
            m.entities.push_back(w.spawn(MarkDecal{}, client::render::Transform{}, client::visuals::Visibility{false}));
        w.spawn(client::visuals::ChunkViewer{}, client::render::Transform{glm::vec3(0.0f, 12.0f, 0.0f)});
    }
};

void BM_ScatterMarks(benchmark::State& state) {
    MarksWorld b;
    b.w.resource_mut<Marks>().scatter = true;
    const engine::SystemId id = b.w.register_system("bench::scatter_marks", scatter_marks);
    for (auto _ : state) benchmark::DoNotOptimize(b.w.run_system(id));
}
BENCHMARK(BM_ScatterMarks)->Unit(benchmark::kMicrosecond);

// A frame of the marks with 512 marks standing and nothing new: no entity is written.
void BM_QuietMarksFrame(benchmark::State& state) {
    MarksWorld b;
    Marks& m = b.w.resource_mut<Marks>();
    for (std::size_t i = 0; i < m.size(); ++i) {
        Mark k;
        k.x = float(i % 32) - 16.0f;
        k.z = float(i / 32) - 8.0f;
        k.ground = {int(i % 32) - 16, 9, int(i / 32) - 8};
        k.ground_id = blocks::STONE;
        k.surface = SURFACE_MUD;
        m.put(k);
    }
    const engine::SystemId fade = b.w.register_system("bench::fade_marks", fade_marks);
    const engine::SystemId write = b.w.register_system("bench::write_mark_decals", write_mark_decals);
    (void)b.w.run_system(fade);
    (void)b.w.run_system(write);
    std::size_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.w.run_system(fade));
        written += b.w.resource<Marks>().dirty.size();
        benchmark::DoNotOptimize(b.w.run_system(write));
    }
    state.counters["entities_written"] = static_cast<double>(written);
}
BENCHMARK(BM_QuietMarksFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
