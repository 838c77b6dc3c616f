/*
 * Synthesises one WAV per instrument root note and composes short seeded pieces that are played
 * back from those roots. The list from music_roots drives everything: it fills the manifest, the
 * bank used to check the scores, the palette hash and the render jobs. generate_music writes the
 * manifest first, then composes and checks the pieces, and writes the scores only if the check
 * finds no issue. The WAVs come last, in parallel. Random choices are seeded from instrument names
 * and piece ids, so a rerun with the same tables repeats them.
 */
#include "tools/asset_gen/music.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/hash.hpp"
#include "base/json/writer.hpp"
#include "base/numeric.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/jobs.hpp"
#include "tools/asset_gen/synth.hpp"
#include "voxel_core/mesh/music_events.hpp"

namespace tools::asset_gen {

namespace {

namespace vm = voxel_core::mesh;

constexpr float RATE = static_cast<float>(SOUND_RATE);

struct InstrumentDef {
    std::string_view name;
    vm::Instrument id;
    std::uint8_t low, high;  // playable MIDI range
    // Goes to the manifest and the checking bank only; render_root does not apply it to the
    // samples.
    float gain_db;
    float seconds;  // root sample length
};

// Rows must stay in the order of vm::Instrument, because instrument_name indexes this table by the
// enum value.
constexpr std::array<InstrumentDef, vm::INSTRUMENT_COUNT> INSTRUMENTS{{
    {"piano", vm::Instrument::Piano, 34, 86, -3.0f, 2.5f},
    {"strings", vm::Instrument::Strings, 34, 86, -4.0f, 3.0f},
    {"bells", vm::Instrument::Bells, 58, 98, -6.0f, 3.0f},
    {"pad", vm::Instrument::Pad, 34, 74, -8.0f, 4.0f},
}};

// Semitones between roots. Each range above spans a multiple of 4, so the top note gets a root
// too: piano 34 to 86 gives 14 roots, bells 58 to 98 gives 11.
constexpr std::uint8_t ROOT_STEP = 4;

// 2^(k/12) for k = 0..11: equal temperament without a pow call.
constexpr std::array<double, 12> SEMITONE{1.0,
                                          1.0594630943592953,
                                          1.122462048309373,
                                          1.189207115002721,
                                          1.2599210498948732,
                                          1.3348398541700344,
                                          1.4142135623730951,
                                          1.4983070768766815,
                                          1.5874010519681994,
                                          1.681792830507429,
                                          1.7817974362806785,
                                          1.887748625363387};

// Moves k into 0..11 while f tracks the octaves, then SEMITONE supplies the rest. Midi 60 starts
// at k = -9, becomes 3 with f = 220, and 220 * 1.1892 is about 261.6 Hz.
double midi_hz(int midi) {
    // A4 = 69 = 440 Hz; octaves by halving or doubling.
    int k = midi - 69;
    double f = 440.0;
    while (k < 0) {
        k += 12;
        f *= 0.5;
    }
    while (k >= 12) {
        k -= 12;
        f *= 2.0;
    }
    return f * SEMITONE[static_cast<std::size_t>(k)];
}

// Additive synthesis: sums sine partials into out, shapes the sum with an attack and a release
// ramp, then normalises it.
std::vector<float> render_root(const InstrumentDef& inst, std::uint8_t midi) {
    const double f0 = midi_hz(midi);
    const std::size_t n = base::saturating_cast<std::size_t>(inst.seconds * RATE);
    std::vector<float> out(n, 0.0f);
    // Each root has its own generator, seeded by instrument and note, so the result does not
    // depend on which worker renders it or when.
    Noise noise(base::fnv1a64(inst.name) + midi);
    // Partials: ratio, level, decay seconds.
    struct Partial {
        double ratio;
        // A decay of 0 means the partial holds its level until the release.
        float level, decay;
    };
    std::vector<Partial> partials;
    float attack = 0.004f;
    float vibrato = 0.0f;
    if (inst.name == "piano") {
        partials = {{1, 1.0f, 1.2f}, {2, 0.5f, 0.8f}, {3, 0.25f, 0.5f}, {4, 0.12f, 0.35f}, {5, 0.06f, 0.25f}};
    } else if (inst.name == "strings") {
        partials = {{1, 1.0f, 0}, {2, 0.6f, 0}, {3, 0.4f, 0}, {4, 0.25f, 0}, {5, 0.15f, 0}, {6, 0.1f, 0}};
        attack = 0.25f;
        vibrato = 0.004f;
    } else if (inst.name == "bells") {
        partials = {{1, 1.0f, 1.6f}, {2.76, 0.5f, 0.9f}, {5.4, 0.3f, 0.5f}, {8.93, 0.15f, 0.3f}};
        attack = 0.002f;
    } else {
        // The partial at 1.005 beats slowly against the fundamental: at 440 Hz they lie 2.2 Hz
        // apart.
        partials = {{1, 1.0f, 0}, {2, 0.35f, 0}, {3, 0.12f, 0}, {1.005, 0.7f, 0}};
        attack = 0.8f;
    }
    for (const Partial& p : partials) {
        const double f = f0 * p.ratio;
        // A partial at or above half the sample rate would alias to a wrong pitch, so it is left
        // out.
        if (f * 2.0 >= static_cast<double>(RATE)) continue;
        double phase = noise.unit();
        float env = 1.0f;
        // Per-sample factor of an exponential decay: after p.decay seconds env has dropped to
        // about 1/e, or 37 percent.
        const float fall = p.decay > 0.0f ? 1.0f - 1.0f / (p.decay * RATE) : 1.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const double vib = vibrato > 0.0f ? 1.0 + vibrato * sine_turns(static_cast<double>(i) / RATE * 5.0) : 1.0;
            // Phase is counted in turns and accumulated step by step, so the 5 Hz vibrato bends
            // the pitch without jumps in the waveform.
            phase += f * vib / static_cast<double>(RATE);
            out[i] += p.level * env * sine_turns(phase);
            env *= fall;
        }
    }
    const std::size_t a = base::saturating_cast<std::size_t>(attack * RATE);
    const std::size_t release = base::saturating_cast<std::size_t>(0.3f * RATE);
    for (std::size_t i = 0; i < n; ++i) {
        float level = 1.0f;
        if (i < a) level = static_cast<float>(i) / static_cast<float>(a);
        // The last sample has n - i = 1, so the ramp ends one step above zero. This fade
        // multiplies the attack level, so the two could overlap in a short sample.
        if (n - i < release) level *= static_cast<float>(n - i) / static_cast<float>(release);
        out[i] *= level;
    }
    normalise(out, 0.7f);
    return out;
}

std::string root_path(std::string_view instrument, std::uint8_t midi) {
    return std::string(instrument) + "/" + std::string(instrument) + "_" + std::to_string(midi) + ".wav";
}

// The modes of the score checks and the moods that allow them.
constexpr std::array<std::array<int, 7>, 4> MODES{{
    {0, 2, 4, 5, 7, 9, 11},
    {0, 2, 4, 6, 7, 9, 11},
    {0, 2, 3, 5, 7, 9, 10},
    {0, 2, 3, 5, 7, 8, 10},
}};

// How pieces of one mood are built: modes holds indices into MODES, and the melody bounds are
// inclusive MIDI pitches.
struct MoodDef {
    std::string_view name;
    vm::Mood mood;
    std::array<int, 2> modes;  // two choices (may repeat)
    vm::Instrument melody;
    vm::Instrument chords;
    float bpm;
    int melody_low, melody_high;
};

// Rows must follow the order of vm::Mood, since scores_json looks up the name by the enum value.
constexpr std::array<MoodDef, 6> MOODS{{
    {"day", vm::Mood::Day, {0, 1}, vm::Instrument::Piano, vm::Instrument::Pad, 84.0f, 60, 79},
    {"night", vm::Mood::Night, {2, 3}, vm::Instrument::Strings, vm::Instrument::Pad, 64.0f, 55, 74},
    {"cave", vm::Mood::Cave, {3, 3}, vm::Instrument::Bells, vm::Instrument::Pad, 56.0f, 62, 84},
    {"underwater", vm::Mood::Underwater, {1, 1}, vm::Instrument::Bells, vm::Instrument::Pad, 60.0f, 64, 86},
    {"aftermath", vm::Mood::Aftermath, {3, 3}, vm::Instrument::Piano, vm::Instrument::Strings, 58.0f, 57, 76},
    {"title", vm::Mood::Title, {0, 0}, vm::Instrument::Piano, vm::Instrument::Strings, 72.0f, 60, 81},
}};

std::string_view instrument_name(vm::Instrument i) { return INSTRUMENTS[static_cast<std::size_t>(i)].name; }

// Scale pitches within [low, high] of a key.
std::vector<int> scale_pitches(int key, int mode, int low, int high) {
    std::vector<int> out;
    for (int p = low; p <= high; ++p) {
        // The second modulo keeps the pitch class in 0..11 when p is below key: for p = 2 and key
        // = 5, -3 becomes 9.
        const int pc = ((p - key) % 12 + 12) % 12;
        if (std::find(MODES[static_cast<std::size_t>(mode)].begin(), MODES[static_cast<std::size_t>(mode)].end(), pc) !=
            MODES[static_cast<std::size_t>(mode)].end()) {
            out.push_back(p);
        }
    }
    return out;
}

// Builds one piece from its mood row and index. Every random draw comes from a single generator,
// so adding, removing or reordering a pick call changes all the choices after it.
vm::ScorePiece compose(const MoodDef& mood, std::size_t index) {
    vm::ScorePiece piece;
    piece.id = std::string(mood.name) + "_" + std::to_string(index + 1);
    piece.mood = mood.mood;
    // The id is the only source of the seed, so renaming a mood recomposes its pieces.
    piece.seed = base::fnv1a64(piece.id);
    piece.round = 0;
    piece.bpm = mood.bpm + static_cast<float>(index) * 4.0f;
    piece.trim_db = -2.0f;
    base::SplitMix64 rng(piece.seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng.next() % n); };
    const int key = static_cast<int>(pick(12));
    // Pieces alternate between the two modes: indices 0 and 2 take the first, index 1 the second.
    const int mode = mood.modes[index % 2];
    const double beat = 60.0 / static_cast<double>(piece.bpm);
    const int bars = 12;
    // Twelve bars of four beats plus 2 seconds of tail: at 84 bpm that is about 34.3 + 2 = 36.3
    // seconds.
    piece.len_s = beat * 4.0 * bars + 2.0;
    // Chords on scale degrees, two bars each.
    constexpr std::array<int, 4> PROGRESSION{0, 5, 3, 4};
    const std::vector<int> chord_scale = scale_pitches(key, mode, 40, 64);
    const std::vector<int> melody_scale = scale_pitches(key, mode, mood.melody_low, mood.melody_high);
    std::vector<vm::ScoreNote> notes;
    for (int bar = 0; bar < bars; bar += 2) {
        const int degree = PROGRESSION[static_cast<std::size_t>((bar / 2) % 4)];
        const double t = beat * 4.0 * bar;
        for (int k = 0; k < 3; ++k) {
            // Takes every second pitch of the scale list, counted from its lowest entry. With key
            // 0 and mode 0 the list starts 40, 41, 43, 45, 47, so degree 0 gives 40, 43, 47.
            const std::size_t idx = static_cast<std::size_t>(degree + 2 * k) % chord_scale.size();
            notes.push_back({t, -12.0f, static_cast<std::uint8_t>(chord_scale[idx]), mood.chords, false});
        }
    }
    // The melody is a random walk over scale positions that starts mid-range. A rest leaves both
    // the position and the colour count unchanged.
    std::size_t pos = melody_scale.size() / 2;
    int melody_count = 0;
    for (int b = 0; b < bars * 4; ++b) {
        if (pick(4) == 0) continue;  // a rest
        const int step = static_cast<int>(pick(5)) - 2;
        // Signed arithmetic is needed here: a step down from position 0 would wrap around in
        // size_t before the clamp could catch it.
        const int next = static_cast<int>(pos) + step;
        pos = static_cast<std::size_t>(std::clamp(next, 0, static_cast<int>(melody_scale.size()) - 1));
        // Marks every fifth sounding note.
        const bool colour = (++melody_count % 5) == 0;
        const float gain = -3.0f - static_cast<float>(pick(4));
        notes.push_back({beat * b, gain, static_cast<std::uint8_t>(melody_scale[pos]), mood.melody, colour});
    }
    // Chords were pushed before the melody, and the stable sort keeps them first where both start
    // at the same time.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const vm::ScoreNote& a, const vm::ScoreNote& b) { return a.t_s < b.t_s; });
    piece.notes = std::move(notes);
    return piece;
}

