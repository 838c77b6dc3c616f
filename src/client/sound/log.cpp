/*
 * Turns audio commands into fixed-size records, keeps them in a ring and writes them out as JSON
 * lines. Recording fills only the fields that fit the command and leaves the rest at defaults,
 * which the line writer turns into nulls, zeros or false. Text is made only when the log is read
 * out, either into one string or in chunks to a file. Both outputs end with a meta line that tells
 * how many records were overwritten.
 */
#include "client/sound/log.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace client::sound {

namespace {

// Indexed by a bus index and by a sound category alike, so both numberings depend on this order.
constexpr std::array<std::string_view, 6> BUS_NAMES{"world", "water", "ambience", "players", "ui", "music"};
constexpr std::array<std::string_view, 4> INSTRUMENTS{"music.piano", "music.strings", "music.bells", "music.pad"};

void put_f64(std::string& out, double v) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[40];
    // Writes the shortest text that reads back as the same double, which is at most 24 characters.
    // A float widened beforehand shows its exact neighbour: 0.1F comes out as 0.10000000149011612.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    out += s;
    // A whole number keeps its point, so it reads back as a float.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void put_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void put_str(std::string& out, std::optional<std::string_view> s) {
    if (!s) {
        out += "null";
        return;
    }
    out += '"';
    out += *s;  // fixed texts of the program: nothing to escape
    out += '"';
}

// Kind 0 selects a named bus, 1 the master, and other kinds a reverb, whose index wraps at 4. An
// unknown named bus gives null.
std::optional<std::string_view> bus_name(std::uint8_t kind, std::uint8_t index) {
    if (kind == NO_BUS) return std::nullopt;
    if (kind == 0) return index < BUS_NAMES.size() ? std::optional(BUS_NAMES[index]) : std::nullopt;
    if (kind == 1) return "master";
    static constexpr std::array<std::string_view, 4> REVERBS{"reverb0", "reverb1", "reverb2", "reverb3"};
    return REVERBS[index % 4];
}

std::string_view slot_name(std::uint16_t slot) {
    if (slot < SOUND_ID_COUNT) return SOUND_NAMES[slot];
    // Instruments have slots of their own from 0xF000 up, so 0xF002 is music.bells.
    if (slot >= 0xF000 && slot < 0xF000 + INSTRUMENTS.size()) return INSTRUMENTS[slot - 0xF000];
    return "?";
}

}  // namespace

std::string_view log_kind_name(LogKind k) {
    // Indexed by the enum's value: a new LogKind needs its name at the same place here.
    static constexpr std::array<std::string_view, 12> NAMES{"start", "update", "virtual", "resume", "steal", "end",
                                                            "bus", "underwater", "drop", "piece", "piece_end", "mood"};
    const auto i = static_cast<std::size_t>(k);
    return i < NAMES.size() ? NAMES[i] : "?";
}

SoundLog::SoundLog(std::filesystem::path path) : path_(std::move(path)), recording_(true) { records_.reserve(SOUND_LOG_RING); }

void SoundLog::record_in_memory() {
    if (recording_) return;
    std::vector<SoundLogRecord> fresh;
    fresh.reserve(SOUND_LOG_RING);
    // The new room is allocated before any member changes, so a failed allocation leaves the log
    // as it was.
    records_ = std::move(fresh);
    path_.reset();
    head_ = 0;
    dropped_ = 0;
    recording_ = true;
}

void SoundLog::append(const SoundLogRecord& r) {
    if (!enabled()) return;
    if (records_.size() < SOUND_LOG_RING) {
        records_.push_back(r);
        return;
    }
    // Once full, head_ marks the oldest record, which is replaced before head_ moves on. After
    // 65538 appends head_ is 2, dropped_ is 2, and reading starts at index 2.
    records_[head_] = r;
    head_ = (head_ + 1) % SOUND_LOG_RING;
    ++dropped_;
}

