#pragma once
// Types the kit shares with the UI shell.
#include <cstdint>
#include <string>
#include <vector>

namespace client::ui {

enum class Motion : std::uint8_t { Off = 0, Reduced = 1, Full = 2 };

enum class ToastKind : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

struct Toast {
    std::string text;
    ToastKind kind = ToastKind::Info;
};

// A UI sound: 1 the open cue, 2 the close cue.
struct UiCue {
    std::uint8_t value = 0;
};

// Resource: the test hook that opens one overlay at start (--ui-open); its reader removes it.
enum class UiOpenRequest : std::uint8_t { Pause = 0, Palette = 1, Settings = 2, Support = 3, Inspect = 4 };

// The open overlay kinds, one byte each.
struct Overlays {
    std::vector<std::uint8_t> kinds;
};

}  // namespace client::ui
