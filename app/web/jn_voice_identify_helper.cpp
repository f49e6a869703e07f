/*
 * Runs speech recognition over a list of clips as a chain of queued steps. convertFile() starts an
 * audio extraction for each usable segment; a finished extraction leads to an upload and a service
 * task on the worker, and countHandled() notices when the last one is done, successful or not.
 * onStartGetResults() then builds the request text, and poll() repeats until onPollReply() gets
 * sentences, an error or the deadline. Worker steps carry copies of what they need and report back
 * to the GUI thread. m_run numbers the runs, so a report from an earlier run is dropped on
 * arrival.
 */
#include "app/web/jn_voice_identify_helper.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_track.h"
#include "app/web/jn_oss_uploader.h"
#include "app/web/jn_web_settings.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_engine.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <dlfcn.h>

#include <cmath>
#include <limits>

namespace {

// A zero, negative or non-numeric setting falls back to 3000 ms (toInt() gives 0 for text that is
// no number); a zero interval would repeat the requests without a pause.
int pollIntervalMs()
{
    const int value = settingsValue(QStringLiteral("Web/SpeechPollIntervalMs"), 3000).toInt();
    return value > 0 ? value : 3000;
}

// The same rule applies here: a value that is not positive becomes 600000 ms, ten minutes, so a
// bad setting cannot end the polling at the first unfinished reply.
qint64 resultDeadlineMs()
{
    const qint64 value = settingsValue(QStringLiteral("Web/SpeechResultTimeoutMs"), 600000).toLongLong();
    return value > 0 ? value : 600000;
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The number at the start of a text: optional sign and leading decimal digits; 0 without them.
int32_t leadingNumber(const QString& text)
{
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    // The sum is held in 64 bits and clamped after each digit, so a text of any length cannot
    // overflow it. "1250ms" gives 1250, "-7" gives -7 and "x5" gives 0.
    qint64 value = 0;
    // isDigit() also accepts the digits of other scripts, whose codes would give wrong values
    // after subtracting '0'; the limit of 128 keeps to ASCII.
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
    }
    return int32_t(negative ? -value : value);
}

// A file the speech can come from: one with an audio stream.
bool hasAudio(const QString& path)
{
    // A file whose information cannot be read counts as having no audio, so convertFile() leaves
    // it out instead of starting an extraction.
    SNvAVFileInfo info = {};
    return NvGetAVFileInfo(path, &info, 0, 0, nullptr) && info.audioStreamCount > 0;
}

} // namespace

// The convertor's callback: its notifications are queued to the job in the GUI thread, tagged
// with the run they belong to; a job that has gone, or moved on to another run, ignores them.
class CJNVoiceConvertGetter : public CNvFileConvertGetter
{
public:
    // The run number is fixed here, so a report made through this getter names the run that
    // started the extraction even if the job has moved on since.
    CJNVoiceConvertGetter(CJNVoiceIdentifyHelper* job, quint64 run) : m_job(job), m_run(run) {}
    void OnConvertProgress(int64_t, float) override {}
    void OnConvertFinished(int64_t taskId, const CNvString&, const CNvString&, int32_t code) override
    {
        if (code != 0)
            qDebug() << "Fail to convert file for(error id): " << code;
        const quint64 run = m_run;
        QPointer<CJNVoiceIdentifyHelper> job = m_job;
        // Queuing also settles the order: convertFile() has filled the task map and set m_running
        // before the GUI thread handles a report, even when an extraction ends at once.
        QMetaObject::invokeMethod(
            m_job, [job, run, taskId, code] {
                if (job)
                    job->onConvertFinishOfRun(run, taskId, code == 0);
            },
            Qt::QueuedConnection);
    }
    void OnMuteDetected(int64_t, int64_t, int64_t) override {}

private:
    QPointer<CJNVoiceIdentifyHelper> m_job;
    quint64 m_run;
};

