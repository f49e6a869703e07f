/*
 * Keeps the registry of asset packages and carries out their installs and upgrades. A request is
 * checked against the registry, its package is marked as installing or upgrading, and an event
 * goes to the worker; the unpacked folder comes back through a wait object or a completion event,
 * and FinishInstall then renames it into place. The map by uuid owns the packages, and the maps by
 * type must hold the same pointers. The resource cache mirrors installed video effects under its
 * own lock, so lookups there do not touch the registry. The folder of a type is scanned at its
 * first lookup.
 */
#include "engine/assets/nv_asset_package_manager_impl.h"

#include "engine/assets/nv_asset_package_manager_worker.h"
#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/assets/nv_asset_packages.h"
#include "engine/assets/nv_private_folder.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// QFileInfo::isDir follows links, so a link to a folder needs the second test. A linked type
// folder is therefore not scanned, and RemoveStaging does not delete through a link.
bool IsDirectory(const CNvString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// The leading slash lets CheckConsistency append the name straight to an install folder.
const char* MetadataFileName(int32_t type)
{
    if (type == NV_ASSET_PACKAGE_CAPTION_STYLE)
        return "/info.xml";
    if (type == NV_ASSET_PACKAGE_THEME)
        return "/theme.xml";
    return "/info.json";
}

} // namespace

// Only the two root paths are worked out here. Scans wait for the first lookup of a type, and the
// worker starts with the first request that needs it.
CNvAssetPackageManagerImpl::CNvAssetPackageManagerImpl(CNvProjContext* context)
    : m_context(context),
      m_installRoot(NvGetWritableLocation(NV_LOCATION_APP_DATA) + QStringLiteral("/.korvelsdk/assetpackage")),
      m_tempRoot(NvGetWritableLocation(NV_LOCATION_TEMP) + QStringLiteral("/.korvelsdk/tmpassetpackage"))
{
}

CNvAssetPackageManagerImpl::~CNvAssetPackageManagerImpl()
{
    // No completion may reach a half-destroyed manager.
    StopDelivery();
    // The worker finishes the request it is working on (a copy in progress) before it goes.
    m_worker.Stop();
    // Packages still marked as installing are in this map too and go with the rest. The maps by
    // type hold the same pointers and must not be deleted through as well.
    for (CNvAssetPackage* package : m_all)
        delete package;
    m_all.clear();
}

// Staging lies under the install root, so moving an unpacked folder into place is normally a
// rename within one file system, with no files copied.
CNvString CNvAssetPackageManagerImpl::GetStagingRoot() const
{
    return m_installRoot + QStringLiteral("/.staging");
}

CNvString CNvAssetPackageManagerImpl::GetInstallDirectory(int32_t type) const
{
    return m_installRoot + QLatin1Char('/') + NvAssetPackageTypeName(type);
}

CNvString CNvAssetPackageManagerImpl::GetTempDirectory(int32_t type) const
{
    return m_tempRoot + QLatin1Char('/') + NvAssetPackageTypeName(type);
}

// Takes the id from the last path component alone; the file is not opened. The text goes through
// QUuid and back, so different spellings of one uuid give the same id. An empty result means the
// path names no package.
CNvString CNvAssetPackageManagerImpl::GetPackageIdFromPath(const CNvString& path)
{
    if (path.isEmpty())
        return CNvString();
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('\\'));
    // A bare file name without any folder gives no id, so an install of it ends with 1.
    if (cut < 0)
        return CNvString();
    CNvString name = path.mid(cut + 1);
    const int dot = name.indexOf(QLatin1Char('.'));
    // The cut is at the first dot, not the last: a name of the form "<uuid>.2.zip" must lose
    // ".2.zip" as a whole, or the rest would not parse as a uuid.
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return CNvString();
    const QUuid uuid = QUuid::fromString(name);
    return uuid.isNull() ? CNvString() : NvUuidToPackageId(uuid);
}

CNvAssetPackage* CNvAssetPackageManagerImpl::CreateAssetPackageByType(int32_t type, int32_t status,
                                                                      const QUuid& uuid, const CNvString& id)
{
    return NvCreateAssetPackageByType(type, status, uuid, id, this);
}

// ---------------------------------------------------------------------------------------------------
// Registry

