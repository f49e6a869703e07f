#include "app/timeline/jn_video_clip_widget.h"

#include "app/model/jn_editor_times.h"
#include "app/timeline/jn_timeline_resources.h"

#include "app/timeline/jn_block_painting.h"

#include "app/model/jn_track.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_engine_manager.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

CNvStreamingContext* Context()
{
    return CJNEngineManager::engineContext();
}

} // namespace

CJNVideoClipWidget::CJNVideoClipWidget(const int& trackType, QWidget* parent) : CJNClipWidget(trackType, parent, 6)
{
    m_iconGetter = new CNvIconGeneratorGetter(this);
    m_waveGetter = new CJNWaveformGeneratorGetter(this);
    computeAudioSampleCount();
    m_effectBadge = QPixmap::fromImage(JNTimelineImage(QStringLiteral(":/res/images/browser/btn_effect.png"), QSize(0, 13)));
    m_filterBadge = QPixmap::fromImage(JNTimelineImage(QStringLiteral(":/res/images/browser/btn_filter.png"), QSize(0, 13)));
}

CJNVideoClipWidget::~CJNVideoClipWidget()
{
    cancelThumbnailRequests();
    cancelWaveformRequest();
    m_iconGetter->detach();
    m_waveGetter->detach();
    m_iconGetter->Release();
    m_waveGetter->Release();
    if (m_prevTransitionBlock && m_prevTransitionBlock->nextClip() == this)
        m_prevTransitionBlock->setNextClip(nullptr);
    if (m_nextTransitionBlock && m_nextTransitionBlock->prevClip() == this)
        m_nextTransitionBlock->setPrevClip(nullptr);
}

void CJNVideoClipWidget::setPrevTransition(CJNClipWidget* marker)
{
    m_prevTransitionBlock = marker;
}

void CJNVideoClipWidget::setNextTransition(CJNClipWidget* marker)
{
    m_nextTransitionBlock = marker;
}

void CJNVideoClipWidget::computeAudioSampleCount()
{
    m_audioSampleCount = 0;
    m_audioCountPath.clear();
    CNvStreamingContext* context = Context();
    if (m_filePath.isEmpty() || !context)
        return;
    SNvAVFileInfo info{};
    // A file that could not be read is asked again at the next refresh (it may be back by then).
    if (!context->GetAVFileInfo(m_filePath, &info, 0, nullptr))
        return;
    m_audioCountPath = m_filePath;
    if (info.audioStreamCount <= 0)
        return;
    const SNvAudioStreamInfo& audio = info.audioStreams[0];
    m_audioSampleCount = int64_t(double(audio.duration) / 1e6 * audio.sampleRate + 0.5);
}

void CJNVideoClipWidget::cancelThumbnailRequests()
{
    CNvStreamingContext* context = Context();
    if (!context)
        return;
    bool anyUnsent = false;
    for (const ThumbEntry& e : m_thumbnails) {
        if (e.taskId > 0)
            context->CancelIconTask(e.taskId);
        else if (e.taskId < 0)
            anyUnsent = true;
    }
    if (anyUnsent)
        context->CancelIconTasksOfGetter(m_iconGetter);
}

void CJNVideoClipWidget::cancelWaveformRequest()
{
    // Only this block's own request: an id of 0 would cancel every block's waveform.
    if (m_waveTaskId > 0) {
        if (CNvStreamingContext* context = Context()) {
            if (CNvWaveformEngine* engine = context->GetWaveformEngine())
                engine->CancelTask(m_waveTaskId);
        }
    }
    m_waveTaskId = 0;
}

int CJNVideoClipWidget::samplesPerPixel() const
{
    const int w = width() - 2 * HandleWidth - 1;
    if (w <= 0 || m_length <= 0)
        return 1;
    const int64_t span = int64_t(double(m_trimOut - m_trimIn) / double(m_length) * double(m_audioSampleCount));
    const int64_t n = (w / 2 + span) / w;
    return n <= 0 ? 1 : int(std::min<int64_t>(n, INT32_MAX));
}

