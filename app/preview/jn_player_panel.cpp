/*
 * Shows a timeline in the live window, plays and seeks it, sets its aspect ratio and keeps a frame
 * item over the selected block. Engine notices, slider moves and button clicks meet in m_playing
 * and m_resumePosition: the first drives the icons, the second is where the next play starts. The
 * graphics view lies exactly over the live window, so canvas points mapped to view pixels serve as
 * scene coordinates. At most one frame exists, in m_frame; frameSelectedBlock decides whether
 * there should be one, createFrame builds it and updateFrameGeometry moves it. Edits made by
 * dragging the frame leave as signals, and the edit panels' changes come back through the
 * BoundChange slots.
 */
#include "app/preview/jn_player_panel.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/preview/jn_graphics_rect_item.h"
#include "app/preview/jn_graphics_scene.h"
#include "app/preview/jn_player_panel_selection.h"
#include "app/preview/jn_preview_resources.h"
#include "app/widgets/common/jn_custome_combo_box.h"
#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/jn_timeline_view_model.h"
#include "app/timeline/jn_timeline_drag_payload.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const char* const kIconPause = ":/res/images/monitor/btn_pause.png";
const char* const kIconPlayEnabled = ":/res/images/monitor/btn_play_enable.png";
const char* const kIconPlayDisabled = ":/res/images/monitor/btn_play_disenable.png";
// The height the title bar and the control bar take from the panel.
constexpr int kBarsHeight = 90;
// How long after playback starts the frame goes, and after an add or a ratio change it follows.
constexpr int kFrameRemoveDelayMs = 50;
constexpr int kFrameFollowDelayMs = 200;
// Length of the stretch played in preview mode, 3 seconds in µs.
constexpr int64_t kPreviewSpan = 3000000;

// Hours, minutes and seconds of a µs value, two digits each; "00:00:00" for negative values. The
// browser's shared time formatter does the same; it is not in a library below this one yet.
QString timeText(int64_t us)
{
    if (us < 0)
        us = 0;
    // Fractions of a second are dropped and hours do not wrap at 24: 3725900000 µs is 3725 seconds
    // and reads "01:02:05".
    const int64_t seconds = us / 1000000;
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// At least 53 pixels wide, and as wide as its text in its own font: a fixed 53 pixels cut the
// digits off in fonts wider than the one the bar was drawn for.
QLabel* timeLabel(QWidget* parent, const char* objectName, Qt::Alignment alignment)
{
    auto* label = new QLabel(QStringLiteral("00:00:00"), parent);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setMinimumWidth(53);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace

// The order of the builders matters: buildForm creates the live window and the control bar that
// the later ones use as parents. The engine manager is fetched only after them, so a builder must
// not use m_engineManager. The metatypes are registered by name so that signals carrying them can
// be queued.
CJNPlayerPanel::CJNPlayerPanel(QWidget* parent) : CJNBasePanel(parent)
{
    ensurePreviewResources();
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<RECTTYPE>("RECTTYPE");
    qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
    qRegisterMetaType<ANIMATIONTYPE>("ANIMATIONTYPE");
    buildForm();
    buildControlBar();
    buildFullScreenBar();
    buildGraphicsView();
    setAcceptDrops(true);
    m_engineManager = CJNEngineManager::getInstance();
    m_liveWindow->setFillMode(CNvLiveWindowWidget::FillModePreserveAspectFit);
}

CJNPlayerPanel::~CJNPlayerPanel()
{
    // The frame belongs to the scene; the scene and the view go with their parents.
    m_frame = nullptr;
}

// --- Form ------------------------------------------------------------------------------------------

void CJNPlayerPanel::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNPlayerPanel"));
    resize(838, 546);
    setMinimumSize(0, 210);
    setWindowTitle(tr("Frame"));

    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    m_verticalLayout->setSpacing(0);
    m_verticalLayout->setContentsMargins(0, 0, 0, 0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("widgetTitlePlayer"));
    m_titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_titleBar->setMinimumHeight(40);
    m_titleBar->setMaximumHeight(40);
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setContentsMargins(10, 0, 0, 0);
    m_titleLabel = new QLabel(tr("Player"), m_titleBar);
    titleLayout->addWidget(m_titleLabel);
    titleLayout->addStretch();
    m_verticalLayout->addWidget(m_titleBar);

    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("widget_container"));
    m_container->setMinimumSize(0, 0);
    QFont font = m_container->font();
    font.setPointSize(12);
    m_container->setFont(font);
    m_playerLayout = new QVBoxLayout(m_container);
    m_playerLayout->setObjectName(QStringLiteral("player_VLayout"));
    m_playerLayout->setSpacing(0);
    m_playerLayout->setContentsMargins(0, 0, 0, 0);

    m_liveHolder = new QWidget(m_container);
    m_liveHolder->setObjectName(QStringLiteral("widget"));
    m_liveHolder->setFocusPolicy(Qt::NoFocus);
    m_liveWindow = new CNvLiveWindowWidget(m_liveHolder);
    m_liveWindow->setObjectName(QStringLiteral("openGLWidget"));
    // Only a starting geometry. The holder has no layout, so layoutLiveWindow sizes and places
    // this widget by hand on each resize.
    m_liveWindow->setGeometry(30, 40, 651, 241);
    // The frame is placed in canvas units: a picture of a new size (a ratio change reaches the
    // screen when the engine's next picture does) places it again.
    connect(m_liveWindow, &CNvLiveWindowWidget::viewMappingChanged, this, [this] { updateFrameGeometry(); });
    m_playerLayout->addWidget(m_liveHolder);

    m_controlBar = new QWidget(m_container);
    m_controlBar->setObjectName(QStringLiteral("widget_btns"));
    m_controlBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_controlBar->setMinimumHeight(44);
    m_controlBar->setMaximumHeight(44);
    m_playerLayout->addWidget(m_controlBar);
    m_verticalLayout->addWidget(m_container);
}

