/*
 * Turns live herds into fixed-point records, packs records into the bytes of a region file, and
 * reads those bytes back under strict checks. herd_record_of and tombstone_record build records;
 * write_herds sorts, serialises, compresses and checksums them; read_region_bytes checks magic and
 * version, then read_herds undoes the rest. Writer and reader share one byte layout and one
 * ordering rule, so a field changed in one has to change in the other. Bad input comes back as a
 * StoreError, while the writer aborts when a count does not fit its field. The hashing and region
 * functions keep no state between calls.
 */
#include "life/herd_record.hpp"

#include <lz4.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "life/herd_hash.hpp"

namespace life {

namespace {

constexpr float TWO_PI = 6.2831855f;

// std::round sends halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
std::int32_t round_i32(double v) { return base::saturating_cast<std::int32_t>(std::round(v)); }
// The clamp pins a far offset at the limit, where a bare cast would wrap it to the opposite side:
// 40000 is stored as 32767, not as -25536.
std::int16_t round_i16(double v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(round_i32(v), -32768, 32767));
}
// The mask drops whole turns: a quarter turn gives 64, a full turn gives 256 and so 0, and minus a
// quarter turn gives -64 and so 192.
std::uint8_t yaw_byte(float yaw) {
    const std::int32_t turns = round_i32(static_cast<double>(yaw / TWO_PI * 256.0f));
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(turns) & 0xFF);
}

std::unexpected<StoreError> fail(StoreError::Kind k, std::uint32_t v = 0) { return std::unexpected(StoreError{k, v}); }

