/*
 * Wires the music's plain functions to the world's resources, one small system per step. A task
 * started on the I/O pool hands over a MusicBank, which replaces the empty one inserted at build.
 * In Update a fixed chain passes data through shared resources: the sensing steps write
 * MusicContext, the director reads it and starts or fades a piece on MusicPlayer, and the player
 * turns that piece into AudioCommands and log records. The first and last links of the chain share
 * MusicSpan to time the frame. The exit systems run in Last, before the sound log is written.
 */
#include "client/sound/music_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "client/shell/flow_types.hpp"
#include "client/sound/acoustics.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/commands.hpp"
#include "client/sound/log.hpp"
#include "client/sound/music_bank.hpp"
#include "client/sound/music_director.hpp"
#include "client/sound/music_inputs.hpp"
#include "client/sound/music_player.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/surroundings.hpp"
#include "client/visuals/sun.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/session.hpp"

namespace client::sound::music {

namespace {

constexpr std::string_view LOG_TARGET = "client::sound::music";

// Gives 0 when the app keeps no frame counter, so records can still be made without one.
std::uint32_t frame_of(const engine::World& w) {
    const auto* f = w.get_resource<engine::FrameCount>();
    return f ? f->value : 0;
}

// The music's systems take their time from the sound bank's clock, not from the wall clock, so
// piece starts and gaps follow the sound.
double sound_now(const engine::World& w) { return w.resource<SoundBank>().clock(); }

// Resource: the bank's load on the I/O pool, between its start and its installation.
struct MusicLoad {
    // The system that finishes the load removes this resource once the result is in, so its
    // presence means that a load is under way.
    engine::Task<MusicBank> task;
};

// Runs each frame but spawns at most one load. It waits for the sound bank and for the task pools,
// and simply tries again next frame while either is absent.
struct StartMusicLoad {
    std::filesystem::path folder;
    // Set only once the pools are found; setting it earlier would give up the load for good on a
    // frame without them.
    bool started = false;
    void operator()(engine::World& w) {
        if (started || !w.resource<SoundBank>().loaded()) return;
        auto* pools = w.get_resource_mut<engine::TaskPools>();
        if (pools == nullptr) return;
        started = true;
        // The task gets its own copy of the path, because it runs on another thread and must not
        // refer back to this system.
        w.insert_resource(MusicLoad{pools->io.spawn([path = folder]() { return read_music_bank(path); })});
    }
};

// Takes the finished bank out of the task, reports its warnings and puts it in place of the
// current one. Without a MusicLoad resource it returns at once, which is the case before the load
// starts and after it ends.
void finish_music_load(engine::World& w) {
    auto* load = w.get_resource_mut<MusicLoad>();
    if (load == nullptr) return;
    // Offline, the frame waits for the bank so that a scene plays the same every run.
    const SoundEngine* e = w.get_resource<SoundEngine>();  // offline or not
    // wait blocks until the bank is read, while poll gives nothing as long as the task is still
    // running.
    std::optional<MusicBank> done = e != nullptr && e->offline ? std::optional<MusicBank>(load->task.wait()) : load->task.poll();
    if (!done) return;
    for (const std::string& line : done->warnings) engine::log::warn(LOG_TARGET, "{}", line);
    done->warnings.clear();
    done->loaded = true;
    // The mixer plays the samples in place: they stay until the device has stopped.
    if (auto* engine = w.get_resource_mut<SoundEngine>()) engine->held.push_back(done->files);
    engine::log::info(LOG_TARGET, "{}", done->summary());
    // The move empties done, so the warnings, the hold on the files and the summary must all come
    // before it.
    w.resource_mut<MusicBank>() = std::move(*done);
    (void)w.remove_resource<MusicLoad>();
}

// Runs at Startup and replaces the default settings inserted at build. A bad section costs one
// warning line and does not stop the start.
struct LoadMusicSettings {
    MusicOptions options;
    void operator()(engine::World& w) {
        std::string warning;
        w.resource_mut<MusicSettings>() = music_settings_from(options, &warning);
        if (!warning.empty()) engine::log::warn(LOG_TARGET, "settings.json music: {}", warning);
    }
};

// Opens the frame's measurement and notes whether the player was active before the director and
// the player run; end_music_span needs both. It is also the place where a clock that moved
// backwards is noticed.
void begin_music_span(engine::World& w) {
    MusicSpan& s = w.resource_mut<MusicSpan>();
    s.started = std::chrono::steady_clock::now();
    s.was_playing = !w.resource<MusicPlayer>().stopped();
    const double now = sound_now(w);
    // Times stored by earlier frames may now lie in the future: with a last clock of 12.0 and a
    // current one of 3.0, the inputs, the destruction sense and the director are handed both
    // values to rewind by. The first frame has no last clock and skips this.
    if (s.last_clock && now < *s.last_clock) {
        rewind_music(w.resource_mut<MusicInputs>(), w.resource_mut<MusicDestruction>(), w.resource_mut<Director>(), *s.last_clock, now);
    }
}

void sync_music_screen(engine::World& w) {
    const auto* state = w.get_resource<engine::State<shell::Screen>>();
    if (state == nullptr) return;
    // The screen crosses over by its number, so MusicScreen and shell::Screen must keep the same
    // numeric values; reordering one of them alone would mix up the screens.
    const auto screen = static_cast<MusicScreen>(static_cast<std::uint8_t>(state->current));
    if (w.resource<MusicContext>().screen != screen) w.resource_mut<MusicContext>().screen = screen;
}

// Collects what the world shows of the player's surroundings into one PlaceFrame and lets
// fill_music_buckets turn it into context. Each source is optional, and a missing one leaves its
// field at the default.
void fill_music_buckets_system(engine::World& w) {
    PlaceFrame f;
    f.now = sound_now(w);
    f.frame = frame_of(w);
    if (const auto* sun = w.get_resource<visuals::SunAngles>()) f.sun_elevation = sun->elevation_deg;
    if (const auto* l = w.get_resource<Listener>()) f.listener = l->position;
    // Without a listener the fluid test uses the place the context last held.
    const Vec3 at = f.listener.value_or(w.resource<MusicContext>().listener);
    const auto* around = w.get_resource<Surroundings>();
    const auto* probe = w.get_resource<Probe>();
    // A cave needs both signs: a known sky level of 0 to 2 and an enclosure of at least 0.8. A
    // missing probe or an unknown sky level counts as no cave.
    f.raw_cave = around != nullptr && around->sky_level && *around->sky_level < 3 && probe != nullptr && probe->enclosure >= 0.8F;
    if (const auto* world = w.get_resource<game::mirror::ClientWorld>()) {
        // floor finds the right block below zero as well: -0.5 lies in block -1, where a plain
        // cast would give 0.
        f.raw_underwater = world->fluid_level({static_cast<std::int32_t>(std::floor(at[0])), static_cast<std::int32_t>(std::floor(at[1])),
                                               static_cast<std::int32_t>(std::floor(at[2]))}) != 0;
    }
    const auto placed = w.read<game::mirror::BlockPlaced>();
    const std::vector<game::mirror::BlockPlaced> list(placed.begin(), placed.end());
    f.placed = list;
    // The step works on a copy and writes it back only when something differs, so the shared
    // context is not touched on frames without a change.
    MusicContext next = w.resource<MusicContext>();
    fill_music_buckets(w.resource_mut<MusicInputs>(), next, w.resource_mut<SoundLog>(), f);
    if (!(next == w.resource<MusicContext>())) w.resource_mut<MusicContext>() = next;
}

// Hands this frame's broken blocks and effect events to sense_destruction, with a test for blocks
// that the client has predicted itself. It uses the same copy and compare on the context as the
// step before it, whose changes it already sees.
void sense_destruction_system(engine::World& w) {
    const auto broken = w.read<game::mirror::BlockBroken>();
    const auto fx = w.read<game::mirror::FxEvent>();
    const std::vector<game::mirror::BlockBroken> breaks(broken.begin(), broken.end());
    const std::vector<game::mirror::FxEvent> blasts(fx.begin(), fx.end());
    const auto* predictions = w.get_resource<game::mirror::EditPredictions>();
    // Answers false when there is no prediction resource. It captures a local by reference and is
    // passed on by address, so it is valid only within this call.
    const std::function<bool(const game::protocol::BlockPos&)> predicted = [&](const game::protocol::BlockPos& p) {
        return predictions != nullptr && !predictions->block_predictions.empty() && predictions->block_predictions.contains(p);
    };
    BreakFrame f{sound_now(w), breaks, blasts, &predicted};
    MusicContext next = w.resource<MusicContext>();
    sense_destruction(w.resource_mut<MusicDestruction>(), next, f);
    if (!(next == w.resource<MusicContext>())) w.resource_mut<MusicContext>() = next;
}

// Settles the end of a piece first, then asks the director for this frame's cue and carries it out
// on the player. The player's system comes later in the chain, so a piece started here is taken up
// in the same frame.
void run_music_director(engine::World& w) {
    const double now = sound_now(w);
    Director& d = w.resource_mut<Director>();
    MusicPlayer& p = w.resource_mut<MusicPlayer>();
    const MusicSettings& settings = w.resource<MusicSettings>();
    const MusicBank& bank = w.resource<MusicBank>();
    // A stopped player under a director that still counts as sounding means the piece has ended.
    // The player stops after this system has run, so the end is seen here on the following frame,
    // and the quiet time counts from then.
    if (p.stopped()) {
        if (d.game_state == GameState::Sounding) {
            d.quiet_since = now;
            d.schedule_gap(now, settings.frequency);
        }
        if (d.title_state == TitleState::Sounding) {
            d.title_state = TitleState::Waiting;
            // The next title piece comes one to three minutes later: with the clock at 100 it is
            // due between 160 and 280.
            d.title_at = now + d.range(60.0, 180.0);
            d.title_why = "gap";
        }
    }
    const DirectorCue cue = director_pick(d, now, w.resource<MusicContext>(), settings, bank);
    if (const auto* start = std::get_if<StartCue>(&cue)) {
        p.start(start->piece, now);
        SoundLog& log = w.resource_mut<SoundLog>();
        if (log.enabled()) {
            SoundLogRecord r;
            r.kind = LogKind::Piece;
            r.t_audio = now;
            r.frame = frame_of(w);
            r.variant = static_cast<std::uint16_t>(start->piece);
            r.text = start->why;
            // 255 marks a piece index outside the bank, so the log record never reads past the
            // list.
            r.mood = start->piece < bank.pieces.size() ? static_cast<std::uint8_t>(bank.pieces[start->piece].mood) : std::uint8_t{255};
            log.append(r);
        }
    } else if (const auto* fade = std::get_if<FadeCue>(&cue)) {
        if (!p.stopped()) p.request_stop(fade->fade_s, fade->why);
    }
}

// Builds the player's frame from the sound bank and the engine. With no SoundEngine,
// stream_running stays empty, which the player can tell apart from a stream that is stopped.
void run_music_player_system(engine::World& w) {
    const SoundBank& sounds = w.resource<SoundBank>();
    PlayerFrame f;
    f.now = sounds.clock();
    f.rate = sounds.output_rate();
    f.frame = frame_of(w);
    f.building = w.resource<MusicContext>().building;
    if (const auto* e = w.get_resource<SoundEngine>()) {
        // A mixer alone is not a running stream; something must also pull blocks from it, either a
        // device or the offline renderer.
        const bool running = e->mixer != nullptr && (e->device != nullptr || e->offline != nullptr);
        f.stream_running = running;
        // One block in seconds: 1024 frames at 48000 Hz are about 0.0213 s. The max keeps a rate
        // of 0 from dividing by zero.
        if (running) f.block_s = static_cast<double>(e->mixer->block()) / std::max<std::uint32_t>(e->mixer->rate(), 1);
    }
    run_music_player(w.resource_mut<MusicPlayer>(), w.resource<MusicBank>(), f, w.resource_mut<AudioCommands>(),
                     w.resource_mut<SoundLog>());
}

void set_music_bus_gain(engine::World& w) {
    const auto* output = w.get_resource<OutputOptions>();
    // MusicBusGain remembers what it last sent and returns nothing when no new gain is due, so
    // most of the sending rule sits there and not in this system.
    const auto gain = w.resource_mut<MusicBusGain>().update(output ? std::optional(output->volume) : std::nullopt,
                                                          w.resource<MusicSettings>().volume, w.resource<MusicContext>().duck_db);
    if (!gain) return;
    w.resource_mut<AudioCommands>().queue.push_back(set_bus_gain(MUSIC_BUS, *gain));
}

// Closes the measurement that begin_music_span opened and books it. The last clock is stored
// before any of the returns, because the next frame's check for a backward clock needs it even
// when nothing was measured.
void end_music_span(engine::World& w) {
    MusicSpan& s = w.resource_mut<MusicSpan>();
    // Kept before the field is overwritten, since the active time below is the difference between
    // the two clocks.
    const std::optional<double> before = s.last_clock;
    const double now = sound_now(w);
    s.last_clock = now;
    const auto started = s.started;
    s.started.reset();
    if (!started) return;
    // A frame counts if the player was active at its start or at its end, so the frames that start
    // or stop a piece are included and silent ones do not dilute the figures.
    if (!s.was_playing && w.resource<MusicPlayer>().stopped()) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *started).count();
    const auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(us, 0));
    MusicStats& stats = w.resource_mut<MusicStats>();
    // One bucket per microsecond, with the last one collecting the rest: a cost of 5000 goes into
    // bucket 4095, while max_us keeps the full 5000.
    ++stats.cost_us[std::min<std::uint64_t>(cost, 4095)];
    stats.max_us = std::max(stats.max_us, cost);
    // The first frame and a clock that stood still or went back add nothing, so the sum cannot
    // shrink.
    if (before && now > *before) stats.active_s += now - *before;
}

