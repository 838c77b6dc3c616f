/*
 * Judges a finished capture by the brightness of chosen pixels. glow_checks picks one of three
 * check groups by scene name; the group writes its measurements to `info` and its misses to a
 * failure list, which is joined into a single result string. Day and night read pixels through the
 * samples and crop predicates in the context, while the flicker group reads lumas already recorded
 * per frame in the shared glow_sequence_record. Night also needs a second, bloom-off image and
 * reads the shared bloom flag. Bounds are mostly tested as !(value >= bound), so a NaN counts as a
 * miss.
 */
#include "client/scene_harness/light_glow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

namespace blocks = voxel_core::blocks;
namespace wg = voxel_core::worldgen;

// Fewer samples or ring cells than this count as no measurement: by day the direction is dropped,
// at night the check fails.
constexpr std::size_t MIN_SAMPLES = 40;
constexpr double DAY_RATIO = 1.5;
constexpr double CLIPPED_SHARE = 0.1;
constexpr double MASK_RATIO = 1.5;
// Asked of the ring about the glowing blocks taken together; the stricter bound below has to be
// met by just one emitter's own ring.
constexpr double RING_RATIO = 1.03;
constexpr double BEST_RING_RATIO = 1.1;
// Standard deviations in lumas of the 0..255 scale. The torch's lower bound depends on the variant
// and is set in flicker_checks.
constexpr double TORCH_STD_MAX = 8.0;
constexpr double STEADY_STD = 0.3;
constexpr float PANEL_MARGIN = 0.145f;  // a lantern face's glowing panel lies further in
// A lantern sample between the two distances, say at 0.12, belongs to neither panel nor frame, so
// the blurred border between them weighs on neither mean.
constexpr float FRAME_BAND = 0.105f;    // its frame closer to the edge
constexpr double BRIGHTEST = 0.23;      // magma's glowing share of its face samples

// Five of the six face directions; downward faces are not tried. The order matters, since
// day_checks lets the earlier direction win a tie.
constexpr glm::ivec3 DAY_DIRECTIONS[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};

// Picks the emitters for the night face check and the samples that seed a bloom ring. The mask
// that cuts blocks out of the ring uses is_light_block instead.
bool glowing(std::uint16_t block) { return block == blocks::LANTERN || block == blocks::GLOW_CRYSTAL || block == blocks::MAGMA; }

std::string direction_text(glm::ivec3 d) { return fmt::format("[{}, {}, {}]", d.x, d.y, d.z); }

// `pixel` is a row-major index into an image of four bytes per pixel. The weights are float
// constants widened to double, so changing their type shifts the results slightly.
double pixel_luma_at(std::span<const std::uint8_t> image, std::uint64_t pixel) {
    // Just the three colour bytes are read, so 4 * pixel + 3 bytes are enough: pixel 2 reads bytes
    // 8 to 10 and needs a size of 11.
    if (4 * pixel + 3 > image.size()) std::abort();  // a sample's pixel lies in its image
    const std::uint8_t* p = image.data() + 4 * pixel;
    return static_cast<double>(0.2126f) * p[0] + static_cast<double>(0.7152f) * p[1] + static_cast<double>(0.0722f) * p[2];
}

// The common body of crop_lumas and face_crop_lumas: a sample must pass the crop's predicate and
// then `keep`, which narrows the crop further.
template <class Keep>
CropLumas lumas_where(const LightCheckContext& ctx, const LightCrop& crop, Keep keep) {
    CropLumas out;
    std::size_t clipped = 0;
    for (const CropSample& s : ctx.samples) {
        if (!crop.predicate(s) || !keep(s)) continue;
        out.lumas.push_back(glow_sample_luma(ctx, s));
        // This direct access relies on the glow_sample_luma call above having checked that the
        // pixel lies in the image.
        const std::uint8_t* p = ctx.image.data() + 4 * s.pixel;
        // Counts the sample once, however many of its channels are at 255.
        if (p[0] == 255 || p[1] == 255 || p[2] == 255) ++clipped;
    }
    // brightest_share and list_p90 pick values by position and need this ascending order.
    std::sort(out.lumas.begin(), out.lumas.end());
    // The floor of 1 makes an empty crop report a share of 0 instead of dividing zero by zero.
    out.clipped = static_cast<double>(clipped) / static_cast<double>(std::max<std::size_t>(out.lumas.size(), 1));
    return out;
}

