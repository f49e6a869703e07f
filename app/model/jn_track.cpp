/*
 * Keeps the application's wrapper objects in step with one engine track and the clips,
 * transitions, stickers and captions on it. An edit goes to the engine first, and the wrapper
 * lists follow once the engine has agreed. An append, or a placement that adds exactly one clip,
 * puts one new wrapper in the list, while inserts, moves and removals end in rebuild(), which
 * writes the track as XML and reads it back into fresh wrappers. Stickers and captions stay out of
 * that round trip: the engine is asked for an item and its wrapper is then found by engine
 * pointer. While no engine track is attached, clip edits return null, false or an empty list.
 */
#include "app/model/jn_track.h"
#include "app/model/jn_material_path.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_project_xml_names.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// The engine item a track-item wrapper stands for, without keeping a reference: only compared.
template <typename Item, typename Wrapper> Item* EngineItemOf(Wrapper* wrapper)
{
    // A null wrapper gives null, so callers can pass on an unset pointer without a check of their
    // own.
    if (!wrapper)
        return nullptr;
    // Starts as null, so a wrapper that leaves the out pointer untouched is reported as having no
    // engine item.
    Item* item = nullptr;
    wrapper->getEngineObject(&item);
    // Takes over the reference the getter handed out and drops it on return. The caller therefore
    // gets a pointer it does not own, valid only as long as something else holds the item.
    const CNvComPtr<Item> held = CNvComPtr<Item>::Adopt(item);
    return item;
}

// Every wrapper of the list that stands for `item`, in list order (identity, never position).
template <typename Item, typename Wrapper>
void AppendWrappersOf(const QList<QSharedPointer<Wrapper>>& list, Item* item, QVector<Wrapper*>& out)
{
    // Without this check a null item would match each detached wrapper, because EngineItemOf gives
    // null for those as well.
    if (!item)
        return;
    // Runs through the whole list instead of stopping at a hit, so two wrappers of the same engine
    // item are both reported. Matches are added to `out`; what it already holds stays.
    for (const QSharedPointer<Wrapper>& wrapper : list)
        if (EngineItemOf<Item>(wrapper.data()) == item)
            out.append(wrapper.data());
}

// Gives null both for a null item and for an engine item that no wrapper in the list stands for.
template <typename Item, typename Wrapper>
Wrapper* FirstWrapperOf(const QList<QSharedPointer<Wrapper>>& list, Item* item)
{
    QVector<Wrapper*> found;
    AppendWrappersOf(list, item, found);
    return found.isEmpty() ? nullptr : found.first();
}

// Finds the entry by the address of the wrapper, which is not dereferenced here; a pointer that is
// not in the list leaves it unchanged.
template <typename Wrapper> void RemoveWrapper(QList<QSharedPointer<Wrapper>>* list, Wrapper* wrapper)
{
    for (int i = 0; i < list->size(); ++i) {
        if (list->at(i).data() == wrapper) {
            // Taken out first: the wrapper may go with the last reference, after the list is consistent.
            const QSharedPointer<Wrapper> keep = list->takeAt(i);
            // Leaving here releases `keep`. If that was the last reference, the wrapper is
            // destroyed now and the caller's pointer to it is dead.
            return;
        }
    }
}

} // namespace

// ---- CJNTrack ----

CJNTrack::CJNTrack(int32_t trackKind) : m_trackKind(trackKind) {}

// Releases the wrappers before the track's own engine reference, so they go while the engine track
// is still held. For a video track the derived destructor has already dropped the sticker and
// caption wrappers by then.
CJNTrack::~CJNTrack()
{
    m_transitions.clear();
    m_clips.clear();
    m_engine.Reset();
}

// The right gain is read because the engine call fills both channels, then discarded: the wrapper
// knows one volume, and setVolume writes it to both sides.
void CJNTrack::setEngineObject(CNvProjTrack* track)
{
    JNAttachEngineObject(&m_engine, track);
    if (m_engine) {
        float right = 0;
        m_engine->GetVolumeGain(&m_volume, &right);
    }
}

// The caller must release the reference it receives; EngineItemOf shows the usual pattern of
// adopting it into a CNvComPtr.
void CJNTrack::getEngineObject(CNvProjTrack** out) const
{
    JNHandOutEngineObject(m_engine, out);
}

// Counts engine clips while attached but wrappers while detached, whereas getClipByIndex looks at
// wrappers in both cases. The two agree only while the wrapper list mirrors the engine, which is
// why replaceClipRun compares the sizes first.
int32_t CJNTrack::clipCount() const
{
    return m_engine ? m_engine->GetClipCount() : int32_t(m_clips.size());
}

// Out-of-range indexes give null instead of failing; planTransition relies on this to detect a cut
// with no clip on one side.
CJNClip* CJNTrack::getClipByIndex(int32_t index) const
{
    return index >= 0 && index < m_clips.size() ? m_clips.at(index).data() : nullptr;
}

