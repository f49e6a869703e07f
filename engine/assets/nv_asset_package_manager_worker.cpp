/*
 * Unpacks asset packages into staging folders and packs template packages, answering requests that
 * arrive as events. An extract request passes from the event dispatch through payload opening,
 * archive checks and unpacking, and its outcome goes back either through the manager's synchronous
 * slot or as a posted completion event. An asynchronously extracted template takes one more step:
 * its inner package files are counted against its info file, then handed to the manager as install
 * events. Result 0 means success. The other codes travel unchanged from the checks to the manager,
 * and a failed extraction removes the staging folder it made.
 */
#include "engine/assets/nv_asset_package_manager_worker.h"

#include "engine/assets/nv_asset_package_file.h"
#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/assets/nv_private_folder.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/statvfs.h>

namespace {

// Refuses names that could resolve outside the folder they are joined to: rooted ones, ones with a
// colon as second character such as "C:x", and ones with a ".." component. Both separators count,
// so "a\..\b" is refused, while "a..b" passes because only a whole component is compared.
bool IsUnsafeEntryName(const CNvString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() >= 2 && name[1] == QLatin1Char(':')))
        return true;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// Stops at one character, so the root path "/" stays as it is instead of becoming empty.
CNvString WithoutTrailingSeparator(CNvString path)
{
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

} // namespace

// Judges the archive by its index alone, before anything is written. It gives 6 when the archive
// cannot be read properly and 7 when it is readable but its contents are refused. The destination
// has to exist already, because its file system is asked for free space.
int32_t NvCheckPackageArchive(CNvZipReader& reader, const CNvString& name, int64_t sizeLimit,
                              const CNvString& destination)
{
    if (!reader.IsReadable()) {
        NvError() << "zip file is not readable:" << name;
        return 6;
    }
    const CNvList<SNvZipEntryInfo> entries = reader.FileInfoList();
    // Asked after the listing, so that an error met while reading the index is caught as well.
    if (reader.Status() != NV_ZIP_NO_ERROR) {
        NvError() << "Failed to decompress:" << name;
        return 6;
    }
    if (!reader.IsIndexComplete()) {
        NvError() << "Refused package archive " << name << ": its index is damaged or not supported";
        return 6;
    }
    // The same rule the reader's extraction applies, checked here so nothing is staged first.
    if (!reader.CheckUnpackedSize()) {
        NvError() << "Refused package archive " << name << ": it would unpack to far more than its size";
        return 7;
    }
    int64_t total = 0;
    for (const SNvZipEntryInfo& entry : entries) {
        if (entry.isSymLink) {
            NvError() << "Refused package archive " << name << ": link entry " << entry.path;
            return 7;
        }
        if (entry.escapesDestination || IsUnsafeEntryName(entry.path)) {
            NvError() << "Refused package archive " << name << ": unsafe entry name " << entry.path;
            return 7;
        }
        // The sum is tested by subtraction so that it cannot overflow, and the second test keeps
        // that difference from going negative. With a limit of 1000 and a total of 700, an entry
        // of 300 passes (700 > 700 is false) and one of 301 is refused (700 > 699).
        if (entry.size < 0 || entry.size > sizeLimit || total > sizeLimit - entry.size) {
            NvError() << "Refused package archive " << name << ": its entries declare more than " << sizeLimit
                      << " bytes";
            return 7;
        }
        total += entry.size;
    }
    struct statvfs storage;
    // Free blocks times block size gives the bytes an unprivileged process may still use. If the
    // query itself fails, the space test is skipped and the archive is accepted.
    if (::statvfs(QFile::encodeName(destination).constData(), &storage) == 0 &&
        total > int64_t(storage.f_bavail) * int64_t(storage.f_frsize)) {
        NvError() << "Refused package archive " << name << ": " << total << " bytes do not fit in " << destination;
        return 7;
    }
    return 0;
}

int32_t NvCheckPackageArchive(const CNvString& zipPath, int64_t sizeLimit, const CNvString& destination)
{
    if (!QFileInfo::exists(zipPath)) {
        NvError() << "zip file doesn't exist:" << zipPath;
        return 6;
    }
    CNvZipReader reader(zipPath);
    return NvCheckPackageArchive(reader, zipPath, sizeLimit, destination);
}

