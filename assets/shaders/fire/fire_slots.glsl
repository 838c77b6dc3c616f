// The fire's slot model on the GPU, the same hash, keys, groups, timings and
// colours as the processor's evaluators (client/fire/slots.cpp): every slot is
// a pure function of its source, its number and the fire clock.
#ifndef FIRE_SLOTS_GLSL
#define FIRE_SLOTS_GLSL

uint lowbias32(uint x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}
float unit(uint h) { return float(h >> 8u) * (1.0 / 16777216.0); }

// The wrapped difference of two fire-clock times, in [-1800, 1800).
float wrapped(float d) { return mod(d + 1800.0, 3600.0) - 1800.0; }
// A slot's random unit: [0, 1) from the hash of its key and draw number.
float unit_hash(uint x) { return unit(lowbias32(x)); }

// The glow ramp from dark red (0) to white-hot (4).
vec3 glow(float g) {
    const vec3 STOPS[5] = vec3[5](vec3(0.8, 0.12, 0.03), vec3(2.2, 0.4, 0.06), vec3(4.2, 1.6, 0.25), vec3(6.0, 4.0, 1.2),
                                  vec3(7.0, 6.2, 4.5));
    g = clamp(g, 0.0, 3.999);
    float f = floor(g);
    int i = int(f);
    return STOPS[i] + (STOPS[i + 1] - STOPS[i]) * (g - f);
}

vec3 ember_arc(vec3 o, vec3 v, float ground, float t) {
    float g = sqrt(max(0.0, 19.6 * (o.y - ground) + v.y * v.y));
    float land = (v.y + g) / 9.8;
    if (t < land) {
        float d = (1.0 - exp(-0.4 * t)) / 0.4;
        return vec3(o.x + v.x * d, o.y + v.y * t - 4.9 * t * t, o.z + v.z * d);
    }
    float tau = min(t - land, 2.0 * 0.45 * g / 9.8);
    float kept = exp(-0.4 * land);
    float d0 = (1.0 - kept) / 0.4, d1 = 0.7 * kept * (1.0 - exp(-0.4 * tau)) / 0.4;
    return vec3(o.x + v.x * d0 + v.x * d1, ground + max(0.0, 0.45 * g * tau - 4.9 * tau * tau), o.z + v.z * d0 + v.z * d1);
}

