// The offline scene: a scripted minute of the sound engine rendered block by block, written as
// a 16-bit WAV and a sound log, and checked against what the engine promises.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "base/tests/scratch.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/sources.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/default_plugins.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"

namespace client_sound_scene_test {

namespace {

using namespace client::sound;
namespace fs = std::filesystem;
using json = nlohmann::json;

// What one render leaves for the checks. The samples in pcm are interleaved stereo, left at even
// indices. The log is kept as raw text, so that two runs can be compared byte for byte, and as one
// parsed object a line.
struct SceneRun {
    std::vector<float> pcm;
    std::string log_text;
    std::vector<json> records;
    SoundStats stats;
    VoiceStats voices;
    std::uint64_t blast_key = 0;
};

// The name goes into the file names of the log and the WAV, so two runs with the same name
// overwrite each other. The tests fill the flags by position, so a new or moved flag changes what
// {"mono", false, true} means.
struct Variant {
    std::string name;
    bool mute = false;
    bool mono = false;
    bool headphones = false;
    bool cinematic = false;
};

// Cue times in seconds on the mixer's clock. The gaps matter to the checks: the collapse needs a
// stretch to itself before the blasts, and the far blast, heard at about 2.5 s and 2.5 s long at
// rate 1, ends near 5.0 s, before the crowd comes.
constexpr double END_S = 8.0;
constexpr double COLLAPSE_S = 1.0;
constexpr double BLAST_S = 1.5;
constexpr double CROWD_S = 5.5;
constexpr double FLOOD_S = 6.0;
constexpr std::uint16_t NEAR_BLAST_KEY = 4242;

// Builds the i-th request from i alone, so each run asks for the same things. The eleven names,
// the seven places from x = -3 to 3 and the groups differ between neighbours; the groups start at
// 1.
SoundRequest crowd_request(int i, double now) {
    static constexpr std::string_view NAMES[] = {"break.rock", "impact.rock.small", "crack.hard", "blast.near",
                                                 "bed.hard", "boat.hull", "forest.day", "fire.pop",
                                                 "fire.grain_woody", "fire.roar", "step.rock"};
    SoundRequest r;
    r.sound = *sound_id(NAMES[i % 11]);
    r.position = Vec3{static_cast<float>(i % 7) - 3.0F, 0.0F, -4.0F};
    r.time = now + i * 0.003;  // spread past the repeat filter, none of them late
    r.group = static_cast<std::uint32_t>(i + 1);
    // The int is converted to unsigned before the multiplication, so the product wraps modulo 2^32
    // instead of overflowing, and the seeds are the same in each run.
    r.seed = static_cast<std::uint32_t>(i * 2654435761U);
    return r;
}

// Plays the script through a fresh app and returns what it rendered and logged. Time is the
// mixer's clock, not the wall clock, so the speed of the machine does not move a cue.
SceneRun run_scene(const Variant& v) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "sound-scene");
    fs::create_directories(dir);
    const fs::path log_path = dir / ("scene-" + v.name + ".jsonl");
    // A log left by an earlier run under the same name must not be read back as this run's.
    fs::remove(log_path);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_message<client::ui::UiCue>();
    SoundOptions o;
    o.offline = true;
    o.sound_log = log_path;
    o.manifest = fs::path(TZN_ASSET_ROOT_DIR) / "sound" / "manifest.json";
    o.mute = v.mute;
    o.mono = v.mono;
    o.headphones = v.headphones;
    o.cinematic = v.cinematic;
    add_sound_plugins(app, o);
    // The listener stands at the origin looking along -z: +x is its right.
    app.world().insert_resource(Listener{});

