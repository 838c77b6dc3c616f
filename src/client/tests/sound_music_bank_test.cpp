/*
 * Writes small music folders to disk, loads them with read_music_bank and checks what survives and
 * what is warned about. A fault in scores.json or manifest.json as a whole leaves no music and a
 * single warning, while a bad root or piece is left out alone and the rest still loads. The piece
 * checks need no files: they run check_pieces on notes and a palette made in memory. The last test
 * loads the real music assets and accepts no warning at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/backend.hpp"
#include "base/tests/scratch.hpp"
#include "base/utf8.hpp"
#include "client/sound/music_bank.hpp"
#include "test_paths.hpp"

namespace client_sound_music_bank_test {

namespace {

using namespace client::sound::music;
namespace fs = std::filesystem;

// A music folder of its own for each test, with the files given.
struct Folder {
    // Belongs to this object and is deleted with it. A copy of a Folder would delete the files
    // under the original, so keep it to one owner.
    fs::path dir;
    explicit Folder(std::string_view name) {
        dir = test_scratch::own_folder(TZN_TEST_SCRATCH, std::string("music-") + std::string(name));
        // A run that was cut short may have left files here, and an old manifest would change what
        // a case with no manifest tests.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    void text(const std::string& file, const std::string& body) const {
        // Names such as piano/broken.wav lie in a subfolder, which a stream would not create by
        // itself.
        fs::create_directories((dir / file).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the bank reads it.
        std::ofstream(dir / file) << body;
    }
    // A stereo WAV of `frames` frames at 48 kHz.
    void wav(const std::string& file, std::size_t frames) const {
        fs::create_directories((dir / file).parent_path());
        // Two interleaved samples for each frame.
        const std::vector<float> pcm(frames * 2, 0.25F);
        // A failed ASSERT in a helper leaves only the helper; the test goes on without the file.
        ASSERT_TRUE(audio::write_wav16(dir / file, pcm, 48000));
    }
};

// A valid score on its own: with it in place, a warning in a manifest test can only come from the
// manifest or its samples. Its one note needs a piano root within reach of pitch 60.
const std::string ONE_PIECE = R"({"format": 1, "pieces": [
  {"id": "a", "mood": "day", "seed": 1, "round": 0, "bpm": 90, "len_s": 4, "trim_db": -2, "palette_hash": "x",
   "notes": [{"t_s": 0, "instr": "piano", "pitch": 60, "gain_db": -6, "colour": false}]}]})";

std::string manifest(const std::string& instruments) { return R"({"format": 1, "instruments": )" + instruments + "}"; }

// Compares whole warnings, so the ending after the reason is checked too, unlike the starts_with
// checks elsewhere.
bool warned(const MusicBank& b, std::string_view text) {
    return std::find(b.warnings.begin(), b.warnings.end(), text) != b.warnings.end();
}

TEST(MusicBank, NoFolderNoMusic) {
    const MusicBank b = read_music_bank(fs::path(TZN_TEST_SCRATCH) / "no-such-music-folder");
    ASSERT_EQ(b.warnings.size(), 1U);
    // The text between the two checked ends is the system's own reason, so it is not spelled out
    // here.
    EXPECT_TRUE(b.warnings[0].starts_with("music: scores.json: ")) << b.warnings[0];
    EXPECT_TRUE(b.warnings[0].ends_with("; no music"));
    EXPECT_EQ(b.problems, 1U);
    EXPECT_FALSE(b.loaded);
    EXPECT_EQ(b.summary(), "music: bank 0 roots, 0 pieces (0 skipped), 0.00 MB");
}

TEST(MusicBank, WholeFileFailures) {
    struct Case {
        const char* what;
        // An empty optional means the file is not written at all, which differs from an empty
        // file.
        std::optional<std::string> manifest, scores;
        std::string warning;
    };
    // The scores cases also lack a manifest, yet expect one warning: a failure in the scores has
    // to end the load before the manifest is read. Places in the scores are given as JSON paths:
    // /pieces/0/8/0/2 is piece 0, element 8 (its notes), note 0, element 2 (the pitch), where 256
    // is one over the range.
    const Case cases[] = {
        {"no manifest", std::nullopt, ONE_PIECE, "music: manifest.json: "},
        {"manifest format 2", R"({"format": 2, "instruments": {}})", ONE_PIECE, "music: manifest.json: format Some(2), expected 1; no music"},
        {"manifest format as text", R"({"format": "1", "instruments": {}})", ONE_PIECE, "music: manifest.json: format None, expected 1; no music"},
        {"manifest without format", R"({"instruments": {}})", ONE_PIECE, "music: manifest.json: format None, expected 1; no music"},
        {"manifest without instruments", R"({"format": 1})", ONE_PIECE, "music: manifest.json: no instruments object; no music"},
        {"scores format 2", std::nullopt, R"({"format": 2, "pieces": []})", "music: scores.json: format 2, expected 1; no music"},
        {"scores with a repeated key", std::nullopt, "{\"format\": 1,\n \"format\": 1, \"pieces\": []}", "music: scores.json: line 2, column"},
        {"scores with an unknown mood", std::nullopt,
         R"({"format": 1, "pieces": [["a", "dusk", 1, 0, 90, 4, 0, "x", []]]})", "music: scores.json: /pieces/0/1: unknown mood \"dusk\"; no music"},
        {"scores with a pitch out of range", std::nullopt,
         R"({"format": 1, "pieces": [["a", "day", 1, 0, 90, 4, 0, "x", [[0, "piano", 256, 0, false]]]]})",
         "music: scores.json: /pieces/0/8/0/2: out of range 0..255; no music"},
        {"scores missing a key", std::nullopt, R"({"format": 1, "pieces": [{"id": "a"}]})", "music: scores.json: /pieces/0: missing key mood; no music"},
        {"scores with text after", std::nullopt, R"({"format": 1, "pieces": []} x)", "music: scores.json: line 1, column"},
    };
    for (const Case& c : cases) {
        Folder f("whole");
        if (c.manifest) f.text("manifest.json", *c.manifest);
        if (c.scores) f.text("scores.json", *c.scores);
        const MusicBank b = read_music_bank(f.dir);
        ASSERT_EQ(b.warnings.size(), 1U) << c.what;
        EXPECT_TRUE(b.warnings[0].starts_with(c.warning)) << c.what << ": " << b.warnings[0];
        EXPECT_EQ(b.problems, 1U) << c.what;
        EXPECT_TRUE(b.pieces.empty()) << c.what;
    }
}

TEST(MusicBank, RootsInstrumentsAndTheirWarnings) {
    Folder f("roots");
    // The three good files differ in length, so a frame count tells which file ended up under
    // which root.
    f.wav("piano/a.wav", 4800);
    f.wav("piano/b.wav", 2400);
    f.wav("bells/c.wav", 480);
    f.text("piano/broken.wav", "not a sound");
    // The manifest lists 64 before 60 on purpose, since the loaded roots have to come out sorted
    // with their lengths and samples in the same order. A midi of 60.0 counts as no midi: the
    // number has to be written as an integer.
    f.text("manifest.json", manifest(R"({
        "piano": {"gain_db": -3, "roots": [{"midi": 64, "path": "piano/broken.wav"}, {"midi": 64, "path": "piano/b.wav"},
                                          {"midi": 60, "path": "piano/a.wav"}, {"midi": 60, "path": "piano/b.wav"},
                                          {"midi": 60.0, "path": "piano/a.wav"}, {"midi": -1, "path": "piano/a.wav"},
                                          {"midi": 256, "path": "piano/a.wav"}, {"path": "piano/a.wav"}, {"midi": 61},
                                          {"midi": 62, "path": "../outside.wav"}, 7]},
        "bells": {"gain_db": "loud", "roots": [{"midi": 70, "path": "bells/c.wav"}]},
        "pad": 3,
        "drums": {"roots": []}})"));
    f.text("scores.json", ONE_PIECE);
    const MusicBank b = read_music_bank(f.dir);
    EXPECT_EQ(b.instruments[0].roots, (std::vector<std::uint8_t>{60, 64})) << "the failed 64 does not block the second";
    EXPECT_EQ(b.instruments[0].lengths[0].frames, 4800U);
    EXPECT_EQ(b.instruments[0].lengths[1].frames, 2400U);
    EXPECT_EQ(b.instruments[0].gain_db, -3.0F);
    EXPECT_EQ(b.instruments[2].gain_db, 0.0F) << "a gain that is no number";
    EXPECT_EQ(b.instruments[2].roots, (std::vector<std::uint8_t>{70}));
    EXPECT_TRUE(b.instruments[3].roots.empty());
    EXPECT_EQ(b.files->samples[0].size(), 2U);
    EXPECT_EQ(b.files->samples[0][0].frame_count, 4800U);
    // Four bytes a frame, two channels of 16 bits: 7680 frames make 30720 bytes, the 0.03 MB of
    // the summary below.
    EXPECT_EQ(b.sample_bytes, (4800U + 2400U + 480U) * 4U);
    EXPECT_TRUE(warned(b, "music: manifest.json: unknown instrument drums ignored"));
    // The first file given for a root keeps it, so a.wav stays at 60.
    EXPECT_TRUE(warned(b, "music: manifest.json: piano: root 60 repeated; piano/b.wav ignored"));
    EXPECT_TRUE(warned(b, "music: manifest.json: piano: a root without midi or path; left out"));
    // broken (1), 60.0, -1, 256, no midi, no path, not an object (6), outside (1).
    EXPECT_EQ(b.problems, 8U);
    EXPECT_EQ(b.pieces.size(), 1U);
    // The three roots are piano 60 and 64 and bells 70.
    EXPECT_EQ(b.summary(), "music: bank 3 roots, 1 pieces (0 skipped), 0.03 MB");
    EXPECT_TRUE(warned(b, "music: ../outside.wav (piano 62): the path leaves the music folder; left out"));
}

// Bytes of a broken file reach the log only quoted: every warning stays valid UTF-8.
TEST(MusicBank, WarningsAboutBrokenFilesStayUtf8) {
    const std::string root = manifest(R"({"piano": {"roots": [{"midi": 60, "path": "piano/a.wav"}]}})");
    // The bodies break UTF-8 in different ways: 0xff never occurs in it, 0xc3 opens a two-byte
    // sequence that a bracket cannot finish, and 0xe9 opens a three-byte one that a quote cannot.
    const struct {
        const char* what;
        std::string file, body, prefix;
    } cases[] = {
        {"scores of a stray byte", "scores.json", "{\"format\": 1, \"pieces\": [\xff\xfe]}", "music: scores.json: stream did not contain valid UTF-8; no music"},
        {"scores with a bad string", "scores.json", "{\"format\": 1, \"pie\xc3(\": []}", "music: scores.json: stream did not contain valid UTF-8; no music"},
        {"manifest of Latin-1 text", "manifest.json", "{\"format\": 1, \"instruments\": {\"caf\xe9\": 1}}", "music: manifest.json: stream did not contain valid UTF-8; no music"},
        {"sample of junk", "piano/a.wav", "RIFF\xff\xff\xff\xffWAVE\xe9\xe9\xe9\xe9", "music: piano/a.wav (piano 60): "},
    };
    for (const auto& c : cases) {
        Folder f("utf8");
        f.text("manifest.json", root);
        f.text("scores.json", ONE_PIECE);
        f.wav("piano/a.wav", 480);
        // Written last, over one of the three good files, so each case differs from a working
        // folder in exactly one file.
        f.text(c.file, c.body);
        const MusicBank b = read_music_bank(f.dir);
        ASSERT_FALSE(b.warnings.empty()) << c.what;
        for (const std::string& w : b.warnings) {
            EXPECT_TRUE(base::utf8_valid(w)) << c.what << ": " << w;
        }
        EXPECT_TRUE(b.warnings[0].starts_with(c.prefix)) << c.what << ": " << b.warnings[0];
    }
}

// Pieces for the checks: one instrument with roots 60 and 64, each a second long.
Instruments palette() {
    // Lengths run parallel to roots, and each is a pair of frames and rate: 48000 frames at 48000
    // Hz last one second. The overlap checks below rest on that second.
    Instruments i{};
    i[0].roots = {60, 64};
    i[0].lengths = {{48000, 48000}, {48000, 48000}};
    return i;
}

// The piece is 60 s long, which sets the end of the allowed note times.
Piece day(std::vector<Note> notes) {
    Piece p;
    p.id = "p";
    p.mood = Mood::Day;
    p.len_s = 60.0;
    p.notes = std::move(notes);
    return p;
}

Note n(double t, std::uint8_t pitch, bool colour = false) { return {t, Instrument::Piano, pitch, -6.0F, colour}; }

// The piece is alone in its scores, so its index is 0 and the expected problems can leave the
// piece field at its default.
std::vector<Problem> check(const Piece& p) { return check_pieces(Scores{1, {p}}, palette()); }

TEST(MusicBank, PieceChecks) {
    EXPECT_TRUE(check(day({})).empty()) << "no notes, no problems";
    EXPECT_TRUE(check(day({n(0, 62), n(1, 66)})).empty()) << "2 semitones from a root plays";
    EXPECT_EQ(nearest_root(palette()[0], 62), 0U) << "equally far: the lower root";
    // 67 is three semitones over the nearest root, 64, one more than a root may be stretched.
    EXPECT_EQ(check(day({n(0, 60), n(1, 67)})), (std::vector<Problem>{{.kind = ProblemKind::OutOfPalette, .note = 1}}));
    // The problem names the later note, the one that starts before its predecessor.
    EXPECT_EQ(check(day({n(1, 60), n(0.5, 64)})), (std::vector<Problem>{{.kind = ProblemKind::Unsorted, .note = 1}}));
    // A start may be 0 but not the length itself: a note at 60 s in a piece of 60 s is already
    // outside.
    EXPECT_EQ(check(day({n(-1, 60), n(60, 64)})), (std::vector<Problem>{{.kind = ProblemKind::OutOfTime, .note = 0},
                                                                          {.kind = ProblemKind::OutOfTime, .note = 1}}));
    Note loud = n(0, 60);
    loud.gain_db = 0.5F;
    EXPECT_EQ(check(day({loud})), (std::vector<Problem>{{.kind = ProblemKind::Gain}}));
    // One note can raise several problems: 24 is out of range and also 36 semitones from the
    // nearest root. It starts together with the note before it, and equal times count as sorted.
    Note low = n(0, 24);
    EXPECT_EQ(check(day({n(0, 60), low})),
              (std::vector<Problem>{{.kind = ProblemKind::OutOfRange, .note = 1}, {.kind = ProblemKind::OutOfPalette, .note = 1}}));
    // C major's notes and one F sharp: the F sharp is off the mode (Lydian on C scores lower).
    const Piece modal = day({n(0, 60), n(1, 62), n(2, 64), n(3, 65), n(4, 65), n(5, 62), n(6, 66)});
    EXPECT_EQ(check(modal), (std::vector<Problem>{{.kind = ProblemKind::OffMode, .note = 6}}));

    // 25 notes at once overlap; a note ending exactly as the next starts does not.
    std::vector<Note> chord(25, n(0, 60));
    // The limit is 24 notes sounding at once, as the next case passes with exactly that many.
    EXPECT_EQ(check(day(chord)), (std::vector<Problem>{{.kind = ProblemKind::Overlap, .peak = 25}}));
    std::vector<Note> chained(24, n(0, 60));
    // Ends have to be counted before starts at the same time, or the peak at 1 s would be 25.
    chained.push_back(n(1, 60));  // the first 24 end at 1 s
    EXPECT_TRUE(check(day(chained)).empty());

    // A third of the notes may be colour notes.
    std::vector<Note> thirty;
    // The notes start one second apart and last one second, so no overlap joins the result. Ten
    // colour notes of thirty are exactly a third and still pass; the eleventh, set below, does
    // not.
    for (int i = 0; i < 30; ++i) thirty.push_back(n(i, 60, i < 10));
    EXPECT_TRUE(check(day(thirty)).empty());
    thirty[10].colour = true;
    EXPECT_EQ(check(day(thirty)), (std::vector<Problem>{{.kind = ProblemKind::Colour, .colour = 11, .notes = 30}}));
    EXPECT_EQ(format_problem({.kind = ProblemKind::Colour, .piece = 2, .colour = 11, .notes = 30}),
              "Colour { piece: 2, colour: 11, notes: 30 }");
    EXPECT_EQ(format_problem({.kind = ProblemKind::OutOfRange, .piece = 4, .note = 17}), "OutOfRange { piece: 4, note: 17 }");

    // Pitch 62 plays from the root at index 0, which is 60, sped up by 2 to the power 2/12, about
    // 1.122.
    const auto key = music_event_key(day({}), palette(), n(2.5, 62));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->root, 0U);
    EXPECT_DOUBLE_EQ(key->speed, std::exp2(2.0 / 12.0));
    // The same reach as in the palette check: three semitones from the nearest root gives no key,
    // so the note cannot play.
    EXPECT_FALSE(music_event_key(day({}), palette(), n(0, 67)));
}

TEST(MusicBank, SkippedPiecesAreWarnedAndTheArrayFormReads) {
    Folder f("skip");
    f.wav("piano/a.wav", 4800);
    f.text("manifest.json", manifest(R"({"piano": {"roots": [{"midi": 60, "path": "piano/a.wav"}]}})"));
    // The second piece is all strings, which have no roots; the third is written as arrays.
    f.text("scores.json", R"({"format": 1, "extra": true, "pieces": [
      {"id": "ok", "mood": "day", "seed": 18446744073709551615, "round": 4294967295, "bpm": 90.5, "len_s": 4, "trim_db": -2,
       "palette_hash": "x", "unknown": [1], "notes": [{"t_s": 0, "instr": "piano", "pitch": 60, "gain_db": -6, "colour": false}]},
      {"id": "strings_only", "mood": "day", "seed": 1, "round": 0, "bpm": 90, "len_s": 4, "trim_db": 0, "palette_hash": "x",
       "notes": [{"t_s": 0, "instr": "strings", "pitch": 60, "gain_db": -6, "colour": false},
                 {"t_s": 1, "instr": "strings", "pitch": 62, "gain_db": -6, "colour": false},
                 {"t_s": 2, "instr": "strings", "pitch": 64, "gain_db": -6, "colour": false}]},
      ["arrays", "night", 3, 1, 60, 8.5, -1, "y", [[0.5, "piano", 60, -3, true], [1, "piano", 62, -3, false], [2, "piano", 58, -3, false]]]]})");
    const MusicBank b = read_music_bank(f.dir);
    // Only the first problem is spelled out and the rest are counted: all three string notes fail,
    // hence two more. The index 1 is the piece's place in the file.
    EXPECT_TRUE(warned(b, "music: piece strings_only skipped: OutOfPalette { piece: 1, note: 0 } (+2 more)"));
    EXPECT_EQ(b.skipped, 1U);
    ASSERT_EQ(b.pieces.size(), 2U);
    // The largest 64-bit value; read through a double it would round up to 2 to the power 64 and
    // no longer fit. The round below is the largest 32-bit value in the same way.
    EXPECT_EQ(b.pieces[0].seed, 18446744073709551615ULL);
    EXPECT_EQ(b.pieces[0].round, 4294967295U);
    // Later pieces move up when one is skipped: this was the third in the file and is now at index
    // 1.
    EXPECT_EQ(b.pieces[1].id, "arrays");
    EXPECT_EQ(b.pieces[1].mood, Mood::Night);
    EXPECT_EQ(b.pieces[1].len_s, 8.5);
    ASSERT_EQ(b.pieces[1].notes.size(), 3U);
    // One colour note of three is exactly the allowed third, so the piece is kept.
    EXPECT_TRUE(b.pieces[1].notes[0].colour);
    EXPECT_EQ(b.pieces[1].notes[2].pitch, 58);
}

TEST(MusicBank, TheGeneratedBankLoadsWhole) {
    const MusicBank b = read_music_bank(fs::path(TZN_ASSET_ROOT_DIR) / "music");
    // Each warning becomes a failure of its own, so a broken asset is named in the test output and
    // not just counted.
    for (const std::string& w : b.warnings) ADD_FAILURE() << w;
    EXPECT_EQ(b.problems, 0U);
    EXPECT_EQ(b.skipped, 0U);
    EXPECT_GE(b.pieces.size(), 6U);
    // Total size alone would not show a mood left without music, so each one is looked for by
    // itself.
    for (std::size_t m = 0; m < MOODS; ++m) {
        EXPECT_TRUE(std::any_of(b.pieces.begin(), b.pieces.end(), [&](const Piece& p) { return static_cast<std::size_t>(p.mood) == m; }))
            << "a piece for every mood: " << mood_name(static_cast<Mood>(m));
    }
    for (const BankInstrument& i : b.instruments) EXPECT_FALSE(i.roots.empty());
}

}  // namespace

}  // namespace client_sound_music_bank_test
