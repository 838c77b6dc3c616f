#pragma once
// Ground marks: footprints of every player on sand, snow and mud, and round marks and splats
// where blocks break. A mark is a box decal lying on a block's top face; it stays at full
// strength for two thirds of its lifetime, fades in eight steps over the last third and then
// frees its slot. The marks live in a fixed ring of slots, one decal entity spawned per slot
// at start-up, so a quiet frame touches no entity.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"

namespace game::mirror {
struct ClientWorld;
}

namespace client::fx {

inline constexpr std::uint8_t MARK_FREE = 255;
inline constexpr std::uint8_t MARK_FOOTPRINT = 0;
inline constexpr std::uint8_t MARK_ROUND = 1;
inline constexpr std::uint8_t MARK_SPLAT = 2;
inline constexpr std::uint8_t SURFACE_SAND = 0;
inline constexpr std::uint8_t SURFACE_SNOW = 1;
inline constexpr std::uint8_t SURFACE_MUD = 2;
inline constexpr float MARK_RANGE_M = 64.0f;
inline constexpr float STRIDE_M = 0.7f;
inline constexpr float FOOT_OFFSET_M = 0.12f;
inline constexpr std::size_t SCATTER_PER_FRAME = 8;
inline constexpr std::uint32_t MARK_TEXTURE_SIZE = 64;
inline constexpr std::uint32_t MARK_FADE_STEPS = 8;
inline constexpr std::uint32_t MARK_KINDS = 3;

struct Mark {
    float x = 0.0f, z = 0.0f;
    voxel_core::BlockPos ground;
    float angle = 0.0f;
    double born = 0.0;  // the ring clock then
    std::uint16_t ground_id = 0;
    std::uint8_t step = 0;
    std::uint8_t kind = 0;
    std::uint8_t surface = MARK_FREE;
    bool used() const { return surface != MARK_FREE; }
    friend bool operator==(const Mark&, const Mark&) = default;
};

// Seconds a mark of the surface lasts: sand 30, snow 90, mud 120.
float mark_lifetime(std::uint8_t surface);
// The fade step of a mark of that age: 0 for the first two thirds, then 1..7.
std::uint8_t mark_step(float age, float lifetime);

// Resource.
struct Marks {
    std::vector<Mark> slots;
    std::vector<engine::Entity> entities;  // the decal of each slot
    std::vector<std::uint32_t> dirty;
    std::uint32_t cursor = 0;
    std::uint64_t scatter_state = 0;
    // Seconds of unpaused frames, in double: a float sum of frame steps stops moving after a few
    // days, and the marks would then never fade.
    double clock = 0.0;
    bool paused = false;
    bool scatter = false;
    bool ring_full_logged = false;

    static Marks make(std::size_t n);
    std::size_t size() const { return slots.size(); }
    // Writes the mark at the cursor when it lies within 64 m of the viewer and is a mark at all.
    void push(glm::vec3 viewer, const Mark& m);
    // Writes the mark at the cursor as it is (born now, step 0) and moves on.
    void put(const Mark& m);
};

// A candidate mark at p: surface 255 (let the ground decide) or a given one; refused: surface 255.
Mark mark_at(const game::mirror::ClientWorld& world, std::uint8_t kind, glm::vec3 p, float angle, std::uint8_t surface);
// The turn of a break mark at a block: a hash of its coordinates.
float break_mark_angle(voxel_core::BlockPos b);

// The soft alpha mask of a mark kind at texture coordinates u, v in 0..1.
float mark_mask(std::uint8_t kind, float u, float v);
// A mask value's alpha byte at a fade step: 0.7·(8 − step)/8 of it, rounded half away from zero.
std::uint8_t mark_alpha(float mask, std::uint8_t step);
// One mask texture: 64×64 sRGB RGBA8, black, alpha the mask scaled by 0.7·(8 − step)/8.
std::vector<std::uint8_t> mark_mask_texture(std::uint8_t kind, std::uint8_t step);
// For each kind in order, the textures of steps 0..7, each added to the image store.
std::vector<renderer::TextureId> mark_texture_rows(std::span<const std::uint8_t> kinds, renderer::RenderAssets& images);

// Resource: the 24 masks, kind·8 + step.
struct MarkTextures {
    std::vector<renderer::TextureId> images;
};

// Component of a slot's decal: which mask it shows (none: untextured, so not drawn).
struct MarkDecal {
    std::optional<std::uint32_t> layer;
};

// Component of remote players: where their last footprint was and which foot comes next.
struct Stride {
    bool valid = false;
    float last_x = 0.0f, last_z = 0.0f;
    bool side = false;
};
// Resource: the own player's stride.
struct OwnStride {
    Stride stride;
};
// One stride step on the ground: the footprint it leaves (still to be checked by mark_at), if any.
std::optional<glm::vec3> stride_step(Stride& s, glm::vec3 feet, float yaw, bool on_ground);

void spawn_mark_decals(engine::World& w);
void advance_mark_clock(engine::World& w);
void place_footprints(engine::World& w);
void place_break_marks(engine::World& w);
void drop_stale_marks(engine::World& w);
void scatter_marks(engine::World& w);
void fade_marks(engine::World& w);
void write_mark_decals(engine::World& w);

// The slot count from the graphics record: 0 registers nothing. Without a count the plugin
// takes the live graphics record's (0 under "--disable marks") once every plugin is in.
struct MarksPlugin {
    std::optional<std::uint64_t> slots;
    std::string_view name() const { return "client::fx::MarksPlugin"; }
    void build(engine::App& app) const;
    void finish(engine::App& app) const;
};

// The render side: the decals of the visible marks through the renderer's box-decal pass.
void add_mark_drawing(engine::App& app);

}  // namespace client::fx