// One day direction's measure, or none when either set is too small.
struct DayPair {
    std::string detail;
    double ratio = 0.0;
};

// Compares the lit part of an emitter's faces towards `d` with neighbouring samples of the same
// normal, so both sets face the same way. What counts as lit depends on the block: the inner panel
// for a lantern, the whole face for glow crystal, the brightest share for magma.
std::optional<DayPair> day_pair(const LightCheckContext& ctx, const wg::LightEmitter& e, glm::ivec3 d) {
    const glm::ivec3 c(e.cell.x, e.cell.y, e.cell.z);
    const std::string faces = fmt::format("{}-faces", e.name);
    std::vector<double> normal, adjacent;
    // Fills the comparison set from a named crop, keeping the samples that face `d`.
    const auto with_normal = [&](std::string_view name) {
        const LightCrop& crop = glow_crop(ctx, name);
        for (const CropSample& s : ctx.samples)
            if (s.normal == d && crop.predicate(s)) adjacent.push_back(glow_sample_luma(ctx, s));
    };
    if (e.block == blocks::LANTERN) {
        const LightCrop& crop = glow_crop(ctx, faces);
        for (const CropSample& s : ctx.samples) {
            if (s.normal != d || !crop.predicate(s)) continue;
            // The frame is left out, as it would pull the panel's mean down. A NaN distance fails
            // the comparison and drops the sample too.
            if (face_edge_distance(ctx, s) > PANEL_MARGIN) normal.push_back(glow_sample_luma(ctx, s));
        }
        // A lantern is compared with the block directly under it: for a lantern at (0, 65, -5)
        // that is the cell (0, 64, -5). No crop is involved; cell and normal alone select the
        // samples.
        const glm::ivec3 below = c - glm::ivec3(0, 1, 0);
        for (const CropSample& s : ctx.samples)
            if (s.cell == below && s.normal == d) adjacent.push_back(glow_sample_luma(ctx, s));
    } else if (e.block == blocks::GLOW_CRYSTAL) {
        normal = face_crop_lumas(ctx, faces, d).lumas;
        with_normal("glow-crystal-wall");
    } else {
        const CropLumas all = face_crop_lumas(ctx, faces, d);
        const auto top = brightest_share(all.lumas, BRIGHTEST);
        // Copied because `top` is a view into `all`, which ends with this block. The share also
        // raises the samples needed: 174 face samples give floor(40.02) = 40, just enough, while
        // 173 give 39 and no pair.
        normal.assign(top.begin(), top.end());
        with_normal("magma-ring-1m");
    }
    if (normal.size() < MIN_SAMPLES || adjacent.size() < MIN_SAMPLES) return std::nullopt;
    const double lit = list_mean(normal), beside = list_mean(adjacent);
    // The tiny floor keeps a black neighbour from causing a division by zero; the ratio then
    // becomes huge and passes.
    const double ratio = lit / std::max(beside, 1e-9);
    return DayPair{fmt::format("day {} normal {} {:.1f} adjacent {:.1f} ratio {:.2f} samples {} {}", e.name, direction_text(d), lit,
                               beside, ratio, normal.size(), adjacent.size()),
                   ratio};
}

// An emitter passes when its best direction reaches DAY_RATIO; weaker directions are logged but do
// not fail it. If no direction yields a pair, that is itself a failure.
void day_checks(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    for (const wg::LightEmitter& e : wg::light_emitters(wg::LIGHT_NIGHT)) {
        // Chosen by name rather than by block, so an emitter under another name is skipped even if
        // it shares the block.
        if (e.name != "lantern" && e.name != "glow-crystal" && e.name != "magma") continue;
        std::optional<DayPair> best;
        for (const glm::ivec3 d : DAY_DIRECTIONS) {
            auto pair = day_pair(ctx, e, d);
            if (!pair) continue;
            // Logged before the pair may be moved into `best` below, which would leave its text
            // unspecified.
            info.push_back(fmt::format("scene {}: E94 {}", ctx.scene, pair->detail));
            // An earlier direction keeps a tie.
            if (!best || pair->ratio > best->ratio) best = std::move(pair);
        }
        if (!best) {
            failures.push_back(fmt::format("E94 day {}: no face pair", e.name));
        } else if (!(best->ratio >= DAY_RATIO)) {
            failures.push_back(fmt::format("E94 {} (>= {})", best->detail, DAY_RATIO));
        }
    }
}

