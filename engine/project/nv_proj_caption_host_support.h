#pragma once
// What the timeline's and the tracks' caption hosts answer alike, from the project context they
// belong to. A detached host passes no context and gets empty answers.

#include "engine/foundation/nv_types.h"

class CNvProjCaption;
class CNvProjContext;

CNvString NvCaptionHostRegisterFontFile(CNvProjContext* context, const CNvString& path);
CNvString NvCaptionHostAssetPackageRoot(CNvProjContext* context);
// The default description of the caption's kind (modular or classic).
CNvString NvCaptionHostDefaultDescription(CNvProjContext* context, const CNvProjCaption* caption);
// The description and folder of a caption style package for the aspect class; false (logged) when
// the package is missing or unusable.
bool NvCaptionHostReadStylePackage(CNvProjContext* context, const CNvString& packageId, int32_t aspect,
                                   CNvString* text, CNvString* folder);
// The description, folder and value of a caption context, renderer, animation, in- or
// out-animation package for the aspect class: the value is the renderer's font size in whole units
// or an animation's reference duration, 0 for a context. False (logged) when the package is
// missing or unusable, or the type is none of these.
bool NvCaptionHostReadCaptionPackage(CNvProjContext* context, const CNvString& packageId, int32_t packageType,
                                     int32_t aspect, CNvString* text, CNvString* folder, int32_t* value);
// Hands out the style a host found (each out pointer may be null); an empty one falls back to the
// project's default caption style, with no folder. Always true.
bool NvCaptionHostAnswerStyle(CNvProjContext* context, CNvString text, CNvString folder, int32_t source,
                              CNvString* description, CNvString* resourceDir, int32_t* styleSource);
