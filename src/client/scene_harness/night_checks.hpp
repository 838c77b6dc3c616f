#pragma once
// The night and day sky checks: stars counted as sharp local maxima of luma high in the sky,
// the moon's disc where the sun's opposite puts it, the smoothness of the sky just above the
// horizon, moonlit grey stone that must read blue rather than red, and the clear-night star
// count against the run with the clouds off. Each logs its measurement whether it passes or
// fails; the expectations come from the bounds, the moon's place and the scene's blocks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/clouds/maps.hpp"
#include "client/clouds/sampling.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t NIGHT_MIN_STARS = 50;
inline constexpr double STAR_CONTRAST = 20.0 / 255.0;
inline constexpr float STAR_MIN_SINE = 0.1391731f;       // 8 degrees up
inline constexpr float SKY_STEP_LO_SINE = 0.017452406f;  // 1 degree
inline constexpr float SKY_STEP_HI_SINE = 0.25881904f;   // 15 degrees
inline constexpr float MOON_RADIUS_RAD = 0.00465421f;
inline constexpr double MOON_PEAK_MIN = 200.0 / 255.0;
inline constexpr double SKY_STEP_MAX = 4.0 / 255.0;
inline constexpr std::uint64_t GREY_MIN_SAMPLES = 400;
inline constexpr float NIGHT_BAND_HI_SINE = 0.207912f;  // 12 degrees
inline constexpr std::uint64_t NIGHT_BAND_MIN_COLUMNS = 32;
inline constexpr double NIGHT_BAND_STEP_MAX = 4.0 / 255.0;

// Whether pixel (x, y) may hold a counted star, asked only of pixels at least 8 degrees up.
using StarMask = std::function<bool(std::uint32_t x, std::uint32_t y)>;

// Pixels 8 degrees or more above the horizon (and within the mask) whose luma tops the earlier
// neighbours, matches or tops the later ones, and stands 20/255 over the ring two pixels out.
std::uint64_t count_star_maxima(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                glm::quat rotation, const StarMask& mask = {});

// The stars whose direction, seen through a second view, rises at least `min_sine`.
struct SecondView {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t width = 0, height = 0;
    float min_sine = 0.0f;
};
std::uint64_t star_maxima_above(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                glm::quat rotation, const SecondView& view);

// The cloud column the CPU model puts at each tile's centre ray; absent tiles lie too low.
struct CloudTile {
    bool present = false;
    std::array<double, 3> kinds{};  // sheet, cumulus, wisp
    double sum() const { return (kinds[1] + kinds[0]) + kinds[2]; }
};
struct CloudTileGrid {
    std::vector<CloudTile> tiles;  // row-major
    std::uint32_t width = 0, height = 0, tile = 1;
    std::uint32_t columns() const { return (width + tile - 1) / tile; }
    const CloudTile* tile_of(std::uint32_t x, std::uint32_t y) const;
};
// The stars that lie in present tiles holding almost no cloud (sum under 0.2).
std::uint64_t star_maxima_in_gaps(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                  glm::quat rotation, const CloudTileGrid& grid);

// The moon stands opposite the sun: azimuth + 180, minus the elevation.
glm::vec3 moon_direction(float sun_azimuth_deg, float sun_elevation_deg);

// Brightest luma and pixel count of the disc the moon (plus two pixel heights) covers.
struct MoonDisc {
    double peak = 0.0;
    std::uint64_t pixels = 0;
};
MoonDisc moon_disc(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, glm::quat rotation,
                   glm::vec3 moon);

// The median over the columns of each column's largest row-to-row step of the five-pixel
// median luma between 1 and 15 degrees up.
double sky_step(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, glm::quat rotation);

// The scene world as the moonlit grey test reads it: blocks, and the mean linear albedo of each
// texture layer (may be empty).
struct NightWorld {
    const game::mirror::ClientWorld* world = nullptr;
    std::span<const std::array<float, 3>> layer_albedo;
};

