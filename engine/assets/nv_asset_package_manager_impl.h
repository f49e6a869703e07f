#pragma once
// The engine's registry of asset packages: the project context's manager. It finds installed
// packages by scanning the install folders on first use, looks them up by type and id, keeps the
// resource cache that render threads read, and installs package files through its worker thread
// ("Asset Package Worker"), which copies and unpacks them into a private staging folder on the
// install root's file system. The registries belong to the GUI thread, where the worker's results
// arrive as events; only the resource cache is shared, under its read-write lock.

#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"

#include <QHash>
#include <QUuid>

#include <atomic>
#include <shared_mutex>

class CNvAssetPackageManagerWorker;

class INvAssetPackageManagerCallback
{
public:
    virtual void OnAssetPackageInstalled(const CNvString& packageId, const CNvString& packageFilePath,
                                         int32_t assetType, int32_t result) = 0;
    virtual void OnAssetPackageUpgraded(const CNvString& packageId, const CNvString& packageFilePath,
                                        int32_t assetType, int32_t result) = 0;

protected:
    ~INvAssetPackageManagerCallback() = default;
};

class INvTemplatePackageCallback
{
public:
    virtual void OnTemplatePackageGenerated(const CNvString& outputFilePath, int32_t result) = 0;

protected:
    ~INvTemplatePackageCallback() = default;
};

// Carried by the install requests of a template's inner packages.
struct SNvTemplateInnerPackageInfo
{
    int32_t innerCount = -1;
    int32_t innerIndex = -1;
    QUuid templateUuid;
    CNvString templateFolder;
    CNvString templateFile;
};

// A video fx package's effect kind and its description file for each of the eleven aspect-ratio
// flags (1 << i at index i), ready for render threads.
struct SNvPackageResourceEntry
{
    CNvString effectKind;
    CNvString paths[11];
};

// Default upper bound of the bytes an archive may declare: larger ones are refused before writing.
constexpr int64_t kNvDefaultPackageSizeLimit = int64_t(1) << 30;

