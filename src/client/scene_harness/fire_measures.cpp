/*
 * Turns RGBA8 captures and a camera pose into masks of flame and smoke, connected regions, screen
 * positions of world points, unit view rays, and hits of rays on planes and blocks. Captures give
 * masks by comparing lumas; set mask pixels then become world positions by sending a ray through
 * each pixel's centre, and projection goes the other way. On x86-64 the masks and rays take vector
 * paths that must agree with the scalar code, so a change to a formula or its order of operations
 * belongs in each copy. ViewRayRows fills column tables once and reads them for row after row.
 */
#include "client/scene_harness/fire_measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

// The literals are floats widened to double, so each weight carries single-precision rounding.
// Dropping the f suffix would shift the lumas in their low digits.
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

// The sRGB transfer curve, from a byte to linear light in 0 to 1. Byte 10 is 0.0392 and takes the
// linear branch, giving about 0.0030; byte 11 is 0.0431 and already takes the power branch; 255
// gives 1.
double srgb_decode(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// One direction of the running-window pass: `at(i)` reads and writes the i-th of n cells.
template <class In, class Out>
void sweep(std::size_t n, std::uint32_t r, In in, Out out) {
    // The largest index stands for "no set cell met yet". It needs its own test, since i - last
    // would wrap round to a small number and mark cells near the start.
    std::size_t last = std::numeric_limits<std::size_t>::max();
    // Marks the cells with a set cell at most r before them; the second loop does the same for set
    // cells after them. With r = 2 and one set cell at 5, this loop marks 5 to 7 and the next one
    // 3 to 5.
    for (std::size_t i = 0; i < n; ++i) {
        if (in(i)) last = i;
        if (last != std::numeric_limits<std::size_t>::max() && i - last <= r) out(i);
    }
    last = std::numeric_limits<std::size_t>::max();
    // The decrement sits in the test so that the unsigned index runs from n - 1 down to 0 and
    // stops there; n = 0 never enters the body.
    for (std::size_t i = n; i-- > 0;) {
        if (in(i)) last = i;
        if (last != std::numeric_limits<std::size_t>::max() && last - i <= r) out(i);
    }
}

}  // namespace


// Reads three bytes at px and leaves the alpha byte out.
glm::dvec3 fire_linear_rgb(const std::uint8_t* px) { return {srgb_decode(px[0]), srgb_decode(px[1]), srgb_decode(px[2])}; }

// The decoded value of each possible byte, for callers that decode many pixels and want to avoid
// the power function. The entries come from srgb_decode itself, so a lookup equals the direct
// call.
const std::array<double, 256>& srgb_linear_table() {
    // Built on the first call and kept; the language guarantees that threads arriving together see
    // it initialised once.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
        for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = srgb_decode(static_cast<std::uint8_t>(v));
        return t;
    }();
    return table;
}

// The luma of linear light: each channel is decoded before it is weighted. The flame and smoke
// tests weigh the encoded bytes instead, so values of the two kinds can't be compared with each
// other's bounds.
double fire_linear_luma(const std::uint8_t* px) {
    const glm::dvec3 c = fire_linear_rgb(px);
    return c.r * WR + c.g * WG + c.b * WB;
}

// Takes a world point to pixel coordinates by undoing the camera's translation, then its rotation,
// and dividing by depth. The rotation must be a unit quaternion, for which the conjugate is the
// inverse. The result is not clipped, so it may lie outside the image. A point straight ahead
// lands in the middle: (100, 50) in a 200 x 100 image.
std::optional<glm::vec2> project_point(const FireCheckContext& ctx, glm::vec3 p) {
    const glm::vec3 c = glm::conjugate(ctx.camera.rotation) * (p - ctx.camera.translation);
    // The camera looks along negative z, so a point at or behind the eye's plane has no image.
    // Written as a negated comparison, the test also turns away a NaN depth.
    if (!(c.z < 0.0f)) return std::nullopt;
    const float a = static_cast<float>(ctx.width) / static_cast<float>(ctx.height);
    const float nx = c.x / (a * -c.z * scenes::kit::TAN_30);
    const float ny = c.y / (-c.z * scenes::kit::TAN_30);
    // View y grows upwards but image rows grow downwards, hence 1 - ny: ny = 1 is the top edge,
    // row 0.
    return glm::vec2((nx + 1.0f) / 2.0f * static_cast<float>(ctx.width), (1.0f - ny) / 2.0f * static_cast<float>(ctx.height));
}

// The unit direction in world space through the centre of pixel (i, j), which is why half a pixel
// is added to both.
glm::vec3 view_ray(const FireCheckContext& ctx, std::uint32_t i, std::uint32_t j) {
    return glm::normalize(scenes::kit::camera_ray(ctx.camera.rotation, static_cast<float>(i) + 0.5f,
                                                  static_cast<float>(j) + 0.5f, ctx.width, ctx.height));
}

// The order of the arguments matters: a is tested for its own colour and brightness, while b
// contributes its luma alone.
bool is_flame_change(const std::uint8_t* a, const std::uint8_t* b) { return is_flame_change_of(a, fire_luma(b)); }

std::vector<std::uint8_t> flame_change_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Four bytes make a pixel. The shorter capture sets the count, so a difference in size
    // shortens the mask and reads nothing past either end.
    const std::size_t n = std::min(a.size(), b.size()) / 4;
    std::vector<std::uint8_t> mask(n, 0);
    for (std::size_t k = 0; k < n; ++k) mask[k] = is_flame_change(a.data() + 4 * k, b.data() + 4 * k) ? 1 : 0;
    return mask;
}

