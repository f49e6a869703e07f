/*
 * Drives a small audio player strip whose play state, position and length live in a few fields
 * that the widgets mirror. previewItem() readies a timeline on the hidden live window, fills in
 * the texts and the slider range, then clicks the play button, so that a new item, a user's click
 * and a seek made during playback all start through on_btnPlayClicked(). While the engine plays,
 * setCurrentTime() feeds positions back, and resetPlayButton() or playbackStoped() ends the
 * playing state. Positions and lengths are in microseconds throughout. previewItem() has to
 * succeed once before the play button can start anything.
 */
#include "app/browser/jn_music_preview_panel.h"

#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/widgets/common/jn_prograss_slider.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedLayout>

namespace {
const char* const kPlayIcon = ":/res/images/monitor/btn_play.png";
const char* const kPauseIcon = ":/res/images/monitor/btn_pause.png";
const char* const kCloseIcon = ":/res/images/common/btn_close.png";
// Room the title leaves for the cover, the close button and the margins.
constexpr int kTitleMargin = 160;

// Pads but never cuts: 7 gives "07" and 123 gives "123". A negative value would be padded wrongly,
// so the caller has to rule it out first.
QString twoDigits(int64_t value)
{
    return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
}
} // namespace

QString formatMicrosecondsHMS(int64_t microseconds)
{
    if (microseconds < 0)
        return QStringLiteral("00:00:00");
    // Whole seconds only, the fraction is dropped. For example 3725900000 µs is 3725 s: 3725 /
    // 3600 = 1 hour, 3725 / 60 % 60 = 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds, so "01:02:05".
    const int64_t seconds = microseconds / 1000000;
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           twoDigits(seconds % 60);
}

CJNMusicPreviewPanel::CJNMusicPreviewPanel(QWidget* parent)
    : QFrame(parent)
{
    // Must come first: it creates the live window that the next line hides.
    setupUi();
    m_liveWindow->hide();
    m_engineManager = CJNEngineManager::getInstance();
}

