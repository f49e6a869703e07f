/*
 * Writes the timeline's editable values into one byte buffer in a fixed order and returns its
 * SHA-1 hash. Video tracks come first with their carried items and transitions, then audio tracks,
 * then timeline filters. Only the values added here count: a change to a caption's text, for
 * example, leaves the result equal.
 */
#include "app/timeline/jn_timeline_edit_fingerprint.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"

#include <QCryptographicHash>
#include <QVector>

QByteArray JNTimelineEditFingerprint(CJNTimeline* timeline)
{
    if (!timeline)
        return QByteArray();
    QByteArray data;
    // Each number goes in as its eight raw bytes, in the machine's own byte order.
    auto add = [&data](qint64 v) { data.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto addTrack = [&](CJNTrack* track) {
        if (!track) {
            add(-1);
            return;
        }
        add(track->uiIndex);
        const int count = track->clipCount();
        // The count goes in before the clips, so a null clip skipped below still shows in the
        // hash.
        add(count);
        for (int i = 0; i < count; ++i) {
            CJNClip* clip = track->getClipByIndex(i);
            if (!clip)
                continue;
            add(clip->getInPoint());
            add(clip->getOutPoint());
            add(clip->getTrimIn());
            add(clip->getTrimOut());
            data.append(clip->getPath().toUtf8());
        }
    };
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(i));
        addTrack(track);
        if (!track)
            continue;
        for (const auto& caption : track->getCaptions()) {
            add(caption->getInPoint());
            add(caption->getDuration());
        }
        for (const auto& sticker : track->getStickers()) {
            add(sticker->getInPoint());
            add(sticker->getDuration());
        }
        for (const auto& compound : track->getCompoundCaptions()) {
            add(compound->getInPoint());
            add(compound->getDuration());
        }
        // Cuts lie between neighbouring clips: three clips give cuts 0 and 1, and one clip gives
        // none. A cut without a transition adds -1, which keeps it apart from a transition of
        // length 0.
        for (int cut = 0; cut + 1 < track->clipCount(); ++cut) {
            CJNTransition* transition = track->getTransitionByIndex(cut);
            add(transition ? transition->getDuration() : -1);
        }
    }
    // The markers -2 and -3 separate the sections, so values at the end of one are not read as the
    // start of the next.
    add(-2);
    for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
        addTrack(timeline->getAudioTrackByIndex(uint32_t(i)));
    add(-3);
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    for (CJNTimelineFilter* filter : filters) {
        add(filter->getInPoint());
        add(filter->getDuration());
        add(filter->uiIndex);
    }
    // A SHA-1 digest has 20 bytes even for a timeline without tracks, so an empty result can only
    // mean a null timeline.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}
