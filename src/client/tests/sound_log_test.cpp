/*
 * Builds audio commands by hand and checks the JSON lines a sound log makes of them: one object
 * per record, then a closing meta line with the count of dropped records. Commands go through
 * record_sound_event into a SoundLog, and sound_log_text turns its records into the text that the
 * tests split into lines. Two tests carry that on to disk, one through write_sound_log_file and
 * one through a whole app run whose exit code must show a failed write. The last test leaves the
 * log and checks the timing counters and the one-line summary printed from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/tests/scratch.hpp"
#include "client/sound/log.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/stats.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "test_paths.hpp"

namespace client_sound_log_test {

namespace {

using namespace client::sound;

// getline drops each newline and gives no empty element after a final one, so the size of the
// result is the number of records plus one for the meta line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(SoundLog, AStartLineHasTheTwentyTwoSortedKeysInShortestForm) {
    SoundLog log("unused.jsonl");
    AudioCommand c;
    c.kind = CommandKind::StartAt;
    c.handle = 12;
    c.position = Vec3{1.0F, 2.5F, -3.0F};
    c.start.id = 69;  // ui.click
    c.start.variant = 2;
    c.start.rate = 1.0;
    c.start.at_s = 0.5;
    c.start.category = 4;
    // 0.1 has no exact float; widened to double it prints as 0.10000000149011612, which is why
    // applied_db looks so long in the expected text while the other figures stay short.
    c.volume_db = 0.1F;
    c.gain_db = -3.0F;
    c.cutoff_hz = 20000.0F;
    c.send_db = -200.0F;
    c.distance = 2.0F;
    record_sound_event(log, 7, 0.75, c);  // scheduled in the past: no delay
    const auto lines = lines_of(sound_log_text(log));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0],
              "{\"applied_db\":0.10000000149011612,\"at_audio_s\":0.5,\"bus\":null,\"category\":\"ui\","
              "\"cutoff_hz\":20000.0,\"d\":2.0,\"delay_s\":0.0,\"fade_s\":0.0,\"frame\":7,\"from\":0,\"gain_db\":-3.0,"
              "\"hrtf\":false,\"kind\":\"start\",\"mode\":null,\"pos\":[1.0,2.5,-3.0],\"rate\":1.0,\"send_db\":-200.0,"
              "\"slot\":\"ui.click\",\"t_audio\":0.75,\"tier\":0,\"variant\":2,\"voice\":12}");
    EXPECT_EQ(lines[1], "{\"dropped\":0,\"kind\":\"meta\"}");
    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them while
    // parsing, so the order check below would pass whatever the log wrote.
    const auto j = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(j.size(), 22U);
    // The empty string sorts before every key, so the first comparison holds without a special
    // case.
    std::string prev;
    for (const auto& [k, v] : j.items()) {
        EXPECT_LT(prev, k);
        prev = k;
    }
}

TEST(SoundLog, ParameterRecordsNameTheirBusAndMode) {
    SoundLog log("unused.jsonl");
    struct Case {
        AudioCommand c;
        std::string bus;
        std::string mode;
        double gain_db;
    };
    // All other fields keep their defaults, so each case below sets just what its line should
    // show.
    auto param = [](ParamKind p) {
        AudioCommand c;
        c.kind = CommandKind::Param;
        c.param = p;
        return c;
    };
    AudioCommand reverb = param(ParamKind::BusLevel);
    reverb.bus_kind = audio::BusKind::ReverbSend;
    // The index is not printed as a number: 6 on a reverb send has to come out as the name
    // reverb2.
    reverb.bus_index = 6;
    reverb.level_db = -12.0F;
    AudioCommand output = param(ParamKind::Output);
    // A linear volume of 0 is minus infinity in decibels, which JSON cannot hold; the line has to
    // show a finite -120 instead.
    output.volume = 0.0F;
    output.mono = true;
    AudioCommand dyn = param(ParamKind::Dynamics);
    dyn.cinematic = true;
    // The bus kind and index stay at their defaults here, and those have to log as the world bus.
    AudioCommand world = param(ParamKind::BusLevel);
    world.level_db = -6.0F;
    const Case cases[] = {{reverb, "\"reverb2\"", "null", -12.0},
                          {output, "\"master\"", "\"mono\"", -120.0},
                          {dyn, "null", "\"cinematic\"", 0.0},
                          {world, "\"world\"", "null", -6.0}};
    for (const Case& c : cases) record_sound_event(log, 1, 0.0, c.c);
    const auto lines = lines_of(sound_log_text(log));
    ASSERT_EQ(lines.size(), 5U);
    // Stops at 4 because the fifth line is the meta line. The expected bus and mode include their
    // quotes, so a JSON null and a text are told apart.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find("\"bus\":" + cases[i].bus), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\"mode\":" + cases[i].mode), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\"kind\":\"bus\""), std::string::npos) << lines[i];
        EXPECT_NEAR(nlohmann::json::parse(lines[i])["gain_db"].get<double>(), cases[i].gain_db, 0.01) << lines[i];
        EXPECT_TRUE(nlohmann::json::parse(lines[i])["slot"].is_null()) << "no category, no slot";
    }
}

TEST(SoundLog, TheRingKeepsTheNewestAndCountsTheRest) {
    SoundLog log("unused.jsonl");
    AudioCommand c;
    c.kind = CommandKind::Update;
    // The ring holds 65536 records, so the handles run from 0 to 65540 and the first five are
    // overwritten: the text starts at voice 5, ends at voice 65540 and reports 5 dropped.
    for (std::uint32_t i = 0; i < SOUND_LOG_RING + 5; ++i) {
        c.handle = i;
        record_sound_event(log, i, 0.0, c);
    }
    const auto lines = lines_of(sound_log_text(log));
    ASSERT_EQ(lines.size(), SOUND_LOG_RING + 1);
    // The closing brace belongs to the pattern: without it, voice 5 would also match 50 or 512.
    EXPECT_NE(lines.front().find("\"voice\":5}"), std::string::npos) << lines.front();
    EXPECT_NE(lines[SOUND_LOG_RING - 1].find("\"voice\":65540}"), std::string::npos);
    EXPECT_EQ(lines.back(), "{\"dropped\":5,\"kind\":\"meta\"}");

    // A log made without a path is switched off: recording into it leaves it empty.
    SoundLog off;
    record_sound_event(off, 0, 0.0, c);
    EXPECT_EQ(off.size(), 0U);

    // The newest few, oldest first, across the ring's wrap, and fewer than asked when it holds
    // fewer.
    const auto frames_of = [](const SoundLog& l, std::size_t count) {
        std::vector<std::uint32_t> frames;
        l.for_each_newest(count, [&](const SoundLogRecord& r) { frames.push_back(r.frame); });
        return frames;
    };
    // Each record's frame is its loop index, so the newest eight run from SOUND_LOG_RING - 3 to
    // SOUND_LOG_RING + 4, the last five of which lie past the wrap.
    const std::vector<std::uint32_t> last_eight{SOUND_LOG_RING - 3, SOUND_LOG_RING - 2, SOUND_LOG_RING - 1, SOUND_LOG_RING,
                                                SOUND_LOG_RING + 1, SOUND_LOG_RING + 2, SOUND_LOG_RING + 3, SOUND_LOG_RING + 4};
    EXPECT_EQ(frames_of(log, 8), last_eight);
    EXPECT_EQ(frames_of(log, SOUND_LOG_RING + 100).size(), SOUND_LOG_RING);
    EXPECT_EQ(frames_of(log, SOUND_LOG_RING + 100).front(), 5u);
    // Three records never fill the ring, so here the oldest one is the first written and not the
    // one after the newest.
    SoundLog short_log("unused.jsonl");
    for (std::uint32_t i = 0; i < 3; ++i) record_sound_event(short_log, i, 0.0, c);
    EXPECT_EQ(frames_of(short_log, 8), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(frames_of(short_log, 2), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(frames_of(off, 8).empty());
}

TEST(SoundLog, NonFiniteIsNullAndUnknownSlotsAreMarked) {
    SoundLog log("unused.jsonl");
    AudioCommand c;
    c.kind = CommandKind::Start;
    // An id without a name still gets its line, with a question mark for the slot. The id 0xF001
    // is far larger and yet has a name, so a plain upper limit on ids would be wrong.
    c.start.id = 500;
    c.start.category = 0;
    // JSON has no way to write infinity; null keeps the line parseable.
    c.gain_db = -std::numeric_limits<float>::infinity();
    record_sound_event(log, 0, 0.0, c);
    c.start.id = 0xF001;
    record_sound_event(log, 0, 0.0, c);
    const auto lines = lines_of(sound_log_text(log));
    EXPECT_NE(lines[0].find("\"gain_db\":null"), std::string::npos);
    EXPECT_NE(lines[0].find("\"slot\":\"?\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"slot\":\"music.strings\""), std::string::npos);
}

TEST(SoundLog, WritesItsFileOrTheSystemsReason) {
    const auto path = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "sound-log") / "sound_log_write.jsonl";
    SoundLog log(path);
    AudioCommand c;
    c.kind = CommandKind::Stop;
    // A stop is logged under its reason: this one has to read steal in the kind field.
    c.reason = StopReason::Steal;
    c.fade_s = 0.02F;
    record_sound_event(log, 3, 1.0, c);
    ASSERT_TRUE(write_sound_log_file(log).has_value());
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), sound_log_text(log));
    EXPECT_NE(text.str().find("\"kind\":\"steal\""), std::string::npos);

    SoundLog nowhere(std::filesystem::path(TZN_TEST_SCRATCH) / "no-such-folder" / "x.jsonl");
    const auto failed = write_sound_log_file(nowhere);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "No such file or directory");

    // A named pipe at the path is refused at once: its open waited for a reader, holding the exit.
    const auto pipe = std::filesystem::path(TZN_TEST_SCRATCH) / "sound_log_pipe.jsonl";
    // An earlier run that was cut short may have left the pipe, and mkfifo fails on a path that
    // exists.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    SoundLog piped(pipe);
    const auto refused = write_sound_log_file(piped);
    // Removed before the assertion, because a failed ASSERT leaves the test at once and the pipe
    // would stay behind.
    std::filesystem::remove(pipe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "not a regular file");
}

// A run asked for the log: one that cannot write it ends with status 1, not the success it asked for.
TEST(SoundLog, ALogThatCannotBeWrittenFailsTheRun) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
    app.add_message<client::ui::UiCue>();
    SoundOptions o;
    o.offline = true;
    o.manifest = "no-such-manifest.json";
    o.music.frequency = music::MusicFrequency::Off;
    // A folder cannot be opened as a file for writing, so the log is sure to fail at the end of
    // the run.
    o.sound_log = std::filesystem::path(TZN_TEST_SCRATCH);  // a folder
    add_sound_plugins(app, o);
    app.update();
    // Asks for a successful end, code 0. The update that follows has to add a second exit message
    // with code 1, and both are read back below in the order they were sent.
    app.world().send(engine::AppExit::success());
    app.update();
    std::vector<std::uint8_t> codes;
    for (const engine::AppExit& e : app.world().read<engine::AppExit>()) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0, 1}));
}

TEST(SoundStats, SpansPercentileAndTheLine) {
    SoundStats s;
    // Spans are counted in whole microseconds, rounded down: 999 ns is 0 and lands in the first
    // bin.
    count_span(s, std::chrono::nanoseconds(999));
    EXPECT_EQ(s.span_counts[0], 1U);
    // 5 ms is counted in the last bin, while the maximum is kept apart from the bins and still
    // shows the full 5000.
    count_span(s, std::chrono::milliseconds(5));
    EXPECT_EQ(s.span_counts[SPAN_BINS - 1], 1U);
    EXPECT_EQ(s.span_max_us, 5000U);

    SoundStats hundred;
    for (int i = 0; i < 100; ++i) count_span(hundred, std::chrono::microseconds(7));
    EXPECT_EQ(span_p99(hundred), 7U);
    // Without any span there is no percentile; an empty result keeps that apart from a measured 0.
    EXPECT_EQ(span_p99(SoundStats{}), std::nullopt);

    // The limit lies between 0.89 and 0.8913, and one of the two peaks reaching it is enough.
    EXPECT_FALSE(peak_clips(0.0F, 0.0F));
    EXPECT_FALSE(peak_clips(0.89F, 0.5F));
    EXPECT_TRUE(peak_clips(0.5F, 0.8913F));

    // A figure nobody measured prints as na and not as 0. The exception is sound_us_max, which
    // starts at 0 and prints that.
    EXPECT_EQ(format_sound_stats(SoundStats{}, DeviceState{}, std::nullopt, std::nullopt),
              "sound stats: backend=null rate=na block=na realtime=na voices_peak=na virtual_peak=na tier0_stolen=na "
              "requests_dropped=na voices_dropped=na bank_mb=na bank_missing=na underruns=na clip=na hrtf_peak=na "
              "load_p99=na sound_us_p99=na sound_us_max=0");
    SoundStats some = hundred;
    some.clips = 3;
    // Apart from the last, these figures are all different, so two of them swapped in the line
    // would show.
    VoiceStats v{64, 10, 1, 968, 2, 0};
    // 3 * 1048576 / 2 is 1572864 bytes, which prints as 1.50 MB with 1048576 bytes to the
    // megabyte.
    EXPECT_EQ(format_sound_stats(some, DeviceState{true, false, 48000, 1024}, BankFigures{3 * 1048576 / 2, 4}, v),
              "sound stats: backend=device rate=48000 block=1024 realtime=denied voices_peak=64 virtual_peak=10 "
              "tier0_stolen=1 requests_dropped=968 voices_dropped=2 bank_mb=1.50 bank_missing=4 underruns=na clip=3 "
              "hrtf_peak=0 load_p99=na sound_us_p99=7 sound_us_max=7");
}

}  // namespace

}  // namespace client_sound_log_test
