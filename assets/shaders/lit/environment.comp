#version 450 core
// The environment cube's first level from the atmosphere: the sky-view
// table along each texel's direction, in cd/m².
#include "common/atmosphere.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly imageCube cube;

vec3 cube_direction(int face, vec2 uv) {
    vec2 p = uv * 2.0 - 1.0;
    // GL's cube face layout: +x -x +y -y +z -z, with t pointing down on the side faces.
    if (face == 0) return vec3(1.0, -p.y, -p.x);
    if (face == 1) return vec3(-1.0, -p.y, p.x);
    if (face == 2) return vec3(p.x, 1.0, p.y);
    if (face == 3) return vec3(p.x, -1.0, -p.y);
    if (face == 4) return vec3(p.x, -p.y, 1.0);
    return vec3(-p.x, -p.y, -1.0);
}

void main() {
    int size = imageSize(cube).x;
    ivec3 px = ivec3(gl_GlobalInvocationID.xyz);
    if (px.x >= size || px.y >= size) return;
    vec3 dir = normalize(cube_direction(px.z, (vec2(px.xy) + 0.5) / float(size)));
    vec3 o = atmosphere_position(camera_position.xyz);
    vec3 up = normalize(o);
    vec3 l = texture(sky_view_lut, sky_view_uv(up, atmosphere_direction(dir))).rgb;
    imageStore(cube, px, vec4(l, 1.0));
}
