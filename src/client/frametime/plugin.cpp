/*
 * Wires a timed run into the app. The render link is a pair of shared stores that the renderer's
 * set-up hooks fill and the systems here read. Systems in First and Last stamp the frame's start,
 * count material changes, pick up the graph hash and gather GPU times, and those that feed the
 * capture system are ordered before it so that it finds the current frame's values. The report
 * path is proved usable before anything is measured. GPU timing is a plugin of its own, but it
 * collects samples only while a capture is recording.
 */
#include "client/frametime/plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "client/app/game_app.hpp"
#include "client/app/graphics.hpp"
#include "client/app/render_hooks.hpp"
#include "client/creatures/creatures.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/creatures.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/stats.hpp"
#include "platform/atomic_write.hpp"
#include "platform/paths.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::frametime {

namespace {

// Both the capture system's own name and the anchor other systems are ordered against, so the two
// cannot drift apart.
constexpr std::string_view CAPTURE = "client::frametime::capture_frame_times";
constexpr std::string_view LIGHTPROBE_SKIPPED = "lightprobe_skipped";

// False as well when no capture resource exists, which is the case when GPU timing is added
// without a timed run.
bool recording(const engine::World& world) {
    const auto* c = world.get_resource<FrameTimeCapture>();
    return c != nullptr && c->recording();
}

void log_untimed_brackets(renderer::Renderer& r) {
    for (const renderer::TimingBracket& b : bracket_table()) {
        // One pass present in the graph is enough for a bracket to count as found.
        const bool found = std::any_of(b.passes.begin(), b.passes.end(), [&](const std::string& p) { return r.graph().contains(p); });
        if (!found) engine::log::warn("frametime", "--gpu-timings: no systems found for bracket {}: untimed", b.name);
    }
}

// An empty pass after the environment map's: it runs in the frames whose map was made before
// and not again, so the envmap group reads as timed with 0 ms rather than missing.
void add_lightprobe_skipped(renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
    // Held by shared pointer because the condition below must remember the count from one call to
    // the next, even if it is copied. It starts at the current count, so maps built before this
    // point are not taken for new ones.
    auto last_builds = std::make_shared<std::uint64_t>(lit.counters().environment_builds);
    // The condition keeps a reference to the lit renderer, which therefore has to outlive this
    // graph node.
    const auto added = r.graph().add(
        std::string(LIGHTPROBE_SKIPPED), [](renderer::FrameContext&) {},
        renderer::NodeOrder{renderer::Stage::Prepass, {"lightprobe_environment"}, {}},
        [&lit, last_builds](renderer::FrameContext& ctx) {
            const std::uint64_t builds = lit.counters().environment_builds;
            // With the count at 1 and a map ready, the empty pass runs. In the frame where the
            // count reaches 2 it stays out, and the stored count follows, so it runs again in the
            // next frame.
            const bool skipped = builds == *last_builds && lit.environment_ready(ctx.camera_index);
            *last_builds = builds;
            return skipped;
        });
    if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "frametime: " + added.error().message});
}

}  // namespace

// Both plugins call this and may come in either order: the first call creates the link and
// registers the hooks, later ones return the same link, so the hooks are not registered twice.
RenderLink& render_link(engine::App& app) {
    if (auto* link = app.world().get_resource_mut<RenderLink>()) return *link;
    RenderLink link{std::make_shared<renderer::Diagnostics>(), std::make_shared<RendererFacts>()};
    // The hooks hold their own shared pointers, so what they write later shows up in the resource
    // although the link itself has been moved into the world.
    app::add_render_setup(app, [diagnostics = link.diagnostics, facts = link.facts](renderer::Renderer& r) {
        r.set_diagnostics(diagnostics);
        facts->device = true;
        facts->adapter = r.device().adapter_name();
        facts->backend = r.device().backend_name();
    });
    app::add_lit_setup(app, [diagnostics = link.diagnostics, facts = link.facts](renderer::Renderer&, renderer::lit::LitRenderer&) {
        // The window's lit renderer keeps its default options.
        facts->point_shadow_size = renderer::lit::LitOptions{}.point_shadow_size;
        // The graph is whole once the lit passes are in: fingerprint it at the next frame.
        diagnostics->want_graph_hash = true;
    });
    app.insert_resource(std::move(link));
    // Fetched from the world again, because the local link was moved from on the line above.
    return app.world().resource_mut<RenderLink>();
}

