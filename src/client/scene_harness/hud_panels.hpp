#pragma once
// The checks of the two HUD-over-world scenes: "hud" wants the admin panel, the chat and the
// hotbar drawn (their pixels vary) each under a band of clear sky, and "ui-hud-stress" wants
// the support view to colour a pillar redder than the deck it carries, over blue ground. Also
// the stress structure itself (a pillar under a two-block deck) and the world-point probe the
// support check samples with.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/scene_camera.hpp"
#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

// A panel's pixels, ends exclusive.
struct PanelRect {
    std::string name;  // "admin", "chat" or "hotbar"
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// A HUD panel's node as laid out: its size and the global position of its centre, in pixels
// of the capture.
struct PanelNode {
    std::string_view name;
    glm::vec2 size{0.0f};
    glm::vec2 centre{0.0f};
};

// The hotbar, admin-panel and chat nodes of the UI, in entity order.
std::vector<PanelNode> hud_panel_nodes(engine::World& world);

// Corners rounded half away from zero, held at 0 and below, ordered.
PanelRect hud_panel_rect(const PanelNode& node);

// Population standard deviation of luma (0..1) over whole pixels; 0 for none.
double luma_std_dev(std::span<const std::uint8_t> pixels);

// Each panel's pixels must vary and the 64-row band from 80 to 16 rows above it must not.
std::expected<void, std::string> hud_panel_lumas(std::span<const std::uint8_t> image, std::uint32_t width,
                                                 std::uint32_t height, const std::vector<PanelRect>& panels);

// The rectangles of the nodes, sorted by name, then `hud_panel_lumas`.
std::expected<void, std::string> hud_panels_check(std::span<const PanelNode> nodes, std::span<const std::uint8_t> image,
                                                  std::uint32_t width, std::uint32_t height);

struct ColourSample {
    float r = 0.0f, g = 0.0f, b = 0.0f;  // 0..255
};

// The mean colour of the 5 x 5 pixels round the pixel a world point projects to through the
// capture camera (60 degrees vertical, -Z forward); a point behind the camera or within two
// pixels of the border is refused.
std::expected<ColourSample, std::string> probe_world_point(std::span<const std::uint8_t> image, std::uint32_t width,
                                                           std::uint32_t height, const CameraTransform& camera,
                                                           glm::vec3 point);

// The pillar samples one block face after another, y = 65 .. 70, stopping at the first that
// fails (its text kept).
class PillarProbe {
public:
    PillarProbe(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                const CameraTransform& camera)
        : image_(image), width_(width), height_(height), camera_(camera) {}
    std::optional<ColourSample> next();
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::span<const std::uint8_t> image_;
    std::uint32_t width_, height_;
    CameraTransform camera_;
    std::int32_t y_ = 65, last_ = 70;
    bool finished_ = false;
    std::optional<std::string> failure_;
};

// Pillar redness (largest R - B) above every deck sample's, and blue ground beside it.
std::expected<void, std::string> support_probe_check(std::span<const std::uint8_t> image, std::uint32_t width,
                                                     std::uint32_t height, const CameraTransform& camera);

// The stress structure's cells, each with block 1: the pillar (16, 65..70, -14), then the deck
// y 71..72, z -16..-12, x 0..32, x fastest. 336 in all.
class StressFixtureBlocks {
public:
    std::optional<std::pair<voxel_core::BlockPos, std::uint16_t>> next();
    // Exact: both bounds are the count left.
    std::pair<std::uint64_t, std::optional<std::uint64_t>> size_hint() const;

private:
    std::uint32_t index_ = 0;
};
inline constexpr std::uint32_t STRESS_FIXTURE_CELLS = 336;

}  // namespace client::scene_harness
