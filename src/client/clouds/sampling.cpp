/*
 * Evaluates the cloud density on the CPU and integrates it along rays into a light factor.
 * cover_at gives the density at a point: it undoes the wind drift, turns two maps into a base
 * shape, fits that into the slabs and erodes the result with two volumes. filtered_cover_at takes
 * the same steps over level pyramids for wide footprints, so a change to the shaping has to suit
 * both. cloud_tau_at sums either one along a ray, handing the blocky style to cover_field_sample,
 * and fades the dimming near the shadow tile's edge.
 */
#include "client/clouds/sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "client/clouds/noise.hpp"

namespace client::clouds {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float smoothstep01(float u) { return u * u * (3.0f - 2.0f * u); }

std::uint32_t wrap_index(std::int64_t i, std::uint32_t w) {
    // The remainder of a negative index is negative and needs w added: -1 in a width of 256
    // becomes 255. The half-texel shift in the samplers produces such indices.
    const std::int64_t r = i % static_cast<std::int64_t>(w);
    return static_cast<std::uint32_t>(r < 0 ? r + w : r);
}

double detail_phase(double t, double churn) {
    // The share of one scroll period, in [0, 1): t = 1000 at churn 1 gives 0.25, or 8 m of the 32
    // m. Dropping whole turns is seamless because the detail volume repeats at that period.
    double phase = std::fmod(t * churn / 4000.0, 1.0);
    if (phase < 0.0) phase += 1.0;
    return phase;
}

float blocky_shape(float density) {
    // The result is 0 up to density 0.08, 0.5 from 0.12 on and smooth between: 0.10 gives 0.25.
    const float h = clamp01((density - 0.08f) / 0.04f);
    return 0.5f * h * h * (3.0f - 2.0f * h);
}

// Step 6 of the density: the product of two uniform bytes made uniform again, cut at the coverage.
float base_shape(float a, float b, float c) {
    const float k = std::max(a * b, 1e-6f);
    // k(1 - ln k) is the distribution function of a product of two uniform values, so q is itself
    // uniform and exceeds 1 - c over a share c of the area. With a = b = 0.5, q is about 0.597:
    // coverage 0.6 leaves about 0.33, coverage 0.4 leaves nothing. The floor on k keeps the
    // logarithm finite, and the one on c prevents a division by zero.
    const float q = k * (1.0f - std::log(k));
    const float cc = std::max(c, 0.004f);
    const float r = std::min(1.0f, (q - (1.0f - cc)) / cc);
    return r > 0.0f ? r : 0.0f;
}

// The slab shapes at a height: U (the larger of the main and low slabs) and S (the low slab).
struct Slabs {
    float u = 0.0f;
    float s = 0.0f;
    bool inside = false;
};

Slabs slabs_at(double y, float c, float thickness, float r, float w1) {
    Slabs out;
    const bool main = 205.0 < y && y < 205.0 + thickness;
    const bool low = 200.0 < y && y < 205.0 && c > 0.65f;
    if (!main && !low) return out;
    out.inside = true;
    const float f = clamp01((c - 0.65f) / 0.3f);
    // Rises over the first metre and falls over the last, scaled by a factor that grows from 0 at
    // coverage 0.65 to 2 at 0.95. Above 205 m the second clamp makes s exactly 0.
    out.s = clamp01(static_cast<float>(y - 200.0)) * clamp01(static_cast<float>(205.0 - y)) * 2.0f * f * f * (3.0f - 2.0f * f);
    if (r > 0.0f) {
        const float v = static_cast<float>((y - 205.0) / thickness);
        // Climbs over the lowest tenth of the slab, stays full to half height and falls linearly
        // to the top. Below 205 m v is negative and h is 0, so u equals s there; later steps use u
        // != s to recognise the main slab.
        const float h = r * clamp01(v / 0.1f) * clamp01(2.0f * (1.0f - v)) * w1;
        out.u = out.s > h ? out.s : h;
    } else {
        out.u = out.s;
    }
    return out;
}

// The width of the erosion ramp that ends at 1. It is a divisor, so callers must have rejected u =
// 0 first.
float erosion_den(const Slabs& sl) { return sl.u == sl.s ? sl.u : std::max(sl.u, 0.5f); }

// Steps 10 and after: the fine volume carves the thin edge of the main slab.
template <class Fine>
float eroded(const Slabs& sl, float e1, Fine&& fine) {
    if (sl.u != sl.s && e1 > 0.0f && e1 < 0.2f) {
        const float g = fine();
        // Joins the uncarved branch without a jump, since e1 = 0.2 gives e2 = 1. For g = 0.5, e1 =
        // 0.15 gives e2 = 0.5, and 0.1 or less is carved away entirely. The fine volume is read
        // only inside this edge band.
        const float e2 = clamp01((e1 / 0.2f - g) / std::max(1.0f - g, 1e-4f));
        return sl.u * 0.2f * e2;
    }
    // The low slab's u can reach 2, and the cap holds its density to 1.
    return std::min(sl.u, 1.0f) * e1;
}

// The mean of clamp01((v - lo) / den) for v uniform on [m - h, m + h].
float ramp_mean(float m, float sigma, float den) {
    const double lo = 1.0 - den;
    // A uniform distribution with deviation sigma has half-width sqrt(3) sigma. With m = den = 0.5
    // and h = 0.5 the mean is 0.25, although the ramp at m itself is 0. A tiny h is handled apart
    // because the quotient below would approach 0 / 0.
    const double h = std::sqrt(3.0) * sigma;
    const auto ramp = [&](double v) { return std::clamp((v - lo) / den, 0.0, 1.0); };
    if (h <= 1e-5) return static_cast<float>(ramp(m));
    // The ramp's antiderivative.
    const auto area = [&](double v) {
        if (v <= lo) return 0.0;
        if (v <= lo + den) return (v - lo) * (v - lo) / (2.0 * den);
        return den / 2.0 + (v - lo - den);
    };
    return static_cast<float>((area(m + h) - area(m - h)) / (2.0 * h));
}

double pyramid_level(double footprint, double width, double period, std::size_t levels) {
    // The level is log2 of the texels the footprint spans: 16 m on a 256-wide map of 1024 m spans
    // 4 and gives level 2. levels must be at least 1, or the unsigned subtraction wraps.
    return std::min(std::log2(std::max(footprint * width / period, 1.0)), static_cast<double>(levels - 1));
}

}  // namespace

