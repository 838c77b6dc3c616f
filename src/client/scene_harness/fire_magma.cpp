#include "client/scene_harness/fire_magma.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>


#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "magma-pool-2s";
// The same view 2 s earlier.
constexpr std::string_view EARLIER = "magma-pool";
constexpr std::string_view MAGMA_LABEL = "E255 magma";
constexpr float RAY_LIMIT = 96.0f;
constexpr double MIN_CHURN = 6.0;
// A low quality run draws a calmer surface.
constexpr double MIN_CHURN_LOW = 3.0;
constexpr double CRUST_OF_P90 = 0.35;
constexpr double MIN_CRUST = 0.15, MAX_CRUST = 0.5;
constexpr double BUBBLE_CHANGE = 30.0 / 255.0;
// A bigger bright patch is a glow, not a bubble.
constexpr std::uint32_t MAX_BUBBLE_PIXELS = 40;
constexpr double MIN_BUBBLES = 3.0;
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

// fire_luma's weighted sum is exact in double: each weight is a float whose last bit is at most
// 2^-27, so every product and sum is a multiple of 2^-27 below 2^8, and the sum comes out the same
// in any order. Its quotient by 255 is fire_luma itself, and two sums compare as the lumas they
// round to (no two lie close enough to round across a bound) except where a difference is the
// bound itself. The products come from tables, as do the crust line's weighted linear channels
// (the same products `lin[v] * W` rounded once, added in the same order).
struct ChannelTables {
    std::array<double, 256> r{}, g{}, b{}, lin_r{}, lin_g{}, lin_b{};
    ChannelTables() {
        const auto& lin = srgb_linear_table();
        for (std::size_t v = 0; v < 256; ++v) {
            const double d = static_cast<double>(v);
            r[v] = d * WR, g[v] = d * WG, b[v] = d * WB;
            lin_r[v] = lin[v] * WR, lin_g[v] = lin[v] * WG, lin_b[v] = lin[v] * WB;
        }
    }
};
const ChannelTables& channel_tables() {
    static const ChannelTables tables;
    return tables;
}
double luma_sum(const ChannelTables& t, const std::uint8_t* px) { return t.r[px[0]] + t.g[px[1]] + t.b[px[2]]; }

// Whether a pixel belongs to a bubble, from its sums in `first` (fire effects on) and `second`
// (off): bright in the first and changed between them. Without branches but for the rare change
// of exactly the bound, which is decided on the lumas as rounded.
bool bubble_of(double first, double second) {
    const double change = std::fabs(first - second);
    if (change == 30.0) [[unlikely]]
        return first >= 180.0 && std::fabs(first / 255.0 - second / 255.0) >= BUBBLE_CHANGE;
    return (first >= 180.0) & (change > 30.0);
}

// The linear lumas of the crust line fall in this many equal buckets over [0, 1] (the top one
// holding 1 and the little above it the float weights add up to): the 90th percentile is
// selected among its bucket's values only.
constexpr std::size_t CRUST_BUCKETS = 4096;
// Through a 32-bit conversion: the lumas lie in [0, 1] and little above, and the unsigned 64-bit
// one branches.
std::size_t crust_bucket(double v) {
    return static_cast<std::size_t>(std::min(static_cast<std::int32_t>(v * static_cast<double>(CRUST_BUCKETS)), std::int32_t{CRUST_BUCKETS}));
}

// What one pass over the magma pixels of the four captures gathers for the three lines.
struct MagmaPass {
    double churn_sum = 0.0;
    // The main capture's linear luma of each of the `count` pixels, in the list's order. This and
    // the seeds are written whole, so they are not cleared first.
    std::size_t count = 0;
    std::unique_ptr<double[]> linear;
    std::vector<std::uint32_t> buckets = std::vector<std::uint32_t>(CRUST_BUCKETS + 1, 0);
    // Each pair's bubble pixels among the list, in its order: the seeds a blob can start from.
    std::array<std::unique_ptr<std::size_t[]>, 2> seed_store;
    std::array<std::size_t, 2> seed_count{};
    std::span<const double> values() const { return {linear.get(), count}; }
    std::span<const std::size_t> seeds(int pair) const { return {seed_store[pair].get(), seed_count[pair]}; }
    // The rows a bubble is grown in: those of the magma and MAX_BUBBLE_PIXELS more above and
    // below, within the image. Per pair a state a pixel of them, the magma's judged.
    std::size_t row0 = 0, row1 = 0;
    std::array<std::vector<std::uint8_t>, 2> states;
};
enum : std::uint8_t { UNJUDGED, PLAIN, BUBBLE, TAKEN };

// The one walk over the magma pixels (ascending) of the four captures, each read once: the running
// sum of the churn line, each pixel's linear luma for the crust line with its bucket counted (in
// two tables by turns, so that neighbours in one bucket do not wait on each other's counts), and
// each pair's states of the pixels within the rows (`base` on, `band` of them) with its seeds.
struct Sweep {
    const ChannelTables& t;
    std::span<const std::size_t> magma;
    std::size_t n, base, band;
    const std::uint8_t *main, *main_off, *earlier, *earlier_off;
    double* linear;
    std::uint32_t* buckets[2];
    std::uint8_t* states[2];
    std::size_t* seeds[2];
    std::size_t kept[2] = {0, 0};
    double sum = 0.0;

