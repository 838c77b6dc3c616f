#pragma once
// The night sky: a fixed star field made once from a fixed seed, so that
// every run and every machine shows the same sky, and the fades that bring the
// stars and the moon's disk in as the sun sinks and out under heavy cloud.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "base/hash.hpp"
#include "renderer/assets.hpp"

namespace client::sky {

inline constexpr std::uint64_t STAR_SEED = 0x5747415253454544ull;
inline constexpr std::size_t RANDOM_STARS = 9108;
inline constexpr std::size_t STAR_COUNT = RANDOM_STARS + 2;
inline constexpr float STAR_HALF_ANGLE = 0.00072692975f;  // 2.5 minutes of arc

// Direction (unit, y up) and brightness.
struct StarRecord {
    glm::vec3 direction{0.0f};
    float brightness = 0.0f;
    friend bool operator==(const StarRecord&, const StarRecord&) = default;
};

// The generator's next output, its top 24 bits as a float in [0, 1).
float star_unit(base::SplitMix64& rng);

std::vector<StarRecord> generate_stars();

// Two unit vectors spanning the plane at right angles to n, without branches (n must be unit).
std::array<glm::vec3, 2> star_basis(const glm::vec3& n);

// Four corners a star, position (3 floats), normal (3) and colour (4): 40 bytes a vertex.
inline constexpr std::uint32_t STAR_VERTEX_BYTES = 40;
renderer::MeshData build_star_mesh(const std::vector<StarRecord>& stars, float radius);

// The star sphere sits inside the far plane of the far terrain.
inline float star_sphere_radius(std::uint16_t horizon_m) { return 0.95f * (static_cast<float>(horizon_m) + 1024.0f); }

float smoothstep01(float x);
// 0 with the sun at -6 degrees and above, 1 at -12 and below.
float night_share(float elevation_deg);
// Heavy cloud hides the night sky; a cloud override (or no cover at all) leaves it.
float cloud_fade(std::optional<float> cover, bool cloud_override);
// The moon's disk fades in while the sun sinks from -1 to -6 degrees.
float moon_disk_intensity(float elevation_deg, float fade);

// The star material's uniform: brightness, height fade, camera height, 0.
glm::vec4 star_uniform(float elevation_deg, float fade, std::optional<float> camera_y);

}  // namespace client::sky
