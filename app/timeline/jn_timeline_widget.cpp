/*
 * Builds the timeline editor's frame (tool bar, ruler, track rows, scroll bar) and keeps one
 * scale, one scroll offset and one needle frame in step across them. A zoom runs through the
 * slider's valueChanged: it picks a tick unit, which sets the shared model's scale, and the scroll
 * range, needle, rows and ruler follow. Needle moves end in seekTo, which snaps to a frame, seeks
 * the engine and announces the time; hover and trim previews seek the engine but leave the needle
 * alone. Caption recognition gathers the clips, waits in a dialog and adds a caption track when
 * results arrive.
 */
#include "app/timeline/jn_timeline_widget.h"

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_crop_command.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget_grid.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_timeline_widget_resources.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/web/jn_voice_identify_helper.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_waiting_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpacerItem>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The editable length never exceeds this many pixels at scale 1 (about 9000 years of timeline), so
// every conversion of it to µs and every product with a scale stays inside 64 bits.
constexpr int64_t kMaxRulerLength = int64_t(1) << 50;
// The x of time 0 in the frame while nothing is scrolled. The scroll offset is subtracted from it,
// so a scroll of 200 puts time 0 at -60, left of the view.
constexpr int kFrameMarginLeft = 140;

CJNTimelineWidgetManager* model()
{
    return CJNTimelineWidgetManager::instance();
}

// A double to int for widget ranges: NaN gives 0, the rest is clamped to the int range.
int clampToInt(double v)
{
    if (!std::isfinite(v))
        return v > 0 ? INT_MAX : (v < 0 ? INT_MIN : 0);
    // Casting a double outside the int range is undefined in C++, so both ends are cut off before
    // the cast below.
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

// The pixel length of a duration in µs at scale 1 (3.5 pixels per ms), or -1 when it gives none.
int64_t rulerLengthOfDuration(int64_t durationUs)
{
    // A 10-second draft of 10,000,000 µs gives 10,000 ms times 3.5, a length of 35,000.
    const double length = JNUsToMsExact(double(durationUs) * 3.5);
    // Zero, negative and tiny durations end here: 285 µs would be 0.9975 pixels, 286 µs is the
    // first to reach one.
    if (!(length >= 1.0))
        return -1;
    return length >= double(kMaxRulerLength) ? kMaxRulerLength : int64_t(length);
}

// A flat toolbar button without text; its picture is the resource named after it.
QPushButton* makeToolButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    // The name does two jobs: it picks the picture below, and connectSlotsByName uses it to bind
    // the button to its on_<name>_clicked slot. Renaming a button breaks both.
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon(QStringLiteral(":/res/images/timeline/%1.png").arg(QLatin1String(name))));
    button->setFlat(true);
    button->setMinimumWidth(32);
    button->setMaximumSize(32, 32);
    return button;
}

QFrame* makeSeparator(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMaximumHeight(15);
    line->setStyleSheet(QStringLiteral("color: #363636"));
    return line;
}

} // namespace

// Ordered from the largest unit to the smallest, because chooseTickUnit takes the first one that
// fits. The leading 0 is no unit and is skipped there.
const QVector<int>& CJNTimeLineWidget::unitFramesList()
{
    static const QVector<int> units{0,   216000, 108000, 54000, 36000, 18000, 9000, 3600, 1800, 900,
                                    600, 300,    150,    60,    30,    15,    10,   5,    2};
    return units;
}

// The order of the steps matters: the form comes first because the rest uses its widgets, and the
// binding by name comes last, when the named objects exist. Index and check changes made while the
// form is set up therefore do not reach the on_ slots.
CJNTimeLineWidget::CJNTimeLineWidget(QWidget* parent, IJNTimelineWidgetHost* mainWindow)
    : QFrame(parent), m_tickUnits(unitFramesList()), m_mainWindow(mainWindow)
{
    ensureTimelineFrameResources();
    buildForm();
    setObjectName(QStringLiteral("CJNTimeLineWidget"));
    setMinimumHeight(456);

    m_btnUndo->setToolTip(tr("Undo (Ctrl+Z)"));
    m_btnRedo->setToolTip(tr("Redo (Ctrl+Y)"));
    m_btnSplite->setToolTip(tr("Split (B)"));
    m_btnDel->setToolTip(tr("Delete (Del)"));
    m_btnFreeze->setToolTip(tr("Freeze frame"));
    m_btnUpend->setToolTip(tr("Reverse"));
    m_btnMirror->setToolTip(tr("Mirror"));
    m_btnTrim->setToolTip(tr("Crop"));
    m_btnRotate->setToolTip(tr("Rotate"));
    // Holding either zoom button down repeats its click, so the zoom goes on step by step.
    m_bigSlider->setAutoRepeat(true);
    m_smallSlider->setAutoRepeat(true);
    m_comboBoxCursor->setView(new QListView(m_comboBoxCursor));
    const QString arrowIcon = QStringLiteral(":/res/images/timeline/cursor_arrow.png");
    const QString trimIcon = QStringLiteral(":/res/images/timeline/cursor_trim.png");
    m_comboBoxCursor->addItem(QIcon(arrowIcon), tr("Select"), arrowIcon);
    m_comboBoxCursor->addItem(QIcon(trimIcon), tr("Trim"), trimIcon);
    connect(m_comboBoxCursor, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CJNTimeLineWidget::onCursorComboBoxIndexChanged);

    buildMenus();

    connect(m_rulerSlider, &QSlider::valueChanged, this, &CJNTimeLineWidget::onRulerSliderValueChanged);
    m_rulerSlider->setSingleStep(10);
    m_rulerSlider->installEventFilter(this);
    m_scrollBar->installEventFilter(this);

    // The line and the needle are created after the form and kept out of the grid. Later siblings
    // are stacked on top, so both draw over the ruler and the rows, the needle uppermost, and they
    // have to be placed by move() and sized in resizeEvent.
    m_previewLine = new CJNTimelinePreviewLine(this);
    m_needle = new CJNTimelineNeedle(this);
    m_rulerSlider->setAcceptDrops(true);
    m_ruler->setAcceptDrops(true);
    m_toolBar->setAcceptDrops(true);

    // A drag on the needle and a drag on the ruler end in the same slot, which stops the edge
    // scrolling either may have started.
    connect(m_needle, &CJNTimelineNeedle::needleMoveStop, this, &CJNTimeLineWidget::onNeedleMoveStop);
    connect(m_ruler, &CJNTimeLineRuler::needleMoveStop, this, &CJNTimeLineWidget::onNeedleMoveStop);
    // The signal also has a two-argument overload, used for the hover preview; the needle's press
    // goes out through the one-argument form.
    connect(m_needle, &CJNTimelineNeedle::signalNeedleMouseisPressed, this,
            QOverload<bool>::of(&CJNTimeLineWidget::signalNeedleMouseisPressed));
    connect(m_needle, &CJNTimelineNeedle::needlePosChanged, this, &CJNTimeLineWidget::OnNeedlePosChanged);

    qRegisterMetaType<SJNAssetItemInfo>("SJNAssetItemInfo");
    // Times travel as int64_t in this widget's signals, also through queued connections.
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<CJNClipWidget*>("CJNClipWidget*");
    qRegisterMetaType<CJNTimeline*>("CJNTimeline*");
    qRegisterMetaType<AddedClipInfo>("AddedClipInfo");

    connectTrackList();
    connect(m_ruler, &CJNTimeLineRuler::changeNeedlePos, this, &CJNTimeLineWidget::onChangeNeedlePos);

    m_engineManager = CJNEngineManager::getInstance();
    m_streamingContext = m_engineManager->streamingContext();
    connect(m_engineManager, &CJNEngineManager::signal_saveCurrentOperation, this,
            &CJNTimeLineWidget::onSaveOpration);

    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_StaticContents);
    // Without this attribute Qt sends no HoverEnter, HoverMove or HoverLeave, and eventFilter
    // needs these to drive the preview line. The ruler gets it for the same reason.
    m_listWidget->setAttribute(Qt::WA_Hover);
    m_listWidget->installEventFilter(this);
    // Ctrl+wheel over the rows zooms: the rows' own scrolling would otherwise take it on the way.
    m_listWidget->viewport()->installEventFilter(this);
    m_ruler->setAttribute(Qt::WA_Hover);
    m_ruler->installEventFilter(this);

    m_btnHoverLineSwitch->setToolTip(tr("Hide preview line"));
    m_btnMagnetSwitch->setToolTip(tr("Turn snapping off"));
    setFocusPolicy(Qt::ClickFocus);

    // The on_<object>_<signal> slots.
    QMetaObject::connectSlotsByName(this);
}