namespace {

// One pixel of flame_and_smoke_masks.
void flame_smoke_at(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, std::uint8_t& flame, std::uint8_t& smoke) {
    // The luma of a serves both tests. Flame goes first because a flame pixel is never counted as
    // smoke; smoke then needs a luma change of at least 8/255 against c, brighter or darker. Sums
    // of 100 and 90 (in 255ths) make smoke, 100 and 95 do not.
    const double la = fire_luma(a);
    flame = static_cast<std::uint8_t>(flame_change_flag(a, la, fire_luma(b)));
    smoke = flame == 0 && std::fabs(la - fire_luma(c)) >= 8.0 / 255.0;
}

#if defined(__x86_64__)
bool masks_avx2() {
    // The processor is asked once and the answer kept, as this is read on each call for masks.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The eight bits of a byte as eight bytes of 0 or 1, lowest first.
constexpr auto BIT_BYTES = [] {
    // Maps a lane mask to eight mask bytes in one lookup. For example 5, with bits 0 and 2 set,
    // becomes 0x010001; copied to memory on little-endian x86, its lowest byte goes to the first
    // pixel.
    std::array<std::uint64_t, 256> t{};
    for (std::size_t m = 0; m < 256; ++m)
        for (std::size_t i = 0; i < 8; ++i) t[m] |= static_cast<std::uint64_t>((m >> i) & 1) << (8 * i);
    return t;
}();

// 255 times fire_luma of eight RGBA pixels in single precision: within 1e-4 of the exact sum.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 luma_sum8(__m256i px) {
    // Loaded as a little-endian 32-bit lane, a pixel has red in its lowest byte, then green, then
    // blue. The masks drop the alpha byte.
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(px, byte));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(0.2126f)), _mm256_mul_ps(g, _mm256_set1_ps(0.7152f))),
                         _mm256_mul_ps(b, _mm256_set1_ps(0.0722f)));
}

// Lanes where `v` (a luma sum or a difference of two, within 3e-4) is surely at least the bound
// (first) and surely below it (second) once fire_luma divides and rounds (near 1e-16): the
// 0.01 either side of the bound is left undecided.
[[gnu::target("avx2"), gnu::always_inline]] inline std::pair<int, int> sure_of(__m256 v, float bound) {
    // With a bound of 30, a value of 30.02 sets its bit in the first mask and 29.98 in the second,
    // while 30.005 sets neither and so leaves its lane open. A NaN would also be in neither.
    return {_mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(bound + 0.01f), _CMP_GE_OQ)),
            _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(bound - 0.01f), _CMP_LE_OQ))};
}

// The masks of the first n pixels (a multiple of eight), eight at a time. The tests are decided on
// the luma sums in single precision without dividing; only a group with a sum or a difference
// within 0.01 of a bound is worked out and tested as fire_luma's values are.
[[gnu::target("avx2")]] void flame_smoke_avx2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, std::size_t n,
                                              std::uint8_t* flames, std::uint8_t* smoke) {
    // Clearing the sign bit gives the absolute value of a float lane.
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i byte = _mm256_set1_epi32(0xff);
    // Each round loads 32 bytes from each capture and writes eight bytes to each mask, so n must
    // not exceed the pixels that the shortest of them holds.
    for (std::size_t k = 0; k < n; k += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * k));
        const __m256 sa = luma_sum8(pa);
        // Red must exceed blue by at least 40. These are whole numbers compared exactly, so this
        // test has no undecided band.
        const __m256i warm = _mm256_cmpgt_epi32(
            _mm256_sub_epi32(_mm256_and_si256(pa, byte), _mm256_and_si256(_mm256_srli_epi32(pa, 16), byte)), _mm256_set1_epi32(39));
        const auto [bright, dim] = sure_of(sa, 150.0f);
        const __m256 sb = luma_sum8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * k)));
        const __m256 sc = luma_sum8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * k)));
        const auto [change, still] = sure_of(_mm256_and_ps(_mm256_sub_ps(sa, sb), abs), 30.0f);
        const auto [apart, close] = sure_of(_mm256_and_ps(_mm256_sub_ps(sa, sc), abs), 8.0f);
        const int hot = _mm256_movemask_ps(_mm256_castsi256_ps(warm));
        // A pixel that is not warm, or surely dim or still, is no flame whatever else holds.
        const int flame_known = ~hot | dim | still | (bright & change);
        const int flame = hot & bright & change;
        // The group is settled when, in each lane, the flame answer is known and, unless it is a
        // flame, so is the smoke answer. The inverted masks have bits set above the eighth, hence
        // the cut to 0xff.
        if ((flame_known & ((flame & 0xff) | apart | close) & 0xff) == 0xff) {
            // Flames are taken out of the lanes that differ from c, which keeps the rule that a
            // pixel is not both.
            const int smoky = apart & ~flame;
            std::memcpy(flames + k, &BIT_BYTES[static_cast<std::size_t>(flame & 0xff)], 8);
            std::memcpy(smoke + k, &BIT_BYTES[static_cast<std::size_t>(smoky & 0xff)], 8);
            continue;
        }
        // One open lane sends the whole group through the scalar test, so a pixel's result does
        // not depend on which path it took.
        for (std::size_t i = 0; i < 8; ++i) flame_smoke_at(a + 4 * (k + i), b + 4 * (k + i), c + 4 * (k + i), flames[k + i], smoke[k + i]);
    }
}
#endif

}  // namespace

