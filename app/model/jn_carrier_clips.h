#pragma once
// Carrier clips: the transparent clips a video track holds under its stickers (clip type 1),
// captions (4) and compound captions (5), so that each item has a clip to travel with.

#include <QString>

class CJNVideoTrack;

// Re-points the clip under each sticker, caption and compound caption of the track to the
// transparent image when it is a carrier (the user's own media stays), and adds a carrier where no
// clip lies under an item. Used after a track or a whole project was read.
void JNPlaceCarrierClips(CJNVideoTrack* track, const QString& transparentImage);

class CJNTimeline;
class CJNTrackCaption;

// A modular caption that gave way to a styled one keeps the carrier of a modular caption (2), whose
// block copies it as plain text: its carrier becomes a styled caption's (4), as under a caption made
// styled from the start, so that its block, its copies and the saved project treat it as one. True
// when a carrier changed; false when the caption is modular, on no video track of the timeline, or
// its carrier already says so (or is no caption carrier).
bool JNCarryAsStyledCaption(CJNTimeline* timeline, const CJNTrackCaption* caption);
