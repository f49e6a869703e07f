#pragma once
// Asset package files of any type for tests: a zip around a folder's files, wrapped in the package
// header as version 1 or 2. Version 2 files are segmented by a rule of their own (short segments
// of alternating kinds, empty ones among them), not the engine writer's, so the engine's reader is
// checked against an independent writer.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace vantrel::test {

// Archive entries by path inside the archive ("<id>/info.json"); a path ending in '/' is a folder.
using ArchiveEntries = QMap<QString, QByteArray>;

// A new package id: an upper-case UUID without braces.
QString NewPackageId();
// A zip archive of the entries, in memory, with symbolic link entries (name to target) after them.
QByteArray MakeZipArchive(const ArchiveEntries& entries, const QMap<QString, QString>& links = {});
// The bytes of a package file around an archive: header (magic "NVAP", version, offset 16, type)
// and the payload of that version.
QByteArray MakePackageFileBytes(const QByteArray& archive, int assetType, int formatVersion = 2);
// "<folder>/<id><suffix>" holding the package of `files` (paths inside the package folder) under the
// top folder `topFolder` (the id when empty). Returns the file path.
QString WritePackageFile(const QString& folder, const QString& id, int assetType, const ArchiveEntries& files,
                         int formatVersion = 2, const QString& suffix = QString(),
                         const QString& topFolder = QString());
// An info.json body: uuid, version, minSdkVersion "1.0.0", supportedAspectRatio and extra keys.
QByteArray MakeInfoJson(const QString& id, int version = 1, const QJsonObject& extra = QJsonObject(),
                        const QString& aspectRatios = QString());
// The metadata file a type reads, with the given id and version ("info.xml" for caption styles,
// "theme.xml" for themes, "info.json" otherwise), and for types that need more (a compound caption's
// captions) what makes it valid.
ArchiveEntries MakeMinimalPackageFiles(int assetType, const QString& id, int version = 1);
// "<folder>/<id>.captionstyle": a caption style package whose look is red text 72 high, with a
// 4-wide outline when `outlined`. Returns the file path.
QString WriteRedCaptionStylePackage(const QString& folder, const QString& id, bool outlined = true);

} // namespace vantrel::test
