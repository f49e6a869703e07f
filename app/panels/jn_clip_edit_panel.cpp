/*
 * Builds and runs the edit panel of the selected clip, with tabs for the frame, audio, speed,
 * animations and adjustments. setClip() keeps the clip in m_clip and refills the pages from it;
 * the video handlers reach it through boundVideoClip(), which yields null until initPanel() has
 * finished. Edits are written at once to the clip's positioner or tagged effects and announced by
 * a signal, while the undo step is recorded separately when a gesture ends. Filling the widgets
 * runs under m_filling or m_showing, so that showing a value does not write it back. Showing also
 * leaves a disabled positioner off, whereas writing turns it on.
 */
#include "app/panels/jn_clip_edit_panel.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/panels/jn_adjust_edit_panel.h"
#include "app/panels/jn_audio_edit_panel.h"
#include "app/panels/jn_speed_edit_panel.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_app_fx.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The timeline editor's selected block, when it is a video clip block.
class CTimelineSelectionFlags : public IJNClipBlockFlags
{
public:
    // Looked up anew at each call, so no pointer to a block is kept that could outlive it. The
    // result is null when nothing is selected or the selection is another kind of block, and the
    // setters below then do nothing.
    CJNVideoClipWidget* block() const
    {
        return qobject_cast<CJNVideoClipWidget*>(CJNTimelineWidgetManager::instance()->selectedClipWidget());
    }
    bool hasSelectedBlock() const override { return block() != nullptr; }
    bool hasFilter() const override { return block() && block()->hasFilter(); }
    bool hasEffect() const override { return block() && block()->hasEffect(); }
    void setHasFilter(bool on) override
    {
        if (CJNVideoClipWidget* b = block())
            b->setHasFilter(on);
    }
    void setHasEffect(bool on) override
    {
        if (CJNVideoClipWidget* b = block())
            b->setHasEffect(on);
    }
    void repaintSelectedBlock() override
    {
        if (CJNVideoClipWidget* b = block())
            b->update();
    }
};

// Stands in for the timeline's selection when it is set; null means the selection itself is used.
// The pointer is borrowed and not deleted here, so whoever sets it must keep the object alive
// until it is replaced or set back to null.
IJNClipBlockFlags* g_blockFlags = nullptr;

IJNClipBlockFlags* blockFlags()
{
    static CTimelineSelectionFlags timelineSelection;
    return g_blockFlags ? g_blockFlags : &timelineSelection;
}

// The project file keeps positioner values in single precision: values written in single precision
// come back from an undo snapshot exactly as they were.
bool setParam(CJNFilter* positioner, const char* name, double value)
{
    // For example 0.1 is handed on as 0.10000000149, the nearest single precision number, which is
    // also what reading the file gives back. Writing the double directly would make a value differ
    // slightly from its own snapshot.
    return positioner->setFloatParam(name, double(float(value)));
}

// Clip points and animation times are counted in millionths of a second while the sliders show
// seconds: 1500000 is 1.5 on a slider.
constexpr double kMicro = 1000000.0;

// The clip's crop scale, 1 where a stored 0 (or a value that is no number) would divide by zero.
double safeCropScale(const CJNVideoClip* clip)
{
    // The zoom slider shows the stored scale divided by this and writes its value multiplied by
    // it. Both directions must use this same function, or the zoom would change by merely being
    // shown and written again.
    const double scale = clip->getCropScale();
    return (scale == 0.0 || !std::isfinite(scale)) ? 1.0 : scale;
}

QString colorName(const float rgba[4])
{
    // Gives "#RRGGBB" in capitals, the spelling in which colours are compared with the palette.
    // The components are clamped because fromRgbF() takes 0 to 1, so a stored 1.02 still counts as
    // full. Alpha is dropped: transparent black and solid black both become "#000000", and a
    // caller that cares must look at alpha itself.
    return QColor::fromRgbF(std::clamp(double(rgba[0]), 0.0, 1.0), std::clamp(double(rgba[1]), 0.0, 1.0),
                            std::clamp(double(rgba[2]), 0.0, 1.0))
        .name()
        .toUpper();
}

QFrame* makeLine(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #707070"));
    return line;
}

template <typename W> W* named(W* widget, const char* name)
{
    // Returning the widget lets creation and naming stand in one expression. The names are more
    // than labels: connectSlotsByName() finds some of the slots through them.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* checkableFlat(QWidget* parent, const char* name, const QString& text)
{
    auto* button = named(new QPushButton(text, parent), name);
    button->setCheckable(true);
    button->setFlat(true);
    return button;
}

CJNDoubleSlider* expandingSlider(QWidget* parent, const char* name)
{
    auto* slider = named(new CJNDoubleSlider(parent), name);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return slider;
}

} // namespace

void CJNClipEditPanel::setSelectedBlockFlags(IJNClipBlockFlags* flags)
{
    g_blockFlags = flags;
}

IJNClipBlockFlags* CJNClipEditPanel::selectedBlockFlags()
{
    return blockFlags();
}

// The widgets of the panel by their object names (the style sheet and connect-by-name use them).
struct SJNClipEditPanelForm
{
    QWidget* widgetTitleClipEdit = nullptr;
    QScrollArea* scrollArea = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* pageFrame = nullptr;
    CJNAudioEditPanel* pageAudio = nullptr;
    CJNSpeedEditPanel* pageSpeed = nullptr;
    QWidget* pageAnimation = nullptr;
    CJNAdjustEditPanel* pageAdjust = nullptr;

    QPushButton* btn_FrameBase = nullptr;
    QPushButton* btn_FrameMask = nullptr;
    QPushButton* btn_FrameBackgound = nullptr;
    QStackedWidget* stackedWidget_frame = nullptr;
    QWidget* pageFrame_Base = nullptr;
    QWidget* pageFrame_Mask = nullptr;
    QWidget* pageFrame_Background = nullptr;

    QLabel* label_filternametext = nullptr;
    QWidget* widget_Filter = nullptr;
    QLabel* lable_filterName = nullptr;
    QPushButton* btnFilterDelete = nullptr;
    QLabel* label_filterStrengthtext = nullptr;
    CJNDoubleSlider* slider_filterStrength = nullptr;
    QLabel* label_effecttext = nullptr;
    QWidget* widget_effect = nullptr;
    QLabel* label_effectName = nullptr;
    QPushButton* btnEffectDelete = nullptr;
    // The built-in effect's parameters, one row each.
    QWidget* widget_effectParams = nullptr;
    QGridLayout* layout_effectParams = nullptr;
    QFrame* line_top = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label_3 = nullptr;
    CJNDoubleSlider* slider_opacity = nullptr;
    CJNDoubleSlider* slider_strength = nullptr;
    CJNDoubleSlider* slider_facesize = nullptr;
    QFrame* line_2 = nullptr;
    CJNDoubleSpinBox* spinbos_X = nullptr;
    CJNDoubleSpinBox* spinbox_Y = nullptr;
    CJNDoubleSlider* slider_rotation = nullptr;
    CJNDoubleSlider* slider_zoom = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_apply = nullptr;

    QComboBox* comboBox_backgroundType = nullptr;
    QStackedWidget* stackedWidget_Bk = nullptr;
    QWidget* page_null = nullptr;
    QWidget* page_bkColor = nullptr;
    QWidget* page_bkStyle = nullptr;
    QWidget* page_bkBlur = nullptr;
    QListWidget* listWidget_bkColor = nullptr;
    QListWidget* listWidget_bkStyle = nullptr;
    QListWidget* listWidget_bkBlur = nullptr;
    QPushButton* btn_applyall_bk = nullptr;

    QPushButton* btnAnimation_In = nullptr;
    QPushButton* btnAnimation_Out = nullptr;
    QPushButton* btnAnimation_Compound = nullptr;
    QStackedWidget* stackedWidget_Animation = nullptr;
    QWidget* pageAnimation_In = nullptr;
    QWidget* pageAnimation_Compound = nullptr;
    QWidget* pageAnimation_Out = nullptr;
    QWidget* widget_animationTime = nullptr;
    CJNDoubleSlider* slider_animationTime = nullptr;

    void build(QWidget* panel);
    void buildFramePage();
    void buildBasePage();
    void buildBackgroundPage();
    void buildAnimationPage();
};

void SJNClipEditPanelForm::build(QWidget* panel)
{
    panel->setWindowTitle(QObject::tr("Frame"));
    auto* grid = named(new QGridLayout(panel), "gridLayout_6");
    grid->setVerticalSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    widgetTitleClipEdit = named(new QWidget(panel), "widgetTitleClipEdit");
    widgetTitleClipEdit->setMinimumHeight(40);
    widgetTitleClipEdit->setMaximumHeight(40);
    widgetTitleClipEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grid->addWidget(widgetTitleClipEdit, 0, 0);
    scrollArea = named(new QScrollArea(panel), "scrollArea");
    scrollArea->setWidgetResizable(true);
    grid->addWidget(scrollArea, 1, 0);
    // Has no parent at first; setWidget() further down hands it to the scroll area, which then
    // owns it. That happens after its layout is in place, as the scroll area needs the layout to
    // size it.
    auto* contents = named(new QWidget(), "scrollAreaWidgetContents_3");
    auto* contentsGrid = named(new QGridLayout(contents), "gridLayout_5");
    contentsGrid->setSpacing(0);
    contentsGrid->setContentsMargins(0, 0, 0, 0);
    auto* container = named(new QWidget(contents), "widget_container");
    contentsGrid->addWidget(container, 0, 0);
    auto* containerGrid = named(new QGridLayout(container), "gridLayout_7");
    containerGrid->setVerticalSpacing(0);
    stackedWidget = named(new QStackedWidget(container), "stackedWidget");
    containerGrid->addWidget(stackedWidget, 0, 0);
    scrollArea->setWidget(contents);

    pageFrame = named(new QWidget(stackedWidget), "pageFrame");
    pageAudio = named(new CJNAudioEditPanel(stackedWidget), "pageAudio");
    pageSpeed = named(new CJNSpeedEditPanel(stackedWidget), "pageSpeed");
    pageAnimation = named(new QWidget(stackedWidget), "pageAnimation");
    pageAdjust = named(new CJNAdjustEditPanel(stackedWidget), "pageAdjust");
    // The casts give the list a single element type. Pages are later chosen by pointer and not by
    // number, so their order here decides just which one is current at the start, namely the
    // first.
    for (QWidget* page : {pageFrame, static_cast<QWidget*>(pageAudio), static_cast<QWidget*>(pageSpeed),
                          pageAnimation, static_cast<QWidget*>(pageAdjust)})
        stackedWidget->addWidget(page);
    // These fill pageFrame and pageAnimation, so they can run only after both pages have been
    // created above.
    buildFramePage();
    buildAnimationPage();
}

