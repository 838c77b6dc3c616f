#include "client/app/entry.hpp"

int main(int argc, char** argv) { return client::app::client_main(argc, argv); }
