/*
 * Hands the command line to server::run_server and exits with its result.
 */
#include "server/run.hpp"

int main(int argc, char** argv) {
    return server::run_server(argc, argv);
}
