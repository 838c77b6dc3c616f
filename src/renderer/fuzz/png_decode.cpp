// Untrusted PNG bytes: the decoder must refuse or decode, never crash or
// allocate past its bound.
#include <cstddef>
#include <cstdint>

#include "renderer/image/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = renderer::image::decode_png({data, size});
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
    return 0;
}
