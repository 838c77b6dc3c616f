#include "client/scene_harness/fire_embers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "client/scene_harness/fire_flicker.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {
using ember_detail::WidthDivider;

constexpr std::string_view SCENE = "fire-night-seq";
constexpr std::size_t NEAR_FLAME_ENTRIES = 2;  // grid entries about a flame that no spark is in
constexpr std::uint32_t SPARK_PIXELS = 13;       // a hot blob this large is no spark
constexpr float BOUNCE_HEIGHT = 0.3f;            // metres over the fire's ground
constexpr double MIN_SPARKS = 4.0;
constexpr double MIN_BOUNCE_FRAMES = 20.0;

// The vertical plane through the fire's centre facing the camera, and the fire's width on it.
struct FirePlane {
    glm::vec3 centre{0.0f}, right{1.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, -1.0f};
    float span_lo = 0.0f, span_hi = 0.0f;
    float ground = 0.0f;
};

FirePlane fire_plane(const FireCheckContext& ctx) {
    FirePlane plane;
    const glm::vec3 b = ctx.camera.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    const float k = 1.0f / std::sqrt(b.x * b.x + b.z * b.z);
    if (std::isfinite(k) && k > 0.0f) {
        plane.right = {b.z * k, 0.0f, -b.x * k};
        plane.forward = {-b.x * k, 0.0f, -b.z * k};
    }
    const std::vector<glm::ivec3> cells = ctx.world ? fire_cells(*ctx.world) : std::vector<glm::ivec3>{};
    if (cells.empty()) return plane;
    glm::ivec3 lo = cells.front(), hi = cells.front();
    for (const glm::ivec3 c : cells) {
        plane.centre += glm::vec3(c) + 0.5f;
        lo = glm::min(lo, c);
        hi = glm::max(hi, c);
    }
    plane.centre /= static_cast<float>(cells.size());
    plane.span_lo = std::numeric_limits<float>::infinity();
    plane.span_hi = -std::numeric_limits<float>::infinity();
    for (const int x : {lo.x, hi.x + 1})
        for (const int z : {lo.z, hi.z + 1}) {
            const float l = glm::dot(glm::vec3(static_cast<float>(x), plane.centre.y, static_cast<float>(z)) - plane.centre, plane.right);
            plane.span_lo = std::min(plane.span_lo, l);
            plane.span_hi = std::max(plane.span_hi, l);
        }
    plane.ground = static_cast<float>(cells.front().y);  // sorted by y first
    return plane;
}

// The pixel a spark's ray is taken through.
glm::uvec2 spark_pixel(const MaskBlob& spark) {
    const float cx = spark.sum_x / static_cast<float>(spark.count) + 0.5f;
    const float cy = spark.sum_y / static_cast<float>(spark.count) + 0.5f;
    return {cx > 0.0f ? static_cast<std::uint32_t>(cx) : 0u, cy > 0.0f ? static_cast<std::uint32_t>(cy) : 0u};
}

// A ray that meets the fire's plane low over the ground beside the fire's width.
bool ray_low_beside(const FireCheckContext& ctx, const FirePlane& plane, glm::vec3 d) {
    const float s = glm::dot(d, plane.forward);
    if (!(std::fabs(s) > 1e-6f)) return false;
    const float tau = glm::dot(plane.centre - ctx.camera.translation, plane.forward) / s;
    if (!(tau > 0.0f)) return false;
    const glm::vec3 p = ctx.camera.translation + tau * d;
    const float l = glm::dot(p - plane.centre, plane.right);
    return p.y <= plane.ground + BOUNCE_HEIGHT && (l < plane.span_lo || l > plane.span_hi);
}

// A spark whose ray meets the fire's plane low over the ground beside the fire's width.
bool low_beside(const FireCheckContext& ctx, const FirePlane& plane, const MaskBlob& spark) {
    const glm::uvec2 at = spark_pixel(spark);
    return ray_low_beside(ctx, plane, view_ray(ctx, at.x, at.y));
}

