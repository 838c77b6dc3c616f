#pragma once
// Far storm towers and rain shafts: each frame the nearest storm cells of the weather view
// become at most 16 towers (columns with an anvil on mature cells) and 16 shafts, moved along
// their drift and blended between the two steps, each tower with the glow of its lightning,
// which every client sees at the same weather time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/app.hpp"
#include "game/mirror/weather_view.hpp"

namespace client::visuals {
struct GraphicsSettings;
}

namespace client::weather::far {

inline constexpr std::size_t MAX_FAR = 16;
inline constexpr std::size_t CANDIDATES = 32;
inline constexpr std::size_t MASK_WORDS = 1024;

// Resource: how many towers and shafts are kept, and the far texture's divisor.
struct FarQuality {
    std::uint32_t max_far = 12;
    std::uint32_t downscale = 4;
    friend bool operator==(const FarQuality&, const FarQuality&) = default;
};
// The pair of a graphics tier (0 low, 1 medium, 2 high).
FarQuality far_quality_row(std::uint32_t tier);
// The far-storm section of a graphics record (a custom record carries its base level's).
FarQuality far_quality_of(const visuals::GraphicsSettings& g);
// System: FarQuality from the graphics record's far-storm section, as FollowRainQuality does.
struct FollowFarQuality {
    bool own = true;
    void operator()(engine::World& w) const;
};

struct FarTower {
    double x = 0.0, z = 0.0;
    double anvil_x = 0.0, anvil_z = 0.0;
    float base_radius = 0.0f;
    float top = 0.0f;
    float anvil_radius = 0.0f;
    float anvil_depth = 0.0f;
    float fade = 0.0f;
    float glow = 0.0f;
    std::uint16_t id = 0;
    friend bool operator==(const FarTower&, const FarTower&) = default;
};

struct FarShaft {
    double x = 0.0, z = 0.0;
    float radius = 0.0f;
    float amount = 0.0f;
    std::uint16_t id = 0;
    friend bool operator==(const FarShaft&, const FarShaft&) = default;
};

// Resource: the chosen towers and shafts, farthest first, and the weather texture's cover.
struct FarTowers {
    std::array<FarTower, MAX_FAR> towers{};
    std::array<FarShaft, MAX_FAR> shafts{};
    std::array<std::uint32_t, MASK_WORDS> field_mask{};
    std::array<float, 2> field_origin{};
    std::uint32_t tower_count = 0;
    std::uint32_t shaft_count = 0;
    std::uint32_t downscale = 4;
    float clock = 0.0f;
    bool field_present = false;
    friend bool operator==(const FarTowers&, const FarTowers&) = default;
};

using Cell = ::weather::PackedStorm;

std::optional<FarTower> far_tower_from_cell(const Cell& cell, const Cell* twin, bool has_next, std::uint32_t t);
std::optional<FarShaft> far_shaft_from_cell(const Cell& cell, const Cell* twin, bool has_next, std::uint32_t t, double cx,
                                            double cz);
// The flash offsets (seconds) of a cell inside the 10 s window W, at most 16.
std::vector<float> flash_times(const Cell& cell, std::uint64_t window);
float tower_flash_glow(const Cell& cell, double seconds);
// The cover bytes of the 64 x 64 weather texture, four texels a word, the first in the low byte.
std::array<std::uint32_t, MASK_WORDS> pack_field_mask(std::span<const std::uint8_t> bytes);

// The frame's towers and shafts around the camera at (cx, cz) at weather tick `tick`.
void choose_far(FarTowers& out, const game::mirror::WeatherView& view, std::uint64_t tick, double cx, double cz,
                std::uint32_t max_far);

// Both switches: the weather's and the storm towers'.
bool storm_towers_enabled(const engine::World& w);

void far_towers_system(engine::World& w);

void add_far_tower_systems(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample);

}  // namespace client::weather::far