// Sets the folder only on success; on any other result the caller's string is left alone. After
// success the staging folder stays on disk, since the manager still has to take the package out of
// it.
int32_t CNvAssetPackageManagerWorker::ExtractPackage(const CNvString& id, int32_t type, const CNvString& packagePath,
                                                     CNvString* folder)
{
    // The archive is read straight out of the package file, restored as it is read: no copy of it
    // is made anywhere, in the shared temporary folder least of all.
    auto* payload = new CNvAssetPackagePayloadDevice(packagePath);
    const int32_t opened = payload->OpenPayload(type);
    if (opened != 0) {
        // No reader owns the device yet, so it is deleted by hand here. From the reader's
        // construction on, an early return releases both.
        delete payload;
        return opened;
    }
    CNvZipReader reader(payload); // owns the device
    // The root is made before the archive check, which measures free space on it.
    const CNvString stagingRoot = m_manager->GetStagingRoot();
    if (!NvMakePrivateFolder(stagingRoot, 1))
        return 13;
    const int32_t checked = NvCheckPackageArchive(reader, packagePath, m_manager->GetInstallSizeLimit(), stagingRoot);
    if (checked != 0)
        return checked;
    // Each install unpacks into a folder of its own: two installs of one id, even from two
    // processes, never share files.
    const CNvString staging = NvMakeUniqueFolder(stagingRoot, NvAssetPackageTypeName(type) + QLatin1Char('-') + id +
                                                                  QLatin1Char('-'));
    if (staging.isEmpty())
        return 13;
    if (!reader.ExtractAll(staging)) {
        NvError() << "Failed to extract " << packagePath << " to " << staging;
        QDir(staging).removeRecursively();
        return 6;
    }
    reader.Close();
    // The archive must hold a top-level folder named after the package id. That inner folder is
    // what gets returned, one level below the unique staging folder.
    const CNvString extracted = staging + QLatin1Char('/') + id;
    const QFileInfo info(extracted);
    // The link test is needed besides isDir(), which follows links and would accept one that
    // points to a directory.
    if (!info.isDir() || info.isSymLink()) {
        NvError() << "Failed to find directory " << extracted;
        QDir(staging).removeRecursively();
        return 7;
    }
    *folder = extracted;
    return 0;
}

void CNvAssetPackageManagerWorker::customEvent(CNvEvent* event)
{
    if (event->type() == NV_ASSET_EVENT_EXTRACT)
        HandleExtract(static_cast<CNvExtractAssetPackageEvent*>(event));
    else if (event->type() == NV_ASSET_EVENT_GENERATE_TEMPLATE)
        HandleGenerate(static_cast<CNvGenerateTemplatePackageEvent*>(event));
}

// Reports each request in one of two ways: a waiting sender gets the result through the manager's
// slot, others get a posted event. A template that unpacked well is passed on to the inner package
// step, which does its own reporting unless it returns false.
void CNvAssetPackageManagerWorker::HandleExtract(CNvExtractAssetPackageEvent* event)
{
    // An innerCount of -1, the struct's default, marks a request that does not come from a
    // template.
    const bool inner = event->inner.innerCount != -1;
    const CNvString id = NvUuidToPackageId(event->uuid);
    CNvString folder;
    const int32_t result = ExtractPackage(id, event->assetType, event->filePath, &folder);
    if (event->HasWaitObject()) {
        // The result must be stored before the reply, which releases the waiting sender to read
        // it.
        m_manager->SetSyncResult(folder, result);
        event->Reply();
        return;
    }
    if (event->assetType != NV_ASSET_PACKAGE_TEMPLATE || result != 0) {
        if (inner && result != 0)
            NvError() << "template inner asset is error: " << event->filePath;
        m_manager->postEvent(new CNvExtractAssetPackageCompletionEvent(event->filePath, event->uuid, event->assetType,
                                                                       folder, result, event->inner));
        return;
    }
    if (!InstallTemplateInnerPackages(event->filePath, event->uuid, folder))
        m_manager->postEvent(new CNvExtractAssetPackageCompletionEvent(
            event->filePath, event->uuid, NV_ASSET_PACKAGE_TEMPLATE, folder, 7, SNvTemplateInnerPackageInfo()));
}

