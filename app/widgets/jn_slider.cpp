/*
 * Mouse presses and drags are turned into a value by valueAtPoint and set on the slider; the
 * resulting valueChanged runs onValueChanged, which may set a snapped value in turn. paintEvent
 * draws everything from the current value, with the style supplying just the handle and groove
 * rectangles. Label texts and widths are measured once in setLabels, then used by paintEvent and
 * labelRect. CJNStepSlider wraps such a slider so that each value is an index into its list of
 * items.
 */
#include "app/widgets/jn_slider.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Measuring and drawing share this font, so the stored widths match what is painted. It is built
// on the first call, not at program load.
const QFont& labelFont()
{
    static const QFont font = [] {
        QFont f(QStringLiteral("Source Han Sans CN"));
        f.setPointSize(8);
        return f;
    }();
    return font;
}

// Loaded on first use, because a QPixmap needs the application object to exist.
const QPixmap& handlePixmap()
{
    static const QPixmap pixmap(QStringLiteral(":/res/images/common/track_cursor.png"));
    return pixmap;
}

} // namespace

CJNSlider::CJNSlider(QWidget* parent, bool stepSnap)
    : QSlider(parent)
    , m_stepSnap(stepSnap)
{
    ensureShellResources();
    connect(this, &QSlider::valueChanged, this, &CJNSlider::onValueChanged);
}

void CJNSlider::setStepSnap(bool on)
{
    m_stepSnap = on;
    update();
}

// An empty list is ignored and the earlier labels stay. The text and width lists are rebuilt
// together and must keep one entry per label, since they are read by the same index.
void CJNSlider::setLabels(const QStringList& labels)
{
    if (labels.isEmpty())
        return;
    m_labels = labels;
    m_showLabels = true;
    const QFontMetrics fm(labelFont());
    m_labelHeight = fm.boundingRect(m_labels.first()).height() + 3;
    m_labelFontHeight = fm.height();
    m_labelTexts.clear();
    m_labelWidths.clear();
    for (const QString& text : m_labels) {
        QStaticText staticText(text);
        staticText.setTextFormat(Qt::PlainText);
        // Lays the text out ahead of painting; paintEvent must draw with the same font, or the
        // layout is done again.
        staticText.prepare(QTransform(), labelFont());
        m_labelTexts.append(staticText);
        m_labelWidths.append(fm.horizontalAdvance(text) + 1);
    }
    update();
}

void CJNSlider::setGrooveGradient(const QLinearGradient& gradient)
{
    m_gradient = true;
    m_grooveGradient = gradient;
    update();
}

// A vertical slider has its maximum at the top, hence h - y. A widget without width or height
// yields the minimum.
int CJNSlider::valueAtPoint(const QPoint& pos) const
{
    const int64_t lo = minimum();
    const int64_t span = int64_t(maximum()) - lo;
    int64_t v = lo;
    if (orientation() == Qt::Vertical) {
        const int64_t h = height();
        if (h > 0)
            v = lo + span * (h - pos.y()) / h;
    } else {
        const int64_t w = width();
        if (w > 0) {
            // An interval of 1 picks the nearest value, otherwise the fraction is cut off. With
            // range 0..4, width 200 and x 130 the result is 2.6, which gives 3 here and 2 below.
            if (tickInterval() == 1)
                v = lo + std::llround(double(span) * double(pos.x()) / double(w));
            else
                v = lo + span * pos.x() / w;
        }
    }
    // A drag can leave the widget, so the coordinate may lie outside it.
    return int(std::clamp<int64_t>(v, minimum(), maximum()));
}

void CJNSlider::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

void CJNSlider::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, as it may move the value by its own rules; the setValue below
    // then decides.
    QSlider::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        setValue(valueAtPoint(event->pos()));
        event->accept();
    }
}

void CJNSlider::mouseMoveEvent(QMouseEvent* event)
{
    QSlider::mouseMoveEvent(event);
    // An exact comparison: with a second button held down, this jump is not made.
    if (event->buttons() == Qt::LeftButton) {
        setValue(valueAtPoint(event->pos()));
        event->accept();
    }
}

void CJNSlider::onValueChanged(int value)
{
    if (!m_stepSnap)
        return;
    const int step = pageStep();
    if (step <= 0)
        return;
    // With a step of 10, 25 goes down to 20 and 26 up to 30, as an exact half rounds down.
    // setValue runs this slot again, but a multiple of the step snaps to itself, which ends the
    // recursion.
    const int q = value / step;
    const int snapped = (value % step <= step * 0.5) ? q * step : (q + 1) * step;
    if (snapped != value)
        setValue(snapped);
}

