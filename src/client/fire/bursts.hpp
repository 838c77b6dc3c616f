#pragma once
// Fire bursts: a blast or a small burst among the effect events shows a short
// cloud of sparks, smoke puffs and glowing debris, drawn as one mesh of slot
// cubes that the fire cube shader places from the slot ids and the burst's
// centre, start and class, and a flash of point light. 16 bursts and 4 flashes
// at most, reused oldest first; a burst's entity and material are kept and
// re-pointed for the next burst of its slot.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "client/fire/fire_state.hpp"
#include "client/fire/flame_cubes.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"

namespace client::fire {

inline constexpr std::size_t BURST_POOL = 16, FLASH_POOL = 4;
inline constexpr std::uint32_t BURST_CODE = 40960;  // first UV lane: BURST_CODE + 8 slot + corner
inline constexpr float BURST_LIFE_S = 6.5f;

struct BurstSlot {
    bool active = false;
    std::uint64_t serial = 0;
    glm::vec3 centre{0.0f};
    float start = 0.0f;
    std::uint32_t tag = 0;
    std::uint32_t cube_count = 0;
    std::uint8_t cls = 0;
};

struct BurstEntity {
    std::uint8_t state = 2;  // 2 none, 1 live, 0 parked
    std::uint64_t serial = 0;
    renderer::MaterialId material;
    engine::Entity entity;
};

struct FlashSlot {
    std::uint64_t stamp = 0;
    glm::vec3 centre{0.0f};
    float start = 0.0f;
    std::uint8_t state = 2;  // 0 blast flash, 1 small flash, 2 free
};

struct BurstClassMesh {
    renderer::MeshId mesh;
    std::uint32_t cube_count = 0;
};

// Resource.
struct BurstSlots {
    std::array<BurstSlot, BURST_POOL> slots{};
    std::uint64_t next_serial = 0;
    std::array<BurstEntity, BURST_POOL> entities{};
    std::array<BurstClassMesh, 3> class_meshes{};
    std::array<FlashSlot, FLASH_POOL> flash{};
    std::optional<FireQuality> built_for;  // the quality and switches the class meshes were built for
    bool smoke = true, debris = true;
    std::array<engine::Entity, FLASH_POOL> lights{};
    bool set_up = false;
    std::uint32_t shown_cubes = 0;  // the bursts' share of the fire's cube count
};

// Component of a burst entity: its pool index.
struct BurstMesh {
    std::uint8_t index = 0;
};
// Component of a flash light entity: its flash slot.
struct FlashLight {
    std::uint8_t index = 0;
};

// The class of an effect event: a small burst 1; a blast 2 below power 5, else 3.
std::uint8_t burst_class(std::uint8_t kind, std::uint8_t power);
// The shared mesh of a class: one cube a taking part slot (sparks always, smoke and debris by
// their switches), its corners' UVs (BURST_CODE + 8 j + k, 0).
std::pair<renderer::MeshData, std::uint32_t> build_blast_mesh(std::uint8_t cls, float fraction, bool smoke, bool debris);
// The burst cube budget: u32(min(f^2, 1) N) >> 1, f = clamp(H / 1440, 0.5, 1.5).
std::uint32_t burst_budget(std::uint32_t view_height, std::uint32_t cube_budget);
// Makes room within the budget (oldest first) and stores the burst; its pool index.
std::size_t allocate_burst_slot(BurstSlots& slots, BurstSlot burst, std::uint32_t budget);
// The flash slot an event takes: the first free, else the one of the oldest burst.
std::size_t take_flash_slot(const BurstSlots& slots);
// A flash's light at age a: 6000 (1 - a / d) with d 0.1 s (small) or 0.3 s (blast); none outside.
std::optional<float> flash_intensity(const FlashSlot& f, float age);
// The source record the shader and the slot evaluators read for a burst.
FlameCubeCell burst_source(const BurstSlot& b);

void update_bursts(engine::World& world);
void update_flash_lights(engine::World& world);
void sync_burst_clocks(engine::World& world);

struct BurstsPlugin {
    std::string_view name() const { return "client::fire::BurstsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