// Returns true once it has posted something: a completion for a template without inner packages,
// or the inner install events. Every false return comes before the first post, so the caller can
// report the failure without a second outcome for the same template.
bool CNvAssetPackageManagerWorker::InstallTemplateInnerPackages(const CNvString& file, const QUuid& uuid,
                                                                const CNvString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    const CNvString infoPath = folder + QStringLiteral("/info.json");
    if (!QFileInfo::exists(infoPath)) {
        NvError() << "template info file missed";
        return false;
    }
    QFile infoFile(infoPath);
    if (!infoFile.open(QIODevice::ReadOnly)) {
        NvWarning() << "Failed to open template info file " << infoPath;
        return false;
    }
    // Malformed JSON, a missing key or a value that is not a number all give 0, which is then
    // handled as a template without inner packages.
    const int32_t count =
        QJsonDocument::fromJson(infoFile.readAll()).object().value(QStringLiteral("innerAssetTotalCount")).toInt(0);
    infoFile.close();
    if (count <= 0) {
        m_manager->postEvent(new CNvExtractAssetPackageCompletionEvent(file, uuid, NV_ASSET_PACKAGE_TEMPLATE, folder, 0,
                                                                       SNvTemplateInnerPackageInfo()));
        return true;
    }
    SNvTemplateInnerPackageInfo info;
    info.innerCount = count;
    info.templateUuid = uuid;
    info.templateFolder = folder;
    info.templateFile = file;
    // First count what would be posted: a mismatch fails the template before any inner install starts.
    static const int32_t kInnerTypes[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18};
    const QFileInfoList folders =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QList<QPair<CNvString, int32_t>> typed;
    int32_t found = 0;
    for (const QFileInfo& sub : folders) {
        const int32_t type = NvAssetPackageTypeOfName(sub.fileName());
        // A folder of unknown or disallowed type is skipped and its files stay uncounted. If the
        // info file declares 5 and 2 of them lie in such a folder, found ends at 3 and the whole
        // template fails below.
        if (type < 0 || !std::count(std::begin(kInnerTypes), std::end(kInnerTypes), type)) {
            NvError() << "invalid template inner asset type";
            continue;
        }
        typed.append({WithoutTrailingSeparator(sub.absoluteFilePath()), type});
        // Uses the same filter as the posting step, files without links, so that the number
        // checked is the number posted.
        found += QDir(sub.absoluteFilePath()).entryList(QDir::Files | QDir::NoSymLinks).size();
    }
    if (found != count) {
        NvError() << "template inner asset count is mismatched";
        return false;
    }
    int32_t running = 0;
    for (const auto& entry : typed) {
        // Indexes run on across folders: with 2 files in the first and 3 in the second, the first
        // gets 0 and 1, the second 2 to 4.
        info.innerIndex = running;
        running = PostTemplateInnerPackages(entry.first, entry.second, info);
    }
    return true;
}

// Starts numbering at info.innerIndex and returns the next free index for the following folder.
// The info is taken by value, so the caller's copy does not change.
int32_t CNvAssetPackageManagerWorker::PostTemplateInnerPackages(const CNvString& path, int32_t type,
                                                                SNvTemplateInnerPackageInfo info)
{
    int32_t running = info.innerIndex;
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        const CNvString filePath = WithoutTrailingSeparator(file.absoluteFilePath());
        if (filePath.isEmpty())
            continue;
        info.innerIndex = running;
        m_manager->postEvent(new CNvInstallTemplateInnerPackageEvent(filePath, type, info));
        ++running;
    }
    return running;
}

// Gathers the source files into the content folder, zips that folder, and wraps the zip in a
// package file with a header. Source files are moved, not copied. An empty source folder name
// skips the gathering and packs the content folder as it stands.
void CNvAssetPackageManagerWorker::HandleGenerate(CNvGenerateTemplatePackageEvent* event)
{
    if (!event->sourceFolder.isEmpty()) {
        const QFileInfoList entries = QDir(event->sourceFolder)
                                          .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isFile()) {
                QFile::rename(entry.absoluteFilePath(), event->contentFolder + QLatin1Char('/') + entry.fileName());
                continue;
            }
            // Only the part before the first dot names the target, so files from "fx.1" and "fx.2"
            // both go to "fx". Just the files directly inside each folder are moved.
            const CNvString target = event->contentFolder + QLatin1Char('/') + entry.fileName().section(QLatin1Char('.'), 0, 0);
            QDir().mkpath(target);
            for (const QFileInfo& file : QDir(entry.absoluteFilePath()).entryInfoList(QDir::Files, QDir::Name))
                QFile::rename(file.absoluteFilePath(), target + QLatin1Char('/') + file.fileName());
        }
    }
    // A working folder for the intermediate zip, removed again below whether or not the packing
    // worked.
    const CNvString holder = m_manager->GetInstallDirectory(NV_ASSET_PACKAGE_TEMPLATE) + QLatin1Char('/') +
                             event->templateName;
    const CNvString zipPath = holder + QLatin1Char('/') + event->templateName + QStringLiteral(".zip");
    QDir().mkpath(holder);
    {
        CNvZipWriter writer(zipPath);
        NvZipAddFolder(&writer, event->contentFolder, event->templateName);
        // The archive has to be finished before NvWriteAssetPackageFile reads it from disk.
        writer.Close();
    }
    const CNvString output = event->outputFolder + QLatin1Char('/') + event->templateName + QStringLiteral(".template");
    SNvAssetPackageFileHeader header;
    header.version = 2;
    header.assetType = NV_ASSET_PACKAGE_TEMPLATE;
    const int32_t result = NvWriteAssetPackageFile(zipPath, output, header);
    if (!QDir(holder).removeRecursively())
        NvError() << "Failed to remove asset package directory";
    if (result != 0)
        NvError() << "failed to pack template";
    // Posted on failure too, with the output path filled in, so a receiver must go by the result
    // and not by the path.
    m_manager->postEvent(new CNvGenerateTemplatePackageCompletionEvent(output, result));
}