    // One scripted moment. It fires on the first frame whose clock has reached `at`, so up to a
    // frame late, and `done` keeps it from firing again on the frames after.
    struct Cue {
        double at;
        std::function<void(engine::World&)> fire;
        bool done = false;
    };
    std::vector<Cue> script;
    // The inner lambda copies kind, because it is called long after this outer call has returned.
    auto ui = [](std::uint8_t kind) { return [kind](engine::World& w) { w.send(client::ui::UiCue{kind}); }; };
    script.push_back({0.5, ui(1)});
    script.push_back({0.6, ui(0)});
    script.push_back({0.625, ui(2)});  // the frame after the click: its close sound is dropped
    script.push_back({COLLAPSE_S, [](engine::World& w) {
                          // 512 blocks of eight materials, 12 to 20 m to the right.
                          static constexpr std::uint16_t KINDS[] = {voxel_core::blocks::STONE, voxel_core::blocks::BRICKS,
                                                                    voxel_core::blocks::POLISHED_STONE, voxel_core::blocks::PLANKS,
                                                                    voxel_core::blocks::DIRT, voxel_core::blocks::SAND,
                                                                    voxel_core::blocks::ICE, voxel_core::blocks::LEAVES};
                          // Fills an 8 by 8 by 8 cube in which each height has one material, 64
                          // blocks of each. Block 100, for example, lies at x = 12 + 4, y = 4, z =
                          // -1 and is DIRT, the entry at index 4.
                          for (int i = 0; i < 512; ++i) {
                              w.send(game::mirror::BlockBroken{{12 + i % 8, (i / 8) % 8, -(i / 64)}, CAUSE_BLAST,
                                                               KINDS[(i / 8) % 8]});
                          }
                      }});
    script.push_back({BLAST_S, [](engine::World& w) {
                          // One blast 20 m ahead and one 343 m to the right, both of size 28. At
                          // 343 m/s the second is heard one second after the first frame that
                          // knows of it, which makes its delay easy to check.
                          w.send(game::mirror::FxEvent{{0, 0, -20}, NEAR_BLAST_KEY, 28, 0, false});
                          w.send(game::mirror::FxEvent{{343, 0, 0}, 7, 28, 0, false});
                      }});
    script.push_back({CROWD_S, [](engine::World& w) {
                          // The clock is read once, so that the requests are spread from one base
                          // time: the last of the 240 lies 0.717 s after it.
                          const double now = w.resource<SoundBank>().clock();
                          for (int i = 0; i < 240; ++i) (void)w.resource_mut<SoundRequests>().push(crowd_request(i, now));
                      }});
    script.push_back({FLOOD_S, [](engine::World& w) {
                          const double now = w.resource<SoundBank>().clock();
                          for (int i = 0; i < 5000; ++i) (void)w.resource_mut<SoundRequests>().push(crowd_request(i, now));
                      }});

    app.update();  // start-up; the bank is in before the first block
    while (app.world().resource<SoundEngine>().mixer->clock_s() < END_S) {
        // Read once a frame, before the cues: all cues due in this frame see the same time, and
        // what they send is there for the update that follows.
        const double clock = app.world().resource<SoundEngine>().mixer->clock_s();
        for (Cue& c : script) {
            if (!c.done && clock >= c.at) {
                c.fire(app.world());
                c.done = true;
            }
        }
        app.update();
    }
    // One more update runs after the exit is sent. The log is read below while the app is still
    // alive, so its lines must have reached the file by the end of that update.
    app.world().send(engine::AppExit::success());
    app.update();

    SceneRun out;
    out.pcm = app.world().resource<SoundEngine>().offline->recording();
    out.stats = app.world().resource<SoundStats>();
    out.voices = app.world().resource<VoiceSlots>().stats();
    std::ifstream f(log_path);
    std::stringstream text;
    text << f.rdbuf();
    out.log_text = text.str();
    std::istringstream lines(out.log_text);
    // A line that is not valid JSON throws here and fails the test.
    for (std::string line; std::getline(lines, line);) out.records.push_back(json::parse(line));
    // An EXPECT, because a failing ASSERT returns without a value and cannot stand in a function
    // that returns a SceneRun.
    EXPECT_TRUE(audio::write_wav16(dir / ("scene-" + v.name + ".wav"), out.pcm, 48000).has_value());
    return out;
}

// Counts a resume as well as a start, so a voice that comes back is listed again. The slot is
// looked at only after the kind matches, since other records need not have one.
std::vector<json> starts_of(const SceneRun& r, std::string_view slot) {
    std::vector<json> out;
    for (const json& j : r.records) {
        if ((j["kind"] == "start" || j["kind"] == "resume") && j["slot"] == slot) out.push_back(j);
    }
    return out;
}

// Counts blocks of 1024 stereo frames, 2048 floats, whose peak in either channel reaches
// 10^(-1/20), about 0.891. A shorter rest at the end is left out. The block size must match the
// engine's, as the result is compared with its own count.
std::uint64_t clipping_blocks(const std::vector<float>& pcm) {
    std::uint64_t n = 0;
    const float limit = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
    for (std::size_t b = 0; b + 2048 <= pcm.size(); b += 2048) {
        float peak = 0.0F;
        for (std::size_t i = b; i < b + 2048; ++i) peak = std::max(peak, std::fabs(pcm[i]));
        n += peak >= limit ? 1 : 0;
    }
    return n;
}

