#include "app/shell/jn_main_edit_window.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_global_app.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_clip.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/panels/jn_edit_panel.h"
#include "app/preview/jn_crop_widget.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_start_window.h"
#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_oss_uploader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

CJNMainEditWindow* g_current = nullptr;

// The largest share of the window's height the timeline takes by itself; the player gets the rest.
constexpr double kTimelineShareAtMost = 0.45;
// The timeline's toolbar (60), ruler (20), scroll bar and two 76-pixel rows.
constexpr int kTimelineLeastHeight = 250;

QPushButton* WindowButton(const char* name, const char* icon, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(26, 26);
    button->setIconSize(QSize(26, 26));
    button->setIcon(QIcon(QLatin1String(icon)));
    return button;
}

} // namespace

CJNMainEditWindow* CJNMainEditWindow::current()
{
    return g_current;
}

int CJNMainEditWindow::autoSaveIntervalMs()
{
    bool ok = false;
    const int ms = settingsValue(QStringLiteral("autoSaveInterval"), 15000).toInt(&ok);
    return ok && ms > 0 ? ms : 15000;
}

CJNMainEditWindow::CJNMainEditWindow(QWidget* parent) : CJNFramelessMainWindow(parent)
{
    g_current = this;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);

    m_engineManager = CJNEngineManager::getInstance();
    m_engineManager->setStreamingContextCallback(this);

    // The material centre is optional: the editor works on without its login, and nothing waits on
    // it (a service that takes the connection and never answers held the window for the whole
    // request time-out). Queries sent before the answer go without the token, as without a login.
    m_effectManager = CJNHttpGetEffectManager::instance();
    if (m_effectManager) {
        connect(m_effectManager, &CJNHttpGetEffectManager::signalLoginFinish, this, [](bool ok) {
            if (!ok)
                qDebug("login failed!");
        });
        m_effectManager->loginInBackground();
    }
    CJNOssUploader::instance();

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNMainEditWindow"));
    resize(800, 600);
    setupTitleBar();
    setupLayout();
    // The timeline's crop command runs the preview library's dialog.
    JNRegisterCropDialog();
    setupMenus();
    setWindowTitle(tr("Vantrel"));

    QTimer::singleShot(50, this, &CJNMainEditWindow::delayShowMax);
    QTimer::singleShot(100, this, &CJNMainEditWindow::delayInitParam);

    if (auto* app = qobject_cast<CJNGlobalApp*>(QCoreApplication::instance()))
        connect(app, &CJNGlobalApp::globalMousePressed, this, &CJNMainEditWindow::on_globalMousePressed);

    m_userInteracted = false;
    m_engineManager->projectId.clear();
    if (CJNTimeline* main = m_engineManager->getMainTimeline(true))
        m_player->setCurrentTimeline(main, 0);

    connect(&m_autoSaveTimer, &QTimer::timeout, this, &CJNMainEditWindow::autoSaveDraft);
    m_autoSaveTimer.setInterval(autoSaveIntervalMs());
    m_autoSaveTimer.start();

    connect(CJNTimelineWidgetManager::instance(), &CJNTimelineWidgetManager::timelineAllTrackIsEmpty, this,
            &CJNMainEditWindow::onTimelineAllTrackIsEmpty);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        setMinimumSize(std::max(0, available.width() - 50), std::max(0, available.height() - 50));
    }

    // The keyboard stays with the window's key handling: no button, combo box or slider takes it.
    setFocus();
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
            qobject_cast<QAbstractSlider*>(child))
            child->setFocusPolicy(Qt::NoFocus);
    }
}

CJNMainEditWindow::~CJNMainEditWindow()
{
    if (g_current == this)
        g_current = nullptr;
    m_autoSaveTimer.stop();
    // The full-screen player is a top-level window of its own: it goes before the engine it shows.
    delete m_fullScreenPlayer.data();
    if (m_engineManager)
        m_engineManager->setStreamingContextCallback(nullptr);
    if (m_player)
        m_player->detachLiveWindow();
    // The areas go before the engine manager: their own clean-up still asks it for their timelines,
    // and asking a deleted manager would start a new engine.
    delete takeCentralWidget();
    m_browser = nullptr;
    m_player = nullptr;
    m_editPanel = nullptr;
    m_timeline = nullptr;
    if (m_engineManager) {
        delete m_engineManager;
        m_engineManager = nullptr;
    }
    CJNTimelineWidgetManager::destroyInstance();
    if (m_effectManager)
        CJNHttpGetEffectManager::destroyInstance();
    if (g_current == this)
        g_current = nullptr;
}

