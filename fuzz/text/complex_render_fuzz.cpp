// Layered caption renders arrive in downloaded caption styles and storyboard packages as
// "complexRender" XML. Reads arbitrary bytes as such a document, then scales, splits and compares
// what it gives and checks what a glyph cache may rely on: opacities within 0..1, no negative
// outline or blur, finite non-negative paddings and split renders without solid body-and-outline
// layers.

#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckRender(const CNvStoryboardCaptionComplexRender* render, bool split)
{
    Check(render->maxPaddingX >= 0 && render->maxPaddingY >= 0);
    for (int i = 0; i < render->LayerCount(); ++i) {
        const SNvCaptionRenderLayer* layer = render->GetLayer(i);
        Check(layer != nullptr);
        Check(layer->opacity >= 0 && layer->opacity <= 1);
        Check(layer->outlineWidth >= 0 && layer->blurRadius >= 0 && layer->innerOutlineWidth >= 0);
        Check(layer->component >= 0 && layer->component <= 4 && layer->fillMode >= 0 && layer->fillMode <= 3);
        if (split)
            Check(layer->component != SNvCaptionRenderLayer::SolidBodyAndOutline);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    CNvStoryboardCaptionComplexRender* render = ParseCaptionComplexRenderXml(text);
    if (!render)
        return 0;
    CheckRender(render, false);
    CNvStoryboardCaptionComplexRender* scaled = CNvStoryboardCaptionComplexRender::Scaled(render, 0.5f);
    CheckRender(scaled, false);
    Check(scaled->LayerCount() == render->LayerCount());
    CNvStoryboardCaptionComplexRender* split = CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(render);
    CheckRender(split, true);
    Check(split->LayerCount() >= render->LayerCount());
    Check(CNvStoryboardCaptionComplexRender::IsEqual(render, render));
    CNvStoryboardCaptionComplexRender::IsEqual(render, scaled);
    split->Release();
    scaled->Release();
    render->Release();
    return 0;
}