// A speech helper exists once a recognition was asked for; it logged in when it was created, so
// its session is closed here.
CJNTimeLineWidget::~CJNTimeLineWidget()
{
    stopAutoScroll();
    if (m_voiceIdentifyHelper)
        m_voiceIdentifyHelper->logoutSpeechService();
}

// Lays out four grid rows: tool bar, ruler, track rows and scroll bar. The widgets have this frame
// or one of its parts as parent, so Qt deletes them with it. Their object names are part of the
// wiring, since slots are bound to them by name.
void CJNTimeLineWidget::buildForm()
{
    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_gridLayout->setSpacing(0);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setColumnStretch(1, 1);

    m_toolBar = new QWidget(this);
    m_toolBar->setObjectName(QStringLiteral("timeline_toolBar"));
    m_toolBar->setFixedHeight(60);
    auto* bar = new QHBoxLayout(m_toolBar);
    bar->setObjectName(QStringLiteral("horizontalLayout"));
    bar->setSpacing(14);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_comboBoxCursor = new QComboBox(m_toolBar);
    m_comboBoxCursor->setObjectName(QStringLiteral("comboBox_cursor"));
    // At least 70 pixels wide, and wide enough for its icon, longest text and arrow in its own font
    // (a fixed 70 cut "Select" off in wider fonts).
    m_comboBoxCursor->setMinimumWidth(70);
    m_comboBoxCursor->setFixedHeight(24);
    m_comboBoxCursor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->addWidget(m_comboBoxCursor);
    bar->addWidget(makeSeparator(m_toolBar, "line"));
    m_btnUndo = makeToolButton(m_toolBar, "btn_undo");
    m_btnRedo = makeToolButton(m_toolBar, "btn_redo");
    bar->addWidget(m_btnUndo);
    bar->addWidget(m_btnRedo);
    bar->addWidget(makeSeparator(m_toolBar, "line_2"));
    m_btnSplite = makeToolButton(m_toolBar, "btn_splite");
    m_btnCopy = makeToolButton(m_toolBar, "btn_copy");
    m_btnDel = makeToolButton(m_toolBar, "btn_del");
    bar->addWidget(m_btnSplite);
    bar->addWidget(m_btnCopy);
    bar->addWidget(m_btnDel);
    bar->addWidget(makeSeparator(m_toolBar, "line_3"));
    m_btnMirror = makeToolButton(m_toolBar, "btn_mirror");
    m_btnRotate = makeToolButton(m_toolBar, "btn_rotate");
    m_btnTrim = makeToolButton(m_toolBar, "btn_trim");
    m_btnFreeze = makeToolButton(m_toolBar, "btn_freeze");
    m_btnUpend = makeToolButton(m_toolBar, "btn_upend");
    for (QPushButton* button : {m_btnMirror, m_btnRotate, m_btnTrim, m_btnFreeze, m_btnUpend})
        bar->addWidget(button);
    bar->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_zoomFrame = new QFrame(m_toolBar);
    m_zoomFrame->setObjectName(QStringLiteral("frame"));
    m_zoomFrame->setFrameShape(QFrame::StyledPanel);
    m_zoomFrame->setFrameShadow(QFrame::Raised);
    m_zoomFrame->setMinimumWidth(100);
    auto* zoom = new QHBoxLayout(m_zoomFrame);
    zoom->setObjectName(QStringLiteral("horizontalLayout_2"));
    zoom->setSpacing(3);
    zoom->setContentsMargins(0, 0, 0, 0);
    zoom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnMagnetSwitch = makeToolButton(m_zoomFrame, "btn_magnetSwitch");
    zoom->addWidget(m_btnMagnetSwitch);
    zoom->addItem(new QSpacerItem(39, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_btnHoverLineSwitch = makeToolButton(m_zoomFrame, "btn_hoverLineSwitch");
    zoom->addWidget(m_btnHoverLineSwitch);
    zoom->addItem(new QSpacerItem(39, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_bigSlider = makeToolButton(m_zoomFrame, "bigSlider");
    zoom->addWidget(m_bigSlider);
    m_rulerSlider = new QSlider(Qt::Horizontal, m_zoomFrame);
    m_rulerSlider->setObjectName(QStringLiteral("rulerSlider"));
    m_rulerSlider->setMaximumWidth(150);
    // A placeholder range: updateZoomRange replaces it as soon as the view and the content length
    // are known.
    m_rulerSlider->setRange(0, 1000);
    zoom->addWidget(m_rulerSlider);
    m_smallSlider = makeToolButton(m_zoomFrame, "smallSlider");
    zoom->addWidget(m_smallSlider);
    bar->addWidget(m_zoomFrame);
    bar->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_gridLayout->addWidget(m_toolBar, 0, 0, 1, 2);

    m_ruler = new CJNTimeLineRuler(this);
    m_ruler->setObjectName(QStringLiteral("ruler"));
    m_ruler->setFixedHeight(20);
    m_gridLayout->addWidget(m_ruler, 1, 1);

    m_listWidget = new CJNTrackListWidget(this);
    m_listWidget->setObjectName(QStringLiteral("listWidget"));
    m_listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listWidget->setViewMode(QListView::ListMode);
    m_listWidget->setStyleSheet(QString());
    m_gridLayout->addWidget(m_listWidget, 2, 0, 1, 2);

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setObjectName(QStringLiteral("scrollBar"));
    m_gridLayout->addWidget(m_scrollBar, 3, 0, 1, 2);

    // These start disabled because there is nothing to edit yet. onSaveOpration switches undo and
    // redo, and it and setTimeline enable the zoom controls once the main timeline has content.
    // The snapping and preview switches are left out, so they work from the start.
    for (QPushButton* button : {m_btnUndo, m_btnRedo, m_btnSplite, m_btnCopy, m_btnDel, m_btnMirror, m_btnRotate,
                                m_btnTrim, m_btnFreeze, m_btnUpend, m_bigSlider, m_smallSlider})
        button->setEnabled(false);
    m_btnMagnetSwitch->setCheckable(true);
    m_btnMagnetSwitch->setChecked(true);
    m_btnHoverLineSwitch->setCheckable(true);
    m_btnHoverLineSwitch->setChecked(true);
    m_rulerSlider->setEnabled(false);
    setWindowTitle(tr("Widget"));
}

// Besides calling slots, this passes signalAssetRefCountChanged and signalNoClipClickedForSeek on
// under the same names, so listeners outside need not know the track list.
void CJNTimeLineWidget::connectTrackList()
{
    CJNTrackListWidget* list = m_listWidget;
    connect(list, &CJNTrackListWidget::changeTotalDuration, this, &CJNTimeLineWidget::onChangeTotalDuration);
    connect(list, &CJNTrackListWidget::updateTotalDuration, this, &CJNTimeLineWidget::onUpdateTotalDuration);
    connect(list, &CJNTrackListWidget::addedClip, this, &CJNTimeLineWidget::onAddedClip);
    connect(list, &CJNTrackListWidget::clipClicked, this, &CJNTimeLineWidget::onClipClicked);
    connect(list, &CJNTrackListWidget::updateTrack, this, &CJNTimeLineWidget::onUpdateTrack);
    connect(list, &CJNTrackListWidget::seekOnClipTriming, this, &CJNTimeLineWidget::onSeekClipTriming);
    connect(list, &CJNTrackListWidget::curEditClipChanged, this, &CJNTimeLineWidget::onCurEditClipChanged);
    connect(list, &CJNTrackListWidget::rightButtonClicked, this, &CJNTimeLineWidget::onRightButtonClicked);
    connect(list, &CJNTrackListWidget::addFilterOnClip, this, &CJNTimeLineWidget::onAddFilterOnClip);
    connect(list, &CJNTrackListWidget::signalmoveMainTrackClip, this, &CJNTimeLineWidget::onModifyIdentifyCaption);
    connect(list, &CJNTrackListWidget::signaltrimingMaintrackClip, this,
            &CJNTimeLineWidget::onModifyIdentifyCaption);
    connect(list, &CJNTrackListWidget::signalAssetRefCountChanged, this,
            &CJNTimeLineWidget::signalAssetRefCountChanged);
    connect(list, &CJNTrackListWidget::signalNoClipClickedForSeek, this,
            &CJNTimeLineWidget::signalNoClipClickedForSeek);
    connect(list, &CJNTrackListWidget::clipMoving, this, &CJNTimeLineWidget::onClipMoving);
    connect(list, &CJNTrackListWidget::clipMovingStop, this, &CJNTimeLineWidget::onClipMovingStop);
}

CJNTrackListWidget* CJNTimeLineWidget::trackListWidget() const
{
    return m_listWidget;
}

// Null before setTimeline and again once the timeline object is gone, so a caller has to check it.
CJNTimeline* CJNTimeLineWidget::timeline() const
{
    return m_timeline.data();
}

// --- Zoom and scroll ----------------------------------------------------------------------------

void CJNTimeLineWidget::keepRulerLengthSane()
{
    // A draft without a usable length, or a view wider than the content, would make the zoom range
    // empty or its ratios infinite: the editable length is at least the view.
    m_rulerLength = std::min(std::max<int64_t>(m_rulerLength, std::max(m_viewportWidth, 1)), kMaxRulerLength);
}

// Fits the whole editable length into the view. The rows need their real width by now, since the
// viewport is measured from it: a list 1144 pixels wide gives 1000.
void CJNTimeLineWidget::initViewport()
{
    m_viewportWidth = std::max(m_listWidget->width() - 144, 1);
    keepRulerLengthSane();
    // A view of 1000 and a length of 35,000 give a scale of about 0.0286 pixels per ms. The length
    // counts 3.5 pixels per ms, so the 10 seconds behind it fill about 286 pixels and leave room
    // to add more.
    model()->setScale(double(m_viewportWidth) / double(m_rulerLength));
    m_listWidget->refreshAllBlocks();
    m_listWidget->resizeNullTrackRows();
    m_scrollBar->setRange(0, 0);
    updateZoomRange();
    // Set last, because updateZoomRange can run the slider's handler, which writes a page step of
    // its own.
    m_scrollBar->setPageStep(m_viewportWidth);
}

// Keeps a reference without taking ownership. The zoom controls are enabled here but not disabled;
// onSaveOpration does both.
void CJNTimeLineWidget::setTimeline(CJNTimeline* timeline)
{
    m_timeline = timeline;
    // The length tested is that of the engine manager's main timeline, which need not be the one
    // passed in.
    if (mainDurationMs() > 0) {
        for (QWidget* control : {static_cast<QWidget*>(m_smallSlider), static_cast<QWidget*>(m_bigSlider),
                                 static_cast<QWidget*>(m_rulerSlider)}) {
            if (!control->isEnabled())
                control->setEnabled(true);
        }
    }
}

// Stores the length and nothing more: scale, zoom range and rows stay as they are until
// initViewport or onChangeTotalDuration uses it.
void CJNTimeLineWidget::setTotalDuration(int64_t durationUs)
{
    const int64_t length = rulerLengthOfDuration(durationUs);
    if (length < 0)
        return; // no length: keep the one we have
    m_rulerLength = length;
    keepRulerLengthSane();
}

// The inverse of rulerLengthOfDuration: 35,000 gives 10,000,000 µs. It describes the editable
// length, not the content, and so comes out longer than the content when keepRulerLengthSane has
// raised the length to the view's width.
int64_t CJNTimeLineWidget::totalDuration() const
{
    return int64_t(JNMsToUsExact(double(m_rulerLength)) / 3.5);
}

int CJNTimeLineWidget::zoomValue() const
{
    return m_rulerSlider->value();
}

// The value waits for the next updateZoomRange, which applies it once and resets it; 0 means that
// nothing is saved.
void CJNTimeLineWidget::setSavedZoomValue(int64_t value)
{
    m_savedZoomValue = value;
}

int CJNTimeLineWidget::scrollValue() const
{
    return m_scrollBar->value();
}

// The scroll bar cuts the value to its present maximum, so a stored position must be restored
// after the zoom has set that maximum.
void CJNTimeLineWidget::setScrollValue(int value)
{
    m_scrollBar->setValue(std::max(value, 0));
}

int64_t CJNTimeLineWidget::setTotalDurationMs(const int64_t& durationMs)
{
    // The comparison is made in ms, before the multiplication, because a huge duration would
    // overflow once converted to µs.
    const int64_t length =
        rulerLengthOfDuration(durationMs > JNUsToMs(INT64_MAX) ? INT64_MAX : JNMsToUs(durationMs));
    if (length >= 0) {
        m_rulerLength = length;
        keepRulerLengthSane();
    }
    // The result is a pixel length at scale 1, not a time; a duration that gives no length returns
    // the one already held.
    return m_rulerLength;
}

// The x is in this frame's coordinates. The next zoom keeps the time under it in place if the
// preview line is showing, and otherwise holds the needle still.
void CJNTimeLineWidget::setZoomAnchor(int x)
{
    m_zoomAnchored = true;
    m_zoomAnchorX = x;
}

void CJNTimeLineWidget::updateZoomRange()
{
    keepRulerLengthSane();
    // Slider values are scales in millionths, and the lowest one shows the whole length: a view of
    // 1000 and a length of 35,000 give 28571.
    int lo = clampToInt(double(m_viewportWidth) / double(m_rulerLength) * 1000000.0);
    lo = std::max(0, std::min(lo, kZoomSliderMax - 1)); // the range never empties
    m_rulerSlider->setRange(lo, kZoomSliderMax);
    // Qt sends no valueChanged when the slider already stands at this value, and then the scale
    // stays as the caller set it. That is why initViewport and onChangeTotalDuration set a scale
    // before they call this.
    m_rulerSlider->setValue(lo);
    if (m_savedZoomValue != 0) {
        const int64_t saved = std::max<int64_t>(lo, std::min<int64_t>(m_savedZoomValue, kZoomSliderMax));
        m_savedZoomValue = 0;
        m_rulerSlider->setValue(int(saved));
    }
}

// Turns a wished scale into one the ruler can label: the first unit whose labelled ticks lie 80 to
// 239 pixels apart wins, and the scale is worked out again from that spacing in whole pixels. If
// no unit fits, scale, spacing and unit stay unchanged.
void CJNTimeLineWidget::chooseTickUnit(double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        return;
    for (int unit : m_tickUnits) {
        if (unit <= 0)
            continue;
        // At 30 frames per second and a scale of 0.0286, 300 frames would take 286 pixels, which
        // is too wide; 150 frames take 143 and are chosen.
        const double pixels = std::round(unit * JNFrameGrid::kFrameDurationMs * scale);
        if (pixels < 80 || pixels > 239)
            continue;
        const int c = int(pixels);
        // A scale the model refuses leaves spacing and unit alone too, so the three go on
        // describing the same zoom.
        if (!model()->setScale(c / double(unit) / JNFrameGrid::kFrameDurationMs))
            return;
        model()->setMajorTickPx(c);
        model()->setUnitFrames(unit);
        // The finer the unit, the larger the slider step: 150 frames give 2000, 2 frames give
        // 150,000. The floor of 2 serves the 216,000 unit, where the division gives 1.
        const int step = std::max(300000 / unit, 2);
        m_rulerSlider->setSingleStep(step);
        m_rulerSlider->setPageStep(step);
        return;
    }
}

// The part of the scaled length that does not fit the view: a scale of 0.1 and a length of 35,000
// make 3500 pixels, so a view of 1000 can scroll by 2500. It is 0 when everything fits.
void CJNTimeLineWidget::setScrollMaximumFromScale()
{
    const int maximum = std::max(0, clampToInt(model()->scale() * double(m_rulerLength) - m_viewportWidth));
    m_scrollBar->setMaximum(maximum);
}

// The one place where a zoom takes effect; buttons, wheel and gestures get here by setting the
// slider. Positions are noted at the old scale, the scale changes, the scroll is corrected so the
// anchor or the needle stays where it was, and the rows are laid out last.
void CJNTimeLineWidget::onRulerSliderValueChanged(int value)
{
    const int lo = m_rulerSlider->minimum();
    const int hi = m_rulerSlider->maximum();
    const double span = double(hi) - double(lo);
    const double ratio = span > 0 ? std::min(std::max((double(value) - lo) / span, 0.0), 1.0) : 0.0;
    // The fourth power gives the low end of the slider fine control: halfway along, the scale has
    // covered one sixteenth of the span.
    const double a = std::pow(ratio, 4);
    const double candidate = double(int64_t(lo + span * a)) / 1000000.0;

    // The needle's x and the time under the anchor must be read before chooseTickUnit changes the
    // scale; afterwards the old positions cannot be recovered.
    const int x0 = m_needle->x();
    const int64_t anchorTime = model()->viewXToTime(m_zoomAnchorX);
    chooseTickUnit(candidate);
    // The scroll changes below move the margins and the needle only; the rows are laid out once,
    // at the end, for the new scale and scroll together.
    m_zoomInProgress = true;
    // The new maximum has to be in place before the scroll value is set, or zooming in would have
    // the new value cut to the old range.
    setScrollMaximumFromScale();
    m_ruler->setLength(m_rulerLength);
    placeNeedle();
    if (m_zoomAnchored && !m_previewLine->isHidden()) {
        // If the pointer was at x 500 and its time now falls at 640, scrolling 140 further brings
        // that time back under the pointer.
        m_scrollBar->setValue(m_scrollBar->value() + model()->timeToViewX(anchorTime) - m_zoomAnchorX);
        m_zoomAnchored = false;
    } else {
        m_scrollBar->setValue(m_scrollBar->value() + m_needle->x() - x0);
    }
    m_zoomInProgress = false;
    const double scale = model()->scale();
    // The page step is the visible share of the length, scaled to the view: with a view of 1000, a
    // scale of 0.1 and a length of 35,000 it is 286.
    m_scrollBar->setPageStep(
        std::max(1, clampToInt(m_viewportWidth / scale / double(m_rulerLength) * m_viewportWidth + 1)));
    // Every block refreshed and every row laid out at the scroll offset, then only what lies in
    // view shown.
    m_listWidget->setHorizontalScrollValue(m_scrollPosition);
    m_listWidget->refreshBlockVisibility();
    m_ruler->onScrolled();
}

// The inverse of on_smallSlider_clicked: the two factors multiply to 1, so a click on each returns
// to about the same scale. Pinch gestures use the same two slots.
void CJNTimeLineWidget::on_bigSlider_clicked()
{
    zoomByFactor(1.0 / kZoomStepFactor);
}

void CJNTimeLineWidget::on_smallSlider_clicked()
{
    zoomByFactor(kZoomStepFactor);
}

void CJNTimeLineWidget::zoomByFactor(double factor)
{
    if (!std::isfinite(factor) || factor <= 0 || factor == 1.0)
        return;
    // The slider's value v maps to the scale lo + span * ((v - lo) / span)^4 (onRulerSliderValueChanged):
    // one hundredth of the slider near its low end moved the scale by far less than a user sees. The
    // step is taken on the scale and mapped back to the slider.
    const int lo = m_rulerSlider->minimum();
    const int hi = m_rulerSlider->maximum();
    const double span = double(hi) - double(lo);
    if (span <= 0)
        return;
    const int value = m_rulerSlider->value();
    const double ratio = std::min(std::max((double(value) - lo) / span, 0.0), 1.0);
    double scale = lo + span * std::pow(ratio, 4);
    // At the lowest end the scale is the range's own floor; a step from there starts from a scale a
    // hair above it so that zooming in moves at all.
    scale = std::max(scale, lo + span * 1e-12);
    // With a slider range of 0 to 1,000,000, the value 500,000 stands for a scale of 62,500. A
    // factor of 2 asks for 125,000, whose fourth root maps back to the slider value 594,603.
    const double target = std::min(std::max(scale * factor, double(lo)), double(hi));
    const double targetRatio = std::min(std::max((target - lo) / span, 0.0), 1.0);
    int next = clampToInt(lo + span * std::pow(targetRatio, 0.25));
    // Never stuck on the same value while there is room in the wanted direction.
    if (next == value)
        next = factor > 1.0 ? std::min(value + 1, hi) : std::max(value - 1, lo);
    m_rulerSlider->setValue(next);
}

// Fits the main timeline's content, not the editable length, into the view and scrolls to the
// start.
void CJNTimeLineWidget::zoomToFit()
{
    const double scale = model()->scale();
    // Twenty pixels of room at the end, turned into time at the present scale. At 0.1 pixels per
    // ms they are 200 ms, so 10 seconds of content are fitted as 10,200 ms, and a view of 1000
    // needs a scale of about 0.098.
    const double marginUs = scale > 0 ? JNMsToUsExact(20.0 / scale) : 0.0;
    const double durationUs = double(mainDurationUs());
    // At least one millisecond, so an empty timeline fits too.
    const double lengthMs = std::max(std::floor(JNUsToMsExact(durationUs + marginUs)), 1.0);
    const double fit = double(m_viewportWidth) / lengthMs;
    const int lo = m_rulerSlider->minimum();
    const int hi = m_rulerSlider->maximum();
    chooseTickUnit(fit);
    // chooseTickUnit has rounded the wished scale to a whole tick spacing, so the slider is set
    // from the scale really chosen: 196 pixels for 60 frames of a 30 fps grid is about 98,000
    // millionths.
    const double w = std::floor(double(model()->majorTickPx()) / model()->unitFrames() /
                                JNFrameGrid::kFrameDurationMs * 1000000.0);
    const double span = double(hi) - lo;
    // A fitted scale below the slider's lowest takes its lowest: no root of a negative number.
    const double ratio = span > 0 ? std::min(std::max((w - lo) / span, 0.0), 1.0) : 0.0;
    const int value = clampToInt(span * std::pow(ratio, 0.25) + lo);
    if (value == m_rulerSlider->value())
        onRulerSliderValueChanged(value); // the scale moved even though the slider did not
    else
        m_rulerSlider->setValue(value);
    m_scrollBar->setValue(m_scrollBar->minimum());
}

// A new duration makes the zoom start over at the whole length, or at a saved zoom if one waits. A
// zero or negative duration changes nothing and just repaints the needle.
void CJNTimeLineWidget::onChangeTotalDuration(int64_t durationUs)
{
    if (durationUs > 0) {
        const int64_t length = rulerLengthOfDuration(durationUs);
        if (length > 0) {
            m_rulerLength = length;
            keepRulerLengthSane();
            // Set here because updateZoomRange may leave the slider where it is, in which case its
            // handler never adjusts the scale to the new length.
            chooseTickUnit(double(m_viewportWidth) / double(m_rulerLength));
            m_scrollBar->setMinimum(0);
            setScrollMaximumFromScale();
            updateZoomRange();
            m_ruler->setLength(m_rulerLength);
            m_listWidget->refreshAllBlocks();
        }
    }
    m_needle->update();
}

void CJNTimeLineWidget::onUpdateTotalDuration()
{
    const int64_t durationUs = mainDurationUs();
    // The length is in pixels, 3.5 per ms, and is compared with plain ms on purpose of slack: a
    // draft that began with 10 seconds has 35,000 and grows when its content passes 35 seconds.
    // Shorter content does not shrink it.
    if (m_rulerLength < JNUsToMs(durationUs)) {
        const int64_t length = rulerLengthOfDuration(durationUs);
        if (length > 0)
            m_rulerLength = length;
        keepRulerLengthSane();
        updateZoomRange();
        setScrollMaximumFromScale();
    }
}

void CJNTimeLineWidget::on_scrollBar_valueChanged(int value)
{
    value = std::max(value, 0);
    m_scrollPosition = value;
    // Both margins must move before anything below converts between x and time, since time 0 is
    // measured from them. A scroll of 200 gives -60 for the view and -62 for the rows.
    model()->setViewMargin(kFrameMarginLeft - value);
    model()->setRowMargin(kFrameMarginLeft - 2 - value);
    // While a needle drag scrolls at an edge, the needle follows the time that comes into view
    // there. A dragged block scrolls without seeking, so the needle keeps its frame.
    if (m_autoScrollStep < 0 && !m_blockDragging) {
        const int64_t t = model()->viewXToTime(0);
        seekTo(JNMsToUs(std::max<int64_t>(t, 0)));
    } else if (m_autoScrollStep > 0 && !m_blockDragging) {
        // The right edge can lie beyond the content, so the time is cut to the main timeline's end
        // before the seek.
        const int64_t t = std::min(model()->viewXToTime(m_listWidget->x() + m_listWidget->width()), mainDurationMs());
        seekTo(JNMsToUs(std::max<int64_t>(t, 0)));
    }
    placeNeedle();
    // During a zoom the slider's handler lays out the rows and the ruler itself, once, after its
    // last scroll change.
    if (m_zoomInProgress)
        return;
    m_listWidget->setHorizontalScrollValue(m_scrollPosition);
    m_listWidget->refreshBlockVisibility();
    m_ruler->onScrolled();
    if (CJNTrackWidget* row = m_listWidget->currentTrackRow())
        row->update();
}

// Starts, redirects or stops the edge scrolling for a pointer at x. The step is a thousandth of
// the scroll range, cut to whole pixels: a range of 2500 moves 2 pixels per tick, negative at the
// left edge.
void CJNTimeLineWidget::autoScrollAtEdge(int x, int edge)
{
    const int lo = m_scrollBar->minimum();
    const int hi = m_scrollBar->maximum();
    if (x <= edge) {
        m_autoScrollStep = int((double(lo) - hi) / 1000.0);
    } else if (x >= m_listWidget->x() + m_listWidget->width() - edge) {
        m_autoScrollStep = int((double(hi) - lo) / 1000.0);
    } else {
        stopAutoScroll();
        return;
    }
    // Further moves at the edge change the step but reuse the running timer, so the scroll does
    // not speed up with each mouse move.
    if (m_autoScrollTimerId == -1)
        m_autoScrollTimerId = startTimer(20);
}

void CJNTimeLineWidget::stopAutoScroll()
{
    if (m_autoScrollTimerId != -1)
        killTimer(m_autoScrollTimerId);
    m_autoScrollTimerId = -1;
    m_autoScrollStep = 0;
}

void CJNTimeLineWidget::timerEvent(QTimerEvent* event)
{
    // Ticks of other timers go to the base class. The test for -1, the id that marks no scrolling,
    // keeps a stopped scroll from moving on.
    if (event->timerId() != m_autoScrollTimerId || m_autoScrollTimerId == -1) {
        QFrame::timerEvent(event);
        return;
    }
    m_scrollBar->setValue(m_scrollBar->value() + m_autoScrollStep);
    // A dragged block that reached time 0 stops the scroll.
    CJNClipWidget* selected = model()->selectedClipWidget();
    if (selected && selected->x() < model()->rowMargin())
        stopAutoScroll();
}

void CJNTimeLineWidget::onClipMoving(QPoint globalPos)
{
    // Set before the scroll can start, because on_scrollBar_valueChanged reads it to decide
    // whether the needle travels along.
    m_blockDragging = true;
    autoScrollAtEdge(mapFromGlobal(globalPos).x(), 2);
}

void CJNTimeLineWidget::onClipMovingStop()
{
    m_blockDragging = false;
    stopAutoScroll();
}

// Runs when the engine manager reports a saved step and brings the buttons in line with what can
// be undone, redone and zoomed now. The zoom controls are disabled again once the main timeline is
// empty.
void CJNTimeLineWidget::onSaveOpration()
{
    if (m_btnUndo->isEnabled() != m_engineManager->canUndo())
        m_btnUndo->setEnabled(m_engineManager->canUndo());
    if (m_btnRedo->isEnabled() != m_engineManager->canRedo())
        m_btnRedo->setEnabled(m_engineManager->canRedo());
    const bool content = mainDurationMs() > 0;
    for (QWidget* control : {static_cast<QWidget*>(m_smallSlider), static_cast<QWidget*>(m_bigSlider),
                             static_cast<QWidget*>(m_rulerSlider)}) {
        if (control->isEnabled() != content)
            control->setEnabled(content);
    }
}

// Bound by name through the combo box's object name. Index 1, the trim cursor, also turns the
// hover seeks on, whatever the preview switch says (see hoverPreviewOn).
void CJNTimeLineWidget::on_comboBox_cursor_currentIndexChanged(int index)
{
    if (index == 0) {
        setCursor(Qt::ArrowCursor);
    } else if (index == 1) {
        const QPixmap icon = QPixmap(QStringLiteral(":/res/images/timeline/cursor_icon.png"))
                                 .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        setCursor(QCursor(icon));
    }
}

void CJNTimeLineWidget::onCursorComboBoxIndexChanged(int) {}

void CJNTimeLineWidget::on_btn_hoverLineSwitch_clicked()
{
    // The button has already toggled when clicked arrives, so isChecked is the new state and the
    // tip names what the next click will do.
    m_btnHoverLineSwitch->setToolTip(m_btnHoverLineSwitch->isChecked() ? tr("Hide preview line")
                                                                       : tr("Show preview line"));
}

void CJNTimeLineWidget::on_btn_magnetSwitch_clicked()
{
    const bool on = m_btnMagnetSwitch->isChecked();
    m_btnMagnetSwitch->setToolTip(on ? tr("Turn snapping off") : tr("Turn snapping on"));
    model()->setMagnetOn(on);
}

// --- Events -------------------------------------------------------------------------------------

bool CJNTimeLineWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The anchor goes first, because the click below runs the whole zoom before it
            // returns.
            setZoomAnchor(gesture->localPos().toPoint().x());
            if (gesture->value() > 0)
                on_smallSlider_clicked();
            else
                on_bigSlider_clicked();
        }
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // Handles Shift with a mostly horizontal delta. wheelEvent, which runs after this through
        // the base class, returns at once for such deltas, so one turn of the wheel does not
        // scroll twice.
        if (wheel->modifiers() == Qt::ShiftModifier && std::abs(delta.x()) > std::abs(delta.y()))
            m_scrollBar->setValue(m_scrollBar->value() - delta.x());
        break;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace)
            on_btn_del_clicked();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void CJNTimeLineWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // Without content the zoom slider is disabled, and then neither the zoom nor the Shift scroll
    // of this handler works.
    if (std::abs(delta.y()) < std::abs(delta.x()) || !m_rulerSlider->isEnabled())
        return;
    // The modifiers are compared as a whole, so Ctrl and Shift held together do neither.
    if (event->modifiers() == Qt::ControlModifier) {
        setZoomAnchor(int(event->position().x()));
        // One notch (120) is one step; a touchpad's small deltas are parts of a step.
        zoomByFactor(std::pow(kZoomStepFactor, double(delta.y()) / 120.0));
    } else if (event->modifiers() == Qt::ShiftModifier) {
        m_scrollBar->setValue(m_scrollBar->value() + delta.y());
    }
}

// Watches the rows, their viewport, the ruler and the zoom slider. It swallows Ctrl+wheel over the
// viewport, moves the slider to a distant click and turns hover events into the preview; other
// events pass through.
bool CJNTimeLineWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_listWidget && watched == m_listWidget->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        if (wheel->modifiers() == Qt::ControlModifier && std::abs(delta.y()) >= std::abs(delta.x())) {
            if (m_rulerSlider->isEnabled()) {
                // The wheel position is relative to the viewport, while the anchor is compared
                // with x values of this frame.
                setZoomAnchor(m_listWidget->viewport()->mapTo(this, wheel->position().toPoint()).x());
                zoomByFactor(std::pow(kZoomStepFactor, double(delta.y()) / 120.0));
            }
            // Swallowed even when zooming is disabled, so that Ctrl+wheel does not scroll the rows
            // instead.
            return true;
        }
    }
    if (watched == m_rulerSlider && event->type() == QEvent::MouseButtonPress && m_rulerSlider->isEnabled()) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && m_rulerSlider->width() > 0) {
            const int lo = m_rulerSlider->minimum();
            const int hi = m_rulerSlider->maximum();
            const int target = clampToInt(lo + double(press->pos().x()) / m_rulerSlider->width() * (double(hi) - lo));
            // A press within a tenth of the range of the handle is left to Qt, so the handle can
            // be grabbed a little off its centre. On a range of 1,000,000, a press 200,000 away
            // jumps and one 50,000 away does not. The press still goes on to the slider.
            if (std::abs(double(target) - m_rulerSlider->sliderPosition()) > (hi - lo) / 10)
                m_rulerSlider->setValue(target);
        }
    } else if ((watched == m_listWidget || watched == m_ruler) && hoverPreviewOn()) {
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            // A widget that appears under a resting pointer gets hover events too: they are no move.
            if (m_hoverPreviewHeld) {
                if (QCursor::pos() == m_hoverPreviewHeldAt)
                    break;
                m_hoverPreviewHeld = false;
            }
            // Half the widget's width is taken off so that the drawn line, 5 pixels in, lies under
            // the pointer.
            onShowPreviewLineAndSeekCurTime(static_cast<QHoverEvent*>(event)->pos().x() - m_previewLine->width() / 2);
            break;
        case QEvent::HoverLeave:
            m_previewLine->hide();
            emit previewLineVisibleChanged(false);
            // The engine still shows the frame under the pointer, so it is sought back to the
            // needle's. During playback that seek would interrupt the picture.
            if (!hostIsPlaying()) {
                seekTo(needleTime());
                emit signalNeedleMouseisPressed(false, false);
            }
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void CJNTimeLineWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    m_needle->setNeedleHeight(height());
    m_previewLine->setLineHeight(height());
}