void CJNVoiceParam::setFromClip(CJNClip* clip)
{
    if (!clip)
        return;
    filePath = clip->getPath();
    speed = clip->getSpeed();
    inPoint = clip->getInPoint();
    // Computed in double and rounded to the nearest integer: speed 1.5 and out-point 4000001 give
    // 6000001.5, stored as 6000002.
    scaledOutPoint = int64_t(std::llround(double(clip->getSpeed()) * double(clip->getOutPoint())));
    trimIn = clip->getTrimIn();
    trimOut = clip->getTrimOut();
    clipId = clip->getUniqueId();
}

CJNVoiceIdentifyHelper::CJNVoiceIdentifyHelper(qint64 duration, QObject* parent)
    : QObject(parent), totalDuration(duration), m_worker(new QThreadPool(this)), m_pollTimer(new QTimer(this))
{
    // With a single thread the network steps run in the order they were queued. Steps of an
    // abandoned run still take their turn; only their reports are ignored.
    m_worker->setMaxThreadCount(1);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &CJNVoiceIdentifyHelper::poll);
    // Queued, so countHandled() and its caller return before the result phase begins;
    // onStartGetResults() checks the run state again because a cancel may come in between.
    connect(this, &CJNVoiceIdentifyHelper::signalStartGetRusults, this, &CJNVoiceIdentifyHelper::onStartGetResults,
            Qt::QueuedConnection);
}

// The order matters: the extractions stop first, then waitForDone() blocks until the worker is
// idle, which can take as long as a network exchange. Only then are the files removed, when no
// upload can be reading them.
CJNVoiceIdentifyHelper::~CJNVoiceIdentifyHelper()
{
    cancelled = true;
    ++m_run;
    stopConvertor();
    m_pollTimer->stop();
    m_worker->waitForDone();
    removeExtractedFiles();
    if (m_speechLibrary)
        dlclose(m_speechLibrary);
}

// Can be called repeatedly, since both pointers are cleared. The convertor goes before the getter
// because its tasks report to the getter. Both are given up through Release(), not delete.
void CJNVoiceIdentifyHelper::stopConvertor()
{
    if (convertor) {
        convertor->CancelAllTasks();
        convertor->Release();
        convertor = nullptr;
    }
    if (m_getter) {
        m_getter->Release();
        m_getter = nullptr;
    }
}

// The tasks stay in the map, so a later call may try the same files again; removing a file that is
// already gone merely fails.
void CJNVoiceIdentifyHelper::removeExtractedFiles()
{
    for (const auto& task : tasks)
        QFile::remove(task->audioFile);
}

// Starts a new run and returns true if at least one extraction began. On false no signal follows,
// so the caller must act on the return value. The previous results are cleared in either case.
bool CJNVoiceIdentifyHelper::convertFile()
{
    // A run still under way is abandoned: its late reports belong to the old run and are ignored.
    ++m_run;
    // The old run's files are found through tasks, so they must be removed before the map is
    // cleared.
    m_pollTimer->stop();
    stopConvertor();
    removeExtractedFiles();
    tasks.clear();
    results.clear();
    taskClips.clear();
    finishedCount = 0;
    m_started = 0;
    m_audioInfo.clear();
    cancelled = false;
    m_running = false;

    QList<CJNVoiceParam*> usable;
    for (CJNVoiceParam* segment : segments) {
        if (segment && !segment->skip && hasAudio(segment->filePath))
            usable.append(segment);
    }
    if (usable.isEmpty())
        return false;

    const QString folder = recordFileDir();
    QDir().mkpath(folder);
    convertor = new CNvMediaFileConvertor();
    // One getter serves all extractions of the run; the task id in each report tells them apart.
    m_getter = new CJNVoiceConvertGetter(this, m_run);
    for (CJNVoiceParam* segment : usable) {
        auto task = std::make_shared<SJNTaskInfo>();
        task->clipId = segment->clipId;
        task->audioFile = folder + QLatin1Char('/') + newUuidText() + QStringLiteral(".m4a");
        task->inPoint = segment->inPoint;
        task->speed = float(segment->speed);
        task->trimIn = segment->trimIn;
        task->trimOut = segment->trimOut;
        // These two values go to the service in buildAudioInfo(), while the trim points select
        // what is extracted from the source file.
        task->sentInPoint = segment->inPoint;
        task->sentOutPoint = segment->scaledOutPoint;
        CNvFileConvertOptions options;
        options.insert(QStringLiteral("convert_no_video"), CNvVariant(true));
        const int64_t id = convertor->ConvertMediaFile(m_getter, segment->filePath, task->audioFile, segment->trimIn,
                                                       segment->trimOut, false, options);
        // An id of 0 means the extraction did not start. The segment stays out of tasks and so out
        // of m_started; counting it would leave the run waiting for a report that never comes.
        if (id == 0) {
            qDebug() << "Fail to start the audio extraction of" << segment->filePath;
            continue;
        }
        task->convertTaskId = id;
        tasks.insert(id, task);
    }
    m_started = tasks.size();
    if (m_started == 0) {
        stopConvertor();
        return false;
    }
    m_running = true;
    return true;
}

