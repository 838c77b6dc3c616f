#version 450 core
// Starlight added to the sky: each star's brightness times the night share,
// dimmed near the horizon by the air it passes through (thinner for a higher eye).
#include "common/view.glsl"

layout(std140, binding = 3) uniform Material {
    vec4 star;  // brightness, height fade, camera height, 0
};

layout(location = 0) in vec3 v_direction;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 out_color;

// star.x is the luminance of a brightness-1 star over its quad; points of light read
// brighter to the eye than their share of a pixel, so the field is lifted by this gain.
const float STAR_GAIN = 12.0;

void main() {
    float up = max(normalize(v_direction).y, 0.0);
    float extinction = exp(-star.y / max(up, 0.02));
    vec3 light = v_color.rgb * star.x * STAR_GAIN * extinction;
    out_color = vec4(light * view_exposure(), 1.0);
}
