#pragma once
// INvFontService: the font database of the text layer, as the project context uses it to
// register caption font files. Registered by the text layer; without one no font can be registered.

#include "engine/foundation/nv_types.h"

class INvFontService
{
public:
    // Registers a font file (":/…" resources from their data, other paths by file name); a
    // negative id, with the line "Failed to open font file: <path>", when it cannot be registered.
    virtual int32_t AddApplicationFont(const CNvString& path) = 0;
    // The family names of a registered font in the database's order; empty when none.
    virtual CNvStringList GetApplicationFontFamilies(int32_t fontId) = 0;

protected:
    ~INvFontService() = default;
};

void NvSetFontService(INvFontService* service);
INvFontService* NvGetFontService();