double wrap_period(double a, double period) {
    // Every period the field uses is a power of two: a / period and period * floor(...) are then
    // exact, and the one rounding of the difference is the one fmod's remainder plus the period
    // takes, so the result is the same, at a fraction of fmod's cost.
    if ((std::bit_cast<std::uint64_t>(period) & 0x000F'FFFF'FFFF'FFFFull) == 0 && period > 0.0) {
        const double r = a - period * std::floor(a / period);
        return r >= period ? 0.0 : r;
    }
    double r = std::fmod(a, period);
    if (r < 0.0) r += period;
    // fmod of a tiny negative number plus the period rounds up to the period itself.
    return r >= period ? 0.0 : r;
}

CloudWind cloud_wind(std::uint32_t seed) {
    const std::uint64_t h1 = base::splitmix64(seed);
    const std::uint64_t h2 = base::splitmix64(h1);
    const float angle = 6.2831855f * unit24(h2 + base::SPLITMIX64_GAMMA);
    const float speed = 4.0f + 3.0f * unit24((h2 ^ (std::uint64_t{1} << 32)) + base::SPLITMIX64_GAMMA);
    return {std::cos(angle) * speed, std::sin(angle) * speed};
}

glm::dvec2 fine_drift_rate(CloudWind w) {
    const double wx = w.x, wz = w.z;
    return {(wx * COS8 - wz * SIN8) * 0.12, (wx * SIN8 + wz * COS8) * 0.12};
}

CloudDrift cloud_drift(CloudWind w, double t, bool lock_cells) {
    const double wx = w.x, wz = w.z;
    CloudDrift d;
    // The same velocity as in fine_drift_rate, times t; the two must change together.
    d.fine_x = (wx * COS8 - wz * SIN8) * 0.12 * t;
    d.fine_z = (wx * SIN8 + wz * COS8) * 0.12 * t;
    if (lock_cells) {
        // With one shared drift, the large and medium maps keep their relative position and the
        // coverage pattern travels without changing shape.
        d.coarse_x = d.fine_x;
        d.coarse_z = d.fine_z;
    } else {
        d.coarse_x = wx * 0.1 * t;
        d.coarse_z = wz * 0.1 * t;
    }
    return d;
}

float sample_map_2d(const std::vector<std::uint8_t>& map, double period, double x, double z) {
    // Subtracting 0.5 puts texel centres on whole numbers: x = 0 gives u = -0.5, an even mix of
    // texels 255 and 0.
    const double u = wrap_period(x, period) / period * 256.0 - 0.5;
    const double v = wrap_period(z, period) / period * 256.0 - 0.5;
    const double x0 = std::floor(u), z0 = std::floor(v);
    const float fx = static_cast<float>(u - x0), fz = static_cast<float>(v - z0);
    const auto ix = static_cast<std::int64_t>(x0), iz = static_cast<std::int64_t>(z0);
    float out = 0.0f;
    for (int c = 0; c < 4; ++c) {
        const int i = c & 1, j = c >> 1;
        const float w = (i ? fx : 1.0f - fx) * (j ? fz : 1.0f - fz);
        out += w * (static_cast<float>(map[std::size_t{wrap_index(iz + j, 256)} * 256 + wrap_index(ix + i, 256)]) / 255.0f);
    }
    return out;
}

float sample_volume_3d(const std::vector<std::uint8_t>& volume, std::uint32_t n, double period, double x, double y,
                       double z) {
    const double g[3] = {wrap_period(x, period) / period * n - 0.5, wrap_period(y, period) / period * n - 0.5,
                         wrap_period(z, period) / period * n - 0.5};
    std::int64_t i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        const double fl = std::floor(g[a]);
        i[a] = static_cast<std::int64_t>(fl);
        f[a] = static_cast<float>(g[a] - fl);
    }
    float out = 0.0f;
    for (int c = 0; c < 8; ++c) {
        const int c0 = c & 1, c1 = (c >> 1) & 1, c2 = c >> 2;
        const float w = (c0 ? f[0] : 1.0f - f[0]) * (c1 ? f[1] : 1.0f - f[1]) * (c2 ? f[2] : 1.0f - f[2]);
        // x varies fastest, then y, then z.
        const std::size_t at = wrap_index(i[0] + c0, n) + std::size_t{n} * (wrap_index(i[1] + c1, n) + std::size_t{n} * wrap_index(i[2] + c2, n));
        out += w * (static_cast<float>(volume[at]) / 255.0f);
    }
    return out;
}

