/*
 * Records each frame's timings and counts in memory once a warm-up has passed, then turns them
 * into one report when the asked time is reached or an exit is pending. CaptureFrameTimes goes
 * through three states kept in FrameTimeCapture: waiting while recording_start is empty, recording
 * while it is set, and finished once done is true. Recording appends to the series; finishing
 * takes views of them and adds facts from optional resources, whose absence leaves zeros, empty
 * fields or a series marked as not measured. The report's failures decide the exit the run sends.
 */
#include "client/frametime/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "client/app/capture_target.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/app/game_app.hpp"
#include "client/app/window.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/fire/fire_state.hpp"
#include "client/foliage/foliage.hpp"
#include "client/frametime/json_out.hpp"
#include "client/frametime/plugin.hpp"
#include "client/frametime/startup.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/hud/support_view.hpp"
#include "client/light/light_pages.hpp"
#include "client/light/pool.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/materials/select.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/shell/relaunch.hpp"
#include "client/sound/plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/mirror/session.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/glyph_atlas.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::frametime {

namespace {

constexpr std::string_view LOG = "frametime";

// The slots the features write are the series the report names after them.
static_assert(SPAN_SERIES[spans::SPAN_UI] == "ui" && SPAN_SERIES[spans::SPAN_SOUND] == "sound" &&
              SPAN_SERIES[spans::SPAN_RELIEF] == "relief" && SPAN_SERIES[spans::SPAN_CLOUDS] == "clouds");
// The recording reads the fire time through FIRE_SPAN_SLOT, so a mismatch would report another
// feature's time as fire.
static_assert(FIRE_SPAN_SLOT == spans::SPAN_FIRE);

// A count of 16,600,000 becomes 16.6. The division is done in double and only its result is
// narrowed to float.
float ms_of(engine::Duration d) { return static_cast<float>(static_cast<double>(d.count()) / 1e6); }

// Used both to end the recording and in the report, so the two agree on 60 seconds when no length
// was set.
std::uint64_t bench_seconds_of(const engine::World& world) {
    const auto* b = world.get_resource<app::BenchSeconds>();
    return b ? b->value : 60;
}

// Reading moves the caller's cursor forward, so a message is reported once for each cursor. A
// missing queue counts as empty.
template <typename T>
bool any_message(engine::World& world, engine::MessageCursor& cursor) {
    const auto* queue = world.get_resource<engine::Messages<T>>();
    return queue != nullptr && !queue->read(cursor).empty();
}

// Releases count as well, so the frame in which the last button goes up is still a busy one.
template <typename T>
bool buttons_busy(const engine::World& world) {
    const auto* b = world.get_resource<ui_toolkit::ButtonInput<T>>();
    return b != nullptr && (!b->pressed.empty() || !b->just_pressed.empty() || !b->just_released.empty());
}

// UI text components changed since this system last ran, read off their storage table.
std::uint64_t texts_changed(const engine::World& world) {
    const auto* texts = world.storage<ui_toolkit::Text>();
    if (texts == nullptr) return 0;
    std::uint64_t n = 0;
    // The capture system runs on active frames too, so this tick is its previous run, and changes
    // from frames where the count was skipped are not added up later.
    const engine::Tick since = world.last_run();
    for (std::uint32_t pos = 0; pos < texts->size(); ++pos)
        if (texts->changed_tick(pos) > since) ++n;
    return n;
}

// A view into the capture's own storage: it holds only until that series grows, which is why
// finishing sets done before taking any.
std::span<const float> series(const FrameTimeCapture& c, std::size_t i) { return c.series[i]; }

// Follows the keys one level at a time. A missing key gives the shared null value, which is static
// so that the returned reference stays valid; otherwise the reference points into v and lives as
// long as it does.
const base::json::Value& at(const base::json::Value& v, std::initializer_list<std::string_view> keys) {
    static const base::json::Value null;
    const base::json::Value* cur = &v;
    for (std::string_view k : keys) {
        cur = cur->find(k);
        if (cur == nullptr) return null;
    }
    return *cur;
}

// Gathers the sizes from which the report works out video memory. Each source is optional, and one
// that is absent or zero-sized leaves its field at the starting value.
VramInputs vram_inputs(const engine::World& world, const RendererFacts* facts) {
    VramInputs in;
    // The setting is 64 bits wide, so it is capped before the cast; a plain cast would keep only
    // the low half.
    if (const auto* size = world.get_resource<visuals::DirectionalShadowMapSize>())
        in.directional_shadow_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size->size, UINT32_MAX));
    if (facts && facts->point_shadow_size > 0) in.point_shadow_size = facts->point_shadow_size;
    const auto* dirs = world.storage<visuals::DirectionalLightC>();
    if (dirs != nullptr)
        for (std::uint32_t pos = 0; pos < dirs->size(); ++pos) {
            // A light counts as casting only when its switch is on and it has shadow settings.
            // Without settings it is entered with one cascade, and with the switch off it keeps
            // its cascade count but is marked as not casting.
            const visuals::DirectionalLightC& d = dirs->data()[pos];
            in.directional.push_back({d.shadows && d.light.shadows.has_value(),
                                      d.light.shadows ? d.light.shadows->cascades.count : 1});
        }
    // Lights without shadows are listed too; the flag tells them apart.
    const auto* points = world.storage<visuals::PointLightC>();
    if (points != nullptr)
        for (std::uint32_t pos = 0; pos < points->size(); ++pos) in.points.push_back({points->data()[pos].light.shadows.has_value(), 1});
    // Each camera that draws the sky's environment holds its own cube, of the size it carries.
    if (const auto* maps = world.storage<visuals::SkyEnvMap>())
        for (std::uint32_t pos = 0; pos < maps->size(); ++pos) in.envmap_faces.push_back(maps->data()[pos].size);
    if (const auto* relief = world.get_resource<lod::ReliefMapSide>(); relief && relief->side > 0) in.relief_size = relief->side;
    add_cloud_figures(world, in);
    in.render_device = facts != nullptr && facts->device;
    if (const auto* link = world.get_resource<RenderLink>(); link && link->diagnostics) {
        // NONE means no figure has been stored, so the field stays empty rather than showing that
        // marker as a size.
        const std::uint64_t bytes = link->diagnostics->allocated_bytes.load(std::memory_order_relaxed);
        if (bytes != renderer::Diagnostics::NONE) in.allocated_bytes = bytes;
    }
    return in;
}

}  // namespace