CNvAssetPackage* CNvAssetPackageManagerImpl::GetAssetPackageByUuid(const QUuid& uuid, int32_t type, int32_t* error)
{
    // The error is 0 when found, 4 when the uuid is unknown and 8 when the type is out of range or
    // the uuid belongs to another type. Installs depend on the difference: 4 leaves the way free,
    // 8 refuses.
    if (error)
        *error = 0;
    // The unsigned cast checks both ends at once: -1 becomes 4294967295 and fails like a type that
    // is too large.
    if (uint32_t(type) >= NV_ASSET_PACKAGE_TYPE_COUNT) {
        NvError() << "assetType is out of range in GetAssetPackageByUuid";
        if (error)
            *error = 8;
        return nullptr;
    }
    // The scan must come before the lookup, since m_all knows nothing of a type's installed
    // packages until its folder has been read.
    LoadInstalledPackages(type);
    CNvAssetPackage* package = m_all.value(uuid, nullptr);
    if (!package) {
        if (error)
            *error = 4;
        return nullptr;
    }
    if (package->GetType() == type) {
        // Finding a template also scans these two types, so their packages, and the cached paths
        // of the video effects, are there before the caller goes on with the template.
        if (type == NV_ASSET_PACKAGE_TEMPLATE) {
            LoadInstalledPackages(NV_ASSET_PACKAGE_VIDEO_FX);
            LoadInstalledPackages(NV_ASSET_PACKAGE_AR_SCENE);
        }
        // The status is not looked at: a package still installing or upgrading is returned too,
        // and callers that care must check it.
        return package;
    }
    NvError() << "asset package " << uuid.toString() << " is not of type " << type;
    if (error)
        *error = 8;
    return nullptr;
}

template <typename T> T* CNvAssetPackageManagerImpl::TypedPackage(const CNvString& id, int32_t type) const
{
    if (!NvCheckPackageThread("GetAssetPackageByUuid"))
        return nullptr;
    // The lookup may scan a folder and fill the registry, which the const getters could not do
    // without this cast.
    auto* self = const_cast<CNvAssetPackageManagerImpl*>(this);
    // The static cast holds only because the lookup has compared the package's type with `type`.
    // An id that is no uuid parses to the null uuid, which neither installs nor scans register.
    return static_cast<T*>(self->GetAssetPackageByUuid(QUuid::fromString(id), type));
}

// In this getter and those below, the number must be the type whose packages are made as the named
// class; a mismatch would compile and cast to the wrong class.
CNvVideoFxAssetPackage* CNvAssetPackageManagerImpl::GetVideoFxAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvVideoFxAssetPackage>(id, 0);
}
CNvVideoTransitionAssetPackage* CNvAssetPackageManagerImpl::GetVideoTransitionAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvVideoTransitionAssetPackage>(id, 1);
}
CNvCaptionStyleAssetPackage* CNvAssetPackageManagerImpl::GetCaptionStyleAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptionStyleAssetPackage>(id, 2);
}
CNvAnimatedStickerAssetPackage* CNvAssetPackageManagerImpl::GetAnimatedStickerAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvAnimatedStickerAssetPackage>(id, 3);
}
CNvThemeAssetPackage* CNvAssetPackageManagerImpl::GetThemeAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvThemeAssetPackage>(id, 4);
}
CNvCaptureSceneAssetPackage* CNvAssetPackageManagerImpl::GetCaptureSceneAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptureSceneAssetPackage>(id, 5);
}
CNvCompoundCaptionAssetPackage* CNvAssetPackageManagerImpl::GetCompoundCaptionAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCompoundCaptionAssetPackage>(id, 7);
}
CNvCaptionContextAssetPackage* CNvAssetPackageManagerImpl::GetCaptionContextAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptionContextAssetPackage>(id, 8);
}
CNvCaptionRendererAssetPackage* CNvAssetPackageManagerImpl::GetCaptionRendererAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptionRendererAssetPackage>(id, 9);
}
CNvCaptionAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetCaptionAnimationAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptionAnimationAssetPackage>(id, 10);
}
CNvCaptionInOutAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetCaptionInAnimationAssetPackage(const CNvString& id) const
{
    // In and out animations share one class, so only the number, 11 or 12, keeps one from being
    // returned for the other.
    return TypedPackage<CNvCaptionInOutAnimationAssetPackage>(id, 11);
}
CNvCaptionInOutAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetCaptionOutAnimationAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvCaptionInOutAnimationAssetPackage>(id, 12);
}
CNvAnimatedStickerAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetAnimatedStickerAnimationAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvAnimatedStickerAnimationAssetPackage>(id, 16);
}
CNvAnimatedStickerInOutAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetAnimatedStickerInAnimationAssetPackage(const CNvString& id) const
{
    // As with captions, 17 and 18 alone tell the in animation from the out animation.
    return TypedPackage<CNvAnimatedStickerInOutAnimationAssetPackage>(id, 17);
}
CNvAnimatedStickerInOutAnimationAssetPackage*
CNvAssetPackageManagerImpl::GetAnimatedStickerOutAnimationAssetPackage(const CNvString& id) const
{
    return TypedPackage<CNvAnimatedStickerInOutAnimationAssetPackage>(id, 18);
}