// The half-resolution grid cell of a pixel.
std::size_t grid_cell(std::uint64_t pixel, std::uint32_t width, std::uint32_t gw) {
    // Maps a 2x2 pixel square to one cell. With width 8 and gw 4, pixel 27 is column 3, row 3,
    // which gives 1 + 1 * 4 = 5.
    return static_cast<std::size_t>((pixel % width) / 2 + (pixel / width) / 2 * gw);
}

struct Ring {
    double ring = 0.0, off = 0.0, ratio = 0.0;
    std::size_t cells = 0;
};

// The ring about the glowing samples `around` accepts, off the light blocks themselves.
template <class Around>
Ring bloom_ring(const LightCheckContext& ctx, std::span<const std::uint8_t> off, const std::vector<std::uint8_t>& light_mask,
                Around around) {
    const std::uint32_t gw = ctx.width / 2, gh = ctx.height / 2;
    // One flag per cell, so a cell reached from many samples still counts once in the means.
    std::vector<std::uint8_t> ring(light_mask.size(), 0);
    for (const CropSample& s : ctx.samples) {
        if (s.kind != CropHit::Block || !glowing(s.block) || !around(s)) continue;
        const std::size_t at = grid_cell(s.pixel, ctx.width, gw);
        const auto x = static_cast<std::int64_t>(at % gw), y = static_cast<std::int64_t>(at / gw);
        for (std::int64_t dy = -4; dy <= 4; ++dy)
            for (std::int64_t dx = -4; dx <= 4; ++dx) {
                // Squared distance in full-resolution pixels, since a cell step is two pixels. The
                // ring spans 2 to 8 pixels: (3, 2) gives 36 + 16 = 52 and is in, (4, 1) gives 64 +
                // 4 = 68 and is out. The centre gives 0 and is out as well.
                const std::int64_t r2 = 4 * dx * dx + 4 * dy * dy;
                if (r2 < 4 || r2 > 64 || x + dx < 0 || y + dy < 0 || x + dx >= gw || y + dy >= gh) continue;
                ring[static_cast<std::size_t>((y + dy) * gw + x + dx)] = 1;
            }
    }
    Ring out;
    double on_sum = 0.0, off_sum = 0.0;
    for (std::size_t cell = 0; cell < ring.size(); ++cell) {
        // Cells that show a light block are cut out, so that the ring measures light spilled onto
        // the surroundings and not the bright faces.
        if (!ring[cell] || light_mask[cell]) continue;
        // The top left pixel stands for its cell: with width 8 and gw 4, cell 5 is column 1, row 1
        // and reads pixel 2 * 8 + 2 = 18. Both images are read at that index, so they must share
        // size and view.
        const std::uint64_t pixel = std::uint64_t{2 * (cell / gw)} * ctx.width + 2 * (cell % gw);
        on_sum += pixel_luma_at(ctx.image, pixel) / 255.0;
        off_sum += pixel_luma_at(off, pixel) / 255.0;
        ++out.cells;
    }
    // Without cells both means and the ratio come out as 0, which the callers reject by the cell
    // count.
    const double k = static_cast<double>(std::max<std::size_t>(out.cells, 1));
    out.ring = on_sum * 255.0 / k;
    out.off = off_sum * 255.0 / k;
    out.ratio = out.ring / std::max(out.off, 1e-9);
    return out;
}