    void count_linear(std::size_t i, double v) {
        linear[i] = v;
        ++buckets[i & 1][crust_bucket(v)];
    }
    void take(std::size_t k, bool first, bool second) {
        states[0][k - base] = static_cast<std::uint8_t>(PLAIN + first);
        states[1][k - base] = static_cast<std::uint8_t>(PLAIN + second);
        seeds[0][kept[0]] = k, kept[0] += first;
        seeds[1][kept[1]] = k, kept[1] += second;
    }
    bool in_band(std::size_t k) const { return k < n && k - base < band; }
    void one(std::size_t i) {
        const std::size_t k = magma[i];
        const std::uint8_t* m = main + 4 * k;
        const double main_sum = luma_sum(t, m), earlier_sum = luma_sum(t, earlier + 4 * k);
        sum += std::fabs(main_sum / 255.0 - earlier_sum / 255.0);
        count_linear(i, t.lin_r[m[0]] + t.lin_g[m[1]] + t.lin_b[m[2]]);
        // A seed outside the image never starts a blob.
        if (!in_band(k)) [[unlikely]]
            return;
        take(k, bubble_of(main_sum, luma_sum(t, main_off + 4 * k)), bubble_of(earlier_sum, luma_sum(t, earlier_off + 4 * k)));
    }
};

// A function of its own: inlined, the running sum was kept in memory.
[[gnu::noinline]] void sweep_from(Sweep& sweep, std::size_t i) {
    for (; i < sweep.magma.size(); ++i) sweep.one(i);
}

#if defined(__x86_64__)
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The weighted sums of four pixels of a capture from their words, exact as the scalar ones.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d luma_sums_four(__m128i px) {
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m256d r = _mm256_cvtepi32_pd(_mm_and_si128(px, byte));
    const __m256d g = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(px, 8), byte));
    const __m256d b = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(px, 16), byte));
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(WR)), _mm256_mul_pd(g, _mm256_set1_pd(WG))),
                         _mm256_mul_pd(b, _mm256_set1_pd(WB)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i words_four(const std::uint8_t* frame, const std::size_t* k) {
    const auto word = [&](int lane) {
        std::int32_t v;
        std::memcpy(&v, frame + 4 * k[lane], 4);
        return v;
    };
    // Loaded one by one: a gather is slower here.
    return _mm_setr_epi32(word(0), word(1), word(2), word(3));
}
// bubble_of of four pixels, a bit each; `tie` set where a lane's change is exactly the bound.
[[gnu::target("avx2"), gnu::always_inline]] inline int bubbles_four(__m256d first, __m256d second, bool& tie) {
    const __m256d change = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(first, second));
    tie |= _mm256_movemask_pd(_mm256_cmp_pd(change, _mm256_set1_pd(30.0), _CMP_EQ_OQ)) != 0;
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(first, _mm256_set1_pd(180.0), _CMP_GE_OQ),
                                            _mm256_cmp_pd(change, _mm256_set1_pd(30.0), _CMP_GT_OQ)));
}

// The sweep four pixels at a time, lane by lane the scalar operations and the sum taken in the
// list's order; a four with a pixel outside the rows or a change of exactly the bound goes
// through the scalar step.
[[gnu::target("avx2"), gnu::noinline]] std::size_t sweep_fours(Sweep& sweep) {
    // The running sum, counts and outputs in locals: through the sweep's fields every store could
    // have changed them.
    const std::size_t size = sweep.magma.size(), base = sweep.base;
    const std::size_t* const magma = sweep.magma.data();
    const ChannelTables& t = sweep.t;
    double* __restrict const linear = sweep.linear;
    std::uint32_t *__restrict const even_buckets = sweep.buckets[0], *__restrict const odd_buckets = sweep.buckets[1];
    std::uint8_t *__restrict const first_states = sweep.states[0], *__restrict const second_states = sweep.states[1];
    std::size_t *__restrict const first_seeds = sweep.seeds[0], *__restrict const second_seeds = sweep.seeds[1];
    double sum = sweep.sum;
    std::size_t kept0 = sweep.kept[0], kept1 = sweep.kept[1];
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const std::size_t* at = magma + i;
        bool odd = !sweep.in_band(at[0]) || !sweep.in_band(at[1]) || !sweep.in_band(at[2]) || !sweep.in_band(at[3]);
        const __m128i main_px = words_four(sweep.main, at), earlier_px = words_four(sweep.earlier, at);
        const __m256d main_sum = luma_sums_four(main_px), earlier_sum = luma_sums_four(earlier_px);
        const int first = bubbles_four(main_sum, luma_sums_four(words_four(sweep.main_off, at)), odd);
        const int second = bubbles_four(earlier_sum, luma_sums_four(words_four(sweep.earlier_off, at)), odd);
        if (odd) [[unlikely]] {
            sweep.sum = sum, sweep.kept[0] = kept0, sweep.kept[1] = kept1;
            for (std::size_t j = i; j < i + 4; ++j) sweep.one(j);
            sum = sweep.sum, kept0 = sweep.kept[0], kept1 = sweep.kept[1];
            continue;
        }
        const __m256d d255 = _mm256_set1_pd(255.0);
        const __m256d terms = _mm256_andnot_pd(_mm256_set1_pd(-0.0),
                                               _mm256_sub_pd(_mm256_div_pd(main_sum, d255), _mm256_div_pd(earlier_sum, d255)));
        const __m128d low = _mm256_castpd256_pd128(terms), high = _mm256_extractf128_pd(terms, 1);
        sum += _mm_cvtsd_f64(low);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
        sum += _mm_cvtsd_f64(high);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
        alignas(16) std::uint32_t words[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), main_px);
        for (int lane = 0; lane < 4; ++lane) {
            const std::uint32_t px = words[lane];
            const double v = t.lin_r[px & 0xff] + t.lin_g[px >> 8 & 0xff] + t.lin_b[px >> 16 & 0xff];
            linear[i + static_cast<std::size_t>(lane)] = v;
            ++(lane % 2 == 0 ? even_buckets : odd_buckets)[crust_bucket(v)];
            const std::size_t k = at[lane];
            const bool a = (first >> lane & 1) != 0, b = (second >> lane & 1) != 0;
            first_states[k - base] = static_cast<std::uint8_t>(PLAIN + a);
            second_states[k - base] = static_cast<std::uint8_t>(PLAIN + b);
            first_seeds[kept0] = k, kept0 += a;
            second_seeds[kept1] = k, kept1 += b;
        }
    }
    sweep.sum = sum, sweep.kept[0] = kept0, sweep.kept[1] = kept1;
    return i;
}
#endif