double CJNVideoClipWidget::offsetMsAtX(int x) const
{
    const double scale = Model()->scale();
    // A block cut at the left (far beyond the view) keeps its right end at its out point.
    const double hiddenLeft = double(m_end - m_start) - double(m_innerWidth) / scale;
    return std::max(hiddenLeft, 0.0) + double(x - HandleWidth) / scale;
}

int64_t CJNVideoClipWidget::mediaTimeAtOffsetMs(double offsetMs) const
{
    offsetMs = std::max(0.0, std::min(offsetMs, double(m_end - m_start)));
    int64_t us = 0;
    CJNClip* c = clip();
    if (c && c->isCurveSpeed()) {
        us = c->getCurveSpeedSourcePosition(int64_t(JNMsToUsExact(double(m_start) + offsetMs)));
    } else {
        const double s = c ? double(c->getSpeed()) : 1.0;
        us = int64_t(JNMsToUsExact(double(m_trimIn)) + JNMsToUsExact(offsetMs) * s);
    }
    return std::max(JNMsToUs(m_trimIn), std::min(us, std::max(JNMsToUs(m_trimOut) - 1, JNMsToUs(m_trimIn))));
}

int64_t CJNVideoClipWidget::mediaTimeAtX(int x) const
{
    return mediaTimeAtOffsetMs(offsetMsAtX(x));
}

int CJNVideoClipWidget::refreshedWidth() const
{
    if (m_length <= 0 || m_end <= m_start)
        return width();
    return 2 * HandleWidth + std::max(innerWidthInView(), 0);
}

void CJNVideoClipWidget::refresh()
{
    if (isHidden() || (parentWidget() && parentWidget()->isHidden()))
        return;
    m_picturesDropped = false;
    if (m_length <= 0 || m_end <= m_start)
        return;
    CJNTimelineWidgetManager* model = Model();
    const int screen = model->screenWidth();
    const int oldInnerWidth = m_innerWidth;
    const QSize oldSize = size();
    m_innerWidth = innerWidthInView();
    resize(2 * HandleWidth + std::max(m_innerWidth, 0), height());
    // After a scroll or zoom step the block repaints only when what it shows changed; a move or a
    // resize repaints it anyway.
    bool changed = !m_refreshingInView || oldInnerWidth != m_innerWidth || oldSize != size();
    if (isImage()) {
        if (changed)
            update();
        return;
    }

    CNvStreamingContext* context = Context();
    // The slots: the window is one screen left of the view to one screen right of it, in block
    // coordinates.
    QVector<int64_t> times;
    QVector<int> xs;
    if (m_trackType == JNBlockFamily_Video && context && !m_filePath.isEmpty()) {
        int rowX = model->timeToRowX(m_start) - HandleWidth;
        rowX = std::max(rowX, -screen);
        const int windowLeft = -screen - rowX;
        const int windowRight = 2 * screen - rowX;
        m_viewLeft = -rowX;
        m_viewRight = screen - rowX;
        const int barRight = width() - HandleWidth;
        int k = std::max(0, (windowLeft - HandleWidth) / ThumbWidth);
        for (int x = HandleWidth + k * ThumbWidth; x < barRight && x < windowRight; x += ThumbWidth) {
            if (x + ThumbWidth <= windowLeft)
                continue;
            times.append(mediaTimeAtX(x));
            xs.append(x);
        }
    }
    // The same slots keep their thumbnails and the requests under way for them.
    if (!m_refreshingInView || m_thumbWidth != ThumbWidth || times != m_thumbTimes || xs != m_thumbXs) {
        changed = true;
        m_thumbTimes.clear();
        m_thumbXs.clear();
        cancelThumbnailRequests();
        QMap<int64_t, ThumbEntry> previous;
        previous.swap(m_thumbnails);
        m_thumbWidth = ThumbWidth;
        for (int i = 0; i < times.size(); ++i) {
            const int64_t t = times[i];
            m_thumbTimes.append(t);
            m_thumbXs.append(xs[i]);
            if (m_thumbnails.contains(t))
                continue;
            ThumbEntry& entry = m_thumbnails[t];
            entry.time = t;
            // What already arrived for this very time is kept.
            auto old = previous.constFind(t);
            if (old != previous.constEnd() && old->taskId == 0 && !old->image.isNull()) {
                entry.image = old->image;
                entry.taskId = 0;
                continue;
            }
            // Asked at the slot's size (no larger picture made and scaled down here), the slots in
            // view before those beside it; until it comes the slot shows the picture before it.
            const QSize slotSize(m_thumbWidth, ThumbHeight);
            CNvIconEngine* engine = context->EnsureIconEngine() ? context->GetIconEngine() : nullptr;
            if (!engine)
                continue;
            SNvIconResult* cached = nullptr;
            if (engine->GetIconFromCache(m_filePath, t, &cached, 0, slotSize) && cached) {
                entry.image = stripThumbnail(cached->image, m_thumbWidth, ThumbHeight);
                entry.taskId = 0;
                ReleaseIconResult(cached);
                continue;
            }
            SNvIconRequestOptions options;
            options.size = slotSize;
            options.priority = xs[i] + ThumbWidth > m_viewLeft && xs[i] < m_viewRight ? 0 : 1;
            m_iconRequestingTime = t;
            const int64_t id = engine->RequestIcon(m_iconGetter, m_filePath, t, 0, options);
            m_iconRequestingTime = -1;
            ++m_iconRequestCount;
            ThumbEntry& again = m_thumbnails[t];
            if (again.taskId != 0)
                again.taskId = id;
        }
    }

    if (m_audioCountPath != m_filePath)
        computeAudioSampleCount();
    if (m_audioSampleCount > 0) {
        const int wanted = samplesPerPixel();
        if (m_waveTaskId > 0 && m_waveRequestedGroup == wanted) {
            // The request in flight already asks for this resolution.
        } else if (m_samplesPerGroup <= 0 || wanted != m_samplesPerGroup) {
            // The paint that follows queues the request.
            changed = changed || !m_wavePending;
            m_wavePending = true;
            cancelWaveformRequest();
        }
    }
    if (changed)
        update();
}

