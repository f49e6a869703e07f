/*
 * Builds three tabs over a stack of pages: caption styles led by a default tile, a speech
 * recognition panel and compound templates. The constructor makes the buttons and pages in one
 * loop, so a button's index is also its page's index, and on_btnClicked relies on that. Adds and
 * previews from both lists leave through the page's own signals, while the default tile has its
 * own add, drag and selection handling here. A failure of the caption list is kept in
 * m_serviceFailed, so the notice can come and go with the tab until a retry clears it.
 */
#include "app/browser/jn_page_caption.h"

#include "app/browser/jn_online_unavailable_line.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/common/jn_drag_runner.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int64_t kDefaultCaptionLength = 3000000;
} // namespace

CJNPageCaption::CJNPageCaption(QWidget* parent)
    : CJNBasePagePanel(0, parent)
{
    auto* containerLayout = new QVBoxLayout(containerWidget());
    containerLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(containerWidget());
    containerLayout->addWidget(m_stack);

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    auto* tabs = new QHBoxLayout;
    // The order matters: the loop below picks the page to build by index, and on_btnClicked shows
    // the page with the button's index.
    const QStringList texts{tr("New caption"), tr("Speech to captions"), tr("Templates")};
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QPushButton(texts[i], navigationWidget());
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("btn_checkable"));
        // As wide as its words need (in the style sheet's font), never narrower than the others.
        button->ensurePolished();
        // A text 50 wide gives 66 with its margin and is raised to 80; one 90 wide gives 106.
        button->setFixedSize(std::max(80, button->fontMetrics().horizontalAdvance(texts[i]) + 16), 40);
        group->addButton(button);
        tabs->addWidget(button);
        m_tabButtons.append(button);
        if (i == 0) {
            m_captionList = new CJNEffectListWidget(m_query, this, false, false, false);
            connect(m_captionList, &CJNEffectListWidget::signalAssetAdd, this, &CJNPageCaption::signalAssetAdd);
            // Previews take the way through on_captionPreview instead of straight to
            // signalPreview, so that the default tile loses its selection first.
            connect(m_captionList, &CJNEffectListWidget::signalPreview, this, &CJNPageCaption::on_captionPreview);
            m_stack->addWidget(m_captionList);
        } else if (i == 1) {
            m_stack->addWidget(buildIdentifyPanel());
        } else {
            // Compound caption templates: the editor's own, listed by the built-in catalogue only.
            m_templateList = new CJNEffectListWidget(m_templateQuery, this, true, false, false);
            // Set before the first load, which on_btnClicked asks for when the Templates tab is
            // opened.
            m_templateList->categoryId =
                CJNLocalCatalogue::categoryIdOf(QStringLiteral("compound-caption"), QStringLiteral("Templates"));
            connect(m_templateList, &CJNEffectListWidget::signalAssetAdd, this,
                    &CJNPageCaption::signalAssetAdd);
            connect(m_templateList, &CJNEffectListWidget::signalPreview, this,
                    &CJNPageCaption::on_captionPreview);
            m_stack->addWidget(m_templateList);
        }
    }
    tabs->addStretch();
    tabs->setContentsMargins(0, 0, 0, 0);
    navigationWidget()->setLayout(tabs);
    connect(group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNPageCaption::on_btnClicked);
    // The service's caption styles follow the built-in ones; when it does not answer, a line says so.
    m_unavailableLine = new CJNOnlineUnavailableLine(containerWidget());
    containerLayout->addWidget(m_unavailableLine);
    // It speaks for the service's caption styles: the built-in templates and speech captions are
    // not the service's, so their tabs do not show it.
    connect(m_captionList, &CJNEffectListWidget::listRequestFailed, this, [this] {
        // Remembered even when another tab is in front: the line stays hidden then, and
        // on_btnClicked shows it once the user comes back to the caption styles.
        m_serviceFailed = true;
        m_unavailableLine->setVisible(m_stack->currentWidget() == m_captionList);
    });
    connect(m_unavailableLine, &CJNOnlineUnavailableLine::retryClicked, this, [this] {
        // The line has already hidden itself by now. Clearing the flag keeps a change of tabs from
        // bringing it back while the new request is under way; another failure sets it again.
        m_serviceFailed = false;
        m_captionList->loadPage(CJNEffectListWidget::kPageSize, QList<SJNEffectInfo>());
    });
    // A click, unlike setChecked, makes the group emit buttonClicked, so on_btnClicked runs for
    // the first tab. Both this and the load come after the connections above, so that a failure
    // reported during the first load still reaches the line.
    m_tabButtons.first()->click();
    ensureLoaded();
    setAcceptDrops(true);
}

