/*
 * Queues conversion tasks for a worker object on its own thread and keeps what the two share: a
 * private cache folder, the task deque guarded by m_queueLock, and the atomic id of the running
 * task. A queued task leaves through PopTask and ends in FinishTask, which calls its getter and
 * deletes it; CancelTask deletes tasks still in the deque itself and reaches a running one by
 * posting an event to the worker. The convertor class holds one engine and forwards calls to it.
 * Tear-down cancels first, then stops the worker, then gives up the thread, the remaining tasks
 * and the folder.
 */
#include "engine/output/nv_file_convert_engine.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/output/nv_file_convert_events.h"
#include "engine/output/nv_file_convert_threads.h"
#include "engine/output/nv_file_convert_worker.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int64_t> g_engineCounter{0};

bool ProcessIsAlive(int64_t pid)
{
    // Zero and negative ids must not reach kill(), which takes them as process groups rather than
    // as one process. A number too large for toLongLong() arrives here as 0 and so counts as
    // ended.
    if (pid <= 0)
        return false;
    if (pid == int64_t(::getpid()))
        return true;
    // Signal 0 delivers nothing and only checks that the process can be signalled. EPERM means it
    // exists but belongs to another user, so its folder has to stay.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Removes the folders that engines of ended processes left behind. Folders of running processes,
// this one's included, are left alone: their engines may be converting right now.
void RemoveFoldersOfEndedProcesses(const CNvString& root)
{
    // Must match the names Init builds, process id then engine number. Folders with any other name
    // are skipped, and the first capture is the id that decides about removal.
    static const QRegularExpression kName(QStringLiteral("^(\\d+)_(\\d+)$"));
    QDir dir(root);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = kName.match(entry);
        if (!match.hasMatch())
            continue;
        if (!ProcessIsAlive(match.captured(1).toLongLong()))
            QDir(dir.filePath(entry)).removeRecursively();
    }
}

} // namespace

SNvFileConvertTask::~SNvFileConvertTask()
{
    if (getter)
        getter->Release();
    if (fileWriter)
        fileWriter->Release();
}

// Adds the separators itself: "/data/cache" gives "/data/cache/korvelsdkcache/". Init treats the
// empty result as having no cache at all.
CNvString CNvFileConvertEngine::CacheRoot(const CNvString& cacheBase)
{
    if (cacheBase.isEmpty())
        return CNvString();
    return cacheBase + QStringLiteral("/korvelsdkcache/");
}

CNvFileConvertEngine::CNvFileConvertEngine()
{
    Init(NvGetWritableLocation(NV_LOCATION_CACHE));
}

CNvFileConvertEngine::CNvFileConvertEngine(const CNvString& cacheBase)
{
    Init(cacheBase);
}

void CNvFileConvertEngine::Init(const CNvString& cacheBase)
{
    const CNvString root = CacheRoot(cacheBase);
    if (root.isEmpty()) {
        // Never fall back to a folder relative to the root: the clean-up would aim there.
        NvError() << "File convert: no cache location, reversed conversion is unavailable";
    } else {
        RemoveFoldersOfEndedProcesses(root);
        // The second engine made in process 4120 gets "4120_2". The atomic counter keeps engines
        // created on different threads apart. m_cacheFolder is set only once the path exists, so
        // the destructor never removes a folder this engine failed to make.
        const CNvString folder = root + QString::number(::getpid()) + "_" + QString::number(++g_engineCounter);
        if (NvMakePath(folder))
            m_cacheFolder = folder;
    }
    m_worker = new CNvFileConvertEngineWorker(this, m_cacheFolder);
    m_workerThread = NvTakeConvertThread(NV_CONVERT_THREAD_WORKER, m_worker,
                                         QStringLiteral("file convert Engine Worker"), NV_THREAD_PRIORITY_NORMAL);
}

CNvFileConvertEngine::~CNvFileConvertEngine()
{
    // Empties the queue and asks a running task to stop before the worker is told to end, so that
    // the wait below is not spent on tasks still queued.
    CancelTask(0);
    m_worker->SetEnding(true);
    {
        CNvWaitObject wait(true, false);
        CNvObject::postEvent(m_worker, new CNvFileConvertEngineRequest(2, &wait));
        // The wait object lives on this stack and the worker holds its address. Giving up after
        // five seconds would leave the worker signalling a dead object, so the timeout only logs
        // and the wait goes on.
        if (!wait.Wait(5000)) {
            NvError() << "Unable to stop file convert engine worker within 5 seconds. System may freeze!";
            wait.Wait(NV_WAIT_INFINITE);
        }
    }
    m_worker->SetEnding(false);
    // The worker goes on its thread (ending its readers and writer there); the thread stays for
    // the next engine.
    NvReturnConvertThread(NV_CONVERT_THREAD_WORKER, m_workerThread, m_worker);
    m_workerThread = nullptr;
    m_worker = nullptr;
    for (SNvFileConvertTask* task : m_tasks)
        delete task;
    m_tasks.clear();
    if (!m_cacheFolder.isEmpty())
        QDir(m_cacheFolder).removeRecursively();
}