// Both masks in one pass over the captures. The flame mask covers the pixels that main and firefx
// share; the smoke mask needs off too and may be shorter.
FlameSmokeMasks flame_and_smoke_masks(std::span<const std::uint8_t> main, std::span<const std::uint8_t> firefx,
                                      std::span<const std::uint8_t> off) {
    const std::size_t nf = std::min(main.size(), firefx.size()) / 4;
    const std::size_t ns = std::min(nf, off.size() / 4);
    FlameSmokeMasks out{std::vector<std::uint8_t>(nf, 0), std::vector<std::uint8_t>(ns, 0)};
    std::size_t k = 0;
#if defined(__x86_64__)
    if (masks_avx2()) {
        // The vector path takes whole groups of eight: of 1003 pixels it does 1000, and the loop
        // below finishes the last 3 from the same k.
        k = ns / 8 * 8;
        flame_smoke_avx2(main.data(), firefx.data(), off.data(), k, out.flames.data(), out.smoke.data());
    }
#endif
    for (; k < ns; ++k) flame_smoke_at(main.data() + 4 * k, firefx.data() + 4 * k, off.data() + 4 * k, out.flames[k], out.smoke[k]);
    // These pixels lie past the end of off, so they are tested for flame and have no smoke entry.
    for (; k < nf; ++k) out.flames[k] = is_flame_change(main.data() + 4 * k, firefx.data() + 4 * k) ? 1 : 0;
    return out;
}

namespace {

// view_rays_of_row of the pixels from the `from`-th on, one by one: camera_ray, the quaternion's
// rotation and normalize written out per component in their own order of operations.
void view_rays_from(const FireCheckContext& ctx, std::uint32_t y, std::uint32_t step, std::size_t from, std::span<glm::vec3> out) {
    // The row fixes the vertical slope b and the column the horizontal slope a of a ray with z =
    // -1. In a 200 x 100 image, pixel (0, 0) gives b = 0.99 * TAN_30, about 0.57, and a = -0.995 *
    // TAN_30 * 2, about -1.15.
    const float w = static_cast<float>(ctx.width), h = static_cast<float>(ctx.height);
    const float b = (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / h) * scenes::kit::TAN_30;
    const glm::quat q = ctx.camera.rotation;
    // The index counts from the row's start even when `from` is not 0, so a vector path can hand
    // over its remainder and the columns still match.
    for (std::size_t i = from; i < out.size(); ++i) {
        const float px = static_cast<float>(step * i) + 0.5f;
        const float a = (2.0f * px / w - 1.0f) * scenes::kit::TAN_30 * w / h;
        const float vx = a, vy = b, vz = -1.0f;
        // With u as the cross product of the quaternion's vector part and v, and uu as that of the
        // vector part and u, the rotated ray is v + 2 (w u + uu). This avoids building a matrix.
        const float ux = q.y * vz - vy * q.z, uy = q.z * vx - vz * q.x, uz = q.x * vy - vx * q.y;
        const float uux = q.y * uz - uy * q.z, uuy = q.z * ux - uz * q.x, uuz = q.x * uy - ux * q.y;
        const float x = vx + (ux * q.w + uux) * 2.0f, yy = vy + (uy * q.w + uuy) * 2.0f, z = vz + (uz * q.w + uuz) * 2.0f;
        // The components are multiplied by the reciprocal length. Dividing each by the length
        // would round differently and break agreement with the vector paths.
        const float inv = 1.0f / std::sqrt(x * x + yy * yy + z * z);
        out[i] = glm::vec3(x * inv, yy * inv, z * inv);
    }
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }

// view_rays_from's rays of eight pixels at a time: the lanes take the same operations in the
// same order, and IEEE products, sums, divisions and square roots round alike in any width.
struct RayLanes {
    // One row's constants, each spread over eight lanes: the image size, the rotation and the
    // row's vertical slope. An object therefore serves a single row y.
    __m256 W, Hh, T, qx, qy, qz, qw, two, one, vy, vz;
    [[gnu::target("avx2")]] RayLanes(const FireCheckContext& ctx, std::uint32_t y) : RayLanes(ctx.camera.rotation, ctx.width, ctx.height, y) {}
    [[gnu::target("avx2")]] RayLanes(const glm::quat& q, std::uint32_t width, std::uint32_t height, std::uint32_t y) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        W = _mm256_set1_ps(w), Hh = _mm256_set1_ps(h), T = _mm256_set1_ps(scenes::kit::TAN_30);
        qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qz = _mm256_set1_ps(q.z), qw = _mm256_set1_ps(q.w);
        two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f);
        vy = _mm256_set1_ps((1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / h) * scenes::kit::TAN_30);
        vz = _mm256_set1_ps(-1.0f);
    }
    // The unit rays of the pixels in columns `col` (whole numbers below 2^24).
    [[gnu::target("avx2"), gnu::always_inline]] inline void rays(__m256i col, __m256& ox, __m256& oy, __m256& oz) const {
        const __m256 px = add(_mm256_cvtepi32_ps(col), _mm256_set1_ps(0.5f));
        // The multiplications and the division stay in the scalar code's order. Folding W / Hh or
        // the constants together would change the last bits of the slope.
        const __m256 a = _mm256_div_ps(mul(mul(sub(_mm256_div_ps(mul(two, px), W), one), T), W), Hh);
        rays_across(a, sub(mul(qz, a), mul(vz, qx)), ox, oy, oz);
    }
    // The same from each column's image position across, a, and the first cross product's y,
    // uy, which depend on the column alone.
    [[gnu::target("avx2"), gnu::always_inline]] inline void rays_across(__m256 a, __m256 uy, __m256& ox, __m256& oy, __m256& oz) const {
        const __m256 ux = sub(mul(qy, vz), mul(vy, qz)), uz = sub(mul(qx, vy), mul(a, qy));
        const __m256 uux = sub(mul(qy, uz), mul(uy, qz)), uuy = sub(mul(qz, ux), mul(uz, qx)), uuz = sub(mul(qx, uy), mul(ux, qy));
        const __m256 x = add(a, mul(add(mul(ux, qw), uux), two));
        const __m256 yy = add(vy, mul(add(mul(uy, qw), uuy), two));
        const __m256 z = add(vz, mul(add(mul(uz, qw), uuz), two));
        // A true square root and division are used here; the processor's fast reciprocal estimates
        // are approximate and would not match the scalar rays.
        const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(add(add(mul(x, x), mul(yy, yy)), mul(z, z))));
        ox = mul(x, inv), oy = mul(yy, inv), oz = mul(z, inv);
    }
};

