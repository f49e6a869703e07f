#pragma once
// CJNVideoClipWidget: the block of a media clip (video and image clips on video rows, audio clips on
// audio rows). Besides the clip block it shows a strip of thumbnails from the engine's icon service
// (only for the window from one screen left of the view to one screen right of it), a waveform from
// the waveform service, the clip's name and duration, effect and filter badges and the ranges of the
// clip's in, out and loop animations. Every thumbnail is the frame of the media time under its slot:
// trim-in plus the slot's timeline offset times the speed (or through the speed curve).

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_block_painting.h"
#include "app/timeline/jn_icon_generator_getter.h"

#include <QColor>
#include <QMap>
#include <QPixmap>
#include <QVector>

class CJNVideoClipWidget : public CJNClipWidget, public INvIconGeneratorCallBack, public IJNWaveformGeneratorCallBack
{
    Q_OBJECT
public:
    struct ThumbEntry
    {
        int64_t taskId = -1; // -1 new, the engine's request id while waiting, 0 once received
        QImage image;
        int64_t time = 0; // µs of media time
    };

    static constexpr int ThumbWidth = 60;
    static constexpr int ThumbHeight = 50;

    explicit CJNVideoClipWidget(const int& trackType, QWidget* parent = nullptr);
    ~CJNVideoClipWidget() override;

    void setPrevTransition(CJNClipWidget* marker) override;
    CJNClipWidget* prevTransition() const override { return m_prevTransitionBlock.data(); }
    void setNextTransition(CJNClipWidget* marker) override;
    CJNClipWidget* nextTransition() const override { return m_nextTransitionBlock.data(); }
    void refresh() override;
    int refreshedWidth() const override;

    void onIconReady(const QImage& image, int64_t mediaTimeUs, int64_t requestId) override;
    void onWaveformReady(const QVector<float>& series1, const QVector<float>& series2, int64_t samplesPerPair,
                         int64_t requestId) override;
    int samplesPerPixel() const;

    void setHasEffect(bool on) { m_hasEffect = on; }
    bool hasEffect() const { return m_hasEffect; }
    void setHasFilter(bool on) { m_hasFilter = on; }
    bool hasFilter() const { return m_hasFilter; }
    void setMuted(bool muted) { m_muted = muted; }
    bool isMuted() const { return m_muted; }

    // Duration text of a span in µs ("0s", "5s", "0.2s", "1min5.3s"; "00:00" when negative).
    static QString durationText(int64_t us);
    // Media time (µs) under a block-local x of the bar (clamped to the trimmed media range).
    int64_t mediaTimeAtX(int x) const;

    // State for tests and the rows.
    const QMap<int64_t, ThumbEntry>& thumbnails() const { return m_thumbnails; }
    const QVector<int64_t>& thumbTimes() const { return m_thumbTimes; }
    // Block-local x of the slot of each of thumbTimes.
    const QVector<int>& thumbSlotXs() const { return m_thumbXs; }
    int thumbWidth() const { return m_thumbWidth; }
    int innerWidth() const { return m_innerWidth; }
    int64_t iconRequestCount() const { return m_iconRequestCount; }
    int64_t waveformRequestCount() const { return m_waveformRequestCount; }
    int64_t waveTaskId() const { return m_waveTaskId; }
    bool isWavePending() const { return m_wavePending; }
    int64_t audioSampleCount() const { return m_audioSampleCount; }
    int samplesPerGroup() const { return m_samplesPerGroup; }
    const QVector<float>& waveSeries1() const { return m_waveSeries1; }
    // The waveform was drawn by the last paint.
    bool waveformDrawn() const { return m_waveformDrawn; }
    // What a slot of the strip shows while its picture has not come yet.
    QColor stripPlaceholderColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void sendWaveformRequest();

private:
    void cancelThumbnailRequests();
    void cancelWaveformRequest();
    void computeAudioSampleCount();
    // Timeline offset (ms from `start`) of a block-local x of the bar.
    double offsetMsAtX(int x) const;
    int64_t mediaTimeAtOffsetMs(double offsetMs) const;
    struct SAnimationRange
    {
        int kind;
        double in;
        double out;
    };
    // The in, out and loop animation ranges of the clip's positioner, by kind.
    QVector<SAnimationRange> animationRanges();
    void paintContent(QPainter& painter, const QVector<SAnimationRange>& ranges);
    void paintStrip(QPainter& painter);
    void paintWaveform(QPainter& painter);
    void paintAnimationRanges(QPainter& painter, const QVector<SAnimationRange>& ranges);

    bool m_hasEffect = false;
    bool m_hasFilter = false;
    CNvIconGeneratorGetter* m_iconGetter = nullptr;
    QMap<int64_t, ThumbEntry> m_thumbnails;
    int m_thumbWidth = ThumbWidth;
    QVector<int64_t> m_thumbTimes;
    // Block-local x of each slot of thumbTimes.
    QVector<int> m_thumbXs;
    // The part of the block in view at the last refresh, in its own x.
    int m_viewLeft = 0;
    int m_viewRight = 0;
    // Hidden out of view, the pictures went; they are asked for again once shown.
    bool m_picturesDropped = false;
    bool m_refreshQueued = false;
    QPointer<CJNClipWidget> m_prevTransitionBlock;
    QPointer<CJNClipWidget> m_nextTransitionBlock;
    CJNWaveformGeneratorGetter* m_waveGetter = nullptr;
    int64_t m_waveTaskId = 0;
    int m_waveRequestedGroup = 0;
    bool m_wavePending = false;
    bool m_waveQueued = false;
    // A request under way may be answered before the call returns (engine caches).
    bool m_waveRequesting = false;
    bool m_waveAnsweredAtOnce = false;
    int64_t m_iconRequestingTime = -1;
    QVector<float> m_waveSeries1;
    QVector<float> m_waveSeries2;
    int64_t m_audioSampleCount = 0;
    // The file the sample count was read from: a video without sound is asked once, not at every
    // scroll step (each question checks the file on disk).
    QString m_audioCountPath;
    int m_samplesPerGroup = 0;
    bool m_muted = false;
    QPixmap m_effectBadge;
    QPixmap m_filterBadge;
    int m_innerWidth = 0;
    int64_t m_iconRequestCount = 0;
    int64_t m_waveformRequestCount = 0;
    bool m_waveformDrawn = false;
    // Counts the waveforms received (the picture of the block follows it).
    quint64 m_waveGeneration = 0;
    // The texts of the block shaped once: a zoom step changes the block's size, not its texts.
    CJNShapedText m_nameText;
    CJNShapedText m_durationText;
    CJNShapedText m_effectText;
    CJNShapedText m_filterText;
};