// Builds the speech page and sets m_clearExisting and m_identifyButton. The stretches around the
// inner widget and inside its column keep the content centred when the page grows. The caller adds
// the returned widget to the stack.
QWidget* CJNPageCaption::buildIdentifyPanel()
{
    auto* outer = new QWidget(m_stack);
    auto* outerLayout = new QHBoxLayout(outer);
    auto* inner = new QWidget(outer);
    outerLayout->addStretch();
    outerLayout->addWidget(inner);
    outerLayout->addStretch();
    auto* column = new QVBoxLayout(inner);
    column->setSpacing(20);
    column->addStretch();
    auto* logo = new QLabel(inner);
    logo->setObjectName(QStringLiteral("identifyLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/res/images/browser/logo_captions.png")));
    auto* logoRow = new QHBoxLayout;
    logoRow->addStretch();
    logoRow->addWidget(logo);
    logoRow->addStretch();
    column->addLayout(logoRow);
    m_clearExisting = new QCheckBox(tr("Also clear the existing caption"), inner);
    m_clearExisting->setObjectName(QStringLiteral("checkBoxIdenfity"));
    m_clearExisting->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_clearExisting, 0, Qt::AlignCenter);
    m_identifyButton = new QPushButton(tr("Start identify"), inner);
    m_identifyButton->setObjectName(QStringLiteral("idenifybtn"));
    m_identifyButton->setFixedSize(180, 22);
    m_identifyButton->setFocusPolicy(Qt::NoFocus);
    connect(m_identifyButton, &QPushButton::clicked, this, &CJNPageCaption::onIdentifybtnClicked);
    column->addWidget(m_identifyButton, 0, Qt::AlignCenter);
    auto* explanation = new QLabel(tr("Recognize the human voice in the video and automatically add caption"), inner);
    explanation->setObjectName(QStringLiteral("identifylabel"));
    // On one line the sentence is wider than the browser's column at 1280 x 720: the stack asks for
    // the width of its widest page, shown or not, and the player gave it up whenever the Caption
    // page was shown. Wrapped, it asks for its longest word only.
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignCenter);
    column->addWidget(explanation, 0, Qt::AlignCenter);
    column->addStretch();
    return outer;
}

void CJNPageCaption::ensureLoaded()
{
    // Repeated calls are harmless. The tile is guarded by its own pointer and made once, while the
    // load is tried again on a later call for as long as loadIfNeeded has returned false.
    if (m_loaded)
        return;
    CJNListWidget* grid = m_captionList ? m_captionList->listWidget() : nullptr;
    if (!m_defaultTile && grid) {
        // The default tile goes into the grid before the load below is asked for, which keeps it
        // ahead of the styles that load appends.
        auto* item = new QListWidgetItem;
        item->setSizeHint(QSize(80, 80));
        grid->addItem(item);
        SJNAssetItemInfo record;
        record.type = JNItemType_Caption;
        // The new caption's text: a placeholder the user reads and types over (an identifier here
        // ended up in the video when it was not retyped).
        record.name = tr("Enter text");
        record.duration = kDefaultCaptionLength;
        m_defaultTile = new CJNIconItem(item, &record, this);
        m_defaultTile->installEventFilter(this);
        m_defaultTile->setFixedSize(80, 80);
        m_defaultTile->setSizeIncrement(80, 80);
        m_defaultTile->setNameVisible(false);
        connect(m_defaultTile, &CJNIconItem::signalbtnAddClicked, this, &CJNPageCaption::defaultCaptionAdd);
        // A double click adds it as it adds every other tile of the browser.
        connect(m_defaultTile, &CJNIconItem::itemDoubleClicked, this, &CJNPageCaption::defaultCaptionAdd);
        // This tile is made by the page and not by the list, so its clicks have to be connected to
        // the list's slot here.
        connect(m_defaultTile, &CJNIconItem::itemClicked, m_captionList, &CJNEffectListWidget::slotItemClicked);
        grid->setItemWidget(item, m_defaultTile);
    }
    m_loaded = m_captionList && m_captionList->loadIfNeeded();
}

void CJNPageCaption::deselectDefaultCaption()
{
    if (m_defaultTile)
        m_defaultTile->setSelected(false);
}

void CJNPageCaption::on_btnClicked(QAbstractButton* button)
{
    // A button that is not one of the tabs gives -1 and changes nothing. The Templates button
    // gives 2, the third page of the stack.
    const int index = m_tabButtons.indexOf(button);
    if (index < 0)
        return;
    m_stack->setCurrentIndex(index);
    if (m_unavailableLine)
        m_unavailableLine->setVisible(m_serviceFailed && m_stack->currentWidget() == m_captionList);
    // Templates are asked for when their tab comes to the front; the caption styles are loaded
    // through ensureLoaded instead.
    if (m_stack->currentWidget() == m_templateList)
        m_templateList->loadIfNeeded();
}