// Eight rays packed as vec3s in three stores, not twenty-four: each vector's lanes moved to
// where its rays' components go, then the three taken in turn.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_rays(float* f, __m256 x, __m256 yy, __m256 z) {
    // The zeros in these index lists are mostly fillers: a slot matters only where the blends
    // below pick it from that component.
    const __m256 px0 = _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0));
    const __m256 py0 = _mm256_permutevar8x32_ps(yy, _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 2));
    const __m256 pz0 = _mm256_permutevar8x32_ps(z, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0));
    const __m256 px1 = _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 3, 0, 0, 4, 0, 0, 5));
    const __m256 py1 = _mm256_permutevar8x32_ps(yy, _mm256_setr_epi32(0, 0, 3, 0, 0, 4, 0, 0));
    const __m256 pz1 = _mm256_permutevar8x32_ps(z, _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 4, 0));
    const __m256 px2 = _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0));
    const __m256 py2 = _mm256_permutevar8x32_ps(yy, _mm256_setr_epi32(5, 0, 0, 6, 0, 0, 7, 0));
    const __m256 pz2 = _mm256_permutevar8x32_ps(z, _mm256_setr_epi32(0, 5, 0, 0, 6, 0, 0, 7));
    // Writes 24 floats from f on, so eight vec3s must have room there. The first store holds x0 y0
    // z0 x1 y1 z1 x2 y2: the first blend mask puts y into slots 1, 4 and 7, the second z into
    // slots 2 and 5.
    _mm256_storeu_ps(f, _mm256_blend_ps(_mm256_blend_ps(px0, py0, 0b10010010), pz0, 0b00100100));
    _mm256_storeu_ps(f + 8, _mm256_blend_ps(_mm256_blend_ps(pz1, px1, 0b10010010), py1, 0b00100100));
    _mm256_storeu_ps(f + 16, _mm256_blend_ps(_mm256_blend_ps(py2, pz2, 0b10010010), px2, 0b00100100));
}

[[gnu::target("avx2")]] void view_rays_avx2(const FireCheckContext& ctx, std::uint32_t y, std::uint32_t step, std::span<glm::vec3> out) {
    const RayLanes lanes(ctx, y);
    const std::size_t n = out.size();
    std::size_t i = 0;
    // The packed stores write through the address of the first x and run on over the following
    // vectors, which works only if a vec3 is three floats without padding.
    static_assert(sizeof(glm::vec3) == 3 * sizeof(float));
    for (; i + 8 <= n; i += 8) {
        const __m256i col = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                               _mm256_set1_epi32(static_cast<int>(step)));
        __m256 x, yy, z;
        lanes.rays(col, x, yy, z);
        store_rays(&out[i].x, x, yy, z);
    }
    // Fewer than eight rays are left here; of 20 rays, 16 are done above and 4 by the scalar code.
    view_rays_from(ctx, y, step, i, out);
}

// mask_plane_hits of the set pixels of one row from column x0 to x1 (exclusive), eight columns
// at a time: the same rays and, lane by lane, the same products, sums and division.
[[gnu::target("avx2")]] void plane_row_avx2(const FireCheckContext& ctx, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                            const std::uint8_t* row, glm::vec3 point, glm::vec3 axis, glm::vec3 normal,
                                            std::vector<PlaneHit>& hits) {
    const RayLanes lanes(ctx, y);
    const glm::vec3 eye = ctx.camera.translation;
    // The eye's distance to the plane along the normal is the same for each ray, so it is worked
    // out once for the row.
    const float num = glm::dot(normal, point - eye);
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    alignas(32) float along[8], height[8];
    // Widened before multiplying, so that the index of the row's first pixel is not cut to 32
    // bits.
    const std::size_t first = std::size_t{y} * ctx.width;
    for (std::uint32_t i = x0; i < x1; i += 8) {
        const std::uint32_t n = std::min<std::uint32_t>(8, x1 - i);
        std::uint64_t set = 0;
        // Copies just the n mask bytes left in the row. The last group therefore reads nothing
        // past the row's end, and a group without a set pixel is recognised by one comparison with
        // zero.
        std::memcpy(&set, row + i, n);
        if (set == 0) continue;
        __m256 dx, dy, dz;
        lanes.rays(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), dx, dy, dz);
        const __m256 den = add(add(mul(_mm256_set1_ps(normal.x), dx), mul(_mm256_set1_ps(normal.y), dy)), mul(_mm256_set1_ps(normal.z), dz));
        // "Not less or equal" lets a NaN through, just as the scalar test does; the ordered
        // comparison of t below then drops it.
        const __m256 facing = _mm256_cmp_ps(_mm256_and_ps(den, abs), _mm256_set1_ps(0.000001f), _CMP_NLE_UQ);
        // Lanes nearly parallel to the plane are divided too, possibly giving an infinity or a
        // NaN. Their bit in `facing` is clear, so these values are never stored as hits.
        const __m256 t = _mm256_div_ps(_mm256_set1_ps(num), den);
        const int meets = _mm256_movemask_ps(_mm256_and_ps(facing, _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ)));
        const __m256 hx = add(_mm256_set1_ps(eye.x), mul(dx, t));
        const __m256 hy = add(_mm256_set1_ps(eye.y), mul(dy, t));
        const __m256 hz = add(_mm256_set1_ps(eye.z), mul(dz, t));
        _mm256_store_ps(along, add(add(mul(sub(hx, _mm256_set1_ps(point.x)), _mm256_set1_ps(axis.x)),
                                       mul(sub(hy, _mm256_set1_ps(point.y)), _mm256_set1_ps(axis.y))),
                                   mul(sub(hz, _mm256_set1_ps(point.z)), _mm256_set1_ps(axis.z))));
        _mm256_store_ps(height, hy);
        // Lanes are taken from the lowest up, which keeps the hits in ascending pixel order.
        // Stopping at n leaves out the lanes beyond the row's last column.
        for (std::uint32_t l = 0; l < n; ++l)
            if (row[i + l] != 0 && ((meets >> l) & 1)) hits.push_back({first + i + l, along[l], height[l]});
    }
}