// On true the registry owns the package; on false the caller still does and must delete it. A uuid
// can be registered once across all types.
bool CNvAssetPackageManagerImpl::RegisterPackage(CNvAssetPackage* package)
{
    if (!package || m_all.contains(package->GetUuid()))
        return false;
    const int32_t type = package->GetType();
    if (uint32_t(type) >= NV_ASSET_PACKAGE_TYPE_COUNT)
        return false;
    m_all.insert(package->GetUuid(), package);
    m_byType[type].insert(package->GetUuid(), package);
    // A video effect that is still installing gets no cache entry here; FinishInstall makes it
    // once the folder is in place.
    if (type == NV_ASSET_PACKAGE_VIDEO_FX && package->GetStatus() == NV_ASSET_PACKAGE_STATUS_INSTALLED)
        UpdateResourceCache(package);
    return true;
}

void CNvAssetPackageManagerImpl::UnregisterPackage(CNvAssetPackage* package)
{
    if (!package)
        return;
    const QUuid uuid = package->GetUuid();
    // Entries go only if they point to this very package, so a different object registered under
    // the same uuid stays.
    if (m_all.value(uuid, nullptr) == package)
        m_all.remove(uuid);
    const int32_t type = package->GetType();
    if (uint32_t(type) < NV_ASSET_PACKAGE_TYPE_COUNT && m_byType[type].value(uuid, nullptr) == package)
        m_byType[type].remove(uuid);
    if (type == NV_ASSET_PACKAGE_VIDEO_FX) {
        // Lookups read the cache under a shared lock, so removing an entry needs the exclusive
        // one.
        std::unique_lock<std::shared_mutex> lock(m_cacheLock);
        m_cache.remove(uuid);
    }
}

// Unregistering comes first because it reads the uuid and type from the package, and the maps
// would otherwise keep a dangling pointer.
void CNvAssetPackageManagerImpl::DeletePackage(CNvAssetPackage* package)
{
    UnregisterPackage(package);
    delete package;
}

// Counts what is registered, packages still installing included. It starts no scan, so a type that
// has not been looked up yet gives 0.
int32_t CNvAssetPackageManagerImpl::PackageCount(int32_t type) const
{
    return uint32_t(type) < NV_ASSET_PACKAGE_TYPE_COUNT ? m_byType[type].size() : 0;
}

void CNvAssetPackageManagerImpl::LoadInstalledPackages(int32_t type)
{
    if (uint32_t(type) >= NV_ASSET_PACKAGE_TYPE_COUNT || m_scanned[type])
        return;
    // Set before the folder is examined, so a missing folder counts as scanned too and each type
    // is read at most once. Later packages enter the registry through installs.
    m_scanned[type] = true;
    const CNvString folder = GetInstallDirectory(type);
    if (!IsDirectory(folder))
        return;
    // Sorted by name, so that which of two equal versions stays does not depend on the file system.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    m_all.reserve(m_all.size() + entries.size());
    m_byType[type].reserve(m_byType[type].size() + entries.size());
    for (const QFileInfo& entry : entries) {
        CNvString path = entry.absoluteFilePath();
        // The id is the text after the last separator; a trailing one would leave an empty name
        // and the package would be skipped.
        while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
            path.chop(1);
        RegisterInstalledDirectory(path, type);
    }
}

// Folders whose name is no uuid or whose metadata does not load are passed over and stay on disk.
// MoveInstalledPackage deals with such a folder if its id is installed later.
void CNvAssetPackageManagerImpl::RegisterInstalledDirectory(const CNvString& path, int32_t type)
{
    const CNvString id = GetPackageIdFromPath(path);
    if (id.isEmpty())
        return;
    const QUuid uuid = QUuid::fromString(id);
    // The unique_ptr frees the package on each early return; it is released only when the registry
    // takes over.
    std::unique_ptr<CNvAssetPackage> package(CreateAssetPackageByType(type, NV_ASSET_PACKAGE_STATUS_INSTALLED, uuid, id));
    if (!package || package->LoadMetadata(path) != 0)
        return;
    package->SetInstallFolder(path);
    // Two folder names can spell the same uuid, and the higher version wins. With version 2
    // registered, another 2 is dropped, while a 3 replaces it. The old one must go first, as
    // RegisterPackage refuses a known uuid.
    if (CNvAssetPackage* registered = m_all.value(uuid, nullptr)) {
        if (registered->GetVersion() >= package->GetVersion())
            return;
        DeletePackage(registered);
    }
    RegisterPackage(package.release());
}

// ---------------------------------------------------------------------------------------------------
// Resource cache

