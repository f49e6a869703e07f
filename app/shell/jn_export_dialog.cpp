/*
 * Runs the export window from choosing settings to reporting the outcome. The constructor builds
 * the widgets, fills the starting steps from the timeline and the remembered settings, and
 * connects the sliders last, so that a later move of a slider recomputes the shown size. Output
 * size, bit rate and size estimate are not stored but worked out on demand from the sliders and
 * the main timeline, so the figure shown and the settings given to the engine come from the same
 * methods. A click on Export asks its questions, checks the folder, moves to the progress page and
 * starts the engine. m_compiling is set from a successful start until onCompileFinished, and it
 * decides whether Cancel closes the window or asks about stopping.
 */
#include "app/shell/jn_export_dialog.h"

#include "app/shell/jn_export_checks.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_path_line_edit.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/jn_slider.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_export_bitrate.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The steps' values by index; an index outside a list takes the last column.
const int kOutputHeights[] = {480, 720, 1080, 1440, 2160};
const int kOtherOutputHeight = 1080;
// Bits per second: 20, 25 and 30 times 1024 * 1024, for the Low, Medium and High steps in that
// order.
const int32_t kVideoBitrates[] = {20971520, 26214400, 31457280};
const int32_t kOtherVideoBitrate = 31457280;
// Whole rates, so compileSettings can give them with a denominator of 1. A new rate above 30 also
// needs its own factor in videoBitrate.
const int kFrameRates[] = {24, 25, 30, 50, 60};
const int kOtherFrameRate = 30;

// The compile flags that let the engine scale a timeline up to the chosen height (0x800) and keep the
// chosen size, rounded to even rather than to 16 (0x100; the engine manager asks for it on every
// export, and the size shown here must be the one the file gets).
const int32_t kCompileFlags = 0x800 | 0x100;
// The height the engine raises a smaller custom height to.
const int32_t kMinimumCompileHeight = 144;
const int32_t kCustomResolutionGrade = 256;
// The picture the rate steps are given for: 1920 x 1080.
const double kFullHdPixels = 1920.0 * 1080.0;
// What an MP4 or MOV file adds to the coded pictures and sound: headers and per-sample tables.
const double kContainerShare = 0.02;
// A fixed part besides the share, so the estimate for a very short timeline still has room for the
// headers.
const int64_t kContainerBytes = 64 * 1024;

// The table is taken by reference so that its length N is known here. The sign is tested before
// the cast to size_t, because a negative index would turn into a huge one. With the five frame
// rates, index 4 gives 60, while 5 or -1 gives other.
template <typename T, size_t N> T StepValue(const T (&table)[N], int index, T other)
{
    return index >= 0 && size_t(index) < N ? table[index] : other;
}

// The parent owns the new widget, so callers don't delete it. The object name is what a style
// sheet selects by, as "#cover" does in the constructor.
QLabel* Label(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

QFrame* Line(const QString& objectName, QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(objectName);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QPushButton* Button(const QString& objectName, const QString& text, QWidget* parent, int minWidth,
                    int minHeight)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setMinimumSize(minWidth, minHeight);
    return button;
}

CJNStepSlider* StepSlider(const QString& objectName, QWidget* parent)
{
    auto* slider = new CJNStepSlider(parent);
    slider->setObjectName(objectName);
    slider->setFrameShape(QFrame::StyledPanel);
    slider->setFrameShadow(QFrame::Raised);
    return slider;
}

// May be null, which the callers test. They ask again at each use instead of keeping the pointer,
// so none of them holds on to a timeline that has been replaced.
CJNTimeline* MainTimeline()
{
    return CJNEngineManager::getInstance()->mainTimelinePointer().data();
}

} // namespace

// The order matters here: buildForm creates the widgets that the rest touches, the path and name
// are filled in, then the steps are set up, and the signals are connected last.
CJNExportDialog::CJNExportDialog(QImage cover, QWidget* parent, QString name)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The window frees itself when closed, so it has to be created with new, and a pointer kept to
    // it is dead afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    buildForm();
    layout()->setContentsMargins(20, 20, 20, 20);
    // Replaces the name given in buildForm so that the "#cover" selector below matches this label.
    m_cover->setObjectName(QStringLiteral("cover"));
    // Close and Open folder stay hidden until showOutcome swaps them in for Cancel.
    m_buttonContainer->hide();

    // Exports go to the export folder (the user's movies folder unless chosen), made when missing so
    // the first export can land; unfinished exports of earlier runs leave hidden files there.
    const QString movies = JNExportFolder();
    // A failure here is only logged, because the user may still choose another folder; the Export
    // click checks whichever folder is then set.
    if (!movies.isEmpty() && !QDir().mkpath(movies))
        qWarning() << "export folder could not be made:" << movies;
    JNRemoveExportLeftovers(movies);
    m_pathEdit->setText(movies);
    m_nameEdit->setText(name);

    // The sliders need their items before a step can be set, the format buttons need their
    // exclusive group before one is checked, and the estimate reads the steps chosen. Swapping
    // these three calls breaks the one that follows.
    initSettingSliders();
    chooseInitialSteps();
    calculateEstimatedsize();

    // Fits the cover inside the label's 485 x 272 without distortion: a 1920 x 1080 image becomes
    // 483 x 272, and the black background fills what is left. A null cover gives a null pixmap,
    // which still clears the "LOGO" text.
    const QImage scaled =
        cover.isNull() ? QImage()
                       : cover.scaled(m_cover->minimumSize(), Qt::KeepAspectRatio, Qt::FastTransformation);
    m_cover->setStyleSheet(QStringLiteral("#cover{background-color:black;}"));
    m_cover->setPixmap(QPixmap::fromImage(scaled));

    // Connected after the first steps are set, so that setting them doesn't recompute the estimate
    // several times over.
    connect(m_rateSlider, &CJNStepSlider::valueChanged, this, &CJNExportDialog::on_coderateBoxChange);
    connect(m_fpsSlider, &CJNStepSlider::valueChanged, this, &CJNExportDialog::on_fpsBoxChange);
    connect(m_resSlider, &CJNStepSlider::valueChanged, this, &CJNExportDialog::on_resBoxChange);

    // buildForm leaves the progress page in front, so the settings page has to be brought forward
    // here.
    m_stack->setCurrentWidget(m_pageSetting);
    // findChildren goes through the whole widget tree, so this has to come after everything is
    // built. Without focus on the buttons, the keyboard stays with the text fields.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    resize(920, 522);
}

