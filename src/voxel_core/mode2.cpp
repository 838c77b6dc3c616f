/*
 * Packs a chunk's 16-bit cells as a list of distinct vertical columns plus one list index per
 * column, and drains fluid from a world column. The payload holds an entry count, the entries (a
 * run count, then five bytes per run) and the index at the end, with the low byte first.
 * mode2_encode and mode2_parse both build a Mode2Payload and record where each entry starts; the
 * readers check nothing themselves and depend on the rules those two keep. column_drain uses
 * mode2_decode to unpack a compact store before its first write.
 */
#include "voxel_core/mode2.hpp"

#include <algorithm>
#include <cassert>
#include <random>
#include <unordered_map>

#include "base/hash.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid_cells.hpp"

namespace voxel_core {
namespace {

using Column = std::array<std::uint16_t, CHUNK_SIZE>;

// Keyed per encoding so that crafted cell arrays cannot aim at one bucket.
struct ColumnHash {
    std::uint64_t key = 0;
    std::size_t operator()(const Column& c) const noexcept {
        // Chaining h through the rounds makes the order of cells count. Four cells go in per
        // round, so CHUNK_SIZE must be a multiple of 4.
        std::uint64_t h = key;
        for (std::size_t i = 0; i < CHUNK_SIZE; i += 4) {
            const std::uint64_t v = static_cast<std::uint64_t>(c[i]) | static_cast<std::uint64_t>(c[i + 1]) << 16 |
                                    static_cast<std::uint64_t>(c[i + 2]) << 32 |
                                    static_cast<std::uint64_t>(c[i + 3]) << 48;
            h = base::splitmix64_mix(h ^ v);
        }
        return static_cast<std::size_t>(h);
    }
};

// Each thread seeds its own generator once, so calls need no lock. The key only affects bucket
// placement: entries are numbered by first appearance, so the encoded bytes do not depend on it.
std::uint64_t fresh_hash_key() {
    thread_local base::SplitMix64 gen([] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }());
    return gen.next();
}

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Splits a column greedily into runs of length, start and step: 1, 2, 3 followed by 29 sevens
// becomes (3, 1, 1) and (29, 7, 0). The run count is patched in at the end, by position because
// push_back may move the buffer.
void append_runs(std::vector<std::uint8_t>& out, const Column& v) {
    const std::size_t count_at = out.size();
    out.push_back(0);
    std::uint8_t runs = 0;
    std::size_t k = 0;
    while (k < CHUNK_SIZE) {
        std::int32_t step = 0;
        std::size_t len = 1;
        if (k + 1 < CHUNK_SIZE) {
            const std::int32_t diff = static_cast<std::int32_t>(v[k + 1]) - static_cast<std::int32_t>(v[k]);
            // A jump too big for a signed 16-bit step, such as 0 to 40000, becomes step 0. The
            // next cell cannot match that, so the run ends at length 1.
            step = (diff >= -32768 && diff <= 32767) ? diff : 0;
            while (k + len < CHUNK_SIZE &&
                   static_cast<std::int32_t>(v[k + len]) == static_cast<std::int32_t>(v[k + len - 1]) + step) {
                ++len;
            }
        }
        if (len == 1) {
            step = 0;
        }
        out.push_back(static_cast<std::uint8_t>(len));
        put_u16(out, v[k]);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(step)));
        ++runs;
        k += len;
    }
    out[count_at] = runs;
}

// Index width in bytes for N entries.
std::size_t slot_width(std::size_t entries) { return entries <= 256 ? 1 : 2; }

// Writes without a bound, relying on the run lengths of an entry adding up to one column.
void expand_entry(std::span<const std::uint8_t> b, std::size_t off, std::uint16_t* out) {
    const std::uint8_t runs = b[off];
    std::size_t p = off + 1;
    std::size_t y = 0;
    for (std::uint8_t r = 0; r < runs; ++r, p += 5) {
        const std::uint8_t len = b[p];
        const std::uint16_t start = read_u16(b, p + 1);
        const std::uint16_t step = read_u16(b, p + 3);
        for (std::uint8_t k = 0; k < len; ++k) {
            // The step is read unsigned, and cutting the sum to 16 bits makes negative steps work:
            // start 10, step 65535 (meaning -1) and k = 1 give 65545, stored as 9.
            out[y++] = static_cast<std::uint16_t>(start + k * step);
        }
    }
}

}  // namespace

bool Mode2Payload::is_uniform() const {
    // The step sits 4 bytes into an entry, after the run count, length and start. A single run
    // spans the whole column, so one entry with one run of step 0 means all cells are equal.
    return offsets_.size() == 1 && bytes_[offsets_[0]] == 1 && read_u16(bytes_, offsets_[0] + 4u) == 0;
}

