#pragma once
// Render-test helpers that need no GoogleTest, so that the benchmarks measure with the same tools
// the tests check with: a render context over a new GL context, and a GL function table that
// counts every call per entry point.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/nv_opengl_functions.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <atomic>

namespace vantrel::test {

enum EGlFunctionId
{
#define NV_GL_ENUM_ENTRY(ret, name, params) kGl##name,
    NV_GL_FUNCTION_LIST(NV_GL_ENUM_ENTRY) NV_GL_OPTIONAL_FUNCTION_LIST(NV_GL_ENUM_ENTRY)
#undef NV_GL_ENUM_ENTRY
        kGlFunctionCount
};

inline std::atomic<int>* GlCallCounts()
{
    static std::atomic<int> counts[kGlFunctionCount];
    return counts;
}

template <int Id, typename F> struct GlCountingThunk;

template <int Id, typename R, typename... A> struct GlCountingThunk<Id, R(APIENTRY*)(A...)>
{
    using Fn = R(APIENTRY*)(A...);
    static inline Fn original = nullptr;
    static R APIENTRY Call(A... args)
    {
        GlCallCounts()[Id].fetch_add(1);
        return original(args...);
    }
    static Fn Install(Fn fn)
    {
        if (!fn)
            return nullptr;
        original = fn;
        return &Call;
    }
};

// Replaces every entry of a table by a counting one that forwards to the original; the destructor
// puts the original table back.
class CountingGlTable
{
public:
    explicit CountingGlTable(CNvOpenGLFunctions* table) : m_table(table), m_saved(*table)
    {
#define NV_GL_INSTALL(ret, name, params)                                                                     \
    m_table->name = GlCountingThunk<kGl##name, decltype(m_table->name)>::Install(m_table->name);
        NV_GL_FUNCTION_LIST(NV_GL_INSTALL)
        NV_GL_OPTIONAL_FUNCTION_LIST(NV_GL_INSTALL)
#undef NV_GL_INSTALL
        Reset();
    }
    ~CountingGlTable()
    {
        *m_table = m_saved;
    }

    void Reset()
    {
        for (int i = 0; i < kGlFunctionCount; ++i)
            GlCallCounts()[i].store(0);
    }
    int Count(EGlFunctionId id) const
    {
        return GlCallCounts()[id].load();
    }
    int Total() const
    {
        int total = 0;
        for (int i = 0; i < kGlFunctionCount; ++i)
            total += GlCallCounts()[i].load();
        return total;
    }
    CNvOpenGLFunctions* Table() const
    {
        return m_table;
    }
    const CNvOpenGLFunctions& Original() const
    {
        return m_saved;
    }

private:
    CNvOpenGLFunctions* m_table;
    CNvOpenGLFunctions m_saved;
};

struct DeviceDeleter
{
    void operator()(CZebDevice* d) const
    {
        if (d)
            d->Release();
    }
};

// Creates a render context over a new GL context sharing with the GUI's global context; null
// when no context can be had.
inline CZebContext* CreateRenderContext(CZebDevice* device, int32_t glFlags = 0)
{
    auto* glContext = new CNvOpenGLContext();
    NvShareWithGuiGlobalContext(glContext);
    if (!glContext->Create(glFlags)) {
        delete glContext;
        return nullptr;
    }
    SZebOglContextInitParams params(device, glContext, false);
    return CZebContext::CreateOglContext(&params, 0);
}

} // namespace vantrel::test