CJNExportDialog::~CJNExportDialog() = default;

// Creates both stages of the window at once: the settings and the progress views exist from the
// start and are later shown or hidden, not rebuilt. The m_ pointers it fills are used by nearly
// every other method, so nothing else may run before it.
void CJNExportDialog::buildForm()
{
    setObjectName(QStringLiteral("CJNExportDialog"));
    setWindowTitle(tr("Export"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(931, 538);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(0);

    auto* shadow = new QWidget(this);
    shadow->setObjectName(QStringLiteral("widget_shadow"));
    mainLayout->addWidget(shadow);
    auto* shadowLayout = new QVBoxLayout(shadow);
    shadowLayout->setObjectName(QStringLiteral("verticalLayout_6"));
    shadowLayout->setSpacing(12);
    shadowLayout->setContentsMargins(30, 30, 30, 30);

    shadowLayout->addWidget(Label(QStringLiteral("label"), tr("Export"), shadow));
    shadowLayout->addWidget(Line(QStringLiteral("line_export_top"), QFrame::HLine, shadow));

    auto* body = new QHBoxLayout;
    body->setObjectName(QStringLiteral("horizontalLayout_4"));
    body->setSpacing(40);
    shadowLayout->addLayout(body);

    // Cover, duration and size.
    auto* coverColumn = new QVBoxLayout;
    coverColumn->setObjectName(QStringLiteral("verticalLayout"));
    coverColumn->setSpacing(5);
    coverColumn->setContentsMargins(0, 30, 0, 0);
    body->addLayout(coverColumn);
    m_cover = Label(QStringLiteral("label_logo"), QStringLiteral("LOGO"), shadow);
    m_cover->setMinimumSize(485, 272);
    m_cover->setAlignment(Qt::AlignCenter);
    coverColumn->addWidget(m_cover);
    m_info = new QWidget(shadow);
    m_info->setObjectName(QStringLiteral("widget_info"));
    m_info->setMinimumWidth(200);
    coverColumn->addWidget(m_info);
    auto* infoRow = new QHBoxLayout(m_info);
    infoRow->setObjectName(QStringLiteral("horizontalLayout_8"));
    infoRow->setContentsMargins(0, 0, 0, 0);
    infoRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    infoRow->addWidget(Label(QStringLiteral("label_15"), tr("Duration:"), m_info));
    m_durationInfo = Label(QStringLiteral("label_duration_info"), QStringLiteral("12s"), m_info);
    infoRow->addWidget(m_durationInfo);
    QFrame* separator = Line(QStringLiteral("line"), QFrame::VLine, m_info);
    separator->setFixedHeight(15);
    infoRow->addWidget(separator);
    infoRow->addWidget(Label(QStringLiteral("label_18"), tr("Size:"), m_info));
    m_sizeInfo = Label(QStringLiteral("label_size_info"), QStringLiteral("3M"), m_info);
    infoRow->addWidget(m_sizeInfo);
    infoRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    coverColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The settings and progress pages.
    m_stack = new QStackedWidget(shadow);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    body->addWidget(m_stack);

    // Created without a parent; addWidget on the stack further down takes ownership, and the same
    // goes for the progress page.
    m_pageSetting = new QWidget;
    m_pageSetting->setObjectName(QStringLiteral("page_setting"));
    auto* setting = new QVBoxLayout(m_pageSetting);
    setting->setObjectName(QStringLiteral("verticalLayout_5"));
    setting->setSpacing(0);
    setting->setContentsMargins(0, 0, 0, 0);
    // Makes a new item at each call because a layout owns the items added to it, so one spacer
    // can't be shared between places.
    auto addSpacer = [setting] {
        setting->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    };
    setting->addWidget(Label(QStringLiteral("label_3"), tr("Name"), m_pageSetting));
    m_nameEdit = new QLineEdit(m_pageSetting);
    m_nameEdit->setObjectName(QStringLiteral("lineEdit"));
    m_nameEdit->setMinimumHeight(24);
    setting->addWidget(m_nameEdit);
    addSpacer();
    setting->addWidget(Label(QStringLiteral("label_8"), tr("Format"), m_pageSetting));
    auto* formats = new QHBoxLayout;
    formats->setObjectName(QStringLiteral("horizontalLayout_3"));
    formats->setSpacing(0);
    m_mp4Button = Button(QStringLiteral("btn_MP4"), QStringLiteral("MP4"), m_pageSetting, 168, 28);
    m_mp4Button->setCheckable(true);
    m_mp4Button->setChecked(true);
    m_movButton = Button(QStringLiteral("btn_MOV"), QStringLiteral("MOV"), m_pageSetting, 168, 28);
    m_movButton->setCheckable(true);
    formats->addWidget(m_mp4Button);
    formats->addWidget(m_movButton);
    setting->addLayout(formats);
    addSpacer();
    setting->addWidget(Label(QStringLiteral("label_5"), tr("Resolution"), m_pageSetting));
    m_resSlider = StepSlider(QStringLiteral("slider_res"), m_pageSetting);
    setting->addWidget(m_resSlider);
    addSpacer();
    setting->addWidget(Label(QStringLiteral("label_6"), tr("Bit rate"), m_pageSetting));
    m_rateSlider = StepSlider(QStringLiteral("slider_rate"), m_pageSetting);
    setting->addWidget(m_rateSlider);
    addSpacer();
    setting->addWidget(Label(QStringLiteral("label_7"), tr("Frame rate"), m_pageSetting));
    m_fpsSlider = StepSlider(QStringLiteral("slider_fps"), m_pageSetting);
    setting->addWidget(m_fpsSlider);
    m_stack->addWidget(m_pageSetting);

    m_pageProgress = new QWidget;
    m_pageProgress->setObjectName(QStringLiteral("page_progress"));
    auto* grid = new QGridLayout(m_pageProgress);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(10);
    // One row of the progress page. The value field is the address of a label member, through
    // which the loop below stores the label it creates. The captions are marked with QT_TR_NOOP so
    // that translation tools collect them, and are translated by tr() only when the row is built.
    struct SRow
    {
        const char* caption;
        const char* captionName;
        const char* valueName;
        QLabel** value;
    };
    const SRow rows[] = {
        {QT_TR_NOOP("Name"), "label_2", "label_name", &m_nameValue},
        {QT_TR_NOOP("Format"), "label_9", "label_format", &m_formatValue},
        {QT_TR_NOOP("Resolution"), "label_10", "label_res", &m_resValue},
        {QT_TR_NOOP("Bit rate"), "label_11", "label_rate", &m_rateValue},
        {QT_TR_NOOP("Frame rate"), "label_12", "label_fps", &m_fpsValue},
        {QT_TR_NOOP("Duration"), "label_13", "label_duration", &m_durationValue},
        {QT_TR_NOOP("Size"), "label_14", "label_size", &m_sizeValue},
    };
    int row = 0;
    for (const SRow& r : rows) {
        QLabel* caption = Label(QString::fromLatin1(r.captionName), tr(r.caption), m_pageProgress);
        caption->setWordWrap(false);
        grid->addWidget(caption, row, 0);
        *r.value = Label(QString::fromLatin1(r.valueName), QString(), m_pageProgress);
        grid->addWidget(*r.value, row, 1);
        ++row;
    }
    m_stack->addWidget(m_pageProgress);
    m_stack->setCurrentWidget(m_pageProgress);

    shadowLayout->addWidget(Line(QStringLiteral("line_export_botton"), QFrame::HLine, shadow));

    // Folder, progress and buttons.
    auto* bottom = new QWidget(shadow);
    bottom->setObjectName(QStringLiteral("widget_2"));
    shadowLayout->addWidget(bottom);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottomRow->setSpacing(20);
    bottomRow->setContentsMargins(0, 0, 0, 0);

    // The folder field and the progress bar share this place in the bottom row. initSettingSliders
    // hides the progress side, and the Export click swaps the two.
    m_pathContainer = new QWidget(bottom);
    m_pathContainer->setObjectName(QStringLiteral("contianer_path"));
    auto* pathColumn = new QVBoxLayout(m_pathContainer);
    pathColumn->setObjectName(QStringLiteral("verticalLayout_4"));
    pathColumn->setContentsMargins(0, 0, 0, 0);
    pathColumn->addWidget(Label(QStringLiteral("label_4"), tr("Path"), m_pathContainer));
    m_pathEdit = new CJNPathLineEdit(m_pathContainer);
    m_pathEdit->setObjectName(QStringLiteral("lineEdit_Path"));
    m_pathEdit->setFrameShape(QFrame::StyledPanel);
    m_pathEdit->setFrameShadow(QFrame::Raised);
    pathColumn->addWidget(m_pathEdit);
    bottomRow->addWidget(m_pathContainer);

    m_progressContainer = new QWidget(bottom);
    m_progressContainer->setObjectName(QStringLiteral("container_progress"));
    auto* progressColumn = new QVBoxLayout(m_progressContainer);
    progressColumn->setObjectName(QStringLiteral("verticalLayout_3"));
    progressColumn->setContentsMargins(0, 0, 0, 10);
    auto* stateRow = new QHBoxLayout;
    stateRow->setObjectName(QStringLiteral("horizontalLayout_7"));
    stateRow->setSpacing(10);
    m_exportState = Label(QStringLiteral("label_export_state"), tr("Exporting"), m_progressContainer);
    m_progressInfo = Label(QStringLiteral("label_info"), QString(), m_progressContainer);
    stateRow->addWidget(m_exportState);
    stateRow->addWidget(m_progressInfo);
    progressColumn->addLayout(stateRow);
    m_progressBar = new QProgressBar(m_progressContainer);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setMaximumHeight(4);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    progressColumn->addWidget(m_progressBar);
    bottomRow->addWidget(m_progressContainer);

    auto* buttons = new QWidget(bottom);
    buttons->setObjectName(QStringLiteral("widget"));
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setObjectName(QStringLiteral("verticalLayout_2"));
    buttonColumn->setSpacing(0);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout"));
    buttonRow->setSpacing(20);
    m_cancelButton = Button(QStringLiteral("btn_Cancel"), tr("Cancel"), buttons, 80, 30);
    m_exportButton = Button(QStringLiteral("btn_Export"), tr("Export"), buttons, 80, 30);
    m_exportButton->setStyleSheet(QStringLiteral("background: rgb(20, 141, 254);"));
    // The pair of buttons for a finished export, in a container of its own so that showOutcome can
    // show both with one call.
    m_buttonContainer = new QWidget(buttons);
    m_buttonContainer->setObjectName(QStringLiteral("container_btn"));
    m_buttonContainer->setMinimumWidth(80);
    auto* finishedRow = new QHBoxLayout(m_buttonContainer);
    finishedRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    finishedRow->setSpacing(20);
    finishedRow->setContentsMargins(0, 0, 0, 0);
    m_closeButton = Button(QStringLiteral("btn_closeDlg"), tr("Close"), m_buttonContainer, 80, 30);
    m_openButton = Button(QStringLiteral("btn_open"), tr("Open folder"), m_buttonContainer, 80, 30);
    finishedRow->addWidget(m_closeButton);
    finishedRow->addWidget(m_openButton);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addWidget(m_exportButton);
    buttonRow->addWidget(m_buttonContainer);
    buttonColumn->addLayout(buttonRow);
    bottomRow->addWidget(buttons);

    // The slot names fit Qt's connect-by-name pattern, but the connections are made by hand.
    // Calling connectSlotsByName as well could run a slot twice for one click.
    connect(m_exportButton, &QPushButton::clicked, this, &CJNExportDialog::on_btn_Export_clicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &CJNExportDialog::on_btn_Cancel_clicked);
    connect(m_closeButton, &QPushButton::clicked, this, &CJNExportDialog::on_btn_closeDlg_clicked);
    connect(m_openButton, &QPushButton::clicked, this, &CJNExportDialog::on_btn_open_clicked);
}

void CJNExportDialog::initSettingSliders()
{
    // The labels run parallel to kOutputHeights, kVideoBitrates and kFrameRates: a slider's
    // position is the index into its table, so "2K" at position 3 means 1440 and "4K" means 2160.
    // Change the labels and the tables together. The remembered settings hold these positions too,
    // so a reordering would also change what an older choice means.
    m_resSlider->setItems({QStringLiteral("480P"), QStringLiteral("720P"), QStringLiteral("1080P"),
                           QStringLiteral("2K"), QStringLiteral("4K")});
    m_rateSlider->setItems({tr("Low"), tr("Medium"), tr("High")});
    m_fpsSlider->setItems({QStringLiteral("24"), QStringLiteral("25"), QStringLiteral("30"),
                           QStringLiteral("50"), QStringLiteral("60")});
    m_progressContainer->hide();
    // Checking one format unchecks the other, which is why the rest of the code can ask
    // m_movButton alone and take "not MOV" as MP4.
    m_formatGroup = new QButtonGroup(this);
    m_formatGroup->setExclusive(true);
    m_formatGroup->addButton(m_mp4Button);
    m_formatGroup->addButton(m_movButton);
}

namespace {

// The step of a table nearest to a value (the first of two equally near).
template <size_t N> int NearestStep(const int (&table)[N], double value)
{
    // A timeline of 30000/1001 frames a second is about 29.97, which is 0.03 from 30 and 4.97 from
    // 25, so it gets index 2. A short side of 576 is 96 from 480 and 144 from 720, so it gets
    // index 0.
    int best = 0;
    for (size_t i = 1; i < N; ++i)
        if (std::abs(table[i] - value) < std::abs(table[best] - value))
            best = int(i);
    return best;
}

// What the remembered size and rate were chosen for: a timeline of another size or rate starts
// from its own.
// The short side of the main track's first clip when it is a video: a 1080p clip edited on a
// timeline kept to 720 for a smooth preview still exports at 1080 unless the user changes it. 0
// without one.
int FirstVideoClipShortSide(CJNTimeline* timeline)
{
    // Each missing piece (no timeline, no track, no clip) ends in 0, so the caller's max falls
    // back to the timeline's own short side. A first clip that is no video, or whose file cannot
    // be read, does the same.
    CJNVideoTrack* main = timeline ? timeline->getVideoTrackByIndex(1) : nullptr;
    CJNClip* first = main && main->clipCount() > 0 ? main->getClipByIndex(0) : nullptr;
    if (!first)
        return 0;
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(first->getPath(), &info) || info.mediaKind != NV_MEDIA_KIND_VIDEO ||
        info.videoStreamCount <= 0)
        return 0;
    // The short side treats both orientations alike: 1920 x 1080 and 1080 x 1920 both give 1080.
    // The outer max keeps a negative size from getting out.
    return std::max(0, std::min(info.videoStream.width, info.videoStream.height));
}

// Gives text such as "1280x720@30/1", compared as a whole with the remembered one. The rate stays
// a fraction, so 30/1 and 30000/1001 count as different shapes.
QString TimelineShape(CJNTimeline* timeline)
{
    if (!timeline)
        return QString();
    const SNvVideoResolution& size = timeline->getVideoResolution();
    const SNvRational& fps = timeline->getFps();
    return QStringLiteral("%1x%2@%3/%4").arg(size.width).arg(size.height).arg(fps.num).arg(fps.den);
}

} // namespace

// Works in layers: the steps come from the timeline first, then the remembered resolution and
// frame rate replace them if they were chosen for the same shape. Without a timeline both begin at
// step 0. The sliders are set at the end, once the result is settled.
void CJNExportDialog::chooseInitialSteps()
{
    // The timeline's own size and rate: a 1080p project at 30 frames a second exports 1080p30
    // unless the user changes it. The timeline's size is at most 720 high (the preview's); its
    // first video's own size counts when it is larger.
    int res = 0;
    int fps = 0;
    if (CJNTimeline* timeline = MainTimeline()) {
        const SNvVideoResolution& size = timeline->getVideoResolution();
        // Compares short sides because a step such as 1080P names the short side, also for a
        // portrait timeline. A 1280 x 720 timeline whose first clip is 1920 x 1080 gives max(720,
        // 1080) = 1080, which is step 2.
        const int shortSide = std::max(std::min(size.width, size.height), FirstVideoClipShortSide(timeline));
        if (shortSide > 0)
            res = NearestStep(kOutputHeights, shortSide);
        const SNvRational& rate = timeline->getFps();
        // Both parts are tested first so that an unset rate neither divides by zero nor picks a
        // step from a senseless value.
        if (rate.num > 0 && rate.den > 0)
            fps = NearestStep(kFrameRates, double(rate.num) / rate.den);
    }
    // The user's last choice: the quality and the format always, the size and rate for a timeline
    // of the same shape.
    const QVariantList remembered = settingsValues(
        {QStringLiteral("Export/Quality"), QStringLiteral("Export/Format"), QStringLiteral("Export/ChosenFor"),
         QStringLiteral("Export/Resolution"), QStringLiteral("Export/FrameRate")},
        {1, QStringLiteral("mp4"), QString(), -1, -1});
    // A value that is no number (never written, or cleared) counts as never chosen.
    const auto chosen = [&remembered](int i, int otherwise) {
        // toInt gives 0 for text that is no number, and 0 is a valid step, so only ok tells the
        // two apart. The index i is the position in the key list above: 0 quality, 3 resolution, 4
        // frame rate.
        bool ok = false;
        const int value = remembered.at(i).toInt(&ok);
        return ok ? value : otherwise;
    };
    const int quality = chosen(0, 1);
    // A quality outside the steps is pulled to the nearest end, so a stored 7 becomes 2. A
    // resolution or frame rate out of range is instead ignored below, because the timeline already
    // gave a good value for those.
    m_rateSlider->slider()->setValue(std::clamp(quality, 0, int(std::size(kVideoBitrates)) - 1));
    if (remembered.at(1).toString() == QLatin1String("mov"))
        m_movButton->setChecked(true);
    else
        m_mp4Button->setChecked(true);
    // Without a timeline TimelineShape gives an empty string, which would equal a shape that was
    // never stored; the first test rules that out.
    if (!remembered.at(2).toString().isEmpty() && remembered.at(2).toString() == TimelineShape(MainTimeline())) {
        const int chosenRes = chosen(3, -1);
        const int chosenFps = chosen(4, -1);
        if (chosenRes >= 0 && chosenRes < int(std::size(kOutputHeights)))
            res = chosenRes;
        if (chosenFps >= 0 && chosenFps < int(std::size(kFrameRates)))
            fps = chosenFps;
    }
    m_resSlider->slider()->setValue(res);
    m_fpsSlider->slider()->setValue(fps);
}

// Called on the Export click before any question is asked, so the choice is kept even when the
// user then declines to overwrite. It stores slider positions, not heights or rates, along with
// the shape that chooseInitialSteps compares.
void CJNExportDialog::rememberChoice() const
{
    setSettingsValue(QStringLiteral("Export/Quality"), m_rateSlider->value());
    setSettingsValue(QStringLiteral("Export/Format"),
                     m_movButton->isChecked() ? QStringLiteral("mov") : QStringLiteral("mp4"));
    setSettingsValue(QStringLiteral("Export/ChosenFor"), TimelineShape(MainTimeline()));
    setSettingsValue(QStringLiteral("Export/Resolution"), m_resSlider->value());
    setSettingsValue(QStringLiteral("Export/FrameRate"), m_fpsSlider->value());
}

// Used both for the size estimate and for the export itself, so a setting added here reaches the
// two together.
CNvMap<CNvString, CNvVariant> CJNExportDialog::compileSettings() const
{
    CNvMap<CNvString, CNvVariant> settings;
    settings.insert(QStringLiteral("fps-num"),
                    CNvVariant(int32_t(StepValue(kFrameRates, m_fpsSlider->value(), kOtherFrameRate))));
    settings.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1)));
    // The narrowing to 32 bits loses nothing, because videoBitrate clamps its result to INT32_MAX.
    settings.insert(QStringLiteral("video-bitrate"), CNvVariant(int32_t(videoBitrate())));
    // The writer's default constant-quality mode ignores "video-bitrate": average-bit-rate control
    // makes the chosen step the file's rate.
    settings.insert(QStringLiteral("software-encoder-mode"), CNvVariant(QStringLiteral("abr")));
    return settings;
}

