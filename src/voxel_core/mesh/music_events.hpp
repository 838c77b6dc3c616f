#pragma once
// Checks of composed music pieces against their rules, and the mapping of a note to a sample event.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voxel_core::mesh {

enum class Mood : std::uint8_t { Day, Night, Cave, Underwater, Aftermath, Title };
enum class Instrument : std::uint8_t { Piano, Strings, Bells, Pad };
inline constexpr std::size_t INSTRUMENT_COUNT = 4;

struct ScoreNote {
    double t_s = 0.0;
    float gain_db = 0.0f;
    std::uint8_t pitch = 0;  // MIDI number
    Instrument instr = Instrument::Piano;
    bool colour = false;
};

struct ScorePiece {
    std::string id;
    std::uint64_t seed = 0;
    std::uint32_t round = 0;
    float bpm = 0.0f;
    Mood mood = Mood::Day;
    double len_s = 0.0;
    float trim_db = 0.0f;
    std::string palette_hash;
    std::vector<ScoreNote> notes;
};

struct MusicScores {
    std::uint32_t format = 0;
    std::vector<ScorePiece> pieces;
};

struct MusicInstrument {
    float gain_db = 0.0f;
    std::vector<std::uint8_t> roots;          // ascending, distinct MIDI pitches
    std::vector<std::uint64_t> root_frames;   // per root; missing entries mean no length
    std::vector<std::uint32_t> root_rates;    // per root sample rate
};

using MusicInstruments = std::array<MusicInstrument, INSTRUMENT_COUNT>;

enum class ScoreIssueCode : std::uint8_t {
    Format = 0,
    Unsorted = 1,
    OutOfTime = 2,
    Gain = 3,
    OffMode = 4,
    OutOfRange = 5,
    OutOfPalette = 6,
    Overlap = 7,
    Colour = 8,
};

// One finding; only the fields of its code are meaningful.
struct ScoreIssue {
    ScoreIssueCode code = ScoreIssueCode::Format;
    std::uint32_t found = 0;   // Format
    std::uint32_t piece = 0;   // every code but Format
    std::uint32_t note = 0;    // Unsorted .. OutOfPalette
    std::uint32_t peak = 0;    // Overlap
    std::uint32_t colour = 0;  // Colour
    std::uint32_t notes = 0;   // Colour

    friend bool operator==(const ScoreIssue&, const ScoreIssue&) = default;
};

// "Variant { field: value, ... }", for the bank's skip log line.
std::string format_score_issue(const ScoreIssue& issue);

struct NoteEvent {
    double start = 0.0;
    std::uint32_t root = 0;  // index into the instrument's roots
    double rate = 1.0;
    float gain = 0.0f;             // dB
    std::uint8_t instrument = 255;  // 255: no event
};

struct PieceKey {
    std::uint8_t root = 0;  // pitch class
    std::uint8_t mode = 0;
};

PieceKey music_piece_key(const ScorePiece& piece);

std::vector<ScoreIssue> check_music_scores(const MusicScores& scores, const MusicInstruments& instruments);

NoteEvent music_event_key(const ScorePiece& piece, const MusicInstruments& instruments, const ScoreNote& note);

}  // namespace voxel_core::mesh
