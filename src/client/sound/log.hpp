#pragma once
// The sound log: a bounded ring of what the sound engine decided, written at exit as one
// compact JSON object a line.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "client/sound/commands.hpp"

namespace client::sound {

inline constexpr std::size_t SOUND_LOG_RING = 65536;

enum class LogKind : std::uint8_t {
    Start = 0, Update = 1, Virtual = 2, Resume = 3, Steal = 4, End = 5, Bus = 6, Underwater = 7, Drop = 8,
    Piece = 9, PieceEnd = 10, Mood = 11,
};
std::string_view log_kind_name(LogKind k);

inline constexpr std::uint8_t NO_BUS = 255;
inline constexpr std::uint8_t NO_CATEGORY = 255;

struct SoundLogRecord {
    std::optional<std::uint32_t> voice;
    std::optional<Vec3> pos;
    double t_audio = 0.0;
    double at_audio_s = 0.0;
    std::uint64_t from = 0;
    std::optional<std::string_view> text;  // static texts only
    std::uint32_t frame = 0;
    float d = 0.0F;
    float gain_db = 0.0F;
    float applied_db = 0.0F;
    float cutoff_hz = 0.0F;
    float send_db = 0.0F;
    float delay_s = 0.0F;
    float fade_s = 0.0F;
    float rate = 0.0F;
    std::uint8_t bus_kind = NO_BUS;
    std::uint8_t bus_index = 0;
    std::uint16_t slot = 0;
    std::uint16_t variant = 0;
    bool hrtf = false;
    std::uint8_t category = NO_CATEGORY;
    std::uint8_t mood = 255;
    LogKind kind = LogKind::Start;
    std::uint8_t tier = 0;
};

// Resource.
class SoundLog {
public:
    SoundLog() = default;
    // Enabled: the ring's whole room is reserved now so recording never grows memory later.
    explicit SoundLog(std::filesystem::path path);

    // Recording: to a file written at exit when it has a path, else in memory for a reader in the
    // client (the storm watch's thunder matching).
    bool enabled() const { return recording_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Starts recording in memory, with the ring's whole room, no file and both counts at zero; a
    // log that records already is left as it is.
    void record_in_memory();
    void append(const SoundLogRecord& r);
    std::uint64_t dropped() const { return dropped_; }
    std::size_t size() const { return records_.size(); }
    // Oldest first.
    template <typename F>
    void for_each(F&& f) const {
        for (std::size_t i = head_; i < records_.size(); ++i) f(records_[i]);
        for (std::size_t i = 0; i < head_; ++i) f(records_[i]);
    }
    // The newest `count` at most, oldest first: a reader of recent entries skips the ring's rest
    // without stepping through it.
    template <typename F>
    void for_each_newest(std::size_t count, F&& f) const {
        const std::size_t n = records_.size();
        const std::size_t take = count < n ? count : n;
        // Oldest first: the ring's oldest is at head_ (0 until it is full).
        std::size_t i = (head_ + (n - take)) % (n == 0 ? 1 : n);
        for (std::size_t k = 0; k < take; ++k) {
            f(records_[i]);
            if (++i == n) i = 0;
        }
    }

private:
    std::optional<std::filesystem::path> path_;
    std::vector<SoundLogRecord> records_;
    std::size_t head_ = 0;
    std::uint64_t dropped_ = 0;
    bool recording_ = false;
};

// Appends the record of one command (when the log is enabled).
void record_sound_event(SoundLog& log, std::uint32_t frame, double t_audio, const AudioCommand& c);

// One record as its line, without the line feed.
void append_record_line(std::string& out, const SoundLogRecord& r);
// Every record, oldest first, then the meta line; each line ends with a line feed.
std::string sound_log_text(const SoundLog& log);
// Writes the log to its path. The error text is the system's.
base::Status write_sound_log_file(const SoundLog& log);

}  // namespace client::sound
