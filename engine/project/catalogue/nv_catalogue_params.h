#pragma once
// The parameter declarations of the catalogue classes, one function per class, grouped by family
// in their own source files; the catalogue tables name them.

#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"

void NvDefineCCBasicParams(CNvCatalogueAppFxDesc& d);
void NvDefineColorPropertyParams(CNvCatalogueAppFxDesc& d);
void NvDefineBasicImageAdjustParams(CNvCatalogueAppFxDesc& d);
void NvDefineColorOffsetParams(CNvCatalogueAppFxDesc& d);
void NvDefineFillColorParams(CNvCatalogueAppFxDesc& d);
void NvDefineTintParams(CNvCatalogueAppFxDesc& d);
void NvDefineMidTonesParams(CNvCatalogueAppFxDesc& d);
void NvDefineHdrParams(CNvCatalogueAppFxDesc& d);
void NvDefineLutParams(CNvCatalogueAppFxDesc& d);
void NvDefineMasterKeyerParams(CNvCatalogueAppFxDesc& d);
void NvDefineVignetteParams(CNvCatalogueAppFxDesc& d);
