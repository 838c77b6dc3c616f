#version 450 core
// The far storms, filtered up over the view; they come premultiplied, and the depth test keeps
// them where nothing was drawn.
layout(binding = 10) uniform sampler2D far_storms;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec4 c = texture(far_storms, v_uv);
    if (c.a <= 0.0) discard;
    out_color = c;
}