void CNvAssetPackageManagerImpl::UpdateResourceCache(CNvAssetPackage* package)
{
    auto* fx = dynamic_cast<CNvVideoFxAssetPackageImpl*>(package);
    if (!fx)
        return;
    SNvPackageResourceEntry entry;
    entry.effectKind = fx->GetEffectKind();
    // Most flags fall back to one of the few ratios a package supports: each distinct path is
    // made once (formatting it eleven times was a tenth of a first scan) and shared.
    const int32_t supported = fx->GetSupportedAspectRatios();
    for (int32_t i = 0; i < 11; ++i) {
        const int32_t nearest = NvNearestSupportedAspectRatio(supported, 1 << i);
        // The slot is the bit number of the ratio fallen back to; the power-of-two test keeps zero
        // and combined flags away from __builtin_ctz, which is undefined for 0.
        const int32_t slot = nearest > 0 && (nearest & (nearest - 1)) == 0 ? __builtin_ctz(uint32_t(nearest)) : -1;
        // Only slots below i are filled already. If flag 32 (i = 5) falls back to 4, slot is 2 and
        // paths[2] is reused; if flag 4 (i = 2) falls back to 32, slot 5 is still empty and the
        // path is made here.
        if (slot >= 0 && slot < i)
            entry.paths[i] = entry.paths[slot];
        else
            entry.paths[i] = fx->FxFilePathFor(1 << i);
    }
    // The entry is built before the lock is taken, so readers wait only for the insert. An
    // existing entry of the same uuid is replaced.
    std::unique_lock<std::shared_mutex> lock(m_cacheLock);
    m_cache.insert(fx->GetUuid(), entry);
}

