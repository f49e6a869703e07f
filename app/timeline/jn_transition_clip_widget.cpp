/*
 * Sizes and paints the marker that lies on the cut between two timeline clips, and links it with
 * the clips on both sides. Whether a transition is set is asked of the track on each paint, and
 * the answer picks the icon, the outlined span and the resize handles. refresh() turns the span
 * and zoom into the inner width that painting reads. A mask leaves another block's handles
 * uncovered and is recomputed when the marker moves or resizes.
 */
#include "app/timeline/jn_transition_clip_widget.h"

#include "app/model/jn_editor_times.h"
#include "app/timeline/jn_timeline_resources.h"

#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_video_clip_widget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

CJNTransitionClipWidget::CJNTransitionClipWidget(const int& trackType, QWidget* parent)
    : CJNClipWidget(trackType, parent, 6)
{
    m_icon = JNTimelineImage(QStringLiteral(":/res/images/timeline/clip_transition.png"), QSize(20, 20));
    m_iconDisabled = JNTimelineImage(QStringLiteral(":/res/images/timeline/clip_transition_disable.png"), QSize(20, 20));
}

CJNTransitionClipWidget::~CJNTransitionClipWidget()
{
    // A clip may have been given another marker since, so its link is cleared only while it still
    // names this one.
    if (m_prevClipRef && m_prevClipRef->nextTransition() == this)
        m_prevClipRef->setNextTransition(nullptr);
    if (m_nextClipRef && m_nextClipRef->prevTransition() == this)
        m_nextClipRef->setPrevTransition(nullptr);
}

void CJNTransitionClipWidget::setPrevClip(CJNClipWidget* block)
{
    m_prevClipRef = block;
    if (block)
        block->setNextTransition(this);
}

void CJNTransitionClipWidget::setNextClip(CJNClipWidget* block)
{
    m_nextClipRef = block;
    if (block)
        block->setPrevTransition(this);
}

void CJNTransitionClipWidget::setBoundObject(QObject* object)
{
    m_boundRef = object;
}

bool CJNTransitionClipWidget::hasEngineTransition() const
{
    CJNClipWidget* prev = m_prevClipRef.data();
    if (!prev || prev->clipIndex() < 0)
        return false;
    IJNBlockRow* row = prev->trackRow();
    CJNTrack* track = row ? row->rowTrack() : nullptr;
    // The cast gives null for a null entry too, so a missing transition and one of another type
    // both count as none.
    return track && qobject_cast<CJNVideoTransition*>(track->getTransitionByIndex(prev->clipIndex()));
}

void CJNTransitionClipWidget::setUncoveredBlock(CJNClipWidget* block)
{
    m_uncoveredRef = block;
    updateUncoveredMask();
}

void CJNTransitionClipWidget::updateUncoveredMask()
{
    CJNClipWidget* block = m_uncoveredRef.data();
    if (!block || block->parentWidget() != parentWidget()) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    // Handle rectangles are in the block's coordinates, the mask in the marker's. With the block
    // at x 140 and the marker at 100, a handle at block x 0 is cut out at marker x 40. This needs
    // a common parent, hence the check above.
    const QPoint offset = block->pos() - pos();
    QRegion shown(rect());
    shown -= block->leftHandleRect().translated(offset);
    shown -= block->rightHandleRect().translated(offset);
    // Nothing was cut out, so the marker goes without a mask.
    if (shown == QRegion(rect())) {
        if (!mask().isEmpty())
            clearMask();
    } else if (shown != mask()) {
        setMask(shown);
    }
}

void CJNTransitionClipWidget::moveEvent(QMoveEvent* event)
{
    CJNClipWidget::moveEvent(event);
    if (m_uncoveredRef)
        updateUncoveredMask();
}

void CJNTransitionClipWidget::resizeEvent(QResizeEvent* event)
{
    CJNClipWidget::resizeEvent(event);
    if (m_uncoveredRef)
        updateUncoveredMask();
}

int CJNTransitionClipWidget::widthInView(int64_t start, int64_t end)
{
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    return widthInView(start, end, model->scale(), model->screenWidth());
}

