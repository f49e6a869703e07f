#include "app/model/jn_engine_manager_drafts.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"

#include <QDebug>
#include <QImage>

#include <algorithm>

namespace {

// Stands in while no persistence library has registered itself: a save made too early says so in
// the log and fails instead of silently losing the project.
class CJNUnavailableDraftStore final : public IJNDraftStore
{
    static void complain() { qWarning("draft store is not available"); }

public:
    QString newDraftId() override
    {
        complain();
        return {};
    }
    bool writeDraftFiles(const QString&, const QByteArray&, const QImage&) override
    {
        complain();
        return false;
    }
    void updateDraftInfo(const QString&, const QString&, qint64) override { complain(); }
};

IJNDraftStore* g_draftStore = nullptr;

// Whether a picture shows nothing: every sampled pixel is close to black. A cover like that tells
// the drafts apart by nothing.
bool IsBlackPicture(const QImage& image)
{
    if (image.isNull())
        return true;
    const int stepX = std::max(1, image.width() / 64);
    const int stepY = std::max(1, image.height() / 36);
    for (int y = stepY / 2; y < image.height(); y += stepY)
        for (int x = stepX / 2; x < image.width(); x += stepX) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 24)
                return false;
        }
    return true;
}

// Engine states in which the engine owns the timeline's frames: a grab would stall or disturb them.
constexpr int32_t kStatePlayback = 3;
constexpr int32_t kStateCompile = 5;

} // namespace

void JNSetDraftStore(IJNDraftStore* store)
{
    g_draftStore = store;
}

IJNDraftStore* JNDraftStore()
{
    static CJNUnavailableDraftStore unavailable;
    return g_draftStore ? g_draftStore : &unavailable;
}

namespace {

// A draft's cover: the timeline's picture at the needle, or the first one around it that is not
// black, or the first clip's; a black one only when nothing near shows more.
QImage GrabDraftCover(CJNEngineManager* manager, CJNTimeline* timeline)
{
    const int64_t duration = timeline->getDuration();
    if (duration <= 0)
        return manager->grabImageFromTimeline(timeline, 0, 1, 1, 0);
    // The picture at the needle, else the nearest one around it that shows something, else the
    // first clip's: a needle left on a black picture (a fade, a black clip) made a black cover.
    const int64_t needle = std::clamp<int64_t>(manager->lastSeekPos, 0, duration - 1);
    QList<int64_t> times;
    for (const int64_t offset : {0LL, 500000LL, -500000LL, 1000000LL, -1000000LL, 2000000LL, -2000000LL})
        if (needle + offset >= 0 && needle + offset < duration)
            times.append(needle + offset);
    if (CJNVideoTrack* main = timeline->getVideoTrackByIndex(1)) {
        if (CJNClip* first = main->getClipByIndex(0)) {
            const int64_t in = std::clamp<int64_t>(first->getInPoint(), 0, duration - 1);
            const int64_t length = std::max<int64_t>(first->getOutPoint() - first->getInPoint(), 0);
            times.append(in);
            times.append(std::min(in + length / 2, duration - 1));
        }
    }
    QImage fallback;
    for (const int64_t t : qAsConst(times)) {
        QImage picture = manager->grabImageFromTimeline(timeline, t, 1, 1, 0);
        if (picture.isNull())
            continue;
        if (!IsBlackPicture(picture))
            return picture;
        if (fallback.isNull())
            fallback = picture;
    }
    return fallback;
}

} // namespace

bool CJNEngineManager::saveProject(const QString& name, const QWeakPointer<CJNTimeline>& timeline,
                                   qint64 rulerDuration, const QStringList& footages,
                                   const QStringList& audioFootages)
{
    const int32_t state = getStreamingEngineState();
    if (state == kStatePlayback || state == kStateCompile)
        return false;

    m_lastSaveFailure.clear();
    const QByteArray project = serializeProject(timeline, rulerDuration, footages, audioFootages);
    if (project.isEmpty()) {
        m_lastSaveFailure = QStringLiteral("the project could not be written out");
        return false;
    }

    IJNDraftStore* store = JNDraftStore();
    if (projectId.isEmpty())
        projectId = store->newDraftId();
    if (projectId.isEmpty()) {
        m_lastSaveFailure = QStringLiteral("no draft store is available");
        return false;
    }

    const QSharedPointer<CJNTimeline> held = timeline.toStrongRef();
    QImage cover;
    const bool unchanged = m_lastSaveWroteCover && m_lastSavedId == projectId && m_lastSavedProject == project;
    if (held && !unchanged) {
        cover = GrabDraftCover(this, held.data());
        if (cover.isNull())
            qDebug("cover frame could not be grabbed; the previous cover stays");
    }
    if (!store->writeDraftFiles(projectId, project, cover)) {
        m_lastSaveFailure = store->lastWriteFailure();
        if (m_lastSaveFailure.isEmpty())
            m_lastSaveFailure = QStringLiteral("the draft could not be written");
        m_lastSavedId.clear();
        return false;
    }
    if (!unchanged) {
        m_lastSavedId = projectId;
        m_lastSavedProject = project;
        m_lastSaveWroteCover = !cover.isNull();
    }

    store->updateDraftInfo(name, projectId, held ? held->getDuration() : 0);
    return true;
}

void CJNEngineManager::updateDraftInfo(const QString& name, const QString& id, qint64 duration)
{
    JNDraftStore()->updateDraftInfo(name, id, duration);
}
