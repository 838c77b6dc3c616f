/*
 * Plays a chosen piece by queueing its notes as timed sample starts a little ahead of the clock.
 * `start` and `request_stop` only change state; `run_music_player`, called each frame, does the
 * scheduling and hands stops to `apply_music_stop`. Each queued note occupies a voice slot until
 * its computed end, and the piece is over when its notes are used up and the last of these ends
 * has passed. `MusicBusGain` separately decides when a new bus level is worth sending.
 */
#include "client/sound/music_player.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace client::sound::music {

namespace {

constexpr float SILENT = -std::numeric_limits<float>::infinity();

// Sets the top four bits, which leaves 28 for counting.
std::uint32_t take_voice_id(MusicPlayer& p) { return p.next_voice_id++ | 0xF0000000U; }

}  // namespace

void MusicPlayer::start(std::size_t piece_index, double now) {
    piece = piece_index;
    next_note = 0;
    starts_at = now + MUSIC_AHEAD_S;
    state = MusicPlayState::New;
    // Only a lower bound; each queued note moves it on to its own end.
    ends_at = now + MUSIC_AHEAD_S;
}

void MusicPlayer::request_stop(float fade_s, std::string_view why) {
    // The first reason and fade win until `apply_music_stop` has used them. Stopping a stopped
    // player records nothing.
    if (state != MusicPlayState::Stopped && !stop_why) {
        stop_fade_s = fade_s;
        stop_why = why;
    }
    state = MusicPlayState::Stopped;
}

// Takes a free slot, otherwise the voice that ends first. That one is usable only if it is over by
// `t`: a voice ending at 12.0 can give way to a note at 12.5, even before 12.0.
SlotPick voice_slot_for(const MusicPlayer& p, double t) {
    std::size_t earliest = 0;
    for (std::size_t i = 0; i < MUSIC_VOICES; ++i) {
        if (!p.voices[i].set) return {i, true};
        if (p.voices[i].until < p.voices[earliest].until) earliest = i;
    }
    return {earliest, t >= p.voices[earliest].until};
}

void apply_music_stop(MusicPlayer& p, double now, std::uint32_t frame, AudioCommands& commands, SoundLog& log) {
    if (!p.stop_why) return;
    const std::string_view why = *p.stop_why;
    // Cleared at once, so that each stop is sent and logged a single time.
    p.stop_why.reset();
    for (MusicPlayer::Voice& v : p.voices) {
        if (v.set && v.until > now) {
            AudioCommand c;
            c.kind = CommandKind::Stop;
            c.handle = v.id;
            c.fade_s = p.stop_fade_s;
            commands.queue.push_back(c);
        }
        v = {};
    }
    if (log.enabled()) {
        SoundLogRecord r;
        r.kind = LogKind::PieceEnd;
        r.t_audio = now;
        r.frame = frame;
        r.text = why;
        r.fade_s = p.stop_fade_s;
        log.append(r);
    }
}

