// Reversing a clip: the engine cannot play a file backwards, so the row has the file convertor write
// a reversed copy of the clip's file into the project's draft folder while a modal progress dialog
// runs, then points the clip at it. The clip keeps both files, so later reverses only switch.
//
// The convertor reports on its own threads. Its getter touches nothing there: every report is
// queued to the GUI thread and checked against the row (still alive?) and the conversion it belongs
// to (the row's serial) only there. A report of a conversion that was cancelled, refused or failed
// is stale and changes nothing.

#include "app/timeline/jn_track_widget.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_engine_manager_drafts.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_reverse_dialog.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <utility>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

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
// a mailbox on the GUI thread (made there by the first reverse command) empties the queue every
// few milliseconds while a conversion's callback lives. Nothing crosses threads but under that lock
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

// The convertor's callback for one conversion of one row (reference counted, count 1 at birth).
class CJNFileConvertorGetter final : public CNvFileConvertGetter
{
public:
    CJNFileConvertorGetter(CJNTrackWidget* row, quint64 serial)
        : m_row(row), m_serial(serial), m_mailbox(ReverseMailbox())
    {
        if (m_mailbox)
            m_mailbox->open();
    }

    void OnConvertProgress(int64_t, float progress) override
    {
        post([progress](CJNTrackWidget* row, quint64 serial) { row->onReverseProgress(serial, progress); });
    }
    void OnConvertFinished(int64_t, const CNvString&, const CNvString& targetPath, int32_t code) override
    {
        const QString target = targetPath;
        post([target, code](CJNTrackWidget* row, quint64 serial) { row->onReverseFinished(serial, target, code); });
    }
    void OnMuteDetected(int64_t, int64_t, int64_t) override {}

private:
    ~CJNFileConvertorGetter() override
    {
        if (m_mailbox)
            m_mailbox->close();
    }

    // Runs `report` on the GUI thread with the row, when the row still exists there. The getter
    // stays alive until then; the row pointer is read on the GUI thread only.
    template <typename Report> void post(Report report)
    {
        if (!m_mailbox)
            return;
        AddRef();
        m_mailbox->post([this, report]() {
            if (CJNTrackWidget* row = m_row.data())
                report(row, m_serial);
            Release();
        });
    }

    const QPointer<CJNTrackWidget> m_row;
    const quint64 m_serial;
    // Set on the GUI thread before the conversion starts; lives as long as the application.
    CJNReverseMailbox* const m_mailbox;
};

// ---- The command ---------------------------------------------------------------------------------

bool CJNTrackWidget::reverseSelectedClip()
{
    placeDeferredBlocks();
    // One conversion at a time: its convertor must outlive its modal loop.
    if (m_pendingReverseClip || m_reverseDialog)
        return false;
    // Each command gets a fresh convertor; the previous one goes with whatever it still runs.
    if (m_fileConvertor)
        m_fileConvertor->Release();
    m_fileConvertor = new CNvMediaFileConvertor();

    CJNClipWidget* block = selectedBlockOfRow();
    if (!block || block->trackType() != JNBlockFamily_Video || !m_track)
        return false;
    CJNClip* clip = clipOfBlock(block);
    if (!clip)
        return false;

    const QString current = clip->getPath();
    const QString forward = clip->getOriginalPath();
    const QString reversed = clip->getReversedPath();
    if (current != forward && current != reversed)
        return false;

    bool switched = false;
    if (current != forward) {
        // Plays backwards: back to the forward file; the reversed one stays for the next time.
        const int64_t duration = FileDuration(forward);
        if (duration < 0)
            return false;
        switched = SwitchClipFile(clip, forward, false, false, duration);
    } else if (!reversed.isEmpty() && QFileInfo::exists(reversed)) {
        // The forward file's duration, as when the reversed file was made: the mirror of the trims
        // must be the same both ways (the reversed file's container may run a few ms longer, for
        // its sound, and would shift the picture each round trip).
        const int64_t duration = FileDuration(forward);
        if (duration < 0)
            return false;
        switched = SwitchClipFile(clip, reversed, true, true, duration);
    } else {
        return startReverseConversion(m_fileConvertor, clip, forward);
    }
    if (!switched)
        return false;
    rebuildClipWidgets();
    syncMainRowTwin();
    return true;
}

QString CJNTrackWidget::makeReverseTargetPath(const QString& folder, const QDateTime& now)
{
    // Two reverses within one second must not share a file (the first clip would then show the
    // second's): a counter follows the time when the name exists or was handed out before, since a
    // file being written still sits under a temporary name. GUI thread only.
    static QSet<QString> handedOut;
    const QString stamp = folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd_hhmmss"));
    for (int n = 0;; ++n) {
        const QString path =
            n == 0 ? stamp + QStringLiteral(".mp4") : stamp + QLatin1Char('_') + QString::number(n) + QStringLiteral(".mp4");
        if (!handedOut.contains(path) && !QFileInfo::exists(path)) {
            handedOut.insert(path);
            return path;
        }
    }
}

