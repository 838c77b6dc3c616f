/*
 * Fixed tables and small formulas behind the mixer's setup: names for the enum values, voices per
 * pool, and the Freeverb room size for a decay time. The functions share no state, and a value
 * outside the enums yields "?" or no pool.
 */
#include "audio/types.hpp"

#include <algorithm>
#include <cmath>

namespace audio {

std::string_view category_name(SoundCategory c) {
    switch (c) {
        case SoundCategory::World: return "World";
        case SoundCategory::Water: return "Water";
        case SoundCategory::Ambience: return "Ambience";
        case SoundCategory::Players: return "Players";
        case SoundCategory::Ui: return "Ui";
        case SoundCategory::Music: return "Music";
    }
    return "?";
}

std::string_view spatial_name(SpatialMode m) {
    switch (m) {
        case SpatialMode::Flat: return "Flat";
        case SpatialMode::Basic: return "Basic";
        case SpatialMode::Hrtf: return "Hrtf";
    }
    return "?";
}

std::optional<std::uint32_t> pool_size(SoundCategory c, SpatialMode m) {
    // Rows: World, Water, Ambience, Players, Ui, Music; columns: plain, spatial.
    static constexpr std::array<std::array<std::uint32_t, 2>, CATEGORY_COUNT> SIZES{{
        {2, 70}, {2, 8}, {4, 8}, {2, 14}, {6, 0}, {24, 0}}};
    const auto row = static_cast<std::size_t>(c);
    // Checked before the table is indexed, as an enum can hold a value cast from any byte.
    if (row >= CATEGORY_COUNT) return std::nullopt;
    switch (m) {
        case SpatialMode::Flat: return SIZES[row][0];
        case SpatialMode::Basic:
            if (SIZES[row][1] == 0) return std::nullopt;
            return SIZES[row][1];
        case SpatialMode::Hrtf:
            // Binaural rendering costs more: its pools are the spatial ones capped at 16.
            if (SIZES[row][1] == 0) return std::nullopt;
            // Gives 16, 8, 8 and 14 voices, the 46 binaural ones counted in TOTAL_VOICES, which
            // must change with the table.
            return std::min<std::uint32_t>(SIZES[row][1], 16);
    }
    return std::nullopt;
}

double room_size_for_decay(double decay_s) {
    // 4.5 s gives (0.9532 - 0.7) / 0.28 = 0.904; 0.15 s falls below 0 and clamps to 0.
    return std::clamp((std::pow(10.0, -0.0937415 / decay_s) - 0.7) / 0.28, 0.0, 1.0);
}

}  // namespace audio