// The in-point belongs to the clip and the out-point does not. With clips at 0 to 100 and 100 to
// 200, time 100 finds the second one; a time in a gap or past the end finds none.
CJNClip* CJNTrack::getClipByTime(int64_t t) const
{
    for (const QSharedPointer<CJNClip>& clip : m_clips)
        if (clip->getInPoint() <= t && t < clip->getOutPoint())
            return clip.data();
    return nullptr;
}

// Returns the clip that ends at the cut nearest to `t`, so its index can serve as a cut index.
// With clips at 0 to 100 and 100 to 300, time 150 is 50 from the start and 150 from the end,
// giving the first clip; time 250 gives the second. The first clip has no cut before it and is
// returned for any time inside it.
CJNClip* CJNTrack::getClipNearTime(int64_t t) const
{
    for (int i = 0; i < m_clips.size(); ++i) {
        CJNClip* clip = m_clips.at(i).data();
        const int64_t in = clip->getInPoint();
        const int64_t out = clip->getOutPoint();
        if (in <= t && t < out) {
            // In the first half (midpoint included) the cut before the clip is the nearer one.
            if (i > 0 && t - in <= out - t)
                return m_clips.at(i - 1).data();
            return clip;
        }
    }
    // Reached when no clip covers `t`, in a gap or beyond the last clip; a neighbouring clip is
    // not substituted.
    return nullptr;
}

int64_t CJNTrack::getDuration() const
{
    return m_engine ? m_engine->GetTrackLength() : 0;
}

// A detached track also reports 0, so the result alone does not tell it from the track at index 0.
int32_t CJNTrack::getIndex() const
{
    return m_engine ? m_engine->GetTrackIndex() : 0;
}

// Reads the live left gain while attached, so a change made directly on the engine track is seen;
// the cached value answers only while detached.
float CJNTrack::getVolume() const
{
    if (!m_engine)
        return m_volume;
    float left = 0;
    float right = 0;
    m_engine->GetVolumeGain(&left, &right);
    return left;
}

// Both channels get the same gain. A volume set while detached stays in the cache and is not
// pushed to an engine track attached later: setEngineObject overwrites the cache with that track's
// gain.
void CJNTrack::setVolume(float volume)
{
    if (m_engine)
        m_engine->SetVolumeGain(volume, volume);
    m_volume = volume;
}

// Attachments are stored on the engine track alone. While detached a read gives a null string and
// a write is dropped.
QString CJNTrack::getAttachment(const QString& key) const
{
    return m_engine ? m_engine->GetAttribute(key) : QString();
}

void CJNTrack::setAttachment(const QString& key, const QString& value)
{
    if (m_engine)
        m_engine->Attributes().insert(key, value);
}

// Touches only the wrapper list; the engine must already hold the clip. Callers choose `position`
// so that wrapper order keeps matching engine clip order.
CJNClip* CJNTrack::adoptNewClip(const QString& path, CNvProjClip* clip, int32_t position)
{
    QSharedPointer<CJNClip> wrapper;
    if (m_trackKind == 0) {
        // The raw pointer keeps the concrete type for setEngineObject, while the shared pointer
        // put in the list is of the base type and owns the object.
        auto* video = new CJNVideoClip(path, this);
        wrapper = QSharedPointer<CJNClip>(video);
        video->setEngineObject(clip);
    } else {
        auto* audio = new CJNAudioClip(path, this);
        wrapper = QSharedPointer<CJNClip>(audio);
        audio->setEngineObject(clip);
    }
    // With three wrappers in the list, positions -1 and 3 append, and position 1 puts the new one
    // before the second.
    if (position < 0 || position >= m_clips.size())
        m_clips.append(wrapper);
    else
        m_clips.insert(position, wrapper);
    return wrapper.data();
}

// `countBefore` has to be the engine's count from before the placement. With 3 clips before, a
// count of 4 means one clip was simply added; if a covered clip was dropped the count stays at 3,
// and if one was cut in two it becomes 5, so both lead to a rebuild.
CJNClip* CJNTrack::placeAddedClip(const QString& path, CNvProjClip* clip, int32_t index, int32_t countBefore)
{
    // Placing a clip over others makes the engine cut or drop them; then the clip wrappers no longer
    // mirror the track and are rebuilt like after any other structural edit.
    if (m_engine->GetClipCount() != countBefore + 1) {
        // The rebuild makes all clip wrappers anew, so the added clip's wrapper is looked up by
        // the index the engine gave it.
        rebuild();
        return getClipByIndex(index);
    }
    return adoptNewClip(path, clip, index);
}

