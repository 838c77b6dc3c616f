#pragma once
// Numbers written back in messages as they were read.
#include <string>

namespace game::cli {

// The shortest decimal that reads back to the same number, never in exponent form: 30, 59.5,
// a 1 and 300 zeros for 1e300; NaN, inf and -inf as such.
std::string number_text(double v);
std::string number_text(float v);

}  // namespace game::cli
