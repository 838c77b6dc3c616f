#version 450 core
// Ground-truth ambient occlusion at half resolution: the view depth into a four-level pyramid,
// horizon-based occlusion with depth edges, an edge-aware blur, and an upsample that follows
// the full-resolution depth into the renderer's occlusion texture. One entry per define.
#include "common/view.glsl"
// Each thread of the downsample reduces a 2 x 2 block of level 0, so one 8 x 8 group covers
// 16 x 16 texels of it; the denoise and the upsample take 2 x 2 texels or pixels a thread, the
// gtao one texel.
layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 4) uniform HalfAoUniform {
    float slice_count;
    float samples_per_side;
    float object_thickness;
    uint temporal;
};

const float PI = 3.14159265;
const float RADIUS = 1.0;     // metres around a point that can occlude it
const float FAR_DEPTH = 60000.0;

// Positive view distance of a reversed-depth sample; the cleared depth (the sky) gives FAR_DEPTH.
float view_depth(vec2 uv, float d) {
    if (d <= 0.0) return FAR_DEPTH;
    vec4 v = inverse_projection * vec4(uv * 2.0 - 1.0, d, 1.0);
    return v.w <= 0.0 ? FAR_DEPTH : min(-v.z / v.w, FAR_DEPTH);
}

// The view-space point at distance z along the ray through uv, with the projection's jitter.
vec3 view_position(vec2 uv, float z) {
    vec2 ndc = uv * 2.0 - 1.0 + vec2(projection[2][0], projection[2][1]);
    return vec3(ndc * vec2(1.0 / projection[0][0], 1.0 / projection[1][1]) * z, -z);
}

// The full-resolution pixel a level-0 texel of the pyramid holds: the first of its 2 x 2, so the
// texel's depth, its normal and its position all belong to one point of one surface.
ivec2 source_pixel(ivec2 p, ivec2 full) { return min(2 * p, full - 1); }
vec2 source_uv(ivec2 p, ivec2 full) { return (vec2(source_pixel(p, full)) + 0.5) / vec2(full); }

#ifdef ENTRY_DOWNSAMPLE
// All four levels of the pyramid in one dispatch: level 0 takes the depth of the first pixel of
// its 2 x 2 (the nearest of them would put a point beside the ray it is rebuilt on, lifting it off
// a plane seen at a grazing angle), each coarser level keeps the nearest of the 2 x 2 texels under
// it, through shared memory within the group. A texel outside its level reads as the far
// depth, which the nearest-of never picks while one of the four is inside (as a clamped read would).
layout(binding = 0) uniform sampler2D scene_depth;
layout(r16f, binding = 1) uniform writeonly image2D depth_mip0;
layout(r16f, binding = 2) uniform writeonly image2D depth_mip1;
layout(r16f, binding = 3) uniform writeonly image2D depth_mip2;
layout(r16f, binding = 4) uniform writeonly image2D depth_mip3;
shared float finer[8][8];  // the group's texels of the level written last

bool inside(ivec2 p, ivec2 size) { return all(lessThan(p, size)); }

float nearest_of_four(ivec2 t) {
    ivec2 b = 2 * t;
    return min(min(finer[b.y][b.x], finer[b.y][b.x + 1]), min(finer[b.y + 1][b.x], finer[b.y + 1][b.x + 1]));
}

float full_depth(ivec2 p) {
    ivec2 full = textureSize(scene_depth, 0);
    return view_depth(source_uv(p, full), texelFetch(scene_depth, source_pixel(p, full), 0).r);
}

