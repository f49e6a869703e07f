/*
 * Creates folders and looks up the platform's writable ones through Qt, with both creating
 * functions ending in MakeFolder, which logs a failure.
 */
#include "engine/foundation/nv_path.h"

#include "engine/foundation/nv_log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool MakeFolder(const CNvString& folder)
{
    // An empty path counts as present. isDir is false for a plain file of that name, so that case
    // goes on to mkpath and the error.
    if (folder.isEmpty() || QFileInfo(folder).isDir())
        return true;
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return true;
    NvError() << "Failed to make path " << folder;
    return false;
}

} // namespace

bool NvMakePath(const CNvString& folderPath) { return MakeFolder(folderPath); }

bool NvEnsureParentPath(const CNvString& filePath)
{
    // Only the search uses the converted text. Conversion swaps one character for one, so the
    // index also fits filePath: for "a/b/c.txt" it is 3 and the folder is "a/b".
    const QString normalized = QDir::fromNativeSeparators(filePath);
    const int slash = normalized.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return true; // a bare file name lives in the current folder
    if (slash == 0)
        return true; // the root
    return MakeFolder(filePath.left(slash));
}

CNvString NvGetWritableLocation(int32_t kind)
{
    QStandardPaths::StandardLocation location;
    switch (kind) {
    case NV_LOCATION_DOCUMENTS: location = QStandardPaths::DocumentsLocation; break;
    case NV_LOCATION_TEMP: location = QStandardPaths::TempLocation; break;
    case NV_LOCATION_CACHE: location = QStandardPaths::CacheLocation; break;
    case NV_LOCATION_GENERIC_CACHE: location = QStandardPaths::GenericCacheLocation; break;
    case NV_LOCATION_APP_DATA: location = QStandardPaths::AppDataLocation; break;
    default: return CNvString();
    }
    return QStandardPaths::writableLocation(location);
}