// Fields a command does not set keep their defaults. In particular, only starts set a category,
// and without one the line shows null for both category and slot.
void record_sound_event(SoundLog& log, std::uint32_t frame, double t_audio, const AudioCommand& c) {
    if (!log.enabled()) return;
    SoundLogRecord r;
    r.t_audio = t_audio;
    r.frame = frame;
    switch (c.kind) {
        case CommandKind::Start:
        case CommandKind::StartAt:
            r.kind = c.resume ? LogKind::Resume : LogKind::Start;
            r.voice = c.handle;
            r.pos = c.position;
            r.at_audio_s = c.start.at_s;
            // A start due at 12.5 s and recorded at 12.3 s has a delay of 0.2; one already due
            // gets 0 and not a negative delay.
            r.delay_s = static_cast<float>(std::max(c.start.at_s - t_audio, 0.0));
            r.from = c.start.from;
            r.rate = static_cast<float>(c.start.rate);
            r.d = c.distance;
            r.gain_db = c.gain_db;
            r.applied_db = c.volume_db;
            r.cutoff_hz = c.cutoff_hz;
            r.send_db = c.send_db;
            r.slot = c.start.id;
            r.variant = c.start.variant;
            r.hrtf = c.hrtf;
            r.category = c.start.category;
            r.tier = c.tier;
            break;
        case CommandKind::Update:
            r.kind = LogKind::Update;
            r.voice = c.handle;
            r.pos = c.position;
            r.gain_db = r.applied_db = c.volume_db;
            r.cutoff_hz = c.cutoff_hz;
            r.send_db = c.send_db;
            break;
        case CommandKind::Stop:
            // The reason's number is used as the kind directly, so the reasons must keep to
            // LogKind's values.
            r.kind = static_cast<LogKind>(c.reason);
            r.voice = c.handle;
            r.fade_s = c.fade_s;
            break;
        case CommandKind::Param:
            switch (c.param) {
                case ParamKind::BusLevel:
                    r.kind = LogKind::Bus;
                    r.bus_kind = static_cast<std::uint8_t>(c.bus_kind);
                    r.bus_index = c.bus_index;
                    r.gain_db = r.applied_db = c.level_db;
                    break;
                case ParamKind::Underwater:
                    r.kind = LogKind::Underwater;
                    r.cutoff_hz = c.cutoff_hz;
                    break;
                case ParamKind::Output:
                    r.kind = LogKind::Bus;
                    r.bus_kind = 1;
                    // Converts a linear volume to decibels: 0.5 gives about -6. The lower bound
                    // keeps the logarithm finite, so volume 0 is logged as -120.
                    r.gain_db = static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(c.volume), 0.000001)));
                    r.text = c.mono ? "mono" : "stereo";
                    break;
                case ParamKind::Dynamics:
                    // The bus kind stays NO_BUS, so the line has a null bus and only the mode
                    // tells what changed.
                    r.kind = LogKind::Bus;
                    r.text = c.cinematic ? "cinematic" : "comfortable";
                    break;
            }
            break;
    }
    log.append(r);
}

namespace {

// The music's moods by number; none from 6 on.
std::optional<std::string_view> mood_word(std::uint32_t m) {
    static constexpr std::array<std::string_view, 6> NAMES{"day", "night", "cave", "underwater", "aftermath", "title"};
    return m < NAMES.size() ? std::optional(NAMES[m]) : std::nullopt;
}

}  // namespace

