// The test binary's data folder, and that of the clients it starts, lies in the scratch folder.
#include "client/tests/test_data_home.hpp"
