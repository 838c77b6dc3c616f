/*
 * Runs the sound engine within the app's frame. Systems gather requests and settings, the voice
 * step turns requests into AudioCommands, and play_commands logs each command and translates it
 * for the mixer's ring, with a backlog for what the ring does not take. DeviceState decides the
 * path: a running stream supplies the clock and receives the commands, and without one the clock
 * follows frame time and the commands are only logged. SoundEngine owns the mixer, the device or
 * offline renderer, the filters and the backlog. The bank must be installed and the clock set
 * before Update reads them.
 */
#include "client/sound/plugin.hpp"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "client/sound/glider.hpp"
#include "client/sound/listen_grid.hpp"
#include "client/sound/source_ambience.hpp"
#include "client/sound/source_foley.hpp"
#include "client/sound/source_fire_feeds.hpp"
#include "client/sound/source_fuses.hpp"
#include "client/sound/source_water.hpp"
#include "client/sound/muffle.hpp"
#include "client/sound/sources.hpp"
#include "client/sound/ui_cues.hpp"
#include "client/ui/upkeep.hpp"
#include "client/visuals/scene.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "platform/asset_root.hpp"

namespace client::sound {

namespace {

constexpr std::string_view LOG_TARGET = "client::sound";

std::uint32_t frame_of(const engine::World& w) {
    const auto* f = w.get_resource<engine::FrameCount>();
    return f ? f->value : 0;
}

// The untouched state doubles as the mark for no stream: opening a stream overwrites it, and
// losing the device puts it back.
const DeviceState START_DEVICE{};

// These two are exact opposites, so of two systems that use one each as their run condition, the
// state selects a single one.
bool device_stopped(engine::World& w) { return w.resource<DeviceState>() == START_DEVICE; }
bool device_running(engine::World& w) { return !device_stopped(w); }

// Reads the manifest away from the main thread; finish_bank_load picks up the result. Without the
// pools there would never be a bank, so the app ends here.
void start_bank_load(engine::World& w) {
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    if (pools == nullptr) engine::fatal("sound: the bank needs the I/O task pool");
    SoundEngine& e = w.resource_mut<SoundEngine>();
    e.load = pools->io.spawn([path = e.manifest]() { return read_sound_manifest(path); });
}

// Installs the bank on the first frame that finds the load done. Until then the empty bank
// inserted at build stays in use.
void finish_bank_load(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    if (!e.load || !e.load->valid()) return;
    // Offline, the first frame waits for the bank so a scene sounds the same every run.
    std::optional<ManifestLoad> done = e.offline ? std::optional<ManifestLoad>(e.load->wait()) : e.load->poll();
    if (!done) return;
    for (const std::string& line : done->warnings) engine::log::warn(LOG_TARGET, "{}", line);
    engine::log::info(LOG_TARGET, "{}", w.resource_mut<SoundBank>().install(std::move(*done)));
    // Clearing the load makes the check at the top return on later frames, so the bank is
    // installed once.
    e.load.reset();
}

// Chooses the backend once, after Startup. Offline and device both leave a running state with the
// real rate and block size, which the voices later turn into their lookahead.
void open_device_stream(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    DeviceState& d = w.resource_mut<DeviceState>();
    if (e.offline) {
        // Offline counts as running although no device is open, so the systems conditioned on a
        // running stream take the mixer's path.
        d = DeviceState{true, false, e.mixer->rate(), e.mixer->block()};
        return;
    }
    auto opened = audio::SdlDevice::open(*e.mixer);
    // Having no device is not fatal: the state stays at its start value, so commands are drained
    // and logged and the clock runs on frame time.
    if (!opened) {
        engine::log::warn(LOG_TARGET, "sound: no audio device ({}); Null backend", opened.error().message);
        return;
    }
    e.device = std::move(*opened);
    d = DeviceState{true, true, e.device->sample_rate(), e.device->block_frames()};
    engine::log::info(LOG_TARGET, "sound: device stream {} Hz, block {}", d.sample_rate, d.block_frames);
}

// Picks the clock's source anew each frame, so a stream that is lost hands over to frame time on
// the next one. With neither a stream nor a Time resource the clock stands still.
void update_sound_clock(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    if (device_running(w) && e.mixer) {
        e.clock.follow_stream(e.mixer->clock_s());
    } else if (const auto* t = w.get_resource<engine::Time>()) {
        e.clock.advance(std::chrono::duration<double>(t->delta).count());
    }
    // The bank carries the time for the rest of the frame. Systems in Update read it there, so
    // they agree on one value.
    w.resource_mut<SoundBank>().set_clock(e.clock.now());
}

// Copies the camera's pose to the listener. Without a camera the listener keeps its last pose;
// with several, the last one the query visits counts.
void follow_listener(engine::World& w) {
    std::optional<visuals::Transform> camera;
    w.query<const visuals::ChunkViewer, const visuals::Transform>().each(
        [&](engine::Entity, const visuals::ChunkViewer&, const visuals::Transform& t) { camera = t; });
    if (!camera) return;
    Listener& l = w.resource_mut<Listener>();
    // An unrotated camera looks along -Z with +Y up; turning these two axes by its rotation gives
    // the listener's directions.
    const glm::vec3 f = camera->rotation * glm::vec3(0.0F, 0.0F, -1.0F);
    const glm::vec3 u = camera->rotation * glm::vec3(0.0F, 1.0F, 0.0F);
    l.position = {camera->translation.x, camera->translation.y, camera->translation.z};
    l.forward = {f.x, f.y, f.z};
    l.up = {u.x, u.y, u.z};
}

// Sends the dynamics and output settings once at the start and afterwards only when they differ
// from what was last sent, so quiet frames add no commands.
void record_output_changes(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    const OutputOptions& o = w.resource<OutputOptions>();
    const bool cinematic = w.resource<Dynamics>().cinematic;
    AudioCommands& q = w.resource_mut<AudioCommands>();
    // The first pass sends even a value equal to the stored one, since nothing has reached the
    // command queue yet.
    if (e.first_output || cinematic != e.sent_cinematic) {
        AudioCommand c;
        c.kind = CommandKind::Param;
        c.param = ParamKind::Dynamics;
        c.cinematic = cinematic;
        q.queue.push_back(c);
        e.sent_cinematic = cinematic;
    }
    if (e.first_output || !(o == e.sent_output)) {
        AudioCommand c;
        c.kind = CommandKind::Param;
        c.param = ParamKind::Output;
        c.volume = o.volume;
        c.mono = o.mono;
        c.headphones = o.headphones;
        q.queue.push_back(c);
        e.sent_output = o;
    }
    // Cleared after both checks, because each of them relies on it.
    e.first_output = false;
}

void start_sound_span(engine::World& w) { w.resource_mut<SpanStart>().at = std::chrono::steady_clock::now(); }

// Sets the frame's span to the time since start_sound_span. It overwrites rather than adds, so it
// has to run before PostUpdate adds the cost of playing the commands.
void end_sound_span(engine::World& w) {
    const auto& start = w.resource<SpanStart>().at;
    const auto now = std::chrono::steady_clock::now();
    w.resource_mut<SoundSpan>().span =
        start && now > *start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start) : std::chrono::nanoseconds(0);
}

// The device's processing load drives the live budget; an offline scene keeps it unknown so
// that it renders the same whatever the machine's speed.
void update_audio_load(engine::World& w) {
    const SoundEngine& e = w.resource<SoundEngine>();
    if (!e.device || !e.mixer) return;
    const float load = e.mixer->counters().load.load(std::memory_order_relaxed);
    // A negative load is not taken over; the last usable value stays.
    if (load >= 0.0F) w.resource_mut<AudioLoad>().load = load;
}

// Packs the frame's settings for the voice slots, which turn the collected requests into commands.
// The commands stay in the queue until PostUpdate plays or drains them.
void update_voices_system(engine::World& w) {
    const DeviceState& d = w.resource<DeviceState>();
    const OutputOptions& o = w.resource<OutputOptions>();
    FrameParams p;
    p.now = w.resource<SoundBank>().clock();
    // Without a known stream a block counts as 1024 frames at 48000 Hz, about 21.3 ms. The cast
    // comes before the division, which in whole numbers would give 0.
    p.block_s = d.sample_rate > 0 && d.block_frames > 0 ? static_cast<double>(d.block_frames) / d.sample_rate : 1024.0 / 48000.0;
    p.listener = w.resource<Listener>().position;
    p.reverb_db = w.resource<Probe>().wet_db;
    p.compressor = w.resource<Dynamics>().cinematic ? CINEMATIC : COMFORTABLE;
    p.load = w.resource<AudioLoad>().load;
    p.frame = frame_of(w);
    p.headphones = o.headphones;
    p.mono = o.mono;
    // The parameters hold only a pointer to this local, so it must live until update_voices
    // returns. An app without a client world gives an empty function and the pointer is left
    // unset.
    const CellClass cells = client_world_cells(w);
    if (cells) p.cells = &cells;
    VoiceSlots& slots = w.resource_mut<VoiceSlots>();
    slots.update_voices(w.resource_mut<SoundRequests>(), w.resource_mut<SoundBank>(), w.resource_mut<AudioCommands>(),
                        w.resource_mut<SoundLog>(), p);
    for (const std::string& line : slots.warnings()) engine::log::warn(LOG_TARGET, "{}", line);
    // Cleared after logging, or each warning would be repeated on every later frame.
    slots.warnings().clear();
}

// Sends the listener's pose first and the frame's commands after it, so voices that start now are
// heard from the current place. The pose goes out every frame, which is why a backlog can do
// without all but its latest one.
void play_audio_commands(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    if (e.mixer) {
        const Listener& l = w.resource<Listener>();
        audio::Command c;
        c.kind = audio::CommandKind::Listener;
        c.position = l.position;
        c.forward = l.forward;
        c.up = l.up;
        send_to_mixer(e, c);
    }
    const auto begin = std::chrono::steady_clock::now();
    play_commands(w.resource_mut<AudioCommands>(), &e, w.resource_mut<SoundLog>(), frame_of(w), e.clock.now());
    // Adds to the span that Update has already set; count_sound_span reads the sum in Last.
    w.resource_mut<SoundSpan>().span += std::chrono::steady_clock::now() - begin;
}

// Passing no engine makes play_commands log and empty the queue without sending anything, so the
// queue does not grow while there is no stream.
void drain_commands_without_device(engine::World& w) {
    const auto begin = std::chrono::steady_clock::now();
    play_commands(w.resource_mut<AudioCommands>(), nullptr, w.resource_mut<SoundLog>(), frame_of(w),
                  w.resource<SoundEngine>().clock.now());
    w.resource_mut<SoundSpan>().span += std::chrono::steady_clock::now() - begin;
}

// Checks for a lost device each frame while the stream runs. Dropping the device and restoring the
// start state go together: the state alone decides which clock and which command path the coming
// frames use.
void pump_device_stream(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    if (!e.device) return;
    if (auto lost = e.device->take_lost()) {
        engine::log::warn(LOG_TARGET, "sound: audio stream lost ({}); Null backend", *lost);
        e.device.reset();
        w.resource_mut<DeviceState>() = START_DEVICE;
    }
}

void render_offline_block(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    // Renders one block per frame, after PostUpdate has sent the commands, so this frame's
    // commands are on their way before the block is made.
    if (e.offline) (void)e.offline->render_block();
}

void count_master_clips(engine::World& w) {
    SoundEngine& e = w.resource_mut<SoundEngine>();
    if (!e.mixer) return;
    const auto peaks = e.mixer->take_peaks();
    SoundStats& s = w.resource_mut<SoundStats>();
    // Adds at most 1 per frame, however far the peaks went over. The count stays empty until a
    // frame with a mixer and a running stream has been checked, which sets no stream apart from no
    // clips.
    s.clips = s.clips.value_or(0) + (peak_clips(peaks[0], peaks[1]) ? 1 : 0);
}

void count_sound_span(engine::World& w) { count_span(w.resource_mut<SoundStats>(), w.resource<SoundSpan>().span); }

// Formats the run's figures on the first frame that sees the exit; done keeps it to one line if
// later frames see it too.
struct LogSoundStatsAtExit {
    bool done = false;
    void operator()(engine::World& w) {
        if (done || w.read<engine::AppExit>().empty()) return;
        done = true;
        const SoundBank& bank = w.resource<SoundBank>();
        const auto line = format_sound_stats(w.resource<SoundStats>(), w.resource<DeviceState>(),
                                             BankFigures{bank.loaded_bytes(), bank.missing()},
                                             w.resource<VoiceSlots>().stats());
        if (engine::log::enabled(engine::log::Level::Info, "client::sound::stats")) {
            engine::log::info("client::sound::stats", "{}", line);
        }
    }
};

// Writes the log file once at exit, if a path was given. It is last in its chain, so records made
// earlier in the frame are included.
struct WriteSoundLog {
    bool done = false;
    void operator()(engine::World& w) {
        if (done || w.read<engine::AppExit>().empty()) return;
        // Set before the write, because a failure sends another exit message that would otherwise
        // bring this step round again.
        done = true;
        const SoundLog& log = w.resource<SoundLog>();
        if (!log.path()) return;
        if (auto written = write_sound_log_file(log); !written) {
            engine::log::error(LOG_TARGET, "sound: cannot write {}: {}", log.path()->string(), written.error().message);
            // The log was asked for: a run that lost it did not succeed, whatever exit it asked for.
            w.send(engine::AppExit::error(1));
            return;
        }
        engine::log::info(LOG_TARGET, "sound: wrote {}", log.path()->string());
    }
};

// The categories share their numbers with audio::SoundCategory from 0 to 5, the music's 5 being
// the highest. Anything above, such as 6, plays on the World bus instead of becoming an invalid
// enum value.
audio::SoundCategory bus_of(std::uint8_t category) {
    return category <= 5 ? static_cast<audio::SoundCategory>(category) : audio::SoundCategory::World;
}

}  // namespace

