/*
 * Runs the start window: it builds the form in code, lists the drafts found on disk as tiles, and
 * hands over to an editor window made through a registered factory. refreshDraftList turns index
 * and folder data into plain list items; tiles and covers follow, visible rows first and then
 * small batches from zero timers. Copy, rename and delete change the map of drafts by id and then
 * write it back to the index. A click opens an editor only while m_mainWindow and m_opening are
 * both clear, and the editor's signals bring the user back here or start the next project.
 */
#include "app/shell/jn_start_window.h"

#include "app/shell/jn_settings_dialog.h"

#include "app/model/jn_engine_manager.h"
#include "app/shell/jn_list_widget_item_draft.h"
#include "app/widgets/common/jn_custom_list_wgt.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/dialogs/jn_policy_dialog.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QLabel>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

// Keys under which refreshDraftList stores a listing on its list item. DraftOfItem and makeTile
// read them back later, so the item is the only source a late tile needs. The values must stay
// distinct, or one field would overwrite another.
enum DraftRole
{
    RoleName = Qt::UserRole,
    RoleModifyTime = Qt::UserRole + 1,
    RoleDuration = Qt::UserRole + 2,
    RoleId = Qt::UserRole + 3,
    // What the tile shows beside the index entry, kept on the item until the tile is made.
    RoleProjectBytes = Qt::UserRole + 4,
    RoleCoverPath = Qt::UserRole + 5,
    RoleMark = Qt::UserRole + 6
};

// Tiles made (and covers read) per event-loop turn once the visible ones are in.
constexpr int kTilesPerTurn = 8;

// One factory for the whole process, created on first use. It starts out empty, so each caller
// tests the function it needs before calling it.
SJNEditorWindowFactory& EditorFactory()
{
    static SJNEditorWindowFactory factory;
    return factory;
}

// Returns a copy built from the item's data, so the result stays valid after the item is deleted.
// The deletion code relies on this.
SJNDraftInfo DraftOfItem(const QListWidgetItem* item)
{
    SJNDraftInfo draft;
    draft.name = item->data(RoleName).toString();
    draft.modifyTime = item->data(RoleModifyTime).toLongLong();
    draft.duration = item->data(RoleDuration).toLongLong();
    draft.id = item->data(RoleId).toString();
    return draft;
}

// The toast is popped up before it is moved, because the centring uses the size it has by then.
// With a centre at (800, 500) and a toast of 300 x 60 its corner goes to (650, 470).
void ShowToast(const QString& text, QWidget* over)
{
    auto* toast = new CJNReminderWidget(text, over);
    toast->popup();
    const QPoint centre = over->mapToGlobal(over->rect().center());
    toast->move(centre - QPoint(toast->width() / 2, toast->height() / 2));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QSize size)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(size);
    return button;
}

} // namespace

void CJNStartWindow::setEditorWindowFactory(const SJNEditorWindowFactory& factory)
{
    EditorFactory() = factory;
}