// The encoder's refusals are programming errors.
[[noreturn]] void refuse(const char* why) {
    std::fputs(why, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Going through the unsigned type of the same width leaves the upper bits zero. Widened directly,
// -1 would set all 64 bits and swamp the fields that herd_record_hash ORs in beside it.
std::uint64_t u32_of(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::uint64_t u16_of(std::int16_t v) { return static_cast<std::uint16_t>(v); }

}  // namespace

std::string debug_text(const StoreError& e) {
    using K = StoreError::Kind;
    switch (e.kind) {
        case K::Length: return "Length";
        case K::Magic: return "Magic";
        case K::Format: return fmt::format("Format({})", e.value);
        case K::Size: return fmt::format("Size({})", e.value);
        case K::Lz4: return "Lz4";
        case K::Order: return "Order";
        case K::Kind: return fmt::format("Kind({})", e.value);
        case K::Flags: return fmt::format("Flags({})", e.value);
        case K::Tombstone: return "Tombstone";
        case K::Activity: return fmt::format("Activity({})", e.value);
        case K::Act: return fmt::format("Act({})", e.value);
        case K::Checksum: return "Checksum";
    }
    // Reached only if kind holds a value outside the enumerators, since each of them returns
    // above.
    return "Length";
}

// Sorts its own copy of the members, because read_herds demands ascending indices. The indices
// must also be distinct, as the reader refuses a repeat.
HerdRecord herd_record_of(const LiveHerd& herd, std::vector<LiveMember> members, std::uint64_t tick) {
    std::stable_sort(members.begin(), members.end(),
                     [](const LiveMember& a, const LiveMember& b) { return a.index < b.index; });
    float mx = herd.centre_x, my = herd.centre_y, mz = herd.centre_z;
    if (!members.empty()) {
        float sx = 0, sy = 0, sz = 0;
        for (const auto& m : members) {
            sx += m.x;
            sy += m.y;
            sz += m.z;
        }
        const auto n = static_cast<float>(members.size());
        mx = sx / n;
        my = sy / n;
        mz = sz / n;
    }
    HerdRecord r;
    r.id = herd.id;
    r.kind = herd.kind;
    r.home_x = round_i32(herd.home_x);
    r.home_z = round_i32(herd.home_z);
    // The offset is taken from the rounded home, the value a reader has to add it to. With home
    // 100.6 stored as 101, a waypoint at 110.2 becomes 9 and comes back as 110.
    if (herd.has_waypoint) {
        r.waypoint_dx = round_i16(double{herd.waypoint_x} - r.home_x);
        r.waypoint_dz = round_i16(double{herd.waypoint_z} - r.home_z);
        r.flags |= FLAG_WAYPOINT;
    }
    if (herd.has_bed) {
        r.bed_dx = round_i16(double{herd.bed_x} - r.home_x);
        r.bed_dz = round_i16(double{herd.bed_z} - r.home_z);
        r.flags |= FLAG_BED;
    }
    // A clear bit 63 marks a seeded herd; spawn_cells_task clears that bit in the ids it makes.
    if ((herd.id >> 63) == 0) r.flags |= FLAG_SEEDED;
    r.centre_x = round_i32(double{mx * 32.0f});
    r.centre_y = round_i32(double{my * 32.0f});
    r.centre_z = round_i32(double{mz * 32.0f});
    for (const auto& m : members) {
        MemberRecord mr;
        mr.index = m.index;
        mr.variant = m.variant;
        // Offsets start from the unrounded mean while the stored centre is rounded, so a rebuilt
        // position can be off by half a unit from each, about 1/32 block together. An offset past
        // roughly 1024 blocks is pinned by round_i16.
        mr.dx = round_i16(double{(m.x - mx) * 32.0f});
        mr.dz = round_i16(double{(m.z - mz) * 32.0f});
        mr.dy = round_i16(double{(m.y - my) * 32.0f});
        mr.yaw = yaw_byte(m.yaw);
        mr.activity = m.activity;
        mr.act = m.act;
        mr.hunger = m.hunger;
        mr.fatigue = m.fatigue;
        mr.fear = m.fear;
        r.members.push_back(mr);
    }
    r.last_tick = tick;
    return r;
}

// The sum is made in double, which holds centre plus offset exactly; a 32-bit sum could overflow
// and a float would lose low bits far from the origin. Yaw comes back in [0, two pi), so byte 192
// gives three quarters of a turn.
MemberPlace member_place(const HerdRecord& r, const MemberRecord& m) {
    MemberPlace p;
    p.x = static_cast<float>((double{static_cast<double>(r.centre_x)} + m.dx) / 32.0);
    p.y = static_cast<float>((double{static_cast<double>(r.centre_y)} + m.dy) / 32.0);
    p.z = static_cast<float>((double{static_cast<double>(r.centre_z)} + m.dz) / 32.0);
    p.yaw = static_cast<float>(m.yaw) / 256.0f * TWO_PI;
    return p;
}

HerdRecord tombstone_record(std::uint64_t id, std::uint16_t kind, std::int32_t home_x, std::int32_t home_z,
                            std::uint64_t tick) {
    HerdRecord r;
    r.id = id;
    r.kind = kind;
    r.flags = FLAG_TOMBSTONE | ((id >> 63) == 0 ? FLAG_SEEDED : 0);
    r.home_x = home_x;
    r.home_z = home_z;
    // The centre is the home in 1/32 block, so creature_region_of files the tombstone under its
    // home's square: home 300 gives 9600, and 9600 / 4096 floors to 2. Height stays 0.
    r.centre_x = base::saturating_cast<std::int32_t>(double{static_cast<double>(home_x)} * 32.0);
    r.centre_z = base::saturating_cast<std::int32_t>(double{static_cast<double>(home_z)} * 32.0);
    r.last_tick = tick;
    return r;
}

std::vector<std::uint8_t> write_herds(std::vector<HerdRecord> records) {
    // Ascending ids are what read_herds requires. A repeated id passes through here but makes the
    // reader refuse the file, so callers must supply distinct ids.
    std::stable_sort(records.begin(), records.end(),
                     [](const HerdRecord& a, const HerdRecord& b) { return a.id < b.id; });
    if (records.size() >= (std::size_t{1} << 32)) refuse("a region file holds under 2^32 herds");
    base::ByteWriter body;
    for (const auto& r : records) {
        if (r.members.size() > 255) refuse("a herd holds at most 255 members");
        // The fields up to last_tick must add up to HERD_HEADER_BYTES: 8 + 2 + 1 + 1 + 20 + 8 + 8
        // = 48. Each member then takes 14, which is MEMBER_RECORD_BYTES. The reader's bounds
        // checks rest on both sums.
        body.u64(r.id);
        body.u16(r.kind);
        body.u8(r.flags);
        body.u8(static_cast<std::uint8_t>(r.members.size()));
        body.i32(r.home_x);
        body.i32(r.home_z);
        body.i32(r.centre_x);
        body.i32(r.centre_y);
        body.i32(r.centre_z);
        body.i16(r.waypoint_dx);
        body.i16(r.waypoint_dz);
        body.i16(r.bed_dx);
        body.i16(r.bed_dz);
        body.u64(r.last_tick);
        for (const auto& m : r.members) {
            body.u8(m.index);
            body.u8(m.variant);
            body.i16(m.dx);
            body.i16(m.dz);
            body.i16(m.dy);
            body.u8(m.yaw);
            body.u8(m.activity);
            body.u8(m.act);
            body.u8(m.hunger);
            body.u8(m.fatigue);
            body.u8(m.fear);
        }
    }
    const auto& plain = body.data();
    // The bound is LZ4's worst case for this input size, so the output cannot run out of room; the
    // buffer is cut to the real length afterwards.
    const int bound = LZ4_compressBound(static_cast<int>(plain.size()));
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(bound));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                             reinterpret_cast<char*>(packed.data()), static_cast<int>(plain.size()), bound);
    assert(written > 0);
    packed.resize(static_cast<std::size_t>(std::max(written, 0)));
    // Count and raw length are built apart from the output so that the checksum can run over them
    // first and then continue over the packed block. Magic and version stay outside it.
    base::ByteWriter sizes;
    sizes.u32(static_cast<std::uint32_t>(records.size()));
    sizes.u32(static_cast<std::uint32_t>(plain.size()));
    base::ByteWriter out;
    out.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(REGION_MAGIC), 4));
    out.u16(REGION_VERSION);
    out.bytes(sizes.data());
    out.u32(base::crc32(packed, base::crc32(sizes.data())));
    out.bytes(packed);
    return out.take();
}

