/*
 * Turns the list of sound names into a manifest and a set of WAV files. A name alone decides its
 * recipe, category, loop flag, distances and file paths. generate_sounds writes the manifest
 * first, then runs one job per file, which renders float samples, converts them to 16-bit PCM and
 * encodes them. Each job takes its seed from the name and the variant number and shares no
 * changing state with the others, so the order in which jobs run does not alter the samples.
 */
#include "tools/asset_gen/sounds.hpp"

#include <cstdint>
#include <string>

#include "base/hash.hpp"
#include "base/json/writer.hpp"
#include "base/numeric.hpp"
#include "client/sound/sound_ids.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/jobs.hpp"
#include "tools/asset_gen/synth.hpp"

namespace tools::asset_gen {

namespace {

constexpr float RATE = static_cast<float>(SOUND_RATE);

// A recipe: a noise layer through a band of one-pole filters, a swept tone,
// and grains (short clicks spread over the sound), under an attack/decay
// envelope. Loops also get a slow level drift and a seamless wrap.
struct Recipe {
    // The rows in recipe_for fill these fields by position, so a field inserted in the middle
    // would shift the values of the rows. Fields left off the end keep the defaults given here.
    float seconds = 0.3f;
    float noise = 1.0f;      // noise level
    float low_hz = 4000.0f;  // low-pass cut-off of the noise
    float high_hz = 40.0f;   // high-pass cut-off of the noise
    // At 0 the oscillator is skipped altogether and the two sweep frequencies do not matter.
    float tone = 0.0f;       // tone level
    float tone_from = 200.0f;
    float tone_to = 200.0f;
    // Attack and decay shape one-shots only; render leaves both out for loops.
    float attack = 0.005f;   // seconds
    float decay = 0.15f;     // seconds to fall to about a third; 0: flat
    int grains = 0;          // clicks over the sound
    float grain_hz = 3000.0f;
    // At 1 the level moves between full and 0.3 of full, since render takes off at most 0.7 times
    // this.
    float drift = 0.0f;      // slow level change, 0..1
};

// substr cuts its count to what is there, so a name shorter than the prefix just compares unequal.
bool starts(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// The size test has to come first: with a longer suffix the unsigned subtraction would wrap round
// and substr would throw.
bool ends(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Material character: brightness of the noise and the body tone of the thump.
struct Material {
    float low_hz, tone_hz;
    int grains;
};

// Looks for the words anywhere in the name, and the first hit wins, so the order of the lines
// decides for a name holding two of them. A name with none gets the middling values at the end.
Material material_of(std::string_view name) {
    if (name.find("rock") != std::string_view::npos || name.find("hard") != std::string_view::npos) return {5200, 140, 8};
    if (name.find("masonry") != std::string_view::npos) return {4200, 120, 7};
    if (name.find("concrete") != std::string_view::npos) return {3600, 100, 6};
    if (name.find("wood") != std::string_view::npos) return {2600, 190, 5};
    if (name.find("soil") != std::string_view::npos || name.find("soft") != std::string_view::npos) return {1200, 80, 3};
    if (name.find("granular") != std::string_view::npos) return {3000, 90, 14};
    if (name.find("ice") != std::string_view::npos) return {8000, 900, 9};
    if (name.find("foliage") != std::string_view::npos || name.find("grass") != std::string_view::npos) return {7000, 300, 12};
    if (name.find("shallow") != std::string_view::npos) return {3500, 200, 6};
    return {3000, 150, 4};
}

// Tries the name families by prefix first, then the single names. Only the families use the
// material; the other rows carry fixed numbers. Whether a sound loops is not decided here but in
// is_loop, so a loop needs its name in both places.
Recipe recipe_for(std::string_view n) {
    Recipe r;
    const Material m = material_of(n);
    if (starts(n, "break.")) return {0.45f, 1.0f, m.low_hz, 80, 0.5f, m.tone_hz * 1.4f, m.tone_hz, 0.002f, 0.18f, m.grains * 2, m.low_hz};
    if (starts(n, "impact.")) {
        // With wood as the material, a large impact lasts 0.6 s with a 1560 Hz low-pass, a tone
        // falling from 228 to 114 Hz and 5 grains; any other size lasts 0.25 s with 2600 Hz, 228
        // to 152 Hz and no grains.
        const bool large = ends(n, ".large");
        return {large ? 0.6f : 0.25f, 0.7f, m.low_hz * (large ? 0.6f : 1.0f), 40, 0.9f, m.tone_hz * 1.2f,
                m.tone_hz * (large ? 0.6f : 0.8f), 0.001f, large ? 0.22f : 0.08f, large ? m.grains : 0, m.low_hz};
    }
    if (starts(n, "crack.")) return {0.3f, 1.0f, m.low_hz * 1.5f, 400, 0.2f, m.tone_hz * 3, m.tone_hz * 2, 0.0005f, 0.05f, 6, 6000};
    if (starts(n, "place.")) return {0.14f, 0.6f, m.low_hz * 0.7f, 60, 0.8f, m.tone_hz, m.tone_hz * 0.8f, 0.001f, 0.04f, 0, 0};
    if (starts(n, "bed.")) return {0.22f, 0.5f, m.low_hz * 0.5f, 30, 0.9f, m.tone_hz * 0.8f, m.tone_hz * 0.5f, 0.002f, 0.07f, 2, m.low_hz};
    // The division is whole-number: 7 grains become 3, and 3 become 1.
    if (starts(n, "step.")) return {0.13f, 1.0f, m.low_hz, 120, 0.35f, m.tone_hz, m.tone_hz * 0.8f, 0.003f, 0.04f, m.grains / 2, m.low_hz};
    if (n == "land.soft") return {0.3f, 0.6f, 1200, 30, 1.0f, 90, 55, 0.002f, 0.08f, 2, 1500};
    if (n == "land.hard") return {0.28f, 0.8f, 3500, 40, 1.0f, 130, 70, 0.001f, 0.07f, 3, 4000};
    if (n == "swim") return {0.7f, 1.0f, 2200, 200, 0.0f, 0, 0, 0.12f, 0.3f, 10, 1800};
    if (n == "boat.paddle") return {0.55f, 1.0f, 1800, 150, 0.1f, 300, 180, 0.08f, 0.2f, 6, 1500};
    if (n == "splash.small") return {0.4f, 1.0f, 5000, 300, 0.2f, 900, 1500, 0.002f, 0.12f, 12, 2500};
    if (n == "splash.large") return {0.9f, 1.0f, 4000, 100, 0.2f, 600, 1100, 0.003f, 0.3f, 24, 2000};
    if (n == "drip") return {0.16f, 0.05f, 3000, 500, 1.0f, 1200, 2100, 0.001f, 0.04f, 0, 0};
    if (n == "ui.click") return {0.04f, 0.1f, 6000, 1000, 1.0f, 1800, 1700, 0.0005f, 0.01f, 0, 0};
    // With the noise level at 0 the two cut-offs of 1 are never heard. Closing uses the same sweep
    // turned round.
    if (n == "ui.open") return {0.12f, 0.0f, 1, 1, 1.0f, 620, 930, 0.003f, 0.06f, 0, 0};
    if (n == "ui.close") return {0.12f, 0.0f, 1, 1, 1.0f, 930, 620, 0.003f, 0.06f, 0, 0};
    if (n == "blast.near") return {1.8f, 1.0f, 900, 20, 0.9f, 70, 28, 0.002f, 0.6f, 30, 1500};
    if (n == "blast.far") return {2.5f, 1.0f, 400, 20, 0.6f, 50, 25, 0.04f, 0.9f, 0, 0};
    if (n == "muzzle") return {0.45f, 1.0f, 2500, 60, 0.6f, 120, 60, 0.001f, 0.12f, 0, 0};
    if (n == "wreck") return {0.9f, 1.0f, 3000, 40, 0.8f, 90, 45, 0.002f, 0.3f, 20, 3000};
    if (n == "ignite") return {0.55f, 1.0f, 2600, 300, 0.0f, 0, 0, 0.15f, 0.25f, 4, 3000};
    if (n == "extinguish") return {0.75f, 1.0f, 9000, 2000, 0.0f, 0, 0, 0.01f, 0.35f, 0, 0};
    if (n == "fire.burnout") return {0.8f, 1.0f, 1500, 100, 0.0f, 0, 0, 0.02f, 0.35f, 6, 2500};
    if (n == "tool.ignite") return {0.3f, 0.8f, 5000, 600, 0.5f, 2400, 2000, 0.0005f, 0.1f, 1, 5000};
    if (n == "tool.cannon") return {0.5f, 1.0f, 2000, 50, 0.8f, 110, 50, 0.001f, 0.14f, 0, 0};
    if (n == "tool.wreck") return {0.45f, 1.0f, 1500, 100, 0.5f, 160, 90, 0.05f, 0.15f, 0, 0};
    if (n == "tool.pour") return {0.5f, 0.6f, 2000, 150, 0.6f, 400, 700, 0.02f, 0.2f, 8, 1200};
    // A decay of 0 holds the level flat after the attack, so only the short fade at the end of
    // render closes this sound.
    if (n == "fire.crackle") return {0.6f, 0.2f, 3000, 300, 0.0f, 0, 0, 0.005f, 0.0f, 18, 4500};
    if (n == "fire.grain_woody") return {0.25f, 0.2f, 2500, 200, 0.0f, 0, 0, 0.002f, 0.1f, 8, 3000};
    if (n == "fire.grain_leafy") return {0.25f, 0.4f, 6000, 800, 0.0f, 0, 0, 0.002f, 0.08f, 12, 6000};
    if (n == "fire.pop") return {0.09f, 0.5f, 5000, 300, 0.5f, 900, 500, 0.0005f, 0.02f, 1, 5000};
    if (n == "fire.whoosh_s") return {0.4f, 1.0f, 1800, 100, 0.0f, 0, 0, 0.12f, 0.15f, 0, 0};
    if (n == "fire.whoosh_m") return {0.7f, 1.0f, 1500, 80, 0.0f, 0, 0, 0.2f, 0.25f, 0, 0};
    if (n == "fire.whoosh_l") return {1.1f, 1.0f, 1200, 60, 0.0f, 0, 0, 0.3f, 0.4f, 0, 0};
    if (n == "fire.blast_tail") return {1.5f, 1.0f, 800, 40, 0.0f, 0, 0, 0.05f, 0.6f, 10, 2000};
    if (n == "fire.patter") return {0.5f, 0.2f, 3500, 400, 0.0f, 0, 0, 0.01f, 0.0f, 14, 3500};
    if (n == "bird") return {0.5f, 0.0f, 1, 1, 1.0f, 3900, 2600, 0.01f, 0.12f, 0, 0};
    // This is a one-shot, so its high tone stays steady; the chirp gate in render works on loops
    // only.
    if (n == "night") return {0.8f, 0.05f, 8000, 3000, 1.0f, 4200, 4200, 0.01f, 0.0f, 0, 0};
    if (n == "gull") return {0.7f, 0.05f, 4000, 800, 1.0f, 1400, 900, 0.03f, 0.3f, 0, 0};
    if (n == "spring.charge") return {0.6f, 0.1f, 3000, 500, 1.0f, 200, 800, 0.05f, 0.0f, 0, 0};
    if (n == "spring.tick") return {0.04f, 0.3f, 8000, 2000, 0.8f, 2500, 2500, 0.0005f, 0.008f, 0, 0};
    if (n == "spring.ready") return {0.22f, 0.0f, 1, 1, 1.0f, 880, 1320, 0.002f, 0.1f, 0, 0};
    if (n == "spring.stored") return {0.16f, 0.0f, 1, 1, 1.0f, 660, 660, 0.002f, 0.07f, 0, 0};
    if (n == "spring.launch") return {0.45f, 0.6f, 3000, 200, 0.8f, 300, 1200, 0.002f, 0.15f, 0, 0};
    if (n == "spring.land") return {0.25f, 0.6f, 1500, 40, 0.9f, 120, 70, 0.002f, 0.07f, 0, 0};
    if (n == "spring.cancel") return {0.2f, 0.0f, 1, 1, 1.0f, 700, 350, 0.002f, 0.08f, 0, 0};
    if (n == "glider.deploy") return {0.6f, 1.0f, 3000, 200, 0.0f, 0, 0, 0.02f, 0.2f, 10, 1500};
    if (n == "glider.fold") return {0.5f, 1.0f, 2500, 200, 0.0f, 0, 0, 0.01f, 0.15f, 8, 1500};
    if (n == "wind.gust") return {2.0f, 1.0f, 700, 60, 0.0f, 0, 0, 0.8f, 0.6f, 0, 0};
    if (n == "thunder") return {3.5f, 1.0f, 500, 20, 0.5f, 60, 30, 0.02f, 1.2f, 40, 600};
    if (n == "ringing") return {2.5f, 0.0f, 1, 1, 1.0f, 3500, 3500, 0.01f, 0.9f, 0, 0};
    // Loops.
    if (n == "fuse") return {4.0f, 0.8f, 9000, 2500, 0.0f, 0, 0, 0, 0, 120, 6000, 0.2f};
    // Loop rows set attack and decay to 0 because render does not read them for a loop; the last
    // number is the drift.
    if (n == "boat.hull") return {6.0f, 1.0f, 500, 40, 0.0f, 0, 0, 0, 0, 8, 700, 0.8f};
    if (n == "underwater") return {6.0f, 1.0f, 300, 20, 0.3f, 55, 55, 0, 0, 0, 0, 0.4f};
    if (n == "river.calm") return {6.0f, 1.0f, 1500, 100, 0.0f, 0, 0, 0, 0, 30, 1800, 0.3f};
    if (n == "river.fast") return {6.0f, 1.0f, 3000, 100, 0.0f, 0, 0, 0, 0, 60, 2500, 0.3f};
    if (n == "river.rapids") return {6.0f, 1.0f, 6000, 80, 0.0f, 0, 0, 0, 0, 90, 3000, 0.4f};
    if (n == "fall.small") return {6.0f, 1.0f, 5000, 200, 0.0f, 0, 0, 0, 0, 0, 0, 0.15f};
    if (n == "fall.large") return {6.0f, 1.0f, 2500, 30, 0.0f, 0, 0, 0, 0, 0, 0, 0.2f};
    if (n == "shore.surf") return {8.0f, 1.0f, 2000, 60, 0.0f, 0, 0, 0, 0, 0, 0, 1.0f};
    if (n == "shore.lap") return {6.0f, 1.0f, 1200, 100, 0.0f, 0, 0, 0, 0, 12, 1000, 0.9f};
    if (n == "water.pour") return {4.0f, 1.0f, 3500, 200, 0.0f, 0, 0, 0, 0, 40, 1500, 0.2f};
    if (n == "fire.lap") return {6.0f, 0.6f, 1200, 60, 0.0f, 0, 0, 0, 0, 50, 3500, 0.5f};
    if (n == "fire.roar") return {6.0f, 1.0f, 600, 30, 0.0f, 0, 0, 0, 0, 20, 2000, 0.5f};
    if (n == "wind.low") return {8.0f, 1.0f, 350, 30, 0.0f, 0, 0, 0, 0, 0, 0, 0.7f};
    if (n == "wind.mid") return {8.0f, 1.0f, 800, 60, 0.0f, 0, 0, 0, 0, 0, 0, 0.7f};
    if (n == "wind.high") return {8.0f, 1.0f, 2000, 200, 0.0f, 0, 0, 0, 0, 0, 0, 0.8f};
    if (n == "forest.day") return {8.0f, 0.5f, 900, 80, 0.0f, 0, 0, 0, 0, 10, 3800, 0.5f};
    if (n == "forest.night") return {8.0f, 0.3f, 600, 60, 0.15f, 4300, 4300, 0, 0, 0, 0, 0.4f};
    if (n == "meadow.day") return {8.0f, 0.5f, 1400, 100, 0.05f, 5200, 5200, 0, 0, 6, 4500, 0.5f};
    if (n == "meadow.night") return {8.0f, 0.3f, 700, 60, 0.2f, 4700, 4700, 0, 0, 0, 0, 0.3f};
    if (n == "coast.day") return {8.0f, 1.0f, 1600, 60, 0.0f, 0, 0, 0, 0, 0, 0, 0.9f};
    if (n == "cold") return {8.0f, 1.0f, 2600, 600, 0.0f, 0, 0, 0, 0, 0, 0, 0.8f};
    if (n == "cave") return {8.0f, 0.6f, 200, 20, 0.3f, 65, 65, 0, 0, 6, 1800, 0.3f};
    // Grain counts are for the whole loop, so 200 over 6 s is about 33 drops a second, and the 300
    // of the next row are 50 a second.
    if (n == "rain.open") return {6.0f, 1.0f, 7000, 400, 0.0f, 0, 0, 0, 0, 200, 5000, 0.2f};
    if (n == "rain.roof") return {6.0f, 0.6f, 5000, 300, 0.0f, 0, 0, 0, 0, 300, 3000, 0.2f};
    if (n == "rain.leaves") return {6.0f, 0.8f, 3000, 300, 0.0f, 0, 0, 0, 0, 150, 2000, 0.2f};
    // A name without a row is no error: it gets the defaults, a 0.3 s burst of filtered noise with
    // no tone and no grains.
    return r;
}

// The loop set and each sound's bus category.
bool is_loop(std::string_view n) {
    // Each of these names also has a loop row in recipe_for. A name missing here would be rendered
    // as one-shot variants with an envelope, whatever its row says.
    constexpr std::string_view LOOPS[] = {
        "fuse",        "boat.hull",  "underwater",   "river.calm", "river.fast",   "river.rapids",
        "fall.small",  "fall.large", "shore.surf",   "shore.lap",  "water.pour",   "fire.lap",
        "fire.roar",   "wind.low",   "wind.mid",     "wind.high",  "forest.day",   "forest.night",
        "meadow.day",  "meadow.night", "coast.day",  "cold",       "cave",         "rain.open",
        "rain.roof",   "rain.leaves",
    };
    for (std::string_view l : LOOPS) {
        if (l == n) return true;
    }
    return false;
}

// The result serves both as the manifest category and as the folder below "sound", so changing it
// moves the files too. It also selects the short distances for "ui" in sound_slots. Names that
// match nothing, such as "muzzle" or "fire.pop", count as "world".
std::string_view category_of(std::string_view n) {
    if (starts(n, "ui.")) return "ui";
    if (starts(n, "step.") || starts(n, "land.") || n == "swim" || starts(n, "spring.") || starts(n, "glider.")) {
        return "players";
    }
    if (n == "boat.hull" || n == "underwater" || n == "boat.paddle" || starts(n, "splash.") || n == "drip" ||
        starts(n, "river.") || starts(n, "fall.") || starts(n, "shore.") || n == "water.pour") {
        return "water";
    }
    if (starts(n, "wind.") || starts(n, "forest.") || starts(n, "meadow.") || n == "coast.day" || n == "cold" ||
        n == "cave" || n == "bird" || n == "night" || n == "gull" || starts(n, "rain.") || n == "thunder") {
        return "ambience";
    }
    return "world";
}

// Makes "river.calm" into "river_calm". Names that differ only in a dot against an underscore
// would end up with the same stem.
std::string file_stem(std::string_view name) {
    std::string s(name);
    for (char& c : s) {
        if (c == '.') c = '_';
    }
    return s;
}

// Renders one file in passes: filtered noise and tone under a level curve, then grains on top,
// then the loop seam, then the peak. All random values come from one generator in a fixed order
// (pitch, drift points, noise samples, grains), so an added or moved draw changes everything drawn
// after it. The length must come to at least one sample, as positions are divided by n.
std::vector<float> render(const Recipe& r, std::uint64_t seed, bool loop) {
    Noise noise(seed);
    // Jitter each variant a little so the three files differ audibly.
    const float pitch = 0.94f + 0.12f * noise.unit();
    // A 6 s loop at 48 kHz has n = 288000 and renders 12000 samples more, which the seam at the
    // end uses up; a one-shot has total equal to n.
    const std::size_t n = base::saturating_cast<std::size_t>(r.seconds * RATE);
    const std::size_t fade = loop ? base::saturating_cast<std::size_t>(0.25f * RATE) : 0;
    const std::size_t total = n + fade;
    std::vector<float> x(total, 0.0f);
    std::vector<float> levels(total, 1.0f);  // the envelope, which the grains follow too
    // Two low-pass stages in a row cut the highs more steeply than one would. The filters keep
    // their state from sample to sample, so they must live outside the loop.
    OnePole lp{one_pole_coeff(r.low_hz * pitch, RATE)}, lp2{one_pole_coeff(r.low_hz * pitch, RATE)};
    OnePole hp{one_pole_coeff(r.high_hz, RATE)};
    // Counted in turns and summed step by step, so the sweep bends the pitch without jumps. It is
    // a double because a 5200 Hz tone passes 41600 turns in 8 s, where a float can only step by
    // 1/256 of a turn.
    double phase = 0.0;
    float env = 1.0f;
    // The factor per sample that leaves about 0.37 of the level after decay seconds: 0.15 s is
    // 7200 samples, and (1 - 1/7200) to the power 7200 is about 0.368.
    const float fall = r.decay > 0.0f ? 1.0f - 1.0f / (r.decay * RATE) : 1.0f;
    const std::size_t attack = base::saturating_cast<std::size_t>(r.attack * RATE);
    // Slow drift: a value noise of a few points per second, wrapped over the loop.
    const std::size_t drift_points = 8;
    // The eight points are spread over the whole length, one per second for an 8 s loop.
    float drift[drift_points];
    // Drawn even when the recipe has no drift, so switching drift on leaves the noise and the
    // grains as they were.
    for (float& d : drift) d = noise.unit();
    for (std::size_t i = 0; i < total; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        // The generator is stepped even at noise level 0, so the level does not affect what the
        // grains draw later.
        float s = r.noise * hp.high(lp2.low(lp.low(noise.next())));
        if (r.tone > 0.0f) {
            // In the extra samples of a loop t goes past 1; the limit holds the tone at its final
            // pitch there.
            const float f = (r.tone_from + (r.tone_to - r.tone_from) * (t > 1.0f ? 1.0f : t)) * pitch;
            phase += static_cast<double>(f) / static_cast<double>(RATE);
            float tone = sine_turns(phase) + 0.3f * sine_turns(phase * 2.0) + 0.12f * sine_turns(phase * 3.0);
            // The gate swings 18 times a second and is open for about 40 percent of each swing.
            // Low loop tones, such as the 55 Hz of "underwater", stay below the threshold and hum
            // on evenly.
            if (loop && r.tone_from > 2000.0f) {
                // Insect chirps: the tone gated in short bursts.
                tone *= sine_turns(static_cast<double>(i) / RATE * 18.0) > 0.3f ? 1.0f : 0.0f;
            }
            s += r.tone * tone;
        }
        float level = 1.0f;
        // Loops get no attack, decay or end fade, since any of them would be heard again at each
        // repeat.
        if (!loop) {
            // With an attack of 0 samples this branch is never entered, so the division by attack
            // cannot meet a zero.
            if (i < attack) {
                level = static_cast<float>(i) / static_cast<float>(attack);
            } else {
                env *= fall;
                level = env;
            }
            // A short fade at the end so no sound stops on a click.
            const std::size_t tail = n - i;
            // total equals n here, so tail runs down to 1 and never wraps below 0. The last sample
            // is left at 1/480 of its level.
            if (tail < 480) level *= static_cast<float>(tail) / 480.0f;
        }
        if (r.drift > 0.0f) {
            // i % n gives the extra samples the same drift as the loop start they are blended
            // with. The last point leads back to the first: with n = 384000, sample 360000 has pos
            // = 7.5, halfway between drift[7] and drift[0].
            const float pos = static_cast<float>(i % n) / static_cast<float>(n) * drift_points;
            const auto k = base::saturating_cast<std::size_t>(pos);
            const float f = pos - static_cast<float>(k);
            const float d = drift[k % drift_points] + (drift[(k + 1) % drift_points] - drift[k % drift_points]) * f;
            level *= 1.0f - r.drift * 0.7f * d;
        }
        levels[i] = level;
        x[i] = s * level;
    }
    // Grains: short decaying clicks at seeded places.
    for (int g = 0; g < r.grains; ++g) {
        // Starts stay 400 samples clear of the end, so that a click has some room to die away. In
        // sounds of 400 samples or fewer each grain starts at 0.
        const std::size_t at = base::saturating_cast<std::size_t>(noise.unit() * static_cast<float>(n > 400 ? n - 400 : 1));
        // Takes the level stored for the starting sample, so clicks late in a decaying sound are
        // quieter too.
        const float amp = (0.3f + 0.7f * noise.unit()) * (loop ? 0.6f : 1.0f) * levels[at < total ? at : 0];
        const std::size_t len = base::saturating_cast<std::size_t>((0.002f + 0.01f * noise.unit()) * RATE);
        // Each grain has a fresh filter, so nothing rings over from the grain before.
        OnePole g_lp{one_pole_coeff(r.grain_hz * pitch, RATE)};
        float genv = 1.0f;
        const float gfall = 1.0f - 1.0f / static_cast<float>(len > 0 ? len : 1);
        // genv falls to about 0.37 in len samples, that is 2 to 12 ms. After four times that it is
        // near 0.02, low enough to stop. The second test keeps the grain inside the buffer.
        for (std::size_t j = 0; j < len * 4 && at + j < total; ++j) {
            // A grain running into a one-shot's last 10 ms fades with it, or the file ends on it.
            const std::size_t tail = total - (at + j);
            const float end = !loop && tail < 480 ? static_cast<float>(tail) / 480.0f : 1.0f;
            x[at + j] += amp * genv * g_lp.low(noise.next()) * 3.0f * end;
            genv *= gfall;
        }
    }
    if (loop) {
        // Wrap: the first `fade` samples cross-fade into the tail past the end,
        // so the last sample runs on into the first.
        std::vector<float> y(n);
        for (std::size_t i = 0; i < n; ++i) {
            // At i = 0 the weight is 0 and y[0] is x[n], the sample rendered right after x[n - 1],
            // which ends the loop. Halfway, at 6000 of 12000, both sides count half, and from fade
            // onwards the samples are taken as they are.
            if (i < fade) {
                const float w = static_cast<float>(i) / static_cast<float>(fade);
                y[i] = x[i] * w + x[n + i] * (1.0f - w);
            } else {
                y[i] = x[i];
            }
        }
        x = std::move(y);
    }
    // Comes last, since grains and the cross-fade both change the peak. The levels in a recipe
    // therefore only set the balance between its parts: doubling them all would leave the loudness
    // where it is.
    normalise(x, loop ? 0.5f : 0.8f);
    return x;
}

// One WAV file to make: name selects the recipe, and path is relative to the "sound" folder.
struct FileJob {
    std::string_view name;
    std::string path;
    std::uint64_t seed;
    bool loop;
};

}  // namespace

// Only works out the data and touches no files. Sounds not singled out below keep the distances
// set in SoundSlot, 4 and 96.
std::vector<SoundSlot> sound_slots() {
    std::vector<SoundSlot> slots;
    for (std::string_view name : client::sound::SOUND_NAMES) {
        SoundSlot s;
        s.name = name;
        s.category = category_of(name);
        s.loop = is_loop(name);
        if (s.category == "ui") {
            s.ref_m = 1.0f;
            s.max_m = 8.0f;
        } else if (name == "thunder" || name == "blast.far") {
            s.ref_m = 32.0f;
            s.max_m = 512.0f;
        } else if (name == "blast.near" || name == "wreck") {
            s.ref_m = 8.0f;
            s.max_m = 160.0f;
        }
        // -6 dB is about half the amplitude, on top of the lower peak that render gives loops.
        if (s.loop) s.gain_db = -6.0f;
        const std::string stem = file_stem(name);
        if (s.loop) {
            s.files.push_back(std::string(s.category) + "/" + stem + ".wav");
        } else {
            // Variants count from 1: "drip" becomes "water/drip_1.wav" to "water/drip_3.wav",
            // while the loop "river.calm" is the single file "water/river_calm.wav".
            for (std::size_t v = 1; v <= ONE_SHOT_VARIANTS; ++v) {
                s.files.push_back(std::string(s.category) + "/" + stem + "_" + std::to_string(v) + ".wav");
            }
        }
        slots.push_back(std::move(s));
    }
    return slots;
}

// Builds the manifest and the job list in the same pass, so the paths listed are exactly the paths
// the jobs write.
base::Status generate_sounds(const Output& out, std::size_t workers) {
    const std::vector<SoundSlot> slots = sound_slots();
    std::vector<FileJob> jobs;
    base::json::Writer w;
    w.begin_object().key("format").i64(1).key("slots").begin_object();
    for (const SoundSlot& s : slots) {
        w.key(s.name).begin_object();
        w.key("category").string(s.category);
        w.key("files").begin_array();
        for (std::size_t i = 0; i < s.files.size(); ++i) {
            w.begin_object().key("path").string(s.files[i]).end_object();
            // The seed depends on the name and the variant number, not on the place in the list,
            // so adding a sound leaves the samples of the others unchanged.
            jobs.push_back({s.name, s.files[i], base::fnv1a64(s.name) + i, s.loop});
        }
        w.end_array();
        w.key("loop").boolean(s.loop);
        w.key("gain_db").f32(s.gain_db);
        w.key("ref_m").f32(s.ref_m);
        w.key("max_m").f32(s.max_m);
        w.end_object();
    }
    w.end_object().end_object();
    // A failed manifest write returns before any sound is rendered.
    if (auto s = out.write_text("sound/manifest.json", w.finish()); !s) return s;
    // The list is complete by now and the jobs only read it. Each one writes its own path, as
    // Output asks of calls from several threads.
    return run_jobs(jobs.size(), workers, [&](std::size_t i) -> base::Status {
        const FileJob& job = jobs[i];
        const std::vector<float> samples = render(recipe_for(job.name), job.seed, job.loop);
        const std::vector<std::int16_t> pcm = to_pcm16(samples);
        return out.write("sound/" + job.path, encode_wav_mono16(pcm));
    });
}

}  // namespace tools::asset_gen
