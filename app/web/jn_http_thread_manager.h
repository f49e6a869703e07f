#pragma once
// CJNHttpThreadManager: the process-wide dispatcher of queued HTTP tasks. Its thread polls every
// 20 ms and hands the first waiting task to the first idle worker of ten (CJNHttpTaskWork), which
// runs it through an exchange and emits the task's signalTaskResponse; the requester's handler,
// in the GUI thread, reads the response and deletes the task.
//
// Transfers (downloads and file uploads) take at most six of the ten workers: a few slow or
// trickling transfers could otherwise hold every worker, and the page queries behind them would wait
// for as long. A waiting query passes waiting transfers when only transfer slots are full.
//
// Every task handed to addTask is answered exactly once: a task asking for what a waiting task
// already asks is answered with that task's response under its own name, and a refused task is
// answered with failure (and deleted after its signal). Tasks still waiting when the dispatcher is
// deleted are deleted with it, unanswered: no requester is left to read them.

#include <QList>
#include <QThread>
#include <QVector>

#include <condition_variable>
#include <mutex>

class CJNHTTPSynchronization;
class CJNHttpTaskParameter;

// One worker of the pool. Its thread starts with its first task and then waits for each next one:
// restarting one QThread object for every task would pass that object's Qt-internal state from one
// OS thread to the next under locks of Qt's own, and a long-lived thread also saves a thread start per
// request. After each task it deletes what the task's objects left for deferred deletion, as a
// finishing QThread would.
class CJNHttpTaskWork : public QThread
{
    Q_OBJECT
public:
    explicit CJNHttpTaskWork(QObject* parent = nullptr) : QThread(parent) {}
    // Stops the thread once its task (if any) is answered, and joins it.
    ~CJNHttpTaskWork() override;
    // The task to run next, with the tasks answered by the same reply; a null task is ignored. The
    // worker is busy from here until the task and its followers are answered.
    void setTask(CJNHttpTaskParameter* task, const QList<CJNHttpTaskParameter*>& followers = {});
    // Whether a task was handed over and is not answered yet.
    bool isBusy() const;
    // Lets the thread end once the task it holds is answered; wait() joins it.
    void stop();
    // As stop(), and the task it holds is answered now, with failure, instead of when its exchange ends.
    void cancel();

protected:
    void run() override;

private:
    void runTask(CJNHttpTaskParameter* task, const QList<CJNHttpTaskParameter*>& followers);

    mutable std::mutex m_taskMutex;
    std::condition_variable m_taskSet;
    CJNHttpTaskParameter* m_task = nullptr;
    QList<CJNHttpTaskParameter*> m_followers;
    CJNHTTPSynchronization* m_exchange = nullptr; // the exchange under way, in this worker's thread
    bool m_busy = false;
    bool m_stopping = false;
    bool m_cancelled = false;
};

class CJNHttpThreadManager : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxQueued = 4000;
    static constexpr int kMaxTransferWorkers = 6;

    // The process's dispatcher, created on the first call (in the GUI thread).
    static CJNHttpThreadManager* instance();
    // Ends the process's dispatcher, if there is one, before the application object goes: no task
    // leaves the queue from here, the tasks under way are answered at once with failure, and every
    // thread is joined. Left running, the threads would use Qt after the application object is gone.
    static void shutDown();

    // A dispatcher of its own (the process uses instance()); stopped and joined when deleted.
    CJNHttpThreadManager();
    ~CJNHttpThreadManager() override;

    // Creates the ten workers once.
    void startWorkers();
    // Queues the task. True: queued, or joined to a waiting task asking the same. False: refused
    // (null, or the queue is full); a refused task is still answered, with failure.
    bool addTask(CJNHttpTaskParameter* task);

    // Waiting requests, in the order they will leave.
    QStringList queuedUrls() const;
    int queuedCount() const;

protected:
    void run() override;

private:
    struct SQueued
    {
        CJNHttpTaskParameter* task;
        QList<CJNHttpTaskParameter*> followers;
    };

    // Whether the task moves a file (download or upload), as opposed to a page query.
    static bool isTransfer(const CJNHttpTaskParameter* task);

    int m_workerCount = 10;
    bool m_workersCreated = false;
    // std::mutex rather than QMutex: the same semantics, and the thread checker sees into it.
    mutable std::mutex m_mutex;
    QVector<CJNHttpTaskWork*> m_workers;
    QVector<bool> m_workerTransfers; // per worker: its last task was a transfer (dispatcher thread only)
    QList<SQueued> m_queue;
};
