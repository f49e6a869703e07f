#include "engine/project/nv_proj_caption_host_support.h"

#include "engine/foundation/nv_log.h"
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

bool NvCaptionHostReadStylePackage(CNvProjContext* context, const CNvString& packageId, int32_t aspect,
                                   CNvString* text, CNvString* folder)
{
    CNvAssetPackageManager* manager = context->GetAssetPackageManager();
    CNvCaptionStyleAssetPackage* package =
        manager ? manager->GetCaptionStyleAssetPackage(packageId) : nullptr;
    if (!package) {
        NvError() << "Invalid caption style package id " << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << "Caption style package " << packageId << " was not in an usable status!";
        return false;
    }
    *text = package->ReadStyleDescription(aspect);
    *folder = package->GetInstallFolder();
    return true;
}

bool NvCaptionHostAnswerStyle(CNvProjContext* context, CNvString text, CNvString folder, int32_t source,
                              CNvString* description, CNvString* resourceDir, int32_t* styleSource)
{
    if (text.isEmpty()) {
        text = context->GetDefaultCaptionDescription();
        folder.clear();
        source = NV_CAPTION_STYLE_DEFAULT;
    }
    if (description)
        *description = text;
    if (resourceDir)
        *resourceDir = folder;
    if (styleSource)
        *styleSource = source;
    return true;
}