// Builds the whole form first, then the connections and window flags, and only then calls
// initWidgets, which works on the form's widgets and layouts. The object names are what style
// sheet rules such as the one in fitStartBox select by.
CJNStartWindow::CJNStartWindow(QWidget* parent) : QMainWindow(parent), m_ui(new Ui)
{
    ensureShellResources();
    resize(1295, 707);

    // The form.
    m_ui->centralwidget = new QWidget(this);
    m_ui->centralwidget->setObjectName("centralwidget");
    auto* grid = new QGridLayout(m_ui->centralwidget);
    m_ui->widget_shadow = new QWidget(m_ui->centralwidget);
    m_ui->widget_shadow->setObjectName("widget_shadow");
    m_ui->widget_shadow->setAttribute(Qt::WA_StyledBackground);
    grid->addWidget(m_ui->widget_shadow, 0, 0);
    auto* shadowLayout = new QVBoxLayout(m_ui->widget_shadow);
    shadowLayout->setSpacing(0);
    shadowLayout->setContentsMargins(0, 0, 0, 0);

    auto* btnLayout = new QHBoxLayout();
    btnLayout->setObjectName("btn_layout");
    btnLayout->setSpacing(12);
    btnLayout->setAlignment(Qt::AlignRight);
    m_ui->btn_layout = btnLayout;
    shadowLayout->addLayout(btnLayout);

    m_ui->frame_3 = new QFrame(m_ui->widget_shadow);
    m_ui->frame_3->setObjectName("frame_3");
    auto* header = new QVBoxLayout(m_ui->frame_3);
    header->setSpacing(10);
    header->setContentsMargins(0, 10, 0, 0);
    auto* logoRow = new QHBoxLayout();
    m_ui->frame = new QFrame(m_ui->frame_3);
    m_ui->frame->setObjectName("frame");
    m_ui->frame->setFixedSize(180, 35);
    auto* logoLayout = new QHBoxLayout(m_ui->frame);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    m_ui->labelHomeLogo = new QLabel(m_ui->frame);
    m_ui->labelHomeLogo->setObjectName("labelHomeLogo");
    m_ui->labelHomeLogo->setFixedSize(123, 35);
    QFont logoFont = m_ui->labelHomeLogo->font();
    logoFont.setPointSize(12);
    logoFont.setBold(true);
    m_ui->labelHomeLogo->setFont(logoFont);
    m_ui->labelHomeLogo->setTextFormat(Qt::PlainText);
    m_ui->labelHomePro = new QLabel(m_ui->frame);
    m_ui->labelHomePro->setObjectName("labelHomePro");
    m_ui->labelHomePro->setFixedSize(46, 20);
    logoLayout->addWidget(m_ui->labelHomeLogo);
    logoLayout->addWidget(m_ui->labelHomePro);
    logoRow->addWidget(m_ui->frame);
    logoRow->addStretch();
    header->addLayout(logoRow);
    auto* titleRow = new QHBoxLayout();
    m_ui->labelHomeTitleInfo = new QLabel(tr("Happy editing!"), m_ui->frame_3);
    m_ui->labelHomeTitleInfo->setObjectName("labelHomeTitleInfo");
    m_ui->labelHomeTitleInfo->setFixedHeight(28);
    titleRow->addWidget(m_ui->labelHomeTitleInfo);
    titleRow->addStretch();
    m_ui->frame_2 = new QFrame(m_ui->frame_3);
    m_ui->frame_2->setObjectName("frame_2");
    m_ui->frame_2->setMinimumWidth(100);
    auto* accountRow = new QHBoxLayout(m_ui->frame_2);
    accountRow->setContentsMargins(0, 0, 0, 0);
    accountRow->addStretch();
    // The loop runs over the addresses of the two fields, so each new button is stored in m_ui
    // itself. The names can only be set after it, when both fields are filled.
    for (QToolButton** button : {&m_ui->btnSetting, &m_ui->btnAccount}) {
        *button = new QToolButton(m_ui->frame_2);
        (*button)->setFixedSize(24, 24);
        (*button)->setIconSize(QSize(18, 18));
        accountRow->addWidget(*button);
    }
    m_ui->btnSetting->setObjectName("btnSetting");
    m_ui->btnAccount->setObjectName("btnAccount");
    titleRow->addWidget(m_ui->frame_2);
    header->addLayout(titleRow);
    shadowLayout->addWidget(m_ui->frame_3);

    m_ui->widget_3 = new QWidget(m_ui->widget_shadow);
    m_ui->widget_3->setObjectName("widget_3");
    m_ui->widget_3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* body = new QVBoxLayout(m_ui->widget_3);
    body->setSpacing(20);
    m_ui->btnVideoNew = new QToolButton(m_ui->widget_3);
    m_ui->btnVideoNew->setObjectName("btnVideoNew");
    m_ui->btnVideoNew->setText(tr("Start"));
    m_ui->btnVideoNew->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_ui->btnVideoNew->setIconSize(QSize(40, 40));
    // Its width follows the window (a fixed 1160 pixels was cut off on a 1280 x 720 screen); its
    // height is set with the window's size (applyResizeRule).
    m_ui->btnVideoNew->setMinimumSize(200, 240);
    m_ui->btnVideoNew->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ui->btnVideoNew->setAutoRaise(false);
    body->addWidget(m_ui->btnVideoNew);

    auto* draftsRow = new QHBoxLayout();
    m_ui->label_drafttext = new QLabel(tr("Drafts"), m_ui->widget_3);
    m_ui->label_drafttext->setObjectName("label_drafttext");
    m_ui->label_draftsNum = new QLabel(tr("(0)"), m_ui->widget_3);
    m_ui->label_draftsNum->setObjectName("label_draftsNum");
    draftsRow->addWidget(m_ui->label_drafttext);
    draftsRow->addWidget(m_ui->label_draftsNum);
    draftsRow->addStretch();
    m_ui->widget_btnStartContainer = new QWidget(m_ui->widget_3);
    m_ui->widget_btnStartContainer->setObjectName("widget_btnStartContainer");
    m_ui->widget_btnStartContainer->setAttribute(Qt::WA_StyledBackground);
    auto* manageRow = new QHBoxLayout(m_ui->widget_btnStartContainer);
    manageRow->setSpacing(0);
    manageRow->setContentsMargins(0, 0, 0, 0);
    m_ui->btnDel = MakeButton(m_ui->widget_btnStartContainer, "btnDel", tr("Delete"), QSize(62, 32));
    m_ui->lineDelCanl = new QFrame(m_ui->widget_btnStartContainer);
    m_ui->lineDelCanl->setObjectName("lineDelCanl");
    m_ui->lineDelCanl->setFrameShape(QFrame::VLine);
    m_ui->lineDelCanl->setFixedWidth(5);
    m_ui->lineDelCanl->setMaximumHeight(30);
    m_ui->lineDelCanl->setStyleSheet("color:rgba(255,255,255,77)");
    m_ui->btnCancel = MakeButton(m_ui->widget_btnStartContainer, "btnCancel", tr("Cancel"), QSize(62, 32));
    m_ui->btnManage = MakeButton(m_ui->widget_btnStartContainer, "btnManage", tr("Manage"), QSize(94, 32));
    manageRow->addWidget(m_ui->btnDel);
    manageRow->addWidget(m_ui->lineDelCanl);
    manageRow->addWidget(m_ui->btnCancel);
    manageRow->addWidget(m_ui->btnManage);
    draftsRow->addWidget(m_ui->widget_btnStartContainer);
    body->addLayout(draftsRow);

    m_ui->frame_4 = new QFrame(m_ui->widget_3);
    m_ui->frame_4->setObjectName("frame_4");
    m_ui->frame_4->setMinimumHeight(100);
    auto* listRow = new QHBoxLayout(m_ui->frame_4);
    listRow->setContentsMargins(0, 0, 0, 0);
    listRow->addItem(new QSpacerItem(41, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_ui->listWidget_draft = new CJNCustomListWgt(m_ui->frame_4);
    m_ui->listWidget_draft->setObjectName("listWidget_draft");
    m_ui->listWidget_draft->setMinimumHeight(400);
    listRow->addWidget(m_ui->listWidget_draft);
    listRow->addItem(new QSpacerItem(41, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    body->addWidget(m_ui->frame_4);
    shadowLayout->addWidget(m_ui->widget_3);
    m_ui->line = new QFrame(m_ui->widget_shadow);
    m_ui->line->setObjectName("line");
    m_ui->line->setFrameShape(QFrame::HLine);
    m_ui->line->setStyleSheet("color:#363636");
    shadowLayout->addWidget(m_ui->line);
    shadowLayout->addStretch();
    setCentralWidget(m_ui->centralwidget);
    auto* status = new QStatusBar(this);
    status->setObjectName("statusbar");
    setStatusBar(status);
    // The window follows the screen (the resize rule), below what the form's minimums would ask.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    connect(m_ui->btnVideoNew, &QToolButton::clicked, this, &CJNStartWindow::on_btnVideoNew_clicked);
    connect(m_ui->btnManage, &QPushButton::clicked, this, &CJNStartWindow::on_btnManage_clicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CJNStartWindow::on_btnCancel_clicked);
    connect(m_ui->btnDel, &QPushButton::clicked, this, &CJNStartWindow::on_btnDel_clicked);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // With no frame and a translucent background, the visible window is what widget_shadow paints,
    // and the drop shadow set in initWidgets can blend with the desktop around it.
    setAttribute(Qt::WA_TranslucentBackground);
    m_ui->centralwidget->setMouseTracking(true);
    setMouseTracking(true);

    initWidgets();

    setWindowTitle(tr("Vantrel"));
    // The window filters its own events: eventFilter moves it by dragging, since a frameless
    // window has no title bar to grab. WA_Hover, set next, is what makes Qt send the HoverMove
    // events that the drag depends on.
    installEventFilter(this);
    setAttribute(Qt::WA_Hover);
    setObjectName("start_window");

    // The first listing waits 800 ms, so the constructor returns without reading the drafts
    // folder. Until then the map and the list are empty and the count shows (0).
    QTimer::singleShot(800, this, &CJNStartWindow::refreshDraftList);

    setFocus(Qt::ActiveWindowFocusReason);
    // Runs after initWidgets so that the title bar buttons are included. Buttons of tiles do not
    // exist yet and keep the focus policy they are made with.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child))
            child->setFocusPolicy(Qt::NoFocus);
    }
}

// Frees only the struct of pointers. The widgets belong to their Qt parents and are destroyed
// later by the base class, so nothing that runs from then on may use m_ui.
CJNStartWindow::~CJNStartWindow()
{
    delete m_ui;
}

// Second half of the construction: the title bar buttons, the initial state of the manage buttons,
// the list's behaviour and the settings menu. It must run once, after the form exists.
void CJNStartWindow::initWidgets()
{
    m_titleButtons = new QWidget(m_ui->widget_shadow);
    auto* titleLayout = new QHBoxLayout(m_titleButtons);
    titleLayout->setContentsMargins(0, 10, 10, 0);
    titleLayout->setSpacing(20);
    m_btnMin = MakeButton(m_titleButtons, "btn_min", QString(), QSize(26, 26));
    m_btnMin->setIcon(QIcon(":/res/images/common/btn_min.png"));
    m_btnMin->setIconSize(QSize(26, 26));
    m_btnClose = MakeButton(m_titleButtons, "btn_close", QString(), QSize(26, 26));
    m_btnClose->setIcon(QIcon(":/res/images/common/btn_close.png"));
    m_btnClose->setIconSize(QSize(26, 26));
    titleLayout->addWidget(m_btnMin);
    titleLayout->addWidget(m_btnClose);
    // Ui keeps this layout under a more general type. The cast holds because the constructor
    // stored a QHBoxLayout there; changing the layout's class means changing both places.
    static_cast<QHBoxLayout*>(m_ui->btn_layout)->addWidget(m_titleButtons, 0, Qt::AlignRight);
    connect(m_btnMin, &QPushButton::clicked, this, &CJNStartWindow::on_btnStartMinClicked);
    connect(m_btnClose, &QPushButton::clicked, this, &CJNStartWindow::on_btnStartHomeCloseClicked);

    m_ui->btnAccount->hide();
    m_ui->btnDel->hide();
    m_ui->btnDel->setEnabled(false);
    m_ui->lineDelCanl->hide();
    m_ui->btnCancel->hide();

    auto* shadow = new QGraphicsDropShadowEffect(m_ui->widget_shadow);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(39, 40, 43, 255));
    shadow->setBlurRadius(10);
    m_ui->widget_shadow->setGraphicsEffect(shadow);

    CJNCustomListWgt* list = m_ui->listWidget_draft;
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->setSpacing(20);
    // Icon mode lets the user drag items about by default; static movement keeps the tiles in
    // their grid.
    list->setMovement(QListView::Static);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling by pixel with a step of 30 moves smoothly over items 210 pixels high, where
    // scrolling by item would jump a whole row of tiles at a time.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->verticalScrollBar()->setSingleStep(30);
    connect(list, &QListWidget::itemSelectionChanged, this,
            &CJNStartWindow::on_listWidgetItemSelectionChanged);
    // Covers of tiles scrolled into view are read as they come.
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { loadVisibleCovers(); });

    // The settings pop-up is an ordinary widget shown inside a menu: the action carries it as its
    // default widget, and InstantPopup opens the menu at once when the button is pressed.
    m_settingAction = new QWidgetAction(m_ui->btnSetting);
    m_settingWidget = new CJNStartSettingWidget(m_ui->btnSetting);
    m_settingMenu = new QMenu(m_ui->btnSetting);
    connect(m_settingWidget, &CJNStartSettingWidget::signalSettingArrowClick, this,
            &CJNStartWindow::onSettingWidgetArrowClick);
    m_settingAction->setDefaultWidget(m_settingWidget);
    m_settingMenu->addAction(m_settingAction);
    m_ui->btnSetting->setMenu(m_settingMenu);
    m_ui->btnSetting->setPopupMode(QToolButton::InstantPopup);
}

// Looks up a tile without making one. It gives null both for a row outside the list and for an
// item whose tile has not been made yet, so callers that only touch finished tiles can skip on
// null.
CJNListWidgetItemDraft* CJNStartWindow::existingTile(int row) const
{
    QListWidgetItem* item = m_ui->listWidget_draft->item(row);
    return item ? qobject_cast<CJNListWidgetItemDraft*>(m_ui->listWidget_draft->itemWidget(item)) : nullptr;
}

// Returns the row's tile and makes it on the spot if there is none, so a null result means only
// that the row does not exist. The const_cast is there because making the tile changes the list
// behind a const interface; use existingTile where a lookup must have no side effect.
CJNListWidgetItemDraft* CJNStartWindow::tileAt(int row) const
{
    if (CJNListWidgetItemDraft* tile = existingTile(row))
        return tile;
    QListWidgetItem* item = m_ui->listWidget_draft->item(row);
    return item ? const_cast<CJNStartWindow*>(this)->makeTile(item) : nullptr;
}

// Counts through existingTile, so counting does not itself make the missing tiles.
int CJNStartWindow::madeTileCount() const
{
    int made = 0;
    for (int row = 0; row < tileCount(); ++row)
        made += existingTile(row) ? 1 : 0;
    return made;
}

// Builds the tile from the item's stored roles, attaches it to the item and connects it to this
// window. It is called for items without a tile, through tileAt. The cover is not read here;
// loadCover does that separately.
CJNListWidgetItemDraft* CJNStartWindow::makeTile(QListWidgetItem* item)
{
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    auto* tile = new CJNListWidgetItemDraft(item, list);
    tile->setName(item->data(RoleName).toString());
    // Negative numbers are raised to 0 before the cast: -1 turned straight into a quint64 would
    // read as 18446744073709551615.
    tile->setFileSize(quint64(std::max<qint64>(0, item->data(RoleProjectBytes).toLongLong())));
    tile->setDuration(quint64(std::max<qint64>(0, item->data(RoleDuration).toLongLong())));
    tile->setCoverPath(item->data(RoleCoverPath).toString());
    tile->setDraftMark(CJNListWidgetItemDraft::DraftMark(item->data(RoleMark).toInt()));
    list->setItemWidget(item, tile);
    connect(tile, &CJNListWidgetItemDraft::itemDeleteClicked, this,
            &CJNStartWindow::on_listWidgetItemDeleted);
    connect(tile, &CJNListWidgetItemDraft::itemCopyClicked, this, &CJNStartWindow::on_listWidgetItemCopy);
    connect(tile, QOverload<QListWidgetItem*, int>::of(&CJNListWidgetItemDraft::itemClicked), this,
            &CJNStartWindow::on_listWidgetItemClicked);
    connect(tile, &CJNListWidgetItemDraft::itemNameChanged, this,
            &CJNStartWindow::on_listWidgetItemNameChange);
    connect(this, &CJNStartWindow::backHomeWindow, tile, &CJNListWidgetItemDraft::onBackHome);
    // setItemsSelectMode reaches only tiles that exist at that moment, so a tile made while the
    // mode is on has to switch itself over here.
    if (m_selectMode)
        tile->setSelected(true);
    return tile;
}

int CJNStartWindow::tileCount() const
{
    return m_ui->listWidget_draft->count();
}

// The map is replaced only after a successful read. Entries are keyed by id, so if the index held
// the same id twice, the later entry would win.
void CJNStartWindow::loadDraftInfo(const QString& root)
{
    QList<SJNDraftInfo> entries;
    // A missing or unreadable index leaves the map as it was; a broken one was kept aside and the
    // folders complete the list.
    if (JNReadDraftIndex(root, &entries) != EJNDraftIndexRead::Read)
        return;
    m_draftMap.clear();
    for (const SJNDraftInfo& entry : entries)
        m_draftMap.insert(entry.id, entry);
}

// Writes the whole map, not just the changed draft, so the map must be complete when this is
// called. Entries go out oldest first by modifyTime; the stable sort keeps drafts with equal times
// in the order the map gave them.
void CJNStartWindow::saveDraftInfo(const QString& root)
{
    // From now on the index holds the drafts completed from their folders.
    m_recoveredIds.clear();
    QList<SJNDraftInfo> entries = m_draftMap.values();
    std::stable_sort(entries.begin(), entries.end(), [](const SJNDraftInfo& a, const SJNDraftInfo& b) {
        return a.modifyTime < b.modifyTime;
    });
    JNWriteDraftIndex(root, entries);
}

// Rebuilds the list from disk: drops the old items, reads the index, merges it with the draft
// folders and adds one item per listing. It also ends the select mode and puts the manage buttons
// back to their initial state. Pointers to list items held from before this call are invalid
// afterwards.
void CJNStartWindow::refreshDraftList()
{
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    // Goes from the last row to the first so that removals do not shift the rows still to come.
    // takeItem hands the item over to the caller, hence the delete.
    for (int row = list->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = list->item(row);
        list->removeItemWidget(item);
        delete list->takeItem(row);
    }

    const QString root = draftRootPath();
    // Drafts completed from their folders stay marked until the index holds them: forget them
    // here, the folders give them again.
    for (const QString& id : qAsConst(m_recoveredIds))
        m_draftMap.remove(id);
    m_recoveredIds.clear();
    JNRemoveStaleSaveLeftovers(root);
    loadDraftInfo(root);
    // The map's entries are passed in as the known drafts. Recovered ones had to be removed from
    // the map above, since after a failed index read they would otherwise still be in it and be
    // passed in as known.
    const QList<SJNDraftListing> listings = JNListDrafts(root, m_draftMap.values());
    // Only the items are made here; a tile (a dozen widgets, each polished when shown) is made when
    // it comes into view, the others a few per event-loop turn after: a list of hundreds of drafts
    // shows at once. A shown list lays out all its items again for every item added: build hidden.
    m_selectMode = false;
    const bool wasHidden = list->isHidden(); // its own state: the window may not be shown yet
    list->hide();
    for (const SJNDraftListing& listing : listings) {
        const SJNDraftInfo& draft = listing.info;
        // A recovered draft joins the map so that rename and delete, which look ids up there, work
        // on it too. Its id is remembered because the index does not hold it until the next
        // saveDraftInfo.
        if (listing.mark == EJNDraftMark::Recovered) {
            m_draftMap.insert(draft.id, draft);
            m_recoveredIds.insert(draft.id);
        }
        auto* item = new QListWidgetItem();
        item->setSizeHint(QSize(160, 210));
        item->setData(RoleName, draft.name);
        item->setData(RoleModifyTime, draft.modifyTime);
        item->setData(RoleDuration, draft.duration);
        item->setData(RoleId, draft.id);
        item->setData(RoleProjectBytes, listing.projectBytes);
        item->setData(RoleCoverPath, listing.coverPath);
        item->setData(RoleMark, listing.mark == EJNDraftMark::Damaged ? CJNListWidgetItemDraft::MarkDamaged
                                : listing.mark == EJNDraftMark::Recovered
                                    ? CJNListWidgetItemDraft::MarkRecovered
                                    : CJNListWidgetItemDraft::MarkNone);
        list->addItem(item);
    }
    if (!wasHidden)
        list->show();

    updateDraftCount();
    m_ui->btnManage->setVisible(list->count() > 0);
    m_ui->btnDel->hide();
    m_ui->lineDelCanl->hide();
    m_ui->btnCancel->hide();

    // The flag keeps at most one batch timer waiting. When a refresh comes while one is pending,
    // that timer simply goes on with the new items, as makeRemainingTiles starts again from row 0.
    if (!m_tilesPending) {
        m_tilesPending = true;
        QTimer::singleShot(0, this, &CJNStartWindow::makeRemainingTiles);
    }
}

// Makes the tile and reads the cover for each row whose rectangle touches the viewport, and
// returns how many covers were asked for. A list that is not visible is left alone with a result
// of 0. It runs on each scroll change, so rows already loaded cost only the check.
int CJNStartWindow::loadVisibleCovers()
{
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    if (!list->isVisible())
        return 0;
    const QRect view = list->viewport()->rect();
    int read = 0;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (!list->visualItemRect(item).intersects(view))
            continue;
        CJNListWidgetItemDraft* tile = tileAt(row);
        if (!tile->coverLoaded()) {
            tile->loadCover();
            ++read;
        }
    }
    return read;
}

