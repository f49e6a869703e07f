#pragma once
// The language of the user interface as the engine names it: "zh_CN" for Chinese (the bare
// language, the regions CN, TW and HK, the scripts Hans and Hant), else "en_US". Package
// translations and the streaming context read it.

#include "engine/foundation/nv_types.h"

// From the system's UI languages, computed once per process.
CNvString NvDetectUiLanguageOnce();
// The rule behind it, for a list of UI languages (first entry decides).
CNvString NvUiLanguageOfLocaleList(const CNvStringList& uiLanguages);
