/*
 * Checks that faulty music scores are reported note by note or piece by piece, and that a note is
 * turned into the right sample, playback rate and gain. Small builders make an instrument set,
 * notes and pieces that pass by default, so each case adds just the fault it is about. The pieces
 * go through check_music_scores together with the instruments, because range, palette and overlap
 * depend on the samples. The key tests call music_piece_key and music_event_key directly, without
 * the checker.
 */
#include "voxel_core/mesh/music_events.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace voxel_core::mesh {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ScoreIssue. In the anonymous namespace below it would be missed and failures would not show the
// formatted text.
void PrintTo(const ScoreIssue& i, std::ostream* os) { *os << format_score_issue(i); }
}  // namespace voxel_core::mesh

namespace voxel_core_music_events_test {

namespace {

using namespace voxel_core::mesh;
using Code = ScoreIssueCode;

// Gives each instrument a root every 3 semitones from 24 to 108, so a pitch between them is at
// most 1 semitone from a sample. Each sample has 48000 frames at 48000 Hz, one second at rate 1.
MusicInstruments instruments() {
    MusicInstruments in{};
    for (auto& i : in) {
        for (int r = 24; r <= 108; r += 3) i.roots.push_back(static_cast<std::uint8_t>(r));
        i.root_frames.assign(i.roots.size(), 48000);
        i.root_rates.assign(i.roots.size(), 48000);
    }
    in[1].roots = {60, 64};  // strings: a sparse palette
    // The three lists run in parallel by root index, so shortening the roots means shortening
    // these too.
    in[1].root_frames = {48000, 48000};
    in[1].root_rates = {48000, 48000};
    in[1].gain_db = -2.0f;
    return in;
}

// The arguments are ordered for short calls, not as the fields of ScoreNote, where gain comes
// before pitch.
ScoreNote note(double t, std::uint8_t pitch, Instrument i = Instrument::Piano, float gain = -6.0f, bool colour = false) {
    return ScoreNote{t, gain, pitch, i, colour};
}

ScorePiece piece(Mood mood, std::vector<ScoreNote> notes, double len = 60.0) {
    ScorePiece p;
    p.mood = mood;
    p.len_s = len;
    p.trim_db = -1.5f;
    p.notes = std::move(notes);
    return p;
}

std::vector<ScoreIssue> check(std::vector<ScorePiece> pieces, std::uint32_t format = 1) {
    return check_music_scores(MusicScores{format, std::move(pieces)}, instruments());
}

// Sets only the fields that locate a per-note issue; the others keep their defaults.
ScoreIssue at(Code c, std::uint32_t p, std::uint32_t n) {
    ScoreIssue i;
    i.code = c;
    i.piece = p;
    i.note = n;
    return i;
}

// C major notes that every piano root table covers.
std::vector<ScoreNote> c_major(double t0 = 0.0) {
    std::vector<ScoreNote> v;
    // The size is read before the note is added, so the starts run 0, 0.5 up to 3.0. Notes
    // appended from 3.0 on are still sorted.
    for (std::uint8_t p : {60, 62, 64, 65, 67, 69, 71}) v.push_back(note(t0 + v.size() * 0.5, p));
    return v;
}

TEST(MusicScoreChecks, FormatAndEmptyPieces) {
    const auto issues = check({}, 2);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, Code::Format);
    EXPECT_EQ(issues[0].found, 2u);
    EXPECT_TRUE(check({piece(Mood::Night, {})}).empty());
    EXPECT_TRUE(check({piece(Mood::Day, c_major())}).empty());
}

TEST(MusicScoreChecks, PerNoteRules) {
    struct Case {
        const char* what;
        std::vector<ScoreNote> extra;  // appended to a clean C major "day" piece of 7 notes
        std::vector<ScoreIssue> want;
    };
    // The clean notes take indexes 0 to 6, so the first extra note is 7. In "earlier start" 4.5
    // follows 4.0 but is still reported, because a start is held against the latest so far, 5.0.
    // NaN compares false with everything, so it is not unsorted, yet the time check must still
    // catch it. With F sharp added, C major and G major each hold seven of the eight notes;
    // expecting note 7 fixes the choice of C.
    const std::vector<Case> cases{
        {"same start is sorted", {note(3.0, 60), note(3.0, 64)}, {}},
        {"earlier start", {note(5.0, 60), note(4.0, 64), note(4.5, 67)}, {at(Code::Unsorted, 0, 8), at(Code::Unsorted, 0, 9)}},
        {"start at length", {note(60.0, 60)}, {at(Code::OutOfTime, 0, 7)}},
        {"negative start", {note(-0.1, 60)}, {at(Code::Unsorted, 0, 7), at(Code::OutOfTime, 0, 7)}},
        {"nan start", {note(std::nan(""), 60)}, {at(Code::OutOfTime, 0, 7)}},
        {"gain 0 accepted", {note(4.0, 60, Instrument::Piano, 0.0f)}, {}},
        {"gain above 0", {note(4.0, 60, Instrument::Piano, 0.1f)}, {at(Code::Gain, 0, 7)}},
        {"f sharp off mode", {note(4.0, 66)}, {at(Code::OffMode, 0, 7)}},
        {"bells 57 below range", {note(4.0, 57, Instrument::Bells)}, {at(Code::OutOfRange, 0, 7)}},
        {"bells 60 in range", {note(4.0, 60, Instrument::Bells)}, {}},
        {"strings 67 beyond palette", {note(4.0, 67, Instrument::Strings)}, {at(Code::OutOfPalette, 0, 7)}},
    };
    for (const auto& c : cases) {
        auto notes = c_major();
        notes.insert(notes.end(), c.extra.begin(), c.extra.end());
        // Compares the whole list, so an additional issue or another order fails too.
        EXPECT_EQ(check({piece(Mood::Day, notes)}), c.want) << c.what;
    }
}

TEST(MusicScoreChecks, KeyFollowsMood) {
    // A minor notes: "night" tries Dorian then Aeolian; the first best pair wins.
    EXPECT_EQ(music_piece_key(piece(Mood::Day, c_major())).root, 0);
    EXPECT_EQ(music_piece_key(piece(Mood::Day, c_major())).mode, 0);
    // The same seven notes go in each time, so only the mood, which selects the modes to try,
    // changes the answer.
    const auto k = music_piece_key(piece(Mood::Cave, c_major()));
    EXPECT_EQ(k.mode, 3);
    EXPECT_EQ(k.root, 9);  // A Aeolian holds every C major pitch class
    EXPECT_EQ(music_piece_key(piece(Mood::Underwater, c_major())).root, 5);  // F Lydian
}

TEST(MusicScoreChecks, OverlapAndColour) {
    auto chord = [](int n) {
        std::vector<ScoreNote> v;
        for (int i = 0; i < n; ++i) v.push_back(note(0.0, 60));  // root 60: one second at rate 1
        return v;
    };
    // Up to 24 notes may sound at once; the 25th is the first to be reported.
    EXPECT_TRUE(check({piece(Mood::Day, chord(24))}).empty());
    auto over = check({piece(Mood::Day, chord(25))});
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].code, Code::Overlap);
    EXPECT_EQ(over[0].peak, 25u);
    auto back_to_back = chord(24);
    // A note's end is exclusive: at 1.0 s the 24 endings count before the new start, so the peak
    // stays 24.
    back_to_back.push_back(note(1.0, 60));  // starts as the others end
    EXPECT_TRUE(check({piece(Mood::Day, back_to_back)}).empty());

    // Pads the scale with copies of one note at 5.0, after its last start, so the piece stays
    // sorted. `coloured` must not exceed `total`, or the loop runs past the end.
    auto colours = [](int total, int coloured) {
        auto v = c_major();
        v.resize(static_cast<std::size_t>(total), note(5.0, 60));
        for (int i = 0; i < coloured; ++i) v[static_cast<std::size_t>(i)].colour = true;
        return v;
    };
    // 3 of 9, a third, is still accepted; 4 of 10 is too many.
    EXPECT_TRUE(check({piece(Mood::Day, colours(9, 3))}).empty());
    const auto c = check({piece(Mood::Day, colours(10, 4)), piece(Mood::Day, {note(1, 200)})});
    ASSERT_GE(c.size(), 1u);
    EXPECT_EQ(c[0].code, Code::Colour);
    EXPECT_EQ(c[0].colour, 4u);
    EXPECT_EQ(c[0].notes, 10u);
    EXPECT_EQ(c.back().piece, 1u);  // pieces in order
    EXPECT_EQ(format_score_issue(c[0]), "Colour { piece: 0, colour: 4, notes: 10 }");
}

