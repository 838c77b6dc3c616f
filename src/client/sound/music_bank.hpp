#pragma once
// The music bank: four instruments' root samples from "music/manifest.json" and the scores of
// "music/scores.json", read once on the I/O pool. Pieces the loaded roots cannot play are
// dropped with a warning, so that everything in the bank is playable.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/commands.hpp"
#include "audio/decode.hpp"
#include "base/error.hpp"

namespace client::sound::music {

enum class Instrument : std::uint8_t { Piano = 0, Strings = 1, Bells = 2, Pad = 3 };
inline constexpr std::size_t INSTRUMENTS = 4;
enum class Mood : std::uint8_t { Day = 0, Night = 1, Cave = 2, Underwater = 3, Aftermath = 4, Title = 5 };
inline constexpr std::size_t MOODS = 6;

std::string_view instrument_name(Instrument i);
std::string_view mood_name(Mood m);
std::optional<Instrument> instrument_from(std::string_view s);
std::optional<Mood> mood_from(std::string_view s);

struct Note {
    double t_s = 0.0;
    Instrument instr = Instrument::Piano;
    std::uint8_t pitch = 0;
    float gain_db = 0.0F;
    bool colour = false;
};

struct Piece {
    std::string id;
    Mood mood = Mood::Day;
    std::uint64_t seed = 0;
    std::uint32_t round = 0;
    float bpm = 0.0F;
    double len_s = 0.0;
    float trim_db = 0.0F;
    std::string palette_hash;
    std::vector<Note> notes;
};

struct Scores {
    std::uint32_t format = 0;
    std::vector<Piece> pieces;
};

// The strict reading of scores.json: a missing, repeated or mistyped key, a number out of range
// or an unknown name fails the whole file; unknown keys are ignored; a record may be an array
// of its fields in order. A syntax error names its line and column, a shape error the JSON
// pointer of the value.
base::Result<Scores> parse_scores(std::string_view text);

struct RootLength {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
};

struct BankInstrument {
    std::vector<std::uint8_t> roots;  // ascending, unique
    std::vector<RootLength> lengths;
    float gain_db = 0.0F;
};
using Instruments = std::array<BankInstrument, INSTRUMENTS>;

enum class ProblemKind : std::uint32_t { Format, Unsorted, OutOfTime, Gain, OffMode, OutOfRange, OutOfPalette, Overlap, Colour };

struct Problem {
    ProblemKind kind = ProblemKind::Format;
    std::uint32_t found = 0;
    std::uint64_t piece = 0;
    std::uint64_t note = 0;
    std::uint64_t peak = 0;
    std::uint64_t colour = 0;
    std::uint64_t notes = 0;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// "OutOfRange { piece: 4, note: 17 }".
std::string format_problem(const Problem& p);

// The scale of a piece's notes: tonic and the mode's semitones, or none without notes.
struct Scale {
    std::uint8_t tonic = 0;
    std::array<std::uint8_t, 7> steps{};
};
std::optional<Scale> detect_mode(const Piece& piece);

// The index of the root nearest to a pitch (the lower on a tie), or none beyond 2 semitones.
std::optional<std::size_t> nearest_root(const BankInstrument& i, std::uint8_t pitch);

std::vector<Problem> check_pieces(const Scores& scores, const Instruments& instruments);

struct EventKey {
    double t_s = 0.0;
    std::size_t root = 0;
    double speed = 1.0;  // 2^((pitch - root) / 12)
    float gain_db = 0.0F;
};
std::optional<EventKey> music_event_key(const Piece& piece, const Instruments& instruments, const Note& note);

struct LoadedRoot {
    std::uint8_t midi = 0;
    std::unique_ptr<audio::DecodedSample> sample;
};

// Resource.
struct MusicBank {
    Instruments instruments{};
    // Per instrument, its roots' samples and their views in the order of `roots`, which the
    // mixer plays in place: shared, so that the sound engine keeps them until its device stops.
    struct Files {
        std::array<std::vector<std::unique_ptr<audio::DecodedSample>>, INSTRUMENTS> decoded;
        std::array<std::vector<audio::Sample>, INSTRUMENTS> samples;
    };
    std::shared_ptr<Files> files = std::make_shared<Files>();
    std::vector<Piece> pieces;
    std::uint64_t sample_bytes = 0;
    std::uint64_t problems = 0;
    std::uint64_t skipped = 0;
    bool loaded = false;
    std::vector<std::string> warnings;  // of the load, logged at installation

    std::size_t root_count() const;
    // "music: bank {} roots, {} pieces ({} skipped), {:.2} MB".
    std::string summary() const;
};

// Reads the folder; never fails: what cannot be used is warned about and left out. `loaded`
// stays false until the bank is installed.
MusicBank read_music_bank(const std::filesystem::path& folder);

}  // namespace client::sound::music
