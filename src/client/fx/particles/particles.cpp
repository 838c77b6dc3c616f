/*
 * Simulates dust and ember particles on the CPU and writes them out as billboards for drawing.
 * Each frame update_particles reads the chunk and effect messages, rescans changed chunks for lit
 * TNT and fires emitters taken in turn from two rings. Firing just prepares an emitter's
 * components; simulate_particles, next in the chain, turns them into bursts, steps the pools and
 * rebuilds the billboard lists. Each emitter owns a fixed run of slots in its kind's pool. The
 * Emitters resource marks that build_particle_effect has done its work, and until it exists no
 * effect is fired.
 */
#include "client/fx/particles/particles.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>

#include "client/spans/frame_spans.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/render/draw.hpp"
#include "client/shell/flow_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/messages.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"

namespace client::fx {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

// The entries must stand in the order of ParticleKind, because effect_def and the pools use the
// kind's number as the index.
const std::array<EffectDef, PARTICLE_KINDS> EFFECTS = [] {
    EffectDef dust;
    dust.name = "Dust";
    dust.burst = 8;
    dust.ball_radius = 0.4f;
    dust.speed = 1.8f;
    dust.life_lo = 0.6f;
    dust.life_hi = 1.4f;
    dust.acceleration = {0.0f, -3.0f, 0.0f};
    dust.drag = 3.0f;
    dust.colour0 = {0.62f, 0.58f, 0.52f, 0.8f};
    dust.colour1 = {0.62f, 0.58f, 0.52f, 0.0f};
    dust.size0 = 0.25f;
    dust.size1 = 0.7f;
    dust.additive = false;
    EffectDef embers;
    embers.name = "Embers";
    embers.burst = 5;
    embers.ball_radius = 0.3f;
    embers.speed = 1.5f;
    embers.life_lo = 0.6f;
    embers.life_hi = 1.2f;
    embers.acceleration = {0.0f, 0.5f, 0.0f};
    embers.drag = 1.0f;
    // High-dynamic-range colours, kept unclamped: they glow through the bloom.
    embers.colour0 = {10.0f, 4.0f, 1.0f, 1.0f};
    embers.colour1 = {4.0f, 1.0f, 0.2f, 0.0f};
    embers.size0 = 0.06f;
    embers.size1 = 0.03f;
    embers.additive = true;
    std::array<EffectDef, PARTICLE_KINDS> out{dust, embers};
    // Derived last from the burst sizes: 8 * 16 = 128 slots per dust emitter and 5 * 16 = 80 per
    // ember emitter.
    for (EffectDef& e : out) e.capacity = effect_capacity(e.burst);
    return out;
}();

// A xorshift generator that advances the caller's state. A state of 0 would stay 0 for good, so it
// must start from something else. The top 24 bits scaled by 2^-24 give a value from 0 up to but
// not including 1, with no rounding.
float uniform(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<float>(x >> 40) * 0x1p-24f;
}

// In play: no screen state (scenes, benchmarks), or the playing screen.
bool in_play(const engine::World& w) {
    const auto* s = w.get_resource<engine::State<shell::Screen>>();
    return s == nullptr || s->current == shell::Screen::Playing;
}

std::uint32_t kind_index(ParticleKind k) { return static_cast<std::uint32_t>(k); }

}  // namespace

// Sixteen bursts' worth of slots. The largest dust burst fired below is 8 * 8 = 64 particles, so
// an emitter's 128 slots hold two of them. The product is taken in 64 bits and capped: a burst of
// 300,000,000 would give 4.8 billion, more than 32 bits can hold.
std::uint32_t effect_capacity(std::uint32_t burst) {
    const std::uint64_t c = std::uint64_t{burst} * 8 * 2;
    return c > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(c);
}

const EffectDef& effect_def(ParticleKind kind) { return EFFECTS[kind_index(kind)]; }

std::vector<std::uint8_t> disc_texture() {
    std::vector<std::uint8_t> out(DISC_SIZE * DISC_SIZE, 0);
    for (std::uint32_t y = 0; y < DISC_SIZE; ++y)
        for (std::uint32_t x = 0; x < DISC_SIZE; ++x) {
            // The centre 16 and the squared radius 256 are written for a disc 32 texels wide, so
            // they have to change together with DISC_SIZE.
            const float dx = static_cast<float>(x) + 0.5f - 16.0f, dy = static_cast<float>(y) + 0.5f - 16.0f;
            // Falls from nearly 1 in the middle to 0 at the radius, and squaring it below softens
            // the rim. A texel next to the centre has dx = dy = 0.5, so f = 0.998 and the byte is
            // 254.
            const float f = std::max(0.0f, 1.0f - (dx * dx + dy * dy) / 256.0f);
            out[x + DISC_SIZE * y] = static_cast<std::uint8_t>(std::clamp(255.0f * f * f, 0.0f, 255.0f));
        }
    return out;
}

