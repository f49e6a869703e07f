#pragma once
// Test doubles for the sub-effects the detail effects name but that are built elsewhere: a "gaussian
// blur" with an exact Gaussian computed on the host (spread radius / 3, taps out to 3 spreads,
// clamp-to-edge), and a recording stand-in that copies its input and keeps every settings value it
// was rendered with.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace vantrel::test {
// Each family of effect tests keeps its helpers apart: equal names with other meanings live in
// the same test program.
inline namespace detail_effects {

// The exact Gaussian of the double, on the host.
inline SPicture ExactGaussian(const SPicture& in, double radius)
{
    const double sigma = std::max(radius / 3.0, 1e-3);
    const int reach = int(std::ceil(3 * sigma));
    std::vector<double> w(static_cast<size_t>(2 * reach + 1));
    double sum = 0;
    for (int k = -reach; k <= reach; ++k)
        sum += w[static_cast<size_t>(k + reach)] = std::exp(-k * k / (2 * sigma * sigma));
    for (double& v : w)
        v /= sum;
    auto pass = [&](const SPicture& src, bool horizontal) {
        SPicture out = Solid(src.width, src.height, {});
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                for (int k = -reach; k <= reach; ++k) {
                    const int sx = horizontal ? std::clamp(x + k, 0, src.width - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + k, 0, src.height - 1);
                    for (int ch = 0; ch < 4; ++ch)
                        out.at(x, y)[ch] += w[static_cast<size_t>(k + reach)] * src.at(sx, sy)[ch];
                }
        return out;
    };
    return pass(pass(in, true), false);
}

// Writes a top-down picture into a GPU frame's texture (8-bit or half), which is then stored top-down.
inline bool WritePicture(CZebContext* c, INvVideoFrame* f, const SPicture& p)
{
    CZebTexture* t = f->GetTexture();
    const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
    std::vector<uint8_t> raw(static_cast<size_t>(p.width * p.height * (half ? 8 : 4)));
    for (int y = 0; y < p.height; ++y) {
        const int row = y;
        for (int x = 0; x < p.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const size_t i = static_cast<size_t>((row * p.width + x) * 4 + ch);
                const double v = p.at(x, y)[ch];
                if (half) {
                    const qfloat16 h = qfloat16(float(v));
                    std::memcpy(raw.data() + i * 2, &h, 2);
                } else {
                    raw[i] = uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
                }
            }
    }
    return c->UploadTextureImage(t, raw.data(), p.width * (half ? 8 : 4), 0, 0, p.width, p.height, 0, 0);
}

class CRecordingDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CRecordingDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        if (GetName() == "gaussian blur") {
            DefineFloatParam(100, 5, 0, 1000);
        } else if (GetName() == "basic cc") {
            DefineFloatParam(900, 0, -10, 10);
        } else if (GetName() == "basic neat") {
            DefineFloatParam(100, 0.8, 0, 1);
            DefineBoolParam(200, false);
        } else if (GetName() == "lut") {
            DefineStringParam(100, 2, CNvString());
            DefineFloatParam(200, 1, 0, 4);
        } else if (GetName() == "sharpen") {
            DefineFloatParam(100, 5.1, 0, 10);
            DefineFloatParam(200, 1, 0, 5);
        }
    }
};

// What one render of a stand-in saw.
struct SRecordedRender
{
    std::string name;
    std::map<int32_t, double> floats;
    std::map<int32_t, bool> bools;
    std::map<int32_t, std::string> strings;
    INvVideoFrame* input = nullptr;  // identity only, not held
    INvVideoFrame* output = nullptr; // identity only, not held
};

// Renders: "gaussian blur" blurs exactly; any other name copies its input (or fails when told to).
// Every render is appended to the shared log.
class CRecordingEffect : public CNvBaseGPUVideoEffect
{
public:
    std::vector<SRecordedRender>* log = nullptr;
    bool fail = false;

protected:
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext*, int32_t) override
    {
        SRecordedRender r;
        r.name = EffectName().toStdString();
        r.input = inputs[0];
        r.output = output;
        for (int32_t id : {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}) {
            SNvFxParamVal v;
            if (!settings->GetParamValue(id, &v))
                continue;
            if (r.name == "lut" && id == 100)
                r.strings[id] = settings->GetStringParam(id).toStdString();
            else if (r.name == "basic neat" && id == 200)
                r.bools[id] = settings->GetBoolParam(id);
            else
                r.floats[id] = settings->GetFloatParam(id);
        }
        if (log)
            log->push_back(r);
        if (fail)
            return NV_E_FAIL;
        if (EffectName() == "gaussian blur") {
            CZebContext* c = CZebContext::GetCurrent();
            const SPicture in = ReadBack(c, inputs[0]);
            return WritePicture(c, output, ExactGaussian(in, settings->GetFloatParam(100))) ? NV_NOERROR
                                                                                            : NV_E_FAIL;
        }
        NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return NV_NOERROR;
    }
};

inline CNvComPtr<CRecordingEffect> MakeRecordingEffect(const char* name,
                                                       INvVideoEffectResourceManager* manager,
                                                       std::vector<SRecordedRender>* log)
{
    CNvComPtr<INvVideoEffect> e;
    EXPECT_EQ((NvCreateBuiltinVideoEffect<CRecordingEffect, CRecordingDesc>(name, manager, 1,
                                                                            e.ReleaseAndGetAddressOf())),
              NV_NOERROR);
    CNvComPtr<CRecordingEffect> r(static_cast<CRecordingEffect*>(static_cast<CNvBaseVideoEffect*>(e.Get())));
    r->log = log;
    return r;
}

} // namespace detail_effects
} // namespace vantrel::test
