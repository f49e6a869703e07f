/*
 * Builds the strength page and ties its slider to the loaded filter. A changed slider value,
 * whether dragged, loaded or reset, goes through on_sliderValueChange, the one place here that
 * writes to the filter; it scales 0..100 down to 0..1 and reports the change. Undo snapshots are
 * requested separately, at mouse release and after a reset. These slots test the guarded pointer
 * first, so once the filter is deleted they return silently.
 */
#include "app/panels/jn_filter_edit_panel.h"

#include "app/widgets/jn_slider_pair.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

CJNFilterEditPanel::CJNFilterEditPanel(QWidget* parent) : QFrame(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNFilterEditPanel"));
    resize(680, 300);
    setWindowTitle(QStringLiteral("Frame"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget_container"));
    // The selector names the object, so the background stays on the container and does not spread
    // to the labels and slider inside it.
    container->setStyleSheet(QStringLiteral("QWidget#widget_container{background:#1B1B1C;}"));
    outer->addWidget(container);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* title = new QWidget(container);
    title->setObjectName(QStringLiteral("widgetTitleFilter"));
    title->setFixedHeight(40);
    title->setStyleSheet(QStringLiteral("QWidget#widgetTitleFilter{background:#0D0D0D;}"));
    auto* titleRow = new QHBoxLayout(title);
    m_titleButton = new QToolButton(title);
    m_titleButton->setObjectName(QStringLiteral("toolButton"));
    m_titleButton->setText(tr("Filter"));
    titleRow->addWidget(m_titleButton);
    titleRow->addStretch();
    column->addWidget(title);

    auto* nameRow = new QHBoxLayout();
    nameRow->setContentsMargins(15, 0, 15, 0);
    auto* nameCaption = new QLabel(tr("Name"), container);
    nameCaption->setObjectName(QStringLiteral("label_FilterName"));
    nameCaption->setMaximumSize(90, 17);
    m_nameLabel = new QLabel(container);
    m_nameLabel->setObjectName(QStringLiteral("label_transName"));
    nameRow->addWidget(nameCaption);
    nameRow->addWidget(m_nameLabel);
    column->addLayout(nameRow);

    auto* strengthRow = new QHBoxLayout();
    strengthRow->setContentsMargins(15, 0, 15, 0);
    auto* strengthCaption = new QLabel(tr("Strength"), container);
    strengthCaption->setObjectName(QStringLiteral("label_filterStrength"));
    strengthCaption->setMaximumSize(90, 17);
    m_slider = new CJNDoubleSlider(container);
    m_slider->setObjectName(QStringLiteral("frame_slider"));
    m_slider->setFrameShape(QFrame::StyledPanel);
    m_slider->setFrameShadow(QFrame::Raised);
    strengthRow->addWidget(strengthCaption);
    strengthRow->addWidget(m_slider);
    column->addLayout(strengthRow);
    column->addStretch();

    auto* bottom = new QWidget(container);
    bottom->setObjectName(QStringLiteral("widget_bottonBtns"));
    bottom->setFixedHeight(44);
    bottom->setStyleSheet(QStringLiteral("QWidget#widget_bottonBtns{background:#141414;"
                                         "border-bottom-left-radius:4px;border-bottom-right-radius:4px;}"));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->addStretch();
    m_resetButton = new QPushButton(tr("Reset"), bottom);
    m_resetButton->setObjectName(QStringLiteral("btn_filterReset"));
    m_resetButton->setMinimumSize(90, 28);
    bottomRow->addWidget(m_resetButton);
    column->addWidget(bottom);

    // The style sheet's 12-pixel tab look goes by this name.
    m_titleButton->setObjectName(QStringLiteral("btn_12px"));

    // Range and start value are set before the connections below, so building the page runs none
    // of the slots. The text stored under "operator" is the undo name that onSliderMouseRelease
    // reads back.
    m_slider->setRange(0, 100);
    m_slider->setSuffix(QString());
    m_slider->setValue(0);
    m_slider->setTagValue(QStringLiteral("operator"), QStringLiteral("filter change"));
    connect(m_resetButton, SIGNAL(clicked(bool)), this, SLOT(on_btnFilterResetClicked(bool)));
    connect(m_slider, SIGNAL(valueChanged(double)), this, SLOT(on_sliderValueChange(double)));
    connect(m_slider, &CJNDoubleSlider::sliderMouseRelease, this, &CJNFilterEditPanel::onSliderMouseRelease);
}

void CJNFilterEditPanel::setFilter(const QPointer<CJNFilter>& filter, const QString& displayName)
{
    // The new pointer must be in place before the slider moves: setValue can run
    // on_sliderValueChange at once, which would otherwise write the new strength into the previous
    // filter. With a null filter the name still changes, but the slider keeps its old position.
    m_filter = filter;
    m_nameLabel->setText(displayName);
    if (!m_filter)
        return;
    m_slider->setValue(double(m_filter->getFilterIntensity()) * 100.0);
}

void CJNFilterEditPanel::on_sliderValueChange(double value)
{
    if (!m_filter)
        return;
    // 40 on the slider is stored as 0.4f.
    m_filter->setFilterIntensity(float(value / 100.0));
    emit signalFilterParamChange();
}

void CJNFilterEditPanel::on_btnFilterResetClicked(bool checked)
{
    Q_UNUSED(checked)
    if (!m_filter)
        return;
    // Moving the slider writes strength 1.0 through on_sliderValueChange. A slider already at 100
    // reports no change, so the signal emitted next still asks for a refresh in that case.
    m_slider->setValue(100);
    emit signalFilterParamChange();
    emit signalSaveCurrentOperator(QStringLiteral("filter reset"));
}

void CJNFilterEditPanel::onSliderMouseRelease()
{
    // sender() is set only while a signal is being delivered, so a plain call of this slot finds
    // no slider pair and does nothing.
    auto* pair = qobject_cast<CJNDoubleSlider*>(sender());
    if (!pair || !m_filter)
        return;
    emit signalSaveCurrentOperator(pair->tagValue(QStringLiteral("operator")));
}
