/*
 * Writes one line to stderr and aborts, so no destructors or atexit handlers run.
 */
#include "engine/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace engine {

void fatal(std::string_view message) {
    // The precision bounds the read, since a string_view need not end in a null.
    std::fprintf(stderr, "engine: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace engine
