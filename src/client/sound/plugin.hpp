#pragma once
// The sound engine as the game adds it:
//
//   client::sound::add_sound_plugins(app, options);  // nothing without options ("--audio off")
//
// It opens the output device (or runs the Null back end), loads the bank on the I/O pool,
// turns the frame's sound requests into voices and writes the sound log and the statistics
// line at exit.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/backend.hpp"
#include "audio/hrtf.hpp"
#include "audio/mixer.hpp"
#include "client/sound/acoustics.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/commands.hpp"
#include "client/sound/log.hpp"
#include "client/sound/music_plugin.hpp"
#include "client/sound/stats.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"

namespace client::sound {

struct SoundOptions {
    // The command line's music choices, each absent one leaving the saved setting, and the
    // settings file's music section.
    music::MusicOptions music;
    std::optional<std::filesystem::path> sound_log;
    float volume = 1.0F;
    bool headphones = false;
    bool mono = false;
    bool mute = false;
    bool cinematic = false;
    // Tests: render a block a frame on the main thread instead of opening the device, the
    // frame's clock locked to it, and read the bank from this manifest.
    bool offline = false;
    std::optional<std::filesystem::path> manifest;
    // Tests: the music folder in place of the asset root's "music".
    std::optional<std::filesystem::path> music_folder;
    friend bool operator==(const SoundOptions&, const SoundOptions&) = default;
};

// Resource: the output settings the settings page changes.
struct OutputOptions {
    float volume = 1.0F;
    bool mono = false;
    bool headphones = false;
    friend bool operator==(const OutputOptions&, const OutputOptions&) = default;
};

// Resource: the listening pose (the 3D camera's), in blocks.
struct Listener {
    Vec3 position{};
    Vec3 forward{0.0F, 0.0F, -1.0F};
    Vec3 up{0.0F, 1.0F, 0.0F};
};

// Resource: the main thread's start of the frame's sound work.
struct SpanStart {
    std::optional<std::chrono::steady_clock::time_point> at;
};

// Resource: the frame's sound span (the frame trace's sound slot).
struct SoundSpan {
    std::chrono::nanoseconds span{0};
};

// Resource: the mixer and what feeds it. The mixer runs on SDL's audio thread while the device
// plays; the game reaches it only through its command ring.
struct SoundEngine {
    // Samples of other owners that the mixer plays in place: declared first, so they go after
    // the device and the mixer.
    std::vector<std::shared_ptr<const void>> held;
    std::unique_ptr<audio::HrtfSet> hrtf;
    // The binaural pools' convolvers while they wait to be handed to a mixer made without them
    // (headphones chosen after start); what comes back from the swap is empty.
    std::vector<std::unique_ptr<audio::Binaural>> binaurals;
    bool hrtf_tried = false;  // loaded, or failed and said so: either way once
    std::unique_ptr<audio::Mixer> mixer;
    std::unique_ptr<audio::SdlDevice> device;
    std::unique_ptr<audio::OfflineRenderer> offline;
    audio::SoundClock clock;
    std::optional<engine::Task<ManifestLoad>> load;
    std::filesystem::path manifest;
    float master_db = 0.0F;
    OutputOptions sent_output;
    bool sent_cinematic = false;
    bool first_output = true;
    std::uint64_t ring_full = 0;  // commands the mixer's ring had no room for when sent
    // Commands the ring had no room for, oldest first: they go before any later one, so none is
    // lost (a lost stop would leave its loop sounding for good) and none overtakes another.
    // While the device takes nothing (it stalled without being lost) the backlog is thinned
    // whenever it reaches `thin_at`, to what the mixer would still act on, so it stays bounded.
    std::deque<audio::Command> backlog;
    std::size_t thin_at = audio::COMMAND_RING;
};

inline constexpr engine::SystemSet SOUND_SOURCES{"client::sound::SoundPhase::Sources"};
inline constexpr engine::SystemSet SOUND_VOICES{"client::sound::SoundPhase::Voices"};
inline constexpr engine::SystemSet SOUND_UI{"client::sound::SoundSet::Ui"};
inline constexpr engine::SystemSet AGGREGATE_BEGIN{"client::sound::AggregatePhase::Begin"};
inline constexpr engine::SystemSet AGGREGATE_FOLD{"client::sound::AggregatePhase::Fold"};
inline constexpr engine::SystemSet AGGREGATE_FLUSH{"client::sound::AggregatePhase::Flush"};

struct SoundPlugin {
    SoundOptions options;
    std::string_view name() const { return "client::sound::SoundPlugin"; }
    void build(engine::App& app) const;
};

void add_sound_plugins(engine::App& app, const std::optional<SoundOptions>& options);

// The asset root's "sound/manifest.json".
std::filesystem::path manifest_path();

// Hands one frame's commands to the mixer (when one plays) and to the sound log.
void play_commands(AudioCommands& commands, SoundEngine* engine, SoundLog& log, std::uint32_t frame, double now);
// Hands one command to the mixer's ring behind those that wait for room in it.
void send_to_mixer(SoundEngine& e, const audio::Command& c);
// Drops from the backlog what a later record of it makes moot: a setting (the listener, a bus
// level, the under-water cutoff, the output, a voice's update) that a later one of the same
// replaces, and a voice that both starts and stops in it. Starts, other stops and the filters'
// hand-over stay, all in their order.
void thin_backlog(std::deque<audio::Command>& backlog);

}  // namespace client::sound
