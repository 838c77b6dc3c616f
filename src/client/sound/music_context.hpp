#pragma once
// What the music reads of the game and of its settings.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/sound/commands.hpp"

namespace client::sound::music {

enum class MusicFrequency : std::uint8_t { Off = 0, Rare = 1, Default = 2, Frequent = 3 };
std::string_view frequency_name(MusicFrequency f);
std::optional<MusicFrequency> frequency_from(std::string_view s);

enum class MusicScreen : std::uint8_t { Menu = 0, Loading = 1, Playing = 2 };

// Resource.
struct MusicSettings {
    std::optional<double> first_s;
    float volume = 1.0F;
    MusicFrequency frequency = MusicFrequency::Default;
};

// Resource: the game as the director and the player see it.
struct MusicContext {
    float sun_elevation = 90.0F;
    float duck_db = 0.0F;
    Vec3 listener{};
    std::uint32_t destruction_count = 0;
    bool destruction = false;
    bool destruction_big = false;
    MusicScreen screen = MusicScreen::Playing;
    bool cave = false;
    bool underwater = false;
    bool building = false;
    friend bool operator==(const MusicContext&, const MusicContext&) = default;
};

}  // namespace client::sound::music