void CJNPlayerPanel::buildControlBar()
{
    btnFullScreen = new QPushButton(m_controlBar);
    btnFullScreen->setObjectName(QStringLiteral("btnFullScreen"));
    btnFullScreen->setMinimumSize(22, 22);
    btnFullScreen->setIcon(QIcon(QStringLiteral(":/res/images/monitor/btn_fullscreen.png")));

    btnPlay = new QPushButton(m_controlBar);
    btnPlay->setObjectName(QStringLiteral("btnPlay"));
    btnPlay->setMinimumSize(22, 22);

    m_curTimeLabel = timeLabel(m_controlBar, "label_text_color", Qt::AlignRight);
    m_curTimeLabel->setFixedHeight(18);
    m_durationLabel = timeLabel(m_controlBar, nullptr, Qt::AlignLeft);
    m_durationLabel->setFixedHeight(18);
    auto* slash = new QLabel(QStringLiteral("/"), m_controlBar);
    slash->setFixedSize(6, 18);
    slash->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    comboBoxRatio = new CJNCustomeComboBox(m_controlBar);
    comboBoxRatio->setObjectName(QStringLiteral("comboBoxRatio"));
    comboBoxRatio->setFixedSize(110, 20);
    comboBoxRatio->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    comboBoxRatio->setView(new QListView(comboBoxRatio));
    // The position in this list becomes the item's data, the ratio code 0 to 5. layoutLiveWindow,
    // ratioCanvasSize and syncRatioBox use the same codes, so a new or moved entry needs a change
    // in all three.
    const QStringList texts = {tr("Original"), "16:9", " 4:3", " 1:1", "  3:4", "   9:16"};
    for (int code = 0; code < texts.size(); ++code)
        comboBoxRatio->addItem(QIcon(), texts.at(code), code);
    comboBoxRatio->addItems({":/res/images/monitor/scale_16-9.png", ":/res/images/monitor/scale_4-3.png",
                             ":/res/images/monitor/scale_1-1.png", ":/res/images/monitor/scale_3-4.png",
                             ":/res/images/monitor/scale_9-16.png"});

    auto* bar = new QHBoxLayout(m_controlBar);
    bar->setContentsMargins(10, 0, 10, 0);
    auto* times = new QHBoxLayout();
    times->setContentsMargins(0, 0, 0, 0);
    times->addWidget(m_curTimeLabel);
    times->addWidget(slash);
    times->addWidget(m_durationLabel);
    bar->addLayout(times);
    bar->addStretch();
    bar->addWidget(btnPlay);
    bar->addStretch();
    bar->addWidget(comboBoxRatio);
    bar->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    bar->addWidget(btnFullScreen);

    // Disabled until the editor says the timeline holds something.
    btnPlay->setIcon(QIcon(kIconPlayDisabled));
    setPlayEnabled(!timelineAllTracksEmpty());

    connect(btnPlay, &QPushButton::clicked, this, &CJNPlayerPanel::on_btnClicked);
    connect(btnFullScreen, &QPushButton::clicked, this, &CJNPlayerPanel::on_fullScreenClicked);
    // Connected after the items are in: adding the first one moves the index from −1 to 0, which
    // would otherwise count as a chosen ratio.
    connect(comboBoxRatio, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_ratioBoxChange(comboBoxRatio->itemText(index)); });
}

void CJNPlayerPanel::buildFullScreenBar()
{
    // A direct child of the panel outside any layout. It stays hidden until prepareFullScreen
    // shows it, and showFullScreenLayout places it.
    m_fsBar = new QWidget(this);
    m_fsBar->setObjectName(QStringLiteral("container_fs_btns"));
    m_fsBar->setFixedSize(520, 50);

    m_btnFsPlay = new QPushButton(m_fsBar);
    m_btnFsPlay->setObjectName(QStringLiteral("btn_transparent"));
    m_btnFsPlay->setMinimumSize(24, 24);
    m_btnFsPlay->setIconSize(QSize(20, 20));
    m_btnFsPlay->setIcon(QIcon(kIconPlayEnabled));

    m_btnNormal = new QPushButton(m_fsBar);
    m_btnNormal->setObjectName(QStringLiteral("btn_transparent"));
    m_btnNormal->setMinimumSize(24, 24);
    m_btnNormal->setIconSize(QSize(20, 20));
    m_btnNormal->setIcon(QIcon(QStringLiteral(":/res/images/monitor/btn_normal.png")));

    m_fsCurTimeLabel = timeLabel(m_fsBar, "label_text_color", Qt::AlignRight);
    m_fsDurationLabel = timeLabel(m_fsBar, nullptr, Qt::AlignLeft);
    auto* slash = new QLabel(QStringLiteral("/"), m_fsBar);
    slash->setFixedSize(5, 18);
    slash->setStyleSheet(QStringLiteral("color: #FFFFFF;"));

    m_slider = new CJNPrograssSlider(m_fsBar);
    m_slider->setValueDivisor(1000);
    // A drag of the handle seeks on every move; only its release is a play action.
    m_slider->installEventFilter(this);

    auto* bar = new QHBoxLayout(m_fsBar);
    bar->setContentsMargins(10, 5, 10, 5);
    bar->addWidget(m_btnFsPlay);
    bar->addSpacing(10);
    auto* times = new QHBoxLayout();
    times->setContentsMargins(0, 0, 0, 0);
    times->addWidget(m_fsCurTimeLabel);
    times->addWidget(slash);
    times->addWidget(m_fsDurationLabel);
    bar->addLayout(times);
    bar->addWidget(m_slider);
    bar->addSpacing(10);
    bar->addWidget(m_btnNormal);
    m_fsBar->hide();

    connect(m_btnFsPlay, &QPushButton::clicked, this, &CJNPlayerPanel::on_btnClicked);
    connect(m_slider, &CJNPrograssSlider::sliderValueChanged, this, &CJNPlayerPanel::on_prograssValueChanged);
    // Pressing the handle makes the panel ignore playback positions, so they do not pull the
    // handle from under the mouse.
    connect(m_slider, &CJNPrograssSlider::sliderPressed, this, &CJNPlayerPanel::on_pause);
}