void SJNClipEditPanelForm::buildFramePage()
{
    auto* box = named(new QVBoxLayout(pageFrame), "verticalLayout_2");
    box->setContentsMargins(0, 10, 0, 0);
    auto* tabs = named(new QHBoxLayout(), "horizontalLayout_2");
    tabs->setSpacing(0);
    tabs->setContentsMargins(15, 0, 15, 0);
    btn_FrameBase = checkableFlat(pageFrame, "btn_FrameBase", QObject::tr("Basic"));
    btn_FrameMask = checkableFlat(pageFrame, "btn_FrameMask", QObject::tr("Mask"));
    btn_FrameBackgound = checkableFlat(pageFrame, "btn_FrameBackgound", QObject::tr("Background"));
    tabs->addWidget(btn_FrameBase);
    tabs->addWidget(btn_FrameMask);
    tabs->addWidget(btn_FrameBackgound);
    box->addLayout(tabs);
    stackedWidget_frame = named(new QStackedWidget(pageFrame), "stackedWidget_frame");
    box->addWidget(stackedWidget_frame);
    pageFrame_Base = named(new QWidget(stackedWidget_frame), "pageFrame_Base");
    pageFrame_Mask = named(new QWidget(stackedWidget_frame), "pageFrame_Mask");
    auto* maskBox = new QHBoxLayout(pageFrame_Mask);
    maskBox->addWidget(named(new QListWidget(pageFrame_Mask), "listWidget_Mask"));
    pageFrame_Background = named(new QWidget(stackedWidget_frame), "pageFrame_Background");
    stackedWidget_frame->addWidget(pageFrame_Base);
    stackedWidget_frame->addWidget(pageFrame_Mask);
    stackedWidget_frame->addWidget(pageFrame_Background);
    buildBasePage();
    buildBackgroundPage();
}

void SJNClipEditPanelForm::buildBasePage()
{
    QWidget* page = pageFrame_Base;
    auto* box = named(new QVBoxLayout(page), "verticalLayout_5");
    box->setSpacing(10);

    auto* effects = named(new QGridLayout(), "gridlayout_effect");
    effects->setVerticalSpacing(15);
    effects->setContentsMargins(17, 0, 15, 0);
    label_filternametext = named(new QLabel(QObject::tr("Filter"), page), "label_filternametext");
    widget_Filter = named(new QWidget(page), "widget_Filter");
    auto* filterBox = new QHBoxLayout(widget_Filter);
    filterBox->setContentsMargins(0, 0, 0, 0);
    lable_filterName = named(new QLabel(widget_Filter), "lable_filterName");
    // This width is also the one ShowFxName() shortens the name to, so changing it moves the
    // ellipsis as well.
    lable_filterName->setMaximumWidth(80);
    btnFilterDelete = named(new QPushButton(widget_Filter), "btnFilterDelete");
    btnFilterDelete->setMaximumSize(15, 15);
    filterBox->addWidget(lable_filterName);
    filterBox->addWidget(btnFilterDelete);
    label_filterStrengthtext =
        named(new QLabel(QObject::tr("Filter strength"), page), "label_filterStrengthtext");
    slider_filterStrength = expandingSlider(page, "slider_filterStrength");
    label_effecttext = named(new QLabel(QObject::tr("Effect"), page), "label_effecttext");
    widget_effect = named(new QWidget(page), "widget_effect");
    auto* effectBox = new QHBoxLayout(widget_effect);
    effectBox->setContentsMargins(0, 0, 0, 0);
    label_effectName = named(new QLabel(widget_effect), "label_effectName");
    label_effectName->setMaximumWidth(80);
    btnEffectDelete = named(new QPushButton(widget_effect), "btnEffectDelete");
    btnEffectDelete->setMaximumSize(15, 15);
    effectBox->addWidget(label_effectName);
    effectBox->addWidget(btnEffectDelete);
    effects->addWidget(label_filternametext, 0, 0);
    effects->addWidget(widget_Filter, 0, 1);
    effects->addWidget(label_filterStrengthtext, 1, 0);
    effects->addWidget(slider_filterStrength, 1, 1);
    effects->addWidget(label_effecttext, 2, 0);
    effects->addWidget(widget_effect, 2, 1);
    widget_effectParams = named(new QWidget(page), "widget_effectParams");
    layout_effectParams = new QGridLayout(widget_effectParams);
    layout_effectParams->setContentsMargins(0, 0, 0, 0);
    layout_effectParams->setVerticalSpacing(15);
    widget_effectParams->hide();
    // Spans both columns beneath the effect's name. updateEffectParams() refills the inner grid
    // for each effect and shows the container if at least one row came out of it.
    effects->addWidget(widget_effectParams, 3, 0, 1, 2);
    box->addLayout(effects);

    auto* topLine = named(new QHBoxLayout(), "horizontalLayout_15");
    topLine->setContentsMargins(15, 0, 15, 0);
    line_top = makeLine(page, "line_top");
    topLine->addWidget(line_top);
    box->addLayout(topLine);

    auto* looks = named(new QGridLayout(), "gridLayout");
    looks->setVerticalSpacing(15);
    looks->setContentsMargins(17, 0, 15, 0);
    slider_opacity = expandingSlider(page, "slider_opacity");
    label_2 = named(new QLabel(QObject::tr("Strength"), page), "label_2");
    slider_strength = expandingSlider(page, "slider_strength");
    label_3 = named(new QLabel(QObject::tr("Face size"), page), "label_3");
    slider_facesize = expandingSlider(page, "slider_facesize");
    looks->addWidget(named(new QLabel(QObject::tr("Opacity"), page), "label"), 0, 0);
    looks->addWidget(slider_opacity, 0, 1);
    looks->addWidget(label_2, 1, 0);
    looks->addWidget(slider_strength, 1, 1);
    looks->addWidget(label_3, 2, 0);
    looks->addWidget(slider_facesize, 2, 1);
    box->addLayout(looks);

    auto* secondLine = named(new QHBoxLayout(), "horizontalLayout_16");
    line_2 = makeLine(page, "line_2");
    secondLine->addWidget(line_2);
    box->addLayout(secondLine);

    auto* positionTitle = named(new QHBoxLayout(), "horizontalLayout");
    positionTitle->setContentsMargins(17, 0, 0, 0);
    auto* positionLabel = named(new QLabel(QObject::tr("Position"), page), "label_6");
    positionLabel->setMinimumHeight(20);
    positionTitle->addWidget(positionLabel);
    box->addLayout(positionTitle);
    auto* position = named(new QHBoxLayout(), "horizontalLayout_3");
    position->setContentsMargins(17, 0, 15, 0);
    spinbos_X = named(new CJNDoubleSpinBox(page), "spinbos_X");
    spinbox_Y = named(new CJNDoubleSpinBox(page), "spinbox_Y");
    // The position is in pixels of the timeline's frame.
    spinbos_X->setSuffix(QStringLiteral(" px"));
    spinbox_Y->setSuffix(QStringLiteral(" px"));
    position->addWidget(named(new QLabel(QObject::tr("X"), page), "label_7"));
    position->addWidget(spinbos_X);
    position->addWidget(named(new QLabel(QObject::tr("Y"), page), "label_8"));
    position->addWidget(spinbox_Y);
    position->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    box->addLayout(position);

    auto* transform = named(new QGridLayout(), "gridLayout_2");
    transform->setVerticalSpacing(15);
    transform->setContentsMargins(15, 0, 15, 0);
    slider_rotation = expandingSlider(page, "slider_rotation");
    slider_zoom = expandingSlider(page, "slider_zoom");
    transform->addWidget(named(new QLabel(QObject::tr("Rotation"), page), "label_5"), 0, 0);
    transform->addWidget(slider_rotation, 0, 1);
    transform->addWidget(named(new QLabel(QObject::tr("Scale"), page), "label_4"), 1, 0);
    transform->addWidget(slider_zoom, 1, 1);
    box->addLayout(transform);
    box->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* buttons = named(new QWidget(page), "widget_bottonBtns");
    buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttons->setFixedHeight(44);
    auto* buttonBox = named(new QHBoxLayout(buttons), "horizontalLayout_4");
    buttonBox->setContentsMargins(15, 0, 15, 0);
    buttonBox->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btn_reset = named(new QPushButton(QObject::tr("Reset"), buttons), "btn_reset");
    btn_apply = named(new QPushButton(QObject::tr("Apply to all"), buttons), "btn_apply");
    btn_reset->setMinimumSize(90, 28);
    btn_apply->setMinimumSize(90, 28);
    buttonBox->addWidget(btn_reset);
    buttonBox->addWidget(btn_apply);
    box->addWidget(buttons);
}

void SJNClipEditPanelForm::buildBackgroundPage()
{
    QWidget* page = pageFrame_Background;
    auto* grid = named(new QGridLayout(page), "gridLayout_4");
    grid->setHorizontalSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* box = named(new QVBoxLayout(), "verticalLayout_4");
    grid->addLayout(box, 0, 0);
    auto* top = named(new QWidget(page), "widget");
    auto* topBox = named(new QVBoxLayout(top), "verticalLayout_3");
    topBox->setContentsMargins(15, 0, 15, 0);
    auto* typeRow = named(new QHBoxLayout(), "horizontalLayout_6");
    auto* typeLabel = named(new QLabel(QObject::tr("Background"), top), "label_9");
    typeLabel->setWordWrap(false);
    comboBox_backgroundType = named(new QComboBox(top), "comboBox_backgroundType");
    comboBox_backgroundType->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    comboBox_backgroundType->setFixedHeight(24);
    // The positions are a contract: 0 none, 1 colour, 2 blur, 3 image. backgroundIndexOfClip(),
    // the combo box slot, applyBackgroundTile() and the apply-to-all slot all use these numbers,
    // so an entry can't be moved without changing them too. The stacked pages below are added in
    // another order, with the picture page before the blur page, which is why they are selected by
    // pointer.
    comboBox_backgroundType->addItems(
        {QObject::tr("None"), QObject::tr("Color"), QObject::tr("Blur"), QObject::tr("Image")});
    typeRow->addWidget(typeLabel);
    typeRow->addWidget(comboBox_backgroundType);
    topBox->addLayout(typeRow);
    stackedWidget_Bk = named(new QStackedWidget(top), "stackedWidget_Bk");
    page_null = named(new QWidget(stackedWidget_Bk), "page_null");
    page_bkColor = named(new QWidget(stackedWidget_Bk), "page_bkColor");
    page_bkStyle = named(new QWidget(stackedWidget_Bk), "page_bkStyle");
    page_bkBlur = named(new QWidget(stackedWidget_Bk), "page_bkBlur");
    listWidget_bkColor = named(new QListWidget(page_bkColor), "listWidget_bkColor");
    listWidget_bkStyle = named(new QListWidget(page_bkStyle), "listWidget_bkStyle");
    listWidget_bkBlur = named(new QListWidget(page_bkBlur), "listWidget_bkBlur");
    (new QHBoxLayout(page_bkColor))->addWidget(listWidget_bkColor);
    (new QHBoxLayout(page_bkStyle))->addWidget(listWidget_bkStyle);
    (new QHBoxLayout(page_bkBlur))->addWidget(listWidget_bkBlur);
    for (QWidget* bkPage : {page_null, page_bkColor, page_bkStyle, page_bkBlur})
        stackedWidget_Bk->addWidget(bkPage);
    topBox->addWidget(stackedWidget_Bk);
    box->addWidget(top);
    auto* bottom = named(new QWidget(page), "widget_bottonBtns2");
    bottom->setFixedHeight(44);
    auto* bottomBox = named(new QHBoxLayout(bottom), "horizontalLayout_7");
    bottomBox->setContentsMargins(15, 0, 15, 0);
    bottomBox->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btn_applyall_bk = named(new QPushButton(QObject::tr("Apply to all"), bottom), "btn_applyall_bk");
    btn_applyall_bk->setMinimumSize(90, 28);
    bottomBox->addWidget(btn_applyall_bk);
    box->addWidget(bottom);
}