// Answers from the cache alone, so a package that is not yet scanned or installed gives false
// rather than starting a scan.
bool CNvAssetPackageManagerImpl::LookupPackageResource(const CNvString& packageId, int32_t aspectRatioFlag,
                                                       CNvString* resourcePath, CNvString* effectKind)
{
    const QUuid uuid = QUuid::fromString(packageId);
    std::shared_lock<std::shared_mutex> lock(m_cacheLock);
    const auto it = m_cache.constFind(uuid);
    if (it == m_cache.constEnd())
        return false;
    // Filled before the flag is checked: for a known package and an unusable flag the call returns
    // false but has still set the effect kind.
    if (effectKind)
        *effectKind = it->effectKind;
    // Only the eleven single-bit flags have a path.
    if (aspectRatioFlag <= 0 || aspectRatioFlag > 1024 || (aspectRatioFlag & (aspectRatioFlag - 1)) != 0)
        return false;
    // The bit number is the index: flag 16 reads paths[4], and 1024, the largest allowed, reads
    // paths[10].
    if (resourcePath)
        *resourcePath = it->paths[__builtin_ctz(uint32_t(aspectRatioFlag))];
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Installation

bool CNvAssetPackageManagerImpl::EnsureWorker()
{
    // The worker starts once and is kept until the destructor stops it.
    if (m_worker)
        return true;
    m_worker.Start(new CNvAssetPackageManagerWorker(this), QStringLiteral("Asset Package Worker"));
    return true;
}

// A null `inner` marks a package requested on its own and not as part of a template.
int32_t CNvAssetPackageManagerImpl::InstallAssetPackage(const CNvString& packageFilePath, int32_t assetType,
                                                        bool synchronous, CNvString* packageId)
{
    return InstallAssetPackage(packageFilePath, assetType, synchronous, packageId, nullptr);
}

// Returns 0 for a finished synchronous install, 1 when the path holds no id, 2 when the package is
// already there, 3 when the work goes on in the background, 5 while the same package is
// installing, 8 for a type problem and 14 on the wrong thread. Other codes come from unpacking or
// FinishInstall.
int32_t CNvAssetPackageManagerImpl::InstallAssetPackage(const CNvString& packageFilePath, int32_t assetType,
                                                        bool synchronous, CNvString* packageId,
                                                        const SNvTemplateInnerPackageInfo* inner)
{
    if (packageId)
        packageId->clear();
    if (!NvCheckPackageThread("InstallAssetPackage"))
        return 14;
    if (uint32_t(assetType) >= NV_ASSET_PACKAGE_TYPE_COUNT) {
        NvError() << "assetType is out of range";
        return 8;
    }
    const CNvString id = GetPackageIdFromPath(packageFilePath);
    if (id.isEmpty())
        return 1;
    if (packageId)
        *packageId = id;
    const QUuid uuid = QUuid::fromString(id);
    int32_t error = 0;
    CNvAssetPackage* found = GetAssetPackageByUuid(uuid, assetType, &error);
    if (found) {
        if (found->GetStatus() == NV_ASSET_PACKAGE_STATUS_INSTALLING)
            return 5;
        return 2;
    }
    // The id belongs to a package of another type: nothing is made for it.
    if (error == 8)
        return 8;
    if (!EnsureWorker())
        return 14;
    // Registered before anything is unpacked, so a second request for the same id meets the
    // installing status and gets 5.
    CNvAssetPackage* package = CreateAssetPackageByType(assetType, NV_ASSET_PACKAGE_STATUS_INSTALLING, uuid, id);
    if (!package) {
        NvError() << "failed to Create AssetPackage By Type";
        return 8;
    }
    if (!RegisterPackage(package)) {
        delete package;
        return 8;
    }
    const SNvTemplateInnerPackageInfo none;
    // A template completes only after event() has counted its inner packages, which a caller
    // blocked in the wait would hold up. It therefore goes to the background and returns 3 even
    // when a synchronous install is asked for.
    if (synchronous && assetType != NV_ASSET_PACKAGE_TEMPLATE) {
        // The result and folder members serve every synchronous request in turn, so they are reset
        // before the event is posted, or values of the previous request could be read.
        SetSyncResult(CNvString(), 0);
        // The event carries the address of this local object, so the function must not return
        // before the wait has ended.
        CNvWaitObject wait(false, false);
        CNvObject::postEvent(m_worker.Worker(),
                             new CNvExtractAssetPackageEvent(packageFilePath, uuid, assetType, none, &wait));
        wait.Wait(0xFFFFFFFFu);
        if (m_syncResult != 0) {
            DeletePackage(package);
            return m_syncResult;
        }
        // The synchronous path neither raises the pending count nor calls the callback: the return
        // value is the outcome. After a failure `package` has been deleted.
        return FinishInstall(package, m_syncFolder);
    }
    // HandleCompletion takes this back. CheckConsistency looks for leftover files only while the
    // count is 0.
    ++m_pendingInstalls;
    CNvObject::postEvent(m_worker.Worker(), new CNvExtractAssetPackageEvent(packageFilePath, uuid, assetType,
                                                                            inner ? *inner : none, nullptr));
    return 3;
}

// Uses the codes of InstallAssetPackage, but refuses templates with 8 and answers 5 for a package
// that is installing or already upgrading.
int32_t CNvAssetPackageManagerImpl::UpgradeAssetPackage(const CNvString& packageFilePath, int32_t assetType,
                                                        bool synchronous, CNvString* packageId)
{
    if (packageId)
        packageId->clear();
    if (!NvCheckPackageThread("UpgradeAssetPackage"))
        return 14;
    if (uint32_t(assetType) >= NV_ASSET_PACKAGE_TYPE_COUNT || assetType == NV_ASSET_PACKAGE_TEMPLATE) {
        NvError() << "assetType is out of range";
        return 8;
    }
    const CNvString id = GetPackageIdFromPath(packageFilePath);
    if (id.isEmpty())
        return 1;
    const QUuid uuid = QUuid::fromString(id);
    int32_t error = 0;
    CNvAssetPackage* installed = GetAssetPackageByUuid(uuid, assetType, &error);
    // Error 4 means nothing is there to upgrade, so the request becomes a plain install and its
    // completion is reported as one.
    if (!installed)
        return error == 8 ? 8 : InstallAssetPackage(packageFilePath, assetType, synchronous, packageId);
    if (packageId)
        *packageId = id;
    if (installed->GetStatus() != NV_ASSET_PACKAGE_STATUS_INSTALLED)
        return 5;
    if (!EnsureWorker())
        return 14;
    // While upgrading, the installed package stays usable; the completion replaces it only with a
    // newer version, and puts it back to installed otherwise.
    installed->SetStatus(NV_ASSET_PACKAGE_STATUS_UPGRADING);
    const SNvTemplateInnerPackageInfo none;
    if (synchronous) {
        SetSyncResult(CNvString(), 0);
        CNvWaitObject wait(false, false);
        CNvObject::postEvent(m_worker.Worker(),
                             new CNvExtractAssetPackageEvent(packageFilePath, uuid, assetType, none, &wait));
        wait.Wait(0xFFFFFFFFu);
        if (m_syncResult != 0) {
            // Without this the package would stay marked as upgrading and each later upgrade would
            // be answered with 5.
            installed->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
            return m_syncResult;
        }
        // A successful upgrade deletes `installed` and registers another object in its place, so
        // the pointer is dead after this call.
        return FinishInstall(installed, m_syncFolder);
    }
    ++m_pendingInstalls;
    CNvObject::postEvent(m_worker.Worker(),
                         new CNvExtractAssetPackageEvent(packageFilePath, uuid, assetType, none, nullptr));
    return 3;
}

// True means only that the request was posted; the outcome arrives in event() and goes to the
// template callback.
bool CNvAssetPackageManagerImpl::GenerateTemplatePackage(const CNvString& sourceFolder, const CNvString& contentFolder,
                                                         const CNvString& outputFolder, const CNvString& templateName)
{
    if (templateName.isEmpty() || !EnsureWorker())
        return false;
    CNvObject::postEvent(m_worker.Worker(), new CNvGenerateTemplatePackageEvent(sourceFolder, contentFolder,
                                                                                outputFolder, templateName));
    return true;
}

void CNvAssetPackageManagerImpl::RemoveStaging(const CNvString& extractedFolder) const
{
    if (extractedFolder.isEmpty())
        return;
    // Installs unpack into "<staging root>/<unique>/<id>": the unique folder goes as a whole.
    const CNvString parent = QFileInfo(extractedFolder).path();
    // For "<root>/u1/<id>" the parent is "<root>/u1" and its parent is the staging root, so u1 is
    // removed. The test works on the path text, because after a successful rename the extracted
    // folder is gone while u1 remains. Any other folder is removed by itself.
    if (QFileInfo(parent).path() == QDir::cleanPath(GetStagingRoot()))
        QDir(parent).removeRecursively();
    else if (IsDirectory(extractedFolder))
        QDir(extractedFolder).removeRecursively();
}

int32_t CNvAssetPackageManagerImpl::FinishInstall(CNvAssetPackage* package, const CNvString& extractedFolder)
{
    // Copied first, since both move functions may delete the package; the registry is then asked
    // again for whatever is there now.
    const QUuid uuid = package->GetUuid();
    const int32_t result = package->GetStatus() == NV_ASSET_PACKAGE_STATUS_INSTALLING
                               ? MoveInstalledPackage(package, extractedFolder)
                               : MoveUpgradedPackage(package, extractedFolder);
    CNvAssetPackage* now = m_all.value(uuid, nullptr);
    // A new install was registered before it had a folder, so its paths enter the cache only here.
    if (now && now->GetType() == NV_ASSET_PACKAGE_VIDEO_FX && now->GetStatus() == NV_ASSET_PACKAGE_STATUS_INSTALLED)
        UpdateResourceCache(now);
    RemoveStaging(extractedFolder);
    return result;
}

// Every failure deletes the package, so callers must not touch it after a result other than 0.
// Metadata is read while the folder is still in staging, so a bad package changes nothing in the
// install folder.
int32_t CNvAssetPackageManagerImpl::MoveInstalledPackage(CNvAssetPackage* package, const CNvString& folder)
{
    const int32_t loaded = package->LoadMetadata(folder);
    if (loaded != 0) {
        DeletePackage(package);
        return loaded;
    }
    const CNvString typeFolder = GetInstallDirectory(package->GetType());
    if (!NvMakePath(typeFolder)) {
        DeletePackage(package);
        return 13;
    }
    const CNvString target = typeFolder + QLatin1Char('/') + package->GetId();
    // An unregistered folder already there (unreadable metadata, say) is moved aside, not merged
    // into, and comes back when the new one cannot be put in its place.
    CNvString aside;
    // exists() follows links and is false for a dangling one, which would still occupy the name;
    // hence the second test.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        aside = NvMakeUniqueFolder(GetStagingRoot(), QStringLiteral("old-"));
        if (aside.isEmpty() || !QDir().rename(target, aside + QStringLiteral("/old"))) {
            NvError() << "Failed to remove old asset package directory " << target;
            if (!aside.isEmpty())
                QDir(aside).removeRecursively();
            DeletePackage(package);
            return 13;
        }
    }
    // One rename brings in the whole folder, so the target does not pass through a half-copied
    // state.
    if (!QDir().rename(folder, target)) {
        NvError() << "Failed to rename extracted asset package directory " << folder << " to " << target;
        if (!aside.isEmpty()) {
            QDir().rename(aside + QStringLiteral("/old"), target);
            QDir(aside).removeRecursively();
        }
        DeletePackage(package);
        return 13;
    }
    if (!aside.isEmpty())
        QDir(aside).removeRecursively();
    package->SetInstallFolder(target);
    package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
    return 0;
}