// Emitter e owns the slots from e * capacity up to (e + 1) * capacity. Age and life both start at
// 0, which counts as dead, since a particle lives while its life is greater than its age. Whatever
// was in the pool is lost.
void ParticlePool::resize(std::size_t emitters, std::uint32_t capacity) {
    const std::size_t n = emitters * capacity;
    for (std::vector<float>* v : {&px, &py, &pz, &vx, &vy, &vz, &age, &life, &inv_life}) v->assign(n, 0.0f);
    cursor.assign(emitters, 0);
    live = 0;
}

void spawn_burst(ParticleSim& sim, ParticleKind kind, std::uint32_t pool, glm::vec3 origin, float scale, std::uint32_t count) {
    const EffectDef& def = effect_def(kind);
    ParticlePool& p = sim.pools[kind_index(kind)];
    // The index must name an emitter that resize made room for, and a capacity of 0 would divide
    // by zero in the modulo below.
    if (pool >= p.cursor.size() || def.capacity == 0) return;
    const float r = def.ball_radius * scale;
    // The ball is raised by its radius, so it rests on the origin instead of being centred in it
    // and no particle starts below that point.
    const glm::vec3 centre = origin + glm::vec3(0.0f, r, 0.0f);
    const std::size_t first = std::size_t{pool} * def.capacity;
    // A burst beyond the emitter's capacity takes the slots of its oldest particles.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t k = first + p.cursor[pool];
        p.cursor[pool] = (p.cursor[pool] + 1) % def.capacity;
        // A height drawn evenly from -1 to 1 and an even angle around the axis give directions
        // spread evenly over the sphere. The max keeps rounding from handing the square root a
        // negative number.
        const float z = 2.0f * uniform(sim.rng) - 1.0f;
        const float phi = 2.0f * std::numbers::pi_v<float> * uniform(sim.rng);
        const float ring = std::sqrt(std::max(1.0f - z * z, 0.0f));
        const glm::vec3 dir(ring * std::cos(phi), z, ring * std::sin(phi));
        const float at = r * std::cbrt(uniform(sim.rng));  // filling the ball's volume
        // A random share of the full speed, between speed_lo and 1. The direction is the one used
        // for the position, so particles fly straight out from the centre.
        const float speed = def.speed * scale * (def.speed_lo + (1.0f - def.speed_lo) * uniform(sim.rng));
        const glm::vec3 pos = centre + dir * at;
        p.px[k] = pos.x;
        p.py[k] = pos.y;
        p.pz[k] = pos.z;
        p.vx[k] = dir.x * speed;
        p.vy[k] = dir.y * speed;
        p.vz[k] = dir.z * speed;
        p.age[k] = 0.0f;
        p.life[k] = def.life_lo + (def.life_hi - def.life_lo) * uniform(sim.rng);
        // Stored so that write_kind multiplies instead of dividing. This needs a life above 0,
        // which both effects have with their lower bound of 0.6 s.
        p.inv_life[k] = 1.0f / p.life[k];
    }
    ++sim.bursts;
}

namespace {

// One pool's step. The arrays never overlap: restrict-qualified, the loop is stepped four
// particles at a time instead of one.
void step_pool(float* __restrict px, float* __restrict py, float* __restrict pz, float* __restrict vx,
               float* __restrict vy, float* __restrict vz, float* __restrict age, const float* __restrict life,
               std::size_t n, glm::vec3 a, float keep, float dt) {
    // Dead slots are stepped too (they stay dead): a loop without branches.
    for (std::size_t i = 0; i < n; ++i) {
        // The acceleration comes in already multiplied by the time step. The velocity is updated
        // before the position, so a particle moves with its new speed.
        vx[i] = (vx[i] + a.x) * keep;
        vy[i] = (vy[i] + a.y) * keep;
        vz[i] = (vz[i] + a.z) * keep;
        px[i] += vx[i] * dt;
        py[i] += vy[i] * dt;
        pz[i] += vz[i] * dt;
        // Ages stop exactly at the life, which makes a dead slot one whose age equals its life. An
        // untouched slot stays at 0 and 0.
        age[i] = std::min(age[i] + dt, life[i]);
    }
}

}  // namespace

