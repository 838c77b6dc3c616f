#pragma once
// The rain occlusion map: for the 64 x 64 block columns around the camera, the height from
// which the sky is open, so that rain stays out of houses, caves and woods. 128 x 128 texels
// of 16-bit signed heights, a block column being 2 x 2 texels, -32768 where no sky heights are
// known. Built on the async compute pool from the light's sky-height tables when the camera
// moved more than 8 blocks, one of the nine tables under the map was replaced or the mirrored
// water of one of their chunk columns changed. Water stops no sky light but does stop rain, so a
// lake's surface is laid over its bed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/light/sky_light.hpp"

namespace client::weather::occlusion {

inline constexpr std::uint32_t SIDE = 128;
inline constexpr std::size_t BYTES = std::size_t{SIDE} * SIDE * 2;
inline constexpr std::int16_t NO_DATA = -32768;
inline constexpr float RECENTRE_BLOCKS = 8.0f;

using SharedTops = std::shared_ptr<const voxel_core::light::ColumnTopTable>;

// Resource. The image never changes; its texels and origin change together.
struct RainOcclusion {
    renderer::TextureId image;
    glm::ivec2 origin{0};  // world block x and z of texel column and row 0
};

// Resource: the sky-height table of a chunk column as the light keeps it (none when it has
// none), given by the app assembly, which holds both the light and the weather.
struct SkyTops {
    std::function<SharedTops(const engine::World&, std::int32_t cx, std::int32_t cz)> table;
};

struct BuiltMap {
    std::vector<std::uint8_t> bytes;
    glm::ivec2 origin{0};
};

// Resource: the build state.
struct Rebuild {
    std::optional<glm::vec2> last;
    glm::ivec2 origin{0};
    glm::ivec2 chunk{0};
    std::array<SharedTops, 9> tops;
    // Water changed in one of the nine chunk columns since the last build took the water: a
    // fluid change leaves the sky-height tables as they were.
    bool water_changed = false;
    std::vector<std::uint8_t> spare;
    engine::Task<BuiltMap> task;
    std::uint64_t builds = 0;
};

// The map's first column and row for a camera at (x, z).
glm::ivec2 map_origin(float x, float z);

inline constexpr std::uint32_t COLUMNS = SIDE / 2;  // block columns along a side of the map

// Where mirrored water stands on the sky height of a block column of the map, the height above
// its top water block; NO_DATA where none does. 64 x 64, row-major from `origin`. Read on the
// main thread, as the mirror is.
std::vector<std::int16_t> water_tops(const game::mirror::ClientWorld& mirror, glm::ivec2 origin, glm::ivec2 chunk,
                                     const std::array<SharedTops, 9>& tables);

// The task's body: the buffer made 32768 bytes and filled from the nine tables around `chunk`,
// raised to `water` where that holds a height (empty: no water anywhere).
BuiltMap build_rain_occlusion_map(std::vector<std::uint8_t> buffer, glm::ivec2 origin, glm::ivec2 chunk,
                                  const std::array<SharedTops, 9>& tables, std::span<const std::int16_t> water = {});

// The image of no data: R16 integer texels, all -32768, read with texelFetch.
renderer::TextureData occlusion_texture_data();

void init_rain_occlusion(engine::World& w);
void rebuild_rain_occlusion(engine::World& w);

}  // namespace client::weather::occlusion
