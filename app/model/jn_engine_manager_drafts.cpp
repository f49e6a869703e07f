#include "app/model/jn_engine_manager_drafts.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"

#include <QDebug>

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
        cover = grabImageFromTimeline(held.data(), 0, 1, 1, 0);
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