bool rays_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void view_rays_of_row(const FireCheckContext& ctx, std::uint32_t y, std::uint32_t step, std::vector<glm::vec3>& out) {
    // The width divided by step, rounded up: width 5 and step 2 give 3 rays, for columns 0, 2 and
    // 4. A step of 0 is not allowed. The caller's vector is resized, so it can be reused from row
    // to row.
    out.resize((std::size_t{ctx.width} + step - 1) / step);
#if defined(__x86_64__)
    if (rays_avx2()) {
        view_rays_avx2(ctx, y, step, out);
        return;
    }
#endif
    view_rays_from(ctx, y, step, 0, out);
}

// Prepares the parts of the rays that depend on the column alone, so that row() need not repeat
// them. The tables hold for this rotation, image size and step; a changed camera needs a new
// object.
ViewRayRows::ViewRayRows(const FireCheckContext& ctx, std::uint32_t step)
    : rotation_(ctx.camera.rotation), width_(ctx.width), height_(ctx.height) {
    // As view_rays_from takes them: a = vx, and uy = q.z vx - vz q.x with vz = -1; the products
    // of these with the rotation are the row's too, whichever way round they are taken.
    const float w = static_cast<float>(ctx.width), h = static_cast<float>(ctx.height);
    const glm::quat q = rotation_;
    const std::size_t n = (std::size_t{ctx.width} + step - 1) / step;
    columns_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float px = static_cast<float>(step * i) + 0.5f;
        const float a = (2.0f * px / w - 1.0f) * scenes::kit::TAN_30 * w / h;
        // The slope's cross product is spelled with the factor -1 as in view_rays_from, to keep
        // the two formulas easy to compare.
        const float uy = q.z * a - -1.0f * q.x;
        columns_.across[i] = a;
        columns_.cross_y[i] = uy;
        columns_.across_qy[i] = a * q.y;
        columns_.cross_y_qz[i] = uy * q.z;
        columns_.cross_y_qx[i] = q.x * uy;
        columns_.cross_y_qw[i] = uy * q.w;
    }
}

namespace {

// view_rays_from's products that depend on the row alone, worked out once a row.
struct RowTerms {
    // Together with the column tables these complete the first cross product: ux comes from the
    // row, uy from the column, and uz = qx_vy - across_qy needs both.
    float vy, ux, qx_vy, qz_ux, ux_qy, ux_qw;
    RowTerms(const glm::quat& q, float h, std::uint32_t y) {
        vy = (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / h) * scenes::kit::TAN_30;
        ux = q.y * -1.0f - vy * q.z;
        qx_vy = q.x * vy, qz_ux = q.z * ux, ux_qy = ux * q.y, ux_qw = ux * q.w;
    }
};

// view_rays_from's rays of one row from the column tables, from the `from`-th on.
template <class Columns>
void rays_across_from(const glm::quat& q, const RowTerms& r, const Columns& c, std::size_t from, std::span<glm::vec3> out) {
    const float vz = -1.0f;
    for (std::size_t i = from; i < out.size(); ++i) {
        // The same rotation as in view_rays_from, with the products looked up. The sums keep that
        // function's grouping, since regrouping them would change the rounding.
        const float uz = r.qx_vy - c.across_qy[i];
        const float uux = q.y * uz - c.cross_y_qz[i], uuy = r.qz_ux - uz * q.x, uuz = c.cross_y_qx[i] - r.ux_qy;
        const float x = c.across[i] + (r.ux_qw + uux) * 2.0f, yy = r.vy + (c.cross_y_qw[i] + uuy) * 2.0f, z = vz + (uz * q.w + uuz) * 2.0f;
        const float inv = 1.0f / std::sqrt(x * x + yy * yy + z * z);
        out[i] = glm::vec3(x * inv, yy * inv, z * inv);
    }
}

#if defined(__x86_64__)
// The same eight columns at a time from `from`; returns where it stopped.
template <class Columns>
[[gnu::target("avx2")]] std::size_t rays_across_avx2(const glm::quat& q, const RowTerms& r, const Columns& c, std::size_t from,
                                                     std::span<glm::vec3> out) {
    const __m256 qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qw = _mm256_set1_ps(q.w), two = _mm256_set1_ps(2.0f),
                 one = _mm256_set1_ps(1.0f), vz = _mm256_set1_ps(-1.0f), vy = _mm256_set1_ps(r.vy), qx_vy = _mm256_set1_ps(r.qx_vy),
                 qz_ux = _mm256_set1_ps(r.qz_ux), ux_qy = _mm256_set1_ps(r.ux_qy), ux_qw = _mm256_set1_ps(r.ux_qw);
    // Starts where a wider pass stopped and does whole groups of eight. The returned index must be
    // passed on, as up to seven rays are still unwritten.
    std::size_t i = from;
    for (; i + 8 <= out.size(); i += 8) {
        const __m256 uz = sub(qx_vy, _mm256_loadu_ps(&c.across_qy[i]));
        const __m256 uux = sub(mul(qy, uz), _mm256_loadu_ps(&c.cross_y_qz[i])), uuy = sub(qz_ux, mul(uz, qx)),
                     uuz = sub(_mm256_loadu_ps(&c.cross_y_qx[i]), ux_qy);
        const __m256 x = add(_mm256_loadu_ps(&c.across[i]), mul(add(ux_qw, uux), two));
        const __m256 yy = add(vy, mul(add(_mm256_loadu_ps(&c.cross_y_qw[i]), uuy), two));
        const __m256 z = add(vz, mul(add(mul(uz, qw), uuz), two));
        const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(add(add(mul(x, x), mul(yy, yy)), mul(z, z))));
        store_rays(&out[i].x, mul(x, inv), mul(yy, inv), mul(z, inv));
    }
    return i;
}

