/*
 * Turns requests for fonts, default descriptions and caption packages into lookups on the project
 * context and its asset package manager. A package must be both found and usable before its text
 * and install folder are handed out, and a refusal leaves the caller's outputs untouched. A
 * successful read can still yield an empty text; for styles, the last function turns that into the
 * project default. Nothing is kept between calls.
 */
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
    // A null caption counts as classic, so it gets the plain default description rather than the
    // context one.
    return caption && caption->IsModular() ? context->GetDefaultCaptionContextDescription()
                                           : context->GetDefaultCaptionDescription();
}

// The context, text and folder pointers must be valid here, as they are used without a check.
bool NvCaptionHostReadStylePackage(CNvProjContext* context, const CNvString& packageId, int32_t aspect,
                                   CNvString* text, CNvString* folder)
{
    CNvAssetPackageManager* manager = context->GetAssetPackageManager();
    CNvCaptionStyleAssetPackage* package =
        manager ? manager->GetCaptionStyleAssetPackage(packageId) : nullptr;
    // A missing package manager ends here too, logged the same way as an unknown id.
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

bool NvCaptionHostReadCaptionPackage(CNvProjContext* context, const CNvString& packageId, int32_t packageType,
                                     int32_t aspect, CNvString* text, CNvString* folder, int32_t* value)
{
    CNvAssetPackageManager* manager = context ? context->GetAssetPackageManager() : nullptr;
    if (!manager)
        return false;
    const CNvAssetPackage* package = nullptr;
    const char* kind = "";
    CNvString description;
    int32_t found = 0;
    // Each case stores its package even when it is unusable, so that the shared checks below can
    // tell a missing package from an unusable one. An unusable renderer, for example, leaves the
    // description empty and the value 0, passes the null check and is refused by the usability
    // check.
    switch (packageType) {
    case NV_ASSET_PACKAGE_CAPTION_CONTEXT: {
        kind = "context";
        const CNvCaptionContextAssetPackage* p = manager->GetCaptionContextAssetPackage(packageId);
        if (p && p->IsUsable())
            description = p->ReadContextDescription(aspect);
        package = p;
        break;
    }
    case NV_ASSET_PACKAGE_CAPTION_RENDERER: {
        kind = "renderer";
        const CNvCaptionRendererAssetPackage* p = manager->GetCaptionRendererAssetPackage(packageId);
        if (p && p->IsUsable()) {
            description = p->ReadRendererDescription(aspect);
            // The cast drops any fraction: a size of 36.9 is answered as 36.
            found = int32_t(p->GetFontSize());
        }
        package = p;
        break;
    }
    case NV_ASSET_PACKAGE_CAPTION_ANIMATION: {
        kind = "animation";
        const CNvCaptionAnimationAssetPackage* p = manager->GetCaptionAnimationAssetPackage(packageId);
        if (p && p->IsUsable()) {
            description = p->ReadAnimationDescription(aspect);
            found = p->GetRefDuration();
        }
        package = p;
        break;
    }
    case NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION:
    case NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION: {
        // In- and out-animations share one package class; only the lookup and the word used in the
        // log differ.
        const bool in = packageType == NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION;
        kind = in ? "in animation" : "out animation";
        const CNvCaptionInOutAnimationAssetPackage* p =
            in ? manager->GetCaptionInAnimationAssetPackage(packageId)
               : manager->GetCaptionOutAnimationAssetPackage(packageId);
        if (p && p->IsUsable()) {
            description = p->ReadAnimationDescription(aspect);
            found = p->GetRefDuration();
        }
        package = p;
        break;
    }
    default:
        NvError() << "Can not support current assetTyp for desc!";
        return false;
    }
    if (!package) {
        NvError() << "Invalid caption " << kind << " package id " << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << "Caption " << kind << " package " << packageId << " was not in an usable status!";
        return false;
    }
    // Outputs are written only after both checks have passed, and each pointer may be null when
    // the caller doesn't need that part.
    if (text)
        *text = description;
    if (folder)
        *folder = package->GetInstallFolder();
    if (value)
        *value = found;
    return true;
}

bool NvCaptionHostAnswerStyle(CNvProjContext* context, CNvString text, CNvString folder, int32_t source,
                              CNvString* description, CNvString* resourceDir, int32_t* styleSource)
{
    // Text, folder and source change together, so the default text is never paired with another
    // style's resources. An empty text with source 1 (package) goes out as the default
    // description, an empty folder and source 0. The context is needed only on this path.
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