KindWeights kind_weights(const std::vector<std::uint8_t>& kinds, double x, double z) {
    const double u = wrap_period(x, 1024.0) / 1024.0 * 128.0 - 0.5;
    const double v = wrap_period(z, 1024.0) / 1024.0 * 128.0 - 0.5;
    const double x0 = std::floor(u), z0 = std::floor(v);
    const float fx = static_cast<float>(u - x0), fz = static_cast<float>(v - z0);
    const auto ix = static_cast<std::int64_t>(x0), iz = static_cast<std::int64_t>(z0);
    KindWeights out;
    for (int c = 0; c < 4; ++c) {
        const int i = c & 1, j = c >> 1;
        const float w = (i ? fx : 1.0f - fx) * (j ? fz : 1.0f - fz);
        const std::uint8_t b = kinds[std::size_t{wrap_index(iz + j, 128)} * 128 + wrap_index(ix + i, 128)];
        const auto k = static_cast<std::size_t>(std::round(static_cast<float>(b) / 255.0f * 2.0f));
        // Weights are blended rather than bytes, because averaging kinds 0 and 2 across a border
        // would yield kind 1. Bytes 0, 128 and 255 decode to 0, 1 and 2.
        out.w[std::min<std::size_t>(k, 2)] += w;
    }
    return out;
}