// --- Needle and seeks ---------------------------------------------------------------------------

int64_t CJNTimeLineWidget::needleTime() const
{
    // In µs, taken from the frame and not from m_needleTimeMs, so rounding to whole ms does not
    // creep into seeks.
    return JNFrameGrid::frameUs(m_needleFrame);
}

int CJNTimeLineWidget::frameViewX(int64_t frame) const
{
    // The frame's exact time, so a frame that starts a labelled tick sits on the tick.
    const CJNTimelineWidgetManager* m = model();
    return CJNTimelineWidgetManager::roundToInt(m->viewMargin() + double(frame) * JNFrameGrid::kFrameDurationMs *
                                                                      m->scale());
}

void CJNTimeLineWidget::placeNeedle()
{
    const int x = std::max(frameViewX(m_needleFrame), model()->viewMargin());
    m_needle->move(x - 5, m_toolBar->height());
}

// Snaps to a frame and moves the needle without touching the engine and without a signal; seekTo
// is the way to do all three. The ms kept are those of the frame, not those passed in.
void CJNTimeLineWidget::setNeedleTime(int64_t ms)
{
    m_needleFrame = JNFrameGrid::frameOfMs(ms);
    m_needleTimeMs = JNFrameGrid::frameMs(m_needleFrame);
    placeNeedle();
    updateEditButtons();
}

