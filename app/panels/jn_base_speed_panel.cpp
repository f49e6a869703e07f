/*
 * Builds and drives a page that sets a clip's constant speed by slider, factor box or new
 * duration, with a switch that lets the pitch change along with the speed. setClipInfo loads a
 * clip's values silently; edits leave through signalSpeedChange, which carries the factor and
 * whether to keep the pitch. The speed controls move one another, so m_quietSpeed mutes their
 * handlers while the panel itself writes to them. Typed values are sent at once, while slider
 * moves and text drags wait for reportSpeed at the end of the gesture. m_reportedSpeed holds the
 * factor box's value as last loaded or sent, so one change is not sent twice.
 */
#include "app/panels/jn_base_speed_panel.h"

#include "app/panels/jn_speed_arrow_label.h"
#include "app/panels/jn_speed_slider_table.h"
#include "app/widgets/common/jn_painted_icons.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_spin_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

namespace Ui {

// Holds plain pointers into the widget tree. The widgets and layouts belong to the frame through
// Qt's parent links, so deleting this object frees none of them.
class CJNBaseSpeedPanel
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QFrame* frame_speed = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    CJNSlider* slider_multiple = nullptr;
    CJNDoubleSpinBox* spinBox_multiple = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_timeText = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_clipTimeText = nullptr;
    QLabel* label_clipTime = nullptr;
    CJNSpeedArrowLabel* label_timeSpeedicon = nullptr;
    QLabel* label_clipTime_2 = nullptr;
    CJNDoubleSpinBox* spinbox_time = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_4 = nullptr;
    QPushButton* btn_paraphonia = nullptr;

    // Needs to run before any of the pointers above is used. Layouts made without a parent get one
    // when addLayout puts them into an outer layout.
    void setupUi(QFrame* frame)
    {
        if (frame->objectName().isEmpty())
            frame->setObjectName(QStringLiteral("CJNBaseSpeedPanel"));
        frame->resize(296, 300);
        verticalLayout = new QVBoxLayout(frame);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        verticalLayout_3 = new QVBoxLayout();
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        verticalLayout_3->setSpacing(20);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        label = new QLabel(frame);
        label->setObjectName(QStringLiteral("label"));
        horizontalLayout_2->addWidget(label);
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_2);

        frame_speed = new QFrame(frame);
        frame_speed->setObjectName(QStringLiteral("frame_speed"));
        frame_speed->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        frame_speed->setMinimumHeight(20);
        frame_speed->setFrameShape(QFrame::StyledPanel);
        frame_speed->setFrameShadow(QFrame::Raised);
        horizontalLayout_6 = new QHBoxLayout(frame_speed);
        horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
        horizontalLayout_6->setContentsMargins(0, 0, 0, 0);
        slider_multiple = new CJNSlider(frame_speed, false);
        slider_multiple->setObjectName(QStringLiteral("slider_multiple"));
        slider_multiple->setOrientation(Qt::Horizontal);
        horizontalLayout_6->addWidget(slider_multiple);
        spinBox_multiple = new CJNDoubleSpinBox(frame_speed);
        spinBox_multiple->setObjectName(QStringLiteral("spinBox_multiple"));
        spinBox_multiple->setFixedSize(70, 20);
        // One decimal means the box rounds what it is given: 2.142857 becomes 2.1. Code that
        // compares factors therefore reads the value back from the box.
        spinBox_multiple->setDecimals(1);
        horizontalLayout_6->addWidget(spinBox_multiple);
        verticalLayout_3->addWidget(frame_speed);

