#pragma once
// The engine-side receivers of thumbnail and waveform results. The engine holds references to a
// getter while its requests run, so a block never hands itself to the engine: it owns a getter and
// detaches it (the getter then drops whatever still arrives) before it goes away.

#include "engine/output/nv_icon_engine.h"
#include "engine/output/nv_waveform_engine.h"

#include <QImage>
#include <QVector>

#include <cstdint>

class INvIconGeneratorCallBack
{
public:
    virtual ~INvIconGeneratorCallBack() = default;
    // A thumbnail for the media time asked for (µs) by the request `requestId`.
    virtual void onIconReady(const QImage& image, int64_t mediaTimeUs, int64_t requestId) = 0;
};

class IJNWaveformGeneratorCallBack
{
public:
    virtual ~IJNWaveformGeneratorCallBack() = default;
    // Peaks as consecutive (value, value) pairs; `samplesPerPair` source samples per pair.
    virtual void onWaveformReady(const QVector<float>& series1, const QVector<float>& series2,
                                 int64_t samplesPerPair, int64_t requestId) = 0;
};

class CNvIconGeneratorGetter : public CNvIconGetter
{
public:
    explicit CNvIconGeneratorGetter(INvIconGeneratorCallBack* callback) : m_callback(callback) {}
    void detach() { m_callback = nullptr; }
    void OnIconReady(SNvIconResult* thumbnail, int64_t requestId) override;

private:
    ~CNvIconGeneratorGetter() override = default;
    INvIconGeneratorCallBack* m_callback = nullptr;
};

class CJNWaveformGeneratorGetter : public CNvWaveformGetter
{
public:
    explicit CJNWaveformGeneratorGetter(IJNWaveformGeneratorCallBack* callback) : m_callback(callback) {}
    void detach() { m_callback = nullptr; }
    void OnWaveformReady(int64_t requestId, int64_t samplesPerGroup, int64_t startGroup,
                         const CNvVector<float>& left, const CNvVector<float>& right) override;
    void OnWaveformEmpty(int64_t requestId, int64_t samplesPerGroup) override;

private:
    ~CJNWaveformGeneratorGetter() override = default;
    IJNWaveformGeneratorCallBack* m_callback = nullptr;
};
