#version 450 core
// The rain at half resolution, into a cleared texture that the upsample lays over the scene.
// There is no depth attachment: each texel tests itself against the nearest of the four view
// pixels it stands for, so the rain never shows over something nearer when it is spread out.
// The colour leaves unpremultiplied: its blend (source alpha, one minus source alpha; the same
// for alpha) adds premultiplied colour and coverage, as a premultiplied blend of both would.
#include "common/view.glsl"
#include "weather/rain.glsl"

layout(binding = 9) uniform sampler2D scene_depth;  // reversed: nearer is greater

layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_alpha;
layout(location = 2) flat in uint v_splash;
layout(location = 0) out vec4 out_color;

void main() {
    ivec2 size = textureSize(scene_depth, 0);
    vec2 at = gl_FragCoord.xy / rain_target.xy * vec2(size) - 0.5;
    ivec2 lo = clamp(ivec2(floor(at)), ivec2(0), size - 1);
    ivec2 hi = min(lo + 1, size - 1);
    float nearest = max(max(texelFetch(scene_depth, lo, 0).r, texelFetch(scene_depth, ivec2(hi.x, lo.y), 0).r),
                        max(texelFetch(scene_depth, ivec2(lo.x, hi.y), 0).r, texelFetch(scene_depth, hi, 0).r));
    if (gl_FragCoord.z < nearest) discard;
    float a = rain_cover(v_uv, v_alpha, v_splash);
    if (a <= 0.0) discard;
    out_color = vec4(rain_color.rgb * view_exposure(), a);
}
