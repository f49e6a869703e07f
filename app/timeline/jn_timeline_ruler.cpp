#include "app/timeline/jn_timeline_ruler.h"

#include "app/timeline/jn_block_painting.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QVarLengthArray>

#include <cmath>

CJNTimeLineRuler::CJNTimeLineRuler(QWidget* parent) : QFrame(parent) {}

CJNTimeLineRuler::~CJNTimeLineRuler() = default;

void CJNTimeLineRuler::setLength(int64_t length)
{
    m_length = length;
    m_ticksStale = true;
    update();
}

const QVector<RulerTick>& CJNTimeLineRuler::ticks() const
{
    if (m_ticksStale) {
        const CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
        m_ticks = layoutTicks(model->scrollOffset(), model->majorTickPx(), model->unitFrames(),
                              model->screenWidth(), width());
        m_ticksStale = false;
    }
    return m_ticks;
}

void CJNTimeLineRuler::rebuildTicks()
{
    m_ticksStale = true;
    ticks();
}

QVector<RulerTick> CJNTimeLineRuler::layoutTicks(int scrollOffset, int majorTickPx, int unitFrames,
                                                  int screenWidth, int rulerWidth)
{
    QVector<RulerTick> ticks;
    if (majorTickPx <= 0)
        return ticks;
    const int count = subdivisions(unitFrames);
    const int64_t first = int64_t(scrollOffset) - 140; // pixel offset from time 0 at x = 0
    const int64_t last = int64_t(scrollOffset) + screenWidth;
    auto inside = [rulerWidth](int64_t x) { return x >= 0 && x <= rulerWidth; };
    // The first multiple of the labelled spacing at or after `first` (floor division for
    // negative offsets, so the tick at time 0 and those before it line up too).
    int64_t i = first / majorTickPx * majorTickPx;
    if (i < first)
        i += majorTickPx;
    for (; i <= last; i += majorTickPx) {
        const int64_t n = i - first;
        if (inside(n)) {
            RulerTick tick;
            tick.tickX = int(n);
            tick.major = true;
            tick.label = tickLabel(double(i) / majorTickPx, unitFrames);
            ticks.append(tick);
        }
        for (int j = 1; j < count; ++j) {
            const int64_t x = int64_t(n + double(j) * majorTickPx / count);
            if (inside(x)) {
                RulerTick tick;
                tick.tickX = int(x);
                ticks.append(tick);
            }
        }
    }
    // Fill the gap before the first labelled tick with the subdivisions of the one before it.
    if (!ticks.isEmpty()) {
        const int64_t x0 = int64_t(ticks.first().tickX) - majorTickPx;
        RulerTick lead;
        lead.tickX = int(x0);
        ticks.prepend(lead);
        int at = 1;
        for (int j = 1; j < count; ++j) {
            const int64_t x = int64_t(x0 + double(j) * majorTickPx / count);
            if (inside(x)) {
                RulerTick tick;
                tick.tickX = int(x);
                ticks.insert(at++, tick);
            }
        }
    }
    return ticks;
}

QString CJNTimeLineRuler::tickLabel(double k, int unitFrames)
{
    const auto nearest = [](double v) { return int64_t(v < 0 ? v - 0.5 : v + 0.5); };
    switch (unitFrames) {
    case 2:
    case 5:
    case 10:
    case 15: {
        const int64_t frames = nearest(k) * unitFrames;
        constexpr int64_t kFramesPerSecond = kJNEditorFrameRate.num / kJNEditorFrameRate.den;
        if (frames % kFramesPerSecond == 0)
            return formatRulerSecondsHMS(int(frames / kFramesPerSecond));
        return QString::number(frames % kFramesPerSecond) + QStringLiteral("f");
    }
    case 30:
        return formatRulerSecondsHMS(int(k));
    case 60:
        return formatRulerSecondsHMS(int(k * 2));
    case 150:
        return formatRulerSecondsHMS(int(k * 5));
    case 300:
        return formatRulerSecondsHMS(int(k * 10));
    case 600:
        return formatRulerSecondsHMS(int(k * 20));
    case 900:
        return formatRulerSecondsHMS(int(k * 30));
    case 1800:
        return formatRulerSecondsHMS(int(k) * 60);
    case 3600:
        return formatRulerSecondsHMS(int(k * 2) * 60);
    case 9000:
        return formatRulerSecondsHMS(int(k * 5) * 60);
    case 18000:
        return formatRulerSecondsHMS(int(k * 10) * 60);
    case 36000:
        return formatRulerSecondsHMS(int(k * 20) * 60);
    case 54000:
        return formatRulerSecondsHMS(int(k * 30) * 60);
    case 108000:
        return formatRulerSecondsHMS(int(k) * 3600);
    case 216000:
        return formatRulerSecondsHMS(int(k * 2) * 3600);
    default:
        return QStringLiteral("00:00");
    }
}

