#include "renderer/binding_layout.hpp"

#include <gtest/gtest.h>

namespace renderer::binding_layout_test {
namespace {

TEST(BindingLayout, KeepsNumbersThatFitAndMovesTheRestToFreePoints) {
    const DeviceLimits llvmpipe{15, 16, 32, 16};
    // The light inputs: occupancy 110, sky levels 115 and block light 116 as
    // storage, light params 117 as uniform; plus a material block at 5 and a
    // storage buffer at 2 that fit as they are.
    auto a = assign_bindings({{117, BindingKind::Uniform},
                              {116, BindingKind::Storage},
                              {115, BindingKind::Storage},
                              {110, BindingKind::Storage},
                              {2, BindingKind::Storage},
                              {5, BindingKind::Uniform},
                              {1, BindingKind::Texture}},
                             llvmpipe);
    ASSERT_TRUE(a) << a.error().message;
    const std::vector<BindingAssignment> expected = {
        {1, BindingKind::Texture, 1},  {2, BindingKind::Storage, 2},   {5, BindingKind::Uniform, 5},
        {110, BindingKind::Storage, 0}, {115, BindingKind::Storage, 1}, {116, BindingKind::Storage, 3},
        // uniform points 0..3 belong to the renderer's own blocks
        {117, BindingKind::Uniform, 4},
    };
    EXPECT_EQ(*a, expected);
    const auto defines = binding_defines(*a);
    ASSERT_EQ(defines.size(), 7u);
    EXPECT_EQ(defines[6].name, "BINDING_117");
    EXPECT_EQ(defines[6].value, "4");
    EXPECT_EQ(binding_point(*a, 116, BindingKind::Storage), 3u);
    EXPECT_FALSE(binding_point(*a, 116, BindingKind::Uniform));
}

TEST(BindingLayout, RefusesDuplicatesAndMoreInputsThanPoints) {
    const DeviceLimits small{5, 2, 2, 16};
    EXPECT_FALSE(assign_bindings({{7, BindingKind::Storage}, {7, BindingKind::Uniform}}, small));
    auto full = assign_bindings({{100, BindingKind::Storage}, {101, BindingKind::Storage}, {107, BindingKind::Storage}},
                                small);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "no free storage binding point for 107 (limit 2)");
    // One uniform point is left after the renderer's four.
    EXPECT_TRUE(assign_bindings({{117, BindingKind::Uniform}}, small));
    EXPECT_FALSE(assign_bindings({{117, BindingKind::Uniform}, {118, BindingKind::Uniform}}, small));
}

}  // namespace
}  // namespace renderer::binding_layout_test