// The plain scene is rendered once for the suite and shared, since a render costs several seconds
// of audio. The tests only read it; a change made by one would reach the ones after it.
class SoundScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plain_ = new SceneRun(run_scene({"plain"})); }
    static void TearDownTestSuite() {
        delete plain_;
        plain_ = nullptr;
    }
    static SceneRun* plain_;
};
SceneRun* SoundScene::plain_ = nullptr;

TEST_F(SoundScene, RendersTheSameTwice) {
    // Its own name keeps this run's log and WAV apart from those of the plain run.
    const SceneRun again = run_scene({"again"});
    EXPECT_TRUE(again.pcm == plain_->pcm) << "the same samples";
    EXPECT_EQ(again.log_text, plain_->log_text);
}

TEST_F(SoundScene, InterfaceCuesStartOnTheirFrameAfterSilence) {
    const SceneRun& r = *plain_;
    const auto open = starts_of(r, "ui.open");
    const auto click = starts_of(r, "ui.click");
    ASSERT_EQ(open.size(), 1U);
    ASSERT_EQ(click.size(), 1U);
    EXPECT_TRUE(starts_of(r, "ui.close").empty());
    EXPECT_EQ(click[0]["gain_db"].get<double>(), 0.0);
    // The logged seconds become a frame number. Rounding matters, as a product a hair under a
    // whole number would otherwise be cut to the frame before: 0.512 s is frame 24576, so samples
    // 0 to 49151 must be zero.
    const auto first = static_cast<std::size_t>(std::llround(open[0]["at_audio_s"].get<double>() * 48000));
    for (std::size_t i = 0; i < 2 * first; ++i) ASSERT_EQ(r.pcm[i], 0.0F) << "silence before the first cue, sample " << i;
    float early = 0.0F;
    // The cue must be heard within its first 256 frames, about 5 ms.
    for (std::size_t i = 2 * first; i < 2 * first + 2 * 256; ++i) early = std::max(early, std::fabs(r.pcm[i]));
    EXPECT_GT(early, 0.0F) << "the cue sounds from its frame on";
}

