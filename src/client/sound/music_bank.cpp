/*
 * Loads the music folder and decides which pieces can be played. The scores are parsed strictly
 * through Record, whose readers share one error string, while the manifest is read leniently, root
 * by root, with a warning for a root left out. The decoded roots are sorted by pitch and laid out
 * in parallel lists before check_pieces runs, because it looks up roots and lengths there. Pieces
 * with a problem are dropped. music_event_key later finds roots with the same nearest_root as the
 * check, so the notes of a kept piece have a key.
 */
#include "client/sound/music_bank.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/json/reader.hpp"
#include "base/utf8.hpp"
#include "client/materials/asset_limits.hpp"
#include "platform/fd.hpp"

namespace client::sound::music {

namespace {

using base::json::Kind;
using base::json::Value;

// The position in the table is the value of the enum: the readers cast the index to Instrument and
// instrument_name casts back, so the order must follow the enum's.
constexpr std::array<std::string_view, INSTRUMENTS> INSTRUMENT_NAMES{"piano", "strings", "bells", "pad"};
// Indexed by Mood in the same way: "cave" at index 2 is Mood::Cave.
constexpr std::array<std::string_view, MOODS> MOOD_NAMES{"day", "night", "cave", "underwater", "aftermath", "title"};
// Lowest and highest pitch per instrument, both included, indexed by Instrument: bells may play 58
// and 98, but not 57 or 99.
constexpr std::array<std::array<std::uint8_t, 2>, INSTRUMENTS> RANGES{{{34, 86}, {34, 86}, {58, 98}, {34, 74}}};

// ---- the typed reading of scores.json

// One record: an object read by key, or an array of the fields in declaration order.
class Record {
public:
    // Keeps references to the value and the error string, so both must outlive the record. The
    // string is shared by the records of one parse: a record made after a failure starts out not
    // ok.
    Record(const Value& v, std::string pointer, std::size_t fields, std::string& error)
        : v_(v), pointer_(std::move(pointer)), error_(error) {
        if (v.is_array()) {
            // The exact count is what lets get() index the array without a bounds check. An object
            // is not counted here; its missing keys show up in get().
            if (v.size() != fields) fail(fmt::format("{}: a record of {} fields, found {}", pointer_, fields, v.size()));
        } else if (!v.is_object()) {
            fail(fmt::format("{}: expected an object or an array, found {}", pointer_, base::json::kind_name(v.kind())));
        }
    }
    // Tells whether the whole parse has succeeded so far, not just this record.
    bool ok() const { return error_.empty(); }

    // The base of the typed readers. It gives null once an error is set, so later reads leave
    // their output alone. `where` receives the JSON pointer of the field for messages:
    // "/pieces/3/notes/17/pitch" in an object, "/pieces/3/notes/17/2" in an array.
    const Value* get(std::string_view key, std::size_t index, std::string& where) {
        if (!ok()) return nullptr;
        if (v_.is_array()) {
            where = fmt::format("{}/{}", pointer_, index);
            return &(*v_.as_array())[index];
        }
        where = fmt::format("{}/{}", pointer_, key);
        const Value* f = v_.find(key);
        if (f == nullptr) fail(fmt::format("{}: missing key {}", pointer_, key));
        return f;
    }

