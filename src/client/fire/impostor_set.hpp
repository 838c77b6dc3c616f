#pragma once
// Fire impostors: a distant fire drawn cheaply as one entity with a mesh of a
// few dozen boxes that the fire cube shader places from one 32-byte record.
// The set does everything after its owner decided which keys should exist and
// how they look: the entity, the mesh, record and material, the hand-over of a
// finished build, changes that arrive while one is pending, the fades on the
// fire clock, the removal, and keeping the materials in step with the wind and
// the shared light inputs. The far impostors (clusters of the loaded world) and
// the beyond impostors (the server's fires outside it) each hold one.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_material.hpp"
#include "client/fire/fire_state.hpp"
#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "renderer/assets.hpp"

namespace client::visuals {
struct LightClock;
}

namespace client::fire {

inline constexpr std::uint32_t IMPOSTOR_FLAME_CODE = 0xC000, IMPOSTOR_SMOKE_CODE = 0xE000;
inline constexpr std::size_t IMPOSTOR_DATA_BYTES = 32;
// The material's kind byte of an impostor.
inline constexpr std::uint8_t IMPOSTOR_KIND = 2;
// Fire-clock seconds of a fade in or out; frame-clock seconds between two builds of one impostor.
inline constexpr float IMPOSTOR_FADE_S = 2.0f;
inline constexpr double IMPOSTOR_BUILD_SPACING_S = 2.0;

// What an owner asks an impostor to look like.
struct ImpostorDesc {
    glm::vec3 centre{0.0f};
    glm::vec3 half{0.0f};
    std::uint32_t cells = 0;
    std::uint32_t seed = 0;
    float fade_in = -std::numeric_limits<float>::infinity();  // fire clock; -inf: none
    float fade_out = std::numeric_limits<float>::infinity();  // fire clock; +inf: alive
    // Floats compared exactly: a NaN differs from everything.
    friend bool operator==(const ImpostorDesc&, const ImpostorDesc&) = default;
};
static_assert(sizeof(ImpostorDesc) == 40);

// Component of every impostor entity, far and beyond: its key in its set.
struct FarImpostor {
    std::uint64_t key = 0;
};

// A half extent in quarter blocks: x 4 rounded to nearest (halves away from zero), within 0..1023.
std::uint32_t quarter_blocks(float half);
// The three of them in bits 0-9, 10-19 and 20-29.
std::uint32_t pack_half_extents(glm::vec3 half);
// The impostor's 32-byte record, little-endian.
std::array<std::uint8_t, IMPOSTOR_DATA_BYTES> impostor_data(const ImpostorDesc& d);
// Boxes a kind keeps of c at the fire detail q.
std::uint32_t impostor_boxes(std::uint32_t c, float q);
std::uint32_t impostor_flame_boxes(std::uint32_t cells, float q);
std::uint32_t impostor_smoke_boxes(std::uint32_t cells, float q, bool smoke);

struct ImpostorMesh {
    std::optional<renderer::MeshData> mesh;  // none without a box
    std::array<std::uint8_t, IMPOSTOR_DATA_BYTES> data{};
    glm::vec3 bounds_centre{0.0f}, bounds_half{0.0f};  // around the fire's centre
    std::uint32_t flame_boxes = 0, smoke_boxes = 0;
};
// Flame boxes (codes 0xC000 | box << 3 | corner) then smoke boxes (0xE000 | ...), 8 corners
// and 36 indices each, every position zero; the record; bounds that hold the flames, the
// smoke column and its drift.
ImpostorMesh build_impostor_mesh(const ImpostorDesc& d, float q, bool smoke);

struct ImpostorBuild {
    glm::vec3 bounds_centre{0.0f}, bounds_half{0.0f};
    ImpostorDesc desc;
    std::shared_ptr<ReadyFlag> ready;  // set once the render side holds mesh, material and record
    std::optional<renderer::MeshId> mesh;  // none: zero boxes
    renderer::MaterialId material;
    bool inputs_complete = false;
};

struct ImpostorEntry {
    std::optional<ImpostorBuild> pending;
    ImpostorDesc displayed;
    engine::Entity entity;
    std::optional<renderer::MaterialId> shown_material;
    std::optional<renderer::MeshId> shown_mesh;
    double last_build = -std::numeric_limits<double>::infinity();  // frame clock
    bool queued = false;
    ImpostorDesc queued_desc;
    bool shown = false;

    // The queued change, else what is shown when nothing is pending, else the pending build's.
    const ImpostorDesc& current() const { return queued ? queued_desc : (pending ? pending->desc : displayed); }
};

struct ImpostorSet {
    std::vector<std::uint64_t> retire;  // scratch of the owners and the fade tick
    std::map<std::uint64_t, ImpostorEntry> entries;
    double last_refresh = 0.0;  // frame clock
    bool retry = false;         // a material was made without the chunk material's light
    std::vector<renderer::MaterialId> spare_materials;
};

// What the operations of a set read and write, taken from the world once per system run.
struct ImpostorContext {
    ImpostorContext(engine::World& w, renderer::RenderAssets& a, FlamePoints p, FireQuality q)
        : world(w), assets(a), points(p), quality(q) {}

    engine::World& world;
    renderer::RenderAssets& assets;
    FlamePoints points;
    FireQuality quality;
    const visuals::LightClock* clock = nullptr;
    double elapsed = 0.0;  // the frame clock
    float fire_t = 0.0f;   // the fire clock
    bool live = false;     // the light clock runs
    bool smoke = true;
    glm::vec2 lean{0.0f};

    // The frame clock wrapped at an hour, as a fire-clock time.
    float wrapped_elapsed() const;
    // The shared light inputs, gathered on first use; complete once the chunk material is there.
    const FlameLightInputs& light();
    bool light_complete();

private:
    std::optional<FlameLightInputs> light_;
    bool complete_ = false;
};

// None while there is no render store, material table or fire quality to build with.
std::optional<ImpostorContext> impostor_context(engine::World& world);

void upsert_impostor(ImpostorSet& set, ImpostorContext& ctx, std::uint64_t key, ImpostorDesc desc);
void retire_impostor(ImpostorSet& set, ImpostorContext& ctx, std::uint64_t key);
void clear_impostors(ImpostorSet& set, ImpostorContext& ctx);
void tick_impostor_fades(ImpostorSet& set, ImpostorContext& ctx);
// Every frame: shows ready builds; once a second (or at once when inputs were missing or the
// light clock changed) brings the materials up to the lean and the light inputs.
void refresh_impostors(ImpostorSet& set, ImpostorContext& ctx);
// Builds every entry again from its current descriptor (the fire detail changed).
void rebuild_impostors(ImpostorSet& set, ImpostorContext& ctx);
// The entries whose current descriptor is alive (not fading out).
std::uint32_t live_impostors(const ImpostorSet& set);

}  // namespace client::fire
