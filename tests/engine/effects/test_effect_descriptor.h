#pragma once
// A small internal effect for the tests: one parameter of every type, a menu of four items, two
// array parameters and, optionally, a context class and sub-effects.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_result.h"

namespace vantrel::test {

enum : int32_t
{
    kObjectId = 50,
    kIntId = 100,    // int 10 in [0, 20]
    kRadiusId = 200, // double 64 in [0, 64]
    kAmountId = 300, // double 1 in [0, 10]
    kBoolId = 400,   // bool true
    kMenuId = 500,   // menu default 1 of 4
    kStringId = 600, // string kind 2 "a.png"
    kColorId = 700,  // colour (1, 0, 0, 1)
    kPos2DId = 800,  // 2D (0.5, 0.5)
    kPos3DId = 900,  // 3D (0.1, 0.2, 0.3)
    kIntArrayId = -1000,
    kFloatArrayId = -2000,
};

class CTestEffectContext : public CNvBaseEffectContext
{
public:
    explicit CTestEffectContext(INvEffectDescriptor* d, int* releases)
        : CNvBaseEffectContext(d), m_releases(releases)
    {
    }

protected:
    void ReleaseResources() override
    {
        if (m_releases)
            ++*m_releases;
    }

private:
    int* m_releases;
};

class CTestEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CTestEffectDesc(const CNvByteArray& name = "test effect", uint32_t flags = 0xE3,
                             CNvList<CNvByteArray> subEffects = {})
        : CNvBaseEffectDescriptor(name), m_flags(flags), m_subEffects(std::move(subEffects))
    {
    }

    // Counts ReleaseResources calls of the contexts this descriptor makes.
    int contextReleases = 0;

protected:
    uint32_t GetEffectFlags() override { return m_flags; }
    bool HasSubEffects() override { return !m_subEffects.isEmpty(); }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override { names->append(m_subEffects); }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        if (!(m_flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED))
            return CNvBaseEffectDescriptor::MakeEffectContext(context);
        *context = new CTestEffectContext(this, &contextReleases);
        return NV_NOERROR;
    }
    void DefineParams() override
    {
        DefineObjectParam(kObjectId, nullptr);
        DefineIntParam(kIntId, 10, 0, 20);
        DefineFloatParam(kRadiusId, 64, 0, 64);
        DefineFloatParam(kAmountId, 1, 0, 10);
        DefineBoolParam(kBoolId, true);
        DefineMenuParam(kMenuId, 1, 4);
        DefineStringParam(kStringId, NV_EFFECT_STRING_KIND_FILE_PATH, "a.png");
        DefineColorParam(kColorId, 1, 0, 0, 1);
        DefinePosition2DParam(kPos2DId, 0.5f, 0.5f);
        DefinePosition3DParam(kPos3DId, 0.1f, 0.2f, 0.3f);
        DefineIntArrayParam(kIntArrayId);
        DefineFloatArrayParam(kFloatArrayId);
        DefineExtra();
    }
    virtual void DefineExtra() {}

private:
    uint32_t m_flags;
    CNvList<CNvByteArray> m_subEffects;
};

// Makes, initialises and hands over a test descriptor (one reference for the caller).
inline CNvComPtr<CTestEffectDesc> MakeTestEffectDesc(const CNvByteArray& name = "test effect",
                                                     uint32_t flags = 0xE3,
                                                     CNvList<CNvByteArray> subEffects = {})
{
    auto desc = CNvComPtr<CTestEffectDesc>::Adopt(new CTestEffectDesc(name, flags, std::move(subEffects)));
    desc->Initialize(true);
    return desc;
}

} // namespace vantrel::test