// One batch: visible rows first, then up to kTilesPerTurn others from the top, and a new zero
// timer if rows are left, so input and painting get their turn in between. With 20 new drafts of
// which 6 are in view, the first turn does 6 + 8 and the second the last 6.
void CJNStartWindow::makeRemainingTiles()
{
    // Cleared before any work, so the flag again means that a timer is waiting and is set below
    // only if another batch is needed.
    m_tilesPending = false;
    loadVisibleCovers();
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    int made = 0;
    bool remaining = false;
    for (int row = 0; row < list->count(); ++row) {
        CJNListWidgetItemDraft* tile = existingTile(row);
        if (tile && tile->coverLoaded())
            continue;
        if (made == kTilesPerTurn) {
            remaining = true;
            break;
        }
        tileAt(row)->loadCover();
        ++made;
    }
    if (remaining) {
        m_tilesPending = true;
        QTimer::singleShot(0, this, &CJNStartWindow::makeRemainingTiles);
    }
}

// The count is taken from the list, so call this after items were added or removed. With no drafts
// the whole group of manage buttons disappears, whatever state each button is in.
void CJNStartWindow::updateDraftCount()
{
    const int count = m_ui->listWidget_draft->count();
    m_ui->label_draftsNum->setText(QStringLiteral("(%1)").arg(count));
    m_ui->widget_btnStartContainer->setVisible(count > 0);
}

