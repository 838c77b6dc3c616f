#pragma once
// Stored herds: the records of a creature region file, their byte format ("TZCR" v2, which adds
// a CRC-32 to v1; v1 files still read), the one record hash and the region digest.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace life {

inline constexpr char REGION_MAGIC[4] = {'T', 'Z', 'C', 'R'};
// v2: magic, version, u32 herd count, u32 raw length, u32 CRC-32 of the count, the raw length
// and the LZ4 block, then the block. v1 has no CRC: a flipped byte inside a literal run of its
// block decodes silently.
inline constexpr std::uint16_t REGION_VERSION = 2;
inline constexpr std::uint16_t REGION_VERSION_UNCHECKED = 1;
inline constexpr std::size_t HERD_HEADER_BYTES = 48;
inline constexpr std::size_t MEMBER_RECORD_BYTES = 14;
inline constexpr std::size_t LARGEST_HERD_BYTES = HERD_HEADER_BYTES + 255 * MEMBER_RECORD_BYTES;  // 3618
inline constexpr std::uint32_t MAX_REGION_BODY = 4194304;

inline constexpr std::uint8_t FLAG_SEEDED = 1;
inline constexpr std::uint8_t FLAG_TOMBSTONE = 2;
inline constexpr std::uint8_t FLAG_WAYPOINT = 4;
inline constexpr std::uint8_t FLAG_BED = 8;

struct MemberRecord {
    std::uint8_t index = 0;
    std::uint8_t variant = 0;
    std::int16_t dx = 0;  // offsets from the centre in 1/32 block; stored x, z, y
    std::int16_t dz = 0;
    std::int16_t dy = 0;
    std::uint8_t yaw = 0;  // 1/256 turn
    std::uint8_t activity = 0;
    std::uint8_t act = 0;
    std::uint8_t hunger = 0;
    std::uint8_t fatigue = 0;
    std::uint8_t fear = 0;
    friend bool operator==(const MemberRecord&, const MemberRecord&) = default;
};

struct HerdRecord {
    std::vector<MemberRecord> members;
    std::uint64_t id = 0;
    std::uint16_t kind = 0;
    std::uint8_t flags = 0;
    std::int32_t home_x = 0;  // whole blocks
    std::int32_t home_z = 0;
    std::int32_t centre_x = 0;  // 1/32 block
    std::int32_t centre_y = 0;
    std::int32_t centre_z = 0;
    std::int16_t waypoint_dx = 0;  // whole blocks from home
    std::int16_t waypoint_dz = 0;
    std::int16_t bed_dx = 0;
    std::int16_t bed_dz = 0;
    std::uint64_t last_tick = 0;
    bool tombstone() const { return (flags & FLAG_TOMBSTONE) != 0; }
    friend bool operator==(const HerdRecord&, const HerdRecord&) = default;
};

struct StoreError {
    enum class Kind : std::uint8_t { Length, Magic, Format, Size, Lz4, Order, Kind, Flags, Tombstone, Activity, Act, Checksum };
    Kind kind = Kind::Length;
    std::uint32_t value = 0;  // for Format, Size, Kind, Flags, Activity and Act
    friend bool operator==(const StoreError&, const StoreError&) = default;
};
// "Format(3)", "Size(96)", "Lz4", "Checksum".
std::string debug_text(const StoreError& e);

// A live herd as the conversion sees it.
struct LiveMember {
    std::uint8_t index = 0;
    std::uint8_t variant = 0;
    float x = 0, y = 0, z = 0;
    float yaw = 0;
    std::uint8_t activity = 0, act = 0, hunger = 0, fatigue = 0, fear = 0;
};
struct LiveHerd {
    std::uint64_t id = 0;
    std::uint16_t kind = 0;
    float home_x = 0, home_z = 0;
    float centre_x = 0, centre_y = 0, centre_z = 0;  // used when no member is given
    bool has_waypoint = false;
    float waypoint_x = 0, waypoint_z = 0;
    bool has_bed = false;
    float bed_x = 0, bed_z = 0;
};

HerdRecord herd_record_of(const LiveHerd& herd, std::vector<LiveMember> members, std::uint64_t tick);

// A member's position rebuilt from its record, in blocks.
struct MemberPlace {
    float x = 0, y = 0, z = 0, yaw = 0;
};
MemberPlace member_place(const HerdRecord& r, const MemberRecord& m);

// A record of no members that keeps a removed herd's id out of use.
HerdRecord tombstone_record(std::uint64_t id, std::uint16_t kind, std::int32_t home_x, std::int32_t home_z,
                            std::uint64_t tick);

// The complete contents of one region file.
std::vector<std::uint8_t> write_herds(std::vector<HerdRecord> records);
// `rest` is the file from offset 6 on.
std::expected<std::vector<HerdRecord>, StoreError> read_herds(std::uint16_t version, std::span<const std::uint8_t> rest);
// Magic and version first, then read_herds.
std::expected<std::vector<HerdRecord>, StoreError> read_region_bytes(std::span<const std::uint8_t> file);

std::uint64_t herd_record_hash(const HerdRecord& r);

struct FileRegion {
    std::int32_t rx = 0;
    std::int32_t rz = 0;
    friend auto operator<=>(const FileRegion&, const FileRegion&) = default;
};
// A record's file is chosen by its home, 256-block squares.
FileRegion file_region_of(std::int32_t home_x, std::int32_t home_z);
inline FileRegion file_region_of(const HerdRecord& r) { return file_region_of(r.home_x, r.home_z); }
// "c.<rx>.<rz>.bin"
std::string region_file_name(FileRegion r);

// The 128-block square that indexes a record in memory, from its centre.
struct CreatureRegion {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend auto operator<=>(const CreatureRegion&, const CreatureRegion&) = default;
};
CreatureRegion creature_region_of(const HerdRecord& r);
CreatureRegion creature_region_at(float x, float z);

std::string digest_regions(std::vector<std::pair<FileRegion, std::uint64_t>> digests);

}  // namespace life