// The Update chain has already run by the time Last sees the exit, so the stop is both requested
// and applied here. That puts its record into the sound log before the log is written.
void stop_music_on_exit(engine::World& w) {
    if (w.read<engine::AppExit>().empty()) return;
    MusicPlayer& p = w.resource_mut<MusicPlayer>();
    p.request_stop(0.5F, "exit");
    apply_music_stop(p, sound_now(w), frame_of(w), w.resource_mut<AudioCommands>(), w.resource_mut<SoundLog>());
}

void log_music_stats(engine::World& w) {
    if (w.read<engine::AppExit>().empty()) return;
    MusicStats& s = w.resource_mut<MusicStats>();
    // One line per run, even if the exit message can be read on more than one frame.
    if (s.reported != 0) return;
    s.reported = 1;
    const MusicPlayer& p = w.resource<MusicPlayer>();
    const MusicBank& b = w.resource<MusicBank>();
    const auto& m = p.started_by_mood;
    // The total runs over all moods, the title and the aftermath included, so those two figures
    // are parts of pieces and do not add to it.
    std::uint64_t pieces = 0;
    for (const std::uint64_t n : m) pieces += n;
    const auto p99 = music_us_p99(s);
    engine::log::info(LOG_TARGET,
                      "music stats: frequency={} pieces={} title={} aftermath={} moods=day:{},night:{},cave:{},underwater:{},"
                      "aftermath:{} active_s={:.1f} voices_peak={} late={} dropped={} skipped_pieces={} bank_missing={} "
                      "music_mb={:.2f} music_us_p99={} music_us_max={}",
                      frequency_name(w.resource<MusicSettings>().frequency), pieces, m[5], m[4], m[0], m[1], m[2], m[3], m[4],
                      s.active_s, p.peak_voices, p.late, p.dropped, b.skipped, b.problems,
                      static_cast<double>(b.sample_bytes) / 1000000.0, p99 ? std::to_string(*p99) : std::string("na"), s.max_us);
}

}  // namespace