void main() {
    ivec2 t = ivec2(gl_LocalInvocationID.xy);
    ivec2 group = ivec2(gl_WorkGroupID.xy);
    ivec2 size0 = imageSize(depth_mip0);
    float z1 = FAR_DEPTH;
    for (int i = 0; i < 4; ++i) {
        ivec2 p = group * 16 + 2 * t + ivec2(i & 1, i >> 1);
        if (!inside(p, size0)) continue;
        float z = full_depth(p);
        imageStore(depth_mip0, p, vec4(z));
        z1 = min(z1, z);
    }
    ivec2 p1 = group * 8 + t;
    bool in1 = inside(p1, imageSize(depth_mip1));
    if (in1) imageStore(depth_mip1, p1, vec4(z1));
    finer[t.y][t.x] = in1 ? z1 : FAR_DEPTH;
    // Levels 2 and 3: 4 x 4, then 2 x 2 texels a group.
    for (int level = 2; level < 4; ++level) {
        int n = 16 >> level;
        bool working = all(lessThan(t, ivec2(n)));
        barrier();
        float z = working ? nearest_of_four(t) : FAR_DEPTH;
        barrier();
        if (working) {
            ivec2 p = group * n + t;
            bool in_level = inside(p, level == 2 ? imageSize(depth_mip2) : imageSize(depth_mip3));
            if (in_level && level == 2) imageStore(depth_mip2, p, vec4(z));
            if (in_level && level == 3) imageStore(depth_mip3, p, vec4(z));
            finer[t.y][t.x] = in_level ? z : FAR_DEPTH;
        }
    }
}
#endif

#ifdef ENTRY_GTAO
layout(binding = 0) uniform sampler2D depth_pyramid;
layout(binding = 1) uniform sampler2D scene_normals;
layout(r16f, binding = 2) uniform writeonly image2D noisy;
layout(r32ui, binding = 3) uniform writeonly uimage2D edges;

float noise(ivec2 p) {
    vec2 q = vec2(p) + (temporal != 0u ? float(frame_info.x % 64u) * 5.588238 : 0.0);
    return fract(52.9829189 * fract(dot(q, vec2(0.06711056, 0.00583715))));
}

