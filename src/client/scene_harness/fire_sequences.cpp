/*
 * Records a run of consecutive frames of a fire scene as small sets of samples and measures how
 * they change. Each step of the fire clock's last phase requests one capture; the first image to
 * arrive fixes a plan of which pixels to read, and each image is then reduced to its samples and
 * put in its slot of FireSequenceStore. Once the slots are full, take_fire_sequence turns them
 * into one shared sequence for the checks. A generation number ties each image to the run that
 * asked for it, since images arrive later than their requests.
 */
#include "client/scene_harness/fire_sequences.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "client/app/capture_target.hpp"
#include "client/app/window_images.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_scene.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::fire::checks::seq";
constexpr float RAY_LIMIT = 96.0f;
constexpr int LOG_SEARCH = 8;           // blocks from the fire's centre cell, each axis
// A region needs this many burning cells before the surfaces facing it form a lit group, so one or
// two lone fires make none.
constexpr std::size_t FIRE_REGION_CELLS = 3;

// The torch scene's own layout.
constexpr glm::ivec3 TORCH_CELL{0, 66, 0};
// The literals 2.0f, 66.0f and 2.5f in torch_plan are this cell's corner and centre, so they have
// to move with it.
constexpr glm::ivec3 LANTERN_CELL{2, 66, 0};

// The shift rounds down, so the 4-block regions line up across zero: x = 3 gives 0 and x = -1
// gives -1, where a division would put both in region 0.
glm::ivec3 region_of(glm::ivec3 c) { return {c.x >> 2, c.y >> 2, c.z >> 2}; }

// Orders cells for the maps below, which also fixes the order of a plan's lit groups: by region x,
// then y, then z.
struct KeyOrder {
    bool operator()(glm::ivec3 a, glm::ivec3 b) const { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); }
};

// The context keeps a pointer to `world`, so it must not outlive the caller's world.
FireCheckContext view_of(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                         const game::mirror::ClientWorld& world) {
    FireCheckContext ctx;
    ctx.camera = camera;
    ctx.width = width;
    ctx.height = height;
    ctx.world = &world;
    return ctx;
}

// Looks at every second pixel of every second row. The flame pixels come from a projected box and
// the lit groups from block rays, so one pixel can serve both. The plan's flame_mask stays empty,
// which makes reduce_frame skip the search for hot pixels.
SequencePlan torch_plan(const FireCheckContext& ctx) {
    SequencePlan plan;
    const auto box = project_box(ctx, {{0.3f, 66.6f, 0.3f}, {0.7f, 67.2f, 0.7f}});
    LitGroup lantern{LANTERN_CELL, {}}, wall{LANTERN_CELL, {}};
    for (std::uint32_t y = 0; y < ctx.height; y += 2) {
        for (std::uint32_t x = 0; x < ctx.width; x += 2) {
            const std::uint32_t k = x + y * ctx.width;
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            // With a corner of the box not in front of the camera there is no rectangle, and the
            // plan has no flame pixels.
            if (box && cx >= box->x && cx <= box->z && cy >= box->y && cy <= box->w) plan.flame_pixels.push_back(k);
            const BlockRayHit hit = cast_block_ray(*ctx.world, ctx.camera.translation, view_ray(ctx, x, y), false, RAY_LIMIT);
            if (hit.kind != BlockRayKind::Solid) continue;
            if (hit.cell == LANTERN_CELL && hit.face.y == 0) {
                // u runs across the side face: x on a face towards z, z on a face towards x, where
                // the cell starts at 0 and needs no offset. The window is 3/16 wide and 5/16 high
                // about the face's centre: a hit at x = 2.56, y = 66.6 gives 0.06 and 0.1 off
                // centre and is taken.
                const float u = hit.face.x == 0 ? hit.point.x - 2.0f : hit.point.z;
                const float v = hit.point.y - 66.0f;
                if (std::fabs(u - 0.5f) <= 0.09375f && std::fabs(v - 0.5f) <= 0.15625f) lantern.pixels.push_back(k);
            } else if (hit.cell.z == -1 && hit.face == glm::ivec3(0, 0, 1) && hit.point.y >= 66.0f) {
                // Measured from the lantern's centre, so the strip of wall runs from x = 3.1 up to
                // 4.1.
                const float along = hit.point.x - 2.5f;
                if (along >= 0.6f && along < 1.6f) wall.pixels.push_back(k);
            }
        }
    }
    plan.flame_cell_index.assign(plan.flame_pixels.size(), 0);
    plan.fire_cells = {TORCH_CELL};
    plan.groups = {std::move(lantern), std::move(wall)};
    plan.width = ctx.width;
    plan.height = ctx.height;
    return plan;
}

