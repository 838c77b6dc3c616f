#pragma once
// The weather texture: 64 x 64 texels of 500 m around the camera, snapped to
// the 500 m grid, each holding cloud cover, optical depth, rain and storm anvil
// cover in one byte. Built on the async compute pool when the camera moved
// 2 km, the weather step changed or 2 s passed; the clouds read it as their
// cover image.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/assets.hpp"

namespace client::weather::textures {

inline constexpr std::uint32_t SIDE = 64;
inline constexpr float TEXEL_M = 500.0f;
inline constexpr std::size_t BYTES = std::size_t{SIDE} * SIDE * 4;

// Resource. The image handle never changes; its data, origin and tick change together.
struct WeatherTextures {
    renderer::TextureId image;
    glm::vec2 origin{0.0f};  // world x and z of texel (0, 0)'s corner
    std::uint64_t tick = 0;
};

struct BuiltTexture {
    std::vector<std::uint8_t> bytes;
    glm::vec2 origin{0.0f};
    std::uint64_t tick = 0;
};

// Resource: the build state.
struct Rebuild {
    std::vector<std::uint8_t> spare;
    engine::Task<BuiltTexture> task;
    bool built = false;
    glm::vec2 last{0.0f};
    double started = 0.0;
    std::uint32_t step = 0;
};

// The four bytes of a texel.
std::array<std::uint8_t, 4> texel_bytes(float cover, float tau, float rain, float anvil);
// The largest storm anvil cover over the storm cells of the tick's step at (x, z), without the grid's.
float anvil_cover(const game::mirror::WeatherView& view, float x, float z, std::uint64_t tick);
// The corner of the texture around a camera at (x, z).
glm::vec2 texture_origin(float x, float z);
// The task's body: the buffer resized to 16384 bytes and filled.
BuiltTexture build_weather_texture(std::vector<std::uint8_t> buffer, const game::mirror::WeatherView& view,
                                   std::uint64_t tick, glm::vec2 origin);

// The zeroed 64 x 64 RGBA8 image, linear filters, clamped.
renderer::TextureData weather_texture_data();
renderer::SamplerDesc weather_texture_sampler();

void create_weather_textures(engine::World& w);
void rebuild_weather_textures(engine::World& w);

// Registered by the weather plugin.
void add_weather_texture_systems(engine::App& app);

}  // namespace client::weather::textures
