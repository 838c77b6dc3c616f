/*
 * Turns the renderer's per-path diagnostics into per-frame series of pass, group, cloud and
 * clipper figures. A call to collect_frame finds the newest GPU frame stamp, then walks the
 * diagnostics three more times for that stamp: pass times and totals, cloud passes, clipper
 * counts. Results and sticky incompleteness flags build up in one GpuTimings, whose last_frame_at
 * keeps a frame from being taken twice. The bracket table separately describes spans laid around
 * passes.
 */
#include "client/frametime/gpu_timings.hpp"

#include <algorithm>

namespace client::frametime {

namespace {

constexpr std::string_view PREFIX = "render/";
constexpr std::string_view GPU = "/elapsed_gpu";
constexpr std::string_view CPU = "/elapsed_cpu";
constexpr std::string_view CLIPPER = "/clipper_invocations";
// The cloud check in collect_frame addresses these by position (0, 2, 3 and 1, 4), so a reordering
// has to change both places.
constexpr std::array<std::string_view, 5> CLOUD_PASSES = {"clouds", "cloud_shadow", "cloud_composite", "cloud_depth_copy",
                                                          "cloud_light_cache"};
// The passes whose clipper input makes the prepass figure, and the prefix of the shadow passes.
constexpr std::array<std::string_view, 2> PREPASS_CLIPPED = {"depth_prepass", "opaque"};
constexpr std::string_view SHADOW_CLIPPED = "shadows_";

// min_len is prefix plus suffix length, 7 + 12 = 19 for timings and 7 + 20 = 27 for the clipper.
// It keeps the two from sharing a slash: "render/elapsed_gpu" matches at both ends but has 18
// characters, and the length in pass_name would wrap below zero.
bool under(std::string_view path, std::string_view suffix, std::size_t min_len) {
    return path.size() >= min_len && path.starts_with(PREFIX) && path.ends_with(suffix);
}

// The name between "render/" and the suffix.
std::string_view pass_name(std::string_view path, std::string_view suffix) {
    return path.substr(PREFIX.size(), path.size() - PREFIX.size() - suffix.size());
}

std::string_view last_segment(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The index doubles as a bit number in the eight-bit timed, expected and missing masks, so
// PASS_GROUPS may hold at most eight names.
std::optional<std::size_t> group_index(std::string_view key) {
    for (std::size_t i = 0; i < PASS_GROUPS.size(); ++i)
        if (PASS_GROUPS[i] == key) return i;
    return std::nullopt;
}

// A pass gets its series at its first sample, so one that appears late has fewer entries and an
// index in it is not a frame number.
std::vector<float>& pass_series(GpuTimings& t, std::string_view name) {
    auto it = t.passes.find(name);
    if (it == t.passes.end()) it = t.passes.emplace(std::string(name), std::vector<float>{}).first;
    return it->second;
}

}  // namespace

void push_sample(std::vector<float>& series, float value) {
    if (series.capacity() == 0) series.reserve(GPU_SERIES_RESERVE);
    series.push_back(value);
}

// A name with a slash stays as it is, so nested spans are not folded into a family:
// "shadows_point" becomes PASS_GROUPS[0], while "shadows_point/x" is returned whole.
std::string_view group_key(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return name;
    if (name.starts_with("shadows_")) return PASS_GROUPS[0];
    if (name.starts_with("atmosphere_")) return PASS_GROUPS[1];
    if (name.starts_with("lightprobe_")) return PASS_GROUPS[4];
    return name;
}

bool collect_frame(GpuTimings& t, const renderer::Diagnostics& d) {
    std::optional<std::uint64_t> newest;
    d.each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& samples) {
        if (!under(path, GPU, 19) || samples.empty()) return;
        if (!newest || samples.back().frame_ns > *newest) newest = samples.back().frame_ns;
    });
    // With no GPU sample, or none newer than the last frame taken, nothing is added: last_frame_at
    // 500 and newest 500 return false.
    if (!newest || (t.last_frame_at && *newest <= *t.last_frame_at)) return false;
    const std::uint64_t frame = *newest;
    t.last_frame_at = frame;

