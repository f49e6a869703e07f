// Reversing a clip: switching a clip between the two files of its pair, and the conversion that
// writes a clip's reversed copy into the project's draft folder.
//
// The convertor reports on its own threads. Its getter touches nothing there: every report is
// queued to the GUI thread and checked there against the manager (still alive?) and the conversion
// it belongs to (the manager's serial). A report of a conversion that was given up, refused or
// failed is stale and changes nothing.

#include "app/model/jn_engine_manager.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager_drafts.h"
#include "app/model/jn_track.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace {

// The file's duration in µs, or -1 when the engine cannot read it.
int64_t FileDuration(const QString& path)
{
    SNvAVFileInfo info = {};
    if (path.isEmpty() || !CJNEngineManager::readMediaInfo(path, &info))
        return -1;
    return info.duration;
}

// Points the clip at the other file of its pair and keeps the same stretch of picture selected:
// [i, o) of a file of duration d becomes [d - o, d - i) of its reverse.
bool SwitchClipFile(CJNClip* clip, const QString& path, bool asReversed, bool clearReversed, int64_t duration)
{
    const int64_t trimOut = clip->getTrimOut();
    if (!clip->changeFilePath(path, asReversed, clearReversed)) {
        qWarning().noquote() << "reverse: the clip refused the file " + path;
        return false;
    }
    if (!clip->moveTrimPoint(duration - trimOut - clip->getTrimIn()))
        qWarning().noquote() << "reverse: the clip's trims could not follow the switch to " + path;
    return true;
}

} // namespace

// Runs reports on the GUI thread. The convertor's thread queues each report under a lock of ours;
// a mailbox on the GUI thread (made there by the first conversion) empties the queue every few
// milliseconds while a conversion's callback lives. Nothing crosses threads but under that lock
// (a toolkit event posted from the convertor's thread would hand its data over under the toolkit's
// own locks, out of the thread checker's sight).
class CJNReverseMailbox final : public QObject
{
public:
    explicit CJNReverseMailbox(QObject* parent) : QObject(parent)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { drain(); });
    }

    // GUI thread: a conversion's callback begins; the mailbox listens until the last one has gone
    // and its reports have run.
    void open()
    {
        m_open.fetch_add(1);
        if (!m_timer.isActive())
            m_timer.start();
    }
    // Any thread: the callback is gone.
    void close() { m_open.fetch_sub(1); }

    // Any thread.
    void post(std::function<void()> report)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.push_back(std::move(report));
    }

private:
    void drain()
    {
        std::deque<std::function<void()>> reports;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            reports.swap(m_reports);
        }
        for (std::function<void()>& report : reports)
            report();
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_open.load() == 0 && m_reports.empty())
            m_timer.stop();
    }

    QTimer m_timer;
    std::atomic<int> m_open{0};
    std::mutex m_lock;
    std::deque<std::function<void()>> m_reports;
};

static QPointer<CJNReverseMailbox> g_reverseMailbox;

// The mailbox, made on the GUI thread when the first conversion starts; it goes with the application.
static CJNReverseMailbox* ReverseMailbox()
{
    if (!g_reverseMailbox && QCoreApplication::instance())
        g_reverseMailbox = new CJNReverseMailbox(QCoreApplication::instance());
    return g_reverseMailbox;
}

// The convertor's callback for one conversion (reference counted, count 1 at birth).
class CJNReverseConversionGetter final : public CNvFileConvertGetter
{
public:
    CJNReverseConversionGetter(CJNEngineManager* manager, quint64 serial)
        : m_manager(manager), m_serial(serial), m_mailbox(ReverseMailbox())
    {
        if (m_mailbox)
            m_mailbox->open();
    }

    void OnConvertProgress(int64_t, float progress) override
    {
        post([progress](CJNEngineManager* manager, quint64 serial) {
            manager->takeReverseProgress(serial, progress);
        });
    }
    void OnConvertFinished(int64_t, const CNvString&, const CNvString& targetPath, int32_t code) override
    {
        const QString target = targetPath;
        post([target, code](CJNEngineManager* manager, quint64 serial) {
            manager->takeReverseFinish(serial, target, code);
        });
    }
    void OnMuteDetected(int64_t, int64_t, int64_t) override {}

private:
    ~CJNReverseConversionGetter() override
    {
        if (m_mailbox)
            m_mailbox->close();
    }

    // Runs `report` on the GUI thread with the manager, when it still exists there. The getter
    // stays alive until then; the manager pointer is read on the GUI thread only.
    template <typename Report> void post(Report report)
    {
        if (!m_mailbox)
            return;
        AddRef();
        m_mailbox->post([this, report]() {
            if (CJNEngineManager* manager = m_manager.data())
                report(manager, m_serial);
            Release();
        });
    }

    const QPointer<CJNEngineManager> m_manager;
    const quint64 m_serial;
    // Set on the GUI thread before the conversion starts; lives as long as the application.
    CJNReverseMailbox* const m_mailbox;
};