// Blast slot j of count, from the burst's class, seed and start: sparks, smoke, then debris.
// kind 2 is an empty slot.
void blast_slot(uint j, uint count, float t, uint cls, uint seed, float start, vec2 wind, out vec3 pos, out float size,
                out vec3 colour, out uint kind) {
    pos = vec3(0.0);
    size = 0.0;
    colour = vec3(0.0);
    kind = 2u;
    if (cls < 1u || cls > 3u) return;
    float e = wrapped(t - start);
    uvec3 counts = cls == 1u ? uvec3(60u, 20u, 8u) : (cls == 2u ? uvec3(350u, 120u, 40u) : uvec3(700u, 240u, 80u));
    uint g = counts.x + counts.y + counts.z;
    uint key = seed ^ lowbias32(j | 0x50000u);
    const float TAU = 6.28318530718;
    if (j < (count * counts.x + g / 2u) / g) {
        float life = 0.9 + 0.6 * unit_hash(key ^ 1u);
        if (!(e >= 0.0 && e < life)) return;
        float phi = 1.3 * unit_hash(key ^ 4u), theta = TAU * unit_hash(key ^ 3u);
        float speed = cls == 1u ? 0.5 : (cls == 2u ? 1.0 : 1.26);
        float d = (4.0 + 5.0 * unit_hash(key ^ 5u)) * speed;
        float u = 1.0 - exp(-2.0 * e), n = e / life;
        pos = vec3(0.5 * u * d * cos(theta) * cos(phi), 0.5 * u * (d * sin(phi) + 2.5) - 1.5 * e + 1.2,
                   0.5 * u * d * sin(theta) * cos(phi));
        size = (1.0 - 0.5 * n) * (0.14 + 0.06 * unit_hash(key ^ 6u));
        colour = glow(min(4.0 * clamp(1.0 - n, 0.0, 0.999), 3.999)) * 0.55 * 1.2;
        kind = 0u;
    } else if (j < (count * (counts.x + counts.y) + g / 2u) / g) {
        float e2 = e - (0.4 + 0.6 * unit_hash(key ^ 2u));
        float life = 3.0 + 2.5 * unit_hash(key ^ 1u);
        if (!(e2 >= 0.0 && e2 < life)) return;
        float rho = 1.8 * sqrt(unit_hash(key ^ 3u)), theta = TAU * unit_hash(key ^ 4u), n = e2 / life;
        float drift = 3.0 * e2 - 3.0 * (1.0 - exp(-0.6 * e2)) / 0.6;
        pos = vec3(rho * cos(theta) + wind.x * drift,
                   1.0 + 3.0 * unit_hash(key ^ 5u) + 0.7 * e2 + 2.0 * (0.2 + 0.5 * unit_hash(key ^ 6u)) * (1.0 - exp(-0.5 * e2)),
                   rho * sin(theta) + wind.y * drift);
        size = (n > 0.75 ? 4.0 * (1.0 - n) : 1.0) * (0.2 + 0.1 * unit_hash(key ^ 7u)) * (1.0 + 0.8 * n);
        float q = 0.15 + 0.06 * unit_hash(key ^ 8u);
        colour = vec3(q, 0.97 * q, 0.94 * q);
        kind = 1u;
    } else {
        float life = 1.5 + unit_hash(key ^ 1u);
        if (!(e >= 0.0 && e < life)) return;
        float theta = TAU * unit_hash(key ^ 3u), speed = 2.0 + 4.0 * unit_hash(key ^ 4u);
        vec3 v = vec3(speed * cos(theta), 3.0 + 4.0 * unit_hash(key ^ 5u), speed * sin(theta));
        pos = ember_arc(vec3(0.0, 1.2, 0.0), v, 0.0, e);
        size = 0.05;
        float f = 1.0 - e / life;
        colour = 1.6 * vec3(1.2 + 3.8 * f, 0.2 + 2.2 * f * f, 0.03 + 0.6 * f * f * f);
        kind = 0u;
    }
}

// A value in [-1, 1) from a hash input.
float signed_unit(uint x) { return float(lowbias32(x) >> 8u) * (1.0 / 8388608.0) - 1.0; }
float smooth_unit(float f) { return f * f * (3.0 - 2.0 * f); }
// Smooth value noise with integer knots seeded by k (a knot below 0 counts as 0).
float vnoise(uint k, float u) {
    float fl = floor(u);
    uint i = fl > 0.0 ? uint(fl) : 0u;
    float f = u - fl;
    float a = signed_unit(k ^ i), b = signed_unit(k ^ (i + 1u));
    return a + (b - a) * smooth_unit(f);
}

// A source's brightness at t: the ignition flare and settling unless steady, the wander, and
// the fall after its fuel gave out (burnout < 0: it has fuel).
float slot_envelope(bool steady, float start, float burnout, uint seed, float t) {
    float base = 1.0 + 0.1 * vnoise(seed ^ 0x57414e44u, 0.1 * t);
    if (!steady) {
        float a = wrapped(t - start);
        if (a < 0.0) return 0.0;
        if (a < 1.25) base = 0.4 + 0.88 * a;
        else if (a < 3.75) base = 1.5 - 0.16 * (a - 1.25);
    }
    float m = burnout >= 0.0 ? max(1.0 - 0.41 * max(wrapped(t - burnout), 0.0), 0.18) : 1.0;
    return base * m;
}