#if defined(__x86_64__)
bool rays_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sub_mul(__m256 a, __m256 b, __m256 c, __m256 d) {
    return _mm256_sub_ps(_mm256_mul_ps(a, b), _mm256_mul_ps(c, d));
}
// v + (u w + uu) 2, the rotation's last step.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 rotated(__m256 v, __m256 u, __m256 uu, __m256 w) {
    return _mm256_add_ps(v, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(u, w), uu), _mm256_set1_ps(2.0f)));
}

// view_ray of eight pixels at a time: camera_ray, the quaternion's rotation and normalize
// written out per component in their own order of operations, which IEEE lanes round alike.
[[gnu::target("avx2")]] void view_rays8(const FireCheckContext& ctx, const std::uint32_t* xs, const std::uint32_t* ys, glm::vec3* out) {
    const __m256 w = _mm256_set1_ps(static_cast<float>(ctx.width)), h = _mm256_set1_ps(static_cast<float>(ctx.height));
    const __m256 t = _mm256_set1_ps(scenes::kit::TAN_30), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const glm::quat q = ctx.camera.rotation;
    const __m256 qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qz = _mm256_set1_ps(q.z), qw = _mm256_set1_ps(q.w);
    // Pixel indices stay far below 2^31: the signed conversion is the unsigned one.
    const __m256 px = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs))), half);
    const __m256 py = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys))), half);
    const __m256 vx = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_mul_ps(two, px), w), one), t), w), h);
    const __m256 vy = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_div_ps(_mm256_mul_ps(two, py), h)), t);
    const __m256 vz = _mm256_set1_ps(-1.0f);
    const __m256 ux = sub_mul(qy, vz, vy, qz), uy = sub_mul(qz, vx, vz, qx), uz = sub_mul(qx, vy, vx, qy);
    const __m256 uux = sub_mul(qy, uz, uy, qz), uuy = sub_mul(qz, ux, uz, qx), uuz = sub_mul(qx, uy, ux, qy);
    const __m256 x = rotated(vx, ux, uux, qw), y = rotated(vy, uy, uuy, qw), z = rotated(vz, uz, uuz, qw);
    const __m256 len2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(len2));
    alignas(32) float ox[8], oy[8], oz[8];
    _mm256_store_ps(ox, _mm256_mul_ps(x, inv));
    _mm256_store_ps(oy, _mm256_mul_ps(y, inv));
    _mm256_store_ps(oz, _mm256_mul_ps(z, inv));
    for (int k = 0; k < 8; ++k) out[k] = glm::vec3(ox[k], oy[k], oz[k]);
}
#endif