int CJNTimeLineRuler::subdivisions(int unitFrames)
{
    switch (unitFrames) {
    case 2:
        return 2;
    case 5:
        return 5;
    default:
        return 10;
    }
}

void CJNTimeLineRuler::onScrolled()
{
    m_ticksStale = true;
    update();
}

void CJNTimeLineRuler::paintEvent(QPaintEvent*)
{
    const CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    QPainter painter(this);
    QFont font = painter.font();
    // Point size divided by the screen's text scale keeps the labels' pixel size constant.
    const float uiScale = model->uiScale() > 0 ? model->uiScale() : 1.0f;
    font.setPointSizeF(9.0 / uiScale);
    painter.setFont(font);
    painter.fillRect(rect(), Qt::black);
    QColor tickColour(Qt::white);
    tickColour.setAlpha(102);
    painter.setPen(QPen(tickColour, 0.5));
    const int margin = model->viewMargin();
    const double h = height();
    // Labels are shaped once each: a zoom or scroll step draws mostly labels drawn before.
    if (m_labels.size() > 512)
        m_labels.clear();
    // The raster engine draws a line of this half-pixel pen, vertical at a whole x, as one column
    // of pixels at half the pen's alpha, from row 0 to the whole part of its end. On a raster
    // painter moved by whole pixels only the ticks are filled as those columns, without the line
    // stroker's setup for each; any other painter gets the lines.
    const QTransform device = painter.deviceTransform();
    const bool columns = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster &&
                         device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                         device.dy() == std::floor(device.dy());
    QColor columnColour(Qt::white);
    columnColour.setAlpha(qRound(tickColour.alpha() * 0.5));
    // The lines between two labels go to the engine in one call, in the same order as one by one.
    QVarLengthArray<QLineF, 64> lines;
    const auto drawLines = [&] {
        if (lines.isEmpty())
            return;
        if (columns) {
            for (const QLineF& line : lines)
                painter.fillRect(QRect(int(line.x1()), 0, 1, int(std::floor(line.y2())) + 1), columnColour);
        } else {
            painter.drawLines(lines.constData(), lines.size());
        }
        lines.clear();
    };
    for (const RulerTick& tick : ticks()) {
        if (tick.tickX < margin)
            continue; // before time 0
        if (tick.major) {
            lines.append(QLineF(QPointF(tick.tickX, 0), QPointF(tick.tickX, h * 0.5)));
            drawLines();
            CJNShapedText& label = m_labels[tick.label];
            label.prepare(painter, tick.label);
            const int labelWidth = label.advance();
            label.drawAt(painter, QPointF(std::ceil(tick.tickX - labelWidth * 0.5 + 0.5), h * 0.5 + 8));
        } else {
            lines.append(QLineF(QPointF(tick.tickX, 0), QPointF(tick.tickX, h / 3)));
        }
    }
    drawLines();
}

void CJNTimeLineRuler::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    m_ticksStale = true;
}

void CJNTimeLineRuler::mousePressEvent(QMouseEvent* event)
{
    handlePointer(event);
}

void CJNTimeLineRuler::mouseMoveEvent(QMouseEvent* event)
{
    handlePointer(event);
}

void CJNTimeLineRuler::mouseReleaseEvent(QMouseEvent* event)
{
    emit needleMoveStop();
    QFrame::mouseReleaseEvent(event);
}

void CJNTimeLineRuler::handlePointer(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        emit changeNeedlePos(event->globalPos().x());
}

QString formatRulerSecondsHMS(int seconds)
{
    // Ticks before time 0 are never drawn; their labels read as time 0.
    seconds = qMax(seconds, 0);
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    const auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    if (hours == 0)
        return QStringLiteral("00:%1:%2").arg(two(minutes), two(seconds % 60));
    return QStringLiteral("%1:%2:%3").arg(two(hours), two(minutes), two(seconds % 60));
}
