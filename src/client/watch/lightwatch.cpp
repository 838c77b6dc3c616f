/*
 * Measures how torchlight and far relief look during a scripted run, and ends in a report and an
 * exit status. pin_watch_time sets and pauses the server clock. A measurement passes through the
 * single slot in Counters: sample_light_frames hides the UI, then on a later call files an image
 * request with a world snapshot; on_light_readback hands both to the async pool;
 * collect_light_samples folds the result into running sums. With one slot, no new frame is
 * requested until the previous one is collected. A note in `failed`, a quit or an exit makes
 * lightwatch_report_system write the report, once.
 */
#include "client/watch/lightwatch.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/sole_owner.hpp"
#include "client/app/quit_marker.hpp"
#include "client/app/window_images.hpp"
#include "client/light/pool.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/watch/report_out.hpp"
#include "client/watch/solar_time.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::watch::lightwatch {

namespace {

using autopilot::ScriptKind;
using autopilot::ScriptState;
using voxel_core::BlockPos;

constexpr std::string_view LOG = "client::watch";
// Counters::kind keeps the script kind as a byte so that KIND_UNSET can stand beside the real
// values; these two are what it is compared with.
constexpr auto TORCHLIGHT = static_cast<std::uint8_t>(ScriptKind::Torchlight);
constexpr auto OVERLOOK = static_cast<std::uint8_t>(ScriptKind::Overlook);

float elevation_at(float f) { return visuals::sun_position(f).elevation_deg; }

// With counters, the note joins `failed`, which prompts lightwatch_report_system to write the
// report and exit with status 1. A run that pins the time without an output path has no counters,
// so the exit is sent from here.
void add_note(engine::World& w, Counters* c, std::string text) {
    engine::log::error(LOG, "lightwatch: {}", text);
    if (c) {
        c->failed.push_back(std::move(text));
    } else {
        w.send(engine::AppExit::error(1));
    }
}

// The gate of the script's watch and the tick it opened at; none while it is shut.
std::optional<std::uint32_t> watch_opened(const ScriptState& s) {
    if (s.kind == ScriptKind::Overlook) return s.orbit_started ? std::optional(s.orbit_start_tick) : std::nullopt;
    // A torchlight script without a site counts as shut even if its watch has started, so nothing
    // downstream measures a torch that is not there.
    if (s.kind == ScriptKind::Torchlight && !s.no_site) return s.watch_started ? std::optional(s.watch_start_tick) : std::nullopt;
    return std::nullopt;
}

// A node without the component counts as visible, since nothing on it asks for hiding.
bool is_hidden(engine::World& w, engine::Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return v && v->value == ui_toolkit::Visibility::Hidden;
}

// The roots are copied out first, so hide_ui can insert components without doing so inside the
// running query.
std::vector<engine::Entity> ui_roots(engine::World& w) {
    std::vector<engine::Entity> roots;
    w.query<const ui_toolkit::Node>().without<engine::ChildOf>().each([&](engine::Entity e, const ui_toolkit::Node&) { roots.push_back(e); });
    return roots;
}

void hide_ui(engine::World& w, Counters& c) {
    for (const engine::Entity e : ui_roots(w)) {
        // A root that was already hidden stays out of the list; restore_ui therefore has nothing
        // to undo for it and cannot reveal it by mistake.
        if (is_hidden(w, e)) continue;
        const auto* v = w.get<ui_toolkit::VisibilityC>(e);
        // The earlier value is saved before the insert below overwrites it. A root with no
        // component is recorded as Inherited, and that is what it carries after the restore.
        c.hidden.emplace_back(e, static_cast<std::uint8_t>(v ? v->value : ui_toolkit::Visibility::Inherited));
        w.insert(e, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    }
}

void restore_ui(engine::World& w, Counters& c) {
    for (const auto& [e, before] : c.hidden) {
        // A root may have been despawned since hide_ui ran, so liveness is tested before the
        // insert.
        if (w.is_alive(e)) w.insert(e, ui_toolkit::VisibilityC{static_cast<ui_toolkit::Visibility>(before)});
    }
    // Emptying the list makes a second restore harmless and keeps the next hide_ui from adding to
    // old entries.
    c.hidden.clear();
}

std::string clock_text(std::optional<std::pair<bool, float>> clock) {
    return clock ? fmt::format("Some(({}, {}))", clock->first, clock->second) : std::string("None");
}

base::json::Value optional_number(const std::optional<std::uint64_t>& v) {
    return v ? base::json::Value(*v) : base::json::Value(nullptr);
}

// Prepares the next analysis: the snapshot it walks and what it needs of the camera and site.
std::optional<PendingFrame> light_probe_scan(Counters& c, const LightCamera& camera, const std::optional<autopilot::TorchSite>& site,
                                             const game::mirror::ClientWorld& world, const game::mirror::LodStore* lod) {
    // A snapshot a task still holds stays as it is; the next analysis gets a fresh one.
    if (!c.snapshot || !base::sole_owner(c.snapshot)) {
        auto fresh = std::make_shared<LightSnapshot>();
        // The far tiles are carried over from the old snapshot, while the chunks of a fresh one
        // are filled by the branches below.
        if (c.snapshot) sync_lod_tiles(fresh->lod, &c.snapshot->lod);
        c.snapshot = std::move(fresh);
    }
    PendingFrame p;
    p.camera = camera;
    if (c.kind == OVERLOOK) {
        snapshot_all_chunks(c.snapshot->world, world);
        sync_lod_tiles(c.snapshot->lod, lod);
        p.kind = PendingKind::Relief;
    } else if (c.kind == TORCHLIGHT && site) {
        // The site lists the wall cells first and the torch cell last: the back is the torch, and
        // the first nine are copied as the wall further down. A site with fewer than nine cells
        // would make that copy read past the end.
        const BlockPos torch = site->cells.back();
        snapshot_site_chunks(c.snapshot->world, world, camera.position, torch);
        // Noon, a sun angle and no time mode at all count as day; the same split decides in
        // lightwatch_means which values are reported.
        p.kind = c.mode == MODE_NIGHT ? PendingKind::TorchNight : PendingKind::TorchDay;
        p.torch.camera = camera;
        p.torch.site_y = site->corner.y;
        std::copy_n(site->cells.begin(), 9, p.torch.wall.begin());
        p.torch.torch = torch;
        p.torch.night = p.kind == PendingKind::TorchNight;
    } else {
        // No other script, and no torchlight run without a site, has anything to measure. The
        // caller then files no image request.
        return std::nullopt;
    }
    // The shared pointer keeps the snapshot alive for the task, and its extra owner is what the
    // test at the top detects on the next call.
    p.snapshot = c.snapshot;
    return p;
}

// The readback's observer: the frame goes to the async pool with the pending analysis.
void on_light_readback(engine::World& w, renderer::image::Rgba8Image image) {
    auto* c = w.get_resource_mut<Counters>();
    // An image that arrives when the slot is not waiting for one is dropped, because there would
    // be no camera or snapshot to measure it against.
    if (!c || c->slot.state != Slot::State::Pending || !c->slot.pending) return;
    PendingFrame p = std::move(*c->slot.pending);
    c->slot.pending.reset();
    auto& pool = w.resource_mut<engine::TaskPools>().async_compute;
    if (p.kind == PendingKind::Relief) {
        // The work buffer moves into the task and comes back inside the result, where
        // collect_light_samples returns it to the counters for reuse. If it is absent, an empty
        // one takes its place.
        std::vector<double> scratch = c->relief_scratch ? std::move(*c->relief_scratch) : std::vector<double>{};
        c->relief_scratch.reset();
        // The task owns the image, the pending frame and the buffer by move, so it touches no
        // World data while it runs on the pool. The lambda is mutable because the buffer is
        // written to and then moved out.
        c->slot.task = pool.spawn([p = std::move(p), image = std::move(image), scratch = std::move(scratch)]() mutable -> FrameResult {
            ReliefResult r;
            r.sample = measure_relief_frame(image.pixels, image.width, image.height, false, p.camera, *p.snapshot, scratch);
            r.scratch = std::move(scratch);
            return r;
        });
    } else {
        TorchScratch scratch = c->torch_scratch ? std::move(*c->torch_scratch) : TorchScratch{};
        c->torch_scratch.reset();
        c->slot.task = pool.spawn([p = std::move(p), image = std::move(image), scratch = std::move(scratch)]() mutable -> FrameResult {
            TorchResult r;
            r.sample = measure_torch_frame(image.pixels, image.width, image.height, false, p.torch, p.snapshot->world, scratch);
            r.scratch = std::move(scratch);
            return r;
        });
    }
    // Running is set after the task is stored, and collect_light_samples polls in no other state.
    c->slot.state = Slot::State::Running;
}

}  // namespace

// Whatever is neither night nor noon is labelled as a sun angle, for example "sun:12.5". MODE_NONE
// would be too, so lightwatch_report tests for it before calling.
std::string time_label(std::int32_t mode, float degrees) {
    if (mode == MODE_NIGHT) return "night";
    if (mode == MODE_NOON) return "noon";
    return fmt::format("sun:{}", degrees);
}

// Scans the morning in steps of 1/1440 day until the sun reaches the angle, then bisects the last
// step. Night and noon are fixed at fractions 0 and 0.5.
std::optional<float> watch_day_fraction(std::int32_t mode, float degrees) {
    if (mode == MODE_NIGHT) return 0.0f;
    if (mode == MODE_NOON) return 0.5f;
    // The scan goes upward from midnight, so it stops at the first step that is high enough. If
    // step 420 is that one, the bracket becomes 419/1440 to 420/1440.
    std::uint32_t i = 0;
    while (i < 720 && elevation_at(static_cast<float>(i) / 1440.0f) < degrees) ++i;
    // Step 720 is noon, and the loop ends there without testing it. An angle up to 45 still goes
    // on to the bisection of the last step before noon; a higher one has no morning time.
    if (i == 720 && !(degrees <= 45.0f)) return std::nullopt;
    // When midnight already satisfies the angle, both ends are 0 and the result is 0; the case
    // also avoids an unsigned i - 1 wrapping around.
    float lo = static_cast<float>(i == 0 ? 0 : i - 1) / 1440.0f, hi = static_cast<float>(i) / 1440.0f;
    // Twenty-four halvings shrink 1/1440 day to about 4e-11, finer than a float can resolve near
    // 0.25. The upper end moves only to a midpoint that reaches the angle, which is why `hi` is
    // returned and not `lo`.
    for (int k = 0; k < 24; ++k) {
        const float mid = 0.5f * (lo + hi);
        if (elevation_at(mid) >= degrees) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

std::vector<Mean> lightwatch_means(const Counters& c) {
    // A zero count gives no value instead of a division by zero; lightwatch_report turns such a
    // gap into a note.
    const auto mean = [](double sum, std::uint32_t n) { return n ? std::optional(sum / n) : std::nullopt; };
    std::vector<Mean> out;
    // The overlook values are not listed here: lightwatch_report derives them from the relief
    // counters itself.
    if (c.kind != TORCHLIGHT) return out;
    if (c.mode == MODE_NIGHT) {
        out.push_back({"reach_m", mean(c.reach_sum, c.reach_n)});
        out.push_back({"ring_kink_max", mean(c.kink_sum, c.kink_n)});
        std::optional<double> hue, sat;
        // Colours are averaged first and converted to a hue afterwards, because a hue is an angle:
        // averaging 359 and 1 degrees directly would give 180, though both lie next to 0.
        if (c.wall_n) {
            const double n = c.wall_n;
            const auto [h, s] = hue_and_saturation(c.wall_rgb_sum[0] / n, c.wall_rgb_sum[1] / n, c.wall_rgb_sum[2] / n);
            hue = h;
            sat = s;
        }
        out.push_back({"wall_hue_deg", hue});
        out.push_back({"wall_sat", sat});
    } else {
        out.push_back({"stone_hf", mean(c.stone_hf_sum, c.stone_hf_n)});
        out.push_back({"stone_glint", mean(c.stone_glint_sum, c.stone_glint_n)});
    }
    return out;
}

// Relief results are checked on each frame, while the clock and the torch values are checked on
// the first sample alone. Missing values do not stop the folding; they add notes and stay out of
// the sums.
void fold_light_sample(Counters& c, const FrameResult& result, const TimePin* pin, std::optional<std::pair<bool, float>> clock) {
    if (const auto* relief = std::get_if<ReliefResult>(&result)) {
        const ReliefSample& r = relief->sample;
        if (r.relief_tiles < MIN_RELIEF_TILES) {
            c.failed.push_back(fmt::format("relief_contrast: {} terrain tiles past {} m < {}", r.relief_tiles,
                                           static_cast<int>(FAR_TILE_M), MIN_RELIEF_TILES));
        }
        // The report carries the poorest frame: counts of 350 and then 240 leave 240. A count of
        // 180 would also have added the note above, being under 200.
        c.relief_tiles = c.relief_tiles ? std::min(*c.relief_tiles, r.relief_tiles) : r.relief_tiles;
        if (r.relief_contrast) {
            c.relief_sum += *r.relief_contrast;
            ++c.relief_n;
        }
    }
    const TorchSample* torch = nullptr;
    if (const auto* t = std::get_if<TorchResult>(&result)) torch = &t->sample;
    if (c.samples == 0) {
        // clock_fraction is filled once pin_watch_time has sent its commands, so a time that was
        // never sent is not checked here.
        if (pin && pin->clock_fraction) {
            // The clock must be paused and within 0.001 day of the target. With a target of
            // 0.2510, a reading of 0.2504 passes and 0.2525 does not; having no clock at all also
            // fails.
            const bool held = clock && clock->first && std::abs(clock->second - *pin->clock_fraction) <= 0.001f;
            if (!held) {
                c.failed.push_back(fmt::format("at {}: the server clock (paused, day fraction) is {}, not {:.4f}",
                                               time_label(c.mode, c.degrees), clock_text(clock), *pin->clock_fraction));
            }
        }
        // These checks cover the values that lightwatch_means reports for the same mode, and each
        // note gives the reason a value is missing. The day values are checked in the other
        // branch.
        if (torch && c.kind == TORCHLIGHT && c.mode == MODE_NIGHT) {
            if (!torch->reach_m) {
                c.failed.push_back(fmt::format("reach_m: under 200 ground samples 13-15 m from the torch ({} in all)",
                                               torch->ground_samples));
            }
            if (!torch->ring_kink_max) {
                c.failed.push_back("ring_kink_max: no 4 neighbouring 0.25-m rings in 1-10 m with 200 ground samples");
            }
            if (!torch->wall_valid) {
                c.failed.push_back(fmt::format("wall_hue_deg, wall_sat: {} wall pixels within 2.5 m < {}", torch->near_wall_pixels,
                                               MIN_PIXELS));
            }
        } else if (torch && c.kind == TORCHLIGHT) {
            if (!torch->stone_hf) {
                c.failed.push_back(
                    fmt::format("stone_hf: {} wall pixels (< {}, or no interior one)", torch->wall_pixels, MIN_PIXELS));
            }
            if (!torch->stone_glint) {
                c.failed.push_back(fmt::format("stone_glint: {} wall pixels < {}", torch->wall_pixels, MIN_PIXELS));
            }
        }
    }
    // Counted after the first-sample checks, which rely on still seeing zero.
    ++c.samples;
    if (!torch) return;
    // Each value has its own count, so a frame that lacks one does not pull that mean down:
    // readings of 8, none and 10 average to 9.
    const auto add = [](double& sum, std::uint32_t& n, const auto& v) {
        if (v) {
            sum += static_cast<double>(*v);
            ++n;
        }
    };
    add(c.reach_sum, c.reach_n, torch->reach_m);
    add(c.kink_sum, c.kink_n, torch->ring_kink_max);
    add(c.stone_hf_sum, c.stone_hf_n, torch->stone_hf);
    add(c.stone_glint_sum, c.stone_glint_n, torch->stone_glint);
    if (torch->wall_valid) {
        for (std::size_t k = 0; k < 3; ++k) c.wall_rgb_sum[k] += torch->wall_rgb[k];
        ++c.wall_n;
    }
}

// Changes `failed` as well as reading it, so a caller that decides on the exit status has to look
// at the list after this call.
base::json::Value lightwatch_report(Counters& c) {
    using base::json::Value;
    const std::vector<Mean> means = lightwatch_means(c);
    const bool overlook = c.kind == OVERLOOK;
    // The "no sample read it" notes are added only when nothing else went wrong, so an earlier
    // cause is not buried under its consequences. A night run without samples gets four of them,
    // one per mean.
    if (c.failed.empty()) {
        for (const Mean& m : means) {
            if (!m.value) c.failed.push_back(fmt::format("{}: no sample read it ({} samples)", m.name, c.samples));
        }
        if (overlook && c.relief_n == 0) c.failed.push_back(fmt::format("relief_contrast: no sample read it ({} samples)", c.samples));
    }
    base::json::Object o;
    o.emplace_back("script", c.kind == KIND_UNSET ? Value(nullptr) : Value(std::string(autopilot::script_name(static_cast<ScriptKind>(c.kind)))));
    o.emplace_back("preset", c.preset.empty() ? Value(nullptr) : Value(c.preset));
    o.emplace_back("at", c.mode == MODE_NONE ? Value(nullptr) : Value(time_label(c.mode, c.degrees)));
    if (c.site) {
        base::json::Object site;
        site.emplace_back("x", static_cast<std::int64_t>(c.site->x));
        site.emplace_back("y", static_cast<std::int64_t>(c.site->y));
        site.emplace_back("z", static_cast<std::int64_t>(c.site->z));
        o.emplace_back("site", Value(std::move(site)));
    } else {
        o.emplace_back("site", nullptr);
    }
    o.emplace_back("samples", c.samples);
    base::json::Array failed;
    for (const std::string& f : c.failed) failed.emplace_back(f);
    o.emplace_back("failed", Value(std::move(failed)));
    for (const Mean& m : means) {
        // A value that was never measured leaves its key out of the report, whereas one that was
        // measured but is not finite appears as null.
        if (m.value) o.emplace_back(std::string(m.name), finite_or_null(*m.value));
    }
    if (c.pointlights_active) o.emplace_back("pointlights_active", *c.pointlights_active);
    if (c.relief_n) o.emplace_back("relief_contrast", finite_or_null(c.relief_sum / c.relief_n));
    if (c.relief_tiles) o.emplace_back("relief_tiles", optional_number(c.relief_tiles));
    Value report(std::move(o));
    sort_keys(report);
    return report;
}

// Runs on each update until `done` is set. It keeps waiting while the admin session or the day
// clock may still arrive, and gives up on the session once the script's watch has opened.
void pin_watch_time(engine::World& w) {
    auto* pin = w.get_resource_mut<TimePin>();
    if (!pin || pin->done) return;
    const auto* session = w.get_resource<game::mirror::AdminSession>();
    const bool admin = session && session->granted;
    const auto* script = w.get_resource<ScriptState>();
    const bool started = script && watch_opened(*script).has_value();
    auto* counters = w.get_resource_mut<Counters>();
    const std::string label = time_label(pin->mode, pin->degrees);
    // This failure does not depend on the server, so it is noted at once instead of waiting for a
    // session.
    if (!pin->fraction) {
        pin->done = true;
        add_note(w, counters, fmt::format("at {}: no F2 preset, or the morning sun stays lower", label));
        return;
    }
    const auto* clock = w.get_resource<game::mirror::DayClock>();
    if (admin && clock) {
        // The clock runs its night shortened: the solar time goes through its inverse.
        const float target = clock_fraction_for_solar(*pin->fraction, clock->day_len_s);
        w.send(game::protocol::AdminCmd{game::protocol::admin::SetTime{target}});
        // Pausing keeps the light the same from sample to sample, and fold_light_sample rejects a
        // clock that still runs.
        w.send(game::protocol::AdminCmd{game::protocol::admin::SetPaused{true}});
        engine::log::info(LOG, "lightwatch: time {} = day fraction {:.4f}, clock paused", label, *pin->fraction);
        // The converted value is kept, not the solar one, because fold_light_sample compares it
        // with the clock's own fraction.
        pin->clock_fraction = target;
        pin->done = true;
    } else if (!admin && started) {
        pin->done = true;
        add_note(w, counters, fmt::format("at {}: not set, no admin session", label));
    }
}

// Drives the slot from Idle to Hidden and from Hidden to Pending, in two separate calls, so the UI
// has been hidden since the previous call when the image is requested.
void sample_light_frames(engine::World& w) {
    Counters& c = w.resource_mut<Counters>();
    if (c.reported) {
        // The report may be written between hiding and capturing; without this step the UI would
        // stay hidden for the rest of the run.
        if (c.slot.state == Slot::State::Hidden) {
            restore_ui(w, c);
            c.slot.state = Slot::State::Idle;
        }
        return;
    }
    // The preset is read from the live graphics record once it is there.
    if (c.preset.empty()) {
        if (const auto* live = w.get_resource<visuals::LiveVisuals>()) c.preset = live->join.name;
    }
    const auto* script = w.get_resource<ScriptState>();
    if (!script) return;
    c.kind = static_cast<std::uint8_t>(script->kind);
    c.site = script->torch_site ? std::optional(script->torch_site->cells.back()) : std::nullopt;
    if (script->kind == ScriptKind::Torchlight && script->no_site) {
        // The report system is chained after this one and sets `reported`, so the note is added
        // once and not on each frame.
        c.failed.emplace_back("site: none");
        return;
    }
    const auto opened = watch_opened(*script);
    if (!opened) return;
    const std::uint32_t age = script->tick - *opened;
    // Keeps the largest number of lit slots seen in the watch. It stands before the settling test,
    // so the torch's first ticks count too. A slot without a light, or faded to zero, is left out.
    if (const auto* pool = w.get_resource<light::PoolState>()) {
        const auto active = static_cast<std::uint64_t>(std::count_if(pool->slots.begin(), pool->slots.end(), [](const light::PoolSlot& s) {
            return s.light && s.level * s.light->intensity > 0.0f;
        }));
        c.pointlights_active = std::max(c.pointlights_active.value_or(0), active);
    }
    const bool torch = script->kind == ScriptKind::Torchlight;
    // Torch frames are held back for the first 192 ticks of the watch, and watch_frames does not
    // advance during them either.
    if (torch && age < TORCH_SETTLE_TICKS) return;
    ++c.watch_frames;
    const std::uint32_t period = torch ? TORCH_PERIOD : RELIEF_PERIOD;
    // With a torch period of 10, the UI is hidden at frame 10 and the image requested at frame 11.
    // If the analysis is still busy at frame 20, that turn is skipped and frame 30 is the next
    // chance.
    if (c.slot.state == Slot::State::Idle && c.watch_frames % period == 0) {
        hide_ui(w, c);
        c.slot.state = Slot::State::Hidden;
        return;
    }
    if (c.slot.state != Slot::State::Hidden) return;
    // Back to Idle before the checks, so that any early return below drops just this attempt and a
    // later multiple of the period tries again.
    c.slot.state = Slot::State::Idle;
    const std::vector<engine::Entity> roots = ui_roots(w);
    // Tested before restore_ui, which would make the answer meaningless. A root that was spawned
    // or shown since the last call would be in the picture, so such a frame is given up.
    const bool still_hidden = std::all_of(roots.begin(), roots.end(), [&](engine::Entity e) { return is_hidden(w, e); });
    restore_ui(w, c);
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const auto cam = visuals::game_camera(w);
    const auto* t = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    if (!still_hidden || !world || !t) return;
    auto pending = light_probe_scan(c, LightCamera{t->rotation, t->translation}, script->torch_site, *world,
                                    w.get_resource<game::mirror::LodStore>());
    if (!pending) return;
    // Both the pending data and the state are in place before the request is filed, since
    // on_light_readback ignores an image if either is missing.
    c.slot.pending = std::move(*pending);
    c.slot.state = Slot::State::Pending;
    if (!w.has_resource<app::WindowImageRequests>()) w.insert_resource(app::WindowImageRequests{});
    w.resource_mut<app::WindowImageRequests>().pending.emplace_back(on_light_readback);
}

// Frees the slot and takes back the work buffer before folding, so the next capture can reuse it.
void collect_light_samples(engine::World& w) {
    Counters& c = w.resource_mut<Counters>();
    if (c.slot.state != Slot::State::Running) return;
    auto done = c.slot.task.poll();
    if (!done) return;
    c.slot.state = Slot::State::Idle;
    if (auto* t = std::get_if<TorchResult>(&*done)) c.torch_scratch = std::move(t->scratch);
    if (auto* r = std::get_if<ReliefResult>(&*done)) c.relief_scratch = std::move(r->scratch);
    std::optional<std::pair<bool, float>> clock;
    // A clock whose day length is not positive is treated as absent; on the first sample of a
    // pinned run that becomes a note.
    if (const auto* d = w.get_resource<game::mirror::DayClock>(); d && d->day_len_s > 0.0f) {
        const auto* server = w.get_resource<game::mirror::ServerClock>();
        // With a valid server tick the fraction is brought up to the present; otherwise the last
        // one received is used.
        const float now = server && server->valid ? visuals::day_fraction_now(*d, server->now_tick) : d->day_fraction;
        clock = std::pair{d->paused, now};
    }
    fold_light_sample(c, *done, w.get_resource<TimePin>(), clock);
}

// Writes the report at the first quit request, exit message or note, whichever comes first.
void lightwatch_report_system(engine::World& w) {
    Counters& c = w.resource_mut<Counters>();
    if (c.reported) return;
    const bool exiting = !w.read<engine::AppExit>().empty();
    if (!w.has_resource<app::QuitRequested>() && c.failed.empty() && !exiting) return;
    // Set before the write, so a write that fails is not tried again on the next frame.
    c.reported = true;
    const base::json::Value report = lightwatch_report(c);
    if (const base::Status written = write_watch_report(c.out_path, report); !written) {
        engine::log::error(LOG, "lightwatch: cannot write {}: {}", c.out_path.string(), written.error().message);
        w.send(engine::AppExit::error(1));
        return;
    }
    engine::log::info(LOG, "lightwatch: wrote {}: {}", c.out_path.string(), compact_text(report));
    // Tested after lightwatch_report, which may have added notes of its own; a run that ended by a
    // plain quit can still fail here.
    if (!c.failed.empty()) {
        std::string joined;
        for (const std::string& f : c.failed) joined += (joined.empty() ? "" : "; ") + f;
        engine::log::error(LOG, "lightwatch: failed: {}", joined);
        w.send(engine::AppExit::error(1));
    }
}

void LightwatchPlugin::build(engine::App& app) const {
    // Pinning works without an output path: the pin and its system are added here, and add_note
    // then ends the run directly.
    if (settings.mode != MODE_NONE) {
        app.add_message<game::protocol::AdminCmd>();
        TimePin pin;
        pin.fraction = watch_day_fraction(settings.mode, settings.degrees);
        pin.mode = settings.mode;
        pin.degrees = settings.degrees;
        app.insert_resource(std::move(pin));
        app.add_systems(engine::Update, engine::system("client::watch::lightwatch::pin_watch_time", pin_watch_time));
    }
    // The remaining systems require Counters to exist, so they are registered together with it or
    // not at all.
    if (!settings.out) return;
    Counters c;
    c.out_path = *settings.out;
    c.preset = preset;
    c.mode = settings.mode;
    c.degrees = settings.degrees;
    app.insert_resource(std::move(c));
    app.add_systems(engine::Update, engine::system("client::watch::lightwatch::collect_light_samples", collect_light_samples));
    // Sampling comes first in the chain, so a note it adds is reported in the same frame.
    app.add_systems(engine::Last, engine::chain(engine::system("client::watch::lightwatch::sample_light_frames", sample_light_frames),
                                                engine::system("client::watch::lightwatch::lightwatch_report_system",
                                                               lightwatch_report_system)
                                                    .after_if_present(FRAME_TIMES_CAPTURE)));
}

}  // namespace client::watch::lightwatch
