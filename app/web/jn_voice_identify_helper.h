#pragma once
// CJNVoiceIdentifyHelper: turns the speech of the timeline's clips into timed sentences. Each
// clip's trimmed audio is extracted to an M4A file by the engine's file convertor, uploaded to
// object storage, and handed to the speech service as one recognition task; the job then polls
// for the combined result and files the sentences under the clips they came from. The end of a
// run is reported once through signalIdentifyFinish(bool) (never after a cancel).
//
// Threads: the job lives in the GUI thread. The convertor's notifications are queued to it; the
// uploads, task creations and result requests run one at a time on the job's own worker thread,
// so the GUI thread never waits for the network and a cancel returns at once. The pause between
// polls is a timer, and the polling ends at a deadline. The extracted files go when the run ends.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CJNClip;
class CNvMediaFileConvertor;
class QThreadPool;
class QTimer;

class CJNVoiceParam : public QObject
{
    Q_OBJECT
public:
    explicit CJNVoiceParam(QObject* parent = nullptr) : QObject(parent) {}
    void setFromClip(CJNClip* clip);

    QString filePath;
    double speed = 1.0;
    int64_t inPoint = 0;
    int64_t scaledOutPoint = 0; // the timeline out-point times the speed (64-bit)
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    bool skip = false;
    QUuid clipId;
};

class CJNSpeechResult : public QObject
{
    Q_OBJECT
public:
    explicit CJNSpeechResult(QObject* parent = nullptr) : QObject(parent) {}
    int32_t type = 13;
    int32_t begin = 0; // ms, "bg"
    int32_t end = 0;   // ms, "ed"
    QString text;      // "onebest"
};

struct SJNTaskInfo
{
    QUuid clipId;
    QString audioFile;
    int64_t inPoint = 0;
    float speed = 1.0f;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    int64_t sentInPoint = 0;
    int64_t sentOutPoint = 0;
    int64_t convertTaskId = 0;
    QString taskId;
    bool handled = false;
};

class CJNVoiceIdentifyHelper : public QObject
{
    Q_OBJECT
public:
    CJNVoiceIdentifyHelper(qint64 totalDuration, QObject* parent = nullptr);
    ~CJNVoiceIdentifyHelper() override;

    // The clips of the next run (not owned) and the results of the last one.
    QList<CJNVoiceParam*> segments;
    QMap<QUuid, QList<std::shared_ptr<CJNSpeechResult>>> results;
    std::atomic<bool> cancelled{false};

    // The timeline's duration sent with the result request; the owner sets it for every run.
    void setTotalDuration(qint64 duration) { totalDuration = duration; }
    qint64 getTotalDuration() const { return totalDuration; }

    void cancelIdentify();
    // The speech SDK, loaded from the library of the "Web/SpeechLibraryPath" setting.
    bool loginSpeechService();
    void logoutSpeechService();
    // Whether a run is under way (started and not yet reported or cancelled).
    bool isRunning() const { return m_running; }

    // The audio-info text of the run's tasks (empty when no task was created).
    QString buildAudioInfo() const;
    // Files the sentences of a result text; false when it is not a JSON array.
    bool parseResults(const QString& text);

signals:
    void signalIdentifyFinish(bool ok);
    void signalStartGetRusults();

public slots:
    void updateLoadingPrograss(int) {}
    void onConvertFinish(int64_t convertTaskId, bool success);
    bool convertFile();
    void onStartGetResults();

private:
    friend class CJNVoiceConvertGetter;
    void onConvertFinishOfRun(quint64 run, int64_t convertTaskId, bool success);
    void onUploaded(quint64 run, int64_t convertTaskId, const QString& taskId);
    void countHandled();
    void poll();
    void onPollReply(quint64 run, const QString& reply);
    void finishRun(bool ok);
    void removeExtractedFiles();
    void stopConvertor();

    qint64 totalDuration;
    QMap<qint64, std::shared_ptr<SJNTaskInfo>> tasks;
    QMap<std::string, QUuid> taskClips;
    int m_started = 0;
    int finishedCount = 0;
    CNvMediaFileConvertor* convertor = nullptr;
    class CJNVoiceConvertGetter* m_getter = nullptr;
    QThreadPool* m_worker;
    QTimer* m_pollTimer;
    quint64 m_run = 0;
    bool m_running = false;
    qint64 m_deadline = 0;
    QString m_audioInfo;
    void* m_speechLibrary = nullptr;
};
