#pragma once
// The sound options of the command line: the output mode, volume, dynamics, mute, the sound
// log and the music choices, and how the interactive game lays them over its saved section.
#include <expected>
#include <optional>
#include <string>

#include "client/shell/settings_sections.hpp"
#include "client/sound/plugin.hpp"
#include "game/cli.hpp"

namespace client::app {

inline constexpr double MUSIC_FIRST_S_MAX = 600.0;

// None for "--audio off" (no sound is built, the log path is dropped); else the options, or
// the one-line message that ends the run. Every value is checked, "off" or not.
std::expected<std::optional<sound::SoundOptions>, std::string> read_audio_options(const game::cli::ParsedArgs& args);

// The offline app's: `read_audio_options`, its error ending the run with status 2.
std::optional<sound::SoundOptions> offline_audio_options(const game::cli::ParsedArgs& args);

// "--sound-log" beside "--audio off" writes no file, as no sound is built; the run says so on
// standard error rather than ending well with the log it was asked for silently missing.
void warn_of_unwritten_sound_log(const game::cli::ParsedArgs& args);

// The saved section under the command line: each of --volume, --audio and --dynamics left
// out takes its saved value (the master level; headphones or mono; the dynamics).
sound::SoundOptions read_audio_option_values(const shell::AudioSettings& saved, sound::SoundOptions options,
                                             const game::cli::ParsedArgs& args);

}  // namespace client::app