// Paints back to front: groove, ticks, labels, filled span, handle.
void CJNSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);

    const bool labelsShown = m_showLabels && !m_labels.isEmpty();
    const int labelHeight = labelsShown ? m_labelHeight : 2;

    const QRect handle = style()
                             ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this)
                             .adjusted(0, 5, -3, -(labelHeight + 3));
    const int hw = int(handle.width() * 0.5);
    // Inset that centres the groove above the label band. If the style's groove is as tall as the
    // widget, two or three pixels remain: height 35 and band 2 give an inset of 15 and a groove of
    // 3.
    const int a = int((height() - 2 - labelHeight) * 0.5);
    const QRect groove = style()
                             ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this)
                             .adjusted(hw, a, -hw - 2, -a - labelHeight);

    QColor fill = m_fillColor;
    if (m_gradient) {
        // Almost fully transparent, so the span painted later does not cover the gradient.
        fill = QColor(0, 0, 0, 1);
        QLinearGradient gradient(m_grooveGradient);
        gradient.setStart(groove.topLeft());
        gradient.setFinalStop(groove.bottomRight());
        painter.setPen(QPen(QColor(27, 27, 28, 1), 0));
        painter.setBrush(gradient);
        painter.drawRect(groove);
    } else {
        painter.fillRect(groove, m_grooveColor);
    }

    const int available = (orientation() == Qt::Horizontal ? width() : height()) - handle.width();
    // Positions are those of the handle's left edge, so its travel is the widget's length less the
    // handle; adding hw gives the handle's centre.
    const int space = std::max(available, 0);
    auto position = [&](int v, int lo, int hi) {
        return QStyle::sliderPositionFromValue(lo, hi, v, space, opt.upsideDown);
    };

    if (m_stepSnap) {
        // The fallback is at least 1, so the tick loop always advances.
        const int interval = tickInterval() > 0 ? tickInterval() : std::max(pageStep(), 1);
        const int top = int(height() * 0.25);
        const int bottom = int(height() * 0.75);
        // One-pixel vertical ticks as filled rectangles: the same pixels as lines, on the raster
        // engine's fast path.
        QVarLengthArray<QRect, 32> ticks;
        // Counting to maximum + 1 gives a range such as 0..99 with interval 10 a closing tick: 100
        // lands at the far end of the travel.
        for (int64_t v = minimum(); v <= int64_t(maximum()) + 1; v += interval) {
            const int pos = position(int(v), minimum(), maximum() + 1);
            if (pos > space)
                continue;
            ticks.append(QRect(pos + hw, top, 1, bottom - top + 1));
        }
        for (const QRect& tick : ticks)
            painter.fillRect(tick, m_grooveColor);
    }

    if (labelsShown) {
        painter.setFont(labelFont());
        for (int i = 0; i < m_labelTexts.size(); ++i) {
            // Left-aligned and centred in the label band.
            const int top = height() - labelHeight + (labelHeight - m_labelFontHeight) / 2;
            // Label i belongs to value i, so labels need a range that starts at 0.
            painter.setPen(i == value() ? QColor(Qt::white) : m_grooveColor);
            painter.drawStaticText(QPoint(labelRect(i).x(), top), m_labelTexts.at(i));
        }
    }

    if (value() != 0) {
        const int z = position(0, minimum(), maximum()) + hw;
        const int p = position(value(), minimum(), maximum());
        // Ordering the two ends this way keeps left from passing right on either side of zero.
        const int left = p >= z ? z : p + 1;
        const int right = p >= z ? p : z;
        painter.fillRect(QRect(QPoint(left, groove.top()), QPoint(right, groove.bottom())), fill);
    }

    // Scaled from the original image and only when the size changes, so repaints are cheap and
    // quality is not lost step by step.
    if (m_scaledHandle.size() != handle.size() && !handle.isEmpty())
        m_scaledHandle = handlePixmap().scaled(handle.size());
    painter.drawPixmap(handle.topLeft(), m_scaledHandle);
}

QRect CJNSlider::labelRect(int index) const
{
    if (!m_showLabels || index < 0 || index >= m_labelWidths.size())
        return QRect();
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The same geometry as in paintEvent; change both together, or labels drift from the handle.
    const QRect handle = style()
                             ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this)
                             .adjusted(0, 5, -3, -(m_labelHeight + 3));
    const int hw = int(handle.width() * 0.5);
    const int space = std::max((orientation() == Qt::Horizontal ? width() : height()) - handle.width(), 0);
    const int pos = QStyle::sliderPositionFromValue(minimum(), maximum(), index, space, opt.upsideDown);
    const int textWidth = m_labelWidths.at(index);
    int x = index == 0 ? pos : pos - textWidth / 2 + hw;
    // Centred under its position the last label would hang half outside the widget ("4" of "4K"):
    // the outer labels stay whole inside it.
    x = std::max(0, std::min(x, width() - textWidth));
    return QRect(x, height() - m_labelHeight, textWidth, m_labelHeight);
}

CJNStepSlider::CJNStepSlider(QWidget* parent)
    : QFrame(parent)
{
    // No snapping is needed, since setItems makes every whole value an item.
    m_slider = new CJNSlider(this, false);
    m_slider->setOrientation(Qt::Horizontal);
    setFixedHeight(35);
    m_slider->setFixedHeight(35);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    connect(m_slider, &QSlider::valueChanged, this, &CJNStepSlider::valueChanged);
}

void CJNStepSlider::setItems(const QStringList& items)
{
    if (items.isEmpty())
        return;
    // Stored before setRange, which can clamp the value and emit valueChanged: going from four
    // items to two with value 3 selects 1, and a listener calling currentText() then reads the new
    // list.
    m_items = items;
    m_slider->setRange(0, items.size() - 1);
    // Makes valueAtPoint choose the nearest item.
    m_slider->setTickInterval(1);
    m_slider->setLabels(items);
}

QString CJNStepSlider::currentText() const
{
    // QStringList::value returns an empty string for a missing index, as before the first
    // setItems.
    return m_items.value(m_slider->value());
}

int CJNStepSlider::value() const
{
    return m_slider->value();
}