CJNClip* CJNTrack::addClip(const QString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut)
{
    if (!m_engine)
        return nullptr;
    // Read before the placement, because placeAddedClip judges by the difference in count whether
    // other clips were affected.
    const int32_t countBefore = m_engine->GetClipCount();
    CNvProjClip* made = nullptr;
    const int32_t index = m_engine->AddClipAt(path, inPoint, trimIn, trimOut, &made);
    // Takes over the reference that comes with the new clip, so it is released on each way out,
    // including the failure return below.
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    // Both signs of failure are checked before any wrapper is made, so a refused clip leaves the
    // wrapper list as it was.
    if (index < 0 || !clip)
        return nullptr;
    return placeAddedClip(path, clip.Get(), index, countBefore);
}

// Works like addClip but passes no trim points, leaving the used range of the file to the engine.
CJNClip* CJNTrack::addClipAt(const QString& path, int64_t inPoint)
{
    if (!m_engine)
        return nullptr;
    const int32_t countBefore = m_engine->GetClipCount();
    CNvProjClip* made = nullptr;
    const int32_t index = m_engine->AddClipFileAt(path, inPoint, &made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (index < 0 || !clip)
        return nullptr;
    return placeAddedClip(path, clip.Get(), index, countBefore);
}

// Appending leaves the earlier clips' indexes alone, so the new wrapper just goes at the end and
// existing wrapper pointers stay valid.
CJNClip* CJNTrack::appendClip(const QString& path)
{
    if (!m_engine) {
        qDebug("engine track is null");
        return nullptr;
    }
    CNvProjClip* made = nullptr;
    const int32_t index = m_engine->AppendClip(path, &made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (index < 0 || !clip)
        return nullptr;
    return adoptNewClip(path, clip.Get(), -1);
}

// Same path as appendClip with the trim range added; here too the track is not rebuilt.
CJNClip* CJNTrack::appendClipWithTrim(const QString& path, int64_t trimIn, int64_t trimOut)
{
    if (!m_engine) {
        qDebug("engine track is null");
        return nullptr;
    }
    CNvProjClip* made = nullptr;
    const int32_t index = m_engine->AppendClipTrimmed(path, trimIn, trimOut, &made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (index < 0 || !clip)
        return nullptr;
    return adoptNewClip(path, clip.Get(), -1);
}

// Inserting shifts the later clips, so unlike an append this ends in a rebuild, and clip and
// transition pointers obtained earlier must be fetched again.
CJNClip* CJNTrack::insertClip(const QString& path, int32_t clipIndex)
{
    if (!m_engine)
        return nullptr;
    CNvProjClip* made = nullptr;
    const int32_t index = m_engine->InsertClip(path, clipIndex, &made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (m_trackKind == 0)
        qDebug().nospace() << "sdk index:" << index;
    if (index < 0 || !clip)
        return nullptr;
    // The requested index is clamped to the list: with four wrappers, -2 becomes 0 and 9 becomes
    // 4, which adoptNewClip treats as an append. The clip gets its wrapper before the rebuild, so
    // the list is complete when the track is written.
    adoptNewClip(path, clip.Get(), std::max(0, std::min<int32_t>(clipIndex, m_clips.size())));
    rebuild();
    // The wrapper adopted above was replaced by the rebuild, so the one returned is looked up
    // afresh, by the engine's index rather than the requested one.
    return getClipByIndex(index);
}

CJNClip* CJNTrack::insertClipWithTrim(const QString& path, int64_t trimIn, int64_t trimOut, int32_t clipIndex)
{
    if (!m_engine)
        return nullptr;
    CNvProjClip* made = nullptr;
    // On an empty track the clip is appended and `clipIndex` plays no part in the engine call;
    // otherwise it goes in at the requested index.
    const int32_t index = m_engine->GetClipCount() > 0
                              ? m_engine->InsertClipTrimmed(path, trimIn, trimOut, clipIndex, &made)
                              : m_engine->AppendClipTrimmed(path, trimIn, trimOut, &made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (index < 0 || !clip)
        return nullptr;
    adoptNewClip(path, clip.Get(), std::max(0, std::min<int32_t>(clipIndex, m_clips.size())));
    rebuild();
    return getClipByIndex(index);
}

// A refused move returns before the rebuild, so existing wrapper pointers stay valid when the
// result is false.
bool CJNTrack::moveClip(int32_t fromIndex, int32_t toIndex)
{
    if (!m_engine || !m_engine->MoveClip(fromIndex, toIndex))
        return false;
    rebuild();
    return true;
}

// A negative position is raised to 0 before the engine sees it, so a drag to -500 asks for the
// very start of the track.
bool CJNTrack::moveClipToPosition(int32_t index, int64_t position, bool insert, bool keepSpace)
{
    if (!m_engine || !m_engine->MoveClipToPosition(index, std::max<int64_t>(position, 0), insert, keepSpace))
        return false;
    rebuild();
    return true;
}

bool CJNTrack::removeClip(int32_t index, bool keepSpace)
{
    if (!m_engine)
        return false;
    // Held across the removal so its wrapper can be found by identity afterwards.
    const CNvComPtr<CNvProjClip> removed(m_engine->GetClipByIndex(index));
    // On refusal the wrapper list has not been touched yet, so returning here leaves both sides in
    // step.
    if (!m_engine->RemoveClip(index, keepSpace))
        return false;
    // Drops the removed clip's wrapper before rebuild() writes the track, so the list no longer
    // contains a clip the engine has let go.
    for (int i = 0; i < m_clips.size(); ++i) {
        CNvProjClip* engine = nullptr;
        m_clips.at(i)->getEngineObject(&engine);
        const CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engine);
        // The null test keeps a detached wrapper from matching when the engine had no clip at this
        // index.
        if (engine && engine == removed.Get()) {
            // Holds the wrapper until the list has closed up; the loop then ends, since at most
            // one entry is taken.
            const QSharedPointer<CJNClip> keep = m_clips.takeAt(i);
            break;
        }
    }
    rebuild();
    return true;
}

// Works step by step and does not undo. An empty result for a non-empty request can mean that
// nothing was changed or that the run is already partly removed, so a caller that gets fewer
// wrappers than placements has to rebuild.
QVector<CJNClip*> CJNTrack::replaceClipRun(int32_t first, int32_t count, const QVector<SPlacement>& clips,
                                           bool ripple)
{
    QVector<CJNClip*> made;
    // The equal sizes matter because the loops below use one index for both the engine clip and
    // its wrapper; lists out of step would lose the wrong wrapper.
    if (!m_engine || first < 0 || count < 0 || first + count > m_engine->GetClipCount() ||
        m_clips.size() != m_engine->GetClipCount())
        return made;
    // Runs backwards so that a removal does not shift the clips still to be removed: with first 2
    // and count 3 it takes 4, then 3, then 2.
    for (int32_t i = first + count - 1; i >= first; --i) {
        // The engine's flag is keepSpace, the opposite of ripple. The wrapper is taken out only
        // after the engine agreed, so a refusal partway leaves both lists the same length.
        if (!m_engine->RemoveClip(i, !ripple))
            return made;
        const QSharedPointer<CJNClip> keep = m_clips.takeAt(i);
    }
    // Placement j must end up at first + j: with first 2, three placements go to 2, 3 and 4. With
    // ripple the index is given to the engine; otherwise the in-point decides, so the placements
    // have to be in time order and fit the space.
    for (int32_t j = 0; j < clips.size(); ++j) {
        const SPlacement& place = clips.at(j);
        const int32_t index = first + j;
        // Taken anew for each placement, since the ones before it have already raised the count.
        const int32_t countBefore = m_engine->GetClipCount();
        CNvProjClip* plain = nullptr;
        const int32_t at =
            ripple ? m_engine->InsertClipTrimmed(place.path, place.trimIn, place.trimOut, index, &plain)
                   : m_engine->AddClipAt(place.path, place.inPoint, place.trimIn, place.trimOut, &plain);
        const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(plain);
        // A placement that cut or dropped a neighbour is not this run's clip: the caller rebuilds.
        if (at != index || !clip || m_engine->GetClipCount() != countBefore + 1)
            return made;
        // Reached only when the engine put the clip at the expected index, so the wrapper goes to
        // the same index and the neighbours keep theirs.
        made.append(adoptNewClip(place.path, clip.Get(), index));
    }
    return made;
}

void CJNTrack::writeToXml(QByteArray& bytes)
{
    // Whatever the caller's buffer held is dropped, so it ends up with this one document.
    bytes.clear();
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // The casts rest on the kind given at construction: CJNVideoTrack passes 0 and CJNAudioTrack
    // passes 1, and the member is const. A further subclass would need its own branch here and in
    // reloadFromXml.
    if (m_trackKind == 0)
        JNProjectXmlService()->writeVideoTrack(writer, static_cast<CJNVideoTrack*>(this), true);
    else
        JNProjectXmlService()->writeAudioTrack(writer, static_cast<CJNAudioTrack*>(this));
    writer.writeEndDocument();
}

void CJNTrack::reloadFromXml(const QByteArray& bytes)
{
    // The old wrappers go before anything is parsed, so clip and transition pointers die here even
    // if the document turns out unreadable. The engine reference and the sticker and caption lists
    // are not cleared.
    m_clips.clear();
    m_transitions.clear();

    const QLatin1String trackElement(m_trackKind == 0 ? JNXmlTag::kVideoTrack : JNXmlTag::kAudioTrack);
    const QLatin1String clipsElement(m_trackKind == 0 ? JNXmlTag::kVideos : JNXmlTag::kAudios);
    IJNProjectXmlService* service = JNProjectXmlService();
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // A different element is skipped with all its content, so the track element has to be the
        // document's root; one nested inside another element would not be found.
        if (reader.name() != trackElement) {
            reader.skipCurrentElement();
            continue;
        }
        while (!reader.atEnd()) {
            reader.readNext();
            // Stops at the track's own end tag. The end tags of skipped children are consumed by
            // skipCurrentElement and do not reach this test.
            if (reader.isEndElement() && reader.name() == trackElement)
                break;
            if (!reader.isStartElement())
                continue;
            // The service is given the stream on the section's start tag and fills this track's
            // own containers directly.
            if (reader.name() == clipsElement) {
                if (m_trackKind == 0)
                    service->readVideoClips(reader, static_cast<CJNVideoTrack*>(this), false, &m_clips);
                else
                    service->readAudioClips(reader, static_cast<CJNAudioTrack*>(this), &m_clips);
            } else if (reader.name() == QLatin1String(JNXmlTag::kTransitions)) {
                if (m_trackKind == 0)
                    service->readVideoTransitions(reader, static_cast<CJNVideoTrack*>(this), &m_transitions);
                else
                    service->readAudioTransitions(reader, static_cast<CJNAudioTrack*>(this), &m_transitions);
            } else {
                // Unknown sections are passed over whole, so their inner elements are not mistaken
                // for clips or transitions.
                reader.skipCurrentElement();
            }
        }
    }
    // A parse error also ends both loops, since atEnd() is then true. It is logged and not
    // returned: whatever was read up to that point stays in the lists.
    if (reader.hasError())
        qWarning().noquote() << "track rebuild: unreadable track document:" << reader.errorString();
}

// The round trip happens in memory. Callers must drop raw clip and transition pointers taken
// before it and look the objects up again by index.
void CJNTrack::rebuild()
{
    QByteArray bytes;
    writeToXml(bytes);
    reloadFromXml(bytes);
}

void CJNTrack::refreshClipAttachedItems()
{
    // A copy: moving an item never changes the clip list, but the copy keeps every wrapper alive.
    const JNClipList clips = m_clips;
    for (const QSharedPointer<CJNClip>& clip : clips)
        clip->refreshAttachedItem();
}

// QMap::value gives an empty shared pointer for a missing key, so a cut without a transition
// yields null and no entry is created.
CJNTransition* CJNTrack::getTransitionByIndex(int32_t cut) const
{
    return m_transitions.value(cut).data();
}

// ---- CJNVideoTrack ----

CJNVideoTrack::CJNVideoTrack() : CJNTrack(0) {}

// Runs before the base destructor, so the sticker and caption wrappers are released while the
// engine track is still held.
CJNVideoTrack::~CJNVideoTrack()
{
    m_compoundCaptions.clear();
    m_captions.clear();
    m_stickers.clear();
}

// The cast is unchecked: the engine track attached to this object must be a video track. Null
// stays null, which is what callers test.
CNvProjVideoTrack* CJNVideoTrack::engineVideoTrack() const
{
    return static_cast<CNvProjVideoTrack*>(engineTrack());
}

// Adds a reference for the caller, who must release it. While detached `out` is left untouched, so
// it should be set to null beforehand.
void CJNVideoTrack::getEngineObject(CNvProjVideoTrack** out) const
{
    if (!out || !engineVideoTrack())
        return;
    engineVideoTrack()->AddRef();
    *out = engineVideoTrack();
}

// Brings the map in line with the engine's answer, which has three cases: refused leaves the old
// entry, accepted without a transition empties the cut, and accepted with one stores a new
// wrapper.
CJNVideoTransition* CJNVideoTrack::storeTransition(int32_t cut, const QString& name, int32_t packaged,
                                                   bool ok, CNvProjVideoTransition* made)
{
    // Adopted before `ok` is looked at, so a reference handed out along with a refusal is released
    // too.
    const CNvComPtr<CNvProjVideoTransition> transition = CNvComPtr<CNvProjVideoTransition>::Adopt(made);
    if (!ok)
        return nullptr;
    if (!transition) {
        m_transitions.remove(cut);
        return nullptr;
    }
    QSharedPointer<CJNVideoTransition> wrapper(new CJNVideoTransition(cut, name, 0, packaged));
    wrapper->setEngineObject(transition.Get());
    // Replaces an earlier wrapper at this cut, so pointers to the old transition must not be used
    // after a successful call.
    m_transitions.insert(cut, wrapper);
    return wrapper.data();
}

CJNVideoTransition* CJNVideoTrack::setBuiltinTransition(int32_t cut, const QString& name)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    CNvProjVideoTransition* made = nullptr;
    const bool ok = track->SetBuiltinTransition(cut, name.toUtf8(), &made);
    return storeTransition(cut, name, 0, ok, made);
}

CJNVideoTransition* CJNVideoTrack::setPackagedTransition(int32_t cut, const QString& packageId)
{
    // From here on the resolved `effect` is used, both for the engine call and as the name kept in
    // the wrapper, not the string passed in.
    const SJNMaterialRef material = JNResolveMaterial(packageId);
    // A transition has no settings to take: a built-in one is made by its name alone.
    if (!material.packaged)
        return setBuiltinTransition(cut, material.effect);
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    // Only a transition reads an empty id (no transition: the cut's one is removed) and "theme" (the
    // applied theme's transition for the cut); the engine tells them apart.
    CNvProjVideoTransition* made = nullptr;
    const bool ok = track->SetPackagedTransition(cut, material.effect, &made);
    return storeTransition(cut, material.effect, 1, ok, made);
}

// Reads clips and transitions but changes nothing, so it can be asked before an edit. The first
// rule that fails decides the refusal; `length` is filled in only for an accepted plan, while
// `cut` may be set on a refused one.
CJNVideoTrack::STransitionPlan CJNVideoTrack::planTransition(ETransitionUse use, int32_t cut,
                                                             int64_t needle) const
{
    // The clip before a cut must be longer than this for a transition placed for good (µs).
    constexpr int64_t kShortestClipBeforeCut = 100000;
    // A try-out needs this much on either side of the cut (µs).
    constexpr int64_t kShortestPreviewNeighbour = 400000;

    STransitionPlan plan;
    const int32_t count = clipCount();
    if (count < 2) {
        plan.refusal = ETransitionRefusal::TooFewClips;
        return plan;
    }
    // A named cut is not range-checked here. If it has no clip on one side, the lookups below give
    // null and the use decides which refusal that becomes.
    if (cut >= 0) {
        plan.cut = cut;
    } else {
        const CJNClip* near = getClipNearTime(needle);
        if (!near) {
            plan.refusal = ETransitionRefusal::NoClipNearNeedle;
            return plan;
        }
        // Cut n follows clip n, so the clip's index is the cut. The last clip has no cut after it:
        // with 4 clips, index 3 is moved back to cut 2.
        plan.cut = near->getIndex();
        if (plan.cut + 1 == count)
            plan.cut -= 1;
    }
    const CJNClip* before = getClipByIndex(plan.cut);
    const CJNClip* after = getClipByIndex(plan.cut + 1);
    // The two sides are measured differently: the clip before by its out-point on the timeline,
    // the clip after by its own length. A clip from 300000 to 450000 passes as the one before
    // although it is 150000 long; as the one after it would be refused.
    if (use == ETransitionUse::Preview) {
        if (!before || !after || before->getOutPoint() <= kShortestPreviewNeighbour ||
            after->getOutPoint() - after->getInPoint() <= kShortestPreviewNeighbour) {
            plan.refusal = ETransitionRefusal::ClipTooShort;
            return plan;
        }
        // Trying another effect on a cut that already has a transition keeps its length, so the
        // preview shows the timing already chosen.
        const CJNTransition* existing = getTransitionByIndex(plan.cut);
        plan.length = existing ? existing->getDuration() : kJNTransitionLength;
        return plan;
    }
    // qobject_cast gives null for a null pointer as well, so a missing clip and a clip of another
    // class end in the same refusal.
    const auto* a = qobject_cast<const CJNVideoClip*>(before);
    const auto* b = qobject_cast<const CJNVideoClip*>(after);
    if (!a || !b) {
        plan.refusal = ETransitionRefusal::NotVideoClips;
        return plan;
    }
    // Tested before the clip type, so a short clip is reported as too short even if it is also a
    // carrier. A length of 100000 is refused and 100001 accepted; the clip after the cut has no
    // such minimum here.
    const int64_t lengthBefore = a->getOutPoint() - a->getInPoint();
    if (lengthBefore <= kShortestClipBeforeCut) {
        plan.refusal = ETransitionRefusal::ClipTooShort;
        return plan;
    }
    if (a->getClipType() != 0 || b->getClipType() != 0) {
        plan.refusal = ETransitionRefusal::NotVideoClips;
        return plan;
    }
    // The clip after the cut counts here: by the half-of-the-shorter-clip rule, lengths of 5000000
    // and 1200000 give 600000, not a full second.
    plan.length = JNDefaultTransitionLength(lengthBefore, b->getOutPoint() - b->getInPoint());
    return plan;
}

CJNTrackSticker* CJNVideoTrack::addAnimatedSticker(int64_t inPoint, int64_t duration,
                                                   const QString& packageId, bool isCustom,
                                                   const QString& customSourcePath, bool reservedFlag)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    CNvProjTrackAnimatedSticker* made = nullptr;
    const bool ok = track->AddAnimatedSticker(inPoint, duration, packageId, reservedFlag, isCustom,
                                              customSourcePath, &made);
    const CNvComPtr<CNvProjTrackAnimatedSticker> sticker =
        CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(made);
    // Checked after the adoption, so a sticker returned with a failure is released and no wrapper
    // is made for it.
    if (!ok || !sticker)
        return nullptr;
    QSharedPointer<CJNTrackSticker> wrapper(new CJNTrackSticker(inPoint, duration, packageId));
    wrapper->setEngineObject(sticker.Get());
    wrapper->setClipAffinity(false);
    // The list is in order of creation, not of time. firstSticker and nextSticker therefore ask
    // the engine for the order.
    m_stickers.append(wrapper);
    return wrapper.data();
}

// The shared ending of addCaption and addModularCaption. It takes over the reference in `made`, so
// callers must not release it themselves, even when `ok` is false.
CJNTrackCaption* CJNVideoTrack::adoptCaption(const QString& text, int64_t inPoint, int64_t duration, bool ok,
                                             CNvProjTrackCaption* made)
{
    const CNvComPtr<CNvProjTrackCaption> caption = CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    if (!ok || !caption)
        return nullptr;
    QSharedPointer<CJNTrackCaption> wrapper(new CJNTrackCaption(text, inPoint, duration));
    wrapper->setEngineObject(caption.Get());
    wrapper->setClipAffinity(false);
    m_captions.append(wrapper);
    return wrapper.data();
}

CJNTrackCaption* CJNVideoTrack::addCaption(const QString& text, int64_t inPoint, int64_t duration,
                                           const QString& stylePackageId, bool reservedFlag)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    CNvProjTrackCaption* made = nullptr;
    const bool ok = track->AddCaption(text, inPoint, duration, reservedFlag, stylePackageId, &made);
    // Success is judged in adoptCaption, so the engine's result is passed on unchecked.
    return adoptCaption(text, inPoint, duration, ok, made);
}

