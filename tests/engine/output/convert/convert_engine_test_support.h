#pragma once
// The engine-level conversion tests' getter: records every callback, checks the rules every task
// keeps (one finish, progress never going back, 1.0 only right before success, every credit back),
// and lets a test wait for its tasks.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/output/nv_file_convert_engine.h"

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vantrel::test::convert {

class CRecordingGetter : public CNvFileConvertGetter
{
public:
    struct SFinish
    {
        int64_t id;
        int32_t code;
        SNvFileConvertCreditState credits;
        bool ran; // reported by the worker (the task ran), not by a cancel of a queued task
    };
    struct SMute
    {
        int64_t start;
        int64_t end;
    };
    // The events of one task in order: progress values, then -(code + 1) for the finish.
    struct STrace
    {
        std::vector<float> progress;
        std::vector<int> order; // 0 progress, 1 finish
        int finishes = 0;
        int32_t code = -1;
    };

    void SetEngine(CNvFileConvertEngine* engine) { m_engine = engine; }
    // Called inside OnConvertFinished, before the finish is recorded (for re-entrancy tests).
    std::function<void(int64_t id, int32_t code)> onFinished;

    void OnConvertProgress(int64_t taskId, float progress) override;
    void OnConvertFinished(int64_t taskId, const CNvString& source, const CNvString& target, int32_t code) override;
    void OnMuteDetected(int64_t taskId, int64_t start, int64_t end) override;

    // Waits (up to a generous limit, against hangs) until `count` finishes have been recorded.
    bool WaitForFinishes(size_t count);
    std::vector<SFinish> Finishes();
    STrace Trace(int64_t id);
    std::vector<SMute> Mutes();
    // The rules every reported task keeps; empty when all hold.
    QStringList BrokenRules();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    CNvFileConvertEngine* m_engine = nullptr;
    std::vector<SFinish> m_finishes;
    std::map<int64_t, STrace> m_traces;
    std::vector<SMute> m_mutes;
};

} // namespace vantrel::test::convert
