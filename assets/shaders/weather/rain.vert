#version 450 core
// Streaks and splashes made from the vertex index alone: six vertices a quad, one quad a drop
// or a splash. Drops fill a box of twice the radius around the camera, fixed in the world and
// falling through it; the occlusion map hides those below the open sky of their column.
#include "common/view.glsl"
#include "weather/rain.glsl"

layout(binding = 8) uniform usampler2D sky_heights;  // 16-bit signed heights, -32768 no data

layout(location = 0) out vec2 v_uv;     // x across the quad -1..1, y along it 0..1
layout(location = 1) out float v_alpha;
layout(location = 2) flat out uint v_splash;

uint hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
float unit(uint x) { return float(hash(x) >> 8) * (1.0 / 16777216.0); }

// The sky height of the block column under (x, z); none (-32768) without data. Off the map it
// is that of the nearest column on the map's edge: the high tier's drops fall farther out than
// the map reaches, and a roof or a cave's rock at the edge most likely goes on past it.
int sky_height(vec2 xz) {
    ivec2 c = clamp((ivec2(floor(xz)) - occlusion.xy) * 2, ivec2(0), ivec2(127));
    int v = int(texelFetch(sky_heights, c, 0).r);
    return v >= 32768 ? v - 65536 : v;
}

const vec2 CORNERS[6] = vec2[6](vec2(-1, 0), vec2(1, 0), vec2(1, 1), vec2(-1, 0), vec2(1, 1), vec2(-1, 1));

void hide() {
    gl_Position = vec4(0.0, 0.0, -2.0, 1.0);  // outside the depth range
    v_uv = vec2(0.0);
    v_alpha = 0.0;
    v_splash = 0u;
}

void main() {
    uint instance = uint(gl_VertexID) / 6u;
    vec2 corner = CORNERS[gl_VertexID % 6];
    uint drops = counts.x;
    float radius = shape.x;
    float span = 2.0 * radius;
    vec3 eye = rain_camera.xyz;
    float t = rain_camera.w;
    float focal = max(shape.z, 1.0);
    uint seed = instance * 4u + (instance >= drops ? 0x9e3779b9u : 0u);
    v_splash = instance >= drops ? 1u : 0u;
    if (instance < drops) {
        // Fixed in the world: each drop's column and height wrap into the box around the eye. A
        // drop falls for its own life of one to two seconds, then starts again elsewhere; it has
        // fallen for its age, never for the whole clock, so a drift of the wind or of the fall
        // speed from one frame to the next moves it by millimetres rather than throwing every
        // drop across the box.
        float life = 1.0 + unit(seed + 3u);
        float cycle = floor(t / life);
        float age = t - cycle * life;
        uint s = cycle == 0.0 ? seed : hash(seed ^ hash(uint(cycle)));
        float fallen = age * fall.z + unit(s + 2u) * span;
        vec2 base = vec2(unit(s), unit(s + 1u)) * span + fall.xy * (age * fall.z);
        vec2 xz = eye.xz + mod(base - eye.xz, span) - radius;
        float y = eye.y + mod(-fallen - eye.y, span) - radius;
        vec3 p = vec3(xz.x, y, xz.y);
        vec3 rel = p - eye;
        float d = length(rel);
        int top = sky_height(xz);
        if (d > radius || (top != -32768 && y < float(top))) {
            hide();
            return;
        }
        // Along the fall, back up the path it came: four frames of fall, at least shape.y view
        // pixels. At least 1.2 pixels of the rain target wide; where that is wider than the view's
        // 1.2 pixels (at half resolution) the streak is fainter, so it covers as much as it would.
        float view_focal = focal * max(rain_viewport.w, 1.0) / max(rain_target.y, 1.0);
        vec3 along = normalize(vec3(-fall.x, 1.0, -fall.y));  // to windward, where it came from
        float length_m = max(fall.w * 4.0, shape.y * d / view_focal);
        float width_m = max(0.004, 1.2 * d / focal);
        float thinning = max(0.004, 1.2 * d / view_focal) / width_m;
        vec3 side = normalize(cross(along, rel + vec3(0.0, 0.0, 1e-4)));
        vec3 at = rel + side * (corner.x * width_m) + along * (corner.y * length_m);
        gl_Position = clip_from_local * vec4(at, 1.0);
        v_uv = corner;
        // Born and gone faintly, so a drop's new place does not pop.
        float lifetime = smoothstep(0.0, 0.05, age) * (1.0 - smoothstep(life - 0.05, life, age));
        v_alpha = (1.0 - smoothstep(0.6 * radius, radius, d)) * thinning * lifetime;
        return;
    }
    // Splashes: small rings on the open ground near the eye, each living a quarter second.
    float life = 0.25;
    float phase_t = t / life + unit(seed + 3u);
    float cycle = floor(phase_t);
    float phase = phase_t - cycle;
    uint s = hash(seed ^ uint(cycle));
    float reach = 0.5 * radius;
    vec2 xz = eye.xz + (vec2(unit(s), unit(s + 1u)) * 2.0 - 1.0) * reach;
    int top = sky_height(xz);
    if (top == -32768) {
        hide();
        return;
    }
    vec3 p = vec3(xz.x, float(top) + 0.02, xz.y);
    vec3 rel = p - eye;
    float size = 0.04 + 0.12 * phase;
    vec3 right = vec3(1.0, 0.0, 0.0), forward = vec3(0.0, 0.0, 1.0);
    vec3 at = rel + right * (corner.x * size) + forward * ((corner.y * 2.0 - 1.0) * size);
    gl_Position = clip_from_local * vec4(at, 1.0);
    v_uv = vec2(corner.x, corner.y * 2.0 - 1.0);
    v_alpha = (1.0 - phase) * (1.0 - smoothstep(0.6 * reach, reach, length(rel.xz)));
}