struct LogTarget {
    glm::ivec3 cell{0};
    // Unit length, or zero when the log's centre lies straight above or below the fires' mean;
    // fire_plan then finds no probe pixels, as its `along` stays 0.
    glm::vec2 direction{0.0f};  // horizontal, from the fire towards the log
};

std::optional<LogTarget> find_log(const game::mirror::ClientWorld& world, std::span<const glm::ivec3> fires) {
    const auto log_id = voxel_core::block_id_by_name("log");
    if (!log_id) return std::nullopt;
    glm::dvec3 mean(0.0);
    for (const glm::ivec3 c : fires) mean += glm::dvec3(c) + 0.5;
    mean /= static_cast<double>(std::max<std::size_t>(fires.size(), 1));
    // The floor keeps negative coordinates in the right cell. Fires at x = 0 and x = 3 have
    // centres 0.5 and 3.5, so the mean is 2.0 and the search centres on cell 2.
    const glm::ivec3 centre = fires.empty() ? glm::ivec3(0) : glm::ivec3(glm::floor(mean));
    std::optional<glm::ivec3> best;
    for (int dy = -LOG_SEARCH; dy <= LOG_SEARCH; ++dy)
        for (int dx = -LOG_SEARCH; dx <= LOG_SEARCH; ++dx)
            for (int dz = -LOG_SEARCH; dz <= LOG_SEARCH; ++dz) {
                const glm::ivec3 c = centre + glm::ivec3(dx, dy, dz);
                if (world.block_at({c.x, c.y, c.z}) != *log_id) continue;
                // Picks the lowest log, not the nearest, with ties going to the smaller x, then z.
                // An upright trunk thus gives its bottom cell within the search cube, and the
                // floor probe in fire_plan relies on that.
                if (!best || std::tie(c.y, c.x, c.z) < std::tie(best->y, best->x, best->z)) best = c;
            }
    if (!best) return std::nullopt;
    const glm::vec2 to(static_cast<float>(best->x) + 0.5f - static_cast<float>(mean.x),
                       static_cast<float>(best->z) + 0.5f - static_cast<float>(mean.z));
    const float len = glm::length(to);
    return LogTarget{*best, len > 0.0f ? to / len : glm::vec2(0.0f)};
}

// Sends one ray per sampled pixel and sorts it by what it meets: fire makes a flame pixel tagged
// with its cell, a solid surface beside enough fire joins that region's lit group, and floor
// behind the log becomes a probe pixel. One surface pixel can be both lit and probe.
SequencePlan fire_plan(const FireCheckContext& ctx) {
    SequencePlan plan;
    plan.fire_cells = fire_cells(*ctx.world);
    std::map<glm::ivec3, std::uint16_t, KeyOrder> index;
    std::map<glm::ivec3, std::size_t, KeyOrder> region_count;
    for (std::size_t i = 0; i < plan.fire_cells.size(); ++i) {
        index.emplace(plan.fire_cells[i], static_cast<std::uint16_t>(i));
        ++region_count[region_of(plan.fire_cells[i])];
    }
    const std::optional<LogTarget> log = find_log(*ctx.world, plan.fire_cells);
    // Rounded up to match the loops' steps of 2: a width of 5 samples x = 0, 2 and 4, which is 3
    // columns. `entry` advances in the loop header, so the `continue` below keeps it in step with
    // the grid.
    const std::uint32_t grid_w = (ctx.width + 1) / 2, grid_h = (ctx.height + 1) / 2;
    plan.flame_mask.assign(std::size_t{grid_w} * grid_h, 0);
    std::map<glm::ivec3, LitGroup, KeyOrder> groups;
    std::size_t entry = 0;
    for (std::uint32_t y = 0; y < ctx.height; y += 2) {
        for (std::uint32_t x = 0; x < ctx.width; x += 2, ++entry) {
            const std::uint32_t k = x + y * ctx.width;
            const BlockRayHit hit = cast_block_ray(*ctx.world, ctx.camera.translation, view_ray(ctx, x, y), true, RAY_LIMIT);
            if (hit.kind == BlockRayKind::Burning) {
                const auto at = index.find(hit.fire_cell);
                if (at == index.end()) continue;
                plan.flame_mask[entry] = 1;
                plan.flame_pixels.push_back(k);
                plan.flame_cell_index.push_back(at->second);
            } else if (hit.kind == BlockRayKind::Solid) {
                // Uses the cell in front of the surface, not the block itself. A floor block at
                // (5, 63, -3) hit from above gives (5, 64, -3) and region (1, 16, -1), while the
                // block's own y would fall in region 15.
                const glm::ivec3 region = region_of(hit.cell + hit.face);
                if (const auto n = region_count.find(region); n != region_count.end() && n->second >= FIRE_REGION_CELLS) {
                    LitGroup& g = groups[region];
                    g.key = region;
                    g.pixels.push_back(k);
                }
                if (log && hit.face == glm::ivec3(0, 1, 0) && hit.cell.y == log->cell.y - 1) {
                    // Takes the floor on the log's far side from the fire, 0.5 to 3.5 blocks past
                    // its centre and up to 2 to either side. With direction (1, 0), p = (2, 1)
                    // gives along 2 and across 1, so it is a probe.
                    const glm::vec2 p(hit.point.x - (static_cast<float>(log->cell.x) + 0.5f),
                                      hit.point.z - (static_cast<float>(log->cell.z) + 0.5f));
                    const float along = glm::dot(log->direction, p);
                    const float across = std::fabs(p.x * log->direction.y - p.y * log->direction.x);
                    if (along >= 0.5f && along < 3.5f && across <= 2.0f) plan.probe_pixels.push_back(k);
                }
            }
        }
    }
    for (auto& [key, g] : groups) plan.groups.push_back(std::move(g));
    plan.width = ctx.width;
    plan.height = ctx.height;
    return plan;
}

