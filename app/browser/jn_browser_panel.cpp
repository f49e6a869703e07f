/*
 * Builds the tab column and the page stack, and turns each tab click into a page that is made once
 * and kept. The exclusive button group reports the click, the button's place in the button list
 * gives the tab, and the stack's change signal then clears selections and announces the switch.
 * The media page is made first, because its navigation width is handed to the effect-type pages
 * made later. Timeline connections are made while a page is being built, so the timeline must be
 * set before that. An event filter on the scroll area refits the tabs to the height they get.
 */
#include "app/browser/jn_browser_panel.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_music_preview_panel.h"
#include "app/browser/jn_page_adjust.h"
#include "app/browser/jn_page_caption.h"
#include "app/browser/jn_page_effect.h"
#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QButtonGroup>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLayout>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A timeline block of this track kind is a transition.
constexpr int kTransitionTrackKind = 3;
} // namespace

// The order of the steps matters: the widgets, then the buttons, then the click handler, and only
// then the first click, which needs all three.
CJNBrowserPanel::CJNBrowserPanel(QWidget* parent)
    : CJNBasePanel(parent)
{
    setupUi();
    buildTabs();
    connect(m_tabGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNBrowserPanel::on_btnClicked);
    // Builds and shows the media page through the normal click path, so the page pointer is set
    // for the methods that use it without a null check. The audio page does not exist yet, so the
    // handler finds no preview to close.
    m_tabButtons[TabAsset]->click();
    // Connected after the first click, so that showing the first page does not emit
    // browserTabChanged from inside the constructor.
    connect(m_stack, &QStackedWidget::currentChanged, this, &CJNBrowserPanel::onCurrentTabChanged);
    m_pageAudio = new CJNPageAudio(this);
    connect(m_pageAudio, &CJNPageAudio::signalAssetAdd, this, &CJNBrowserPanel::signalAddItem);
    // The stack already has a current page, so adding this one does not switch to it.
    m_stack->addWidget(m_pageAudio);
    m_scrollArea->installEventFilter(this);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CJNBrowserPanel::setupUi()
{
    // A name the caller set beforehand is kept.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNBrowserPanel"));
    resize(530, 408);
    setWindowTitle(tr("Frame"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(1);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);

    auto* logoFrame = new QFrame(this);
    logoFrame->setObjectName(QStringLiteral("frameLogo"));
    logoFrame->setFixedWidth(110);
    logoFrame->setFrameShape(QFrame::StyledPanel);
    logoFrame->setFrameShadow(QFrame::Raised);
    logoFrame->setStyleSheet(QStringLiteral("QFrame {background:#1A1A1A;}"));
    auto* logoColumn = new QVBoxLayout(logoFrame);
    logoColumn->setObjectName(QStringLiteral("verticalLayout_2"));
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->addItem(new QSpacerItem(87, 6, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* logoRow = new QHBoxLayout;
    logoRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    logoRow->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* logo = new QLabel(logoFrame);
    logo->setObjectName(QStringLiteral("label_logo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setFixedSize(78, 43);
    logo->setStyleSheet(QStringLiteral("QLabel{ border-image: url(:/res/images/browser/logo_version.png);}"));
    logoRow->addWidget(logo);
    logoColumn->addLayout(logoRow);
    logoColumn->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    column->addWidget(logoFrame);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFixedWidth(110);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tab column follows the size of the viewport, so the stretch at its end takes the spare
    // height and the tabs stay at the top.
    m_scrollArea->setWidgetResizable(true);
    m_tabColumn = new QWidget;
    m_tabColumn->setObjectName(QStringLiteral("widget_title"));
    m_tabColumn->setGeometry(0, 0, 108, 352);
    // The column was made without a parent; the scroll area takes ownership of it here.
    m_scrollArea->setWidget(m_tabColumn);
    column->addWidget(m_scrollArea, 8);
    layout->addLayout(column);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(m_stack);
}

QToolButton* CJNBrowserPanel::makeTabButton(const QString& label, const QString& offIcon, const QString& onIcon)
{
    auto* button = new QToolButton(m_tabColumn);
    button->setObjectName(QStringLiteral("browserPanelToolButton"));
    button->setText(QStringLiteral("  ") + label);
    // The tooltip also keeps the plain label: fitTabColumn rebuilds the button text from it, with
    // or without the leading blanks.
    button->setToolTip(label);
    button->setFixedSize(108, 40);
    button->setIconSize(QSize(37, 37));
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setStyleSheet(QStringLiteral("QPushButton{ margin: 0px; }"));
    QIcon icon;
    icon.addFile(offIcon, QSize(), QIcon::Active, QIcon::Off);
    icon.addFile(onIcon, QSize(), QIcon::Active, QIcon::On);
    // The normal mode too, so that the tab shows its picture when the window is not active.
    icon.addFile(offIcon, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(onIcon, QSize(), QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    return button;
}

// Makes the buttons in the order of the Tab enum, because m_tabButtons is indexed by Tab and
// on_btnClicked turns an index back into a tab. A new tab needs its entry at the same place in the
// enum and in the table.
void CJNBrowserPanel::buildTabs()
{
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    const struct
    {
        const char* label;
        const char* icon;
    } tabs[TabCount] = {{QT_TR_NOOP("Asset"), "asset"},   {QT_TR_NOOP("Caption"), "caption"},
                        {QT_TR_NOOP("Sticker"), "sticker"}, {QT_TR_NOOP("Effect"), "effect"},
                        {QT_TR_NOOP("Transition"), "trans"}, {QT_TR_NOOP("Filter"), "filter"},
                        {QT_TR_NOOP("Adjust"), "adjust"},   {QT_TR_NOOP("Audio"), "audio"}};
    for (const auto& tab : tabs) {
        // The icon word gives both pictures: "trans" becomes btn_trans.png when off and
        // btn_trans_checked.png when on.
        const QString base = QStringLiteral(":/res/images/browser/btn_%1").arg(QLatin1String(tab.icon));
        QToolButton* button = makeTabButton(tr(tab.label), base + QStringLiteral(".png"),
                                            base + QStringLiteral("_checked.png"));
        m_tabGroup->addButton(button, -1);
        m_tabButtons.append(button);
    }
    auto* layout = new QVBoxLayout(m_tabColumn);
    layout->setContentsMargins(0, 0, 0, 0);
    // This spacer must stay the first item of the layout, since fitTabColumn changes the top gap
    // through item 0.
    layout->addSpacing(10);
    // A layout can report a negative spacing when it has none of its own to give; zero keeps the
    // sums in fitTabColumn valid.
    m_tabSpacing = std::max(0, layout->spacing());
    // The order on screen is set here alone and differs from the enum: audio is second in the
    // column but last in m_tabButtons.
    for (Tab tab : {TabAsset, TabAudio, TabCaption, TabSticker, TabFilter, TabEffect, TabTransition, TabAdjust})
        layout->addWidget(m_tabButtons[tab], 0, Qt::AlignHCenter);
    layout->addStretch();
}

// Makes one page for the sticker, effect, transition or filter tab and adds it to the stack
// without showing it. m_controlWidth must already be set, which the constructor's click on the
// media tab sees to.
CJNPageEffect* CJNBrowserPanel::buildEffectPage(const QList<int>& values, int kind)
{
    auto* page = new CJNPageEffect(values, m_controlWidth, kind, this);
    connect(page, &CJNPageEffect::signalAssetAdd, this, &CJNBrowserPanel::signalAddItem);
    connect(page, &CJNPageEffect::signalPreview, this, &CJNBrowserPanel::signalPreview);
    connect(page, &CJNPageEffect::signalListWidgetAddConect, this, &CJNBrowserPanel::soltListWidgetAddConect);
    m_stack->addWidget(page);
    return page;
}

void CJNBrowserPanel::showPage(QWidget* page)
{
    m_stack->setCurrentWidget(page);
}

// Builds the page on first need and then shows it. The signals are connected only in the building
// branch, so returning to a tab does not connect them twice.
void CJNBrowserPanel::on_btnClicked(QAbstractButton* button)
{
    const int tab = m_tabButtons.indexOf(qobject_cast<QToolButton*>(button));
    switch (tab) {
    case TabAsset:
        if (!m_pageAsset) {
            m_pageAsset = new CJNPageAsset(this);
            connect(m_pageAsset, &CJNPageAsset::assetPreview, this, &CJNBrowserPanel::assetPreview);
            connect(m_pageAsset, &CJNPageAsset::noItemSelected, this, &CJNBrowserPanel::noItemSelected);
            connect(m_pageAsset, &CJNPageAsset::assetAdd, this, &CJNBrowserPanel::signalAddItem);
            connect(m_pageAsset, &CJNPageAsset::reloadAsset, this, &CJNBrowserPanel::reloadAsset);
            m_stack->addWidget(m_pageAsset);
            m_controlWidth = m_pageAsset->navigationWidget()->width();
            qDebug() << "control width:" << m_controlWidth;
        }
        showPage(m_pageAsset);
        break;
    case TabCaption:
        if (!m_pageCaption) {
            m_pageCaption = new CJNPageCaption(this);
            // The timeline is known here only as a QWidget, so the connections go by signature
            // text, and a wrong name shows up only as a run-time warning. A timeline set after
            // this page is built is not connected to it.
            if (m_timeline) {
                connect(m_pageCaption, SIGNAL(clipAddCancel(JNItemType)), m_timeline,
                        SLOT(onClipAddCancel(JNItemType)));
                connect(m_pageCaption->currentListWidget(), SIGNAL(clipAddCancel(JNItemType)), m_timeline,
                        SLOT(onClipAddCancel(JNItemType)));
                connect(m_pageCaption, SIGNAL(signalIdentifyCaption(bool)), m_timeline,
                        SLOT(onIdentifyCaption(bool)));
            }
            connect(m_pageCaption, &CJNPageCaption::signalAssetAdd, this, &CJNBrowserPanel::signalAddItem);
            connect(m_pageCaption, &CJNPageCaption::signalPreview, this, &CJNBrowserPanel::signalPreview);
            m_stack->addWidget(m_pageCaption);
        }
        // Called on each click of the tab, not just the first, and before the page is shown.
        m_pageCaption->ensureLoaded();
        showPage(m_pageCaption);
        break;
    case TabSticker:
        if (!m_pageSticker)
            m_pageSticker = buildEffectPage({17, 18}, 4);
        showPage(m_pageSticker);
        break;
    case TabEffect:
        if (!m_pageEffect)
            m_pageEffect = buildEffectPage({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 100);
        showPage(m_pageEffect);
        break;
    case TabTransition:
        if (!m_pageTransition)
            m_pageTransition = buildEffectPage({14, 15}, 5);
        showPage(m_pageTransition);
        break;
    case TabFilter:
        if (!m_pageFilter)
            m_pageFilter = buildEffectPage({1, 2}, 2);
        showPage(m_pageFilter);
        break;
    case TabAdjust:
        if (!m_pageAdjust) {
            m_pageAdjust = new CJNPageAdjust(this);
            if (m_timeline)
                connect(m_pageAdjust, SIGNAL(clipAddCancel(JNItemType)), m_timeline,
                        SLOT(onClipAddCancel(JNItemType)));
            connect(m_pageAdjust, &CJNPageAdjust::signalAddAdjust, this, &CJNBrowserPanel::signalAddItem);
            m_stack->addWidget(m_pageAdjust);
        }
        showPage(m_pageAdjust);
        break;
    case TabAudio:
        if (!m_pageAudio) {
            m_pageAudio = new CJNPageAudio(this);
            connect(m_pageAudio, &CJNPageAudio::signalAssetAdd, this, &CJNBrowserPanel::signalAddItem);
            m_stack->addWidget(m_pageAudio);
        }
        showPage(m_pageAudio);
        break;
    // An unknown button has index -1 and ends here, before the music preview is touched.
    default: return;
    }
    // The music preview belongs to the audio page: leaving it stops and collapses the strip.
    if (tab != TabAudio && musicPreviewPanel())
        musicPreviewPanel()->on_btn_close_clicked();
}

CJNPageEffect* CJNBrowserPanel::pageEffect(Tab tab) const
{
    switch (tab) {
    case TabSticker: return m_pageSticker;
    case TabEffect: return m_pageEffect;
    case TabTransition: return m_pageTransition;
    case TabFilter: return m_pageFilter;
    default: return nullptr;
    }
}

CJNMusicPreviewPanel* CJNBrowserPanel::musicPreviewPanel() const
{
    return m_pageAudio ? m_pageAudio->musicPreviewPanel() : nullptr;
}

void CJNBrowserPanel::importAsset()
{
    m_pageAsset->on_assetImport();
    m_stack->setCurrentWidget(m_pageAsset);
}

// The values are stored even when the current page shows no progress, so previewPosition and
// previewLength stay current on the adjust and audio pages too.
void CJNBrowserPanel::updatePreviewProgress(int64_t position, int64_t length)
{
    m_previewPosition = position;
    m_previewLength = length;
    QWidget* current = m_stack->currentWidget();
    if (!current || current == m_pageAdjust || current == m_pageAudio)
        return;
    if (auto* page = qobject_cast<CJNBasePagePanel*>(current))
        page->updatePreviewProgress(position, length);
}

void CJNBrowserPanel::clearItemSelection()
{
    auto* page = qobject_cast<CJNBasePagePanel*>(m_stack->currentWidget());
    if (!page)
        return;
    QList<CJNListWidget*> lists = page->listWidgets();
    // A page may answer null here, as the audio page does to keep its own list out of the
    // clearing.
    if (CJNListWidget* list = page->currentListWidget())
        lists.append(list);
    if (page == m_pageCaption)
        m_pageCaption->deselectDefaultCaption();
    for (CJNListWidget* list : lists) {
        // A tile holds a selected state apart from the list's own selection, so both are cleared;
        // rows without a tile are skipped.
        for (int row = 0; row < list->count(); ++row)
            if (CJNBaseItem* tile = list->tileOf(list->item(row)))
                tile->setSelected(false);
        list->clearSelection();
    }
}

// The stack has already switched when this runs, so the page being cleared is the one just opened,
// not the one left. Clicking the tab already shown does not come here.
void CJNBrowserPanel::onCurrentTabChanged(int)
{
    clearItemSelection();
    emit browserTabChanged();
}

void CJNBrowserPanel::on_ClipClickedbyTimeline(int trackKind)
{
    // A real click checks the button and builds the page if needed, just as the user's own click
    // would.
    if (trackKind == kTransitionTrackKind)
        m_tabButtons[TabTransition]->click();
}

void CJNBrowserPanel::onClearItemSelect(CJNClipWidget*)
{
    clearItemSelection();
}

// Lets drags cancelled in a list of an effect-type page reach the timeline. Each call adds a
// connection, so a list must be passed once, or its cancellation arrives twice.
void CJNBrowserPanel::soltListWidgetAddConect(CJNListWidget* list)
{
    if (list && m_timeline)
        connect(list, SIGNAL(clipAddCancel(JNItemType)), m_timeline, SLOT(onClipAddCancel(JNItemType)));
}

void CJNBrowserPanel::on_AssetRefCountChanged(QStringList paths, bool used)
{
    m_pageAsset->setReferenceMarks(paths, used);
}

void CJNBrowserPanel::on_ClearAssetRef()
{
    m_pageAsset->clearReferenceMarks();
}

// Fits the tabs to the height of the scroll area, always starting from the full sizes, so that a
// column that grows again gets its gaps and tab heights back.
void CJNBrowserPanel::fitTabColumn()
{
    auto* layout = qobject_cast<QVBoxLayout*>(m_tabColumn->layout());
    if (!layout || m_tabButtons.isEmpty())
        return;
    constexpr int kTop = 10, kTabHeight = 40, kIcon = 37;
    // Below this a tab's word no longer reads; a column that short scrolls instead.
    constexpr int kSmallestTab = 26;
    const int tabs = m_tabButtons.size();
    const int gaps = tabs - 1;
    const int frame = 2 * m_scrollArea->frameWidth();
    const int room = m_scrollArea->height() - frame;
    int top = kTop, spacing = m_tabSpacing, height = kTabHeight;
    // With 8 tabs and a spacing of 6 the full column needs 10 + 320 + 42 = 372.
    if (room < kTop + tabs * kTabHeight + gaps * m_tabSpacing) {
        // Every tab stays in sight on a short screen: the gaps shrink first, then the tabs.
        const int free = room - tabs * kTabHeight;
        const int wanted = kTop + gaps * m_tabSpacing;
        if (free > 0 && wanted > 0) {
            // The division rounds down, so the gaps never exceed the free height. For a room of
            // 352, free is 32 and wanted 52: spacing is 6 * 32 / 52 = 3, the top gap is 32 - 21 =
            // 11, cut to 10, and the column takes 351.
            spacing = m_tabSpacing * free / wanted;
            top = std::max(0, free - gaps * spacing);
            top = std::min(top, kTop);
        } else {
            top = 0;
            spacing = 0;
            // A room of 300 gives tabs of 37, 296 in all, which fits. A room of 200 would give 25,
            // is raised to 26, and needs 208, so the column scrolls.
            height = std::max(kSmallestTab, room / tabs);
        }
    }
    layout->setSpacing(spacing);
    if (QLayoutItem* gap = layout->itemAt(0); gap && gap->spacerItem()) {
        gap->spacerItem()->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // A spacer already in a layout takes its new size only once the layout is invalidated.
        layout->invalidate();
    }
    const bool fits = room >= top + tabs * height + gaps * spacing;
    m_scrollArea->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    const int bar = fits ? 0 : m_scrollArea->verticalScrollBar()->sizeHint().width();
    // With a frame of 1 on each side and no bar this is 110 - 2 = 108, the full tab width; a bar
    // takes its own width off that.
    const int width = std::max(40, m_scrollArea->width() - frame - bar);
    // The picture stays 3 below the tab height: 37 in a tab of 40, 34 in a tab of 37.
    const int icon = std::min(kIcon, height - 3);
    // Beside the bar the tabs draw smaller pictures and drop their leading blanks, so that their
    // words are not cut.
    for (QToolButton* button : qAsConst(m_tabButtons)) {
        button->setFixedSize(std::min(108, width), height);
        button->setIconSize(fits ? QSize(icon, icon) : QSize(std::min(26, icon), std::min(26, icon)));
        button->setText(fits ? QStringLiteral("  ") + button->toolTip() : button->toolTip());
    }
}

bool CJNBrowserPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A column of tabs taller than its place (a 1280 x 720 screen) closes up its gaps and then its
    // tabs until all of them show; only a column too short for tabs that still read scrolls, with its
    // bar in sight: a bar shown only under the pointer left no sign that more tabs were there.
    if (watched == m_scrollArea && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitTabColumn();
    // The event is passed on, not consumed, so the scroll area still does its own resizing.
    return CJNBasePanel::eventFilter(watched, event);
}
