/*
 * Keeps the transparent clips under a video track's stickers and captions in step with those
 * items. One function walks the items of a track and re-points or adds a clip for each; the other
 * finds the track that holds a caption and turns its carrier from type 2 into type 4. Both tell
 * carriers from the user's own media by the clip type.
 */
#include "app/model/jn_carrier_clips.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"

namespace {

bool IsCarrierClipType(int32_t type)
{
    return type == 1 || type == 2 || type == 4 || type == 5;
}

} // namespace

void JNPlaceCarrierClips(CJNVideoTrack* track, const QString& transparentImage)
{
    const auto carry = [&](int64_t inPoint, int64_t duration, int32_t clipType) {
        // One microsecond past the start looks inside the item, not at its edge, where a
        // neighbouring clip may end.
        if (CJNClip* under = track->getClipByTime(inPoint + 1)) {
            auto* video = qobject_cast<CJNVideoClip*>(under);
            if (video && IsCarrierClipType(video->getClipType()) && video->getPath() != transparentImage)
                video->changeFilePath(transparentImage, false, true);
            // A clip found here, carrier or user media, already lies under the item, so no second
            // one is added.
            return;
        }
        if (auto* added = qobject_cast<CJNVideoClip*>(track->addClip(transparentImage, inPoint, 0, duration)))
            added->setClipType(clipType);
    };
    for (CJNTrackSticker* item = track->firstSticker(); item; item = track->nextSticker(item))
        carry(item->getInPoint(), item->getDuration(), 1);
    for (CJNTrackCaption* item = track->firstCaption(); item; item = track->nextCaption(item))
        carry(item->getInPoint(), item->getDuration(), 4);
    for (CJNTrackCompoundCaption* item = track->firstCompoundCaption(); item;
         item = track->nextCompoundCaption(item))
        carry(item->getInPoint(), item->getDuration(), 5);
}

bool JNCarryAsStyledCaption(CJNTimeline* timeline, const CJNTrackCaption* caption)
{
    if (!timeline || !caption || caption->isModular())
        return false;
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(i));
        if (!track)
            continue;
        bool holds = false;
        // The caption is matched by pointer, and the search ends at the track that holds it.
        for (CJNTrackCaption* item = track->firstCaption(); item && !holds; item = track->nextCaption(item))
            holds = item == caption;
        if (!holds)
            continue;
        auto* carrier = qobject_cast<CJNVideoClip*>(track->getClipByTime(caption->getInPoint()));
        // Type 4 fails this test too, so repeating the call changes nothing and returns false.
        if (!carrier || carrier->getClipType() != 2)
            return false;
        carrier->setClipType(4);
        return true;
    }
    return false;
}