// Takes µs. Frame, engine and needle are set in one go, so the picture and the needle agree;
// without a timeline nothing moves. Callers cut negative times to 0 themselves.
void CJNTimeLineWidget::seekTo(const int64_t& t)
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return;
    const int64_t durationUs = std::max<int64_t>(timeline->getDuration(), 0);
    const int64_t frame = JNFrameGrid::frameOfUs(std::min(t, durationUs));
    // The engine is sought to the frame the needle shows, never past the end.
    const int64_t seekUs = std::min(JNFrameGrid::frameUs(frame), std::max(durationUs, int64_t(0)));
    m_engineManager->seekTimeline(timeline, seekUs, 0, 0);
    // The frame travels as ms and is turned back into a frame inside, so frameOfMs has to return
    // the same frame that frameMs was given.
    setNeedleTime(JNFrameGrid::frameMs(frame));
    emit timelineSeekChange(JNFrameGrid::frameUs(frame));
}

// Steps stay between frame 0 and the frame at the main timeline's end; at either limit the same
// frame is sought again.
void CJNTimeLineWidget::stepFrame(bool forward)
{
    int64_t frame = m_needleFrame;
    if (forward)
        frame = std::min(frame + 1, JNFrameGrid::frameOfMs(mainDurationMs()));
    else
        frame = std::max<int64_t>(frame - 1, 0);
    seekTo(JNFrameGrid::frameUs(frame));
}

