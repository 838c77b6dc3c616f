#pragma once
// A few real point lights, with cube shadows, at the flickering light sources
// (fire and torch cells of 4 x 4 x 4 blocks) nearest the camera: every tenth of
// a second at most, when the camera moved over a block or the emitters around
// it changed, the N + 2 nearest cells within 24 blocks are listed; a cell takes
// a free slot while among the N nearest and keeps it while among the N + 2.
// Lights fade over half a second, flicker and sway. N is the graphics
// record's pool size: 4 on the high preset, else 0 (no lights).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/light/light_pages.hpp"
#include "engine/app.hpp"

namespace client::light {

inline constexpr float POOL_REACH2 = 576.0f;  // 24 blocks
inline constexpr float POOL_REBUILD_SECONDS = 0.1f;
inline constexpr float POOL_INTENSITY = 4.3982296f;

struct PoolLight {
    std::uint64_t index = 0;
};
// Resource: while it exists every pool light is held dark.
struct PoolHeld {};

struct PoolCandidate {
    glm::vec4 color{1.0f};
    glm::ivec3 cell{0};
    float dist2 = 0.0f;
    glm::vec3 position{0.0f};
    float intensity = 0.0f;
};

struct PoolSlot {
    std::optional<PoolCandidate> light;
    float level = 0.0f;
    bool wanted = false;
};

// Resource.
struct PoolState {
    std::vector<PoolSlot> slots;
    std::vector<PoolCandidate> candidates;
    bool has_last = false;
    glm::vec3 last_camera{0.0f};
    std::array<std::optional<std::uint32_t>, 27> last_stamps{};
    std::optional<std::uint32_t> last_resets;
    float since_rebuild = POOL_REBUILD_SECONDS;
};

// Ascending distance, then cell x, y, z.
bool pool_order(const PoolCandidate& a, const PoolCandidate& b);

struct PoolFrame {
    float dt = 0.0f;
    float flicker_time = 0.0f;
    std::optional<glm::vec3> camera;
    bool held = false;
    float sway = 0.08f;
};
struct PoolOutput {
    bool visible = false;
    glm::vec3 translation{0.0f};
    glm::vec4 color{1.0f};
    float intensity = 0.0f;
};
// One run over the light records; the lights of slots 0..N−1.
std::vector<PoolOutput> run_pool(PoolState& s, const BlockLight& light, const PoolFrame& f);

void choose_pool_lights(engine::World& world);

struct PoolPlugin {
    std::string_view name() const { return "client::light::PoolPlugin"; }
    void build(engine::App& app) const;
    // The size is known once every plugin is built (the visuals give it).
    void finish(engine::App& app) const;
};

}  // namespace client::light