CJNTrackCaption* CJNVideoTrack::addModularCaption(const QString& text, int64_t inPoint, int64_t duration)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    CNvProjTrackCaption* made = nullptr;
    const bool ok = track->AddModularCaption(text, inPoint, duration, &made);
    return adoptCaption(text, inPoint, duration, ok, made);
}

CJNTrackCompoundCaption* CJNVideoTrack::addCompoundCaption(int64_t inPoint, int64_t duration,
                                                           const QString& packageId)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!track)
        return nullptr;
    CNvProjTrackCompoundCaption* made = nullptr;
    const bool ok = track->AddCompoundCaption(inPoint, duration, packageId, &made);
    const CNvComPtr<CNvProjTrackCompoundCaption> caption =
        CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(made);
    // As with stickers, the list grows only after the engine has both agreed and returned an item.
    if (!ok || !caption)
        return nullptr;
    QSharedPointer<CJNTrackCompoundCaption> wrapper(
        new CJNTrackCompoundCaption(inPoint, duration, packageId));
    wrapper->setEngineObject(caption.Get());
    wrapper->setClipAffinity(false);
    m_compoundCaptions.append(wrapper);
    return wrapper.data();
}

// The engine decides what lies at `t`, and its items are then mapped to wrappers. Results are
// added to `out` without clearing it, in the engine's order; an item without a wrapper is left
// out.
void CJNVideoTrack::getStickersByTimelinePosition(int64_t t, QVector<CJNTrackSticker*>& out) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (m_stickers.isEmpty() || !track)
        return;
    CNvVector<CNvProjTrackAnimatedSticker*> items;
    track->GetAnimatedStickersByTimelinePosition(t, &items);
    for (CNvProjTrackAnimatedSticker* item : items)
        AppendWrappersOf(m_stickers, item, out);
}