void SJNClipEditPanelForm::buildAnimationPage()
{
    QWidget* page = pageAnimation;
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* box = named(new QVBoxLayout(page), "verticalLayout_9");
    box->setContentsMargins(0, 0, 0, 0);
    auto* buttons = named(new QHBoxLayout(), "horizontalLayout_12");
    buttons->setSpacing(0);
    buttons->setContentsMargins(15, 0, 15, 0);
    btnAnimation_In = checkableFlat(page, "btnAnimation_In", QObject::tr("In"));
    btnAnimation_Out = checkableFlat(page, "btnAnimation_Out", QObject::tr("Out"));
    btnAnimation_Compound = checkableFlat(page, "btnAnimation_Compound", QObject::tr("Loop"));
    buttons->addWidget(btnAnimation_In);
    buttons->addWidget(btnAnimation_Out);
    buttons->addWidget(btnAnimation_Compound);
    box->addLayout(buttons);
    stackedWidget_Animation = named(new QStackedWidget(page), "stackedWidget_Animation");
    stackedWidget_Animation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pageAnimation_In = named(new QWidget(stackedWidget_Animation), "pageAnimation_In");
    pageAnimation_Compound = named(new QWidget(stackedWidget_Animation), "pageAnimation_Compound");
    pageAnimation_Out = named(new QWidget(stackedWidget_Animation), "pageAnimation_Out");
    for (QWidget* animationPage : {pageAnimation_In, pageAnimation_Compound, pageAnimation_Out}) {
        // The page gets an empty layout on the next line. initAnimationLists() later adds the list
        // widget through page->layout(), which would be null without it.
        stackedWidget_Animation->addWidget(animationPage);
        (new QHBoxLayout(animationPage))->setContentsMargins(15, 0, 15, 0);
    }
    box->addWidget(stackedWidget_Animation);
    widget_animationTime = named(new QWidget(page), "widget_animationTime");
    widget_animationTime->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    widget_animationTime->setFixedHeight(44);
    auto* timeBox = named(new QHBoxLayout(widget_animationTime), "horizontalLayout_8");
    timeBox->setContentsMargins(0, 8, 0, 8);
    timeBox->addWidget(named(new QLabel(QObject::tr("Duration"), widget_animationTime), "label_19"));
    slider_animationTime = named(new CJNDoubleSlider(widget_animationTime), "slider_animationTime");
    timeBox->addWidget(slider_animationTime);
    box->addWidget(widget_animationTime);
}

// ------------------------------------------------------------------------------------------------

CJNClipEditPanel::CJNClipEditPanel(QWidget* parent) : CJNBasePanel(parent), m_form(new SJNClipEditPanelForm)
{
    m_form->build(this);
    for (QListWidget* list :
         {m_form->listWidget_bkBlur, m_form->listWidget_bkColor, m_form->listWidget_bkStyle})
        list->setItemDelegate(new CJNListWidgetDelegate(list));
    // Runs after build() because it matches slots named on_<object>_<signal> with children that
    // already exist. The two delete buttons, the background "Apply to all" button and the
    // background type box get their slots in this way and have no connect() of their own, so
    // renaming one of these objects silently cuts it off. Filling the combo box earlier, in
    // build(), therefore does not reach its slot.
    QMetaObject::connectSlotsByName(this);
    // The scroll area scrolls its pages up and down only: it is kept as wide as the widest page
    // (plus its vertical scroll bar), whatever the style or the tiles later make of them.
    m_form->scrollArea->widget()->installEventFilter(this);
    fitWidestPage();
}

void CJNClipEditPanel::fitWidestPage()
{
    QScrollArea* area = m_form->scrollArea;
    QWidget* contents = area->widget();
    if (!contents)
        return;
    // A stacked widget's minimum is that of its largest page, so hidden pages count as well and
    // the width does not jump between tabs. With contents of 300, a frame of 1 and a scroll bar of
    // 16 pixels the area needs 300 + 2 + 16 = 318. The bar is counted even while it is not shown.
    const int frame = 2 * area->frameWidth();
    const int bar = area->verticalScrollBar()->sizeHint().width();
    const int wanted = contents->minimumSizeHint().width() + frame + bar;
    // Setting a minimum width causes a new layout, which can come back here through the event
    // filter. Leaving an equal width alone ends that circle.
    if (area->minimumWidth() != wanted)
        area->setMinimumWidth(wanted);
}

CJNClipEditPanel::~CJNClipEditPanel()
{
    // Frees just the table of pointers. The widgets are children of the panel and go when the
    // QWidget base is destroyed.
    delete m_form;
}

bool CJNClipEditPanel::eventFilter(QObject* watched, QEvent* event)
{
    // These events mean that the contents' minimum width may have changed. The event is not
    // swallowed; it goes on to the base class in either case.
    if (watched == m_form->scrollArea->widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::FontChange))
        fitWidestPage();
    return CJNBasePanel::eventFilter(watched, event);
}

CJNAdjustEditPanel* CJNClipEditPanel::adjustPanel() const
{
    return m_form->pageAdjust;
}

CJNAudioEditPanel* CJNClipEditPanel::audioPanel() const
{
    return m_form->pageAudio;
}

CJNSpeedEditPanel* CJNClipEditPanel::speedPanel() const
{
    return m_form->pageSpeed;
}

QToolButton* CJNClipEditPanel::tabButton(int index) const
{
    // The index follows the order of the tab bar: 0 frame, 1 audio, 2 speed, 3 animation, 4
    // adjust. Anything outside 0 to 4 gives null.
    const QToolButton* const buttons[] = {m_btnFrame, m_btnAudio, m_btnSpeed, m_btnAnimation, m_btnAdjust};
    return index >= 0 && index < 5 ? const_cast<QToolButton*>(buttons[index]) : nullptr;
}

// --- Initialisation -----------------------------------------------------------------------------

void CJNClipEditPanel::initPanel()
{
    // What follows creates buttons and lists and connects their signals, so a second run would
    // double the tabs and make each click act twice.
    if (m_initialised)
        return;
    for (QWidget* hidden :
         {static_cast<QWidget*>(m_form->btn_FrameMask), static_cast<QWidget*>(m_form->label_2),
          static_cast<QWidget*>(m_form->label_3), static_cast<QWidget*>(m_form->slider_facesize),
          static_cast<QWidget*>(m_form->slider_strength), static_cast<QWidget*>(m_form->line_2)})
        hidden->hide();
    initTabBar();
    initAnimationLists();

    auto* frameGroup = new QButtonGroup(this);
    frameGroup->setExclusive(true);
    frameGroup->addButton(m_form->btn_FrameBase);
    frameGroup->addButton(m_form->btn_FrameBackgound);
    connect(frameGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNClipEditPanel::on_frameBtnClicked);
    // Clicked after the connection is made, so that on_frameBtnClicked() picks the base page and
    // the button and the page agree from the start. No clip is bound yet, so nothing is read or
    // written.
    m_form->btn_FrameBase->click();

    auto* animationGroup = new QButtonGroup(this);
    animationGroup->setExclusive(true);
    animationGroup->addButton(m_form->btnAnimation_In);
    animationGroup->addButton(m_form->btnAnimation_Out);
    animationGroup->addButton(m_form->btnAnimation_Compound);
    connect(animationGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNClipEditPanel::on_animationBtnClicked);

    initBaseControls();
    initBackgroundLists();
    m_engineManager = CJNEngineManager::getInstance();
    // Set last. Until then boundVideoClip() returns null and setClip() ignores its clip, so a
    // signal fired during the set-up can't reach a clip through a half-built panel.
    m_initialised = true;
}

void CJNClipEditPanel::initTabBar()
{
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    m_btnFrame = createTabButton(tr("Video"), QString());
    m_btnAudio = createTabButton(tr("Audio"), QString());
    m_btnSpeed = createTabButton(tr("Speed"), QString());
    m_btnAnimation = createTabButton(tr("Animation"), QString());
    m_btnAdjust = createTabButton(tr("Adjust"), QString());
    auto* box = new QHBoxLayout(m_form->widgetTitleClipEdit);
    for (QToolButton* button : {m_btnFrame, m_btnAudio, m_btnSpeed, m_btnAnimation, m_btnAdjust}) {
        m_tabGroup->addButton(button);
        box->addWidget(button);
    }
    box->addStretch();
    box->setSpacing(4);
    box->addStretch();
    box->setContentsMargins(0, 0, 0, 0);
    connect(m_tabGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNClipEditPanel::on_btnClicked);
    // Goes through on_btnClicked(), which was connected just above, and so checks the button and
    // shows its page in one go.
    m_btnFrame->click();
}

QToolButton* CJNClipEditPanel::createTabButton(const QString& text, const QString& iconPath)
{
    auto* button = new QToolButton(m_form->widgetTitleClipEdit);
    button->setObjectName(QStringLiteral("btn_12px"));
    button->setCheckable(true);
    // As wide as its word needs, up to 80 pixels: five tabs of 80 made a video clip's page a
    // hundred pixels wider than every other page, and the window's top row moved each time the
    // selection went from a picture to a video clip.
    button->setFixedHeight(40);
    button->setMaximumWidth(80);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setText(text);
    if (!iconPath.isEmpty())
        button->setIcon(QIcon(iconPath));
    return button;
}

void CJNClipEditPanel::initAnimationLists()
{
    m_form->widget_animationTime->setObjectName(QStringLiteral("editbtn_widget_container"));
    // Each row ties a list member to its number in the query and to its page. The members are
    // given by address because the loop creates the lists and stores them there, in m_inList,
    // m_outList and m_loopList.
    const struct
    {
        CJNEffectListWidget** list;
        int kind;
        QWidget* page;
    } lists[] = {{&m_inList, 1, m_form->pageAnimation_In},
                 {&m_outList, 2, m_form->pageAnimation_Out},
                 {&m_loopList, 3, m_form->pageAnimation_Compound}};
    for (const auto& entry : lists) {
        *entry.list = new CJNEffectListWidget(SJNEffectListQuery{2, 3, entry.kind}, this, true, true, true);
        entry.page->layout()->addWidget(*entry.list);
        connect(*entry.list, &CJNEffectListWidget::signalAddCancelEffect, this,
                &CJNClipEditPanel::onClipApplyAnimation);
        // The lists fill after the page is shown: the clip's animation gets its tile chosen then.
        CJNEffectListWidget* list = *entry.list;
        connect(list, &CJNEffectListWidget::tilesAdded, this, [this, list] {
            // Refreshes just when the list that got tiles is the one in view. The other lists need
            // nothing now, since clicking their button runs updateAnimationPage() anyway.
            const int page = animationPage();
            CJNEffectListWidget* shown = page == 6 ? m_outList : page == 7 ? m_loopList : m_inList;
            if (list == shown && m_form->stackedWidget->currentWidget() == m_form->pageAnimation)
                updateAnimationPage();
        });
    }
    connect(m_form->slider_animationTime, &CJNDoubleSlider::sliderMouseReleaseValueChange, this,
            &CJNClipEditPanel::onSliderAnimationTime);
    // A starting range; updateAnimationPage() replaces it with one that fits the bound clip.
    m_form->slider_animationTime->setRange(0, 3);
}

