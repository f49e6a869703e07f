#pragma once
// The copies behind the edit panel host's apply-to-all slots: a clip's transform with its tagged
// filter and effect to every other video clip, a clip's audio settings to every clip of its kind,
// and a transition to every other existing transition of the main track. The host keeps what is
// around them (preview refresh, toast, undo snapshot); these write the model only.
//
// Tagged packages: a filter or effect the user applied from the material browser carries
// "TagFilter"/"TagEffect" (non-empty marks it), "TagFilterSrc"/"TagEffectSrc" (the package file) and
// "TagFilterUUid"/"TagEffectUUid" (the package id). The clip copy resolves the source's packages once,
// before touching any target: the recorded id when that package is installed, else the package file
// when it is a regular file inside the download folder (a project file is outside input and may name
// any path), installed then. A built-in material (the engine's own effect, "builtin:" path) needs no
// package: the targets get that effect with the settings the source's effect holds (its changed
// parameters, and a filter's intensity). When a kind cannot be resolved, every target keeps its fx
// of that kind.

#include <QString>

#include <cstdint>

class CJNClip;
class CJNTimeline;

enum class EJNClipApplyAll
{
    // No timeline: nothing was copied (the host still shows its toast, takes no snapshot).
    TimelineGone,
    // The source has no positioner (not a video clip): nothing was copied, nothing to report.
    NoSourcePositioner,
    // The targets were written (those without a positioner skipped).
    Copied,
};

// The folder downloaded packages are unpacked into; the clip copy installs package files from there
// only.
QString JNPackageDownloadFolder();

EJNClipApplyAll JNApplyClipBaseToAll(CJNTimeline* timeline, CJNClip* source,
                                     const QString& downloadFolder = JNPackageDownloadFolder());

// Volume and fades to every clip of the source's kind (audio clips also get speed and the voice
// effect). False when there is no timeline or source.
bool JNApplyAudioToAll(CJNTimeline* timeline, CJNClip* source);

// The host's limit for a transition between clips of these lengths (ms): whole seconds of the
// shorter one, at most 5.
int64_t JNTransitionLimitSeconds(int64_t prevDurationMs, int64_t nextDurationMs);

// The transition at `cut` of the main track to every other cut that has a transition, each one's
// duration clamped to its own cut's limit (0.1 s at least). False, having done nothing, when there
// is no timeline, no main track or no transition at `cut`.
bool JNApplyTransitionToAll(CJNTimeline* timeline, uint32_t cut);
