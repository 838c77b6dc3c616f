#pragma once
// What every world sound source shares: the bank's usable entries, the shared random draws and
// the plain request they all fill in.
#include <cmath>
#include <cstdint>
#include <optional>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"

namespace client::sound::sources {

// An entry a source may request: inside the table, present with files, and the bank loaded.
inline bool usable(const SoundBank& bank, SoundId id) {
    if (id >= SOUND_ID_COUNT || !bank.loaded()) return false;
    const auto& slot = bank.slot(id);
    return slot.has_value() && !slot->files.empty();
}

// The entry's category, 0 for an unusable one.
inline std::uint8_t category_of(const SoundBank& bank, SoundId id) { return usable(bank, id) ? bank.slot(id)->category : 0; }

// One xorshift step, then the top 24 bits as a number in [0, 1).
inline double uniform(SoundRng& rng) {
    (void)rng.next();
    return static_cast<double>(rng.state >> 40) * 0x1.0p-24;
}

inline bool audible(float db) { return std::isfinite(db); }

// A positioned one-shot at the bank's clock with the entry's category, open filter, rate 1.
inline SoundRequest plain_request(const SoundBank& bank, SoundId id, const Vec3& at, float gain_db, std::uint32_t seed) {
    SoundRequest r;
    r.position = at;
    r.time = bank.clock();
    r.gain_db = gain_db;
    r.seed = seed;
    r.sound = id;
    r.bank_category = category_of(bank, id);
    return r;
}

}  // namespace client::sound::sources
