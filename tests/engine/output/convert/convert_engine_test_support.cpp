/*
 * Gathers conversion callbacks under one mutex, both per task and as one list of finishes, so a
 * test can block until enough tasks have ended and then check them. Progress and finish callbacks
 * append to the same per-task trace, which keeps their relative order. BrokenRules turns the
 * recorded data into readable messages and is meaningful once WaitForFinishes has returned true.
 */
#include "tests/engine/output/convert/convert_engine_test_support.h"

#include "engine/output/nv_file_convert_worker.h"

#include "engine/foundation/nv_thread.h"

#include <chrono>

namespace vantrel::test::convert {

void CRecordingGetter::OnConvertProgress(int64_t taskId, float progress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    STrace& trace = m_traces[taskId];
    trace.progress.push_back(progress);
    trace.order.push_back(0);
}

void CRecordingGetter::OnConvertFinished(int64_t taskId, const CNvString&, const CNvString&, int32_t code)
{
    // Runs before the mutex is taken, because the hook may call back into this object and
    // std::mutex is not recursive. Waiters see the finish only after the hook returns.
    if (onFinished)
        onFinished(taskId, code);
    SNvFileConvertCreditState credits = {-1, -1, -1, -1};
    // The thread's name tells a task that ran from one that didn't; for the latter the credits
    // stay at -1 and BrokenRules skips them.
    const bool ran = CNvThread::currentThread()->objectName() == QStringLiteral("file convert Engine Worker");
    if (m_engine && ran)
        credits = m_engine->CreditState();
    std::lock_guard<std::mutex> lock(m_mutex);
    STrace& trace = m_traces[taskId];
    trace.order.push_back(1);
    ++trace.finishes;
    trace.code = code;
    m_finishes.push_back({taskId, code, credits, ran});
    m_cond.notify_all();
}

void CRecordingGetter::OnMuteDetected(int64_t, int64_t start, int64_t end)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mutes.push_back({start, end});
}

bool CRecordingGetter::WaitForFinishes(size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count covers finishes of all tasks since construction; a timeout returns false.
    return m_cond.wait_for(lock, std::chrono::seconds(120), [&] { return m_finishes.size() >= count; });
}

std::vector<CRecordingGetter::SFinish> CRecordingGetter::Finishes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finishes;
}

CRecordingGetter::STrace CRecordingGetter::Trace(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_traces[id];
}

std::vector<CRecordingGetter::SMute> CRecordingGetter::Mutes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mutes;
}

QStringList CRecordingGetter::BrokenRules()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList broken;
    for (const auto& [id, trace] : m_traces) {
        const QString task = QString("task %1: ").arg(id);
        if (trace.finishes != 1)
            broken << task + QString("%1 finishes").arg(trace.finishes);
        // Equal neighbours pass; only a drop is reported.
        for (size_t i = 1; i < trace.progress.size(); ++i) {
            if (trace.progress[i] < trace.progress[i - 1])
                broken << task + "progress went back";
        }
        for (size_t i = 0; i < trace.progress.size(); ++i) {
            const bool last = i + 1 == trace.progress.size();
            // With code 0, progress 0.5, 1.0 passes, but 1.0, 1.0 fails at its first value because
            // that isn't the last.
            if (trace.progress[i] >= 1.0f && !(last && trace.code == 0))
                broken << task + "1.0 before the end or without success";
        }
        if (trace.code == 0 && (trace.progress.empty() || trace.progress.back() != 1.0f))
            broken << task + "success without 1.0";
        if (!trace.order.empty() && trace.order.back() != 1)
            broken << task + "progress after the finish";
    }
    for (const SFinish& finish : m_finishes) {
        if (!finish.ran)
            continue;
        if (m_engine && (finish.credits.videoCredits != NV_CONVERT_VIDEO_CREDITS ||
                         finish.credits.audioCredits != NV_CONVERT_AUDIO_CREDITS))
            broken << QString("task %1: credits %2/%3 at its end")
                          .arg(finish.id)
                          .arg(finish.credits.videoCredits)
                          .arg(finish.credits.audioCredits);
        // The lowest count catches an overdraw during the run, even if the final counts are full
        // again.
        if (m_engine && (finish.credits.lowestVideoCredits < 0 || finish.credits.lowestAudioCredits < 0))
            broken << QString("task %1: more credits in flight than given").arg(finish.id);
    }
    return broken;
}

} // namespace vantrel::test::convert