int64_t CNvFileConvertEngine::QueueConvertTask(CNvFileConvertGetter* getter, const CNvString& sourcePath,
                                               const CNvString& targetPath, int64_t fromTime, int64_t toTime,
                                               bool reverse, const CNvFileConvertOptions& options,
                                               INvAVFileWriter* fileWriter)
{
    // Getter and writer are both optional. The task takes one reference to each, which its
    // destructor drops wherever the task is deleted: after finishing, on cancelling or with the
    // engine.
    auto* task = new SNvFileConvertTask();
    if (getter) {
        getter->AddRef();
        task->getter = getter;
    }
    task->sourcePath = sourcePath;
    task->targetPath = targetPath;
    task->fromTime = fromTime;
    task->toTime = toTime;
    task->options = options;
    task->reverse = reverse;
    if (fileWriter) {
        fileWriter->AddRef();
        task->fileWriter = fileWriter;
    }
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        task->taskId = int64_t(m_nextId);
        // Wraps to 1 so that ids stay positive, because CancelTask reads 0 and below as every task
        // and ConvertMediaFile returns 0 for no engine.
        m_nextId = m_nextId == 0x7FFFFFFFFFFFFFFFull ? 1 : m_nextId + 1;
        wasEmpty = m_tasks.empty();
        m_tasks.push_back(task);
    }
    const int64_t id = task->taskId;
    // Only a push onto an empty deque posts the event: two tasks queued before the worker pops the
    // first cause one event, not two.
    if (wasEmpty)
        CNvObject::postEvent(m_worker, new CNvEvent(NV_CONVERT_EVENT_NEXT_TASK));
    return id;
}

void CNvFileConvertEngine::CancelTask(int64_t taskId)
{
    std::deque<SNvFileConvertTask*> cancelled;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (taskId <= 0 || (*it)->taskId == taskId) {
                cancelled.push_back(*it);
                it = m_tasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The getters are told after the lock is released: a getter that queues or cancels from its
    // callback would otherwise wait on the lock it is called under.
    for (SNvFileConvertTask* task : cancelled) {
        // Only a cancel by id is reported to the getter. Cancelling everything, as the destructor
        // and CancelAllTasks do, drops queued tasks without a callback.
        if (taskId > 0 && task->getter)
            task->getter->OnConvertFinished(task->taskId, task->sourcePath, task->targetPath,
                                            NV_CONVERT_CODE_CANCELLED);
        delete task;
    }
    // A running task has already left the deque, so the worker has to stop it. The event carries
    // the id as its value, which ties the cancel to that task even if it is handled later.
    const int64_t running = m_runningTaskId.load();
    if (taskId > 0 && taskId == running)
        CNvObject::postEvent(m_worker, new CNvFileConvertEvent(NV_CONVERT_EVENT_CANCEL_TASK, 1, taskId));
    else if (taskId <= 0 && running != 0)
        CNvObject::postEvent(m_worker, new CNvFileConvertEvent(NV_CONVERT_EVENT_CANCEL_TASK, 1, running));
}

SNvFileConvertTask* CNvFileConvertEngine::PopTask()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_tasks.empty())
        return nullptr;
    SNvFileConvertTask* task = m_tasks.front();
    m_tasks.pop_front();
    return task;
}

void CNvFileConvertEngine::FinishTask(SNvFileConvertTask* task)
{
    if (!task)
        return;
    if (task->getter) {
        if (task->completionCode == NV_CONVERT_CODE_SUCCESS)
            task->getter->OnConvertProgress(task->taskId, 1.0f);
        task->getter->OnConvertFinished(task->taskId, task->sourcePath, task->targetPath, task->completionCode);
    }
    // Drops the task's getter and writer references after the callbacks have returned; the caller
    // must not use the pointer again.
    delete task;
}

SNvFileConvertCreditState CNvFileConvertEngine::CreditState() const
{
    return m_worker->CreditState();
}

// ---------------------------------------------------------------------------------------------

CNvMediaFileConvertor::CNvMediaFileConvertor() : m_engine(new CNvFileConvertEngine()) {}

CNvMediaFileConvertor::CNvMediaFileConvertor(const CNvString& cacheBase)
    : m_engine(new CNvFileConvertEngine(cacheBase))
{
}

CNvMediaFileConvertor::~CNvMediaFileConvertor()
{
    if (m_engine)
        m_engine->Release();
}

int64_t CNvMediaFileConvertor::ConvertMediaFile(CNvFileConvertGetter* getter, const CNvString& sourcePath,
                                                const CNvString& targetPath, int64_t fromTime, int64_t toTime,
                                                bool reverse, const CNvFileConvertOptions& options)
{
    if (!m_engine)
        return 0;
    return m_engine->QueueConvertTask(getter, sourcePath, targetPath, fromTime, toTime, reverse, options, nullptr);
}

void CNvMediaFileConvertor::CancelAllTasks()
{
    if (m_engine)
        m_engine->CancelTask(0);
}
