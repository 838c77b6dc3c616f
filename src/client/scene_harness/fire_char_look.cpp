#include "client/scene_harness/fire_char_look.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <turbojpeg.h>

#include "base/numeric.hpp"
#include "client/materials/block_face_uv.hpp"
#include "client/materials/file_bytes.hpp"
#include "client/materials/layer_names.hpp"
#include "client/materials/layer_params.hpp"
#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/app/capture_target.hpp"
#include "client/scene_harness/fire_scene.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"
#include "platform/asset_root.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr float RAY_LIMIT = 96.0f;
constexpr double MIN_CHAR_AREA = 4.0;
constexpr double MIN_MARKED = 0.75;
constexpr double MIN_GRAIN_R = 0.4;
constexpr std::size_t MIN_EMBERS = 150;
constexpr double CAVITY_AO_Q = 0.3;
constexpr double MIN_CAVITY_SHARE = 0.6;
constexpr double MIN_DOT_AREA = 1.0 / 256.0, MAX_DOT_AREA = 1.0 / 16.0;
constexpr double MAX_DOT_ELONGATION = 1.5;
constexpr double MAX_DOTS_PER_M2 = 2.0;
constexpr double MIN_CHAR_Y = 0.02, MAX_CHAR_Y = 0.06;
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
constexpr std::string_view WARM_SHOT = "fire-char-warm";
// The last settled count of the fire clock's second phase.
constexpr std::uint32_t WARM_COUNT = 59;

std::filesystem::path warm_shot_path(const std::filesystem::path& capture) {
    return scenes::kit::preset_capture_path(capture, fmt::format("{}.png", WARM_SHOT), std::nullopt);
}

struct JpegHandle {
    void operator()(void* h) const { tjDestroy(h); }
};

// `box_reduce_128` over the values `value_at(i)` gives for i below `count`, each worked out where
// its box is summed: a layer image's values need no list of their own.
template <class ValueAt>
std::expected<std::vector<double>, std::string> box_reduce_128_of(std::size_t count, std::size_t width, ValueAt&& value_at) {
    if (width < LAYER_MAP_SIDE || width % LAYER_MAP_SIDE != 0 || count != width * width)
        return std::unexpected(fmt::format("a {}-px map with {} values boxes to no {}²", width, count, LAYER_MAP_SIDE));
    const std::size_t b = width / LAYER_MAP_SIDE;
    const double cells = static_cast<double>(b * b);
    std::vector<double> out(std::size_t{LAYER_MAP_SIDE} * LAYER_MAP_SIDE, 0.0);
    // A row of boxes at a time, image row by image row: each box still sums its values row by
    // row and left to right, while the row's boxes' sums run side by side.
    for (std::size_t r = 0; r < LAYER_MAP_SIDE; ++r) {
        double* sums = out.data() + r * LAYER_MAP_SIDE;
        for (std::size_t y = r * b; y < (r + 1) * b; ++y)
            for (std::size_t c = 0; c < LAYER_MAP_SIDE; ++c) {
                double sum = sums[c];
                for (std::size_t x = c * b; x < (c + 1) * b; ++x) sum += value_at(y * width + x);
                sums[c] = sum;
            }
        for (std::size_t c = 0; c < LAYER_MAP_SIDE; ++c) sums[c] /= cells;
    }
    return out;
}

}  // namespace

namespace {

// A layer image's file bytes decoded; the error names the file.
std::expected<LayerImage, std::string> decode_layer_image(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                          std::uint32_t channels) {
    std::unique_ptr<void, JpegHandle> h(tjInitDecompress());
    if (!h) return std::unexpected(fmt::format("{}: {}", path.string(), tjGetErrorStr2(nullptr)));
    int w = 0, hh = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &hh, &sub, &cs) != 0)
        return std::unexpected(fmt::format("{}: {}", path.string(), tjGetErrorStr2(h.get())));
    LayerImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hh), channels, {}};
    image.bytes.resize(std::size_t{image.width} * image.height * channels);
    const int format = channels == 1 ? TJPF_GRAY : TJPF_RGB;
    if (tjDecompress2(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.bytes.data(), w, 0, hh, format, 0) != 0)
        return std::unexpected(fmt::format("{}: {}", path.string(), tjGetErrorStr2(h.get())));
    return image;
}

std::expected<std::vector<std::uint8_t>, std::string> layer_file_bytes(const std::filesystem::path& path) {
    auto bytes = materials::read_whole(path);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error()));
    return bytes;
}