namespace {

// Binaural rendering needs its filter set; without one the placed voices pan instead.
bool load_hrtf(SoundEngine& e) {
    // Marked before loading, so a missing filter set is tried and reported once and not at every
    // later change of the output.
    e.hrtf_tried = true;
    auto set = audio::HrtfSet::load(audio::DEFAULT_SOFA, audio::SAMPLE_RATE, audio::BLOCK_FRAMES);
    if (!set) {
        engine::log::warn(LOG_TARGET, "sound: {}; headphones pan without HRTF", set.error().message);
        return false;
    }
    e.hrtf = std::move(*set);
    return true;
}

}  // namespace

// The default place of the manifest, used when the options name none.
std::filesystem::path manifest_path() { return platform::asset_root() / "sound" / "manifest.json"; }

namespace {

// Moves waiting records into the ring, oldest first, until it is full or the backlog is empty. A
// record is removed only after the ring has taken it, so none is lost or reordered. The mixer must
// exist.
void send_backlog(SoundEngine& e) {
    while (!e.backlog.empty() && e.mixer->commands().push(e.backlog.front())) e.backlog.pop_front();
}

}  // namespace

namespace {

// The setting a record makes, for the records a later one of the same wholly replaces; none for
// the others. An update without a position leaves the voice's place as it was, so it replaces
// only another without one.
std::optional<std::uint64_t> setting_of(const audio::Command& c) {
    // The key packs everything that must match for one record to replace another: the command kind
    // from bit 40, whether there is a position at bit 32, and the handle below that. Two placed
    // updates of voice 7 share a key, while an update of voice 7 without a position has its own.
    const auto kind = std::uint64_t{static_cast<std::uint8_t>(c.kind)} << 40;
    switch (c.kind) {
        case audio::CommandKind::Update: return kind | (std::uint64_t{c.has_position} << 32) | c.handle;
        // Bus settings are told apart by the kind of bus, from bit 8, and by the index in the low
        // bits, so a level for one bus does not replace another's.
        case audio::CommandKind::BusLevel:
            return kind | (std::uint64_t{static_cast<std::uint8_t>(c.bus_kind)} << 8) | c.bus_index;
        case audio::CommandKind::UnderwaterLp:
        case audio::CommandKind::Output:
        case audio::CommandKind::Listener: return kind;
        // Starting, stopping and handing over filters are events, not settings; each must arrive,
        // so they get no key.
        case audio::CommandKind::Start:
        case audio::CommandKind::Stop:
        case audio::CommandKind::Hrtf: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Shortens a waiting backlog without changing what the mixer ends up with. The first pass finds
// the last record of each setting and the voices that both start and stop while waiting; the
// second copies the rest in their old order.
void thin_backlog(std::deque<audio::Command>& backlog) {
    std::unordered_map<std::uint64_t, std::size_t> last;
    std::unordered_set<std::uint32_t> started, unheard;
    for (std::size_t i = 0; i < backlog.size(); ++i) {
        const audio::Command& c = backlog[i];
        if (const auto key = setting_of(c)) last[*key] = i;
        if (c.kind == audio::CommandKind::Start) started.insert(c.handle);
        // Only a stop whose start is also waiting cancels the voice. If the start has already
        // reached the mixer the stop has to stay, or the voice would play on.
        if (c.kind == audio::CommandKind::Stop && started.contains(c.handle)) unheard.insert(c.handle);
    }
    std::deque<audio::Command> kept;
    for (std::size_t i = 0; i < backlog.size(); ++i) {
        const audio::Command& c = backlog[i];
        const bool voice = c.kind == audio::CommandKind::Start || c.kind == audio::CommandKind::Update ||
                           c.kind == audio::CommandKind::Stop;
        // Drops the start, the updates and the stop of such a voice together; leaving one of them
        // would refer to a voice the mixer was not told about.
        if (voice && unheard.contains(c.handle)) continue;
        // Of placed updates to one voice at positions 0, 3 and 5, only the one at 5 is kept.
        if (const auto key = setting_of(c); key && last[*key] != i) continue;
        kept.push_back(c);
    }
    backlog.swap(kept);
}

// Hands one record to the mixer, or queues it when the ring is full. Without a mixer it does
// nothing.
void send_to_mixer(SoundEngine& e, const audio::Command& c) {
    if (!e.mixer) return;
    send_backlog(e);
    // A new record may enter the ring directly only when nothing is waiting; otherwise it would
    // overtake older ones, such as a stop arriving before its start.
    if (e.backlog.empty() && e.mixer->commands().push(c)) return;
    ++e.ring_full;
    e.backlog.push_back(c);
    // Below the threshold the backlog just grows; thinning at every record would walk the whole
    // list each time.
    if (e.backlog.size() < e.thin_at) return;
    thin_backlog(e.backlog);
    // Twice what is left: thinning costs the records it looks at once, spread over as many sent.
    e.thin_at = std::max(audio::COMMAND_RING, 2 * e.backlog.size());
}

// Logs and translates the queued commands in order and leaves the queue empty. A null engine, or
// one without a mixer, still logs each of them, so the sound log does not depend on a device.
void play_commands(AudioCommands& commands, SoundEngine* engine, SoundLog& log, std::uint32_t frame, double now) {
    audio::Mixer* mixer = engine != nullptr ? engine->mixer.get() : nullptr;
    // Offers the waiting records to the ring first, even on a frame whose queue is empty.
    if (mixer != nullptr) send_backlog(*engine);
    for (const AudioCommand& c : commands.queue) {
        record_sound_event(log, frame, now, c);
        if (mixer == nullptr) continue;
        audio::Command m;
        switch (c.kind) {
            case CommandKind::Start:
            case CommandKind::StartAt: {
                const audio::Sample* s = c.start.sample;
                // A start without a sample has nothing to play; it has been logged above and is
                // left out here.
                if (s == nullptr) continue;
                m.kind = audio::CommandKind::Start;
                m.handle = c.handle;
                m.category = bus_of(c.start.category);
                m.has_position = c.position.has_value();
                // No position means flat playback; a placed voice is binaural when its command
                // asks for it and is panned otherwise.
                m.mode = !c.position ? audio::SpatialMode::Flat : c.hrtf ? audio::SpatialMode::Hrtf : audio::SpatialMode::Basic;
                if (c.position) m.position = *c.position;
                m.sample = s;
                // The bank's rate counts sample frames per output frame; the mixer's is the pitch.
                m.rate = c.start.rate * mixer->rate() / static_cast<double>(s->rate);
                // The start time becomes an absolute frame on the mixer's clock: 1.5 s at 48000 Hz
                // is frame 72000. A negative time counts as 0, because the frame number is
                // unsigned.
                m.start_frame = static_cast<std::uint64_t>(std::llround(std::max(0.0, c.start.at_s) * mixer->rate()));
                m.offset_frames = static_cast<double>(c.start.from);
                m.looping = c.start.looping;
                m.volume_db = c.volume_db;
                m.send_db = c.send_db;
                m.cutoff_hz = c.cutoff_hz;
                break;
            }
            case CommandKind::Update:
                m.kind = audio::CommandKind::Update;
                m.handle = c.handle;
                m.has_position = c.position.has_value();
                // Without a position the mixer leaves the voice where it is, so only the levels
                // and the cutoff change.
                if (c.position) m.position = *c.position;
                m.volume_db = c.volume_db;
                m.send_db = c.send_db;
                m.cutoff_hz = c.cutoff_hz;
                break;
            case CommandKind::Stop:
                m.kind = audio::CommandKind::Stop;
                m.handle = c.handle;
                m.fade_s = c.fade_s;
                break;
            case CommandKind::Param:
                switch (c.param) {
                    case ParamKind::BusLevel:
                        m.kind = audio::CommandKind::BusLevel;
                        m.bus_kind = c.bus_kind;
                        m.bus_index = c.bus_index;
                        m.level_db = c.level_db;
                        break;
                    case ParamKind::Underwater:
                        m.kind = audio::CommandKind::UnderwaterLp;
                        m.cutoff_hz = c.cutoff_hz;
                        break;
                    case ParamKind::Output:
                        // Headphones chosen after start: the binaural pools get their filters now.
                        if (c.headphones && !engine->hrtf_tried && load_hrtf(*engine)) {
                            // The engine keeps the filters and the pools, because the record
                            // carries only pointers to them; they must stay in place while the
                            // mixer uses them.
                            engine->binaurals = mixer->make_binaurals(*engine->hrtf);
                            audio::Command h;
                            h.kind = audio::CommandKind::Hrtf;
                            h.hrtf = engine->hrtf.get();
                            h.binaurals = &engine->binaurals;
                            // Sent ahead of the output record below, so the filters are known
                            // before headphones are switched on.
                            send_to_mixer(*engine, h);
                        }
                        m.kind = audio::CommandKind::Output;
                        m.volume = c.volume;
                        m.mono = c.mono;
                        m.headphones = c.headphones;
                        break;
                    case ParamKind::Dynamics: continue;  // acts in the voice engine only
                }
                break;
        }
        send_to_mixer(*engine, m);
    }
    // Emptied on either path, so no command is logged or sent twice.
    commands.queue.clear();
}

// Inserts the resources, builds the engine and then registers the systems, frame stage by frame
// stage. The blocks of the separate sound sources are added between the two sets' own systems, and
// the music comes last because it reads resources made here.
void SoundPlugin::build(engine::App& app) const {
    using engine::system;
    const SoundOptions& o = options;
    app.insert_resource(OutputOptions{o.volume, o.mono, o.headphones});
    app.insert_resource(Dynamics{o.cinematic});
    app.insert_resource(AudioCommands{});
    app.insert_resource(DeviceState{});
    app.insert_resource(Listener{});
    app.insert_resource(Probe{});
    app.insert_resource(AudioLoad{});
    app.insert_resource(SoundRequests{});
    // Whether a sound log was asked for decides how the generator is seeded.
    app.insert_resource(SoundRng::seeded(o.sound_log.has_value()));
    app.insert_resource(VoiceSlots{o.headphones});
    app.insert_resource(SoundBank{});
    app.insert_resource(o.sound_log ? SoundLog(*o.sound_log) : SoundLog{});
    // A plugin added earlier may have put its own statistics or span start in place; those are
    // kept.
    if (!app.world().has_resource<SoundStats>()) app.insert_resource(SoundStats{});
    if (!app.world().has_resource<SpanStart>()) app.insert_resource(SpanStart{});
    app.insert_resource(SoundSpan{});

    SoundEngine e;
    e.manifest = o.manifest ? *o.manifest : manifest_path();
    // Loaded before the mixer, whose constructor takes the filter set. Without headphones the
    // pointer is null, and choosing them later loads the set while the commands are played.
    if (o.headphones) load_hrtf(e);
    e.mixer = std::make_unique<audio::Mixer>(
        audio::MixerOptions{audio::SAMPLE_RATE, audio::BLOCK_FRAMES, o.volume, o.mono, o.mute}, e.hrtf.get());
    // The renderer refers to the mixer itself, which lives on the heap, so moving the engine into
    // the world below does not disturb that reference.
    if (o.offline) e.offline = std::make_unique<audio::OfflineRenderer>(*e.mixer);
    app.insert_resource(std::move(e));

    // The order of the whole Update stage hangs on this: sources make their requests in the first
    // set and the voices consume them in the second.
    app.configure_sets(engine::Update, engine::chain_sets(SOUND_SOURCES, SOUND_VOICES));
    // The interface's cues follow its systems; an app without an interface has the set empty.
    app.configure_sets(engine::Update, engine::sets(ui::UI_SET));
    app.add_systems(engine::Startup, system("client::sound::start_bank_load", start_bank_load));
    app.add_systems(engine::PostStartup, system("client::sound::open_device_stream", open_device_stream));
    // The bank comes first, so the clock is set on the one that this frame's systems will read.
    app.add_systems(engine::PreUpdate, engine::chain(system("client::sound::finish_bank_load", finish_bank_load),
                                                     system("client::sound::update_sound_clock", update_sound_clock)));
    // The measurement starts after the interface's systems and before the sources, so it covers
    // the sound's own share of Update.
    app.add_systems(engine::Update, system("client::sound::start_sound_span", start_sound_span).after(ui::UI_SET).before(SOUND_SOURCES));
    app.add_systems(engine::Update, engine::chain(system("client::sound::follow_listener", follow_listener),
                                                  system("client::sound::record_output_changes", record_output_changes))
                                        .in_set(SOUND_SOURCES));
    app.configure_sets(engine::Update, engine::sets(SOUND_UI).in_set(SOUND_SOURCES));
    acoustics_block(app);
    sound_sources_block(app);
    listen_grid_block(app);
    sources::ambience_block(app);
    app.add_plugin(glider::GliderSoundPlugin{});
    sources::foley_block(app);
    sources::fuse_block(app);
    sources::water_block(app);
    sources::fire_feeds_block(app);
    ui_cue_block(app);
    // The load is read before the voices are updated, so they work with this frame's figure.
    app.add_systems(engine::Update, engine::chain(system("client::sound::update_audio_load", update_audio_load),
                                                  system("client::sound::update_voices", update_voices_system))
                                        .in_set(SOUND_VOICES));
    app.add_systems(engine::Update, system("client::sound::end_sound_span", end_sound_span).after(SOUND_VOICES));
    // The run conditions of this system and the next exclude each other, so the queue is emptied
    // once per frame, with or without a stream.
    app.add_systems(engine::PostUpdate, system("client::sound::play_audio_commands", play_audio_commands).run_if(device_running));
    app.add_systems(engine::PostUpdate,
                    system("client::sound::drain_commands_without_device", drain_commands_without_device).run_if(device_stopped));
    // After a timed run's capture: the exit it asks for ends the process with this frame, and the
    // statistics line and the sound log are written only by a frame that sees the exit.
    app.add_systems(engine::Last,
                    engine::chain(system("client::sound::pump_device_stream", pump_device_stream).run_if(device_running),
                                  system("client::sound::render_offline_block", render_offline_block).run_if(device_running),
                                  system("client::sound::count_master_clips", count_master_clips).run_if(device_running),
                                  system("client::sound::count_sound_span", count_sound_span),
                                  system("client::sound::log_sound_stats_at_exit", LogSoundStatsAtExit{}),
                                  system("client::sound::write_sound_log", WriteSoundLog{}))
                        .after_if_present("client::frametime::capture_frame_times"));
    // Added after the generator and the sound bank are in the world, because the music's build
    // reads the generator to seed its director.
    app.add_plugin(music::MusicPlugin{o.music_folder ? *o.music_folder : platform::asset_root() / "music", o.music});
}

// Without options the app gets no sound plugin, and so none of its resources, its systems or the
// music.
void add_sound_plugins(engine::App& app, const std::optional<SoundOptions>& options) {
    if (!options) return;
    app.add_plugin(SoundPlugin{*options});
}

}  // namespace client::sound
