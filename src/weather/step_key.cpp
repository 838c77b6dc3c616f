#include "weather/step_key.hpp"

#include <lz4.h>

#include "base/bytes.hpp"
#include "base/hash.hpp"

namespace weather {

namespace {

std::vector<std::uint8_t> header_bytes(const StepKey& key) {
    base::ByteWriter w;
    w.u8(1);
    w.u8(key.kind);
    w.i16(key.tx);
    w.i16(key.tz);
    w.u32(key.step);
    w.u32(key.base_step);
    return w.take();
}

std::uint32_t key_checksum(const StepKey& key, const Cells& planar, std::span<const std::uint8_t> compressed) {
    std::uint64_t h = base::fnv1a64(header_bytes(key));
    h = base::fnv1a64(planar, h);
    h = base::fnv1a64(compressed, h);
    return static_cast<std::uint32_t>(h);
}

}  // namespace

std::vector<std::uint8_t> StepKey::bytes() const {
    std::vector<std::uint8_t> out = header_bytes(*this);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Cells to_planar(const Cells& cells) {
    Cells planar{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n)
        for (std::size_t b = 0; b < CELL_BYTES; ++b) planar[b * TILE_CELLS + n] = cells[n * CELL_BYTES + b];
    return planar;
}

Cells from_planar(const Cells& planar) {
    Cells cells{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n)
        for (std::size_t b = 0; b < CELL_BYTES; ++b) cells[n * CELL_BYTES + b] = planar[b * TILE_CELLS + n];
    return cells;
}

StepKey make_step_key(std::int16_t tx, std::int16_t tz, std::uint32_t step, const Cells& cells,
                      std::optional<KeyBase> base) {
    StepKey key;
    key.tx = tx;
    key.tz = tz;
    key.step = step;
    key.base_step = base && base->step != step ? base->step : step;
    Cells planar = to_planar(cells);
    if (base && base->step != step && base->cells) {
        const Cells base_planar = to_planar(*base->cells);
        for (std::size_t i = 0; i < planar.size(); ++i) planar[i] ^= base_planar[i];
    }
    std::array<char, 2048> compressed{};
    static_assert(sizeof(compressed) >= static_cast<std::size_t>(LZ4_COMPRESSBOUND(CELLS_BYTES)));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(planar.data()), compressed.data(),
                                          static_cast<int>(planar.size()), static_cast<int>(compressed.size()));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(compressed.data());
    const std::span<const std::uint8_t> block(begin, static_cast<std::size_t>(size > 0 ? size : 0));
    base::ByteWriter w;
    w.u32(key_checksum(key, planar, block));
    w.bytes(block);
    key.payload = w.take();
    return key;
}

std::expected<StepKey, std::string> parse_step_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < STEP_KEY_MIN) return std::unexpected("a key shorter than 18 bytes");
    if (bytes.size() > STEP_KEY_HEADER + STEP_KEY_PAYLOAD_MAX) return std::unexpected("a key longer than its bound");
    base::ByteReader r(bytes);
    if (r.u8().value_or(0) != 1) return std::unexpected("a key format other than 1");
    StepKey key;
    key.kind = r.u8().value_or(0);
    if (key.kind != KEY_KIND_A && key.kind != KEY_KIND_C) return std::unexpected("a key kind other than A or C");
    key.tx = r.i16().value_or(0);
    key.tz = r.i16().value_or(0);
    key.step = r.u32().value_or(0);
    key.base_step = r.u32().value_or(0);
    if (key.step < key.base_step) return std::unexpected("a key step below its base step");
    key.payload.assign(bytes.begin() + STEP_KEY_HEADER, bytes.end());
    return key;
}

std::expected<Cells, std::string> decode_step_key(const StepKey& key, const Cells* base_cells) {
    if (key.payload.size() < 4) return std::unexpected("a key without its checksum");
    if (!key.full() && !base_cells) return std::unexpected("a delta key without its base");
    base::ByteReader r(key.payload);
    const std::uint32_t checksum = r.u32().value_or(0);
    const std::span<const std::uint8_t> block = r.rest();
    Cells planar{};
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                        reinterpret_cast<char*>(planar.data()), static_cast<int>(block.size()),
                                        static_cast<int>(planar.size()));
    if (got != static_cast<int>(CELLS_BYTES)) return std::unexpected("a key block that is not 1792 bytes");
    if (key_checksum(key, planar, block) != checksum) return std::unexpected(std::string(KEY_CHECKSUM_MISMATCH));
    if (!key.full()) {
        const Cells base_planar = to_planar(*base_cells);
        for (std::size_t i = 0; i < planar.size(); ++i) planar[i] ^= base_planar[i];
    }
    return from_planar(planar);
}

}  // namespace weather