// Needs the images, the cover and the asset store together. If one is absent, both cloud fields
// stay untouched, so the report can tell no clouds from clouds of size zero.
void add_cloud_figures(const engine::World& world, VramInputs& in) {
    const auto* images = world.get_resource<clouds::CloudImages>();
    const auto* cover = world.get_resource<clouds::CloudCover>();
    const auto* store = world.get_resource<render::MeshAssets>();
    if (!images || !cover || !store || !store->assets) return;
    std::vector<ImageFigure> figures;
    for (const renderer::TextureId id : {images->detail, images->large, images->medium, images->large_occupancy,
                                         images->medium_occupancy, images->kinds, images->fine, images->shadow, cover->image}) {
        const auto* texture = store->assets->texture(id);
        // An image that is not in the store is left out of the list, and the others still count.
        if (texture == nullptr) continue;
        const renderer::TextureDesc& d = texture->value.desc;
        figures.push_back({d.width, d.height, d.depth_or_layers, d.mip_levels, renderer::bytes_per_pixel(d.format)});
    }
    in.cloud_images = std::move(figures);
    // Relaxed order is enough, since the number is used by itself and no other data is read on the
    // strength of it.
    in.cloud_buffer_bytes = images->vram_bytes->load(std::memory_order_relaxed);
}

// Reserves room up front so that appending does not reallocate inside the frames being measured.
// This sets capacity only: a run with more samples still records, at the price of the vectors
// growing.
void reserve_series(FrameTimeCapture& c, std::uint64_t bench_seconds) {
    const std::uint64_t n = bench_seconds * SAMPLES_PER_SECOND;
    for (auto& s : c.series) s.reserve(n);
    for (auto& s : c.effects) s.reserve(n);
}

