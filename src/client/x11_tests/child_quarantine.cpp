// The clients and servers a window test starts keep a small freed-memory quarantine. Under the
// address sanitizer a 16 MB quarantine held a sanitized client 0.3 to 0.4 GB above what it
// uses: each size class keeps the memory of the chunks waiting in it, and the allocator never
// hands it back. A window test checks what the window shows and what the programs log or write,
// none of which the quarantine's size touches; every other sanitizer check stays as it is, and a
// use after free is still caught while the freed block is among the last megabyte freed. This
// process itself keeps the options it started with (they are read at its start): only what it
// starts afterwards reads these.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

class ChildQuarantine : public ::testing::Environment {
public:
    void SetUp() override {
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64").c_str(), 1);
    }
};

[[maybe_unused]] ::testing::Environment* const child_quarantine = ::testing::AddGlobalTestEnvironment(new ChildQuarantine);

}  // namespace