// Stricter than the flame test: (255, 180, 60) has luma of about 187 / 255 and passes, while (255,
// 120, 40) is as warm but reaches about 143 and fails.
bool hot_pixel(const std::uint8_t* px) {
    // The integer difference decides exactly what (R - B) / 255 >= 60 / 255 does.
    return px[0] - px[2] >= 60 && fire_luma(px) >= 180.0 / 255.0;
}

// The frame's arrival: the plan on the first one, then its samples into the store.
void sequence_frame(engine::World& w, std::uint32_t index, std::uint32_t generation, const renderer::image::Rgba8Image& image) {
    // This runs when the image comes back, not when it was asked for, so the resources are looked
    // up afresh and a missing one drops the frame.
    const auto* run = w.get_resource<SceneRun>();
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    auto* steps = w.get_resource_mut<SequenceSteps>();
    auto* store = w.get_resource_mut<FireSequenceStore>();
    if (run == nullptr || run->row == nullptr || world == nullptr || steps == nullptr || store == nullptr) return;
    // Built once and shared by the later frames, so sample j means the same pixel in each of them.
    if (!steps->plan) {
        const CaptureCamera camera{run->camera.rotation, run->camera.translation};
        steps->plan = std::make_shared<const SequencePlan>(build_sequence_plan(run->row->name, camera, image.width, image.height, *world));
        const SequencePlan& p = *steps->plan;
        engine::log::info(LOG, "scene {}: sequence plan: {} flame pixels over {} fire cells, {} lit groups, {} probe pixels",
                          run->row->name, p.flame_pixels.size(), p.fire_cells.size(), p.groups.size(), p.probe_pixels.size());
    }
    // The plan holds pixel offsets worked out for its own width; in an image of another size they
    // would name other pixels or run past its end.
    if (image.width != steps->plan->width || image.height != steps->plan->height) return;
    store->put(generation, index, steps->plan, reduce_frame(*steps->plan, image.pixels));
}

void fire_sequence_shots(engine::World& w) {
    const FireClockSteps& clock = w.resource<FireClockSteps>();
    const std::uint32_t f = sequence_step(clock.counter, clock.phase, clock.record->advance);
    SequenceSteps& steps = w.resource_mut<SequenceSteps>();
    // The step stays put once sequence_step reaches its cap, which ends the requests. An unsettled
    // frame takes it back to 0, and a later step of 1 starts a new run.
    if (f == steps.step) return;
    steps.step = f;
    if (f == 0) return;
    FireSequenceStore& store = w.resource_mut<FireSequenceStore>();
    if (f == 1) store.reset();
    // Read after the reset, so the request carries the new run's number. It and the index are
    // captured by value because both may have moved on before the image arrives.
    const std::uint32_t generation = store.generation;
    app::CapturedImage on_image = [index = f - 1, generation](engine::World& world, renderer::image::Rgba8Image image) {
        sequence_frame(world, index, generation, image);
    };
    app::request_target_frame(w, std::move(on_image));
}

}  // namespace

void FireSequenceStore::reset() {
    ++generation;
    slots.assign(SEQUENCE_FRAMES, std::nullopt);
    taken.reset();
}