MagmaPass magma_pass(const FireCheckContext& ctx, std::span<const std::size_t> magma, std::span<const std::uint8_t> earlier,
                     std::span<const std::uint8_t> main_off, std::span<const std::uint8_t> earlier_off) {
    const std::size_t w = ctx.width, h = ctx.height, n = w * h;
    MagmaPass pass;
    if (magma.empty()) return pass;
    // The rows of the list's first and last pixel, and MAX_BUBBLE_PIXELS more each way.
    const std::size_t top = std::min(magma.front(), n - 1) / w, bottom = std::min(magma.back(), n - 1) / w;
    pass.row0 = top > MAX_BUBBLE_PIXELS ? top - MAX_BUBBLE_PIXELS : 0;
    pass.row1 = std::min(std::max(bottom, top) + MAX_BUBBLE_PIXELS, h - 1);
    const std::size_t band = (pass.row1 - pass.row0 + 1) * w;
    // Three bytes more for the word reads at the band's last pixel.
    for (auto& states : pass.states) states.assign(band + 3, UNJUDGED);
    // Every pixel written, the bubbles kept: one slot more than they need takes the others.
    for (auto& seeds : pass.seed_store) seeds.reset(new std::size_t[magma.size() + 1]);
    pass.count = magma.size();
    pass.linear.reset(new double[magma.size()]);
    std::vector<std::uint32_t> odd(CRUST_BUCKETS + 1, 0);
    Sweep sweep{channel_tables(), magma, n, pass.row0 * w, band, ctx.pixels.data(), main_off.data(), earlier.data(), earlier_off.data(),
                pass.linear.get(), {pass.buckets.data(), odd.data()}, {pass.states[0].data(), pass.states[1].data()},
                {pass.seed_store[0].get(), pass.seed_store[1].get()}};
    std::size_t from = 0;
#if defined(__x86_64__)
    if (has_avx2()) from = sweep_fours(sweep);
#endif
    sweep_from(sweep, from);
    pass.churn_sum = sweep.sum;
    for (std::size_t b = 0; b <= CRUST_BUCKETS; ++b) pass.buckets[b] += odd[b];
    pass.seed_count = {sweep.kept[0], sweep.kept[1]};
    return pass;
}

CheckOutcome churn_line(const FireCheckContext& ctx, const MagmaPass& pass) {
    const double bound = ctx.switches[3] != 0 ? MIN_CHURN_LOW : MIN_CHURN;
    return at_least("magma mean abs luma diff over 2 s /255", 255.0 * pass.churn_sum / static_cast<double>(pass.count),
                    bound);
}

CheckOutcome crust_line(const MagmaPass& pass) {
    const std::span<const double> values = pass.values();
    // The value `percentile` gives: its rank's bucket found from the counts, then the value
    // selected among that bucket's. A third of a bucket's width at most, the threshold's bucket
    // is one of those that 0.35 of the rank bucket's ends fall in: the values below them are
    // counted already, only theirs are compared, and one walk over the values gathers both.
    const std::size_t last = values.size() - 1;
    const std::size_t at = std::min(static_cast<std::size_t>(std::round(static_cast<double>(last) * 0.9)), last);
    std::size_t below = 0, bucket = 0;
    while (below + pass.buckets[bucket] <= at) below += pass.buckets[bucket++];
    const double width = 1.0 / static_cast<double>(CRUST_BUCKETS);
    const std::size_t near0 = crust_bucket(CRUST_OF_P90 * (static_cast<double>(bucket) * width));
    const std::size_t near1 = bucket < CRUST_BUCKETS ? crust_bucket(CRUST_OF_P90 * (static_cast<double>(bucket + 1) * width)) : CRUST_BUCKETS;
    std::size_t near_count = 0, crust = 0;
    for (std::size_t b = near0; b <= near1; ++b) near_count += pass.buckets[b];
    for (std::size_t b = 0; b < near0; ++b) crust += pass.buckets[b];
    // Every value written, each list's kept: one slot more than they need takes the others.
    std::vector<double> in_bucket(pass.buckets[bucket] + 1), near(near_count + 1);
    std::size_t j = 0, m = 0;
    for (const double v : values) {
        const std::size_t b = crust_bucket(v);
        in_bucket[j] = v, j += b == bucket;
        near[m] = v, m += b >= near0 && b <= near1;
    }
    in_bucket.pop_back(), near.pop_back();
    const auto nth = in_bucket.begin() + static_cast<std::ptrdiff_t>(at - below);
    std::nth_element(in_bucket.begin(), nth, in_bucket.end());
    const double threshold = CRUST_OF_P90 * *nth;
    crust += static_cast<std::size_t>(std::count_if(near.begin(), near.end(), [&](double v) { return v <= threshold; }));
    return within("crust share of the magma", static_cast<double>(crust) / static_cast<double>(values.size()), MIN_CRUST,
                  MAX_CRUST);
}

// The small bright blobs that start on the magma, where `first` is bright and `second` differs
// from it: the blobs of `mask_blobs` over the whole image's bubble mask with the magma as seeds.
// A blob grows over such pixels off the magma too, but one that reaches more than
// MAX_BUBBLE_PIXELS rows above or below the magma has more pixels than a bubble: the blobs are
// grown only within those rows, and one that would leave them is not counted. A pixel is judged
// only when a seed or a growing blob reaches it.
// Bit 7 of each byte of `v` set where the byte is not zero, exactly.
constexpr std::uint32_t nonzero_bytes(std::uint32_t v) { return (((v & 0x7f7f7f7fu) + 0x7f7f7f7fu) | v) & 0x80808080u; }