// Same contract as the sticker query: `out` is extended, and stays as it was when there are no
// caption wrappers or no engine track.
void CJNVideoTrack::getCaptionsByTimelinePosition(int64_t t, QVector<CJNTrackCaption*>& out) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (m_captions.isEmpty() || !track)
        return;
    CNvVector<CNvProjTrackCaption*> items;
    track->GetCaptionsByTimelinePosition(t, &items);
    for (CNvProjTrackCaption* item : items)
        AppendWrappersOf(m_captions, item, out);
}

void CJNVideoTrack::getCompoundCaptionsByTimelinePosition(int64_t t,
                                                          QVector<CJNTrackCompoundCaption*>& out) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (m_compoundCaptions.isEmpty() || !track)
        return;
    CNvVector<CNvProjTrackCompoundCaption*> items;
    track->GetCompoundCaptionsByTimelinePosition(t, &items);
    for (CNvProjTrackCompoundCaption* item : items)
        AppendWrappersOf(m_compoundCaptions, item, out);
}

// Null can mean that the track has no sticker or that the engine's first one has no wrapper here.
CJNTrackSticker* CJNVideoTrack::firstSticker() const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    return m_stickers.isEmpty() || !track ? nullptr
                                          : FirstWrapperOf(m_stickers, track->GetFirstAnimatedSticker());
}

