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
    QVector<float> s1(int(left.size()));
    std::copy(left.begin(), left.end(), s1.begin());
    QVector<float> s2(int(right.size()));
    std::copy(right.begin(), right.end(), s2.begin());
    m_callback->onWaveformReady(s1, s2, samplesPerGroup, requestId);
}

void CJNWaveformGeneratorGetter::OnWaveformEmpty(int64_t requestId, int64_t samplesPerGroup)
{
    qDebug().noquote() << QStringLiteral("wave form result failed:[taskId-%1,sample-%2]")
                              .arg(requestId)
                              .arg(samplesPerGroup);
}