std::uint32_t cloud_kind_at(const CloudMaps& maps, double t, double x, double z) {
    // Only the fine drift is read here, and lock_cells does not affect it.
    const CloudDrift d = cloud_drift(maps.wind, t, false);
    const auto col = wrap_index(static_cast<std::int64_t>(std::floor((x - d.fine_x) * 128.0 / 1024.0)), 128);
    const auto row = wrap_index(static_cast<std::int64_t>(std::floor((z - d.fine_z) * 128.0 / 1024.0)), 128);
    const std::uint8_t b = maps.kinds[std::size_t{row} * 128 + col];
    return static_cast<std::uint32_t>(std::round(static_cast<float>(b) / 255.0f * 2.0f));
}

float cover_at(const CloudMaps& maps, double t, glm::dvec3 p, CoverSampling s) {
    const CloudDrift d = cloud_drift(maps.wind, t, s.lock_cells);
    const double phase = detail_phase(t, s.churn);
    double x = p.x, y = p.y, z = p.z;
    if (s.blocky) {
        // Snaps to the centre of a 1 m cell in the drifting frame, so cells move with the wind:
        // drift 0.3 and x = 10.1 give cell 9 and centre 9.8. Height does not drift.
        x = std::floor(x - d.fine_x) + d.fine_x + 0.5;
        y = std::floor(y) + 0.5;
        z = std::floor(z - d.fine_z) + d.fine_z + 0.5;
    }
    if (y <= LAYER_BASE || y >= LAYER_TOP) return 0.0f;
    const float c = maps.coverage();
    const float thickness = std::max(20.0f * c, 1.0f);
    // The same bounds as in slabs_at, tested early so that points outside both slabs cost no map
    // reads.
    if (!((205.0 < y && y < 205.0 + thickness) || (200.0 < y && y < 205.0 && c > 0.65f))) return 0.0f;
    const float a = sample_map_2d(maps.large, 1024.0, x - d.coarse_x, z - d.coarse_z);
    const float b = sample_map_2d(maps.medium, 128.0, x - d.fine_x, z - d.fine_z);
    const float r = base_shape(a, b, c);
    const float w1 = r > 0.0f ? kind_weights(maps.kinds, x - d.fine_x, z - d.fine_z).w[1] : 0.0f;
    const Slabs sl = slabs_at(y, c, thickness, r, w1);
    if (!(sl.u > 0.0f)) return 0.0f;
    const float dv = sample_volume_3d(maps.detail, 64, 32.0, x - d.fine_x, y - 32.0 * phase, z - d.fine_z);
    const float den = erosion_den(sl);
    const float e1 = clamp01((dv - (1.0f - den)) / den);
    const float density =
        eroded(sl, e1, [&] { return sample_volume_3d(maps.fine, 32, 8.0, x - d.fine_x, y, z - d.fine_z); });
    return s.blocky ? blocky_shape(density) : density;
}

CpuCloudTextures cpu_cloud_textures(const CloudMaps& maps) {
    CpuCloudTextures out;
    // Keeps only the address, so maps must outlive the returned textures.
    out.maps = &maps;
    out.large = filter_pyramid(maps.large, maps.large.size(), LARGE_WIDTH, false, false);
    out.medium = filter_pyramid(maps.medium, maps.medium.size(), MEDIUM_WIDTH, false, false);
    // Only this pyramid carries a spread, which ramp_mean needs to average the erosion ramp.
    out.detail = filter_pyramid(maps.detail, maps.detail.size(), DETAIL_WIDTH, true, true);
    out.fine = filter_pyramid(maps.fine, maps.fine.size(), FINE_WIDTH, true, false);
    return out;
}

