/*
 * Formats doubles as text through fmt, keeping no state.
 */
#include "client/scenes/kit/check_text.hpp"

#include <fmt/format.h>

namespace client::scenes::kit {

std::string on_255(double m, int decimals) { return fmt::format("{:.{}f}/255", m * 255.0, decimals); }

std::string record_number(double v) {
    std::string s = fmt::format("{}", v);
    // An exponent, inf or nan also matches, so 1e+20 stays as it is.
    if (s.find_first_of(".eEin") == std::string::npos) s += ".0";
    return s;
}

}  // namespace client::scenes::kit