// The order of steps matters: the name is checked first, then what stands at the path, then the
// old file is removed, its folder made and write access tested. An old report is gone once this
// succeeds, so a run that breaks off leaves no stale one behind.
std::expected<void, std::string> prepare_report_path(const std::filesystem::path& out) {
    // "" or "dir/" (or "dir/." and "dir/..", which name its folder) would be found out only by the
    // write at the end, the whole run measured for nothing (and "dir/" made on the way).
    if (!out.has_filename() || out.filename() == "." || out.filename() == "..")
        return std::unexpected(fmt::format("no file name in \"{}\"", out.string()));
    // Checked before the removal below: it would take a pipe or a device (as root, /dev/null).
    if (auto refusal = platform::output_path_refusal(out))
        return std::unexpected(fmt::format("cannot replace {}: {}", out.string(), *refusal));
    std::error_code ec;
    // A path through a plain file holds nothing to replace either; creating its folder says why.
    if (!std::filesystem::remove(out, ec) && ec && ec != std::errc::no_such_file_or_directory &&
        ec != std::errc::not_a_directory)
        return std::unexpected(fmt::format("cannot replace {}: {}", out.string(), ec.message()));
    const std::filesystem::path folder = out.parent_path();
    // A bare file name such as "report.json" has no parent, and the current folder needs no
    // making.
    if (!folder.empty()) {
        if (auto made = platform::create_folders(folder); !made) return std::unexpected("cannot create " + made.error().message);
    }
    // A folder that stands but this user may not write in (read-only, another user's) would
    // refuse the report only once the whole run is measured.
    if (auto refusal = platform::unwritable_place_refusal(out))
        return std::unexpected(fmt::format("cannot write {}: {}", out.string(), *refusal));
    return {};
}

void mark_frame_start(engine::World& world) {
    const auto* clock = world.get_resource<engine::Clock>();
    // Falls back on the steady clock when the app carries no clock of its own.
    world.resource_mut<FrameTimeCapture>().frame_start = clock ? clock->now() : std::chrono::steady_clock::now();
}

// Compares each material's version with the one seen in the previous call. It has to run in every
// frame, also before recording starts, or changes made during the warm-up would be counted in the
// first recorded frame.
void CountMaterialEvents::operator()(engine::World& world) {
    std::uint32_t count = 0;
    const auto* store = world.get_resource<render::MeshAssets>();
    const renderer::RenderAssets* assets = store ? store->assets : nullptr;
    const auto seen = [&](std::optional<std::uint64_t>& last, const renderer::MaterialId* id) {
        const auto* entry = assets && id ? assets->material_entry(*id) : nullptr;
        const std::optional<std::uint64_t> now = entry ? std::optional(entry->version) : std::nullopt;
        // Counts a change between two known versions only. The sequence none, 7, 7, 8 counts once,
        // at 8; a material that disappears and comes back starts afresh without counting.
        if (now && last && *now != *last) ++count;
        last = now;
    };
    const auto* block = world.get_resource<render::ChunkMaterial>();
    const auto* water = world.get_resource<render::WaterMaterial>();
    seen(block_, block ? &block->handle : nullptr);
    seen(water_, water ? &water->handle : nullptr);
    // Placed after both comparisons, so the remembered versions stay current while nothing is
    // recorded.
    if (!recording(world)) return;
    MaterialEventCounts& counts = world.resource_mut<MaterialEventCounts>();
    // The thread counts are taken once, in the first recorded frame. Without task pools they stay
    // unset, and the flag still keeps this from being tried again.
    if (!counts.header_taken) {
        counts.header_taken = true;
        if (const auto* pools = world.get_resource<engine::TaskPools>())
            counts.pools = {pools->async_compute.thread_count(), pools->compute.thread_count(), pools->io.thread_count()};
    }
    // Frames without a change push a 0, which keeps one entry per recorded frame.
    counts.counts.push_back(count);
}

void hash_render_graph(engine::World& world) {
    auto& cell = world.resource_mut<RenderGraphHash>();
    // Latched: the first hash published is kept and logged, and later frames leave here at once.
    if (cell.text) return;
    const auto* link = world.get_resource<RenderLink>();
    if (!link || !link->diagnostics || !link->diagnostics->graph_hash) return;
    const auto [hash, count] = *link->diagnostics->graph_hash;
    // Padded to 16 hex digits, so 0x1a2b reads 0000000000001a2b.
    cell.text = fmt::format("{:016x}", hash);
    engine::log::info("render_graph_hash", "{} ({} systems)", *cell.text, count);
}

void frametime_net_watch(engine::World& world) {
    const auto* stats = world.get_resource<game::mirror::ClientNetStats>();
    if (!stats) return;
    auto& from = world.resource_mut<WarmupFrom>();
    // The warm-up waits for the whole view to load: counted from the first chunk, a slow
    // client would record its loading screen, whose frames are far cheaper than the world's.
    if (!from.at && stats->load_seconds) from.at = world.resource<engine::RealTime>().elapsed;
    // The counters are running totals, so they are overwritten rather than added up.
    auto& net = world.resource_mut<FrameNetStats>();
    net.gt_5cm = stats->corrections_gt_5cm;
    net.gt_2m = stats->corrections_gt_2m;
}

// The draw item count is sampled in every recorded frame that has one, while collect_frame takes
// only newly measured frames. The series can therefore differ in length, and equal indices need
// not mean the same frame.
void collect_gpu_timings(engine::World& world) {
    if (!recording(world)) return;
    const auto* link = world.get_resource<RenderLink>();
    if (!link || !link->diagnostics) return;
    auto& timings = world.resource_mut<GpuTimings>();
    const std::uint64_t items = link->diagnostics->draw_items.load(std::memory_order_relaxed);
    // NONE marks a count not yet published; pushing it would put a huge false sample into the
    // series.
    if (items != renderer::Diagnostics::NONE) push_sample(timings.draw_items, static_cast<float>(items));
    collect_frame(timings, *link->diagnostics);
}