// Tells whether the player did something this frame: a button held or changed, an input message,
// or a change to the overlays or the interface scale.
bool CaptureFrameTimes::active_frame(engine::World& world) {
    bool active = buttons_busy<ui_toolkit::KeyCode>(world) || buttons_busy<ui_toolkit::MouseButton>(world);
    // Every queue is read, so its cursor keeps up whatever the others say.
    active = any_message<ui_toolkit::KeyboardInput>(world, keys_cursor_) || active;
    // The call must stand left of the operator. The other way round, a true value would skip the
    // read, and the unread messages would make a later idle frame look active.
    active = any_message<ui_toolkit::MouseButtonInput>(world, buttons_cursor_) || active;
    active = any_message<ui_toolkit::CursorMoved>(world, moves_cursor_) || active;
    active = any_message<ui_toolkit::MouseWheel>(world, wheel_cursor_) || active;
    return active || world.resource_changed<ui::Overlays>() || world.resource_changed<ui::UserScale>();
}

// Appends one value to each series per frame, with 0 for an absent feature, so equal indices mean
// the same frame. The light latencies are the exception. Runs only between the end of the warm-up
// and the finish.
void CaptureFrameTimes::record(engine::World& world, FrameTimeCapture& c, engine::Duration delta) {
    c.series[FRAME].push_back(ms_of(delta));
    const auto* clock = world.get_resource<engine::Clock>();
    const engine::Instant now = clock ? clock->now() : std::chrono::steady_clock::now();
    // Time from the start of the frame to this point. A missing start, or one later than now, is
    // recorded as 0 instead of a negative time.
    c.series[MAIN].push_back(c.frame_start && *c.frame_start <= now ? ms_of(now - *c.frame_start) : 0.0f);
    const auto* spans = world.get_resource<spans::FrameSpans>();
    // The slots are stored side by side from SPANS on, in the order of SPAN_SERIES, which the
    // finish relies on when it picks them by offset.
    for (std::size_t i = 0; i < SPAN_SERIES.size(); ++i) c.series[SPANS + i].push_back(spans ? ms_of(spans->spans[i]) : 0.0f);
    const auto* block_light = world.get_resource<light::BlockLight>();
    // The job time gets its 0 without block light, but the latencies are appended as a whole list,
    // so that series can be shorter or longer than the number of frames.
    c.series[LIGHT_JOB].push_back(block_light ? block_light->job_ms : 0.0f);
    if (block_light)
        c.series[LIGHT_LATENCY].insert(c.series[LIGHT_LATENCY].end(), block_light->latency_ms.begin(), block_light->latency_ms.end());

    // Text changes count only on settled idle frames. With input on frame 1 and none on frames 2
    // and 3, frame 2 just clears the flag, since it can still carry changes that input caused, and
    // frame 3 is the first one counted.
    const bool active = active_frame(world);
    std::uint64_t idle_changes = 0;
    if (active) {
        after_active_ = true;
    } else if (after_active_) {
        after_active_ = false;
    } else {
        idle_changes = texts_changed(world);
    }
    // The worst single frame is kept, not a sum. Skipped frames bring a 0 and cannot raise it.
    c.peak_idle_text_changes = std::max(c.peak_idle_text_changes, idle_changes);
    const auto* nodes = world.storage<ui_toolkit::Node>();
    c.peak_ui_nodes = std::max<std::uint64_t>(c.peak_ui_nodes, nodes ? nodes->size() : 0);

    const auto* foliage = world.get_resource<foliage::Foliage>();
    // Counts share the float series with the timings; a float holds whole numbers exactly up to
    // 16,777,216.
    c.series[BLADES].push_back(foliage ? static_cast<float>(foliage->blade_total) : 0.0f);
    float marks_live = 0.0f;
    if (const auto* marks = world.get_resource<fx::Marks>())
        for (const fx::Mark& m : marks->slots)
            if (m.used()) marks_live += 1.0f;
    c.series[MARKS].push_back(marks_live);
    float pool_active = 0.0f;
    // A slot counts as active while its level is above 0, so one that is still fading is included.
    if (const auto* pool = world.get_resource<light::PoolState>())
        for (const light::PoolSlot& s : pool->slots)
            if (s.level > 0.0f) pool_active += 1.0f;
    c.series[POOL_ACTIVE].push_back(pool_active);

    // The effects begin with the fire span at index 0, and the eleven counts follow at 1 to 11.
    c.effects[0].push_back(spans ? ms_of(spans->spans[FIRE_SPAN_SLOT]) : 0.0f);
    const auto* f = world.get_resource<fire::FireStats>();
    // The order is a contract with the report, which receives the counts by position: cells goes
    // to effects[1] and burnt_kb to effects[11]. A new count must be added at the same place on
    // both sides.
    const std::array<std::uint32_t, 11> counts =
        f ? std::array<std::uint32_t, 11>{f->cells, f->cubes, f->burst_cubes, f->bursts, f->clusters,
                                          f->impostors, f->beyond, f->haze, f->flash, f->mesh_kb, f->burnt_kb}
             : std::array<std::uint32_t, 11>{};
    for (std::size_t i = 0; i < counts.size(); ++i) c.effects[1 + i].push_back(static_cast<float>(counts[i]));
}

