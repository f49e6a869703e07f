#pragma once
// How the timeline editor installs the package of a material it adds (effects, filters,
// transitions, caption styles and renderers, stickers, compound captions). By default it asks the
// engine manager; the asset package installer, and tests with fake packages, register their own
// answer here. GUI thread only.

#include <QString>

#include <cstdint>
#include <functional>

// The package id of an installed (or already installed) package; empty when it cannot be installed.
using JNTimelinePackageInstaller = std::function<QString(const QString& packageFilePath, int32_t assetType)>;

// Registers the installer the timeline uses; an empty function restores the engine manager's.
void JNSetTimelinePackageInstaller(JNTimelinePackageInstaller installer);
// Installs through the registered installer (or the engine manager); empty for an empty path.
QString JNInstallTimelinePackage(const QString& packageFilePath, int32_t assetType);
