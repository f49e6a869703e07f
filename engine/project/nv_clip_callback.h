#pragma once
// SNvClipCallback: how the engine's threads read a clip source (a project clip, the theme music, a
// sticker's sound) while a timeline plays or exports: the file, its effects by id, the gain at a
// time, the picture settings and named properties. Called from engine threads concurrently with
// edits on the GUI thread. SNvClipFxDescription is the record the engine hands in to learn one
// clip effect.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/project/nv_app_fx_instance.h"

#include <deque>

class INvAVFileExtraInfo;
class INvEffectSettings;
struct SNvAVFileInfo;

struct SNvClipFxDescription
{
    CNvString effectName;
    CNvComPtr<INvEffectDescriptor> descriptor;
    CNvComPtr<INvEffectContext> effect;
    CNvComPtr<CNvAppFxInstance> instance;
    // Relative to the clip's start; −1 = to the clip's end. Written for video and raw effects only.
    int64_t inPoint = 0;
    int64_t outPoint = -1;
    std::deque<CNvString> auxiliaryFiles;
    bool clipTrimUsed = false;
    bool raw = false;
    uint8_t reservedFlag = 0;
};

class SNvClipCallback
{
public:
    virtual bool GetAVFileInfo(SNvAVFileInfo* info) = 0;
    virtual uint32_t GetVideoFileKeyframeInterval() = 0;
    virtual bool DetectVideoFileKeyframeInterval(uint8_t flags, INvAVFileExtraInfo** info) = 0;
    virtual void GetFxIds(CNvVector<int64_t>* ids, bool videoSide) = 0;
    virtual bool GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide) = 0;
    virtual bool FillFxSettings(int64_t id, INvEffectSettings* settings, bool videoSide) = 0;
    virtual void GetVolume(float* left, float* right, int64_t timelinePos) = 0;
    virtual int32_t GetImageMotionMode() = 0;
    virtual bool IsImageMotionDisabled() = 0;
    virtual void GetImageMotionROI(CNvRectF* start, CNvRectF* end) = 0;
    virtual void GetImageSourceRect(CNvRectF* rect) = 0;
    virtual int32_t GetExtraVideoRotation() = 0;
    virtual bool IsImageMotionROIRotated() = 0;
    virtual bool GetPanAndScan(float* pan, float* scan) = 0;
    virtual int32_t GetSourceBackground(float* rgba) = 0;
    virtual bool GetPositionerFxId(int64_t* id) = 0;
    virtual CNvVariant GetProperty(CNvVariant* out, const CNvString& name) = 0;
    virtual int64_t GetClipPosByTimelinePosCurvesVariableSpeed(int64_t timelinePos) = 0;

protected:
    ~SNvClipCallback() = default;
};