std::size_t bubble_count(const FireCheckContext& ctx, MagmaPass& pass, int pair, std::span<const std::uint8_t> first,
                         std::span<const std::uint8_t> second) {
    const std::size_t w = ctx.width, h = ctx.height;
    const std::span<const std::size_t> seeds = pass.seeds(pair);
    if (seeds.empty()) return 0;
    const std::size_t row0 = pass.row0, row1 = pass.row1;
    // The states by pixel: the band's first state stands for the pixel row0 * w.
    std::uint8_t* const state = pass.states[pair].data();
    const std::size_t base = row0 * w;
    const ChannelTables& t = channel_tables();
    const auto judge = [&](std::size_t k) { return bubble_of(luma_sum(t, first.data() + 4 * k), luma_sum(t, second.data() + 4 * k)); };
    // Takes a pixel of the rows into the blob when it is a bubble pixel; judged on first meeting.
    const auto reach = [&](std::size_t q, std::uint64_t at, std::uint64_t* stack, std::size_t& top) {
        std::uint8_t s = state[q - base];
        if (s == UNJUDGED) [[unlikely]]
            s = judge(q) ? BUBBLE : PLAIN;
        const bool is = s == BUBBLE;
        stack[top] = at;
        top += is;
        state[q - base] = static_cast<std::uint8_t>(s | is);  // BUBBLE | 1 is TAKEN
    };
    // The blob's pixels to look around, as y << 32 | x: no division to find a pixel's place. Room
    // for eight more is made before each look.
    std::vector<std::uint64_t> stack(64);
    constexpr std::uint64_t ROW = std::uint64_t{1} << 32;
    const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(w);
    const std::ptrdiff_t around[8] = {-sw - 1, -sw, -sw + 1, -1, 1, sw - 1, sw, sw + 1};
    const std::uint64_t around_at[8] = {0 - ROW - 1, 0 - ROW, 0 - ROW + 1, std::uint64_t(0) - 1, 1, ROW - 1, ROW, ROW + 1};
    std::size_t count = 0, seed_row = seeds.front() / w;
    for (const std::size_t seed : seeds) {
        while (seed >= (seed_row + 1) * w) ++seed_row;  // the seeds ascend
        if (state[seed - base] != BUBBLE) continue;
        state[seed - base] = TAKEN;
        std::size_t top = 0;
        stack[top++] = seed_row << 32 | (seed - seed_row * w);
        std::size_t pixels = 0;
        bool left_rows = false;
        while (top > 0) {
            const std::uint64_t at = stack[--top];
            ++pixels;
            if (stack.size() < top + 8) stack.resize(2 * stack.size());
            std::uint64_t* const room = stack.data();
            const std::size_t px = at & 0xffffffffu, py = at >> 32, p = py * w + px;
            if (px > 0 && px + 1 < w && py > row0 && py < row1) {
                // Clear of the image's sides and the rows' ends: the eight neighbours as they lie,
                // the three rows' states read as words. With every one of them judged, only the
                // bubble pixels among them are visited.
                std::uint32_t unjudged = 0, bubbles[3];
                for (int r = 0; r < 3; ++r) {
                    std::uint32_t word;
                    std::memcpy(&word, state + (p - base + static_cast<std::size_t>(r - 1) * w - 1), 4);
                    const std::uint32_t keep = r == 1 ? 0x00800080u : 0x00808080u;
                    unjudged |= ~nonzero_bytes(word) & keep;
                    bubbles[r] = ~nonzero_bytes(word ^ 0x02020202u) & keep;
                }
                if (unjudged == 0) [[likely]] {
                    for (int r = 0; r < 3; ++r)
                        for (std::uint32_t m = bubbles[r]; m != 0; m &= m - 1) {
                            const std::size_t dx = static_cast<std::size_t>(std::countr_zero(m) / 8) - 1;
                            state[p - base + static_cast<std::size_t>(r - 1) * w + dx] = TAKEN;
                            room[top++] = at + static_cast<std::uint64_t>(r - 1) * ROW + dx;
                        }
                    continue;
                }
                for (int d = 0; d < 8; ++d) reach(p + static_cast<std::size_t>(around[d]), at + around_at[d], room, top);
                continue;
            }
            const std::size_t x0 = px == 0 ? 0 : px - 1, x1 = std::min(px + 1, w - 1);
            for (std::size_t y = py == 0 ? 0 : py - 1; y <= std::min(py + 1, h - 1); ++y) {
                if (y < row0 || y > row1) {
                    for (std::size_t x = x0; x <= x1 && !left_rows; ++x) left_rows = judge(y * w + x);
                    continue;
                }
                for (std::size_t x = x0; x <= x1; ++x) reach(y * w + x, std::uint64_t{y} << 32 | x, room, top);
            }
        }
        if (pixels <= MAX_BUBBLE_PIXELS && !left_rows) ++count;
    }
    return count;
}

using Box = std::pair<glm::vec3, glm::vec3>;

// The world's magma cells: their box (min corner, max corner), when that is not too big a byte per
// cell of it, so that a ray's hit is told magma or not without a chunk lookup, and the boxes a ray
// must pass through to end on magma.
struct MagmaCells {
    Box box;
    glm::ivec3 lo{0}, size{0};
    std::vector<std::uint8_t> cells;  // x fastest, then y, then z; empty when the box is too big
    // A walk that ends on magma last crossed from a cell that is not solid into the magma cell:
    // through a face of it towards a cell that is not solid or not loaded. Those faces, each
    // plane's as one flat box over them; the whole box where they lie in too many planes or the
    // cells are too many to look around.
    std::vector<Box> faces;
};