// Whether any of a frame's sparks (at their ray pixels, in order) is low beside the fire; the
// rays are taken eight at a time, as one frame's sparks number in the hundreds.
bool any_low_beside(const FireCheckContext& ctx, const FirePlane& plane, std::vector<std::uint32_t>& xs, std::vector<std::uint32_t>& ys) {
    const std::size_t n = xs.size();
#if defined(__x86_64__)
    if (rays_avx2()) {
        xs.resize(n / 8 * 8 + 8, 0), ys.resize(n / 8 * 8 + 8, 0);
        glm::vec3 rays[8];
        for (std::size_t k = 0; k < n; k += 8) {
            view_rays8(ctx, xs.data() + k, ys.data() + k, rays);
            for (std::size_t i = k; i < std::min(n, k + 8); ++i)
                if (ray_low_beside(ctx, plane, rays[i - k])) return true;
        }
        return false;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (ray_low_beside(ctx, plane, view_ray(ctx, xs[i], ys[i]))) return true;
    return false;
}

EmberCounts plain_counts(const FireCheckContext& ctx, const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const SequencePlan& plan = *sequence.plan;
    const FirePlane plane = fire_plane(ctx);
    const std::uint32_t grid_w = (plan.width + 1) / 2;
    const std::size_t pixels = std::size_t{ctx.width} * ctx.height;
    const std::size_t grid_h = grid_w == 0 ? 0 : plan.flame_mask.size() / grid_w;
    const auto entry_of = [&](std::uint32_t k) { return std::size_t{k / plan.width / 2} * grid_w + (k % plan.width) / 2; };
    const std::vector<double> ref = flame_reference_luma(plan, reference);
    std::vector<std::size_t> flame_entry(ref.size());
    for (std::size_t j = 0; j < ref.size(); ++j) flame_entry[j] = entry_of(plan.flame_pixels[j]);
    std::vector<std::uint8_t> grid(plan.flame_mask.size(), 0), hot(pixels, 0), near_hot(pixels, 0);
    std::vector<std::size_t> seeds;
    const auto near_flame = [&](std::size_t e) {
        const std::size_t gx = e % grid_w, gy = e / grid_w;
        if (gy >= grid_h) return std::uint8_t{0};
        for (std::size_t y = gy < NEAR_FLAME_ENTRIES ? 0 : gy - NEAR_FLAME_ENTRIES; y <= std::min(gy + NEAR_FLAME_ENTRIES, grid_h - 1); ++y)
            for (std::size_t x = gx < NEAR_FLAME_ENTRIES ? 0 : gx - NEAR_FLAME_ENTRIES; x <= std::min<std::size_t>(gx + NEAR_FLAME_ENTRIES, grid_w - 1); ++x)
                if (grid[y * grid_w + x] != 0) return std::uint8_t{1};
        return std::uint8_t{0};
    };
    EmberCounts counts;
    for (const FrameSamples& frame : sequence.frames) {
        std::fill(grid.begin(), grid.end(), std::uint8_t{0});
        const std::size_t n = std::min(plan.flame_pixels.size(), frame.rgb.size() / 3);
        for (std::size_t j = 0; j < n && j < ref.size(); ++j) {
            const std::size_t e = flame_entry[j];
            const std::uint8_t* px = frame.rgb.data() + 3 * j;
            if (e < grid.size()) grid[e] |= static_cast<std::uint8_t>(flame_change_flag(px, fire_luma(px), ref[j]));
        }
        seeds.clear();
        for (const std::uint32_t k : frame.hot_pixels) {
            if (k >= pixels) continue;
            hot[k] = 1;
            near_hot[k] = near_flame(entry_of(k));
            seeds.push_back(k);
        }
        bool bounced = false;
        for (const MaskBlob& blob : mask_blobs(hot, ctx.width, seeds, near_hot)) {
            if (blob.count >= SPARK_PIXELS || blob.marked) continue;
            ++counts.sparks;
            if (!bounced && low_beside(ctx, plane, blob)) bounced = true;
        }
        if (bounced) ++counts.bounce_frames;
        for (const std::size_t k : seeds) hot[k] = near_hot[k] = 0;
    }
    return counts;
}

// One bit a pixel.
struct Bits {
    std::vector<std::uint64_t> words;
    explicit Bits(std::size_t n) : words((n + 63) / 64, 0) {}
    bool operator[](std::size_t k) const { return (words[k >> 6] >> (k & 63)) & 1u; }
    void set(std::size_t k) { words[k >> 6] |= std::uint64_t{1} << (k & 63); }
    void clear(std::size_t k) { words[k >> 6] &= ~(std::uint64_t{1} << (k & 63)); }
    // Bits begin to begin + count - 1 (count at most 57), the first lowest.
    std::uint64_t window(std::size_t begin, std::size_t count) const {
        const std::size_t w = begin >> 6, shift = begin & 63;
        std::uint64_t v = words[w] >> shift;
        if (shift + count > 64) v |= words[w + 1] << (64 - shift);
        return v & ((std::uint64_t{1} << count) - 1);
    }
};

// grow_blob over the bit sets, the stack keeping each pixel's column and row so that none is
// divided out of its index: the same pixels taken in the same order, so the same sums.
MaskBlob grow_spark(std::uint32_t seed, std::size_t width, const WidthDivider& by_width, std::size_t rows, std::size_t pixels, const Bits& hot,
                    Bits& seen, const Bits& marks, std::vector<glm::uvec2>& stack) {
    MaskBlob blob;
    seen.set(seed);
    const std::uint32_t seed_y = by_width(seed);
    stack.push_back({static_cast<std::uint32_t>(seed - seed_y * width), seed_y});
    while (!stack.empty()) {
        const std::size_t px = stack.back().x, py = stack.back().y;
        stack.pop_back();
        ++blob.count;
        if (marks[py * width + px]) blob.marked = true;
        blob.sum_x += static_cast<float>(px);
        blob.sum_y += static_cast<float>(py);
        const std::size_t x0 = px == 0 ? 0 : px - 1, x1 = std::min(px + 1, width - 1);
        for (std::size_t y = py == 0 ? 0 : py - 1; y <= std::min(py + 1, rows - 1); ++y) {
            const std::size_t row = y * width;
            if (row + x1 < pixels) {
                // The row's three neighbours at once, taken in ascending order as one by one:
                // over random sparks each test alone is a coin toss the branch predictor loses.
                for (std::uint64_t m = hot.window(row + x0, x1 - x0 + 1) & ~seen.window(row + x0, x1 - x0 + 1); m != 0; m &= m - 1) {
                    const std::size_t x = x0 + static_cast<std::size_t>(std::countr_zero(m));
                    seen.set(row + x);
                    stack.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
                }
                continue;
            }
            for (std::size_t x = x0; x <= x1; ++x) {
                const std::size_t q = row + x;
                if (q < pixels && hot[q] && !seen[q]) {
                    seen.set(q);
                    stack.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
                }
            }
        }
    }
    return blob;
}

EmberCounts fast_counts(const FireCheckContext& ctx, const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const SequencePlan& plan = *sequence.plan;
    const FirePlane plane = fire_plane(ctx);
    const std::uint32_t grid_w = (plan.width + 1) / 2;
    const std::size_t pixels = std::size_t{ctx.width} * ctx.height;
    const std::size_t entries = plan.flame_mask.size();
    const std::size_t grid_h = grid_w == 0 ? 0 : entries / grid_w;
    const WidthDivider by_width(plan.width), by_ctx_width(ctx.width);
    const auto entry_of = [&](std::uint32_t k) {
        const std::uint32_t ky = by_width(k);
        return std::size_t{ky / 2} * grid_w + (k - ky * plan.width) / 2;
    };
    // The same lumas as flame_reference_luma, sixteen gathered at a time where the processor can.
    const std::vector<double> ref = flicker_detail::reference_lumas(plan, reference);
    // Bit sets of the grid, small enough to stay in cache: the entries that hold flame pixels, and
    // for this frame the entries already asked about and their answers.
    Bits has(entries), asked(entries), answer(entries), near_asked(entries), near_answer(entries);
    std::vector<std::uint32_t> entry(ref.size()), by_entry;
    for (std::size_t j = 0; j < ref.size(); ++j) {
        entry[j] = static_cast<std::uint32_t>(std::min<std::size_t>(entry_of(plan.flame_pixels[j]), entries));
        if (entry[j] < entries) has.set(entry[j]);
    }
    // The flame pixels of each entry that holds any, in plan order, the entries numbered by their
    // rank among those: tables the size of the flame pixels, not of the grid.
    std::vector<std::uint32_t> rank(has.words.size() + 1, 0);
    for (std::size_t w = 0; w < has.words.size(); ++w) rank[w + 1] = rank[w] + static_cast<std::uint32_t>(std::popcount(has.words[w]));
    const auto rank_of = [&](std::size_t e) {
        return rank[e >> 6] + static_cast<std::uint32_t>(std::popcount(has.words[e >> 6] & ((std::uint64_t{1} << (e & 63)) - 1)));
    };
    std::vector<std::uint32_t> first(rank.back() + 1, 0);
    for (std::size_t j = 0; j < ref.size(); ++j)
        if (entry[j] < entries) entry[j] = rank_of(entry[j]), ++first[entry[j] + 1];
        else entry[j] = rank.back();
    for (std::size_t r = 0; r < rank.back(); ++r) first[r + 1] += first[r];
    by_entry.resize(first.back());
    {
        std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
        for (std::size_t j = 0; j < ref.size(); ++j)
            if (entry[j] < rank.back()) by_entry[at[entry[j]]++] = static_cast<std::uint32_t>(j);
    }
    std::vector<std::size_t> touched;  // entries asked about this frame
    const FrameSamples* frame = nullptr;
    std::size_t n = 0;
    // Only entries that hold flame pixels are asked about.
    const auto flame_at = [&](std::size_t e) {
        if (asked[e]) return answer[e];
        asked.set(e);
        touched.push_back(e);
        const std::uint32_t r = rank_of(e);
        for (std::uint32_t i = first[r]; i < first[r + 1]; ++i) {
            const std::uint32_t j = by_entry[i];
            if (j >= n) continue;
            const std::uint8_t* px = frame->rgb.data() + 3 * std::size_t{j};
            if (flame_change_flag(px, fire_luma(px), ref[j]) != 0) {
                answer.set(e);
                return true;
            }
        }
        return false;
    };
    // Whether a set entry lies within two of entry (gx, gy), asked once an entry a frame; only
    // entries that hold flame pixels are asked about.
    // The entries within two columns and two rows of one that holds flame pixels, made once for
    // the sequence: a hot pixel's entry outside it is near no flame in any frame, without a look at
    // its neighbours. Taken along the grid's flat order, so it also holds some entries across a row
    // end from one, which are then asked as before.
    Bits maybe_near(entries);
    {
        const std::size_t words = has.words.size();
        std::vector<std::uint64_t> along(words);
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t x = has.words[w], prev = w > 0 ? has.words[w - 1] : 0, next = w + 1 < words ? has.words[w + 1] : 0;
            along[w] = x | x << 1 | x << 2 | x >> 1 | x >> 2 | prev >> 63 | prev >> 62 | next << 63 | next << 62;
        }
        // The 64 bits of `along` from flat index `at` on, none outside the grid.
        const auto word_from = [&](std::ptrdiff_t at) {
            const std::ptrdiff_t q = at >= 0 ? at / 64 : -((-at + 63) / 64), r = at - q * 64;
            const auto word = [&](std::ptrdiff_t i) { return i >= 0 && i < static_cast<std::ptrdiff_t>(words) ? along[static_cast<std::size_t>(i)] : 0; };
            return r == 0 ? word(q) : word(q) >> r | word(q + 1) << (64 - r);
        };
        const auto row = static_cast<std::ptrdiff_t>(grid_w);
        for (std::size_t w = 0; w < words; ++w) {
            const auto at = static_cast<std::ptrdiff_t>(64 * w);
            for (std::ptrdiff_t d = -static_cast<std::ptrdiff_t>(NEAR_FLAME_ENTRIES); d <= static_cast<std::ptrdiff_t>(NEAR_FLAME_ENTRIES); ++d)
                maybe_near.words[w] |= word_from(at + d * row);
        }
    }
    const auto near_flame = [&](std::size_t gx, std::size_t gy) {
        if (gy >= grid_h) return false;
        const std::size_t e = gy * grid_w + gx;
        if (!maybe_near[e]) return false;
        if (near_asked[e]) return near_answer[e];
        near_asked.set(e);
        touched.push_back(e);
        const std::size_t x0 = gx < NEAR_FLAME_ENTRIES ? 0 : gx - NEAR_FLAME_ENTRIES;
        const std::size_t x1 = std::min<std::size_t>(gx + NEAR_FLAME_ENTRIES, grid_w - 1);
        for (std::size_t y = gy < NEAR_FLAME_ENTRIES ? 0 : gy - NEAR_FLAME_ENTRIES; y <= std::min(gy + NEAR_FLAME_ENTRIES, grid_h - 1); ++y)
            for (std::uint64_t m = has.window(y * grid_w + x0, x1 - x0 + 1); m != 0; m &= m - 1)
                if (flame_at(y * grid_w + x0 + static_cast<std::size_t>(std::countr_zero(m)))) {
                    near_answer.set(e);
                    return true;
                }
        return false;
    };
    Bits hot(pixels), near_hot(pixels), seen(pixels);
    std::vector<std::size_t> seeds;
    std::vector<glm::uvec2> stack;
    std::vector<std::uint32_t> spark_x, spark_y;
    const std::size_t w = ctx.width;
    const std::size_t rows = w == 0 ? 0 : (pixels + w - 1) / w;
    EmberCounts counts;
    for (const FrameSamples& f : sequence.frames) {
        frame = &f;
        n = std::min({plan.flame_pixels.size(), f.rgb.size() / 3, ref.size()});
        // Only the words of the entries last frame asked about are cleared, not the whole sets.
        for (const std::size_t e : touched) {
            asked.words[e >> 6] = answer.words[e >> 6] = 0;
            near_asked.words[e >> 6] = near_answer.words[e >> 6] = 0;
        }
        touched.clear();
        seeds.clear();
        for (const std::uint32_t k : f.hot_pixels) {
            if (k >= pixels) continue;
            hot.set(k);
            // One division for the pixel's entry (a few a pixel cost more than the rest of it).
            const std::uint32_t ky = by_width(k), kx = k - ky * plan.width;
            if (near_flame(kx / 2, ky / 2)) near_hot.set(k);
            seeds.push_back(k);
        }
        // The blobs as mask_blobs grows them: seeds in order, the same stack order, the same sums.
        spark_x.clear(), spark_y.clear();
        for (const std::size_t seed : seeds) {
            if (!hot[seed] || seen[seed]) continue;
            const MaskBlob blob = grow_spark(static_cast<std::uint32_t>(seed), w, by_ctx_width, rows, pixels, hot, seen, near_hot, stack);
            if (blob.count >= SPARK_PIXELS || blob.marked) continue;
            ++counts.sparks;
            const glm::uvec2 at = spark_pixel(blob);
            spark_x.push_back(at.x), spark_y.push_back(at.y);
        }
        if (any_low_beside(ctx, plane, spark_x, spark_y)) ++counts.bounce_frames;
        for (const std::size_t k : seeds) hot.clear(k), near_hot.clear(k), seen.clear(k);
    }
    return counts;
}

}  // namespace