        horizontalLayout_3 = new QHBoxLayout();
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        label_timeText = new QLabel(frame);
        label_timeText->setObjectName(QStringLiteral("label_timeText"));
        horizontalLayout_3->addWidget(label_timeText);
        horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_3);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(15);
        label_clipTimeText = new QLabel(frame);
        label_clipTimeText->setObjectName(QStringLiteral("label_clipTimeText"));
        label_clipTimeText->setMinimumSize(62, 0);
        label_clipTimeText->setMaximumSize(60, 20);
        horizontalLayout->addWidget(label_clipTimeText);
        label_clipTime = new QLabel(frame);
        label_clipTime->setObjectName(QStringLiteral("label_clipTime"));
        label_clipTime->setMaximumSize(40, 17);
        horizontalLayout->addWidget(label_clipTime);
        label_timeSpeedicon = new CJNSpeedArrowLabel(frame);
        label_timeSpeedicon->setObjectName(QStringLiteral("label_timeSpeedicon"));
        label_timeSpeedicon->setMinimumSize(10, 9);
        label_timeSpeedicon->setMaximumHeight(9);
        horizontalLayout->addWidget(label_timeSpeedicon);
        label_clipTime_2 = new QLabel(frame);
        label_clipTime_2->setObjectName(QStringLiteral("label_clipTime_2"));
        label_clipTime_2->setMaximumSize(85, 17);
        horizontalLayout->addWidget(label_clipTime_2);
        spinbox_time = new CJNDoubleSpinBox(frame);
        spinbox_time->setObjectName(QStringLiteral("spinbox_time"));
        spinbox_time->setFixedSize(70, 20);
        spinbox_time->setDecimals(1);
        horizontalLayout->addWidget(spinbox_time);
        verticalLayout_3->addLayout(horizontalLayout);

        horizontalLayout_4 = new QHBoxLayout();
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        horizontalLayout_4->setSpacing(20);
        label_4 = new QLabel(frame);
        label_4->setObjectName(QStringLiteral("label_4"));
        horizontalLayout_4->addWidget(label_4);
        btn_paraphonia = new QPushButton(frame);
        btn_paraphonia->setObjectName(QStringLiteral("btn_paraphonia"));
        // Being checkable, the button flips its own state on a click, before clicked is emitted.
        btn_paraphonia->setCheckable(true);
        btn_paraphonia->setMinimumSize(40, 18);
        btn_paraphonia->setIcon(JNSwitchIcon());
        btn_paraphonia->setIconSize(QSize(36, 18));
        horizontalLayout_4->addWidget(btn_paraphonia);
        horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_4);

        verticalLayout->addLayout(verticalLayout_3);
        // The expanding spacer takes the spare height, which keeps the rows together at the top.
        verticalLayout->addItem(new QSpacerItem(20, 104, QSizePolicy::Minimum, QSizePolicy::Expanding));
        retranslateUi(frame);
    }

    // Needs the labels to exist, hence the call at the end of setupUi. It also rewrites
    // label_clipTime, so a clip length shown earlier has to be set again after another call.
    void retranslateUi(QFrame* frame)
    {
        frame->setWindowTitle(QCoreApplication::translate("CJNBaseSpeedPanel", "Frame"));
        label->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "Speed"));
        label_timeText->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "Duration"));
        label_clipTimeText->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "Original"));
        label_clipTime->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "10s"));
        label_clipTime_2->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "New"));
        label_4->setText(QCoreApplication::translate("CJNBaseSpeedPanel", "Change pitch"));
    }
};

} // namespace Ui

CJNBaseSpeedPanel::CJNBaseSpeedPanel(QWidget* parent)
    : QFrame(parent)
    , m_form(new Ui::CJNBaseSpeedPanel)
{
    // The widgets must exist first, since initControls goes through the form's pointers.
    m_form->setupUi(this);
    initControls();
}

CJNBaseSpeedPanel::~CJNBaseSpeedPanel()
{
    delete m_form;
}

