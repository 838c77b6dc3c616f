#pragma once
// The error of the chunk record codecs, shown in its debug form such as "Bits(3)".
#include <cstdint>
#include <expected>
#include <string>

namespace voxel_core {

enum class CodecErrorKind : std::uint8_t {
    TooLarge,     // value: declared size
    Lz4,
    Length,
    Format,       // value: mode
    Bits,         // value: bits
    PaletteLen,   // value: palette count
    ReservedBit,  // value: id
    UnknownId,    // value: id
    Index,
    Extensions,   // value: extension count
    ExtKind,      // value: kind
    ExtData,
    Queued,
    GenWater,
};

struct CodecError {
    CodecErrorKind kind = CodecErrorKind::Length;
    std::uint32_t value = 0;  // meaningful only for the kinds that carry one

    friend bool operator==(const CodecError&, const CodecError&) = default;
};

// "Length", "Bits(3)", "TooLarge(2031650)".
std::string codec_error_debug(const CodecError& error);

template <typename T>
using CodecResult = std::expected<T, CodecError>;

inline std::unexpected<CodecError> codec_fail(CodecErrorKind kind, std::uint32_t value = 0) {
    return std::unexpected<CodecError>(CodecError{kind, value});
}

}  // namespace voxel_core