// Calls `take(cell)` for each cell of the chunk that holds `id`: the packed indices compared with
// its palette index a word at a time, each index's lane told zero or not without a carry out of it.
template <class Take>
void cells_holding(const voxel_core::Chunk& chunk, voxel_core::BlockId id, Take&& take) {
    const auto& palette = chunk.palette();
    const std::uint32_t bits = chunk.bits();
    if (bits == 0) {
        if (palette.front() == id)
            for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) take(cell);
        return;
    }
    const std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << bits) - 1);
    const std::uint64_t high = ones << (bits - 1), low = high - ones;
    const std::uint32_t per_word = 64 / bits;
    const std::vector<std::uint64_t>& words = chunk.words();
    for (std::size_t slot = 0; slot < palette.size(); ++slot) {
        if (palette[slot] != id) continue;
        const std::uint64_t pattern = ones * slot;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::uint64_t x = words[i] ^ pattern;
            for (std::uint64_t same = ~((((x & low) + low) | x) & high) & high; same != 0; same &= same - 1)
                take(static_cast<std::uint32_t>(i) * per_word + static_cast<std::uint32_t>(std::countr_zero(same)) / bits);
        }
    }
}

constexpr std::size_t MAX_FACE_CELLS = std::size_t{1} << 16;
constexpr std::size_t MAX_FACE_PLANES = 8;

std::optional<MagmaCells> magma_cells(const game::mirror::ClientWorld& world) {
    std::vector<glm::ivec3> found;
    for (const auto& [pos, chunk] : world.chunks) {
        if (!chunk) continue;
        const auto& palette = chunk->palette();
        if (std::find(palette.begin(), palette.end(), voxel_core::blocks::MAGMA) == palette.end()) continue;
        cells_holding(*chunk, voxel_core::blocks::MAGMA, [&](std::uint32_t cell) {
            const voxel_core::BlockPos b = voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(cell));
            found.emplace_back(b.x, b.y, b.z);
        });
    }
    if (found.empty()) return std::nullopt;
    MagmaCells out;
    glm::ivec3 hi = found.front();
    out.lo = found.front();
    for (const glm::ivec3& c : found) out.lo = glm::min(out.lo, c), hi = glm::max(hi, c);
    out.box = {glm::vec3(out.lo), glm::vec3(hi) + 1.0f};
    out.faces = {out.box};
    const std::int64_t sx = std::int64_t{hi.x} - out.lo.x + 1, sy = std::int64_t{hi.y} - out.lo.y + 1, sz = std::int64_t{hi.z} - out.lo.z + 1;
    constexpr std::int64_t MAX_CELLS = std::int64_t{1} << 24;
    if (sx * sy * sz > MAX_CELLS) return out;
    out.size = glm::ivec3(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sz));
    out.cells.assign(static_cast<std::size_t>(sx * sy * sz), 0);
    const auto at = [&](glm::ivec3 d) {
        return (static_cast<std::size_t>(d.z) * static_cast<std::size_t>(out.size.y) + static_cast<std::size_t>(d.y)) *
                   static_cast<std::size_t>(out.size.x) +
               static_cast<std::size_t>(d.x);
    };
    for (const glm::ivec3& c : found) out.cells[at(c - out.lo)] = 1;
    if (found.size() > MAX_FACE_CELLS) return out;
    // Per plane (axis, coordinate) the cells' range over the other two axes, inclusive.
    struct Plane {
        int axis, at;
        glm::ivec2 lo, hi;
    };
    std::vector<Plane> planes;
    WorldCells around(world);
    for (const glm::ivec3& c : found) {
        for (int axis = 0; axis < 3; ++axis)
            for (const int side : {-1, 1}) {
                glm::ivec3 n = c;
                n[axis] += side;
                const glm::ivec3 d = n - out.lo;
                if (glm::all(glm::greaterThanEqual(d, glm::ivec3(0))) && glm::all(glm::lessThan(d, out.size)) && out.cells[at(d)] != 0)
                    continue;
                const auto id = around.at(n);
                if (id && voxel_core::block_is_solid(*id)) continue;
                const int plane = c[axis] + (side > 0 ? 1 : 0);
                const glm::ivec2 across(c[(axis + 1) % 3], c[(axis + 2) % 3]);
                const auto same = std::find_if(planes.begin(), planes.end(), [&](const Plane& p) { return p.axis == axis && p.at == plane; });
                if (same != planes.end()) {
                    same->lo = glm::min(same->lo, across), same->hi = glm::max(same->hi, across);
                    continue;
                }
                if (planes.size() == MAX_FACE_PLANES) return out;
                planes.push_back({axis, plane, across, across});
            }
    }
    out.faces.clear();
    for (const Plane& p : planes) {
        Box face;
        const int b = (p.axis + 1) % 3, c = (p.axis + 2) % 3;
        face.first[p.axis] = face.second[p.axis] = static_cast<float>(p.at);
        face.first[b] = static_cast<float>(p.lo.x), face.second[b] = static_cast<float>(p.hi.x + 1);
        face.first[c] = static_cast<float>(p.lo.y), face.second[c] = static_cast<float>(p.hi.y + 1);
        out.faces.push_back(face);
    }
    return out;
}

// Whether the cell holds magma; through the world where the cells were not laid out.
bool is_magma(const MagmaCells& magma, WorldCells& world, glm::ivec3 cell) {
    if (magma.cells.empty()) return world.at(cell) == voxel_core::blocks::MAGMA;
    const glm::ivec3 d = cell - magma.lo;
    if (d.x < 0 || d.y < 0 || d.z < 0 || d.x >= magma.size.x || d.y >= magma.size.y || d.z >= magma.size.z) return false;
    return magma.cells[(static_cast<std::size_t>(d.z) * static_cast<std::size_t>(magma.size.y) + static_cast<std::size_t>(d.y)) *
                           static_cast<std::size_t>(magma.size.x) +
                       static_cast<std::size_t>(d.x)] != 0;
}

constexpr float SLACK = 0.01f;