// Gives the picture size that the estimate and the bit rate are based on. The height, grade and
// flags must stay in step with those passed to compileTimeline, or the size shown would describe
// another file.
SNvVideoResolution CJNExportDialog::outputResolution() const
{
    CJNTimeline* timeline = MainTimeline();
    // The steps start at 480 and a portrait timeline only raises the height, so this floor comes
    // into play only if a smaller step is added.
    const uint32_t height = uint32_t(std::max(outputHeight(), kMinimumCompileHeight));
    if (!timeline) {
        SNvVideoResolution sixteenNine{};
        // Multiplying before dividing keeps the ratio in whole numbers: 1080 * 16 / 9 is 1920, and
        // 480 gives 853. Writing 16 / 9 first would give 1.
        sixteenNine.width = int32_t(height * 16 / 9);
        sixteenNine.height = int32_t(height);
        return sixteenNine;
    }
    return NvComputeCompileResolution(kCustomResolutionGrade, height, timeline->getVideoResolution(),
                                      kCompileFlags);
}

// Scales the chosen step by picture size and frame rate. Medium at 1920 x 1080 and 30 frames a
// second stays at 26214400. At 1280 x 720 and 60 frames a second it is 26214400 * 4 / 9 * 1.2,
// which comes to 13981013 bits per second.
int64_t CJNExportDialog::videoBitrate() const
{
    // The steps' rates are those of a full-HD picture at 30 frames a second; a 480p export held to
    // them would spend as many bits on a fifth of the pixels, and the estimate would not move with
    // the resolution. Frames above 30 a second cost less than their count (motion between them is
    // smaller): 50 and 60 take 1.1 and 1.2 times the rate.
    const int fps = StepValue(kFrameRates, m_fpsSlider->value(), kOtherFrameRate);
    // Up to 30 the factor follows the count: 24 gives 0.8. Above it, a rate other than 50 or 60
    // would get 1.0.
    const double frameFactor = fps <= 30 ? fps / 30.0 : fps == 50 ? 1.1 : fps == 60 ? 1.2 : 1.0;
    const SNvVideoResolution output = outputResolution();
    // Multiplied as doubles so that large sizes can't overflow, and a negative side counts as 0,
    // which the clamp below then turns into a rate of 1.
    const double pixels = double(std::max(output.width, 0)) * double(std::max(output.height, 0));
    const double stepRate = double(StepValue(kVideoBitrates, m_rateSlider->value(), kOtherVideoBitrate));
    // Never 0: the writer takes a rate of 0 as "choose one yourself".
    return std::clamp<int64_t>(int64_t(stepRate * pixels / kFullHdPixels * frameFactor), 1, INT32_MAX);
}