// The new metadata is loaded into a second object, so the installed package keeps its data until
// the new folder is in place. Failures set it back to installed; on 0 it has been deleted.
int32_t CNvAssetPackageManagerImpl::MoveUpgradedPackage(CNvAssetPackage* package, const CNvString& folder)
{
    std::unique_ptr<CNvAssetPackage> replacement(CreateAssetPackageByType(
        package->GetType(), NV_ASSET_PACKAGE_STATUS_INSTALLED, package->GetUuid(), package->GetId()));
    if (!replacement) {
        package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        return 14;
    }
    const int32_t loaded = replacement->LoadMetadata(folder);
    if (loaded != 0) {
        package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        return loaded;
    }
    // An equal version is no upgrade: with 3 installed, a 3 or lower gives 12 and only a 4 or
    // higher goes on.
    if (replacement->GetVersion() <= package->GetVersion()) {
        package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        return 12;
    }
    const CNvString typeFolder = GetInstallDirectory(package->GetType());
    if (!NvMakePath(typeFolder)) {
        package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        return 13;
    }
    const CNvString target = typeFolder + QLatin1Char('/') + package->GetId();
    // The installed folder is moved aside first and comes back if the new one cannot take its place:
    // a failed upgrade leaves the installed package as it was.
    CNvString aside;
    if (QFileInfo::exists(target)) {
        aside = NvMakeUniqueFolder(GetStagingRoot(), QStringLiteral("old-"));
        if (aside.isEmpty() || !QDir().rename(target, aside + QStringLiteral("/old"))) {
            NvError() << "Failed to remove old asset package directory " << target;
            if (!aside.isEmpty())
                QDir(aside).removeRecursively();
            package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
            return 13;
        }
    }
    if (!QDir().rename(folder, target)) {
        NvError() << "Failed to rename extracted asset package directory " << folder << " to " << target;
        if (!aside.isEmpty()) {
            QDir().rename(aside + QStringLiteral("/old"), target);
            QDir(aside).removeRecursively();
        }
        package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        return 13;
    }
    if (!aside.isEmpty())
        QDir(aside).removeRecursively();
    // The old package leaves the registry first because RegisterPackage refuses a uuid it already
    // holds.
    DeletePackage(package);
    // The folder is set before registering, as RegisterPackage builds the cached paths of a video
    // effect at once.
    replacement->SetInstallFolder(target);
    RegisterPackage(replacement.release());
    return 0;
}

