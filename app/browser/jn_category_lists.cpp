/*
 * Runs a strip of category buttons and a stack with one material list per category, both filled
 * from the material service's answers. requestCategories() sends a request under a fresh task id,
 * and the answering slot accepts only replies carrying that id, then hands them to
 * buildCategories(). A category has the same number as button id, strip row and stack page, so a
 * click or an arrow step can turn one into the others. The arrows move the current row and then
 * click that row's button, so on_btnClicked() is where the visible list changes and loads.
 */
#include "app/browser/jn_category_lists.h"

#include "app/browser/jn_online_unavailable_line.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/loading_form.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace {
const char* const kPrevIcon = ":/res/images/browser/prevPage.png";
const char* const kNextIcon = ":/res/images/browser/nextPage.png";
} // namespace

CJNCategoryLists::CJNCategoryLists(const SJNMaterialQuery& query, const SJNCategoryStripLook& look, QWidget* page,
                                   QWidget* stripHolder, QStackedWidget* stack)
    : QObject(page)
    , m_query(query)
    , m_look(look)
    , m_page(page)
    , m_stack(stack)
{
    // A queued signal can carry this list type only once it is registered under the name the
    // slot's signature uses.
    qRegisterMetaType<QList<SJNEffectCategoryInfo>>("QList<SJNEffectCategoryInfo>");
    m_client = CJNHttpGetEffectManager::instance();
    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->setExclusive(true);

    m_stripLayout = new QHBoxLayout(stripHolder);
    m_stripLayout->setSpacing(0);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_prevButton = new QPushButton(stripHolder);
    m_prevButton->setObjectName(QStringLiteral("prevButton"));
    m_prevButton->setFixedSize(22, 40);
    m_prevButton->setIcon(QIcon());
    // Disabled and without an icon is the off state setArrow() tests for, so the button starts out
    // consistent with it.
    m_prevButton->setEnabled(false);
    m_prevButton->hide();
    connect(m_prevButton, &QPushButton::clicked, this, &CJNCategoryLists::on_btnLeftExtendClicked);
    m_stripLayout->addWidget(m_prevButton);
    m_categoryBar = new QListWidget(stripHolder);
    m_categoryBar->setViewMode(QListView::IconMode);
    m_categoryBar->setFlow(QListView::LeftToRight);
    m_categoryBar->setResizeMode(QListView::Fixed);
    m_categoryBar->setMovement(QListView::Static);
    m_categoryBar->setWrapping(false);
    // With both scroll bars off, the strip moves when setCurrentRow() scrolls the new current item
    // into view.
    m_categoryBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryBar->setFixedHeight(look.barHeight);
    m_stripLayout->addWidget(m_categoryBar);

    // The service's absence is said once, under the lists, with a way to ask again.
    QWidget* host = stack->parentWidget() ? stack->parentWidget() : page;
    m_unavailableLine = new CJNOnlineUnavailableLine(host);
    if (auto* column = qobject_cast<QVBoxLayout*>(host->layout()))
        column->addWidget(m_unavailableLine);
    connect(m_unavailableLine, &CJNOnlineUnavailableLine::retryClicked, this, [this] { requestCategories(); });

    connect(m_client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish, this,
            &CJNCategoryLists::soltGetEffectCategoryListFinish);
    // This comes last because the request hides m_unavailableLine and its answer arrives through
    // the connection just made.
    requestCategories();
}

bool CJNCategoryLists::requestCategories()
{
    // A new id for each request makes a late answer to an earlier one fail the slot's comparison.
    // It is stored before sending, so even an immediate answer would match.
    m_taskId = QUuid::createUuid().toString();
    m_failed = false;
    m_unavailableLine->hide();
    SJNEffectRequest request;
    request.type = m_query.type;
    request.category = m_query.category;
    request.kind = m_query.kind;
    request.resultKind = 1;
    request.taskName = m_taskId;
    // The built-in categories come on the next turn of the event loop: nothing to wait for behind
    // an overlay (made, shown and hidden again at every page open).
    const bool builtinAtOnce =
        CJNLocalCatalogue::isEnabled() && !CJNLocalCatalogue::instance().categories(request).isEmpty();
    if (!builtinAtOnce) {
        loadingForm()->show();
        m_loadingForm->raise();
    }
    if (!m_client->getEffectCategoryList(request)) {
        if (m_loadingForm)
            m_loadingForm->hide();
        // A request that could not be queued counts as failed, so pageShown() can try again.
        m_failed = true;
        return false;
    }
    return true;
}

