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
