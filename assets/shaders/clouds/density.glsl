// The cloud layer as the cloud passes sample it: the parameter block, the seven map images
// and the cover, and the density at a point given as its offset from the camera. It follows
// the CPU's rules (base 200 m, the low and main slabs, the coverage cut, the detail erosion
// and the fine edge) with the GPU's filtering; the units and blocks come from the binding table
// as defines.
#ifndef CLOUD_DENSITY_GLSL
#define CLOUD_DENSITY_GLSL

layout(std140, binding = CLOUD_UBO_PARAMS) uniform CloudParams {
    vec4 eye_tile;       // wrap(x), y, wrap(z), 0
    vec4 light_dir;      // towards the key light
    vec4 light_color;    // key light colour x share
    vec4 sky_ambient;    // rgb, share
    vec4 detail_scroll;  // x: metres the detail volume rose
    uint style;
    uint reserved_a;
    uint reserved_b;
    uint quality;
    vec4 drift;          // coarse x, z, fine x, z
    vec4 cover_source;   // weather: offset, cover, scale; seed: field x, z, cover, 0
    vec4 fine_wind;
    vec4 eye;
} cloud;

layout(binding = CLOUD_UNIT_DETAIL) uniform sampler3D cloud_detail;
layout(binding = CLOUD_UNIT_LARGE) uniform sampler2D cloud_large;
layout(binding = CLOUD_UNIT_MEDIUM) uniform sampler2D cloud_medium;
layout(binding = CLOUD_UNIT_KINDS) uniform sampler2D cloud_kinds;
layout(binding = CLOUD_UNIT_COVER) uniform sampler2D cloud_cover_image;
layout(binding = CLOUD_UNIT_FINE) uniform sampler3D cloud_fine;
layout(binding = CLOUD_UNIT_LARGE_OCCUPANCY) uniform sampler2D cloud_large_occupancy;
layout(binding = CLOUD_UNIT_MEDIUM_OCCUPANCY) uniform sampler2D cloud_medium_occupancy;

const float CLOUD_BASE = 200.0;
const float CLOUD_TOP = 225.0;

float cloud_clamp01(float v) { return clamp(v, 0.0, 1.0); }

// The coverage over the point: the command line's or the seed's single value, else the
// weather texture under it.
float cloud_cover_at(vec2 offset) {
    if (cloud.cover_source.w == 0.0) return cloud.cover_source.z;
    vec2 uv = (cloud.cover_source.xy + offset) * cloud.cover_source.w;
    return textureLod(cloud_cover_image, uv, 0.0).r;
}

float cloud_base_shape(float a, float b, float c) {
    float k = max(a * b, 1e-6);
    float q = k * (1.0 - log(k));
    float cc = max(c, 0.004);
    return max(min(1.0, (q - (1.0 - cc)) / cc), 0.0);
}

// The share of the middle kind (the tall one) under a point: the kinds map holds 0, 128 or 255.
// The four texels' weights are blended, not their values: a filtered value halfway between
// kinds 0 and 2 would read as the tall kind along every such border. The map is a power of two
// wide, so a mask wraps the texel index: a vector remainder has no SIMD form and llvmpipe does
// it lane by lane, which cost the light cache a sixth of its time.
float cloud_tall_share(vec2 fine_pos) {
    ivec2 n = textureSize(cloud_kinds, 0);
    vec2 uv = fract(fine_pos / 1024.0);
    vec2 g = uv * vec2(n) - 0.5;
    vec2 g0 = floor(g);
    vec2 f = g - g0;
#ifdef CLOUD_LOW_TIER
    // The lowest tier takes the four texels in one gather, whose repeat wrap is the mask's: fewer
    // reads, at the price of the sampler's own rounding of the texel position.
    vec4 tall = vec4(equal(round(textureGather(cloud_kinds, uv, 0) * 2.0), vec4(1.0)));
    return dot(tall, vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y)));
#else
    ivec2 i0 = ivec2(g0);
    float share = 0.0;
    for (int c = 0; c < 4; ++c) {
        ivec2 o = ivec2(c & 1, c >> 1);
        ivec2 t = (i0 + o) & (n - 1);
        float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        if (round(texelFetch(cloud_kinds, t, 0).r * 2.0) == 1.0) share += w;
    }
    return share;
#endif
}

// Whether a texel of the tall kind lies under the box of the fine field from lo to hi, as far
// as cloud_tall_share's reads reach from its points; true where the box is too wide to tell.
bool cloud_tall_under(vec2 lo, vec2 hi) {
    ivec2 n = textureSize(cloud_kinds, 0);
    ivec2 i0 = ivec2(floor(lo / 1024.0 * vec2(n) - 0.52));
    ivec2 i1 = ivec2(floor(hi / 1024.0 * vec2(n) - 0.48)) + 1;
    if (any(greaterThan(i1 - i0, ivec2(2)))) return true;
    // i0 never lies past i1 on either axis; the loops test where they end (cloud_occupancy_max).
    int z = i0.y;
    do {
        int x = i0.x;
        do {
            if (round(texelFetch(cloud_kinds, ivec2(x, z) & (n - 1), 0).r * 2.0) == 1.0) return true;
        } while (++x <= i1.x);
    } while (++z <= i1.y);
    return false;
}