void CJNVideoClipWidget::hideEvent(QHideEvent* event)
{
    // A block taken out of view keeps no pictures: its thumbnails and waveform come again (from the
    // engines' caches) when it is shown. A window minimised (a hide from outside) keeps them.
    if (!event->spontaneous() && isHidden()) {
        cancelThumbnailRequests();
        m_thumbnails.clear();
        m_thumbTimes.clear();
        m_thumbXs.clear();
        cancelWaveformRequest();
        m_waveSeries1 = QVector<float>();
        m_waveSeries2 = QVector<float>();
        m_samplesPerGroup = 0;
        m_wavePending = false;
        m_picturesDropped = true;
    }
    CJNClipWidget::hideEvent(event);
}

void CJNVideoClipWidget::onIconReady(const QImage& image, int64_t mediaTimeUs, int64_t requestId)
{
    auto it = m_thumbnails.end();
    if (m_iconRequestingTime >= 0) {
        // Answered from the engine's cache inside RequestIcon.
        it = m_thumbnails.find(m_iconRequestingTime);
    } else {
        for (auto i = m_thumbnails.begin(); i != m_thumbnails.end(); ++i) {
            if (i->taskId > 0 && i->taskId == requestId) {
                it = i;
                break;
            }
        }
    }
    // A result for a request this block no longer waits for (cancelled, refreshed since) is dropped.
    if (it == m_thumbnails.end()) {
        Q_UNUSED(mediaTimeUs);
        return;
    }
    it->image = stripThumbnail(image, m_thumbWidth, ThumbHeight);
    it->taskId = 0;
    update();
}

void CJNVideoClipWidget::onWaveformReady(const QVector<float>& series1, const QVector<float>& series2,
                                         int64_t samplesPerPair, int64_t requestId)
{
    if (m_waveRequesting) {
        m_waveAnsweredAtOnce = true;
    } else if (m_waveTaskId <= 0 || requestId != m_waveTaskId) {
        return; // late: cancelled or superseded
    }
    m_waveSeries1 = series1;
    m_waveSeries2 = series2;
    m_samplesPerGroup = int(std::min<int64_t>(samplesPerPair, INT32_MAX));
    ++m_waveGeneration;
    m_waveTaskId = 0;
    update();
}