// Runs three stages: brightness and clipping of the glowing faces, bright part against the wider
// face, and the bloom ring. The first two need just the capture, so their results stand even when
// the bloom-off view cannot be had.
void night_checks(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    bool bloom = false;
    {
        // The flag is copied under its lock and the lock is released at once, so it is not held
        // during the measuring and the probe below.
        BloomFlag& flag = bloom_flag();
        const std::lock_guard hold(flag.lock);
        bloom = flag.bloom;
    }
    const bool second = ctx.variant_bits[1] != 0;
    // The bright faces must reach 200 without bloom, whatever the variant; with bloom the bound is
    // 212 when the second variant bit is set and 220 otherwise.
    const double face_bound = !bloom ? 200.0 : second ? 212.0 : 220.0;
    const auto emitters = wg::light_emitters(wg::LIGHT_NIGHT);
    for (const wg::LightEmitter& e : emitters) {
        if (!glowing(e.block)) continue;
        const CropLumas faces = crop_lumas(ctx, fmt::format("{}-faces", e.name));
        const double p90 = list_p90(faces.lumas);
        const std::string detail =
            fmt::format("{} faces p90 {:.1f} clipped {:.3f} samples {}", e.name, p90, faces.clipped, faces.lumas.size());
        info.push_back(fmt::format("scene {}: E94 {}", ctx.scene, detail));
        // The 90th percentile asks for a bright top tenth and tolerates darker parts such as a
        // frame. The clipped share bounds the other end, so overexposed faces fail although their
        // percentile is high.
        if (faces.lumas.size() < MIN_SAMPLES || !(p90 >= face_bound) || !(faces.clipped <= CLIPPED_SHARE))
            failures.push_back(fmt::format("E94 {} (p90 >= {}, clipped <= {})", detail, face_bound, CLIPPED_SHARE));
    }
    for (const wg::LightEmitter& e : emitters) {
        if (e.block != blocks::LANTERN && e.block != blocks::MAGMA) continue;
        const std::string name = fmt::format("{}-faces", e.name);
        std::vector<double> masked, unmasked;
        if (e.block == blocks::LANTERN) {
            const LightCrop& crop = glow_crop(ctx, name);
            for (const CropSample& s : ctx.samples) {
                if (!crop.predicate(s)) continue;
                // A NaN distance passes neither comparison, so such a sample joins neither set.
                const float d = face_edge_distance(ctx, s);
                if (d < FRAME_BAND) unmasked.push_back(glow_sample_luma(ctx, s));
                if (d > PANEL_MARGIN) masked.push_back(glow_sample_luma(ctx, s));
            }
        } else {
            const CropLumas all = crop_lumas(ctx, name);
            // For magma the comparison set is the whole crop, bright part included. If 23% of the
            // samples are at 200 and the rest at 50, the whole averages 84.5 and the ratio is
            // 2.37.
            unmasked = all.lumas;
            const auto top = brightest_share(all.lumas, BRIGHTEST);
            masked.assign(top.begin(), top.end());
        }
        const double lit = list_mean(masked), rest = list_mean(unmasked);
        const double ratio = lit / std::max(rest, 1e-9);
        const std::string detail = fmt::format("{} masked {:.1f} unmasked {:.1f} ratio {:.2f} samples {} {}", e.name, lit, rest,
                                               ratio, masked.size(), unmasked.size());
        info.push_back(fmt::format("scene {}: E94 {}", ctx.scene, detail));
        if (std::min(masked.size(), unmasked.size()) < MIN_SAMPLES || !(ratio >= MASK_RATIO))
            failures.push_back(fmt::format("E94 {} (>= {})", detail, MASK_RATIO));
    }

    // The ring can only be judged against a view without bloom. When the probe fails, its error is
    // recorded and the ring stage ends here.
    const auto off = bloom_probe(ctx, info);
    if (!off) {
        failures.push_back(off.error());
        return;
    }
    const std::uint32_t gw = ctx.width / 2, gh = ctx.height / 2;
    // Covers the light blocks of the whole view, not just the emitter being measured, so that one
    // emitter's ring does not pick up a neighbouring light's face.
    std::vector<std::uint8_t> light_mask(std::size_t{gw} * gh, 0);
    for (const CropSample& s : ctx.samples) {
        if (s.kind != CropHit::Block || !is_light_block(s.block)) continue;
        const std::size_t at = grid_cell(s.pixel, ctx.width, gw);
        // With an odd height the last pixel row maps past the grid, which was sized by integer
        // halving; the test keeps that write out.
        if (at < light_mask.size()) light_mask[at] = 1;
    }
    std::string best_name = "none";
    double best = 0.0;
    for (const wg::LightEmitter& e : emitters) {
        if (e.name != "lantern" && e.name != "glow-crystal" && e.name != "magma" && e.name != "pool-lantern") continue;
        const glm::ivec3 c(e.cell.x, e.cell.y, e.cell.z);
        // bloom_ring also asks for a glowing block, so the cell match alone is not enough to seed
        // a ring.
        const Ring r = bloom_ring(ctx, **off, light_mask, [c](const CropSample& s) { return s.cell == c; });
        info.push_back(fmt::format("scene {}: E94 {} ring {:.2f} bloom-off {:.2f} ratio {:.3f} samples {}", ctx.scene, e.name, r.ring,
                                   r.off, r.ratio, r.cells));
        // A tiny ring could show a high ratio by chance, so it is logged but cannot become the
        // best.
        if (r.cells >= MIN_SAMPLES && r.ratio > best) {
            best = r.ratio;
            best_name = e.name;
        }
    }
    // Measured anew over the glowing samples instead of summing the rings above, because
    // overlapping rings would count shared cells twice.
    const Ring all = bloom_ring(ctx, **off, light_mask, [](const CropSample&) { return true; });
    const std::string detail = fmt::format("ring {:.2f} bloom-off {:.2f} ratio {:.3f} samples {} best {} {:.3f}", all.ring, all.off,
                                           all.ratio, all.cells, best_name, best);
    info.push_back(fmt::format("scene {}: E94 {} ({})", ctx.scene, detail, bloom ? "required" : "logged: no bloom"));
    // Without bloom in the view there is nothing for the ring to show.
    if (bloom && (all.cells < MIN_SAMPLES || !(all.ratio >= RING_RATIO) || !(best >= BEST_RING_RATIO)))
        failures.push_back(fmt::format("E94 {} (all >= {}, best >= {})", detail, RING_RATIO, BEST_RING_RATIO));
}

