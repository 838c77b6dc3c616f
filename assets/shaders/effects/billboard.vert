#version 450 core
// Camera-facing quads from a storage buffer: six corners a record, made from the vertex index.
#include "common/view.glsl"

struct Billboard {
    vec4 position_size;  // centre; w: edge in world units
    vec4 colour;
};
layout(std430, binding = 0) readonly buffer Billboards { Billboard items[]; };

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;

const vec2 CORNERS[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0),
                               vec2(-1.0, 1.0));

void main() {
    Billboard b = items[gl_VertexID / 6];
    vec2 c = CORNERS[gl_VertexID % 6];
    vec3 right = inverse_view[0].xyz;
    vec3 up = inverse_view[1].xyz;
    vec3 world = b.position_size.xyz + (right * c.x + up * c.y) * (0.5 * b.position_size.w);
    v_uv = c * 0.5 + 0.5;
    v_colour = b.colour;
    gl_Position = view_projection * vec4(world, 1.0);
}
