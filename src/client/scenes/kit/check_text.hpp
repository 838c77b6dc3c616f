#pragma once
// How the scene checks write their figures: lumas and channel measures on the 0..255 scale with
// "/255", and raw doubles in the shortest form that reads back the same value with at least one
// decimal (1 prints as 1.0), as the checks' record lines show them.
#include <string>

namespace client::scenes::kit {

// m x 255 with `decimals` places, then "/255".
std::string on_255(double m, int decimals);

// Shortest round-trip form; a whole number gains ".0".
std::string record_number(double v);

}  // namespace client::scenes::kit
