#version 450 core
// A streak's soft edges, or a splash's ring; premultiplied over the scene.
#include "common/view.glsl"
#include "weather/rain.glsl"

layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_alpha;
layout(location = 2) flat in uint v_splash;
layout(location = 0) out vec4 out_color;

void main() {
    float a = rain_cover(v_uv, v_alpha, v_splash);
    if (a <= 0.0) discard;
    out_color = vec4(rain_color.rgb * view_exposure() * a, a);
}
