/*
 * Tests composed pieces for key, timing, gain, range, overlap and colour, and turns single notes
 * into sample events. The check first infers a piece's key from its notes, then tests each note
 * against that key while gathering starts and ends, from which it finds how many samples sound at
 * once. Checker and event mapping choose the sample root through the same lookup, so a note
 * reported as OutOfPalette is also one that maps to the no-event value. No state is kept between
 * calls.
 */
#include "voxel_core/mesh/music_events.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace voxel_core::mesh {
namespace {

// Semitone offsets above the key's root. PieceKey::mode and MoodModes::modes are row indices into
// this table, so the row order must not change alone.
constexpr std::array<std::array<std::uint8_t, 7>, 4> MODES{{
    {0, 2, 4, 5, 7, 9, 11},  // Ionian
    {0, 2, 4, 6, 7, 9, 11},  // Lydian
    {0, 2, 3, 5, 7, 9, 10},  // Dorian
    {0, 2, 3, 5, 7, 8, 10},  // Aeolian
}};

// Only the first count entries of modes are tried; with a count of 1 the second is filler.
struct MoodModes {
    std::array<std::uint8_t, 2> modes;
    std::uint8_t count;
};
// Indexed by Mood, so it follows the enum's order: Night, for example, allows rows 2 and 3, Dorian
// or Aeolian.
constexpr std::array<MoodModes, 6> MOOD_MODES{{{{0, 1}, 2}, {{2, 3}, 2}, {{3, 0}, 1}, {{1, 0}, 1}, {{3, 0}, 1}, {{0, 0}, 1}}};

struct Range {
    std::uint8_t lo, hi;
};
// Indexed by Instrument, both ends inclusive: Bells accept 58 and 98 but not 57.
constexpr std::array<Range, 4> RANGES{{{34, 86}, {34, 86}, {58, 98}, {34, 74}}};

struct Root {
    std::uint32_t index;
    unsigned distance;
};

// Binary search, so the roots must be ascending; the result is empty only for an instrument
// without roots.
std::optional<Root> nearest_root(const MusicInstrument& inst, std::uint8_t pitch) {
    const auto& roots = inst.roots;
    if (roots.empty()) return std::nullopt;
    const auto up = std::lower_bound(roots.begin(), roots.end(), pitch);
    std::size_t pick;
    if (up == roots.end()) {
        pick = roots.size() - 1;
    } else if (up == roots.begin()) {
        pick = 0;
    } else {
        const auto down = up - 1;
        // A tie goes to the lower root: with roots 60 and 64, pitch 62 picks 60 at distance 2.
        pick = (pitch - *down <= *up - pitch) ? static_cast<std::size_t>(down - roots.begin())
                                              : static_cast<std::size_t>(up - roots.begin());
    }
    const int d = static_cast<int>(pitch) - static_cast<int>(roots[pick]);
    return Root{static_cast<std::uint32_t>(pick), static_cast<unsigned>(d < 0 ? -d : d)};
}

// A sample may be shifted by at most two semitones either way; a note further from its nearest
// root counts as unplayable.
std::optional<Root> usable_root(const MusicInstrument& inst, std::uint8_t pitch) {
    auto r = nearest_root(inst, pitch);
    if (r && r->distance > 2) return std::nullopt;
    return r;
}

double note_rate(const MusicInstrument& inst, std::uint8_t pitch, std::uint32_t root) {
    // Twelve semitones double the rate: pitch 62 on root 60 gives 2^(2/12), about 1.122.
    return std::exp2((static_cast<double>(pitch) - static_cast<double>(inst.roots[root])) / 12.0);
}

bool in_mode(PieceKey key, std::uint8_t pitch) {
    const unsigned pc = pitch % 12;
    for (std::uint8_t iv : MODES[key.mode])
        if ((key.root + iv) % 12 == pc) return true;
    return false;
}

}  // namespace

