/*
 * Writes a weather snapshot as one checksummed byte sequence and reads it back, refusing input
 * that breaks a rule. The order of fields is held only by the matching sequence of calls in
 * save_weather and in read_weather with its helpers, so a change to one needs the same change in
 * the other. Reading tests the magic, version and checksum first, then parses record by record,
 * and last checks the rules that span records, such as sorting. The first failure ends the read,
 * and no partial snapshot is returned.
 */
#include "weather/save_file.hpp"

#include <array>
#include <cmath>

#include <lz4.h>

#include "base/bytes.hpp"
#include "base/hash.hpp"

namespace weather {

namespace {

constexpr std::array<std::uint8_t, 4> MAGIC = {'T', 'Z', 'W', 'X'};
// Eight planes of 256 floats at 4 bytes each; version 1 has seven planes, hence 7 * 1024 = 7168.
constexpr std::size_t STATE_BYTES = 8192;
constexpr std::size_t STATE_BYTES_V1 = 7168;

// The planes in file order: 0, 1, 2, 3, 4, 6, 7, 5.
std::array<Plane*, 8> file_planes(TileState& s) {
    // cool comes last so that the seven planes of a version 1 block are a prefix of this list and
    // one loop reads both versions. Reordering the entries changes the file format.
    return {&s.vapour, &s.cloud, &s.rain, &s.wet, &s.temp_anomaly, &s.wind_u, &s.wind_v, &s.cool};
}
std::array<const Plane*, 8> file_planes(const TileState& s) {
    return {&s.vapour, &s.cloud, &s.rain, &s.wet, &s.temp_anomaly, &s.wind_u, &s.wind_v, &s.cool};
}

std::unexpected<ReadError> fail(ReadErrorKind kind, std::string detail = {}) {
    return std::unexpected(ReadError{kind, std::move(detail)});
}
std::unexpected<ReadError> invalid(std::string words) { return fail(ReadErrorKind::Invalid, std::move(words)); }
std::unexpected<ReadError> truncated() { return fail(ReadErrorKind::Truncated); }

}  // namespace

// Only Invalid and UnsupportedVersion use detail; the other kinds have fixed words. The return
// after the switch serves a value outside the enumerators.
std::string read_error_text(const ReadError& e) {
    switch (e.kind) {
        case ReadErrorKind::Truncated: return "truncated";
        case ReadErrorKind::BadMagic: return "not a weather file (bad magic)";
        case ReadErrorKind::UnsupportedVersion: return "unsupported version " + e.detail;
        case ReadErrorKind::ChecksumMismatch: return "checksum mismatch";
        case ReadErrorKind::BadStateBlock: return "a bad state block";
        case ReadErrorKind::BadKey: return "a bad step key";
        case ReadErrorKind::Invalid: return e.detail;
    }
    return e.detail;
}

// Writes the snapshot as given, without checking it. To be readable again it must already meet the
// reader's rules: counts within the limits, unique storm ids, residents and tiles strictly
// ascending by key, one to three keys per tile, and no tile newer than newest_step.
std::vector<std::uint8_t> save_weather(const WeatherSnapshot& snap) {
    std::vector<std::uint8_t> initial;
    initial.reserve(STATE_BYTES * snap.tiles.size() + 64);
    base::ByteWriter w(std::move(initial));
    w.bytes(MAGIC);
    // The reader picks the plane count by this byte, so a change to the layout needs a new number
    // here and a branch in read_state.
    w.u8(2);
    w.u64(snap.cloud_seed);
    w.u64(snap.header_value);
    w.u32(snap.newest_step);
    w.u16(snap.next_storm_id);
    w.u64(snap.storms_dropped);
    w.u16(static_cast<std::uint16_t>(snap.storms.size()));
    for (const Storm& s : snap.storms) {
        w.u16(s.id);
        w.f64(s.x);
        w.f64(s.z);
        w.f32(s.vx);
        w.f32(s.vz);
        w.f32(s.age);
        w.f32(s.hold);
        w.f32(s.strength);
        w.u8(s.thunder);
    }
    w.u32(static_cast<std::uint32_t>(snap.residents.size()));
    for (const Resident& r : snap.residents) {
        w.i16(r.key.tx);
        w.i16(r.key.tz);
        w.u64(r.last_s);
    }
    w.u32(static_cast<std::uint32_t>(snap.tiles.size()));
    for (const SavedTile& t : snap.tiles) {
        w.i16(t.key.tx);
        w.i16(t.key.tz);
        w.u32(t.step);
        base::ByteWriter planes;
        for (const Plane* p : file_planes(t.state))
            for (float v : *p) planes.f32(v);
        std::array<char, 9031> block{};
        // A buffer of at least the LZ4 bound means compression cannot fail for lack of room, even
        // on data that does not shrink. For 8192 bytes the bound is 8192 + 32 + 16 = 8240.
        static_assert(sizeof(block) >= static_cast<std::size_t>(LZ4_COMPRESSBOUND(STATE_BYTES)));
        const int size = LZ4_compress_default(reinterpret_cast<const char*>(planes.data().data()), block.data(),
                                              static_cast<int>(STATE_BYTES), static_cast<int>(block.size()));
        const std::size_t n = static_cast<std::size_t>(size > 0 ? size : 0);
        w.u32(static_cast<std::uint32_t>(n));
        w.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), n));
        w.u8(static_cast<std::uint8_t>(t.keys.size()));
        for (const SharedKey& key : t.keys) {
            const auto bytes = key->bytes();
            w.u32(static_cast<std::uint32_t>(bytes.size()));
            w.bytes(bytes);
        }
    }
    // Hashes everything written so far, magic and version included, so it has to be the last
    // field.
    w.u64(base::fnv1a64(w.data()));
    return w.take();
}

