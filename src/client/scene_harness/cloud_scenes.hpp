#pragma once
// The cloud scenes' set-ups: which of them fly or look from a point of the flight through one
// dense cloud core, the search for that core (a dense sample with a clear way out sideways),
// the flight's camera path, the fixed and turning cameras of the motion scenes, and the two
// environment switches of the motion scenes. Pure functions but `add_cloud_scene`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/setups.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// A point inside a dense cloud core and a clear point beside it the camera can leave through.
struct CloudFlightAnchor {
    glm::vec3 core{0.0f};
    glm::vec3 exit{0.0f};
    friend bool operator==(const CloudFlightAnchor&, const CloudFlightAnchor&) = default;
};

// The search's result: the anchor with the densities found there and the radius that found it.
struct CloudPeak {
    CloudFlightAnchor anchor;
    float core_density = 0.0f;
    float exit_density = 0.0f;
    std::uint32_t radius = 0;
    friend bool operator==(const CloudPeak&, const CloudPeak&) = default;
};

// Resource of the flight scenes: the peak their flight was placed by, for the checks.
struct CloudFlightPeak {
    std::uint32_t tag = 0;  // 0: a flight was placed
    CloudPeak peak;
};

enum class CloudViewKind : std::uint8_t { Flight, View };
struct CloudView {
    CloudViewKind kind = CloudViewKind::View;
    std::uint32_t frame = 0;  // the frame of the flight path the still camera stands at
};
// The flight and view scenes; none for every other name.
std::optional<CloudView> cloud_view_of(std::string_view scene);

// The densest sample of density >= 0.25 with a clear side exit (three samples <= 0.03 at one
// distance and the next two along one of eight directions) in a grid of 4 m cells about the
// centre, over heights 206 to 222; radii 48, 96 and 144 are tried in turn. None past 144.
using CloudDensity = std::function<float(glm::dvec3)>;
std::optional<CloudPeak> find_cloud_peak(const CloudDensity& density, glm::vec2 centre);
// The refusal of a seed whose sky has no such core.
std::string no_cloud_core_text(std::uint32_t seed, double time_s);

inline constexpr std::uint32_t FLIGHT_LAST_FRAME = 480;
// The camera at a frame of the flight through the anchor's core: nine keyframes 60 frames apart,
// positions blended linearly and rotations along the shorter arc; past 480 it stays at the last.
CameraTransform cloud_flight_path(const CloudFlightAnchor& anchor, std::uint32_t frame);

// Forward along (sin a cos e, sin e, -cos a cos e), angles in degrees.
glm::quat look_along_angles(float azimuth_deg, float elevation_deg);

// The scene's camera: the row's, or the flight point of the flight and view scenes, or the
// motion scenes' fixed and turning starts. Fails with the refusal when no core is found.
std::expected<CameraTransform, std::string> cloud_scene_camera(const SceneRow& row, std::uint64_t seed,
                                                               const CloudSetup& setup,
                                                               std::optional<CloudPeak>* peak = nullptr);

// Whether the scene keeps the live cover rather than the setting's.
bool cloud_scene_pins_cover(std::string_view scene);

bool is_cloud_motion_scene(std::string_view scene);
// The frame trace's path: the variable's value, read for the style flight only.
std::optional<std::filesystem::path> cloud_frame_trace_path(std::string_view scene, const std::optional<std::string>& value);
// Dithering goes off only for exactly "1", and only in the motion scenes.
bool cloud_no_dither(std::string_view scene, const std::optional<std::string>& value);

// The cloud scene's resources and systems on the app: the clouds themselves, the setting's cover,
// the seed's wind at the setting's time held still, the peak of a flight, and the style flight's
// frame trace. The motion sequence itself needs the scene camera: the scene app adds it.
void add_cloud_scene(engine::App& app, const SceneRow& row, const CloudSetup& setup,
                     const std::optional<CloudPeak>& peak);

}  // namespace client::scene_harness
