#version 450 core
// The sky's full-screen triangle, with what is the same at every pixel worked out here once:
// the eye in the atmosphere and its table frame, and each light's disk direction, edge and
// luminance.
#include "common/atmosphere.glsl"
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec3 v_origin;  // the eye, held inside the shell
layout(location = 2) flat out vec3 v_up;
layout(location = 3) flat out vec3 v_east;
layout(location = 4) flat out vec3 v_north;
layout(location = 5) flat out vec4 v_sun[MAX_DIRECTIONAL_LIGHTS];   // xyz towards the light; w: cos of the disk's radius
layout(location = 7) flat out vec4 v_disk[MAX_DIRECTIONAL_LIGHTS];  // rgb the disk's luminance; w: 1 when it has one

void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    // Reversed depth: 0 is the far plane, where only cleared depth sits.
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);

    vec3 o = atmosphere_position(camera_position.xyz);
    float r = clamp(length(o), planet.x + 1.0, planet.y - 1.0);
    vec3 up = normalize(o);
    o = up * r;
    v_origin = o;
    v_up = up;
    v_east = sky_view_east(up);
    v_north = cross(v_east, up);
    for (uint i = 0u; i < uint(MAX_DIRECTIONAL_LIGHTS); ++i) {
        v_sun[i] = vec4(0.0, 0.0, 1.0, 2.0);
        v_disk[i] = vec4(0.0);
        if (i >= light_counts.x) continue;
        float radius = directional[i].color.w;
        if (radius <= 0.0) continue;
        vec3 sun = atmosphere_direction(directional[i].direction.xyz);
        // The disk's luminance spreads the light's illuminance over its solid angle.
        float solid_angle = 2.0 * ATM_PI * (1.0 - cos(radius));
        v_sun[i] = vec4(sun, cos(radius));
        v_disk[i] = vec4(directional[i].color.rgb * directional[i].disk.x / solid_angle * transmittance_to_top(o, sun), 1.0);
    }
}