// Turns the chosen step into the height of the output frame. For a landscape or square timeline
// that is the step itself; for a portrait one the step is the width, and the height is worked out
// from the aspect.
int32_t CJNExportDialog::outputHeight() const
{
    const int height = StepValue(kOutputHeights, m_resSlider->value(), kOtherOutputHeight);
    CJNTimeline* timeline = MainTimeline();
    if (!timeline)
        return height;
    const SNvVideoResolution& resolution = timeline->getVideoResolution();
    if (resolution.height <= 0)
        return height;
    // The shorter side of a portrait timeline gets the step's height.
    const float aspect = float(double(resolution.width) / double(resolution.height));
    // A width of 0 or less also ends here, before the division below. A 720 x 1280 timeline has an
    // aspect of 0.5625, so step 1080 gives 1080 / 0.5625 = 1920.
    if (aspect >= 1.0f || aspect <= 0.0f)
        return height;
    return int32_t(float(height) / aspect);
}

// Joins the parts as typed and adds the suffix in any case, so the name "clip.mp4" becomes
// "clip.mp4.mp4". The name isn't checked here; the Export click looks for a separator in it.
QString CJNExportDialog::outputPath() const
{
    const QString suffix = m_movButton->isChecked() ? QStringLiteral(".mov") : QStringLiteral(".mp4");
    return m_pathEdit->text() + QLatin1Char('/') + m_nameEdit->text() + suffix;
}

