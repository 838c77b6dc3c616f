#pragma once
// The music: "music/manifest.json" (four instruments, a root sample every 4
// semitones of each range), the root WAVs and "music/scores.json" (pieces for
// every mood that pass the score checks with those roots).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

struct MusicRoot {
    std::string_view instrument;  // piano, strings, bells, pad
    std::uint8_t midi = 0;
    std::string path;  // relative to the "music" folder
};

std::vector<MusicRoot> music_roots();

inline constexpr std::size_t PIECES_PER_MOOD = 3;

base::Status generate_music(const Output& out, std::size_t workers);

}  // namespace tools::asset_gen