void CJNVideoClipWidget::sendWaveformRequest()
{
    m_waveQueued = false;
    CNvStreamingContext* context = Context();
    if (!context || m_muted || m_filePath.isEmpty() || m_audioSampleCount <= 0 || m_length <= 0)
        return;
    cancelWaveformRequest();
    m_waveRequesting = true;
    m_waveAnsweredAtOnce = false;
    m_waveRequestedGroup = samplesPerPixel();
    const int64_t id = context->RequestWaveform(m_waveGetter, m_filePath, m_waveRequestedGroup, 0, 0);
    m_waveRequesting = false;
    ++m_waveformRequestCount;
    if (!m_waveAnsweredAtOnce)
        m_waveTaskId = id;
    m_waveAnsweredAtOnce = false;
}

QString CJNVideoClipWidget::durationText(int64_t us)
{
    if (us < 0)
        return QStringLiteral("00:00");
    const int64_t s = us / 1000000;
    const int64_t m = s / 60;
    const int64_t rest = s - 60 * m;
    const int64_t f = us / 100000 - 10 * s;
    QString text = QString::number(rest);
    if (f > 0)
        text += QStringLiteral(".") + QString::number(f);
    text += QStringLiteral("s");
    if (m > 0)
        text = QString::number(m) + QStringLiteral("min") + text;
    return text;
}

QColor CJNVideoClipWidget::stripPlaceholderColour() const
{
    // Half way from the block's colour to a dark grey: its own hue, but plainly not a picture.
    const QColor block = JNBlockColor(m_trackType, m_clipType);
    const QColor grey(0x3A, 0x3A, 0x3A);
    return QColor((block.red() + grey.red()) / 2, (block.green() + grey.green()) / 2,
                  (block.blue() + grey.blue()) / 2);
}

void CJNVideoClipWidget::paintStrip(QPainter& painter)
{
    const int w = width();
    if (w <= 30)
        return;
    const int stripEnd = w - 15;
    // The strip: black, each slot's thumbnail at its x, all seen through a rectangle with rounded
    // corners of 6 pixels from x 15 to the last 15 pixels, 4 pixels down. A slot whose picture has
    // not come yet (and no earlier one to stand in for it) shows a quiet shade of the block's own
    // colour, so a block just laid down reads as a clip waiting for its pictures, not as black media.
    const QColor placeholder = stripPlaceholderColour();
    auto drawSlots = [&](QPainter& p, int top) {
        if (isImage()) {
            if (m_imageThumbnail.isNull()) {
                p.fillRect(QRect(15, top, stripEnd - 15, ThumbHeight), placeholder);
            } else {
                for (int x = 15; x < stripEnd; x += ThumbWidth) {
                    const int cw = std::min(ThumbWidth, stripEnd - x);
                    p.drawImage(QRect(x, top, cw, ThumbHeight), m_imageThumbnail, QRect(0, 0, cw, ThumbHeight));
                }
            }
        } else if (m_thumbXs.isEmpty()) {
            p.fillRect(QRect(15, top, stripEnd - 15, ThumbHeight), placeholder);
        } else {
            // Each slot shows the frame of the media time at its left edge; a thumbnail that has not
            // arrived yet shows the nearest earlier one that has.
            QImage last;
            for (int i = 0; i < m_thumbXs.size(); ++i) {
                const ThumbEntry entry = m_thumbnails.value(m_thumbTimes[i]);
                QImage image = entry.image;
                if (image.isNull()) {
                    auto it = m_thumbnails.lowerBound(m_thumbTimes[i]);
                    while (it != m_thumbnails.begin()) {
                        --it;
                        if (!it->image.isNull()) {
                            image = it->image;
                            break;
                        }
                    }
                }
                if (image.isNull())
                    image = last;
                const int x = m_thumbXs[i];
                const int cw = std::min(m_thumbWidth, stripEnd - x);
                if (cw <= 0)
                    break;
                if (image.isNull()) {
                    p.fillRect(QRect(x, top, cw, ThumbHeight), placeholder);
                    continue;
                }
                last = image;
                p.drawImage(QRect(x, top, cw, ThumbHeight), image, QRect(0, 0, cw, ThumbHeight));
            }
        }
    };
    const QRect area(15, 4, w - 30, ThumbHeight);
    // Below the strip lies the bar, filled in the block's colour (the selection outline and the
    // handles stay clear of the strip's corners).
    const QColor under = JNBlockColor(m_trackType, m_clipType);
    if (JNCanUseCornerPieces(painter, area, 6) && under.alpha() == 255 && !m_dragging) {
        painter.save();
        painter.setClipRect(area);
        JNFillPixelRect(painter, area, Qt::black);
        drawSlots(painter, area.top());
        painter.restore();
        JNDrawRoundedCornersOver(painter, area, 6, under);
        return;
    }
    QImage strip(w, ThumbHeight, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::black);
    {
        QPainter sp(&strip);
        drawSlots(sp, 0);
    }
    QPainterPath clipPath;
    clipPath.addRoundedRect(QRectF(area), 6, 6);
    painter.save();
    painter.setClipPath(clipPath);
    painter.drawImage(QPoint(15, 4), strip, QRect(15, 0, w - 30, ThumbHeight));
    painter.restore();
}

