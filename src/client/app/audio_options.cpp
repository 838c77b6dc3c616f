/*
 * Reads the sound options off the parsed command line into one settings value, stopping at the
 * first bad one with its message. Results have two layers: the outer one holds a value or an
 * error, the inner one is empty when an option was left out or, for the whole set, when sound is
 * off. The offline path ends the run on an error and warns about a log that will not be written.
 * The interactive path starts from the same settings and then fills in saved values for options
 * not given.
 */
#include "client/app/audio_options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "client/app/run_options.hpp"
#include "game/number_text.hpp"

namespace client::app {
namespace {

using game::cli::Choice;
using game::cli::ChoiceRefusal;
using game::cli::ParsedArgs;

enum class Output : std::uint8_t { Off, Speakers, Headphones, Mono };

// The number as parsed, never in exponent form.
std::string shortest_f64(double value) { return game::cli::number_text(value); }

// A level in 0..=1; NaN fails the range.
std::expected<std::optional<float>, std::string> unit_level(const ParsedArgs& args, std::string_view name) {
    // Two checks are needed: `!v` means the text was refused, while an empty `*v` means the option
    // was left out, which is passed on as it is so that the caller picks the default.
    auto v = game::cli::option_f32(args, name);
    if (!v) return std::unexpected(std::move(v.error()));
    // Written as a negated range because each comparison with NaN is false: the plain form `v < 0
    // || v > 1` would let NaN through.
    if (*v && !(**v >= 0.0F && **v <= 1.0F)) {
        return std::unexpected(fmt::format("--{} {}: expected 0..1", name, shortest_f32(**v)));
    }
    return *v;
}

}  // namespace

std::expected<std::optional<sound::SoundOptions>, std::string> read_audio_options(const ParsedArgs& args) {
    static constexpr Choice<Output> OUTPUTS[] = {
        {"off", Output::Off}, {"speakers", Output::Speakers}, {"headphones", Output::Headphones}, {"mono", Output::Mono}};
    static constexpr Choice<bool> DYNAMICS[] = {{"comfortable", false}, {"cinematic", true}};
    using sound::music::MusicFrequency;
    static constexpr Choice<MusicFrequency> FREQUENCIES[] = {{"off", MusicFrequency::Off},
                                                             {"rare", MusicFrequency::Rare},
                                                             {"default", MusicFrequency::Default},
                                                             {"frequent", MusicFrequency::Frequent}};
    auto output = game::cli::option_choice(args, "audio", OUTPUTS, ChoiceRefusal::Expected);
    if (!output) return std::unexpected(std::move(output.error()));
    auto volume = unit_level(args, "volume");
    if (!volume) return std::unexpected(std::move(volume.error()));
    auto log = game::cli::option_string(args, "sound-log");
    if (!log) return std::unexpected(std::move(log.error()));
    auto dynamics = game::cli::option_choice(args, "dynamics", DYNAMICS, ChoiceRefusal::Expected);
    if (!dynamics) return std::unexpected(std::move(dynamics.error()));
    auto music_volume = unit_level(args, "music-volume");
    if (!music_volume) return std::unexpected(std::move(music_volume.error()));
    auto first = game::cli::option_f64(args, "music-first-s");
    if (!first) return std::unexpected(std::move(first.error()));
    // Both ends are allowed: 0 and 600 pass, 600.5 is refused. The negation catches NaN as in
    // `unit_level`.
    if (*first && !(**first >= 0.0 && **first <= MUSIC_FIRST_S_MAX)) {
        return std::unexpected(
            fmt::format("--music-first-s {}: expected 0..{}", shortest_f64(**first), shortest_f64(MUSIC_FIRST_S_MAX)));
    }
    auto frequency = game::cli::option_choice(args, "music", FREQUENCIES, ChoiceRefusal::Expected);
    if (!frequency) return std::unexpected(std::move(frequency.error()));

    const Output mode = output->value_or(Output::Speakers);
    // Comes after all the reads, so `--audio off --volume 2` is still refused for its volume.
    if (mode == Output::Off) return std::optional<sound::SoundOptions>{};
    sound::SoundOptions o;
    o.headphones = mode == Output::Headphones;
    o.mono = mode == Output::Mono;
    o.volume = volume->value_or(1.0F);
    if (*log) o.sound_log = std::filesystem::path(**log);
    o.cinematic = dynamics->value_or(false);
    o.mute = game::cli::flag_value(args, "mute");
    // Unlike the master volume, the music choices get no default here: one left out stays empty in
    // the settings.
    o.music.volume = *music_volume;
    o.music.first_s = *first;
    o.music.frequency = *frequency;
    return std::optional<sound::SoundOptions>{std::move(o)};
}

std::optional<sound::SoundOptions> offline_audio_options(const ParsedArgs& args) {
    auto options = read_audio_options(args);
    // The lines below dereference the result, so they rely on this call not returning.
    if (!options) game::cli::exit_with_message(game::cli::ExitKind::Error, options.error());
    if (!*options) warn_of_unwritten_sound_log(args);
    return std::move(*options);
}

void warn_of_unwritten_sound_log(const ParsedArgs& args) {
    const auto log = game::cli::option_string(args, "sound-log");
    // A refused value gives no warning here, as `read_audio_options` reports that same error.
    if (!log || !*log) return;
    const std::string line = fmt::format("warning: --sound-log {} is not written with --audio off\n", **log);
    std::fputs(line.c_str(), stderr);
}

sound::SoundOptions read_audio_option_values(const shell::AudioSettings& saved, sound::SoundOptions options,
                                             const ParsedArgs& args) {
    // Presence is asked of the arguments, not of `options`: a volume of 1 there may have been
    // typed or be the default, and only a typed one may beat the saved level.
    if (!args.values.contains("volume")) options.volume = saved.master;
    if (!args.values.contains("audio")) {
        // Both flags are overwritten together, so a saved output that is neither headphones nor
        // mono clears both.
        options.headphones = saved.output == shell::AudioOutput::Headphones;
        options.mono = saved.output == shell::AudioOutput::Mono;
    }
    if (!args.values.contains("dynamics")) options.cinematic = saved.cinematic;
    return options;
}

}  // namespace client::app