void run_music_player(MusicPlayer& p, const MusicBank& bank, const PlayerFrame& f, AudioCommands& commands, SoundLog& log) {
    const double now = f.now;
    // 1. Device trouble: the clock going back, a new rate, a stream that stopped.
    const double clock_before = p.last_clock;
    const std::uint32_t rate_before = p.last_rate;
    const std::uint8_t stream_before = p.last_stream;
    p.last_clock = now;
    p.last_rate = f.rate;
    // An unknown stream state is stored as 0. A stored 2 skips the comparisons below.
    p.last_stream = f.stream_running ? (*f.stream_running ? 1 : 0) : 0;
    if (stream_before != 2 && (now < clock_before - MUSIC_LATE_S || f.rate != rate_before || (stream_before == 1 && p.last_stream == 0))) {
        p.request_stop(0.5F, "fallback");
    }
    // 2.
    const double h = f.stream_running.value_or(false) ? f.block_s : DEFAULT_BLOCK_S;
    // Must come before the return for a stopped player, or the fade of a requested stop would
    // never be queued.
    apply_music_stop(p, now, f.frame, commands, log);
    // 3., 4.
    if (p.stopped()) return;
    if (p.piece >= bank.pieces.size()) {
        p.state = MusicPlayState::Stopped;
        apply_music_stop(p, now, f.frame, commands, log);
        return;
    }
    const Piece& piece = bank.pieces[p.piece];
    // 5., 6.
    if (p.state == MusicPlayState::New) ++p.started_by_mood[static_cast<std::size_t>(piece.mood)];
    for (MusicPlayer::Voice& v : p.voices) {
        if (v.set && v.until <= now) v = {};
    }
    // 7.
    std::size_t i = p.next_note;
    // Relies on notes sorted by time, since it ends at the first one beyond the window. Skipped
    // and dropped notes also advance `i`, so none is tried twice.
    for (; i < piece.notes.size() && p.starts_at + piece.notes[i].t_s < now + MUSIC_AHEAD_S; ++i) {
        const Note& n = piece.notes[i];
        if (n.colour && !f.building) continue;
        const auto key = music_event_key(piece, bank.instruments, n);
        if (!key) continue;
        double t = p.starts_at + n.t_s;
        if (t < now - MUSIC_LATE_S) {
            ++p.dropped;
            continue;
        }
        const bool late = now > t;
        // A slightly late note is moved to one block from now; anything later than `MUSIC_LATE_S`
        // was dropped above.
        if (t < now) t = now + h;
        const auto k = static_cast<std::size_t>(n.instr);
        const BankInstrument& inst = bank.instruments[k];
        const SlotPick slot = voice_slot_for(p, t);
        if (key->root >= inst.lengths.size() || key->root >= bank.files->samples[k].size() || !slot.usable) {
            ++p.dropped;
            continue;
        }
        if (late) ++p.late;
        const RootLength& len = inst.lengths[key->root];
        const std::uint32_t id = take_voice_id(p);
        // Playing faster shortens the note: 96000 frames at 48000 Hz and speed 2 last 1 s.
        const double until = t + static_cast<double>(len.frames) / std::max<std::uint32_t>(len.rate, 1) / key->speed;
        p.voices[slot.slot] = {true, id, until};
        p.ends_at = std::max(p.ends_at, until);
        AudioCommand c;
        c.kind = CommandKind::StartAt;
        c.handle = id;
        // Points into the bank's own samples, which must therefore outlive the use of the command.
        c.start.sample = &bank.files->samples[k][key->root];
        // Also converts between sample rates: speed 1 with a 44100 Hz sample on a 48000 Hz device
        // gives 0.91875.
        c.start.rate = key->speed * len.rate / std::max<std::uint32_t>(f.rate, 1);
        c.start.at_s = t;
        c.start.category = MUSIC_BUS;
        c.start.id = static_cast<SoundId>(0xF000U | k);
        c.start.variant = static_cast<std::uint16_t>(key->root);
        c.gain_db = key->gain_db;
        c.volume_db = key->gain_db;
        commands.queue.push_back(c);
    }
    // 8., 9.
    std::uint64_t held = 0;
    for (const MusicPlayer::Voice& v : p.voices) held += v.set ? 1 : 0;
    p.peak_voices = std::max(p.peak_voices, held);
    p.next_note = i;
    p.state = MusicPlayState::Active;
    if (i >= piece.notes.size() && now >= p.ends_at) {
        p.state = MusicPlayState::Stopped;
        p.stop_fade_s = 0.0F;
        p.stop_why = "end";
    }
    // 10.
    apply_music_stop(p, now, f.frame, commands, log);
}

std::optional<float> MusicBusGain::update(std::optional<float> master, float volume, float duck_db) {
    const auto db = [](float v, float scale) {
        // With `master` and `volume` both at 0.5 this gives about -12 and -6 dB, so -18 dB before
        // ducking. Zero gives minus infinity, and values above 1 count as 1.
        return v <= 0.0F ? SILENT : static_cast<float>(scale * std::log10(std::min(v, 1.0F)));
    };
    const float g = (master ? db(*master, 40.0F) : 0.0F) + db(volume, 20.0F) + duck_db;
    const bool duck_changed = duck_db != last_duck_db;
    last_duck_db = duck_db;
    const bool far = !(std::abs(g - sent_db) < 0.5F);  // silence to sound counts as far
    bool send = false;
    if (duck_changed && duck_db != 0.0F) {
        // Full duck depth is sent even when the step is under 0.5 dB; the way back goes in coarser
        // steps.
        send = far || (duck_db == -6.0F && g != sent_db);
    } else if (duck_changed) {
        // The end of a duck is sent exactly, so no remainder below 0.5 dB stays behind.
        send = g != sent_db;
    } else {
        // Silence minus silence is NaN and counts as far, so the second test keeps it from being
        // sent again each time.
        send = far && g != sent_db;
    }
    if (!send) return std::nullopt;
    sent_db = g;
    return g;
}

}  // namespace client::sound::music