void CNvAssetPackageManagerImpl::event(CNvEvent* event)
{
    if (event->type() == NV_ASSET_EVENT_EXTRACT) {
        auto* done = static_cast<CNvExtractAssetPackageCompletionEvent*>(event);
        // The inner package is finished before its outcome is counted, because the last count
        // completes the template that contains it.
        HandleCompletion(done->filePath, done->uuid, done->assetType, done->extractedFolder, done->result,
                         done->IsInner());
        if (done->IsInner())
            CountInnerOutcome(done->inner);
    } else if (event->type() == NV_ASSET_EVENT_INNER_PACKAGE) {
        auto* request = static_cast<CNvInstallTemplateInnerPackageEvent*>(event);
        // The first inner package to arrive creates the template's progress record; later ones
        // find it. Once the template is gone or no longer installing, its inner packages are
        // dropped without being installed.
        if (!m_templates.contains(request->inner.templateUuid)) {
            const CNvAssetPackage* owner = FindPackage(request->inner.templateUuid);
            if (!owner || owner->GetStatus() != NV_ASSET_PACKAGE_STATUS_INSTALLING)
                return;
            STemplateProgress progress;
            progress.remaining = request->inner.innerCount;
            progress.templateFile = request->inner.templateFile;
            progress.templateFolder = request->inner.templateFolder;
            m_templates.insert(request->inner.templateUuid, progress);
        }
        const int32_t result =
            InstallAssetPackage(request->filePath, request->assetType, false, nullptr, &request->inner);
        // Every answer but "accepted" is the inner package's outcome now; an accepted one reports
        // through its completion.
        if (result != 3)
            CountInnerOutcome(request->inner);
    } else if (event->type() == NV_ASSET_EVENT_GENERATE_TEMPLATE) {
        auto* done = static_cast<CNvGenerateTemplatePackageCompletionEvent*>(event);
        if (m_templateCallback)
            m_templateCallback->OnTemplatePackageGenerated(done->outputFilePath, done->result);
    }
}

void CNvAssetPackageManagerImpl::CountInnerOutcome(const SNvTemplateInnerPackageInfo& inner)
{
    auto it = m_templates.find(inner.templateUuid);
    if (it == m_templates.end())
        return;
    // With two inner packages, the first outcome leaves 1 and returns; the second reaches 0 and
    // completes the template.
    if (--it->remaining > 0)
        return;
    // Copied because erasing the entry invalidates `it`. The entry is gone before HandleCompletion
    // runs, so the template cannot complete twice.
    const STemplateProgress progress = *it;
    m_templates.erase(it);
    // The template completes once every inner package has an outcome, whatever it was (its own
    // background install is still counted as pending until then).
    HandleCompletion(progress.templateFile, inner.templateUuid, NV_ASSET_PACKAGE_TEMPLATE, progress.templateFolder, 0,
                     false);
}

