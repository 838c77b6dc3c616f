// The atmosphere's medium and the table parameterisations shared by the
// table builders and the passes that read them. Distances in metres, in the
// atmosphere's space: the planet's centre at the origin.
#ifndef ATMOSPHERE_GLSL
#define ATMOSPHERE_GLSL
#include "common/view.glsl"

const float ATM_PI = 3.14159265358979;

struct MediumSample {
    vec3 scattering;   // summed over the terms
    vec3 extinction;
};

float term_density(MediumTerm t, float height) {
    if (t.shape.x < 0.5) return exp(-max(height, 0.0) * t.scattering.w);
    return max(0.0, 1.0 - abs(height - t.shape.y) / max(t.shape.z, 1.0));
}

MediumSample sample_medium(float height) {
    MediumSample m;
    m.scattering = vec3(0.0);
    m.extinction = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        float d = term_density(medium[i], height);
        m.scattering += medium[i].scattering.rgb * d;
        m.extinction += (medium[i].scattering.rgb + medium[i].absorption.rgb) * d;
    }
    return m;
}

float phase_of(MediumTerm t, float cos_theta) {
    if (t.shape.w < 0.5) return 3.0 / (16.0 * ATM_PI) * (1.0 + cos_theta * cos_theta);
    if (t.shape.w < 1.5) {
        float g = t.absorption.w;
        float k = 1.0 + g * g - 2.0 * g * cos_theta;
        return (1.0 - g * g) / (4.0 * ATM_PI * k * sqrt(k));
    }
    return 0.0;
}

// In-scattered light towards the viewer: each term's scattering times its phase.
vec3 scattering_towards(float height, float cos_theta) {
    vec3 s = vec3(0.0);
    for (int i = 0; i < 3; ++i) s += medium[i].scattering.rgb * term_density(medium[i], height) * phase_of(medium[i], cos_theta);
    return s;
}

// Distance to the sphere of radius r along the ray, or -1 when it misses;
// the nearer hit in front, else the farther.
float ray_sphere(vec3 o, vec3 d, float r) {
    float b = dot(o, d);
    float c = dot(o, o) - r * r;
    float disc = b * b - c;
    if (disc < 0.0) return -1.0;
    float s = sqrt(disc);
    float t0 = -b - s, t1 = -b + s;
    if (t0 > 0.0) return t0;
    if (t1 > 0.0) return t1;
    return -1.0;
}

// The transmittance table: height over the ground and the cosine of the
// zenith angle, spaced so the horizon gets most of the rows.
vec2 transmittance_uv(float r, float mu) {
    float bottom = planet.x, top = planet.y;
    float h = sqrt(max(top * top - bottom * bottom, 0.0));
    float rho = sqrt(max(r * r - bottom * bottom, 0.0));
    float disc = r * r * (mu * mu - 1.0) + top * top;
    float d = max(0.0, -r * mu + sqrt(max(disc, 0.0)));
    float d_min = top - r, d_max = rho + h;
    return vec2((d - d_min) / max(d_max - d_min, 1e-3), rho / h);
}

void transmittance_params(vec2 uv, out float r, out float mu) {
    float bottom = planet.x, top = planet.y;
    float h = sqrt(max(top * top - bottom * bottom, 0.0));
    float rho = h * uv.y;
    r = sqrt(rho * rho + bottom * bottom);
    float d_min = top - r, d_max = rho + h;
    float d = d_min + uv.x * (d_max - d_min);
    mu = d == 0.0 ? 1.0 : (h * h - rho * rho - d * d) / (2.0 * r * d);
    mu = clamp(mu, -1.0, 1.0);
}

vec3 transmittance_to_top(vec3 p, vec3 sun) {
    float r = max(length(p), planet.x);
    float mu = dot(p / length(p), sun);
    // The planet's shadow, from the horizon's angle: a ray test loses too much
    // precision in 32-bit floats at planet scale.
    if (mu < -sqrt(max(1.0 - planet.x * planet.x / (r * r), 0.0))) return vec3(0.0);
    return texture(transmittance_lut, transmittance_uv(r, mu)).rgb;
}

vec3 atmosphere_position(vec3 world) {
    return (world_to_atmosphere * vec4(world, 1.0)).xyz + vec3(0.0, planet.x, 0.0);
}

vec3 atmosphere_direction(vec3 world_dir) { return normalize(mat3(world_to_atmosphere) * world_dir); }

// The sky-view table: azimuth around the local up axis and elevation over
// the local horizontal, squared towards the horizon where the sky changes fastest.
// The sky-view table's east and north about an up.
vec3 sky_view_east(vec3 up) {
    return normalize(abs(up.y) > 0.99 ? cross(up, vec3(0.0, 0.0, 1.0)) : cross(up, vec3(0.0, 0.0, -1.0)));
}

vec2 sky_view_uv(vec3 up, vec3 east, vec3 north, vec3 dir) {
    float elevation = asin(clamp(dot(dir, up), -1.0, 1.0));
    float azimuth = atan(dot(dir, north), dot(dir, east));
    float v = 0.5 + 0.5 * sign(elevation) * sqrt(abs(elevation) / (0.5 * ATM_PI));
    return vec2(azimuth / (2.0 * ATM_PI) + 0.5, v);
}

vec2 sky_view_uv(vec3 up, vec3 dir) {
    vec3 east = sky_view_east(up);
    return sky_view_uv(up, east, cross(east, up), dir);
}

vec3 sky_view_direction(vec3 up, vec2 uv) {
    vec3 east = normalize(abs(up.y) > 0.99 ? cross(up, vec3(0.0, 0.0, 1.0)) : cross(up, vec3(0.0, 0.0, -1.0)));
    vec3 north = cross(east, up);
    float s = uv.y - 0.5;
    float elevation = sign(s) * 4.0 * s * s * 0.5 * ATM_PI;
    float azimuth = (uv.x - 0.5) * 2.0 * ATM_PI;
    vec3 horizontal = cos(azimuth) * east + sin(azimuth) * north;
    return normalize(cos(elevation) * horizontal + sin(elevation) * up);
}

#endif
