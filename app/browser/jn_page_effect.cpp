/*
 * Serves several kinds of material page with the same code, the page kind choosing the query. The
 * constructor gives a CJNCategoryLists the navigation strip and the list stack, then forwards the
 * signals of every list it announces. Progress and grid lookups go through the category lists'
 * current list, which may be null. Resizing and showing the page are passed on to the category
 * lists as well.
 */
#include "app/browser/jn_page_effect.h"

#include "app/browser/jn_category_lists.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

SJNMaterialQuery CJNPageEffect::queryForPageKind(int pageKind)
{
    switch (pageKind) {
    case 2: return {2, 1, -1};
    case 4: return {4, -1, -1};
    case 5: return {5, -1, -1};
    case 100: return {2, 2, -1};
    // An unlisted page kind gets a default-constructed query and is not reported as an error.
    default: return {};
    }
}

CJNPageEffect::CJNPageEffect(const QList<int>& tabValues, int widthHint, int pageKind, QWidget* parent)
    : CJNBasePagePanel(widthHint, parent)
    , m_tabValues(tabValues)
    , m_pageKind(pageKind)
    , m_query(queryForPageKind(pageKind))
{
    auto* containerLayout = new QVBoxLayout(containerWidget());
    containerLayout->setContentsMargins(0, 0, 0, 0);
    m_listStack = new QStackedWidget(containerWidget());
    containerLayout->addWidget(m_listStack);
    SJNCategoryStripLook look;
    look.barHeight = 40;
    look.buttonName = QStringLiteral("btn_checkable");
    look.buttonSize = QSize(80, 40);
    look.widthPerCategory = 80;
    // Every tile is named, stickers too: a picture alone does not say what a moving sticker does.
    look.showNames = true;
    look.resetArrowsWhenFitting = true;
    m_categories = new CJNCategoryLists(m_query, look, this, navigationWidget(), m_listStack);
    // The caller's hint serves as the width until the first resizeEvent replaces it with a
    // measured one.
    m_categories->setAvailableWidth(widthHint);
    connect(m_categories, &CJNCategoryLists::listCreated, this, [this](CJNEffectListWidget* list) {
        connect(list, &CJNEffectListWidget::signalAssetAdd, this, &CJNPageEffect::signalAssetAdd);
        connect(list, &CJNEffectListWidget::signalPreview, this, &CJNPageEffect::signalPreview);
        emit signalListWidgetAddConect(list->listWidget());
    });
    setAcceptDrops(true);
}

void CJNPageEffect::updatePreviewProgress(int64_t position, int64_t duration)
{
    CJNEffectListWidget* list = m_categories->currentList();
    QListWidgetItem* item = list ? list->listWidget()->currentItem() : nullptr;
    auto* tile = item ? qobject_cast<CJNIconItem*>(list->listWidget()->tileOf(item)) : nullptr;
    // Without a list, a current item or an icon tile on it, the progress is dropped. The tile's
    // selection is not checked here.
    if (tile)
        tile->showPreviewProgress(position, duration);
}

CJNListWidget* CJNPageEffect::currentListWidget() const
{
    CJNEffectListWidget* list = m_categories->currentList();
    return list ? list->listWidget() : nullptr;
}

QList<CJNListWidget*> CJNPageEffect::listWidgets() const
{
    QList<CJNListWidget*> result;
    for (CJNEffectListWidget* list : m_categories->lists())
        result.append(list->listWidget());
    return result;
}

void CJNPageEffect::resizeEvent(QResizeEvent* event)
{
    CJNBasePagePanel::resizeEvent(event);
    // A page 844 wide gets a hint of 800, which equals ten categories of 80. The hint is stored
    // first because the next line reads it back.
    setWidthHint(event->size().width() - 44);
    m_categories->setAvailableWidth(widthHint());
}

void CJNPageEffect::showEvent(QShowEvent* event)
{
    CJNBasePagePanel::showEvent(event);
    m_categories->pageShown();
}

void CJNPageEffect::wheelEvent(QWheelEvent* event)
{
    // Accepting the event ends its way up the parents, so a wheel turn that reaches the page does
    // not scroll a widget around it.
    event->accept();
}