// Flicker in (-1, 1) of a 4 x 4 x 4 block cluster at t.
float cell_flicker(ivec3 c, float t) {
    uint h = lowbias32(lowbias32(lowbias32(uint(c.z)) ^ uint(c.y)) ^ uint(c.x));
    uint h2 = lowbias32(h);
    float slow = vnoise(h, 3.0 * t + float(h >> 8u) * (1.0 / 16777216.0));
    float fast = vnoise(h2, 7.0 * t + float(h2 >> 8u) * (1.0 / 16777216.0));
    return 0.6666667 * slow + 0.33333334 * fast;
}

// The flicker at a point of the light that flames throw on faces, blended between the clusters'
// own flickers from their centres, so the light wavers with a flame's cluster beside it and
// never changes by a step at a cluster's edge where no flame is. The blend keeps the strength
// of one cluster's flicker (the weights' root of squares divides it) and stays in (-1, 1).
float blended_flicker(vec3 p, float t) {
    vec3 g = p * 0.25 - 0.5;
    ivec3 c = ivec3(floor(g));
    vec3 f = smoothstep(0.0, 1.0, g - floor(g));
    float sum = 0.0, squares = 0.0;
    for (int i = 0; i < 8; ++i) {
        ivec3 o = ivec3(i & 1, (i >> 1) & 1, i >> 2);
        vec3 w3 = mix(1.0 - f, f, vec3(o));
        float w = w3.x * w3.y * w3.z;
        sum += w * cell_flicker(c + o, t);
        squares += w * w;
    }
    return clamp(sum * inversesqrt(squares), -1.0, 1.0);
}

// A burning cell's own leap in (-1, 1) at t: its flame climbs and sinks on a beat of its seed,
// three to eight times a second, so that neighbouring cells never rise and fall together.
float flame_leap(uint seed, float t) {
    uint h = lowbias32(seed ^ 0x4c454150u);
    uint h2 = lowbias32(h);
    float slow = vnoise(h, 3.3 * t + float(h >> 8u) * (1.0 / 16777216.0));
    float fast = vnoise(h2, 7.7 * t + float(h2 >> 8u) * (1.0 / 16777216.0));
    return 0.6 * slow + 0.4 * fast;
}

// The mixing step of the thrown embers' draws, and a draw in [0, 1) from a mixed value.
uint ember_mix(uint x) {
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    return x;
}
float ember_draw(uint x) { return float((x >> 8u) ^ (x >> 24u)) * (1.0 / 16777216.0); }