TEST_F(SoundScene, ACollapseIsAFewBreaksAndABedAKindLouderOnItsSide) {
    const SceneRun& r = *plain_;
    std::size_t breaks = 0;
    std::map<std::string, double> bed_events;
    for (const json& j : r.records) {
        if (j["kind"] != "start" || j["t_audio"].get<double>() > COLLAPSE_S + 0.5) continue;
        const std::string slot = j["slot"];
        if (slot.starts_with("break.")) ++breaks;
        if (slot.starts_with("bed.")) {
            // A bed's gain is 10 log10 of the events folded into it, so this turns it back into
            // their number: 18.06 dB gives 64. A slot that starts more than once adds up.
            bed_events[slot] += std::pow(10.0, j["gain_db"].get<double>() / 10.0);
        }
    }
    EXPECT_LE(breaks, 6U);
    EXPECT_EQ(bed_events.size(), 3U) << "hard, soft and wood";
    double folded = 0;
    for (const auto& [slot, n] : bed_events) {
        EXPECT_NEAR(n, std::round(n), 1e-3) << slot << ": a bed at 10 log10(folded) dB";
        folded += n;
    }
    // Each of the 512 blocks is counted once, either as a break of its own or inside a bed.
    EXPECT_NEAR(folded + static_cast<double>(breaks), 512.0, 1e-3);
    // Its span: from the first collapse voice's first sample until it is no longer heard
    // alone (the next other sound's first sample, or its last voice's end).
    struct Heard {
        double start_t, at_s, gone_t;
        bool collapse;
    };
    std::vector<Heard> heard;
    std::map<std::uint32_t, std::size_t> by_voice;
    for (const json& j : r.records) {
        if (!j.contains("voice") || !j["voice"].is_number()) continue;
        const std::string kind = j["kind"];
        const auto voice = j["voice"].get<std::uint32_t>();
        const double t = j["t_audio"].get<double>();
        if (kind == "start") {
            const std::string slot = j["slot"];
            // The window of 0.1 s takes in the beds, which start later than the breaks because
            // they gather events first.
            const bool collapse = t >= COLLAPSE_S && t < COLLAPSE_S + 0.1 && (slot.starts_with("break.") || slot.starts_with("bed."));
            // A later start with the same voice number replaces the entry, so an end goes to the
            // latest sound on that voice.
            by_voice[voice] = heard.size();
            heard.push_back({t, j["at_audio_s"].get<double>(), END_S, collapse});
        } else if (kind == "end" || kind == "virtual" || kind == "steal" || kind == "drop") {
            // The earliest departure counts: a voice that turns virtual and ends later was already
            // unheard from the first of the two. One with no such record keeps END_S.
            if (const auto it = by_voice.find(voice); it != by_voice.end()) heard[it->second].gone_t = std::min(heard[it->second].gone_t, t);
        }
    }
    double begin = END_S, end = 0.0, next_other = END_S;
    std::size_t voices = 0;
    for (const Heard& h : heard) {
        if (!h.collapse) continue;
        ++voices;
        begin = std::min(begin, h.at_s);
        end = std::max(end, h.gone_t);
    }
    for (const Heard& h : heard) {
        if (h.collapse) continue;
        // Sounds from before the collapse must be gone when it begins. The first sample of a later
        // one closes the measured span instead.
        if (h.start_t < COLLAPSE_S) EXPECT_LE(h.gone_t, begin) << "a sound from before the collapse sounds in its span";
        else next_other = std::min(next_other, h.at_s);
    }
    ASSERT_GT(voices, breaks) << "its breaks and its beds";
    end = std::min(end, next_other);
    // Also keeps the frame count below well above zero, so the division by it is sound.
    ASSERT_GT(end - begin, 0.25) << "a span of its own from " << begin << " s";
    double left = 0, right = 0;
    const auto from = static_cast<std::size_t>(std::llround(begin * 48000));
    const auto to = static_cast<std::size_t>(std::llround(end * 48000));
    for (std::size_t i = from; i < to; ++i) {
        left += r.pcm[2 * i] * r.pcm[2 * i];
        right += r.pcm[2 * i + 1] * r.pcm[2 * i + 1];
    }
    const double frames = static_cast<double>(to - from);
    // The tiny term keeps the logarithm finite: a fully silent channel reads -300 dB instead of
    // minus infinity.
    const double left_db = 10 * std::log10(left / frames + 1e-30), right_db = 10 * std::log10(right / frames + 1e-30);
    EXPECT_GT(right_db, -40.0) << "the collapse is heard";
    EXPECT_GT(right_db - left_db, 12.0) << "the collapse lies to the right: RMS " << left_db << " dB left, " << right_db
                                        << " dB right over " << begin << ".." << end << " s";
}

TEST_F(SoundScene, BlastsWaitTheirTravelTimeAndTheFarOnePlaysToItsEnd) {
    const SceneRun& r = *plain_;
    for (const json& j : r.records) {
        if (j["kind"] != "start" || !j["slot"].get<std::string>().starts_with("blast.")) continue;
        if (j["t_audio"].get<double>() > BLAST_S + 0.05) continue;  // the crowd's own
        const double d = j["d"].get<double>();
        // The delay is the distance over 343 m/s, but at least 1024 frames, 0.021 s. That floor
        // holds up to about 7.3 m; at 20 m the wait is 0.058 s.
        EXPECT_NEAR(j["delay_s"].get<double>(), std::max(1024.0 / 48000.0, d / 343.0), 1e-3) << j.dump();
    }
    std::vector<json> far;
    for (const json& j : starts_of(r, "blast.far")) {
        if (j["t_audio"].get<double>() < BLAST_S + 0.05) far.push_back(j);
    }
    ASSERT_EQ(far.size(), 2U);
    // The two far starts may be logged in either order, so the distance tells which is the 343 m
    // one.
    const json& distant = far[0]["d"].get<double>() > 300 ? far[0] : far[1];
    EXPECT_NEAR(distant["delay_s"].get<double>(), 343.0 / 343.0, 0.01);
    const std::uint32_t voice = distant["voice"];
    double ended = -1;
    for (const json& j : r.records) {
        if (j["kind"] == "end" && j["voice"] == voice) ended = j["t_audio"];
    }
    ASSERT_GT(ended, 0.0) << "the far blast's voice ends";
    // The 2.5 s sample lasts 2.5 / rate seconds from its first audible sample: at a rate of 1.25
    // it would be 2 s.
    EXPECT_NEAR(ended, distant["at_audio_s"].get<double>() + 2.5 / distant["rate"].get<double>(), 0.03)
        << "when its sample ends, not cut by its travel time";
    std::vector<json> patter;
    for (const json& j : starts_of(r, "fire.patter")) {
        if (j["t_audio"].get<double>() < CROWD_S) patter.push_back(j);
    }
    ASSERT_EQ(patter.size(), 1U) << "both patter, but the far one's lies beyond the patter's reach";
    bool found = false;
    for (const json& p : patter) {
        const double wait = p["t_audio"].get<double>() - BLAST_S;
        // The slack covers the cue firing on the first frame after BLAST_S and the patter starting
        // on a frame too.
        if (std::fabs(wait - patter_delay_s(NEAR_BLAST_KEY)) < 0.05) found = true;
    }
    EXPECT_TRUE(found) << "the patter 0.3 + 0.9u s after its blast";
}