// Gives an upper bound in bytes, used both for the text shown and for the free-space question
// before an export. It is 0 without a timeline.
int64_t CJNExportDialog::estimatedSizeBytes() const
{
    CJNTimeline* timeline = MainTimeline();
    if (!timeline)
        return 0;
    const int64_t duration = std::max<int64_t>(timeline->getDuration(), 0);
    // The writer holds the video to this rate: simple pictures take well under it, none more than
    // the rate over the duration plus the encoder's buffer. The sound is counted at its rate.
    const SNvVideoResolution output = outputResolution();
    // The rate is asked from the engine's own function with the same settings the export gets,
    // rather than taken straight from videoBitrate, so the bound follows the rate the engine
    // settles on.
    const int64_t videoRate =
        NvComputeExportVideoBitrate(uint32_t(output.width), uint32_t(output.height), compileSettings());
    // The duration is in microseconds, hence the division by 1000000. It comes after the
    // multiplication so that parts of a second count too.
    const int64_t bits = (videoRate + kJNExportAudioBitrate) * duration / 1000000 + NvExportVideoBufferBits(videoRate);
    // The container's headers and sample tables on top.
    const int64_t bytes = bits / 8;
    // For 100000000 bytes of pictures and sound this adds 2000000 for the share and 65536 fixed,
    // 102065536 in all.
    return bytes + int64_t(double(bytes) * kContainerShare) + kContainerBytes;
}