// The points of the coarse and the fine field under the camera-relative offset q; the blocky
// style takes the centre of the point's 1 m cell.
void cloud_field_points(vec3 q, out vec2 coarse, out vec2 fine) {
    vec2 field = cloud.eye_tile.xz + q.xz;
    coarse = field - cloud.drift.xy;
    fine = field - cloud.drift.zw;
    if (cloud.style == 1u) {
        fine = floor(fine) + 0.5;
        coarse = fine + cloud.drift.zw - cloud.drift.xy;
    }
}

// The large and medium maps' filtered values at a point of the coarse and the fine field.
vec2 cloud_map_values(vec2 coarse, vec2 fine, float lod) {
    return vec2(textureLod(cloud_large, coarse / 1024.0, lod).r, textureLod(cloud_medium, fine / 128.0, lod).r);
}

// Density at the camera-relative offset q, lod the mip level of the filtered maps; `c` the
// cover over q, set wherever the density is above 0 (the march greys its light by it too).
float cloud_density_cover(vec3 q, float lod, out float c) {
    c = 0.0;
    float y = cloud.eye.y + q.y;
    if (y <= CLOUD_BASE || y >= CLOUD_TOP) return 0.0;
    c = cloud_cover_at(q.xz);
    float thickness = max(20.0 * c, 1.0);
    bool main_slab = 205.0 < y && y < 205.0 + thickness;
    bool low_slab = 200.0 < y && y < 205.0 && c > 0.65;
    if (!main_slab && !low_slab) return 0.0;
    vec2 coarse, fine;
    cloud_field_points(q, coarse, fine);
    if (cloud.style == 1u) y = floor(y) + 0.5;
    vec2 ab = cloud_map_values(coarse, fine, lod);
    float r = cloud_base_shape(ab.x, ab.y, c);
    float f = cloud_clamp01((c - 0.65) / 0.3);
    float s = cloud_clamp01(y - 200.0) * cloud_clamp01(205.0 - y) * 2.0 * f * f * (3.0 - 2.0 * f);
    float u = s;
    if (r > 0.0) {
        float v = (y - 205.0) / thickness;
        float h = r * cloud_clamp01(v / 0.1) * cloud_clamp01(2.0 * (1.0 - v)) * cloud_tall_share(fine);
        u = max(s, h);
    }
    if (!(u > 0.0)) return 0.0;
    float dv = textureLod(cloud_detail, vec3(fine.x, y - cloud.detail_scroll.x, fine.y) / 32.0, lod).r;
    float den = u == s ? u : max(u, 0.5);
    float e1 = cloud_clamp01((dv - (1.0 - den)) / den);
    float d;
    if (u != s && e1 > 0.0 && e1 < 0.2) {
#ifdef CLOUD_LOW_TIER
        // The lowest tier erodes the edge by the fine volume's mean rather than its texels.
        float g = 0.5;
#else
        float g = textureLod(cloud_fine, vec3(fine.x, y, fine.y) / 8.0, lod).r;
#endif
        d = u * 0.2 * cloud_clamp01((e1 / 0.2 - g) / max(1.0 - g, 1e-4));
    } else {
        d = min(u, 1.0) * e1;
    }
    if (cloud.style == 1u) {
        float k = cloud_clamp01((d - 0.08) / 0.04);
        d = 0.5 * k * k * (3.0 - 2.0 * k);
    }
    return d;
}

float cloud_density(vec3 q, float lod) {
    float c;
    return cloud_density_cover(q, lod, c);
}

// The largest byte of an occupancy pyramid under every texel that linear reads of its map's
// mip level `level` (and the finer one) take at points of the box from lo to hi, given in
// texels of the full map (unwrapped: the mask repeats it). A level's two texels a side about a
// point are bounded by the occupancy texels of the same level, the finer level's by their
// parents; a box wider than three texels goes up the pyramid until it is not. The margin takes
// in the sampler's rounding of the texel position.
float cloud_occupancy_max(sampler2D occupancy, vec2 lo, vec2 hi, int level) {
    int n = textureSize(occupancy, 0).x;
    int top = findMSB(n);
    level = min(level, top);
    float texel = exp2(float(level));
    ivec2 i0 = ivec2(floor(lo / texel - 0.52));
    ivec2 i1 = ivec2(floor(hi / texel - 0.48)) + 1;
    while (level < top && any(greaterThan(i1 - i0, ivec2(2)))) {
        i0 >>= 1;
        i1 >>= 1;
        ++level;
    }
    int mask = (n >> level) - 1;
    float m = 0.0;
    // i0 never lies past i1 on either axis, so each loop runs at least once and tests where it
    // ends: a software rasteriser runs a loop tested first once more, for no lane, after its
    // last turn.
    int z = i0.y;
    do {
        int x = i0.x;
        do {
            m = max(m, texelFetch(occupancy, ivec2(x, z) & mask, level).r);
        } while (++x <= i1.x);
    } while (++z <= i1.y);
    return m;
}