class CNvAssetPackageManagerImpl : public CNvAssetPackageManager,
                                   public INvAppFxPackageLookup,
                                   public CNvPlatformEventHandler
{
public:
    explicit CNvAssetPackageManagerImpl(CNvProjContext* context);
    ~CNvAssetPackageManagerImpl() override;

    CNvProjContext* GetProjContext() const { return m_context; }
    CNvString GetInstallRoot() const override { return m_installRoot; }
    CNvString GetTempRoot() const { return m_tempRoot; }
    // Where installs unpack: a private folder beside the install folders.
    CNvString GetStagingRoot() const;
    CNvString GetInstallDirectory(int32_t type) const;
    CNvString GetTempDirectory(int32_t type) const;

    // ---- installation (GUI thread)
    int32_t InstallAssetPackage(const CNvString& packageFilePath, int32_t assetType, bool synchronous,
                                CNvString* packageId) override;
    int32_t InstallAssetPackage(const CNvString& packageFilePath, int32_t assetType, bool synchronous,
                                CNvString* packageId, const SNvTemplateInnerPackageInfo* inner);
    int32_t UpgradeAssetPackage(const CNvString& packageFilePath, int32_t assetType, bool synchronous,
                                CNvString* packageId) override;
    bool EnsureWorker();
    void SetCallback(INvAssetPackageManagerCallback* callback) { m_callback = callback; }
    void SetTemplateCallback(INvTemplatePackageCallback* callback) { m_templateCallback = callback; }
    // The most bytes an archive may declare for its entries (any thread).
    void SetInstallSizeLimit(int64_t bytes) { m_sizeLimit.store(bytes); }
    int64_t GetInstallSizeLimit() const { return m_sizeLimit.load(); }
    // Asks the worker to pack a folder into a template package file; the result comes to the template
    // callback.
    bool GenerateTemplatePackage(const CNvString& sourceFolder, const CNvString& contentFolder,
                                 const CNvString& outputFolder, const CNvString& templateName);

    int32_t FinishInstall(CNvAssetPackage* package, const CNvString& extractedFolder);
    int32_t MoveInstalledPackage(CNvAssetPackage* package, const CNvString& extractedFolder);
    int32_t MoveUpgradedPackage(CNvAssetPackage* package, const CNvString& extractedFolder);

    // ---- registry (GUI thread)
    CNvAssetPackage* GetAssetPackageByUuid(const QUuid& uuid, int32_t type, int32_t* error = nullptr);
    CNvAssetPackage* FindPackage(const QUuid& uuid) const { return m_all.value(uuid, nullptr); }
    bool RegisterPackage(CNvAssetPackage* package);
    void UnregisterPackage(CNvAssetPackage* package);
    void LoadInstalledPackages(int32_t type);
    void RegisterInstalledDirectory(const CNvString& path, int32_t type);
    static CNvString GetPackageIdFromPath(const CNvString& path);
    CNvAssetPackage* CreateAssetPackageByType(int32_t type, int32_t status, const QUuid& uuid, const CNvString& id);
    // Every registered package, for checks.
    QList<CNvAssetPackage*> Packages() const { return m_all.values(); }
    int32_t PackageCount(int32_t type) const;

    CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const override;
    CNvVideoTransitionAssetPackage* GetVideoTransitionAssetPackage(const CNvString& id) const override;
    CNvCaptionStyleAssetPackage* GetCaptionStyleAssetPackage(const CNvString& id) const override;
    CNvAnimatedStickerAssetPackage* GetAnimatedStickerAssetPackage(const CNvString& id) const override;
    CNvThemeAssetPackage* GetThemeAssetPackage(const CNvString& id) const override;
    CNvCaptureSceneAssetPackage* GetCaptureSceneAssetPackage(const CNvString& id) const override;
    CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const override;
    CNvCaptionContextAssetPackage* GetCaptionContextAssetPackage(const CNvString& id) const override;
    CNvCaptionRendererAssetPackage* GetCaptionRendererAssetPackage(const CNvString& id) const override;
    CNvCaptionAnimationAssetPackage* GetCaptionAnimationAssetPackage(const CNvString& id) const override;
    CNvCaptionInOutAnimationAssetPackage* GetCaptionInAnimationAssetPackage(const CNvString& id) const override;
    CNvCaptionInOutAnimationAssetPackage* GetCaptionOutAnimationAssetPackage(const CNvString& id) const override;
    CNvAnimatedStickerAnimationAssetPackage* GetAnimatedStickerAnimationAssetPackage(const CNvString& id) const override;
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerInAnimationAssetPackage(const CNvString& id) const override;
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerOutAnimationAssetPackage(const CNvString& id) const override;

    // ---- resource cache (any thread)
    void UpdateResourceCache(CNvAssetPackage* package);
    bool LookupPackageResource(const CNvString& packageId, int32_t aspectRatioFlag, CNvString* resourcePath,
                               CNvString* effectKind) override;

    // The manager's invariant, for tests: the registries agree, every installed package's folder
    // holds its metadata, the cache holds exactly the installed video fx packages, and no staging
    // folder or zip copy is left once no install is running. False with the reason.
    bool CheckConsistency(CNvString* why) const;

    // Worker side: the synchronous-install slot.
    void SetSyncResult(const CNvString& folder, int32_t result)
    {
        m_syncFolder = folder;
        m_syncResult = result;
    }

protected:
    void event(CNvEvent* event) override;

private:
    struct STemplateProgress
    {
        int32_t remaining = 0;
        CNvString templateFile;
        CNvString templateFolder;
    };

    template <typename T> T* TypedPackage(const CNvString& id, int32_t type) const;
    void HandleCompletion(const CNvString& filePath, const QUuid& uuid, int32_t type, const CNvString& folder,
                          int32_t result, bool inner);
    void CountInnerOutcome(const SNvTemplateInnerPackageInfo& inner);
    void DeletePackage(CNvAssetPackage* package);
    void RemoveStaging(const CNvString& extractedFolder) const;

    CNvProjContext* m_context;
    CNvString m_installRoot;
    CNvString m_tempRoot;
    INvAssetPackageManagerCallback* m_callback = nullptr;
    INvTemplatePackageCallback* m_templateCallback = nullptr;
    CNvWorkerThreadHolder<CNvAssetPackageManagerWorker> m_worker; // the "Asset Package Worker" thread
    QHash<QUuid, CNvAssetPackage*> m_all;
    QHash<QUuid, CNvAssetPackage*> m_byType[NV_ASSET_PACKAGE_TYPE_COUNT];
    bool m_scanned[NV_ASSET_PACKAGE_TYPE_COUNT] = {};
    CNvString m_syncFolder;
    int32_t m_syncResult = 0;
    QHash<QUuid, STemplateProgress> m_templates;
    int32_t m_pendingInstalls = 0;
    std::atomic<int64_t> m_sizeLimit{kNvDefaultPackageSizeLimit};
    // std::shared_mutex rather than QReadWriteLock: the same semantics, and the thread checker sees
    // into it.
    mutable std::shared_mutex m_cacheLock;
    QHash<QUuid, SNvPackageResourceEntry> m_cache;
};

// The project context's manager factory of this layer; registered by the streaming context.
CNvAssetPackageManager* NvCreateAssetPackageManager(CNvProjContext* context, bool flag);
// Registers it unless a factory is already set (tests install their own first).
void NvRegisterAssetPackageManagerFactory();