void step_particles(ParticleSim& sim, float dt) {
    for (std::size_t kind = 0; kind < PARTICLE_KINDS; ++kind) {
        const EffectDef& def = EFFECTS[kind];
        ParticlePool& p = sim.pools[kind];
        // The share of speed kept is 1 - drag * dt, held at 0 or above. Dust with drag 3 keeps 0.7
        // over a step of 0.1 s; at 0.5 s the plain formula gives -0.5, which would throw the
        // particles backwards.
        step_pool(p.px.data(), p.py.data(), p.pz.data(), p.vx.data(), p.vy.data(), p.vz.data(), p.age.data(), p.life.data(),
                  p.age.size(), def.acceleration * dt, std::max(1.0f - def.drag * dt, 0.0f), dt);
    }
}

namespace {

// Four floats in one register: a record goes out as two 16-byte stores instead of eight.
using Lanes = float __attribute__((vector_size(16)));
// write_kind copies position and size as one 16-byte block and the colour as the next, so the
// record must have exactly this layout up to the end of the colour.
static_assert(offsetof(renderer::effects::Billboard, size) == 12 && offsetof(renderer::effects::Billboard, colour) == 16);

// Writes the live particles of one kind, the output sized once to the pool: no check per record.
void write_kind(ParticleSim& sim, std::size_t kind) {
    const EffectDef& def = EFFECTS[kind];
    const ParticlePool& p = sim.pools[kind];
    std::vector<renderer::effects::Billboard>& out = sim.billboards[kind];
    const std::size_t n = p.age.size();
    // Room for the whole pool, because even a dead slot is written before it is rejected. The next
    // free record never lies beyond the slot being read, so the writes stay inside.
    out.resize(n);
    const Lanes c0 = {def.colour0.x, def.colour0.y, def.colour0.z, def.colour0.w};
    const Lanes dc = Lanes{def.colour1.x, def.colour1.y, def.colour1.z, def.colour1.w} - c0;
    const float ds = def.size1 - def.size0;
    const float* px = p.px.data();
    const float* py = p.py.data();
    const float* pz = p.pz.data();
    const float* age = p.age.data();
    const float* life = p.life.data();
    const float* inv_life = p.inv_life.data();
    auto* o = reinterpret_cast<std::byte*>(out.data());
    // Every slot is written at the next free record and kept only when alive: no branch to
    // mispredict where the live and the dead mix.
    std::size_t live = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The share of its life a particle has used, from 0 to 1, which blends size and colour. An
        // untouched slot has an inverse life of 0 and gives 0, not a division by zero.
        const float t = age[i] * inv_life[i];
        const Lanes head = {px[i], py[i], pz[i], def.size0 + ds * t};
        const Lanes colour = c0 + dc * t;
        std::byte* record = o + live * sizeof(renderer::effects::Billboard);
        std::memcpy(record, &head, sizeof head);
        std::memcpy(record + sizeof head, &colour, sizeof colour);
        // Moving on only past a living particle lets the next slot overwrite a dead one. Slots
        // alive, dead, alive go to records 0, 1 and 1, which leaves two records.
        live += life[i] > age[i] ? 1 : 0;
    }
    // Cuts off the unused tail, including a dead record written last. The vector keeps its memory,
    // so growing it back next frame needs no allocation.
    out.resize(live);
    sim.pools[kind].live = live;
}

}  // namespace

void write_billboards(ParticleSim& sim) {
    for (std::size_t kind = 0; kind < PARTICLE_KINDS; ++kind) write_kind(sim, kind);
}

// The step comes first, so the billboards show where the particles are after this frame's
// movement.
void advance_particles(ParticleSim& sim, float dt) {
    step_particles(sim, dt);
    write_billboards(sim);
}

