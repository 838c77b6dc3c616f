#pragma once
// What some scenes carry beyond their row, looked up by the scene's name: the cloud field of
// the cloud scenes and the fire clock record of the fire scenes. Static tables, exact names.
#include <cstdint>
#include <optional>
#include <string_view>

namespace client::scene_harness {

struct CloudSetup {
    double time_s = 0.0;
    float cover = 0.0f;
    std::uint32_t seed = 0;
    bool moon = false;  // read by the scene app
    friend bool operator==(const CloudSetup&, const CloudSetup&) = default;
};

// How a fire scene drives the light clock from its settled frames.
struct FireSceneRecord {
    std::string_view name;
    std::uint8_t clock_mode = 0;  // 0, 1 or 2: the phase path
    float first_time_s = 0.0f;
    float start_time_s = 0.0f;
    float final_time_s = 0.0f;
    std::uint8_t advance = 0;  // 1: the last phase moves the clock with the settled frames
    std::uint8_t far_fire = 0;  // 1: the server lists one fire beyond the loaded chunks
};

std::optional<CloudSetup> cloud_setup_for(std::string_view name);
// A reference into the static table, or null.
const FireSceneRecord* fire_scene_for(std::string_view name);

}  // namespace client::scene_harness
