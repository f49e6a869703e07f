#pragma once
// The file convert engine: turns a time range of one media file into another outside the timeline
// (transcoding, audio extraction, a smaller picture, other audio rates and channel counts, HDR, and
// reversed clips written backwards in time). The application creates a CNvMediaFileConvertor and
// queues tasks; one engine runs its tasks one at a time on its worker thread and reports through
// the task's CNvFileConvertGetter. An engine's threads are taken over from an ended engine when
// one left them, and left idle for the next one when it ends (nv_file_convert_threads.h).
//
// Each engine keeps its caches (frame spill files, the PCM cache of reversed audio) in a folder of
// its own under "/korvelsdkcache/" in the cache location, named by process id and engine number, so
// several convertors, in one process or many, never touch each other's files. A new engine removes
// only the folders of processes that have ended; its own folder goes when it is destroyed.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/output/nv_av_file_writer.h"

#include <cstdint>
#include <atomic>
#include <deque>
#include <mutex>

class CNvFileConvertEngineWorker;
class CNvThread;

// Option map of a conversion task; the export writer's keys travel in it too.
using CNvFileConvertOptions = CNvFileWriterOptions;

// Completion codes given to OnConvertFinished.
enum : int32_t
{
    NV_CONVERT_CODE_SUCCESS = 0,
    NV_CONVERT_CODE_CANCELLED = 1,
    NV_CONVERT_CODE_WRITER_START_REFUSED = 2,
    NV_CONVERT_CODE_WRITER_ERROR = 3,
    NV_CONVERT_CODE_READER_START_FAILED = 4,
    NV_CONVERT_CODE_READER_FAILED = 5,
    NV_CONVERT_CODE_FAILED = 0xFFFF,
    // Internal restart requests, never reported.
    NV_CONVERT_RESTART_OPERATING_RATE = 0x10000,
    NV_CONVERT_RESTART_8BIT = 0x10001,
    NV_CONVERT_RESTART_NO_HDR = 0x10002,
};

class CNvFileConvertGetter : public CNvRefCountedObjBase
{
public:
    // Progress 0..1; 1.0 comes once, right before a successful OnConvertFinished.
    virtual void OnConvertProgress(int64_t taskId, float progress) = 0;
    virtual void OnConvertFinished(int64_t taskId, const CNvString& sourcePath, const CNvString& targetPath,
                                   int32_t code) = 0;
    virtual void OnMuteDetected(int64_t taskId, int64_t start, int64_t end) = 0;

protected:
    ~CNvFileConvertGetter() override = default;
};

struct SNvFileConvertTask
{
    SNvFileConvertTask() = default;
    ~SNvFileConvertTask();
    SNvFileConvertTask(const SNvFileConvertTask&) = delete;
    SNvFileConvertTask& operator=(const SNvFileConvertTask&) = delete;

    CNvFileConvertGetter* getter = nullptr; // one reference
    int64_t taskId = 0;
    CNvString sourcePath;
    CNvString targetPath;
    int64_t fromTime = 0;
    int64_t toTime = 0;
    CNvFileConvertOptions options;
    SNvRational frameRate = {25, 1};
    bool reverse = false;
    INvAVFileWriter* fileWriter = nullptr; // one reference
    int32_t stage = 0;                     // 1 while the audio-cache pass of a reversed task runs
    int32_t completionCode = 0;
};

// What the credit counters of an engine went through, for tests and diagnostics.
struct SNvFileConvertCreditState
{
    int32_t videoCredits;
    int32_t audioCredits;
    int32_t lowestVideoCredits; // since the engine was made
    int32_t lowestAudioCredits;
};

class CNvFileConvertEngine : public CNvRefCountedObjBase
{
public:
    // Caches go under the cache location's "/korvelsdkcache/".
    CNvFileConvertEngine();
    // Caches go under cacheBase + "/korvelsdkcache/"; an empty base gives an engine without a cache
    // folder (its reversed tasks fail) rather than one that aims at the file system's root.
    explicit CNvFileConvertEngine(const CNvString& cacheBase);

    int64_t QueueConvertTask(CNvFileConvertGetter* getter, const CNvString& sourcePath,
                             const CNvString& targetPath, int64_t fromTime, int64_t toTime, bool reverse,
                             const CNvFileConvertOptions& options, INvAVFileWriter* fileWriter);
    // 0 or less cancels every task. Getters are called after the queue lock is released, so a
    // getter may queue or cancel from inside its callback.
    void CancelTask(int64_t taskId);
    SNvFileConvertTask* PopTask();
    // Notifies the getter and destroys the task (worker thread).
    void FinishTask(SNvFileConvertTask* task);

    void SetRunningTaskId(int64_t id) { m_runningTaskId.store(id); }
    // This engine's own cache folder (empty when it has none).
    CNvString CacheFolder() const { return m_cacheFolder; }
    SNvFileConvertCreditState CreditState() const;

    // The folder under which every engine makes its own: base + "/korvelsdkcache/".
    static CNvString CacheRoot(const CNvString& cacheBase);

protected:
    ~CNvFileConvertEngine() override;

private:
    void Init(const CNvString& cacheBase);

    CNvFileConvertEngineWorker* m_worker = nullptr;
    CNvThread* m_workerThread = nullptr;
    std::atomic<int64_t> m_runningTaskId{0};
    uint64_t m_nextId = 1;
    std::mutex m_queueLock;
    std::deque<SNvFileConvertTask*> m_tasks;
    CNvString m_cacheFolder;
};

class CNvMediaFileConvertor : public CNvRefCountedObjBase
{
public:
    CNvMediaFileConvertor();
    explicit CNvMediaFileConvertor(const CNvString& cacheBase);

    // The task id; 0 when there is no engine.
    int64_t ConvertMediaFile(CNvFileConvertGetter* getter, const CNvString& sourcePath,
                             const CNvString& targetPath, int64_t fromTime, int64_t toTime, bool reverse,
                             const CNvFileConvertOptions& options);
    void CancelAllTasks();
    CNvFileConvertEngine* Engine() const { return m_engine; }

protected:
    ~CNvMediaFileConvertor() override;

private:
    CNvFileConvertEngine* m_engine = nullptr;
};