// Tests the spread of three wall lumas over time: the torch needs a deviation between two bounds,
// the other two walls must stay below STEADY_STD. The capture itself is not read here.
void flicker_checks(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    const double lower = ctx.variant_bits[1] != 0 ? 1.06 : 1.5;
    std::vector<std::array<double, 3>> frames;
    {
        // The measured frames are copied out so that the statistics run without the lock. Frames
        // still without a value are skipped, which the count below turns into a failure.
        GlowSequenceRecord& record = glow_sequence_record();
        const std::lock_guard hold(record.lock);
        for (const auto& f : record.frames)
            if (f) frames.push_back(*f);
    }
    if (frames.size() != GLOW_FRAMES) {
        failures.push_back(fmt::format("E95: {} of {} stepped frames measured", frames.size(), GLOW_FRAMES));
        return;
    }
    // The order must match the three values stored per frame; index 0 is the torch, the one tested
    // for flicker.
    constexpr std::string_view NAMES[] = {"torch-wall", "glow-crystal-wall", "lantern-wall"};
    for (std::size_t k = 0; k < 3; ++k) {
        const double n = static_cast<double>(frames.size());
        double mean = 0.0, var = 0.0;
        for (const auto& f : frames) mean += f[k];
        mean /= n;
        for (const auto& f : frames) var += (f[k] - mean) * (f[k] - mean);
        // The population deviation, divided by n. Frames alternating between 100 and 104 have mean
        // 102 and deviation 2.0, enough for the torch at a lower bound of 1.5 but far too much for
        // a steady wall.
        const double dev = std::sqrt(var / n);
        const std::string detail = fmt::format("{} mean {:.2f} std {:.3f} over {} frames", NAMES[k], mean, dev, frames.size());
        info.push_back(fmt::format("scene {}: E95 {}", ctx.scene, detail));
        // A deviation that is not a number passes neither bound.
        const bool passes = k == 0 ? dev >= lower && dev <= TORCH_STD_MAX : dev <= STEADY_STD;
        if (!passes) failures.push_back(fmt::format("E95 {}", detail));
    }
}

}  // namespace

double glow_sample_luma(const LightCheckContext& ctx, const CropSample& s) { return pixel_luma_at(ctx.image, s.pixel); }

