/*
 * Puts a navigation strip above a stack of lists and hands both to a CJNCategoryLists that works
 * with them. Signals of a list are connected when listCreated announces it and leave as the page's
 * own. Resize and show events are passed on to the category lists after the base class has handled
 * them.
 */
#include "app/browser/jn_page_audio_library.h"

#include "app/browser/jn_category_lists.h"

#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

CJNPageAudioLibrary::CJNPageAudioLibrary(const SJNMaterialQuery& query, QWidget* parent)
    : QFrame(parent)
    , m_query(query)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_navigationStrip = new QWidget(this);
    m_navigationStrip->setMinimumSize(0, 40);
    // 16777215 is Qt's own widget size limit, so the height is fixed at 40 while the width stays
    // free.
    m_navigationStrip->setMaximumSize(16777215, 40);
    layout->addWidget(m_navigationStrip);
    m_listStack = new QStackedWidget(this);
    layout->addWidget(m_listStack);
    SJNCategoryStripLook look;
    look.barHeight = 25;
    look.buttonName = QStringLiteral("btn_checkable1");
    look.buttonSize = QSize(64, 25);
    look.widthPerCategory = 64;
    look.showNames = true;
    look.resetArrowsWhenFitting = false;
    m_categories = new CJNCategoryLists(m_query, look, this, m_navigationStrip, m_listStack);
    connect(m_categories, &CJNCategoryLists::listCreated, this, [this](CJNEffectListWidget* list) {
        connect(list, &CJNEffectListWidget::signalAssetAdd, this, &CJNPageAudioLibrary::signalAssetAdd);
        connect(list, &CJNEffectListWidget::signalAudioPreview, this, &CJNPageAudioLibrary::signalAudioPreview);
    });
}

void CJNPageAudioLibrary::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // A page 500 wide leaves 456 for the categories.
    m_categories->setAvailableWidth(event->size().width() - 44);
}

void CJNPageAudioLibrary::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_categories->pageShown();
}