// Refuses a frame from an earlier run or past the slots; a second frame for the same index
// replaces the first.
bool FireSequenceStore::put(std::uint32_t frame_generation, std::uint32_t index, std::shared_ptr<const SequencePlan> frame_plan,
                            FrameSamples samples) {
    if (frame_generation != generation || index >= slots.size()) return false;
    plan = std::move(frame_plan);
    slots[index] = std::move(samples);
    return true;
}

std::expected<std::shared_ptr<const FireSequence>, std::string> take_fire_sequence(FireSequenceStore* store) {
    // Has to come first: a successful take empties the slots, so a second caller would otherwise
    // count 0 frames. Callers of one run share the same sequence until reset() drops it.
    if (store != nullptr && store->taken) return store->taken;
    const std::size_t filled =
        store == nullptr ? 0 : static_cast<std::size_t>(std::count_if(store->slots.begin(), store->slots.end(), [](const auto& s) {
            return s.has_value();
        }));
    if (store == nullptr || !store->plan || store->slots.size() != SEQUENCE_FRAMES || filled != SEQUENCE_FRAMES)
        return std::unexpected(fmt::format("sequence: {} of {} frames came back", filled, SEQUENCE_FRAMES));
    auto sequence = std::make_shared<FireSequence>();
    sequence->plan = store->plan;
    sequence->frames.reserve(SEQUENCE_FRAMES);
    for (auto& slot : store->slots) sequence->frames.push_back(std::move(*slot));
    store->slots.clear();
    store->taken = std::move(sequence);
    return store->taken;
}

// Gives 0 outside phase 3 and before SEQUENCE_FIRST_COUNTER, where the test also keeps the
// unsigned subtraction from wrapping. With advance 1 that counter gives 1, two frames later gives
// 3, and the value holds at SEQUENCE_FRAMES.
std::uint32_t sequence_step(std::uint32_t counter, std::uint8_t phase, std::uint8_t advance) {
    if (phase != 3) return 0;
    const std::uint32_t past = counter >= SEQUENCE_FIRST_COUNTER - 1 ? counter - (SEQUENCE_FIRST_COUNTER - 1) : 0;
    return std::min(past, SEQUENCE_FRAMES) * advance;
}

SequencePlan build_sequence_plan(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                 std::uint32_t height, const game::mirror::ClientWorld& world) {
    const FireCheckContext ctx = view_of(camera, width, height, world);
    return scene == "torch-close-seq" ? torch_plan(ctx) : fire_plan(ctx);
}

// The samples follow the plan's order, so entry j of a list belongs to entry j of the plan's.
// `rgba` must reach the plan's furthest pixel, as the reads are not bounds-checked here.
FrameSamples reduce_frame(const SequencePlan& plan, std::span<const std::uint8_t> rgba) {
    FrameSamples out;
    out.rgb.resize(plan.flame_pixels.size() * 3);
    for (std::size_t j = 0; j < plan.flame_pixels.size(); ++j) {
        const std::uint8_t* px = rgba.data() + std::size_t{plan.flame_pixels[j]} * 4;
        out.rgb[3 * j] = px[0];
        out.rgb[3 * j + 1] = px[1];
        out.rgb[3 * j + 2] = px[2];
    }
    out.group_luma.reserve(plan.groups.size());
    for (const LitGroup& g : plan.groups) {
        double sum = 0.0;
        for (const std::uint32_t k : g.pixels) sum += fire_luma(rgba.data() + std::size_t{k} * 4);
        // An empty group still adds an entry, which keeps group_luma lined up with plan.groups.
        out.group_luma.push_back(g.pixels.empty() ? 0.0 : sum / static_cast<double>(g.pixels.size()));
    }
    out.probe_luma.reserve(plan.probe_pixels.size());
    for (const std::uint32_t k : plan.probe_pixels) out.probe_luma.push_back(static_cast<float>(fire_luma(rgba.data() + std::size_t{k} * 4)));
    if (plan.flame_mask.empty()) return out;
    const std::size_t grid_w = (plan.width + 1) / 2;
    // Whole rows the buffer really holds, so a short one is not read past its end.
    const std::size_t rows = std::min<std::size_t>(plan.height, rgba.size() / 4 / std::max<std::size_t>(plan.width, 1));
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = rgba.data() + y * plan.width * 4;
        // Each sampled pixel's flag covers its 2 x 2 block: pixel (7, 5) reads column 3, row 2,
        // set from the ray of pixel (6, 4).
        const std::uint8_t* mask = plan.flame_mask.data() + (y / 2) * grid_w;
        for (std::size_t x = 0; x < plan.width; ++x) {
            // The cheap tests first: most pixels are not warm, and those of the flames are masked.
            const std::uint8_t* px = row + 4 * x;
            if (px[0] - px[2] < 60 || mask[x / 2] != 0 || !hot_pixel(px)) continue;
            out.hot_pixels.push_back(static_cast<std::uint32_t>(y * plan.width + x));
            // The scan runs from the top, so at the cap the list holds the uppermost hot pixels
            // and its size is a lower bound.
            if (out.hot_pixels.size() == MAX_HOT_PIXELS) return out;
        }
    }
    return out;
}