const LightCrop& glow_crop(const LightCheckContext& ctx, std::string_view name) {
    const LightCrop* crop = find_crop(ctx.crops, name);
    if (crop == nullptr) {
        // The crops and the emitter table come from one table: a missing name is a defect.
        std::fprintf(stderr, "a light crop: %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return *crop;
}

CropLumas crop_lumas(const LightCheckContext& ctx, std::string_view name) {
    return lumas_where(ctx, glow_crop(ctx, name), [](const CropSample&) { return true; });
}

CropLumas face_crop_lumas(const LightCheckContext& ctx, std::string_view name, glm::ivec3 normal) {
    return lumas_where(ctx, glow_crop(ctx, name), [normal](const CropSample& s) { return s.normal == normal; });
}

// Rebuilds the camera ray through the pixel's centre, meets it with the plane of the sample's face
// and takes the smallest distance to an edge within that face.
float face_edge_distance(const LightCheckContext& ctx, const CropSample& s) {
    const float w = static_cast<float>(ctx.width), h = static_cast<float>(ctx.height);
    const float x = static_cast<float>(s.pixel % ctx.width), y = static_cast<float>(s.pixel / ctx.width);
    // Pixel centre to the range -1..1, with v turned over because rows count downwards: in an
    // image 4 wide, column 0 gives u = -0.75.
    const float u = 2.0f * (x + 0.5f) / w - 1.0f, v = 1.0f - 2.0f * (y + 0.5f) / h;
    // The tangent of 30 degrees, a vertical view angle of 60. It has to agree with the projection
    // that drew the image, or the hit points shift.
    constexpr float TAN_HALF_FOV = 0.57735026f;
    const glm::vec3 d = ctx.camera.rotation * glm::vec3(u * TAN_HALF_FOV * w / h, v * TAN_HALF_FOV, -1.0f);
    const glm::vec3 e = ctx.camera.translation;
    const glm::vec3 n(s.normal), cell(s.cell);
    const glm::vec3 centre = cell + 0.5f + 0.5f * n;
    // `d` is not of unit length, which does no harm: t is in units of `d`, and the hit point e + t
    // * d comes out the same.
    const float t = glm::dot(n, centre - e) / glm::dot(n, d);
    const glm::vec3 local = e + t * d - cell;
    float out = INFINITY;
    // Along the normal the hit lies on the cell's boundary and would always give about 0, so
    // adding 2 takes that axis out of the minimum. For a top face hit at local (0.3, 1, 0.9) the
    // terms are 0.3, 2 and 0.1, giving 0.1.
    for (int a = 0; a < 3; ++a) out = std::min(out, std::min(local[a], 1.0f - local[a]) + 2.0f * std::fabs(n[a]));
    // A ray along the face plane hits it nowhere.
    return std::isfinite(t) ? out : NAN;
}

// Gives 0 for an empty list; callers check the size separately to tell that from black.
double list_mean(std::span<const double> values) {
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(std::max<std::size_t>(values.size(), 1));
}

std::span<const double> brightest_share(std::span<const double> ascending, double q) {
    const double k = std::floor(q * static_cast<double>(ascending.size()));
    const std::size_t n = k > 0.0 ? std::min(static_cast<std::size_t>(k), ascending.size()) : 0;
    return ascending.subspan(ascending.size() - n);
}

double list_p90(std::span<const double> ascending) {
    if (ascending.empty()) return 0.0;
    // For 45 values this is ceil(40.5) - 1 = 40, leaving four values above it. The clamps below
    // keep the index in the list against rounding.
    const double at = std::ceil(0.9 * static_cast<double>(ascending.size())) - 1.0;
    return ascending[std::min(static_cast<std::size_t>(std::max(at, 0.0)), ascending.size() - 1)];
}

// One record for the process, built on first use. Its lock must be held while the frames are read
// or written.
GlowSequenceRecord& glow_sequence_record() {
    static GlowSequenceRecord record;
    return record;
}

// An empty result means either that nothing failed or that the scene has no glow checks. `info`
// receives the measurements in both the passing and the failing case.
std::optional<std::string> glow_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    std::vector<std::string> failures;
    if (ctx.scene == "light-day") {
        day_checks(ctx, info, failures);
    } else if (ctx.scene == "light-night") {
        night_checks(ctx, info, failures);
    } else if (ctx.scene == "light-night-flicker") {
        flicker_checks(ctx, info, failures);
    } else {
        return std::nullopt;
    }
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", ctx.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
