/*
 * Runs the crop dialog for one video clip: it plays the clip's source in a separate preview
 * timeline, lets the user choose a rectangle, an angle and a ratio, and writes them to the clip
 * only on OK. setClip splits the user's own placement from the last crop and loads the preview;
 * initCropRect follows from a timer and places the stored crop on the label. Until then the
 * display size is invalid, which makes angle changes wait and OK write nothing. Positions pass
 * through three systems: view pixels on the label, canvas pixels with the origin in the centre and
 * y upward, and fractions of the fitted picture's half size, in which the mask is stored. The
 * preview timeline is released after the dialog's loop ends and before the dialog is deleted.
 */
#include "app/preview/jn_crop_widget.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/preview/jn_crop_label.h"
#include "app/preview/jn_preview_resources.h"
#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/timeline/jn_crop_command.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QComboBox>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kPi = 3.141592653;

// Two-digit hours, minutes and seconds of a µs value; "00:00:00" for negative values.
QString formatMicrosecondsHMS(int64_t us)
{
    // 3725000000 µs is 3725 seconds and gives "01:02:05". Hours are not wrapped at 24, and
    // fractions of a second are dropped.
    const int64_t seconds = us > 0 ? us / 1000000 : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The media size after the rotation swap and whether the file is an image; false when the file
// information cannot be read or the file is neither video nor image.
bool readMedia(const QString& path, QSize* size, bool* image, bool log)
{
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(path, &info)) {
        if (log)
            qDebug().noquote() << "file is not supported: " + path;
        return false;
    }
    *image = info.mediaKind == NV_MEDIA_KIND_IMAGE;
    if (info.mediaKind != NV_MEDIA_KIND_VIDEO && info.mediaKind != NV_MEDIA_KIND_IMAGE)
        return false;
    int w = info.videoStream.width;
    int h = info.videoStream.height;
    // These two rotation values exchange the sides, so a 1920 x 1080 stream is reported as 1080 x
    // 1920. The aspect ratios computed later rest on this upright size.
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(w, h);
    if (w <= 0 || h <= 0)
        return false;
    *size = QSize(w, h);
    return true;
}

// Fitted size of a picture of aspect a in a W × H frame (floats).
QSizeF fitted(double a, double W, double H)
{
    // A frame at least as wide as the picture limits the height, otherwise the width limits. A
    // 16:9 picture in a 1000 x 1000 frame becomes 1000 x 562.5.
    if (W / H >= a)
        return QSizeF(a * H, H);
    return QSizeF(W, W / a);
}