std::expected<std::vector<HerdRecord>, StoreError> read_herds(std::uint16_t version,
                                                              std::span<const std::uint8_t> rest) {
    using K = StoreError::Kind;
    if (version != REGION_VERSION && version != REGION_VERSION_UNCHECKED) return fail(K::Format, version);
    const std::size_t head_bytes = version == REGION_VERSION ? 12 : 8;
    // This check is what allows the head reads below to be dereferenced without a test of their
    // own.
    if (rest.size() < head_bytes) return fail(K::Length);
    base::ByteReader head(rest);
    const std::uint32_t count = *head.u32();
    const std::uint32_t length = *head.u32();
    const auto packed = rest.subspan(head_bytes);
    if (version == REGION_VERSION) {
        // Checked before anything is decoded, so a damaged file is never half-believed.
        const std::uint32_t stored = *head.u32();
        if (base::crc32(packed, base::crc32(rest.first(8))) != stored) return fail(K::Checksum);
    }
    // Bounds the claimed length before the buffer is allocated. Two herds need from 96 to 7236
    // bytes, and the body cap holds count to at most 87381, which also limits the reserve below.
    // The products are 64-bit so that a large count cannot wrap.
    const std::uint64_t largest = std::min<std::uint64_t>(std::uint64_t{count} * LARGEST_HERD_BYTES, MAX_REGION_BODY);
    if (length > largest || std::uint64_t{count} * HERD_HEADER_BYTES > length) return fail(K::Size, length);
    std::vector<std::uint8_t> plain(length);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(plain.data()),
                                        static_cast<int>(packed.size()), static_cast<int>(length));
    // A negative result means a malformed block or one that would unpack to more than length; a
    // short result is reported separately as Length.
    if (got < 0) return fail(K::Lz4);
    if (static_cast<std::uint32_t>(got) < length) return fail(K::Length);

    // Every read below is bounded by the header checks; a failed read means the body ran out.
    base::ByteReader in(plain);
    std::vector<HerdRecord> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (in.remaining() < HERD_HEADER_BYTES) return fail(K::Length);
        HerdRecord r;
        r.id = *in.u64();
        r.kind = *in.u16();
        r.flags = *in.u8();
        const std::uint8_t n = *in.u8();
        r.home_x = *in.i32();
        r.home_z = *in.i32();
        r.centre_x = *in.i32();
        r.centre_y = *in.i32();
        r.centre_z = *in.i32();
        r.waypoint_dx = *in.i16();
        r.waypoint_dz = *in.i16();
        r.bed_dx = *in.i16();
        r.bed_dz = *in.i16();
        r.last_tick = *in.u64();
        // The limits are tested only after the whole header is read, so a record with several bad
        // fields reports kind first, then flags, then tombstone.
        if (r.kind > 1) return fail(K::Kind, r.kind);
        if (r.flags > 15) return fail(K::Flags, r.flags);
        if (r.tombstone() && n != 0) return fail(K::Tombstone);
        r.members.reserve(n);
        for (std::uint8_t j = 0; j < n; ++j) {
            if (in.remaining() < MEMBER_RECORD_BYTES) return fail(K::Length);
            MemberRecord m;
            m.index = *in.u8();
            m.variant = *in.u8();
            m.dx = *in.i16();
            m.dz = *in.i16();
            m.dy = *in.i16();
            m.yaw = *in.u8();
            m.activity = *in.u8();
            m.act = *in.u8();
            m.hunger = *in.u8();
            m.fatigue = *in.u8();
            m.fear = *in.u8();
            if (m.activity > 10) return fail(K::Activity, m.activity);
            if (m.act > 7) return fail(K::Act, m.act);
            // Strictly ascending, so a repeat fails as well as a swap. With the same rule for ids
            // below, decoded records are already in the writer's order and survive another write
            // and read unchanged.
            if (!r.members.empty() && m.index <= r.members.back().index) return fail(K::Order);
            r.members.push_back(m);
        }
        if (!out.empty() && r.id <= out.back().id) return fail(K::Order);
        out.push_back(std::move(r));
    }
    // Leftover bytes mean that the count and the body disagree, so the whole file is refused.
    if (!in.at_end()) return fail(K::Length);
    return out;
}