CJNTrackCaption* CJNVideoTrack::firstCaption() const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    return m_captions.isEmpty() || !track ? nullptr : FirstWrapperOf(m_captions, track->GetFirstCaption());
}

CJNTrackCompoundCaption* CJNVideoTrack::firstCompoundCaption() const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    return m_compoundCaptions.isEmpty() || !track
               ? nullptr
               : FirstWrapperOf(m_compoundCaptions, track->GetFirstCompoundCaption());
}

// Continues a walk begun with firstSticker, one engine step per call, until null. The walk also
// ends at an engine sticker that has no wrapper, even if others follow it.
CJNTrackSticker* CJNVideoTrack::nextSticker(CJNTrackSticker* item) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || m_stickers.isEmpty() || !track)
        return nullptr;
    auto* engine = EngineItemOf<CNvProjTrackAnimatedSticker>(item);
    return engine ? FirstWrapperOf(m_stickers, track->GetNextAnimatedSticker(engine)) : nullptr;
}

CJNTrackCaption* CJNVideoTrack::nextCaption(CJNTrackCaption* item) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || m_captions.isEmpty() || !track)
        return nullptr;
    // A caption wrapper without an engine item has no place in the engine's order, so asking for
    // its successor gives null.
    auto* engine = EngineItemOf<CNvProjTrackCaption>(item);
    return engine ? FirstWrapperOf(m_captions, track->GetNextCaption(engine)) : nullptr;
}

