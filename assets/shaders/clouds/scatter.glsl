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

// A forward lobe of eccentricity e over an even part; cos_view is the cosine between the view
// ray and the direction toward the light.
float cloud_phase(float cos_view, float e) {
    float lobe = (1.0 - e * e) / pow(1.0 + e * e - 2.0 * e * cos_view, 1.5);
    return (0.6 * lobe + 0.4) / 12.566371;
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

#endif
