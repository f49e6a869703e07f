#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <algorithm>
#include <cmath>

CNvStoryboardCaptionComplexRender::~CNvStoryboardCaptionComplexRender()
{
    for (SNvCaptionRenderLayer* layer : layers)
        delete layer;
    layers.clear();
}

SNvCaptionRenderLayer* CNvStoryboardCaptionComplexRender::GetLayer(int index) const
{
    if (index < 0 || size_t(index) >= layers.size())
        return nullptr;
    return layers[size_t(index)];
}

SNvCaptionRenderLayer* CNvStoryboardCaptionComplexRender::AddLayer(const SNvCaptionRenderLayer& layer)
{
    layers.push_back(new SNvCaptionRenderLayer(layer));
    return layers.back();
}

void CNvStoryboardCaptionComplexRender::UpdatePadding()
{
    maxPaddingX = 0.f;
    maxPaddingY = 0.f;
    for (SNvCaptionRenderLayer* layer : layers) {
        const float pad = layer->blurRadius + (layer->HasOutline() ? layer->outlineWidth : 0.f);
        layer->paddingX = layer->paddingY = pad;
        maxPaddingX = std::max(maxPaddingX, std::fabs(layer->transX) + pad);
        maxPaddingY = std::max(maxPaddingY, std::fabs(layer->transY) + pad);
    }
}
