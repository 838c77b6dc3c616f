#pragma once
// The packed cells of one tile at one step as a self-checking blob, full or as a delta against
// an earlier step: what the clients are sent and what weather.bin keeps.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "weather/grid.hpp"

namespace weather {

inline constexpr std::size_t STEP_KEY_HEADER = 14;
inline constexpr std::size_t STEP_KEY_MIN = 18;
inline constexpr std::size_t STEP_KEY_PAYLOAD_MAX = 4 + 1991;  // checksum and the LZ4 bound of 1792 bytes
inline constexpr std::uint8_t KEY_KIND_A = 0x41;
inline constexpr std::uint8_t KEY_KIND_C = 0x43;

struct StepKey {
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    std::uint32_t step = 0;
    std::uint32_t base_step = 0;
    std::uint8_t kind = KEY_KIND_A;
    std::vector<std::uint8_t> payload;  // checksum then the compressed block
    bool full() const { return step == base_step; }
    // The header followed by the payload.
    std::vector<std::uint8_t> bytes() const;
    friend bool operator==(const StepKey&, const StepKey&) = default;
};

using SharedKey = std::shared_ptr<const StepKey>;

struct KeyBase {
    std::uint32_t step = 0;
    const Cells* cells = nullptr;
};

StepKey make_step_key(std::int16_t tx, std::int16_t tz, std::uint32_t step, const Cells& cells,
                      std::optional<KeyBase> base = std::nullopt);

// Header checks only: length, format, kind letter, step at or above its base.
std::expected<StepKey, std::string> parse_step_key(std::span<const std::uint8_t> bytes);
// The error of a key whose checksum does not match its header, cells and block.
inline constexpr std::string_view KEY_CHECKSUM_MISMATCH = "a key checksum mismatch";
// Decompresses a full key and checks its checksum; a delta needs its base's cells.
std::expected<Cells, std::string> decode_step_key(const StepKey& key, const Cells* base_cells = nullptr);

// A key read where it lies: the header fields and views of its header and payload bytes.
struct StepKeyRef {
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    std::uint32_t step = 0;
    std::uint32_t base_step = 0;
    std::uint8_t kind = KEY_KIND_A;
    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> payload;  // checksum then the compressed block
    bool full() const { return step == base_step; }
};
// The same checks as parse_step_key, without copying the payload.
std::expected<StepKeyRef, std::string> read_step_key(std::span<const std::uint8_t> bytes);
// Decompresses a key into its planar bytes (still xored when it is a delta) and checks its
// checksum; `planar` is only meaningful on success.
std::expected<void, std::string> unpack_step_key(const StepKeyRef& key, Cells& planar);
// Planar bytes back to cell order, undoing a delta's xor against its base's cells on the way.
// `out` may be `base_cells` itself.
void cells_from_planar(const Cells& planar, const Cells* base_cells, Cells& out);

// The ways planes go back to cell order, fastest first: cells_from_planar takes the first this
// processor runs. Each is named so that each can be checked, whichever one a machine takes.
enum class PlaneOrder : std::uint8_t { Vbmi, Avx2, Sse2, Bytes };
bool plane_order_runs(PlaneOrder way);
// Planar bytes to cell order the given way (byte by byte where this processor does not run it).
void planes_to_cells(PlaneOrder way, const Cells& planar, Cells& out);

Cells to_planar(const Cells& cells);
Cells from_planar(const Cells& planar);

}  // namespace weather
