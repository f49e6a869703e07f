/*
 * Edits the duration of one transition through a slider and passes "apply to all" requests to the
 * host. The constructor builds the whole form, and setTransition loads a transition with the
 * slider's value handler detached. After that each value change is written to the transition and
 * announced, while the mouse release asks for the undo snapshot. The handlers first check the
 * guarded pointer, so they do nothing when no transition is loaded or it has been deleted.
 */
#include "app/panels/jn_transition_edit_panel.h"

#include "app/model/jn_transition.h"
#include "app/widgets/jn_slider_pair.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

CJNTransitionEditPanel::CJNTransitionEditPanel(QWidget* parent) : QFrame(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNTransitionEditPanel"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Frame"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget_container"));
    outer->addWidget(container);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* title = new QWidget(container);
    title->setObjectName(QStringLiteral("widget_title"));
    title->setFixedHeight(40);
    title->setStyleSheet(QStringLiteral("QWidget#widget_title{background:#1A1A1A;}"));
    auto* titleRow = new QHBoxLayout(title);
    m_titleButton = new QToolButton(title);
    m_titleButton->setObjectName(QStringLiteral("toolButton"));
    m_titleButton->setText(tr("Transition"));
    titleRow->addWidget(m_titleButton);
    titleRow->addStretch();
    column->addWidget(title);

    auto* nameRow = new QHBoxLayout();
    nameRow->setContentsMargins(14, 0, 20, 0);
    auto* nameCaption = new QLabel(tr("Name"), container);
    nameCaption->setObjectName(QStringLiteral("label"));
    nameCaption->setMaximumSize(90, 17);
    m_nameLabel = new QLabel(container);
    m_nameLabel->setObjectName(QStringLiteral("label_transName"));
    nameRow->addWidget(nameCaption);
    nameRow->addWidget(m_nameLabel);
    column->addLayout(nameRow);

    auto* timeRow = new QHBoxLayout();
    timeRow->setContentsMargins(14, 0, 15, 0);
    auto* timeCaption = new QLabel(tr("Duration"), container);
    timeCaption->setObjectName(QStringLiteral("label_3"));
    timeCaption->setMaximumSize(90, 17);
    m_slider = new CJNDoubleSlider(container);
    m_slider->setObjectName(QStringLiteral("frame_slider"));
    m_slider->setFrameShape(QFrame::StyledPanel);
    m_slider->setFrameShadow(QFrame::Raised);
    timeRow->addWidget(timeCaption);
    timeRow->addWidget(m_slider);
    column->addLayout(timeRow);
    column->addStretch();

    auto* bottom = new QWidget(container);
    bottom->setObjectName(QStringLiteral("widget_bottonBtns"));
    bottom->setFixedHeight(44);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->addStretch();
    m_applyAllButton = new QPushButton(tr("Apply to all"), bottom);
    m_applyAllButton->setObjectName(QStringLiteral("btn_ApplyAll"));
    m_applyAllButton->setMinimumSize(90, 28);
    bottomRow->addWidget(m_applyAllButton);
    column->addWidget(bottom);

    // Replaces the name "toolButton" given above, so a style rule or lookup by name has to use
    // this one.
    m_titleButton->setObjectName(QStringLiteral("btn_12px"));

    // Starting values, used until setTransition sets a range for the actual cut. They are set
    // before connectSlider, so they reach no handler.
    m_slider->setRange(0.1, 5);
    m_slider->setSuffix(QStringLiteral("s"));
    m_slider->setValue(0.5);
    m_slider->setTagValue(QStringLiteral("operator"), QStringLiteral("transition change"));
    connect(m_applyAllButton, SIGNAL(clicked(bool)), this, SLOT(on_btnApplyAllClicked(bool)));
    connectSlider();
    connect(m_slider, &CJNDoubleSlider::sliderMouseRelease, this, &CJNTransitionEditPanel::onSliderMouseRelease);
}

// Made without Qt::UniqueConnection, so a second call with no disconnectSlider in between would
// run the handler twice for each change. setTransition keeps the two calls paired.
void CJNTransitionEditPanel::connectSlider()
{
    connect(m_slider, SIGNAL(valueChanged(double)), this, SLOT(on_sliderValueChange(double)));
}

void CJNTransitionEditPanel::disconnectSlider()
{
    disconnect(m_slider, SIGNAL(valueChanged(double)), this, SLOT(on_sliderValueChange(double)));
}

CJNVideoTransition* CJNTransitionEditPanel::transition() const
{
    return m_transition.data();
}

// Loads a transition, or none with null; in that case the name and range still change but the
// slider's value is not loaded. The slider is detached before the range is set, not just before
// the value, because a narrower range may move the current value, and that would be written to the
// transition just stored.
void CJNTransitionEditPanel::setTransition(CJNVideoTransition* transition, const QString& displayName,
                                           int64_t durationLimit)
{
    m_transition = transition;
    m_nameLabel->setText(displayName);
    disconnectSlider();
    // A range whose top lies below 0.1 s collapses to 0.1 s in the pair.
    m_slider->setRange(0.1, double(durationLimit));
    // The transition stores microseconds and the slider shows seconds: 1500000 shows as 1.5.
    if (m_transition)
        m_slider->setValue(double(m_transition->getDuration()) / 1000000.0);
    connectSlider();
}

// Drops the pointer only. The name and slider keep what they showed, but the handlers now return
// without effect.
void CJNTransitionEditPanel::clearTransition()
{
    m_transition.clear();
}

void CJNTransitionEditPanel::on_sliderValueChange(double value)
{
    if (!m_transition)
        return;
    // Converts seconds back to microseconds and cuts off any remaining fraction: 1.25 gives
    // 1250000. The match mode is read from the transition and passed back, so only the duration
    // changes.
    const int64_t duration = int64_t(std::trunc(value * 1000000.0));
    m_transition->setDuration(duration, m_transition->getMatchMode());
    emit signalTransitionParamChange();
}

void CJNTransitionEditPanel::on_btnApplyAllClicked(bool checked)
{
    Q_UNUSED(checked)
    if (!m_transition)
        return;
    // Sends the index of the loaded transition, which tells the host which one to copy; nothing is
    // copied here.
    emit signalTransitionApplyAll(uint(m_transition->getIndex()));
}

// The drag's values were already written by on_sliderValueChange, so the release only asks for the
// snapshot, under the name tagged on the slider in the constructor. A drag with many changes thus
// makes one request. The slider is taken from sender(), so a direct call does nothing.
void CJNTransitionEditPanel::onSliderMouseRelease()
{
    auto* pair = qobject_cast<CJNDoubleSlider*>(sender());
    if (!pair || !m_transition)
        return;
    emit signalSaveCurrentOperator(pair->tagValue(QStringLiteral("operator")));
}