// Runs once a frame and moves the capture from waiting to recording to finished.
void CaptureFrameTimes::operator()(engine::World& world) {
    auto& c = world.resource_mut<FrameTimeCapture>();
    // Read every frame, so a request seen now is one of this frame.
    const bool exit_pending = any_message<engine::AppExit>(world, exit_cursor_);
    if (c.done) return;
    const auto& real = world.resource<engine::RealTime>();
    if (!c.recording_start) {
        const auto& from = world.resource<WarmupFrom>();
        // Keeps waiting until the warm-up's starting instant is known and WARMUP has passed since
        // then.
        if (!from.at || real.elapsed < *from.at + WARMUP) return;
        c.recording_start = real.elapsed;
        // The network counters run from before the recording, so their present values are kept and
        // taken off at the end.
        if (const auto* net = world.get_resource<FrameNetStats>()) {
            c.net_baseline = true;
            c.base_gt_5cm = net->gt_5cm;
            c.base_gt_2m = net->gt_2m;
        } else {
            c.net_baseline = false;
        }
        // The frame that ends the warm-up only sets the baselines; the first sample comes from the
        // next one.
        return;
    }
    record(world, c, real.delta);
    c.recorded += real.delta;
    // Whole seconds are rounded down, so 59.9 recorded seconds count as 59 and a 60-second run
    // ends on the first frame that brings the sum to 60 or more.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(c.recorded).count();
    if (exit_pending || static_cast<std::uint64_t>(whole) >= bench_seconds_of(world)) finish(world, c, exit_pending);
}

// Describes what was drawn to: the window if there is one, else the capture image. With neither,
// the fields keep their starting values.
DisplayFacts display_facts(engine::World& world) {
    DisplayFacts d;
    if (const auto* window = world.get_resource<app::PrimaryWindow>()) {
        d.target = "window";
        d.actual_width = window->desc.width;
        d.actual_height = window->desc.height;
        // A recorded physical size replaces the requested one, as the two can differ; a width of 0
        // means it is not known yet.
        if (const auto* rec = world.get_resource<shell::WindowRecord>(); rec && rec->physical_width > 0) {
            d.actual_width = rec->physical_width;
            d.actual_height = rec->physical_height;
        }
        // Vsync off is a swap interval of 0.
        d.present_mode = window->desc.present == app::PresentMode::Vsync ? "Fifo" : "Immediate";
        return d;
    }
    const auto* target = world.get_resource<app::CaptureTarget>();
    const auto* images = world.get_resource<app::RenderImages>();
    if (target && images && target->kind == app::CaptureTarget::Kind::Image) {
        if (const app::RenderImage* image = images->get(target->image)) {
            d.target = "image";
            d.actual_width = image->width;
            d.actual_height = image->height;
            d.present_mode = "none(headless)";
            return d;
        }
    }
    return d;
}

