#pragma once
// The far storm towers and rain shafts on screen: each lit view draws them in one instanced draw
// into a texture of a fraction of its size, after its opaque surfaces, and lays that over the
// places where nothing was drawn, lit like the clouds.
#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "client/weather/far_towers.hpp"
#include "engine/app.hpp"

namespace client::weather::far {

inline constexpr std::uint32_t FAR_RECORD_BYTES = 5280;
inline constexpr std::uint32_t FAR_VERTICES = 36;  // a box a tower, a shaft, or the cover band
inline constexpr std::string_view FAR_PIPELINE = "weather/far";
inline constexpr std::string_view FAR_COMPOSITE_PIPELINE = "weather/far_composite";
// The render nodes of the composite: under 200 m, and from 200 m up.
inline constexpr std::string_view FAR_COMPOSITE_NODE = "weather_far_composite";
inline constexpr std::string_view FAR_COMPOSITE_ABOVE_NODE = "weather_far_composite_above";

// Resource: the cloud lighting the storms share, as the clouds' parameters have it (their key
// light's direction and colour, the sky's ambient light, and the rain streak of their fine
// wind). All zero until the clouds have their first maps, and then nothing is drawn.
struct FarLight {
    glm::vec4 light_dir{0.0f};
    glm::vec4 light_color{0.0f};
    glm::vec4 sky_ambient{0.0f};
    float streak = 0.0f;
    friend bool operator==(const FarLight&, const FarLight&) = default;
};

struct FarView {
    glm::mat4 projection{1.0f};
    glm::mat3 rotation{1.0f};  // the camera's world rotation
    glm::dvec3 camera{0.0};
    float exposure = 1.0f;
};

// One view's 5280-byte uniform record. Positions go relative to the camera in double precision.
std::array<std::uint8_t, FAR_RECORD_BYTES> far_view_record(const FarTowers& towers, const FarLight& light, const FarView& view);

// Nothing to draw: no towers, no shafts and no cover, or no cloud light yet.
bool far_empty(const FarTowers& towers, const FarLight& light);

// The far texture of a view of w x h at this divisor (0 counts as 1): ceil(w / d) x ceil(h / d), at least 1.
glm::uvec2 far_texture_size(std::uint32_t width, std::uint32_t height, std::uint32_t downscale);

// The composite's place among the transparent items by the camera's height: before them all
// (and before the clouds' composite) below 200 m, after them from 200 m on.
float far_composite_key(float camera_y);

// The render side: the copy of FarTowers each frame, the far pass and the composite.
void setup_far_weather_render(engine::App& app);

}  // namespace client::weather::far
