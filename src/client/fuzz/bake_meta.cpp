// Untrusted cache index bytes: the reader must refuse or parse, never crash,
// and a thumbnail it keeps is never larger than the input.
#include <cstddef>
#include <cstdint>

#include "client/materials/baked.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto meta = client::materials::baked::parse_bake_meta({data, size}, "meta.bin");
    if (meta && meta->thumbs[0].size() > size) __builtin_trap();
    // A parsed index writes back to the same bytes.
    if (meta && client::materials::baked::encode_bake_meta(*meta) != std::vector<std::uint8_t>(data, data + size)) {
        __builtin_trap();
    }
    return 0;
}