float filtered_cover_at(const CpuCloudTextures& sampler, const CloudMaps& maps, double t, glm::dvec3 p, CoverSampling s,
                        double footprint, double extent) {
    // At 0.25 m the footprint is no wider than a texel of the fine volume, the densest of the
    // four, so every pyramid level would be 0 and the point sample serves.
    if (s.blocky || (footprint <= 0.25 && extent <= 0.001)) return cover_at(maps, t, p, s);
    const float c = maps.coverage();
    const float thickness = std::max(20.0f * c, 1.0f);
    const double half = extent / 2.0;
    const bool near_main = p.y + half > 205.0 && p.y - half < 205.0 + thickness;
    const bool near_low = p.y - half < 205.0 && p.y + half > 200.0 && c > 0.65f;
    if (!near_main && !near_low) return 0.0f;

    const CloudDrift d = cloud_drift(maps.wind, t, s.lock_cells);
    const double phase = detail_phase(t, s.churn);
    const double fx = p.x - d.fine_x, fz = p.z - d.fine_z;
    const float a = pyramid_sample_blend(sampler.large, pyramid_level(footprint, 256, 1024, sampler.large.size()), 256,
                                         false, 1, (p.x - d.coarse_x) / 1024.0, (p.z - d.coarse_z) / 1024.0, 0.0)
                        .mean;
    const float b = pyramid_sample_blend(sampler.medium, pyramid_level(footprint, 256, 128, sampler.medium.size()), 256,
                                         false, 1, fx / 128.0, fz / 128.0, 0.0)
                        .mean;
    const PyramidValue det = pyramid_sample_blend(sampler.detail, pyramid_level(footprint, 64, 32, sampler.detail.size()),
                                                  64, true, 2, fx / 32.0, (p.y - 32.0 * phase) / 32.0, fz / 32.0);
    const float g = pyramid_sample_blend(sampler.fine, pyramid_level(footprint, 32, 8, sampler.fine.size()), 32, true, 1,
                                         fx / 8.0, p.y / 8.0, fz / 8.0)
                        .mean;
    const float r = base_shape(a, b, c);
    const float w1 = kind_weights(maps.kinds, fx, fz).w[1];

    // The horizontal averages are already fixed, so evaluating another height reads no maps.
    const auto profile = [&](double y) {
        const Slabs sl = slabs_at(y, c, thickness, r, w1);
        if (!sl.inside || !(sl.u > 0.0f)) return 0.0f;
        const float e1 = ramp_mean(det.mean, det.spread, erosion_den(sl));
        return eroded(sl, e1, [&] { return g; });
    };
    if (extent <= 0.001) return profile(p.y);

    // The interval is clipped to the layer, but the integral is later divided by the full extent,
    // so the part outside counts as empty air.
    const double lo = std::max(p.y - half, LAYER_BASE), hi = std::min(p.y + half, LAYER_TOP);
    if (!(hi > lo)) return 0.0f;
    const double t_d = thickness;
    // Heights where a clamp in slabs_at starts or stops acting, in ascending order. Splitting
    // there leaves smooth pieces for the quadrature; seven kinks and two ends fill bounds at most.
    const std::array<double, 7> kinks{200.0, 201.0, 204.0, 205.0, 205.0 + 0.1 * t_d, 205.0 + 0.5 * t_d, 205.0 + t_d};
    std::array<double, 9> bounds{};
    std::size_t nb = 0;
    bounds[nb++] = lo;
    for (double k : kinks)
        if (k > lo && k < hi) bounds[nb++] = k;
    bounds[nb++] = hi;
    double integral = 0.0;
    for (std::size_t i = 0; i + 1 < nb; ++i) {
        const double len = bounds[i + 1] - bounds[i];
        const double mid = (bounds[i] + bounds[i + 1]) / 2.0;
        // Four-point Gauss-Legendre quadrature. The nodes lie strictly inside each piece, so none
        // lands on a slab boundary, where the strict comparisons would return 0.
        integral += len * (0.17392743 * (profile(mid - 0.430568156 * len) + profile(mid + 0.430568156 * len)) +
                           0.32607257 * (profile(mid - 0.169990522 * len) + profile(mid + 0.169990522 * len)));
    }
    return static_cast<float>(integral / extent);
}