// Whether the ray passes through the box (grown a little, so rounding never drops a ray the walk
// would end on magma) before `limit`.
bool ray_meets_box(glm::vec3 origin, glm::vec3 direction, const Box& box, float limit) {
    float t0 = 0.0f, t1 = limit + 1.0f;
    for (int a = 0; a < 3; ++a) {
        const float lo = box.first[a] - SLACK, hi = box.second[a] + SLACK;
        if (direction[a] == 0.0f) {
            if (origin[a] < lo || origin[a] > hi) return false;
            continue;
        }
        float near = (lo - origin[a]) / direction[a], far = (hi - origin[a]) / direction[a];
        if (near > far) std::swap(near, far);
        t0 = std::max(t0, near);
        t1 = std::min(t1, far);
        if (t0 > t1) return false;
    }
    return true;
}

// A box's slabs as seen from the origin: its grown sides less the origin's coordinates.
struct Slabs {
    float lx, hx, ly, hy, lz, hz;
    Slabs(glm::vec3 origin, const Box& box)
        : lx(box.first.x - SLACK - origin.x), hx(box.second.x + SLACK - origin.x), ly(box.first.y - SLACK - origin.y),
          hy(box.second.y + SLACK - origin.y), lz(box.first.z - SLACK - origin.z), hz(box.second.z + SLACK - origin.z) {}
};

// Whether each of the n rays (by components) meets one of the boxes, ray_meets_box's answer, into
// `out`. A ray's near distance only grows and its far one only shrinks, so one comparison at the
// end stands for the test after each axis; rays with a zero component go through ray_meets_box.
void rays_meet_boxes(glm::vec3 origin, const float* xs, const float* ys, const float* zs, std::size_t n, std::span<const Slabs> slabs,
                     std::span<const Box> boxes, float limit, std::uint8_t* out) {
    const float far_limit = limit + 1.0f;
    int zero = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool meets = false;
        for (const Slabs& s : slabs) {
            float t0 = 0.0f, t1 = far_limit;
            const float nx = s.lx / xs[i], fx = s.hx / xs[i];
            t0 = std::max(t0, std::min(nx, fx)), t1 = std::min(t1, std::max(nx, fx));
            const float ny = s.ly / ys[i], fy = s.hy / ys[i];
            t0 = std::max(t0, std::min(ny, fy)), t1 = std::min(t1, std::max(ny, fy));
            const float nz = s.lz / zs[i], fz = s.hz / zs[i];
            t0 = std::max(t0, std::min(nz, fz)), t1 = std::min(t1, std::max(nz, fz));
            meets |= t0 <= t1;
        }
        out[i] = meets;
        zero |= (xs[i] == 0.0f) | (ys[i] == 0.0f) | (zs[i] == 0.0f);
    }
    if (zero == 0) [[likely]]
        return;
    for (std::size_t i = 0; i < n; ++i) {
        if (xs[i] != 0.0f && ys[i] != 0.0f && zs[i] != 0.0f) continue;
        out[i] = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return ray_meets_box(origin, {xs[i], ys[i], zs[i]}, b, limit); });
    }
}

#if defined(__x86_64__)
// One axis's slab of eight rays narrowing their [t0, t1].
[[gnu::target("avx2"), gnu::always_inline]] inline void slab_lanes(float lo, float hi, __m256 d, __m256& t0, __m256& t1) {
    const __m256 near = _mm256_div_ps(_mm256_set1_ps(lo), d), far = _mm256_div_ps(_mm256_set1_ps(hi), d);
    t0 = _mm256_max_ps(t0, _mm256_min_ps(near, far));
    t1 = _mm256_min_ps(t1, _mm256_max_ps(near, far));
}

// rays_meet_boxes eight rays at a time (n a multiple of eight): the same divisions, and minima and
// maxima that differ from the scalar ones only in the sign of a zero, which no comparison sees.
[[gnu::target("avx2")]] void rays_meet_boxes_avx2(glm::vec3 origin, const float* xs, const float* ys, const float* zs, std::size_t n,
                                                  std::span<const Slabs> slabs, std::span<const Box> boxes, float limit, std::uint8_t* out) {
    const __m256 far_limit = _mm256_set1_ps(limit + 1.0f), zero = _mm256_setzero_ps();
    for (std::size_t i = 0; i < n; i += 8) {
        const __m256 dx = _mm256_loadu_ps(xs + i), dy = _mm256_loadu_ps(ys + i), dz = _mm256_loadu_ps(zs + i);
        __m256 meets = zero;
        for (const Slabs& s : slabs) {
            __m256 t0 = zero, t1 = far_limit;
            slab_lanes(s.lx, s.hx, dx, t0, t1), slab_lanes(s.ly, s.hy, dy, t0, t1), slab_lanes(s.lz, s.hz, dz, t0, t1);
            meets = _mm256_or_ps(meets, _mm256_cmp_ps(t0, t1, _CMP_LE_OQ));
        }
        const int met = _mm256_movemask_ps(meets);
        const __m256 flat = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(dx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(dy, zero, _CMP_EQ_OQ)),
                                         _mm256_cmp_ps(dz, zero, _CMP_EQ_OQ));
        for (int lane = 0; lane < 8; ++lane) out[i + static_cast<std::size_t>(lane)] = static_cast<std::uint8_t>(met >> lane & 1);
        if (_mm256_movemask_ps(flat) != 0) [[unlikely]]
            rays_meet_boxes(origin, xs + i, ys + i, zs + i, 8, slabs, boxes, limit, out + i);
    }
}
#endif

