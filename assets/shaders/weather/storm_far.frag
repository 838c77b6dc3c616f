#version 450 core
// What a pixel's ray crosses: a tower's column and anvil, a shaft's curtain of rain, or the
// cover of the weather texture at the cloud base. The colour leaves unpremultiplied; the
// pass's blend sums premultiplied colour and coverage in the cleared far texture.
#include "weather/storm_far.glsl"

layout(location = 0) in vec3 v_local;
layout(location = 1) flat in uint v_kind;
layout(location = 2) flat in uint v_index;
layout(location = 0) out vec4 out_color;

// Along a ray from the origin, where it enters the vertical cylinder of centre c and radius r
// between the heights (relative to the camera) y0 and y1, and how far it runs inside.
vec2 through(vec3 d, vec2 c, float r, float y0, float y1) {
    vec2 dxz = d.xz;
    float a = dot(dxz, dxz);
    if (a < 1e-12 || r <= 0.0) return vec2(0.0);
    float b = dot(dxz, c);
    float disc = b * b - a * (dot(c, c) - r * r);
    if (disc <= 0.0) return vec2(0.0);
    float root = sqrt(disc);
    float t0 = max((b - root) / a, 0.0), t1 = (b + root) / a;
    if (abs(d.y) > 1e-6) {
        float s0 = y0 / d.y, s1 = y1 / d.y;
        t0 = max(t0, min(s0, s1));
        t1 = min(t1, max(s0, s1));
    } else if (y0 > 0.0 || y1 < 0.0) {
        return vec2(0.0);
    }
    return vec2(t0, max(t1 - t0, 0.0));
}

// The most a flash puts out once exposed: half the tone curve's white point.
const float FLASH_KNEE = 4.0;

uint cover_byte(ivec2 texel) {
    uint k = uint(texel.y * 64 + texel.x);
    uint word = field_mask[k / 16u][(k / 4u) % 4u];
    return (word >> (8u * (k % 4u))) & 255u;
}

void main() {
    vec3 d = normalize(v_local);
    float eye_y = far_camera.y;
    float sun = max(far_light_dir.y, 0.0);
    vec3 colour;
    float alpha;
    if (v_kind == 0u) {
        vec4 base = towers[v_index * 3u], anvil = towers[v_index * 3u + 1u], extra = towers[v_index * 3u + 2u];
        float anvil_bottom = base.w - anvil.w;
        vec2 column = through(d, base.xy, base.z, CLOUD_BASE - eye_y, anvil_bottom - eye_y);
        vec2 top = anvil.w > 0.0 ? through(d, anvil.xy, anvil.z, anvil_bottom - eye_y, base.w - eye_y) : vec2(0.0);
        float depth = (column.y + top.y) / 700.0;
        alpha = (1.0 - exp(-depth)) * extra.x;
        // Lit from above by the key light and all round by the sky: darker low in the column.
        float enter = column.y > 0.0 ? column.x : top.x;
        vec3 at = d * enter;
        float up = clamp((eye_y + at.y - CLOUD_BASE) / max(base.w - CLOUD_BASE, 1.0), 0.0, 1.0);
        // The side facing the key light is lit, the far side in shade.
        vec2 out_of = at.xz - (column.y > 0.0 ? base.xy : anvil.xy);
        vec2 towards = far_light_dir.xz;
        float side = dot(towards, towards) > 1e-8 && dot(out_of, out_of) > 1e-8
                         ? 0.5 + 0.5 * dot(normalize(out_of), normalize(towards)) : 0.5;
        colour = far_key.rgb * (0.25 + 0.75 * sun) * (0.2 + 0.8 * side) * (0.45 + 0.55 * up) +
                 far_ambient.rgb * (0.6 + 0.4 * up);
        // The lightning inside it, bluish white: its exposed brightness eased under a knee, as
        // a glowing block's is. By day that keeps all of it; a view adapted to the night would
        // take it thousands of times past white, and the bloom would spread one far tower's
        // flash over the whole window.
        float flash = far_key.w / pow(1.0 + pow(far_key.w / FLASH_KNEE, 4.0), 0.25);
        colour += vec3(0.8, 0.85, 1.0) * flash * extra.z * exp(-depth * 0.25);
    } else if (v_kind == 1u) {
        vec4 s = shafts[v_index];
        float span = through(d, s.xy, s.z, -eye_y, CLOUD_BASE - eye_y).y;
        alpha = (1.0 - exp(-span * s.w / 40000.0)) * 0.8;
        colour = (far_key.rgb * 0.15 * (0.5 + 0.5 * sun) + far_ambient.rgb * 0.5) * (1.0 - 0.5 * far_light_dir.w);
    } else {
        // The cover where the ray meets the cloud base, beyond the clouds drawn near the camera.
        if (abs(d.y) < 1e-5) discard;
        float t = (CLOUD_BASE - eye_y) / d.y;
        if (t <= 0.0) discard;
        vec2 p = d.xz * t;
        ivec2 texel = ivec2(floor((p - field.xy) * field.z));
        if (any(lessThan(texel, ivec2(0))) || any(greaterThan(texel, ivec2(63)))) discard;
        float cover = float(cover_byte(texel)) / 255.0;
        alpha = cover * 0.6 * smoothstep(8000.0, 10000.0, t);
        colour = far_key.rgb * 0.3 * (0.5 + 0.5 * sun) + far_ambient.rgb * 0.8;
    }
    if (alpha <= 0.0) discard;
    out_color = vec4(colour, clamp(alpha, 0.0, 1.0));
}