bool isFiniteValue(double v)
{
    return std::isfinite(v);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

CJNCropWidget::CJNCropWidget(QWidget* parent) : QDialog(parent)
{
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // A negative size means not known yet. hasValidDisplaySize tests for it, and initCropRect
    // replaces it once the preview timeline's resolution can be read.
    m_displaySize = QSize(-1, -1);
}

CJNCropWidget::~CJNCropWidget() = default;

void CJNCropWidget::buildForm()
{
    ensurePreviewResources();
    setWindowTitle(tr("Crop"));
    resize(960, 680);
    setMinimumWidth(960);

    m_background = new QWidget(this);
    m_background->setObjectName(QStringLiteral("backGround"));
    m_background->setGeometry(0, 0, 961, 681);
    m_background->setStyleSheet(QStringLiteral("#backGround{background: #1B1B1C; border-radius:6px;}"));

    m_titleBar = new QWidget(m_background);
    m_titleBar->setObjectName(QStringLiteral("widget_title"));
    m_titleBar->setGeometry(0, 5, 951, 31);
    m_titleBar->setAttribute(Qt::WA_TranslucentBackground);
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setContentsMargins(10, 0, 4, 0);
    auto* title = new QLabel(tr("Crop"), m_titleBar);
    title->setObjectName(QStringLiteral("label"));
    title->setStyleSheet(QStringLiteral("color: white;"));
    titleLayout->addWidget(title);
    titleLayout->addItem(new QSpacerItem(828, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnClose = makeButton(m_titleBar, "btn_cropClose", QString());
    m_btnClose->setFixedSize(23, 23);
    // The window close picture the editor's other windows and dialogs show, on a flat button.
    m_btnClose->setIcon(QIcon(QStringLiteral(":/res/images/common/btn_close.png")));
    m_btnClose->setIconSize(QSize(23, 23));
    m_btnClose->setStyleSheet(QStringLiteral("QPushButton{background: transparent; border: none;}"
                                             "QPushButton:hover{background: #3E3E3E; border-radius: 2px;}"));
    titleLayout->addWidget(m_btnClose);
    // The window has no frame, so the title bar's mouse events are watched in eventFilter to let
    // the user drag the dialog.
    m_titleBar->installEventFilter(this);

    m_liveWindow = new CNvLiveWindowWidget(m_background);
    m_liveWindow->setObjectName(QStringLiteral("openGLWidget"));
    m_liveWindow->setGeometry(35, 40, 880, 495);
    m_liveWindow->setFixedSize(880, 495);
    // The label is a child of the live window at its origin and of the same size. Points from
    // MapCanvasToView can therefore be used as label coordinates directly, and label points go
    // into MapViewToCanvas unchanged.
    m_cropLabel = new CJNCropLabel(m_liveWindow);
    m_cropLabel->setObjectName(QStringLiteral("label"));
    m_cropLabel->setGeometry(0, 0, 880, 495);
    m_cropLabel->setFixedSize(880, 495);

    m_sliderRow = new QWidget(m_background);
    m_sliderRow->setObjectName(QStringLiteral("widget_sliderTime"));
    m_sliderRow->setGeometry(70, 535, 820, 44);
    auto* sliderLayout = new QHBoxLayout(m_sliderRow);
    sliderLayout->setContentsMargins(5, 5, 5, 5);
    m_positionLabel = new QLabel(QStringLiteral("00:00:00"), m_sliderRow);
    m_positionLabel->setObjectName(QStringLiteral("label_text_color"));
    auto* line = new QLabel(m_sliderRow);
    line->setObjectName(QStringLiteral("label_line"));
    line->setFixedSize(1, 18);
    m_lengthLabel = new QLabel(QStringLiteral("00:00:00"), m_sliderRow);
    m_positionSlider = new CJNPrograssSlider(m_sliderRow);
    m_positionSlider->setValueDivisor(1000);
    sliderLayout->addWidget(m_positionLabel);
    sliderLayout->addWidget(line);
    sliderLayout->addWidget(m_lengthLabel);
    sliderLayout->addWidget(m_positionSlider);

    auto* bottom = new QWidget(m_background);
    bottom->setObjectName(QStringLiteral("widget_3"));
    bottom->setGeometry(0, 580, 950, 54);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(20, bottomLayout->contentsMargins().top(), 20, 13);
    bottomLayout->setSpacing(32);
    auto* angleText = new QLabel(tr("Rotation"), bottom);
    angleText->setObjectName(QStringLiteral("label_3"));
    m_angleSlider = new CJNDoubleSlider(bottom);
    m_angleSlider->setObjectName(QStringLiteral("slider_angle"));
    m_angleSlider->setMinimumWidth(300);
    m_angleSlider->setRange(-180, 180);
    m_angleSlider->setValue(0);
    auto* ratioText = new QLabel(tr("Aspect ratio"), bottom);
    ratioText->setObjectName(QStringLiteral("label_2"));
    m_ratioBox = new QComboBox(bottom);
    m_ratioBox->setObjectName(QStringLiteral("comboBox"));
    m_ratioBox->setView(new QListView(m_ratioBox));
    // Each item carries its ratio mode as data, because the order shown differs from the numbering
    // of the modes. on_ratioBoxChange reads the data and not the index.
    m_ratioBox->addItem(tr("Free"), CJNCropLabel::RatioFree);
    m_ratioBox->addItem(QStringLiteral("9:16"), CJNCropLabel::Ratio9x16);
    m_ratioBox->addItem(QStringLiteral("3:4"), CJNCropLabel::Ratio3x4);
    m_ratioBox->addItem(QStringLiteral("1:1"), CJNCropLabel::Ratio1x1);
    m_ratioBox->addItem(QStringLiteral("4:3"), CJNCropLabel::Ratio4x3);
    m_ratioBox->addItem(QStringLiteral("16:9"), CJNCropLabel::Ratio16x9);
    m_btnReset = makeButton(bottom, "btn_reset", tr("Reset"));
    m_btnOk = makeButton(bottom, "btn_cropOk", tr("OK"));
    bottomLayout->addWidget(angleText);
    bottomLayout->addWidget(m_angleSlider);
    bottomLayout->addWidget(ratioText);
    bottomLayout->addWidget(m_ratioBox);
    bottomLayout->addItem(new QSpacerItem(383, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottomLayout->addWidget(m_btnReset);
    bottomLayout->addWidget(m_btnOk);

    // Connected after the controls have been filled. The first item added to a combo box changes
    // its current index, which would otherwise call on_ratioBoxChange during construction.
    connect(m_positionSlider, &CJNPrograssSlider::sliderValueChanged, this,
            [this](int64_t value) { on_prograssValueChanged(qint64(value)); });
    connect(m_angleSlider, &CJNDoubleSlider::valueChanged, this, &CJNCropWidget::on_slideValudeChange);
    connect(m_ratioBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CJNCropWidget::on_ratioBoxChange);
    connect(m_btnReset, &QPushButton::clicked, this, &CJNCropWidget::on_btn_reset_clicked);
    connect(m_btnClose, &QPushButton::clicked, this, &CJNCropWidget::on_btn_cropClose_clicked);
    connect(m_btnOk, &QPushButton::clicked, this, &CJNCropWidget::on_btn_cropOk_clicked);
}

CJNTimeline* CJNCropWidget::cropTimeline() const
{
    // The strong reference ends with this statement, so the result does not keep the timeline
    // alive. It is null once the timeline is gone; callers test it and do not store it.
    return m_cropTimeline.toStrongRef().data();
}

CJNFilter* CJNCropWidget::previewTransform() const
{
    return m_previewTransform.data();
}

CJNVideoClipFilter* CJNCropWidget::defaultRawFx(CJNVideoClip* clip, const QString& name)
{
    if (!clip)
        return nullptr;
    // The name alone is not enough: a clip can hold several effects of one name, such as the
    // "Transform 2D" marked "forMirror" that OK looks up separately. The first one whose "default"
    // attachment is "true" is the crop's.
    for (int32_t i = 0; i < clip->getRawFxCount(); ++i) {
        CJNVideoClipFilter* fx = clip->getRawFxByIndex(i);
        if (fx && fx->getName() == name && fx->getAttachment(QStringLiteral("default")) == QLatin1String("true"))
            return fx;
    }
    return nullptr;
}

double CJNCropWidget::coverScaleFor(double w, double h, double angle)
{
    if (!(w > 0) || !(h > 0) || !isFiniteValue(angle))
        return 0;
    // Turning by b or by 180 - b needs the same cover, and so does either direction. The angle is
    // folded into 0 to 90: -120 becomes 120 and then 60.
    double b = std::fabs(angle);
    if (b > 90)
        b = 180 - b;
    // The scale at which the turned picture still covers its own upright frame. With t the angle
    // between the diagonal and the shorter side, cos(t - b) * d is the extent of the turned frame
    // along that side, and dividing by the side gives the scale. For 1920 x 1080 this is 1 at 0
    // degrees, about 1.96 at 45 and 1.78 at 90.
    const double d = std::sqrt(w * w + h * h);
    if (w >= h) {
        const double t = std::atan2(w, h) * 180.0 / kPi;
        return std::cos((t - b) * kPi / 180.0) * d / h;
    }
    const double t = std::atan2(h, w) * 180.0 / kPi;
    return std::cos((t - b) * kPi / 180.0) * d / w;
}

void CJNCropWidget::setClip(CJNVideoClip* clip)
{
    m_clip = clip;
    if (!clip) {
        reject();
        return;
    }
    if (CJNVideoClipFilter* positioner = clip->getPositioner()) {
        // The positioner holds the user's own shift plus the shift of the last crop. Taking the
        // crop's part off leaves the user's, which OK adds to the new crop: a "Trans X" of -30
        // with a crop shift of -50 leaves 20. Without this step each further crop would pile up on
        // the one before.
        const QPointF crop = clip->getCropTranslation();
        m_userTranslationX = float(positioner->getFloatParam("Trans X") - crop.x());
        m_userTranslationY = float(positioner->getFloatParam("Trans Y") - crop.y());
        // A clip never cropped (or carrying a broken scale) keeps its own scale as the user's.
        const double cropScale = clip->getCropScale();
        // The user's scale is a factor on top of the crop's: 3 with a crop scale of 2 leaves 1.5.
        // The division may run before the zero test because floating division by zero gives an
        // infinity or NaN, and both are replaced by 1 below.
        const double ratio = positioner->getFloatParam("Scale X") / cropScale;
        m_userScaleRatio = cropScale != 0 && isFiniteValue(ratio) ? float(ratio) : 1.0f;
    }

    CJNEngineManager* manager = CJNEngineManager::getInstance();
    m_trimIn = clip->getTrimIn();
    m_length = std::max<int64_t>(0, clip->getTrimOut() - clip->getTrimIn());
    m_position = 0;
    // The frame under the main timeline's cursor when it lies on the clip, as a source offset
    // from trim-in.
    if (CJNTimeline* main = manager->mainTimelinePointer().data()) {
        const int64_t offset = manager->getTimelineCurrentPosition(main) - clip->getInPoint();
        const int64_t span = clip->getOutPoint() - clip->getInPoint();
        if (offset >= 0 && offset < span && span > 0) {
            // The clip may run faster or slower than its source, so the offset is scaled by source
            // length over timeline length. With 8 s of source on 4 s of timeline, a cursor 1 s
            // into the clip shows the source 2 s after trim-in.
            const double source = double(offset) * double(m_length) / double(span);
            m_position = std::clamp<int64_t>(int64_t(source), 0, std::max<int64_t>(0, m_length - 1));
        }
    }

    bool image = false;
    if (!readMedia(clip->getPath(), &m_mediaSize, &image, true))
        m_mediaSize = QSize();
    // A still has no time to scrub through: length and position become 0, and the row with the
    // slider is hidden.
    if (image) {
        m_position = 0;
        m_length = 0;
        m_sliderRow->hide();
    }
    m_lengthLabel->setText(formatMicrosecondsHMS(m_length));
    m_positionLabel->setText(formatMicrosecondsHMS(m_position));
    m_positionSlider->setRange(0, m_length);
    m_positionSlider->setValue(m_position);

    // Comes after the position and media size are settled, because the preview is seeked to them
    // at the end of loading.
    loadCropTimeline();
    // The label's rectangle is set later, from the event loop, once the live window can map the
    // canvas to its view. As the dialog is the timer's context object, destroying it earlier
    // cancels the call.
    QTimer::singleShot(300, this, &CJNCropWidget::initCropRect);
}

void CJNCropWidget::loadCropTimeline()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNVideoClip* clip = m_clip.data();
    if (!clip || !manager->mainTimelinePointer())
        return;
    // Every early return in this method leaves m_cropTimeline unset; initCropRect, seekPreview and
    // on_ratioBoxChange then do nothing.
    if (!QFileInfo::exists(clip->getPath())) {
        qDebug() << "path is not exists";
        return;
    }
    m_liveWindow->setFillMode(1);
    CJNTimeline* timeline = manager->createCropTimeline(clip->getPath());
    if (!timeline)
        return;
    m_cropTimeline = manager->cropTimelinePointer();
    manager->connectTimelineWithLiveWindow(timeline, m_liveWindow);
    clip->setPositionerEnabled(true);

    if (CJNVideoClipFilter* transform = defaultRawFx(clip, QStringLiteral("Transform 2D"))) {
        // The stored angle is shown without running on_slideValudeChange. The display size is
        // still unknown here, so the slot would set m_angleWaiting, and initCropRect would later
        // replace the stored cover scale by a computed one.
        const QSignalBlocker blocker(m_angleSlider);
        m_angleSlider->setValue(transform->getFloatParam("Rotation"));
        m_coverScale = float(transform->getFloatParam("Scale X"));
    }

    CJNVideoTrack* track = timeline->videoTrackCount() > 0 ? timeline->getVideoTrackByIndex(0) : nullptr;
    m_previewClip = track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(0)) : nullptr;
    if (CJNVideoClip* preview = m_previewClip.data()) {
        // The preview clip gets a transform of its own, started with the clip's stored angle and
        // scale. Later slider changes go to this one, so leaving without OK keeps the clip's
        // rotation as it was.
        m_previewTransform = preview->appendBuiltinFx(QStringLiteral("Transform 2D"));
        if (CJNFilter* transform = m_previewTransform.data()) {
            transform->setFloatParam("Rotation", m_angleSlider->value());
            transform->setFloatParam("Scale X", m_coverScale);
            transform->setFloatParam("Scale Y", m_coverScale);
        }
    }
    seekPreview();
}

void CJNCropWidget::seekPreview()
{
    // m_position counts from trim-in while the preview timeline is addressed in source time, hence
    // the sum: trim-in at 2 s and the slider at 3 s show the source at 5 s. Also used to redraw
    // the frame after a parameter change.
    if (CJNTimeline* timeline = cropTimeline())
        CJNEngineManager::getInstance()->seekTimeline(timeline, m_trimIn + m_position, 0, 0);
}

QSizeF CJNCropWidget::fittedHalf(float frameW, float frameH) const
{
    // A default QSizeF counts as empty, which is how callers recognise that the media or frame
    // size is missing.
    if (!m_mediaSize.isValid() || m_mediaSize.isEmpty() || !(frameW > 0) || !(frameH > 0))
        return QSizeF();
    // Half sizes are returned because the canvas has its origin in the centre: a mask coordinate
    // of -1 or 1 times the half size is the picture's border.
    const float a = float(m_mediaSize.width()) / float(m_mediaSize.height());
    const QSizeF size = fitted(a, frameW, frameH);
    return QSizeF(size.width() / 2, size.height() / 2);
}

bool CJNCropWidget::hasValidDisplaySize() const
{
    return m_displaySize.width() > 0 && m_displaySize.height() > 0;
}

void CJNCropWidget::initCropRect()
{
    CJNTimeline* timeline = cropTimeline();
    if (!timeline)
        return;
    const int W = timeline->getVideoResolution().width;
    const int H = timeline->getVideoResolution().height;
    m_displaySize = QSize(-1, -1);
    if (m_mediaSize.isValid() && !m_mediaSize.isEmpty() && W > 0 && H > 0) {
        // The size of the picture as it lies fitted in the preview timeline, in whole pixels cut
        // off downward. A 1080 x 1920 picture in a 1920 x 1080 frame gives 607 x 1080.
        const double a = double(m_mediaSize.width()) / double(m_mediaSize.height());
        if (a >= double(W) / double(H))
            m_displaySize = QSize(W, int(W / a));
        else
            m_displaySize = QSize(int(H * a), H);
    }
    if (!hasValidDisplaySize())
        return;

    const double w = m_displaySize.width();
    const double h = m_displaySize.height();
    // Canvas y points up, so the top-left corner has +h/2. The mapped corners are normalized
    // because view y points down.
    const QPointF tl = m_liveWindow->MapCanvasToView(QPointF(-w / 2, h / 2));
    const QPointF br = m_liveWindow->MapCanvasToView(QPointF(w / 2, -h / 2));
    m_displayRect = QRectF(tl, br).normalized();
    // The bounds go in before the crop rectangle and before the user can choose a ratio, since the
    // label measures both kinds of editing against them.
    m_cropLabel->setBoundRect(m_displayRect);

    QRectF crop = m_displayRect;
    if (CJNVideoClipFilter* mask = defaultRawFx(m_clip.data(), QStringLiteral("Mask Generator"))) {
        CNvMaskGeneratorRegionInfo* raw = nullptr;
        mask->getRegionInfo("Region Info", &raw);
        // Adopt takes over the pointer without adding a reference, so it is released once on
        // leaving the block. A null pointer stays null and is caught by the test below.
        CNvComPtr<CNvMaskGeneratorRegionInfo> info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(raw);
        const QSizeF half = fittedHalf(float(W), float(H));
        // Eight floats are the four corners x, y in the order OK writes them: top-left, top-right,
        // bottom-right, bottom-left. Any other shape falls back to the whole picture.
        if (info && !info->Regions().isEmpty() && info->Regions().first().vertices.size() == 8 && !half.isEmpty()) {
            const auto& v = info->Regions().first().vertices;
            // Two opposite corners suffice for an upright rectangle: v[0] and v[1] are left and
            // top, v[2] is right and v[5] is bottom. With a half width of 960, a v[0] of -0.5 puts
            // the left edge at -480 on the canvas.
            const double left = half.width() * v[0];
            const double right = half.width() * v[2];
            const double top = half.height() * v[1];
            const double bottom = half.height() * v[5];
            // A region without area (or with broken numbers) shows the whole picture instead.
            if (isFiniteValue(left) && isFiniteValue(right) && isFiniteValue(top) && isFiniteValue(bottom) && right > left && top > bottom) {
                const QPointF a = m_liveWindow->MapCanvasToView(QPointF(left, top));
                const QPointF b = m_liveWindow->MapCanvasToView(QPointF(right, bottom));
                crop = QRectF(a, b).normalized();
            }
        }
    }
    m_cropLabel->setCropRect(crop);
    // The angle was changed before the picture's size was known. The slot is run now with the
    // slider's current value, so several early changes end in one update.
    if (m_angleWaiting) {
        m_angleWaiting = false;
        on_slideValudeChange(m_angleSlider->value());
    }
}

void CJNCropWidget::on_slideValudeChange(double angle)
{
    // Before the picture's size is known there is nothing to cover: the scale is made once it is.
    if (!hasValidDisplaySize()) {
        m_angleWaiting = true;
        return;
    }
    const double scale = coverScaleFor(m_displaySize.width(), m_displaySize.height(), angle);
    if (!(scale > 0) || !isFiniteValue(scale))
        return;
    // Kept in the member as well as in the preview, because OK writes this value to the clip
    // together with the angle.
    m_coverScale = float(scale);
    if (CJNFilter* transform = m_previewTransform.data()) {
        transform->setFloatParam("Rotation", angle);
        transform->setFloatParam("Scale X", m_coverScale);
        transform->setFloatParam("Scale Y", m_coverScale);
    }
    seekPreview();
}

void CJNCropWidget::on_prograssValueChanged(qint64 value)
{
    m_position = std::clamp<int64_t>(value, 0, m_length);
    m_positionLabel->setText(formatMicrosecondsHMS(m_position));
    seekPreview();
}

void CJNCropWidget::on_ratioBoxChange(int index)
{
    // The index is -1 when nothing is selected, and an item without data would read as mode 0.
    if (!cropTimeline() || index < 0)
        return;
    m_cropLabel->setRatio(m_ratioBox->itemData(index).toInt());
}

void CJNCropWidget::on_btn_reset_clicked()
{
    if (!m_previewTransform)
        return;
    // Only the dialog is reset here; the clip changes on OK. The rectangle returns to the whole
    // picture, and the slider change carries the angle and cover scale to the preview through its
    // connected slot.
    m_cropLabel->setCropRect(m_displayRect);
    m_angleSlider->setValue(0);
}

void CJNCropWidget::on_btn_cropClose_clicked()
{
    reject();
}

void CJNCropWidget::on_btn_cropOk_clicked()
{
    CJNVideoClip* clip = m_clip.data();
    CJNTimeline* timeline = cropTimeline();
    if (!clip || !m_cropLabel || !timeline) {
        accept();
        return;
    }
    // Without the picture's size nothing sound can be written: leave the clip as it is.
    const QSizeF half = fittedHalf(float(timeline->getVideoResolution().width),
                                   float(timeline->getVideoResolution().height));
    const QRectF r = m_cropLabel->getCropRect();
    if (!hasValidDisplaySize() || half.isEmpty() || r.isEmpty()) {
        qDebug() << "crop: no picture size, nothing written";
        reject();
        return;
    }
    // View pixels go to the canvas and are divided by the preview's half picture size. The result
    // no longer depends on the size of the preview: the whole picture gives -1 to 1 in both
    // directions, with ny1 above ny2.
    const QPointF tl = m_liveWindow->MapViewToCanvas(r.topLeft());
    const QPointF br = m_liveWindow->MapViewToCanvas(r.bottomRight());
    const float nx1 = float(tl.x() / half.width());
    const float nx2 = float(br.x() / half.width());
    const float ny1 = float(tl.y() / half.height());
    const float ny2 = float(br.y() / half.height());

    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->mainTimelinePointer().data();
    const float Wm = main ? float(main->getVideoResolution().width) : 0.0f;
    const float Hm = main ? float(main->getVideoResolution().height) : 0.0f;
    // The same fractions are now laid over the picture as fitted in the main timeline's frame,
    // whose resolution may differ from the preview's.
    const QSizeF mainHalf = fittedHalf(Wm, Hm);
    const float fw = float(mainHalf.width() * 2);
    const float fh = float(mainHalf.height() * 2);
    // If the main timeline is missing, mainHalf is the empty size of -1 x -1 and fw is -2, so the
    // width comes out negative and the test below leaves before anything is written. For a 1920
    // wide picture and its left half, nx1 = -1 and nx2 = 0 give 0 + 960 = 960.
    const float cropW = (fw / 2) * nx2 - (fw / 2) * nx1;
    const float cropH = (fh / 2) * ny1 - (fh / 2) * ny2;
    if (!(cropW > 0) || !(cropH > 0) || !isFiniteValue(nx1) || !isFiniteValue(nx2) || !isFiniteValue(ny1) || !isFiniteValue(ny2)) {
        qDebug() << "crop: no picture size, nothing written";
        reject();
        return;
    }

    SNvMaskRegion region;
    region.shapeType = NV_MASK_REGION_POLYGON;
    // Corners run around the rectangle from the top-left one, the order initCropRect relies on
    // when it reads indices 0, 1, 2 and 5 back.
    for (float v : {nx1, ny1, nx2, ny1, nx2, ny2, nx1, ny2})
        region.vertices.append(v);
    // Counted from one at birth: adopted, not referenced again.
    const auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    info->AddRegion(region);

    // Writing to the clip starts here, after all checks have passed, so a rejected crop leaves no
    // half-written state. The coordinates are fractions, which is why the system is set to "ndc"
    // along with the region.
    if (CJNVideoClipFilter* mask = defaultRawFx(clip, QStringLiteral("Mask Generator"))) {
        mask->setBooleanParam("Keep RGB", true);
        mask->setStringParam("Coordinate System", QStringLiteral("ndc"));
        mask->setRegionInfo("Region Info", info.Get());
    }
    if (CJNVideoClipFilter* transform = defaultRawFx(clip, QStringLiteral("Transform 2D"))) {
        transform->setFloatParam("Rotation", m_angleSlider->value());
        transform->setFloatParam("Scale X", m_coverScale);
        transform->setFloatParam("Scale Y", m_coverScale);
    }

    if (CJNVideoClipFilter* positioner = clip->getPositioner()) {
        // The positioner moves and scales the picture as it lies fitted in the main timeline's frame:
        // the crop's centre is measured in that frame's pixels, not in the media's (which differ
        // whenever the media's size is not the frame's, and left the crop off the frame's centre).
        const float ax = ((fw / 2) * nx2 + (fw / 2) * nx1) / 2;
        const float ay = ((fh / 2) * ny2 + (fh / 2) * ny1) / 2;
        // The smaller of the two factors, so the whole crop fits inside the frame. In a 1920 x
        // 1080 frame a crop of 960 x 540 gives 2; the left half, 960 x 1080, is narrower than the
        // frame and gives 1080 / 1080 = 1.
        const float K = cropW / cropH >= Wm / Hm ? Wm / cropW : Hm / cropH;
        // The crop's own shift and scale are stored apart from the positioner's sums. setClip
        // needs exactly these values to recover the user's part when the dialog is opened again.
        clip->setCropParameters(QPointF(-ax, -ay), K);
        // The crop's centre is brought to the frame's centre and the user's shift added. For the
        // left half of a 1920 wide picture ax is -480, so the picture moves right by 480.
        positioner->setFloatParam("Trans X", m_userTranslationX - ax);
        positioner->setFloatParam("Trans Y", m_userTranslationY - ay);
        // Scaling happens around the crop's centre; around the picture's centre the scale would
        // push an off-centre crop away again.
        positioner->setFloatParam("Anchor X", ax);
        positioner->setFloatParam("Anchor Y", ay);
        positioner->setFloatParam("Scale X", K * m_userScaleRatio);
        positioner->setFloatParam("Scale Y", K * m_userScaleRatio);
        // The mirroring transform gets the same anchor, so that it too turns around the crop's
        // centre. The first match ends the search.
        for (int32_t i = 0; i < clip->getRawFxCount(); ++i) {
            CJNVideoClipFilter* fx = clip->getRawFxByIndex(i);
            if (fx && fx->getName() == QLatin1String("Transform 2D") &&
                fx->getAttachment(QStringLiteral("forMirror")) == QLatin1String("true")) {
                fx->setFloatParam("Anchor X", ax);
                fx->setFloatParam("Anchor Y", ay);
                break;
            }
        }
    }
    accept();
}

void CJNCropWidget::releasePreviewTimeline()
{
    // The live window lets go of its render target before the timeline it shows is removed.
    m_liveWindow->ReleaseRenderTarget();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // This local reference keeps the timeline object alive through removeTimeline.
    QSharedPointer<CJNTimeline> timeline = m_cropTimeline.toStrongRef();
    if (manager->streamingContext() && timeline)
        manager->removeTimeline(timeline.data());
    // With the pointers cleared, slots that still run find no timeline and no transform and do
    // nothing.
    m_cropTimeline.clear();
    m_previewTransform.clear();
    m_previewClip.clear();
}

bool CJNCropWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBar) {
        // Only mouse events are cast, once their type says so.
        const bool isMouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                             event->type() == QEvent::MouseButtonRelease;
        auto* mouse = isMouse ? static_cast<QMouseEvent*>(event) : nullptr;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                m_dragging = true;
                // The grip point relative to the window's corner. A window at (100, 100) pressed
                // at (150, 110) keeps (50, 10), so a pointer at (250, 160) puts the window at
                // (200, 150).
                m_dragOffset = mouse->globalPos() - pos();
                event->accept();
            }
            break;
        case QEvent::MouseMove:
            if (m_dragging) {
                move(mouse->globalPos() - m_dragOffset);
                event->accept();
            }
            break;
        case QEvent::MouseButtonRelease: m_dragging = false; break;
        default: break;
        }
    }
    // Events used for dragging are passed on too: accepting them does not filter them out.
    return QDialog::eventFilter(watched, event);
}

void JNRegisterCropDialog()
{
    // The dialog is reached through this callback, and it returns true only when the dialog ended
    // accepted.
    JNSetCropDialogRunner([](QWidget* parent, CJNVideoClip* clip) {
        if (!clip)
            return false;
        auto* dialog = new CJNCropWidget(parent);
        // Comes before exec, so the preview is loaded when the window opens and the delayed
        // initCropRect runs inside the dialog's own loop.
        dialog->setClip(clip);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        // Needs the live window, so it runs before the delete, on acceptance and on rejection
        // alike.
        dialog->releasePreviewTimeline();
        delete dialog;
        return accepted;
    });
}
