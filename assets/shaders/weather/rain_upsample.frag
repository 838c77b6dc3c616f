#version 450 core
// The half-resolution rain, filtered up over the view; it comes premultiplied.
layout(binding = 10) uniform sampler2D rain_half;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec4 c = texture(rain_half, v_uv);
    if (c.a <= 0.0) discard;
    out_color = c;
}