void CJNVoiceIdentifyHelper::onConvertFinish(int64_t convertTaskId, bool success)
{
    onConvertFinishOfRun(m_run, convertTaskId, success);
}

// Takes the result of one extraction. A success queues the upload and task creation on the worker;
// a failure is counted at once, so the other segments can still complete the run.
void CJNVoiceIdentifyHelper::onConvertFinishOfRun(quint64 run, int64_t convertTaskId, bool success)
{
    // The run number rejects reports from earlier runs, and m_running those that arrive after this
    // run was finished.
    if (run != m_run || !m_running)
        return;
    if (cancelled) {
        qDebug("canceld on covert finish");
        return;
    }
    // The handled flag lets each extraction through once; a repeated report would otherwise be
    // counted twice and start the result phase too early.
    auto it = tasks.find(convertTaskId);
    if (it == tasks.end() || (*it)->handled)
        return;
    (*it)->handled = true;
    if (!success) {
        // Nothing was extracted: there is nothing to upload, but the segment is done.
        qDebug().noquote() << QStringLiteral("Fail to convert file with taskid: %1").arg(convertTaskId);
        countHandled();
        return;
    }
    // The worker gets copies, because convertFile() may clear the task map while an upload is
    // still running. The fresh UUID keeps object names from colliding.
    const QString audioFile = (*it)->audioFile;
    const std::string objectName = (newUuidText() + QStringLiteral(".m4a")).toStdString();
    QPointer<CJNVoiceIdentifyHelper> self(this);
    m_worker->start([self, run, convertTaskId, audioFile, objectName] {
        QString taskId;
        CJNOssUploader* uploader = CJNOssUploader::instance();
        if (uploader->putObject(audioFile.toStdString(), objectName)) {
            const QString url = QString::fromStdString(uploader->publicAddress(objectName));
            qDebug().noquote() << "file url:" << url;
            QMap<QString, QString> params;
            params.insert(QStringLiteral("url"), url);
            const QString reply =
                CJNOssUploader::syncSignedPost(CJNOssUploader::serviceBase(), QStringLiteral("audio2subtitle/url"), params);
            if (reply.isEmpty()) {
                qDebug("Fail to create a task");
            } else {
                // A missing or mistyped member turns into an empty object or string here, so a
                // malformed reply ends as an empty task id, the same as a failed upload.
                const QJsonObject result = QJsonDocument::fromJson(reply.toUtf8()).object().value("result").toObject();
                taskId = result.value(QLatin1String("taskId")).toString();
                if (taskId.isEmpty())
                    qDebug("Task id is empty when creating a task");
            }
        } else {
            qDebug("Fail to putObject to oss");
        }
        // The application object is the context because the job may be gone by now; the QPointer
        // is tested in the GUI thread, where the job is destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, run, convertTaskId, taskId] {
                if (self)
                    self->onUploaded(run, convertTaskId, taskId);
            },
            Qt::QueuedConnection);
    });
}

// Records the service's task id, which links returned sentences to their clip through taskClips.
// An empty id marks a failed segment, which is still counted but left out of the request.
void CJNVoiceIdentifyHelper::onUploaded(quint64 run, int64_t convertTaskId, const QString& taskId)
{
    if (run != m_run || !m_running || cancelled)
        return;
    auto it = tasks.find(convertTaskId);
    if (it == tasks.end())
        return;
    (*it)->taskId = taskId;
    if (!taskId.isEmpty()) {
        qDebug().noquote() << "taskinfo taskid : " << taskId;
        taskClips.insert(taskId.toStdString(), (*it)->clipId);
    }
    countHandled();
}