std::string format_score_issue(const ScoreIssue& i) {
    switch (i.code) {
        case ScoreIssueCode::Format: return fmt::format("Format {{ found: {} }}", i.found);
        case ScoreIssueCode::Unsorted: return fmt::format("Unsorted {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::OutOfTime: return fmt::format("OutOfTime {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::Gain: return fmt::format("Gain {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::OffMode: return fmt::format("OffMode {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::OutOfRange: return fmt::format("OutOfRange {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::OutOfPalette:
            return fmt::format("OutOfPalette {{ piece: {}, note: {} }}", i.piece, i.note);
        case ScoreIssueCode::Overlap: return fmt::format("Overlap {{ piece: {}, peak: {} }}", i.piece, i.peak);
        case ScoreIssueCode::Colour:
            return fmt::format("Colour {{ piece: {}, colour: {}, notes: {} }}", i.piece, i.colour, i.notes);
    }
    // Reached only by a value outside the enum.
    return "?";
}

// Scores each root and allowed mode by the number of notes whose pitch class lies in that scale.
// The first best score wins, so lower roots win ties: C Ionian and F Lydian share the same seven
// pitch classes, and a Day piece using them gets root 0, Ionian. A piece without notes gets root 0
// and its mood's first mode, because the best score starts at -1.
PieceKey music_piece_key(const ScorePiece& piece) {
    std::array<std::uint32_t, 12> counts{};
    for (const ScoreNote& n : piece.notes) ++counts[n.pitch % 12];
    const MoodModes& allowed = MOOD_MODES[static_cast<std::size_t>(piece.mood)];
    PieceKey best{};
    std::int64_t best_score = -1;
    for (std::uint8_t k = 0; k < 12; ++k) {
        for (std::uint8_t m = 0; m < allowed.count; ++m) {
            const std::uint8_t mode = allowed.modes[m];
            std::int64_t score = 0;
            for (std::uint8_t iv : MODES[mode]) score += counts[(k + iv) % 12];
            if (score > best_score) {
                best_score = score;
                best = {k, mode};
            }
        }
    }
    return best;
}

std::vector<ScoreIssue> check_music_scores(const MusicScores& scores, const MusicInstruments& instruments) {
    std::vector<ScoreIssue> issues;
    // A wrong format is reported but does not stop the checks of the pieces.
    if (scores.format != 1) {
        issues.push_back({ScoreIssueCode::Format, scores.format});
    }
    struct Event {
        double t;
        int delta;
    };
    std::vector<Event> events;
    for (std::size_t pi = 0; pi < scores.pieces.size(); ++pi) {
        const ScorePiece& piece = scores.pieces[pi];
        const auto p = static_cast<std::uint32_t>(pi);
        const PieceKey key = music_piece_key(piece);
        double running = -std::numeric_limits<double>::infinity();
        events.clear();
        std::uint32_t colour = 0;
        for (std::size_t ni = 0; ni < piece.notes.size(); ++ni) {
            const ScoreNote& note = piece.notes[ni];
            const auto n = static_cast<std::uint32_t>(ni);
            auto issue = [&](ScoreIssueCode c) {
                ScoreIssue i;
                i.code = c;
                i.piece = p;
                i.note = n;
                issues.push_back(i);
            };
            const MusicInstrument& inst = instruments[static_cast<std::size_t>(note.instr)];
            // Compares with the latest start so far, not just the previous note: starts 1, 5, 2, 3
            // flag both 2 and 3. Equal starts pass.
            if (running > note.t_s) issue(ScoreIssueCode::Unsorted);
            // Written as a negated condition so that a NaN is reported too; the gain test below
            // does the same.
            if (!(note.t_s >= 0.0 && note.t_s < piece.len_s)) issue(ScoreIssueCode::OutOfTime);
            if (!(note.gain_db <= 0.0f)) issue(ScoreIssueCode::Gain);
            if (!in_mode(key, note.pitch)) issue(ScoreIssueCode::OffMode);
            const Range& range = RANGES[static_cast<std::size_t>(note.instr)];
            if (note.pitch < range.lo || note.pitch > range.hi) issue(ScoreIssueCode::OutOfRange);
            const auto root = usable_root(inst, note.pitch);
            if (!root) {
                issue(ScoreIssueCode::OutOfPalette);
            } else {
                const double rate = note_rate(inst, note.pitch, root->index);
                double d = 0.0;
                if (root->index < inst.root_frames.size()) {
                    // A missing or zero sample rate becomes 1 below, which keeps the division
                    // defined.
                    const std::uint32_t hz = root->index < inst.root_rates.size() ? inst.root_rates[root->index] : 0;
                    d = static_cast<double>(inst.root_frames[root->index]) / static_cast<double>(hz == 0 ? 1 : hz);
                }
                events.push_back({note.t_s, +1});
                // Raising the pitch shortens the sample: 96000 frames at 48000 Hz last 2 s, but
                // about 1.78 s at rate 1.122.
                events.push_back({note.t_s + d / rate, -1});
            }
            running = std::max(running, note.t_s);
            colour += note.colour ? 1u : 0u;
        }
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            // A total order even over NaN, which std::sort needs from its comparison.
            const auto o = std::strong_order(a.t, b.t);
            if (o != 0) return o < 0;
            // At equal times ends come before starts, so a note starting just as another stops
            // does not raise the peak.
            return a.delta < b.delta;
        });
        std::int64_t sum = 0, peak = 0;
        for (const Event& e : events) {
            sum += e.delta;
            peak = std::max(peak, sum);
        }
        if (peak >= 25) {
            ScoreIssue i;
            i.code = ScoreIssueCode::Overlap;
            i.piece = p;
            i.peak = static_cast<std::uint32_t>(peak);
            issues.push_back(i);
        }
        const auto total = static_cast<std::uint32_t>(piece.notes.size());
        // More than a third is too many: 4 coloured notes of 12 pass, 5 do not. The 64-bit product
        // cannot wrap.
        if (3ull * colour > total) {
            ScoreIssue i;
            i.code = ScoreIssueCode::Colour;
            i.piece = p;
            i.colour = colour;
            i.notes = total;
            issues.push_back(i);
        }
    }
    return issues;
}

NoteEvent music_event_key(const ScorePiece& piece, const MusicInstruments& instruments, const ScoreNote& note) {
    const MusicInstrument& inst = instruments[static_cast<std::size_t>(note.instr)];
    const auto root = usable_root(inst, note.pitch);
    if (!root) {
        return NoteEvent{note.t_s, 0, 1.0, 0.0f, 255};
    }
    // The three gains are in decibels, so adding them multiplies the amplitudes.
    return NoteEvent{note.t_s, root->index, note_rate(inst, note.pitch, root->index),
                     note.gain_db + piece.trim_db + inst.gain_db, static_cast<std::uint8_t>(note.instr)};
}

}  // namespace voxel_core::mesh