// The last maps made, with the file bytes they were made from. Decoding and reducing the two
// pictures took 4 ms on every check, and the files do not change within a run; they are still
// read and compared each time (a fraction of a millisecond), so other files give their own maps.
struct PlanksMapsCache {
    std::mutex mutex;
    std::vector<std::uint8_t> albedo_file, ao_file;
    std::vector<double> albedo, ao;
    bool valid = false;
};

PlanksMapsCache& planks_maps_cache() {
    static PlanksMapsCache cache;
    return cache;
}

}  // namespace

std::expected<LayerMaps, std::string> planks_layer_maps(const std::filesystem::path& folder) {
    const auto layer = materials::layer_index("planks");
    if (!layer) return std::unexpected("no planks layer");
    const auto table = materials::layer_param_table({});
    LayerMaps maps;
    maps.scale = table[*layer][0];
    maps.flags = base::saturating_cast<std::uint32_t>(table[*layer][3]);
    const std::filesystem::path albedo_path = folder / "albedo.jpg", ao_path = folder / "ao.jpg";
    auto albedo_file = layer_file_bytes(albedo_path);
    if (!albedo_file) return std::unexpected(std::move(albedo_file.error()));
    auto ao_file = layer_file_bytes(ao_path);
    PlanksMapsCache& cache = planks_maps_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (ao_file && cache.valid && cache.albedo_file == *albedo_file && cache.ao_file == *ao_file) {
            maps.albedo = cache.albedo;
            maps.ao = cache.ao;
            return maps;
        }
    }
    // The errors in the order the pictures are made: the albedo's decoding before the ao's file.
    auto albedo = decode_layer_image(albedo_path, *albedo_file, 3);
    if (!albedo) return std::unexpected(std::move(albedo.error()));
    if (!ao_file) return std::unexpected(std::move(ao_file.error()));
    auto ao = decode_layer_image(ao_path, *ao_file, 1);
    if (!ao) return std::unexpected(std::move(ao.error()));
    // The linear luma and the grey level by tables of each byte's weighted value: the same
    // products, added in the same order.
    std::array<double, 256> wr{}, wg{}, wb{}, level{};
    const auto& lin = srgb_linear_table();
    for (std::size_t v = 0; v < 256; ++v)
        wr[v] = lin[v] * WR, wg[v] = lin[v] * WG, wb[v] = lin[v] * WB, level[v] = static_cast<double>(v) / 255.0;
    const std::uint8_t* rgb = albedo->bytes.data();
    auto a = box_reduce_128_of(std::size_t{albedo->width} * albedo->height, albedo->width, [&](std::size_t i) {
        const std::uint8_t* px = rgb + 3 * i;
        return wr[px[0]] + wg[px[1]] + wb[px[2]];
    });
    if (!a) return std::unexpected(std::move(a.error()));
    const std::uint8_t* grey = ao->bytes.data();
    auto o = box_reduce_128_of(std::size_t{ao->width} * ao->height, ao->width, [&](std::size_t i) { return level[grey[i]]; });
    if (!o) return std::unexpected(std::move(o.error()));
    maps.albedo = std::move(*a);
    maps.ao = std::move(*o);
    const std::lock_guard lock(cache.mutex);
    cache.albedo_file = std::move(*albedo_file);
    cache.ao_file = std::move(*ao_file);
    cache.albedo = maps.albedo;
    cache.ao = maps.ao;
    cache.valid = true;
    return maps;
}