std::vector<double> flame_reference_luma(const SequencePlan& plan, std::span<const std::uint8_t> reference) {
    std::vector<double> luma(plan.flame_pixels.size());
    for (std::size_t j = 0; j < luma.size(); ++j) luma[j] = fire_luma(reference.data() + std::size_t{plan.flame_pixels[j]} * 4);
    return luma;
}

// Compares the flame masks of every twelfth frame with the one before and averages their overlap.
// Masks 1101 and 1001 share 2 pixels of 3 set in either, a ratio of 0.67. `reference` supplies the
// luma a pixel must differ from to count as flame.
std::optional<double> sequence_flame_iou(const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const std::vector<double> ref = flame_reference_luma(*sequence.plan, reference);
    std::vector<std::vector<std::uint8_t>> masks;
    for (std::size_t f = 0; f < sequence.frames.size(); f += 12) {
        const std::vector<std::uint8_t>& rgb = sequence.frames[f].rgb;
        std::vector<std::uint8_t> mask(std::min(ref.size(), rgb.size() / 3), 0);
        for (std::size_t k = 0; k < mask.size(); ++k) {
            const std::uint8_t* px = rgb.data() + 3 * k;
            mask[k] = static_cast<std::uint8_t>(flame_change_flag(px, fire_luma(px), ref[k]));
        }
        masks.push_back(std::move(mask));
    }
    double sum = 0.0;
    std::size_t ratios = 0;
    for (std::size_t i = 1; i < masks.size(); ++i) {
        const std::size_t n = std::min(masks[i - 1].size(), masks[i].size());
        std::size_t both = 0, either = 0;
        for (std::size_t k = 0; k < n; ++k) {
            both += masks[i - 1][k] & masks[i][k];
            either += masks[i - 1][k] | masks[i][k];
        }
        // Two masks without flame have no ratio, so the pair is left out of the mean; if that goes
        // for each pair, the result is none.
        if (either == 0) continue;
        sum += static_cast<double>(both) / static_cast<double>(either);
        ++ratios;
    }
    if (ratios == 0) return std::nullopt;
    return sum / static_cast<double>(ratios);
}

// Divides by n, not n - 1: {1, 3} gives 1. An empty series gives 0.
double series_deviation(std::span<const double> s) {
    if (s.empty()) return 0.0;
    double mean = 0.0;
    for (const double v : s) mean += v;
    mean /= static_cast<double>(s.size());
    double var = 0.0;
    for (const double v : s) var += (v - mean) * (v - mean);
    return std::sqrt(var / static_cast<double>(s.size()));
}

// Each mean covers its whole series, while the sums stop at the shorter one. {1, 2, 3} against {2,
// 4, 6} gives 4 / sqrt(2 * 8) = 1.
std::optional<double> series_pearson(std::span<const double> a, std::span<const double> b) {
    const auto mean = [](std::span<const double> s) {
        double m = 0.0;
        for (const double v : s) m += v;
        return m / static_cast<double>(std::max<std::size_t>(s.size(), 1));
    };
    const double ma = mean(a), mb = mean(b);
    double cov = 0.0, va = 0.0, vb = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        cov += (a[i] - ma) * (b[i] - mb);
        va += (a[i] - ma) * (a[i] - ma);
        vb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant or empty series has no correlation; written as a negated test, it also catches
    // NaN.
    if (!(va > 0.0) || !(vb > 0.0)) return std::nullopt;
    return cov / std::sqrt(va * vb);
}

void add_fire_sequence(engine::App& app, const SceneRow& row) {
    const FireSceneRecord* record = fire_scene_for(row.name);
    if (record == nullptr || record->advance == 0) return;
    app.insert_resource(FireSequenceStore{});
    app.insert_resource(SequenceSteps{});
    // Runs after the clock step so that the request goes with this frame's counter. It reads
    // FireClockSteps, which add_fire_scene inserts before calling here.
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::fire::fire_sequence_shots", fire_sequence_shots)
                                            .after("client::scenes::fire::fire_clock_step")
                                            .before("client::scenes::app::run_scene_checks"));
}

}  // namespace client::scene_harness