void CJNVideoClipWidget::paintWaveform(QPainter& painter)
{
    m_waveformDrawn = false;
    if (m_samplesPerGroup < 1 || m_waveSeries1.isEmpty() || m_volumeLevel <= 0 || m_length <= 0 ||
        m_audioSampleCount <= 0)
        return;
    const int h = height();
    int laneHeight = 0;
    int top = 0;
    if (m_trackType == JNBlockFamily_Audio) {
        const int hh = h - 23;
        laneHeight = int(hh * m_volumeLevel - 5);
        top = int((1 - m_volumeLevel) * hh * 0.5 + 23);
    } else {
        laneHeight = int(m_volumeLevel * 13 - 5);
        top = int((1 - m_volumeLevel) * 13 * 0.5 + h - 13);
    }
    const QRect lane = QRect(11, top, width() - 23, laneHeight).adjusted(1, 1, -2, -2);
    if (lane.width() <= 0 || laneHeight <= 0)
        return;
    const int64_t s0 = int64_t(double(m_trimIn) / double(m_length) * double(m_audioSampleCount));
    const int64_t span = int64_t(double(m_trimOut - m_trimIn) / double(m_length) * double(m_audioSampleCount));
    if (span <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(QStringLiteral("#02777F")));
    const int pairs = m_waveSeries1.size() / 2;
    // Read through the constant data: the peaks are shared by every block of the file at this zoom,
    // and a writable access would copy them for this block.
    const float* peaks = m_waveSeries1.constData();
    const int L = laneHeight;
    for (int k = 0; k <= lane.width(); ++k) {
        const int x = lane.left() + k;
        const int64_t sample =
            int64_t(std::floor(double(k) / double(lane.width()) * double(span) + double(s0) + 0.5));
        const int64_t p = sample / m_samplesPerGroup;
        if (p >= pairs)
            continue;
        const float a = peaks[2 * p + 1];
        const float b = peaks[2 * p];
        const int y1 = lane.top() + std::max(CJNTimelineWidgetManager::roundToInt((1 - (a + 1) * 0.5) * L), 0);
        const int y2 = lane.top() + CJNTimelineWidgetManager::roundToInt((1 - (b + 1) * 0.5) * L);
        painter.drawLine(x, y1, x + 1, y2);
        m_waveformDrawn = true;
    }
    painter.restore();
}