void simulate_particles(engine::World& w) {
    ParticleSim& sim = w.resource_mut<ParticleSim>();
    // The fired spawners' bursts, each once; only those spawners are written.
    sim.fired.clear();
    // The spawners that are due are listed through read-only access, and the loop after it writes
    // to those alone.
    w.each<const ParticleEffect, const EffectProperties, const Spawner, const render::Transform>(
        [&](engine::Entity e, const ParticleEffect&, const EffectProperties&, const Spawner& s, const render::Transform&) {
            if (s.settings.active && (s.restarted || s.settings.emit_on_start) && s.completed < s.settings.cycles)
                sim.fired.push_back(e);
        });
    for (const engine::Entity e : sim.fired) {
        const ParticleEffect& fx = *w.get<ParticleEffect>(e);
        // A negative count becomes 0. The cap of 65536 is applied while the number is still a
        // float, as converting one too large for 32 bits is undefined.
        const float count = std::max(w.get<Spawner>(e)->settings.count, 0.0f);
        spawn_burst(sim, fx.kind, fx.pool, w.get<render::Transform>(e)->translation, w.get<EffectProperties>(e)->scale,
                    count >= 65536.0f ? 65536u : static_cast<std::uint32_t>(count));
        Spawner& s = *w.get_mut<Spawner>(e);
        // Setting completed to the full number of cycles closes the spawner, so it stays quiet
        // until fire_emitter replaces it.
        s.completed = s.settings.cycles;
        s.restarted = false;
    }
    const float dt = w.has_resource<engine::Time>() ? w.resource<engine::Time>().delta_secs() : 0.0f;
    advance_particles(sim, dt);
}

// Hands the emitters out in turn, and the ring must not be empty. Once it wraps, an emitter may be
// reused while its old particles still live; they keep their slots until later bursts overwrite
// them.
engine::Entity next_emitter(std::vector<engine::Entity>& ring, std::uint32_t& cursor) {
    const engine::Entity e = ring[cursor];
    cursor = cursor + 1 >= ring.size() ? 0 : cursor + 1;
    return e;
}

// Prepares an emitter for one burst; the particles appear when simulate_particles runs. An emitter
// that is gone or lacks a component is skipped without a word.
void fire_emitter(engine::World& w, engine::Entity emitter, glm::vec3 point, float scale, float count) {
    if (!w.is_alive(emitter) || !w.has<render::Transform>(emitter) || !w.has<EffectProperties>(emitter) ||
        !w.has<Spawner>(emitter))
        return;
    // Moving the emitter does not drag along particles from an earlier burst, since those hold
    // their own world positions.
    w.get_mut<render::Transform>(emitter)->translation = point;
    w.get_mut<EffectProperties>(emitter)->scale = scale;
    Spawner& s = *w.get_mut<Spawner>(emitter);
    // The whole spawner is replaced so that the completed count from its last burst goes too; left
    // in place, it would keep the spawner closed.
    s = Spawner{};
    s.settings = SpawnerSettings{count, 0.0f, 0.0f, 1, true, false};
    s.restarted = true;
}

void build_particle_effect(engine::World& w) {
    // While the effects are frozen no Emitters resource is made, so update_particles stops after
    // its chunk bookkeeping.
    if (w.has_resource<EffectsFrozen>()) return;
    ParticleAssets assets;
    assets.disc = disc_texture();
    if (auto* store = w.get_resource<render::MeshAssets>(); store != nullptr && store->assets != nullptr) {
        // The renderer has no one-byte format: the disc goes up as two channels, red the value.
        renderer::TextureData data;
        data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::RG8, DISC_SIZE, DISC_SIZE, 1, 1};
        std::vector<std::uint8_t> rg(assets.disc.size() * 2, 0);
        // Only the even bytes are filled; the second channel stays 0.
        for (std::size_t i = 0; i < assets.disc.size(); ++i) rg[2 * i] = assets.disc[i];
        data.uploads.push_back({0, 0, std::move(rg)});
        assets.disc_texture = store->assets->add_texture(std::move(data));
    }
    ParticleSim& sim = w.resource_mut<ParticleSim>();
    engine::Commands commands = w.commands();
    Emitters emitters;
    for (const ParticleKind kind : {ParticleKind::Dust, ParticleKind::Embers}) {
        // The pool is sized for the same number of emitters as the loop below spawns. Emitter i
        // carries i as its pool number, which spawn_burst multiplies by the capacity to find its
        // slots.
        sim.pools[kind_index(kind)].resize(EMITTERS_PER_KIND, effect_def(kind).capacity);
        std::vector<engine::Entity>& ring = kind == ParticleKind::Dust ? emitters.dust : emitters.embers;
        ring.reserve(EMITTERS_PER_KIND);
        for (std::uint32_t i = 0; i < EMITTERS_PER_KIND; ++i)
            ring.push_back(commands.spawn(ParticleEffect{kind, i}, EffectProperties{1.0f},
                                          Spawner{SpawnerSettings{static_cast<float>(effect_def(kind).burst)}},
                                          render::Transform{}, visuals::Visibility{true}));
    }
    commands.insert_resource(std::move(assets));
    commands.insert_resource(std::move(emitters));
}