void CJNTimeLineWidget::seekToNeighbourEdge(bool forward)
{
    const int64_t edge = m_listWidget->neighbourEdgeTime(m_needleTimeMs, forward);
    seekTo(JNMsToUs(std::max<int64_t>(edge, 0)));
}

void CJNTimeLineWidget::keepNeedleVisible()
{
    // Acts when the needle has left on the right and brings it to the middle: at x 1500 in a frame
    // 1000 wide, the scroll grows by 1000 and the needle lands at 500.
    if (m_needle->x() > width())
        m_scrollBar->setValue(m_scrollBar->value() + m_needle->x() - width() / 2);
}

int64_t CJNTimeLineWidget::frameAtViewX(int x) const
{
    return JNFrameGrid::nearestFrameOfMs(model()->viewXToTime(x));
}

// The x comes from the needle in this frame's coordinates. The seek is done first; the edge test
// may then start a scroll that goes on seeking by timer while the pointer rests.
void CJNTimeLineWidget::OnNeedlePosChanged(int x)
{
    seekTo(JNFrameGrid::frameUs(frameAtViewX(x)));
    autoScrollAtEdge(x, 2);
}

void CJNTimeLineWidget::onChangeNeedlePos(int globalX)
{
    if (model()->isAllTrackEmpty())
        return;
    int x = mapFromGlobal(QPoint(globalX, 0)).x();
    // The pointer is held between time 0 and the end of the content, so pressing on the empty part
    // of the ruler goes to the last position.
    x = std::max(x, model()->viewMargin());
    x = std::min(x, model()->timeToViewX(mainDurationMs()));
    const int64_t frame = frameAtViewX(x);
    m_needle->move(frameViewX(frame) - 5, m_toolBar->height());
    m_needle->show();
    seekTo(JNFrameGrid::frameUs(frame));
    // The needle moves in whole frames here and may stop up to a frame short of the edge. At 0.6
    // pixels per ms, a 30 fps frame is 20 pixels wide, so the edge zone grows to 20.
    const int edge = int(std::max(model()->scale() * JNFrameGrid::kFrameDurationMs, 2.0));
    autoScrollAtEdge(m_needle->x(), edge);
    updateEditButtons();
    emit signalNeedleMouseisPressed(false, false);
}