std::expected<std::vector<HerdRecord>, StoreError> read_region_bytes(std::span<const std::uint8_t> file) {
    // Under four bytes counts as bad magic; four or five bytes with the right magic give Length.
    // The version is little-endian, so bytes 3 and 0 end in Format(3).
    if (file.size() < 4 || !std::equal(file.begin(), file.begin() + 4, REGION_MAGIC))
        return fail(StoreError::Kind::Magic);
    if (file.size() < 6) return fail(StoreError::Kind::Length);
    const auto version = static_cast<std::uint16_t>(file[4] | file[5] << 8);
    return read_herds(version, file.subspan(6));
}

// Each step feeds on the last, so member order matters. Changing the packing or the order of the
// words changes the hash of existing records.
std::uint64_t herd_record_hash(const HerdRecord& r) {
    std::uint64_t h = sm(r.id ^ r.last_tick);
    h = step(h, u32_of(r.home_x) | u32_of(r.home_z) << 32);
    h = step(h, u32_of(r.centre_x) | u32_of(r.centre_y) << 32);
    h = step(h, u32_of(r.centre_z) | std::uint64_t{r.kind} << 32 | std::uint64_t{r.flags} << 48);
    h = step(h, u16_of(r.waypoint_dx) | u16_of(r.waypoint_dz) << 16 | u16_of(r.bed_dx) << 32 | u16_of(r.bed_dz) << 48);
    for (const auto& m : r.members) {
        // From bit 0 up: index, variant, yaw and act at 8 bits each, then dx and dz at 16 each. No
        // two fields overlap, so the ORs lose nothing.
        const std::uint64_t a = std::uint64_t{m.index} | std::uint64_t{m.variant} << 8 | std::uint64_t{m.yaw} << 16 |
                                std::uint64_t{m.act} << 24 | (u16_of(m.dx) | u16_of(m.dz) << 16) << 32;
        const std::uint64_t b = u16_of(m.dy) | std::uint64_t{m.activity} << 16 |
                                (std::uint64_t{m.hunger} | std::uint64_t{m.fatigue} << 8) << 32 |
                                std::uint64_t{m.fear} << 48;
        h = step(h, a);
        h = step(h, b);
    }
    return h;
}

// The shift rounds down, so home 255 is in region 0, 256 in region 1 and -1 in region -1; division
// would put -1 in region 0.
FileRegion file_region_of(std::int32_t home_x, std::int32_t home_z) { return FileRegion{home_x >> 8, home_z >> 8}; }

std::string region_file_name(FileRegion r) { return fmt::format("c.{}.{}.bin", r.rx, r.rz); }

CreatureRegion creature_region_at(float x, float z) {
    // 128-block squares.
    return CreatureRegion{base::saturating_cast<std::int32_t>(std::floor(double{x} / 128.0)),
                          base::saturating_cast<std::int32_t>(std::floor(double{z} / 128.0))};
}

// One square is 32 * 128 = 4096 units. Near an edge this can differ from creature_region_at on the
// live position: 127.99 rounds to 4096 units and lands in square 1, while the float floors to 0.
CreatureRegion creature_region_of(const HerdRecord& r) {
    return CreatureRegion{base::floor_div<std::int32_t>(r.centre_x, 32 * 128),
                          base::floor_div<std::int32_t>(r.centre_z, 32 * 128)};
}

// Sorting first makes the result independent of the order given, provided each region appears
// once. An empty list gives sixteen zeros.
std::string digest_regions(std::vector<std::pair<FileRegion, std::uint64_t>> digests) {
    std::sort(digests.begin(), digests.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t h = 0;
    for (const auto& [key, digest] : digests) h = step(h, (u32_of(key.rx) | u32_of(key.rz) << 32) ^ digest);
    return fmt::format("{:016x}", h);
}

}  // namespace life
