#pragma once
// Programming errors in how the framework is used (a plugin added twice, a
// schedule with a cycle run anyway) stop the program with one line naming it.
#include <string_view>

namespace engine {

[[noreturn]] void fatal(std::string_view message);

}  // namespace engine