TEST_F(SoundScene, TheCrowdFrameStartsSixtyFourAndTheFloodIsCounted) {
    const SceneRun& r = *plain_;
    std::map<std::uint32_t, std::vector<const json*>> by_frame;
    for (const json& j : r.records) {
        if (j["kind"] == "start" && j["t_audio"].get<double>() >= CROWD_S && j["t_audio"].get<double>() < CROWD_S + 0.03) {
            by_frame[j["frame"]].push_back(&j);
        }
    }
    ASSERT_FALSE(by_frame.empty());
    // The map is ordered by frame number, so its first entry is the earliest frame with starts in
    // the window, the one in which the crowd arrived.
    const auto& crowd = by_frame.begin()->second;
    EXPECT_EQ(crowd.size(), 64U);
    std::map<std::uint8_t, std::size_t> per;
    for (const json* j : crowd) ++per[sound_traits(j->at("slot").get<std::string>()).voice_category];
    for (const auto& [cat, n] : per) EXPECT_LE(n, CATEGORY_LIMITS[cat]) << int(cat);
    EXPECT_EQ(r.voices.voices_peak, 64U);
    EXPECT_EQ(r.voices.requests_dropped, 968U);
    ASSERT_TRUE(r.stats.clips.has_value());
    EXPECT_EQ(*r.stats.clips, clipping_blocks(r.pcm)) << "clip= counts the blocks at or over -1 dBFS";
}

TEST_F(SoundScene, MuteIsSilentWithTheSameDecisions) {
    const SceneRun muted = run_scene({"mute", true});
    for (const float x : muted.pcm) ASSERT_EQ(x, 0.0F);
    // The log and the clip count must equal the plain run's although the output is zero, so muting
    // may not change which voices start or what the clip count measures.
    EXPECT_EQ(muted.log_text, plain_->log_text);
    EXPECT_EQ(muted.stats.clips, plain_->stats.clips);
}

TEST_F(SoundScene, MonoHasEqualChannels) {
    const SceneRun mono = run_scene({"mono", false, true});
    for (std::size_t i = 0; i < mono.pcm.size(); i += 2) ASSERT_EQ(mono.pcm[i], mono.pcm[i + 1]) << i;
}

TEST_F(SoundScene, HeadphonesRenderBinaurally) {
    const SceneRun hp = run_scene({"headphones", false, false, true});
    std::size_t hrtf = 0;
    // The condition groups as (start and hrtf) ? 1 : 0, and hrtf is read from start records only.
    for (const json& j : hp.records) hrtf += j["kind"] == "start" && j["hrtf"].get<bool>() ? 1 : 0;
    EXPECT_GT(hrtf, 0U);
    EXPECT_GT(hp.voices.hrtf_peak, 0U);
}

TEST_F(SoundScene, CinematicDynamicsPutTheBlastsLoudestVoiceAtTheCeiling) {
    const SceneRun c = run_scene({"cinematic", false, false, false, true});
    double loudest = -1000;
    for (const json& j : c.records) {
        // Takes in the crowd's own blast.near starts too, so none of those may come out louder
        // than -1 dB either.
        if (j["kind"] == "start" && j["slot"].get<std::string>().starts_with("blast.")) {
            loudest = std::max(loudest, j["applied_db"].get<double>());
        }
    }
    EXPECT_NEAR(loudest, -1.0, 0.01);
}

}  // namespace

}  // namespace client_sound_scene_test
