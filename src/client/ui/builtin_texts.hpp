#pragma once
// The UI texts built into the program from assets/ui/ when it is compiled;
// nothing reads them from disk at run time.
#include <string_view>

namespace client::ui {

extern const std::string_view TIPS_TEXT;       // assets/ui/tips.json
extern const std::string_view WHATS_NEW_TEXT;  // assets/ui/whats_new.json

}  // namespace client::ui
