// The layered render record: layer defaults, lookup by index and the padding each layer needs.

#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <gtest/gtest.h>

TEST(CaptionComplexRender, DefaultsAndLayerLookup)
{
    auto* render = new CNvStoryboardCaptionComplexRender();
    EXPECT_EQ(render->LayerCount(), 0);
    EXPECT_EQ(render->GetLayer(0), nullptr);
    EXPECT_FLOAT_EQ(render->baseColor[3], 1.f);
    EXPECT_FALSE(render->adjustColor);
    EXPECT_FLOAT_EQ(render->refFontHeight, 0.f);
    const SNvCaptionRenderLayer layer;
    EXPECT_EQ(layer.component, 0);
    EXPECT_EQ(layer.fillMode, 0);
    EXPECT_FLOAT_EQ(layer.gradientAngle, 90.f);
    EXPECT_TRUE(layer.fixedColor);
    EXPECT_TRUE(layer.fixedSecondaryColor);
    EXPECT_FLOAT_EQ(layer.secondaryColor[0], 0.f);
    EXPECT_FLOAT_EQ(layer.secondaryColor[3], 1.f);
    EXPECT_FLOAT_EQ(layer.opacity, 1.f);
    SNvCaptionRenderLayer* added = render->AddLayer(layer);
    EXPECT_EQ(render->GetLayer(0), added);
    EXPECT_EQ(render->GetLayer(1), nullptr);
    EXPECT_EQ(render->GetLayer(-1), nullptr);
    render->Release();
}

TEST(CaptionComplexRender, PaddingOfLayersAndRender)
{
    auto* render = new CNvStoryboardCaptionComplexRender();
    render->UpdatePadding();
    EXPECT_FLOAT_EQ(render->maxPaddingX, 0.f);
    EXPECT_FLOAT_EQ(render->maxPaddingY, 0.f);
    SNvCaptionRenderLayer outline;
    outline.component = SNvCaptionRenderLayer::Outline;
    outline.outlineWidth = 4;
    outline.blurRadius = 2;
    outline.transX = -5;
    render->AddLayer(outline);
    SNvCaptionRenderLayer body;
    body.outlineWidth = 9; // a body layer has no outline
    body.transY = 3;
    render->AddLayer(body);
    render->UpdatePadding();
    EXPECT_FLOAT_EQ(render->GetLayer(0)->paddingX, 6.f);
    EXPECT_FLOAT_EQ(render->GetLayer(0)->paddingY, 6.f);
    EXPECT_FLOAT_EQ(render->GetLayer(1)->paddingX, 0.f);
    EXPECT_FLOAT_EQ(render->maxPaddingX, 11.f);
    EXPECT_FLOAT_EQ(render->maxPaddingY, 6.f);
    render->Release();
}