CJNTrackCompoundCaption* CJNVideoTrack::nextCompoundCaption(CJNTrackCompoundCaption* item) const
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || m_compoundCaptions.isEmpty() || !track)
        return nullptr;
    auto* engine = EngineItemOf<CNvProjTrackCompoundCaption>(item);
    return engine ? FirstWrapperOf(m_compoundCaptions, track->GetNextCompoundCaption(engine)) : nullptr;
}

// The engine item goes first, while the wrapper can still name it. Afterwards `item` may have been
// destroyed, so a loop over stickers must fetch the next one before removing.
void CJNVideoTrack::removeSticker(CJNTrackSticker* item)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || !track)
        return;
    // A wrapper with no engine item skips this step but is still taken off the list below.
    if (auto* engine = EngineItemOf<CNvProjTrackAnimatedSticker>(item))
        track->RemoveAnimatedSticker(engine);
    RemoveWrapper(&m_stickers, item);
}

void CJNVideoTrack::removeCaption(CJNTrackCaption* item)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || !track)
        return;
    if (auto* engine = EngineItemOf<CNvProjTrackCaption>(item))
        track->RemoveCaption(engine);
    // Dropped whatever the engine's removal call did, as its result is not looked at here.
    RemoveWrapper(&m_captions, item);
}

