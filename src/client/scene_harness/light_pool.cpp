/*
 * Judges how much the pool of point lights changes a scene by measuring the capture and the
 * pool-off frame at the same pixels. The shots of a run fill the shared store; the checks copy it
 * under its lock, measure crops on both frames, log all figures and then compare them with fixed
 * bounds. In every luma pair the first number is the capture's and the second the pool-off
 * frame's. A figure that the scene needs but that could not be measured counts as a failure.
 */
#include "client/scene_harness/light_pool.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scenes/kit/check_text.hpp"

namespace client::scene_harness {
namespace {

// 0.75 lets the pool raise the mean by at most a third: a capture mean of 80 needs at least 60
// with the pool off.
constexpr double FRAME_FLOOR = 0.75;  // the pool-off frame's mean at least this share of the capture's
constexpr double BEHIND_FACTOR = 1.1;
constexpr double RING_FACTOR = 1.3;
constexpr double SIDE_RATIO = 1.3;
constexpr double FLIGHT_MAX = 0.03;
constexpr std::size_t FLIGHT_PAIRS = 20;
// Used only for the camera distance in the log line; no bound depends on it.
constexpr glm::vec3 POCKET_TORCH{34.5f, 39.5f, 6.5f};

using Pair = std::pair<double, double>;

// Mean over whole four-byte pixels, with an empty image giving 0 instead of a division by zero.
double frame_mean(std::span<const std::uint8_t> image) {
    const std::size_t n = image.size() / 4;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += byte_luma(image.data() + 4 * i);
    return n ? sum / static_cast<double>(n) : 0.0;
}

std::string optional_pair(const std::optional<Pair>& p) {
    if (!p) return "None";
    return fmt::format("Some(({}, {}))", scenes::kit::record_number(p->first), scenes::kit::record_number(p->second));
}

std::optional<Pair> luma_pair(const LightCheckContext& ctx, std::span<const std::uint8_t> off, std::string_view name) {
    const auto stats = crop_stats_pair(ctx, off, name);
    if (!stats) return std::nullopt;
    return Pair{stats->first.luma, stats->second.luma};
}

}  // namespace

PoolProbeStore& pool_probe_store() {
    static PoolProbeStore store;
    return store;
}

// `second` must have the capture's size and layout, because the crop's sample positions are reused
// on it unchecked here. The caller below compares the sizes first.
std::optional<std::pair<CropStats, CropStats>> crop_stats_pair(const LightCheckContext& ctx, std::span<const std::uint8_t> second,
                                                               std::string_view name) {
    const LightCrop* crop = find_crop(ctx.crops, name);
    if (crop == nullptr) return std::nullopt;
    const CropStats on = measure_crop(*crop, ctx.samples, ctx.image);
    if (on.samples == 0) return std::nullopt;
    return std::pair{on, measure_crop(*crop, ctx.samples, second)};
}

// Compares neighbours only, so one invalid shot removes both pairs it belongs to. Twenty pairs
// need at least 21 shots.
std::optional<double> pool_edge_flight(std::span<const PoolRecord> records) {
    if (records.size() < 2) return std::nullopt;
    std::optional<double> largest;
    std::size_t pairs = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const PoolRecord &prev = records[i - 1], &cur = records[i];
        if (!prev.valid || !cur.valid) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            // A luma going from 50 to 52 gives 0.04, above the 0.03 bound. The tiny floor avoids
            // dividing by zero: 0 to 0 counts as no change, while 0 to anything visible becomes a
            // huge one.
            const double change = std::fabs(cur.lumas[k] - prev.lumas[k]) / std::max(prev.lumas[k], 1e-9);
            if (std::isnan(change)) continue;
            if (!largest || change > *largest) largest = change;
        }
        ++pairs;
    }
    if (pairs < FLIGHT_PAIRS) return std::nullopt;
    return largest;
}