QVector<CJNVideoClipWidget::SAnimationRange> CJNVideoClipWidget::animationRanges()
{
    QVector<SAnimationRange> ranges;
    auto* videoClip = qobject_cast<CJNVideoClip*>(clip());
    if (!videoClip)
        return ranges;
    CJNVideoClipFilter* positioner = videoClip->getPositioner();
    if (!positioner)
        return ranges;
    // Read on every paint: the times and the loop flag only of a package that is there.
    if (!positioner->getStringParam("Package Id").isEmpty()) {
        const double in1 = positioner->getFloatParam("Package Effect In");
        const double out1 = positioner->getFloatParam("Package Effect Out");
        if (in1 != out1) {
            const bool loop = !positioner->getAttachment(QStringLiteral("Animationloop")).isEmpty();
            ranges.append({loop ? 7 : 5, in1, out1});
        }
    }
    if (!positioner->getStringParam("Package2 Id").isEmpty()) {
        const double in2 = positioner->getFloatParam("Package2 Effect In");
        const double out2 = positioner->getFloatParam("Package2 Effect Out");
        if (in2 != out2)
            ranges.append({6, in2, out2});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const SAnimationRange& a, const SAnimationRange& b) { return a.kind < b.kind; });
    return ranges;
}

void CJNVideoClipWidget::paintAnimationRanges(QPainter& painter, const QVector<SAnimationRange>& ranges)
{
    const double scale = Model()->scale();
    for (const SAnimationRange& r : ranges) {
        QColor colour = r.kind == 5 ? QColor(0, 0, 255, 100) : r.kind == 6 ? QColor(255, 0, 0, 100) : QColor(255, 255, 128, 100);
        const int x = int(std::ceil(JNUsToMsExact(scale * r.in))) + HandleWidth;
        const int w = int(std::floor(JNUsToMsExact(r.out - r.in) * scale));
        const QRect area = m_selected ? QRect(x, 0, w, 76) : QRect(x, 38, w, 38);
        painter.setPen(colour);
        painter.setBrush(colour);
        painter.drawRect(area);
    }
}

void CJNVideoClipWidget::paintEvent(QPaintEvent*)
{
    if (m_picturesDropped && !m_refreshQueued) {
        // Shown again without a refresh (whoever shows a block normally refreshes it): the pictures
        // dropped out of view are asked for after this paint.
        m_refreshQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_refreshQueued = false;
                if (m_picturesDropped && isVisible())
                    refresh();
            },
            Qt::QueuedConnection);
    }
    const bool image = isImage();
    if (!m_filePath.isEmpty() && !m_dragging && !image && !m_muted && m_wavePending && m_audioSampleCount > 0) {
        // Never ask from inside paint: a cached answer would repaint during this paint.
        m_wavePending = false;
        if (!m_waveQueued) {
            m_waveQueued = true;
            // Queued as a call, not by name: a zoom step queues one per shown block, and looking
            // the method up by its name each time showed in the step's profile.
            QMetaObject::invokeMethod(this, [this] { sendWaveformRequest(); }, Qt::QueuedConnection);
        }
    }
    const QVector<SAnimationRange> ranges = m_filePath.isEmpty() || m_dragging ? QVector<SAnimationRange>() : animationRanges();
    QByteArray key = barKey(128 + int(m_displayName.size() * sizeof(QChar)) + 16 * m_thumbXs.size() +
                            16 * m_thumbnails.size() + 24 * ranges.size());
    addToKey(key, m_filePath.isEmpty());
    addToKey(key, image);
    addToKey(key, m_muted);
    addToKey(key, m_hasEffect);
    addToKey(key, m_hasFilter);
    addToKey(key, m_end - m_start);
    addToKey(key, m_innerWidth);
    addToKey(key, Model()->uiScale());
    addToKey(key, Model()->scale());
    addToKey(key, m_displayName);
    addToKey(key, m_imageThumbnail.cacheKey());
    addToKey(key, m_thumbWidth);
    for (int i = 0; i < m_thumbXs.size(); ++i) {
        addToKey(key, m_thumbXs[i]);
        addToKey(key, m_thumbTimes[i]);
    }
    for (auto it = m_thumbnails.constBegin(); it != m_thumbnails.constEnd(); ++it) {
        addToKey(key, it.key());
        addToKey(key, it->image.cacheKey());
    }
    addToKey(key, m_waveGeneration);
    addToKey(key, m_samplesPerGroup);
    addToKey(key, m_volumeLevel);
    addToKey(key, m_length);
    addToKey(key, m_audioSampleCount);
    addToKey(key, m_trimIn);
    addToKey(key, m_trimOut);
    for (const SAnimationRange& r : ranges) {
        addToKey(key, r.kind);
        addToKey(key, r.in);
        addToKey(key, r.out);
    }
    paintThroughLayer(std::move(key), [this, &ranges](QPaintDevice* device) {
        QPainter painter;
        beginPainter(painter, device);
        paintBar(painter);
        paintContent(painter, ranges);
        paintHandles(painter);
    });
}