// Makes an editor and records it in m_mainWindow. If the factory has no create function or returns
// null, the result is null and m_opening is clear, so the user can try again. Connecting, hiding
// this window and showing the editor are left to the caller.
QWidget* CJNStartWindow::makeEditor()
{
    const SJNEditorWindowFactory& factory = EditorFactory();
    if (!factory.create) {
        qDebug("no editor window can be made");
        return nullptr;
    }
    // Marked before the construction, which may run the event loop: a click meanwhile is refused.
    m_opening = true;
    QWidget* editor = factory.create();
    m_mainWindow = editor;
    m_opening = false;
    if (!editor)
        qDebug("the editor window was not made");
    return editor;
}

// The editor is known here only as a QWidget, so the connections go by signal name and are checked
// at run time: a renamed signal still compiles but no longer connects. For an editor from
// fromNewProject, onBackHome is connected second and so runs after on_backStartWindow, when the
// list has already been rebuilt.
void CJNStartWindow::connectEditor(QWidget* editor, bool fromNewProject)
{
    connect(editor, SIGNAL(backHomeWindow()), this, SLOT(on_backStartWindow()));
    if (fromNewProject)
        connect(editor, SIGNAL(backHomeWindow()), this, SLOT(onBackHome()));
    connect(editor, SIGNAL(createNewProject()), this, SLOT(on_createNewProject()));
}