void CJNTimeLineWidget::onNeedleMoveStop()
{
    stopAutoScroll();
    updateEditButtons();
}

// In trim mode the preview seeks work even with the switch off; onShowPreviewLineAndSeekCurTime
// then seeks without showing the line.
bool CJNTimeLineWidget::hoverPreviewOn() const
{
    return m_timeline && (m_btnHoverLineSwitch->isChecked() || m_comboBoxCursor->currentIndex() == 1);
}

bool CJNTimeLineWidget::hostIsPlaying() const
{
    return m_mainWindow && m_mainWindow->isPlaying();
}

// Shows the frame under the pointer. The engine is sought directly, not through seekTo, so the
// needle keeps its frame and leaving the rows can return to it.
void CJNTimeLineWidget::onShowPreviewLineAndSeekCurTime(int x)
{
    if (hostIsPlaying())
        return;
    if (m_btnHoverLineSwitch->isChecked())
        m_previewLine->show();
    emit previewLineVisibleChanged(true);
    // Five pixels left of the margin puts the drawn line exactly on time 0, the earliest place it
    // may stand.
    x = std::max(x, model()->viewMargin() - 5);
    m_previewLine->move(x, m_toolBar->height());
    // The time under the drawn line, 5 pixels into the line widget.
    const int64_t t = std::max<int64_t>(model()->viewXToTime(x + 5), 0);
    m_previewLineTimeMs = t;
    if (CJNTimeline* timeline = m_timeline.data()) {
        m_engineManager->seekTimeline(timeline, JNMsToUs(t), 0, 0);
        // Carries both times, the previewed one and the needle's, in µs.
        emit signalPreviewLineSeekCurTime(JNMsToUs(t), needleTime());
        emit signalNeedleMouseisPressed(false, true);
    }
}

// Does what the HoverLeave branch of eventFilter does; a change to one belongs in the other.
void CJNTimeLineWidget::onHidePreviewLineAndSeekOldTime()
{
    m_previewLine->hide();
    emit previewLineVisibleChanged(false);
    if (!hostIsPlaying()) {
        seekTo(needleTime());
        emit signalNeedleMouseisPressed(false, false);
    }
}

// Called with each edge time while a block is trimmed, and with a negative time when the trim
// ends.
void CJNTimeLineWidget::onSeekClipTriming(int64_t timeMs)
{
    // The hover preview would seek to the pointer while the trim seeks to the edge, so it is
    // switched off for the trim and remembered. The end of the trim puts it back.
    if (m_btnHoverLineSwitch->isChecked()) {
        m_previewLineWasOn = true;
        m_previewLine->hide();
        m_btnHoverLineSwitch->setChecked(false);
    }
    const bool ended = timeMs < 0;
    if (ended) {
        timeMs = m_needleTimeMs;
        if (m_previewLineWasOn) {
            m_previewLineWasOn = false;
            m_previewLine->show();
            m_btnHoverLineSwitch->setChecked(true);
        }
    }
    // Sought past seekTo on purpose: the needle must stay, because its time is where the picture
    // returns when the trim ends.
    if (CJNTimeline* timeline = m_timeline.data())
        m_engineManager->seekTimeline(timeline, JNMsToUs(timeMs), 0, 0);
    emit timelineSeekChange(JNMsToUs(timeMs));
    CJNClipWidget* selected = model()->selectedClipWidget();
    // Family 3 is a transition; the listeners are told of its new length once, at the end of the
    // trim.
    if (ended && selected && selected->trackType() == 3)
        onUpdateTrack();
}