// Keeps the scale between 1 and 8: an extra of 0 gives 1 and 200 gives 8. The caller asks for
// eight particles per unit, so a dust burst has 8 to 64.
float dust_scale(std::uint8_t extra) { return std::clamp(static_cast<float>(extra), 1.0f, 8.0f); }

// Fills out with the middle of the top face of each lit TNT block in the chunk. The list is
// cleared first, so the caller can hand in an old one to reuse its memory.
void scan_tnt(const voxel_core::Chunk& chunk, voxel_core::ChunkPos pos, std::vector<glm::vec3>& out) {
    out.clear();
    const auto& palette = chunk.palette();
    const auto found = std::ranges::find(palette, TNT_LIT_ID);
    // Cells refer to blocks through the palette, so a chunk without this entry is done after one
    // short search.
    if (found == palette.end()) return;
    const auto index = static_cast<std::uint64_t>(found - palette.begin());
    const auto top_centre = [&](std::uint32_t cell) {
        const voxel_core::BlockPos b = voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(cell));
        out.emplace_back(static_cast<float>(b.x) + 0.5f, static_cast<float>(b.y) + 1.0f, static_cast<float>(b.z) + 0.5f);
    };
    const std::uint32_t bits = chunk.bits();
    // Zero bits per cell means there are no fields to compare, and the divisions and shifts
    // further down need at least one bit.
    if (bits == 0) {  // one kind throughout
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) top_centre(i);
        return;
    }
    // Whole words at a time: a word whose fields hold no TNT index is skipped without a look at
    // its cells (the fields never straddle words).
    const std::uint64_t field = (std::uint64_t{1} << bits) - 1;
    // Builds one word with the index in every field and one with a 1 in every field. With 4 bits
    // and index 3 these are 0x3333... and 0x1111..., and the top bits of the fields are 0x8888....
    std::uint64_t repeated = 0, low = 0;
    for (std::uint32_t k = 0; k < 64; k += bits) {
        repeated |= index << k;
        low |= std::uint64_t{1} << k;
    }
    const std::uint64_t high = low << (bits - 1);
    const std::vector<std::uint64_t>& words = chunk.words();
    const std::uint32_t per_word = 64 / bits;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::uint64_t x = words[w] ^ repeated;  // a zero field where a cell holds the index
        // Subtracting 1 from a zero field borrows and sets its top bit, so the result is 0 exactly
        // when no field of the word is zero. A borrow can also flag a field above a true match,
        // which is why the loop below compares each field itself.
        if (((x - low) & ~x & high) == 0) continue;
        for (std::uint32_t k = 0; k < per_word; ++k)
            if (((words[w] >> (k * bits)) & field) == index) top_centre(static_cast<std::uint32_t>(w) * per_word + k);
    }
}

