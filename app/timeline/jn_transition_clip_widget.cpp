#include "app/timeline/jn_transition_clip_widget.h"

#include "app/timeline/jn_timeline_resources.h"

#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QPainter>

CJNTransitionClipWidget::CJNTransitionClipWidget(const int& trackType, QWidget* parent)
    : CJNClipWidget(trackType, parent, 6)
{
    m_icon = JNTimelineImage(QStringLiteral(":/res/images/timeline/clip_transition.png"), QSize(20, 20));
    m_iconDisabled = JNTimelineImage(QStringLiteral(":/res/images/timeline/clip_transition_disable.png"), QSize(20, 20));
}

CJNTransitionClipWidget::~CJNTransitionClipWidget()
{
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
    return track && qobject_cast<CJNVideoTransition*>(track->getTransitionByIndex(prev->clipIndex()));
}

int CJNTransitionClipWidget::widthInView(int64_t start, int64_t end)
{
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    return widthInView(start, end, model->scale(), model->screenWidth());
}

int CJNTransitionClipWidget::widthInView(int64_t start, int64_t end, double scale, int screenWidth)
{
    const int innerWidth = std::min(int(scale * double(end - start)), 2 * screenWidth);
    return 2 * HandleWidth + std::max(innerWidth, 0);
}

void CJNTransitionClipWidget::refresh()
{
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    const int innerWidth = std::min(int(model->scale() * double(m_end - m_start)), 2 * model->screenWidth());
    if (m_refreshingInView && innerWidth == m_innerWidth && width() == 2 * HandleWidth + std::max(innerWidth, 0))
        return; // nothing it shows changed
    m_innerWidth = innerWidth;
    resize(2 * HandleWidth + std::max(m_innerWidth, 0), height());
    update();
}

void CJNTransitionClipWidget::paintEvent(QPaintEvent*)
{
    const bool bound = hasEngineTransition();
    QByteArray key = barKey(32);
    addToKey(key, bound);
    addToKey(key, m_innerWidth);
    addToKey(key, m_icon.cacheKey());
    addToKey(key, m_iconDisabled.cacheKey());
    paintThroughSharedPicture(std::move(key), [this, bound](QPaintDevice* device) {
        QPainter painter;
        beginPainter(painter, device);
        paintBar(painter);
        paintContent(painter, bound);
    });
}

void CJNTransitionClipWidget::paintContent(QPainter& painter, bool bound)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QImage& icon = bound ? m_icon : m_iconDisabled;
    int x = HandleWidth + (m_innerWidth - icon.width()) / 2;
    if (x <= HandleWidth) {
        x = width() / 2 - 10;
        painter.drawImage(QPoint(x, (50 - icon.height()) / 2), icon);
        return;
    }
    const QRect iconRect(x, (50 - icon.height()) / 2, icon.width(), icon.height());
    const QRect target = iconRect.intersected(rect().adjusted(HandleWidth, 0, -HandleWidth, 0));
    if (!target.isEmpty())
        painter.drawImage(target, icon, target.translated(-iconRect.topLeft()));
}