void CJNClipEditPanel::initBaseControls()
{
    for (CJNDoubleSlider* slider :
         {m_form->slider_opacity, m_form->slider_facesize, m_form->slider_rotation, m_form->slider_strength,
          m_form->slider_zoom, m_form->slider_filterStrength}) {
        // Two signals share the work: valueChanged writes the value to the clip while the slider
        // moves, and the mouse release records the step. A drag thus gives many writes but a
        // single undo step.
        connect(slider, &CJNDoubleSlider::valueChanged, this, &CJNClipEditPanel::on_slideBaseValudeChange);
        connect(slider, &CJNDoubleSlider::sliderMouseReleaseValueChange, this,
                &CJNClipEditPanel::on_clipBaseSavecurrentOperator);
    }
    for (CJNDoubleSpinBox* box : {m_form->spinbos_X, m_form->spinbox_Y}) {
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CJNClipEditPanel::on_spinBoxValudeChange);
        connect(box, &CJNDoubleSpinBox::endTracking, this, &CJNClipEditPanel::on_clipBaseSavecurrentOperator);
    }
    connect(m_form->btn_reset, &QPushButton::clicked, this, &CJNClipEditPanel::onclipBaseResetClicked);
    connect(m_form->btn_apply, &QPushButton::clicked, this, &CJNClipEditPanel::onclipBaseApplyalllicked);
    // A range that moves the current value would arrive in the handlers as if the user had edited
    // it. m_filling makes them return at once.
    m_filling = true;
    // The strength is shown in percent, while the filter holds 0 to 1. on_slideBaseValudeChange()
    // divides by 100 and updateFilterRows() multiplies by it, so the range and both conversions
    // belong together.
    m_form->slider_filterStrength->setRange(0, 100);
    m_form->slider_opacity->setRange(0, 1);
    m_form->slider_rotation->setRange(0, 360);
    m_form->slider_zoom->setRange(0.1, 5);
    m_form->slider_strength->setRange(0, 1);
    m_form->slider_facesize->setRange(-1, 1);
    m_form->spinbos_X->setRange(-10000, 10000);
    m_form->spinbox_Y->setRange(-10000, 10000);
    m_filling = false;
    m_form->comboBox_backgroundType->setView(new QListView(m_form->comboBox_backgroundType));
    m_form->widget_animationTime->hide();
}

void CJNClipEditPanel::initBackgroundLists()
{
    // The same names fill the colour tiles and decide in backgroundIndexOfClip() whether a clip's
    // colour is known. That comparison is by exact text, so an entry has to be spelled as
    // colorName() spells it, for example "#FF8000".
    m_backgroundColors = CJNColorToolButton::paletteColors();
    // itemPressed comes from the mouse alone. Choosing a tile from code, as selectFirst() does,
    // therefore writes nothing to the clip, and pressing the tile that is already current applies
    // it again.
    connect(m_form->listWidget_bkBlur, &QListWidget::itemPressed, this, &CJNClipEditPanel::onBkBlurChanged);
    connect(m_form->listWidget_bkColor, &QListWidget::itemPressed, this, &CJNClipEditPanel::onBkColorChanged);
    connect(m_form->listWidget_bkStyle, &QListWidget::itemPressed, this, &CJNClipEditPanel::onBkStyleChanged);
}

void CJNClipEditPanel::setupIconGrid(QListWidget* list)
{
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lays the tiles out again when the list's width changes; with the horizontal bar switched off
    // they wrap into new rows instead of running out of view.
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(10);
    list->setMovement(QListView::Static);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->verticalScrollBar()->setSingleStep(30);
}

// --- Binding --------------------------------------------------------------------------------------

CJNVideoClip* CJNClipEditPanel::boundVideoClip() const
{
    // Null before initPanel() has finished, when no clip is bound, and when the bound clip is not
    // a video clip, for instance an audio clip. The handlers test this one result in place of the
    // three conditions.
    return m_initialised ? qobject_cast<CJNVideoClip*>(m_clip.data()) : nullptr;
}

CJNFilter* CJNClipEditPanel::positionerOf(CJNVideoClip* clip) const
{
    if (!clip)
        return nullptr;
    // For callers about to write: it switches the positioner on first and then fetches it, which
    // changes the clip. Code that merely shows values must use shownPositionerOf(). A null clip
    // gives null, so the result of boundVideoClip() can be passed in unchecked.
    clip->setPositionerEnabled(true);
    return clip->getPositioner();
}

CJNFilter* CJNClipEditPanel::shownPositionerOf(CJNVideoClip* clip) const
{
    // Showing must not write: a clip whose positioner is off shows the positioner's defaults, and
    // asking for the positioner of such a clip would make the engine create it.
    return clip && clip->isPositionerEnabled() ? clip->getPositioner() : nullptr;
}

void CJNClipEditPanel::setClip(CJNClip* clip)
{
    // A null clip is ignored and the former one stays bound; letting go of a clip is the work of
    // clearClip() and hideEvent().
    if (!clip || !m_initialised)
        return;
    m_clip = clip;
    // An earlier audio clip or the adjust-only mode may have hidden some of the tabs. They are all
    // brought back before the new clip's kind hides its own.
    for (QToolButton* button : {m_btnFrame, m_btnAudio, m_btnSpeed, m_btnAnimation, m_btnAdjust})
        button->setVisible(true);
    CNvStreamingContext* context = m_engineManager ? m_engineManager->streamingContext() : nullptr;
    SNvAVFileInfo info{};
    // A still picture gets neither the audio nor the speed tab. When there is no streaming context
    // or the file's information can't be read, the tabs stay as they are.
    if (context && context->GetAVFileInfo(clip->getPath(), &info, 0, nullptr) &&
        info.mediaKind == NV_MEDIA_KIND_IMAGE) {
        m_btnAudio->setVisible(false);
        m_btnSpeed->setVisible(false);
    }
    // The click runs on_btnClicked() and through it updateAudioPage(), which hides the other four
    // tabs. The pages below deal with video clips, so there is nothing more to do.
    if (qobject_cast<CJNAudioClip*>(clip)) {
        m_btnAudio->click();
        return;
    }
    // A page is set up on its first visit, and one that has not been set up is skipped here
    // because on_btnClicked() fills it when it is opened. Pages that were visited must be
    // refreshed now, or they would go on showing the previous clip.
    if (m_audioPageInitialised)
        updateAudioPage();
    if (m_speedPageInitialised)
        updateSpeedPage();
    if (m_adjustPageInitialised)
        updateAdjustPage();
    if (m_inListLoaded)
        updateAnimationPage();
    // Both belong to the frame tab, whose click handler just switches the page and fills nothing.
    // They have to be brought up to date here, before that tab is shown.
    updateBasePage();
    updateBackgroundPage();
    m_btnFrame->click();
}

void CJNClipEditPanel::setAdjustFilters(QVector<CJNFilter*> filters, bool onlyAdjust)
{
    if (!m_initialised)
        return;
    if (onlyAdjust) {
        for (QToolButton* button : {m_btnFrame, m_btnAudio, m_btnSpeed, m_btnAnimation})
            button->setVisible(false);
        m_btnAdjust->setVisible(true);
        m_btnAdjust->click();
    }
    // Must come after the click above. That click runs updateAdjustPage(), which hands the page
    // the bound clip's own filters; this call then replaces them with the ones given.
    m_form->pageAdjust->setFilters(filters, onlyAdjust);
}

void CJNClipEditPanel::clearClip()
{
    m_clip.clear();
}

void CJNClipEditPanel::hideEvent(QHideEvent* event)
{
    // A hidden panel holds no clip, so a drag or a list load that ends later finds nothing to
    // change. setClip() has to be called again before the panel can edit.
    m_clip.clear();
    if (event)
        CJNBasePanel::hideEvent(event);
}

// --- Tabs -----------------------------------------------------------------------------------------

void CJNClipEditPanel::on_btnClicked(QAbstractButton* button)
{
    // Each page but the frame page follows the same order: show it, set it up on the first visit,
    // then fill it from the bound clip. The set-up flags are also read by setClip() to know which
    // pages need a refresh.
    if (button == m_btnFrame) {
        m_form->stackedWidget->setCurrentWidget(m_form->pageFrame);
    } else if (button == m_btnAudio) {
        m_form->stackedWidget->setCurrentWidget(m_form->pageAudio);
        if (!m_audioPageInitialised) {
            m_form->pageAudio->initPanel();
            m_audioPageInitialised = true;
        }
        updateAudioPage();
    } else if (button == m_btnSpeed) {
        m_form->stackedWidget->setCurrentWidget(m_form->pageSpeed);
        if (!m_speedPageInitialised) {
            m_form->pageSpeed->init();
            m_speedPageInitialised = true;
        }
        updateSpeedPage();
    } else if (button == m_btnAnimation) {
        m_form->stackedWidget->setCurrentWidget(m_form->pageAnimation);
        if (!m_inListLoaded) {
            // The flag takes the result of loadIfNeeded(). While that is false, the next visit to
            // this tab tries again and returns to the "In" page, and setClip() leaves the
            // animation page alone.
            m_inListLoaded = m_inList->loadIfNeeded();
            m_form->btnAnimation_In->click();
        }
        updateAnimationPage();
    } else if (button == m_btnAdjust) {
        m_form->stackedWidget->setCurrentWidget(m_form->pageAdjust);
        if (!m_adjustPageInitialised) {
            m_form->pageAdjust->initPanel();
            m_adjustPageInitialised = true;
        }
        updateAdjustPage();
    }
}

void CJNClipEditPanel::updateAudioPage()
{
    CJNClip* clip = m_clip.data();
    if (!clip)
        return;
    // An audio clip has no frame, speed, animation or adjustment to edit here, so just its own tab
    // is left. setClip() shows the tabs again for the next clip.
    if (qobject_cast<CJNAudioClip*>(clip)) {
        for (QToolButton* button : {m_btnFrame, m_btnSpeed, m_btnAnimation, m_btnAdjust})
            button->setVisible(false);
    }
    m_form->pageAudio->setClip(clip);
}

void CJNClipEditPanel::updateSpeedPage()
{
    if (m_clip)
        m_form->pageSpeed->setClip(m_clip);
}

void CJNClipEditPanel::updateAdjustPage()
{
    if (!m_clip)
        return;
    // Picks the raw effects marked with the attachment "default" = "true". For a clip that is not
    // a video clip the list stays empty, but it is still handed over, so that the page drops the
    // filters of the clip before.
    QVector<CJNFilter*> filters;
    if (auto* video = qobject_cast<CJNVideoClip*>(m_clip.data())) {
        for (int32_t i = 0; i < video->getRawFxCount(); ++i) {
            CJNFilter* fx = video->getRawFxByIndex(i);
            if (fx && fx->getAttachment(QStringLiteral("default")) == QLatin1String("true"))
                filters.append(fx);
        }
    }
    m_form->pageAdjust->setFilters(filters, false);
}

