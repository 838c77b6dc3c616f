#version 450 core
// Burnt decals: one quad a marked face, a hair above it. The first texture
// lane packs kind | face << 2 | level << 5 | layer << 13; the second is the
// mark's time, or a scorch's corner darkness.
#include "common/view.glsl"
#include "fire/burnt_common.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;
};

layout(location = 0) in vec3 in_position;
layout(location = 2) in vec2 in_uv;

layout(location = 0) out vec3 v_world;
layout(location = 1) flat out uvec3 v_mark;  // kind, face, level
layout(location = 2) out float v_value;
layout(location = 3) out vec2 v_face_uv;
layout(location = 4) flat out uint v_layer;

void main() {
    uint code = uint(in_uv.x + 0.5);
    uint kind = code & 3u, face = (code >> 2u) & 7u, level = (code >> 5u) & 255u;
    vec4 world = model * vec4(in_position, 1.0);
    v_world = world.xyz;
    v_mark = uvec3(kind, face, level);
    v_layer = min(code >> 13u, 47u);
    v_value = in_uv.y;
    // The face's own two axes, for the soot's grain.
    vec3 p = in_position;
    v_face_uv = face < 2u ? p.zy : (face < 4u ? p.xz : p.yx);
    gl_Position = view_projection * world;
}
