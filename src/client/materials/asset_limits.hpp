#pragma once
// The largest asset files the client's loaders read. The asset check takes the same figures,
// so that it refuses exactly the files that the client would refuse.
#include <cstdint>

#include "audio/decode.hpp"

namespace client {

inline constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// The menu's key art, and the largest side of it that is decoded.
inline constexpr std::uint64_t KEY_ART_MAX_BYTES = 64 * MIB;
inline constexpr int KEY_ART_MAX_SIDE = 8192;
// One face file of the UI's fonts.
inline constexpr std::uint64_t FONT_MAX_BYTES = 64 * MIB;
// One source picture of a block material layer.
inline constexpr std::uint64_t BLOCK_SOURCE_MAX_BYTES = 64 * MIB;
// A model or UI picture read through the renderer's asset loader.
inline constexpr std::uint64_t DOCUMENT_MAX_BYTES = 256 * MIB;
// The sound manifest; a manifest of 119 slots is some tens of kilobytes.
inline constexpr std::uint64_t SOUND_MANIFEST_MAX_BYTES = 16 * MIB;
// One sound file: the longest sample decoded, with room for its headers.
inline constexpr std::uint64_t SOUND_FILE_MAX_BYTES = audio::MAX_SAMPLE_FILE_BYTES;
// The music manifest, its scores and each of its sample files.
inline constexpr std::uint64_t MUSIC_FILE_MAX_BYTES = 64 * MIB;

}  // namespace client
