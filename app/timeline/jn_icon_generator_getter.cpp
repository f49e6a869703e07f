#include "app/timeline/jn_icon_generator_getter.h"

#include <QDebug>

void CNvIconGeneratorGetter::OnIconReady(SNvIconResult* thumbnail, int64_t requestId)
{
    if (!m_callback || !thumbnail)
        return;
    m_callback->onIconReady(thumbnail->image, thumbnail->timestamp, requestId);
}

void CJNWaveformGeneratorGetter::OnWaveformReady(int64_t requestId, int64_t samplesPerGroup, int64_t /*startGroup*/,
                                                 const CNvVector<float>& left, const CNvVector<float>& right)
{
    if (!m_callback)
        return;
    // The engine's lists are shared, not copied: every block of a file at one zoom holds the same
    // peaks (a copy each cost the GUI thread and the memory a block's worth of peaks per block).
    m_callback->onWaveformReady(left, right, samplesPerGroup, requestId);
}

void CJNWaveformGeneratorGetter::OnWaveformEmpty(int64_t requestId, int64_t samplesPerGroup)
{
    qDebug().noquote() << QStringLiteral("wave form result failed:[taskId-%1,sample-%2]")
                              .arg(requestId)
                              .arg(samplesPerGroup);
}