void CJNMainEditWindow::setupTitleBar()
{
    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("mainWidgettitle"));

    m_btnMenu = new QToolButton(m_titleBar);
    m_btnMenu->setObjectName(QStringLiteral("btn_menu"));
    m_btnMenu->setText(tr("Menu"));
    m_btnMenu->setFixedHeight(26);
    m_btnMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_btnMenu->setPopupMode(QToolButton::InstantPopup);

    m_autoSaveTip = new QLabel(m_titleBar);
    m_autoSaveTip->setObjectName(QStringLiteral("autoSaveTip"));
    m_autoSaveTip->setFixedSize(200, 26);

    m_draftName = new QLabel(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmm")), m_titleBar);

    m_btnShortcut = new QToolButton(m_titleBar);
    m_btnShortcut->setObjectName(QStringLiteral("btn_shortcut"));
    m_btnShortcut->setText(tr("Shortcuts"));
    m_btnShortcut->setFixedSize(76, 26);
    m_btnShortcut->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnShortcut->setPopupMode(QToolButton::InstantPopup);

    m_btnExport = new QPushButton(QStringLiteral(" ") + tr("Export"), m_titleBar);
    m_btnExport->setObjectName(QStringLiteral("btn_purple"));
    m_btnExport->setFixedSize(70, 26);

    auto* buttons = new QWidget(m_titleBar);
    m_btnMin = WindowButton("btn_min", ":/res/images/common/btn_min.png", buttons);
    m_btnMax = WindowButton("btn_max", ":/res/images/common/btn_max_restore.png", buttons);
    m_btnClose = WindowButton("btn_close", ":/res/images/common/btn_close.png", buttons);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(20);
    buttonLayout->addWidget(m_btnMin);
    buttonLayout->addWidget(m_btnMax);
    buttonLayout->addWidget(m_btnClose);

    auto* layout = new QHBoxLayout(m_titleBar);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(20);
    layout->addWidget(m_btnMenu);
    layout->addWidget(m_autoSaveTip);
    layout->addStretch(2);
    layout->addWidget(m_draftName);
    layout->addStretch(2);
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_btnShortcut);
    actions->addWidget(m_btnExport);
    layout->addLayout(actions);
    layout->addWidget(buttons);
    m_titleBar->setFixedHeight(40);

    connect(m_btnMin, &QPushButton::clicked, this, &CJNMainEditWindow::on_btnMinClicked);
    connect(m_btnMax, &QPushButton::clicked, this, &CJNMainEditWindow::on_btnMaxClicked);
    connect(m_btnClose, &QPushButton::clicked, this, &CJNMainEditWindow::on_btnCloseClicked);
    connect(m_btnShortcut, &QToolButton::clicked, this, &CJNMainEditWindow::on_btnShortcutClicked);
    connect(m_btnExport, &QPushButton::clicked, this, &CJNMainEditWindow::on_exportClicked);
    setTitleBar(m_titleBar);
    setMaximizeButton(m_btnMax);
    // Not while the window goes: the editor's model is destroyed with it.
    setUiScaleHandler([this](float scale) {
        if (CJNMainEditWindow::current() == this)
            CJNTimelineWidgetManager::instance()->setUiScale(scale);
    });
    // The window starts maximised: its button offers the restore.
    m_btnMax->setIcon(QIcon(QStringLiteral(":/res/images/common/btn_max_restore.png")));
}