float edge_weight(float z, float other) { return clamp(1.0 - abs(other - z) / max(z * 0.05, 0.01), 0.0, 1.0); }

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(noisy);
    if (any(greaterThanEqual(p, size))) return;
    float z = texelFetch(depth_pyramid, p, 0).r;
    float l = texelFetch(depth_pyramid, max(p - ivec2(1, 0), ivec2(0)), 0).r;
    float r = texelFetch(depth_pyramid, min(p + ivec2(1, 0), size - 1), 0).r;
    float b = texelFetch(depth_pyramid, max(p - ivec2(0, 1), ivec2(0)), 0).r;
    float t = texelFetch(depth_pyramid, min(p + ivec2(0, 1), size - 1), 0).r;
    uvec4 e = uvec4(vec4(edge_weight(z, l), edge_weight(z, r), edge_weight(z, b), edge_weight(z, t)) * 255.0 + 0.5);
    imageStore(edges, p, uvec4(e.x | (e.y << 8) | (e.z << 16) | (e.w << 24)));
    if (z >= FAR_DEPTH * 0.5) {
        imageStore(noisy, p, vec4(1.0));
        return;
    }
    ivec2 full = textureSize(scene_normals, 0);
    vec3 pos = view_position(source_uv(p, full), z);
    vec3 world_n = texelFetch(scene_normals, source_pixel(p, full), 0).xyz;
    if (dot(world_n, world_n) < 0.25) {  // no surface was drawn here
        imageStore(noisy, p, vec4(1.0));
        return;
    }
    vec3 n = normalize(mat3(view) * world_n);
    vec3 v = normalize(-pos);
    float radius_px = clamp(RADIUS * projection[1][1] / z * 0.5 * float(size.y), 1.0, 64.0);
    int slices = max(int(slice_count + 0.5), 1);
    int steps = max(int(samples_per_side + 0.5), 1);
    float jitter = noise(p);
    float visibility = 0.0, open = 0.0;
    // Both counts are at least 1, so the slice and step loops test where they end: a software
    // rasteriser runs a loop tested first once more, for no lane, after its last turn.
    int s = 0;
    do {
        float phi = (float(s) + jitter) * PI / float(slices);
        vec2 dir = vec2(cos(phi), sin(phi));
        vec3 dir3 = vec3(dir, 0.0);
        vec3 ortho = dir3 - dot(dir3, v) * v;
        vec3 axis = normalize(cross(dir3, v));
        vec3 pn = n - axis * dot(n, axis);
        float pl = length(pn);
        if (pl < 1e-4) continue;  // the slice's weight: nothing of the hemisphere lies in it
        float cos_n = clamp(dot(pn, v) / pl, 0.0, 1.0);
        float angle_n = sign(dot(ortho, pn)) * acos(cos_n);
        float horizon[2];
        for (int side = 0; side < 2; ++side) {
            float sgn = side == 0 ? -1.0 : 1.0;
            float lowest = cos(angle_n + sgn * PI * 0.5);
            float h = lowest;
            int k = 0;
            do {
                // Denser near the centre, where a crease's occluders stand, and never inside its
                // own texel.
                float f = (float(k) + fract(jitter * 7.0 + float(k) * 0.618)) / float(steps);
                vec2 offset = sgn * dir * max(f * f * radius_px, 1.3);
                // The sample is the texel under the offset, rebuilt where its depth was taken:
                // a depth placed at another point of the screen (the offset's own, or a coarser
                // level's nearest of many) leaves a plane and reads as an occluder. Level 0 is
                // fetched, not sampled: a software rasteriser samples many times slower.
                ivec2 texel = clamp(ivec2(floor(vec2(p) + 0.5 + offset)), ivec2(0), size - 1);
                if (texel == p) continue;
                float sz = texelFetch(depth_pyramid, texel, 0).r;
                vec3 delta = view_position(source_uv(texel, full), sz) - pos;
                float dist = length(delta);
                if (dist < 1e-4) continue;
                // A texel centre lies beside the slice, where a point of the surface's own plane
                // stands above the plane's line within the slice (or, seen at a grazing angle,
                // behind the centre along it). The sample's elevation over the surface is taken
                // in the slice through the sample itself and raises this side's horizon by as
                // much, so a plane reads open wherever its samples fall.
                vec3 own_axis = normalize(cross(vec3(vec2(texel - p), 0.0), v));
                float own_weight = sqrt(max(1.0 - dot(n, own_axis) * dot(n, own_axis), 1e-8));
                float elevation = asin(clamp(dot(delta, n) / (own_weight * dist), -1.0, 1.0));
                float c = cos(angle_n + sgn * (PI * 0.5 - elevation));
                // Samples from three quarters of the radius out fade back to the lowest horizon;
                // thin objects pass.
                float fade = clamp((RADIUS - dist) / (RADIUS * 0.25), 0.0, 1.0) * (1.0 - object_thickness * step(z + RADIUS, sz));
                h = max(h, mix(lowest, c, fade));
            } while (++k < steps);
            horizon[side] = h;
        }
        float h0 = angle_n + max(-acos(clamp(horizon[0], -1.0, 1.0)) - angle_n, -PI * 0.5);
        float h1 = angle_n + min(acos(clamp(horizon[1], -1.0, 1.0)) - angle_n, PI * 0.5);
        float arc = (cos_n + 2.0 * h0 * sin(angle_n) - cos(2.0 * h0 - angle_n)) * 0.25 +
                    (cos_n + 2.0 * h1 * sin(angle_n) - cos(2.0 * h1 - angle_n)) * 0.25;
        visibility += pl * arc;
        open += pl * (cos_n + angle_n * sin(angle_n));  // the same slice with nothing in it
    } while (++s < slices);
    // The share of what the same slices would see unoccluded: their sum is 1 only over many
    // slices, and over a few it swings widely on a surface seen at an angle (the slice across
    // its slope holds nearly all of its hemisphere), which the clamp to 1 would leave darkened.
    imageStore(noisy, p, vec4(open > 1e-4 ? clamp(visibility / open, 0.0, 1.0) : 1.0));
}
#endif