QString CJNExportDialog::estimatedSizeText() const
{
    // 102065536 bytes are 99673.375 KB and, cut to whole megabytes, "97 MB". Below one megabyte
    // the figure stays in KB with six significant digits, so 700000 bytes show as "683.594 KB".
    const float kilobytes = float(double(estimatedSizeBytes()) / 1024.0);
    const int64_t megabytes = int64_t(kilobytes / 1024.0f);
    const QString size = megabytes < 1 ? QString::number(kilobytes, 'g', 6) + QStringLiteral(" KB")
                                       : QString::number(megabytes) + QStringLiteral(" MB");
    // The figure is the most the file can take, not what it will take: say so.
    return tr("up to %1").arg(size);
}

QString CJNExportDialog::durationText(int64_t microseconds)
{
    const int64_t day = 86400000000LL;
    int64_t rest = microseconds % day;
    // The remainder keeps the sign of the dividend in C++, so a negative duration arrives here
    // negative and is shown as "0s".
    if (rest < 0)
        rest = 0;
    // For 3725400000 microseconds this takes out 1 hour, then 2 minutes, then 5 seconds and drops
    // the remaining 0.4, giving "1h2min5s". A part that is 0 is left out, so an hour and five
    // seconds read "1h5s".
    const int64_t hours = rest / 3600000000LL;
    rest %= 3600000000LL;
    const int64_t minutes = rest / 60000000LL;
    rest %= 60000000LL;
    const int64_t seconds = rest / 1000000LL;
    // The non-zero parts in order; nothing at all is "0s".
    QString text;
    if (hours != 0)
        text += QString::number(hours) + QStringLiteral("h");
    if (minutes != 0)
        text += QString::number(minutes) + QStringLiteral("min");
    if (seconds != 0 || text.isEmpty())
        text += QString::number(seconds) + QStringLiteral("s");
    return text;
}

