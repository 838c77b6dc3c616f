// The light the lit view's atmosphere gives the layer: the sky's own radiance around the cloud,
// from the camera's sky-view table, and the sun once it has set for the eye, through the air
// from each sample's own height. The daylight model's ambient says how much sky light there is;
// the table says where it comes from and what colour it has, so after sunset a cloud in front
// of the glow over the set sun takes that glow's colour, as a cloud does, and not the even
// bluish tint of a sky whose light came from every side alike.
#ifndef CLOUD_SKY_LIGHT_GLSL
#define CLOUD_SKY_LIGHT_GLSL
#include "common/atmosphere.glsl"
#include "clouds/scatter.glsl"

bool cloud_sky_tables() { return planet.w > 0.5 && planet.x > 0.0; }

// Band edges of the sky's sampling in degrees of elevation, closest near the horizon, where
// the twilight glow lies in a band a few degrees high.
const uint CLOUD_SKY_BANDS = 8u;
const uint CLOUD_SKY_AZIMUTHS = 16u;
const uint CLOUD_SKY_DIRECTIONS = CLOUD_SKY_BANDS * CLOUD_SKY_AZIMUTHS;
const float CLOUD_SKY_EDGES[CLOUD_SKY_BANDS + 1u] = float[](-90.0, -4.0, 0.0, 2.0, 5.0, 10.0, 20.0, 40.0, 90.0);

// Part of the sky's light for a ray along `dir` (world): the sampled directions index,
// index + count, ... of the sphere, their table radiance times their solid angle weighted by the
// layer's phase orders (`leaned`) and evenly (`even`). Summed over all parts, cloud_sky_light
// turns them into the light scattered toward the eye.
void cloud_sky_part(vec3 dir, uint index, uint count, inout vec3 leaned, inout vec3 even) {
    vec3 o = atmosphere_position(cloud.eye.xyz);
    vec3 up = normalize(o);
    vec3 d = atmosphere_direction(dir);
    vec3 east = normalize(abs(up.y) > 0.99 ? cross(up, vec3(0.0, 0.0, 1.0)) : cross(up, vec3(0.0, 0.0, -1.0)));
    vec3 north = cross(east, up);
    float orders = 0.0;
    for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) orders += pow(0.5, float(k));
    // Tested where it ends: a software rasteriser runs a loop tested first once more, for no
    // lane, after its last turn, and this one's body reads the table.
    if (index >= CLOUD_SKY_DIRECTIONS) return;
    uint i = index;
    do {
        uint b = i / CLOUD_SKY_AZIMUTHS, a = i % CLOUD_SKY_AZIMUTHS;
        float e0 = radians(CLOUD_SKY_EDGES[b]), e1 = radians(CLOUD_SKY_EDGES[b + 1u]);
        float e = 0.5 * (e0 + e1);
        float solid = (sin(e1) - sin(e0)) * 6.2831855 / float(CLOUD_SKY_AZIMUTHS);
        float az = (float(a) + 0.5) / float(CLOUD_SKY_AZIMUTHS) * 6.2831855;
        vec3 w = cos(e) * (cos(az) * east + sin(az) * north) + sin(e) * up;
        vec3 radiance = textureLod(sky_view_lut, sky_view_uv(up, w), 0.0).rgb * solid;
        float c = dot(d, w);
        float phase = 0.0, energy = 1.0, lean = CLOUD_FORWARD;
        for (uint k = 0u; k < CLOUD_SCATTER_ORDERS; ++k) {
            phase += energy * cloud_phase(c, lean);
            energy *= 0.5;
            lean *= 0.5;
        }
        leaned += radiance * phase / orders;
        even += radiance / 12.566371;
    } while ((i += count) < CLOUD_SKY_DIRECTIONS);
}

// The sky light a sample scatters toward the eye, per unit of scattering, from the summed parts:
// scaled so that the same radiance scattered evenly carries the daylight model's ambient.
vec3 cloud_sky_light(vec3 leaned, vec3 even) {
    if (!cloud_sky_tables()) return cloud.sky_ambient.rgb;
    const vec3 rec709 = vec3(0.2126, 0.7152, 0.0722);
    float have = dot(even, rec709);
    if (!(have > 0.0)) return cloud.sky_ambient.rgb;
    return leaned * (dot(cloud.sky_ambient.rgb, rec709) / have);
}

// The brightest directional light of the lit view that the key light leaves out: the sun once
// it is at or under the eye's horizon (the parameters then carry the moon, or nothing). -1 when
// there is none.
int cloud_set_sun() {
    if (!cloud_sky_tables()) return -1;
    int best = -1;
    float lum = 0.0;
    for (uint i = 0u; i < min(light_counts.x, uint(MAX_DIRECTIONAL_LIGHTS)); ++i) {
        float y = dot(directional[i].color.rgb, vec3(0.2126, 0.7152, 0.0722));
        if (y > lum) {
            lum = y;
            best = int(i);
        }
    }
    if (best < 0 || directional[best].direction.y > 0.0) return -1;
    return best;
}

// The bending of a ray that grazes the ground on its way out of the air (the standard 34.5'),
// by which the sun is still seen from a height once it is that much under that height's own
// horizon: the day ends for a cloud 200 m up with the sun about 1.3 degrees under, not at 0.
const float CLOUD_HORIZON_REFRACTION = 0.0100356;

// The share of a sun's disk (angular radius `radius`) that a point sees over its own horizon,
// lifted by the bending. `lifted` is r^2 - bottom^2 for the point's distance r from the
// planet's centre, `mu` the cosine between its up and the sun.
float cloud_sun_seen(float lifted, float mu, float radius) {
    float r = sqrt(lifted + planet.x * planet.x);
    float under = asin(clamp(-sqrt(lifted) / r, -1.0, 1.0)) - asin(clamp(mu, -1.0, 1.0));
    radius = max(radius, 1e-4);
    return clamp((CLOUD_HORIZON_REFRACTION + radius - under) / (2.0 * radius), 0.0, 1.0);
}

// The set sun's light at a camera-relative point: the air's transmittance from the point's own
// height along the sun's ray, times the share of the disk still above that height's horizon,
// nothing once the whole disk is under it. A sun under the geometric horizon sends its light
// along the ray that grazes the ground.
vec3 cloud_set_sun_light(int sun, vec3 q) {
    // The planet's centre is a bottom radius under the atmosphere's origin; r^2 - bottom^2 is
    // taken from the offset to the origin, as the radii themselves lose the height in 32 bits.
    vec3 local = (world_to_atmosphere * vec4(cloud.eye.xyz + q, 1.0)).xyz;
    float lifted = max(dot(local, local) + 2.0 * planet.x * local.y, 1.0);
    vec3 p = local + vec3(0.0, planet.x, 0.0);
    float r = sqrt(lifted + planet.x * planet.x);
    float mu = dot(p / r, atmosphere_direction(directional[sun].direction.xyz));
    float seen = cloud_sun_seen(lifted, mu, directional[sun].color.w);
    if (seen <= 0.0) return vec3(0.0);
    vec3 air = texture(transmittance_lut, transmittance_uv(r, max(mu, -sqrt(lifted) / r))).rgb;
    return directional[sun].color.rgb * air * seen;
}

#endif