namespace {

std::vector<std::uint32_t> texel_keys(std::span<const CharSample> samples, const LayerMaps& maps) {
    // A few hundred samples at a time, so that their points and coordinates stay in the cache.
    constexpr std::size_t PIECE = 256;
    std::array<materials::FacePoint, PIECE> points;
    std::array<materials::FaceUv, PIECE> uv;
    std::vector<std::uint32_t> keys(samples.size());
    for (std::size_t from = 0; from < samples.size(); from += PIECE) {
        const std::size_t n = std::min(PIECE, samples.size() - from);
        for (std::size_t i = 0; i < n; ++i) {
            const CharSample& s = samples[from + i];
            points[i] = {{s.point.x, s.point.y, s.point.z}, {s.normal.x, s.normal.y, s.normal.z}, {s.cell.x, s.cell.y, s.cell.z}};
        }
        materials::block_face_uv(std::span(points).first(n), maps.scale, maps.flags, std::span(uv).first(n));
        for (std::size_t i = 0; i < n; ++i) keys[from + i] = layer_map_coord(uv[i].u) + LAYER_MAP_SIDE * layer_map_coord(uv[i].v);
    }
    return keys;
}

// What the lines ask of the samples, worked out in one pass: the char area, each fire-char
// pixel's linear luma, and the samples whose pixel is no ember.
struct SampleLooks {
    double area = -0.0;
    std::vector<double> luma;
    std::vector<std::uint32_t> kept;
};

SampleLooks sample_looks(const FireCheckContext& ctx, std::span<const CharSample> samples) {
    // The linear luma by a table of each byte's weighted value: the same products, added in the
    // same order.
    static const auto weighted = [] {
        std::array<std::array<double, 3>, 256> t{};
        const auto& lin = srgb_linear_table();
        for (std::size_t v = 0; v < 256; ++v) t[v] = {lin[v] * WR, lin[v] * WG, lin[v] * WB};
        return t;
    }();
    SampleLooks out;
    out.luma.resize(samples.size());
    out.kept.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out.area += samples[i].area;
        const std::uint8_t* px = ctx.pixels.data() + 4 * samples[i].pixel;
        out.luma[i] = weighted[px[0]][0] + weighted[px[1]][1] + weighted[px[2]][2];
        if (!ember_pixel(px)) out.kept.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

CheckOutcome marks_line(std::span<const CharSample> samples, const SampleLooks& looks, double area, bool unburnt,
                        double unburnt_luma) {
    if (!unburnt) return {true, "no unburnt panel to compare"};
    if (samples.empty() || area < MIN_CHAR_AREA) return {true, fmt::format("{:.2f} m² of char face < {}", area, MIN_CHAR_AREA)};
    const double t = 0.5 * unburnt_luma;
    const auto marked = std::count_if(looks.luma.begin(), looks.luma.end(), [t](double y) { return y <= t; });
    return at_least(fmt::format("{} of {} charred samples on {:.2f} m² marked, share", marked, samples.size(), area),
                    static_cast<double>(marked) / static_cast<double>(samples.size()), MIN_MARKED);
}

CheckOutcome grain_line(std::span<const CharSample> samples, const SampleLooks& looks, std::span<const std::uint32_t> keys,
                        const LayerMaps& maps) {
    const std::span<const std::uint32_t> kept = looks.kept;
    if (kept.size() < MIN_CHAR_SAMPLES) return {true, fmt::format("{} char samples < {}", kept.size(), MIN_CHAR_SAMPLES)};
    const CharFaces faces = char_faces(samples, kept);
    // Per face: the sums of char luma and albedo and the count, in the order the samples come.
    std::vector<std::array<double, 3>> sums(faces.count, {0.0, 0.0, 0.0});
    std::vector<double> c(kept.size()), a(kept.size());
    for (std::size_t j = 0; j < kept.size(); ++j) {
        c[j] = looks.luma[kept[j]];
        a[j] = maps.albedo[keys[kept[j]]];
        auto& f = sums[faces.of[j]];
        f[0] += c[j], f[1] += a[j], f[2] += 1.0;
    }
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const auto& f = sums[faces.of[j]];
        c[j] -= f[0] / f[2];
        a[j] -= f[1] / f[2];
    }
    double mc = 0.0, ma = 0.0;
    for (std::size_t j = 0; j < kept.size(); ++j) mc += c[j], ma += a[j];
    mc /= static_cast<double>(kept.size());
    ma /= static_cast<double>(kept.size());
    double sca = 0.0, scc = 0.0, saa = 0.0;
    for (std::size_t j = 0; j < kept.size(); ++j) {
        sca += (c[j] - mc) * (a[j] - ma);
        scc += (c[j] - mc) * (c[j] - mc);
        saa += (a[j] - ma) * (a[j] - ma);
    }
    if (scc == 0.0 || saa == 0.0) return {true, "char or layer luma constant on every face"};
    return at_least(fmt::format("char Y against the layer albedo at its UVs on {} faces, r", faces.count), sca / std::sqrt(scc * saa),
                    MIN_GRAIN_R);
}

std::vector<std::uint32_t> embers_of(std::span<const CharSample> samples, std::span<const std::uint8_t> warm) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (ember_pixel(warm.data() + 4 * samples[i].pixel)) out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

// percentile's value: the one at its index of the ascending order, which a partial sort finds
// without ordering the rest.
double ao_threshold(std::vector<double> values) {
    const auto i = static_cast<std::ptrdiff_t>(std::round(static_cast<double>(values.size() - 1) * CAVITY_AO_Q));
    std::nth_element(values.begin(), values.begin() + i, values.end());
    return values[static_cast<std::size_t>(i)];
}

CheckOutcome cavities_line(std::span<const std::uint32_t> embers, std::span<const std::uint32_t> keys,
                           const std::expected<LayerMaps, std::string>& maps) {
    if (!maps) return {true, maps.error()};
    if (embers.size() < MIN_EMBERS) return {true, fmt::format("{} ember px < {}", embers.size(), MIN_EMBERS)};
    const double threshold = ao_threshold(maps->ao);
    const auto in = std::count_if(embers.begin(), embers.end(), [&](std::uint32_t i) { return maps->ao[keys[i]] <= threshold; });
    return at_least(fmt::format("share of {} ember px (min {}) on the layer's cavities (AO <= {:.3f})", embers.size(), MIN_EMBERS, threshold),
                    static_cast<double>(in) / static_cast<double>(embers.size()), MIN_CAVITY_SHARE);
}

CheckOutcome dots_line(const FireCheckContext& ctx, std::span<const CharSample> samples, double area,
                       std::span<const std::uint8_t> warm, std::size_t embers) {
    if (!(area > 0.0)) return {true, "no char face seen"};
    if (embers < MIN_EMBERS) return {true, fmt::format("{} ember px < {}", embers, MIN_EMBERS)};
    // The char region and its blobs lie within the samples' box grown by the dilation's pixel:
    // the masks cover that box alone, not the whole frame, with a border of one zero pixel round
    // it so that no neighbour needs a bounds test. Its rows run in the frame's order, so the
    // blobs are seeded in the same order; their sums are of whole numbers, exact in any order.
    const std::size_t w = ctx.width, h = ctx.height;
    // Each sample's column and row, worked out once, in 32 bits where the frame's indices fit:
    // a 64-bit division takes several times as long.
    std::vector<std::array<std::uint32_t, 2>> xy(samples.size());
    const bool narrow = std::uint64_t{w} * h <= std::numeric_limits<std::uint32_t>::max();
    std::size_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint64_t k = samples[i].pixel;
        const std::size_t x = narrow ? static_cast<std::uint32_t>(k) % static_cast<std::uint32_t>(w) : k % w;
        const std::size_t y = narrow ? static_cast<std::uint32_t>(k) / static_cast<std::uint32_t>(w) : k / w;
        xy[i] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    x0 = x0 == 0 ? 0 : x0 - 1, y0 = y0 == 0 ? 0 : y0 - 1, x1 = std::min(x1 + 1, w - 1), y1 = std::min(y1 + 1, h - 1);
    const std::size_t bw = x1 - x0 + 1, bh = y1 - y0 + 1, stride = bw + 2;
    // The one-pixel dilation of the samples is the union of their 3 x 3 squares, cut to the box:
    // what a square puts on the border lies outside the frame and is cleared. Then the ember
    // pixels among them, row by row.
    std::vector<std::uint8_t> region(stride * (bh + 2), 0);
    for (const auto& [cx, cy] : xy) {
        std::uint8_t* square = region.data() + (cy - y0) * stride + (cx - x0);
        for (std::size_t r = 0; r < 3; ++r, square += stride) square[0] = square[1] = square[2] = 1;
    }
    std::fill_n(region.begin(), stride, 0);
    std::fill_n(region.end() - static_cast<std::ptrdiff_t>(stride), stride, 0);
    for (std::size_t y = 1; y <= bh; ++y) region[y * stride] = region[y * stride + bw + 1] = 0;
    for (std::size_t y = 0; y < bh; ++y) {
        std::uint8_t* row = region.data() + (y + 1) * stride + 1;
        const std::uint8_t* px = warm.data() + 4 * ((y0 + y) * w + x0);
        for (std::size_t x = 0; x < bw; ++x) row[x] = row[x] != 0 && ember_pixel(px + 4 * x) ? 1 : 0;
    }
    const double pixel_area = area / (4.0 * static_cast<double>(samples.size()));
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
    const std::ptrdiff_t around[8] = {-step - 1, -step, -step + 1, -1, 1, step - 1, step, step + 1};
    const int around_x[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, around_y[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    // A pixel of a blob: its place in the mask and its column and row in the frame.
    struct Pixel {
        std::size_t at;
        std::uint32_t x, y;
    };
    std::size_t dots = 0;
    std::vector<Pixel> stack;
    for (std::size_t y = 1; y <= bh; ++y) {
        // The seeds of a row found by memchr: most of the box is no ember.
        const std::uint8_t* const row = region.data() + y * stride;
        for (std::size_t x = 1; x <= bw; ++x) {
            const void* next = std::memchr(row + x, 1, bw + 1 - x);
            if (next == nullptr) break;
            x = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - row);
            const std::size_t seed = y * stride + x;
            region[seed] = 2;
            stack.push_back({seed, static_cast<std::uint32_t>(x0 + x - 1), static_cast<std::uint32_t>(y0 + y - 1)});
            double count = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
            while (!stack.empty()) {
                const Pixel p = stack.back();
                stack.pop_back();
                const double fx = static_cast<double>(p.x), fy = static_cast<double>(p.y);
                count += 1.0, sx += fx, sy += fy, sxx += fx * fx, syy += fy * fy, sxy += fx * fy;
                for (int k = 0; k < 8; ++k) {
                    const std::size_t q = p.at + static_cast<std::size_t>(around[k]);
                    if (region[q] != 1) continue;
                    region[q] = 2;
                    stack.push_back({q, static_cast<std::uint32_t>(static_cast<int>(p.x) + around_x[k]),
                                     static_cast<std::uint32_t>(static_cast<int>(p.y) + around_y[k])});
                }
            }
            const double blob_area = count * pixel_area;
            if (MIN_DOT_AREA <= blob_area && blob_area <= MAX_DOT_AREA &&
                blob_elongation(count, sx, sy, sxx, syy, sxy) <= MAX_DOT_ELONGATION)
                ++dots;
        }
    }
    return at_most(fmt::format("{} round glowing dots on {:.2f} m² of char ({} ember px, min {}), per m²", dots, area, embers,
                               MIN_EMBERS),
                   static_cast<double>(dots) / area, MAX_DOTS_PER_M2);
}

CheckOutcome char_y_line(const SampleLooks& looks) {
    if (looks.kept.size() < MIN_CHAR_SAMPLES) return {true, fmt::format("{} char samples < {}", looks.kept.size(), MIN_CHAR_SAMPLES)};
    double sum = 0.0;
    for (const std::uint32_t i : looks.kept) sum += looks.luma[i];
    return within("char mean linear Y", sum / static_cast<double>(looks.kept.size()), MIN_CHAR_Y, MAX_CHAR_Y);
}

}  // namespace

bool warm_shot_draws(std::uint8_t phase, std::uint32_t counter, std::uint32_t lead) {
    return phase == 2 && std::uint64_t{counter} + lead >= WARM_COUNT && counter <= WARM_COUNT;
}

void add_warm_shot(engine::App& app) {
    app.add_systems(engine::Startup, engine::system("client::scenes::fire::clear_warm_shot", [](engine::World& w) {
                        const SceneRun& run = w.resource<SceneRun>();
                        if (run.capture_path.empty()) return;
                        std::error_code ignored;
                        std::filesystem::remove(warm_shot_path(run.capture_path), ignored);
                    }));
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::fire::warm_shot", [done = false](engine::World& w) mutable {
                        const FireClockSteps& steps = w.resource<FireClockSteps>();
                        const SceneRun& run = w.resource<SceneRun>();
                        if (done || steps.phase != 2 || steps.counter < WARM_COUNT ||
                            steps.counter == std::numeric_limits<std::uint32_t>::max() || run.capture_path.empty())
                            return;
                        done = true;
                        const std::filesystem::path path = warm_shot_path(run.capture_path);
                        engine::log::info("client::scenes::fire", "scene {}: warm shot {}", run.row ? run.row->name : "?", path.string());
                        app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
                    }).after("client::scenes::fire::fire_clock_step").before("client::scenes::app::run_scene_checks"));
}

