#version 450 core
// A particle: its colour, its opacity times the mask's red. The colour is written as it is into
// the pre-exposed scene colour, so values above 1 glow.
layout(binding = 0) uniform sampler2D mask;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 0) out vec4 out_color;

void main() {
    float a = v_colour.a * texture(mask, v_uv).r;
    if (a <= 0.0) discard;
#ifdef ADDITIVE
    out_color = vec4(v_colour.rgb * a, 0.0);
#else
    out_color = vec4(v_colour.rgb, a);
#endif
}