// Ember j of n that a burning cell throws at t: launched from over the flame, it flies a drag arc
// and, unless nothing solid lies within five cells below, lands on the floor `drop` cells down
// with one damped hop, and smoulders there until its life is out. Every 4 s slot of its own phase
// holds at most one. pos is chunk-local;
// kind 2 is an empty slot. small: a torch's flame; subdued: the second flame class (magma tops).
// steady, start, burnout and heat_seed give the source's envelope at the slot's start.
void thrown_ember(vec3 anchor, ivec3 cell, uint seed, uint drop, bool small, bool subdued, bool steady, float start,
                  float burnout, uint heat_seed, uint j, uint n, float t, ivec3 origin, out vec3 pos, out float size,
                  out vec3 colour, out uint kind) {
    const float PERIOD = 4.0;
    pos = anchor;
    size = 0.0;
    colour = vec3(0.0);
    kind = 2u;
    uint y = j | (2u << 16u);
    uint r = ember_mix(y ^ (y >> 16u));
    uint a = r ^ (r >> 16u) ^ seed;
    uint b = a ^ 0x33cad8bau;
    float phase = ember_draw(ember_mix(b ^ (b >> 16u))) * PERIOD + t;
    float slots = clamp(floor(phase / PERIOD), 0.0, 4294967040.0);
    float age = phase - slots * PERIOD;
    uint s = uint(slots);
    uint c = ember_mix(s ^ (s >> 16u));
    uint x = a ^ c ^ (c >> 16u);
    uint ka = x ^ (x >> 16u);
    uint kb = r ^ seed ^ (seed >> 16u) ^ c;
    // A spark that lands on grass glows on there for a few seconds before it goes out, so a
    // burning hut stays ringed with them; a full flame pops a couple a second, as many as its
    // slots can hold.
    float life = 3.2 + 0.8 * ember_draw(ember_mix(ka ^ 1u));
    if (!(age < life)) return;
    float rate = small ? 0.3 : (subdued ? 0.05 : 2.4);
    float envelope = (small || subdued) ? 1.0 : slot_envelope(steady, start, burnout, heat_seed, t - age);
    if (!(ember_draw(ember_mix(ka ^ 2u)) < rate * envelope * PERIOD / float(max(n, 1u)))) return;
    // A popping ember leaves its fuel at 0.8 to 3.5 m/s to any side, so most land a block or
    // more out from their cell, clear of its flame.
    float heading = 6.2831853 * ember_draw(ember_mix(kb ^ 3u));
    float out_speed = 0.8 + 2.7 * ember_draw(ember_mix(ka ^ 5u));
    vec3 v = vec3(out_speed * cos(heading), 2.0 + 2.0 * ember_draw(ember_mix(kb ^ 4u)), out_speed * sin(heading));
    vec3 o = anchor + vec3(0.0, subdued ? 0.0 : (small ? 0.45 : 0.9), 0.0);
    if (drop >= 5u) {
        float d = (1.0 - exp(-0.4 * age)) / 0.4;
        pos = vec3(o.x + v.x * d, o.y + v.y * age - 4.9 * age * age, o.z + v.z * d);
    } else {
        float ground = float(cell.y) - float(drop) + (subdued ? 1.0 : 0.0);
#ifdef THROWN_EMBER_SOLID
        // Where it would come to rest beyond its own floor (over a roof's edge, out from a wall),
        // it falls on to what lies under it there, up to five cells lower, or on past them.
        float g = sqrt(max(0.0, 19.6 * (o.y - ground) + v.y * v.y));
        float kept = exp(-0.4 * (v.y + g) / 9.8);
        float reach = (1.0 - kept) / 0.4 + 0.7 * kept * (1.0 - exp(-0.4 * 0.9 * g / 9.8)) / 0.4;
        ivec3 under = origin + ivec3(floor(o.x + v.x * reach), int(floor(ground)) - 1, floor(o.z + v.z * reach));
        int fall = 0;
        while (fall < 6 && !THROWN_EMBER_SOLID(under - ivec3(0, fall, 0))) ++fall;
        if (fall == 6) {
            float d = (1.0 - exp(-0.4 * age)) / 0.4;
            pos = vec3(o.x + v.x * d, o.y + v.y * age - 4.9 * age * age, o.z + v.z * d);
        } else {
            pos = ember_arc(o, v, ground - float(fall), age);
        }
#else
        pos = ember_arc(o, v, ground, age);
#endif
    }
    float f = subdued ? 1.0 : 1.0 + 0.2 * cell_flicker((origin + cell) >> 2, t);
    float q = 1.0 - age / life;
    size = 0.05;
    // Twice a crawling ember's glow: a thrown spark is a speck a few pixels across that must read
    // as bright orange heat against the night through most of its life, not a dull brown dot.
    colour = f * 3.2 * vec3(1.2 + 3.8 * q, 0.2 + 2.2 * q * q, 0.03 + 0.6 * q * q * q);
    kind = 0u;
}

// An ember source: a cell record's fields, the `around` word split as the record keeps it
// (its low 16 bits, then the rest in two words).
struct EmberSource {
    ivec3 cell;
    vec3 anchor;
    uint seed;
    float start;
    float burnout;
    uint fuel, cls, flags;
    uint around_lo, around_hi0, around_hi1;
};

const ivec3 FACE_DIRS[6] = ivec3[6](ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0), ivec3(0, -1, 0), ivec3(0, 0, 1), ivec3(0, 0, -1));

