// A manifest comes out of a downloaded package: any bytes must give a manifest or an error, and
// an accepted one must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto m = updater::parse_manifest(text);
    if (m) {
        const auto again = updater::parse_manifest(updater::format_manifest(*m));
        if (!again || *again != *m) std::abort();
    }
    return 0;
}