void CJNPlayerPanel::buildGraphicsView()
{
    m_scene = new CJNGraphicsScene(this);
    m_scene->setLiveWindow(m_liveWindow);
    // As a child of the live window the view moves along with it; layoutLiveWindow only has to
    // match the size.
    m_view = new QGraphicsView(m_liveWindow);
    m_view->setAttribute(Qt::WA_DeleteOnClose);
    m_view->resize(m_liveWindow->size());
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setMouseTracking(true);
    m_view->setDragMode(QGraphicsView::NoDrag);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setCacheMode(QGraphicsView::CacheBackground);
    m_view->setOptimizationFlag(QGraphicsView::DontSavePainterState);
    m_view->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setStyleSheet(QStringLiteral("border:0px"));
    QPalette palette = m_view->palette();
    // The view lies over the picture and must not tint it: the view and its viewport (which fills
    // itself with its own role, Base) both paint a red of alpha 0, so the preview shows through
    // unchanged. Any alpha above 0 would lie twice over the picture (view and viewport) and turn
    // black into dark red.
    const QBrush clear(QColor(255, 0, 0, 0));
    // Qt picks the colour group by the window's state, so all three need the clear brush: with
    // only Active set, the view would cover the picture once the window loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, backgroundRole(), clear);
        palette.setBrush(group, m_view->viewport()->backgroundRole(), clear);
    }
    m_view->setPalette(palette);
    m_view->viewport()->setPalette(palette);
    m_view->setScene(m_scene);
    m_view->show();
    // Both scene signals are passed on unchanged. signalAddItem still carries a pointer to a local
    // record of the scene, so it must stay on direct connections as far as its final receiver.
    connect(m_scene, &CJNGraphicsScene::signalGraphisRectClick, this,
            &CJNPlayerPanel::signalGraphisRectClick);
    connect(m_scene, &CJNGraphicsScene::signalAddItem, this, &CJNPlayerPanel::signalAddItem);
}

// --- Time display ----------------------------------------------------------------------------------

void CJNPlayerPanel::showCurrentTime(int64_t t)
{
    // Updates both bars, whichever of them is visible. m_resumePosition is left alone on purpose
    // of use: onPreviewLineSeekChange shows one time and resumes at another.
    const QString text = timeText(t);
    m_curTimeLabel->setText(text);
    m_fsCurTimeLabel->setText(text);
    m_slider->setValue(t);
}

// Reads m_duration, so a caller has to set it first, as setCurrentTimeline and loadPreviewAsset
// do.
void CJNPlayerPanel::showTimes(int64_t t)
{
    m_resumePosition = t;
    const QString total = timeText(m_duration);
    m_durationLabel->setText(total);
    m_fsDurationLabel->setText(total);
    // 64-bit microseconds all the way into the slider: a 32-bit value wraps past 35 min 47 s.
    m_slider->setRange(0, m_duration);
    showCurrentTime(t);
}

// --- Playback ----------------------------------------------------------------------------------------

void CJNPlayerPanel::setPlayState(bool playing)
{
    // Records and shows the state without starting or stopping the engine. The paused icon depends
    // on whether btnPlay is enabled, so enabling has to come before this call.
    m_playing = playing;
    if (playing) {
        btnPlay->setIcon(QIcon(kIconPause));
        m_btnFsPlay->setIcon(QIcon(kIconPause));
    } else {
        btnPlay->setIcon(QIcon(btnPlay->isEnabled() ? kIconPlayEnabled : kIconPlayDisabled));
        m_btnFsPlay->setIcon(QIcon(kIconPlayEnabled));
    }
}

void CJNPlayerPanel::on_fullScreenClicked()
{
    emit signalFullscreenClicked();
}

void CJNPlayerPanel::setPlayEnabled(bool enabled)
{
    btnPlay->setEnabled(enabled);
    btnPlay->setIcon(QIcon(enabled ? kIconPlayEnabled : kIconPlayDisabled));
}

void CJNPlayerPanel::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

// Finds where play should begin: the next picture if the paused one is already on screen, else the
// resume position. At 25 pictures a second, position 100000 lies in picture 2 and the next one
// starts at 120000.
int64_t CJNPlayerPanel::playStart(int64_t end) const
{
    // Without a timeline the rate is 0/1, which the check below turns into the plain resume
    // position; it also keeps the divisions away from zero.
    const SNvRational fps = m_timeline ? m_timeline->getFps() : SNvRational{0, 1};
    if (!m_liveWindow || !m_liveWindow->DisplayedFrame() || fps.num <= 0 || fps.den <= 0 ||
        m_resumePosition < 0)
        return m_resumePosition;
    // The picture of a time is the last one that starts at or before it.
    auto pictureOf = [&](int64_t t) { return t * fps.num / (int64_t(1000000) * fps.den); };
    const int64_t picture = pictureOf(m_resumePosition);
    if (pictureOf(m_liveWindow->DisplayedStreamTime()) != picture)
        return m_resumePosition; // another picture is shown: play shows the paused one first
    const int64_t scaled = (picture + 1) * int64_t(1000000) * fps.den;
    // Rounded up, because a time rounded down would still belong to the picture before. At
    // 30000/1001 picture 1 starts at 33366.67: 33367 is inside it, while 33366 maps back to
    // picture 0.
    const int64_t next = (scaled + fps.num - 1) / fps.num;
    // On the last picture the next start would reach the end and leave nothing to play, so the
    // resume position is used.
    return next < end ? next : m_resumePosition;
}

// Toggles between play and stop for both play buttons, and for the release of the slider. It also
// ends the hold set by on_pause, so playback positions count again. With no duration it does
// nothing.
void CJNPlayerPanel::on_btnClicked()
{
    if (m_duration <= 0)
        return;
    const bool was = m_playing;
    m_sliderHeld = false;
    m_playing = !was;
    if (was) {
        m_engineManager->stop();
        // The last position notice may be a picture behind the one the engine stopped on: the
        // paused time is the engine's, so labels and picture agree.
        if (m_timeline) {
            const int64_t at = m_engineManager->getTimelineCurrentPosition(m_timeline);
            if (at >= 0 && at < m_duration) {
                m_resumePosition = at;
                showCurrentTime(at);
            }
        }
    } else {
        if (!m_timeline) {
            m_playing = false;
            return;
        }
        int64_t end = m_duration;
        // Preview mode plays one fixed span. With a preview start of 10000000 the end is 13000000,
        // and a resume position of 14000000 or 9000000 goes back to 10000000.
        if (m_timeline->isPreviewMode()) {
            const int64_t s = m_timeline->getPreviewStart();
            if (m_resumePosition >= s + kPreviewSpan || m_resumePosition < s)
                m_resumePosition = s;
            end = s + kPreviewSpan;
        }
        // The preview shows the paused picture already: play starts with the next one, at once, and
        // the clock with it, instead of drawing the paused picture again after a lead.
        const int64_t start = playStart(end);
        // If the engine refuses, only m_playing has to be taken back: the icons have not been
        // touched yet.
        if (!m_engineManager->playbackTimeline(m_timeline, start, end, 0, true,
                                               NV_STREAMING_CONTEXT_PLAYBACK_FLAG_START_WITH_FIRST_PICTURE)) {
            m_playing = false;
            return;
        }
    }
    setPlayState(m_playing);
    if (!m_playing) {
        frameSelectedBlock();
    } else {
        // The timer has the panel as its context, so it does not fire once the panel is destroyed.
        QTimer::singleShot(kFrameRemoveDelayMs, this, [this] { removeFrame(); });
        emit hidePreviewLineAndSeekOldTime();
    }
}

