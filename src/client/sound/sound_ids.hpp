#pragma once
// The fixed list of sound effect ids. The bank, the voice engine, the sound log
// and every sound source use these numbers and names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace client::sound {

using SoundId = std::uint16_t;

inline constexpr std::size_t SOUND_ID_COUNT = 119;

// Index = sound id.
extern const std::array<std::string_view, SOUND_ID_COUNT> SOUND_NAMES;

// The name of an id; "?" for an id outside the list.
std::string_view sound_name(SoundId id);

std::optional<SoundId> sound_id(std::string_view name);

}  // namespace client::sound
