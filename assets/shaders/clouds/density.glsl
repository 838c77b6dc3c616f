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
    vec2 g = fract(fine_pos / 1024.0) * vec2(n) - 0.5;
    vec2 g0 = floor(g);
    vec2 f = g - g0;
    ivec2 i0 = ivec2(g0);
    float share = 0.0;
    for (int c = 0; c < 4; ++c) {
        ivec2 o = ivec2(c & 1, c >> 1);
        ivec2 t = (i0 + o) & (n - 1);
        float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        if (round(texelFetch(cloud_kinds, t, 0).r * 2.0) == 1.0) share += w;
    }
    return share;
}

// Density at the camera-relative offset q, lod the mip level of the filtered maps.
float cloud_density(vec3 q, float lod) {
    float y = cloud.eye.y + q.y;
    if (y <= CLOUD_BASE || y >= CLOUD_TOP) return 0.0;
    float c = cloud_cover_at(q.xz);
    float thickness = max(20.0 * c, 1.0);
    bool main_slab = 205.0 < y && y < 205.0 + thickness;
    bool low_slab = 200.0 < y && y < 205.0 && c > 0.65;
    if (!main_slab && !low_slab) return 0.0;
    vec2 field = cloud.eye_tile.xz + q.xz;
    vec2 coarse = field - cloud.drift.xy;
    vec2 fine = field - cloud.drift.zw;
    if (cloud.style == 1u) {
        fine = floor(fine) + 0.5;
        coarse = fine + cloud.drift.zw - cloud.drift.xy;
        y = floor(y) + 0.5;
    }
    float a = textureLod(cloud_large, coarse / 1024.0, lod).r;
    float b = textureLod(cloud_medium, fine / 128.0, lod).r;
    float r = cloud_base_shape(a, b, c);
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
        float g = textureLod(cloud_fine, vec3(fine.x, y, fine.y) / 8.0, lod).r;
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

// Extinction per metre at full density, as the CPU's share of sky light through the layer takes it.
const float CLOUD_SIGMA = 0.8;

#endif