// Does not pause anything: it marks the slider as held, and onPlaybackPosition drops its notices
// until on_btnClicked clears the mark.
void CJNPlayerPanel::on_pause()
{
    m_sliderHeld = true;
}

// Called for each change of the slider's value. The position is stored first, so if the release
// then starts playback, it starts from where the handle was let go.
void CJNPlayerPanel::on_prograssValueChanged(int64_t t)
{
    m_resumePosition = t;
    if (m_timeline)
        m_engineManager->seekTimeline(m_timeline, t, 0, 0);
    // Each move of a dragged handle only seeks; the release is the one play action.
    if (!m_sliderReleasing)
        return;
    // Cleared before the click, so a further value change is a plain seek again and cannot toggle
    // playback twice.
    m_sliderReleasing = false;
    btnPlay->click();
    // A disabled play button ignores the click; the held slider still lets go.
    if (!btnPlay->isEnabled())
        on_btnClicked();
}

void CJNPlayerPanel::onPlaybackPosition(int64_t t)
{
    if (m_sliderHeld || !m_timeline)
        return;
    if (t >= m_duration && !m_timeline->isPreviewMode()) {
        m_engineManager->stop();
        onPlaybackEnd();
    }
    if (!m_playing)
        setPlayState(true);
    m_resumePosition = t;
    if (t == 0)
        qDebug() << "start ...";
    showCurrentTime(t);
}

void CJNPlayerPanel::onPlaybackStopped()
{
    setPlayState(false);
    frameSelectedBlock();
}

// The display stays at the end while the resume position goes back to the start: after a 10 second
// timeline the labels read "00:00:10" and the next play begins at 0, or at the preview start in
// preview mode.
void CJNPlayerPanel::onPlaybackEnd()
{
    setPlayState(false);
    m_resumePosition = (m_timeline && m_timeline->isPreviewMode()) ? m_timeline->getPreviewStart() : 0;
    const QString total = timeText(m_duration);
    m_curTimeLabel->setText(total);
    m_fsCurTimeLabel->setText(total);
    m_slider->setValue(m_duration);
}

void CJNPlayerPanel::onTimelineSeekChange(int64_t t)
{
    if (t >= m_duration) {
        m_engineManager->stop();
        onPlaybackEnd();
    }
    // Negative positions count as 0; playStart would hand a negative resume position straight on
    // to the engine.
    t = std::max<int64_t>(t, 0);
    m_resumePosition = t;
    showCurrentTime(t);
}

// Shows the time under the preview line but resumes there only if it lies inside the timeline.
// With a duration of 5000000, t 6000000 and needle 2000000, the label reads "00:00:06" and play
// resumes at 2000000.
void CJNPlayerPanel::onPreviewLineSeekChange(int64_t t, int64_t needle)
{
    m_resumePosition = t < m_duration ? t : needle;
    showCurrentTime(t);
}

// Orange tells that the label shows the preview line's time, white that it shows the play
// position. The full-screen label keeps its colour.
void CJNPlayerPanel::onPreviewLineVisibleChanged(bool visible)
{
    m_curTimeLabel->setStyleSheet(visible ? QStringLiteral("QLabel{color: rgb(255,128,0);}")
                                          : QStringLiteral("QLabel{color: white;}"));
}

// A null timeline changes nothing and the former one stays. The live window is connected before
// the seek, so that the picture the seek asks for has a place to appear.
void CJNPlayerPanel::setCurrentTimeline(CJNTimeline* timeline, int64_t t)
{
    if (!timeline)
        return;
    m_titleLabel->setText(tr("Player"));
    m_timeline = timeline;
    m_duration = timeline->getDuration();
    showTimes(t);
    m_engineManager->connectTimelineWithLiveWindow(timeline, m_liveWindow);
    m_engineManager->seekTimeline(timeline, t, 0, 0);
}

CJNTimeline* CJNPlayerPanel::timeline() const
{
    return m_timeline.data();
}

void CJNPlayerPanel::loadPreviewAsset(const SJNAssetItemInfo& info)
{
    CJNTimeline* timeline = m_engineManager->createPreviewTimeline(info);
    // Stored before the null check: after a failure the panel has no timeline, and play, seek and
    // ratio changes stop at their own checks.
    m_timeline = timeline;
    if (!timeline) {
        qDebug() << "loadPreviewAsset timeline is null!";
        return;
    }
    if (!m_engineManager->connectTimelineWithLiveWindow(timeline, m_liveWindow)) {
        qDebug() << "loadPreviewAsset connect timeline failed!";
        return;
    }
    // The click at the end toggles, so the state must be "stopped" beforehand or it would stop
    // instead of start.
    m_playing = false;
    QString kind;
    switch (int(info.type)) {
    case 2:
        kind = tr("Video");
        break;
    case 3:
        kind = tr("Audio");
        break;
    case 4:
        kind = tr("Image");
        break;
    default:
        break;
    }
    m_titleLabel->setText(tr("Previewing") + ": " + kind);
    // The length comes from the asset record, not from the new timeline. If it is 0, on_btnClicked
    // returns and nothing plays.
    m_duration = info.duration;
    showTimes(0);
    // QPushButton::click does nothing on a disabled button, so the asset starts by itself only
    // while play is enabled.
    btnPlay->click();
}

void CJNPlayerPanel::detachLiveWindow()
{
    m_liveWindow->ReleaseRenderTarget();
    m_engineManager->disconnectLiveWindow(m_liveWindow);
}

// --- Aspect ratio and layout ------------------------------------------------------------------------

int CJNPlayerPanel::currentRatioCode() const
{
    // An item without usable data counts as 0, the original ratio.
    bool ok = false;
    const int code = comboBoxRatio->currentData().toInt(&ok);
    return ok ? code : 0;
}

