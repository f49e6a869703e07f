#pragma once
// How a material reaches the project, whatever it came from. A material's path, as the browser
// hands it on (SJNAssetItemInfo::filePath), is either a package file (installed through the engine
// manager, which answers a package id) or "builtin:<engine effect name>" for an effect or transition
// the engine has built in (the built-in catalogue's materials). Installing a built-in path answers
// the path itself, and the model's "packaged" operations (a clip's effect, a timeline effect, a
// transition) take such an id and make the built-in effect: every road a package takes (preview,
// drop, add, paste, apply to all) serves built-in materials unchanged.
//
// A built-in path may carry settings after a '?', as a URL query of parameter names and values
// ("builtin:Tint?Temperature=0.6"): the catalogue's materials that show nothing at the effect's
// defaults come with the setting that makes them visible. The packaged operations write them into
// the new effect (`CJNFilter::setParamsFromText`), so the draft keeps them as the effect's values.

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

// Whether the path or id names a built-in effect or transition: "builtin:" and a name ("builtin:"
// alone, or with settings and no name, names nothing).
bool JNIsBuiltinMaterial(const QString& pathOrId);
// The engine effect name of a built-in path (without its settings); empty for anything else.
QString JNBuiltinMaterialName(const QString& pathOrId);
// The settings a built-in path carries, in their order (name, value as text); empty for anything else.
QList<QPair<QString, QString>> JNBuiltinMaterialParams(const QString& pathOrId);
// The path of the engine's built-in effect or transition `name`, with the settings when given.
QString JNBuiltinMaterialPath(const QString& name, const QList<QPair<QString, QString>>& params = {});

// What a material's path or id makes in the project, decided in one place for every operation that
// takes one (a clip's effect, a timeline effect, a transition, a package install).
struct SJNMaterialRef
{
    // The engine's built-in effect or transition name; for a package, the id or file path as given
    // (empty for an empty one: the engine reads an empty transition id as "no transition").
    QString effect;
    // The settings a built-in path carries, in their order; always empty for a package.
    QList<QPair<QString, QString>> params;
    // Made from an installed package (`effect` is its id) rather than by the engine's built-in effect.
    bool packaged = true;
};
SJNMaterialRef JNResolveMaterial(const QString& pathOrId);

// Whether the path names a package embedded in the program (the built-in catalogue's packages,
// ":/catalogue/packages/<file>"): at hand like a built-in one, but installed as a package.
bool JNIsEmbeddedMaterial(const QString& path);
// A package file the engine can read for `path`. An embedded package is copied, under its own fixed
// name, into the writable cache folder (once; a copy that differs is written again), because the
// engine's installer reads real files. Any other path is answered unchanged; empty (logged) when an
// embedded package cannot be read or copied.
QString JNMaterialPackageFile(const QString& path);

// Caption materials come as two kinds of package: a caption style (".captionstyle", the whole look
// of a styled caption, installed as type 2) and a caption renderer (word art, type 9) that dresses
// any caption. The kind is told by the package file's ending, as the installer tells it.
bool JNIsCaptionStylePackage(const QString& packagePath);
// The package type a caption material's package file installs as: 2 or 9.
int32_t JNCaptionMaterialPackageType(const QString& packagePath);

// A new transition's length before it is fitted to its clips (µs): what a transition tile offers.
constexpr int64_t kJNTransitionLength = 1000000;
// The length a new transition gets at a cut between clips of these lengths (µs): one second,
// shortened to half the shorter clip so it never covers more than either side can give.
int64_t JNDefaultTransitionLength(int64_t before, int64_t after);
// The same for a transition that asks for its own length (a dropped tile's): `wanted` (one second
// when not positive), shortened to half the shorter clip.
int64_t JNFittedTransitionLength(int64_t wanted, int64_t before, int64_t after);
