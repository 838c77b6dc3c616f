#include "server/runtime/run.hpp"

int main(int argc, char** argv) {
    return server::runtime::run_server(argc, argv);
}