// Remembers where the pointer rests. eventFilter ignores hover events at exactly this position and
// resumes the preview at the first real move.
void CJNTimeLineWidget::holdHoverPreviewUntilPointerMoves()
{
    m_hoverPreviewHeld = true;
    m_hoverPreviewHeldAt = QCursor::pos();
}

// For a seek that comes from outside. The needle snaps to a frame while the engine gets the exact
// time, and no timelineSeekChange is sent from here.
void CJNTimeLineWidget::onSeekTimeByOut(int64_t timeUs)
{
    setNeedleTime(JNUsToMs(timeUs));
    if (CJNTimeline* timeline = m_timeline.data())
        m_engineManager->seekTimeline(timeline, timeUs, 0, 0);
}

void CJNTimeLineWidget::onClipClicked(CJNClipWidget* block)
{
    // Listeners get the timeline and the needle's time before they hear which block was clicked.
    emit setCurrentTimeline(m_timeline.data(), needleTime());
    emit signalClipClicked(block);
}

// Selects a block from outside by engine track and clip index. A track index of -1 clears the
// selection; other negative indices and unknown tracks are ignored.
void CJNTimeLineWidget::onClickedClipByout(int trackIndex, int clipIndex)
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return;
    if (trackIndex == -1) {
        if (CJNClipWidget* selected = model()->selectedClipWidget()) {
            selected->setSelected(false);
            selected->update();
        }
        model()->setSelectedClipWidget(nullptr);
        emit signalClipClicked(nullptr);
        onCurEditClipChanged();
        return;
    }
    if (trackIndex < 0)
        return;
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(trackIndex));
    if (!track)
        return;
    // The engine's track index is not the row's index, so the row is found through the track's
    // uiIndex.
    CJNTrackWidget* row = m_listWidget->trackRowAt(static_cast<CJNTrack*>(track)->uiIndex);
    if (!row)
        return;
    CJNClipWidget* block = row->clipWidgetAt(clipIndex);
    // Choosing the selected block again sends no signals, which keeps two views that select for
    // each other from going round in circles.
    if (block && block == model()->selectedClipWidget())
        return;
    if (block) {
        block->setSelected(true);
        model()->setSelectedClipWidget(block);
        block->update();
    }
    emit signalClipClicked(block);
    emit row->selectTrack();
    onCurEditClipChanged();
}

void CJNTimeLineWidget::onUpdateTrack()
{
    // While recognised captions are being added, these signals are held back;
    // onidentifyAudioFinish clears the flag and calls this once for the whole batch.
    if (!m_identifyingCaption) {
        emit setCurrentTimeline(m_timeline.data(), needleTime());
        emit signalTimelineUpdate(m_timeline.data(), model()->selectedClipWidget());
    }
    const int64_t durationMs = mainDurationMs();
    // An edit can leave the needle past the end: at 8000 ms with 5000 ms of content left, it is
    // pulled back to 5000.
    if (durationMs < m_needleTimeMs) {
        if (m_timeline)
            seekTo(JNMsToUs(durationMs));
        else
            setNeedleTime(durationMs);
    }
    m_needle->update();
    // With the last block gone, the needle, the scroll and the zoom return to their start. Each is
    // tested first so that nothing already there is sought or laid out again.
    if (model()->isAllTrackEmpty()) {
        if (m_needleTimeMs != 0) {
            if (m_timeline)
                seekTo(0);
            else
                setNeedleTime(0);
        }
        if (m_scrollBar->value() != m_scrollBar->minimum())
            m_scrollBar->setValue(m_scrollBar->minimum());
        if (m_rulerSlider->value() != m_rulerSlider->minimum())
            m_rulerSlider->setValue(m_rulerSlider->minimum());
    }
}

void CJNTimeLineWidget::onSpeedChanged()
{
    if (CJNClipWidget* selected = model()->selectedClipWidget()) {
        if (auto* row = qobject_cast<CJNTrackWidget*>(selected->trackWidget())) {
            // The position is noted before the row rebuilds its blocks, while the selected block
            // can still be asked for its start.
            model()->setLastEditPosition(m_listWidget->rowIndexOf(row), selected->startTime());
            row->rebuildClipWidgets();
            row->syncMainRowTwin();
        }
        // Recognised captions carry the times of the clip's old speed: they no longer fit, so they
        // go (in the host's "speed change" step, which undo gives back whole).
        clearIdentifiedCaptions();
    }
    const int64_t durationUs = mainDurationUs();
    // A third of the duration gives about 1.17 pixels per ms instead of 3.5, so the view keeps a
    // little room and not a threefold one: 60 seconds give a length of 70,000.
    if (m_rulerLength < JNUsToMs(durationUs))
        onChangeTotalDuration(durationUs / 3);
}

// The shared pointer is held for the whole call, so the timeline cannot vanish between the test
// and the read. No manager, no timeline or a negative duration counts as 0.
int64_t CJNTimeLineWidget::mainDurationUs() const
{
    const QSharedPointer<CJNTimeline> main = m_engineManager ? m_engineManager->mainTimelinePointer()
                                                             : QSharedPointer<CJNTimeline>();
    return main ? std::max<int64_t>(main->getDuration(), 0) : 0;
}

int64_t CJNTimeLineWidget::mainDurationMs() const
{
    return JNUsToMs(mainDurationUs());
}

// --- Adding materials and speech captions: the frame's part only ---------------------------------

bool CJNTimeLineWidget::clearIdentifiedCaptions()
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return false;
    bool removed = false;
    // The index advances only past tracks that stay, because removing one moves the next into its
    // place.
    for (uint32_t i = 0; i < uint32_t(std::max<int64_t>(timeline->videoTrackCount(), 0));) {
        CJNTrack* track = timeline->getVideoTrackByIndex(i);
        // The tag is spelled exactly as onidentifyAudioFinish writes it and has to stay the same
        // in both, or earlier captions are no longer found.
        if (track && !track->getAttachment(QStringLiteral("identiftyCaption")).isEmpty() &&
            timeline->removeVideoTrack(i)) {
            removed = true;
            continue;
        }
        ++i;
    }
    if (removed)
        trackListWidget()->rebuildRows(timeline);
    // The lists are emptied even when no track was removed; the result tells the caller whether
    // the timeline itself changed.
    m_identifiedCaptions.clear();
    m_identifiedCaptionsByClip.clear();
    return removed;
}

void CJNTimeLineWidget::setIdentifiedCaptions(const QList<QPointer<CJNTrackCaption>>& captions)
{
    m_identifiedCaptions = captions;
    // Which clip's audio gave an opened draft's captions is not kept: only a recognition groups them.
    m_identifiedCaptionsByClip.clear();
}