// Makes the overlay at the first call and keeps it in a mutable member, which lets a const getter
// do so. It starts hidden at the page's present size; setAvailableWidth() resizes it later.
CLoadingForm* CJNCategoryLists::loadingForm() const
{
    if (!m_loadingForm) {
        m_loadingForm = new CLoadingForm(m_page);
        m_loadingForm->resize(m_page->size());
        m_loadingForm->hide();
    }
    return m_loadingForm;
}

void CJNCategoryLists::pageShown()
{
    // Once some categories are shown, built-in ones included, a failure is not retried here; the
    // Retry button still asks again.
    if (m_failed && m_categoryButtons.isEmpty())
        requestCategories();
}

void CJNCategoryLists::soltGetEffectCategoryListFinish(QList<SJNEffectCategoryInfo> list, QString taskId,
                                                       bool success)
{
    // The id is kept after a match, since the same request may be answered a second time.
    if (taskId != m_taskId)
        return;
    // Whatever the answer, the overlay goes: a failed list is asked again when the page is shown
    // again, rather than leaving an empty page behind a spinning overlay for good.
    if (m_loadingForm)
        m_loadingForm->hide();
    if (success) {
        buildCategories(list);
    } else {
        m_failed = true;
        m_unavailableLine->show();
    }
    // Sent after the lists are built, so receivers of a success find them in place.
    emit categoriesAnswered(success);
}

void CJNCategoryLists::buildCategories(const QList<SJNEffectCategoryInfo>& categories)
{
    // A later answer (the service's after the built-in ones) adds the categories not shown yet.
    const bool first = m_categoryButtons.isEmpty();
    QStringList names = m_categoryNames;
    QSet<QString> shown;
    for (CJNEffectListWidget* list : qAsConst(m_lists))
        shown.insert(list->categoryId);
    for (const SJNEffectCategoryInfo& category : categories) {
        if (shown.contains(category.categoryId))
            continue;
        // Recording the id here also drops a category repeated within the same answer.
        shown.insert(category.categoryId);
        // The count before appending is the new category's number: with three shown, the next gets
        // button id 3, row 3 and stack page 3. This holds as long as the stack contains nothing
        // but these lists, added in this order.
        const int i = m_categoryButtons.size();
        names.append(category.categoryName);
        auto* button = new QPushButton(category.categoryName);
        button->setObjectName(m_look.buttonName);
        button->setCheckable(true);
        button->setFixedSize(m_look.buttonSize);
        m_buttonGroup->addButton(button, i);
        auto* item = new QListWidgetItem(QString());
        item->setSizeHint(m_look.buttonSize);
        m_categoryBar->addItem(item);
        m_categoryBar->setItemWidget(item, button);
        m_categoryButtons.append(button);

        auto* list = new CJNEffectListWidget(m_query, m_stack, m_look.showNames, false, true);
        list->categoryId = category.categoryId;
        list->categoryName = category.categoryName;
        list->categoryCode = category.categoryCode;
        // When this is not empty the list fills itself from it instead of requesting a page.
        list->presetList = category.effectList;
        m_stack->addWidget(list);
        m_lists.append(list);
        // The list is already in m_lists and the stack, but m_categoryNames is updated only after
        // the loop.
        emit listCreated(list);
    }
    m_categoryNames = names;
    // A later answer leaves the user's current category alone and only refits the arrows.
    if (!first) {
        updateStrip();
        return;
    }
    // updateStrip() reads the current row to set the arrows, so the row is chosen first.
    m_categoryBar->setCurrentRow(0);
    updateStrip();
    connect(m_buttonGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNCategoryLists::on_btnClicked);
    // This click opens the first list and starts its loading, so the group's signal has to be
    // connected before it.
    if (!m_categoryButtons.isEmpty())
        m_categoryButtons.first()->click();
}

void CJNCategoryLists::setArrow(QPushButton* button, bool on, bool previous)
{
    // The next button does not exist until updateStrip() first finds the strip too narrow.
    if (!button)
        return;
    // Set at every click and resize: the arrow's picture is read once, and an arrow already in the
    // asked state is left alone.
    ensureShellResources();
    static const QIcon prevIcon(QString::fromLatin1(kPrevIcon));
    static const QIcon nextIcon(QString::fromLatin1(kNextIcon));
    if (button->isEnabled() == on && button->icon().isNull() != on)
        return;
    button->setIcon(on ? (previous ? prevIcon : nextIcon) : QIcon());
    button->setEnabled(on);
}

