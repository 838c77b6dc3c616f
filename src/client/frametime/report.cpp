/*
 * Judges the recorded frames against fixed budgets and builds the JSON document of a timed run.
 * build_frametime_report computes the percentiles, turns them into budget rows, and derives from
 * those the failures that decide the pass flag; warnings are collected beside them and leave the
 * flag alone. The end-of-run machine readings are taken during the build, after the frames were
 * recorded. add_render_sections then extends the same document with rendering, startup and GPU
 * figures. Throughout, a figure that was not measured is written as null, as "n/a" or left out, so
 * that it cannot be mistaken for a measured 0.
 */
#include "client/frametime/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "client/frametime/json_out.hpp"
#include "engine/log.hpp"
#include "game/process_report.hpp"

namespace client::frametime {

namespace {

using base::json::Value;

constexpr std::string_view LOG = "frametime";
// The budget rows repeat these limits as double literals, because 16.7f widened to double is
// 16.700000762939453. A change here has to be made in the rows and in the proxy as well.
constexpr float P99_BUDGET_MS = 16.7f;
constexpr float MAX_BUDGET_MS = 50.0f;
// Used both as the limit and as the value shown, so here there is no second copy to keep in step.
constexpr double NET_GT_5CM_PER_MIN = 2.0;
// Warning levels for the p99 frame time, well below its budget, so a slowdown shows up before the
// run fails.
constexpr double WARN_WITH_NET = 8.634;
constexpr double WARN_WITHOUT_NET = 9.416;
constexpr float FX_BUDGET_MS = 1.0f;
constexpr float LIGHT_BUDGET_MS = 0.5f;
constexpr float LIGHT_LATENCY_BUDGET_MS = 250.0f;
// Bytes in decimal millions, so 400 MB rather than 400 MiB.
constexpr std::uint64_t LOD_MESH_BUDGET = 400'000'000;

// A measured GPU time multiplied by the factor estimates the time on the minimum-spec machine.
struct Factor {
    std::string_view adapter;
    float factor;
};
constexpr Factor GPU_FACTORS[] = {{"NVIDIA GeForce RTX 4080 SUPER", 2.58f}, {"NVIDIA GeForce RTX 3070 Ti", 1.54f}};

Value strings(std::span<const std::string> list) {
    Value a = Value::array();
    for (const std::string& s : list) a.push_back(s);
    return a;
}

// Written unrounded, unlike values that go through measure; an absent or non-finite one becomes
// null.
Value optional_double(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

// A duration in milliseconds with three decimals.
Value duration_ms(std::chrono::duration<double> d) { return std::round(d.count() * 1'000'000.0) / 1000.0; }
// Goes by way of seconds: 1,234,567 ns is 0.001234567 s, which rounds to 1235 µs and reads 1.235.
Value duration_ms(std::chrono::nanoseconds d) { return duration_ms(std::chrono::duration<double>(d)); }

// A series may be shorter than the frame series, or empty; the missing frames then read 0.
float at_or_zero(std::span<const float> series, std::size_t i) { return i < series.size() ? series[i] : 0.0f; }

// The spans of one frame. A span that was not measured in this run is null, where at_or_zero alone
// would report a 0.
Value spans_at(const FrameSamples& s, std::size_t i) {
    Value o = Value::object();
    o.set("main", measure(at_or_zero(s.main, i)));
    o.set("fx", s.fx_measured ? measure(at_or_zero(s.fx, i)) : Value(nullptr));
    o.set("ui", s.ui_measured ? measure(at_or_zero(s.ui, i)) : Value(nullptr));
    o.set("ui.support", s.ui_support_measured ? measure(at_or_zero(s.ui_support, i)) : Value(nullptr));
    o.set("sound", s.sound_measured ? measure(at_or_zero(s.sound, i)) : Value(nullptr));
    return o;
}

BudgetCheck row(std::string name, Value value, Value budget, bool ok) {
    return BudgetCheck{std::move(name), std::move(value), std::move(budget), ok};
}

// The member pointer picks the series, so one function serves draws and both clipper counts. No
// GPU timings at all gives a quiet null, since nobody asked for them; timings with an empty series
// give null and a warning.
Value pipeline_series(const GpuTimings* gpu, const std::vector<float> GpuTimings::*series, std::string_view key) {
    if (gpu == nullptr) return nullptr;
    const std::vector<float>& s = gpu->*series;
    if (s.empty()) {
        engine::log::warn(LOG, "--gpu-timings: no {} samples (no pipeline statistics)", key);
        return nullptr;
    }
    const FramePercentiles p = frame_percentiles(s);
    Value o = Value::object();
    o.set("p50", count_of(p.p50));
    o.set("p99", count_of(p.p99));
    return o;
}

}  // namespace

// Bundles the real readings as replaceable functions, so a caller can put in fixed ones. The order
// follows the fields: busy programs, load, memory.
MachineReadings MachineReadings::system() {
    return MachineReadings{game::process_report, cpu_busy_percent, process_memory_mb};
}

std::optional<float> gpu_factor(std::string_view adapter) {
    // The name must match exactly; a variant of a listed adapter gets no factor, and no estimate
    // is made from it.
    for (const Factor& f : GPU_FACTORS)
        if (f.adapter == adapter) return f.factor;
    return std::nullopt;
}

Value resolution_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{}x{}", width, height); }

// Builds the rows common to all scenes. Limits are inclusive, and a value that is not a number
// fails its row because the comparison is false.
std::vector<BudgetCheck> budget_checks(const FramePercentiles& frames, std::uint32_t requested_width,
                                       std::uint32_t requested_height, std::uint32_t actual_width,
                                       std::uint32_t actual_height, const std::optional<NetStats>& net) {
    std::vector<BudgetCheck> rows;
    // Compares the unrounded value: a p99 of 16.7004 fails although the row shows 16.7.
    rows.push_back(row("frame_ms.p99", measure(frames.p99), 16.7, frames.p99 <= P99_BUDGET_MS));
    // A run with network figures has no limit on its single worst frame.
    if (!net) rows.push_back(row("frame_ms.max", measure(frames.max), 50.0, frames.max <= MAX_BUDGET_MS));
    rows.push_back(row("resolution_actual", resolution_text(actual_width, actual_height),
                       resolution_text(requested_width, requested_height),
                       actual_width == requested_width && actual_height == requested_height));
    if (net) {
        // Five corrections in 2.5 minutes give 2.0, which just passes. Zero minutes gives infinity
        // or not-a-number, which the finite test turns into a null value and a failed row.
        const double per_min = static_cast<double>(net->gt_5cm) / net->minutes;
        const bool finite = std::isfinite(per_min);
        rows.push_back(row("net.gt_5cm_per_min", finite ? Value(per_min) : Value(nullptr), NET_GT_5CM_PER_MIN,
                           finite && per_min <= NET_GT_5CM_PER_MIN));
        rows.push_back(row("net.gt_2m", net->gt_2m, 0u, net->gt_2m == 0));
    }
    return rows;
}

std::vector<std::string> warn_threshold_line(const FramePercentiles& frames, bool with_net) {
    const double threshold = with_net ? WARN_WITH_NET : WARN_WITHOUT_NET;
    // Reaching the threshold exactly gives no warning.
    if (static_cast<double>(frames.p99) <= threshold) return {};
    return {fmt::format("frame_ms.p99 = {} (> warn threshold {})", compact_text(measure(frames.p99)), threshold)};
}

FrameTimeReport build_frametime_report(const FrameSamples& s, std::chrono::nanoseconds warmup, std::uint64_t bench_seconds,
                                       const DisplayFacts& display, const AdapterFacts& adapter,
                                       const std::optional<NetStats>& net, const std::optional<LodStats>& lod,
                                       const ReportContext& context) {
    std::vector<float> scratch;
    // The scratch buffer is handed to the percentile calls that follow, so its contents mean
    // nothing between them.
    const FramePercentiles frames = frame_percentiles(s.frame_ms, &scratch);

    std::vector<BudgetCheck> rows = budget_checks(frames, s.requested_width, s.requested_height, display.actual_width,
                                                  display.actual_height, net);
    // The scene is optional; when it is absent both comparisons are false and no scene row is
    // added.
    if (s.scene == "destruction") {
        const float fx = frame_percentiles(s.fx, &scratch).p99;
        rows.push_back(row("fx_ms.p99", measure(fx), 1.0, fx <= FX_BUDGET_MS));
    } else if (s.scene == "light") {
        const float light = frame_percentiles(s.light, &scratch).p99;
        rows.push_back(row("light_ms.p99", measure(light), 0.5, light <= LIGHT_BUDGET_MS));
        if (context.light_pages) {
            rows.push_back(row("light.pages_denied", context.light_pages->denied, 0u, context.light_pages->denied == 0));
        } else {
            // A light scene without page figures fails this row instead of skipping it, so missing
            // data cannot pass for a good result. The latency row below does the same when it has
            // no samples.
            rows.push_back(row("light.pages_denied", "n/a", 0u, false));
        }
        if (!s.light_latency.empty()) {
            const float latency = frame_percentiles(s.light_latency, &scratch).p99;
            rows.push_back(row("light.latency_ms.p99", measure(latency), 250.0, latency <= LIGHT_LATENCY_BUDGET_MS));
        } else {
            rows.push_back(row("light.latency_ms.p99", "n/a", 250.0, false));
        }
    }
    if (lod) rows.push_back(row("lod.mesh_bytes", lod->mesh_bytes, LOD_MESH_BUDGET, lod->mesh_bytes <= LOD_MESH_BUDGET));

    FrameTimeReport out;
    // Has to come before the document is built, because the rows' values are moved into it further
    // down.
    for (const BudgetCheck& r : rows)
        if (!r.ok) out.failures.push_back(fmt::format("{} = {} (budget {})", r.name, compact_text(r.value), compact_text(r.budget)));

    out.warnings = warn_threshold_line(frames, net.has_value());
    // The estimate applies to this one combination of scene, preset and size.
    if (s.scene == "world" && s.preset == "low" && s.requested_width == 1920 && s.requested_height == 1080) {
        if (const auto factor = gpu_factor(adapter.adapter)) {
            // Divides the budget by the factor to get the limit on this adapter: with 2.58 it is
            // 16.7 / 2.58 = 6.473 ms. Exceeding it is a warning, not a failure.
            const float proxy = std::round(16.7f / *factor * 1000.0f) / 1000.0f;
            if (frames.p99 > proxy)
                out.warnings.push_back(fmt::format("min-spec proxy frame_ms.p99 = {} (> {} on {}, E38 estimate)",
                                                   compact_text(measure(frames.p99)), compact_text(Value(proxy)),
                                                   adapter.adapter));
        }
    }
    // Read once and kept, so the warnings and the machine section below name the same programs.
    const std::vector<std::string> busy_end =
        context.machine.process_report ? context.machine.process_report() : std::vector<std::string>{};
    for (std::string& n : busy_process_notes(s.busy_start, busy_end)) out.warnings.push_back(std::move(n));
    // The standard reading sleeps for a second; by now the frame series is complete and the wait
    // does not enter it.
    const std::optional<double> cpu_end = context.machine.cpu_load ? context.machine.cpu_load() : std::nullopt;
    for (std::string& n : cpu_load_notes(s.cpu_load_start, cpu_end)) out.warnings.push_back(std::move(n));

    // The worst frame: the last of equal largest.
    std::size_t worst = 0;
    // An empty series leaves index 0, which at_or_zero then reports as 0 ms instead of reading
    // past the end.
    for (std::size_t i = 0; i < s.frame_ms.size(); ++i)
        if (s.frame_ms[i] >= s.frame_ms[worst]) worst = i;

    Value doc = Value::object();
    doc.set("schema", 1u);
    doc.set("mode", s.mode);
    doc.set("scene", s.scene ? Value(*s.scene) : Value(nullptr));
    doc.set("preset", s.preset);
    doc.set("target", display.target ? Value(*display.target) : Value(nullptr));
    doc.set("resolution_requested", resolution_text(s.requested_width, s.requested_height));
    doc.set("resolution_actual", resolution_text(display.actual_width, display.actual_height));
    doc.set("adapter", adapter.adapter);
    doc.set("backend", adapter.backend);
    doc.set("present_mode", display.present_mode);
    doc.set("render_graph_hash", context.render_graph_hash ? Value(*context.render_graph_hash) : Value(nullptr));
    // In seconds as a double, so a fraction of a second is kept.
    doc.set("warmup_s", std::chrono::duration<double>(warmup).count());
    doc.set("bench_seconds", bench_seconds);
    doc.set("frames", static_cast<std::uint64_t>(s.frame_ms.size()));
    Value fm = Value::object();
    fm.set("mean", measure(frames.mean));
    fm.set("p50", measure(frames.p50));
    fm.set("p95", measure(frames.p95));
    fm.set("p99", measure(frames.p99));
    fm.set("max", measure(frames.max));
    doc.set("frame_ms", std::move(fm));
    doc.set("frames_over_16_7ms", frames.over_16_7);
    // The share of the frames counted above: 3 of 600 gives 0.005. The empty case avoids 0 / 0,
    // which is not a number.
    doc.set("frames_over_16_7", s.frame_ms.empty() ? 0.0
                                                   : static_cast<double>(frames.over_16_7) / static_cast<double>(s.frame_ms.size()));
    Value spans = Value::object();
    spans.set("main", span_summary(s.main, &scratch));
    spans.set("fx", s.fx_measured ? span_summary(s.fx, &scratch) : Value(nullptr));
    spans.set("ui", s.ui_measured ? span_summary(s.ui, &scratch) : Value(nullptr));
    spans.set("ui.support", s.ui_support_measured ? span_summary(s.ui_support, &scratch) : Value(nullptr));
    spans.set("sound", s.sound_measured ? span_summary(s.sound, &scratch) : Value(nullptr));
    doc.set("spans_ms", std::move(spans));
    Value wf = Value::object();
    wf.set("index", static_cast<std::uint64_t>(worst));
    wf.set("frame_ms", measure(at_or_zero(s.frame_ms, worst)));
    wf.set("spans_ms", spans_at(s, worst));
    doc.set("worst_frame", std::move(wf));
    Value budgets = Value::array();
    // Moves values out of the rows, which must not be read after this loop.
    for (BudgetCheck& r : rows) {
        Value b = Value::object();
        b.set("name", r.name);
        b.set("value", std::move(r.value));
        b.set("budget", std::move(r.budget));
        b.set("ok", r.ok);
        budgets.push_back(std::move(b));
    }
    doc.set("budgets", std::move(budgets));
    // Depends on the failed rows alone; a run with warnings still passes.
    doc.set("pass", out.failures.empty());
    doc.set("failures", strings(out.failures));
    doc.set("warnings", strings(out.warnings));
    Value machine = Value::object();
    machine.set("busy_start", strings(s.busy_start));
    machine.set("busy_end", strings(busy_end));
    machine.set("cpu_load_start", optional_double(s.cpu_load_start));
    machine.set("cpu_load_end", optional_double(cpu_end));
    doc.set("machine", std::move(machine));
    // Read after most of the document exists, so the figures include memory the report itself
    // takes.
    const std::optional<MemoryFigures> memory = context.machine.memory ? context.machine.memory() : std::nullopt;
    if (memory) {
        Value m = Value::object();
        m.set("rss_peak_mb", memory->rss_peak_mb);
        m.set("rss_end_mb", memory->rss_end_mb);
        doc.set("memory", std::move(m));
    } else {
        doc.set("memory", nullptr);
    }

    // Must follow the setting of "spans_ms", which it looks up and adds to.
    add_render_sections(context, doc, s, frames.p99, adapter.adapter);

    // Without these figures the key is left out, not set to null; the same holds for "net" below.
    if (lod) {
        Value l = Value::object();
        l.set("tiles", lod->tiles);
        l.set("pending", lod->pending_a + lod->pending_b);
        l.set("mesh_bytes", lod->mesh_bytes);
        doc.set("lod", std::move(l));
    }
    if (net) {
        Value n = Value::object();
        n.set("gt_5cm", net->gt_5cm);
        n.set("gt_2m", net->gt_2m);
        n.set("minutes", optional_double(net->minutes));
        doc.set("net", std::move(n));
    }
    out.document = std::move(doc);
    return out;
}

namespace {

// The light scene's pages, queue and job times.
Value light_section(const ReportContext& c, const FrameSamples& s, std::vector<float>& scratch) {
    Value light = Value::object();
    if (c.light_pages) {
        const LightPageStats& p = *c.light_pages;
        // The comparison guards the subtraction: 100 pages with 30 free gives 70 used, and a free
        // count above the total gives 0.
        light.set("pages_used", p.pages_total >= p.pages_free ? p.pages_total - p.pages_free : 0);
        light.set("pages_peak", p.peak);
        light.set("pages_denied", p.denied);
        // Adds up the three queues, so the report does not show which one is waiting.
        light.set("pending", p.queue_a + p.queue_b + p.queue_c);
        light.set("job_ms", span_summary(positive_samples(s.light_job), &scratch));
        light.set("latency_ms", s.light_latency.empty() ? Value("n/a") : span_summary(s.light_latency, &scratch));
    } else {
        // Without page figures the section shrinks to these two keys, marked like the budget rows.
        light.set("pages_denied", "n/a");
        light.set("latency_ms", "n/a");
    }
    return light;
}

// The material preparation's stages and the times from the window to the first update and the
// welcome.
Value startup_section(const ReportContext& c) {
    Value startup = Value::object();
    if (c.material_prep) {
        Value prep = Value::object();
        prep.set("decode", duration_ms(c.material_prep->decode));
        prep.set("mip", duration_ms(c.material_prep->mip));
        prep.set("build", duration_ms(c.material_prep->build));
        prep.set("total", duration_ms(c.material_prep->total));
        startup.set("material_prep_ms", std::move(prep));
    } else {
        startup.set("material_prep_ms", nullptr);
    }
    // Empty both when there are no startup times and when the first update has not been timed;
    // either way the key is written as null.
    const auto first_update = c.startup ? c.startup->first_update : std::nullopt;
    startup.set("window_to_first_update_ms", first_update ? duration_ms(*first_update) : Value(nullptr));
    // Unlike the first update, a missing welcome leaves its key out.
    if (c.startup && c.startup->welcome) startup.set("window_to_welcome_ms", duration_ms(*c.startup->welcome));
    return startup;
}

// The GPU pass times and the minimum-spec proxy, with a warning where either is not measured.
void add_gpu_section(Value& doc, const GpuTimings& g, float frame_p99, std::string_view adapter,
                     std::vector<float>& scratch) {
    // No pass series means that nothing was timed on the GPU, so both keys are null and the log
    // says why.
    if (g.passes.empty()) {
        engine::log::warn(LOG, "--gpu-timings: no GPU pass times (no timestamp-query support)");
        doc.set("gpu", nullptr);
        doc.set("min_spec_proxy_ms", nullptr);
    } else {
        Value gpu = Value::object();
        Value passes = Value::object();
        for (const auto& [name, series] : g.passes) passes.set(name, span_summary(series, &scratch));
        gpu.set("passes", std::move(passes));
        gpu.set("total_ms", span_summary(g.total_ms, &scratch));
        gpu.set("partial", g.gpu_incomplete);
        Value untimed = Value::array();
        // Bit i stands for PASS_GROUPS[i]: a mask of 9, bits 0 and 3, lists "shadows" and "fog".
        for (std::size_t i = 0; i < PASS_GROUPS.size(); ++i)
            if (g.missing_groups & (1u << i)) untimed.push_back(PASS_GROUPS[i]);
        gpu.set("untimed", std::move(untimed));
        gpu.set("clouds_ms", g.clouds_ms.empty() ? Value(nullptr) : span_summary(g.clouds_ms, &scratch));
        gpu.set("clouds_partial", g.clouds_incomplete);
        doc.set("gpu", std::move(gpu));
        if (const auto factor = gpu_factor(adapter)) {
            const float total_p99 = frame_percentiles(g.total_ms, &scratch).p99;
            // Scales the GPU's p99 to the minimum-spec machine. At a factor of 2.58, 4 ms becomes
            // 10.32 ms.
            const float product = total_p99 * *factor;
            // The larger of the two wins, since a slow main thread is not helped by a fast GPU:
            // 10.32 against a frame p99 of 12 gives 12. A product that is not a number falls back
            // on the frame time.
            const float proxy = std::isnan(product) ? frame_p99 : std::max(frame_p99, product);
            doc.set("min_spec_proxy_ms", measure(proxy));
        } else {
            const std::string reason = fmt::format("proxy: no factor for {}", adapter);
            engine::log::warn(LOG, "--gpu-timings: {}", reason);
            // The field holds text here instead of a number, so whoever reads the report has to
            // accept both.
            doc.set("min_spec_proxy_ms", "unmeasured: " + reason);
        }
    }
}

// Frames within two frames after a re-preparation against the others.
Value material_section(const ReportContext& c, const FrameSamples& s, std::vector<float>& scratch) {
    // Counts events and the frames that had them separately: 0, 2, 0, 1 makes 3 events in 2
    // frames.
    std::uint64_t count = 0, nonzero = 0;
    for (std::uint32_t v : c.reprep) {
        count += v;
        if (v != 0) ++nonzero;
    }
    std::vector<float> affected, other;
    // A change in frame 5 puts frames 5, 6 and 7 into the affected group. Near the start the
    // window is cut at frame 0, as the unsigned index would wrap below it. Frames beyond the end
    // of the counts go to the others, so with no counts at all every frame lands there.
    for (std::size_t i = 0; i < s.frame_ms.size(); ++i) {
        bool hit = false;
        if (i < c.reprep.size())
            for (std::size_t j = i >= 2 ? i - 2 : 0; j <= i; ++j) hit = hit || c.reprep[j] != 0;
        (hit ? affected : other).push_back(s.frame_ms[i]);
    }
    Value reprep = Value::object();
    reprep.set("count", count);
    reprep.set("frames", nonzero);
    // Either group can be empty, and its p99 is then null rather than a percentile of nothing.
    reprep.set("p99_reprep_ms", affected.empty() ? Value(nullptr) : measure(frame_percentiles(affected, &scratch).p99));
    reprep.set("p99_other_ms", other.empty() ? Value(nullptr) : measure(frame_percentiles(other, &scratch).p99));
    Value material = Value::object();
    material.set("reprep", std::move(reprep));
    return material;
}

}  // namespace

// Adds to a document that already holds the basic sections. The frame p99 and the adapter name are
// passed in for the minimum-spec estimate alone.
void add_render_sections(const ReportContext& c, Value& doc, const FrameSamples& s, float frame_p99, std::string_view adapter) {
    std::vector<float> scratch;
    // The pointer reaches into the document, so it is used up inside this block, before further
    // keys are added and could move what it points to. A document without spans skips the block.
    if (Value* spans = doc.find("spans_ms")) {
        // Nothing in the game times the shafts' or the point lights' work on the main thread (nor
        // the torches' below): their slots stay 0, which is no measurement, so they read null.
        spans->set("shafts", nullptr);
        spans->set("pointlights", nullptr);
        spans->set("clouds", s.clouds_measured ? span_summary(s.clouds, &scratch) : Value(nullptr));
        spans->set("relief", span_summary(positive_samples(s.relief), &scratch));
        spans->set("fire", span_summary(c.fire_span, &scratch));
        // These two keys appear in the light scene only.
        if (s.scene == "light") {
            spans->set("light", span_summary(s.light, &scratch));
            spans->set("torches", nullptr);
        }
    }

    Value clouds = Value::object();
    clouds.set("vram_mb", cloud_vram_mb(c.vram));
    doc.set("clouds", std::move(clouds));

    Value fire = Value::object();
    // Names and series are matched by index, so the two arrays must keep the same order.
    for (std::size_t i = 0; i < FIRE_COUNT_NAMES.size(); ++i)
        fire.set(std::string(FIRE_COUNT_NAMES[i]), counter_summary(c.fire_counts[i], true, &scratch));
    doc.set("fire", std::move(fire));

    Value pointlights = Value::object();
    pointlights.set("active", counter_summary(s.pointlights_active, false, &scratch));
    doc.set("pointlights", std::move(pointlights));

    doc.set("render", render_vram_json(c.vram));

    if (s.scene == "light") doc.set("light", light_section(c, s, scratch));

    doc.set("worldgen", c.worldgen ? Value(*c.worldgen) : Value(nullptr));

    std::uint64_t mesh_bytes = 0;
    // Summed in 64 bits, since many chunks together can pass 4 GiB.
    for (std::uint64_t b : c.chunk_mesh_bytes) mesh_bytes += b;
    Value chunks = Value::object();
    chunks.set("mesh_bytes", mesh_bytes);
    doc.set("chunks", std::move(chunks));

    doc.set("startup", startup_section(c));

    Value foliage = Value::object();
    foliage.set("blades", counter_summary(s.foliage_blades, false, &scratch));
    doc.set("foliage", std::move(foliage));
    Value marks = Value::object();
    marks.set("live", counter_summary(s.marks_live, false, &scratch));
    doc.set("marks", std::move(marks));
    Value ui = Value::object();
    ui.set("nodes_max", s.ui_nodes_max);
    ui.set("text_changes_idle", s.ui_text_changes_idle);
    // An unknown atlas size reads 0.0 here, not null.
    ui.set("atlas_mb", c.atlas_mb.value_or(0.0));
    doc.set("ui", std::move(ui));

    // Without GPU timings "gpu" and "min_spec_proxy_ms" are left out, while the three counts below
    // are still written, as null.
    if (c.gpu) add_gpu_section(doc, *c.gpu, frame_p99, adapter, scratch);
    doc.set("draws", pipeline_series(c.gpu, &GpuTimings::draw_items, "draws"));
    doc.set("prims", pipeline_series(c.gpu, &GpuTimings::prepass_clipper, "prims"));
    doc.set("prims_shadow", pipeline_series(c.gpu, &GpuTimings::shadow_clipper, "prims_shadow"));

    // Uses the same frame series as the main percentiles, split by the material counts.
    doc.set("material", material_section(c, s, scratch));

    if (c.pools) {
        Value pools = Value::object();
        // The indices follow the order in which CountMaterialEvents stored the thread counts:
        // async compute, compute, io.
        pools.set("async_compute", (*c.pools)[0]);
        pools.set("compute", (*c.pools)[1]);
        pools.set("io", (*c.pools)[2]);
        doc.set("pools", std::move(pools));
    } else {
        doc.set("pools", nullptr);
    }
}

}  // namespace client::frametime
