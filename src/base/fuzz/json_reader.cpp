// Arbitrary bytes into the strict reader; whatever it accepts must survive a write and a re-read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

// Each input is parsed under small limits. A refusal must carry a non-empty message; an accepted
// document is written compact and pretty, re-read and compared, and any mismatch traps so the
// fuzzer records a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::json::Limits limits{.max_bytes = 1 << 20, .max_depth = 64};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = base::json::parse_with_position(text, limits);
    if (!doc) {
        if (doc.error().error.message.empty()) __builtin_trap();
        return 0;
    }
    const base::json::Style styles[] = {
        base::json::Style{.pretty = false, .trailing_newline = false, .point_zero = true},
        base::json::Style{.pretty = true, .trailing_newline = true, .point_zero = true},
    };
    for (const auto& style : styles) {
        const std::string out = base::json::to_json_text(*doc, style);
        // 64 times the first byte limit, since indentation and escapes can outgrow the input;
        // writing adds no nesting, so the depth limit stays.
        const auto again = base::json::parse(out, base::json::Limits{.max_bytes = 1 << 26, .max_depth = 64});
        if (!again || !(*again == *doc)) __builtin_trap();
    }
    return 0;
}