// Writes the same texts under the cover and on the progress page. The Export click hides the first
// pair and relies on the second being filled already.
void CJNExportDialog::calculateEstimatedsize()
{
    if (CJNTimeline* timeline = MainTimeline()) {
        const QString duration = durationText(timeline->getDuration());
        m_durationValue->setText(duration);
        m_durationInfo->setText(duration);
    }
    const QString size = estimatedSizeText();
    m_sizeValue->setText(size);
    m_sizeInfo->setText(size);
}

// The new position is ignored in this slot and the next two, because the estimate reads all three
// sliders itself.
void CJNExportDialog::on_coderateBoxChange(int)
{
    calculateEstimatedsize();
}

void CJNExportDialog::on_fpsBoxChange(int)
{
    calculateEstimatedsize();
}

void CJNExportDialog::on_resBoxChange(int)
{
    calculateEstimatedsize();
}

// Runs in two stages. Up to the page switch, a return leaves the user on the settings page to try
// again; after it, a problem is shown as a failed outcome with its reason, and Close is the way
// out.
void CJNExportDialog::on_btn_Export_clicked()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* timeline = manager->mainTimelinePointer().data();
    // The m_compiling test keeps a second click from starting another export over the running one.
    if (!timeline || m_compiling)
        return;
    const QString name = m_nameEdit->text();
    if (name.isEmpty()) {
        auto* toast = new CJNReminderWidget(tr("The name cannot be empty!"), this);
        toast->popup();
        return;
    }
    const bool mov = m_movButton->isChecked();
    const QString path = outputPath();
    rememberChoice();
    if (QFileInfo::exists(path)) {
        CJNMsgDialog question(tr("File already exists. Do you want to overwrite it?"), QString(), this, true);
        // The question lives on the stack, so it must not delete itself on closing. The same holds
        // for the space question below.
        question.setAttribute(Qt::WA_DeleteOnClose, false);
        if (question.exec() != 1)
            return;
    }
    // The shown size is a bound the file seldom reaches: an export that may still fit is the user's
    // call, never refused on the bound alone. A disk that does fill stops it cleanly.
    const QString folder = QFileInfo(path).absolutePath();
    // A name such as "a/b" makes the folder of the path another one than the user chose, so
    // neither folder check is run for it. The refusal itself waits until the progress page is up,
    // where there is room for the message.
    const bool nameIsAPath = name.contains(QLatin1Char('/'));
    const QString refusal = nameIsAPath ? QString() : JNExportFolderRefusal(folder);
    // Space is asked about only for a folder that can take the file, so the user isn't asked to
    // weigh the space when the export will be refused anyway.
    const QString shortfall =
        nameIsAPath || !refusal.isEmpty() ? QString() : JNExportSpaceShortfall(folder, estimatedSizeBytes());
    if (!shortfall.isEmpty()) {
        qInfo().noquote() << "export of" << path << "may not fit:" << shortfall;
        CJNMsgDialog question(tr("Export anyway?"), shortfall, this, true);
        question.setAttribute(Qt::WA_DeleteOnClose, false);
        if (question.exec() != 1)
            return;
    }

    m_nameValue->setText(name);
    m_formatValue->setText(mov ? QStringLiteral("MOV") : QStringLiteral("MP4"));
    m_fpsValue->setText(m_fpsSlider->currentText() + QStringLiteral(" fps"));
    m_rateValue->setText(m_rateSlider->currentText());
    m_resValue->setText(m_resSlider->currentText());
    // Nothing in this class goes back to the settings page from here, so each later return has to
    // call showOutcome first to give the user a Close button.
    m_stack->setCurrentWidget(m_pageProgress);
    m_pathContainer->hide();
    m_exportButton->hide();
    m_info->hide();
    m_progressContainer->show();

    // A name that is a path of its own would write outside the chosen folder.
    if (nameIsAPath) {
        qDebug() << "export refused, the name holds a folder separator:" << name;
        showOutcome(tr("Export failed"), false);
        m_progressInfo->setText(tr("The name cannot contain \"/\"."));
        return;
    }

    // A folder that cannot take the file is said before anything starts, with its reason.
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "export refused for" << path + ":" << refusal;
        showOutcome(tr("Export failed"), false);
        m_progressInfo->setText(refusal);
        return;
    }
    // A material the browser is still previewing is not the user's: the file gets what the draft
    // keeps, as saving does.
    if (timeline->isPreviewMode())
        timeline->setPreviewMode(false);
    // Covers the timeline from 0 to its full duration, read after preview mode is switched off. A
    // false result means nothing was started, so m_compiling stays unset and the reason is looked
    // for in the folder at once.
    if (!manager->compileTimeline(timeline, 0, timeline->getDuration(), path, outputHeight(),
                                  compileSettings(), kCompileFlags)) {
        const QString reason = JNExportFailureReason(folder);
        qWarning().noquote() << "export refused for" << path + ":" << reason;
        showOutcome(tr("Export failed"), false);
        m_progressInfo->setText(reason);
        return;
    }
    // Kept for onCompileFinished, which needs the folder of this export to explain a failure and
    // clear up after it.
    m_exportPath = path;
    m_compiling = true;
}