    std::size_t cpu_spans = 0, gpu_spans = 0;
    float total = 0.0f;
    std::array<float, PASS_GROUPS.size()> group_sum{};
    std::uint8_t timed = 0, expected = 0;
    d.each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& samples) {
        if (samples.empty() || samples.back().frame_ns != frame || path.size() < 19 || !path.starts_with(PREFIX)) return;
        if (path.ends_with(CPU)) {
            ++cpu_spans;
            const std::string_view name = pass_name(path, CPU);
            if (const auto g = group_index(group_key(name)); g && name.find('/') == std::string_view::npos)
                expected = static_cast<std::uint8_t>(expected | (1u << *g));
            return;
        }
        if (!path.ends_with(GPU)) return;
        ++gpu_spans;
        const std::string_view name = pass_name(path, GPU);
        // A skipped light probe counts as 0 yet still marks its group as timed, so the group gets
        // a sample and is not reported missing.
        const bool skipped = name == "lightprobe_skipped";
        const float v = skipped ? 0.0f : static_cast<float>(samples.back().value);
        // Nested spans lie inside their parent's time, and the bracket covers passes counted on
        // their own; adding either would count that time twice.
        if (name.find('/') == std::string_view::npos && name != "ssao_bracket") total += v;
        const std::string_view key = group_key(name);
        if (const auto g = group_index(key)) {
            group_sum[*g] += v;
            timed = static_cast<std::uint8_t>(timed | (1u << *g));
        } else {
            push_sample(pass_series(t, name), v);
        }
    });
    for (std::size_t g = 0; g < PASS_GROUPS.size(); ++g)
        if (timed & (1u << g)) push_sample(pass_series(t, PASS_GROUPS[g]), group_sum[g]);
    push_sample(t.total_ms, total);
    if (gpu_spans < cpu_spans) t.gpu_incomplete = true;

    // The cloud passes, counted per stored measurement of this frame.
    std::array<std::size_t, CLOUD_PASSES.size()> cloud_gpu{}, cloud_cpu{};
    float cloud_sum = 0.0f;
    bool any_cloud = false;
    d.each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& samples) {
        const bool gpu = under(path, GPU, 19), cpu = under(path, CPU, 19);
        if (!gpu && !cpu) return;
        const std::string_view segment = last_segment(pass_name(path, gpu ? GPU : CPU));
        const auto at = std::find(CLOUD_PASSES.begin(), CLOUD_PASSES.end(), segment);
        if (at == CLOUD_PASSES.end()) return;
        const std::size_t i = static_cast<std::size_t>(at - CLOUD_PASSES.begin());
        // Looks through the whole stored history rather than the last sample, since one pass can
        // have several measurements with the same stamp.
        for (const renderer::DiagnosticSample& s : samples) {
            if (s.frame_ns != frame) continue;
            any_cloud = true;
            if (gpu) {
                ++cloud_gpu[i];
                cloud_sum += static_cast<float>(s.value);
            } else {
                ++cloud_cpu[i];
            }
        }
    });
    if (any_cloud) {
        push_sample(t.clouds_ms, cloud_sum);
        // clouds, cloud_composite and cloud_depth_copy run once per cloud frame; the shadow and
        // light cache only when their CPU side did.
        std::size_t p = 1;
        // p is the highest count among these three passes, at least 1. With clouds timed twice and
        // cloud_composite once, p is 2 and the composite falls short; a frame with CPU samples
        // alone has 0 < 1 and is incomplete too.
        for (std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) p = std::max({p, cloud_gpu[i], cloud_cpu[i]});
        bool incomplete = false;
        for (std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) incomplete = incomplete || cloud_gpu[i] < p;
        for (std::size_t i : {std::size_t{1}, std::size_t{4}}) incomplete = incomplete || cloud_gpu[i] < cloud_cpu[i];
        if (incomplete) t.clouds_incomplete = true;
    }

    // Clipper input of the prepass and opaque passes, and of the shadow passes.
    float prepass = 0.0f, shadow = 0.0f;
    bool any_prepass = false, any_shadow = false;
    d.each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& samples) {
        if (!under(path, CLIPPER, 27)) return;
        const std::string_view segment = last_segment(pass_name(path, CLIPPER));
        const bool is_prepass = std::find(PREPASS_CLIPPED.begin(), PREPASS_CLIPPED.end(), segment) != PREPASS_CLIPPED.end();
        const bool is_shadow = segment.starts_with(SHADOW_CLIPPED);
        if (!is_prepass && !is_shadow) return;
        for (const renderer::DiagnosticSample& s : samples) {
            if (s.frame_ns != frame) continue;
            (is_prepass ? prepass : shadow) += static_cast<float>(s.value);
            (is_prepass ? any_prepass : any_shadow) = true;
        }
    });
    // A frame without clipper counts adds no entry, so these series can be shorter than total_ms.
    if (any_prepass) push_sample(t.prepass_clipper, prepass);
    if (any_shadow) push_sample(t.shadow_clipper, shadow);

    // Groups with a CPU span but no GPU time: expected 0b101 and timed 0b001 leave 0b100. The bits
    // stay set for later frames, so one gap marks the whole record incomplete.
    const std::uint8_t missing = static_cast<std::uint8_t>(expected & ~timed);
    t.missing_groups = static_cast<std::uint8_t>(t.missing_groups | missing);
    if (t.missing_groups != 0) t.gpu_incomplete = true;
    return true;
}

// Names come from BRACKET_NAMES by position, so both orders must agree; the second and third rows
// carry the first row's name as their enclosing bracket.
std::vector<renderer::TimingBracket> bracket_table() {
    // "shadows_shared" stands for every shadow pass, with the early (directional) and late
    // (point-light) passes inside it; the atmosphere tables and the sky are their own passes.
    // The ambient-occlusion bracket is a span beside its passes, which the frame total counts.
    return {
        {std::string(BRACKET_NAMES[0]), "", {"shadows_directional", "shadows_point"}, true},
        {std::string(BRACKET_NAMES[1]), std::string(BRACKET_NAMES[0]), {"shadows_directional"}, true},
        {std::string(BRACKET_NAMES[2]), std::string(BRACKET_NAMES[0]), {"shadows_point"}, true},
        {std::string(BRACKET_NAMES[3]), "", {"atmosphere_luts"}, true},
        {std::string(BRACKET_NAMES[4]), "", {}, true},
        {std::string(BRACKET_NAMES[5]), "", {"sky"}, true},
        {std::string(BRACKET_NAMES[6]), "", {}, true},
        {std::string(BRACKET_NAMES[7]), "", {"ssao"}, false},
    };
}

}  // namespace client::frametime