// Every started extraction arrives here once, by failure or after its upload step. With three
// started and one failed, the third call still makes 3 == 3 and starts the result phase.
void CJNVoiceIdentifyHelper::countHandled()
{
    ++finishedCount;
    if (finishedCount == m_started) {
        qDebug().noquote() << QStringLiteral("signalStartGetResults time: %1").arg(QDateTime::currentMSecsSinceEpoch());
        emit signalStartGetRusults();
    }
}

// Lists the tasks in ascending order of conversion id, the key order of the map, not in order of
// completion. Tasks without a service id are skipped.
QString CJNVoiceIdentifyHelper::buildAudioInfo() const
{
    QJsonArray audioTasks;
    for (const auto& task : tasks) {
        if (task->taskId.isEmpty())
            continue;
        QJsonObject element;
        element.insert(QStringLiteral("taskId"), task->taskId);
        element.insert(QStringLiteral("trackType"), 0);
        element.insert(QStringLiteral("inPoint"), qint64(task->sentInPoint));
        element.insert(QStringLiteral("outPoint"), qint64(task->sentOutPoint));
        element.insert(QStringLiteral("trackIndex"), 0);
        element.insert(QStringLiteral("speed"), double(task->speed));
        audioTasks.append(element);
    }
    if (audioTasks.isEmpty())
        return {};
    QJsonObject info;
    info.insert(QStringLiteral("totalDuration"), totalDuration);
    info.insert(QStringLiteral("audioTasks"), audioTasks);
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

void CJNVoiceIdentifyHelper::onStartGetResults()
{
    if (!m_running || cancelled)
        return;
    qDebug().noquote() << QStringLiteral("onStartGetResults time: %1").arg(QDateTime::currentMSecsSinceEpoch());
    m_audioInfo = buildAudioInfo();
    if (m_audioInfo.isEmpty()) {
        finishRun(false);
        return;
    }
    // The deadline is set once, after all uploads, so the time spent on extraction and uploading
    // does not count against it.
    m_deadline = QDateTime::currentMSecsSinceEpoch() + resultDeadlineMs();
    poll();
}

// Sends one result request. The next is scheduled only from onPollReply(), so requests of a run
// never overlap.
void CJNVoiceIdentifyHelper::poll()
{
    if (!m_running)
        return;
    if (cancelled) {
        qDebug("canceld on get results");
        return;
    }
    const quint64 run = m_run;
    const QString audioInfo = m_audioInfo;
    QPointer<CJNVoiceIdentifyHelper> self(this);
    m_worker->start([self, run, audioInfo] {
        QMap<QString, QString> params;
        params.insert(QStringLiteral("audioInfo"), audioInfo);
        const QString reply = CJNOssUploader::syncSignedGet(
            CJNOssUploader::serviceBase(), QStringLiteral("audio2subtitle/multiSegmentAudio"), params);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, run, reply] {
                if (self)
                    self->onPollReply(run, reply);
            },
            Qt::QueuedConnection);
    });
}

