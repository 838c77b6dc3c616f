#pragma once
// Dust and ember particles. The stack has no particle facility of its own, so a small CPU
// one stands in for it here: effect definitions (a ball spawn with radial speed, constant
// acceleration, linear drag, two-key colour and size gradients over life, alpha or additive
// blending), emitter entities with restartable burst spawners, particles simulated in world
// space every frame whether seen or not, and their billboards handed to the renderer's
// instanced billboard pass. On top of it: two rings of 32 idle emitters that effect events
// fire as dust, and lit TNT's sparks every 0.3 s.
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"
#include "renderer/effects/billboards.hpp"
#include "voxel_core/chunk.hpp"

namespace client::fx {

enum class ParticleKind : std::uint8_t { Dust = 0, Embers = 1 };
inline constexpr std::size_t PARTICLE_KINDS = 2;
inline constexpr std::size_t EMITTERS_PER_KIND = 32;
inline constexpr std::uint16_t TNT_LIT_ID = 25;
inline constexpr float EMBER_PERIOD_S = 0.3f;
inline constexpr std::size_t EMBER_SOURCES = 16;
inline constexpr std::size_t RESCANS_PER_FRAME = 8;

inline constexpr const char* UPDATE_PARTICLES = "client::fx::update_particles";
inline constexpr const char* BUILD_PARTICLE_EFFECT = "client::fx::build_particle_effect";
inline constexpr const char* SIMULATE_PARTICLES = "client::fx::simulate_particles";

// ---- The stand-in facility.

// An effect asset. Values drawn per particle are ranges [lo, hi]; "scale" is the emitter's property.
struct EffectDef {
    std::string_view name;
    std::uint32_t burst = 0;
    std::uint32_t capacity = 0;  // most live particles of one emitter
    float ball_radius = 0.0f;    // × scale; the ball's centre stands one radius above the emitter
    float speed = 0.0f;          // × scale × U(speed_lo, 1)
    float speed_lo = 0.4f;
    float life_lo = 0.0f, life_hi = 0.0f;
    glm::vec3 acceleration{0.0f};
    float drag = 0.0f;
    glm::vec4 colour0{0.0f}, colour1{0.0f};
    float size0 = 0.0f, size1 = 0.0f;
    bool additive = false;
};

// Burst size × 8 × 2, saturated to 32 bits.
std::uint32_t effect_capacity(std::uint32_t burst);
const EffectDef& effect_def(ParticleKind kind);

// The disc both effects sample: 32×32, one byte a texel at x + 32·y.
inline constexpr std::uint32_t DISC_SIZE = 32;
std::vector<std::uint8_t> disc_texture();

// Components of an emitter entity (with a transform and a visibility).
struct ParticleEffect {
    ParticleKind kind = ParticleKind::Dust;
    std::uint32_t pool = 0;  // the emitter's own particle slice in the stand-in's pool
};
struct EffectProperties {
    float scale = 1.0f;
};
struct SpawnerSettings {
    float count = 0.0f;
    float duration = 0.0f;
    float period = 0.0f;
    std::uint32_t cycles = 1;
    bool active = true;
    bool emit_on_start = false;
    friend bool operator==(const SpawnerSettings&, const SpawnerSettings&) = default;
};
struct Spawner {
    SpawnerSettings settings;
    // The running state; a restart zeroes all of it.
    float cycle_time = 0.0f;
    std::uint32_t completed = 0;
    float sampled_count = 0.0f, sampled_duration = 0.0f, sampled_period = 0.0f;
    float pending = 0.0f;
    float remainder = 0.0f;
    bool restarted = false;  // fired since the last burst (emission at start is off)
};

// The particles of one kind, structure of arrays: emitter e owns slots [e·capacity, (e+1)·capacity).
struct ParticlePool {
    std::vector<float> px, py, pz, vx, vy, vz, age, life;
    std::vector<float> inv_life;  // 1 / life, set at birth
    std::vector<std::uint32_t> cursor;  // per emitter, the next slot of its slice
    std::size_t live = 0;
    void resize(std::size_t emitters, std::uint32_t capacity);
};

// Resource: the stand-in's state and this frame's billboards.
struct ParticleSim {
    std::array<ParticlePool, PARTICLE_KINDS> pools;
    std::array<std::vector<renderer::effects::Billboard>, PARTICLE_KINDS> billboards;
    std::uint64_t rng = 0x9E3779B97F4A7C15ULL;
    std::uint64_t bursts = 0;
    std::vector<engine::Entity> fired;  // scratch: this frame's fired emitters
};

// Emits the bursts of fired emitters and integrates every particle: accelerated, dragged, moved, aged.
void spawn_burst(ParticleSim& sim, ParticleKind kind, std::uint32_t pool, glm::vec3 origin, float scale, std::uint32_t count);
void step_particles(ParticleSim& sim, float dt);
// The billboards of the live particles, colour and size from the gradients over life.
void write_billboards(ParticleSim& sim);
// One frame of the stand-in: every particle stepped and the live ones written, in one pass.
void advance_particles(ParticleSim& sim, float dt);
void simulate_particles(engine::World& w);

// ---- The effects and their emitters.

// Resource: the two rings, present once the effects are built.
struct Emitters {
    std::vector<engine::Entity> dust;
    std::vector<engine::Entity> embers;
    std::uint32_t dust_next = 0;
    std::uint32_t embers_next = 0;
};

// Resource: the disc as the image store holds it, once built.
struct ParticleAssets {
    std::vector<std::uint8_t> disc;
    renderer::TextureId disc_texture;  // invalid without a renderer
};

// Takes the emitter at the ring's cursor and moves the cursor on, wrapping after the last.
engine::Entity next_emitter(std::vector<engine::Entity>& ring, std::uint32_t& cursor);
// Moves an emitter to the point and restarts its spawner with one burst of count particles.
void fire_emitter(engine::World& w, engine::Entity emitter, glm::vec3 point, float scale, float count);

void build_particle_effect(engine::World& w);

// Resource: lit TNT per chunk and the chunks waiting for a rescan.
struct EmberCandidate {
    float distance2 = 0.0f;
    glm::vec3 point{0.0f};
};
struct Sources {
    std::vector<EmberCandidate> candidates;
    std::unordered_map<voxel_core::ChunkPos, std::vector<glm::vec3>, voxel_core::ChunkPosHash> chunk_sources;
    std::unordered_set<voxel_core::ChunkPos, voxel_core::ChunkPosHash> dirty;
    float timer = 0.0f;
};

// The dust size of an event's extra byte: clamped to 1..8.
float dust_scale(std::uint8_t extra);
// The top centres of the chunk's lit TNT, in cell order (the palette is read first).
void scan_tnt(const voxel_core::Chunk& chunk, voxel_core::ChunkPos pos, std::vector<glm::vec3>& out);

void update_particles(engine::World& w);

// The render side: the billboards of every live particle through the renderer's billboard
// pass, after the transparent surfaces of each lit camera.
void add_particle_drawing(engine::App& app);

struct ParticlesPlugin {
    std::string_view name() const { return "client::fx::ParticlesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fx