// Albedo-normalised linear red and blue of lit grey stone faces that see the moon.
struct MoonlitGrey {
    double red = 0.0, blue = 0.0;
    std::uint64_t samples = 0;
};
MoonlitGrey moonlit_grey(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                         const CaptureCamera& camera, glm::vec3 moon, const NightWorld& world);

// "overview" (no stars), "night" (stars and moonlit grey) and "night-moon" (stars, the moon
// disc and the sky step); none for any other scene.
std::optional<std::string> night_sky_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                            float sun_azimuth_deg, float sun_elevation_deg, const NightWorld& world);

// The largest distance of a column's luma from the least-squares parabola through the columns;
// none for fewer than 3 columns or a singular fit.
std::optional<double> band_fit_residual(std::span<const std::pair<std::uint32_t, double>> samples);
// The band's verdict from its column count and residual.
std::optional<std::string> night_band_verdict(std::uint64_t columns, std::optional<double> residual);
// The clear-night count within a tenth of the clouds-off count.
std::optional<std::string> clear_night_verdict(std::uint64_t stars, std::uint64_t reference);

// What the night checks read of the run's cloud state.
struct NightCloudInputs {
    std::optional<float> cover_override;
    bool clouds_drawn = true;
    bool blocky = false;  // the cloud style
};

// Debug form of an f64: integral values keep their ".0", NaN is "NaN".
std::string f64_debug(double v);

// The CPU cloud field of a seed; a cover replaces its cover map by that one uniform value.
clouds::CloudMaps cloud_cover_field(std::uint32_t seed, std::optional<float> cover);
// The cloud column (metres of cover through the 200..225 m layer, 2048 m at most) along the
// centre ray of each t x t tile; tiles whose centre lies under the minimum elevation are absent.
CloudTileGrid cloud_kinds_cover(const clouds::CloudMaps& field, double time_s, const CaptureCamera& camera,
                                std::uint32_t width, std::uint32_t height, std::uint32_t tile, float min_elevation_deg,
                                clouds::CoverSampling sampling);
// The centre pixel ids (x + y W) of the present tiles whose sum passes, in tile order.
std::vector<std::uint64_t> cloud_kinds_collect(const CloudTileGrid& grid, const std::function<bool(double)>& keep);
// (count, mean luma x 255) of the listed pixels.
std::pair<std::uint64_t, double> mean_luma_at(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ids);

// The reference capture of another run, the file of the capture's name in the variant's folder
// beside the capture's (out/night-moon.png: out-noclouds/night-moon.png), where a run of all
// scenes writes its reference runs; or the capture itself with the note that says why not.
struct ReferenceCapture {
    std::vector<std::uint8_t> pixels;
    std::optional<std::string> note;
};
ReferenceCapture load_reference_capture(const std::filesystem::path& capture_path, std::span<const std::uint8_t> image,
                                        std::uint32_t width, std::uint32_t height, std::string_view variant);

// "night-moon" and "night-starlit": the horizon band just above the horizon must be smooth
// across the open-sky columns, and a clear night with the clouds on must show the stars of
// the run with them off.
std::optional<std::string> night_band_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                             std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                             const game::mirror::ClientWorld& world,
                                             const std::filesystem::path& capture_path, const NightCloudInputs& clouds);

// The measures of the starlit gap test and its verdict: thick cloud must read darker than the
// gaps, and the gaps must show at least half the stars of the clouds-off run.
struct Starlit {
    std::uint64_t cloud_pixels = 0;
    double cloud_luma = 0.0;  // x 255
    std::uint64_t gap_pixels = 0;
    double gap_luma = 0.0;  // x 255
    std::uint64_t stars = 0, reference = 0;
};
std::string starlit_text(const Starlit& s);
std::optional<std::string> starlit_verdict(const Starlit& s, const std::optional<std::string>& reference_note);
// "night-starlit" under its clouds (the clear-sky run passes at once): the CPU model's thick
// cloud and gaps in the view, the stars in the gaps of this capture and of the clouds-off one.
std::optional<std::string> night_starlit_check(std::string_view scene, std::span<const std::uint8_t> image,
                                               std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                               const std::filesystem::path& capture_path,
                                               const NightCloudInputs& clouds);

}  // namespace client::scene_harness