// Opens an existing draft. Clicks are ignored while an editor exists or is being made, and so are
// items whose id does not pass JNIsDraftId.
void CJNStartWindow::on_listWidgetItemClicked(QListWidgetItem* item, int index)
{
    qDebug().noquote() << QStringLiteral("list widget item %1 clicked in start window").arg(index);
    if (!item || m_mainWindow || m_opening)
        return;
    // Copied before the editor is made: its construction may run the event loop, and a list
    // refresh in that time would delete the item.
    const SJNDraftInfo draft = DraftOfItem(item);
    if (!JNIsDraftId(draft.id))
        return;
    QWidget* editor = makeEditor();
    if (!editor)
        return;
    connectEditor(editor, false);
    hide();
    if (EditorFactory().openDraft)
        EditorFactory().openDraft(editor, draft.name, draft.id);
}

// Starts an empty project. The button is disabled while the editor is built and enabled again on
// either outcome; if no editor results, this window simply stays visible.
void CJNStartWindow::on_btnVideoNew_clicked()
{
    if (m_mainWindow || m_opening)
        return;
    m_ui->btnVideoNew->setEnabled(false);
    if (QWidget* editor = makeEditor()) {
        connectEditor(editor, false);
        hide();
        editor->showMaximized();
    }
    m_ui->btnVideoNew->setEnabled(true);
}

