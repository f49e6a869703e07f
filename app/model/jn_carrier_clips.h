#pragma once
// Carrier clips: the transparent clips a video track holds under its stickers (clip type 1),
// captions (4) and compound captions (5), so that each item has a clip to travel with.

#include <QString>

class CJNVideoTrack;

// Re-points the clip under each sticker, caption and compound caption of the track to the
// transparent image when it is a carrier (the user's own media stays), and adds a carrier where no
// clip lies under an item. Used after a track or a whole project was read.
void JNPlaceCarrierClips(CJNVideoTrack* track, const QString& transparentImage);