TEST(MusicEventKey, NearestRootRateAndGain) {
    const auto in = instruments();
    const auto p = piece(Mood::Day, {});
    const auto e = music_event_key(p, in, note(2.5, 62, Instrument::Strings, -3.0f));
    EXPECT_EQ(e.instrument, 1);
    // Pitch 62 lies 2 semitones above root 60, hence a rate of 2^(2/12), about 1.122.
    EXPECT_EQ(e.root, 0u);  // 60 and 64 tie: the lower root
    EXPECT_DOUBLE_EQ(e.rate, std::exp2(2.0 / 12.0));
    // Note, piece trim and instrument gain add up in decibels: -3 - 1.5 - 2 = -6.5.
    EXPECT_FLOAT_EQ(e.gain, -3.0f - 1.5f - 2.0f);
    EXPECT_EQ(e.start, 2.5);
    EXPECT_EQ(music_event_key(p, in, note(0, 63, Instrument::Strings)).root, 1u);
    // Instrument 255 marks a note with no usable root: 67 is 3 semitones from 64, while 66, at 2,
    // still plays.
    EXPECT_EQ(music_event_key(p, in, note(0, 67, Instrument::Strings)).instrument, 255);
    EXPECT_EQ(music_event_key(p, in, note(0, 66, Instrument::Strings)).instrument, 1);
}

}  // namespace

}  // namespace voxel_core_music_events_test
