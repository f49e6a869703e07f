/*
 * Turns a package id into a configured effect instance. The package is looked up and checked
 * first, its effect kind then names the instance to create, and the description file and
 * background settings are written onto that instance before it is returned. Each failed step
 * returns null, so a caller never receives a partly configured instance.
 */
#include "engine/project/nv_proj_video_fx_package.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_context.h"

CNvComPtr<CNvAppFxInstance> NvMakePackagedVideoFxInstance(CNvProjContext* context, const CNvString& packageId,
                                                          int32_t aspect, CNvVideoFxAssetPackage** package)
{
    if (package)
        *package = nullptr;
    CNvAssetPackageManager* manager = context->GetAssetPackageManager();
    CNvVideoFxAssetPackage* found = manager ? manager->GetVideoFxAssetPackage(packageId) : nullptr;
    if (!found) {
        NvError() << "Invalid asset package id " << packageId;
        return {};
    }
    if (!found->IsUsable()) {
        NvError() << "Packaged Video FX " << packageId << " was not in an usable status!";
        return {};
    }
    const CNvString kind = found->GetEffectKind();
    if (kind.isEmpty()) {
        NvError() << "Packaged Video FX " << packageId << " was not in an valid fx!";
        return {};
    }
    // Adopt takes over the reference the context hands out, so the early returns need no manual
    // release.
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance(kind.toUtf8().constData()));
    if (!instance)
        return {};
    const bool noBackground = found->HasNoBackground();
    instance->SetParamString("Description File", found->GetFxFilePath(aspect));
    // The particle system draws over its input and has no such choice: setting it would only log
    // an invalid parameter each time a particle effect is added.
    if (instance->GetDesc() && instance->GetDesc()->FindParamDesc("No Background"))
        instance->SetParamBool("No Background", noBackground);
    // Black in both cases; only the alpha differs, 0 for a package without a background and 1
    // otherwise.
    if (kind == QLatin1String("Storyboard 3D"))
        instance->SetParamColor("Background Color", 0, 0, 0, noBackground ? 0.0f : 1.0f);
    // Written only on success, so after any failure the caller's pointer is still the null set at
    // the top.
    if (package)
        *package = found;
    return instance;
}
