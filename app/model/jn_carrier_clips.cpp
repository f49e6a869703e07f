#include "app/model/jn_carrier_clips.h"

#include "app/model/jn_clip.h"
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
        if (CJNClip* under = track->getClipByTime(inPoint + 1)) {
            auto* video = qobject_cast<CJNVideoClip*>(under);
            if (video && IsCarrierClipType(video->getClipType()) && video->getPath() != transparentImage)
                video->changeFilePath(transparentImage, false, true);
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
