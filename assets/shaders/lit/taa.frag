#version 450 core
// Temporal anti-aliasing: this frame's jittered colour blended into the
// history reprojected through depth and the objects' own motion, the history
// clamped to the colours around the pixel so moving edges do not leave trails.
#include "common/view.glsl"
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D history;
layout(binding = 2) uniform sampler2D scene_depth;
layout(binding = 3) uniform sampler2D scene_motion;
layout(std140, binding = 3) uniform Taa {
    vec4 taa;  // x: 1 when the history is valid
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

vec3 to_ycocg(vec3 c) {
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

void main() {
    vec2 texel = 1.0 / vec2(textureSize(current, 0));
    vec3 centre = texture(current, v_uv).rgb;
    if (taa.x < 0.5) {
        out_color = vec4(centre, 1.0);
        return;
    }
    vec3 lo = vec3(1e9), hi = vec3(-1e9);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            vec3 c = to_ycocg(texture(current, v_uv + vec2(x, y) * texel).rgb);
            lo = min(lo, c);
            hi = max(hi, c);
        }
    float depth = texture(scene_depth, v_uv).r;
    vec4 world = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, depth, 1.0);
    vec4 prev = previous_view_projection * vec4(world.xyz / world.w, 1.0);
    vec2 prev_uv = prev.xy / prev.w * 0.5 + 0.5;
    // The previous view-projection is unjittered; this frame's jitter moved the pixel.
    prev_uv += jitter.xy * texel;
    // An object that moved by itself adds its own step to the camera's. Steps under half a
    // pixel are left out: they are mostly the rounding of the half-float motion.
    if (depth > 0.0) {
        vec4 now = unjittered_view_projection * vec4(world.xyz / world.w, 1.0);
        vec2 camera_motion = (now.xy / now.w - prev.xy / prev.w) * 0.5;
        vec2 own = texelFetch(scene_motion, ivec2(gl_FragCoord.xy), 0).xy - camera_motion;
        vec2 own_px = own / texel;
        if (dot(own_px, own_px) > 0.25) prev_uv -= own;
    }
    if (any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)))) {
        out_color = vec4(centre, 1.0);
        return;
    }
    vec3 past = from_ycocg(clamp(to_ycocg(texture(history, prev_uv).rgb), lo, hi));
    out_color = vec4(mix(past, centre, 0.1), 1.0);
}