// Decides between three outcomes: a broken reply fails the run, a reply with a result goes to
// parseResults(), and a reply without one schedules another poll.
void CJNVoiceIdentifyHelper::onPollReply(quint64 run, const QString& reply)
{
    if (run != m_run || !m_running)
        return;
    if (cancelled) {
        qDebug("canceld on get results");
        return;
    }
    if (reply.isEmpty()) {
        qDebug("Fail to identify caption");
        finishRun(false);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    // An absent outer "result" is accepted and means not ready yet; one that is present but not an
    // object, null included, is an error.
    const QJsonValue outer = document.object().value(QLatin1String("result"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || (!outer.isUndefined() && !outer.isObject())) {
        qDebug("Fail to identify caption: the reply is not a result");
        finishRun(false);
        return;
    }
    const QJsonValue inner = outer.toObject().value(QLatin1String("result"));
    if (!inner.isUndefined() && !inner.isNull()) {
        // The sentences come as JSON text inside a string, hence the second parse. parseResults()
        // finishes the run itself on success, so only its failure is reported here.
        if (!parseResults(inner.toString()))
            finishRun(false);
        return;
    }
    // Gives up when the next poll would fall after the deadline. With the defaults, a reply 597000
    // ms into the polling still allows one more request; one at 597001 ms does not.
    if (QDateTime::currentMSecsSinceEpoch() + pollIntervalMs() > m_deadline) {
        qDebug("Fail to identify caption: no result before the deadline");
        finishRun(false);
        return;
    }
    m_pollTimer->start(pollIntervalMs());
}

bool CJNVoiceIdentifyHelper::parseResults(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qDebug("Fail to identify caption: the result is not a list of sentences");
        return false;
    }
    results.clear();
    // An empty array is a valid outcome: the run succeeds with no sentences.
    for (const QJsonValue value : document.array()) {
        if (cancelled) {
            qDebug("canceld on parse sutitle");
            return true;
        }
        const QJsonObject sentence = value.toObject();
        auto result = std::make_shared<CJNSpeechResult>();
        result->begin = leadingNumber(sentence.value(QLatin1String("bg")).toString());
        result->end = leadingNumber(sentence.value(QLatin1String("ed")).toString());
        result->text = sentence.value(QLatin1String("onebest")).toString();
        const std::string taskId = sentence.value(QLatin1String("taskId")).toString().toStdString();
        auto it = taskClips.find(taskId);
        // A sentence whose task id is unknown is dropped. Several tasks of one clip add to the
        // same list, in the order of the reply.
        if (it != taskClips.end())
            results[it.value()].append(result);
    }
    finishRun(true);
    return true;
}

// The state is reset and the files are removed before the signal, which comes last, so a directly
// connected slot sees isRunning() false and may start the next run.
void CJNVoiceIdentifyHelper::finishRun(bool ok)
{
    m_running = false;
    m_pollTimer->stop();
    stopConvertor();
    removeExtractedFiles();
    emit signalIdentifyFinish(ok);
}

// Raising m_run makes the reports still under way stale, so nothing has to be waited for. The
// cancelled flag stays set until the next convertFile().
void CJNVoiceIdentifyHelper::cancelIdentify()
{
    ++m_run;
    m_running = false;
    m_pollTimer->stop();
    stopConvertor();
    cancelled = true;
    finishedCount = 0;
    removeExtractedFiles();
}

// The library is loaded on the first call that finds a path and kept for later logins and the
// logout; the destructor closes it.
bool CJNVoiceIdentifyHelper::loginSpeechService()
{
    const QString path = JNWebSettings::speechLibraryPath();
    if (!m_speechLibrary && !path.isEmpty())
        m_speechLibrary = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_speechLibrary) {
        qDebug().noquote() << "MSPLogin failed , the speech SDK is unavailable:"
                           << (path.isEmpty() ? QStringLiteral("no library is set") : QString::fromLocal8Bit(dlerror()));
        return false;
    }
    using LoginFn = int (*)(const char*, const char*, const char*);
    // The entry is looked up by name at run time, so the program starts without the SDK; LoginFn
    // must match the library's own signature, as the compiler cannot check it.
    auto login = reinterpret_cast<LoginFn>(dlsym(m_speechLibrary, "MSPLogin"));
    if (!login) {
        qDebug("MSPLogin failed , the speech SDK has no login entry");
        return false;
    }
    const QByteArray parameters = "appid = " + JNWebSettings::speechAppId().toUtf8() + ", work_dir = .";
    const int code = login(nullptr, nullptr, parameters.constData());
    if (code != 0) {
        qDebug().noquote() << QStringLiteral("MSPLogin failed , Error code%1").arg(code);
        return false;
    }
    qDebug().noquote() << QStringLiteral("VoiceIdentify MSPLogin,  code:%1").arg(0);
    return true;
}

void CJNVoiceIdentifyHelper::logoutSpeechService()
{
    if (!m_speechLibrary)
        return;
    using LogoutFn = int (*)();
    auto logout = reinterpret_cast<LogoutFn>(dlsym(m_speechLibrary, "MSPLogout"));
    if (logout)
        qDebug() << "VoiceIdentify logout code:" << logout();
}