// The (key mod k)-th set bit of bits, k their count; 32 when none is set.
uint nth_set_bit(uint bits, uint key) {
    uint k = uint(bitCount(bits));
    if (k == 0u) return 32u;
    for (uint left = key % k; left > 0u; --left) bits &= bits - 1u;
    return uint(findLSB(bits));
}

// The far cell through a fuel block that an ember key lands in, and that cell's word.
void pick_fuel_face(EmberSource s, uint key, out ivec3 cell, out uint word) {
    uint through = s.around_hi0 & 63u;
    uint b = key % 6u;
    for (uint i = 0u; i < 6u; ++i) {
        uint f = (b + i) % 6u;
        if (((through >> f) & 1u) == 0u) continue;
        uint solid = f < 4u ? (s.around_hi0 >> (6u + 6u * f)) & 63u : (f == 4u ? s.around_hi1 & 63u : (s.around_hi1 >> 6u) & 63u);
        word = (1u << (f ^ 1u)) | (solid << 6u);
        if (f == 3u) word |= ((s.around_hi1 >> 12u) & 15u) << 12u;
        cell = s.cell + 2 * FACE_DIRS[f];
        return;
    }
    cell = s.cell;
    word = s.around_lo & 0xFFFFu;
}

// Where an ember sits: a torch's spark flies free, a burning cell's crawls on a fuel face.
vec3 ember_face_point(EmberSource s, uint key, float n, float wobble_x, float wobble_z, float lift, vec3 m, float size) {
    if ((s.flags & 4u) != 0u) return s.anchor + vec3(m.x + wobble_x, m.y + lift, m.z + wobble_z);
    m.x = clamp(m.x, -0.06, 0.06);
    m.z = clamp(m.z, -0.06, 0.06);
    m.y = clamp(m.y, 0.0, 0.18);
    if ((s.around_lo & 63u) == 0u) return s.anchor + vec3(m.x + wobble_x, m.y + lift, m.z + wobble_z);
    ivec3 fc;
    uint w;
    pick_fuel_face(s, key, fc, w);
    vec3 c = vec3(fc);
    uint face = nth_set_bit(w & 63u, key);
    ivec3 d = face < 6u ? FACE_DIRS[face] : ivec3(0);
    float l = 0.5 * size + 0.01;
    float x = c.x + 0.5 + wobble_x + m.x, y = 0.0, z = c.z + 0.5 + wobble_z + m.z;
    float sink = 0.025 * n * n;
    if (d.x != 0) {
        x = c.x + 0.5 + float(d.x) * (0.5 - l - sink);
        y = c.y + l + m.y + max(0.8 - size, 0.0) * lift / 0.15;
    } else if (d.z != 0) {
        z = c.z + 0.5 + float(d.z) * (0.5 - l - sink);
        y = c.y + l + m.y + max(0.8 - size, 0.0) * lift / 0.15;
    } else {
        y = c.y + l + (d.y < 0 ? sink : m.y);
    }
    float over = 0.0;
    if (d.y > 0) {
        const vec3 SIDES[4] = vec3[4](vec3(1.0, 0.0, 0.0), vec3(-1.0, 0.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, -1.0));
        uint side = nth_set_bit((w >> 12u) & 15u, key);
        vec3 sd = side < 4u ? SIDES[side] : vec3(0.0);
        x += 0.65 * n * sd.x;
        z += 0.65 * n * sd.z;
        over = max(0.0, (x - c.x - 0.5) * sd.x + (z - c.z - 0.5) * sd.z - 0.5 - l);
        y = c.y + 1.0 - l + m.y * min(4.0 * over, 1.0);
    }
    if ((w & (1u << 6u)) != 0u) x = min(x, c.x + 1.0 - l);
    if ((w & (1u << 7u)) != 0u) x = max(x, c.x + l);
    if ((w & (1u << 8u)) != 0u && (over == 0.0 || d.y <= 0)) y = min(y, c.y + 1.0 - l);
    if ((w & (1u << 9u)) != 0u) y = max(y, c.y + l);
    if ((w & (1u << 10u)) != 0u) z = min(z, c.z + 1.0 - l);
    if ((w & (1u << 11u)) != 0u) z = max(z, c.z + l);
    return vec3(x, y, z);
}