    bool f64(std::string_view key, std::size_t i, double& out) {
        std::string at;
        const Value* f = get(key, i, at);
        if (f == nullptr) return false;
        if (!f->is_number()) return wrong(at, "a number", *f);
        out = *f->as_f64();
        return true;
    }
    bool f32(std::string_view key, std::size_t i, float& out) {
        std::string at;
        const Value* f = get(key, i, at);
        if (f == nullptr) return false;
        if (!f->is_number()) return wrong(at, "a number", *f);
        const auto v = f->as_f32();
        // A number of the right kind can still fail here, and it gets a message of its own instead
        // of the one for a wrong type.
        if (!v) return fail(fmt::format("{}: out of the f32 range", at));
        out = *v;
        return true;
    }
    // The width of the target sets the limit: a pitch of 256 read into a std::uint8_t fails with
    // "out of range 0..255" instead of wrapping to 0.
    template <typename T>
    bool uint(std::string_view key, std::size_t i, T& out) {
        std::string at;
        const Value* f = get(key, i, at);
        if (f == nullptr) return false;
        if (!f->is_integer()) return wrong(at, "an unsigned integer", *f);
        const auto v = f->as_u64();
        if (!v || *v > std::numeric_limits<T>::max()) return fail(fmt::format("{}: out of range 0..{}", at, std::uint64_t{std::numeric_limits<T>::max()}));
        out = static_cast<T>(*v);
        return true;
    }
    bool boolean(std::string_view key, std::size_t i, bool& out) {
        std::string at;
        const Value* f = get(key, i, at);
        if (f == nullptr) return false;
        if (!f->is_bool()) return wrong(at, "a boolean", *f);
        out = *f->as_bool();
        return true;
    }
    bool string(std::string_view key, std::size_t i, std::string& out) {
        std::string at;
        const Value* f = get(key, i, at);
        if (f == nullptr) return false;
        if (!f->is_string()) return wrong(at, "a string", *f);
        out = *f->as_string();
        return true;
    }
    // Reads a string and takes its index in `names` as the enum value, so "night" gives 1. The
    // match is exact, including case. `out` is unchanged when no name fits.
    template <typename E, std::size_t N>
    bool name(std::string_view key, std::size_t i, const std::array<std::string_view, N>& names, std::string_view what, E& out) {
        std::string text;
        if (!string(key, i, text)) return false;
        for (std::size_t k = 0; k < N; ++k) {
            if (names[k] == text) {
                out = static_cast<E>(k);
                return true;
            }
        }
        // string() keeps its pointer to itself, so the pointer is built again here, in the same
        // two forms as in get().
        return fail(fmt::format("{}/{}: unknown {} \"{}\"", pointer_, v_.is_array() ? std::to_string(i) : std::string(key), what, text));
    }
    // Hands back the array's own pointer in `at`, from which the callers build the pointers of the
    // elements.
    const base::json::Array* array(std::string_view key, std::size_t i, std::string& at) {
        const Value* f = get(key, i, at);
        if (f == nullptr) return nullptr;
        if (!f->is_array()) {
            wrong(at, "an array", *f);
            return nullptr;
        }
        return f->as_array();
    }

private:
    // The first error wins; later ones are consequences or less useful. Returning false lets the
    // readers write `return fail(...)`.
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    bool wrong(const std::string& at, std::string_view expected, const Value& found) {
        return fail(fmt::format("{}: expected {}, found {}", at, expected, base::json::kind_name(found.kind())));
    }

