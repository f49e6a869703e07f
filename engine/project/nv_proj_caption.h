#pragma once
// CNvProjCaption: the caption part that timeline and track captions share (text, style, the
// storyboard description it builds). The caption layer implements it; the project model holds it
// through this interface and creates it with the factory that layer registers. INvProjCaptionHost
// is what a caption part asks of the object that carries it.

#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"

class CNvAppFxInstance;

// Who owns a caption part.
enum ENvProjCaptionOwnerKind : int32_t
{
    NV_PROJ_CAPTION_OWNER_TIMELINE = 0,
    NV_PROJ_CAPTION_OWNER_TRACK = 1,
};

// Theme roles of captions and clips.
enum ENvThemeRole : int32_t
{
    NV_THEME_ROLE_NONE = 0,
    NV_THEME_ROLE_TITLE = 1,
    NV_THEME_ROLE_TRAILER = 2,
};

// Where a caption's style came from.
enum ENvCaptionStyleSource : int32_t
{
    NV_CAPTION_STYLE_DEFAULT = 0,
    NV_CAPTION_STYLE_PACKAGE = 1,
    NV_CAPTION_STYLE_THEME = 2,
};

class INvProjCaptionHost
{
public:
    virtual void NotifyCaptionChanged() = 0;
    virtual CNvString RegisterFontFile(const CNvString& path) = 0;
    virtual CNvString GetAssetPackageRoot() = 0;
    virtual CNvString GetDefaultDescription() = 0;
    virtual bool LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description, CNvString* resourceDir,
                                  int32_t* styleSource) = 0;
    virtual bool LoadCaptionPackage(const CNvString& packageId, int32_t packageType, CNvString* description,
                                    CNvString* resourceDir, int32_t* firstValue, int32_t* secondValue) = 0;
    virtual int64_t GetDurationMs() = 0;

protected:
    ~INvProjCaptionHost() = default;
};

class CNvProjCaption
{
public:
    virtual ~CNvProjCaption() = default;

    virtual void SetVideoResolution(const SNvVideoResolution& resolution) = 0;
    virtual void RefreshDescription() = 0;
    virtual void OnTimeRangeChanged(int64_t length) = 0;
    virtual bool IsModular() const = 0;
    virtual int32_t GetThemeRole() const = 0;
    virtual void SetThemeRole(int32_t role) = 0;
    virtual int32_t GetStyleSource() const = 0;
    virtual CNvString GetFontFamily() const = 0;
    virtual void SetFontFamily(const CNvString& family) = 0;
    virtual CNvString GetText() const = 0;
    virtual void SetText(const CNvString& text) = 0;
    virtual void GetTextColor(float color[4]) const = 0;
    virtual void SetTextColor(const float color[4]) = 0;
    virtual float GetFontSize() const = 0;
    virtual void SetFontSize(float size) = 0;
    // A modular caption's description from its renderer, context, period and in- and out-animation
    // package ids; a styled caption's style package. Parts that build neither keep these answers.
    virtual bool BuildModularDescription(const CNvString& /*renderer*/, const CNvString& /*context*/,
                                         const CNvString& /*period*/, const CNvString& /*inAnimation*/,
                                         const CNvString& /*outAnimation*/)
    {
        return true;
    }
    virtual bool ApplyCaptionStylePackage(const CNvString& /*stylePackageId*/, bool /*flag*/) { return true; }
};

// Makes the caption part of a caption: its effect instance, text, modular and panoramic flags, the
// owner kind and the host it calls back (which outlives the part). Null when it cannot be made.
using NvProjCaptionFactory = CNvProjCaption* (*)(CNvAppFxInstance* instance, const CNvString& text, bool modular,
                                                 bool panoramic, int32_t ownerKind, INvProjCaptionHost* host);
void NvSetProjCaptionFactory(NvProjCaptionFactory factory);
NvProjCaptionFactory NvGetProjCaptionFactory();