bool owns_ember_scene(std::string_view scene) { return scene == SCENE; }

std::vector<glm::vec3> spark_rays(const FireCheckContext& ctx, std::span<const std::uint32_t> xs, std::span<const std::uint32_t> ys) {
    const std::size_t n = std::min(xs.size(), ys.size());
    std::vector<glm::vec3> rays(n);
#if defined(__x86_64__)
    if (rays_avx2()) {
        std::vector<std::uint32_t> x(n / 8 * 8 + 8, 0), y(n / 8 * 8 + 8, 0);
        std::copy(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n), x.begin());
        std::copy(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
        glm::vec3 eight[8];
        for (std::size_t k = 0; k < n; k += 8) {
            view_rays8(ctx, x.data() + k, y.data() + k, eight);
            std::copy(eight, eight + std::min<std::size_t>(8, n - k), rays.begin() + static_cast<std::ptrdiff_t>(k));
        }
        return rays;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) rays[k] = view_ray(ctx, xs[k], ys[k]);
    return rays;
}

EmberCounts ember_counts(const FireCheckContext& ctx, const FireSequence& sequence, std::span<const std::uint8_t> reference,
                         EmberPath path) {
    return path == EmberPath::Plain ? plain_counts(ctx, sequence, reference) : fast_counts(ctx, sequence, reference);
}

void ember_lines(const FireCheckContext& ctx, CheckSink& sink, const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const auto [sparks, bounce_frames] = ember_counts(ctx, sequence, reference);
    const double mean = static_cast<double>(sparks) / static_cast<double>(std::max<std::size_t>(sequence.frames.size(), 1));
    report_check(sink, "E249 blobs", at_least("mean ember blobs per frame", mean, MIN_SPARKS));
    report_check(sink, "E249 bounce",
                 at_least(fmt::format("frames with an ember within {} m over the grass", BOUNCE_HEIGHT), static_cast<double>(bounce_frames),
                          MIN_BOUNCE_FRAMES));
}

void ember_checks(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E249 embers";
    if (ctx.scene != SCENE) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, LABEL, {true, sequence.error()});
        return;
    }
    if (skipped_in_arm(ctx, sink, LABEL, "firefx")) return;
    const CaptureLoad arm = load_capture(ctx, SCENE, "firefx");
    const auto* reference = loaded(arm);
    if (reference == nullptr) {
        report_capture_problem(sink, LABEL, arm);
        return;
    }
    ember_lines(ctx, sink, **sequence, reference->pixels);
}

}  // namespace client::scene_harness
