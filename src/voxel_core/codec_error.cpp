/*
 * Builds the debug text of a codec error from its kind, adding the value in parentheses only for
 * the kinds that carry one.
 */
#include "voxel_core/codec_error.hpp"

namespace voxel_core {

std::string codec_error_debug(const CodecError& error) {
    auto with = [&](const char* name) { return std::string(name) + "(" + std::to_string(error.value) + ")"; };
    // With no default case, a compiler's switch warning can point to a kind added to the enum but
    // not handled here.
    switch (error.kind) {
        case CodecErrorKind::TooLarge: return with("TooLarge");
        case CodecErrorKind::Lz4: return "Lz4";
        case CodecErrorKind::Length: return "Length";
        case CodecErrorKind::Format: return with("Format");
        case CodecErrorKind::Bits: return with("Bits");
        case CodecErrorKind::PaletteLen: return with("PaletteLen");
        case CodecErrorKind::ReservedBit: return with("ReservedBit");
        case CodecErrorKind::UnknownId: return with("UnknownId");
        case CodecErrorKind::Index: return "Index";
        case CodecErrorKind::Extensions: return with("Extensions");
        case CodecErrorKind::ExtKind: return with("ExtKind");
        case CodecErrorKind::ExtData: return "ExtData";
        case CodecErrorKind::Queued: return "Queued";
        case CodecErrorKind::GenWater: return "GenWater";
    }
    // Reached only if kind holds a number that is no enumerator.
    return "Unknown";
}

}  // namespace voxel_core
