#pragma once
// The caption fonts both caption pages offer: one map for the whole run from a font's display name
// to its font file, filled from the material service's font catalogue (the caption page) and from
// the font list file beside the program (the compound caption page). Entries are added or
// overwritten, never removed. GUI thread only.

#include <QMap>
#include <QString>

// The fonts installed on the system (fontconfig) join them: see addInstalledFonts().
//
// Font display name → font file path, in name order. "System" maps to an empty path: the
// caption's default font.
QMap<QString, QString>& captionFontMap();
// The names of captionFontMap() in the order a font box lists them: "System", the caption's
// default font, first (a box's first entry is what Reset chooses and what a caption of the default
// font shows), then the others by name.
QStringList captionFontNames();

// "<program folder>/Font/Fontinfo.json".
QString fontInfoFilePath();

// Adds "System" (empty path), then reads the font list file at `path`: a JSON array whose object
// elements with string members "packageName" and "packagePath" add those as an entry; anything
// else in it is ignored. A missing, unreadable or malformed file adds nothing more (logged).
void loadFontInfoFile(const QString& path);

// The fonts installed on the system, as fontconfig lists them: one (family name → file) pair per
// scalable family, its upright regular face of normal width where it has one, else its first face. Only a file's
// first face is taken (the caption loads the file and uses its first family).
QMap<QString, QString> installedFonts();
// Adds installedFonts() to captionFontMap(), keeping any entry already under the same name (the
// program's own list and the service's fonts are named as their authors chose).
void addInstalledFonts();

// Whether `path` names a file directly inside `folder` (after resolving "." and ".." and, where
// they exist, symbolic links): downloaded fonts must stay in the font download folder.
bool isFileDirectlyInFolder(const QString& path, const QString& folder);
