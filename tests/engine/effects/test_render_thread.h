#pragma once
// Runs a GL test body on a fresh thread with its own render context current, as every rendering
// thread of the engine has.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vantrel::test {

inline void OnRenderThread(const std::function<void(CZebContext*)>& fn)
{
    RunOnThreadPumpingEvents([&] {
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CZebContext* context = CreateRenderContext(device.get());
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->MakeCurrent());
        fn(context);
        context->DoneCurrent();
        delete context;
    });
}

} // namespace vantrel::test
