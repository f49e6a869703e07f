/*
 * Draws the timeline block of an item without media as a bar with an icon and a name on it. The
 * kind picks the icon once, in the constructor. refresh() recomputes the inner width and resizes
 * the widget, and paintEvent() describes what it shows in a key before it hands the painting to
 * paintThroughLayer().
 */
#include "app/timeline/jn_effect_clip_widget.h"

#include "app/timeline/jn_timeline_resources.h"

#include "app/timeline/jn_timeline_widget_manager.h"

#include <QPainter>

CJNEffectClipWidget::CJNEffectClipWidget(const int& trackType, const int& clipType, QWidget* parent)
    : CJNClipWidget(trackType, parent, clipType)
{
    m_icon = JNTimelineImage(iconPathForKind(clipType), QSize(20, 0));
}

QString CJNEffectClipWidget::iconPathForKind(int clipType)
{
    switch (clipType) {
    case JNBlockKind_Caption:
    case JNBlockKind_StyledCaption:
    case JNBlockKind_Caption2:
        return QStringLiteral(":/res/images/browser/btn_caption.png");
    case JNBlockKind_SpeechCaption:
        return QStringLiteral(":/res/images/browser/btn_caption_voice.png");
    case JNBlockKind_CompoundCaption:
        return QStringLiteral(":/res/images/browser/btn_captionmodel.png");
    case JNBlockKind_Sticker:
        return QStringLiteral(":/res/images/browser/btn_sticker.png");
    case JNBlockKind_TimelineEffect:
        return QStringLiteral(":/res/images/browser/btn_effect.png");
    case JNBlockKind_Adjust:
        return QStringLiteral(":/res/images/browser/btn_adjust.png");
    // A kind without a case of its own gets the filter icon, so the path is never empty.
    default:
        return QStringLiteral(":/res/images/browser/btn_filter.png");
    }
}

void CJNEffectClipWidget::setBoundObject(QObject* object)
{
    // The link is a QPointer and owns nothing: once the object is destroyed, boundObject() returns
    // null.
    m_boundRef = object;
}

void CJNEffectClipWidget::refresh()
{
    const int innerWidth = innerWidthInView();
    // Only an in-view refresh may stop here; any other one repaints even at equal width. A
    // negative inner width counts as 0, so the widget keeps at least its two handles.
    // refreshedWidth() uses the same formula and must stay in step.
    if (m_refreshingInView && innerWidth == m_innerWidth && width() == 2 * HandleWidth + std::max(innerWidth, 0))
        return; // nothing it shows changed
    m_innerWidth = innerWidth;
    resize(2 * HandleWidth + std::max(m_innerWidth, 0), height());
    update();
}

void CJNEffectClipWidget::paintEvent(QPaintEvent*)
{
    // The key has to cover what the lambda paints, so a new painted input belongs in it too. The
    // argument is 32 plus two bytes per character, 52 for a ten-character name.
    QByteArray key = barKey(32 + int(m_displayName.size() * sizeof(QChar)));
    addToKey(key, m_innerWidth);
    addToKey(key, CJNTimelineWidgetManager::instance()->uiScale());
    addToKey(key, m_icon.cacheKey());
    addToKey(key, m_displayName);
    paintThroughLayer(std::move(key), [this](QPaintDevice* device) {
        paintBar(device);
        paintContent(device);
    });
}

void CJNEffectClipWidget::paintContent(QPaintDevice* device)
{
    if (m_dragging)
        return;
    QPainter painter;
    beginPainter(painter, device);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int iw = m_icon.width();
    const int ih = m_icon.height();
    const QRect iconRect(HandleWidth + 5, (height() - ih) / 2, iw, ih);
    // On a narrow block the icon is cut at the right handle, not squeezed: the source rectangle
    // takes the target's size.
    QRect target = iconRect.intersected(rect().adjusted(0, 0, -HandleWidth, 0));
    if (target.width() < iconRect.width())
        target.translate(-5, 0);
    if (!target.isEmpty()) {
        const QRect source(0, 0, target.width(), target.height());
        painter.drawImage(target, m_icon, source);
    }
    QFont font = painter.font();
    // Dividing by the UI scale makes the point size shrink as the scale grows: 8 at scale 1, 4 at
    // scale 2.
    font.setPointSizeF(8.0 / CJNTimelineWidgetManager::instance()->uiScale());
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Left edge plus width comes to m_innerWidth + HandleWidth, so the text ends where the right
    // handle starts.
    const QRect textRect(iw + 2 * HandleWidth, (height() - ih) / 2, m_innerWidth - iw - HandleWidth, 20);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_displayName);
    paintHandles(painter);
}
