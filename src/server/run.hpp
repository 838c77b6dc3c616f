#pragma once
// The server program from its command line to its exit status.

namespace server {

// Returns the process's exit status: 0 for help and an orderly stop, 2 for a
// refused command line or a world in use, 1 for any other failure.
int run_server(int argc, char** argv);

}  // namespace server