#define TZN_RAYS_AVX512 gnu::target("avx512f,avx2")

bool rays_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

// Sixteen columns at a time: the divisions and square roots, which bound the row, go twice as
// wide, and sixteen rays pack as vec3s in three stores of two shuffles each.
template <class Columns>
[[TZN_RAYS_AVX512]] std::size_t rays_across_avx512(const glm::quat& q, const RowTerms& r, const Columns& c, std::span<glm::vec3> out) {
    const __m512 qx = _mm512_set1_ps(q.x), qy = _mm512_set1_ps(q.y), qw = _mm512_set1_ps(q.w), two = _mm512_set1_ps(2.0f),
                 one = _mm512_set1_ps(1.0f), vz = _mm512_set1_ps(-1.0f), vy = _mm512_set1_ps(r.vy), qx_vy = _mm512_set1_ps(r.qx_vy),
                 qz_ux = _mm512_set1_ps(r.qz_ux), ux_qy = _mm512_set1_ps(r.ux_qy), ux_qw = _mm512_set1_ps(r.ux_qw);
    // Output float j of a block of three vectors is component j % 3 of ray j / 3: x and y come
    // from one two-source shuffle (y's lanes offset by 16), z is put in by a masked one.
    alignas(64) static constexpr std::int32_t XY[3][16] = {
        {0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5},
        {21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26},
        {0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0}};
    alignas(64) static constexpr std::int32_t Z[3][16] = {
        {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0},
        {0, 5, 0, 0, 6, 0, 0, 7, 0, 0, 8, 0, 0, 9, 0, 0},
        {10, 0, 0, 11, 0, 0, 12, 0, 0, 13, 0, 0, 14, 0, 0, 15}};
    // Marks the slots that take z. The first vector has them at 2, 5, 8, 11 and 14; the second
    // starts with y5, so its first z is in slot 1; the third starts with z10, in slot 0.
    constexpr __mmask16 ZS[3] = {0b0100100100100100, 0b0010010010010010, 0b1001001001001001};
    __m512i xy[3], zi[3];
    for (int k = 0; k < 3; ++k) xy[k] = _mm512_load_si512(XY[k]), zi[k] = _mm512_load_si512(Z[k]);
    std::size_t i = 0;
    for (; i + 16 <= out.size(); i += 16) {
        const __m512 uz = _mm512_sub_ps(qx_vy, _mm512_loadu_ps(&c.across_qy[i]));
        const __m512 uux = _mm512_sub_ps(_mm512_mul_ps(qy, uz), _mm512_loadu_ps(&c.cross_y_qz[i]));
        const __m512 uuy = _mm512_sub_ps(qz_ux, _mm512_mul_ps(uz, qx)), uuz = _mm512_sub_ps(_mm512_loadu_ps(&c.cross_y_qx[i]), ux_qy);
        const __m512 x = _mm512_add_ps(_mm512_loadu_ps(&c.across[i]), _mm512_mul_ps(_mm512_add_ps(ux_qw, uux), two));
        const __m512 yy = _mm512_add_ps(vy, _mm512_mul_ps(_mm512_add_ps(_mm512_loadu_ps(&c.cross_y_qw[i]), uuy), two));
        const __m512 z = _mm512_add_ps(vz, _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(uz, qw), uuz), two));
        const __m512 s = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(x, x), _mm512_mul_ps(yy, yy)), _mm512_mul_ps(z, z));
        // Masked with every lane set: the same roots, without the unmasked form's undefined source.
        const __m512 inv = _mm512_div_ps(one, _mm512_maskz_sqrt_ps(0xFFFF, s));
        const __m512 ox = _mm512_mul_ps(x, inv), oy = _mm512_mul_ps(yy, inv), oz = _mm512_mul_ps(z, inv);
        float* f = &out[i].x;
        // The first shuffle merges x and y and leaves a filler in the z slots; the masked one
        // overwrites exactly those. Three stores of 16 floats make the 16 rays.
        for (int k = 0; k < 3; ++k)
            _mm512_storeu_ps(f + 16 * k, _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(ox, xy[k], oy), ZS[k], zi[k], oz));
    }
    return i;
}
#endif

}  // namespace

void ViewRayRows::row(std::uint32_t y, std::vector<glm::vec3>& out) const {
    out.resize(columns_.size());
    const RowTerms terms(rotation_, static_cast<float>(height_), y);
    std::size_t from = 0;
#if defined(__x86_64__)
    // The passes hand over to one another through `from`. Of 1003 rays, the sixteens do 992, the
    // eights bring it to 1000 and the scalar loop does the last 3. Without vector support, `from`
    // stays 0 and the scalar loop does the whole row.
    if (rays_avx512()) from = rays_across_avx512(rotation_, terms, columns_, out);
    if (rays_avx2()) from = rays_across_avx2(rotation_, terms, columns_, from, out);
#endif
    rays_across_from(rotation_, terms, columns_, from, out);
}

