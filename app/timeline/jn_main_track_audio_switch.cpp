/*
 * Shows a checkable button whose checked state means sound on, and keeps its icon in step with
 * that state. A user's click runs through the slot, which updates icon and tooltip and emits
 * audioMute, while setMuteState() changes the button silently.
 */
#include "app/timeline/jn_main_track_audio_switch.h"

#include "app/timeline/jn_timeline_resources.h"

#include <QGridLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>

namespace {
const char* const kUnmuteIcon = ":/res/images/timeline/btn_unmute.png";
const char* const kMuteIcon = ":/res/images/timeline/btn_mute.png";
} // namespace

CJNMainTrackAudioSwitch::CJNMainTrackAudioSwitch(QWidget* parent) : QWidget(parent)
{
    ensureTimelineResources();
    setObjectName(QStringLiteral("CJNMainTrackAudioSwitch"));
    resize(141, 118);
    setWindowTitle(QStringLiteral("Form"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("audioSwitch"));
    m_button->setFixedSize(30, 30);
    m_button->setStyleSheet(QString());
    m_button->setText(QString());
    m_button->setCheckable(true);
    m_button->setChecked(true);
    // Expanding spacers on all four sides keep the fixed-size button in the centre cell however
    // large the widget gets.
    grid->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(25, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid->addWidget(m_button, 1, 1);
    grid->addItem(new QSpacerItem(30, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    // The connection is made by hand. The slot's name also fits Qt's on_<object>_<signal> pattern,
    // so calling connectSlotsByName() here would connect it a second time and report each click
    // twice.
    connect(m_button, &QPushButton::clicked, this, &CJNMainTrackAudioSwitch::on_audioSwitch_clicked);
    setIconPath(QString::fromLatin1(kUnmuteIcon));
    m_button->setToolTip(tr("Mute"));
}

bool CJNMainTrackAudioSwitch::isChecked() const
{
    return m_button->isChecked();
}

void CJNMainTrackAudioSwitch::setIconPath(const QString& path)
{
    m_iconPath = path;
    m_button->setIcon(QIcon(path));
}

void CJNMainTrackAudioSwitch::on_audioSwitch_clicked()
{
    // The button has already toggled when clicked arrives, so this reads the new state: checked
    // here means the user has just turned the sound on.
    if (m_button->isChecked()) {
        setIconPath(QString::fromLatin1(kUnmuteIcon));
        m_button->setToolTip(tr("Mute"));
        emit audioMute(false);
    } else {
        setIconPath(QString::fromLatin1(kMuteIcon));
        m_button->setToolTip(tr("Unmute"));
        emit audioMute(true);
    }
}

void CJNMainTrackAudioSwitch::setMuteState(bool checked)
{
    // setChecked() emits toggled but not clicked, so the slot does not run and no audioMute goes
    // out. That lets a caller copy a state from another switch without a signal loop.
    m_button->setChecked(checked);
    setIconPath(QString::fromLatin1(checked ? kUnmuteIcon : kMuteIcon));
}
