#include "engine/project/nv_proj_caption_host_support.h"

#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_context.h"

CNvString NvCaptionHostRegisterFontFile(CNvProjContext* context, const CNvString& path)
{
    return context ? context->RegisterFontFile(path) : CNvString();
}

CNvString NvCaptionHostAssetPackageRoot(CNvProjContext* context)
{
    if (!context || !context->GetAssetPackageManager())
        return CNvString();
    return context->GetAssetPackageManager()->GetInstallRoot();
}

CNvString NvCaptionHostDefaultDescription(CNvProjContext* context, const CNvProjCaption* caption)
{
    if (!context)
        return CNvString();
    return caption && caption->IsModular() ? context->GetDefaultCaptionContextDescription()
                                           : context->GetDefaultCaptionDescription();
}