// Fits the live window into the free area at the given ratio and centres it. In an 838 × 546 panel
// the area is 838 × 456; for 16:9 the full width would need 471 in height, so the height is kept,
// the width becomes 456 × 16 / 9 = 810 and x becomes 14. Code 0 takes the whole area and leaves
// the fit to the aspect-preserving fill mode set in the constructor.
void CJNPlayerPanel::layoutLiveWindow(int code)
{
    // The full-screen panel has no title or control bar: its preview takes the whole window.
    const int W = width();
    const int H = height() - (m_fullScreenLayout ? 0 : kBarsHeight);
    int w = W;
    int h = H;
    switch (code) {
    case 1:
        h = W * 9 / 16;
        w = W;
        if (H < h) {
            h = H;
            w = H * 16 / 9;
        }
        break;
    case 2:
        if (H < W * 3 / 4) {
            h = H;
            w = H * 4 / 3;
        } else {
            h = W * 3 / 4;
            w = W;
        }
        break;
    case 3:
        h = w = std::min(W, H);
        break;
    case 4:
        if (W < H * 3 / 4) {
            h = W * 4 / 3;
            w = W;
        } else {
            h = H;
            w = H * 3 / 4;
        }
        break;
    case 5:
        if (W < H * 9 / 16) {
            h = W * 16 / 9;
            w = W;
        } else {
            h = H;
            w = H * 9 / 16;
        }
        break;
    default:
        break;
    }
    // A panel lower than its bars gives a negative area height, which must not reach resize.
    w = std::max(w, 0);
    h = std::max(h, 0);
    m_liveWindow->resize(w, h);
    m_liveWindow->move((W - w) / 2, (H - h) / 2);
    if (m_view) {
        m_view->resize(m_liveWindow->size());
        m_view->move(0, 0);
        // The scene rectangle starts at 0, 0 and has the view's pixel size. Frames are placed with
        // the live window's view coordinates, so a different origin or scale here would shift them
        // off the picture.
        m_scene->setSceneRect(m_view->x(), m_view->y(), m_view->width(), m_view->height());
    }
}

// The fixed canvases have a shorter side of 720. An unknown code gives 0 × 0, which
// on_ratioBoxChange refuses like the −1 × −1 of a missing first clip.
QSize CJNPlayerPanel::ratioCanvasSize(int code)
{
    switch (code) {
    case 0:
        return firstClipCanvasSize();
    case 1:
        return QSize(1280, 720);
    case 2:
        return QSize(960, 720);
    case 3:
        return QSize(720, 720);
    case 4:
        return QSize(720, 960);
    case 5:
        return QSize(720, 1280);
    default:
        return QSize(0, 0);
    }
}

// Derives the canvas for the original ratio from the first clip on track 1, the lowest track above
// the background.
QSize CJNPlayerPanel::firstClipCanvasSize()
{
    const QSize invalid(-1, -1);
    if (!m_timeline || m_timeline->videoTrackCount() < 2)
        return invalid;
    CJNVideoTrack* track = m_timeline->getVideoTrackByIndex(1);
    CJNClip* clip = track ? track->getClipByIndex(0) : nullptr;
    if (!clip)
        return invalid;
    CNvStreamingContext* context = m_engineManager->streamingContext();
    SNvAVFileInfo info{};
    if (!context || !context->GetAVFileInfo(clip->getPath(), &info, 0, nullptr)) {
        qDebug().noquote() << "file is not supported: " + clip->getPath();
        return invalid;
    }
    if (info.mediaKind != NV_MEDIA_KIND_VIDEO && info.mediaKind != NV_MEDIA_KIND_IMAGE) {
        qDebug().noquote() << "file type is not supported: " + QString::number(info.mediaKind);
        return invalid;
    }
    int w = info.videoStream.width;
    int h = info.videoStream.height;
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(w, h);
    if (w <= 0 || h <= 0)
        return invalid;
    // Larger media is reduced to a shorter side of 720: 2000 × 1000 becomes 1440 × 720. The
    // product is taken in 64 bits, since two large sides can overflow an int.
    if (int64_t(w) * h > 921600) {
        const float a = float(w) / float(h);
        if (a >= 1) {
            w = int(a * 720);
            h = 720;
        } else {
            w = 720;
            h = int(720 / a);
        }
    }
    // Rounds the width up to a multiple of 4 and the height up to an even number: 1001 × 501
    // becomes 1004 × 502.
    return QSize((w + 3) / 4 * 4, (h + 1) / 2 * 2);
}

// Applies a newly chosen ratio in a fixed order: change the timeline's size, draw the current
// position again, then lay out the widget. The text is used only for the check and the log; the
// choice comes from the item's data.
void CJNPlayerPanel::on_ratioBoxChange(const QString& text)
{
    if (!m_timeline || text.isEmpty())
        return;
    qDebug().noquote() << "select text:" + text;
    const int code = currentRatioCode();
    const int index = comboBoxRatio->currentIndex();
    if (index != 0) {
        comboBoxRatio->setItemIcon(index, QIcon());
        comboBoxRatio->setCurrentIndex(index);
    }
    const QSize size = ratioCanvasSize(code);
    // A size the engine cannot take (no usable first clip gives −1 × −1) changes nothing and records
    // nothing; the box goes back to the ratio the timeline has.
    if (size.width() <= 0 || size.height() <= 0 ||
        !m_timeline->changeVideoSize(size.width(), size.height(), 1)) {
        qDebug() << "timeline ratio not changed:" << size;
        syncRatioBox();
        return;
    }
    qDebug().noquote() << QString("timeline w/h:[%1-%2]")
                              .arg(m_timeline->getVideoResolution().width)
                              .arg(m_timeline->getVideoResolution().height);
    // Seeking to the same position makes the engine deliver a picture in the new size.
    m_engineManager->seekTimeline(m_timeline, m_resumePosition, 0, 0);
    layoutLiveWindow(code);
    CJNEngineManager* manager = m_engineManager;
    QTimer::singleShot(kFrameFollowDelayMs, this,
                       [manager] { manager->saveCurrentOperation(QStringLiteral("timelime ratio change")); });
    QTimer::singleShot(kFrameFollowDelayMs, this, [this] { updateFrameGeometry(); });
}

// Reads the ratio back from the timeline's size, so the box shows what the timeline has and not
// what was picked. A 1080 × 1920 timeline gives 0.5625 and code 5. An original ratio that happens
// to be 16:9 is shown as 16:9, and sizes that match nothing within 0.01 as original.
void CJNPlayerPanel::syncRatioBox()
{
    if (!m_timeline)
        return;
    const SNvVideoResolution& size = m_timeline->getVideoResolution();
    if (size.height <= 0)
        return;
    const float a = float(double(size.width) / double(size.height));
    int code = 0;
    if (std::abs(a - 1.7777777777777777) < 0.01)
        code = 1;
    else if (std::abs(a - 1.3333333333333333) < 0.01)
        code = 2;
    else if (std::abs(a - 1.0) < 0.01)
        code = 3;
    else if (std::abs(a - 0.75) < 0.01)
        code = 4;
    else if (std::abs(a - 0.5625) < 0.01)
        code = 5;
    // Blocked because this only reports the present ratio: the index change would otherwise run
    // on_ratioBoxChange, resize the timeline and save an operation. That is also why the layout is
    // called directly below.
    const QSignalBlocker blocker(comboBoxRatio);
    const int index = comboBoxRatio->findData(code);
    if (index >= 0)
        static_cast<QComboBox*>(comboBoxRatio)->setCurrentIndex(index);
    layoutLiveWindow(code);
}