void CJNPageCaption::onIdentifybtnClicked()
{
    // The box is read at the moment of the click, so its latest state goes with the request.
    emit signalIdentifyCaption(m_clearExisting->isChecked());
}

void CJNPageCaption::defaultCaptionAdd()
{
    // The record comes from the tile that sent the signal. A call made outside a signal finds no
    // sender and emits nothing.
    if (auto* tile = qobject_cast<CJNIconItem*>(sender()))
        emit signalAssetAdd(&tile->item());
}

void CJNPageCaption::on_captionPreview(SJNAssetItemInfo* item)
{
    // Deselected before the preview is announced; otherwise updatePreviewProgress could fall back
    // to the default tile and draw another material's progress on it.
    deselectDefaultCaption();
    emit signalPreview(item);
}

CJNListWidget* CJNPageCaption::currentListWidget() const
{
    // The speech tab has no list of its own, so it gets the caption grid, as the first tab does.
    if (m_templateList && m_stack && m_stack->currentWidget() == m_templateList)
        return m_templateList->listWidget();
    return m_captionList ? m_captionList->listWidget() : nullptr;
}

void CJNPageCaption::updatePreviewProgress(int64_t position, int64_t duration)
{
    CJNListWidget* grid = currentListWidget();
    if (!grid)
        return;
    QListWidgetItem* current = grid->currentItem();
    auto* tile = current ? qobject_cast<CJNIconItem*>(grid->tileOf(current)) : nullptr;
    // Being the grid's current item is not enough: its tile must be selected too. If it is not,
    // the default tile takes the progress when it is the selected one, and otherwise nothing is
    // drawn.
    if (tile && tile->isSelected())
        tile->showPreviewProgress(position, duration);
    else if (m_defaultTile && m_defaultTile->isSelected())
        m_defaultTile->showPreviewProgress(position, duration);
}

// Turns a left-button drag on the default tile into a caption drag. Press and short moves are only
// observed and go on to the base class, so the tile still gets its clicks.
bool CJNPageCaption::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_defaultTile && m_defaultTile) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton)
                m_dragStart = press->pos();
        } else if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes, measured from the press: with a start distance
            // of 10, a move by (7, 3) is not yet a drag and (7, 4) is.
            if ((move->buttons() & Qt::LeftButton) &&
                (move->pos() - m_dragStart).manhattanLength() > QApplication::startDragDistance()) {
                auto* drag = new QDrag(this);
                connect(drag, &QDrag::targetChanged, this, &CJNPageCaption::onTargetChanged);
                // A copy taken before the drag, so the lease and the cancel signal below do not
                // depend on the tile.
                const SJNAssetItemInfo record = m_defaultTile->assetItemInfo();
                Qt::DropAction result = Qt::IgnoreAction;
                {
                    // The record resolves for a drop exactly while the drag runs.
                    const CJNDragRecordLease lease(record, this);
                    drag->setMimeData(makeClipVideoMimeData(lease.token()));
                    drag->setDragCursor(makeDragCursorPixmap(m_defaultTile), Qt::MoveAction);
                    // Guards against the page being destroyed during the drag; after that neither
                    // the signal nor the base class may be reached through this object.
                    const QPointer<CJNPageCaption> self(this);
                    result = JNRunDrag(*drag, Qt::MoveAction);
                    if (!self)
                        return true;
                }
                // Reached after the lease has ended, so slots of clipAddCancel run when the token
                // no longer resolves. IgnoreAction means that no target accepted the drop.
                if (result == Qt::IgnoreAction)
                    emit clipAddCancel(record.type);
            }
        }
    }
    return CJNBasePagePanel::eventFilter(watched, event);
}

void CJNPageCaption::onTargetChanged(QObject* target)
{
    auto* drag = qobject_cast<QDrag*>(sender());
    if (!drag || !m_defaultTile)
        return;
    // Over a track the cursor shows the clip picture. Over another widget, or with a null target,
    // it goes back to the picture of the tile.
    if (target && target->objectName() == QLatin1String("trackWidget"))
        drag->setDragCursor(makeClipDragPixmap(m_defaultTile->assetItemInfo()), Qt::MoveAction);
    else
        drag->setDragCursor(makeDragCursorPixmap(m_defaultTile), Qt::MoveAction);
}