// Ember slot j of count at t; origin is the chunk's block origin, mode 1 the reduced tier.
void ember_slot(EmberSource s, uint j, uint count, float t, vec2 wind, ivec3 origin, uint mode, bool fixed_seed,
                out vec3 pos, out float size, out vec3 colour, out uint kind) {
    pos = vec3(0.0);
    size = 0.0;
    colour = vec3(0.0);
    kind = 2u;
    bool torch = (s.flags & 4u) != 0u;
    float period = torch ? 0.75 : 0.9, shortest = torch ? 0.4 : 0.55;
    float rate = torch ? 16.0 : ((s.cls & 8u) != 0u ? 9.0 : 22.0);
    uint seed = fixed_seed ? 0x53594E43u : s.seed;
    float phase = unit_hash(lowbias32(j) ^ seed ^ 0x33CAD8BAu);
    float u = phase * period + t;
    float periods = floor(u / period);
    uint cycle = periods > 0.0 ? (periods >= 4294967296.0 ? 0xFFFFFFFFu : uint(periods)) : 0u;
    float v = u - period * periods;
    float a = (s.flags & 12u) != 0u ? 1.0 : slot_envelope((s.flags & 1u) != 0u, s.start, s.burnout, seed, t - v);
    uint key = seed ^ lowbias32(j) ^ lowbias32(cycle);
    float life = shortest + (period - shortest) * unit_hash(key ^ 1u);
    if (v >= life) return;
    if (!(unit_hash(key ^ 2u) < period * rate * min(a, 1.3) / float(max(count, 1u)))) return;
    float heat = torch ? 0.45 : 0.7 + 0.15 * float(min(s.fuel, 6u));
    vec2 w = torch ? 0.35 * wind : wind;
    float wobble = torch ? 0.22 : 0.4, lift_scale = torch ? 0.5 : 1.0, grow = torch ? 0.1 : 0.28;
    float n = v / life;
    float ah = clamp(a, 0.6, 1.3) * heat;
    float side = (1.0 - exp(-1.5 * v)) / 1.5;
    float rise = (sqrt(lift_scale) * (1.4 + 0.8 * unit_hash(key ^ 6u)) * ah - 2.0 * ah) * (1.0 - exp(-0.6 * v)) / 0.6;
    vec3 motion = vec3(1.6 * w.x * v + (0.5 * w.x - 1.6 * w.x) * side, 2.0 * ah * v + rise, 1.6 * w.y * v + (0.5 * w.y - 1.6 * w.y) * side);
    float wobble_x = (unit_hash(key ^ 3u) - 0.5) * wobble * (1.0 - 0.8 * n);
    float wobble_z = (unit_hash(key ^ 5u) - 0.5) * wobble * (1.0 - 0.8 * n);
    float lift = 0.15 * lift_scale * unit_hash(key ^ 4u);
    const float FADE = 1.0 - 0.8;
    size = smooth_unit(clamp(n / 0.12, 0.0, 1.0)) * smooth_unit(clamp((1.0 - n) / FADE, 0.0, 1.0)) * (1.0 - 0.72 * n) *
           (0.8 + 0.4 * unit_hash(key ^ 7u)) * grow * (mode == 1u ? 1.73 : 1.0);
    uint face_key = (s.around_hi0 & 63u) != 0u ? j + cycle : j;
    pos = ember_face_point(s, face_key, n, wobble_x, wobble_z, lift, motion, size);
    float flicker = cell_flicker((origin + s.cell) >> 2, t);
    float g = 1.0 - n > 0.999 ? 3.996 : 4.0 * max(0.0, 1.0 - n);
    colour = glow(min(g, 3.999)) * 0.55 * (1.0 + 0.2 * flicker);
    kind = 0u;
}

#endif