void CJNClipEditPanel::on_frameBtnClicked(QAbstractButton* button)
{
    if (button == m_form->btn_FrameBase) {
        m_form->stackedWidget_frame->setCurrentWidget(m_form->pageFrame_Base);
        return;
    }
    if (button != m_form->btn_FrameBackgound)
        return;
    if (CJNVideoClip* clip = boundVideoClip()) {
        // Changing the combo box runs its slot, and index 0 would there count as the user's wish
        // to remove the background. m_showing prevents this. The old value is put back, not false,
        // so that a caller who is already showing keeps its protection.
        const bool wasShowing = m_showing;
        m_showing = true;
        m_form->comboBox_backgroundType->setCurrentIndex(backgroundIndexOfClip(shownPositionerOf(clip)));
        m_showing = wasShowing;
    }
    m_form->stackedWidget_frame->setCurrentWidget(m_form->pageFrame_Background);
}

// --- Base transform ---------------------------------------------------------------------------------

void CJNClipEditPanel::updateBasePage()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    // Two cases of null are kept apart: a positioner that is off shows the defaults given to
    // read(), while one that is on but can't be fetched leaves the page untouched.
    CJNFilter* positioner = shownPositionerOf(clip);
    if (clip->isPositionerEnabled() && !positioner)
        return;
    const auto read = [positioner](const char* name, double fallback) {
        return positioner ? positioner->getFloatParam(name) : fallback;
    };
    const QPointF crop = clip->getCropTranslation();
    m_filling = true;
    // The slider shows the zoom on top of the crop's own scale: a stored 3.0 with a crop scale of
    // 1.5 reads as 2. Just the horizontal scale is looked at.
    m_form->slider_zoom->setValue(read("Scale X", 1.0) / safeCropScale(clip));
    m_form->slider_opacity->setValue(read("Opacity", 1.0));
    m_form->slider_rotation->setValue(read("Rotation", 0.0));
    // The crop's own shift is taken off for display and added again on writing: a stored 120 with
    // a crop shift of 20 shows as 100 px.
    m_form->spinbos_X->setValue(read("Trans X", 0.0) - crop.x());
    m_form->spinbox_Y->setValue(read("Trans Y", 0.0) - crop.y());
    m_filling = false;
    updateFilterRows();
}

void CJNClipEditPanel::on_slideBaseValudeChange(double value)
{
    if (m_filling)
        return;
    CJNVideoClip* clip = boundVideoClip();
    if (!clip || clip->getClipKind() != 0)
        return;
    // One slot serves six sliders and tells them apart by the sender. Called directly, without a
    // signal, it finds no match and writes nothing.
    QObject* from = sender();
    if (from == m_form->slider_filterStrength) {
        // Handled before positionerOf() is called, so that changing a filter's strength does not
        // switch on the clip's positioner. A slider value of 75 is stored as an intensity of 0.75.
        CJNFilter* filter = taggedFx(clip, "TagFilter", nullptr);
        if (!filter)
            return;
        filter->setFilterIntensity(float(value / 100.0));
        emit signalClipBoundingChange(clip, EDITOPERATION(0));
        return;
    }
    if (from == m_form->slider_strength || from == m_form->slider_facesize) {
        emit signalClipBoundingChange(clip, EDITOPERATION(0));
        return;
    }
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    // The number tells listeners what changed: 23 for rotation, 24 for scale and, from the spin
    // boxes, 25 for position. Opacity keeps 0.
    int operation = 0;
    if (from == m_form->slider_opacity) {
        setParam(positioner, "Opacity", value);
    } else if (from == m_form->slider_rotation) {
        setParam(positioner, "Rotation", value);
        operation = 23;
    } else if (from == m_form->slider_zoom) {
        // The reverse of what updateBasePage() shows: a slider at 2 with a crop scale of 1.5
        // stores 3.0. Both axes get the same value, so a clip whose two scales differed becomes
        // uniform with the first move of this slider.
        const double scale = safeCropScale(clip) * value;
        setParam(positioner, "Scale X", scale);
        setParam(positioner, "Scale Y", scale);
        operation = 24;
    } else {
        return;
    }
    emit signalClipBoundingChange(clip, EDITOPERATION(operation));
}

void CJNClipEditPanel::on_spinBoxValudeChange(double value)
{
    if (m_filling)
        return;
    CJNVideoClip* clip = boundVideoClip();
    if (!clip || clip->getClipKind() != 0)
        return;
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    // Typing 100 with a crop shift of 20 stores 120. Just the axis whose box changed is written,
    // so the other keeps its exact stored value and is not rounded to what its box displays.
    const QPointF crop = clip->getCropTranslation();
    if (sender() == m_form->spinbos_X)
        setParam(positioner, "Trans X", crop.x() + value);
    else if (sender() == m_form->spinbox_Y)
        setParam(positioner, "Trans Y", crop.y() + value);
    else
        return;
    emit signalClipBoundingChange(clip, EDITOPERATION(25));
}

void CJNClipEditPanel::on_clipBaseSavecurrentOperator()
{
    // A gesture that ends after the panel let its clip go (hidden mid-drag) wrote nothing.
    if (!boundVideoClip())
        return;
    emit signalSaveCurrentOperator(QStringLiteral("clip base change"));
}

void CJNClipEditPanel::onclipBaseResetClicked()
{
    if (!boundVideoClip())
        return;
    // m_filling is left off here, so that valueChanged runs the ordinary handlers and they write
    // the clip. Zoom 1 thus stores the crop scale and position 0 the crop shift, which puts the
    // clip back to its crop and not to raw zeros. Step recording hangs on the end of a gesture and
    // not on these calls, so one step is recorded at the end for the whole reset.
    m_form->slider_opacity->setValue(1);
    m_form->slider_rotation->setValue(0);
    m_form->slider_zoom->setValue(1);
    m_form->spinbos_X->setValue(0);
    m_form->spinbox_Y->setValue(0);
    m_form->slider_strength->setValue(1);
    m_form->slider_facesize->setValue(0);
    m_form->slider_filterStrength->setValue(100);
    emit signalSaveCurrentOperator(QStringLiteral("clip reset change"));
}

void CJNClipEditPanel::onclipBaseApplyalllicked()
{
    // Passes null when no clip is bound; unlike the other handlers this one does not check first.
    emit signalclipBaseApplyall(m_clip.data());
}

void CJNClipEditPanel::changeRotationByPlayPanel(int degrees)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    // Writes first and then shows what the positioner reads back, so the slider matches the stored
    // value. m_filling keeps the slider from writing a second time. No signal is emitted and no
    // step recorded in any of the three change...ByPlayPanel() methods, so that is left to the
    // caller.
    setParam(positioner, "Rotation", degrees);
    m_filling = true;
    m_form->slider_rotation->setValue(positioner->getFloatParam("Rotation"));
    m_filling = false;
}

void CJNClipEditPanel::changeTranslationByPlayPanel(CNvPointF delta)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    // The shift is relative and is added to the stored value, which includes the crop's shift; the
    // boxes subtract that again. Stored 120 moved by 5 gives 125, and with a crop shift of 20 the
    // box shows 105. The boxes end at 10000 either way, which limits the display here but not what
    // is stored.
    setParam(positioner, "Trans X", positioner->getFloatParam("Trans X") + delta.x());
    setParam(positioner, "Trans Y", positioner->getFloatParam("Trans Y") + delta.y());
    const QPointF crop = clip->getCropTranslation();
    m_filling = true;
    m_form->spinbos_X->setValue(positioner->getFloatParam("Trans X") - crop.x());
    m_form->spinbox_Y->setValue(positioner->getFloatParam("Trans Y") - crop.y());
    m_filling = false;
}

void CJNClipEditPanel::changeScaleByPlayPanel(double scaleX, double scaleY)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    // These scales are stored as they come, so they must already contain the crop scale, unlike
    // the slider's value, which is multiplied by it. The slider afterwards shows the horizontal
    // one, divided by the crop scale.
    setParam(positioner, "Scale X", scaleX);
    setParam(positioner, "Scale Y", scaleY);
    m_filling = true;
    m_form->slider_zoom->setValue(positioner->getFloatParam("Scale X") / safeCropScale(clip));
    m_filling = false;
}

// --- Filter and effect rows -------------------------------------------------------------------------

CJNFilter* CJNClipEditPanel::taggedFx(CJNVideoClip* clip, const char* tag, int32_t* index) const
{
    if (!clip)
        return nullptr;
    // Returns the first effect with a non-empty attachment under the tag. index may be null, and
    // it is left unchanged when nothing is found. The position it receives holds just until an
    // effect is added or removed.
    for (int32_t i = 0; i < clip->getFxCount(); ++i) {
        CJNFilter* fx = clip->getFxByIndex(i);
        if (fx && !fx->getAttachment(QLatin1String(tag)).isEmpty()) {
            if (index)
                *index = i;
            return fx;
        }
    }
    return nullptr;
}

namespace {

// A filter's or effect's name in its row's narrow label: cut with an ellipsis where it does not fit,
// so that it is not clipped mid-letter, and whole in the label's tool tip.
void ShowFxName(QLabel* label, const QString& name)
{
    // Measured against the maximum width and not the present one, because the row may be hidden or
    // not laid out yet, when its width says nothing about the room it will get.
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, label->maximumWidth()));
    label->setToolTip(name);
}

} // namespace

void CJNClipEditPanel::updateFilterRows()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    CJNFilter* filter = taggedFx(clip, "TagFilter", nullptr);
    if (filter) {
        // The attachment has two uses: being non-empty marks the effect as the clip's filter, and
        // its text is the name to display.
        ShowFxName(m_form->lable_filterName, filter->getAttachment(QStringLiteral("TagFilter")));
        m_filling = true;
        // An intensity of 0.75 shows as 75. Without the guard the slider would write the value
        // straight back and announce a change that nobody made.
        m_form->slider_filterStrength->setValue(double(filter->getFilterIntensity()) * 100.0);
        m_filling = false;
    }
    CJNFilter* effect = taggedFx(clip, "TagEffect", nullptr);
    if (effect)
        ShowFxName(m_form->label_effectName, effect->getAttachment(QStringLiteral("TagEffect")));
    for (QWidget* row : {static_cast<QWidget*>(m_form->label_filternametext), m_form->widget_Filter,
                         static_cast<QWidget*>(m_form->label_filterStrengthtext),
                         static_cast<QWidget*>(m_form->slider_filterStrength)})
        row->setVisible(filter != nullptr);
    m_form->label_effecttext->setVisible(effect != nullptr);
    m_form->widget_effect->setVisible(effect != nullptr);
    m_form->line_top->setVisible(filter || effect);
    // Also called with null, which clears the controls left from the previous clip's effect.
    updateEffectParams(effect);
}