// Speaks for the whole chunk only if is_uniform holds; otherwise it is just the lowest cell of the
// first entry.
std::uint16_t Mode2Payload::uniform_value() const { return read_u16(bytes_, offsets_[0] + 2u); }

// Gives nullopt when the payload would exceed MODE2_MAX_BYTES, so callers must handle chunks that
// do not fit.
std::optional<Mode2Payload> mode2_encode(std::span<const std::uint16_t> cells) {
    assert(cells.size() == CHUNK_CELLS);
    Mode2Payload p;
    p.bytes_.reserve(4096);
    p.bytes_.assign(2, 0);
    std::vector<std::uint16_t> slots(CHUNK_COLUMNS);
    std::unordered_map<Column, std::uint16_t, ColumnHash> seen(64, ColumnHash{fresh_hash_key()});

    Column prev{};
    Column col{};
    for (std::uint32_t c = 0; c < CHUNK_COLUMNS; ++c) {
        for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) {
            col[y] = cells[c + y * CHUNK_COLUMNS];
        }
        // A column equal to the one before skips hashing. prev stays right across skips because a
        // skipped column equals it.
        if (c > 0 && col == prev) {
            slots[c] = slots[c - 1];
            continue;
        }
        prev = col;
        // The number offered is the size before push_back, so a new column gets the position its
        // offset is about to take.
        auto [it, inserted] = seen.try_emplace(col, static_cast<std::uint16_t>(p.offsets_.size()));
        slots[c] = it->second;
        if (!inserted) {
            continue;
        }
        p.offsets_.push_back(static_cast<std::uint16_t>(p.bytes_.size()));
        append_runs(p.bytes_, col);
        if (p.bytes_.size() > MODE2_MAX_BYTES) {
            return std::nullopt;
        }
    }
    const std::size_t n = p.offsets_.size();
    p.bytes_[0] = static_cast<std::uint8_t>(n);
    p.bytes_[1] = static_cast<std::uint8_t>(n >> 8);
    if (p.bytes_.size() + CHUNK_COLUMNS * slot_width(n) > MODE2_MAX_BYTES) {
        return std::nullopt;
    }
    for (std::uint16_t s : slots) {
        if (slot_width(n) == 1) {
            p.bytes_.push_back(static_cast<std::uint8_t>(s));
        } else {
            put_u16(p.bytes_, s);
        }
    }
    return p;
}

CodecResult<Mode2Payload> mode2_parse(std::span<const std::uint8_t> bytes) {
    const auto bad = codec_fail(CodecErrorKind::ExtData);
    if (bytes.size() < 2 || bytes.size() > MODE2_MAX_BYTES) {
        return bad;
    }
    const std::size_t n = read_u16(bytes, 0);
    if (n < 1 || n > CHUNK_COLUMNS) {
        return bad;
    }
    Mode2Payload p;
    p.offsets_.reserve(n);
    std::size_t pos = 2;
    for (std::size_t e = 0; e < n; ++e) {
        if (pos >= bytes.size()) {
            return bad;
        }
        p.offsets_.push_back(static_cast<std::uint16_t>(pos));
        const std::size_t runs = bytes[pos];
        // pos is below the size here, so the subtraction cannot wrap.
        if (runs < 1 || bytes.size() - pos - 1 < runs * 5) {
            return bad;
        }
        ++pos;
        std::size_t total = 0;
        for (std::size_t r = 0; r < runs; ++r, pos += 5) {
            const std::int64_t len = bytes[pos];
            const std::int64_t start = read_u16(bytes, pos + 1);
            const std::int64_t step = static_cast<std::int16_t>(read_u16(bytes, pos + 3));
            const std::int64_t last = start + (len - 1) * step;
            // A run is linear and its start fits 16 bits, so checking the last cell covers them
            // all: start 65530, step 2 and length 4 end at 65536 and are refused.
            if (len < 1 || last < 0 || last > 65535) {
                return bad;
            }
            total += static_cast<std::size_t>(len);
        }
        // mode2_block_at walks runs until one covers y, and expand_entry fills a fixed column, so
        // any other total would send them past the entry or the buffer.
        if (total != 32) {
            return bad;
        }
    }
    const std::size_t w = slot_width(n);
    // Readers find the index by counting back from the end, so extra bytes are refused as well as
    // missing ones.
    if (bytes.size() - pos != CHUNK_COLUMNS * w) {
        return bad;
    }
    for (std::size_t s = 0; s < CHUNK_COLUMNS; ++s) {
        const std::size_t entry = w == 1 ? bytes[pos + s] : read_u16(bytes, pos + 2 * s);
        if (entry >= n) {
            return bad;
        }
    }
    p.bytes_.assign(bytes.begin(), bytes.end());
    return p;
}

