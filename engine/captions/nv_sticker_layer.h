#pragma once
// The sticker layer the project model's stickers call: it reads sticker descriptions, sizes frame
// sequences, computes fill factors and bounding quads, and rebuilds a sticker's description with
// its period, in- and out-animation packages. It also makes the layout part of compound captions.

#include "engine/project/nv_proj_track_sticker.h"

class CNvAnimatedStickerLayer : public INvAnimatedStickerServices
{
public:
    bool ParseDescription(const CNvString& description, const CNvString& resourceDir,
                          SNvAnimatedStickerInfo* info) override;
    bool GetCafFrameSize(const CNvString& path, int32_t* width, int32_t* height) override;
    bool GetBoundingVertices(const CNvProjTrackAnimatedSticker* sticker, CNvVector<QPointF>* vertices) override;
    bool BuildDescription(CNvProjTrackAnimatedSticker* sticker, const CNvString& periodId, const CNvString& inId,
                          const CNvString& outId) override;
    float ComputeFillFactor(const CNvProjTrackAnimatedSticker* sticker, const SNvVideoResolution& resolution) override;
    INvCompoundCaptionLayout* CreateCompoundLayout(CNvProjTrackCompoundCaption* compound,
                                                   const CNvString& frameBounding) override;

    // The one the streaming context registers.
    static CNvAnimatedStickerLayer* Instance();
};

// Registers the sticker layer unless a program registered services of its own first.
void NvRegisterStickerLayer();
