// The audio options of the command line, their one-line refusals, and the interactive game's
// merge of them over its saved audio section.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/app/audio_options.hpp"
#include "client/app/options.hpp"

namespace client::app::app_audio_options_test {
namespace {

using sound::music::MusicFrequency;
using sound::SoundOptions;

// Reads the words through the client's own option table. A failed read fails the test but gives
// back an empty ParsedArgs, so the caller can go on to its own checks. The error text is evaluated
// just on failure, because gtest builds the message only in that branch.
game::cli::ParsedArgs parse(const std::vector<std::string_view>& args) {
    auto parsed = game::cli::parse_arguments(client_command_line(), args);
    EXPECT_TRUE(parsed) << parsed.error().text;
    return parsed ? *parsed : game::cli::ParsedArgs{};
}

std::string joined(const std::vector<std::string_view>& args) {
    std::string out;
    for (const auto a : args) out += std::string(a) + " ";
    return out;
}

// A refusal is compared as the whole line, so rewording a message in the reader means changing its
// row here.
TEST(AudioOptions, BadValuesAreRefusedWithTheirLineInReadingOrder) {
    struct Case {
        std::vector<std::string_view> args;
        std::string line;
    };
    // A number that parses is printed back from its value, not as typed: 1.50 comes back as 1.5,
    // nan as NaN, 1e3 as 1000, and 3e38, still below the float limit, as a 3 with 38 zeros. Text
    // that is no number is echoed as typed. The rows with several bad values fix the reading
    // order, whatever order the words were typed in: --audio, --volume, --dynamics,
    // --music-volume, --music-first-s, --music.
    const Case cases[] = {
        {{"--audio", "loud"}, "--audio loud: expected off, speakers, headphones or mono"},
        {{"--audio", "Mono"}, "--audio Mono: expected off, speakers, headphones or mono"},
        {{"--volume", "7"}, "--volume 7: expected 0..1"},
        {{"--volume", "1.50"}, "--volume 1.5: expected 0..1"},
        {{"--volume", "-0.25"}, "--volume -0.25: expected 0..1"},
        {{"--volume", "nan"}, "--volume NaN: expected 0..1"},
        {{"--volume", "inf"}, "--volume inf: expected 0..1"},
        {{"--volume", "3e38"}, "--volume 3" + std::string(38, '0') + ": expected 0..1"},
        {{"--volume", "loud"}, "--volume loud: invalid float literal"},
        {{"--volume", "0,5"}, "--volume 0,5: invalid float literal"},
        {{"--dynamics", "loud"}, "--dynamics loud: expected comfortable or cinematic"},
        {{"--music", "often"}, "--music often: expected off, rare, default or frequent"},
        {{"--music-volume", "2"}, "--music-volume 2: expected 0..1"},
        {{"--music-volume", "x"}, "--music-volume x: invalid float literal"},
        {{"--music-first-s", "600.5"}, "--music-first-s 600.5: expected 0..600"},
        {{"--music-first-s", "-1"}, "--music-first-s -1: expected 0..600"},
        {{"--music-first-s", "1e3"}, "--music-first-s 1000: expected 0..600"},
        {{"--music-first-s", "soon"}, "--music-first-s soon: invalid float literal"},
        // Off is no excuse: every value is checked before the mode drops the rest.
        {{"--audio", "off", "--volume", "7"}, "--volume 7: expected 0..1"},
        {{"--audio", "off", "--music", "often"}, "--music often: expected off, rare, default or frequent"},
        // The first bad one in reading order is the one reported.
        {{"--volume", "7", "--audio", "loud"}, "--audio loud: expected off, speakers, headphones or mono"},
        {{"--dynamics", "x", "--volume", "7"}, "--volume 7: expected 0..1"},
        {{"--music-volume", "2", "--dynamics", "x"}, "--dynamics x: expected comfortable or cinematic"},
        {{"--music", "x", "--music-first-s", "700", "--music-volume", "2"}, "--music-volume 2: expected 0..1"},
        {{"--music", "x", "--music-first-s", "700"}, "--music-first-s 700: expected 0..600"},
    };
    for (const Case& c : cases) {
        const auto read = read_audio_options(parse(c.args));
        ASSERT_FALSE(read.has_value()) << joined(c.args);
        EXPECT_EQ(read.error(), c.line) << joined(c.args);
    }
}

// The result has two layers: the outer one tells a refusal from an accepted line, the inner
// optional is empty when audio is off. Records are compared whole, so an option that also changed
// an unrelated field would fail its row. The rows include the ends of the ranges, volume 0 and 1
// and first_s 0 and 600, which must be accepted.
TEST(AudioOptions, GoodValuesFillTheRecordAndOffBuildsNone) {
    SoundOptions plain;
    SoundOptions every;
    every.mono = true;
    every.volume = 0.0F;
    every.mute = true;
    every.cinematic = true;
    every.sound_log = "s.jsonl";
    every.music = {.first_s = 600.0, .volume = 0.5F, .frequency = MusicFrequency::Rare};
    SoundOptions headphones;
    headphones.headphones = true;
    headphones.volume = 1.0F;
    SoundOptions quiet;
    quiet.volume = 0.25F;
    quiet.music = {.first_s = 0.0, .volume = 0.0F, .frequency = MusicFrequency::Off};
    SoundOptions frequent;
    frequent.music.frequency = MusicFrequency::Frequent;
    SoundOptions usual;
    usual.music.frequency = MusicFrequency::Default;
    struct Case {
        std::vector<std::string_view> args;
        std::optional<SoundOptions> options;
    };
    const Case cases[] = {
        {{}, plain},
        {{"--audio", "speakers"}, plain},
        {{"--audio", "headphones", "--volume", "1"}, headphones},
        {{"--audio", "mono", "--volume", "0", "--mute", "--dynamics", "cinematic", "--sound-log", "s.jsonl", "--music",
          "rare", "--music-volume", "0.5", "--music-first-s", "600"},
         every},
        {{"--volume", "+0.25", "--dynamics", "comfortable", "--music", "off", "--music-volume", "0", "--music-first-s", "0"},
         quiet},
        {{"--music", "frequent"}, frequent},
        {{"--music", "default"}, usual},
        {{"--audio", "off"}, std::nullopt},
        {{"--audio", "off", "--sound-log", "s.jsonl", "--mute", "--volume", "0.5"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = read_audio_options(parse(c.args));
        ASSERT_TRUE(read.has_value()) << joined(c.args) << read.error();
        EXPECT_EQ(*read, c.options) << joined(c.args);
    }
    // Negative zero is in range.
    const auto zero = read_audio_options(parse({"--volume", "-0"}));
    ASSERT_TRUE(zero && *zero);
    EXPECT_EQ((*zero)->volume, 0.0F);
}

TEST(AudioOptions, TheGameTakesTheSavedValueOfEachOptionLeftOut) {
    shell::AudioSettings saved;
    // Master and world differ so that the expected 0.4 can be traced to master; a merge reading
    // world would give 0.2.
    saved.master = 0.4F;
    saved.world = 0.2F;
    saved.output = shell::AudioOutput::Headphones;
    saved.cinematic = true;
    struct Case {
        std::vector<std::string_view> args;
        float volume;
        bool headphones, mono, cinematic;
    };
    // The first row gives no option and gets the saved values; the others change one field or more
    // and keep the rest. With --audio mono the saved headphones must go as well: the output option
    // decides both flags together, giving headphones false and mono true.
    const Case cases[] = {
        {{}, 0.4F, true, false, true},
        {{"--volume", "0.9"}, 0.9F, true, false, true},
        {{"--volume", "1"}, 1.0F, true, false, true},
        {{"--audio", "speakers"}, 0.4F, false, false, true},
        {{"--audio", "mono"}, 0.4F, false, true, true},
        {{"--dynamics", "comfortable"}, 0.4F, true, false, false},
        {{"--audio", "speakers", "--volume", "0.5", "--dynamics", "comfortable", "--mute"}, 0.5F, false, false, false},
    };
    for (const Case& c : cases) {
        const auto args = parse(c.args);
        const auto read = read_audio_options(args);
        ASSERT_TRUE(read && *read) << joined(c.args);
        // The merge takes the parsed words beside the record, because a filled record does not
        // tell an option given from one left out.
        const SoundOptions o = read_audio_option_values(saved, **read, args);
        EXPECT_EQ(o.volume, c.volume) << joined(c.args);
        EXPECT_EQ(o.headphones, c.headphones) << joined(c.args);
        EXPECT_EQ(o.mono, c.mono) << joined(c.args);
        EXPECT_EQ(o.cinematic, c.cinematic) << joined(c.args);
        EXPECT_EQ(o.mute, (*read)->mute) << "not a saved setting";
    }
    // Mono is a saved output the loop above does not reach. No --audio is given, so mono must come
    // from the saved section, while the log path and the music frequency must pass through the
    // merge from the command line.
    saved.output = shell::AudioOutput::Mono;
    const auto args = parse({"--sound-log", "s.jsonl", "--music", "rare"});
    const SoundOptions mono = read_audio_option_values(saved, **read_audio_options(args), args);
    EXPECT_TRUE(mono.mono);
    EXPECT_FALSE(mono.headphones);
    EXPECT_EQ(mono.sound_log, std::filesystem::path("s.jsonl"));
    EXPECT_EQ(mono.music.frequency, MusicFrequency::Rare);
}

TEST(AudioOptionsDeath, TheOfflineReaderEndsTheRunWithTheLine) {
    // The call runs in a child process, as it ends the run with status 2 where read_audio_options
    // would return the error. The pattern is a regular expression matched against the child's
    // standard error, hence the escaped dots.
    EXPECT_EXIT(offline_audio_options(parse({"--offline", "--volume", "7"})), ::testing::ExitedWithCode(2),
                "--volume 7: expected 0\\.\\.1");
    EXPECT_EQ(offline_audio_options(parse({"--offline", "--audio", "off"})), std::nullopt);
    const auto o = offline_audio_options(parse({"--offline", "--audio", "mono"}));
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->mono);
}

// A log asked for beside "--audio off" is never written: the run says so instead of keeping quiet.
TEST(AudioOptions, ALogThatAudioOffLeavesUnwrittenIsNamedOnStandardError) {
    struct Case {
        std::vector<std::string_view> args;
        std::string warning;
    };
    // The warning needs both --audio off and --sound-log. The other rows lack one of the two: no
    // log, mono output, or no --audio at all.
    const Case cases[] = {
        {{"--offline", "--audio", "off", "--sound-log", "s.jsonl"}, "warning: --sound-log s.jsonl is not written with --audio off\n"},
        {{"--offline", "--audio", "off"}, ""},
        {{"--offline", "--audio", "mono", "--sound-log", "s.jsonl"}, ""},
        {{"--offline", "--sound-log", "s.jsonl"}, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // The returned options are dropped; what counts is the standard error of this one call, so
        // the capture starts and ends within the row.
        offline_audio_options(parse(c.args));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning) << joined(c.args);
    }
}

}  // namespace
}  // namespace client::app::app_audio_options_test
