#pragma once
// Process-wide tables shared by the editor: the asset type table (engine package type → package
// file pattern) and the two media suffix lists. Built once before main runs; never changed.

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

// Asset package type → "*.<suffix>" pattern of its package files (16 rows; no 5, 14 or 15).
const QMap<int32_t, QString>& JNAssetTypeTable();
// Image formats that may be animated ("webp", "gif").
const QStringList& JNImageSuffixList();
// Video file suffixes, compared lower-cased by the speech-caption flow.
const QStringList& JNVideoSuffixList();

// The asset type whose pattern is "*." followed by the file's suffix; 0 when none matches.
int32_t mediaTypeOfFile(const QString& filePath);
// The package file in the unpacked folder of a downloaded archive (pathWithoutSuffix of the
// archive): the folder, "/" and the first plain file matching any pattern of the table; empty
// when none matches.
QString packageFileInDownload(const QString& archivePath);
