#version 450 core
// A heat-haze card redraws the opaque scene behind it, displaced by ripples that
// rise through the card: strongest through its middle, where the hot air stands
// over the fire, nothing at its edges, so the card has no visible outline. The
// displacement scales with the card's size on screen and its strength (0.7 over
// magma, 1 over fire). The card is tested at the near side of its air (see the
// vertex stage), not at its plane, so a wall beside the flames shimmers where
// the air stands before it; a surface nearer than that hides the card. Where the
// displaced point lies nearer still, the card shows the scene undisplaced, so
// nothing near bleeds into the haze.
#include "common/view.glsl"

layout(binding = 5) uniform sampler2D opaque_copy;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in float v_strength;
layout(location = 2) flat in float v_phase;
layout(location = 3) flat in float v_front;
layout(location = 4) flat in vec2 v_near;
layout(location = 0) out vec4 out_color;

// Displacement at its fullest, as a share of the card's height on screen, and its cap in pixels.
const float REACH = 0.012;
const float MOST_PIXELS = 10.0;

void main() {
    vec2 screen = gl_FragCoord.xy / viewport.zw;
    float u = v_uv.x, v = v_uv.y;  // v is 0 at the card's top, 1 at its foot
    // The hot air spans the fire's width and height, so it thins only over the card's outer
    // eighth on each side and its top and foot eighths: enough ramp to hide the card's outline
    // (a wider one left the sides of a hut fire's wall still where its air stands over them).
    float across = smoothstep(0.0, 0.25, 1.0 - abs(2.0 * u - 1.0));
    float along = smoothstep(0.0, 0.12, v) * smoothstep(0.0, 0.12, 1.0 - v);
    float t = exposure_info.w + v_phase;
    // Ripples that travel up the card (towards v = 0) with the time.
    vec2 wave = vec2(0.6 * sin(19.0 * v + 5.0 * t + 3.0 * u) + 0.4 * sin(31.0 * v + 7.3 * t - 5.0 * u),
                     0.5 * sin(13.0 * u + 23.0 * v + 6.1 * t));
    float card_pixels = 1.0 / max(fwidth(v), 1e-5);
    float reach = min(REACH * card_pixels, MOST_PIXELS) * v_strength * across * along;
    // Fading in behind the air's near side, so a surface crossing it shows no seam.
    // Reversed depth: a larger value is nearer the viewer, 0 the open sky.
    float scene = texture(depth_copy, screen).r;
    if (scene > 0.0) {
        vec4 behind = inverse_projection * vec4(0.0, 0.0, scene, 1.0);
        reach *= clamp((-behind.z / behind.w - v_near.x) / v_near.y, 0.0, 1.0);
    }
    vec2 shifted = screen + wave * reach / viewport.zw;
    if (texture(depth_copy, shifted).r > v_front) shifted = screen;
    out_color = texture(opaque_copy, shifted);
    gl_FragDepth = v_front;
}