// Keys are written in alphabetical order, and those that only some kinds have are slotted in at
// their place. A new key should keep that order.
void append_record_line(std::string& out, const SoundLogRecord& r) {
    const auto f32 = [&](float v) { put_f64(out, static_cast<double>(v)); };
    out += "{\"applied_db\":";
    f32(r.applied_db);
    out += ",\"at_audio_s\":";
    put_f64(out, r.at_audio_s);
    out += ",\"bus\":";
    put_str(out, bus_name(r.bus_kind, r.bus_index));
    out += ",\"category\":";
    put_str(out, r.category < BUS_NAMES.size() ? std::optional(BUS_NAMES[r.category]) : std::nullopt);
    out += ",\"cutoff_hz\":";
    f32(r.cutoff_hz);
    out += ",\"d\":";
    f32(r.d);
    out += ",\"delay_s\":";
    f32(r.delay_s);
    out += ",\"fade_s\":";
    f32(r.fade_s);
    out += ",\"frame\":";
    put_u64(out, r.frame);
    out += ",\"from\":";
    if (r.kind == LogKind::Mood) {
        put_str(out, mood_word(r.variant));  // the mood left, in place of the start offset
    } else {
        put_u64(out, r.from);
    }
    out += ",\"gain_db\":";
    f32(r.gain_db);
    out += ",\"hrtf\":";
    out += r.hrtf ? "true" : "false";
    out += ",\"kind\":";
    put_str(out, log_kind_name(r.kind));
    out += ",\"mode\":";
    put_str(out, r.text);
    // A piece record reuses variant as the piece number, and its text appears both as mode and as
    // reason.
    if (r.kind == LogKind::Piece) {
        out += ",\"mood\":";
        put_str(out, mood_word(r.mood));
        out += ",\"piece\":";
        put_u64(out, r.variant);
    }
    out += ",\"pos\":";
    if (r.pos) {
        out += '[';
        f32((*r.pos)[0]);
        out += ',';
        f32((*r.pos)[1]);
        out += ',';
        f32((*r.pos)[2]);
        out += ']';
    } else {
        out += "null";
    }
    out += ",\"rate\":";
    f32(r.rate);
    if (r.kind == LogKind::Piece) {
        out += ",\"reason\":";
        put_str(out, r.text);
    }
    out += ",\"send_db\":";
    f32(r.send_db);
    out += ",\"slot\":";
    // Slot 0 is also the default, so the category decides whether the record names a sound at all.
    put_str(out, r.category < BUS_NAMES.size() ? std::optional(slot_name(r.slot)) : std::nullopt);
    out += ",\"t_audio\":";
    put_f64(out, r.t_audio);
    out += ",\"tier\":";
    put_u64(out, r.tier);
    if (r.kind == LogKind::Mood) {
        out += ",\"to\":";
        // For a mood change the record's mood is the one entered, while variant holds the one
        // left.
        put_str(out, mood_word(r.mood));
    }
    out += ",\"variant\":";
    put_u64(out, r.variant);
    out += ",\"voice\":";
    if (r.voice) {
        put_u64(out, *r.voice);
    } else {
        out += "null";
    }
    if (r.kind == LogKind::PieceEnd) {
        out += ",\"why\":";
        put_str(out, r.text);
    }
    out += '}';
}

std::string sound_log_text(const SoundLog& log) {
    std::string out;
    // An estimate of the line length that avoids most regrowth; longer lines still fit, since the
    // string grows.
    out.reserve(log.size() * 360 + 64);
    log.for_each([&](const SoundLogRecord& r) {
        append_record_line(out, r);
        out += '\n';
    });
    out += "{\"dropped\":";
    put_u64(out, log.dropped());
    out += ",\"kind\":\"meta\"}\n";
    return out;
}

base::Status write_sound_log_file(const SoundLog& log) {
    // A log that records only in memory has no path either and ends here.
    if (!log.path()) return base::fail(base::ErrorKind::InvalidArgument, "no path");
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Opened without waiting: a named pipe at the path would hold the exit for ever.
    auto opened = platform::open_for_append(*log.path(), true);
    if (!opened) return base::fail(base::ErrorKind::Io, platform::read_failure_description(opened.error(), *log.path()));
    std::unique_ptr<std::FILE, Closer> f(::fdopen(opened->get(), "wb"));
    if (!f) return base::fail(base::ErrorKind::Io, std::strerror(errno));
    // From here the stream owns the descriptor and closes it, so the first owner must let go. This
    // waits until fdopen has succeeded, since a failed fdopen takes nothing over.
    opened->release();
    char buffer[8192];
    // Has to come before the first write, and the stream uses this array until it is closed.
    std::setvbuf(f.get(), buffer, _IOFBF, sizeof buffer);
    std::string chunk;
    chunk.reserve(1 << 16);
    bool ok = true;
    auto flush_chunk = [&] {
        // After one failed or short write nothing more is written, though the remaining records
        // are still formatted; the failure is returned after the loop.
        if (ok && !chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), f.get()) != chunk.size()) ok = false;
        chunk.clear();
    };
    log.for_each([&](const SoundLogRecord& r) {
        append_record_line(chunk, r);
        chunk += '\n';
        // The limit lies below the reserved 65536 bytes, so a line of ordinary length fits without
        // the chunk growing.
        if (chunk.size() > 60000) flush_chunk();
    });
    chunk += "{\"dropped\":";
    put_u64(chunk, log.dropped());
    chunk += ",\"kind\":\"meta\"}\n";
    flush_chunk();
    if (!ok || std::fflush(f.get()) != 0) return base::fail(base::ErrorKind::Io, std::strerror(errno));
    // Released first because fclose ends the stream even when it fails, and the deleter would
    // close it a second time. Its result is checked since closing can still report a write error.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) return base::fail(base::ErrorKind::Io, std::strerror(errno));
    return {};
}

}  // namespace client::sound