// Replaces the current editor with a fresh one in two steps: this slot sends the old editor away,
// and fromNewProject makes the new one. m_opening stays set from here until that second step ends,
// which blocks clicks and repeated requests in between.
void CJNStartWindow::on_createNewProject()
{
    if (m_opening)
        return;
    m_opening = true;
    QWidget* old = m_mainWindow;
    m_mainWindow = nullptr;
    if (!old) {
        QTimer::singleShot(0, this, &CJNStartWindow::fromNewProject);
        return;
    }
    // The old editor must not reach this window any more (its Back would show the start window
    // over the new editor), and the new one is made only once the old one is gone: the engine
    // manager and the timeline's model live and die with the editor.
    disconnect(old, nullptr, this, nullptr);
    // This must follow the disconnect above, which would otherwise remove this connection as well.
    // Being queued, the slot runs from the event loop after the old editor's destructor has
    // finished, not in the middle of it.
    connect(old, &QObject::destroyed, this, &CJNStartWindow::fromNewProject, Qt::QueuedConnection);
    old->close();
    // An editor with WA_DeleteOnClose is deleted by close(); any other has to be deleted here, or
    // destroyed would not be emitted and no new editor would appear.
    if (!old->testAttribute(Qt::WA_DeleteOnClose))
        old->deleteLater();
}

// Does not go through makeEditor, because m_opening was already set by on_createNewProject. It is
// cleared on success and on failure alike.
void CJNStartWindow::fromNewProject()
{
    const SJNEditorWindowFactory& factory = EditorFactory();
    QWidget* editor = factory.create ? factory.create() : nullptr;
    m_mainWindow = editor;
    m_opening = false;
    if (!editor) {
        qDebug("the editor window was not made");
        // The start window was hidden when the previous editor opened, so without this a failure
        // would leave the user with no window at all.
        show();
        return;
    }
    connectEditor(editor, true);
    CJNEngineManager::getInstance()->saveCurrentOperation(QStringLiteral("Create New Project"));
    editor->showMaximized();
}

void CJNStartWindow::onBackHome()
{
    emit backHomeWindow();
}

// The editor's way back. The factory is asked about saving first, while m_mainWindow still points
// to the editor; clearing the pointer then allows a new one to be opened. The list is refreshed
// before the window shows, and the toast comes after show() because it is placed over the window.
void CJNStartWindow::on_backStartWindow()
{
    const SJNEditorWindowFactory& factory = EditorFactory();
    const bool saved = m_mainWindow && factory.savedToDrafts && factory.savedToDrafts(m_mainWindow);
    m_mainWindow = nullptr;
    refreshDraftList();
    show();
    if (saved)
        ShowToast(tr("Saved to drafts"), this);
    activateWindow();
    QApplication::setActiveWindow(this);
}