void CJNVideoTrack::removeCompoundCaption(CJNTrackCompoundCaption* item)
{
    CNvProjVideoTrack* track = engineVideoTrack();
    if (!item || !track)
        return;
    if (auto* engine = EngineItemOf<CNvProjTrackCompoundCaption>(item))
        track->RemoveCompoundCaption(engine);
    RemoveWrapper(&m_compoundCaptions, item);
}

// ---- CJNAudioTrack ----

CJNAudioTrack::CJNAudioTrack() : CJNTrack(1) {}

CJNAudioTrack::~CJNAudioTrack() = default;

// Hands out a reference the caller must release; `out` keeps its old value while no engine track
// is attached.
void CJNAudioTrack::getEngineObject(CNvProjAudioTrack** out) const
{
    if (!out || !engineTrack())
        return;
    engineTrack()->AddRef();
    *out = static_cast<CNvProjAudioTrack*>(engineTrack());
}

// Follows the same three cases as the video side's storeTransition: refused keeps the current
// entry, accepted without a transition clears the cut, and accepted with one replaces the wrapper.
CJNAudioTransition* CJNAudioTrack::setBuiltinTransition(int32_t cut, const QString& name)
{
    auto* track = static_cast<CNvProjAudioTrack*>(engineTrack());
    if (!track)
        return nullptr;
    CNvProjAudioTransition* made = nullptr;
    const bool ok = track->SetBuiltinTransition(cut, name.toUtf8(), &made);
    // Owned from here on, so the reference is released on the refusal path as well.
    const CNvComPtr<CNvProjAudioTransition> transition = CNvComPtr<CNvProjAudioTransition>::Adopt(made);
    if (!ok)
        return nullptr;
    // An empty name removed the transition: the entry goes too, as on video tracks, rather than
    // leaving a wrapper that stands for nothing.
    if (!transition) {
        m_transitions.remove(cut);
        return nullptr;
    }
    QSharedPointer<CJNAudioTransition> wrapper(new CJNAudioTransition(cut, name));
    wrapper->setEngineObject(transition.Get());
    m_transitions.insert(cut, wrapper);
    return wrapper.data();
}
