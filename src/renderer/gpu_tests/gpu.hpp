/*
 * Opens a context and then a device on it for one test, recording a test failure and leaving
 * device null if either step fails.
 */
#pragma once
// A GL 4.5 device on an EGL surfaceless context (Mesa llvmpipe in CI).
#include <gtest/gtest.h>

#include <memory>

#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"

namespace renderer::testing {

struct Gpu {
    // Declared before device so that it is destroyed after it: the device needs its context to the
    // end.
    std::unique_ptr<gl::EglSurfacelessContext> context;
    std::unique_ptr<gl::GlDevice> device;

    static Gpu open() {
        Gpu g;
        auto ctx = gl::EglSurfacelessContext::create({.debug = true});
        if (!ctx) {
            ADD_FAILURE() << "EGL surfaceless: " << ctx.error().message;
            return g;
        }
        g.context = std::move(*ctx);
        auto dev = gl::GlDevice::create({});
        if (!dev) {
            ADD_FAILURE() << "GL device: " << dev.error().message;
            return g;
        }
        g.device = std::move(*dev);
        return g;
    }
};

}  // namespace renderer::testing