// Sets the switch from code. setChecked does not emit clicked, so no speed signal results from
// this call.
void CJNBaseSpeedPanel::setParaphoniaChecked(bool checked)
{
    QPushButton* button = m_form->btn_paraphonia;
    button->setChecked(checked);
    button->setProperty("checked", checked);
    // Style rules that depend on a property are not evaluated again by themselves when it changes;
    // unpolish and polish force that for the new state.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Puts the controls into a start state of 15 s at factor 1. The values are set before the
// connects, so none of this setup reaches the handlers.
void CJNBaseSpeedPanel::initControls()
{
    setParaphoniaChecked(true);
    m_form->spinbox_time->setValue(0);
    // The lower bound keeps the divisor in onSpinboxTimeValueChange above zero. It also lifts the
    // 0 set just before to 0.1, until 15 is set below.
    m_form->spinbox_time->setRange(0.1, 100000);
    m_form->spinbox_time->setSuffix(QStringLiteral("s"));
    m_form->spinBox_multiple->setValue(1);
    m_form->spinBox_multiple->setSuffix(QStringLiteral("x"));
    m_form->spinBox_multiple->setSingleStep(0.1);
    m_form->spinBox_multiple->setRange(kJNMinSpeedFactor, kJNMaxSpeedFactor);
    m_form->slider_multiple->setRange(1, 1000);
    m_form->slider_multiple->setValue(200);
    m_form->slider_multiple->setStepSnap(true);
    m_form->slider_multiple->setTickInterval(200);
    m_sourceSeconds = 15;
    m_form->label_clipTime->setText(QString::number(15) + QStringLiteral("s"));
    m_form->spinbox_time->setValue(15);

    // QOverload picks the double version, because valueChanged also has a text overload in Qt 5.
    connect(m_form->spinbox_time, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CJNBaseSpeedPanel::onSpinboxTimeValueChange);
    connect(m_form->spinBox_multiple, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CJNBaseSpeedPanel::onSpinBoxMultipleValueChange);
    connect(m_form->slider_multiple, &QSlider::valueChanged, this, &CJNBaseSpeedPanel::onSliderMultipleValueChange);
    connect(m_form->btn_paraphonia, &QPushButton::clicked, this, &CJNBaseSpeedPanel::onbtnParaphonialicked);
    // A drag over the spin box's text ends there, not with a release on the box.
    connect(m_form->spinBox_multiple, &CJNDoubleSpinBox::endTracking, this, [this] { reportSpeed(); });
    // These two filters bring mouse releases to eventFilter, where a slider gesture gets reported.
    m_form->slider_multiple->installEventFilter(this);
    m_form->spinBox_multiple->installEventFilter(this);
}

// Shows a clip without emitting signalSpeedChange. The speed must not be zero, as the source
// length is divided by it: 15000000 microseconds at speed 2 give 15 s as the original and 7.5 s as
// the new duration.
void CJNBaseSpeedPanel::setClipInfo(double sourceMicroseconds, double speed, bool keepAudioPitch)
{
    m_sourceSeconds = sourceMicroseconds / 1000000;
    m_speed = speed;
    m_form->label_clipTime->setText(QString::number(m_sourceSeconds, 'f', 1) + QStringLiteral("s"));
    {
        // Each setValue below can fire valueChanged. With the flag up the handlers return at once,
        // so loading is not taken for an edit; the old flag value comes back at the end of the
        // block.
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->spinbox_time->setValue(m_sourceSeconds / speed);
        m_form->spinBox_multiple->setValue(speed);
        // Keep is the starting value handed to the position lookup, which gets the step by
        // pointer. The result then decides the factor box's single step.
        EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
        m_form->slider_multiple->setValue(JNSliderPositionFromSpeed(speed, &step));
        m_form->spinBox_multiple->setSingleStep(JNApplySpeedSpinStep(m_form->spinBox_multiple->singleStep(), step));
    }
    // Read back from the box rather than taken from speed: the box may have rounded or clamped it,
    // and the next release would otherwise look like a change.
    m_reportedSpeed = m_form->spinBox_multiple->value();
    // The switch means the opposite of the parameter: checked lets the pitch change, so keeping
    // the pitch unchecks it.
    setParaphoniaChecked(!keepAudioPitch);
}

SJNSpeedControls CJNBaseSpeedPanel::speedControls() const
{
    return {m_form->slider_multiple, m_form->spinBox_multiple, m_form->spinbox_time};
}

// Emits nothing itself, so the controls follow a drag live while the clip's speed is reported
// once, on release.
void CJNBaseSpeedPanel::onSliderMultipleValueChange(int)
{
    if (m_quietSpeed)
        return;
    // The factor the spin box will hold, so the time shown is the one the clip gets.
    JNSpeedControlsFollowSlider(speedControls(), m_sourceSeconds, &m_quietSpeed);
}

void CJNBaseSpeedPanel::onSpinBoxMultipleValueChange(double dValue)
{
    if (m_quietSpeed)
        return;
    // Comes before the drag check so that the slider and duration also follow while the text is
    // being dragged.
    JNSpeedControlsFollowFactor(speedControls(), dValue, m_sourceSeconds, &m_quietSpeed);
    // While the text is dragged the step ends with the drag.
    if (m_form->spinBox_multiple->isDragging())
        return;
    m_speed = dValue;
    m_reportedSpeed = dValue;
    emit signalSpeedChange(dValue, !m_form->btn_paraphonia->isChecked());
}

// Turns a wanted duration into a factor. With a 15 s source, 7 s gives 2.142857; the signal
// carries that exact factor while the box rounds it to 2.1.
void CJNBaseSpeedPanel::onSpinboxTimeValueChange(double dValue)
{
    if (m_quietSpeed)
        return;
    const double speed = m_sourceSeconds / dValue;
    // The factor box follows quietly: one typed time is one change.
    {
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->spinBox_multiple->setValue(speed);
    }
    EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
    // Uses the box's rounded value, so the slider stands where the shown factor belongs.
    const int position = JNSliderPositionFromSpeed(m_form->spinBox_multiple->value(), &step);
    m_form->spinBox_multiple->setSingleStep(JNApplySpeedSpinStep(m_form->spinBox_multiple->singleStep(), step));
    {
        // Unmuted, the slider's handler would make the controls follow the slider again, on top of
        // the duration just typed.
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->slider_multiple->setValue(position);
    }
    // m_speed keeps the exact factor, but m_reportedSpeed takes the box's value, since reportSpeed
    // compares against the box. In the example 2.1 equals 2.1, so a later release does not replace
    // 2.142857.
    m_speed = speed;
    m_reportedSpeed = m_form->spinBox_multiple->value();
    emit signalSpeedChange(speed, !m_form->btn_paraphonia->isChecked());
}

// Ends a gesture on the slider or factor box. When a release and endTracking both arrive for one
// gesture, the second finds equal values and returns.
void CJNBaseSpeedPanel::reportSpeed()
{
    // A release that changed nothing reports nothing.
    const double speed = m_form->spinBox_multiple->value();
    if (speed == m_reportedSpeed)
        return;
    // Both fields are stored before the signal, so a slot that calls setClipInfo does not get its
    // values overwritten afterwards.
    m_reportedSpeed = speed;
    m_speed = speed;
    emit signalSpeedChange(speed, !m_form->btn_paraphonia->isChecked());
}

// Runs before the watched control handles the release. The event is passed on to the base class
// instead of being consumed, so the control can still finish its own drag or button press.
bool CJNBaseSpeedPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_form->slider_multiple || watched == m_form->spinBox_multiple) &&
        event->type() == QEvent::MouseButtonRelease)
        reportSpeed();
    return QFrame::eventFilter(watched, event);
}

void CJNBaseSpeedPanel::onbtnParaphonialicked()
{
    QPushButton* button = m_form->btn_paraphonia;
    // The click has already flipped the state; this call refreshes the property and the styling to
    // match.
    setParaphoniaChecked(button->isChecked());
    // Sends m_speed rather than the box's value, so switching the pitch does not round a factor
    // that came from a typed duration.
    emit signalSpeedChange(m_speed, !button->isChecked());
}
