/*
 * Turns the bytes of a sound file into interleaved floats, with libsndfile reading them through
 * callbacks over a memory cursor. The header's format, channels, length and rate are checked
 * before the sample buffer is allocated. The decode must then deliver every frame the header
 * promised, or the whole file is refused with an error.
 */
#include "audio/decode.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace audio {

namespace {

// The cursor that libsndfile's callbacks share through their user pointer. It only views the
// bytes, and pos stays within 0 to the size.
struct Memory {
    std::span<const std::uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

// SEEK_SET keeps the offset as it is. A target outside the data is clamped, not refused: with 100
// bytes, SEEK_END with -10 lands on 90 and with +10 on 100.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = m->pos + offset;
    if (whence == SEEK_END) to = size + offset;
    m->pos = std::clamp<sf_count_t>(to, 0, size);
    return m->pos;
}

// Gives a short count at the end: asked for 50 bytes with 8 left, it copies 8, and then 0. The
// clamp relies on pos never passing the size.
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const auto left = static_cast<sf_count_t>(m->bytes.size()) - m->pos;
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
    if (n > 0) std::memcpy(out, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<Memory*>(user)->pos; }

// The mask drops the container and byte order bits, leaving the sample encoding to look up. An
// encoding libsndfile can't name is shown in hex.
std::string subformat_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
    return fmt::format("format 0x{:x}", info.format);
}

}  // namespace

base::Result<DecodedSample> decode_sound_file(std::span<const std::uint8_t> bytes) {
    // libsndfile holds a pointer to this until the file is closed, so it is declared before closer
    // and outlives it.
    Memory mem{bytes, 0};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &mem);
    // No handle exists after a failed open; a null one asks for the error of that open.
    if (file == nullptr) return base::fail(base::ErrorKind::Corrupt, sf_strerror(nullptr));
    // Closes the file on every return below, the refusals included.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        return base::fail(base::ErrorKind::Unsupported, "not 16-bit PCM (" + subformat_name(info.format) + ")");
    }
    if (info.channels < 1 || info.channels > 2) {
        return base::fail(base::ErrorKind::Unsupported, fmt::format("{} channels (one or two are played)", info.channels));
    }
    if (info.frames <= 0) return base::fail(base::ErrorKind::Corrupt, "no frames");
    // The count comes from the header, so it is tested before the resize. At the limit of 33554432
    // frames, stereo floats already take 268 MB.
    if (static_cast<std::uint64_t>(info.frames) > MAX_SAMPLE_FRAMES) {
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("{} frames (at most {})", info.frames, MAX_SAMPLE_FRAMES));
    }
    if (info.samplerate < 1000 || info.samplerate > 384000) {
        return base::fail(base::ErrorKind::Unsupported, fmt::format("sample rate {}", info.samplerate));
    }
    DecodedSample s;
    s.channels = static_cast<std::uint32_t>(info.channels);
    s.rate = static_cast<std::uint32_t>(info.samplerate);
    s.frames.resize(static_cast<std::size_t>(info.frames) * s.channels);
    // Counts frames, not single values, and scales the 16-bit integers to floats: 16384 becomes
    // 0.5 and -32768 becomes -1.
    const sf_count_t got = sf_readf_float(file, s.frames.data(), info.frames);
    if (got <= 0) return base::fail(base::ErrorKind::Corrupt, "no frames");
    // A stream that breaks off (a cut or damaged compressed file) would play as a clipped sound
    // nobody was told of.
    if (got < info.frames) {
        return base::fail(base::ErrorKind::Corrupt, fmt::format("decoded {} of {} frames", got, info.frames));
    }
    s.frame_count = static_cast<std::uint64_t>(got);
    s.frames.resize(static_cast<std::size_t>(got) * s.channels);
    return s;
}

}  // namespace audio