bool CJNTrackWidget::startReverseConversion(CNvMediaFileConvertor* convertor, CJNClip* clip,
                                            const QString& sourcePath)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // One conversion at a time (the modal dialog keeps the user from starting another).
    if (!manager || !clip || m_pendingReverseClip || m_reverseDialog)
        return false;

    SNvAVFileInfo info = {};
    if (sourcePath.isEmpty() || !CJNEngineManager::readMediaInfo(sourcePath, &info) ||
        info.mediaKind != NV_MEDIA_KIND_VIDEO || info.videoStreamCount < 1)
        return false;

    // The project id names a folder under the drafts root: only the draft id form may lead there.
    if (manager->projectId.isEmpty())
        manager->projectId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = JNDraftStore()->draftFolder(manager->projectId);
    if (folder.isEmpty()) {
        qWarning().noquote() << QStringLiteral("reverse: project id \"%1\" is not a draft id; nothing converted")
                                    .arg(manager->projectId);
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

    m_reverseTargetPath = makeReverseTargetPath(folder, QDateTime::currentDateTime());
    m_pendingReverseClip = clip;
    m_reverseShownPercent = -1;
    const quint64 serial = ++m_reverseSerial;
    auto* getter = new CJNFileConvertorGetter(this, serial);
    const int64_t task =
        convertor ? convertor->ConvertMediaFile(getter, sourcePath, m_reverseTargetPath, 0, to, true, options) : 0;
    if (task == 0) {
        getter->Release();
        ++m_reverseSerial;
        m_pendingReverseClip = nullptr;
        m_reverseTargetPath.clear();
        return false;
    }

    // The getter's reports are queued to this thread, so none can arrive before the modal loop runs.
    auto* dialog = new CJNReverseDialog(this);
    m_reverseDialog = dialog;
    m_reverseSwitched = false;
    const QPointer<CJNTrackWidget> self(this);
    dialog->exec();
    getter->Release();
    if (!self)
        return false; // the row went during the conversion; its convertor went with it
    // The dialog goes here, never while its modal loop may still be running.
    delete m_reverseDialog.data();
    m_reverseDialog = nullptr;
    if (m_reverseSwitched)
        return true; // switched by updateReverseClip during the modal loop

    // Cancelled, or closed on a failure: stop the engine; whatever it still reports is stale.
    convertor->CancelAllTasks();
    ++m_reverseSerial;
    m_pendingReverseClip = nullptr;
    m_reverseTargetPath.clear();
    return false;
}

// ---- Reports of the convertor, on the GUI thread ---------------------------------------------------

void CJNTrackWidget::onReverseProgress(quint64 serial, float progress)
{
    if (serial != m_reverseSerial || !m_pendingReverseClip || !m_reverseDialog)
        return;
    const int percent = int(progress * 100);
    if (percent <= m_reverseShownPercent)
        return;
    m_reverseShownPercent = percent;
    m_reverseDialog->setProgress(percent);
}

void CJNTrackWidget::onReverseFinished(quint64 serial, const QString& target, int error)
{
    if (serial != m_reverseSerial || !m_pendingReverseClip) {
        // A conversion given up on that still finished: no clip will ever use its file.
        if (error == 0 && !target.isEmpty() && QFile::exists(target)) {
            qDebug().noquote() << "reverse: removing the file of a cancelled conversion: " + target;
            QFile::remove(target);
        }
        return;
    }
    if (error != 0) {
        qDebug().noquote() << QStringLiteral("failed to convert file for(error id): ") + QString::number(error);
        // The dialog would otherwise wait for a finish that never comes.
        if (m_reverseDialog)
            m_reverseDialog->reject();
        return;
    }
    updateReverseClip();
}

void CJNTrackWidget::updateReverseClip()
{
    bool switched = false;
    CJNClip* clip = m_pendingReverseClip.data();
    if (!clip && !m_reverseTargetPath.isEmpty()) {
        qWarning().noquote() << "reverse: the clip went during the conversion of " + m_reverseTargetPath;
        m_reverseTargetPath.clear();
    }
    if (clip) {
        const QString forward = clip->getOriginalPath();
        const int64_t duration = FileDuration(forward);
        switched = duration >= 0 && SwitchClipFile(clip, m_reverseTargetPath, true, false, duration);
        if (switched) {
            // The pair outlives this wrapper: a rebuild or an undo makes new ones that must know it.
            if (CJNEngineManager* manager = CJNEngineManager::getInstance())
                manager->rememberReversedFile(forward, m_reverseTargetPath);
        } else {
            qWarning().noquote() << "reverse: the clip could not take the reversed file " + m_reverseTargetPath;
        }
        m_pendingReverseClip = nullptr;
        m_reverseTargetPath.clear();
        if (switched) {
            m_reverseSwitched = true;
            rebuildClipWidgets();
            syncMainRowTwin();
        }
    }
    // Ends the modal loop; the conversion deletes the dialog once the loop has returned.
    if (CJNReverseDialog* dialog = m_reverseDialog.data()) {
        if (switched)
            dialog->accept();
        else
            dialog->reject();
    }
}

void CJNTrackWidget::releaseReverseConversion()
{
    // Deleting the convertor cancels its tasks and waits for its threads; later reports find no row.
    ++m_reverseSerial;
    m_pendingReverseClip = nullptr;
    if (m_fileConvertor) {
        m_fileConvertor->Release();
        m_fileConvertor = nullptr;
    }
}

// ---- The timeline widget's reverse command --------------------------------------------------------

void CJNTimeLineWidget::on_btn_upend_clicked()
{
    CJNClipWidget* block = CJNTimelineWidgetManager::instance()->selectedClipWidget();
    auto* row = block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
    if (!row)
        return;
    const QPointer<CJNTimeLineWidget> self(this);
    const bool reversed = row->reverseSelectedClip();
    if (!self)
        return;
    if (reversed) {
        (new CJNReminderWidget(tr("The clip was reversed"), this))->popup();
        if (m_engineManager)
            m_engineManager->saveCurrentOperation(QStringLiteral("reverseClip"));
    } else {
        (new CJNReminderWidget(tr("Reversing was cancelled"), this))->popup();
    }
}