void CJNExportDialog::onCompileProgress(float percent)
{
    m_progressInfo->setText(QString::number(double(percent), 'f', 2) + QStringLiteral("%"));
    // The bar takes whole numbers and the cast cuts off, so the small addition lets 99.96 fill the
    // bar while 42.5 still shows as 42.
    m_progressBar->setValue(int(percent + 0.05f));
}

void CJNExportDialog::onCompileFinished(int32_t result, const QString& text)
{
    // The export can end while the user is still being asked whether to stop it. Rejecting the
    // question makes its exec() return in on_btn_Cancel_clicked with an answer other than 1, so no
    // stop is sent for an export that is already over.
    if (m_stopQuestion) {
        m_stopQuestion->reject();
        m_stopQuestion = nullptr;
    }
    m_compiling = false;
    // Engine outcomes: 0 completed, 1 ended before the end (stopped), anything else failed.
    if (result == 0) {
        showOutcome(tr("Finished"), true);
        m_progressInfo->setText(QString());
    } else if (result == 1) {
        showOutcome(tr("Stopped"), false);
        m_progressInfo->setText(QString());
    } else {
        // The engine's text names what it was reading or writing; the user is told about the output.
        const QString folder = QFileInfo(m_exportPath).absolutePath();
        // The reason is worked out before the leftovers are removed: deleting them first could
        // free enough space to make a full disk look like some other failure.
        const QString reason = JNExportFailureReason(folder);
        qWarning().noquote() << "export of" << m_exportPath << "failed:" << reason << "(result" << result
                             << "at" << text + ")";
        JNRemoveExportLeftovers(folder);
        showOutcome(tr("Export failed"), false);
        m_progressInfo->setText(reason);
    }
}

// The shared end state for refusals, failures, stops and success. Callers set m_progressInfo
// themselves, since the detail differs. Only a finished export offers to open the folder.
void CJNExportDialog::showOutcome(const QString& state, bool canOpen)
{
    m_exportState->setText(state);
    m_cancelButton->hide();
    m_buttonContainer->show();
    m_openButton->setVisible(canOpen);
}

void CJNExportDialog::on_btn_Cancel_clicked()
{
    // With no export running, before the start or after a question was declined, Cancel simply
    // closes the window.
    if (!m_compiling) {
        reject();
        return;
    }
    auto* question =
        new CJNMsgDialog(tr("Stop the export?"), tr("Click OK to stop exporting the video."), this, true);
    // Published so that onCompileFinished can close the question. exec() runs its own event loop,
    // so progress and the end of the export keep arriving while it is open.
    m_stopQuestion = question;
    question->resize(360, 150);
    const int answer = question->exec();
    // Cleared as soon as exec() returns, before the answer is looked at, so onCompileFinished
    // can't reach a question that is already closed.
    m_stopQuestion = nullptr;
    if (answer != 1)
        return;
    // The window closes right after asking for the stop and doesn't wait for the engine to report
    // it.
    CJNEngineManager::getInstance()->stop(0);
    accept();
}

void CJNExportDialog::on_btn_closeDlg_clicked()
{
    accept();
}

void CJNExportDialog::on_btn_open_clicked()
{
    // Read before accept(), because closing the window also sets off its deletion and the field
    // goes with it.
    const QString folder = m_pathEdit->text();
    accept();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The window has no frame and so no title bar to drag; these three handlers let the user move it
// by its own surface.
void CJNExportDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The distance from the window's corner to the cursor. Pressing at (500, 300) with the
        // window at (420, 250) gives (80, 50), and moving to (510, 320) then places it at (430,
        // 270), so it doesn't jump to the cursor.
        m_pressOffset = event->globalPos() - pos();
    }
    QWidget::mousePressEvent(event);
}

void CJNExportDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - m_pressOffset);
    QWidget::mouseMoveEvent(event);
}

void CJNExportDialog::mouseReleaseEvent(QMouseEvent*)
{
    // Releasing any button ends the drag, not just the left one that began it.
    m_dragging = false;
}