PathSums layer_path_sums(const CpuCloudTextures* sampler, const CloudMaps& maps, double t, glm::dvec3 entry,
                         glm::dvec3 dir, double length, CoverSampling s) {
    std::optional<CpuCloudTextures> own;
    // own lives until the function returns, which keeps the pointer valid. This builds all four
    // pyramids, so repeated calls should pass a sampler.
    if (!sampler) sampler = &own.emplace(cpu_cloud_textures(maps));
    CoverSampling smooth = s;
    // A blocky request would make filtered_cover_at fall back to point samples; the blocky curve
    // is applied to the filtered density instead.
    smooth.blocky = false;
    const double step = length / 126.0;
    PathSums out;
    for (int i = 0; i < 126; ++i) {
        const glm::dvec3 q = entry + dir * ((i + 0.5) * step);
        float v = filtered_cover_at(*sampler, maps, t, q, smooth, step, 25.0 / 126.0);
        if (s.blocky) v = blocky_shape(v);
        const auto add = static_cast<float>(v * step);
        out.total += add;
        // 126 steps split into thirds at 42 and 84.
        if (i >= 42) out.last_two_thirds += add;
        if (i >= 84) out.last_third += add;
    }
    return out;
}

float cover_field_sample(const CloudMaps& maps, const CpuCloudTextures& sampler, double t, glm::dvec3 p, glm::dvec3 dir,
                         CoverSampling s) {
    const double length = 25.0 / dir.y;
    // Starts at the layer base whatever the height of p, moving backwards if p is above it. dir
    // must be a unit vector with y > 0.
    glm::dvec3 entry = p + dir * ((LAYER_BASE - p.y) / dir.y);
    entry.x = wrap_period(entry.x, FIELD_PERIOD);
    entry.z = wrap_period(entry.z, FIELD_PERIOD);
    // No cloud gives 1, a sum of 1 about 0.70, and a very large sum approaches 0.45.
    const auto light = [](double sum) { return static_cast<float>(1.0 - 0.55 * (1.0 - std::exp(-0.8 * sum))); };
    const auto total = [&] { return layer_path_sums(&sampler, maps, t, entry, dir, length, s).total; };
    if (length >= 256.0) return light(total());

    // The 1 m cells in the frame that drifts with the fine layer.
    const CloudDrift d = cloud_drift(maps.wind, t, s.lock_cells);
    const glm::dvec3 drift{wrap_period(d.fine_x, FIELD_PERIOD), 0.0, wrap_period(d.fine_z, FIELD_PERIOD)};
    const glm::dvec3 q = entry - drift;
    glm::dvec3 cell = glm::floor(q);
    glm::dvec3 step{0.0}, next{0.0}, delta{0.0};
    for (int a = 0; a < 3; ++a) {
        if (dir[a] > 0.0) {
            step[a] = 1.0;
            // next holds the ray distance to the coming cell face on each axis, delta the distance
            // between faces; both stay non-negative for either direction.
            next[a] = (cell[a] + 1.0 - q[a]) / dir[a];
            delta[a] = 1.0 / dir[a];
        } else if (dir[a] < 0.0) {
            step[a] = -1.0;
            next[a] = (cell[a] - q[a]) / dir[a];
            delta[a] = -1.0 / dir[a];
        } else {
            // An axis the ray does not move along must never be the nearest.
            next[a] = delta[a] = std::numeric_limits<double>::infinity();
        }
    }
    double sum = 0.0, at = 0.0;
    bool reached = false;
    // A path under 256 m crosses fewer than 400 cells, so 512 rounds leave room.
    for (int n = 0; n < 512; ++n) {
        const int axis = next.x <= next.y && next.x <= next.z ? 0 : (next.y <= next.z ? 1 : 2);
        const double exit = std::min(next[axis], length);
        // Back to the world frame, half a metre from every face, so rounding does not move
        // cover_at into a neighbouring cell.
        const glm::dvec3 centre{drift.x + cell.x + 0.5, cell.y + 0.5, drift.z + cell.z + 0.5};
        sum += cover_at(maps, t, centre, s) * (exit - at);
        at = exit;
        if (at >= length) {
            reached = true;
            break;
        }
        cell[axis] += step[axis];
        next[axis] += delta[axis];
    }
    if (!reached) return light(total());
    if (length > 128.0) {
        // Blends from the cell walk to the filtered sum so there is no jump at 256 m; a 192 m path
        // takes half of each.
        const float b = smoothstep01(clamp01(static_cast<float>((length - 128.0) / 128.0)));
        if (b != 0.0f) sum = b * total() + (1.0 - b) * sum;
    }
    return light(sum);
}

