#pragma once
// The file pickers the windows share: one or several media files to open, a folder to export to.
// Each answers empty when the user cancels.

#include <QString>
#include <QStringList>

QString getOpenMediaFile(const QString& filter, const QString& startFolder);
QStringList getOpenMediaFiles(const QString& filter, const QString& startFolder);
QString getExportFolder(const QString& startFolder);
