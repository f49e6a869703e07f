// Build tool: packs a folder into an asset package file, the way packages are delivered, so the
// custom-sticker template ships as a package the editor installs like any other.
//   vantrel_package_folder <folder> <top folder name> <asset type> <package file>

#include "engine/assets/nv_asset_package_file.h"
#include "engine/foundation/nv_zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s <folder> <top folder name> <asset type> <package file>\n", argv[0]);
        return 2;
    }
    bool typeOk = false;
    const int type = args.at(3).toInt(&typeOk);
    if (!typeOk || type < 0) {
        std::fprintf(stderr, "not an asset type: %s\n", qPrintable(args.at(3)));
        return 2;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    const QString zipPath = scratch.filePath(QStringLiteral("package.zip"));
    {
        CNvZipWriter zip(zipPath);
        if (!zip.IsWritable() || !NvZipAddFolder(&zip, args.at(1), args.at(2))) {
            std::fprintf(stderr, "cannot pack %s\n", qPrintable(args.at(1)));
            return 1;
        }
        zip.Close();
        if (zip.Status() != NV_ZIP_NO_ERROR)
            return 1;
    }
    const QString out = args.at(4);
    if (!QDir().mkpath(QFileInfo(out).path()))
        return 1;
    SNvAssetPackageFileHeader header;
    header.assetType = uint32_t(type);
    if (NvWriteAssetPackageFile(zipPath, out, header) != 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
