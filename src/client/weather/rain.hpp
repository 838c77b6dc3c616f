#pragma once
// Rain around the camera: what to draw this frame (`RainDraw`, from the weather at the camera,
// the quality tier, the sun and the clouds) and the pass that draws it, one draw of streaks and
// splashes after the scene and before the post chain, kept out of covered places by the
// occlusion map.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace client::visuals {
struct GraphicsSettings;
}

namespace client::weather {
struct Weather;
}

namespace client::weather::rain {

inline constexpr std::uint32_t RAIN_BLOCK_BYTES = 192;
inline constexpr std::string_view RAIN_PIPELINE = "weather/rain";
inline constexpr std::string_view RAIN_HALF_PIPELINE = "weather/rain_half";
inline constexpr std::string_view RAIN_UPSAMPLE_PIPELINE = "weather/rain_upsample";

// Resource: a quality tier's row.
struct RainQuality {
    std::uint32_t drops = 12000;
    float radius = 30.0f;
    std::uint32_t splashes = 300;
    bool half_res = false;
    friend bool operator==(const RainQuality&, const RainQuality&) = default;
};

// The rows of the tiers 0 low, 1 medium, 2 high.
RainQuality rain_quality_row(std::uint32_t tier);
// The tier of a graphics preset's name; "custom" takes its own level (0 low, 2 high, else medium).
std::uint32_t rain_tier_of(std::string_view preset, std::uint32_t custom_level);
// The rain section of a graphics record (a custom record carries its base level's).
RainQuality rain_quality_of(const visuals::GraphicsSettings& g);
// System: RainQuality from the graphics record's rain section when the record is replaced, and
// when it first appears if the plugin chose the row itself (`own`); written only when it differs.
struct FollowRainQuality {
    bool own = true;
    void operator()(engine::World& w) const;
};

// Resource: what the rain pass draws this frame; all zero draws nothing.
struct RainDraw {
    std::uint32_t drops = 0;
    std::uint32_t splashes = 0;
    float fall_speed = 0.0f;  // m/s
    float streak = 0.0f;      // metres fallen in 1/60 s
    glm::vec2 slant{0.0f};    // wind over the fall speed: drift per metre of fall
    float radius = 0.0f;
    glm::vec3 light{0.0f};
    float time = 0.0f;
    bool half_res = false;
};
// Floats compared by equality, so a NaN always differs.
bool same_draw(const RainDraw& a, const RainDraw& b);

// The frame's draw from the rain rate and wind at the camera, the tier, the sun's elevation,
// the cloud cover and optical depth, and the clock's wrapped seconds.
RainDraw rain_draw_of(float rain, const std::optional<glm::vec3>& wind, const RainQuality& q, float sun_elevation_deg,
                      float cover, float tau, float time);

// RainDraw is written only when it changes.
void update_rain_draw(engine::World& w);

// The 192-byte block of one view.
struct RainView {
    glm::mat4 projection{1.0f};  // with its jitter
    glm::mat3 rotation{1.0f};    // the camera's world rotation
    glm::vec3 camera{0.0f};
    float exposure = 1.0f;
    glm::uvec4 viewport{0};  // x, y, width, height
    glm::uvec2 target{0};
    glm::ivec2 occlusion_origin{0};
};
std::array<std::uint8_t, RAIN_BLOCK_BYTES> rain_block(const RainDraw& draw, const RainView& view);

// Registers RainQuality (the preset's row when absent, then the graphics record's), RainDraw,
// update_rain_draw and the pass.
void setup_rain_render(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample);

}  // namespace client::weather::rain