std::vector<CharSample> char_samples(const FireCheckContext& ctx, std::span<const std::uint64_t> charred) {
    if (ctx.world == nullptr || ctx.width == 0) return {};
    WorldCells cells(*ctx.world);
    std::vector<BlockRayHit> hits;
    hits.reserve(charred.size());
    for (const std::uint64_t k : charred)
        hits.push_back(cells.solid_ray(ctx.camera.translation,
                                       view_ray(ctx, static_cast<std::uint32_t>(k % ctx.width), static_cast<std::uint32_t>(k / ctx.width)),
                                       RAY_LIMIT));
    return char_samples(ctx, charred, hits);
}

std::vector<CharSample> char_samples(const FireCheckContext& ctx, std::span<const std::uint64_t> charred,
                                     std::span<const BlockRayHit> hits, std::span<const glm::vec3> rays) {
    std::vector<CharSample> out;
    const auto planks = voxel_core::block_id_by_name("planks");
    if (ctx.world == nullptr || !planks || ctx.width == 0) return out;
    WorldCells cells(*ctx.world);
    const glm::vec3 eye = ctx.camera.translation;
    out.reserve(charred.size());
    // Neighbouring samples mostly lie on one block: whether the last one looked up is planks.
    bool looked = false, last_planks = false;
    glm::ivec3 last_cell(0);
    for (std::size_t i = 0; i < charred.size(); ++i) {
        const std::uint64_t k = charred[i];
        const BlockRayHit& hit = hits[i];
        if (hit.kind != BlockRayKind::Solid) continue;
        if (!looked || last_cell != hit.cell) looked = true, last_cell = hit.cell, last_planks = cells.at(hit.cell) == planks;
        if (!last_planks) continue;
        const glm::vec3 d =
            rays.empty() ? view_ray(ctx, static_cast<std::uint32_t>(k % ctx.width), static_cast<std::uint32_t>(k / ctx.width)) : rays[i];
        const float dist = glm::length(hit.point - eye);
        const float s = 1.0f / (static_cast<float>(ctx.height) / (2.0f * dist * scenes::kit::TAN_30));
        const double facing = std::fabs(static_cast<double>(glm::dot(glm::vec3(hit.face), d)));
        // Field by field into its place: a record put together on the stack and copied whole
        // waited on its own pieces' stores.
        CharSample& sample = out.emplace_back();
        sample.pixel = k;
        sample.area = 4.0 * static_cast<double>(s) * s / std::max(facing, 0.1);
        sample.point = hit.point;
        sample.cell = hit.cell;
        sample.normal = hit.face;
    }
    return out;
}

