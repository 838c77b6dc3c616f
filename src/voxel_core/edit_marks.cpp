/*
 * Turns edit marks into a byte record and back. Both directions branch on the kind first: None and
 * All are complete in one byte, while Cells goes on with its bit words. The decoder rebuilds cells
 * through mark(), which keeps kind and words in step.
 */
#include "voxel_core/edit_marks.hpp"

#include <bit>

namespace voxel_core {

std::vector<std::uint8_t> encode_edit_marks(const EditMarks& marks) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(marks.kind()));
    if (marks.kind() != EditMarks::Kind::Cells) return out;
    out.reserve(1 + 4 * EDIT_MARK_WORDS);
    for (const std::uint32_t w : marks.words()) {
        // Shifting makes the byte order independent of the host: 0x0102 is written as 02 01 00 00.
        for (std::uint32_t b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    return out;
}

CodecResult<EditMarks> decode_edit_marks(std::span<const std::uint8_t> data) {
    if (data.empty()) return codec_fail(CodecErrorKind::ExtData);
    switch (data[0]) {
        case static_cast<std::uint8_t>(EditMarks::Kind::None):
            if (data.size() != 1) return codec_fail(CodecErrorKind::ExtData);
            return EditMarks{};
        case static_cast<std::uint8_t>(EditMarks::Kind::All):
            if (data.size() != 1) return codec_fail(CodecErrorKind::ExtData);
            return EditMarks::all();
        case static_cast<std::uint8_t>(EditMarks::Kind::Cells): {
            // The exact length keeps the reads up to data[at + 3] below in range.
            if (data.size() != 1 + 4 * EDIT_MARK_WORDS) return codec_fail(CodecErrorKind::ExtData);
            EditMarks m;
            for (std::uint32_t w = 0; w < EDIT_MARK_WORDS; ++w) {
                const std::size_t at = 1 + 4 * static_cast<std::size_t>(w);
                const std::uint32_t word = static_cast<std::uint32_t>(data[at]) |
                                           static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                           static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                           static_cast<std::uint32_t>(data[at + 3]) << 24;
                // Each round clears the lowest set bit, so word 2 holding 0b101 marks cells 64 and
                // 66. If all words are zero, mark() never runs and the result is None.
                for (std::uint32_t bits = word; bits != 0; bits &= bits - 1) {
                    m.mark(w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits)));
                }
            }
            return m;
        }
        default:
            return codec_fail(CodecErrorKind::ExtData);
    }
}

}  // namespace voxel_core
