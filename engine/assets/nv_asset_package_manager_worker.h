#pragma once
// The install worker: on its own thread it checks package files and unpacks their archives into
// private staging folders, sets up the inner installs of templates and packs template folders. It
// reads only the manager's root folders and size limit, writes only the synchronous-install slot,
// and tells the manager everything else by events delivered on the GUI thread.

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"

class CNvZipReader;

enum : uint16_t
{
    NV_ASSET_EVENT_EXTRACT = 1000,
    NV_ASSET_EVENT_GENERATE_TEMPLATE = 1001,
    NV_ASSET_EVENT_INNER_PACKAGE = 1002,
};

class CNvExtractAssetPackageEvent : public CNvReplyEvent
{
public:
    CNvExtractAssetPackageEvent(const CNvString& path, const QUuid& uuid, int32_t type,
                                const SNvTemplateInnerPackageInfo& inner, CNvWaitObject* wait)
        : CNvReplyEvent(NV_ASSET_EVENT_EXTRACT, wait), filePath(path), uuid(uuid), assetType(type), inner(inner)
    {
    }
    const CNvString filePath;
    const QUuid uuid;
    const int32_t assetType;
    const SNvTemplateInnerPackageInfo inner;
};

class CNvExtractAssetPackageCompletionEvent : public CNvEvent
{
public:
    CNvExtractAssetPackageCompletionEvent(const CNvString& path, const QUuid& uuid, int32_t type,
                                          const CNvString& folder, int32_t result,
                                          const SNvTemplateInnerPackageInfo& inner)
        : CNvEvent(NV_ASSET_EVENT_EXTRACT), filePath(path), uuid(uuid), assetType(type), extractedFolder(folder),
          result(result), inner(inner)
    {
    }
    bool IsInner() const { return inner.innerCount != -1; }
    const CNvString filePath;
    const QUuid uuid;
    const int32_t assetType;
    const CNvString extractedFolder;
    const int32_t result;
    const SNvTemplateInnerPackageInfo inner;
};

class CNvInstallTemplateInnerPackageEvent : public CNvEvent
{
public:
    CNvInstallTemplateInnerPackageEvent(const CNvString& path, int32_t type, const SNvTemplateInnerPackageInfo& inner)
        : CNvEvent(NV_ASSET_EVENT_INNER_PACKAGE), filePath(path), assetType(type), inner(inner)
    {
    }
    const CNvString filePath;
    const int32_t assetType;
    const SNvTemplateInnerPackageInfo inner;
};

class CNvGenerateTemplatePackageEvent : public CNvEvent
{
public:
    CNvGenerateTemplatePackageEvent(const CNvString& source, const CNvString& content, const CNvString& output,
                                    const CNvString& name)
        : CNvEvent(NV_ASSET_EVENT_GENERATE_TEMPLATE), sourceFolder(source), contentFolder(content),
          outputFolder(output), templateName(name)
    {
    }
    const CNvString sourceFolder;
    const CNvString contentFolder;
    const CNvString outputFolder;
    const CNvString templateName;
};

class CNvGenerateTemplatePackageCompletionEvent : public CNvEvent
{
public:
    CNvGenerateTemplatePackageCompletionEvent(const CNvString& path, int32_t result)
        : CNvEvent(NV_ASSET_EVENT_GENERATE_TEMPLATE), outputFilePath(path), result(result)
    {
    }
    const CNvString outputFilePath;
    const int32_t result;
};

class CNvAssetPackageManagerWorker : public CNvObject
{
public:
    explicit CNvAssetPackageManagerWorker(CNvAssetPackageManagerImpl* manager) : m_manager(manager) {}

    // Checks the package file and its archive, then unpacks the archive, read straight out of the
    // package file, into a new private staging folder; *folder is its "<id>" folder. 0, 6, 7, 8, 13
    // or 14.
    int32_t ExtractPackage(const CNvString& id, int32_t type, const CNvString& packagePath, CNvString* folder);
    bool InstallTemplateInnerPackages(const CNvString& file, const QUuid& uuid, const CNvString& folder);
    int32_t PostTemplateInnerPackages(const CNvString& path, int32_t type, SNvTemplateInnerPackageInfo info);

protected:
    void customEvent(CNvEvent* event) override;

private:
    void HandleExtract(CNvExtractAssetPackageEvent* event);
    void HandleGenerate(CNvGenerateTemplatePackageEvent* event);

    CNvAssetPackageManagerImpl* m_manager;
};

// Checks an archive before anything is written: a complete index, no links, no absolute or ".."
// names, and a declared total within the limit, within the zip reader's ratio to the archive's
// size and within the free space of the destination. 0, 6 (unreadable) or 7.
int32_t NvCheckPackageArchive(const CNvString& zipPath, int64_t sizeLimit, const CNvString& destination);
int32_t NvCheckPackageArchive(CNvZipReader& reader, const CNvString& name, int64_t sizeLimit,
                              const CNvString& destination);