std::expected<LayerImage, std::string> load_layer_image(const std::filesystem::path& folder, std::string_view name,
                                                        std::uint32_t channels) {
    const std::filesystem::path path = folder / fmt::format("{}.jpg", name);
    const auto bytes = layer_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_layer_image(path, *bytes, channels);
}

std::expected<std::vector<double>, std::string> box_reduce_128(std::span<const double> values, std::size_t width) {
    return box_reduce_128_of(values.size(), width, [values](std::size_t i) { return values[i]; });
}

std::uint32_t layer_map_coord(float t) {
    // floor((t - floor t) * 128) in doubles is floor(128 t) mod 128: 128 t is exact in floats, and
    // below 2^24 so is its floor; at and past 2^24 (and for infinities and not-a-number) the
    // fraction is 0. Just under a whole number the doubles' difference may round up to 1 and
    // clamp to 127, which floor(128 t) mod 128 is there as well.
    if (!(std::fabs(t) < 16777216.0f)) return 0;
    const float x = t * static_cast<float>(LAYER_MAP_SIDE);
    const auto whole = static_cast<std::int32_t>(x);
    const std::int32_t floor = whole - static_cast<std::int32_t>(static_cast<float>(whole) > x);
    return static_cast<std::uint32_t>(floor) & (LAYER_MAP_SIDE - 1);
}