// Copies a draft's folder under a new id, then adjusts the references in the copied project that
// concern the source folder. The map and the index change only after both steps succeeded, so a
// failed copy is never listed from here. A draft named "Trip" becomes "Trip-savefile", dated now;
// copying that one gives "Trip-savefile-savefile".
bool CJNStartWindow::copyDraft(const QString& root, const SJNDraftInfo& draft)
{
    if (!JNIsDraftId(draft.id))
        return false;
    SJNDraftInfo copy;
    copy.id = JNNewDraftId();
    copy.name = draft.name + QStringLiteral("-savefile");
    copy.duration = draft.duration;
    copy.modifyTime = QDateTime::currentMSecsSinceEpoch();
    const QString source = root + QLatin1Char('/') + draft.id;
    const QString target = root + QLatin1Char('/') + copy.id;
    bool copied = copyFolder(source, target);
    if (copied && !JNRepointProjectReferences(target, source)) {
        // A copy whose references could not be changed is removed again, so that the next listing
        // does not pick up its folder as a draft.
        QDir(target).removeRecursively();
        copied = false;
    }
    if (!copied) {
        qDebug().noquote() << "draft " + draft.id + " was not copied";
        ShowToast(tr("Failed to copy the draft!"), this);
        return false;
    }
    m_draftMap.insert(copy.id, copy);
    saveDraftInfo(root);
    return true;
}

void CJNStartWindow::on_listWidgetItemCopy(QListWidgetItem* item, int index)
{
    qDebug().noquote() << QStringLiteral("list widget item %1 copied in start window").arg(index);
    if (!item)
        return;
    if (copyDraft(draftRootPath(), DraftOfItem(item)))
        refreshDraftList();
}

// The item's own data is updated even if the id is not in the map, but the index is written only
// for a known draft. modifyTime stays as it is, so a rename does not change the draft's place in
// the sorted index.
void CJNStartWindow::on_listWidgetItemNameChange(QListWidgetItem* item, const QString& name)
{
    if (!item)
        return;
    item->setData(RoleName, name);
    const QString id = item->data(RoleId).toString();
    auto it = m_draftMap.find(id);
    if (it == m_draftMap.end())
        return;
    it->name = name;
    saveDraftInfo(draftRootPath());
}

// An id has to be in the map before its folder is touched: an unknown id, or the second of two
// equal ones, is skipped. The index is written once after the loop, however many drafts were
// given.
void CJNStartWindow::deleteDrafts(const QString& root, const QList<SJNDraftInfo>& drafts)
{
    for (const SJNDraftInfo& draft : drafts) {
        if (m_draftMap.remove(draft.id) == 0)
            continue;
        JNRemoveDraftFolder(root, draft.id);
    }
    saveDraftInfo(root);
}

void CJNStartWindow::on_listWidgetItemDeleted(QListWidgetItem* item, int index)
{
    qDebug().noquote() << QStringLiteral("list widget item %1 delete in start window").arg(index);
    if (!item)
        return;
    // The dialog deletes itself when it closes.
    auto* dialog = new CJNMsgDialog(QString(), tr("Delete this draft?"), this, true);
    if (dialog->exec() != 1)
        return;
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    // The row is looked up after the dialog, since rows can shift while it is open; the index
    // argument serves only the log.
    const int row = list->row(item);
    if (row < 0)
        return;
    // Comes before the item is deleted, because the draft's id is read from it.
    deleteDrafts(draftRootPath(), {DraftOfItem(item)});
    list->removeItemWidget(item);
    delete list->takeItem(row);
    updateDraftCount();
}

// Switches the tiles that exist now; only the mode is recorded for the rest.
void CJNStartWindow::setItemsSelectMode(bool on)
{
    // Tiles made later take the mode when they are made.
    m_selectMode = on;
    for (int row = 0; row < tileCount(); ++row) {
        if (CJNListWidgetItemDraft* tile = existingTile(row))
            tile->setSelected(on);
    }
}

void CJNStartWindow::on_btnManage_clicked()
{
    m_ui->btnManage->hide();
    m_ui->btnDel->show();
    m_ui->lineDelCanl->show();
    m_ui->btnCancel->show();
    setItemsSelectMode(true);
    // The mode can be entered with items already selected, so the button's state is worked out
    // here and not left to the next selection change.
    m_ui->btnDel->setEnabled(!m_ui->listWidget_draft->selectedItems().isEmpty());
}

void CJNStartWindow::on_btnCancel_clicked()
{
    m_ui->btnManage->show();
    m_ui->btnDel->hide();
    m_ui->lineDelCanl->hide();
    m_ui->btnCancel->hide();
    setItemsSelectMode(false);
}

// Deletes the drafts whose tiles are checked. A row without a tile cannot have been checked, so
// existingTile is enough and no tile is made just to be asked.
void CJNStartWindow::on_btnDel_clicked()
{
    auto* dialog = new CJNMsgDialog(QString(), tr("Delete the selected drafts?"), this, true);
    if (dialog->exec() != 1)
        return;
    CJNCustomListWgt* list = m_ui->listWidget_draft;
    QList<SJNDraftInfo> drafts;
    // The row advances only when the item stays. Taking out row 2 moves the old row 3 into its
    // place, and a plain increment would skip it.
    for (int row = 0; row < list->count();) {
        QListWidgetItem* item = list->item(row);
        CJNListWidgetItemDraft* tile = existingTile(row);
        if (tile && tile->selectButton()->isChecked()) {
            drafts.append(DraftOfItem(item));
            list->removeItemWidget(item);
            delete list->takeItem(row);
            continue;
        }
        ++row;
    }
    deleteDrafts(draftRootPath(), drafts);
    updateDraftCount();
    on_listWidgetItemSelectionChanged();
}

