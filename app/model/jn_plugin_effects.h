#pragma once
// The video effects of the plug-ins the engine loaded, as the material pages list them: only
// filters (a plug-in transition is not an effect for a clip) that the project context registered,
// so every one listed can be made on a clip. Empty when no engine runs or no plug-in loaded.
// GUI thread only.

#include <QList>
#include <QString>

struct SJNPluginEffect
{
    QString identifier; // the plug-in's identifier; its effect is "plugin:<identifier>"
    QString name;       // the plug-in's own label, or its identifier when it gives none
    QString fileStamp;  // its bundle file's size and time as loaded: changes when the file is rebuilt
};

QList<SJNPluginEffect> JNLoadedPluginEffects();