CharFaces char_faces(std::span<const CharSample> samples, std::span<const std::uint32_t> which) {
    CharFaces out;
    out.of.resize(which.size());
    if (which.empty()) return out;
    // The faces' cells mostly lie in a small box and their normals are unit steps (or zero): a
    // table over the box and the 27 normals numbers them.
    glm::ivec3 lo = samples[which[0]].cell, hi = lo;
    bool steps = true;
    for (const std::uint32_t i : which) {
        lo = glm::min(lo, samples[i].cell), hi = glm::max(hi, samples[i].cell);
        steps &= glm::all(glm::lessThanEqual(glm::abs(samples[i].normal), glm::ivec3(1)));
    }
    const glm::i64vec3 size = glm::i64vec3(hi) - glm::i64vec3(lo) + std::int64_t{1};
    constexpr std::int64_t TABLE_MAX = std::int64_t{1} << 16;
    if (steps && size.x * size.y * size.z <= TABLE_MAX / 27) {
        std::vector<std::uint32_t> number(static_cast<std::size_t>(size.x * size.y * size.z * 27), 0);
        for (std::size_t j = 0; j < which.size(); ++j) {
            const CharSample& s = samples[which[j]];
            const glm::i64vec3 c = glm::i64vec3(s.cell) - glm::i64vec3(lo), n = glm::i64vec3(s.normal) + std::int64_t{1};
            std::uint32_t& slot = number[static_cast<std::size_t>(((c.y * size.z + c.z) * size.x + c.x) * 27 + n.x + 3 * n.y + 9 * n.z)];
            if (slot == 0) slot = static_cast<std::uint32_t>(++out.count);
            out.of[j] = slot - 1;
        }
        return out;
    }
    // Any other faces: a list of those met, searched from the last one found.
    std::vector<std::uint32_t> first;
    std::size_t last = 0;
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return samples[a].cell == samples[b].cell && samples[a].normal == samples[b].normal; };
    for (std::size_t j = 0; j < which.size(); ++j) {
        if (first.empty() || !same(first[last], which[j])) {
            last = static_cast<std::size_t>(std::find_if(first.begin(), first.end(), [&](std::uint32_t f) { return same(f, which[j]); }) - first.begin());
            if (last == first.size()) first.push_back(which[j]);
        }
        out.of[j] = static_cast<std::uint32_t>(last);
    }
    out.count = first.size();
    return out;
}

