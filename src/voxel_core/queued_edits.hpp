#pragma once
// The queued lists a chunk record carries in its second extension.
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/codec_error.hpp"

namespace voxel_core::fluid {

inline constexpr std::uint32_t QUEUED_WORK_LIMIT = 98304;
inline constexpr std::uint32_t QUEUED_LIST_LIMIT = 32768;

// 12 bytes: kind 0..2, cell < 32768, two values, flag 0 or 1.
struct QueuedWork {
    std::uint8_t kind = 0;
    std::uint16_t cell = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint8_t flag = 0;
    friend bool operator==(const QueuedWork&, const QueuedWork&) = default;
};

// 3 bytes: cell < 32768, value < 16.
struct QueuedLevel {
    std::uint16_t cell = 0;
    std::uint8_t value = 0;
    friend bool operator==(const QueuedLevel&, const QueuedLevel&) = default;
};

// 14 bytes: cell < 32768, block id < 48, kind 1, 2, 4, 5 or 6, facing 0..4, two values.
struct DeviceRecord {
    std::uint16_t cell = 0;
    std::uint16_t block = 0;
    std::uint8_t kind = 0;
    std::uint8_t facing = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// 3 bytes: cell < 32768, kind 0..2.
struct QueuedMark {
    std::uint16_t cell = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const QueuedMark&, const QueuedMark&) = default;
};

struct QueuedLists {
    std::vector<QueuedWork> work;
    std::vector<QueuedLevel> levels;
    std::vector<DeviceRecord> devices;
    std::vector<QueuedMark> marks;
    friend bool operator==(const QueuedLists&, const QueuedLists&) = default;
};

// Bytes of the extension data: 17 + 12A + 3B + 14C + 3D.
std::size_t queued_lists_size(const QueuedLists& lists);

// Appends the extension data (version 1, then each count and its records).
void encode_chunk_extension(const QueuedLists& lists, std::vector<std::uint8_t>& out);

// Reads the extension data; any defect or a byte past the last list gives Queued.
CodecResult<QueuedLists> decode_chunk_extension(std::span<const std::uint8_t> data);

// `count` device records from the front of `bytes`; Queued at the first that breaks a rule.
CodecResult<std::vector<DeviceRecord>> parse_device_list(std::span<const std::uint8_t> bytes, std::uint32_t count);

}  // namespace voxel_core::fluid
