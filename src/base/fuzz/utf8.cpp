// The UTF-8 checks on arbitrary bytes: no out-of-bounds read, and truncation keeps valid text valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t max = data[0] % 16;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool valid = base::utf8_valid(text);
    const std::string_view cut = base::utf8_truncate(text, max);
    if (cut.size() > max || text.substr(0, cut.size()) != cut) __builtin_trap();
    if (valid && (!base::utf8_valid(cut) || cut.size() + 4 <= std::min(max, text.size()))) __builtin_trap();
    return 0;
}