std::optional<std::string> pool_probe_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    std::vector<PoolRecord> records;
    std::shared_ptr<const std::vector<std::uint8_t>> off_frame;
    bool active = false;
    {
        // The lock covers just these copies, so the measuring below doesn't hold up a writer. The
        // shared pointer keeps the pixels alive even if the store is given another frame
        // meanwhile.
        PoolProbeStore& store = pool_probe_store();
        const std::lock_guard hold(store.lock);
        records = store.records;
        off_frame = store.pool_off;
        active = store.active;
    }
    const bool cave = ctx.scene == "light-cave", debris = ctx.scene == "light-debris";
    if (!active || (!cave && !debris)) return std::nullopt;
    if (!off_frame || off_frame->size() != ctx.image.size()) return std::string("E97 pool probe: no pool-off view");
    const std::span<const std::uint8_t> off = *off_frame;
    const double on_mean = frame_mean(ctx.image), off_mean = frame_mean(off);
    if (!(off_mean >= FRAME_FLOOR * on_mean))
        return fmt::format("E97 pool probe: pool-off frame mean {:.2f} under {} x {:.2f}", off_mean, FRAME_FLOOR, on_mean);

    const std::optional<Pair> ring = luma_pair(ctx, off, "torch-ring-1m");
    std::optional<Pair> behind, side;
    std::optional<double> flight;
    if (cave) {
        behind = luma_pair(ctx, off, "behind-wall");
        flight = pool_edge_flight(records);
    }
    if (debris) {
        // Each side is a ratio within one frame, lit over far: first for the capture, second with
        // the pool off.
        const auto lit = luma_pair(ctx, off, "debris-lit"), far = luma_pair(ctx, off, "debris-far");
        if (lit && far)
            side = Pair{lit->first / std::max(far->first, 1e-9), lit->second / std::max(far->second, 1e-9)};
    }
    const float pocket = glm::length(ctx.camera.translation - POCKET_TORCH);
    // Logged before any bound is tested, so a passing run leaves its figures too.
    info.push_back(fmt::format("scene {}: E97 frame mean on {:.2f} off {:.2f}; E97 {{ behind: {}, ring: {}, side: {}, flight: {} }}; "
                               "pocket torch {:.1f} m",
                               ctx.scene, on_mean, off_mean, optional_pair(behind), optional_pair(ring), optional_pair(side),
                               flight ? fmt::format("Some({})", scenes::kit::record_number(*flight)) : std::string("None"), pocket));

    std::vector<std::string> lines;
    // The bounds further down skip empty figures, so without these lines an unmeasured crop would
    // pass.
    if (!ring) lines.emplace_back("torch-ring not measured");
    if (cave && !behind) lines.emplace_back("behind-wall not measured");
    if (debris && !side) lines.emplace_back("debris side ratio not measured");
    if (cave && !flight) lines.emplace_back("pool-edge flight not measured");
    // Each bound is written so that a figure that is not a number fails it.
    if (behind && !(behind->first <= BEHIND_FACTOR * behind->second))
        lines.push_back(fmt::format("behind-wall {:.2f} > {} x pool off {:.2f}", behind->first, BEHIND_FACTOR, behind->second));
    if (ring && !(ring->first <= RING_FACTOR * ring->second))
        lines.push_back(fmt::format("ring {:.2f} > {} x pool off {:.2f}", ring->first, RING_FACTOR, ring->second));
    // Two demands: 1.4 against 1.2 with the pool off passes, but 1.4 against 1.5 fails because the
    // pool then flattened the contrast.
    if (side && !(side->first >= SIDE_RATIO && side->second < side->first))
        lines.push_back(fmt::format("debris side ratio {:.3f} under {} or not above pool off {:.3f}", side->first, SIDE_RATIO,
                                    side->second));
    if (flight && !(*flight <= FLIGHT_MAX)) lines.push_back(fmt::format("pool-edge flight {:.4f} > {} per frame", *flight, FLIGHT_MAX));
    if (lines.empty()) return std::nullopt;
    return fmt::format("scene {}: E97 {}", ctx.scene, fmt::join(lines, "; "));
}

}  // namespace client::scene_harness
