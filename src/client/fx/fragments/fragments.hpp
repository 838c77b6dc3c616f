#pragma once
// Block fragments: small cubes that burst from blocks the world breaks (chips) and small dust
// puffs that rise from a block. They live in a fixed ring of 1024 entries, are stepped on the
// CPU against the block mirror and shown through a pool of 1024 cube entities spawned once.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"

namespace client::fx {

inline constexpr std::size_t FRAGMENT_RING = 1024;
inline constexpr std::uint32_t FRAGMENT_RING_MASK = 0x3FF;
inline constexpr std::size_t FRAGMENT_MATERIALS = 47;
inline constexpr std::uint8_t DUST_MATERIAL = 255;
inline constexpr float FRAGMENT_MAX_STEP = 0.05f;
// The frame trace's slot of the effects' time: the fragments set it, the particles add to it.
inline constexpr std::size_t EFFECTS_SPAN = 0;

inline constexpr const char* UPDATE_FRAGMENTS = "client::fx::update_fragments";

// Marker resource: while it exists fragments neither move nor age and no particle effect is built.
struct EffectsFrozen {};

struct Fragment {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 spin{0.0f};  // world axes, rad/s
    float size = 0.0f;
    float age = 0.0f;
    float life = 0.0f;  // alive while life > age
    std::uint8_t material = 0;  // a block material layer, or DUST_MATERIAL
    bool resting = false;

    bool alive() const { return life > age; }
    bool dust() const { return material == DUST_MATERIAL; }
    friend bool operator==(const Fragment&, const Fragment&) = default;
};

struct BreakRecord {
    voxel_core::BlockPos pos;
    std::int32_t source = 0;
    std::uint16_t block = 0;
};

// Resource.
struct Fragments {
    std::vector<Fragment> ring = std::vector<Fragment>(FRAGMENT_RING);
    std::vector<BreakRecord> scratch = [] {
        std::vector<BreakRecord> v;
        v.reserve(256);
        return v;
    }();
    std::uint32_t head = 0;
    std::uint64_t counter = 0;
};

// The stream of one spawn call: a seed from the counter and a salt, then xorshift64 draws.
class FragmentDraws {
public:
    FragmentDraws(std::uint64_t counter, std::uint64_t salt);
    // One step of the state: a uniform value in [0, 1) from its top 24 bits.
    float next();
    std::uint64_t state() const { return x_; }

private:
    std::uint64_t x_;
};

// The rotation of a scaled axis: its direction, by its length in radians; identity for zero.
glm::quat rotation_from_scaled_axis(glm::vec3 v);

// Six dust fragments around the block, seeded by the spawn counter and the salt.
void spawn_block_fragments(Fragments& f, voxel_core::BlockPos block, std::uint16_t salt);
// The burst of one group of broken blocks sharing one source (the first record's): at least one record.
void spawn_fragments(Fragments& f, std::span<const BreakRecord> records);

using SolidAt = std::function<bool(voxel_core::BlockPos)>;
// One step of every live fragment, by the frame time capped at 0.05 s.
void step_fragments(Fragments& f, const SolidAt& solid, float frame_dt);

// A chip's material layer: the first face's of a known block, else 0.
std::uint8_t chip_material(std::uint16_t block);

// What slot entity i shows of ring entry i: none for a dead fragment.
struct FragmentLook {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
};
std::optional<FragmentLook> fragment_look(const Fragment& f);

// Marker of the pooled cube entities.
struct FragmentVisual {};

// Resource: the cube pool (slot i always shows ring entry i) and its materials.
struct FragmentSlots {
    std::vector<engine::Entity> entities;
    std::vector<renderer::MaterialId> materials;  // by material layer
    renderer::MaterialId dust;
};

// Resource: made with the lit renderer, the pool's mesh and materials until the pool is spawned.
struct FragmentAssets {
    renderer::MeshId cube;
    std::vector<renderer::MaterialId> materials;
    renderer::MaterialId dust;
};

// The base colours of the pool's materials: the layer colours where known, else grey; dust last.
std::vector<glm::vec4> fragment_colours(const std::array<std::array<float, 3>, FRAGMENT_MATERIALS>* layers);

void update_fragments(engine::World& w);

// Six dust fragments around the feet block on each spring launch and landing, salted by a
// counter of its own.
class SpringDust {
public:
    void operator()(engine::World& w);

private:
    std::uint16_t salt_ = 0;
};
void spawn_fragment_slots(engine::World& w);

struct FragmentsPlugin {
    std::string_view name() const { return "client::fx::FragmentsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fx
