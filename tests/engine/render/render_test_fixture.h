#pragma once
// Shared set-up of the render tests: a device and a render context current on the test thread.

#include "tests/engine/render/render_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::test {

template <typename T> struct ResourceReleaser
{
    void operator()(T* r) const
    {
        if (r)
            r->Release();
    }
};
template <typename T> using ResourcePtr = std::unique_ptr<T, ResourceReleaser<T>>;

class RenderContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        m_device.reset(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        ASSERT_TRUE(m_device);
        m_context = CreateRenderContext(m_device.get());
        ASSERT_NE(m_context, nullptr);
        ASSERT_TRUE(m_context->MakeCurrent());
    }

    void TearDown() override
    {
        if (m_context) {
            m_context->DoneCurrent();
            delete m_context;
            m_context = nullptr;
        }
        m_device.reset();
    }

    CZebOglContext* Ogl() const { return static_cast<CZebOglContext*>(m_context); }
    static CZebOglContext* Ogl(CZebContext* c) { return static_cast<CZebOglContext*>(c); }

    // Ends a test that used a second context: releases that context's resource on its own
    // context, deletes the context and makes the test's context current again.
    void ReleaseAndDeleteOtherContext(CZebContext* other, CZebResource* itsResource)
    {
        m_context->DoneCurrent();
        ASSERT_TRUE(other->MakeCurrent());
        itsResource->Release();
        other->DoneCurrent();
        delete other;
        ASSERT_TRUE(m_context->MakeCurrent());
    }

    std::unique_ptr<CZebDevice, DeviceDeleter> m_device;
    CZebContext* m_context = nullptr;
};

} // namespace vantrel::test
