// The cloud shadow tile: a 1024 m square of the plane across the key light, repeating. The
// CPU's ray_tile_uv gives the same place for a point: u runs against `right`, v along `up`.
#ifndef CLOUD_TILE_FRAME_GLSL
#define CLOUD_TILE_FRAME_GLSL

// The frame along a direction toward the light; a vertical one takes right = (0, 0, -1).
void cloud_tile_frame(vec3 to_light, out vec3 right, out vec3 up) {
    vec3 c = cross(vec3(0.0, 1.0, 0.0), to_light);
    right = dot(c, c) > 1e-12 ? normalize(c) : vec3(0.0, 0.0, -1.0);
    up = cross(to_light, right);
}

// The point's place in the tile, [0, 1) each; camera_ab the camera's coordinates along right
// and up wrapped into [0, 1024), q the point's offset from the camera (precision near the eye).
vec2 cloud_tile_uv(vec3 q, vec3 right, vec3 up, vec2 camera_ab) {
    vec2 ab = (camera_ab + vec2(dot(q, right), dot(q, up))) / 1024.0;
    return fract(vec2(0.5 - ab.x, 0.5 + ab.y));
}

#endif