namespace {

// A range a slider can offer: finite, not empty, and not the "any value" range some parameters
// declare.
bool isSlidableRange(double minimum, double maximum)
{
    // A range of 0 to 1 passes and so does a span of exactly 100000; 0 to 0 fails as empty, and
    // the full range of a float fails for its width, since a slider could not be set with any
    // precision there.
    return std::isfinite(minimum) && std::isfinite(maximum) && minimum < maximum && maximum - minimum <= 1.0e5;
}

} // namespace

void CJNClipEditPanel::updateEffectParams(CJNFilter* effect)
{
    // takeAt() gives the item away, so it is deleted here, but its widget remains a child of the
    // container. The widget is hidden at once so that it does not overlap the new rows, and
    // deleted later because the rebuild may have been started from a signal of that very control.
    while (QLayoutItem* item = m_form->layout_effectParams->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_effectParamControls.clear();
    // The controls' handlers look at this pointer when they fire and do nothing if it has become
    // null. It is set even when the new effect is null, so that it can't go on naming the former
    // one.
    m_paramEffect = effect;
    auto* clipFx = qobject_cast<CJNVideoClipFilter*>(effect);
    CNvProjAppFx* fx = nullptr;
    // For an effect of another class or kind no engine object is fetched. The parameter list then
    // stays empty, no rows are made, and the container ends up hidden.
    if (clipFx && clipFx->getEffectKind() == 0)
        clipFx->getEngineObject(&fx);
    // instance and desc are plain pointers reached through this object, so it has to stay in scope
    // as long as they are used.
    const auto held = CNvComPtr<CNvProjAppFx>::Adopt(fx);
    CNvAppFxInstance* instance = held ? held->GetInstance() : nullptr;
    CNvAppFxDesc* desc = instance ? instance->GetDesc() : nullptr;
    CNvList<SNvAppFxParamInfo> params;
    if (desc)
        desc->GetParamList(&params);
    int row = 0;
    m_filling = true;
    for (const SNvAppFxParamInfo& info : qAsConst(params)) {
        // The settings every effect shares (strength, regions) are not the effect's own.
        const bool shared = info.def.id <= NV_FX_PARAM_ID_FILTER_INTENSITY &&
                            info.def.id >= NV_FX_PARAM_ID_REGION_STORYBOARD_RESOURCE_DIR;
        if (!info.name || shared)
            continue;
        // A copy that the lambdas below can keep; info and the whole list are gone when this
        // method returns.
        const QString name = QString::fromLatin1(info.name);
        const QString label = info.label.isEmpty() ? name : info.label;
        QWidget* control = nullptr;
        if (info.def.type == NV_FX_PARAM_TYPE_FLOAT || info.def.type == NV_FX_PARAM_TYPE_INT) {
            const bool whole = info.def.type == NV_FX_PARAM_TYPE_INT;
            // The range has to be read from the member that matches the type, as whole numbers and
            // floats are described separately.
            const double minimum = whole ? info.def.value.intValue.minValue : info.def.value.floatValue.minValue;
            const double maximum = whole ? info.def.value.intValue.maxValue : info.def.value.floatValue.maxValue;
            if (!isSlidableRange(minimum, maximum))
                continue;
            auto* slider = new CJNDoubleSlider(m_form->widget_effectParams);
            slider->setObjectName(QStringLiteral("slider_effectParam"));
            slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            slider->setRange(minimum, maximum);
            // Range first, then value, so that the value is not cut by the slider's initial range.
            // The signals are connected afterwards, so creating the control does not count as an
            // edit.
            slider->setValue(whole ? double(effect->getIntParam(info.name)) : effect->getFloatParam(info.name));
            connect(slider, &CJNDoubleSlider::valueChanged, this,
                    [this, name](double value) { onEffectParamChanged(name, value); });
            // As on the base page, the value is written while dragging and one step is recorded on
            // release, provided the effect and the clip are still there.
            connect(slider, &CJNDoubleSlider::sliderMouseReleaseValueChange, this, [this] {
                if (m_paramEffect && boundVideoClip())
                    emit signalSaveCurrentOperator(QStringLiteral("clip effect change"));
            });
            control = slider;
        } else if (info.def.type == NV_FX_PARAM_TYPE_BOOL) {
            auto* box = new QCheckBox(m_form->widget_effectParams);
            box->setObjectName(QStringLiteral("check_effectParam"));
            // A switch that was set on this effect is found in its parameter cache. One that is
            // absent there shows the default from the effect's description.
            const auto cached = effect->getParamCache().find(name);
            box->setChecked(cached != effect->getParamCache().cend() ? cached->value.boolValue
                                                                      : info.def.value.boolValue != 0);
            // A check box has no drag with an end to wait for, so a toggle writes the value and
            // records its step straight away.
            connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
                onEffectParamChanged(name, on ? 1.0 : 0.0);
                if (!m_filling && m_paramEffect && boundVideoClip())
                    emit signalSaveCurrentOperator(QStringLiteral("clip effect change"));
            });
            control = box;
        } else {
            continue; // colours, texts, menus and data keep the values the effect came with
        }
        auto* text = new QLabel(label, m_form->widget_effectParams);
        text->setObjectName(QStringLiteral("label_effectParam"));
        m_form->layout_effectParams->addWidget(text, row, 0);
        m_form->layout_effectParams->addWidget(control, row, 1);
        m_effectParamControls.insert(name, control);
        // Counts just the parameters that got a control, so skipped ones leave no gap in the grid,
        // and zero at the end means there is nothing to show.
        ++row;
    }
    m_filling = false;
    m_form->widget_effectParams->setVisible(row > 0);
}

void CJNClipEditPanel::onEffectParamChanged(const QString& name, double value)
{
    if (m_filling)
        return;
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* effect = m_paramEffect.data();
    // The effect may have been taken off (or rebuilt by an undo) since the controls were made.
    if (!clip || !effect || effect != taggedFx(clip, "TagEffect", nullptr))
        return;
    // The name was made from Latin-1 text when the control was built, so converting it the same
    // way gives back the engine's own key.
    const QByteArray key = name.toLatin1();
    auto* clipFx = qobject_cast<CJNVideoClipFilter*>(effect);
    CNvProjAppFx* fx = nullptr;
    if (clipFx)
        clipFx->getEngineObject(&fx);
    const auto held = CNvComPtr<CNvProjAppFx>::Adopt(fx);
    CNvAppFxInstance* instance = held ? held->GetInstance() : nullptr;
    CNvAppFxDesc* desc = instance ? instance->GetDesc() : nullptr;
    SNvAppFxParamInfo info;
    // The controls pass a plain double, so the type is looked up again by name to choose the right
    // setter. An effect that no longer knows the name is left alone.
    if (!desc || !desc->GetParamDesc(key, &info))
        return;
    bool written = false;
    // A float goes in as it is, a whole number is rounded and not cut (2.6 becomes 3), and a
    // switch is on for anything but 0. When no setter accepted the value, no change is announced.
    if (info.def.type == NV_FX_PARAM_TYPE_FLOAT)
        written = effect->setFloatParam(key.constData(), value);
    else if (info.def.type == NV_FX_PARAM_TYPE_INT)
        written = effect->setIntParam(key.constData(), int(std::lround(value)));
    else if (info.def.type == NV_FX_PARAM_TYPE_BOOL)
        written = effect->setBooleanParam(key.constData(), value != 0.0);
    if (written)
        emit signalClipBoundingChange(clip, EDITOPERATION(0));
}

void CJNClipEditPanel::on_btnFilterDelete_clicked()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    int32_t index = -1;
    if (!taggedFx(clip, "TagFilter", &index))
        return;
    // The index was found just above and must be used at once, since the removal shifts the
    // effects behind it.
    clip->removeFx(index);
    IJNClipBlockFlags* flags = blockFlags();
    // The filter is gone from the clip by now in either case. The marks on the timeline block and
    // the rows here are updated when a video clip block is selected, and the undo step below is
    // recorded regardless.
    if (flags->hasSelectedBlock()) {
        flags->setHasFilter(false);
        // The line closes off both rows, so it stays as long as the block still has an effect.
        m_form->line_top->setVisible(flags->hasEffect());
        for (QWidget* row : {m_form->widget_Filter, static_cast<QWidget*>(m_form->label_filterStrengthtext),
                             static_cast<QWidget*>(m_form->label_filternametext),
                             static_cast<QWidget*>(m_form->slider_filterStrength)})
            row->hide();
        flags->repaintSelectedBlock();
        emit signalBaseChange();
    }
    emit signalSaveCurrentOperator(QStringLiteral("clip delete filter"));
    // Seeks to the position the timeline already has: the playhead stays put, but the picture
    // there is asked for again, now without the filter.
    CJNTimeline* timeline = m_engineManager->mainTimelinePointer().data();
    if (timeline)
        m_engineManager->seekTimeline(timeline, m_engineManager->getTimelineCurrentPosition(timeline), 0, 0);
}

void CJNClipEditPanel::on_btnEffectDelete_clicked()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    int32_t index = -1;
    if (!taggedFx(clip, "TagEffect", &index))
        return;
    // Runs like the filter's removal above, with the roles exchanged: the dividing line now stays
    // if the block still has a filter.
    clip->removeFx(index);
    IJNClipBlockFlags* flags = blockFlags();
    if (flags->hasSelectedBlock()) {
        flags->setHasEffect(false);
        m_form->line_top->setVisible(flags->hasFilter());
        m_form->label_effecttext->hide();
        m_form->widget_effect->hide();
        flags->repaintSelectedBlock();
        emit signalBaseChange();
    }
    emit signalSaveCurrentOperator(QStringLiteral("clip delete filter"));
}

// --- Background fill --------------------------------------------------------------------------------

int CJNClipEditPanel::backgroundIndexOfClip(CJNFilter* positioner) const
{
    if (!positioner)
        return 0;
    // Translates the stored mode into the combo box's numbering: mode 1 (blur) is entry 2 and mode
    // 2 (image) is entry 3. Mode 0 covers both a colour and nothing at all, so the colour decides:
    // a visible one from the palette gives entry 1, and one outside the palette is shown as none.
    const int mode = positioner->getIntParam("Background Mode");
    if (mode == 1 || mode == 2)
        return mode + 1;
    float rgba[4] = {0, 0, 0, 0};
    positioner->getColorParam("Background Color", rgba);
    // A fully transparent colour is "nothing", whatever its colour name.
    if (rgba[3] <= 0.0f)
        return 0;
    return m_backgroundColors.contains(colorName(rgba)) ? 1 : 0;
}

void CJNClipEditPanel::updateBackgroundPage()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    CJNFilter* positioner = shownPositionerOf(clip);
    if (clip->isPositionerEnabled() && !positioner)
        return;
    const int index = backgroundIndexOfClip(positioner);
    const bool wasShowing = m_showing;
    m_showing = true;
    // setCurrentIndex() emits nothing when the index stays the same. Two clips that both have a
    // blur would then keep the first one's tile selected, so the slot is called directly to choose
    // the right one.
    if (m_form->comboBox_backgroundType->currentIndex() == index)
        on_comboBox_backgroundType_currentIndexChanged(index);
    else
        m_form->comboBox_backgroundType->setCurrentIndex(index);
    m_showing = wasShowing;
}