// Ends a background request: takes it off the pending count, finishes or undoes the install,
// clears its staging folder and reports to the callback.
void CNvAssetPackageManagerImpl::HandleCompletion(const CNvString& filePath, const QUuid& uuid, int32_t type,
                                                  const CNvString& folder, int32_t result, bool inner)
{
    if (m_pendingInstalls > 0)
        --m_pendingInstalls;
    CNvAssetPackage* package = FindPackage(uuid);
    // With no package left for the uuid there is nobody to report about, so only the unpacked
    // files are cleared away.
    if (!package) {
        RemoveStaging(folder);
        return;
    }
    const int32_t status = package->GetStatus();
    if (status != NV_ASSET_PACKAGE_STATUS_INSTALLING && status != NV_ASSET_PACKAGE_STATUS_UPGRADING) {
        NvError() << "Asset package was in a wrong status!";
        RemoveStaging(folder);
        return;
    }
    // The id and the earlier status are kept because the package may be deleted below, and the
    // callback needs both.
    const CNvString id = package->GetId();
    if (result == 0) {
        result = FinishInstall(package, folder);
    } else {
        // A failed install leaves no package behind, while a failed upgrade keeps the one that was
        // installed.
        if (status == NV_ASSET_PACKAGE_STATUS_INSTALLING)
            DeletePackage(package);
        else
            package->SetStatus(NV_ASSET_PACKAGE_STATUS_INSTALLED);
        RemoveStaging(folder);
    }
    // The result may have come from FinishInstall just above. With the record gone, later outcomes
    // of inner packages find nothing to count.
    if (type == NV_ASSET_PACKAGE_TEMPLATE && result != 0)
        m_templates.remove(uuid);
    // Inner packages are not reported one by one; the caller hears only of the template.
    if (m_callback && !inner) {
        if (status == NV_ASSET_PACKAGE_STATUS_INSTALLING)
            m_callback->OnAssetPackageInstalled(id, filePath, type, result);
        else
            m_callback->OnAssetPackageUpgraded(id, filePath, type, result);
    }
}

// ---------------------------------------------------------------------------------------------------

bool CNvAssetPackageManagerImpl::CheckConsistency(CNvString* why) const
{
    // Stores the reason of the first check that fails and ends there; `why` may be null.
    auto fail = [why](const CNvString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    int32_t typed = 0;
    for (int32_t type = 0; type < NV_ASSET_PACKAGE_TYPE_COUNT; ++type) {
        for (auto it = m_byType[type].begin(); it != m_byType[type].end(); ++it) {
            ++typed;
            if (m_all.value(it.key(), nullptr) != it.value() || it.value()->GetType() != type)
                return fail(QStringLiteral("type registry disagrees for ") + it.value()->GetId());
        }
    }
    // The loop showed that each entry by type is also in m_all, so equal counts prove that m_all
    // holds no package missing from its type map.
    if (typed != m_all.size())
        return fail(QStringLiteral("registries hold different counts"));
    int32_t installedFx = 0;
    for (CNvAssetPackage* package : m_all) {
        if (package->GetStatus() != NV_ASSET_PACKAGE_STATUS_INSTALLED)
            continue;
        const CNvString meta = package->GetInstallFolder() + QLatin1String(MetadataFileName(package->GetType()));
        if (!QFileInfo::exists(meta))
            return fail(QStringLiteral("no metadata at ") + meta);
        if (package->GetType() == NV_ASSET_PACKAGE_VIDEO_FX) {
            ++installedFx;
            std::shared_lock<std::shared_mutex> lock(m_cacheLock);
            if (!m_cache.contains(package->GetUuid()))
                return fail(QStringLiteral("resource cache misses ") + package->GetId());
        }
    }
    {
        std::shared_lock<std::shared_mutex> lock(m_cacheLock);
        // Every installed effect was found in the cache above, so an equal size rules out stale
        // entries.
        if (m_cache.size() != installedFx)
            return fail(QStringLiteral("resource cache holds packages that are not installed video fx"));
    }
    // Running work may rightly have files in these folders, so they are checked only when nothing
    // is pending. A staging folder that was never made lists as empty and passes.
    if (m_pendingInstalls == 0 && m_templates.isEmpty()) {
        if (!QDir(GetStagingRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            return fail(QStringLiteral("staging folder not empty"));
        for (int32_t type = 0; type < NV_ASSET_PACKAGE_TYPE_COUNT; ++type) {
            const QDir packages(GetTempDirectory(type) + QStringLiteral("/packages"));
            if (packages.exists() && !packages.entryList(QDir::Files | QDir::Hidden).isEmpty())
                return fail(QStringLiteral("zip copy left in ") + packages.path());
        }
    }
    return true;
}

// The second parameter only completes the factory's signature and has no effect.
CNvAssetPackageManager* NvCreateAssetPackageManager(CNvProjContext* context, bool /*flag*/)
{
    return new CNvAssetPackageManagerImpl(context);
}

void NvRegisterAssetPackageManagerFactory()
{
    // A factory that is already set stays, so calling this again changes nothing.
    if (!NvGetAssetPackageManagerFactory())
        NvSetAssetPackageManagerFactory(&NvCreateAssetPackageManager);
}