float cloud_tau_at(const CpuCloudTextures& sampler, double t, glm::dvec3 p, glm::dvec3 dir, CoverSampling s) {
    const double len = glm::length(dir);
    if (!(len > 0.0)) return 1.0f;
    dir /= len;
    if (dir.y <= 0.0) return 1.0f;
    const CloudMaps& maps = *sampler.maps;
    float l = 1.0f;
    if (s.blocky) {
        l = cover_field_sample(maps, sampler, t, p, dir, s);
    } else {
        // Aims at steps of 2 m or less: straight up gives 16 steps of about 1.56 m. Only the cap
        // of 128, reached when dir.y is below about 0.098, makes steps longer, and those need the
        // filtered density.
        const int n = std::clamp(static_cast<int>(std::ceil(0.5 * 25.0 / dir.y)), 16, 128);
        const double step = (25.0 / dir.y) / n;
        const glm::dvec3 entry = p + dir * ((LAYER_BASE - p.y) / dir.y);
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            const glm::dvec3 q = entry + dir * ((k + 0.5) * step);
            sum += step > 2.0 ? filtered_cover_at(sampler, maps, t, q, s, step, dir.y * step) : cover_at(maps, t, q, s);
        }
        l = static_cast<float>(1.0 - 0.55 * (1.0 - std::exp(-0.8 * step * sum)));
    }
    const glm::dvec2 uv = ray_tile_uv(p, dir);
    // Dimming fades out over the last 32 m before a tile edge: at 16 m, e is 0.5 and half the
    // dimming remains.
    const float e = clamp01(static_cast<float>(std::min({uv.x, 1.0 - uv.x, uv.y, 1.0 - uv.y}) * 1024.0 / 32.0));
    return 1.0f - (1.0f - l) * smoothstep01(e);
}

glm::dvec2 ray_tile_uv(glm::dvec3 p, glm::dvec3 dir) {
    const glm::vec3 d = glm::normalize(glm::vec3(dir));
    const glm::vec3 cross = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), d);
    const glm::vec3 right = glm::dot(cross, cross) > 1e-12f ? glm::normalize(cross) : glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::vec3 up = glm::cross(d, right);
    const double a = wrap_period(glm::dot(p, glm::dvec3(right)), FIELD_PERIOD) / FIELD_PERIOD;
    const double b = wrap_period(glm::dot(p, glm::dvec3(up)), FIELD_PERIOD) / FIELD_PERIOD;
    // A point whose plane coordinates are multiples of 1024 lands at the tile's centre. The outer
    // wrap is needed because a = 0.75 gives -0.25, which becomes 0.75.
    return {wrap_period(0.5 - a, 1.0), wrap_period(0.5 + b, 1.0)};
}

}  // namespace client::clouds
