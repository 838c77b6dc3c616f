#pragma once
// The sound effects: "sound/manifest.json" with one slot per sound id and its
// WAV files (16-bit PCM, mono, 48 kHz): three variants of every one-shot, one
// file of every loop.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

inline constexpr std::size_t ONE_SHOT_VARIANTS = 3;

struct SoundSlot {
    std::string_view name;
    std::string_view category;  // world, water, ambience, players, ui
    bool loop = false;
    float gain_db = 0.0f;
    float ref_m = 4.0f;
    float max_m = 96.0f;
    std::vector<std::string> files;  // relative to the "sound" folder
};

// Every sound id in id order, with what the manifest says about it.
std::vector<SoundSlot> sound_slots();

base::Status generate_sounds(const Output& out, std::size_t workers);

}  // namespace tools::asset_gen
