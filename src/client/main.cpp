#include "client/app/entry.hpp"
#include "client/scenes/material_test.hpp"

int main(int argc, char** argv) {
    client::app::set_mode_runner(client::app::Mode::MaterialTest, client::scenes::run_material_test);
    return client::app::client_main(argc, argv);
}
