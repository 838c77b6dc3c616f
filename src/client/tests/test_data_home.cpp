// The test binary's data folder lies in the scratch folder.
#include "client/tests/test_data_home.hpp"