void FrameTimePlugin::build(engine::App& app) const {
    if (auto ready = prepare_report_path(out); !ready) game::cli::exit_with_message(game::cli::ExitKind::Error, ready.error());
    // Defaults go in only where the app has not set the resource already, so a caller can choose
    // its own duration or warm-up start beforehand.
    if (!app.world().has_resource<app::BenchSeconds>()) app.insert_resource(app::BenchSeconds{60});
    if (!app.world().has_resource<WarmupFrom>()) app.insert_resource(WarmupFrom{});
    FrameTimeCapture capture;
    reserve_series(capture, app.world().resource<app::BenchSeconds>().value);
    // The first of the two machine readings. Either function may be empty and is then skipped; the
    // standard load reading holds up the app's start for a second.
    if (machine.process_report) capture.busy_start = machine.process_report();
    if (machine.cpu_load) capture.cpu_load_start = machine.cpu_load();
    capture.machine = machine;
    capture.out = out;
    capture.label = label;
    capture.preset = preset;
    capture.kind = kind;
    capture.requested_width = requested_width;
    capture.requested_height = requested_height;
    app.insert_resource(std::move(capture));
    // Stamped ahead of the engine's time update, so that work falls inside the measured frame.
    app.add_systems(engine::First, engine::system("client::frametime::mark_frame_start", mark_frame_start)
                                       .before_if_present("engine::update_time"));
    MaterialEventCounts counts;
    // Room for the whole run is taken now, so the vector need not grow in the middle of the frames
    // being measured.
    counts.counts.reserve(app.world().resource<app::BenchSeconds>().value * SAMPLES_PER_SECOND);
    app.insert_resource(std::move(counts));
    // Chained so that the frame's material count is already stored when the capture system handles
    // that frame.
    app.add_systems(engine::Last, engine::chain(engine::system("client::frametime::count_material_events", CountMaterialEvents{}),
                                                engine::system(std::string(CAPTURE), CaptureFrameTimes{}))
                                      .after_if_present(frame_order::PRESENT_FRAME));
    app.insert_resource(RenderGraphHash{});
    render_link(app);
    app.add_systems(engine::Last, engine::system("client::frametime::hash_render_graph", hash_render_graph)
                                      .after_if_present(frame_order::PRESENT_FRAME)
                                      .before(CAPTURE));
}

void GpuTimingsPlugin::build(engine::App& app) const {
    RenderLink& link = render_link(app);
    link.diagnostics->record_passes = true;
    link.diagnostics->brackets = bracket_table();
    // The collector fetches this resource without checking for it, so it must exist before the
    // system first records.
    app.insert_resource(GpuTimings{});
    app.add_systems(engine::Last, engine::system("client::frametime::collect_gpu_timings", collect_gpu_timings)
                                      .after_if_present(frame_order::PRESENT_FRAME)
                                      .before_if_present(CAPTURE));
    app::add_lit_setup(app, [](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        // The empty pass goes in first, so the bracket check sees the graph with it.
        add_lightprobe_skipped(r, lit);
        log_untimed_brackets(r);
    });
}

void add_frametime_plugins(engine::App& app, const game::cli::ParsedArgs& args, const app::RunPlan& plan) {
    const auto out = game::cli::find_option(args, "frametime-out");
    // Without a connection the option has no effect here.
    if (out && plan.connect) {
        app::GraphicsChoice graphics;
        graphics.settings = app::preset_record(app::FixedPreset::RasterHigh);
        const auto chosen = app::read_graphics_options(args, graphics);
        const app::Resolution size = plan.resolution.value_or(app::CAPTURE_RESOLUTION);
        // The network watcher writes to this resource unconditionally, so it goes in along with
        // the system.
        app.insert_resource(FrameNetStats{});
        FrameTimePlugin plugin;
        plugin.out = *out;
        // When the graphics options cannot be read, the report carries the name of the default
        // preset set above.
        plugin.preset = chosen ? chosen->settings.name : graphics.settings.name;
        plugin.requested_width = size.width;
        plugin.requested_height = size.height;
        app.add_plugin(std::move(plugin));
        app.add_systems(engine::Last, engine::system("client::frametime::frametime_net_watch", frametime_net_watch).before(CAPTURE));
        // Asks whether the creatures plugin is there already, so that plugin has to be added
        // before this function is called.
        if (app.is_added(creatures::CreaturesPlugin{}.name())) app.add_plugin(CreatureFramesPlugin{});
    }
    // Outside the branch above, so GPU timing does not depend on a report being requested.
    if (game::cli::flag_value(args, "gpu-timings")) app.add_plugin(GpuTimingsPlugin{});
}

}  // namespace client::frametime
