#pragma once
// The storyboard filter classes: one row per filter element name tying it to its class, the internal
// video effect it runs and the form of its identity test and render, with the function that writes
// the element's parameters into that effect's settings. Almost every member is the standard form
// over one internal effect; the wrapping and hue colour correction filters draw with programs of
// their own (their own files).

#include "engine/storyboard/nv_storyboard_filter.h"

class CNvStoryboardEffectType;

enum ENvStoryboardFilterForm : int32_t
{
    NV_SB_FORM_STANDARD = 0,
    NV_SB_FORM_NOT_IDENTITY_WHEN_MISSING, // a missing effect must not skip the element
    NV_SB_FORM_WITH_CONTEXT,              // the element's user object is the effect's context
    NV_SB_FORM_NEVER_IDENTITY,
    NV_SB_FORM_WITHOUT_SETTINGS,
    NV_SB_FORM_SHAPE,
    NV_SB_FORM_PLUGIN,
    NV_SB_FORM_OWN,
};

class CNvStoryboardStandardFilter;
using NvStoryboardApplyParams = void (*)(CNvStoryboardStandardFilter* filter,
                                         CNvStoryboardEffectInstanceContext* context, double time,
                                         INvEffectSettings* settings);

struct SNvStoryboardFilterMember
{
    const char* element;      // "plugin:" stands for every plug-in element
    const char* internalName; // null for the filters that draw on their own
    ENvStoryboardFilterForm form;
    NvStoryboardApplyParams applyParams; // null: the member writes no parameters
    CNvStoryboardBaseFilter* (*make)(const SNvStoryboardFilterMember* member, const CNvStoryboardEffectType* type,
                                     INvVideoEffectResourceManager* host);
};

// The member row of an element name ("plugin:…" names share one row), or null.
const SNvStoryboardFilterMember* NvFindStoryboardFilterMember(const CNvString& element);
// The filter object for a catalogue filter type, or null when no member serves its name.
CNvStoryboardBaseFilter* NvCreateStoryboardFilter(const CNvStoryboardEffectType* type,
                                                  INvVideoEffectResourceManager* host);

// Real-to-int conversion of the filters: truncation toward zero, saturated, NaN as 0.
int32_t NvStoryboardSaturatedInt(double value);
// A package file name made into a path under the resource folder: an empty name gives the folder as
// it stands; a name that would leave the folder (absolute, "..", a scheme) gives an empty path.
CNvString NvStoryboardFilterPath(const CNvString& folder, const CNvString& name);

class CNvStoryboardStandardFilter : public CNvStoryboardBaseFilter
{
public:
    CNvStoryboardStandardFilter(const SNvStoryboardFilterMember* member, const CNvStoryboardEffectType* type,
                                INvVideoEffectResourceManager* host);

    bool IsIdentity(CNvStoryboardEffectInstanceContext* context, const SNvStoryboardFilterRenderInfo& info,
                    INvVideoFrame* input) override;
    bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) override;
    void ApplyParams(CNvStoryboardEffectInstanceContext* context, double time, INvEffectSettings* settings) override;

    const SNvStoryboardFilterMember* Member() const { return m_member; }
    // The shape member's own fill: its parameters, then (with an image) the scene-to-image scale.
    void FillShapeSettings(CNvStoryboardEffectInstanceContext* context, double time, INvEffectSettings* settings,
                           INvVideoFrame* image);
    // A path parameter that was refused is said once per name, not per frame.
    void ReportRefusedPath(const CNvString& name);

private:
    const SNvStoryboardFilterMember* m_member;
    std::set<CNvString> m_refusedPaths;
};
