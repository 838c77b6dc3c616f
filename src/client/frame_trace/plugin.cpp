/*
 * Writes one CSV row per main frame. Four stamp systems fill the shared marks as the frame passes
 * its stages, and a system in the last stage joins them with a closing stamp, event counts and
 * queue sizes. Asset events arrive as running totals, so the row writer remembers the totals of
 * its previous row and prints the difference. The plugin opens the file, inserts the resources the
 * stamps need and places its own stages ahead of the ones they time; the flush runs after the row
 * and acts only when an exit message is queued.
 */
#include "client/frame_trace/plugin.hpp"

#include "client/spans/frame_spans.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/cli.hpp"
#include "game/mirror/client_world.hpp"

namespace client::frame_trace {

namespace {

using Clock = std::chrono::steady_clock;

// The span slot printed in the fx_us column.
constexpr std::size_t SPAN_FX = 0;

// Each slot number makes a separate system with a fixed place in the marks: 0 to 3 are the columns
// first, pre, update and post.
template <std::size_t SLOT>
void stamp_main(engine::World& world) {
    const auto& file = world.resource<FrameTraceFile>();
    world.resource_mut<MainMarks>().at[SLOT] = trace_stamp(file.start, Clock::now());
}

// Microseconds of a span slot, 0 without the spans.
std::uint64_t span_us(const spans::FrameSpans* spans, std::size_t slot) {
    if (!spans) return 0;
    // A negative count would wrap to a huge number in the unsigned cast, so it becomes 0 first.
    // The division drops the fraction: 1999 ns gives 1.
    const auto ns = spans->spans[slot].count();
    return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000;
}

// Events of the chunk material since the last row, from its version: an edit is one, and the
// material appearing or going away is one.
std::uint64_t material_events(const engine::World& world, std::optional<std::uint64_t>& last) {
    // The store, its assets, the chunk material and its entry can each be absent; a gap anywhere
    // leaves the version empty.
    const auto* store = world.get_resource<render::MeshAssets>();
    const auto* material = world.get_resource<render::ChunkMaterial>();
    const renderer::RenderAssets* assets = store ? store->assets : nullptr;
    const auto* entry = assets && material ? assets->material_entry(material->handle) : nullptr;
    const std::optional<std::uint64_t> now = entry ? std::optional(entry->version) : std::nullopt;
    std::uint64_t events = 0;
    // Going from version 3 to 5 gives 2 events. A version below the last one counts as a single
    // event, because the unsigned subtraction would wrap.
    if (now && last) events = *now >= *last ? *now - *last : 1;
    else if (now.has_value() != last.has_value()) events = 1;
    // An empty version is stored too, so the material's return is counted as one event.
    last = now;
    return events;
}

}  // namespace

std::uint64_t trace_stamp(Clock::time_point start, Clock::time_point now) {
    // An earlier instant would give a negative count, which the unsigned cast turns into a huge
    // stamp.
    if (now < start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

void WriteMainRow::operator()(engine::World& world) {
    const auto* meshing = world.get_resource<render::ChunkMeshing>();
    if (!meshing) {
        // Without the chunk meshing the row would lie about its columns: none is written.
        if (!missing_logged_) engine::log::error("client::frame_trace", "write_main_row: Resource does not exist: ChunkMeshing");
        // The flag is never cleared, so the error is logged once. Returning here leaves the stored
        // totals alone, and the first row after a gap includes the asset events of the gap.
        missing_logged_ = true;
        return;
    }
    const auto& file = world.resource<FrameTraceFile>();
    const MainMarks marks = world.resource<MainMarks>();
    // Taken before the counters are gathered, so the cost of building this row is not in its last
    // column.
    const std::uint64_t last = trace_stamp(file.start, Clock::now());
    const double delta_ms = std::chrono::duration<double>(world.resource<engine::RealTime>().delta).count() * 1000.0;

    // Starting from the previous totals makes the differences 0 when there is no asset store.
    renderer::AssetEventTotals now = seen_;
    if (const auto* store = world.get_resource<render::MeshAssets>(); store && store->assets) now = store->assets->event_totals();
    const auto mesh_add = static_cast<std::uint32_t>(now.mesh_added - seen_.mesh_added);
    const auto mesh_mod = static_cast<std::uint32_t>(now.mesh_modified - seen_.mesh_modified);
    const auto mesh_rm = static_cast<std::uint32_t>(now.mesh_removed - seen_.mesh_removed);
    const std::uint64_t img_ev = now.texture_events - seen_.texture_events;
    // The totals become the next row's baseline only after the differences are taken.
    seen_ = now;
    const std::uint64_t mat_ev = material_events(world, material_version_);

    std::uint32_t loaded = 0, unloaded = 0, changed = 0;
    for (const game::mirror::ChunkEvent& e : world.read<game::mirror::ChunkEvent>()) {
        if (e.kind == game::mirror::ChunkEventKind::Loaded) ++loaded;
        else if (e.kind == game::mirror::ChunkEventKind::Unloaded) ++unloaded;
        else ++changed;
    }
    const auto* spans = world.get_resource<spans::FrameSpans>();
    const auto* lod = world.get_resource<lod::LodMeshing>();
    const auto* local = world.get_resource<lod::LocalLod>();
    const auto* water = world.get_resource<render::WaterMeshing>();
    // The arguments must keep the order of the M names in TRACE_HEADER: fmt does not compare them
    // with the header, so a swapped pair would only show as wrong columns.
    frame_trace_append(file.writer, "M,{},{},{},{},{},{:.3f},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}", marks.at[0],
                       marks.at[1], marks.at[2], marks.at[3], last, delta_ms, mesh_add, mesh_mod, mesh_rm, mat_ev, img_ev, loaded,
                       unloaded, changed, meshing->mesh_entities.size(), meshing->in_flight.size(), span_us(spans, SPAN_FX),
                       span_us(spans, spans::SPAN_UI), lod ? lod->tasks.size() : 0, local ? local->tasks.size() : 0,
                       // No local-world chunk generation runs in this program's modes yet.
                       0, water ? water->in_flight.size() : 0, span_us(spans, spans::SPAN_SOUND));
}

void flush_frame_trace(engine::World& world) {
    const auto* exits = world.get_resource<engine::Messages<engine::AppExit>>();
    if (!exits || exits->empty()) return;
    flush_frame_trace_sink(*world.resource<FrameTraceFile>().writer);
}

void FrameTracePlugin::build(engine::App& app) const {
    using engine::system;
    // Taken before the file is opened, so the opening itself lies inside the measured time.
    const Clock::time_point start = Clock::now();
    auto sink = open_frame_trace(path);
    if (!sink) {
        // The dereferences of the sink below rely on this call ending the program.
        game::cli::exit_with_message(game::cli::ExitKind::Error, fmt::format("--frame-trace {}: {}", path.string(), sink.error()));
    }
    // Must come before the sink is moved into the resource, and makes the header the first line.
    frame_trace_append(*sink, "{}", TRACE_HEADER);
    app.insert_resource(FrameTraceFile{std::move(*sink), start});
    app.init_resource<MainMarks>();
    // The row writer reads this queue, so it is added when nothing has registered it yet.
    if (!app.world().has_resource<engine::Messages<game::mirror::ChunkEvent>>()) app.add_message<game::mirror::ChunkEvent>();

    auto& order = app.main_order().update;
    order.insert_before(engine::PreUpdate, TRACE_PRE_UPDATE);
    order.insert_before(engine::Update, TRACE_UPDATE);
    order.insert_before(engine::PostUpdate, TRACE_POST_UPDATE);
    app.add_systems(engine::First, system("client::frame_trace::stamp_first", stamp_main<0>));
    app.add_systems(TRACE_PRE_UPDATE, system("client::frame_trace::stamp_pre", stamp_main<1>));
    app.add_systems(TRACE_UPDATE, system("client::frame_trace::stamp_update", stamp_main<2>));
    app.add_systems(TRACE_POST_UPDATE, system("client::frame_trace::stamp_post", stamp_main<3>));
    // The flush goes after the frame-time capture and this frame's row, so the frame a timed
    // run ends in is on disk before the exit.
    app.add_systems(engine::Last, engine::chain(system("client::frame_trace::write_main_row", WriteMainRow{}),
                                                system("client::frame_trace::flush_frame_trace", flush_frame_trace)
                                                    .after_if_present("client::frametime::capture_frame_times")));
}

}  // namespace client::frame_trace
