#pragma once
// The flight scenes' flight: once the scene has settled, the camera flies the path through the
// cloud core frame by frame (counter 0 to 480), the eight labelled frames 60 apart are captured
// beside the scene's own capture as "{stem}-{label}.png", and one JSON file "{stem}-flight.json"
// lists them with the peak they fly through. Then the camera goes back to its still place and the
// run settles and captures as usual.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/cloud_scenes.hpp"
#include "engine/world.hpp"

namespace client::scene_harness {

struct FlightLabel {
    std::uint32_t frame;
    std::string_view label;
};
inline constexpr FlightLabel FLIGHT_LABELS[] = {
    {0, "000-below"},         {60, "060-entering"},     {120, "120-inside"}, {180, "180-inside-side"},
    {240, "240-outside-side"}, {300, "300-climbing"}, {360, "360-above"},  {420, "420-above-side"},
};

// One captured frame of the flight, as the JSON lists it.
struct FlightShot {
    std::uint32_t frame = 0;
    std::string_view label;
    std::filesystem::path file;
    std::uint32_t app_frame = 0;
    glm::vec3 eye{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// Resource of the flight scenes.
struct CloudFlight {
    std::uint32_t started = 0;  // not 0 once the settled scene has set the flight going
    std::uint32_t frame = 0;    // the next frame of the path
    bool finished = false;
    std::vector<FlightShot> shots;
};

std::optional<std::string_view> flight_label(std::uint32_t frame);
// "{stem}-{label}.png" beside the capture, and "{stem}-flight.json".
std::filesystem::path flight_frame_path(const std::filesystem::path& capture, std::string_view label);
std::filesystem::path flight_json_path(const std::filesystem::path& capture);

struct FlightJsonInputs {
    std::string_view scene;
    const CloudPeak* peak = nullptr;
    std::uint32_t cloud_seed = 0;
    double cloud_time_s = 0.0;
    glm::vec3 wind{0.0f};
    std::uint32_t width = 0, height = 0;
    std::span<const FlightShot> shots;
};
// One pretty object: the scene, the cloud seed, time and wind, the core and exit the path flies
// through, and per shot its frame, label, file name, eye and look direction.
std::string flight_json(const FlightJsonInputs& inputs);

// The flight holds the runner's settling and capture while it runs.
bool cloud_flight_running(const engine::World& w);
// Whether the flight's frame just posed lies within `lead` frames before a labelled one (the
// labelled one included), the frames drawn so that each capture has settled like the scene's own.
bool cloud_flight_draws(const CloudFlight& flight, std::uint32_t lead);

// Pre-update, every frame of a flight scene: starts when the settle count is reached, poses the
// camera along the path, asks for the labelled frames' captures; at frame 480 writes the JSON,
// puts the camera back at the run's still camera and hands the run back to settle again.
void world_clouds_check(engine::World& w, engine::Entity camera);

}  // namespace client::scene_harness
