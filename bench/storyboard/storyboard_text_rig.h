#pragma once
// What the storyboard text benchmarks draw with: the GL rig with one input and one output GPU frame
// of the benchmark's size, a storyboard effect's frame rendered from the input into the output, and
// the output's middle row read back to see the text drawn.

#include "bench/storyboard/storyboard_gl_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"

#include <cstdint>
#include <vector>

struct SStoryboardTextRig : SStoryboardGlRig
{
    int width = 0, height = 0;
    CNvComPtr<INvVideoFrame> output;
    CNvComPtr<INvVideoFrame> input;

    // False when there is no GL context or no frames.
    bool OpenWithFrames(int frameWidth, int frameHeight)
    {
        width = frameWidth;
        height = frameHeight;
        if (!Open())
            return false;
        output = GpuFrame(width, height);
        input = GpuFrame(width, height);
        return output && input;
    }

    // One frame of `effect` from the input into the output.
    bool RenderFrame(INvVideoEffect* effect, INvEffectSettings* settings, INvEffectContext* effectContext) const
    {
        INvVideoFrame* inputs[1] = {input.Get()};
        return NV_SUCCEEDED(effect->Render(inputs, 1, output.Get(), settings, effectContext, 0));
    }

    // How much of the output's middle row the text covers (pixels of alpha over 128); reading it back
    // waits for the GPU.
    int InkAcrossTheMiddle() const
    {
        std::vector<uint8_t> row(size_t(width) * 4);
        context->DownloadTextureImage(output->GetTexture(), row.data(), width * 4, 0, height / 2, width, 1, 0, 0);
        int ink = 0;
        for (int x = 0; x < width; ++x)
            ink += row[size_t(4 * x + 3)] > 128;
        return ink;
    }

    // After the benchmarks: the frames go, then the rig.
    void CloseWithFrames()
    {
        output.Reset();
        input.Reset();
        Close();
    }
};