void CJNMusicPreviewPanel::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNMusicPreviewPanel"));
    resize(461, 76);
    setWindowTitle(tr("Frame"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(10);
    grid->setContentsMargins(5, 5, 5, 5);

    auto* cover = new QWidget(this);
    cover->setObjectName(QStringLiteral("widget_cover"));
    cover->setFixedSize(60, 60);
    grid->addWidget(cover, 0, 0, 2, 1);
    auto* coverStack = new QStackedLayout(cover);
    // StackAll keeps both pages visible, so the button is drawn over the cover; making the button
    // the current widget below raises it to the top, where it receives the clicks.
    coverStack->setStackingMode(QStackedLayout::StackAll);
    coverStack->setContentsMargins(0, 0, 0, 0);
    m_coverLabel = new QLabel(cover);
    m_coverLabel->setObjectName(QStringLiteral("item_cover"));
    m_coverLabel->setAlignment(Qt::AlignCenter);
    m_playButton = new QPushButton(cover);
    m_playButton->setObjectName(QStringLiteral("btn_music_play"));
    m_playButton->setFixedSize(60, 60);
    m_playButton->setIcon(QIcon(QString::fromLatin1(kPlayIcon)));
    coverStack->addWidget(m_coverLabel);
    coverStack->addWidget(m_playButton);
    coverStack->setCurrentWidget(m_playButton);

    auto* top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_title = new QLabel(tr("name-singer"), this);
    m_title->setObjectName(QStringLiteral("label_title"));
    top->addWidget(m_title);
    top->addItem(new QSpacerItem(194, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("btn_close"));
    m_closeButton->setMaximumSize(18, 18);
    m_closeButton->setIcon(QIcon(QString::fromLatin1(kCloseIcon)));
    top->addWidget(m_closeButton);
    grid->addLayout(top, 0, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto* times = new QHBoxLayout;
    times->setObjectName(QStringLiteral("horizontalLayout"));
    times->setSpacing(10);
    m_currentTime = new QLabel(tr("00:00:00:00"), this);
    m_currentTime->setObjectName(QStringLiteral("label_curTime"));
    m_currentTime->setFixedWidth(78);
    m_currentTime->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_currentTime->setStyleSheet(QStringLiteral("color: rgb(20, 141, 254);"));
    times->addWidget(m_currentTime);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setMaximumHeight(18);
    line->setStyleSheet(QStringLiteral("color: #56565A"));
    times->addWidget(line);
    m_durationLabel = new QLabel(tr("00:00:00:00"), this);
    m_durationLabel->setObjectName(QStringLiteral("label_duration"));
    m_durationLabel->setFixedWidth(78);
    m_durationLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    times->addWidget(m_durationLabel);
    bottom->addLayout(times);
    m_slider = new CJNPrograssSlider(this);
    m_slider->setObjectName(QStringLiteral("slider_prograss"));
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setValueDivisor(1000);
    bottom->addWidget(m_slider);
    auto* liveWindow = new CNvLiveWindowWidget(this);
    liveWindow->setObjectName(QStringLiteral("audioLiveWindow"));
    m_liveWindow = liveWindow;
    bottom->addWidget(m_liveWindow);
    grid->addLayout(bottom, 1, 1);

    connect(m_closeButton, &QPushButton::clicked, this, &CJNMusicPreviewPanel::on_btn_close_clicked);
    connect(m_playButton, &QPushButton::clicked, this, &CJNMusicPreviewPanel::on_btnPlayClicked);
    connect(m_slider, &CJNPrograssSlider::sliderValueChanged, this, &CJNMusicPreviewPanel::on_prograssValueChanged);
    connect(m_slider, &CJNPrograssSlider::sliderPressed, this, &CJNMusicPreviewPanel::on_prograssPressed);
}

CJNTimeline* CJNMusicPreviewPanel::previewTimeline() const
{
    return m_previewTimeline;
}

QString CJNMusicPreviewPanel::titleText() const
{
    return m_title->text();
}

QString CJNMusicPreviewPanel::currentTimeText() const
{
    return m_currentTime->text();
}

QString CJNMusicPreviewPanel::durationText() const
{
    return m_durationLabel->text();
}

// The panel's own fields and labels change only after the timeline exists and is connected to the
// live window, so a failure in either step leaves the previous item's texts and state in place.
void CJNMusicPreviewPanel::previewItem(const SJNAssetItemInfo* item)
{
    if (!item || !m_engineManager)
        return;
    // Items are told apart by file path alone. The toggle goes through the button's click, the
    // same route as the user's; a strip that is not visible loads the item afresh even when the
    // path matches.
    if (isVisible() && item->filePath == m_currentPath) {
        m_playButton->click();
        return;
    }
    CJNTimeline* timeline = m_engineManager->createMusicPreviewTimeline(*item, m_liveWindow);
    if (!timeline || !m_engineManager->connectTimelineWithLiveWindow(timeline, m_liveWindow))
        return;
    m_previewTimeline = timeline;
    // Cleared so that the click at the end takes the start branch instead of stopping.
    m_playing = false;
    m_currentPath = item->filePath;

    const QFileInfo file(item->filePath);
    const QString name = item->title.isEmpty() ? file.baseName() : item->title;
    // Only the name is shortened; the suffix and the artist are appended afterwards and stay
    // whole. At a width of 461 the name gets 461 - 160 = 301 pixels, and a strip narrower than the
    // margin gives 0 instead of a negative width.
    QString title = m_title->fontMetrics().elidedText(name, Qt::ElideRight, std::max(width() - kTitleMargin, 0)) +
                    QLatin1Char('.') + file.suffix();
    if (!item->artist.isEmpty())
        title += QStringLiteral(" - ") + item->artist;
    m_title->setText(title);

    m_position = 0;
    m_currentTime->setText(QStringLiteral("00:00:00"));
    SNvAVFileInfo info{};
    // The length by the pages' one rule: whole frames, an exact second staying whole.
    if (CJNEngineManager::readMediaInfo(item->filePath, &info) && info.duration > 0)
        m_duration = mediaDurationInWholeFrames(info.duration);
    else
        m_duration = item->duration;
    m_durationLabel->setText(formatMicrosecondsHMS(m_duration));
    m_slider->setRange(0, m_duration);
    m_coverLabel->setPixmap(item->cover);
    // Has to be last: the click handler reads the timeline, position and duration set above.
    m_playButton->click();
}

// The icon shows what the next click will do, so it is the pause icon while playing. Call it after
// m_playing has changed.
void CJNMusicPreviewPanel::showPlayIcon()
{
    m_playButton->setIcon(QIcon(QString::fromLatin1(m_playing ? kPauseIcon : kPlayIcon)));
}

// Pausing leaves m_position alone, so the next click goes on from the last position reported or
// sought.
void CJNMusicPreviewPanel::on_btnPlayClicked()
{
    m_sliderPressed = false;
    if (m_playing) {
        m_playing = false;
        m_engineManager->stop();
    } else {
        m_playing = true;
        // The timeline is held by a QPointer, which turns null when the timeline is destroyed. If
        // it is gone or the engine refuses to start, the flag is taken back so that the next click
        // tries to start again.
        if (!m_previewTimeline ||
            !m_engineManager->playbackTimeline(m_previewTimeline, m_position, m_duration, 0, true, 0)) {
            m_playing = false;
            return;
        }
    }
    showPlayIcon();
}

void CJNMusicPreviewPanel::on_btn_close_clicked()
{
    if (isHidden())
        return;
    if (m_playing) {
        m_engineManager->stop();
        m_playing = false;
    }
    m_sliderPressed = false;
    m_position = 0;
    m_duration = 0;
    // Without this, previewing the same item after closing could count as a toggle, because the
    // collapse below does not hide the widget and isVisible() can stay true.
    m_currentPath.clear();
    m_currentTime->setText(QStringLiteral("00:00:00"));
    m_durationLabel->setText(QStringLiteral("00:00:00"));
    m_slider->setValue(int64_t(0));
    setFixedHeight(0);
}

void CJNMusicPreviewPanel::on_prograssPressed()
{
    // From here until the value change or a play click, setCurrentTime() ignores engine positions,
    // so playback does not pull the handle away from the user.
    m_sliderPressed = true;
}

void CJNMusicPreviewPanel::on_prograssValueChanged(int64_t value)
{
    // Stored before the restart below, since the click handler starts playback from m_position.
    m_position = value;
    if (m_previewTimeline)
        m_engineManager->seekTimeline(m_previewTimeline, value, 0, 0);
    // A seek keeps the play state: playing goes on from the new position, a paused strip stays
    // paused there (the seek stopped the engine; only a running preview starts again).
    m_sliderPressed = false;
    if (m_playing) {
        // The click toggles, so the flag is cleared first to make it start playback; left true,
        // the click would stop it.
        m_playing = false;
        m_playButton->click();
    } else {
        showPlayIcon();
    }
}

void CJNMusicPreviewPanel::setCurrentTime(int64_t position)
{
    if (m_sliderPressed)
        return;
    // A reported position counts as proof of playback, so the state and icon follow even when it
    // was not started by the button.
    if (!m_playing) {
        m_playing = true;
        showPlayIcon();
    }
    m_position = position;
    const QString text = formatMicrosecondsHMS(position);
    m_currentTime->setText(text);
    m_slider->setValue(position);
    qDebug() << "setCurrentTime" << text;
}

// Unlike playbackStoped(), this keeps the position, so the next play resumes where it stopped.
void CJNMusicPreviewPanel::resetPlayButton()
{
    m_playing = false;
    showPlayIcon();
}

void CJNMusicPreviewPanel::playbackStoped()
{
    m_playing = false;
    showPlayIcon();
    // The next play starts from the beginning, while the label and slider rest at the end: after a
    // 125000000 µs item they show "00:02:05" although m_position is 0.
    m_position = 0;
    const QString text = formatMicrosecondsHMS(m_duration);
    m_currentTime->setText(text);
    m_slider->setValue(m_duration);
    qDebug() << "playbackStoped" << text;
}
