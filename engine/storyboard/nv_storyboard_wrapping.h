#pragma once
// The "wrapping" storyboard filter: moves, scales and rotates the image within its own frame about
// an anchor and fills what the moved image leaves uncovered by clamping, repeating or mirroring it.
// One textured quad through the common identity-draw program, its texture coordinates computed on
// the host.

#include "engine/storyboard/nv_storyboard_filter.h"

class CZebBuffer;
class CZebSampler;

// The corner texture coordinates (top-left, bottom-left, top-right, bottom-right; u then v) of the
// wrapping draw: the inverse of the move, scale and rotation about the anchor, in a frame of the
// given display aspect; v runs up for an input whose rows are stored bottom first.
void NvWrappingTextureCoordinates(float aspect, float anchorX, float anchorY, float scaleX, float scaleY,
                                  float rotationZ, float transX, float transY, bool bottomUp, float coords[8]);

class CNvStoryboardWrapping final : public CNvStoryboardBaseFilter
{
public:
    CNvStoryboardWrapping(const CNvStoryboardEffectType* type, INvVideoEffectResourceManager* host);
    ~CNvStoryboardWrapping() override;

    bool InitRenderer(INvVideoEffect* owner) override;
    void CleanupRenderer() override;
    void PrecompilePrograms() override;
    bool IsIdentity(CNvStoryboardEffectInstanceContext* context, const SNvStoryboardFilterRenderInfo& info,
                    INvVideoFrame* input) override;
    bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) override;

private:
    CZebBuffer* m_vertices = nullptr;
    CZebSampler* m_clamp = nullptr;
    CZebSampler* m_repeat = nullptr;
    CZebSampler* m_mirrored = nullptr;
};