// Acts like a choice by the user, since the index change runs on_ratioBoxChange. The text has to
// match an entry exactly, including the leading spaces some of them have.
void CJNPlayerPanel::onChoseComboBoxItem(const QString& text)
{
    comboBoxRatio->setCurrentText(text);
}

// --- Tracks, blocks and the frame -------------------------------------------------------------------

void CJNPlayerPanel::setSelectedBlockSource(IJNSelectedBlockSource* source)
{
    // Panel and scene must read the same source: the panel frames the selected block, and the
    // scene compares a clicked block with it to decide between dragging and selecting.
    m_selection = source;
    m_scene->setSelectedBlockSource(source);
}

bool CJNPlayerPanel::selectedBlock(SJNSelectedBlock* block) const
{
    IJNSelectedBlockSource* source = m_selection ? m_selection : CJNEditorBlockSelection::shared();
    return source->selectedBlock(block);
}

void CJNPlayerPanel::onTimelineTrackRefresh(CJNTimeline* timeline, CJNClipWidget*)
{
    if (!m_timeline && timeline)
        m_timeline = timeline;
    syncRatioBox();
    // Removed first because frameSelectedBlock keeps a frame whose object is unchanged, even if
    // the refresh has altered its place or size.
    removeFrame();
    frameSelectedBlock();
}

void CJNPlayerPanel::onClipClickedbyTimeline(CJNClipWidget*)
{
    frameSelectedBlock();
}

void CJNPlayerPanel::onAddClipToTimeLineFinish(CJNClipWidget*)
{
    // The wait is followed by a fresh look at the selection, so the frame suits whatever is
    // selected when the timer fires.
    QTimer::singleShot(kFrameFollowDelayMs, this, [this] {
        removeFrame();
        frameSelectedBlock();
    });
}

// The frame is away while the needle is held and is rebuilt on release for the position reached.
void CJNPlayerPanel::onNeedleMouseisPressedbyTimeline(bool pressed)
{
    removeFrame();
    if (!pressed)
        frameSelectedBlock();
}

SJNFramedObject CJNPlayerPanel::findFramedObject(CJNTimeline* timeline, int trackIndex, int clipIndex,
                                                 int64_t position)
{
    return JNFindFramedObject(timeline, trackIndex, clipIndex, position);
}

QRectF CJNPlayerPanel::frameRectFromVertices(const QVector<QPointF>& vertices)
{
    return JNFrameRectFromVertices(m_liveWindow, vertices);
}

QVector<QPointF> CJNPlayerPanel::clipFrameVertices(CJNVideoClip* clip, CJNTimeline* timeline)
{
    return JNClipFrameVertices(clip, timeline);
}

QSize CJNPlayerPanel::fittedMediaSize(CJNTimeline* timeline, const QString& mediaPath)
{
    return JNFittedMediaSize(timeline, mediaPath);
}

void CJNPlayerPanel::removeFrame()
{
    if (!m_frame)
        return;
    CJNGraphicsRectItem* frame = m_frame;
    // Cleared before the item leaves the scene, so code reached through the removal finds no frame
    // instead of one about to be deleted. removeItem hands ownership back, hence the delete.
    m_frame = nullptr;
    if (frame->scene())
        frame->scene()->removeItem(frame);
    delete frame;
}

// Builds the frame completely before the old one goes: an invalid geometry returns early, the
// unique_ptr frees the half-made item and the former frame stays.
CJNGraphicsRectItem* CJNPlayerPanel::createFrame(QObject* object, const SJNFrameKey& key)
{
    if (!m_scene || !object)
        return nullptr;
    const SJNFrameGeometry g = JNComputeFrameGeometry(m_liveWindow, m_timeline, object, key.type);
    if (!g.valid)
        return nullptr;
    auto frame = std::make_unique<CJNGraphicsRectItem>(object, key, QSize(int(g.width), int(g.height)));
    // Whole pixels, as in hitPolygon, so the drawn frame and the clickable area have the same
    // centre.
    frame->setPos(int(g.centre.x()), int(g.centre.y()));
    frame->setRotation(g.rotation);
    if (!frame->setFrameGeometry(float(g.centre.x()), float(g.centre.y()), float(g.width), float(g.height),
                                 g.scale))
        return nullptr;
    // Needs the position and rotation set above, because the outlines are converted into the
    // item's own coordinates.
    if (key.type == RECT_COMPOUND_CAPTION)
        updateTextItemOutlines(frame.get());
    connect(frame.get(), &CJNGraphicsRectItem::signalRectRotateChange, this,
            &CJNPlayerPanel::onGraphisRectRotateChange);
    connect(frame.get(), &CJNGraphicsRectItem::signalRectTranslationChange, this,
            &CJNPlayerPanel::onGraphisRectTranslationChange);
    connect(frame.get(), &CJNGraphicsRectItem::signalRectScaleChange, this,
            &CJNPlayerPanel::onGraphisRectScaleChange);
    connect(frame.get(), &CJNGraphicsRectItem::signalTextRectClicked, this,
            &CJNPlayerPanel::signalCompoundCaptionTextRectClicked);
    connect(frame.get(), &CJNGraphicsRectItem::signalSaveCurrentOperator, this,
            &CJNPlayerPanel::onSaveCurrentOperator);
    removeFrame();
    // From addItem on the scene owns the item and m_frame is a plain pointer to it; removeFrame is
    // the way to get rid of it.
    m_frame = frame.release();
    m_frame->setSelected(true);
    m_scene->addItem(m_frame);
    // The scene looks for the frame among its selected items when the mouse is pressed, so an
    // unselected frame would lose that priority.
    m_frame->setSelected(true);
    return m_frame;
}