int CJNTransitionClipWidget::widthInView(int64_t start, int64_t end, double scale, int screenWidth)
{
    // The cap keeps a long span at high zoom from making a huge widget. At 0.1 pixels per ms and a
    // 1920 screen, 1000 ms gives 100 and 60000 ms gives 3840, not 6000. A negative span leaves
    // just the two handles.
    const int innerWidth = std::min(int(scale * double(end - start)), 2 * screenWidth);
    return 2 * HandleWidth + std::max(innerWidth, 0);
}

void CJNTransitionClipWidget::refresh()
{
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    const int innerWidth = std::min(int(model->scale() * double(m_end - m_start)), 2 * model->screenWidth());
    // Other refreshes repaint even at an unchanged width, since the size does not tell whether
    // something else changed.
    if (m_refreshingInView && innerWidth == m_innerWidth && width() == 2 * HandleWidth + std::max(innerWidth, 0))
        return; // nothing it shows changed
    m_innerWidth = innerWidth;
    resize(2 * HandleWidth + std::max(m_innerWidth, 0), height());
    update();
}

void CJNTransitionClipWidget::paintEvent(QPaintEvent*)
{
    const bool bound = hasEngineTransition();
    // The key has to carry what the drawing depends on; a new input to the painting needs its own
    // entry here.
    QByteArray key = barKey(48);
    addToKey(key, bound);
    addToKey(key, m_innerWidth);
    addToKey(key, m_end - m_start);
    addToKey(key, CJNTimelineWidgetManager::instance()->uiScale());
    addToKey(key, m_icon.cacheKey());
    addToKey(key, m_iconDisabled.cacheKey());
    paintThroughSharedPicture(std::move(key), [this, bound](QPaintDevice* device) {
        QPainter painter;
        beginPainter(painter, device);
        paintBar(painter);
        paintContent(painter, bound);
        // Only a set transition can be resized by its edges.
        if (bound)
            paintHandles(painter);
    });
}

void CJNTransitionClipWidget::paintContent(QPainter& painter, bool bound)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (bound && !m_dragging && m_innerWidth > 2) {
        // A set transition shows the overlap it covers, outlined over the clips' pictures, and its
        // length; the bare marker of a cut without one stays the faint bar it is.
        const QRectF span = QRectF(HandleWidth, 0, m_innerWidth, height()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(255, 255, 255, 220), 1));
        painter.setBrush(QColor(255, 255, 255, 40));
        painter.drawRoundedRect(span, 2, 2);
        // The span is in milliseconds and the text is made from microseconds: 1500 ms becomes
        // 1500000 and reads "1.5s".
        const QString length = CJNVideoClipWidget::durationText(JNMsToUs(m_end - m_start));
        QFont font = painter.font();
        font.setPointSizeF(8.0 / CJNTimelineWidgetManager::instance()->uiScale());
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const int textWidth = metrics.horizontalAdvance(length);
        // Below the icon, in the outgoing clip's half of the span: the middle is the cut, where the
        // trim handles of the clips on either side sit when one of them is selected and would cover
        // it. Shown where that half is wide enough for it.
        const int room = m_innerWidth / 2 - HandleWidth - 2;
        if (textWidth + 4 <= room) {
            // Starting at HandleWidth + 2 and room wide, the box ends at m_innerWidth / 2, one
            // handle width short of the marker's middle.
            const QRect textRect(HandleWidth + 2, height() - metrics.height() - 2, room, metrics.height());
            painter.setPen(Qt::white);
            painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, length);
        }
    }
    const QImage& icon = bound ? m_icon : m_iconDisabled;
    int x = HandleWidth + (m_innerWidth - icon.width()) / 2;
    // The span is too narrow to hold the icon with a margin: a 20-pixel icon lands here up to an
    // inner width of 21. It is then centred on the whole widget and may run over the handle areas.
    if (x <= HandleWidth) {
        x = width() / 2 - 10;
        painter.drawImage(QPoint(x, (50 - icon.height()) / 2), icon);
        return;
    }
    const QRect iconRect(x, (50 - icon.height()) / 2, icon.width(), icon.height());
    const QRect target = iconRect.intersected(rect().adjusted(HandleWidth, 0, -HandleWidth, 0));
    // Moving the target back by the icon's corner gives the matching part of the image, so a
    // clipped icon is cropped rather than squeezed.
    if (!target.isEmpty())
        painter.drawImage(target, icon, target.translated(-iconRect.topLeft()));
}
