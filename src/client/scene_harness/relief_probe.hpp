#pragma once
// The overlook scenes' relief probe. A stepper holds the far relief off until the world has
// settled for the run's base settle frames, shoots that view in memory (the relief-off
// reference), lets the relief come back and, four frames before the capture, reads the relief
// map and its heights back from the GPU. The check receives every captured view: the first is
// kept as the reference, and the capture is measured against it (the far tiles' contrast with and
// without relief, the cascade-end seam) and the read-back map against its CPU reference at 64
// texels around the camera; a broken bound ends the run with status 3 under the label E242.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/lod/relief_reference.hpp"
#include "client/scene_harness/relief_checks.hpp"
#include "engine/app.hpp"
#include "renderer/image/png.hpp"

namespace client::lod {
struct ReliefReadbackSlot;
}

namespace client::scene_harness {

inline constexpr std::uint32_t RELIEF_EXTRA_FRAMES = 36;
inline constexpr std::uint32_t RELIEF_READBACK_LEAD = 4;

// Resource of the two overlook scenes.
struct ReliefProbe {
    std::optional<std::vector<std::uint8_t>> off_shot;  // RGBA8, the capture's size
    std::optional<std::vector<std::uint16_t>> heights;  // one a relief texel, S x S
    std::optional<std::vector<std::uint8_t>> relief;    // sun and sky bytes a texel, 2 S x S
    std::string scene;
    std::uint32_t required = 0;  // settled frames before the reference shot
    std::uint32_t settled = 0;
    bool reference_pending = true;
    bool relief_back = false;  // the relief fields handed back to the relief system after the reference
    std::shared_ptr<lod::ReliefReadbackSlot> heights_slot, relief_slot;  // read-backs on their way
};

// What the stepper does on a frame with this settled count.
struct ReliefProbeFrame {
    bool relief_off = false;
    bool reference_shot = false;
    bool readbacks = false;
};
ReliefProbeFrame relief_probe_frame(std::string_view scene, std::uint32_t settled, bool reference_pending,
                                    std::uint32_t required);

// Parity of the read-back map against the CPU reference.
enum class ParityState : std::uint8_t { Off, NoReadback, Measured };
struct ReliefParity {
    ParityState state = ParityState::Off;
    std::uint8_t largest = 0;  // largest level difference over the samples
    std::uint64_t shaded = 0;  // samples the GPU shows not fully lit and open
};
inline constexpr std::uint32_t PARITY_SAMPLES = 64;
ReliefParity relief_parity(const lod::ReliefWindow& window, const std::optional<std::vector<std::uint16_t>>& heights,
                           const std::optional<std::vector<std::uint8_t>>& relief, glm::vec3 camera, float sun_azimuth_deg,
                           float sun_elevation_deg);

// The measures the verdict judges, gathered from the two shots.
struct ReliefMeasures {
    std::uint64_t tiles = 0;
    std::optional<double> off, on;
    SeamMeasure seam;
    ReliefParity parity;
};
ReliefMeasures relief_measures(std::span<const std::uint8_t> capture, std::span<const std::uint8_t> off_shot, std::uint32_t width,
                               std::uint32_t height, const CaptureCamera& camera, const TerrainRayWorld& world,
                               const ReliefParity& parity);

struct ReliefVerdict {
    bool error = false;  // the line goes out as an error
    std::string line;
    bool failed = false;  // the run ends with status 3
};
ReliefVerdict relief_verdict(std::string_view scene, const ReliefMeasures& m);

// Everything the check reads beside the captured view.
struct ReliefProbeScene {
    CaptureCamera camera;
    TerrainRayWorld world;
    lod::ReliefWindow window;
    float sun_azimuth_deg = 0.0f, sun_elevation_deg = 0.0f;
};

// One captured view: the first of a pair is kept as the reference (nothing returned), the second
// is judged. An image that is not whole RGBA8 is judged unreadable.
std::optional<ReliefVerdict> relief_probe_check(ReliefProbe& probe, const renderer::image::Rgba8Image& image,
                                                const ReliefProbeScene& scene);

// For "overlook" and "overlook-flat": the relief map at the preset's side, the probe's state, its
// stepper and the companion that collects the read-backs; nothing for any other scene.
void add_relief_probe(engine::App& app, std::string_view scene, std::uint32_t relief_side, bool taa,
                      bool (*settled)(engine::World&));

// Whether settled frame c is drawn for the reference shot (its lead of `lead` frames and itself).
bool relief_probe_draws(const engine::World& w, std::uint32_t c, std::uint32_t lead);

// The reference shot and both read-backs are in, or the run has no probe.
bool relief_probe_ready(const engine::World& w);

// The judged capture through the check, the line logged; true when it ends the run with status 3.
bool relief_probe_judge(engine::World& w, const std::expected<renderer::image::Rgba8Image, std::string>& capture);

}  // namespace client::scene_harness