// Brings the frame in line with the selection and the current time. It can be called at any
// moment: it removes a frame that no longer applies, keeps one that still fits and builds a
// missing one.
void CJNPlayerPanel::frameSelectedBlock()
{
    SJNSelectedBlock block;
    const bool has = selectedBlock(&block);
    if (!has || block.trackType == 1 || block.trackType == 3 ||
        (block.trackType == 2 && (block.clipType == 6 || block.clipType == 7 || block.clipType == 8))) {
        removeFrame();
        return;
    }
    if (!m_timeline)
        return;
    const int64_t position = m_engineManager->getTimelineCurrentPosition(m_timeline);
    const SJNFramedObject found =
        findFramedObject(m_timeline, block.videoTrackIndex, block.indexInTrack, position);
    if (!found.object) {
        removeFrame();
        return;
    }
    if (found.type < RECT_CAPTION || found.type > RECT_COMPOUND_CAPTION)
        return;
    if (m_frame) {
        // The same object keeps its item, so a running drag is not cut off. Its geometry is not
        // refreshed here; that is the work of updateFrameGeometry.
        if (m_frame->object() == found.object) {
            if (m_fullScreen)
                removeFrame();
            return;
        }
        removeFrame();
    }
    // Captions, stickers and compound captions give a duration, clips an out-point; both become a
    // span from in up to but not including end.
    int64_t in = 0;
    int64_t end = 0;
    if (auto* caption = qobject_cast<CJNTrackCaption*>(found.object)) {
        in = caption->getInPoint();
        end = in + caption->getDuration();
    } else if (auto* sticker = qobject_cast<CJNTrackSticker*>(found.object)) {
        in = sticker->getInPoint();
        end = in + sticker->getDuration();
    } else if (auto* clip = qobject_cast<CJNVideoClip*>(found.object)) {
        in = clip->getInPoint();
        end = clip->getOutPoint();
    } else if (auto* compound = qobject_cast<CJNTrackCompoundCaption*>(found.object)) {
        in = compound->getInPoint();
        end = in + compound->getDuration();
    }
    // Needed as well as the lookup above: at position 0 JNFindFramedObject looks just after the
    // block's start, so a block starting at 5000000 is found although it is not showing yet.
    if (m_resumePosition >= in && m_resumePosition < end)
        createFrame(found.object, {found.type, block.videoTrackIndex, block.indexInTrack});
}

// Moves and resizes the existing item after a change of the view, the canvas or the object. It
// does not create a frame when there is none.
void CJNPlayerPanel::updateFrameGeometry()
{
    if (!m_frame)
        return;
    QObject* object = m_frame->object();
    const RECTTYPE type = m_frame->frameKey().type;
    // The object must still exist and be of the class its key names; otherwise the frame is left
    // as it is.
    const bool expected =
        object && ((type == RECT_CAPTION && qobject_cast<CJNTrackCaption*>(object)) ||
                   (type == RECT_STICKER && qobject_cast<CJNTrackSticker*>(object)) ||
                   (type == RECT_CLIP && qobject_cast<CJNVideoClip*>(object)) ||
                   (type == RECT_COMPOUND_CAPTION && qobject_cast<CJNTrackCompoundCaption*>(object)));
    if (!expected)
        return;
    const SJNFrameGeometry g = JNComputeFrameGeometry(m_liveWindow, m_timeline, object, type, true);
    // An object that can no longer be framed (no corners, no scale) loses its frame.
    if (!g.valid || !m_frame->setFrameGeometry(float(g.centre.x()), float(g.centre.y()), float(g.width),
                                               float(g.height), g.scale)) {
        removeFrame();
        return;
    }
    // Only clips get their angle here. For the other kinds the edit panel slots turn the frame
    // themselves.
    if (type == RECT_CLIP)
        m_frame->setRotation(g.rotation);
    if (type == RECT_COMPOUND_CAPTION)
        updateTextItemOutlines(m_frame);
}

// Takes the corners of each text of a compound caption from canvas to view and then into the
// frame's own coordinates, keyed by the text's index. Being relative to the frame, the outlines
// have to be computed again after its geometry changes.
void CJNPlayerPanel::updateTextItemOutlines(CJNGraphicsRectItem* frame)
{
    if (!frame)
        return;
    auto* caption = qobject_cast<CJNTrackCompoundCaption*>(frame->object());
    if (!caption)
        return;
    QMap<int, QVector<QPointF>> outlines;
    for (int32_t i = 0; i < caption->getCaptionItemCount(); ++i) {
        QVector<QPointF> vertices;
        caption->getItemBoundingVertices(i, 0, nullptr, vertices);
        QVector<QPointF> outline;
        for (const QPointF& v : vertices)
            outline.append(frame->mapFromScene(m_liveWindow->MapCanvasToView(v)));
        outlines.insert(i, outline);
    }
    frame->setTextItemOutlines(outlines);
}

// --- The frame's signals and the edit panels' changes -----------------------------------------------

void CJNPlayerPanel::onGraphisRectRotateChange(int angle, RECTTYPE type)
{
    emit signalGraphisRectRotateChange(angle, type);
}

// Works only as a slot, since the frame is taken from sender(). Both points are converted before
// subtracting, which removes the canvas origin: if they map to (0, 0) and (20, 0), the offset sent
// is (20, 0), whatever the distance in view pixels.
void CJNPlayerPanel::onGraphisRectTranslationChange(QPointF scenePos, RECTTYPE type)
{
    auto* frame = qobject_cast<CJNGraphicsRectItem*>(sender());
    if (!frame)
        return;
    // The frame updates its last position after this signal: it still holds the previous one.
    const QPointF before = m_liveWindow->MapViewToCanvas(frame->lastScenePos());
    const QPointF after = m_liveWindow->MapViewToCanvas(scenePos);
    emit signalGraphisRectTranslationChange(
        CNvPointF(float(after.x() - before.x()), float(after.y() - before.y())), type);
}

void CJNPlayerPanel::onGraphisRectScaleChange(float sx, float sy, RECTTYPE type)
{
    if (type == RECT_COMPOUND_CAPTION)
        updateTextItemOutlines(m_frame);
    emit signalGraphisRectScaleChange(sx, sy, type);
}

// The label is the same for each kind of frame, stickers and clips included.
void CJNPlayerPanel::onSaveCurrentOperator()
{
    m_engineManager->saveCurrentOperation(QStringLiteral("caption change"));
}