void CJNMainEditWindow::setupLayout()
{
    m_topSplitter = new QSplitter(Qt::Horizontal);
    m_browser = new CJNBrowserPanel(m_topSplitter);
    m_player = new CJNPlayerPanel(m_topSplitter);
    m_editPanel = new CJNEditPanel(m_topSplitter);
    m_topSplitter->addWidget(m_browser);
    m_topSplitter->addWidget(m_player);
    m_topSplitter->addWidget(m_editPanel);
    m_topSplitter->setStretchFactor(0, 7);
    m_topSplitter->setStretchFactor(1, 7);
    m_topSplitter->setStretchFactor(2, 1);
    m_topSplitter->setChildrenCollapsible(false);
    m_topSplitter->setHandleWidth(2);
    m_topSplitter->installEventFilter(this);
    connect(m_topSplitter, &QSplitter::splitterMoved, this, [this] { m_topWidthsChosen = true; });

    auto* vertical = new QSplitter(Qt::Vertical, this);
    m_timeline = new CJNTimeLineWidget(vertical, this);
    m_timeline->setObjectName(QStringLiteral("timelinePanel"));
    // The editor holds the player's video surface, a GL widget: the window then reaches the screen
    // composed through OpenGL, the whole window at every repaint. The timeline repaints at every
    // zoom and scroll step and holds no GL widget: with a window of its own inside the editor its
    // repaints reach the screen straight. It fills its background itself (the colour the editor
    // painted behind it), or every repaint of it would repaint the editor's window beneath too. The
    // areas beside and around it stay in the editor's window (by default the toolkit would give
    // every sibling and ancestor a window of its own too, the player's area among them).
    m_timeline->setAutoFillBackground(true);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    m_timeline->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_timeline->setAttribute(Qt::WA_NativeWindow);
    vertical->addWidget(m_topSplitter);
    vertical->addWidget(m_timeline);
    vertical->setStretchFactor(0, 7);
    vertical->setStretchFactor(1, 0);
    vertical->setChildrenCollapsible(false);
    vertical->setHandleWidth(2);
    m_verticalSplitter = vertical;
    m_timelineBuiltMinimum = m_timeline->minimumHeight();
    vertical->installEventFilter(this);
    connect(vertical, &QSplitter::splitterMoved, this, [this] { m_timelineHeightChosen = true; });

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 0, 4, 3);
    layout->addWidget(m_titleBar);
    setupSaveFailureBar(central);
    layout->addWidget(m_saveFailureBar);
    layout->addWidget(vertical);
    setCentralWidget(central);

    m_browser->setTimelineWidget(m_timeline);
    connectAreas();
}

QList<int> CJNMainEditWindow::areaHeights(int splitterHeight) const
{
    const int available = std::max(0, splitterHeight - m_verticalSplitter->handleWidth());
    // The timeline is built 456 pixels high at least, which on a 1920 x 1080 screen leaves the
    // player more than half the window; on a small screen (1280 x 720, 1366 x 768) that height
    // would squeeze the player to a stamp, so there the timeline takes at most its share, and never
    // less than its toolbar, ruler and two rows need.
    const int share = int(available * kTimelineShareAtMost);
    const int timeline = std::max(kTimelineLeastHeight, std::min(m_timelineBuiltMinimum, share));
    return {std::max(0, available - timeline), timeline};
}

QList<int> CJNMainEditWindow::areaWidths(int splitterWidth) const
{
    const int available = std::max(0, splitterWidth - 2 * m_topSplitter->handleWidth());
    // The edit panel keeps the width of its widest page whatever is selected; the browser and the
    // player share the rest equally, the browser never below its own least width. On a 1280 x 720
    // screen the browser otherwise stood at that least width (its media page one column wide)
    // while the player had a hundred pixels more than it could use.
    const int panel = std::max(m_editPanel->minimumSizeHint().width(), m_editPanel->minimumWidth());
    const int rest = std::max(0, available - panel);
    const int browserLeast = std::max(m_browser->minimumSizeHint().width(), m_browser->minimumWidth());
    const int browser = std::min(rest, std::max(browserLeast, rest / 2));
    return {browser, rest - browser, panel};
}

bool CJNMainEditWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_topSplitter && event->type() == QEvent::Resize && !m_topWidthsChosen)
        m_topSplitter->setSizes(areaWidths(static_cast<QResizeEvent*>(event)->size().width()));
    // Before the splitter shares out its new height: the shares it starts from are set here, and it
    // then hands the difference to the stretching areas, so the timeline gets the height chosen.
    if (watched == m_verticalSplitter && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QList<int> heights = areaHeights(resize->size().height());
        // Its least height only: the height of its share held as its minimum kept a window once
        // made large from being made small again (1280 x 720 after 1920 x 1080 stopped at 841
        // pixels high). The share itself is given by the sizes set here.
        m_timeline->setMinimumHeight(std::min(heights.last(), kTimelineLeastHeight));
        if (!m_timelineHeightChosen)
            m_verticalSplitter->setSizes(heights);
    }
    return CJNFramelessMainWindow::eventFilter(watched, event);
}