// The pixels (inclusive x and y ranges, clamped to the image) outside which no view ray comes
// near the box: its corners grown by more than the ray test's slack, projected with the camera
// model, and two pixels more on every side. None when a corner is not well in front of the
// camera, where a projection says nothing.
struct PixelRect {
    std::size_t x0, x1, y0, y1;
};
std::optional<PixelRect> box_pixels(const FireCheckContext& ctx, const Box& box) {
    constexpr double GROW = 0.05, MARGIN = 2.0, NEAR = 0.05;
    const double w = ctx.width, h = ctx.height, tan30 = scenes::kit::TAN_30;
    const glm::dquat to_view = glm::inverse(glm::dquat(ctx.camera.rotation));
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::dvec3 p((corner & 1 ? box.second.x + GROW : box.first.x - GROW), (corner & 2 ? box.second.y + GROW : box.first.y - GROW),
                           (corner & 4 ? box.second.z + GROW : box.first.z - GROW));
        const glm::dvec3 v = to_view * (p - glm::dvec3(ctx.camera.translation));
        if (!(v.z < -NEAR)) return std::nullopt;
        const double a = v.x / -v.z, b = v.y / -v.z;
        const double px = (a * h / (tan30 * w) + 1.0) * w / 2.0 - 0.5, py = (1.0 - b / tan30) * h / 2.0 - 0.5;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
    if (!(x1 + MARGIN >= 0.0 && y1 + MARGIN >= 0.0 && x0 - MARGIN <= w - 1.0 && y0 - MARGIN <= h - 1.0)) return PixelRect{1, 0, 1, 0};
    const auto clamp_to = [](double v, double hi) { return static_cast<std::size_t>(std::clamp(v, 0.0, hi)); };
    return PixelRect{clamp_to(std::floor(x0 - MARGIN), w - 1.0), clamp_to(std::ceil(x1 + MARGIN), w - 1.0),
                     clamp_to(std::floor(y0 - MARGIN), h - 1.0), clamp_to(std::ceil(y1 + MARGIN), h - 1.0)};
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }

// EvenPixelColumns::row's rays eight columns at a time (n a multiple of eight): the lanes take the
// same operations in the same order, and IEEE products, sums, divisions and square roots round
// alike in any width.
[[gnu::target("avx2")]] void even_rays_avx2(const glm::quat& q, float vy_, const float* as, std::size_t n, float* xs, float* ys, float* zs) {
    const __m256 qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qz = _mm256_set1_ps(q.z), qw = _mm256_set1_ps(q.w);
    const __m256 two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f), vy = _mm256_set1_ps(vy_), vz = _mm256_set1_ps(-1.0f);
    const __m256 ux = sub(mul(qy, vz), mul(vy, qz));
    for (std::size_t i = 0; i < n; i += 8) {
        const __m256 a = _mm256_loadu_ps(as + i);
        const __m256 uy = sub(mul(qz, a), mul(vz, qx)), uz = sub(mul(qx, vy), mul(a, qy));
        const __m256 uux = sub(mul(qy, uz), mul(uy, qz)), uuy = sub(mul(qz, ux), mul(uz, qx)), uuz = sub(mul(qx, uy), mul(ux, qy));
        const __m256 x = add(a, mul(add(mul(ux, qw), uux), two));
        const __m256 yy = add(vy, mul(add(mul(uy, qw), uuy), two));
        const __m256 z = add(vz, mul(add(mul(uz, qw), uuz), two));
        const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(add(add(mul(x, x), mul(yy, yy)), mul(z, z))));
        _mm256_storeu_ps(xs + i, mul(x, inv));
        _mm256_storeu_ps(ys + i, mul(yy, inv));
        _mm256_storeu_ps(zs + i, mul(z, inv));
    }
}
#endif

}  // namespace

// The rays are view_ray's: camera_ray's a and b, the quaternion's rotation of (a, b, -1) and
// normalize, written out in their own order of operations; a per column is kept.
EvenPixelColumns::EvenPixelColumns(const FireCheckContext& ctx, std::size_t first, std::size_t end)
    : q_(ctx.camera.rotation), h_(static_cast<float>(ctx.height)), size_(end > first ? end - first : 0), a_((size_ + 7) / 8 * 8) {
    const float w = static_cast<float>(ctx.width);
    for (std::size_t i = 0; i < a_.size(); ++i) {
        const float px = static_cast<float>(2 * (first + std::min(i, size_ - 1))) + 0.5f;
        a_[i] = (2.0f * px / w - 1.0f) * scenes::kit::TAN_30 * w / h_;
    }
}

void EvenPixelColumns::row(std::uint32_t y, std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& zs) const {
    const std::size_t n = a_.size();
    xs.resize(n), ys.resize(n), zs.resize(n);
    const float vy = (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / h_) * scenes::kit::TAN_30, vz = -1.0f;
    const glm::quat q = q_;
    // The first cross product's x does not depend on the column.
    const float ux = q.y * vz - vy * q.z;
#if defined(__x86_64__)
    if (has_avx2()) {
        even_rays_avx2(q, vy, a_.data(), n, xs.data(), ys.data(), zs.data());
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const float a = a_[i];
        const float uy = q.z * a - vz * q.x, uz = q.x * vy - a * q.y;
        const float uux = q.y * uz - uy * q.z, uuy = q.z * ux - uz * q.x, uuz = q.x * uy - ux * q.y;
        const float x = a + (ux * q.w + uux) * 2.0f, yy = vy + (uy * q.w + uuy) * 2.0f, z = vz + (uz * q.w + uuz) * 2.0f;
        const float inv = 1.0f / std::sqrt(x * x + yy * yy + z * z);
        xs[i] = x * inv, ys[i] = yy * inv, zs[i] = z * inv;
    }
}