void CJNStartWindow::on_listWidgetItemSelectionChanged()
{
    m_ui->btnDel->setEnabled(!m_ui->listWidget_draft->selectedItems().isEmpty());
}

void CJNStartWindow::on_btnStartMinClicked()
{
    showMinimized();
}

void CJNStartWindow::on_btnStartHomeCloseClicked()
{
    close();
}

// The two policy rows only choose a title and a page and share the dialog at the end; the settings
// row does its own work and returns. The menu is hidden before a dialog opens, since a click
// inside its embedded widget does not close it.
void CJNStartWindow::onSettingWidgetArrowClick(CJNStartSettingWidget::SETTINGARROW arrow)
{
    QString title;
    QString page;
    if (arrow == CJNStartSettingWidget::ARROW_AGREEMENT) {
        title = tr("User agreement");
        page = QStringLiteral(":/res/policy/ServiceAgreeMent.html");
    } else if (arrow == CJNStartSettingWidget::ARROW_PRIVATE) {
        title = tr("Privacy policy");
        page = QStringLiteral(":/res/policy/PrivacyPolicy.html");
    } else if (arrow == CJNStartSettingWidget::ARROW_SETTINGS) {
        m_settingMenu->hide();
        const QString root = draftRootPath();
        CJNSettingsDialog settings(this);
        // Another drafts folder lists its own drafts.
        if (settings.exec() == QDialog::Accepted && draftRootPath() != root) {
            // Needed because loadDraftInfo keeps the old map when the new folder has no readable
            // index; the drafts of the previous folder would then be passed on as those of the new
            // one.
            m_draftMap.clear();
            refreshDraftList();
        }
        return;
    } else {
        return;
    }
    m_settingMenu->hide();
    auto* dialog = new CJNPolicyDialog(title, page, this);
    dialog->exec();
}

// Moves the window by its own surface. Events are not swallowed: all of them go on to the base
// class.
bool CJNStartWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_leftPressed = true;
                // Where inside the window it was grabbed. A press at (100, 20) followed by a hover
                // at (130, 25) moves the window by (30, 5), which brings the grabbed point back
                // under the pointer.
                m_grabOffset = mouse->globalPos() - pos();
                event->accept();
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            m_leftPressed = false;
            break;
        case QEvent::HoverMove:
            if (m_leftPressed) {
                const QPoint hover = static_cast<QHoverEvent*>(event)->pos();
                move(x() + hover.x() - m_grabOffset.x(), y() + hover.y() - m_grabOffset.y());
                event->accept();
            }
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CJNStartWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    applyResizeRule();
}

// Ties the window to a size derived from the desktop, counting at most 1920 x 1080 of it. A full
// 1920 x 1080 gives 1295 x 960; 1280 x 720 gives 863 x 640 and a Start box of 160 pixels. As it
// runs on each resize event, any other size is corrected straight away.
void CJNStartWindow::applyResizeRule()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    CJNTimelineWidgetManager::instance()->setUiScale(float(screen->logicalDotsPerInch() / 96.0));
    const QRect desktop = screen->virtualGeometry();
    const int w = std::min(desktop.width(), 1920);
    const int h = std::min(desktop.height(), 1080);
    const QSize target(int(float(w) / 1920.0f * 1295.0f), int(float(h) / 1080.0f * 960.0f));
    // A quarter of the window for the Start box, at most as built: on a small screen the first row
    // of drafts stays in view below it.
    fitStartBox(std::clamp(target.height() / 4, 120, 240));
    // resize() leads back here through resizeEvent; the comparison ends that loop once the size
    // matches.
    if (size() != target)
        resize(target);
}

// Sets the box's minimum height and shrinks its padding to suit. With 70 and 40 pixels as the full
// padding, a height of 160 and a content of 80 leave a room of 80: 50 above and 30 below.
void CJNStartWindow::fitStartBox(int height)
{
    QToolButton* box = m_ui->btnVideoNew;
    box->setMinimumHeight(height);
    // The size hint below counts on the style sheet's padding, which is in effect only once the
    // widget is polished.
    box->ensurePolished();
    // The style sheet's room above and below the sign and the word (70 and 40 pixels) is for the
    // full-size box; a smaller box gets what is left once they fit, shared in the same proportion,
    // so "Start" is not cut off at its foot.
    const int full = StartBoxPaddingTop + StartBoxPaddingBottom;
    // The hint includes the padding now in force, so that is subtracted to get the bare content.
    // m_startBoxPadding must therefore always match what the style sheet applies.
    const int content = box->sizeHint().height() - m_startBoxPadding.first - m_startBoxPadding.second;
    const int room = std::clamp(height - content, 0, full);
    const int top = room * StartBoxPaddingTop / full;
    // The bottom takes the remainder, so both parts add up to room exactly in spite of the rounded
    // division.
    const QPair<int, int> padding(top, room - top);
    if (padding == m_startBoxPadding)
        return;
    m_startBoxPadding = padding;
    // At full room the override is emptied, which leaves the padding to the general style sheet
    // again.
    box->setStyleSheet(room == full ? QString()
                                    : QStringLiteral("QToolButton#btnVideoNew { padding-top: %1px; padding-bottom: %2px; }")
                                          .arg(padding.first)
                                          .arg(padding.second));
}
