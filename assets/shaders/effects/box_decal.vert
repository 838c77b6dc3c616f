#version 450 core
// The unit box of each decal record, 36 corners a box made from the vertex index.
#include "common/view.glsl"

struct Decal {
    mat4 model;
    mat4 inverse_model;
    vec4 params;  // x: mask layer, y: opacity
};
layout(std430, binding = 0) readonly buffer Decals { Decal decals[]; };

layout(location = 0) flat out uint v_decal;

// Two triangles on each of the six faces, counter-clockwise seen from outside.
const ivec3 FACES[36] = ivec3[](
    ivec3(1, 0, 0), ivec3(1, 1, 0), ivec3(1, 1, 1), ivec3(1, 0, 0), ivec3(1, 1, 1), ivec3(1, 0, 1),
    ivec3(0, 0, 0), ivec3(0, 0, 1), ivec3(0, 1, 1), ivec3(0, 0, 0), ivec3(0, 1, 1), ivec3(0, 1, 0),
    ivec3(0, 1, 0), ivec3(0, 1, 1), ivec3(1, 1, 1), ivec3(0, 1, 0), ivec3(1, 1, 1), ivec3(1, 1, 0),
    ivec3(0, 0, 0), ivec3(1, 0, 0), ivec3(1, 0, 1), ivec3(0, 0, 0), ivec3(1, 0, 1), ivec3(0, 0, 1),
    ivec3(0, 0, 1), ivec3(1, 0, 1), ivec3(1, 1, 1), ivec3(0, 0, 1), ivec3(1, 1, 1), ivec3(0, 1, 1),
    ivec3(0, 0, 0), ivec3(0, 1, 0), ivec3(1, 1, 0), ivec3(0, 0, 0), ivec3(1, 1, 0), ivec3(1, 0, 0));

void main() {
    uint d = uint(gl_VertexID) / 36u;
    vec3 corner = vec3(FACES[gl_VertexID % 36]) - 0.5;
    v_decal = d;
    gl_Position = view_projection * (decals[d].model * vec4(corner, 1.0));
}