// Hashes text such as "piano:34;piano:38;", so a changed range, step or order gives a new value,
// while changes to gain or sound do not.
std::string palette_hash(const std::vector<MusicRoot>& roots) {
    std::string text;
    for (const MusicRoot& r : roots) text += std::string(r.instrument) + ":" + std::to_string(r.midi) + ";";
    // Sixteen hex digits plus the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(base::fnv1a64(text)));
    return buf;
}

std::string scores_json(const std::vector<vm::ScorePiece>& pieces, std::string_view palette) {
    base::json::Writer w;
    w.begin_object().key("format").u64(1).key("pieces").begin_array();
    for (const vm::ScorePiece& p : pieces) {
        w.begin_object();
        w.key("id").string(p.id);
        w.key("mood").string(MOODS[static_cast<std::size_t>(p.mood)].name);
        w.key("seed").u64(p.seed);
        w.key("round").u64(p.round);
        w.key("bpm").f32(p.bpm);
        w.key("len_s").f64(p.len_s);
        w.key("trim_db").f32(p.trim_db);
        w.key("palette_hash").string(palette);
        w.key("notes").begin_array();
        for (const vm::ScoreNote& n : p.notes) {
            w.begin_object();
            w.key("t_s").f64(n.t_s);
            w.key("instr").string(instrument_name(n.instr));
            w.key("pitch").u64(n.pitch);
            w.key("gain_db").f32(n.gain_db);
            w.key("colour").boolean(n.colour);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array().end_object();
    return w.finish();
}

}  // namespace

std::vector<MusicRoot> music_roots() {
    std::vector<MusicRoot> roots;
    for (const InstrumentDef& inst : INSTRUMENTS) {
        // The counter is an int so that stepping past high cannot wrap in eight bits.
        for (int m = inst.low; m <= inst.high; m += ROOT_STEP) {
            roots.push_back({inst.name, static_cast<std::uint8_t>(m), root_path(inst.name, static_cast<std::uint8_t>(m))});
        }
    }
    return roots;
}

base::Status generate_music(const Output& out, std::size_t workers) {
    const std::vector<MusicRoot> roots = music_roots();
    base::json::Writer w;
    w.begin_object().key("format").i64(1).key("instruments").begin_object();
    vm::MusicInstruments bank{};
    for (const InstrumentDef& inst : INSTRUMENTS) {
        w.key(inst.name).begin_object().key("gain_db").f32(inst.gain_db).key("roots").begin_array();
        // roots, root_frames and root_rates are parallel lists, so each root must add one entry to
        // all three.
        auto& b = bank[static_cast<std::size_t>(inst.id)];
        b.gain_db = inst.gain_db;
        for (const MusicRoot& r : roots) {
            if (r.instrument != inst.name) continue;
            w.begin_object().key("midi").u64(r.midi).key("path").string(r.path).end_object();
            b.roots.push_back(r.midi);
            // Must stay the same expression as the sample count in render_root, or the check would
            // judge lengths that differ from the written WAVs.
            b.root_frames.push_back(base::saturating_cast<std::uint64_t>(inst.seconds * RATE));
            b.root_rates.push_back(SOUND_RATE);
        }
        w.end_array().end_object();
    }
    w.end_object().end_object();
    if (auto s = out.write_text("music/manifest.json", w.finish()); !s) return s;

    vm::MusicScores scores;
    scores.format = 1;
    for (const MoodDef& mood : MOODS) {
        for (std::size_t i = 0; i < PIECES_PER_MOOD; ++i) scores.pieces.push_back(compose(mood, i));
    }
    // Every piece written must be playable with these roots.
    const auto issues = vm::check_music_scores(scores, bank);
    if (!issues.empty()) {
        // Only the first issue is reported. The manifest is already written by now, but no scores
        // or WAVs are.
        return base::fail(base::ErrorKind::Internal,
                          "music: a composed piece fails its check: " + vm::format_score_issue(issues.front()));
    }
    if (auto s = out.write_text("music/scores.json", scores_json(scores.pieces, palette_hash(roots))); !s) return s;

    // The jobs refer to roots and out by reference, so they must end before this function returns.
    // Each one writes to its own path.
    return run_jobs(roots.size(), workers, [&](std::size_t i) -> base::Status {
        const MusicRoot& r = roots[i];
        const auto inst = std::find_if(INSTRUMENTS.begin(), INSTRUMENTS.end(),
                                       [&](const InstrumentDef& d) { return d.name == r.instrument; });
        // The search always succeeds, because every root takes its name from INSTRUMENTS.
        const std::vector<float> samples = render_root(*inst, r.midi);
        return out.write("music/" + r.path, encode_wav_mono16(to_pcm16(samples)));
    });
}

}  // namespace tools::asset_gen
