#pragma once
// The music, as the sound plugin adds it to every app with sound:
//
//   app.add_plugin(client::sound::music::MusicPlugin{folder, options});
//
// It loads the music bank once the sound bank is in, fills the music's context each frame,
// runs the director and the player between the sound sources and the voices, keeps the music
// bus gain, and writes "music stats: ..." at exit.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "client/sound/music_context.hpp"
#include "engine/app.hpp"

namespace client::sound::music {

// The command line's music options and the settings file's music section.
struct MusicOptions {
    std::optional<double> first_s;
    std::optional<float> volume;
    std::optional<MusicFrequency> frequency;
    std::optional<base::json::Value> section;  // the "music" section of settings.json, when there is one
    friend bool operator==(const MusicOptions&, const MusicOptions&) = default;
};

// The settings from the section and the options over it; the notes of a bad section in `warning`.
MusicSettings music_settings_from(const MusicOptions& o, std::string* warning);

// Resource.
struct MusicStats {
    std::array<std::uint32_t, 4096> cost_us{};
    std::uint64_t max_us = 0;
    double active_s = 0.0;
    std::uint8_t reported = 0;
};
// The 99th percentile of the cost, or none without a sample.
std::optional<std::uint64_t> music_us_p99(const MusicStats& s);

// Resource.
struct MusicSpan {
    std::optional<double> last_clock;
    std::optional<std::chrono::steady_clock::time_point> started;
    bool was_playing = false;
};

struct MusicPlugin {
    std::filesystem::path folder;
    MusicOptions options;
    std::string_view name() const { return "client::sound::music::MusicPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sound::music
