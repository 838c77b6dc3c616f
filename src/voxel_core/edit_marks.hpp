#pragma once
// Which cells of a chunk a block edit wrote since generation: none, all (a chunk saved before
// the marks were kept, whose edits are unknown), or one bit per cell (bit lx of word ly*32 + lz).
// Generated water stays in every cell that is not marked.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec_error.hpp"

namespace voxel_core {

inline constexpr std::uint32_t EDIT_MARK_WORDS = CHUNK_CELLS / 32;

class EditMarks {
public:
    enum class Kind : std::uint8_t { None = 0, All = 1, Cells = 2 };

    static EditMarks all() {
        EditMarks m;
        m.kind_ = Kind::All;
        return m;
    }

    Kind kind() const { return kind_; }
    bool none() const { return kind_ == Kind::None; }
    // The words of a per-cell record, empty otherwise.
    std::span<const std::uint32_t> words() const { return words_; }

    bool marked(std::uint32_t cell) const {
        if (kind_ != Kind::Cells) return kind_ == Kind::All;
        return (words_[cell >> 5] >> (cell & 31u)) & 1u;
    }
    bool marked(LocalPos p) const { return marked(static_cast<std::uint32_t>(cell_index(p))); }

    void mark(std::uint32_t cell) {
        if (kind_ == Kind::All) return;
        if (kind_ == Kind::None) {
            words_.assign(EDIT_MARK_WORDS, 0);
            kind_ = Kind::Cells;
        }
        words_[cell >> 5] |= 1u << (cell & 31u);
    }
    void clear() {
        kind_ = Kind::None;
        words_.clear();
    }

    friend bool operator==(const EditMarks&, const EditMarks&) = default;

private:
    Kind kind_ = Kind::None;
    std::vector<std::uint32_t> words_;  // EDIT_MARK_WORDS for Cells
};

// The record's bytes: the kind byte, then for per-cell marks the 1024 words little-endian.
std::vector<std::uint8_t> encode_edit_marks(const EditMarks& marks);
// Refuses an unknown kind byte or a length that does not fit the kind (ExtData).
CodecResult<EditMarks> decode_edit_marks(std::span<const std::uint8_t> data);

}  // namespace voxel_core
