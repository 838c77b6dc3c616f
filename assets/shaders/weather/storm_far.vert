#version 450 core
// One box of 36 vertices an instance, made from the vertex index: the towers first, then the
// shafts, then one triangle over the view for the cover band beyond the near clouds. The
// fragments find what their ray crosses inside.
#include "weather/storm_far.glsl"

layout(location = 0) out vec3 v_local;  // position relative to the camera
layout(location = 1) flat out uint v_kind;  // 0 tower, 1 shaft, 2 cover band
layout(location = 2) flat out uint v_index;

// The twelve triangles of the unit cube.
const int FACES[36] = int[36](0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3);

vec3 corner(int v) { return vec3(float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1)); }

void main() {
    uint instance = uint(gl_VertexID) / 36u;
    int vertex = gl_VertexID % 36;
    uint towers_n = min(far_counts.x, 16u), shafts_n = min(far_counts.y, 16u);
    float eye_y = far_camera.y;
    vec3 lo, hi;
    if (instance < towers_n) {
        vec4 base = towers[instance * 3u], anvil = towers[instance * 3u + 1u];
        lo = vec3(min(base.xy - base.z, anvil.xy - anvil.z), CLOUD_BASE - eye_y).xzy;
        hi = vec3(max(base.xy + base.z, anvil.xy + anvil.z), base.w - eye_y).xzy;
        v_kind = 0u;
        v_index = instance;
    } else if (instance < towers_n + shafts_n) {
        uint i = instance - towers_n;
        vec4 s = shafts[i];
        lo = vec3(s.xy - s.z, -eye_y).xzy;
        hi = vec3(s.xy + s.z, CLOUD_BASE - eye_y).xzy;
        v_kind = 1u;
        v_index = i;
    } else {
        v_kind = 2u;
        v_index = 0u;
        if (vertex >= 3 || field.w == 0.0) {
            gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
            v_local = vec3(0.0);
            return;
        }
        vec2 p = vec2(float((vertex << 1) & 2), float(vertex & 2)) * 2.0 - 1.0;
        // The direction of the pixel: a point on the near plane, the camera at the origin.
        vec4 at = inverse(clip_from_local) * vec4(p, 1.0, 1.0);
        v_local = at.xyz / at.w;
        gl_Position = vec4(p, 0.0, 1.0);
        return;
    }
    v_local = mix(lo, hi, corner(FACES[vertex]));
    gl_Position = clip_from_local * vec4(v_local, 1.0);
    // Kilometres out, past the view's far plane: with no depth here, the middle of the range
    // keeps whatever lies before the camera.
    gl_Position.z = 0.5 * gl_Position.w;
}
