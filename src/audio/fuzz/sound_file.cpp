// Sound files come from the asset folder, which a user may fill: any bytes must decode or
// give a reason, and a decode holds whole frames of one or two channels, no more than the
// bound a header may claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto sample = audio::decode_sound_file({data, size});
    if (!sample) {
        if (sample.error().message.empty()) std::abort();
        return 0;
    }
    if (sample->channels < 1 || sample->channels > 2 || sample->frame_count == 0 ||
        sample->frame_count > audio::MAX_SAMPLE_FRAMES || sample->frames.size() != sample->frame_count * sample->channels) {
        std::abort();
    }
    return 0;
}