void update_particles(engine::World& w) {
    Sources& src = w.resource_mut<Sources>();
    // Read before the check for emitters, so chunks that arrive before play begins are already
    // waiting for their scan when it starts.
    for (const ChunkEvent& e : w.read<ChunkEvent>()) {
        switch (e.kind) {
            case ChunkEventKind::Loaded:
            case ChunkEventKind::Changed:
            case ChunkEventKind::SoftChanged: src.dirty.insert(e.pos); break;
            case ChunkEventKind::Unloaded:
                // An unloaded chunk leaves both the waiting set and the sources, or its TNT would
                // go on giving off embers.
                src.dirty.erase(e.pos);
                src.chunk_sources.erase(e.pos);
                break;
            case ChunkEventKind::WaterChanged: break;
        }
    }
    if (!w.has_resource<Emitters>()) return;
    const auto started = std::chrono::steady_clock::now();
    Emitters& em = w.resource_mut<Emitters>();
    for (const game::mirror::FxEvent& e : w.read<game::mirror::FxEvent>()) {
        if (e.second_list) continue;
        if (e.kind != 0 && e.kind != 2 && e.kind != 3) continue;
        const float s = dust_scale(e.extra);
        const engine::Entity emitter = next_emitter(em.dust, em.dust_next);
        fire_emitter(w, emitter,
                     {static_cast<float>(e.pos.x) + 0.5f, static_cast<float>(e.pos.y) + 0.5f, static_cast<float>(e.pos.z) + 0.5f}, s,
                     s * 8.0f);
    }
    // At most eight chunk rescans a frame; the rest wait in the set.
    std::array<voxel_core::ChunkPos, RESCANS_PER_FRAME> now{};
    std::size_t taken = 0;
    // The positions are copied out first because the loop below erases them from this same set,
    // which would invalidate the iterator.
    for (auto it = src.dirty.begin(); it != src.dirty.end() && taken < RESCANS_PER_FRAME; ++it) now[taken++] = *it;
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    for (std::size_t i = 0; i < taken; ++i) {
        const voxel_core::ChunkPos c = now[i];
        src.dirty.erase(c);
        const voxel_core::Chunk* chunk = nullptr;
        if (mirror != nullptr)
            if (const auto found = mirror->chunks.find(c); found != mirror->chunks.end()) chunk = found->second.get();
        // A chunk may have left the mirror while it waited, so sources found in it earlier are
        // removed as well.
        if (chunk == nullptr) {
            src.chunk_sources.erase(c);
            continue;
        }
        std::vector<glm::vec3> points;
        // Takes over the old list's memory for the new scan. The entry left in the map is empty
        // from here on and is either refilled or erased below.
        if (auto had = src.chunk_sources.find(c); had != src.chunk_sources.end()) points = std::move(had->second);
        scan_tnt(*chunk, c, points);
        if (points.empty())
            src.chunk_sources.erase(c);
        else
            src.chunk_sources[c] = std::move(points);
    }
    src.timer += w.has_resource<engine::Time>() ? w.resource<engine::Time>().delta_secs() : 0.0f;
    if (src.timer >= EMBER_PERIOD_S) {
        // Reset to 0 rather than reduced by the period: a long frame triggers one round of embers,
        // not several to catch up.
        src.timer = 0.0f;
        glm::vec3 eye(0.0f);
        bool seen = false;
        w.each<const visuals::ChunkViewer, const render::Transform>(
            [&](engine::Entity, const visuals::ChunkViewer&, const render::Transform& t) {
                // The first viewer found is used. With none, the distances are measured from the
                // world's origin.
                if (seen) return;
                eye = t.translation;
                seen = true;
            });
        src.candidates.clear();
        for (const auto& [_, points] : src.chunk_sources)
            for (const glm::vec3& q : points) {
                // Squared distances sort the same way as true ones and spare a square root per
                // source.
                const glm::vec3 d = q - eye;
                src.candidates.push_back({glm::dot(d, d), q});
            }
        if (src.candidates.size() > EMBER_SOURCES) {
            // Brings the nearest EMBER_SOURCES entries to the front in no particular order, which
            // is cheaper than sorting them all. The size check keeps the chosen position inside
            // the list.
            std::ranges::nth_element(src.candidates, src.candidates.begin() + (EMBER_SOURCES - 1), {}, &EmberCandidate::distance2);
            src.candidates.resize(EMBER_SOURCES);
        }
        for (const EmberCandidate& c : src.candidates)
            fire_emitter(w, next_emitter(em.embers, em.embers_next), c.point, 1.0f, 5.0f);
    }
    // Added to what the span already holds, not assigned. A frame that returns early for want of
    // emitters adds nothing.
    if (auto* spans = w.get_resource_mut<spans::FrameSpans>())
        spans->spans[EFFECTS_SPAN] += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
}

void ParticlesPlugin::build(engine::App& app) const {
    if (app.world().get_resource<engine::Messages<game::mirror::FxEvent>>() == nullptr) app.add_message<game::mirror::FxEvent>();
    if (app.world().get_resource<engine::Messages<ChunkEvent>>() == nullptr) app.add_message<ChunkEvent>();
    // An empty mirror stands in when no session has provided one; the other checks likewise leave
    // existing resources and message queues alone.
    if (!app.world().has_resource<game::mirror::ClientWorld>()) app.insert_resource(game::mirror::ClientWorld{});
    if (!app.world().has_resource<spans::FrameSpans>()) app.insert_resource(spans::FrameSpans{});
    app.insert_resource(Sources{});
    app.insert_resource(ParticleSim{});
    using engine::system;
    // The order lets an effect fired by update_particles become particles in the same frame. The
    // build step is tried each frame in play until the Emitters resource exists.
    app.add_systems(engine::Update, engine::chain(system(BUILD_PARTICLE_EFFECT, build_particle_effect)
                                                      .run_if([](engine::World& w) { return !w.has_resource<Emitters>() && in_play(w); }),
                                                  system(UPDATE_PARTICLES, update_particles).after_if_present(UPDATE_FRAGMENTS),
                                                  system(SIMULATE_PARTICLES, simulate_particles)));
    add_particle_drawing(app);
}

}  // namespace client::fx