// The object passed in is only tested for null and not compared with the framed one, so callers
// must report changes of the framed caption.
void CJNPlayerPanel::onCaptionBoundChangebyEditPanel(CJNTrackCaption* caption, EDITOPERATION op)
{
    if (!caption || !m_frame)
        return;
    switch (op) {
    case EDIT_CAPTION_ROTATION:
        // Set directly, because updateFrameGeometry does not turn captions. An angle of 12.7 gives
        // −12, as JNComputeFrameGeometry does when the frame is built.
        m_frame->setRotation(-int(std::trunc(caption->getRotation())));
        break;
    case EDIT_CAPTION_POSITION:
    case EDIT_CAPTION_SCALE:
    case EDIT_CAPTION_STYLE:
    case EDIT_CAPTION_ALIGNMENT:
    case EDIT_CAPTION_TEXT:
    case EDIT_CAPTION_FONT:
    case EDIT_CAPTION_SPACING:
        updateFrameGeometry();
        break;
    default:
        break;
    }
}

void CJNPlayerPanel::onStickerBoundChangebyEditPanel(CJNTrackSticker* sticker, EDITOPERATION op)
{
    if (!sticker || !m_frame)
        return;
    if (op == EDIT_STICKER_ROTATION)
        m_frame->setRotation(-int(std::trunc(sticker->getRotation())));
    else if (op == EDIT_STICKER_POSITION || op == EDIT_STICKER_SCALE)
        updateFrameGeometry();
}

void CJNPlayerPanel::onClipBoundChangebyEditPanel(CJNVideoClip* clip, EDITOPERATION op)
{
    if (!clip || !m_frame)
        return;
    if (op == EDIT_CLIP_ROTATION) {
        // The angle is a parameter of the positioner, so that has to be switched on before it is
        // asked for.
        clip->setPositionerEnabled(true);
        if (CJNVideoClipFilter* positioner = clip->getPositioner())
            m_frame->setRotation(-int(std::trunc(positioner->getFloatParam("Rotation"))));
    } else if (op == EDIT_CLIP_SCALE || op == EDIT_CLIP_POSITION) {
        updateFrameGeometry();
    }
}

void CJNPlayerPanel::onCompoundCaptionBoundChangebyEditPanel(CJNTrackCompoundCaption* caption,
                                                             EDITOPERATION op)
{
    if (!caption || !m_frame)
        return;
    switch (op) {
    case EDIT_COMPOUND_ROTATION:
        m_frame->setRotation(-int(std::trunc(caption->getRotation())));
        break;
    case EDIT_COMPOUND_SCALE:
    case EDIT_COMPOUND_POSITION:
    case EDIT_COMPOUND_TEXT:
    case EDIT_COMPOUND_FONT:
        updateFrameGeometry();
        break;
    default:
        break;
    }
    update();
}

// --- Full screen ------------------------------------------------------------------------------------

void CJNPlayerPanel::setFullScreenFlag(bool fullScreen)
{
    // Only affects frameSelectedBlock, which then removes an existing frame instead of keeping it.
    // The layout follows m_fullScreenLayout, set by prepareFullScreen.
    m_fullScreen = fullScreen;
}

void CJNPlayerPanel::prepareFullScreen()
{
    // Set first, so that later layouts give the picture the full height.
    m_fullScreenLayout = true;
    // Changing the window flags hides a widget in Qt, so showFullScreenLayout has to follow to
    // bring the panel back on screen.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_titleBar->hide();
    m_controlBar->hide();
    m_fsBar->show();
    m_playerLayout->setContentsMargins(0, 0, 0, 0);
}

void CJNPlayerPanel::showFullScreenLayout()
{
    showFullScreen();
    // Full screen is the window manager's to grant; without one (or before it answers) the window
    // keeps its size, so it is sized to its screen here.
    if (QScreen* shown = screen()) {
        if (geometry() != shown->geometry())
            setGeometry(shown->geometry());
    }
    const QRect area = geometry();
    m_liveWindow->resize(area.width(), area.height());
    // Centred, 50 pixels above the lower edge: on a 1920 × 1080 screen the 520 × 50 bar goes to
    // (700, 980). It is raised because it overlaps the picture.
    m_fsBar->move((area.width() - m_fsBar->width()) / 2, area.height() - m_fsBar->height() - 50);
    m_fsBar->raise();
    QTimer::singleShot(kFrameRemoveDelayMs, this, [this] { removeFrame(); });
}

// --- Events -----------------------------------------------------------------------------------------

bool CJNPlayerPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A filter runs before the slider handles the event, so a value change sent during the release
    // already finds the flag set. A press clears a flag left over from a release that changed no
    // value. The event itself is passed on in both cases.
    if (watched == m_slider) {
        if (event->type() == QEvent::MouseButtonRelease)
            m_sliderReleasing = true;
        else if (event->type() == QEvent::MouseButtonPress)
            m_sliderReleasing = false;
    }
    return CJNBasePanel::eventFilter(watched, event);
}

// Escape only asks for the normal view; the receiver of the signal has to switch. Other keys end
// here too, as the base class is not called and the event stays accepted.
void CJNPlayerPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        emit signalPlayNormal();
}

void CJNPlayerPanel::resizeEvent(QResizeEvent* event)
{
    CJNBasePanel::resizeEvent(event);
    // The live window gets its new size first, since the frame is mapped through it.
    layoutLiveWindow(currentRatioCode());
    updateFrameGeometry();
}

void CJNPlayerPanel::dragEnterEvent(QDragEnterEvent* event)
{
    event->setDropAction(Qt::MoveAction);
    event->setAccepted(JNHasTimelineDragPayload(event->mimeData()));
}

void CJNPlayerPanel::dragMoveEvent(QDragMoveEvent* event)
{
    // No second look at the payload: Qt sends moves only after dragEnterEvent has accepted the
    // drag.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void CJNPlayerPanel::dropEvent(QDropEvent* event)
{
    // The payload names a live drag of this process; a foreign or finished drag is refused.
    SJNAssetItemInfo record;
    if (!JNDecodeTimelineDragPayload(event->mimeData(), event->source(), &record)) {
        event->ignore();
        return;
    }
    // Serves drops that land on the panel beside the picture; those on the picture go to
    // CJNGraphicsScene::dropEvent, which ends in the same signal. The record is a local here as
    // well.
    event->acceptProposedAction();
    emit signalAddItem(&record);
}

// The panel draws nothing of its own; its child widgets paint themselves.
void CJNPlayerPanel::paintEvent(QPaintEvent*) {}

// Refuses each request to close, so closing the window from outside, for example while it fills
// the screen, does not take the panel away.
void CJNPlayerPanel::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