// Sets each pixel that has a set pixel at most r columns and r rows away, so with r = 1 a lone
// pixel grows to 3 x 3, cut off at the image's edges. The square window is split into a pass along
// rows and one along columns, which makes the cost independent of r.
std::vector<std::uint8_t> dilate_mask(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t r) {
    if (mask.empty()) return {};
    const std::size_t w = width == 0 ? 1 : width;
    std::vector<std::uint8_t> out(mask.size(), 0);
    if (width == 0 || mask.size() < w) return out;
    // An incomplete last row is not counted: its pixels spread nothing and stay 0 in the result.
    const std::size_t rows = mask.size() / w;
    std::vector<std::uint8_t> row(mask.size(), 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t o = y * w;
        sweep(w, r, [&](std::size_t i) { return mask[o + i] != 0; }, [&](std::size_t i) { row[o + i] = 1; });
    }
    // Works on the rows already widened, not on the mask itself; that is what fills the corners of
    // the square.
    for (std::size_t x = 0; x < w; ++x) {
        sweep(rows, r, [&](std::size_t i) { return row[i * w + x] != 0; }, [&](std::size_t i) { out[i * w + x] = 1; });
    }
    return out;
}

// Flood fill in place: cells holding 1 that connect to the seed through their sides become 2, and
// their number is returned, the seed included. The seed is not checked, so it must be a valid
// index and should hold 1. The stack is the caller's, to spare an allocation per region; its old
// content is dropped.
std::uint64_t take_four_connected(std::span<std::uint8_t> mask, std::size_t width, std::size_t seed, std::vector<std::size_t>& stack) {
    const std::size_t n = mask.size();
    std::uint64_t taken = 0;
    mask[seed] = 2;
    stack.assign(1, seed);
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        ++taken;
        const auto visit = [&](std::size_t q) {
            if (mask[q] == 1) {
                // Marked when pushed, not when popped, so a cell reached from several neighbours
                // is stacked and counted once.
                mask[q] = 2;
                stack.push_back(q);
            }
        };
        // The column tests stop the fill from running round the image's edge: with width 4, cell 4
        // starts a row, and its left neighbour by index, 3, ends the row above.
        if (p % width != 0) visit(p - 1);
        if (p % width + 1 < width) visit(p + 1);
        if (p >= width) visit(p - width);
        if (p + width < n) visit(p + width);
    }
    return taken;
}

// One blob for each region of set pixels that holds a seed, in the order of the seeds. Regions
// without a seed are not reported. The width must not be 0.
std::vector<MaskBlob> mask_blobs(std::span<const std::uint8_t> mask, std::uint32_t width, std::span<const std::size_t> seeds,
                                 std::span<const std::uint8_t> marks) {
    std::vector<MaskBlob> blobs;
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::vector<std::size_t> stack;
    const std::size_t w = width;
    // Rounded up, so an incomplete last row counts as a row; the size test in the callback below
    // keeps the growth from reading past the mask there.
    const std::size_t rows = (mask.size() + w - 1) / w;
    for (const std::size_t seed : seeds) {
        // `seen` is shared by the seeds, so a second seed in a region already grown adds no second
        // blob. Seeds outside the mask or on an unset pixel are passed over.
        if (seed >= mask.size() || mask[seed] == 0 || seen[seed] != 0) continue;
        // The marks list may be shorter than the mask or empty; pixels beyond its end count as
        // unmarked.
        blobs.push_back(grow_blob(
            seed, w, rows, stack, [&](std::size_t q) { return q < mask.size() && mask[q] != 0 && seen[q] == 0; },
            [&](std::size_t q) { seen[q] = 1; }, [&](std::size_t p) { return p < marks.size() && marks[p] != 0; }));
    }
    return blobs;
}

// The smoke test of flame_smoke_at for a flame mask that already exists. The shortest input sets
// the mask's length.
std::vector<std::uint8_t> smoke_mask(std::span<const std::uint8_t> main, std::span<const std::uint8_t> off,
                                     std::span<const std::uint8_t> flames) {
    const std::size_t n = std::min({main.size() / 4, off.size() / 4, flames.size()});
    std::vector<std::uint8_t> mask(n, 0);
    for (std::size_t k = 0; k < n; ++k)
        mask[k] = flames[k] == 0 && std::fabs(fire_luma(main.data() + 4 * k) - fire_luma(off.data() + 4 * k)) >= 8.0 / 255.0;
    return mask;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const double at = std::round(static_cast<double>(values.size() - 1) * q);
    // Limits the index to the list: a q below 0 or NaN takes the smallest value, a q above 1 the
    // largest.
    const std::size_t i = !(at > 0.0) ? 0 : at >= static_cast<double>(values.size() - 1) ? values.size() - 1 : static_cast<std::size_t>(at);
    return values[i];
}

// The rectangle around the four projected points as (left, top, right, bottom) in pixels, not
// clipped to the image. One point at or behind the eye's plane voids the whole result, as the
// rectangle would have no meaningful bound on that side.
std::optional<glm::vec4> project_quad(const FireCheckContext& ctx, std::span<const glm::vec3, 4> points) {
    std::array<glm::vec2, 4> at{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto p = project_point(ctx, points[i]);
        if (!p) return std::nullopt;
        at[i] = *p;
    }
    glm::vec4 out(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (const glm::vec2 p : at) {
        if (p.x < out.x) out.x = p.x;
        if (p.y < out.y) out.y = p.y;
        if (p.x > out.z) out.z = p.x;
        if (p.y > out.w) out.w = p.y;
    }
    return out;
}

// Like project_quad, but for a box's eight corners, so a box that reaches behind the eye gives no
// rectangle.
std::optional<glm::vec4> project_box(const FireCheckContext& ctx, const WorldBox& box) {
    glm::vec4 out(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose the larger or smaller bound per axis: i = 5 takes max x,
        // min y and max z.
        const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z);
        const auto p = project_point(ctx, corner);
        if (!p) return std::nullopt;
        out = glm::vec4(std::min(out.x, p->x), std::min(out.y, p->y), std::max(out.z, p->x), std::max(out.w, p->y));
    }
    return out;
}