namespace {

// Remembers a short read instead of returning it each time. After a failure a getter yields a zero
// value and short_read stays set, so a run of fields can be read and tested once at its end. The
// test must come before a value is used as a count, a length or a result.
struct Reader {
    base::ByteReader r;
    bool short_read = false;
    template <typename T>
    T get(base::Result<T> v) {
        if (!v) {
            short_read = true;
            return T{};
        }
        return *v;
    }
    std::uint8_t u8() { return get(r.u8()); }
    std::uint16_t u16() { return get(r.u16()); }
    std::uint32_t u32() { return get(r.u32()); }
    std::uint64_t u64() { return get(r.u64()); }
    std::int16_t i16() { return get(r.i16()); }
    float f32() { return get(r.f32()); }
    double f64() { return get(r.f64()); }
    std::span<const std::uint8_t> bytes(std::size_t n) { return get(r.bytes(n)); }
};

std::expected<Storm, ReadError> read_storm(Reader& in) {
    Storm s;
    s.id = in.u16();
    s.x = in.f64();
    s.z = in.f64();
    s.vx = in.f32();
    s.vz = in.f32();
    s.age = in.f32();
    s.hold = in.f32();
    s.strength = in.f32();
    s.thunder = in.u8();
    // Tested ahead of the values, since the zeros left by a short read would pass both checks
    // below.
    if (in.short_read) return truncated();
    if (s.thunder > 1) return invalid("thunder flag");
    const bool finite = std::isfinite(s.x) && std::isfinite(s.z) && std::isfinite(s.vx) && std::isfinite(s.vz) &&
                        std::isfinite(s.age) && std::isfinite(s.hold) && std::isfinite(s.strength);
    if (!finite) return invalid("a cell value not finite");
    return s;
}

// Reads one compressed block and unpacks it into planes. Version 1 blocks have no cool plane,
// which then keeps the value a default TileState gives it.
std::expected<TileState, ReadError> read_state(Reader& in, std::uint8_t version) {
    const std::uint32_t length = in.u32();
    if (in.short_read) return truncated();
    if (length > SAVE_BLOCK_MAX) return invalid("state block length");
    const auto block = in.bytes(length);
    if (in.short_read) return truncated();
    const std::size_t want = version == 1 ? STATE_BYTES_V1 : STATE_BYTES;
    // Sized for the larger version in either case. A version 1 block that unpacks to 8192 bytes is
    // then seen as 8192 against 7168 and refused; malformed data or a larger result makes LZ4
    // return a negative number, which fails the same comparison.
    std::vector<std::uint8_t> raw(STATE_BYTES);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(raw.data()),
                                        static_cast<int>(block.size()), static_cast<int>(raw.size()));
    if (got != static_cast<int>(want)) return fail(ReadErrorKind::BadStateBlock);
    TileState state;
    base::ByteReader planes(std::span<const std::uint8_t>(raw.data(), want));
    auto targets = file_planes(state);
    const std::size_t count = version == 1 ? 7 : 8;
    for (std::size_t p = 0; p < count; ++p) {
        for (float& v : *targets[p]) {
            // The fallback is not reached: want holds exactly count * 256 floats.
            v = planes.f32().value_or(0.0f);
            if (!std::isfinite(v)) return invalid("a state value not finite");
        }
    }
    return state;
}

std::expected<StepKey, ReadError> read_key(Reader& in) {
    const std::uint32_t length = in.u32();
    if (in.short_read) return truncated();
    if (length > SAVE_BLOCK_MAX) return invalid("key length");
    const auto bytes = in.bytes(length);
    if (in.short_read) return truncated();
    auto key = parse_step_key(bytes);
    if (!key || key->kind != KEY_KIND_A || !key->full()) return fail(ReadErrorKind::BadKey);
    // Decoded only to prove that it can be; the result is dropped and the key is kept in its
    // encoded form.
    if (!decode_step_key(*key)) return fail(ReadErrorKind::BadKey);
    return *key;
}

