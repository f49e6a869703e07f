#pragma once
// Placement parameters of captions, stickers and compound captions may carry keyframes. The editor
// shows and changes them at the engine cursor: a keyed parameter is read at that time and a change
// keys that time; a parameter without keyframes keeps one static value.

#include "engine/foundation/nv_types.h"

#include <QPointF>

class CNvAppFxInstance;
class CNvProjTimeline;

// The value at `time` (µs from the effect's start) when the parameter has keyframes, else its
// static value; 0 without an instance.
double NvGetKeyedParamFloat(const CNvAppFxInstance* instance, const CNvByteArray& name, int64_t time);
// Keys `time` when the parameter has keyframes, else sets the static value. False when the
// instance refuses (unknown name, non-finite value) or there is none.
bool NvSetKeyedParamFloat(CNvAppFxInstance* instance, const CNvByteArray& name, int64_t time, double value);
// Where the engine cursor stands on the timeline (µs); 0 without a timeline or a host to ask.
int64_t NvTimelineCursorPosition(const CNvProjTimeline* timeline);

// A placement turns about its anchor and then moves by its translation, so its anchor stands at
// anchor + translation. Turning it by `degrees` (counter-clockwise, y up), respectively scaling it by
// `factor`, about `centre` moves that point with it: these give the translation afterwards. False
// for a result that is not finite.
bool NvRotateAboutPoint(const QPointF& anchor, const QPointF& translation, float degrees,
                        const QPointF& centre, QPointF* result);
bool NvScaleAboutPoint(const QPointF& anchor, const QPointF& translation, float factor, const QPointF& centre,
                       QPointF* result);