// Sends a ray through each set pixel and meets it with the plane through `point`. A hit keeps the
// pixel's index, its offset from `point` measured along `axis`, and its world height. The offset
// is a true distance only if `axis` has unit length.
std::vector<PlaneHit> mask_plane_hits(const FireCheckContext& ctx, std::span<const std::uint8_t> mask, glm::vec3 point,
                                      glm::vec3 axis, glm::vec3 normal) {
    std::vector<PlaneHit> hits;
    if (ctx.width == 0) return hits;
    // The rays of a row with a set pixel are worked out together.
    std::vector<glm::vec3> rays;
    for (std::size_t row = 0; row * ctx.width < mask.size(); ++row) {
        const std::size_t first = row * ctx.width, end = std::min(first + ctx.width, mask.size());
        const auto* const begin = mask.data() + first;
        if (std::all_of(begin, mask.data() + end, [](std::uint8_t m) { return m == 0; })) continue;
#if defined(__x86_64__)
        // The vector path is for complete rows inside the image. A cut-off last row, or one below
        // the image's height, takes the scalar code.
        if (rays_avx2() && row < ctx.height && end - first == ctx.width) {
            plane_row_avx2(ctx, static_cast<std::uint32_t>(row), 0, ctx.width, begin, point, axis, normal, hits);
            continue;
        }
#endif
        view_rays_of_row(ctx, static_cast<std::uint32_t>(row), 1, rays);
        for (std::size_t k = first; k < end; ++k) {
            if (mask[k] == 0) continue;
            const glm::vec3 d = rays[k - first];
            const float den = glm::dot(normal, d);
            // A ray almost parallel to the plane would divide by nearly zero and land absurdly far
            // away.
            if (std::fabs(den) <= 0.000001f) continue;
            const float t = glm::dot(normal, point - ctx.camera.translation) / den;
            // Drops planes met behind the eye, and a NaN as well.
            if (!(t > 0.0f)) continue;
            const glm::vec3 h = ctx.camera.translation + d * t;
            hits.push_back({k, glm::dot(h - point, axis), h.y});
        }
    }
    return hits;
}

std::vector<glm::ivec3> fire_cells(const game::mirror::ClientWorld& world) {
    std::vector<glm::ivec3> cells;
    for (const auto& [pos, chunk] : world.chunks) {
        if (!chunk) continue;
        const auto& palette = chunk->palette();
        // A chunk whose palette lacks fire is skipped without reading its cells. This relies on
        // the palette naming each block the chunk holds.
        if (std::find(palette.begin(), palette.end(), voxel_core::blocks::FIRE) == palette.end()) continue;
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            if (chunk->block_at(cell) != voxel_core::blocks::FIRE) continue;
            const voxel_core::BlockPos b = voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(cell));
            cells.emplace_back(b.x, b.y, b.z);
        }
    }
    // Sorted by height, then z, then x, so the result does not depend on the order in which the
    // world's map yields its chunks.
    std::sort(cells.begin(), cells.end(), [](glm::ivec3 a, glm::ivec3 b) {
        if (a.y != b.y) return a.y < b.y;
        if (a.z != b.z) return a.z < b.z;
        return a.x < b.x;
    });
    return cells;
}

// Walks the cells along the ray up to the limit and stops at the first solid block or, if `fire`
// is set, at the first cell in or shortly above a fire.
BlockRayHit cast_block_ray(const game::mirror::ClientWorld& world, glm::vec3 origin, glm::vec3 direction, bool fire,
                           float limit) {
    BlockRayHit out;
    const auto walked = scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 cell) {
        const auto id = world.block_at({cell.x, cell.y, cell.z});
        // A cell for which the world gives no block does not stop the ray. The solid test comes
        // before the search for fire, so a wall hides what lies behind it.
        if (id && voxel_core::block_is_solid(*id)) {
            out.kind = BlockRayKind::Solid;
            return true;
        }
        if (!fire) return false;
        // A fire counts as reaching three cells above its own: with fire at height 10, a ray
        // through the open cell at 13 is burning, one at 14 is not. A solid or unknown cell in
        // between ends the search downwards.
        for (int down = 0; down <= 3; ++down) {
            const glm::ivec3 c = cell - glm::ivec3(0, down, 0);
            const auto below = down == 0 ? id : world.block_at({c.x, c.y, c.z});
            if (!below || voxel_core::block_is_solid(*below)) break;
            if (*below == voxel_core::blocks::FIRE) {
                out.kind = BlockRayKind::Burning;
                out.fire_cell = c;
                return true;
            }
        }
        return false;
    });
    // Without a hit the default result is returned, with no cell, face or point filled in.
    if (!walked.hit) return {};
    const float len = std::sqrt(glm::dot(direction, direction));
    // This is the cell where the ray stopped. For a burning hit it can lie up to three above
    // fire_cell, which names the fire itself.
    out.cell = walked.cell;
    out.face = walked.normal;
    // The direction is divided by its length here, so callers may pass one that is not normalised,
    // though not a zero vector.
    out.point = origin + direction / len * walked.distance;
    return out;
}

}  // namespace client::scene_harness
