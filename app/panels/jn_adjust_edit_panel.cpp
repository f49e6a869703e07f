/*
 * Builds the adjustment page from a table of nine rows and ties each slider to an engine parameter
 * by name. initPanel fills the slider map once; setFilters then finds the effect behind each
 * parameter, takes range and value from it and records what is shown. A moved slider writes to its
 * owner at once, while the undo step is announced only on mouse release, when the value differs
 * from the recorded one. Reset goes through the same write path but announces a single step for
 * all sliders together.
 */
#include "app/panels/jn_adjust_edit_panel.h"

#include "app/widgets/jn_slider_pair.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_app_fx.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// One slider row. The first three strings become object names, param is the key that links slider,
// owner and recorded value, and operation is the undo text the slider carries as a tag. The param
// must match the engine's spelling exactly, or the slider never gets an owner.
struct SAdjustRow
{
    const char* layout;
    const char* label;
    const char* slider;
    const char* text;
    const char* param;
    const char* operation;
};

// Top to bottom: the row's widgets, its text, the engine parameter and the undo step's name.
const SAdjustRow kRows[] = {
    {"horizontalLayout", "label", "slider_Brightness", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Brightness"),
     "Brightness", "brightness change"},
    {"horizontalLayout_2", "label_2", "slider_Contrast", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Contrast"),
     "Contrast", "contrast change"},
    {"horizontalLayout_4", "label_3", "slider_Saturation",
     QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Saturation"), "Saturation", "saturation change"},
    {"horizontalLayout_5", "label_4", "slider_Amount", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Sharpen"),
     "Amount", "amount change"},
    {"horizontalLayout_6", "label_5", "slider_Highlight",
     QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Highlights"), "Highlight", "highlight change"},
    {"horizontalLayout_7", "label_6", "slider_Shadow", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Shadows"),
     "Shadow", "shadow change"},
    {"horizontalLayout_8", "label_7", "slider_Fade", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Fade"),
     "Blackpoint", "fade change"},
    {"horizontalLayout_9", "label_8", "slider_Temperature",
     QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Temperature"), "Temperature", "temperature change"},
    {"horizontalLayout_10", "label_9", "slider_Tint", QT_TRANSLATE_NOOP("CJNAdjustEditPanel", "Tint"), "Tint",
     "tint change"},
};

// A new clip's or adjust clip's "Amount": sharpening off. The engine's own default (1) would turn
// it on, so a reset uses this instead.
constexpr double kNewClipSharpenAmount = 0.0;

} // namespace

namespace Ui {

class CJNAdjustEditPanel
{
public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    // Both arrays are indexed by row of kRows, so their size and the loops over 9 must change
    // together with the table.
    QLabel* labels[9] = {};
    CJNDoubleSlider* sliders[9] = {};
    QWidget* widget_bottonBtns = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* btn_ApplyAll = nullptr;
    QPushButton* btn_Reset = nullptr;

    void setupUi(QFrame* frame)
    {
        // A name the creator has already given the frame is kept.
        if (frame->objectName().isEmpty())
            frame->setObjectName(QStringLiteral("CJNAdjustEditPanel"));
        verticalLayout_2 = new QVBoxLayout(frame);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        verticalLayout = new QVBoxLayout();
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, -1, 0, -1);
        scrollArea = new QScrollArea(frame);
        scrollArea->setObjectName(QStringLiteral("scrollArea"));
        scrollArea->setWidgetResizable(true);
        scrollAreaWidgetContents = new QWidget();
        scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
        scrollAreaWidgetContents->setMinimumHeight(380);
        scrollAreaWidgetContents->setMaximumHeight(380);
        scrollAreaWidgetContents->resize(172, 380);
        verticalLayout_3 = new QVBoxLayout(scrollAreaWidgetContents);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        verticalLayout_3->setSpacing(18);
        // The sides are fixed at 15; -1 leaves the top and bottom margins to the style.
        verticalLayout_3->setContentsMargins(15, -1, 15, -1);
        for (int i = 0; i < 9; ++i) {
            auto* row = new QHBoxLayout();
            row->setObjectName(QLatin1String(kRows[i].layout));
            row->setSpacing(15);
            labels[i] = new QLabel(scrollAreaWidgetContents);
            labels[i]->setObjectName(QLatin1String(kRows[i].label));
            labels[i]->setMinimumWidth(80);
            row->addWidget(labels[i]);
            sliders[i] = new CJNDoubleSlider(scrollAreaWidgetContents);
            sliders[i]->setObjectName(QLatin1String(kRows[i].slider));
            sliders[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            sliders[i]->setFrameShape(QFrame::StyledPanel);
            sliders[i]->setFrameShadow(QFrame::Raised);
            row->addWidget(sliders[i]);
            verticalLayout_3->addLayout(row);
        }
        // Takes up the spare height, so the rows stay together at the top.
        verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        // The contents get their layout before this call, as QScrollArea requires; the scroll area
        // owns them from here on.
        scrollArea->setWidget(scrollAreaWidgetContents);
        verticalLayout->addWidget(scrollArea);

        widget_bottonBtns = new QWidget(frame);
        widget_bottonBtns->setObjectName(QStringLiteral("widget_bottonBtns"));
        widget_bottonBtns->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        widget_bottonBtns->setMinimumHeight(44);
        widget_bottonBtns->setMaximumHeight(44);
        horizontalLayout_3 = new QHBoxLayout(widget_bottonBtns);
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        horizontalLayout_3->setContentsMargins(-1, -1, 15, -1);
        // The expanding spacer pushes both buttons to the right edge.
        horizontalLayout_3->addItem(new QSpacerItem(558, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        btn_ApplyAll = new QPushButton(widget_bottonBtns);
        btn_ApplyAll->setObjectName(QStringLiteral("btn_ApplyAll"));
        horizontalLayout_3->addWidget(btn_ApplyAll);
        btn_Reset = new QPushButton(widget_bottonBtns);
        btn_Reset->setObjectName(QStringLiteral("btn_Reset"));
        horizontalLayout_3->addWidget(btn_Reset);
        verticalLayout->addWidget(widget_bottonBtns);
        verticalLayout_2->addLayout(verticalLayout);

        // Needs every label and button to exist already, so it stays last.
        retranslateUi(frame);
    }

    void retranslateUi(QFrame* frame)
    {
        frame->setWindowTitle(QCoreApplication::translate("CJNAdjustEditPanel", "Frame"));
        for (int i = 0; i < 9; ++i)
            labels[i]->setText(QCoreApplication::translate("CJNAdjustEditPanel", kRows[i].text));
        btn_ApplyAll->setText(QCoreApplication::translate("CJNAdjustEditPanel", "Apply to all"));
        btn_Reset->setText(QCoreApplication::translate("CJNAdjustEditPanel", "Reset"));
    }
};

} // namespace Ui

CJNAdjustEditPanel::CJNAdjustEditPanel(QWidget* parent)
    : QFrame(parent)
    , m_form(new Ui::CJNAdjustEditPanel)
{
    m_form->setupUi(this);
    // The style sheet dresses the reset button under this name.
    m_form->btn_Reset->setObjectName(QStringLiteral("btn_reset"));
}

CJNAdjustEditPanel::~CJNAdjustEditPanel()
{
    // Frees only the struct of pointers. The widgets belong to this frame's child tree and are
    // destroyed by the base class afterwards.
    delete m_form;
}

void CJNAdjustEditPanel::initPanel()
{
    // A second run would connect every signal again, and each click or slider move would then be
    // handled twice.
    if (m_initialised)
        return;
    m_initialised = true;
    initSliders();
    connect(m_form->btn_Reset, &QPushButton::clicked, this, &CJNAdjustEditPanel::on_btnResetClicked);
    connect(m_form->btn_ApplyAll, &QPushButton::clicked, this, &CJNAdjustEditPanel::on_btnApplyAllClicked);
}

void CJNAdjustEditPanel::initSliders()
{
    m_form->btn_ApplyAll->hide();

    QLinearGradient gradient;
    gradient.setColorAt(0, QColor(22, 71, 181));
    gradient.setColorAt(0.25, QColor(48, 12, 167));
    gradient.setColorAt(0.47, QColor(58, 163, 111));
    gradient.setColorAt(0.64, QColor(155, 125, 76));
    gradient.setColorAt(0.82, QColor(205, 131, 38));
    gradient.setColorAt(1, QColor(255, 145, 145));
    // Index 8 is the Tint row and 7 the Temperature row of kRows, so reordering the table would
    // move the gradient and this range to other sliders. The range of -1 to 1 holds until
    // setFilters brings the engine's own limits.
    CJNDoubleSlider* tint = m_form->sliders[8];
    tint->setRange(-1, 1);
    tint->setValue(0);
    m_form->sliders[7]->setGrooveGradient(gradient);
    tint->setGrooveGradient(gradient);

    for (int i = 0; i < 9; ++i) {
        m_sliders.insert(QLatin1String(kRows[i].param), m_form->sliders[i]);
        // Read back on mouse release as the name of the undo step.
        m_form->sliders[i]->setTagValue(QStringLiteral("operator"), QLatin1String(kRows[i].operation));
    }
    // Connected after the starting value of Tint is set, so set-up does not reach the slots. These
    // connects match by text: renaming a slot still compiles but fails at run time.
    for (CJNDoubleSlider* slider : qAsConst(m_sliders)) {
        connect(slider, SIGNAL(valueChanged(double)), this, SLOT(on_slideValudeChange(double)));
        connect(slider, SIGNAL(sliderMouseRelease()), this, SLOT(on_slidermouseRelease()));
    }
}

namespace {

// The parameter descriptions of a wrapper's effect, when it is of the kind the mode asks for and
// still holds an effect.
bool paramListOf(CJNFilter* filter, bool timelineMode, CNvList<SNvAppFxParamInfo>* list)
{
    if (!filter)
        return false;
    // Exactly one wrapper class fits each mode; a wrapper of the other class is turned down even
    // if its effect has matching parameters.
    const bool rightKind = timelineMode ? qobject_cast<CJNTimelineFilter*>(filter) != nullptr
                                        : qobject_cast<CJNVideoClipFilter*>(filter) != nullptr;
    if (!rightKind)
        return false;
    // Must start as null, because a detached wrapper leaves the pointer untouched.
    CNvProjAppFx* fx = nullptr;
    filter->getEngineObject(&fx);
    // Adopt takes over the reference that getEngineObject added, without adding another. It is
    // released on return and keeps the effect alive while its instance and description are read.
    const auto held = CNvComPtr<CNvProjAppFx>::Adopt(fx);
    CNvAppFxInstance* instance = held ? held->GetInstance() : nullptr;
    CNvAppFxDesc* desc = instance ? instance->GetDesc() : nullptr;
    if (!desc)
        return false;
    desc->GetParamList(list);
    return true;
}

} // namespace

// Rebuilds the ownership from nothing, so a parameter that none of the given effects has ends up
// without an owner and its slider writes nothing. If two effects share a parameter name, the later
// one in the list takes the slider.
void CJNAdjustEditPanel::setFilters(const QVector<CJNFilter*>& filters, bool timelineMode)
{
    m_owners.clear();
    m_filters.clear();
    // Null entries and wrappers of the wrong kind are kept here too; only the loop below sorts
    // them out.
    for (CJNFilter* filter : filters)
        m_filters.append(filter);
    m_timelineMode = timelineMode;

    // Showing never writes: the value handler is off while the sliders are filled.
    m_filling = true;
    for (CJNFilter* filter : filters) {
        CNvList<SNvAppFxParamInfo> params;
        if (!paramListOf(filter, timelineMode, &params))
            continue;
        for (const SNvAppFxParamInfo& info : params) {
            const QString name = QString::fromUtf8(info.name);
            // Effects may have parameters without a slider, and only float ones carry the limits
            // used below.
            CJNDoubleSlider* slider = m_sliders.value(name);
            if (!slider || info.def.type != NV_FX_PARAM_TYPE_FLOAT)
                continue;
            const double value = filter->getFloatParam(info.name);
            // The range goes first, so the value is set against the new effect's limits and not
            // those of the previous one.
            slider->setRange(info.def.value.floatValue.minValue, info.def.value.floatValue.maxValue);
            slider->setValue(value);
            m_owners.insert(name, filter);
            // Records what the slider reports, not what the engine gave, so the release handler
            // compares two slider values and any adjustment by the slider does not look like a
            // change.
            m_recordedValues.insert(name, slider->value());
        }
    }
    m_filling = false;
}

CJNFilter* CJNAdjustEditPanel::ownerOf(const QString& paramName) const
{
    // Gives null both for an unknown parameter and for a wrapper deleted since setFilters, because
    // the weak pointer clears itself.
    return m_owners.value(paramName).data();
}

CJNDoubleSlider* CJNAdjustEditPanel::sliderOf(const QString& paramName) const
{
    return m_sliders.value(paramName);
}

// Reverse lookup through the slider map; the result is empty for an object that is not one of its
// sliders, including the null sender of a direct call.
QString CJNAdjustEditPanel::paramNameOf(const QObject* slider) const
{
    for (auto it = m_sliders.cbegin(); it != m_sliders.cend(); ++it) {
        if (it.value() == slider)
            return it.key();
    }
    return {};
}

// Runs for every step of a drag and also for the values the reset sets, so the engine follows at
// once without an undo step being made here.
void CJNAdjustEditPanel::on_slideValudeChange(double dValue)
{
    if (m_filling)
        return;
    const QString name = paramNameOf(sender());
    if (name.isEmpty())
        return;
    CJNFilter* owner = m_owners.value(name).data();
    if (!owner)
        return;
    // The keys come from kRows and are plain ASCII, so the Latin-1 conversion loses nothing.
    owner->setFloatParam(name.toLatin1().constData(), dValue);
    // Sent after the write, so listeners already find the new value in the effect.
    emit signalAdjustChange();
}

// Turns a whole drag into one undo step. With Brightness shown at 0 and dragged to 0.3, the
// release finds 0 recorded, stores 0.3 and sends "brightness change"; another release at 0.3 sends
// nothing.
void CJNAdjustEditPanel::on_slidermouseRelease()
{
    auto* slider = qobject_cast<CJNDoubleSlider*>(sender());
    if (!slider)
        return;
    const QString name = paramNameOf(slider);
    // Only a change that reached a live effect is a step; a release that changed nothing is not.
    if (name.isEmpty() || !m_owners.value(name) || m_recordedValues.value(name) == slider->value())
        return;
    m_recordedValues.insert(name, slider->value());
    emit signalSaveCurrentOperator(slider->tagValue(QStringLiteral("operator")));
}

// Asks the owner's effect afresh on each call. The three outputs are written only when the result
// is true; a missing or deleted owner, a detached effect or a non-float parameter gives false.
bool CJNAdjustEditPanel::findParamInfo(const QString& name, double* minimum, double* maximum,
                                       double* defaultValue) const
{
    CJNFilter* owner = m_owners.value(name).data();
    CNvList<SNvAppFxParamInfo> params;
    if (!paramListOf(owner, m_timelineMode, &params))
        return false;
    for (const SNvAppFxParamInfo& info : params) {
        if (QString::fromUtf8(info.name) == name && info.def.type == NV_FX_PARAM_TYPE_FLOAT) {
            *minimum = info.def.value.floatValue.minValue;
            *maximum = info.def.value.floatValue.maxValue;
            *defaultValue = info.def.value.floatValue.defaultValue;
            return true;
        }
    }
    return false;
}

// Resets every slider whose parameter still has a live owner and skips the rest. If Brightness
// stands at 0.3 with a default of 0 and the others are at their defaults, only Brightness is
// written, yet each slider found sends signalAdjustChange.
void CJNAdjustEditPanel::on_btnResetClicked()
{
    bool changed = false;
    for (auto it = m_sliders.cbegin(); it != m_sliders.cend(); ++it) {
        double minimum = 0;
        double maximum = 0;
        double defaultValue = 0;
        if (!findParamInfo(it.key(), &minimum, &maximum, &defaultValue))
            continue;
        // The engine's default of 1 is replaced by 0, so a reset clip matches a new one.
        if (it.key() == QLatin1String("Amount"))
            defaultValue = kNewClipSharpenAmount;
        CJNDoubleSlider* slider = it.value();
        const double before = slider->value();
        // Through the value handler, which writes the owner when the value moves.
        slider->setValue(defaultValue);
        slider->setRange(minimum, maximum);
        // Compares with the slider's own earlier value; once one slider has moved, the flag stays
        // set.
        changed = changed || slider->value() != before;
        // Without this, the next mouse release would take the reset for a drag and record a second
        // step.
        m_recordedValues.insert(it.key(), slider->value());
        emit signalAdjustChange();
    }
    if (changed)
        emit signalSaveCurrentOperator(QStringLiteral("adjust reset change"));
}

// Passes on the wrappers from the last setFilters that are still alive, in their given order. The
// list may be empty, and it holds raw pointers, so a receiver that keeps them needs its own guard
// against deletion.
void CJNAdjustEditPanel::on_btnApplyAllClicked()
{
    QVector<CJNFilter*> filters;
    for (const QPointer<CJNFilter>& filter : qAsConst(m_filters)) {
        if (filter)
            filters.append(filter.data());
    }
    emit signalAdjustApplyAll(filters);
}