// Collects one parameter per video or audio block, gives them to the speech helper and waits in a
// dialog. The captions are made in onidentifyAudioFinish, which runs from the helper's signal.
void CJNTimeLineWidget::onIdentifyCaption(bool clearExisting)
{
    // The waiting dialog's loop delivers input: a second request while one runs is ignored.
    if (m_identifyRequestRunning)
        return;
    m_identifyCancelled.exchange(false);
    // The earlier captions go only when the new ones come, in the same undo step: a request that
    // fails or is cancelled leaves them in place.
    m_identifyClearsExisting = clearExisting;
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return;
    QList<CJNVoiceParam*> params;
    CJNTrackListWidget* list = trackListWidget();
    for (int i = 0; i < list->count() && !m_identifyCancelled; ++i) {
        CJNTrackWidget* row = list->trackRowAt(i);
        // Relies on the order of the row kinds: those after AudioRow hold nothing to recognise.
        if (!row || row->rowKind() > AudioRow)
            continue;
        for (CJNClipWidget* block : row->clipWidgets()) {
            if (m_identifyCancelled)
                break;
            if (block->trackType() != 0 && block->trackType() != 1)
                continue;
            auto* param = new CJNVoiceParam(this);
            param->setFromClip(block->clip());
            param->skip = false;
            params.append(param);
        }
    }
    if (m_identifyCancelled) {
        // The parameters belong to this function until the helper takes the list over, so a
        // cancelled collection deletes them here.
        qDeleteAll(params);
        return;
    }
    if (!m_voiceIdentifyHelper) {
        // Created and logged in at the first request, then kept for later ones, so the signal is
        // connected once.
        m_voiceIdentifyHelper = new CJNVoiceIdentifyHelper(timeline->getDuration(), this);
        connect(m_voiceIdentifyHelper, &CJNVoiceIdentifyHelper::signalIdentifyFinish, this,
                &CJNTimeLineWidget::onidentifyAudioFinish);
        m_voiceIdentifyHelper->loginSpeechService();
    }
    // The duration sent with the request is the timeline's as it is now.
    m_voiceIdentifyHelper->setTotalDuration(timeline->getDuration());
    // The helper still holds the previous request's parameters; they are deleted before the list
    // is replaced.
    qDeleteAll(m_voiceIdentifyHelper->segments);
    m_voiceIdentifyHelper->segments = params;
    m_voiceIdentifyHelper->cancelled = false;
    if (!m_voiceIdentifyHelper->convertFile()) {
        (new CJNReminderWidget(tr("Please open audio or add audio, in the identification!"), this))->popup();
        return;
    }
    // Set just before the dialog's loop starts, so the early returns above never leave it set. It
    // is cleared after the loop ends, and then a new request is accepted.
    m_identifyRequestRunning = true;
    emit showWindowCover(true);
    auto* dialog = new CJNWaitingDialog(tr("Caption identify..."), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_identifyDialog = dialog;
    connect(dialog, &CJNWaitingDialog::signalbtnCancelclicked, this, &CJNTimeLineWidget::onCancelIdentifyCaption);
    // The job may have finished already (nothing to wait for): then there is no dialog to show.
    if (m_voiceIdentifyHelper->isRunning())
        dialog->exec();
    else
        dialog->close();
    m_identifyRequestRunning = false;
}

// The flag is set before the helper is stopped, so a finish signal still on its way finds it and
// adds no captions.
void CJNTimeLineWidget::onCancelIdentifyCaption()
{
    m_identifyCancelled.exchange(true);
    if (m_voiceIdentifyHelper)
        m_voiceIdentifyHelper->cancelIdentify();
    emit showWindowCover(false);
    if (m_identifyDialog)
        m_identifyDialog->close();
}

// Turns the results into a track of captions. Nothing in the timeline's tracks is removed until
// sentences are at hand, and the removal and the additions are saved as one undo step.
void CJNTimeLineWidget::onidentifyAudioFinish(bool ok)
{
    emit showWindowCover(false);
    auto closeDialog = [this] {
        if (m_identifyDialog)
            m_identifyDialog->close();
    };
    if (!ok) {
        closeDialog();
        (new CJNReminderWidget(tr("Fail to identify captions, please retry!"), this))->popup();
        return;
    }
    // For a cancelled request, onCancelIdentifyCaption has already taken the cover and the dialog
    // away.
    if (m_identifyCancelled || !m_voiceIdentifyHelper)
        return;
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline) {
        closeDialog();
        return;
    }
    if (CJNTrack* main = timeline->getVideoTrackByIndex(1)) {
        for (int32_t i = 0; i < main->clipCount(); ++i) {
            if (CJNClip* clip = main->getClipByIndex(i))
                clip->setAttachment(QStringLiteral("captionIdentifyClip"), QStringLiteral("true"));
        }
    }
    struct SSentence
    {
        QString text;
        int64_t start; // µs
        int64_t duration;
    };
    // The service reports milliseconds; the timeline counts microseconds.
    QMap<QUuid, QList<SSentence>> sentences;
    for (auto it = m_voiceIdentifyHelper->results.cbegin(); it != m_voiceIdentifyHelper->results.cend(); ++it) {
        for (const auto& result : it.value()) {
            // A result from 1200 to 2700 ms becomes a start of 1,200,000 µs and a duration of
            // 1,500,000 µs. Both ends are widened before the subtraction, so an end before its
            // begin gives a negative span, which is skipped further down.
            sentences[it.key()].append({result->text, JNMsToUs(result->begin),
                                        JNMsToUs(int64_t(result->end) - int64_t(result->begin))});
        }
    }
    if (sentences.isEmpty()) {
        closeDialog();
        (new CJNReminderWidget(tr("Caption not recognized!"), this))->popup();
        return;
    }
    const bool cleared = m_identifyClearsExisting && clearIdentifiedCaptions();
    m_identifyClearsExisting = false;
    // Tested after the removal, because an earlier caption track takes up a row that the new one
    // can use.
    if (model()->videoRowCount() >= CJNTimelineWidgetManager::MaxVideoRows) {
        // The earlier captions are gone all the same: their removal stays one step to undo.
        if (cleared && m_engineManager)
            m_engineManager->saveCurrentOperation(QStringLiteral("add identifyCaption"));
        closeDialog();
        (new CJNReminderWidget(tr("There are already 5 video tracks"), this))->popup();
        return;
    }
    const int halfHeight = int(timeline->getVideoResolution().height) / 2;
    // Silences onUpdateTrack while the rows change below; it must be cleared again before the
    // final call at the end.
    m_identifyingCaption = true;
    CJNTrackListWidget* list = trackListWidget();
    CJNTrackWidget* row = list->createTrackRow(VideoRow, list->effectRowCount() + 1, true);
    auto* track = row ? qobject_cast<CJNVideoTrack*>(row->track()) : nullptr;
    bool complete = track != nullptr;
    int made = 0;
    if (track) {
        track->setAttachment(QStringLiteral("identiftyCaption"), QStringLiteral("true"));
        const QString transparent = m_engineManager ? m_engineManager->transparentImagePath() : QString();
        for (auto it = sentences.cbegin(); it != sentences.cend() && complete; ++it) {
            for (const SSentence& sentence : it.value()) {
                if (sentence.text.isEmpty())
                    continue;
                if (sentence.duration <= 0 || sentence.start < 0) {
                    qDebug() << "speech caption with an empty span skipped:" << sentence.text;
                    continue;
                }
                // A caption is carried by a clip with a transparent picture over the same span,
                // which gives the row something to show as a block.
                CJNClip* carrier = track->addClip(transparent, sentence.start, 0, sentence.duration);
                CJNTrackCaption* caption =
                    carrier ? track->addModularCaption(sentence.text, sentence.start, sentence.duration) : nullptr;
                if (!caption) {
                    // A carrier whose caption failed is taken out again, so no blank block stays.
                    // The loop then stops, but captions already made remain.
                    if (carrier)
                        track->removeClip(carrier->getIndex(), true);
                    complete = false;
                    break;
                }
                // Carrier type 4 is what JNBlockForCarrierClipType turns into a styled caption
                // block.
                if (auto* video = qobject_cast<CJNVideoClip*>(carrier))
                    video->setClipType(4);
                // The id of the clip whose speech this is; the same id groups the captions in
                // m_identifiedCaptionsByClip.
                carrier->setAttachment(QStringLiteral("attachedClipId"), it.key().toString());
                m_identifiedCaptions.append(caption);
                m_identifiedCaptionsByClip[it.key()].append(caption);
                caption->setVoiceIdentified(true);
                caption->setScaleX(0.4f);
                caption->setScaleY(0.4f);
                const CNvRectF bounds = caption->getTextBoundingRect();
                // For a picture 1080 high and a text box from 40 down to -40, the offset is -540 +
                // 80 = -460, one text height up from -540.
                caption->setTranslation(QPointF(0, -halfHeight + (bounds.top - bounds.bottom)));
                caption->setAttachment(QStringLiteral("identify"), QStringLiteral("true"));
                ++made;
            }
        }
        row->rebuildClipWidgets();
    } else if (row) {
        // A row without its track would take drops the engine cannot hold: lay the rows out afresh.
        list->rebuildRows(timeline);
    }
    // Saved even when some captions failed, so that undo takes back both what was made and the
    // earlier captions that were removed.
    if (m_engineManager && track)
        m_engineManager->saveCurrentOperation(QStringLiteral("add identifyCaption"));
    closeDialog();
    // Cleared before onUpdateTrack below, which otherwise would not announce the new track.
    m_identifyingCaption = false;
    if (complete)
        (new CJNReminderWidget(tr("Caption recognition generated successfully!"), this))->popup();
    else
        (new CJNReminderWidget(tr("Fail to identify captions, please retry!"), this))->popup();
    emit signalVoiceIdentifyCaptionUpdated(m_identifiedCaptions);
    onUpdateTrack();
}

void CJNTimeLineWidget::onModifyIdentifyCaption(CJNClipWidget*) {}

// Has to run when such a drag is over; while the attribute stays set, presses go to the widget
// beneath and the needle cannot be grabbed.
void CJNTimeLineWidget::releaseNeedleForMouse()
{
    // A drag passed through the needle; it takes the mouse again.
    m_needle->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}
