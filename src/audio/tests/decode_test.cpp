/*
 * Encodes a tone to FLAC in memory, then checks that the decoder accepts the whole file and
 * refuses the same bytes cut short. libsndfile reaches the growing buffer through five callbacks,
 * which share its byte vector and a single position used for both reading and writing. The
 * finished bytes go to the test, which decodes them whole and then as two shorter prefixes.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/decode.hpp"

namespace audio_decode_test {

namespace {

// A growing buffer that libsndfile writes a file into.
struct Buffer {
    std::vector<std::uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t buf_length(void* u) { return static_cast<sf_count_t>(static_cast<Buffer*>(u)->bytes.size()); }
// SEEK_SET needs no branch, since the offset is then already absolute. A target before the start
// becomes 0; one past the end is kept, so a read there gives 0 bytes and a write grows the buffer.
sf_count_t buf_seek(sf_count_t offset, int whence, void* u) {
    auto* b = static_cast<Buffer*>(u);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = b->pos + offset;
    if (whence == SEEK_END) to = static_cast<sf_count_t>(b->bytes.size()) + offset;
    b->pos = std::max<sf_count_t>(to, 0);
    return b->pos;
}
sf_count_t buf_read(void* out, sf_count_t count, void* u) {
    auto* b = static_cast<Buffer*>(u);
    const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(b->bytes.size()) - b->pos, 0, count);
    if (n > 0) std::memcpy(out, b->bytes.data() + b->pos, static_cast<std::size_t>(n));
    b->pos += n;
    return n;
}
sf_count_t buf_write(const void* in, sf_count_t count, void* u) {
    auto* b = static_cast<Buffer*>(u);
    // Only a write that ends past the current size grows the vector, so a seek back to rewrite a
    // header keeps what follows it: with 100 bytes held, 10 written at position 4 leave the size
    // at 100.
    const auto end = static_cast<std::size_t>(b->pos + count);
    if (end > b->bytes.size()) b->bytes.resize(end);
    std::memcpy(b->bytes.data() + b->pos, in, static_cast<std::size_t>(count));
    b->pos += count;
    return count;
}
sf_count_t buf_tell(void* u) { return static_cast<Buffer*>(u)->pos; }

// A second of a mono tone as a 16-bit FLAC file: a compressed stream that can break off halfway.
std::vector<std::uint8_t> flac_second() {
    Buffer b;
    SF_VIRTUAL_IO io{buf_length, buf_seek, buf_read, buf_write, buf_tell};
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &b);
    if (f == nullptr) return {};
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    (void)sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
    // Closing writes out what the encoder still holds, through the callbacks, so the bytes are
    // complete only after this and the buffer must outlive the handle.
    sf_close(f);
    return b.bytes;
}

TEST(SoundDecode, AFileThatBreaksOffIsAnErrorNotAShortSound) {
    const std::vector<std::uint8_t> whole = flac_second();
    ASSERT_FALSE(whole.empty()) << "libsndfile writes FLAC";
    const auto full = audio::decode_sound_file(whole);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->frame_count, 48000U);
    for (const double kept : {0.6, 0.3}) {
        // The cut keeps the front of the file, where FLAC states its total length, so the error
        // can still name 48000 frames although the later ones are gone.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * kept));
        const auto partial = audio::decode_sound_file(cut);
        // The message reads the partial sound only when the assertion fails, which is exactly when
        // there is one to read.
        ASSERT_FALSE(partial.has_value()) << kept << ": kept " << partial->frame_count << " of 48000 frames";
        EXPECT_EQ(partial.error().kind, base::ErrorKind::Corrupt) << kept;
        EXPECT_NE(partial.error().message.find("of 48000 frames"), std::string::npos) << partial.error().message;
    }
}

}  // namespace

}  // namespace audio_decode_test
