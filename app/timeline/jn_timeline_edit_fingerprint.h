#pragma once
// What a hand edit of the timeline can change, hashed: tracks with their row positions, their clips'
// places, trims and media, transition lengths, the items the clips carry and the timeline filters
// with their rows. Equal before and after a gesture means the gesture changed nothing worth an undo
// step (a drag let go where it started, a trim pulled back to its edge, a refused split).

#include <QByteArray>

class CJNTimeline;

// Empty for a null timeline.
QByteArray JNTimelineEditFingerprint(CJNTimeline* timeline);