// Every connection between the four areas, made once, in the order receivers hear a signal.
void CJNMainEditWindow::connectAreas()
{
    CJNBrowserPanel* browser = m_browser;
    CJNPlayerPanel* player = m_player;
    CJNEditPanel* panel = m_editPanel;
    CJNTimeLineWidget* timeline = m_timeline;

    connect(browser, &CJNBrowserPanel::assetPreview, this, &CJNMainEditWindow::on_assetPreview);
    connect(browser, &CJNBrowserPanel::signalAddItem, panel, &CJNEditPanel::onClickItemByPanel);
    connect(browser, &CJNBrowserPanel::signalAddItem, timeline, &CJNTimeLineWidget::addItem);
    connect(browser->pageAsset()->listWidget(), &CJNListWidget::clipAddCancel, timeline,
            &CJNTimeLineWidget::onClipAddCancel);
    connect(browser->pageAudio()->listWidget(), &CJNListWidget::clipAddCancel, timeline,
            &CJNTimeLineWidget::onClipAddCancel);
    connect(browser, &CJNBrowserPanel::signalPreview, this, &CJNMainEditWindow::on_PreviewItem);
    connect(browser, &CJNBrowserPanel::reloadAsset, this, &CJNMainEditWindow::on_ReloadAsset);
    connect(browser, &CJNBrowserPanel::browserTabChanged, this, &CJNMainEditWindow::on_BrowserTabChanged);
    connect(browser, &CJNBrowserPanel::noItemSelected, this, &CJNMainEditWindow::on_NoAssetSelected);
    connect(timeline, &CJNTimeLineWidget::setCurrentTimeline, player, &CJNPlayerPanel::setCurrentTimeline);
    connect(timeline, &CJNTimeLineWidget::timelineSeekChange, player, &CJNPlayerPanel::onTimelineSeekChange);
    connect(timeline, &CJNTimeLineWidget::timelineSeekChange, panel, &CJNEditPanel::onSeekTimeByOut);
    connect(timeline, &CJNTimeLineWidget::showWindowCover, this,
            [this](bool shown) { on_ShowMainWindowCover(shown); });
    connect(timeline, &CJNTimeLineWidget::signalVoiceIdentifyCaptionUpdated, panel,
            [panel](QList<QPointer<CJNTrackCaption>> captions) {
                panel->on_updateVoiceIdentifiedCaptions(
                    std::vector<QPointer<CJNTrackCaption>>(captions.begin(), captions.end()));
            });
    connect(player, &CJNPlayerPanel::hidePreviewLineAndSeekOldTime, timeline,
            &CJNTimeLineWidget::onHidePreviewLineAndSeekOldTime);
    connect(panel, &CJNEditPanel::signalTimelineSeekChange, timeline, &CJNTimeLineWidget::onSeekTimeByOut);
    connect(panel, &CJNEditPanel::signalCapTionBoundChange, player, &CJNPlayerPanel::onCaptionBoundChangebyEditPanel);
    connect(panel, &CJNEditPanel::signalCapTionBoundChange, timeline,
            [timeline](CJNTrackCaption* caption, EDITOPERATION operation) {
                timeline->onCaptionBoundChangebyEditPanel(caption, int(operation));
            });
    connect(panel, &CJNEditPanel::signalStickerBoundChange, player, &CJNPlayerPanel::onStickerBoundChangebyEditPanel);
    connect(panel, &CJNEditPanel::signalCompoundCaptionBoundChange, player,
            &CJNPlayerPanel::onCompoundCaptionBoundChangebyEditPanel);
    connect(panel, &CJNEditPanel::signalClipBoundChange, player, &CJNPlayerPanel::onClipBoundChangebyEditPanel);
    connect(timeline, &CJNTimeLineWidget::signalClipClicked, panel, &CJNEditPanel::onClipClicked);
    connect(timeline, &CJNTimeLineWidget::signalClipClicked, player, &CJNPlayerPanel::onClipClickedbyTimeline);
    connect(timeline, &CJNTimeLineWidget::signalClipClicked, browser, [browser](CJNClipWidget* block) {
        if (block)
            browser->on_ClipClickedbyTimeline(block->trackType());
    });
    connect(timeline, &CJNTimeLineWidget::signalAddClipToTimeLineFinish, panel,
            &CJNEditPanel::onAddClipToTimeLineFinish);
    connect(timeline, &CJNTimeLineWidget::signalAddClipToTimeLineFinish, player,
            &CJNPlayerPanel::onAddClipToTimeLineFinish);
    connect(timeline, &CJNTimeLineWidget::signalAddClipToTimeLineFinish, browser,
            &CJNBrowserPanel::onClearItemSelect);
    connect(timeline, &CJNTimeLineWidget::signalTimelineUpdate, panel, &CJNEditPanel::onTimelineTrackRefresh);
    connect(timeline, &CJNTimeLineWidget::signalTimelineUpdate, player, &CJNPlayerPanel::onTimelineTrackRefresh);
    connect(timeline, qOverload<bool, bool>(&CJNTimeLineWidget::signalNeedleMouseisPressed), this,
            qOverload<bool, bool>(&CJNMainEditWindow::onNeedleMouseisPressedbyTimeline));
    connect(timeline, &CJNTimeLineWidget::signalAssetRefCountChanged, browser,
            &CJNBrowserPanel::on_AssetRefCountChanged);
    connect(timeline->trackListWidget(), &CJNTrackListWidget::signalClearAssetRef, browser,
            &CJNBrowserPanel::on_ClearAssetRef);
    connect(timeline, &CJNTimeLineWidget::signalNoClipClickedForSeek, this,
            &CJNMainEditWindow::onNoClipClickedForSeek);
    connect(timeline, &CJNTimeLineWidget::previewLineVisibleChanged, player,
            &CJNPlayerPanel::onPreviewLineVisibleChanged);
    connect(timeline, &CJNTimeLineWidget::signalPreviewLineSeekCurTime, player,
            &CJNPlayerPanel::onPreviewLineSeekChange);
    connect(player, &CJNPlayerPanel::signalGraphisRectRotateChange, panel,
            &CJNEditPanel::onGraphisRectRotateChangebyPlayPanel);
    connect(player, &CJNPlayerPanel::signalGraphisRectTranslationChange, panel,
            &CJNEditPanel::onGraphisRectTranslationChangebyPlayPanel);
    connect(player, &CJNPlayerPanel::signalGraphisRectScaleChange, panel,
            &CJNEditPanel::onGraphisRectScaleChangebyPlayPanel);
    connect(player, &CJNPlayerPanel::signalCompoundCaptionTextRectClicked, panel,
            &CJNEditPanel::onCompoundCaptionTextRectClicked);
    connect(player, &CJNPlayerPanel::signalGraphisRectClick, timeline, &CJNTimeLineWidget::onClickedClipByout);
    connect(player, &CJNPlayerPanel::signalFullscreenClicked, this, &CJNMainEditWindow::on_PlayerFullscreen);
    connect(panel, &CJNEditPanel::signalSpeedChange, timeline, &CJNTimeLineWidget::onSpeedChanged);
    connect(panel, &CJNEditPanel::signalTransitionApplyAll, timeline, &CJNTimeLineWidget::onTransitionApplyAll);
    connect(panel, &CJNEditPanel::signalTransitionParamChange, timeline,
            &CJNTimeLineWidget::onTransitionParamChanged);
    connect(panel, &CJNEditPanel::signalAudioChange, timeline, &CJNTimeLineWidget::onSignalAudioChange);
    connect(panel, &CJNEditPanel::signalapplyAll, timeline, &CJNTimeLineWidget::onEditApplyAll);
}