// Works in layers: the defaults, then the section's valid values, then the options. Each bad value
// adds a note and leaves the rest of the section in force; a section that is not an object is
// passed over whole.
MusicSettings music_settings_from(const MusicOptions& o, std::string* warning) {
    MusicSettings s;
    std::vector<std::string> notes;
    if (o.section) {
        const base::json::Value& v = *o.section;
        if (!v.is_object()) {
            notes.push_back(fmt::format("section {} read as defaults", std::string(base::json::kind_name(v.kind()))));
        } else {
            if (const base::json::Value* vol = v.find("volume")) {
                const auto f = vol->as_f64();
                // A value that is not a number, or is not finite, leaves the default volume in
                // place.
                if (!f || !std::isfinite(*f)) {
                    notes.push_back(fmt::format("volume {} read as 1", std::string(base::json::kind_name(vol->kind()))));
                } else if (*f < 0.0 || *f > 1.0) {
                    // 1.5 becomes 1 and -0.2 becomes 0; the note gives both the value read and the
                    // value used.
                    const double c = std::clamp(*f, 0.0, 1.0);
                    notes.push_back(fmt::format("volume {} clamped to {}", *f, c));
                    s.volume = static_cast<float>(c);
                } else {
                    s.volume = static_cast<float>(*f);
                }
            }
            if (const base::json::Value* freq = v.find("frequency")) {
                const std::string* word = freq->as_string();
                // A value that is not a string and an unknown word both end as none; the note then
                // shows the kind or the word.
                const auto f = word != nullptr ? frequency_from(*word) : std::nullopt;
                if (f) {
                    s.frequency = *f;
                } else {
                    notes.push_back(fmt::format("frequency {} read as default",
                                                word != nullptr ? *word : std::string(base::json::kind_name(freq->kind()))));
                }
            }
        }
    }
    if (warning != nullptr) {
        warning->clear();
        // The separator goes before each note but the first, so two notes read "a; b". The text is
        // cleared beforehand and stays empty when there was nothing to note.
        for (std::size_t i = 0; i < notes.size(); ++i) *warning += (i > 0 ? "; " : "") + notes[i];
    }
    // An option wins over the section: 0.3 in the section and 0.8 as an option give 0.8. Notes
    // about the section stay in the warning even when an option replaces the value.
    if (o.first_s) s.first_s = o.first_s;
    if (o.volume) s.volume = *o.volume;
    if (o.frequency) s.frequency = *o.frequency;
    return s;
}

