#pragma once
// The scene table: every fixed view the harness captures, one constant row each (name, sun,
// eye, target, fixture world), the rows reachable by name only, the fixture kinds with their
// display names, where the ground of a fixture world lies without generating it, and the
// crater cells of the blast fixture. Constant data and pure functions, read from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

// The world a scene is set in: the kind byte and a variant byte that only kinds 15 (light
// worlds) and 17 (fire worlds) read.
struct WorldFixture {
    std::uint8_t kind = 0;
    std::uint8_t variant = 0;

    // Kind in bits 0..7, variant in bits 8..15.
    constexpr std::uint32_t word() const { return std::uint32_t{kind} | (std::uint32_t{variant} << 8); }
    friend constexpr bool operator==(WorldFixture, WorldFixture) = default;
};

inline constexpr std::uint8_t FIXTURE_KIND_COUNT = 18;
inline constexpr std::uint8_t FIXTURE_V5_RELATIVE = 4;
inline constexpr std::uint8_t FIXTURE_V5_ABSOLUTE = 5;
inline constexpr std::uint8_t FIXTURE_FLAT = 6;
inline constexpr std::uint8_t FIXTURE_BLAST = 12;
inline constexpr std::uint8_t FIXTURE_LIGHT = 15;
inline constexpr std::uint8_t FIXTURE_FIRE = 17;

// Eye and target y are heights over the ground of their own column, except for kind 5 and the
// "cloud-world-" rows (absolute); kind 4 also reads x and z from the spawn point.
struct SceneRow {
    std::string_view name;
    float sun_azimuth_deg = 0.0f;
    float sun_elevation_deg = 0.0f;
    glm::vec3 eye{0.0f};
    glm::vec3 target{0.0f};
    WorldFixture fixture;
};

// A row with the cloud field it is shown under.
struct CloudWorldRow {
    SceneRow row;
    double cloud_time_s = 0.0;
    float cloud_cover = 0.0f;
    std::uint32_t cloud_seed = 0;
    bool moon = false;
};

inline constexpr std::size_t SCENE_COUNT = 123;

// The 123 rows in the order `--scene all` runs them.
std::span<const SceneRow, SCENE_COUNT> scene_table();
// Reachable by name only: three plain rows and fifteen cloud-world rows.
std::span<const SceneRow> by_name_rows();
std::span<const CloudWorldRow> cloud_world_rows();

struct FoundScene {
    const SceneRow* row = nullptr;
    const CloudWorldRow* cloud = nullptr;  // set for the cloud-world rows only
};
// Exact, case-sensitive: the table first, then the by-name rows.
std::optional<FoundScene> scene_row_by_name(std::string_view name);

// The table's names in order, joined by ", ".
std::string scene_names_joined();
// The refusal of a name `scene_row_by_name` does not find.
std::string unknown_scene_text(std::string_view name);

// The fixture's display name (kinds 15 and 17 by their variant); empty for an unknown pair.
std::string_view fixture_name(WorldFixture fixture);

// The y of the highest solid block of column (x, z) of the fixture world of `kind`; kinds 7
// and 8 ignore the seed. A kind outside 0..17 is a fatal error.
std::int32_t fixture_column_top(std::uint8_t kind, std::uint64_t seed, std::int32_t x, std::int32_t z);

// The seven terrain-v5 spot views ("v5-coast" is not one).
bool scene_is_v5_spot(std::string_view name);

// The cells of one layer of the blast crater, z outer and x inner, both ascending: every
// cell whose centre lies strictly within 3.6 blocks of (2.5, 65, -7.5). Nothing above y 64.
class BlastCells {
public:
    explicit BlastCells(std::int32_t y);
    std::optional<voxel_core::BlockPos> next();

private:
    std::int32_t y_;
    std::int32_t x_ = -2, z_ = -12;
};

}  // namespace client::scene_harness
