#version 450 core
// A streak's soft edges, or a splash's ring; premultiplied over the scene.
#include "common/view.glsl"
#include "weather/rain.glsl"

layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_alpha;
layout(location = 2) flat in uint v_splash;
layout(location = 0) out vec4 out_color;

void main() {
    float cover;
    if (v_splash == 0u) {
        cover = (1.0 - v_uv.x * v_uv.x) * smoothstep(0.0, 0.3, v_uv.y) * 0.45;
    } else {
        float r = length(v_uv);
        cover = smoothstep(0.6, 0.85, r) * (1.0 - smoothstep(0.85, 1.0, r)) * 0.5;
    }
    float a = clamp(cover * v_alpha, 0.0, 1.0);
    if (a <= 0.0) discard;
    out_color = vec4(rain_color.rgb * view_exposure() * a, a);
}