// Walks up the histogram until the running sum covers 99 of every 100 samples.
std::optional<std::uint64_t> music_us_p99(const MusicStats& s) {
    std::uint64_t n = 0;
    for (const std::uint32_t c : s.cost_us) n += c;
    if (n == 0) return std::nullopt;
    // Integer division rounds the part left out downwards: 250 samples give a target of 248, and
    // fewer than 100 samples give all of them, which makes the result the largest bucket in use.
    const std::uint64_t target = n - n / 100;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < s.cost_us.size(); ++i) {
        sum += s.cost_us[i];
        // The index is the cost in microseconds. Samples from the last bucket report 4095 even
        // when they took longer.
        if (sum >= target) return std::min<std::uint64_t>(i, s.max_us);
    }
    return s.max_us;
}

// Inserts every resource the systems take for granted, then registers the systems. The sound bank,
// the sound log and the audio commands are not inserted here, so the sound plugin must supply
// them.
void MusicPlugin::build(engine::App& app) const {
    using engine::system;
    app.insert_resource(MusicBank{});
    app.add_message<game::mirror::BlockPlaced>();
    app.add_message<game::mirror::BlockBroken>();
    app.add_message<game::mirror::FxEvent>();
    app.insert_resource(MusicContext{});
    app.insert_resource(MusicInputs{});
    app.insert_resource(MusicDestruction{});
    app.insert_resource(MusicSettings{});
    // Read at build time, so the sound's generator has to be inserted before this plugin is added;
    // otherwise the director starts from its default state.
    const auto* rng = app.world().get_resource<SoundRng>();
    app.insert_resource(rng != nullptr ? Director::seeded(rng->state) : Director{});
    app.insert_resource(MusicPlayer{});
    app.insert_resource(MusicBusGain{});
    app.insert_resource(MusicStats{});
    app.insert_resource(MusicSpan{});
    // The surroundings may already be there from another block, and a second insert would replace
    // them.
    if (!app.world().has_resource<Surroundings>()) app.insert_resource(Surroundings{});

    app.add_systems(engine::Startup, system("client::sound::music::load_music_settings", LoadMusicSettings{options}));
    // Following the sound bank's own load lets the music load start on the frame that bank
    // arrives. Offline, the second link then waits for it at once, so the music is in place in
    // that same frame.
    app.add_systems(engine::PreUpdate, engine::chain(system("client::sound::music::start_music_load", StartMusicLoad{folder}),
                                                     system("client::sound::music::finish_music_load", finish_music_load))
                                           .after("client::sound::finish_bank_load"));
    // The chain's order carries the data: the span opens first, the context is filled before the
    // director reads it, the director cues before the player plays, and the gain follows the
    // context's duck. Placed before the voices, it lies between the two sound sets.
    app.add_systems(engine::Update, engine::chain(system("client::sound::music::begin_music_span", begin_music_span),
                                                  system("client::sound::music::sync_music_screen", sync_music_screen),
                                                  system("client::sound::music::fill_music_buckets", fill_music_buckets_system),
                                                  system("client::sound::music::sense_destruction", sense_destruction_system),
                                                  system("client::sound::music::run_music_director", run_music_director),
                                                  system("client::sound::music::run_music_player", run_music_player_system),
                                                  system("client::sound::music::set_music_bus_gain", set_music_bus_gain),
                                                  system("client::sound::music::end_music_span", end_music_span))
                                        .after(SOUND_SOURCES)
                                        .before(SOUND_VOICES));
    app.add_systems(engine::Last, engine::chain(system("client::sound::music::stop_music_on_exit", stop_music_on_exit),
                                                system("client::sound::music::log_music_stats", log_music_stats))
                                      .before("client::sound::write_sound_log"));
}

}  // namespace client::sound::music