    const Value& v_;
    std::string pointer_;
    std::string& error_;
};

// The numbers are the positions in the array form, so [0.5, "piano", 60, -6, false] is a valid
// note. They must stay in step with the count of 5. The && chain stops at the first field that
// fails.
bool read_note(const Value& v, std::string pointer, Note& n, std::string& error) {
    Record r(v, std::move(pointer), 5, error);
    return r.ok() && r.f64("t_s", 0, n.t_s) && r.name("instr", 1, INSTRUMENT_NAMES, "instrument", n.instr) &&
           r.uint("pitch", 2, n.pitch) && r.f32("gain_db", 3, n.gain_db) && r.boolean("colour", 4, n.colour);
}

bool read_piece(const Value& v, const std::string& pointer, Piece& p, std::string& error) {
    Record r(v, pointer, 9, error);
    // Scalars come first and the notes last, as in the array form, where `notes` is at index 8 of
    // 9.
    if (!(r.ok() && r.string("id", 0, p.id) && r.name("mood", 1, MOOD_NAMES, "mood", p.mood) && r.uint("seed", 2, p.seed) &&
          r.uint("round", 3, p.round) && r.f32("bpm", 4, p.bpm) && r.f64("len_s", 5, p.len_s) && r.f32("trim_db", 6, p.trim_db) &&
          r.string("palette_hash", 7, p.palette_hash))) {
        return false;
    }
    std::string at;
    const base::json::Array* notes = r.array("notes", 8, at);
    if (notes == nullptr) return false;
    // Sized up front and filled in place. After a failure the rest are default notes, which does
    // no harm because parse_scores then returns the error and not the pieces.
    p.notes.resize(notes->size());
    for (std::size_t i = 0; i < notes->size(); ++i) {
        if (!read_note((*notes)[i], fmt::format("{}/{}", at, i), p.notes[i], error)) return false;
    }
    return true;
}

// ---- checks

constexpr std::array<std::uint8_t, 7> MAJOR{0, 2, 4, 5, 7, 9, 11};
// MAJOR with its fourth raised from 5 to 6 semitones.
constexpr std::array<std::uint8_t, 7> LYDIAN{0, 2, 4, 6, 7, 9, 11};
// Differs from MINOR in the sixth alone, 9 semitones against 8.
constexpr std::array<std::uint8_t, 7> DORIAN{0, 2, 3, 5, 7, 9, 10};
constexpr std::array<std::uint8_t, 7> MINOR{0, 2, 3, 5, 7, 8, 10};

// The candidates for detect_mode. The order matters: for one tonic, the mode listed first wins a
// tie.
std::vector<std::array<std::uint8_t, 7>> modes_of(Mood m) {
    switch (m) {
        case Mood::Day: return {MAJOR, LYDIAN};
        case Mood::Night: return {DORIAN, MINOR};
        case Mood::Cave: return {MINOR};
        case Mood::Underwater: return {LYDIAN};
        case Mood::Aftermath: return {MINOR};
        case Mood::Title: return {MAJOR};
    }
    // Reached for a value outside the enum. detect_mode then finds no scale and check_pieces
    // reports each note as OffMode.
    return {};
}

bool in_scale(const Scale& s, std::uint8_t pitch) {
    // Semitones above the tonic, 0 to 11. With tonic 9, pitch 60 gives 63 % 12 = 3, a step of
    // MINOR. The added 12 keeps the sum positive for pitches below the tonic: pitch 4 gives 7, not
    // -5.
    const auto pc = static_cast<std::uint8_t>((pitch + 12 - s.tonic % 12) % 12);
    return std::find(s.steps.begin(), s.steps.end(), pc) != s.steps.end();
}

// Sounding time of a note at its root: the root's length slowed or sped by the pitch shift.
double sounding_s(const BankInstrument& i, std::size_t root, std::uint8_t pitch) {
    const RootLength& l = i.lengths[root];
    // A rate of 0 is taken as 1, so the division is defined.
    const double own = static_cast<double>(l.frames) / std::max<std::uint32_t>(l.rate, 1);
    // 96000 frames at 48000 last 2 s; played two semitones above the root they run 2^(2/12), about
    // 1.12 times as fast, and last about 1.78 s. music_event_key uses the same ratio as its speed.
    return own / std::exp2((static_cast<double>(pitch) - i.roots[root]) / 12.0);
}

// One size limit for the two documents and the samples alike.
base::Result<std::string> read_bytes(const std::filesystem::path& path) { return platform::read_file(path, MUSIC_FILE_MAX_BYTES); }

// The two documents are text: bytes that are not UTF-8 fail the read, so they never reach the log
// through a parse error.
base::Result<std::string> read_text(const std::filesystem::path& path) {
    auto text = read_bytes(path);
    if (text && !base::utf8_valid(*text)) return base::fail(base::ErrorKind::Corrupt, "stream did not contain valid UTF-8");
    return text;
}

// A root's path names a file inside the music folder; anything else is not read.
bool stays_inside(const std::filesystem::path& p) {
    // Joining a folder with an absolute path drops the folder, so such paths are refused before
    // the join. On Windows "C:x" has a root name without being absolute, hence the separate tests.
    if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    // Compares whole parts: "a..b" passes, and "a/../b" is refused even though it would end inside
    // the folder.
    return std::none_of(p.begin(), p.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

}  // namespace

// The value is used as an index without a check, so it must be one of the enum's.
std::string_view instrument_name(Instrument i) { return INSTRUMENT_NAMES[static_cast<std::size_t>(i)]; }
std::string_view mood_name(Mood m) { return MOOD_NAMES[static_cast<std::size_t>(m)]; }
// Exact match, or none. The manifest reader relies on none to tell an unknown instrument from a
// known one.
std::optional<Instrument> instrument_from(std::string_view s) {
    for (std::size_t k = 0; k < INSTRUMENTS; ++k) {
        if (INSTRUMENT_NAMES[k] == s) return static_cast<Instrument>(k);
    }
    return std::nullopt;
}
std::optional<Mood> mood_from(std::string_view s) {
    for (std::size_t k = 0; k < MOODS; ++k) {
        if (MOOD_NAMES[k] == s) return static_cast<Mood>(k);
    }
    return std::nullopt;
}

// All or nothing: one bad field anywhere gives an error and no pieces. `format` is read but not
// judged here; that is left to the callers.
base::Result<Scores> parse_scores(std::string_view text) {
    const auto doc = base::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    std::string error;
    Scores s;
    Record top(*doc, "", 2, error);
    std::string at;
    const base::json::Array* pieces = nullptr;
    // After a failed record or format `pieces` stays null, the loop is skipped and the error below
    // is returned.
    if (top.ok() && top.uint("format", 0, s.format)) pieces = top.array("pieces", 1, at);
    if (pieces != nullptr) {
        s.pieces.resize(pieces->size());
        // Stops at the first bad piece, since its error already decides the result.
        for (std::size_t i = 0; i < pieces->size() && error.empty(); ++i) {
            (void)read_piece((*pieces)[i], fmt::format("{}/{}", at, i), s.pieces[i], error);
        }
    }
    if (!error.empty()) return base::fail(base::ErrorKind::Corrupt, error);
    return s;
}

// The doubled braces print as single ones: "Overlap { piece: 2, peak: 25 }". Each kind prints just
// the fields that check_pieces sets for it.
std::string format_problem(const Problem& p) {
    switch (p.kind) {
        case ProblemKind::Format: return fmt::format("Format {{ found: {} }}", p.found);
        case ProblemKind::Unsorted: return fmt::format("Unsorted {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::OutOfTime: return fmt::format("OutOfTime {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::Gain: return fmt::format("Gain {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::OffMode: return fmt::format("OffMode {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::OutOfRange: return fmt::format("OutOfRange {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::OutOfPalette: return fmt::format("OutOfPalette {{ piece: {}, note: {} }}", p.piece, p.note);
        case ProblemKind::Overlap: return fmt::format("Overlap {{ piece: {}, peak: {} }}", p.piece, p.peak);
        case ProblemKind::Colour:
            return fmt::format("Colour {{ piece: {}, colour: {}, notes: {} }}", p.piece, p.colour, p.notes);
    }
    return "?";
}

std::optional<Scale> detect_mode(const Piece& piece) {
    if (piece.notes.empty()) return std::nullopt;
    // Notes per pitch class, octaves folded together: 60 and 72 both count in class 0.
    std::array<std::uint32_t, 12> classes{};
    for (const Note& n : piece.notes) ++classes[n.pitch % 12];
    std::optional<Scale> best;
    std::uint32_t best_score = 0;
    // Tries the mood's modes on the 12 tonics and scores each by the number of notes it covers.
    // How long or loud a note is does not count.
    for (std::uint8_t tonic = 0; tonic < 12; ++tonic) {
        for (const auto& steps : modes_of(piece.mood)) {
            std::uint32_t score = 0;
            for (const std::uint8_t s : steps) score += classes[(tonic + s) % 12];
            // The strict comparison keeps the first of equal scores, so the lowest tonic wins. At
            // night the white keys fit both DORIAN on 2 and MINOR on 9, and the result is DORIAN
            // on 2.
            if (!best || score > best_score) {
                best = Scale{tonic, steps};
                best_score = score;
            }
        }
    }
    return best;
}

std::optional<std::size_t> nearest_root(const BankInstrument& i, std::uint8_t pitch) {
    // An instrument none of whose samples loaded ends here, which makes its notes OutOfPalette.
    if (i.roots.empty()) return std::nullopt;
    // A binary search: the roots must be in ascending order, as read_music_bank leaves them.
    const auto above = std::lower_bound(i.roots.begin(), i.roots.end(), pitch);
    std::size_t k = 0;
    if (above == i.roots.end()) {
        k = i.roots.size() - 1;
    } else if (above == i.roots.begin()) {
        k = 0;
    } else {
        // `hi` is at least 1 here, so `hi - 1` is valid. With roots 60 and 64, pitch 62 is 2 from
        // both and takes 60, while 63 takes 64.
        const std::size_t hi = static_cast<std::size_t>(above - i.roots.begin());
        // The lower root on a tie.
        k = pitch - i.roots[hi - 1] <= i.roots[hi] - pitch ? hi - 1 : hi;
    }
    // Bounds the shift at both ends of the list too: with 64 as the highest root, 66 is still
    // played from it and 67 is not.
    if (std::abs(static_cast<int>(pitch) - static_cast<int>(i.roots[k])) > 2) return std::nullopt;
    return k;
}

// Collects every problem instead of stopping at the first. Within a piece the notes' problems come
// first, in note order, then Overlap and Colour; read_music_bank shows the first one in its
// warning.
std::vector<Problem> check_pieces(const Scores& scores, const Instruments& instruments) {
    std::vector<Problem> out;
    if (scores.format != 1) out.push_back({.kind = ProblemKind::Format, .found = scores.format});
    for (std::size_t pi = 0; pi < scores.pieces.size(); ++pi) {
        const Piece& piece = scores.pieces[pi];
        // A piece without notes gets no problem, and so stays in the bank.
        if (piece.notes.empty()) continue;
        const auto scale = detect_mode(piece);
        // Below any real time, so the first note cannot be Unsorted.
        double latest = -std::numeric_limits<double>::infinity();
        struct Edge {
            double t;
            int delta;
        };
        std::vector<Edge> edges;
        std::uint64_t colour = 0;
        for (std::size_t ni = 0; ni < piece.notes.size(); ++ni) {
            const Note& n = piece.notes[ni];
            const auto note_problem = [&](ProblemKind k) { out.push_back({.kind = k, .piece = pi, .note = ni}); };
            // Compared with the latest time so far, not with the note before: for times 0, 5, 3, 4
            // both 3 and 4 are reported. Equal times are in order.
            if (n.t_s < latest) note_problem(ProblemKind::Unsorted);
            if (!std::isnan(n.t_s)) latest = std::max(latest, n.t_s);
            // Written as negated comparisons so that a NaN, for which each comparison is false, is
            // reported; the gain test below works the same way. A note at exactly `len_s` is
            // already too late.
            if (!(n.t_s >= 0.0) || !(n.t_s < piece.len_s)) note_problem(ProblemKind::OutOfTime);
            if (!(n.gain_db <= 0.0F)) note_problem(ProblemKind::Gain);
            if (!scale || !in_scale(*scale, n.pitch)) note_problem(ProblemKind::OffMode);
            const auto& range = RANGES[static_cast<std::size_t>(n.instr)];
            if (n.pitch < range[0] || n.pitch > range[1]) note_problem(ProblemKind::OutOfRange);
            const BankInstrument& inst = instruments[static_cast<std::size_t>(n.instr)];
            const auto root = nearest_root(inst, n.pitch);
            // Without a root there is no length to compute, so the note is left out of the overlap
            // count.
            if (!root) {
                note_problem(ProblemKind::OutOfPalette);
            } else {
                // A note is one step up at its start and one step down at its end; the running sum
                // over the sorted steps is the number of notes sounding at once.
                edges.push_back({n.t_s, +1});
                edges.push_back({n.t_s + sounding_s(inst, *root, n.pitch), -1});
            }
            colour += n.colour ? 1 : 0;
        }
        // Ends before starts at equal times: a note ending as another starts does not overlap it.
        std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
            // A plain < on doubles gives no valid sort order once a NaN is among them;
            // strong_order places NaN as well.
            const auto order = std::strong_order(a.t, b.t);
            return order != 0 ? order < 0 : a.delta < b.delta;
        });
        // Signed because the sum can dip below zero: a sample of no frames ends at its own start,
        // and its -1 sorts before its +1. `peak` starts at 0, so its cast to unsigned is exact.
        std::int64_t running = 0, peak = 0;
        for (const Edge& e : edges) {
            running += e.delta;
            peak = std::max(peak, running);
        }
        // 24 notes at once are accepted, 25 are not.
        if (peak > 24) out.push_back({.kind = ProblemKind::Overlap, .piece = pi, .peak = static_cast<std::uint64_t>(peak)});
        // More than a third of the notes, without a division that would round: of 10 notes, 3
        // coloured ones pass (9 > 10 is false) and 4 are reported (12 > 10).
        if (3 * colour > piece.notes.size()) {
            out.push_back({.kind = ProblemKind::Colour, .piece = pi, .colour = colour, .notes = piece.notes.size()});
        }
    }
    return out;
}

std::optional<EventKey> music_event_key(const Piece& piece, const Instruments& instruments, const Note& note) {
    const BankInstrument& inst = instruments[static_cast<std::size_t>(note.instr)];
    const auto root = nearest_root(inst, note.pitch);
    if (!root) return std::nullopt;
    // Decibels add: a note at -6, a trim of -2 and an instrument at 1.5 give -6.5. A pitch of 62
    // on root 60 gives a speed of about 1.12.
    return EventKey{note.t_s, *root, std::exp2((static_cast<double>(note.pitch) - inst.roots[*root]) / 12.0),
                    note.gain_db + piece.trim_db + inst.gain_db};
}

std::size_t MusicBank::root_count() const {
    std::size_t n = 0;
    for (const BankInstrument& i : instruments) n += i.roots.size();
    return n;
}

// Megabytes are millions of bytes here, and the pieces counted are the ones kept.
std::string MusicBank::summary() const {
    return fmt::format("music: bank {} roots, {} pieces ({} skipped), {:.2f} MB", root_count(), pieces.size(), skipped,
                       static_cast<double>(sample_bytes) / 1000000.0);
}

MusicBank read_music_bank(const std::filesystem::path& folder) {
    MusicBank bank;
    // Moves the bank out, so it must be used as `return fail(...)`; the bank is not to be touched
    // afterwards.
    const auto fail = [&](std::string_view file, std::string_view why) {
        bank.warnings.push_back(fmt::format("music: {}: {}; no music", file, why));
        ++bank.problems;
        return std::move(bank);
    };
    const auto manifest_text = read_text(folder / "manifest.json");
    const auto scores_text = read_text(folder / "scores.json");
    // The scores are judged before the manifest: with both files absent, the single warning names
    // scores.json.
    if (!scores_text) return fail("scores.json", scores_text.error().message);
    auto scores = parse_scores(*scores_text);
    if (!scores) return fail("scores.json", scores.error().message);
    // Because of this return, check_pieces never reports Format when called further down.
    if (scores->format != 1) return fail("scores.json", fmt::format("format {}, expected {}", scores->format, 1));

    if (!manifest_text) return fail("manifest.json", manifest_text.error().message);
    const auto manifest = base::json::parse(*manifest_text);
    if (!manifest) return fail("manifest.json", manifest.error().message);
    const base::json::Value* format = manifest->is_object() && manifest->size() > 0 ? manifest->find("format") : nullptr;
    const auto found = format != nullptr ? format->as_u64() : std::nullopt;
    // An empty optional differs from 1 too, so a missing format fails here and prints as "None"; a
    // 2 prints as "Some(2)".
    if (found != std::uint64_t{1}) {
        return fail("manifest.json", fmt::format("format {}, expected {}", found ? fmt::format("Some({})", *found) : "None", 1));
    }
    const base::json::Value* instruments = manifest->find("instruments");
    if (instruments == nullptr || !instruments->is_object()) return fail("manifest.json", "no instruments object");

    // Holds each root together with its sample until the sort, so that the parallel lists can be
    // filled in one consistent order.
    std::array<std::vector<LoadedRoot>, INSTRUMENTS> loaded;
    std::vector<const base::json::Member*> entries;
    for (const auto& m : *instruments->as_object()) entries.push_back(&m);
    // By name, so that the order of the warnings does not depend on the order of keys in the file.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const base::json::Member* entry : entries) {
        const std::string& key = entry->first;
        const auto which = instrument_from(key);
        if (!which) {
            // Warned about but not added to `problems`, as with a repeated root below.
            bank.warnings.push_back(fmt::format("music: manifest.json: unknown instrument {} ignored", key));
            continue;
        }
        const auto k = static_cast<std::size_t>(*which);
        const base::json::Value& v = entry->second;
        const base::json::Value* gain = v.find("gain_db");
        // A missing gain, or one that is not a number, means 0 dB, no change in level.
        bank.instruments[k].gain_db = gain != nullptr && gain->is_number() ? static_cast<float>(*gain->as_f64()) : 0.0F;
        const base::json::Value* roots = v.find("roots");
        if (roots == nullptr || !roots->is_array()) continue;
        for (const base::json::Value& root : *roots->as_array()) {
            const base::json::Value* midi = root.find("midi");
            const base::json::Value* path = root.find("path");
            const auto note = midi != nullptr ? midi->as_u64() : std::nullopt;
            // The limit is tested before the cast to 8 bits below, where 300 would turn into 44.
            if (!root.is_object() || !note || *note > 255 || path == nullptr || !path->is_string()) {
                bank.warnings.push_back(fmt::format("music: manifest.json: {}: a root without midi or path; left out", key));
                ++bank.problems;
                continue;
            }
            const auto m = static_cast<std::uint8_t>(*note);
            const std::string& file = *path->as_string();
            // The first root that loaded wins. One that failed to decode is not in the list, so a
            // second entry for the same pitch still gets its chance. This also keeps the roots
            // unique.
            if (std::any_of(loaded[k].begin(), loaded[k].end(), [&](const LoadedRoot& r) { return r.midi == m; })) {
                bank.warnings.push_back(fmt::format("music: manifest.json: {}: root {} repeated; {} ignored", key, m, file));
                continue;
            }
            // Must stay ahead of the read, which joins the path to the folder as it is.
            if (!stays_inside(file)) {
                bank.warnings.push_back(fmt::format("music: {} ({} {}): the path leaves the music folder; left out", file, key, m));
                ++bank.problems;
                continue;
            }
            auto bytes = read_bytes(folder / file);
            // A failed read is carried over as a failed decode, so one branch below reports both.
            base::Result<audio::DecodedSample> decoded =
                bytes ? audio::decode_sound_file(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()))
                      : base::Result<audio::DecodedSample>(std::unexpected(bytes.error()));
            if (!decoded) {
                bank.warnings.push_back(fmt::format("music: {} ({} {}): {}; left out", file, key, m, decoded.error().message));
                ++bank.problems;
                continue;
            }
            // Counted before the next line moves the sample away.
            bank.sample_bytes += decoded->bytes();
            loaded[k].push_back({m, std::make_unique<audio::DecodedSample>(std::move(*decoded))});
        }
        // nearest_root's binary search depends on this order.
        std::sort(loaded[k].begin(), loaded[k].end(), [](const LoadedRoot& a, const LoadedRoot& b) { return a.midi < b.midi; });
    }
    for (std::size_t k = 0; k < INSTRUMENTS; ++k) {
        BankInstrument& inst = bank.instruments[k];
        for (LoadedRoot& r : loaded[k]) {
            // The four lists grow in step, so one index from nearest_root fits the root, its
            // length, its view and its sample.
            inst.roots.push_back(r.midi);
            inst.lengths.push_back({r.sample->frame_count, r.sample->rate});
            // The view points into the sample's frames, so it is taken while `r.sample` still owns
            // them. Moving the unique_ptr on the next line leaves the frames where they are, and
            // the view holds for as long as `files` keeps the sample.
            bank.files->samples[k].push_back({r.sample->frames.data(), r.sample->frame_count, r.sample->channels, r.sample->rate});
            bank.files->decoded[k].push_back(std::move(r.sample));
        }
    }

    // Comes after the lists are filled: on empty ones each note would be OutOfPalette.
    const std::vector<Problem> problems = check_pieces(*scores, bank.instruments);
    for (std::size_t pi = 0; pi < scores->pieces.size(); ++pi) {
        const Problem* first = nullptr;
        std::size_t more = 0;
        for (const Problem& p : problems) {
            // A Format problem carries the default piece 0 and would otherwise count against the
            // first piece.
            if (p.kind == ProblemKind::Format || p.piece != pi) continue;
            if (first == nullptr) {
                first = &p;
            } else {
                // A piece with three problems is reported by its first, with "(+2 more)".
                ++more;
            }
        }
        if (first != nullptr) {
            bank.warnings.push_back(fmt::format("music: piece {} skipped: {} (+{} more)", scores->pieces[pi].id, format_problem(*first), more));
            ++bank.skipped;
            continue;
        }
        // `problems` refers to positions in the scores, so the piece is moved out and its slot
        // stays. After a skipped piece, positions in the bank differ from those in the scores.
        bank.pieces.push_back(std::move(scores->pieces[pi]));
    }
    return bank;
}

}  // namespace client::sound::music
