/*
 * Sends package installs to one replaceable function, or to the engine manager while none is
 * registered. Empty paths and built-in materials are answered before either is asked.
 */
#include "app/timeline/jn_timeline_packages.h"
#include "app/model/jn_material_path.h"

#include "app/model/jn_engine_manager.h"

namespace {

JNTimelinePackageInstaller& Installer()
{
    // Built on first use, so a registration made during another file's static initialisation finds
    // it ready.
    static JNTimelinePackageInstaller installer;
    return installer;
}

} // namespace

void JNSetTimelinePackageInstaller(JNTimelinePackageInstaller installer)
{
    Installer() = std::move(installer);
}

QString JNInstallTimelinePackage(const QString& packageFilePath, int32_t assetType)
{
    if (packageFilePath.isEmpty())
        return QString();
    // A built-in effect or transition needs no package: its path, settings and all, is its id.
    if (!JNResolveMaterial(packageFilePath).packaged)
        return packageFilePath;
    if (const JNTimelinePackageInstaller& installer = Installer())
        return installer(packageFilePath, assetType);
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    return manager ? manager->installAssetPackage(packageFilePath, assetType) : QString();
}