std::vector<std::size_t> magma_pixels(const FireCheckContext& ctx) {
    std::vector<std::size_t> out;
    if (ctx.world == nullptr) return out;
    const auto magma = magma_cells(*ctx.world);
    if (!magma) return out;
    const std::size_t w = ctx.width, h = ctx.height;
    const glm::vec3 eye = ctx.camera.translation;
    // From inside the box a walk may start on magma and cross no face into it.
    constexpr float INSIDE = 2.0f * SLACK;
    const bool inside = glm::all(glm::greaterThanEqual(eye, magma->box.first - INSIDE)) && glm::all(glm::lessThanEqual(eye, magma->box.second + INSIDE));
    const std::span<const Box> targets = inside ? std::span(&magma->box, 1) : std::span<const Box>(magma->faces);
    if (targets.empty()) return out;
    Box around = targets.front();
    for (const Box& b : targets) around = {glm::min(around.first, b.first), glm::max(around.second, b.second)};
    std::vector<Slabs> slabs;
    for (const Box& b : targets) slabs.emplace_back(eye, b);
    // Only the pixels around the targets' picture need their rays worked out, and only the rays
    // that meet a target are walked: most of the view needs no walk.
    const PixelRect rect = box_pixels(ctx, around).value_or(PixelRect{0, w - 1, 0, h - 1});
    const std::size_t first = (rect.x0 + 1) / 2, end = std::min(rect.x1 / 2 + 1, (w + 1) / 2);
    if (first >= end || rect.y0 > rect.y1) return out;
    const EvenPixelColumns columns(ctx, first, end);
    std::vector<float> xs, ys, zs;
    std::vector<std::uint8_t> meets(columns.padded_size());
    // The met rays of every sampled row, walked together; each row's from its first on.
    std::vector<glm::vec3> walked;
    std::vector<std::uint32_t> walked_x, row_first;
    const std::size_t y0 = (rect.y0 + 1) / 2 * 2;
    for (std::size_t y = y0; y <= rect.y1; y += 2) {
        columns.row(static_cast<std::uint32_t>(y), xs, ys, zs);
#if defined(__x86_64__)
        if (has_avx2())
            rays_meet_boxes_avx2(eye, xs.data(), ys.data(), zs.data(), xs.size(), slabs, targets, RAY_LIMIT, meets.data());
        else
#endif
            rays_meet_boxes(eye, xs.data(), ys.data(), zs.data(), columns.size(), slabs, targets, RAY_LIMIT, meets.data());
        row_first.push_back(static_cast<std::uint32_t>(walked.size()));
        // Every ray written, the met ones kept.
        std::size_t kept = walked.size();
        walked.resize(kept + columns.size() + 1);
        walked_x.resize(kept + columns.size() + 1);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            walked[kept] = glm::vec3(xs[i], ys[i], zs[i]);
            walked_x[kept] = static_cast<std::uint32_t>(2 * (first + i));
            kept += meets[i];
        }
        walked.resize(kept);
        walked_x.resize(kept);
    }
    row_first.push_back(static_cast<std::uint32_t>(walked.size()));
    // Eight side by side where the processor can.
    std::vector<BlockRayHit> hits(walked.size());
    WorldCells cells(*ctx.world);
    if (!walked.empty()) cells.solid_rays(eye, walked, RAY_LIMIT, hits);
    std::vector<std::size_t> magma_x;
    for (std::size_t r = 0; r + 1 < row_first.size(); ++r) {
        const std::size_t y = y0 + 2 * r;
        magma_x.clear();
        for (std::size_t i = row_first[r]; i < row_first[r + 1]; ++i) {
            const BlockRayHit& hit = hits[i];
            if (hit.kind == BlockRayKind::Solid && is_magma(*magma, cells, hit.cell)) magma_x.push_back(walked_x[i]);
        }
        // The samples' columns are even and ascending, so their 2 x 2 blocks list each of the two
        // rows in index order.
        const bool last_cut = !magma_x.empty() && magma_x.back() + 1 >= w;
        const std::size_t row_pixels = 2 * magma_x.size() - (last_cut ? 1 : 0);
        for (std::size_t yy = y; yy < std::min(y + 2, h); ++yy) {
            std::size_t at = out.size();
            out.resize(at + row_pixels);
            for (const std::size_t x : magma_x) {
                out[at++] = yy * w + x;
                if (x + 1 < w) out[at++] = yy * w + x + 1;
            }
        }
    }
    return out;
}

void magma_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::size_t> magma,
                    std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> main_off,
                    std::span<const std::uint8_t> earlier_off) {
    MagmaPass pass = magma_pass(ctx, magma, earlier, main_off, earlier_off);
    report_check(sink, "E255 churn", churn_line(ctx, pass));
    report_check(sink, "E255 crust", crust_line(pass));
    const std::array<std::size_t, 2> counts{bubble_count(ctx, pass, 0, ctx.pixels, main_off), bubble_count(ctx, pass, 1, earlier, earlier_off)};
    report_check(sink, "E255 bubbles",
                 at_least(fmt::format("bubbles in the busier frame ({})", counts),
                          static_cast<double>(std::max(counts[0], counts[1])), MIN_BUBBLES));
}

bool owns_magma_scene(std::string_view scene) { return scene == SCENE; }

void magma_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (!owns_magma_scene(ctx.scene)) return;
    // With the fire effects off the bubbles would be looked for against the same picture.
    if (skipped_in_arm(ctx, sink, MAGMA_LABEL, "firefx")) return;
    const CaptureLoad earlier = load_capture(ctx, EARLIER);
    const CaptureLoad main_off = load_capture(ctx, SCENE, "firefx");
    const CaptureLoad earlier_off = load_capture(ctx, EARLIER, "firefx");
    for (const CaptureLoad* load : {&earlier, &main_off, &earlier_off}) {
        if (loaded(*load) == nullptr) {
            report_capture_problem(sink, MAGMA_LABEL, *load);
            return;
        }
    }
    const std::vector<std::size_t> magma = magma_pixels(ctx);
    if (magma.size() < MIN_MAGMA_PIXELS) {
        report_capture_problem(sink, MAGMA_LABEL,
                               CaptureFailed{fmt::format("{} magma samples < {}", magma.size(), MIN_MAGMA_PIXELS)});
        return;
    }
    magma_measures(ctx, sink, magma, loaded(earlier)->pixels, loaded(main_off)->pixels, loaded(earlier_off)->pixels);
}

}  // namespace client::scene_harness
