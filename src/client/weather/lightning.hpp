#pragma once
// Lightning on the client: each strike the server reports becomes a short glowing bolt (a
// jagged channel drawn as a camera-facing ribbon, gone in 0.2 s) and fills one of two flash
// slots that light the scene through point lights for half a second. A rise of the own
// player's stun flashes the window white, rings and dips the camera.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/weather/far_towers.hpp"
#include "engine/app.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/assets.hpp"
#include "renderer/lit/material.hpp"

namespace client::weather::lightning {

inline constexpr std::size_t CHANNEL_POINTS = 65;
inline constexpr float BOLT_LIFE_S = 0.2f;
inline constexpr float SLOT_LIFE_S = 0.5f;
inline constexpr float FLASH_RANGE_M = 8000.0f;
inline constexpr float SLOT_INTENSITY = 6.0e7f;
// A flood of strikes in one frame spawns this many bolts; the rest still light the slots.
inline constexpr std::size_t BOLTS_PER_FRAME = 16;
inline constexpr std::int32_t WHITE_FLASH_Z = 40;
inline constexpr float RINGING_DB = -6.0f;

struct FlashSlot {
    bool active = false;
    double started = 0.0;
    glm::vec3 position{0.0f};  // the strike's ground point raised by 50 m
    std::uint16_t cell = 0;
    friend bool operator==(const FlashSlot&, const FlashSlot&) = default;
};

// Resource.
struct Lightning {
    std::array<FlashSlot, 2> slots{};
    std::optional<double> stun_flash;  // frame-clock seconds the white flash started
    std::uint32_t ringing_queued = 0;
    std::uint8_t stun_peak = 0;
    std::uint8_t stun_seen = 0;
    std::uint64_t bolts_skipped = 0;  // strikes past the per-frame bolt cap
};

// Component of a bolt entity, which also holds its MeshDraw (own mesh, own material).
struct Bolt {
    double born = 0.0;
};

// Component: light 0 and 1 follow the slots, 2 the far storm light.
struct FlashLight {
    std::uint32_t index = 0;
};

// Marker of the white flash node.
struct WhiteFlash {};

// Resource: the bolt materials of despawned bolts, reused by the next ones, and the material
// every bolt starts from.
struct BoltMaterials {
    std::optional<renderer::Material> prototype;
    std::vector<renderer::MaterialId> free;
};

// SplitMix64's k-th value (k from 1) of seed s.
std::uint64_t splitmix(std::uint64_t s, std::uint64_t k);

// The channel of a strike: 65 points from the jittered crown to the exact ground point; the
// same strike gives the same channel on every client.
std::vector<glm::vec3> strike_channel(const game::mirror::StrikeSeen& strike);

// The camera-facing ribbon of a channel: position and normal per vertex, two vertices a point,
// relative to `origin`, 16-bit indices.
renderer::MeshData build_bolt_channels(std::span<const glm::vec3> points, glm::vec3 camera, glm::vec3 origin);

// The slot a new strike takes: a free one, else the one that started first (slot 0 on a tie).
std::size_t choose_slot(const std::array<FlashSlot, 2>& slots);

// The light factor of a slot at `now`, none once it has gone out.
std::optional<float> slot_factor(const FlashSlot& slot, double now);

// A bolt's material alpha at `age`, none once it is to go.
std::optional<float> bolt_alpha(double age);

// The white flash's alpha `age` seconds after it started.
float white_flash_alpha(double age);

// The stun counter of this frame (none without a single own player): true when a new flash starts.
bool stun_rise(Lightning& l, std::optional<std::uint8_t> stun, double now);

// The camera dip's strength, 0 when there is none.
float dip_factor(const Lightning& l);
// The camera placed for the frame, lowered and rolled by a dip of strength f.
void apply_dip(glm::vec3& translation, glm::quat& rotation, float f);

// The far storm light: the flashing tower within 8 km that is brightest over its squared distance.
struct FarLight {
    glm::vec3 position{0.0f};
    float intensity = 0.0f;
};
std::optional<FarLight> far_storm_light(const far::FarTowers& towers, glm::vec3 camera);

// The bolt material: bright blue-white, unlit, additive, both faces.
renderer::lit::LitMaterial bolt_material();

void spawn_flash_lights(engine::World& w);
void lightning_system(engine::World& w);
void fade_bolts(engine::World& w);
void start_stun_flash(engine::World& w);
void fade_white_flash(engine::World& w);
void drive_flash_lights(engine::World& w);
void stun_camera_dip(engine::World& w);

// Registered by the weather plugin.
void add_lightning_systems(engine::App& app, engine::SystemSet weather_set);

}  // namespace client::weather::lightning