void CJNClipEditPanel::fillBlurTiles()
{
    // The tiles do not depend on the clip, so they are made once, the first time their page is
    // needed. The colour and picture tiles work the same way.
    if (m_blurTilesFilled)
        return;
    QListWidget* list = m_form->listWidget_bkBlur;
    setupIconGrid(list);
    list->setIconSize(QSize(60, 60));
    for (int i = 0; i < 4; ++i) {
        auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/res/images/clipEdit/blur_%1.png").arg(i)),
                                         QString(), list);
        item->setSizeHint(QSize(64, 64));
        // The radii are 12.5, 25, 37.5 and 50. A float holds these exactly, which lets the combo
        // box slot find the clip's tile with a plain ==. A radius such as 12.1 would not survive
        // the conversion from double unchanged.
        item->setData(Qt::UserRole, (i + 1) * 12.5);
    }
    m_blurTilesFilled = true;
}

void CJNClipEditPanel::fillColorTiles()
{
    if (m_colorTilesFilled)
        return;
    QListWidget* list = m_form->listWidget_bkColor;
    setupIconGrid(list);
    for (const QString& name : m_backgroundColors) {
        auto* item = new QListWidgetItem(list);
        item->setSizeHint(QSize(28, 28));
        // This text is both the key that selectFirst() compares with colorName() and the value
        // that is turned into a colour when the tile is pressed. The swatch laid over the item is
        // for display.
        item->setData(Qt::UserRole, name);
        auto* swatch = new QWidget(list);
        swatch->setStyleSheet(
            QStringLiteral("background: %1;border-radius: 4px; border: 4px solid transparent;padding: 0px;")
                .arg(name));
        list->setItemWidget(item, swatch);
    }
    m_colorTilesFilled = true;
}

void CJNClipEditPanel::fillPictureTiles()
{
    if (m_pictureTilesFilled)
        return;
    QListWidget* list = m_form->listWidget_bkStyle;
    setupIconGrid(list);
    const QString folder = getAppDirPath() + QStringLiteral("/clipbackground/");
    const int count =
        QDir(folder)
            .entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                       QDir::Files)
            .size();
    if (count == 0)
        qDebug() << "no background pictures in" << folder;
    for (int i = 0; i < count; ++i) {
        // The folder provides just the number of tiles, and the paths are formed from a counter:
        // with three pictures they run from bk0.jpg to bk2.jpg.
        const QString path = getAppDirPath() + QStringLiteral("/clipbackground/bk%1.jpg").arg(i);
        auto* item = new QListWidgetItem(list);
        item->setSizeHint(QSize(64, 64));
        // The absolute path is what gets stored in the clip as its image, and what the combo box
        // slot later compares to find the tile again.
        item->setData(Qt::UserRole, path);
        auto* label = new QLabel(list);
        label->setPixmap(QPixmap(path).scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setStyleSheet(QStringLiteral("border-radius: 2px; border: 2px solid transparent;"));
        list->setItemWidget(item, label);
    }
    m_pictureTilesFilled = true;
}

namespace {
void selectFirst(QListWidget* list, const std::function<bool(const QVariant&)>& matches)
{
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (matches(item->data(Qt::UserRole))) {
            list->setCurrentItem(item);
            item->setSelected(true);
            return;
        }
    }
    // Without a match the former selection is dropped; otherwise a tile chosen for another clip
    // would seem to belong to this one.
    list->setCurrentRow(-1);
}

void writeNoBackground(CJNFilter* positioner)
{
    // Clears the values of all three kinds of fill as well as the mode, so nothing of an earlier
    // background remains. Mode 0 with an alpha of 0 is what backgroundIndexOfClip() reads as none.
    // The caller must pass a positioner; there is no check for null here.
    setParam(positioner, "Background Blur Radius", 0);
    positioner->setColorParam("Background Color", 0, 0, 0, 0);
    positioner->setStringParam("Background Image", QString());
    positioner->setMenuParam("Background Mode", 0);
}
} // namespace

void CJNClipEditPanel::on_comboBox_backgroundType_currentIndexChanged(int index)
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    // The types show what the clip holds; only the user's own choice of "null" writes.
    const bool writes = index == 0 && !m_showing;
    // Just the writing case may switch the positioner on. While showing, null is fine if the
    // positioner is off, and the cases below then fall back to defaults; null with an enabled
    // positioner means it could not be fetched, so the page is left alone.
    CJNFilter* positioner = writes ? positionerOf(clip) : shownPositionerOf(clip);
    if (!positioner && (writes || clip->isPositionerEnabled()))
        return;
    switch (index) {
    case 1: {
        float rgba[4] = {0, 0, 0, 0};
        if (positioner)
            positioner->getColorParam("Background Color", rgba);
        const QString name = colorName(rgba);
        fillColorTiles();
        selectFirst(m_form->listWidget_bkColor, [&](const QVariant& v) { return v.toString() == name; });
        m_form->stackedWidget_Bk->setCurrentWidget(m_form->page_bkColor);
        break;
    }
    case 2: {
        const float radius = positioner ? float(positioner->getFloatParam("Background Blur Radius")) : 0.0f;
        fillBlurTiles();
        // The stored radius was written in single precision, so both sides are compared as floats.
        // A radius that belongs to none of the four tiles leaves the list without a selection.
        selectFirst(m_form->listWidget_bkBlur, [&](const QVariant& v) { return v.toFloat() == radius; });
        m_form->stackedWidget_Bk->setCurrentWidget(m_form->page_bkBlur);
        break;
    }
    case 3: {
        const QString image = positioner ? positioner->getStringParam("Background Image") : QString();
        // Brings the stored path into the absolute form the tiles carry. An empty path is kept
        // apart because QDir takes it as the current folder and would return a real path.
        const QString absolute = image.isEmpty() ? QString() : QDir(image).absolutePath();
        fillPictureTiles();
        selectFirst(m_form->listWidget_bkStyle,
                    [&](const QVariant& v) { return !absolute.isEmpty() && v.toString() == absolute; });
        m_form->stackedWidget_Bk->setCurrentWidget(m_form->page_bkStyle);
        break;
    }
    default:
        m_form->stackedWidget_Bk->setCurrentWidget(m_form->page_null);
        // Choosing none by showing a clip ends here, with just the empty page brought up. What
        // follows changes the clip and records a step.
        if (!writes)
            break;
        for (QListWidget* list :
             {m_form->listWidget_bkBlur, m_form->listWidget_bkColor, m_form->listWidget_bkStyle})
            list->setCurrentRow(-1);
        writeNoBackground(positioner);
        emit signalBaseChange();
        if (m_engineManager)
            m_engineManager->saveCurrentOperation(QStringLiteral("set background null"));
        break;
    }
}

void CJNClipEditPanel::applyBackgroundTile(int list, QListWidgetItem* item)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    QString snapshot;
    // list uses the combo box's numbers, while the stored mode has its own: colour is 1 here and
    // mode 0, blur 2 and mode 1, image 3 and mode 2. The apply-to-all slot below contains the same
    // table, so the two must be changed together.
    if (list == 2) {
        // A colour or picture chosen earlier stays stored in the positioner. That does not matter
        // for the display, because backgroundIndexOfClip() looks at the mode first. The tiles of
        // the other two lists are deselected, so that a single tile counts as the current choice.
        positioner->setMenuParam("Background Mode", 1);
        setParam(positioner, "Background Blur Radius", item ? item->data(Qt::UserRole).toDouble() : 0.0);
        m_form->listWidget_bkColor->setCurrentRow(-1);
        m_form->listWidget_bkStyle->setCurrentRow(-1);
        snapshot = QStringLiteral("set background blur");
    } else if (list == 1) {
        positioner->setMenuParam("Background Mode", 0);
        if (item) {
            const QColor color(item->data(Qt::UserRole).toString());
            positioner->setColorParam("Background Color", float(color.redF()), float(color.greenF()),
                                      float(color.blueF()), float(color.alphaF()));
        } else {
            // No tile means no colour: with an alpha of 0 this reads back as none.
            positioner->setColorParam("Background Color", 0, 0, 0, 0);
        }
        m_form->listWidget_bkBlur->setCurrentRow(-1);
        m_form->listWidget_bkStyle->setCurrentRow(-1);
        snapshot = QStringLiteral("set background color");
    } else {
        positioner->setMenuParam("Background Mode", 2);
        positioner->setStringParam("Background Image",
                                   item ? item->data(Qt::UserRole).toString() : QString());
        m_form->listWidget_bkBlur->setCurrentRow(-1);
        m_form->listWidget_bkColor->setCurrentRow(-1);
        snapshot = QStringLiteral("set background pic");
    }
    // Saved after the parameters are set, so that the step contains the new background. The signal
    // and the message follow when the change is complete.
    if (m_engineManager)
        m_engineManager->saveCurrentOperation(snapshot);
    emit signalBaseChange();
    auto* toast = new CJNReminderWidget(tr("Clip background changed"), this);
    toast->popup();
}

void CJNClipEditPanel::onBkBlurChanged(QListWidgetItem* item)
{
    applyBackgroundTile(2, item);
}

void CJNClipEditPanel::onBkColorChanged(QListWidgetItem* item)
{
    applyBackgroundTile(1, item);
}

void CJNClipEditPanel::onBkStyleChanged(QListWidgetItem* item)
{
    applyBackgroundTile(3, item);
}

void CJNClipEditPanel::on_btn_applyall_bk_clicked()
{
    if (!boundVideoClip() || !m_engineManager)
        return;
    CJNTimeline* timeline = m_engineManager->mainTimelinePointer().data();
    if (!timeline)
        return;
    // The choice is read from the widgets and not from the bound clip. A list without a current
    // tile counts as transparent, radius 0 or an empty path, as in applyBackgroundTile().
    const int index = m_form->comboBox_backgroundType->currentIndex();
    QListWidgetItem* colorItem = m_form->listWidget_bkColor->currentItem();
    QListWidgetItem* blurItem = m_form->listWidget_bkBlur->currentItem();
    QListWidgetItem* styleItem = m_form->listWidget_bkStyle->currentItem();
    float rgba[4] = {0, 0, 0, 0};
    if (colorItem) {
        const QColor color(colorItem->data(Qt::UserRole).toString());
        rgba[0] = float(color.redF());
        rgba[1] = float(color.greenF());
        rgba[2] = float(color.blueF());
        rgba[3] = float(color.alphaF());
    }
    const double radius = blurItem ? blurItem->data(Qt::UserRole).toDouble() : 0.0;
    const QString image = styleItem ? styleItem->data(Qt::UserRole).toString() : QString();
    for (int t = 1; t < timeline->videoTrackCount(); ++t) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(t);
        if (!track)
            continue;
        for (int c = 0; c < track->clipCount(); ++c) {
            auto* clip = qobject_cast<CJNVideoClip*>(track->getClipByIndex(c));
            // The bound clip is passed over because its background was written when its tile was
            // pressed. The loop over the tracks starts at 1, so clips on track 0 are not touched
            // either.
            if (!clip || clip->getClipType() != 0 || clip == m_clip.data())
                continue;
            // Switches the positioner on for each clip it reaches, which is needed here because
            // all of them are written to.
            CJNFilter* positioner = positionerOf(clip);
            if (!positioner)
                continue;
            switch (index) {
            case 1:
                positioner->setMenuParam("Background Mode", 0);
                positioner->setColorParam("Background Color", rgba[0], rgba[1], rgba[2], rgba[3]);
                break;
            case 2:
                positioner->setMenuParam("Background Mode", 1);
                setParam(positioner, "Background Blur Radius", radius);
                break;
            case 3:
                positioner->setMenuParam("Background Mode", 2);
                positioner->setStringParam("Background Image", image);
                break;
            default:
                writeNoBackground(positioner);
                break;
            }
        }
    }
    // One step after both loops, so a single undo takes the background back from all the clips at
    // once.
    m_engineManager->saveCurrentOperation(QStringLiteral("bk setting applyall"));
}