#ifdef ENTRY_DENOISE
layout(r16f, binding = 0) uniform readonly image2D noisy;
layout(r32ui, binding = 1) uniform readonly uimage2D edges;
layout(r16f, binding = 2) uniform writeonly image2D filtered;

vec4 unpack_edges(ivec2 p) {
    uint e = imageLoad(edges, p).r;
    return vec4(e & 255u, (e >> 8) & 255u, (e >> 16) & 255u, e >> 24) / 255.0;
}

// Each invocation filters a 2 x 2 block of texels: the 4 x 4 texels about the block, read once,
// hold all four's neighbours, and llvmpipe pays for every invocation it starts.
void main() {
    ivec2 base = 2 * ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(filtered);
    if (any(greaterThanEqual(base, size))) return;
    float around[4][4];  // the texel at base + (x - 1, y - 1), clamped to the image
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) around[y][x] = imageLoad(noisy, clamp(base + ivec2(x - 1, y - 1), ivec2(0), size - 1)).r;
    for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        ivec2 p = base + o;
        if (any(greaterThanEqual(p, size))) continue;
        vec4 e = unpack_edges(p);  // left, right, below, above
        // The centre counts twice: a crease is a texel or two wide at half resolution.
        float sum = 2.0 * around[o.y + 1][o.x + 1];
        float weight = 2.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                float wx = dx < 0 ? e.x : (dx > 0 ? e.y : 1.0);
                float wy = dy < 0 ? e.z : (dy > 0 ? e.w : 1.0);
                float w = wx * wy * (dx != 0 && dy != 0 ? 0.5 : 1.0);
                sum += around[o.y + dy + 1][o.x + dx + 1] * w;
                weight += w;
            }
        imageStore(filtered, p, vec4(sum / weight));
    }
}
#endif

#ifdef ENTRY_UPSAMPLE
layout(binding = 0) uniform sampler2D scene_depth;
layout(binding = 1) uniform sampler2D depth_pyramid;
layout(binding = 2) uniform sampler2D half_ao;
layout(r16f, binding = 0) uniform writeonly image2D occlusion;
// Each invocation writes the 2 x 2 pixels over one half-resolution texel: all four blend the same
// four texels, read once, and llvmpipe pays for every invocation it starts.
void main() {
    ivec2 base = ivec2(gl_GlobalInvocationID.xy);  // half texel p is the occlusion at pixel 2p
    ivec2 size = imageSize(occlusion);
    if (any(greaterThanEqual(2 * base, size))) return;
    ivec2 half_size = textureSize(half_ao, 0);
    float hz[4], ao[4];
    for (int i = 0; i < 4; ++i) {
        ivec2 p = clamp(base + ivec2(i & 1, i >> 1), ivec2(0), half_size - 1);
        hz[i] = texelFetch(depth_pyramid, p, 0).r;
        ao[i] = texelFetch(half_ao, p, 0).r;
    }
    for (int k = 0; k < 4; ++k) {
        ivec2 q = 2 * base + ivec2(k & 1, k >> 1);
        if (any(greaterThanEqual(q, size))) continue;
        float z = view_depth((vec2(q) + 0.5) / vec2(size), texelFetch(scene_depth, q, 0).r);
        vec2 f = vec2(q) * 0.5 - vec2(base);
        float sum = 0.0, weight = 0.0;
        for (int i = 0; i < 4; ++i) {
            ivec2 o = ivec2(i & 1, i >> 1);
            float bilinear = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
            float w = (bilinear + 1e-3) / (1e-3 + abs(hz[i] - z) / max(z, 1e-3));
            sum += ao[i] * w;
            weight += w;
        }
        imageStore(occlusion, q, vec4(weight > 0.0 ? clamp(sum / weight, 0.0, 1.0) : 1.0));
    }
}
#endif