void CJNCategoryLists::setAvailableWidth(int width)
{
    m_available = width;
    updateStrip();
    if (m_loadingForm)
        m_loadingForm->resize(m_page->size());
}

void CJNCategoryLists::updateStrip()
{
    const int n = m_categoryNames.size();
    // Ten categories at 80 each need 800: a width of 600 brings the arrows out, 800 or more hides
    // them. Until a width is set, m_available is 0.
    const int need = n * m_look.widthPerCategory;
    qDebug() << "total items:" << n << "total width:" << need << "page width:" << m_available;
    // The arrows take room only while the buttons do not fit: an arrow without a picture left of the
    // first category looked like an empty tab.
    m_prevButton->setVisible(m_available < need);
    if (m_nextButton)
        m_nextButton->setVisible(m_available < need);
    if (m_available >= need) {
        if (m_look.resetArrowsWhenFitting) {
            setArrow(m_prevButton, false, true);
            setArrow(m_nextButton, false, false);
        }
        return;
    }
    if (!m_nextButton) {
        // Added to the layout after the bar, which places it at the right end.
        m_nextButton = new QPushButton(m_categoryBar->parentWidget());
        m_nextButton->setObjectName(QStringLiteral("nextButton"));
        m_nextButton->setFixedSize(22, 40);
        connect(m_nextButton, &QPushButton::clicked, this, &CJNCategoryLists::on_btnRightExtendClicked);
        m_stripLayout->addWidget(m_nextButton);
        m_nextButton->show();
    }
    const int row = m_categoryBar->currentRow();
    const int count = m_categoryBar->count();
    qDebug() << "rowCount:" << count << "currentRow:" << row;
    setArrow(m_prevButton, row != 0, true);
    setArrow(m_nextButton, row == 0 || row != count - 1, false);
}

void CJNCategoryLists::on_btnClicked(QAbstractButton* button)
{
    // A null or foreign button gives -1 and is ignored.
    const int index = m_categoryButtons.indexOf(qobject_cast<QPushButton*>(button));
    if (index < 0)
        return;
    const int last = m_categoryButtons.size() - 1;
    setArrow(m_prevButton, index != 0, true);
    setArrow(m_nextButton, index == 0 || index != last, false);
    // Clicking a button placed over an item does not move the list's current row, and the arrows
    // step from that row.
    m_categoryBar->setCurrentRow(index);
    m_stack->setCurrentIndex(index);
    // A list already loaded returns at once, while one whose request failed tries again on this
    // click.
    if (auto* list = qobject_cast<CJNEffectListWidget*>(m_stack->currentWidget()))
        list->loadIfNeeded();
}

void CJNCategoryLists::on_btnLeftExtendClicked()
{
    // Works only as a slot fired by a push button; a direct call has no sender and does nothing.
    if (!qobject_cast<QPushButton*>(sender()) || !m_categoryBar)
        return;
    const int row = m_categoryBar->currentRow();
    qDebug() << "rowCount:" << m_categoryBar->count() << "currentRow:" << row;
    if (row <= 0)
        return;
    // From row 1 the step lands on row 0, where nothing is left to go back to.
    if (row == 1)
        setArrow(m_prevButton, false, true);
    m_categoryBar->setCurrentRow(row - 1);
    qDebug() << "prevRow:" << row - 1;
    if (row - 1 < m_categoryBar->count() - 1)
        setArrow(m_nextButton, true, false);
    // The click checks the button and runs on_btnClicked(), which switches the stack to the same
    // row.
    if (QAbstractButton* button = m_buttonGroup->button(row - 1))
        button->click();
}

void CJNCategoryLists::on_btnRightExtendClicked()
{
    if (!qobject_cast<QPushButton*>(sender()) || !m_categoryBar)
        return;
    const int row = m_categoryBar->currentRow();
    const int count = m_categoryBar->count();
    // With five categories, row 4 stops here, and row 3 steps to 4 and turns the next arrow off.
    // An empty strip has row -1 and count 0, so it stops here too.
    if (row >= count - 1)
        return;
    if (row + 1 >= count - 1)
        setArrow(m_nextButton, false, false);
    m_categoryBar->setCurrentRow(row + 1);
    qDebug() << "nextRow:" << row + 1;
    if (row + 1 > 0)
        setArrow(m_prevButton, true, true);
    if (QAbstractButton* button = m_buttonGroup->button(row + 1))
        button->click();
}

CJNEffectListWidget* CJNCategoryLists::currentList() const
{
    // Null when the stack is empty or its current page is another kind of widget.
    return qobject_cast<CJNEffectListWidget*>(m_stack->currentWidget());
}