AdapterFacts adapter_facts(const engine::World& world) {
    AdapterFacts a;
    // The names are copied only when a render device was present; otherwise both stay at their
    // starting values.
    if (const auto* link = world.get_resource<RenderLink>(); link && link->facts && link->facts->device) {
        a.adapter = link->facts->adapter;
        a.backend = link->facts->backend;
    }
    return a;
}

// The figures are looked up in the finished document, so the line cannot disagree with the file.
// One that is missing is passed on as a null value.
std::string summary_line(const std::filesystem::path& out, const base::json::Value& r, std::size_t frames, bool pass) {
    return fmt::format("wrote {}: frames={} p50={} p99={} max={} ms, fx p99={} ms, {} {}, pass={}", out.string(), frames,
                       compact_text(at(r, {"frame_ms", "p50"})), compact_text(at(r, {"frame_ms", "p99"})),
                       compact_text(at(r, {"frame_ms", "max"})), compact_text(at(r, {"spans_ms", "fx", "p99"})),
                       compact_text(at(r, {"target"})), compact_text(at(r, {"resolution_actual"})), pass);
}

// Builds the report from the recorded series and the world as it stands now, writes it, logs the
// outcome and asks the program to exit.
void CaptureFrameTimes::finish(engine::World& world, FrameTimeCapture& c, bool exit_pending) {
    // Set first, so no later frame records or reports again, even when writing the report fails.
    c.done = true;
    const DisplayFacts display = display_facts(world);
    const AdapterFacts adapter = adapter_facts(world);
    std::optional<NetStats> net;
    // Without a baseline the counters would include what happened before the recording, so the
    // network part is left out.
    if (const auto* n = world.get_resource<FrameNetStats>(); n && c.net_baseline) {
        // The time is passed in minutes, so 90 recorded seconds give 1.5. A counter below its
        // baseline gives 0, because the unsigned subtraction would wrap.
        net = NetStats{std::chrono::duration<double>(c.recorded).count() / 60.0, n->gt_5cm > c.base_gt_5cm ? n->gt_5cm - c.base_gt_5cm : 0,
                       n->gt_2m > c.base_gt_2m ? n->gt_2m - c.base_gt_2m : 0};
    }
    std::optional<LodStats> lod;
    if (const auto* m = world.get_resource<lod::LodMeshing>())
        lod = LodStats{m->shown.size(), m->want.size(), m->tasks.size(), m->bytes};

    FrameSamples s;
    s.frame_ms = series(c, FRAME);
    s.main = series(c, MAIN);
    // The offsets are positions in SPAN_SERIES written out by hand, so a change to its order must
    // be carried over here. The asserts at the top tie names to the slot constants, not to these
    // numbers.
    s.fx = series(c, SPANS + 0);
    s.ui = series(c, SPANS + 1);
    s.ui_support = series(c, SPANS + 2);
    s.sound = series(c, SPANS + 3);
    s.relief = series(c, SPANS + 5);
    s.clouds = series(c, SPANS + 7);
    s.light = series(c, SPANS + 8);
    s.light_job = series(c, LIGHT_JOB);
    s.light_latency = series(c, LIGHT_LATENCY);
    s.foliage_blades = series(c, BLADES);
    s.marks_live = series(c, MARKS);
    s.pointlights_active = series(c, POOL_ACTIVE);
    s.busy_start = c.busy_start;
    s.cpu_load_start = c.cpu_load_start;
    s.mode = c.label;
    s.preset = c.preset;
    s.scene = c.kind;
    s.requested_width = c.requested_width;
    s.requested_height = c.requested_height;
    s.ui_nodes_max = c.peak_ui_nodes;
    s.ui_text_changes_idle = c.peak_idle_text_changes;
    // Only a run with sound (or clouds, the interface, the HUD's support view) times them:
    // without, their slots were never written.
    s.sound_measured = world.has_resource<sound::SoundSpan>();
    s.clouds_measured = world.has_resource<clouds::CloudSpanTotal>();
    s.ui_measured = world.has_resource<ui::UiClock>();
    s.ui_support_measured = world.has_resource<hud::support_view::SupportView>();
    // The effects' span is written by the fragments and particles, which a benchmark without
    // blasts does not add.
    s.fx_measured = world.has_resource<fx::Fragments>();

    ReportContext ctx;
    if (const auto* hash = world.get_resource<RenderGraphHash>()) ctx.render_graph_hash = hash->text;
    ctx.fire_span = c.effects[0];
    // Reads back the layout the recording wrote, with the counts starting one place after the fire
    // span.
    for (std::size_t i = 0; i < ctx.fire_counts.size(); ++i) ctx.fire_counts[i] = c.effects[1 + i];
    if (const auto* st = world.get_resource<StartupTimes>()) ctx.startup = StartupFigures{st->first_update, st->welcome};
    if (const auto* prep = world.get_resource<materials::MaterialPrepTimes>())
        ctx.material_prep = MaterialPrep{prep->decode, prep->mip, prep->build, prep->total};
    ctx.gpu = world.get_resource<GpuTimings>();
    // Decimal megabytes: 4,194,304 bytes come out as about 4.19.
    if (const auto* text = world.get_resource<ui_toolkit::TextContext>(); text && text->atlas)
        ctx.atlas_mb = static_cast<double>(text->atlas->bytes()) / 1'000'000.0;
    if (const auto* counts = world.get_resource<MaterialEventCounts>()) {
        ctx.reprep = counts->counts;
        ctx.pools = counts->pools;
    }
    if (const auto* block_light = world.get_resource<light::BlockLight>()) {
        const light::PageTable& pages = block_light->pages;
        // The first figure is the total, made of the used and the free pages.
        ctx.light_pages = LightPageStats{pages.used_count() + pages.free_count(), pages.free_count(), pages.peak_used(),
                                         pages.starved_total(), block_light->dirty.size(), pages.unsent_count(),
                                         pages.uploads_queued()};
    }
    std::vector<std::uint64_t> mesh_bytes;
    if (const auto* meshes = world.storage<render::ChunkMeshBytes>()) {
        mesh_bytes.reserve(meshes->size());
        for (std::uint32_t pos = 0; pos < meshes->size(); ++pos) mesh_bytes.push_back(meshes->data()[pos].bytes);
    }
    ctx.chunk_mesh_bytes = mesh_bytes;
    // A connected run's world is the server's, which names its generator.
    if (const auto* info = world.get_resource<game::mirror::ServerInfo>(); info && !info->status.worldgen.empty())
        ctx.worldgen = info->status.worldgen;
    const RenderLink* link = world.get_resource<RenderLink>();
    ctx.vram = vram_inputs(world, link ? link->facts.get() : nullptr);
    ctx.machine = c.machine;

    // The capture gets here only after recording_start was set, so the zero is just a fallback.
    const FrameTimeReport report = build_frametime_report(s, c.recording_start.value_or(engine::Duration{0}),
                                                          bench_seconds_of(world), display, adapter, net, lod, ctx);
    if (auto written = write_report(c.out, report.document); !written) {
        engine::log::error(LOG, "cannot write {}: {}", c.out.string(), written.error().message);
        // Sent even when an exit is already pending, so a lost report still asks for an error
        // exit.
        world.send(engine::AppExit::error(2));
        return;
    }
    // Only failures decide the outcome; warnings are logged and change nothing.
    const bool pass = report.failures.empty();
    engine::log::info(LOG, "{}", summary_line(c.out, report.document, s.frame_ms.size(), pass));
    for (const std::string& f : report.failures) engine::log::error(LOG, "budget failed: {}", f);
    for (const std::string& w : report.warnings) engine::log::warn(LOG, "{}", w);
    // With an exit already on its way no second one is sent, so a failed budget then shows only in
    // the report and the log.
    if (!exit_pending) world.send(pass ? engine::AppExit::success() : engine::AppExit::error(1));
}

}  // namespace client::frametime