double blob_elongation(double n, double sx, double sy, double sxx, double syy, double sxy) {
    const double mx = sx / n, my = sy / n;
    const double vx = sxx / n - mx * mx + 1.0 / 12.0, vy = syy / n - my * my + 1.0 / 12.0, cxy = sxy / n - mx * my;
    const double m = (vx + vy) / 2.0, d = std::sqrt(cxy * cxy + (vx - vy) / 2.0 * ((vx - vy) / 2.0));
    return std::sqrt((m + d) / (m - d));
}

void char_look_checks(const FireCheckContext& ctx, std::span<const std::uint64_t> charred, bool unburnt_available,
                      double unburnt_luma, CheckSink& sink, const std::filesystem::path& planks) {
    char_sample_look_checks(ctx, char_samples(ctx, charred), unburnt_available, unburnt_luma, sink, planks);
}

void char_sample_look_checks(const FireCheckContext& ctx, std::span<const CharSample> samples, bool unburnt_available,
                             double unburnt_luma, CheckSink& sink, const std::filesystem::path& planks) {
    const SampleLooks looks = sample_looks(ctx, samples);
    const double area = looks.area;
    report_check(sink, "E321 marks", marks_line(samples, looks, area, unburnt_available, unburnt_luma));
    const auto maps = planks_layer_maps(planks);
    const std::vector<std::uint32_t> keys = maps ? texel_keys(samples, *maps) : std::vector<std::uint32_t>{};
    report_check(sink, "E321 grain", maps ? grain_line(samples, looks, keys, *maps) : CheckOutcome{true, maps.error()});
    const CaptureLoad warm = load_capture(ctx, "fire-char-warm");
    if (const auto* image = std::get_if<renderer::image::Rgba8Image>(&warm)) {
        const std::vector<std::uint32_t> embers = embers_of(samples, image->pixels);
        report_check(sink, "E321 cavities", cavities_line(embers, keys, maps));
        report_check(sink, "E321 dots", dots_line(ctx, samples, area, image->pixels, embers.size()));
    } else {
        const CaptureLoad problem = ctx.capture_path && std::holds_alternative<CaptureMissing>(warm)
                                        ? CaptureLoad{CaptureFailed{std::get<CaptureMissing>(warm).reason}}
                                        : warm;
        report_capture_problem(sink, "E321 cavities", problem);
        report_capture_problem(sink, "E321 dots", problem);
    }
    report_check(sink, "E321 char Y", char_y_line(looks));
}

void char_look_checks(const FireCheckContext& ctx, std::span<const std::uint64_t> charred, bool unburnt_available,
                      double unburnt_luma, CheckSink& sink) {
    char_look_checks(ctx, charred, unburnt_available, unburnt_luma, sink, platform::asset_root() / "blocks" / "planks");
}

}  // namespace client::scene_harness
