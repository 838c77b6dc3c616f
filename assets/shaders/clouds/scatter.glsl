// The share of the key light a cloud sample scatters toward the eye, per steradian. Light that
// scatters once keeps the layer's two-lobed phase and is dimmed by the whole optical depth
// toward the light; the light scattered again and again inside a cloud is folded into two more
// orders, each with half the energy of the one before, half its optical depth (it reaches the
// sample by shorter, sideways paths) and half its forward lean. Without them a thick cloud
// swallows what it does not scatter at once and reads darker than the ground it shades.
#ifndef CLOUD_SCATTER_GLSL
#define CLOUD_SCATTER_GLSL

const uint CLOUD_SCATTER_ORDERS = 3u;
const float CLOUD_FORWARD = 0.8;
const float CLOUD_DIFFUSION = 0.1125;

// A forward lobe of eccentricity e over an even part; cos_view is the cosine between the view
// ray and the direction toward the light.
float cloud_phase(float cos_view, float e) {
    float lobe = (1.0 - e * e) / pow(1.0 + e * e - 2.0 * e * cos_view, 1.5);
    return (0.6 * lobe + 0.4) / 12.566371;
}

// The phase of each order along a view ray, which the steps of a march share.
vec3 cloud_order_phases(float cos_view) {
    vec3 phases;
    float lean = CLOUD_FORWARD;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
        phases[k] = cloud_phase(cos_view, lean);
        lean *= 0.5;
    }
    return phases;
}

// cloud_key_scatter and cloud_deck_scatter with the orders' phases given.
float cloud_key_scatter_phased(float optical_depth, vec3 phases) {
    float sum = 0.0;
    float energy = 1.0, depth = 1.0;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
        sum += energy * exp(-optical_depth * depth) * phases[k];
        energy *= 0.5;
        depth *= 0.5;
    }
    return sum;
}

float cloud_deck_scatter_phased(float optical_depth, vec3 phases) {
    float sum = 0.0;
    float energy = 1.0;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
        sum += energy * phases[k];
        energy *= 0.5;
    }
    return sum / (1.0 + CLOUD_DIFFUSION * max(optical_depth, 0.0));
}

float cloud_key_scatter(float optical_depth, float cos_view) {
    float sum = 0.0;
    float energy = 1.0, depth = 1.0, lean = CLOUD_FORWARD;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
        sum += energy * exp(-optical_depth * depth) * cloud_phase(cos_view, lean);
        energy *= 0.5;
        depth *= 0.5;
        lean *= 0.5;
    }
    return sum;
}

// The same orders as light that has diffused through the deck above rather than crossed it
// straight: under a full deck the light wanders sideways through it, so it falls off with the
// optical depth as the daylight model's cloud transmission does, 1 / (1 + 0.1125 tau), not as a
// beam's exp(-tau) (CLOUD_DIFFUSION). The deck's underside stays an even grey, only a little
// darker under its thickest towers, where a beam would leave near-black patches.
float cloud_deck_scatter(float optical_depth, float cos_view) {
    float sum = 0.0;
    float energy = 1.0, lean = CLOUD_FORWARD;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
        sum += energy * cloud_phase(cos_view, lean);
        energy *= 0.5;
        lean *= 0.5;
    }
    return sum / (1.0 + CLOUD_DIFFUSION * max(optical_depth, 0.0));
}

// How far the light inside the layer greys under heavy cover, as the sky's medium does: none up
// to cover 0.65, all from 0.95, and none for an eye 205 m up or more, above the deck. A full
// deck lights the ground with the overcast's flat grey ambient; its own underside is that light.
float cloud_overcast_grey(float cover, float eye_y) {
    float b = clamp((cover - 0.65) / 0.3, 0.0, 1.0);
    float a = clamp((eye_y - 200.0) / 5.0, 0.0, 1.0);
    return b * b * (3.0 - 2.0 * b) * (1.0 - a * a * (3.0 - 2.0 * a));
}

// A light moved toward its Rec. 709 grey by f, its luminance kept.
vec3 cloud_greyed(vec3 light, float f) {
    return mix(light, vec3(dot(light, vec3(0.2126, 0.7152, 0.0722))), f);
}

#endif
