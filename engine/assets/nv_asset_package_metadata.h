#pragma once
// What every package's metadata shares: type names and ids, the minimum engine version check, the
// supported aspect ratios with the choice of the nearest one and its file-name suffix, translation
// tables for the UI language, and the rule that a file named by a package stays inside its folder.

#include "engine/foundation/nv_types.h"

#include <QUuid>

class QJsonArray;
class QXmlStreamReader;

// The folder name of a type code, "unknown" outside 0..19.
CNvString NvAssetPackageTypeName(int32_t type);
// The type code of a folder name (exact, case-sensitive), -1 for any other text.
int32_t NvAssetPackageTypeOfName(const CNvString& name);
// A package id: the UUID as 36 upper-case characters without braces.
CNvString NvUuidToPackageId(const QUuid& uuid);

// Whether a package that needs the engine version text may be used (at most 3.0.2); a text that is
// not three numbers is accepted after a logged error.
bool NvCheckMinSdkVersion(const CNvString& text);
// "16v9|9v16" → flags; empty text → 1.
int32_t NvParseSupportedAspectRatios(const CNvString& text);
// The flag whose files a request for `requested` uses, given the package's supported flags.
int32_t NvNearestSupportedAspectRatio(int32_t supportedFlags, int32_t requested);
// The file-name suffix of a flag: empty for 16:9 and for anything not in the table.
CNvString NvAspectRatioSuffix(int32_t flag);

// Rebuild a translation table for the language (the UI language when none is given); the first
// entry of an original text wins.
void NvLoadJsonTranslations(const QJsonArray& array, CNvHash<CNvString, CNvString>* table,
                            const CNvString& language = CNvString());
// The reader stands on a "translation" start element; it is left on its end.
void NvLoadXmlTranslations(QXmlStreamReader* reader, CNvHash<CNvString, CNvString>* table,
                           const CNvString& language = CNvString());

// folder + '/' + name when that stays inside the folder (no absolute name, no ".." out of it);
// otherwise empty, with the logged error "Refused path outside package folder: ". An empty name
// gives empty.
CNvString NvPackageFilePath(const CNvString& folder, const CNvString& name);

// Package objects belong to the GUI thread, where installs replace and delete them: false, with a
// logged error naming the operation, on any other thread.
bool NvCheckPackageThread(const char* operation);

// The whole file as UTF-8 text up to a first NUL byte; empty when it cannot be read.
CNvString NvReadPackageTextFile(const CNvString& path);