CJNEngineManager::EReverseStep CJNEngineManager::switchReversedFile(CJNClip* clip)
{
    if (!clip)
        return EReverseStep::Refused;
    const QString current = clip->getPath();
    const QString forward = clip->getOriginalPath();
    const QString reversed = clip->getReversedPath();
    if (current != forward && current != reversed)
        return EReverseStep::Refused;
    if (current == forward && (reversed.isEmpty() || !QFileInfo::exists(reversed)))
        return EReverseStep::NeedsConversion;
    // Both ways the forward file's duration, as when the reversed file was made: the mirror of the
    // trims must be the same both ways (the reversed file's container may run a few ms longer, for
    // its sound, and would shift the picture each round trip).
    const int64_t duration = FileDuration(forward);
    if (duration < 0)
        return EReverseStep::Refused;
    // Playing backwards: back to the forward file, the reversed one staying for the next time.
    const bool switched = current != forward ? SwitchClipFile(clip, forward, false, false, duration)
                                             : SwitchClipFile(clip, reversed, true, true, duration);
    return switched ? EReverseStep::Switched : EReverseStep::Refused;
}

QString CJNEngineManager::makeReverseTargetPath(const QString& folder, const QDateTime& now)
{
    // Two reverses within one second must not share a file (the first clip would then show the
    // second's): a counter follows the time when the name exists or was handed out before, since a
    // file being written still sits under a temporary name. GUI thread only.
    static QSet<QString> handedOut;
    const QString stamp = folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd_hhmmss"));
    for (int n = 0;; ++n) {
        const QString path = n == 0 ? stamp + QStringLiteral(".mp4")
                                    : stamp + QLatin1Char('_') + QString::number(n) + QStringLiteral(".mp4");
        if (!handedOut.contains(path) && !QFileInfo::exists(path)) {
            handedOut.insert(path);
            return path;
        }
    }
}

bool CJNEngineManager::startReverseConversion(CNvMediaFileConvertor* convertor, CJNClip* clip,
                                              const QString& sourcePath)
{
    // One conversion at a time.
    if (!clip || isReverseConverting())
        return false;

    SNvAVFileInfo info = {};
    if (sourcePath.isEmpty() || !readMediaInfo(sourcePath, &info) || info.mediaKind != NV_MEDIA_KIND_VIDEO ||
        info.videoStreamCount < 1)
        return false;

    // The project id names a folder under the drafts root: only the draft id form may lead there.
    if (projectId.isEmpty())
        projectId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = JNDraftStore()->draftFolder(projectId);
    if (folder.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "reverse: project id \"%1\" is not a draft id; nothing converted")
                                    .arg(projectId);
        return false;
    }
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "reverse: failed to create the draft folder " + folder;
        return false;
    }

    int width = info.videoStream.width;
    int height = info.videoStream.height;
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(width, height);
    int outputHeight = 720;
    if (width > 0 && width < height)
        outputHeight = int(float(height) / float(width) * 720.0f);
    CNvFileConvertOptions options;
    options.insert(QStringLiteral("convert_reverse_cache_audio_stream"), CNvVariant(true));
    options.insert(QStringLiteral("convert_custom_frame_rate"), CNvVariant(int32_t(30)));
    options.insert(QStringLiteral("convert_custom_video_height"), CNvVariant(int32_t(outputHeight)));
    const int64_t to = mediaDurationInWholeFrames(info.duration);

    m_reverseTarget = makeReverseTargetPath(folder, QDateTime::currentDateTime());
    m_reverseClip = clip;
    const quint64 serial = ++m_reverseSerial;
    auto* getter = new CJNReverseConversionGetter(this, serial);
    const int64_t task =
        convertor ? convertor->ConvertMediaFile(getter, sourcePath, m_reverseTarget, 0, to, true, options)
                  : 0;
    // The convertor keeps its own reference while the task lives.
    getter->Release();
    if (task == 0) {
        abandonReverseConversion();
        return false;
    }
    return true;
}

bool CJNEngineManager::finishReverseConversion()
{
    bool switched = false;
    CJNClip* clip = m_reverseClip.data();
    if (!clip && !m_reverseTarget.isEmpty())
        qWarning().noquote() << "reverse: the clip went during the conversion of " + m_reverseTarget;
    if (clip) {
        const QString forward = clip->getOriginalPath();
        const int64_t duration = FileDuration(forward);
        switched = duration >= 0 && SwitchClipFile(clip, m_reverseTarget, true, false, duration);
        // The pair outlives this wrapper: a rebuild or an undo makes new ones that must know it.
        if (switched)
            rememberReversedFile(forward, m_reverseTarget);
        else
            qWarning().noquote() << "reverse: the clip could not take the reversed file " + m_reverseTarget;
    }
    m_reverseClip = nullptr;
    m_reverseTarget.clear();
    emit reverseConversionEnded(switched);
    return switched;
}

void CJNEngineManager::abandonReverseConversion()
{
    ++m_reverseSerial;
    m_reverseClip = nullptr;
    m_reverseTarget.clear();
}

void CJNEngineManager::takeReverseProgress(quint64 serial, float progress)
{
    if (serial != m_reverseSerial || !m_reverseClip)
        return;
    emit reverseConversionProgress(progress);
}

void CJNEngineManager::takeReverseFinish(quint64 serial, const QString& target, int32_t error)
{
    if (serial != m_reverseSerial || !m_reverseClip) {
        // A conversion given up on that still finished: no clip will ever use its file.
        if (error == 0 && !target.isEmpty() && QFile::exists(target)) {
            qDebug().noquote() << "reverse: removing the file of a cancelled conversion: " + target;
            QFile::remove(target);
        }
        return;
    }
    if (error != 0) {
        qDebug().noquote() << QStringLiteral("failed to convert file for(error id): ") +
                                  QString::number(error);
        abandonReverseConversion();
        emit reverseConversionEnded(false);
        return;
    }
    finishReverseConversion();
}
