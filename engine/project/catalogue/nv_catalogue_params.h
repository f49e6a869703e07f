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

void NvDefineStoryboardParams(CNvCatalogueAppFxDesc& d);
void NvDefineStoryboardWipeParams(CNvCatalogueAppFxDesc& d);
void NvDefineStoryboard3DParams(CNvCatalogueAppFxDesc& d);
void NvDefineSageParams(CNvCatalogueAppFxDesc& d);
void NvDefineMaidParams(CNvCatalogueAppFxDesc& d);
void NvDefineMaceParams(CNvCatalogueAppFxDesc& d);
void NvDefineLaceParams(CNvCatalogueAppFxDesc& d);
void NvDefineMallParams(CNvCatalogueAppFxDesc& d);
void NvDefineSapParams(CNvCatalogueAppFxDesc& d);
void NvDefineSaraParams(CNvCatalogueAppFxDesc& d);
void NvDefinePinkyParams(CNvCatalogueAppFxDesc& d);
void NvDefineSweetParams(CNvCatalogueAppFxDesc& d);
void NvDefineFreshParams(CNvCatalogueAppFxDesc& d);
void NvDefineStretchInParams(CNvCatalogueAppFxDesc& d);
void NvDefineDipToBlackParams(CNvCatalogueAppFxDesc& d);
void NvDefineDipToWhiteParams(CNvCatalogueAppFxDesc& d);
void NvDefineLensFlareParams(CNvCatalogueAppFxDesc& d);
void NvDefineStarParams(CNvCatalogueAppFxDesc& d);
void NvDefinePushToRightParams(CNvCatalogueAppFxDesc& d);
void NvDefinePushToTopParams(CNvCatalogueAppFxDesc& d);
void NvDefineTurningParams(CNvCatalogueAppFxDesc& d);
void NvDefineUpperLeftIntoParams(CNvCatalogueAppFxDesc& d);
void NvDefineSwapParams(CNvCatalogueAppFxDesc& d);

void NvDefinePositionerParams(CNvCatalogueAppFxDesc& d);
void NvDefineSetAlphaParams(CNvCatalogueAppFxDesc& d);
void NvDefinePageCurlParams(CNvCatalogueAppFxDesc& d);