// Reads one cell without unpacking the rest. Each run passed takes its length off y: with (3, 1,
// 1) and (29, 7, 0), y = 4 becomes 1 in the second run and gives 7.
std::uint16_t mode2_block_at(const Mode2Payload& payload, std::uint32_t cell) {
    const auto b = payload.bytes();
    const std::size_t n = payload.entry_count();
    const std::uint32_t slot = cell % CHUNK_COLUMNS;
    std::uint32_t y = local_pos_of_cell(cell).y;
    const std::size_t index_at = b.size() - CHUNK_COLUMNS * slot_width(n);
    const std::size_t entry = n <= 256 ? b[index_at + slot] : read_u16(b, index_at + 2u * slot);
    std::size_t p = payload.entry_offsets()[entry] + 1u;
    for (;;) {
        const std::uint32_t len = b[p];
        if (y < len) {
            const auto start = read_u16(b, p + 1);
            const auto step = read_u16(b, p + 3);
            return static_cast<std::uint16_t>(start + y * step);
        }
        y -= len;
        p += 5;
    }
}

void mode2_decode(const Mode2Payload& payload, std::span<std::uint16_t, CHUNK_CELLS> out) {
    const auto b = payload.bytes();
    const std::size_t n = payload.entry_count();
    std::vector<Column> entries(n);
    // Each entry is expanded once, and the columns sharing it copy the result.
    for (std::size_t e = 0; e < n; ++e) {
        expand_entry(b, payload.entry_offsets()[e], entries[e].data());
    }
    const std::size_t index_at = b.size() - CHUNK_COLUMNS * slot_width(n);
    for (std::uint32_t slot = 0; slot < CHUNK_COLUMNS; ++slot) {
        const std::size_t entry = n <= 256 ? b[index_at + slot] : read_u16(b, index_at + 2u * slot);
        const Column& col = entries[entry];
        for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) {
            out[slot + y * CHUNK_COLUMNS] = col[y];
        }
    }
}

std::vector<std::uint16_t> mode2_decode(const Mode2Payload& payload) {
    std::vector<std::uint16_t> out(CHUNK_CELLS);
    mode2_decode(payload, std::span<std::uint16_t, CHUNK_CELLS>(out.data(), CHUNK_CELLS));
    return out;
}

// Zeroes the cells at heights from to to - 1 and returns the sum of their values. Held cells keep
// theirs and are not counted; an empty range gives 0.
std::uint32_t column_drain(std::span<fluid::FluidCells* const, COLUMN_LAYERS> stores, std::int32_t x, std::int32_t z,
                           std::int32_t from, std::int32_t to, std::vector<ChunkPos>& touched) {
    const std::int32_t lo = std::max(from, MIN_BLOCK_Y);
    const std::int32_t hi = std::min(to, MAX_BLOCK_Y + 1);
    const auto lx = static_cast<std::uint8_t>(voxel_core::local_coord_of(x));
    const auto lz = static_cast<std::uint8_t>(voxel_core::local_coord_of(z));
    const std::int32_t cx = voxel_core::chunk_coord_of(x);
    const std::int32_t cz = voxel_core::chunk_coord_of(z);
    std::uint32_t sum = 0;
    for (std::int32_t h = lo; h < hi; ++h) {
        const std::int32_t layer = voxel_core::chunk_coord_of(h);
        fluid::FluidCells* store = stores[static_cast<std::size_t>(layer - MIN_CHUNK_Y)];
        if (store == nullptr) {
            // The loop's ++h then lands on the next layer's first height: with 32 cells per chunk,
            // layer 2 sets h to 95 and the scan goes on at 96.
            h = (layer + 1) * CHUNK_SIZE - 1;  // skip the rest of this layer
            continue;
        }
        const LocalPos local{lx, static_cast<std::uint8_t>(voxel_core::local_coord_of(h)), lz};
        const std::uint32_t cell = cell_index(local);
        if (store->held(cell)) {
            continue;
        }
        const std::uint16_t value = store->at(cell);
        if (value == 0) {
            continue;
        }
        // Unpacking waits until a cell must change, so a store with nothing to drain stays
        // compact. dense is filled before reset, which destroys the payload it is read from.
        if (store->compact) {
            store->dense = mode2_decode(*store->compact);
            store->compact.reset();
        }
        store->dense[cell] = 0;
        store->status = {0, 0};
        store->changed_rows[local.y] |= 1u << local.z;
        store->touched_faces |= fluid::face_bits_of(local);
        sum += value;
        const ChunkPos cp{cx, layer, cz};
        // Heights only rise, so the cells of one chunk come together and comparing with the last
        // entry is enough to list it once per call.
        if (touched.empty() || touched.back() != cp) {
            touched.push_back(cp);
        }
    }
    return sum;
}

}  // namespace voxel_core