int CJNMainEditWindow::runModal(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    delete guard.data();
    return result;
}

bool CJNMainEditWindow::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

void CJNMainEditWindow::on_ReloadAsset(const SJNAssetItemInfo* item, QString path)
{
    if (m_timeline)
        m_timeline->reloadAsset(item, path);
}

void CJNMainEditWindow::on_ShowMainWindowCover(const bool& show)
{
    if (show) {
        if (!m_cover) {
            m_cover = new QWidget(this);
            m_cover->setFixedSize(size());
        }
        m_cover->show();
        m_cover->raise();
        m_cover->setStyleSheet(QStringLiteral("QWidget{background-color:rgba(0,0,0,120);border:none;}"));
    } else if (m_cover) {
        m_cover->hide();
    }
}

void JNRegisterMainEditWindow()
{
    SJNEditorWindowFactory factory;
    // One editor at a time: a second request while one exists makes none.
    factory.create = []() -> QWidget* { return CJNMainEditWindow::current() ? nullptr : new CJNMainEditWindow(); };
    factory.openDraft = [](QWidget* editor, const QString& name, const QString& id) {
        if (auto* window = qobject_cast<CJNMainEditWindow*>(editor))
            window->openDraft(name, id);
    };
    factory.savedToDrafts = [](QWidget* editor) {
        auto* window = qobject_cast<CJNMainEditWindow*>(editor);
        return window && window->savedOnClose();
    };
    CJNStartWindow::setEditorWindowFactory(factory);
}