// Requires strictly ascending steps that end at the tile's own step and reach back at most two.
// For step 10, the keys 8, 9, 10 or 8, 10 or just 10 pass, while 7 fails because 10 - 7 = 3.
bool keys_are_last_steps(const SavedTile& t) {
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
        const StepKey& k = *t.keys[i];
        if (k.tx != t.key.tx || k.tz != t.key.tz || !k.full()) return false;
        // The first test guards the second: the steps are unsigned, and a later key would wrap the
        // subtraction to a huge number.
        if (k.step > t.step || t.step - k.step >= 3) return false;
        if (i > 0 && !(t.keys[i - 1]->step < k.step)) return false;
    }
    return !t.keys.empty() && t.keys.back()->step == t.step;
}

std::expected<SavedTile, ReadError> read_tile(Reader& in, std::uint8_t version) {
    SavedTile t;
    t.key.tx = in.i16();
    t.key.tz = in.i16();
    t.step = in.u32();
    if (in.short_read) return truncated();
    auto state = read_state(in, version);
    if (!state) return std::unexpected(state.error());
    t.state = *state;
    const std::uint8_t count = in.u8();
    if (in.short_read) return truncated();
    if (count == 0 || count > 3) return invalid("key count");
    for (std::uint8_t i = 0; i < count; ++i) {
        auto key = read_key(in);
        if (!key) return std::unexpected(key.error());
        t.keys.push_back(std::make_shared<const StepKey>(std::move(*key)));
    }
    // Runs once all keys are in, because it compares neighbours and looks at the last one.
    if (!keys_are_last_steps(t)) return invalid("keys not the tile's last steps");
    return t;
}

}  // namespace

std::expected<WeatherSnapshot, ReadError> read_weather(std::span<const std::uint8_t> bytes) {
    // The smallest accepted size is 13: 4 bytes of magic, 1 of version and 8 of checksum. That
    // keeps bytes[4], last(8) and subspan(5) within bounds.
    if (bytes.size() <= 12) return truncated();
    if (!std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin())) return fail(ReadErrorKind::BadMagic);
    const std::uint8_t version = bytes[4];
    if (version != 1 && version != 2) return fail(ReadErrorKind::UnsupportedVersion, std::to_string(version));
    const auto body = bytes.first(bytes.size() - 8);
    base::ByteReader trailer(bytes.last(8));
    // Comes after the magic and version tests, so a foreign file or another version is reported as
    // such and not as a checksum mismatch.
    if (base::fnv1a64(body) != trailer.u64().value_or(0)) return fail(ReadErrorKind::ChecksumMismatch);

    Reader in{base::ByteReader(body.subspan(5))};
    WeatherSnapshot snap;
    snap.cloud_seed = in.u64();
    snap.header_value = in.u64();
    snap.newest_step = in.u32();
    snap.next_storm_id = in.u16();
    snap.storms_dropped = in.u64();
    const std::uint16_t storms = in.u16();
    if (in.short_read) return truncated();
    // Each count is held to its limit before its loop runs, so a bad number cannot drive a long
    // loop or a large allocation.
    if (storms > STORMS_MAX) return invalid("cell count");
    for (std::uint16_t i = 0; i < storms; ++i) {
        auto storm = read_storm(in);
        if (!storm) return std::unexpected(storm.error());
        // Compares with every storm read so far; the quadratic cost is bounded by STORMS_MAX.
        for (const Storm& s : snap.storms)
            if (s.id == storm->id) return invalid("cell ids repeat");
        snap.storms.push_back(*storm);
    }
    const std::uint32_t residents = in.u32();
    if (in.short_read) return truncated();
    if (residents > SAVED_RESIDENTS_MAX) return invalid("resident count");
    for (std::uint32_t i = 0; i < residents; ++i) {
        Resident r;
        r.key.tx = in.i16();
        r.key.tz = in.i16();
        r.last_s = in.u64();
        if (in.short_read) return truncated();
        snap.residents.push_back(r);
    }
    const std::uint32_t tiles = in.u32();
    if (in.short_read) return truncated();
    if (tiles > SAVED_TILES_MAX) return invalid("tile count");
    for (std::uint32_t i = 0; i < tiles; ++i) {
        auto tile = read_tile(in, version);
        if (!tile) return std::unexpected(tile.error());
        snap.tiles.push_back(std::move(*tile));
    }
    if (!in.r.at_end()) return invalid("bytes after the tiles");
    // Strict order also rules out duplicate keys. Starting at 1 lets empty and single-entry lists
    // pass.
    for (std::size_t i = 1; i < snap.residents.size(); ++i)
        if (!(snap.residents[i - 1].key < snap.residents[i].key)) return invalid("residents not sorted");
    for (std::size_t i = 1; i < snap.tiles.size(); ++i)
        if (!(snap.tiles[i - 1].key < snap.tiles[i].key)) return invalid("tiles not sorted");
    for (const SavedTile& t : snap.tiles)
        if (t.step > snap.newest_step) return invalid("a tile after the newest step");
    return snap;
}

}  // namespace weather
