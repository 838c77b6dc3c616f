#pragma once
// Light shafts: sunlight (or moonlight) scattered in a thin fog box 64 m on a
// side that travels with the camera, ray-marched against the scene depth and
// the light's shadow map after the main passes and added over the lit scene.
// Only where the graphics record asks for them (the high preset).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace client::sky {

inline constexpr const char* SHAFTS_PIPELINE = "sky/shafts";
inline constexpr std::size_t SHAFTS_RECORD_BYTES = 96;

// Marker of the one shaft volume entity.
struct ShaftVolume {};

// The volume's fog while shafts are on.
struct ShaftFog {
    float density = 0.0003912f;
    float absorption = 0.1f;
    float scattering = 0.9f;
    float asymmetry = 0.7f;
    float intensity = 1.0f;
    glm::vec3 colour{1.0f};
    glm::vec3 tint{1.0f};
};

// Component of each game camera: the march handed unchanged to the shader.
struct ShaftsMarch {
    std::uint32_t steps = 12;
    float factor = 8.0f / 3.0f;
};

// Resource, marker: shafts held off (the scene harness's comparison shots).
struct ShaftsHeld {};

// The shafts' brightness for a sun elevation and the land share: (1 + 7 S) m, S the
// smoothstep of (elevation - 6) / 4.
float shafts_intensity(float elevation_deg, float land_share);

// Whether shafts show: not under water, the sun above -1 degree, sky light at the camera, not held.
bool shafts_on(bool under_water, std::optional<float> elevation_deg, std::optional<float> sky_factor, bool held);

// The view's 96-byte record: the volume's inverse transform, the scattered light, extinction,
// asymmetry, and the march.
std::array<std::uint8_t, SHAFTS_RECORD_BYTES> shafts_record(const glm::mat4& volume, const ShaftFog& fog, const ShaftsMarch& march);

// The views' records in one uniform buffer, each at a multiple of the device's uniform offset
// alignment: the stride is 96 rounded up to it. `offsets` follows the records' order.
struct ShaftsUniforms {
    std::size_t stride = SHAFTS_RECORD_BYTES;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> bytes;
};
ShaftsUniforms pack_shafts_records(const std::vector<std::array<std::uint8_t, SHAFTS_RECORD_BYTES>>& records,
                                   std::uint32_t alignment);

struct ShaftsPlugin {
    bool shafts = false;  // the graphics record's switch
    std::string_view name() const { return "client::sky::ShaftsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