void CJNVideoClipWidget::paintContent(QPainter& painter, const QVector<SAnimationRange>& ranges)
{
    if (m_filePath.isEmpty() || m_dragging)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    const float u = Model()->uiScale();
    const bool image = isImage();

    QString name = m_displayName;
    if (m_muted && !image)
        name += QStringLiteral(" ") + tr("(muted)");
    const QString duration = durationText(JNMsToUs(m_end - m_start));

    QFont nameFont = painter.font();
    nameFont.setPointSizeF(8.0 / u);
    painter.setFont(nameFont);
    m_nameText.prepare(painter, name);
    const int textWidth = m_nameText.advance();
    const bool showDuration = duration != QLatin1String("0s");
    QRect durationRect;
    if (showDuration) {
        m_durationText.prepare(painter, duration);
        const QRect box = m_durationText.boundingRect();
        durationRect = QRect(HandleWidth + 13, 8, int(box.width() * u) + 1, int(box.height() * u));
    }
    // Under the strip of a 76-pixel block; an audio block is 55 pixels high and its strip fills it,
    // so there the name sits on the duration's line, clear of the waveform's lane below it.
    int nameLeft = 20;
    int nameTop = 58;
    if (m_trackType == JNBlockFamily_Audio) {
        nameLeft = showDuration ? durationRect.right() + 4 + 8 : 20;
        nameTop = 10;
    }
    QRect nameRect = QRect(nameLeft, nameTop, width() - 10 - nameLeft, 72)
                         .intersected(QRect(nameLeft, nameTop, int(textWidth * u + 4), 72));

    paintStrip(painter);

    int badgeRight = nameRect.right();
    QFont badgeFont = painter.font();
    badgeFont.setPointSizeF(9.0 / u);
    auto drawBadge = [&](const QPixmap& badge, CJNShapedText& shaped, const QString& text, int left) {
        QRect badgeRect = QRect(left, 0, badge.width(), badge.height()).intersected(rect().adjusted(0, 0, -HandleWidth, 0));
        if (badgeRect.width() < badge.width())
            badgeRect.translate(-5, 0);
        painter.drawPixmap(badgeRect, badge, QRect(0, 0, badgeRect.width(), badgeRect.height()));
        painter.setFont(badgeFont);
        painter.setPen(Qt::white);
        shaped.prepare(painter, text);
        const int tw = shaped.advance() + 1;
        const int right = badgeRect.right();
        const QRect textRect(right + 5, 4, std::max(0, std::min(tw, m_innerWidth - right - 20)), 72);
        shaped.draw(painter, textRect, Qt::AlignLeft | Qt::AlignTop);
        painter.setFont(nameFont);
        return textRect.right();
    };
    if (m_hasEffect)
        badgeRight = drawBadge(m_effectBadge, m_effectText, tr("Effect"), badgeRight + 5);
    if (m_hasFilter)
        badgeRight = drawBadge(m_filterBadge, m_filterText, tr("Filter"), badgeRight + 5);

    if (!image) {
        if (!m_muted) {
            paintWaveform(painter);
        } else {
            m_waveformDrawn = false;
        }
    }
    paintAnimationRanges(painter, ranges);

    painter.setFont(nameFont);
    if (showDuration) {
        m_durationText.prepare(painter, duration);
        JNFillRoundedRect(painter, durationRect.adjusted(-4, -2, 4, 2), QColor(0, 0, 0, 128), 2);
        painter.setPen(Qt::white);
        m_durationText.draw(painter, durationRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
    painter.setPen(QColor(255, 255, 255, 200));
    m_nameText.draw(painter, nameRect.translated(0, -2), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine);
}