// The box of the fine field that holds the points of the straight stretch from qa to qb.
void cloud_fine_box(vec3 qa, vec3 qb, out vec2 lo, out vec2 hi) {
    // The blocky style moves each point to its 1 m cell's centre.
    float snap = cloud.style == 1u ? 1.0 : 0.0;
    vec2 field_a = cloud.eye_tile.xz + qa.xz, field_b = cloud.eye_tile.xz + qb.xz;
    lo = min(field_a, field_b) - cloud.drift.zw - snap;
    hi = max(field_a, field_b) - cloud.drift.zw + snap;
}

// Upper bounds of cloud_map_values at every point of the box of the fine field from lo to hi.
vec2 cloud_map_bounds(vec2 lo, vec2 hi, float lod) {
    // Linear mip filtering reads the level below lod and the one above.
    int level = int(floor(lod)) + 1;
    vec2 to_coarse = cloud.drift.zw - cloud.drift.xy;
    float n_large = float(textureSize(cloud_large_occupancy, 0).x) / 1024.0;
    float n_medium = float(textureSize(cloud_medium_occupancy, 0).x) / 128.0;
    return vec2(cloud_occupancy_max(cloud_large_occupancy, (lo + to_coarse) * n_large, (hi + to_coarse) * n_large, level),
                cloud_occupancy_max(cloud_medium_occupancy, lo * n_medium, hi * n_medium, level));
}

// An upper bound of the cover over the straight stretch from qa to qb, 1 where none is proven.
// Only boxes well inside the weather image are bounded, so its edge mode does not matter.
float cloud_cover_max(vec3 qa, vec3 qb) {
    if (cloud.cover_source.w == 0.0) return cloud.cover_source.z;
    ivec2 n = textureSize(cloud_cover_image, 0);
    vec2 a = (cloud.cover_source.xy + qa.xz) * cloud.cover_source.w * vec2(n);
    vec2 b = (cloud.cover_source.xy + qb.xz) * cloud.cover_source.w * vec2(n);
    ivec2 i0 = ivec2(floor(min(a, b) - 0.52));
    ivec2 i1 = ivec2(floor(max(a, b) - 0.48)) + 1;
    if (any(lessThan(i0, ivec2(0))) || any(greaterThan(i1, n - 1)) || any(greaterThan(i1 - i0, ivec2(2)))) return 1.0;
    float m = 0.0;
    // i0 never lies past i1 on either axis; the loops test where they end (cloud_occupancy_max).
    int z = i0.y;
    do {
        int x = i0.x;
        do {
            m = max(m, texelFetch(cloud_cover_image, ivec2(x, z), 0).r);
        } while (++x <= i1.x);
    } while (++z <= i1.y);
    return m;
}

// Whether cloud_density(q, lod) is 0 at every point q of the straight stretch from qa to qb,
// proven from the occupancy pyramids without the noise reads. Outside the low slab a point has
// density only where the base shape R is positive, that is q(a b) > 1 - c; q grows with a b, so
// the largest bytes of both maps under the stretch, at every texel their filtered reads at this
// lod can reach (a mip texel is the mean of the bytes below it), bound it. The low slab has no
// map in it: the stretch must keep out of it, or its cover stay at 0.65 or below.
bool cloud_stretch_empty(vec3 qa, vec3 qb, float lod) {
    // The blocky style moves each point to its 1 m cell's centre.
    float snap = cloud.style == 1u ? 1.0 : 0.0;
    float c = cloud_cover_max(qa, qb) + 1e-3;
    float y_lo = cloud.eye.y + min(qa.y, qb.y) - snap - 0.01;
    float y_hi = cloud.eye.y + max(qa.y, qb.y) + snap + 0.01;
    if (c > 0.65 && y_lo < 205.0) return false;
    // The main slab lies above 205 m and below 205 m and the thickest deck the cover allows.
    if (y_hi <= 205.0 || y_lo >= 205.0 + max(20.0 * c, 1.0)) return true;
    vec2 lo, hi;
    cloud_fine_box(qa, qb, lo, hi);
    // Only the tall kind forms the main slab: none under the stretch, no cloud.
    if (!cloud_tall_under(lo, hi)) return true;
    vec2 ab = cloud_map_bounds(lo, hi, lod);
    float k = max(min(ab.x + 1e-4, 1.0) * min(ab.y + 1e-4, 1.0), 1e-6);
    float q = k * (1.0 - log(k));
    return q < 1.0 - max(c, 0.004) - 1e-3;
}

// Extinction per metre at full density, as the CPU's share of sky light through the layer takes it.
const float CLOUD_SIGMA = 0.8;

#endif