// --- Animations ---------------------------------------------------------------------------------------

int CJNClipEditPanel::animationPage() const
{
    // 5 is in, 6 is out and 7 is loop. The same numbers go out with signalClipAnimatioChange(), so
    // they are not free to change. In is also the answer for any page not named here.
    QWidget* page = m_form->stackedWidget_Animation->currentWidget();
    if (page == m_form->pageAnimation_Out)
        return 6;
    if (page == m_form->pageAnimation_Compound)
        return 7;
    return 5;
}

void CJNClipEditPanel::on_animationBtnClicked(QAbstractButton* button)
{
    if (button == m_form->btnAnimation_In) {
        m_form->stackedWidget_Animation->setCurrentWidget(m_form->pageAnimation_In);
        m_inList->loadIfNeeded();
    } else if (button == m_form->btnAnimation_Out) {
        m_form->stackedWidget_Animation->setCurrentWidget(m_form->pageAnimation_Out);
        m_outList->loadIfNeeded();
    } else if (button == m_form->btnAnimation_Compound) {
        m_form->stackedWidget_Animation->setCurrentWidget(m_form->pageAnimation_Compound);
        m_loopList->loadIfNeeded();
    }
    // Tiles that are loaded already get their selection now. For a list that is still loading, the
    // tilesAdded handler from initAnimationLists() runs this again when its tiles arrive.
    updateAnimationPage();
}

void CJNClipEditPanel::updateAnimationPage()
{
    CJNVideoClip* clip = boundVideoClip();
    if (!clip)
        return;
    // Hidden first and shown at the end just if the clip's animation has a tile, so the early
    // returns leave no duration on view for a clip without one.
    m_form->widget_animationTime->hide();
    m_form->slider_animationTime->setRange(0.1, 3);
    CJNFilter* positioner = shownPositionerOf(clip);
    if (clip->isPositionerEnabled() && !positioner)
        return;
    const auto read = [positioner](const char* name) {
        return positioner ? positioner->getFloatParam(name) : 0.0;
    };
    const auto attachment = [positioner](const char* key) {
        return positioner ? positioner->getAttachment(QLatin1String(key)) : QString();
    };
    const double d = double(clip->getOutPoint() - clip->getInPoint()) / kMicro;
    // A clip has two slots for animations. In and loop share the first, so they exclude one
    // another; out has the second and can be combined with in. Times are stored as start and end,
    // and their difference is the duration.
    const double slot1 = (read("Package Effect Out") - read("Package Effect In")) / kMicro;
    const double slot2 = (read("Package2 Effect Out") - read("Package2 Effect In")) / kMicro;
    double high = 0;
    double shown = 0;
    CJNEffectListWidget* list = m_inList;
    QString id;
    switch (animationPage()) {
    case 6:
        // An out-animation can last as long as the first slot leaves room: a clip of 4 s with an
        // in-animation of 1 s allows 3 s.
        high = (d * kMicro - (read("Package Effect Out") - read("Package Effect In"))) / kMicro;
        shown = slot2;
        list = m_outList;
        id = attachment("AnimationOut");
        break;
    case 7:
        high = d;
        shown = slot1;
        list = m_loopList;
        id = attachment("Animationloop");
        break;
    default: {
        // An in-animation leaves half a second of the clip free, and on a clip under 1 s it gets
        // half of what then remains: 4 s allows 3.5 s, while 0.8 s allows (0.8 - 0.5) / 2 = 0.15
        // s.
        float m = float(d) - 0.5f;
        if (d < 1.0)
            m /= 2.0f;
        high = double(m);
        shown = slot1;
        id = attachment("AnimationIn");
        break;
    }
    }
    // A short clip would give a range whose top lies below 0.1 s or past the clip: keep it inside.
    double low = 0.1;
    // For 0.4 s the formula above gives -0.05, which is raised to 0.1. For a clip of 0.05 s the
    // top becomes the clip's own length, and the next line lowers the bottom to match, so that low
    // does not exceed high.
    high = std::max(high, std::min(low, d));
    low = std::min(low, high);
    m_form->slider_animationTime->setRange(low, high);
    // Needs no m_filling: this slider is connected by its mouse release alone, so setting it from
    // code does not write. The range comes first, so that the value is not cut by the previous
    // clip's range.
    m_form->slider_animationTime->setValue(shown);
    // The tile may be missing because the list is still loading. The duration then stays hidden
    // until a later call finds the tile.
    if (CJNIconItem* tile = list->tileById(id)) {
        list->listWidget()->setSelectedItemWidget(tile);
        m_form->widget_animationTime->show();
    }
}

void CJNClipEditPanel::onClipApplyAnimation(SJNAssetItemInfo item)
{
    if (!boundVideoClip() || !m_engineManager)
        return;
    // Tells which of the three lists the animation was chosen in, and with that which slot it goes
    // to. If the sender is no such list, applyAnimationPackage() does nothing.
    auto* list = qobject_cast<CJNEffectListWidget*>(sender());
    const QString id = m_engineManager->installAssetPackage(item.filePath, 0);
    if (id.isEmpty()) {
        // Writing the empty id would clear the slot and record a step for nothing.
        qDebug() << "animation package not installed, the clip keeps its animation:" << item.filePath;
        return;
    }
    applyAnimationPackage(list, id);
}

void CJNClipEditPanel::applyAnimationPackage(CJNEffectListWidget* list, const QString& packageId)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner || !list || packageId.isEmpty())
        return;
    const double d = double(clip->getOutPoint() - clip->getInPoint());
    // Default spans never reach past the clip.
    const double defaultSpan = std::min(500000.0, d);
    int type = 0;
    QString snapshot;
    if (list == m_inList || list == m_loopList) {
        if (list == m_loopList) {
            // A loop takes over the whole clip: it goes into the first slot, and the second is
            // emptied. The attachments record which kind sits in a slot and select the tile in
            // updateAnimationPage(), so the two other kinds must be cleared along with it.
            positioner->setStringParam("Package2 Id", QString());
            positioner->setStringParam("Package Id", packageId);
            positioner->setAttachment(QStringLiteral("Animationloop"), packageId);
            positioner->setAttachment(QStringLiteral("AnimationIn"), QString());
            positioner->setAttachment(QStringLiteral("AnimationOut"), QString());
            type = 7;
            snapshot = QStringLiteral("clip animationloop change");
        } else {
            // Replaces an in-animation or a loop in the first slot. The second slot is not
            // touched, so an out-animation stays.
            positioner->setStringParam("Package Id", packageId);
            positioner->setAttachment(QStringLiteral("AnimationIn"), packageId);
            positioner->setAttachment(QStringLiteral("Animationloop"), QString());
            type = 5;
            snapshot = QStringLiteral("clip animationin change");
        }
        // Just an empty span gets the default. When one animation is exchanged for another, the
        // duration set for the old one is kept.
        if (positioner->getFloatParam("Package Effect Out") -
                positioner->getFloatParam("Package Effect In") ==
            0) {
            setParam(positioner, "Package Effect In", 0);
            setParam(positioner, "Package Effect Out", defaultSpan);
            m_form->slider_animationTime->setValue(defaultSpan / kMicro);
        }
    } else if (list == m_outList) {
        // A loop animation in slot 1 would go on playing under the out-animation: it goes.
        if (!positioner->getAttachment(QStringLiteral("Animationloop")).isEmpty()) {
            positioner->setStringParam("Package Id", QString());
            setParam(positioner, "Package Effect In", 0);
            setParam(positioner, "Package Effect Out", 0);
        }
        positioner->setStringParam("Package2 Id", packageId);
        positioner->setAttachment(QStringLiteral("Animationloop"), QString());
        positioner->setAttachment(QStringLiteral("AnimationOut"), packageId);
        // Takes the duration from the slider and places it at the clip's end: 1 s on a clip of 4 s
        // runs from 3000000 to 4000000. A duration longer than the clip starts at 0 and not before
        // the clip.
        const double s = m_form->slider_animationTime->value() * kMicro;
        setParam(positioner, "Package2 Effect In", std::max(0.0, d - s));
        setParam(positioner, "Package2 Effect Out", d);
        // A span of up to 0.1 s, such as the one a slider at 0 gives, is replaced by the default
        // span, again ending with the clip. The slider is then moved to show it.
        if (positioner->getFloatParam("Package2 Effect Out") -
                positioner->getFloatParam("Package2 Effect In") <=
            100000) {
            setParam(positioner, "Package2 Effect In", d - defaultSpan);
            setParam(positioner, "Package2 Effect Out", d);
            m_form->slider_animationTime->setValue(defaultSpan / kMicro);
        }
        type = 6;
        snapshot = QStringLiteral("clip animationout change");
    } else {
        return;
    }
    m_form->widget_animationTime->show();
    // Sent when all parameters and attachments are in place, so that listeners see the finished
    // state. The step is recorded after them.
    emit signalClipAnimatioChange(clip, ANIMATIONTYPE(type));
    emit signalSaveCurrentOperator(snapshot);
}

void CJNClipEditPanel::onSliderAnimationTime(double seconds)
{
    CJNVideoClip* clip = boundVideoClip();
    CJNFilter* positioner = positionerOf(clip);
    if (!positioner)
        return;
    const double d = double(clip->getOutPoint() - clip->getInPoint());
    // The span can't be longer than the clip, which also keeps the start of an out-animation from
    // becoming negative below.
    const double s = std::min(seconds * kMicro, d);
    int type = animationPage();
    QString snapshot;
    // An out-animation is tied to the clip's end and the others to its start. With 1.5 s on a clip
    // of 4 s, out runs from 2500000 to 4000000, and in or loop from 0 to 1500000.
    if (type == 6) {
        setParam(positioner, "Package2 Effect In", d - s);
        setParam(positioner, "Package2 Effect Out", d);
        snapshot = QStringLiteral("clip animationout change");
    } else {
        setParam(positioner, "Package Effect In", 0);
        setParam(positioner, "Package Effect Out", s);
        snapshot = type == 7 ? QStringLiteral("clip animationloop change")
                             : QStringLiteral("clip animationin change");
    }
    // The slider sends its signal on release, so each adjustment arrives here once and the step
    // can be recorded immediately.
    emit signalClipAnimatioChange(clip, ANIMATIONTYPE(type));
    emit signalSaveCurrentOperator(snapshot);
}
