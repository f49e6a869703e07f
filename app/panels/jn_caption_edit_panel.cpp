/*
 * Shows the caption bound by setCaption and writes each change of a control back to it, or to the
 * live recognised captions while the apply-all box is in force. The first setCaption call creates
 * lists, button groups and ranges; later calls show values with the edit signals disconnected, so
 * showing is not editing. signalCaptionChange reports a change as it happens,
 * signalSaveCurrentOperator records a finished step, and m_changed holds the sliders and boxes
 * whose step is still open. Fonts and downloads arrive later through a shared manager, so their
 * slots first check that an answer belongs to this panel.
 */
#include "app/panels/jn_caption_edit_panel.h"

#include "app/widgets/common/jn_painted_icons.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_tables.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_carrier_clips.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_track_caption.h"
#include "app/panels/jn_caption_fonts.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The tag key under which a slider pair carries its step name. The two strings below are such
// names, one for an ordinary change and one for a reset.
const QString kOperator = QStringLiteral("operator");
const QString kCaptionChange = QStringLiteral("caption change");
const QString kCaptionResetChange = QStringLiteral("caption reset change");

// Package types the lists' materials install as.
constexpr int32_t kContextPackage = 8;
constexpr int32_t kRendererPackage = 9;
constexpr int32_t kLoopAnimationPackage = 10;
constexpr int32_t kInAnimationPackage = 11;
constexpr int32_t kOutAnimationPackage = 12;
// mediaTypeOfFile's answer for a caption context package file.
constexpr int32_t kContextPackageFile = 8;

// An item of this type stands for "none" in the material lists: applying it takes the word art,
// bubble or animation away instead of installing a package.
constexpr int kPlainItem = 1;
// An item of this type without a file path carries its whole look in captionStyle, so applyWordArt
// has nothing to install for it.
constexpr int kCaptionMaterialItem = 6;

// Lets the handlers give an operation by its number. The cast does not check that the number
// belongs to the enum.
EDITOPERATION op(int value)
{
    return EDITOPERATION(value);
}

// The caller must add the item to a layout, which then owns it. The width is a preferred one: the
// policy lets the item shrink and take up spare room.
QSpacerItem* hSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QFrame* line(QWidget* parent, const char* name)
{
    auto* l = new QFrame(parent);
    l->setObjectName(QLatin1String(name));
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Sunken);
    l->setStyleSheet(QStringLiteral("color: #363636"));
    return l;
}

// A tab of the panel's top row: as wide as its word asks, and never narrower. A plain push button
// asks for at least 80 pixels, so the five tabs asked for more than the panel has and were all
// squeezed to one width, cutting the longer words off at both ends.
class CaptionTab : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // A word 40 pixels wide asks for 56 and may be squeezed to 48, which still leaves 4 pixels on
    // either side of it.
    QSize sizeHint() const override { return {wordWidth() + 16, QPushButton::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {wordWidth() + 8, QPushButton::minimumSizeHint().height()}; }

private:
    int wordWidth() const { return fontMetrics().horizontalAdvance(text()); }
};

} // namespace

CJNCaptionEditPanel::CJNCaptionEditPanel(QWidget* parent) : QFrame(parent)
{
    qRegisterMetaType<SJNAssetItemInfo>("SJNAssetItemInfo");
    // The widgets used below exist only after this call. It also connects slots by name, so some
    // handlers can run before any caption is bound; they test for a caption before they change
    // one.
    buildForm();
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page shares the edit panel with the clip pages and must not widen it past them: on a
    // small screen that would take the player's share. Narrower than its rows, it clips their ends.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
    for (CJNColorToolButton* button : {m_textColorButton, m_borderColorButton, m_backgroundColorButton})
        connect(button, &QToolButton::pressed, this, &CJNCaptionEditPanel::onColorBtnInit);
    // The manager is shared, so this slot also hears of downloads that others asked for and has to
    // pick out its own by path.
    connect(CJNHttpGetEffectManager::instance(), &CJNHttpGetEffectManager::signalloadAssetBagFinish, this,
            &CJNCaptionEditPanel::slotLoadCaptionBagFinish);
}

CJNCaptionEditPanel::~CJNCaptionEditPanel() = default;

void CJNCaptionEditPanel::buildForm()
{
    setObjectName(QStringLiteral("CJNCaptionEditPanel"));
    setWindowTitle(QStringLiteral("Frame"));
    resize(701, 964);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_6"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    // Row 0: the tabs.
    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("widget"));
    tabs->setMinimumHeight(44);
    tabs->setMaximumHeight(44);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    tabRow->setSpacing(0);
    tabRow->setContentsMargins(0, 0, 0, 0);
    const auto tab = [tabs, tabRow](const char* name, const QString& text) {
        auto* button = new CaptionTab(text, tabs);
        button->setObjectName(QLatin1String(name));
        // The host's stack is as wide as its widest page: the tabs may narrow with the window rather
        // than push the player aside.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Checkable alone does not make the tabs exclude each other; the button group made on the
        // first setCaption does that.
        button->setCheckable(true);
        button->setFlat(true);
        tabRow->addWidget(button);
        return button;
    };
    m_btnText = tab("btn_Text", tr("Text"));
    m_btnAnimation = tab("btn_Animation", tr("Animation"));
    m_btnWordart = tab("btn_Wordart", tr("Wordart"));
    m_btnBubble = tab("btn_Bubble", tr("Bubble"));
    m_btnArrange = tab("btn_Arrange", tr("Arrange"));
    grid->addWidget(tabs, 0, 0);

    // Row 1: the pages.
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget_container"));
    auto* containerGrid = new QGridLayout(container);
    containerGrid->setObjectName(QStringLiteral("gridLayout_4"));
    containerGrid->setSpacing(0);
    containerGrid->setContentsMargins(0, 0, 0, 0);
    m_editStack = new QStackedWidget(container);
    m_editStack->setObjectName(QStringLiteral("stackedWidget_Edit"));
    containerGrid->addWidget(m_editStack, 0, 0);
    grid->addWidget(container, 1, 0);

    // Text page.
    m_pageText = new QWidget();
    m_pageText->setObjectName(QStringLiteral("pageEdit_Text"));
    auto* textColumn = new QVBoxLayout(m_pageText);
    textColumn->setObjectName(QStringLiteral("verticalLayout"));
    {
        const QMargins m = textColumn->contentsMargins();
        textColumn->setContentsMargins(15, m.top(), 10, m.bottom());
    }
    m_applyAllBar = new QWidget(m_pageText);
    m_applyAllBar->setObjectName(QStringLiteral("widget_applyall"));
    m_applyAllBar->setMinimumHeight(30);
    auto* applyRow = new QHBoxLayout(m_applyAllBar);
    applyRow->setObjectName(QStringLiteral("horizontalLayout"));
    applyRow->setContentsMargins(0, 0, 0, 0);
    m_applyAll = new QCheckBox(m_applyAllBar);
    m_applyAll->setObjectName(QStringLiteral("checkBox_apply_all"));
    applyRow->addWidget(m_applyAll);
    applyRow->addWidget(label(m_applyAllBar, "label_4", tr("text.sort.buble.wordart applyall Identify  caption")));
    applyRow->addSpacerItem(hSpacer(198, 20));
    textColumn->addWidget(m_applyAllBar);

    m_scrollArea = new QScrollArea(m_pageText);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_scrollContents = new QWidget();
    m_scrollContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_scrollContents->setGeometry(0, 0, 674, 820);
    auto* scrollColumn = new QVBoxLayout(m_scrollContents);
    scrollColumn->setObjectName(QStringLiteral("verticalLayout_4"));
    scrollColumn->setSpacing(22);
    {
        const QMargins m = scrollColumn->contentsMargins();
        scrollColumn->setContentsMargins(m.left(), m.top(), 5, m.bottom());
    }

    auto* widget2 = new QWidget(m_scrollContents);
    widget2->setObjectName(QStringLiteral("widget_2"));
    auto* grid7 = new QGridLayout(widget2);
    grid7->setObjectName(QStringLiteral("gridLayout_7"));
    grid7->setSpacing(0);
    grid7->setContentsMargins(0, 0, 0, 0);
    auto* column2 = new QVBoxLayout();
    column2->setObjectName(QStringLiteral("verticalLayout_2"));
    column2->setSpacing(22);
    grid7->addLayout(column2, 0, 0);
    m_textEdit = new QTextEdit(widget2);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    m_textEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_textEdit->setMaximumHeight(98);
    m_textEdit->setStyleSheet(
        QStringLiteral("border-radius: 2px; background: #1B1D21; border: 1px solid #363636; color: #FFFFFF;"));
    column2->addWidget(m_textEdit);
    auto* props = new QGridLayout();
    props->setObjectName(QStringLiteral("gridLayout"));
    props->setHorizontalSpacing(6);
    props->setVerticalSpacing(22);
    column2->addLayout(props);
    // The row counter moves on after each line of controls, so a line put in between shifts the
    // later ones without renumbering.
    int row = 0;
    props->addWidget(label(widget2, "label", tr("Font")), row, 0);
    m_fontBox = new QComboBox(widget2);
    m_fontBox->setObjectName(QStringLiteral("comBox_Font"));
    m_fontBox->setMinimumSize(170, 24);
    props->addWidget(m_fontBox, row, 1);
    props->addItem(hSpacer(108, 20), row, 2);
    ++row;
    props->addWidget(label(widget2, "label_7", tr("Style")), row, 0);
    auto* styleFrame = new QFrame(widget2);
    styleFrame->setObjectName(QStringLiteral("frame"));
    styleFrame->setFrameShape(QFrame::StyledPanel);
    styleFrame->setFrameShadow(QFrame::Raised);
    styleFrame->setMinimumHeight(24);
    auto* styleRow = new QHBoxLayout(styleFrame);
    styleRow->setObjectName(QStringLiteral("horizontalLayout_7"));
    styleRow->setSpacing(12);
    styleRow->setContentsMargins(0, 0, 0, 0);
    const auto styleButton = [styleFrame, styleRow](const char* name) {
        auto* button = new QPushButton(styleFrame);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setFixedSize(24, 24);
        styleRow->addWidget(button);
        return button;
    };
    m_btnBold = styleButton("btnBold");
    m_btnUnderline = styleButton("btnUnderline");
    m_btnItalic = styleButton("btnItalic");
    styleRow->addSpacerItem(hSpacer(40, 20));
    props->addWidget(styleFrame, row, 1, 1, 2);
    ++row;
    props->addWidget(label(widget2, "label_2", tr("Color")), row, 0);
    m_textColorButton = new CJNColorToolButton(widget2);
    m_textColorButton->setObjectName(QStringLiteral("btn_TextColor"));
    m_textColorButton->setMinimumSize(90, 24);
    m_textColorButton->setMaximumSize(72, 22);
    props->addWidget(m_textColorButton, row, 1);
    props->addItem(hSpacer(108, 20), row, 2);
    ++row;
    props->addWidget(label(widget2, "label_12", tr("Pos")), row, 0);
    auto* posRow = new QHBoxLayout();
    posRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    posRow->setSpacing(10);
    posRow->addWidget(label(widget2, "label_13", tr("X")));
    m_spinX = new CJNDoubleSpinBox(widget2);
    m_spinX->setObjectName(QStringLiteral("spinbox_X"));
    m_spinX->setMinimumHeight(24);
    posRow->addWidget(m_spinX);
    posRow->addWidget(label(widget2, "label_14", tr("Y")));
    m_spinY = new CJNDoubleSpinBox(widget2);
    m_spinY->setObjectName(QStringLiteral("spinbox_Y"));
    m_spinY->setMinimumHeight(24);
    // The position is in pixels of the timeline's frame.
    m_spinX->setSuffix(QStringLiteral(" px"));
    m_spinY->setSuffix(QStringLiteral(" px"));
    posRow->addWidget(m_spinY);
    posRow->addSpacerItem(hSpacer(40, 20));
    props->addLayout(posRow, row, 1, 1, 2);
    ++row;
    const auto sliderRow = [&](const char* labelName, const QString& text, const char* name, QWidget* parent,
                               QGridLayout* into, int at) {
        into->addWidget(label(parent, labelName, text), at, 0);
        auto* pair = new CJNIntSlider(parent);
        pair->setObjectName(QLatin1String(name));
        into->addWidget(pair, at, 1, 1, 2);
        return pair;
    };
    m_opacity = sliderRow("label_3", tr("Opacity"), "slider_opacity", widget2, props, row++);
    m_rotate = sliderRow("label_10", tr("Rotate"), "slider_rotate", widget2, props, row++);
    m_zoom = sliderRow("label_11", tr("Zoom"), "slider_zoom", widget2, props, row++);
    props->addWidget(line(widget2, "line"), row, 0, 1, 3);
    scrollColumn->addWidget(widget2);

    // Outline.
    auto* widget3 = new QWidget(m_scrollContents);
    widget3->setObjectName(QStringLiteral("widget_3"));
    auto* grid8 = new QGridLayout(widget3);
    grid8->setObjectName(QStringLiteral("gridLayout_8"));
    grid8->setHorizontalSpacing(0);
    grid8->setVerticalSpacing(22);
    auto* borderRow = new QHBoxLayout();
    borderRow->setObjectName(QStringLiteral("horizontalLayout_13"));
    m_borderBox = new QCheckBox(tr("Border"), widget3);
    m_borderBox->setObjectName(QStringLiteral("checkBox_Border"));
    // Set before the slots are connected by name at the end, so this first tick runs no handler.
    m_borderBox->setChecked(true);
    borderRow->addWidget(m_borderBox);
    borderRow->addSpacerItem(hSpacer(40, 20));
    grid8->addLayout(borderRow, 0, 0);
    // The outline's rows share one widget, so the border box can show or hide them in one call.
    m_borderWidget = new QWidget(widget3);
    m_borderWidget->setObjectName(QStringLiteral("widget_Border"));
    auto* grid2 = new QGridLayout(m_borderWidget);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    grid2->setHorizontalSpacing(0);
    grid2->setVerticalSpacing(20);
    grid2->setContentsMargins(0, 0, 0, 0);
    auto* borderColorRow = new QHBoxLayout();
    borderColorRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    borderColorRow->setSpacing(24);
    borderColorRow->addWidget(label(m_borderWidget, "label_19", tr("Border colour")));
    m_borderColorButton = new CJNColorToolButton(m_borderWidget);
    m_borderColorButton->setObjectName(QStringLiteral("btn_borderColor"));
    m_borderColorButton->setMinimumWidth(90);
    m_borderColorButton->setMaximumSize(90, 24);
    borderColorRow->addWidget(m_borderColorButton);
    borderColorRow->addSpacerItem(hSpacer(40, 20));
    grid2->addLayout(borderColorRow, 0, 0, 1, 3);
    m_borderWidth = sliderRow("label_5", tr("Width"), "slider_borderWidth", m_borderWidget, grid2, 1);
    m_borderOpacity = sliderRow("label_6", tr("Opacity"), "slider_borderOpacity", m_borderWidget, grid2, 2);
    grid8->addWidget(m_borderWidget, 1, 0);
    grid8->addWidget(line(widget3, "line_2"), 2, 0);
    scrollColumn->addWidget(widget3);

    // Background.
    auto* widget4 = new QWidget(m_scrollContents);
    widget4->setObjectName(QStringLiteral("widget_4"));
    auto* column3 = new QVBoxLayout(widget4);
    column3->setObjectName(QStringLiteral("verticalLayout_3"));
    column3->setSpacing(22);
    auto* backgroundRow = new QHBoxLayout();
    backgroundRow->setObjectName(QStringLiteral("horizontalLayout_14"));
    m_backgroundBox = new QCheckBox(tr("Background"), widget4);
    // The object name is part of the slot name on_checkBox_Backgound_stateChanged. The two
    // spellings must change together, or the box loses its handler.
    m_backgroundBox->setObjectName(QStringLiteral("checkBox_Backgound"));
    m_backgroundBox->setChecked(true);
    backgroundRow->addWidget(m_backgroundBox);
    backgroundRow->addSpacerItem(hSpacer(40, 20));
    column3->addLayout(backgroundRow);
    m_backgroundWidget = new QWidget(widget4);
    m_backgroundWidget->setObjectName(QStringLiteral("widget_Backgound"));
    auto* grid3 = new QGridLayout(m_backgroundWidget);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    grid3->setHorizontalSpacing(0);
    grid3->setVerticalSpacing(20);
    auto* bgColorRow = new QHBoxLayout();
    bgColorRow->setObjectName(QStringLiteral("horizontalLayout_10"));
    bgColorRow->setSpacing(24);
    bgColorRow->addWidget(label(m_backgroundWidget, "label_20", tr("Background colour")));
    m_backgroundColorButton = new CJNColorToolButton(m_backgroundWidget);
    m_backgroundColorButton->setObjectName(QStringLiteral("btn_backgroundColor"));
    m_backgroundColorButton->setMinimumWidth(90);
    m_backgroundColorButton->setMaximumSize(90, 24);
    bgColorRow->addWidget(m_backgroundColorButton);
    bgColorRow->addSpacerItem(hSpacer(40, 20));
    grid3->addLayout(bgColorRow, 0, 0, 1, 3);
    m_bgRadius = sliderRow("label_8", tr("Radius"), "slider_bgRadius", m_backgroundWidget, grid3, 1);
    m_bgOpacity = sliderRow("label_9", tr("Opacity"), "slider_bgOpacity", m_backgroundWidget, grid3, 2);
    column3->addWidget(m_backgroundWidget);
    scrollColumn->addWidget(widget4);
    // Takes the spare height of a tall panel, so the sections above stay together at the top.
    scrollColumn->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_scrollArea->setWidget(m_scrollContents);
    textColumn->addWidget(m_scrollArea);
    m_editStack->addWidget(m_pageText);

    // Animation page.
    m_pageAnimation = new QWidget();
    m_pageAnimation->setObjectName(QStringLiteral("pageEdit_Animation"));
    auto* grid5 = new QGridLayout(m_pageAnimation);
    grid5->setObjectName(QStringLiteral("gridLayout_5"));
    m_animation.build(m_pageAnimation, tr("In"), tr("Out"), tr("Loop"), "label_18",
                      tr("AnimationTime"));
    grid5->addLayout(m_animation.kindRow, 0, 0);
    m_animation.stack->setCurrentIndex(1);
    grid5->addWidget(m_animation.stack, 1, 0);
    m_animation.timeBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_animation.timeRow->setObjectName(QStringLiteral("horizontalLayout_8"));
    m_animation.timeRow->setContentsMargins(12, 5, 12, 5);
    grid5->addWidget(m_animation.timeBar, 2, 0);
    m_editStack->addWidget(m_pageAnimation);

    // Arrange page.
    m_pageArrange = new QWidget();
    m_pageArrange->setObjectName(QStringLiteral("pageEdit_Arrange"));
    auto* column5 = new QVBoxLayout(m_pageArrange);
    column5->setObjectName(QStringLiteral("verticalLayout_5"));
    column5->setSpacing(20);
    {
        // Off the window's edge by as much as the Text page's rows are.
        const QMargins m = column5->contentsMargins();
        column5->setContentsMargins(16, 15, 10, m.bottom());
    }
    auto* spacingRow = new QHBoxLayout();
    spacingRow->setObjectName(QStringLiteral("horizontalLayout_5"));
    // Two words each: in a panel too narrow for the row on one line they wrap rather than lose
    // their ends or push the row past the window's edge.
    QLabel* letterLabel = label(m_pageArrange, "label_15", tr("Letter spacing"));
    letterLabel->setWordWrap(true);
    spacingRow->addWidget(letterLabel);
    m_letterSpacing = new CJNDoubleSpinBox(m_pageArrange);
    m_letterSpacing->setObjectName(QStringLiteral("spinbox_letterSpacing"));
    spacingRow->addWidget(m_letterSpacing);
    QLabel* lineLabel = label(m_pageArrange, "label_16", tr("Line spacing"));
    lineLabel->setWordWrap(true);
    spacingRow->addWidget(lineLabel);
    m_lineSpacing = new CJNDoubleSpinBox(m_pageArrange);
    m_lineSpacing->setObjectName(QStringLiteral("spinbox_lineSpacing"));
    spacingRow->addWidget(m_lineSpacing);
    spacingRow->addSpacerItem(hSpacer(40, 20));
    column5->addLayout(spacingRow);
    auto* alignRow = new QHBoxLayout();
    alignRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    alignRow->setSpacing(10);
    alignRow->addWidget(label(m_pageArrange, "label_17", tr("Alignment")));
    // The order is data: on_sortBtnClicked reads indexes 3 to 5 as the vertical layout and the
    // remainder by 3 as the alignment, and the icon is chosen by the same index. Names, tips and
    // icons have to be reordered together.
    const char* sortNames[6] = {"btn_sortleft", "btn_sortHCenter", "btn_sortRight",
                                "btn_sortUp",   "btn_sortVCenter", "btn_sortDown"};
    const QString sortTips[6] = {tr("Align left"), tr("Centre horizontally"), tr("Align right"),
                                 tr("Align top"),  tr("Centre vertically"),   tr("Align bottom")};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QToolButton(m_pageArrange);
        button->setObjectName(QLatin1String(sortNames[i]));
        button->setCheckable(true);
        button->setIcon(JNAlignmentIcon(EJNAlignmentIcon(i)));
        button->setIconSize(QSize(18, 18));
        button->setToolTip(sortTips[i]);
        alignRow->addWidget(button);
        m_sortButtons[i] = button;
    }
    alignRow->addSpacerItem(hSpacer(40, 20));
    column5->addLayout(alignRow);
    column5->addSpacerItem(new QSpacerItem(20, 296, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_editStack->addWidget(m_pageArrange);

    // This page and the word art page stay empty until createMaterialLists puts their lists in.
    m_pageBubble = new QWidget();
    m_pageBubble->setObjectName(QStringLiteral("pageEdit_Bubble"));
    m_editStack->addWidget(m_pageBubble);
    m_pageWordart = new QWidget();
    m_pageWordart->setObjectName(QStringLiteral("pageEdit_Wordart"));
    m_editStack->addWidget(m_pageWordart);
    m_editStack->setCurrentIndex(0);

    // Row 2: Reset.
    m_bottomButtons = new QWidget(this);
    m_bottomButtons->setObjectName(QStringLiteral("widget_bottonBtns"));
    m_bottomButtons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_bottomButtons->setFixedHeight(44);
    auto* bottomRow = new QHBoxLayout(m_bottomButtons);
    bottomRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    {
        const QMargins m = bottomRow->contentsMargins();
        bottomRow->setContentsMargins(m.left(), m.top(), 15, m.bottom());
    }
    bottomRow->addSpacerItem(hSpacer(558, 20));
    m_btnReset = new QPushButton(tr("Reset"), m_bottomButtons);
    m_btnReset->setObjectName(QStringLiteral("btn_captionEditReset"));
    m_btnReset->setMinimumSize(90, 28);
    bottomRow->addWidget(m_btnReset);
    grid->addWidget(m_bottomButtons, 2, 0);

    // Connects a slot such as on_btnBold_clicked to the child named btnBold. It finds only
    // children that exist by now, so it has to stay last. on_editBtnClicked and the like name no
    // child and are connected by hand once their groups exist.
    QMetaObject::connectSlotsByName(this);
}

// Binding -----------------------------------------------------------------------------------------

CJNTrackCaption* CJNCaptionEditPanel::liveCaption() const
{
    // Null while no caption is bound and until the first setCaption has finished its set-up.
    // Handlers ask here first, so the clicks and values sent by the set-up itself change nothing.
    return m_initialised ? m_caption.data() : nullptr;
}

bool CJNCaptionEditPanel::isApplyAllActive() const
{
    CJNTrackCaption* caption = m_caption.data();
    // The caption's own kind is tested as well as the box: for other captions setCaption hides the
    // bar but leaves the box in its last state, which must not count for them.
    return caption && caption->isVoiceIdentified() && m_applyAll->checkState() != Qt::Unchecked;
}

// Gives plain pointers to the captions alive at this moment, so the result is for use inside one
// handler and not for keeping. With apply-all it is the recognised list, and the shown caption is
// in it only if setIdentifiedCaptions was given it. It is empty when nothing is bound.
std::vector<CJNTrackCaption*> CJNCaptionEditPanel::targets() const
{
    std::vector<CJNTrackCaption*> result;
    if (isApplyAllActive()) {
        for (const QPointer<CJNTrackCaption>& voice : m_voiceCaptions) {
            if (voice)
                result.push_back(voice.data());
        }
    } else if (m_caption) {
        result.push_back(m_caption.data());
    }
    return result;
}

void CJNCaptionEditPanel::setIdentifiedCaptions(const std::vector<QPointer<CJNTrackCaption>>& captions)
{
    // The entries are QPointers and turn null when a caption is deleted, which is why each loop
    // over the list tests them.
    m_voiceCaptions = captions;
}

bool CJNCaptionEditPanel::textEditHasFocus() const
{
    return m_textEdit->hasFocus();
}

void CJNCaptionEditPanel::clearCaption()
{
    // The controls keep their last values, but their handlers find no caption any more. Emptying
    // m_changed keeps a late mouse release from recording a step. A font download under way is not
    // cancelled and still reaches the captions it was chosen for.
    if (m_caption && m_initialised)
        m_caption = nullptr;
    m_changed.clear();
}

void CJNCaptionEditPanel::setCaption(CJNTrackCaption* caption)
{
    // One-time set-up, put off until a caption is first set. m_initialised goes up last, so
    // whatever the controls signal meanwhile finds no live caption.
    if (!m_initialised) {
        installReleaseHandlers();
        createMaterialLists();
        createButtonGroups();
        initControls();
        m_letterSpacing->setRange(90, 400);
        m_lineSpacing->setRange(-10, 100);
        m_initialised = true;
    }
    m_caption = caption;
    // A gesture begun on the previous caption ends with it.
    m_changed.clear();
    // A null caption just unbinds: the controls are left as they are, and their handlers return
    // early.
    if (!caption)
        return;
    if (caption->isVoiceIdentified()) {
        m_applyAllBar->show();
        // Showing the caption's own flag must not copy it into the other recognised captions.
        const QSignalBlocker blocker(m_applyAll);
        m_applyAll->setCheckState(caption->related ? Qt::Checked : Qt::Unchecked);
    } else {
        m_applyAllBar->hide();
    }
    // The handlers must be off while the values are shown, or the caption would get its own values
    // back, cut to the controls' steps, and steps would be recorded that nobody made. The style
    // buttons stay connected, since setChecked() sends no clicked signal.
    disconnectEditSignals();
    showCaptionValues(caption);
    connectEditSignals();
    updateAnimationControls();
    offerWhatTheCaptionTakes(caption);
}

void CJNCaptionEditPanel::offerWhatTheCaptionTakes(const CJNTrackCaption* caption)
{
    // The keys of the map are the lists and the values the notes that take their place, so exactly
    // one of each couple is visible. No caption counts as modular, which shows the lists.
    const bool modular = !caption || caption->isModular();
    for (auto it = m_modularOnlyNotes.constBegin(); it != m_modularOnlyNotes.constEnd(); ++it) {
        it.key()->setVisible(modular);
        it.value()->setVisible(!modular);
    }
}

void CJNCaptionEditPanel::showCaptionValues(CJNTrackCaption* caption)
{
    // The three colours are kept whole, alpha included. The colour buttons show them opaque and
    // the opacity sliders show the alpha, so each control can change its own part without losing
    // the other's.
    m_textColor = toQColor(caption->getTextColor());
    m_outlineColor = toQColor(caption->getOutlineColor());
    m_backgroundColor = toQColor(caption->getBackgroundColor());
    m_backgroundRadius = caption->getBackgroundRadius();
    // A click writes the layout and an alignment of 0 to 2: a vertical caption's alignment is
    // shown on the lower row of buttons, where it was chosen.
    int alignment = caption->getTextAlignment();
    // Turns back what on_sortBtnClicked wrote. In a vertical layout 0 becomes key 3, the top
    // button; 1 becomes key 5, the vertical centre; and 2 becomes key 4, the bottom. Keys 4 and 5
    // are crossed against the button order in m_alignmentButtons.
    if (caption->isVerticalLayout() && alignment >= 0 && alignment <= 2)
        alignment = alignment == 0 ? 3 : alignment == 1 ? 5 : 4;
    // A value without a button leaves the previous button checked.
    if (QAbstractButton* button = m_alignmentButtons.value(alignment, nullptr))
        button->setChecked(true);
    m_btnBold->setChecked(caption->isBold());
    m_btnUnderline->setChecked(caption->isUnderline());
    m_btnItalic->setChecked(caption->isItalic());
    m_textEdit->setPlainText(caption->getText());
    // A font the list does not hold (a face of a family, a file given by a draft) shows no entry:
    // showing the first would name a font the caption does not use, and choosing it would do
    // nothing.
    const QString fontPath = caption->getFontFilePath();
    const QMap<QString, QString>& fonts = captionFontMap();
    int shown = -1;
    // The map goes from name to path, so the path is searched for among the values. If several
    // names share it, the first in the map's order is shown.
    for (auto it = fonts.cbegin(); it != fonts.cend(); ++it) {
        if (it.value() == fontPath) {
            shown = m_fontBox->findText(it.key());
            break;
        }
    }
    m_fontBox->setCurrentIndex(shown);
    m_textColorButton->setColor(m_textColor);
    // Percentages are rounded: a float 1.8 is 179.99998 %, which the pair would cut to 179.
    m_opacity->setValue(std::round(double(caption->getOpacity()) * 100.0));
    const QPointF translation = caption->getTranslation();
    m_spinX->setValue(translation.x());
    m_spinY->setValue(translation.y());
    m_letterSpacing->setValue(double(caption->getLetterSpacing()));
    m_lineSpacing->setValue(double(caption->getLineSpacing()));
    m_rotate->setValue(double(caption->getRotation()));
    m_zoom->setValue(std::round(double(caption->getScaleY()) * 100.0));
    {
        // The two boxes are connected by name; what they show must not be written back.
        const QSignalBlocker border(m_borderBox);
        m_borderBox->setChecked(caption->isDrawOutline());
    }
    // The box's slot is blocked above, so the rows it would show or hide are set here.
    m_borderWidget->setVisible(m_borderBox->isChecked());
    m_borderColorButton->setVisible(m_borderBox->isChecked());
    m_borderOpacity->setValue(m_outlineColor.alphaF() * 100.0);
    m_borderWidth->setValue(double(caption->getOutlineWidth()));
    QColor outline = m_outlineColor;
    outline.setAlpha(255);
    m_borderColorButton->setColor(outline);
    {
        const QSignalBlocker background(m_backgroundBox);
        // The box is shown ticked whatever background the caption has; a transparent one shows as
        // 0 on the opacity slider instead. The signal is blocked, or the tick would write the
        // remembered colour back.
        m_backgroundBox->setChecked(true);
    }
    m_backgroundWidget->setVisible(true);
    m_backgroundColorButton->setVisible(true);
    m_bgOpacity->setValue(m_backgroundColor.alphaF() * 100.0);
    m_bgRadius->setRange(0, 40);
    m_bgRadius->setValue(double(m_backgroundRadius));
    QColor background = m_backgroundColor;
    background.setAlpha(255);
    m_backgroundColorButton->setColor(background);
    markTile(m_wordArtList, wordArtTileId(caption));
    markTile(m_bubbleList, caption->getContextId());
}

QString CJNCaptionEditPanel::wordArtTileId(const CJNTrackCaption* caption)
{
    // Word art lies over a caption's style: the style is its look only without word art.
    const QString renderer = caption->getRendererId();
    // An unmodular caption without word art is known by its style. A modular one without word art
    // gives an empty id, which markTile looks up like any other and so can find a tile that has
    // none.
    return renderer.isEmpty() && !caption->isModular() ? caption->getStyleId() : renderer;
}

void CJNCaptionEditPanel::markTile(CJNEffectListWidget* list, const QString& id)
{
    if (!list)
        return;
    // The tile's own id is tried first and the catalogue id after it. When neither fits, nothing
    // is called and the earlier mark stays as it was.
    for (CJNIconItem* tile : list->tiles()) {
        if (tile->assetItemInfo().id == id) {
            list->listWidget()->setSelectedItemWidget(tile);
            return;
        }
    }
    // A built-in material's tile goes by its catalogue id, the caption by its package's id.
    if (CJNIconItem* tile = list->tileById(id))
        list->listWidget()->setSelectedItemWidget(tile);
}

void CJNCaptionEditPanel::installReleaseHandlers()
{
    installEventFilter(this);
    m_animation.time->installEventFilter(this);
    // Watched for the pointer entering and leaving, by which eventFilter shows and hides the
    // scroll bar.
    m_scrollArea->installEventFilter(this);
    for (CJNIntSlider* pair : {m_opacity, m_rotate, m_zoom, m_borderWidth, m_borderOpacity, m_bgOpacity, m_bgRadius}) {
        pair->installEventFilter(this);
        // Both ends of a gesture, the mouse release and the end of typing, read the step name back
        // from this tag; finishGesture records nothing for an empty name.
        pair->setTagValue(kOperator, kCaptionChange);
        connect(pair, &CJNIntSlider::sliderMouseRelease, this, &CJNCaptionEditPanel::onSliderMouseRelease);
        // A value typed into the pair's box ends its gesture when editing finishes.
        connect(pair->spinBox(), &QAbstractSpinBox::editingFinished, this,
                [this, pair] { finishGesture(pair, pair->tagValue(kOperator)); });
    }
    for (CJNDoubleSpinBox* box : {m_spinX, m_spinY, m_lineSpacing, m_letterSpacing}) {
        box->installEventFilter(this);
        connect(box, &CJNDoubleSpinBox::endTracking, this, &CJNCaptionEditPanel::onSpinboxMouseRelease);
        // A typed value ends its gesture when editing finishes.
        connect(box, &QAbstractSpinBox::editingFinished, this, [this, box] { finishGesture(box, kCaptionChange); });
    }
    // The event filter can report the same release. Whichever comes first takes the slider out of
    // m_changed, so the second finds nothing and one step is recorded.
    connect(m_animation.time, &CJNDoubleSlider::sliderMouseRelease, this,
            [this] { finishGesture(m_animation.time, kCaptionChange); });
}

void CJNCaptionEditPanel::createMaterialLists()
{
    // The kind number tells the lists apart: 1 word art, 2 bubbles, 3 in, 4 out and 5 loop
    // animations. The list becomes a child of its page and the page gets its layout here, which is
    // how the notes below are placed beside it.
    const auto makeList = [](int kind, QWidget* page, bool names) {
        auto* list = new CJNEffectListWidget(SJNEffectListQuery{3, 2, kind}, page, names, true, false);
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(15, 0, 15, 0);
        row->addWidget(list);
        return list;
    };
    m_wordArtList = makeList(1, m_pageWordart, false);
    m_bubbleList = makeList(2, m_pageBubble, false);
    m_animation.inList = makeList(3, m_animation.pageIn, true);
    m_animation.outList = makeList(4, m_animation.pageOut, true);
    m_animation.loopList = makeList(5, m_animation.pageLoop, true);
    // A caption made from a caption style takes no bubble and no animation: instead of lists whose
    // tiles would do nothing, its pages say so.
    for (CJNEffectListWidget* list : {m_bubbleList, m_animation.inList, m_animation.outList, m_animation.loopList}) {
        auto* note = new QLabel(tr("This caption takes its whole look from a caption style, which leaves no room "
                                   "for bubbles or animations. Plain captions and captions with word art take them."),
                                list->parentWidget());
        note->setObjectName(QStringLiteral("label_onlyModularCaptions"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        // Hidden until offerWhatTheCaptionTakes meets a caption that is not modular.
        note->hide();
        list->parentWidget()->layout()->addWidget(note);
        m_modularOnlyNotes.insert(list, note);
    }
    for (CJNEffectListWidget* list : {m_wordArtList, m_bubbleList})
        connect(list, &CJNEffectListWidget::signalAddCancelEffect, this, &CJNCaptionEditPanel::onApplyCaption);
    // The list fills after its tab is first opened: the shown caption's look gets its tile then.
    connect(m_wordArtList, &CJNEffectListWidget::tilesAdded, this, [this] {
        // The caption is looked up when the tiles arrive, not when the connection is made, so the
        // mark fits whatever is shown by then.
        if (CJNTrackCaption* shown = liveCaption())
            markTile(m_wordArtList, wordArtTileId(shown));
    });
    for (CJNEffectListWidget* list : {m_animation.inList, m_animation.outList, m_animation.loopList})
        connect(list, &CJNEffectListWidget::signalAddCancelEffect, this,
                &CJNCaptionEditPanel::onApplyCaptionAnimation);
    connect(m_animation.time, SIGNAL(valueChanged(double)), this, SLOT(onSliderAnimationTime(double)));
}

void CJNCaptionEditPanel::createButtonGroups()
{
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    for (QPushButton* button : {m_btnText, m_btnAnimation, m_btnWordart, m_btnBubble, m_btnArrange})
        m_tabGroup->addButton(button);
    connect(m_tabGroup, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(on_editBtnClicked(QAbstractButton*)));

    m_alignmentGroup = new QButtonGroup(this);
    m_alignmentGroup->setExclusive(true);
    for (QToolButton* button : m_sortButtons)
        m_alignmentGroup->addButton(button);
    // Alignment value read from a caption → its button.
    m_alignmentButtons = {{0, m_sortButtons[0]}, {1, m_sortButtons[1]}, {2, m_sortButtons[2]},
                          {3, m_sortButtons[3]}, {4, m_sortButtons[5]}, {5, m_sortButtons[4]}};

    m_animationGroup = m_animation.makeKindGroup(this);
    connect(m_animationGroup, SIGNAL(buttonClicked(QAbstractButton*)), this,
            SLOT(on_animationBtnClicked(QAbstractButton*)));
    // The group is connected by now, so the click also runs on_editBtnClicked and brings the Text
    // page forward.
    m_btnText->click();
}

void CJNCaptionEditPanel::initControls()
{
    // From here on the controls get their starting values and ranges. No caption is bound yet, and
    // setCaption replaces the values with those of the caption right after the set-up.
    m_textColorButton->setColor(QColor(255, 255, 255, 255));
    for (QPushButton* button : {m_btnBold, m_btnItalic, m_btnUnderline})
        button->setChecked(false);
    m_opacity->setValue(100);
    m_opacity->setRange(1, 100);
    m_opacity->setSuffix(QStringLiteral("%"));
    m_rotate->setValue(0);
    m_rotate->setRange(0, 360);
    m_rotate->setSuffix(tr("'"));
    m_zoom->setValue(100);
    m_zoom->setRange(1, 500);
    m_zoom->setSuffix(QStringLiteral("%"));
    m_spinX->setRange(-9999, 9999);
    m_spinY->setRange(-9999, 9999);
    m_borderBox->setChecked(true);
    m_borderWidth->setValue(5);
    m_borderWidth->setRange(0, 10);
    m_borderOpacity->setValue(100);
    m_borderOpacity->setRange(0, 100);
    m_backgroundBox->setChecked(true);
    m_bgRadius->setValue(5);
    m_bgRadius->setRange(0, 40);
    m_bgOpacity->setValue(100);
    m_bgOpacity->setRange(0, 100);
    m_letterSpacing->setRange(90, 400);
    m_lineSpacing->setRange(-10, 100);
    // The alignment group has no handler at this point, since connectEditSignals runs later. The
    // click therefore marks the button and writes no alignment.
    m_sortButtons[0]->click();
    m_fontBox->setView(new QListView(m_fontBox));
    fillFontComboBox();
    m_applyAllBar->hide();
    m_textEdit->clear();
    m_fontBox->setCurrentText(QString());
}

void CJNCaptionEditPanel::connectEditSignals()
{
    // Unique connections make it harmless to call this for controls already connected: the canvas
    // setters and fillFontComboBox reconnect single controls themselves, and a doubled connection
    // would apply each change twice.
    connect(m_textEdit, SIGNAL(textChanged()), this, SLOT(onTextEditTextChange()), Qt::UniqueConnection);
    connect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)),
            Qt::UniqueConnection);
    for (CJNColorToolButton* button : {m_textColorButton, m_borderColorButton, m_backgroundColorButton})
        connect(button, SIGNAL(signalColorChange(QColor)), this, SLOT(onBtnColorChange(QColor)), Qt::UniqueConnection);
    for (CJNIntSlider* pair : {m_opacity, m_rotate, m_zoom, m_borderWidth, m_borderOpacity, m_bgOpacity, m_bgRadius})
        connect(pair, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
    for (CJNDoubleSpinBox* box : {m_letterSpacing, m_lineSpacing, m_spinX, m_spinY})
        connect(box, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
    connect(m_alignmentGroup, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(on_sortBtnClicked(QAbstractButton*)),
            Qt::UniqueConnection);
}

void CJNCaptionEditPanel::disconnectEditSignals()
{
    // Must mirror connectEditSignals: a control missing here would write its shown value into the
    // caption each time setCaption runs.
    disconnect(m_textEdit, SIGNAL(textChanged()), this, SLOT(onTextEditTextChange()));
    disconnect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)));
    for (CJNColorToolButton* button : {m_textColorButton, m_borderColorButton, m_backgroundColorButton})
        disconnect(button, SIGNAL(signalColorChange(QColor)), this, SLOT(onBtnColorChange(QColor)));
    for (CJNIntSlider* pair : {m_opacity, m_rotate, m_zoom, m_borderWidth, m_borderOpacity, m_bgOpacity, m_bgRadius})
        disconnect(pair, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    for (CJNDoubleSpinBox* box : {m_letterSpacing, m_lineSpacing, m_spinX, m_spinY})
        disconnect(box, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    if (m_alignmentGroup)
        disconnect(m_alignmentGroup, SIGNAL(buttonClicked(QAbstractButton*)), this,
                   SLOT(on_sortBtnClicked(QAbstractButton*)));
}

// Tabs --------------------------------------------------------------------------------------------

void CJNCaptionEditPanel::on_editBtnClicked(QAbstractButton* button)
{
    if (button == m_btnText) {
        m_editStack->setCurrentWidget(m_pageText);
    } else if (button == m_btnArrange) {
        m_editStack->setCurrentWidget(m_pageArrange);
    } else if (button == m_btnBubble) {
        // The list asks for its material when its tab is opened, so a user who does not open the
        // tab does not wait for it.
        m_editStack->setCurrentWidget(m_pageBubble);
        if (m_bubbleList)
            m_bubbleList->loadIfNeeded();
    } else if (button == m_btnWordart) {
        m_editStack->setCurrentWidget(m_pageWordart);
        if (m_wordArtList)
            m_wordArtList->loadIfNeeded();
    } else if (button == m_btnAnimation) {
        m_editStack->setCurrentWidget(m_pageAnimation);
        // The click runs on_animationBtnClicked, so each visit to the page starts at the in slot
        // with its tile and duration renewed.
        m_animation.btnIn->click();
    }
    // Reset leaves the animations alone, and its bar is hidden on their tab.
    m_bottomButtons->setVisible(button != m_btnAnimation);
}

// Gestures ----------------------------------------------------------------------------------------

void CJNCaptionEditPanel::emitSnapshot()
{
    // For edits that are complete at once, such as a button or a colour. During a reset the same
    // handlers run many times over, and the flag keeps them from recording a step each.
    if (!m_resetting)
        emit signalSaveCurrentOperator(kCaptionChange);
}

void CJNCaptionEditPanel::finishGesture(QObject* control, const QString& name)
{
    // The order of the tests counts. remove() is false for a control that changed nothing, so a
    // click without a change records no step, and it clears the mark even when the later tests
    // stop the step, so a gesture cannot be finished twice.
    if (!control || !m_changed.remove(control) || name.isEmpty() || !liveCaption())
        return;
    emit signalSaveCurrentOperator(name);
}

void CJNCaptionEditPanel::onSliderMouseRelease()
{
    if (auto* pair = qobject_cast<CJNIntSlider*>(sender()))
        finishGesture(pair, pair->tagValue(kOperator));
}

void CJNCaptionEditPanel::onSpinboxMouseRelease()
{
    // The sender is the same object that onSpinboxValueChange put into m_changed, which is how the
    // two ends of the gesture find each other.
    finishGesture(sender(), kCaptionChange);
}

bool CJNCaptionEditPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The filter listens and does not swallow: the event still goes to the base class and on to
    // the slider.
    if (watched == m_animation.time && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QWidget* page = m_animation.stack->currentWidget();
        if (page == m_animation.pageIn || page == m_animation.pageOut || page == m_animation.pageLoop)
            finishGesture(m_animation.time, kCaptionChange);
    } else if (watched == m_scrollArea && event->type() == QEvent::Enter) {
        if (m_pageText->height() > m_scrollArea->height())
            m_scrollArea->verticalScrollBar()->show();
    } else if (watched == m_scrollArea && event->type() == QEvent::Leave) {
        m_scrollArea->verticalScrollBar()->hide();
    }
    return QFrame::eventFilter(watched, event);
}

// Text and style ----------------------------------------------------------------------------------

void CJNCaptionEditPanel::onTextEditTextChange()
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // Written to the shown caption and not through targets(): with apply-all the recognised
    // captions share a look but keep their own words. Each change of the text is a step of its
    // own, since there is no gesture to wait for.
    caption->setText(m_textEdit->toPlainText());
    emit signalCaptionChange(caption, op(10));
    emitSnapshot();
}

bool CJNCaptionEditPanel::captionCenter(QPointF* centre) const
{
    QVector<QPointF> corners;
    if (m_caption)
        m_caption->getBoundingVertices(corners);
    // Corners 0 and 2 are taken as opposite ones: (0, 0) and (200, 100) give the centre (100, 50).
    // With fewer than three corners *centre is not written, so a caller must not go on after
    // false.
    if (corners.size() < 3) {
        qDebug() << "caption has no bounding polygon: rotation and zoom skipped";
        return false;
    }
    *centre = (corners[0] + corners[2]) / 2.0;
    return true;
}

void CJNCaptionEditPanel::onSliderValueChange(int value)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // The value is read as hundredths of the unit shown: 4500 is 45, and the whole-number division
    // drops any part below one unit.
    const int v = value / 100;
    QObject* from = sender();
    EDITOPERATION operation = op(0);
    const std::vector<CJNTrackCaption*> all = targets();
    if (from == m_opacity) {
        for (CJNTrackCaption* t : all)
            t->setOpacity(float(v) / 100.0f);
    } else if (from == m_rotate) {
        QPointF centre;
        // Leaving here skips m_changed and the signal, so a turn that could not be made records no
        // step. The centre is the shown caption's: with apply-all the others turn about that point
        // by the same difference and need not end at the same angle.
        if (!captionCenter(&centre))
            return;
        // The exact difference: whole degrees would leave a fraction behind.
        const float angle = float(v) - caption->getRotation();
        for (CJNTrackCaption* t : all)
            t->rotate(angle, centre);
        operation = op(1);
    } else if (from == m_zoom) {
        QPointF centre;
        if (!captionCenter(&centre))
            return;
        const float scaleX = caption->getScaleX();
        // Written as a negated comparison so that a NaN is refused too. A scale of 0 would make
        // the division below infinite.
        if (!(scaleX > 0.0f)) {
            qDebug() << "caption scale is not positive: zoom skipped";
            return;
        }
        // scale() multiplies, so the wanted scale is divided by the present one: 150 % for a
        // caption at 1.2 gives the factor 1.25. The other targets are scaled by the same factor
        // about the same centre.
        const float factor = (float(v) / 100.0f) / scaleX;
        for (CJNTrackCaption* t : all)
            t->scale(factor, centre);
        operation = op(3);
    } else if (from == m_borderWidth) {
        for (CJNTrackCaption* t : all)
            t->setOutlineWidth(float(v));
    } else if (from == m_borderOpacity) {
        // 50 % gives an alpha of 127, the half being cut. The setter takes a whole colour, so with
        // apply-all the other captions also get the shown caption's outline red, green and blue.
        m_outlineColor.setAlpha(int(double(v) / 100.0 * 255.0));
        for (CJNTrackCaption* t : all)
            t->setOutlineColor(fromQColor(m_outlineColor));
    } else if (from == m_bgRadius) {
        for (CJNTrackCaption* t : all)
            t->setBackgroundRadius(float(v));
    } else if (from == m_bgOpacity) {
        // Works like the outline's opacity: the alpha goes into the remembered colour first, so a
        // later choice of colour keeps it.
        m_backgroundColor.setAlpha(int(double(v) / 100.0 * 255.0));
        for (CJNTrackCaption* t : all)
            t->setBackgroundColor(fromQColor(m_backgroundColor));
    } else {
        return;
    }
    // Marks the control as part of a running gesture. The signal below lets the change be followed
    // at each value, while the step waits for finishGesture.
    m_changed.insert(from);
    emit signalCaptionChange(caption, operation);
}

void CJNCaptionEditPanel::onSpinboxValueChange(double value)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    QObject* from = sender();
    EDITOPERATION operation = op(13);
    const std::vector<CJNTrackCaption*> all = targets();
    if (from == m_spinX) {
        // translate() moves by a distance, so each target gets its own: to reach 100 a caption at
        // 40.6 moves by 59, the fraction being cut. Unlike a turn or a zoom, this brings the
        // targets to nearly the same x.
        for (CJNTrackCaption* t : all)
            t->translate(QPointF(std::trunc(value - t->getTranslation().x()), 0.0));
        operation = op(2);
    } else if (from == m_spinY) {
        // The same for y. The other coordinate of the offset is 0, so changing one box leaves the
        // other axis alone.
        for (CJNTrackCaption* t : all)
            t->translate(QPointF(0.0, std::trunc(value - t->getTranslation().y())));
        operation = op(2);
    } else if (from == m_letterSpacing) {
        for (CJNTrackCaption* t : all)
            t->setLetterSpacing(float(value));
    } else if (from == m_lineSpacing) {
        for (CJNTrackCaption* t : all)
            t->setLineSpacing(float(value));
    } else {
        return;
    }
    m_changed.insert(from);
    emit signalCaptionChange(caption, operation);
}

void CJNCaptionEditPanel::onColorBtnInit()
{
    // The pressed signal comes before clicked, so the palette is built by the time the click is
    // handled.
    if (auto* button = qobject_cast<CJNColorToolButton*>(sender()))
        button->buildPalettePopup();
}

void CJNCaptionEditPanel::onBtnColorChange(QColor color)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    QObject* from = sender();
    // One body serves the three colours: the sender picks the remembered colour and the matching
    // setter and getter. A new colour button needs a branch here and a place in the connect and
    // disconnect lists.
    QColor* remembered = nullptr;
    void (CJNTrackCaption::*set)(const SNvColor&) = nullptr;
    SNvColor (CJNTrackCaption::*get)() const = nullptr;
    if (from == m_textColorButton) {
        remembered = &m_textColor;
        set = &CJNTrackCaption::setTextColor;
        get = &CJNTrackCaption::getTextColor;
    } else if (from == m_borderColorButton) {
        remembered = &m_outlineColor;
        set = &CJNTrackCaption::setOutlineColor;
        get = &CJNTrackCaption::getOutlineColor;
    } else if (from == m_backgroundColorButton) {
        remembered = &m_backgroundColor;
        set = &CJNTrackCaption::setBackgroundColor;
        get = &CJNTrackCaption::getBackgroundColor;
    } else {
        return;
    }
    // The alpha of the chosen colour is replaced by the remembered one, because opacity belongs to
    // the sliders: picking red for a half-transparent outline leaves it half transparent. The
    // colour is then read back, so the member holds what the caption kept.
    SNvColor value = fromQColor(color);
    value.a = float(remembered->alphaF());
    (caption->*set)(value);
    *remembered = toQColor((caption->*get)());
    emit signalCaptionChange(caption, op(12));
    if (isApplyAllActive()) {
        // Unlike the sliders, this reports every recognised caption separately. If the shown one
        // is in the list it is set and reported a second time with the same value.
        for (const QPointer<CJNTrackCaption>& voice : m_voiceCaptions) {
            if (!voice)
                continue;
            (voice.data()->*set)(value);
            *remembered = toQColor((voice.data()->*get)());
            emit signalCaptionChange(voice.data(), op(12));
        }
    }
    emitSnapshot();
}

void CJNCaptionEditPanel::on_btnBold_clicked(bool checked)
{
    if (!m_caption)
        return;
    // Every target gets the button's new state rather than the opposite of its own, so captions
    // that differed before end alike. Underline and italic work the same way.
    for (CJNTrackCaption* t : targets())
        t->setBold(checked);
    emit signalCaptionChange(m_caption.data(), op(0));
    emitSnapshot();
}

void CJNCaptionEditPanel::on_btnUnderline_clicked(bool checked)
{
    if (!m_caption)
        return;
    for (CJNTrackCaption* t : targets())
        t->setUnderline(checked);
    emit signalCaptionChange(m_caption.data(), op(0));
    emitSnapshot();
}

void CJNCaptionEditPanel::on_btnItalic_clicked(bool checked)
{
    if (!m_caption)
        return;
    for (CJNTrackCaption* t : targets())
        t->setItalic(checked);
    emit signalCaptionChange(m_caption.data(), op(0));
    emitSnapshot();
}

void CJNCaptionEditPanel::on_checkBox_Border_stateChanged(int state)
{
    // The contents are hidden while the rows come or go, so the new layout is shown in one go when
    // they return.
    m_scrollContents->hide();
    m_borderWidget->setVisible(state == Qt::Checked);
    m_borderColorButton->setVisible(state == Qt::Checked);
    m_scrollContents->show();
    CJNTrackCaption* caption = liveCaption();
    // Without a caption there is nothing to change and no step to record.
    if (!caption)
        return;
    // Only the flag is written. Width and colour are left to their own controls.
    for (CJNTrackCaption* t : targets())
        t->setDrawOutline(state == Qt::Checked);
    emit signalCaptionChange(caption, op(0));
    emitSnapshot();
}

void CJNCaptionEditPanel::on_checkBox_Backgound_stateChanged(int state)
{
    m_scrollContents->hide();
    m_backgroundWidget->setVisible(state == Qt::Checked);
    m_backgroundColorButton->setVisible(state == Qt::Checked);
    m_scrollContents->show();
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // The background is switched through its alpha, with no flag of its own. Off writes the
    // caption's present colour with alpha 0; on writes the remembered colour. Switching off leaves
    // m_backgroundColor alone, so ticking the box again brings the old opacity back.
    SNvColor colour = fromQColor(m_backgroundColor);
    if (state != Qt::Checked) {
        colour = caption->getBackgroundColor();
        colour.a = 0.0f;
    }
    for (CJNTrackCaption* t : targets())
        t->setBackgroundColor(colour);
    emit signalCaptionChange(caption, op(0));
    emitSnapshot();
}

void CJNCaptionEditPanel::on_checkBox_apply_all_stateChanged(int state)
{
    const bool on = state == Qt::Checked;
    // Copies just the flag, so that setCaption ticks the box alike for whichever recognised
    // caption is shown next. No look is changed until the next edit goes through targets().
    for (const QPointer<CJNTrackCaption>& voice : m_voiceCaptions) {
        if (voice)
            voice->related = on;
    }
}

void CJNCaptionEditPanel::on_sortBtnClicked(QAbstractButton* button)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    int index = -1;
    for (int i = 0; i < 6; ++i) {
        if (m_sortButtons[i] == button)
            index = i;
    }
    if (index < 0)
        return;
    // Index 4, the vertical centre, gives a vertical layout with alignment 1; index 2, align
    // right, gives a horizontal one with alignment 2. Both are written each time, so a click on
    // the other row also changes the layout.
    const bool vertical = index >= 3;
    const int alignment = index % 3;
    for (CJNTrackCaption* t : targets()) {
        t->setVerticalLayout(vertical);
        t->setTextAlignment(alignment);
    }
    emit signalCaptionChange(caption, op(9));
    emitSnapshot();
}

// Reset -------------------------------------------------------------------------------------------

void CJNCaptionEditPanel::on_btn_captionEditReset_clicked()
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // The edit signals stay connected: the calls below move the controls, and the usual handlers
    // carry the values into the caption. The flag makes emitSnapshot silent meanwhile, so the
    // whole reset ends as a single step.
    m_resetting = true;
    m_textColorButton->on_colorSelected(QColor(255, 255, 255, 255));
    if (m_fontBox->count() > 0)
        m_fontBox->setCurrentIndex(0);
    m_opacity->setValue(100);
    m_spinX->setValue(0);
    m_spinY->setValue(0);
    m_rotate->setValue(0);
    m_zoom->setValue(100);
    m_borderBox->setChecked(false);
    m_backgroundBox->setChecked(true);
    // The opacity has to be set before the colour: onBtnColorChange ignores the alpha of the
    // colour it is given and takes the remembered one. The background below keeps the same order.
    m_borderOpacity->setValue(0);
    m_borderWidth->setValue(5);
    m_borderColorButton->on_colorSelected(QColor(255, 255, 255, 0));
    m_bgOpacity->setValue(0);
    m_bgRadius->setRange(0, 40);
    m_bgRadius->setValue(double(m_backgroundRadius));
    m_backgroundColorButton->on_colorSelected(QColor(0, 0, 0, 0));
    // A click and not setChecked(), because the alignment is written by the handler of
    // buttonClicked.
    m_sortButtons[0]->click();
    m_letterSpacing->setValue(0);
    m_lineSpacing->setValue(0);
    // The caption is read again, since the signals sent by the calls above have run other code
    // that may have unbound it.
    if (CJNTrackCaption* bound = m_caption.data()) {
        if (bound->applyCaptionRenderer(QString()))
            markTile(m_wordArtList, QString());
        // An empty id takes the bubble away. The result is kept so that the mark moves to the
        // empty tile only if the shown caption really lost its bubble.
        const bool cleared = bound->applyCaptionContext(QString());
        // The other recognised captions lose their bubbles only when the reset applies to all.
        if (isApplyAllActive()) {
            for (const QPointer<CJNTrackCaption>& voice : m_voiceCaptions) {
                if (voice && voice.data() != bound)
                    voice->applyCaptionContext(QString());
            }
        }
        if (cleared)
            markTile(m_bubbleList, QString());
    }
    // The reset's value changes are this one step, not gestures of their own.
    m_changed.clear();
    m_resetting = false;
    // Sent directly, since emitSnapshot would record it under the name of an ordinary change.
    emit signalSaveCurrentOperator(kCaptionResetChange);
}

// Canvas ------------------------------------------------------------------------------------------

void CJNCaptionEditPanel::setRotationFromCanvas(float degrees)
{
    CJNTrackCaption* caption = liveCaption();
    QPointF centre;
    if (!caption || !captionCenter(&centre))
        return;
    // The canvas gives an absolute angle and rotate() takes a difference: 90 asked of a caption at
    // 75.5 turns it by 14.5.
    const float angle = degrees - caption->getRotation();
    for (CJNTrackCaption* t : targets())
        t->rotate(angle, centre);
    // The slider follows with its handler off. It holds whole degrees, so a connected handler
    // would turn the caption again to the cut value. No step is recorded here and no change is
    // signalled.
    disconnect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    m_rotate->setValue(double(degrees));
    connect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
}

void CJNCaptionEditPanel::setTranslationFromCanvas(const CNvPointF& offset)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // offset is a distance and not a position, so with apply-all the captions keep their places
    // relative to each other.
    for (CJNTrackCaption* t : targets())
        t->translate(offset);
    // Both boxes are silenced while they take the position reached, or their handler would move
    // the captions a second time.
    disconnect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    disconnect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    const QPointF translation = caption->getTranslation();
    m_spinX->setValue(translation.x());
    m_spinY->setValue(translation.y());
    connect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
    connect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
}

void CJNCaptionEditPanel::setScaleFromCanvas(float scaleX, float scaleY)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    const float current = caption->getScaleX();
    // Changes below 0.01 are skipped: at 1.00 a call with 1.006 does nothing. As the scale given
    // is absolute, such small steps are not lost; the difference grows until a later call passes
    // the limit.
    if (std::fabs(scaleX - current) < 0.01f)
        return;
    QPointF centre;
    if (!captionCenter(&centre))
        return;
    if (!(current > 0.0f)) {
        qDebug() << "caption scale is not positive: canvas zoom skipped";
        return;
    }
    // The division turns the absolute scale into the factor scale() wants: 1.5 asked at 1.2 is
    // 1.25.
    for (CJNTrackCaption* t : targets())
        t->scale(scaleX / current, centre);
    disconnect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    // One slider stands for two scales and shows the larger: 1.2 and 1.5 give 150.
    m_zoom->setValue(std::round(double(std::max(scaleX, scaleY)) * 100.0));
    connect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
}

// Word art and bubbles ----------------------------------------------------------------------------

void CJNCaptionEditPanel::onApplyCaption(SJNAssetItemInfo item)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // The item does not tell which list it came from, so the sender decides. This works only while
    // the slot is called directly by a list's signal.
    if (sender() == m_wordArtList)
        applyWordArt(caption, item);
    else if (sender() == m_bubbleList)
        applyBubble(caption, item);
}

void CJNCaptionEditPanel::applyWordArt(CJNTrackCaption* caption, const SJNAssetItemInfo& item)
{
    // Four cases: a style held in the item, the plain item that clears word art, a caption style
    // package, and otherwise a renderer package. The last goes to the shown caption, the other
    // three to all targets. A case that changes nothing returns before the two signals at the end.
    const int kind = int(item.type);
    if (kind == kCaptionMaterialItem && item.filePath.isEmpty()) {
        for (CJNTrackCaption* t : targets())
            t->applyStyleInfo(item.captionStyle);
    } else if (kind == kPlainItem) {
        // The shown caption decides: without word art on it there is nothing to clear and no step
        // to record.
        if (caption->getRendererId().isEmpty())
            return;
        for (CJNTrackCaption* t : targets())
            t->applyCaptionRenderer(QString());
    } else if (JNIsCaptionStylePackage(item.filePath)) {
        // A caption style package is a whole look, as a plain style is: every target takes it. A
        // caption dressed with a bubble or an animation keeps them and refuses the style; the shown
        // one says so rather than leave its tile marked over a look it does not have.
        const bool shownRefuses = caption->isModular() &&
                                  (!caption->getContextId().isEmpty() || !caption->getAnimationId().isEmpty() ||
                                   !caption->getInAnimationId().isEmpty() || !caption->getOutAnimationId().isEmpty());
        if (shownRefuses) {
            (new CJNReminderWidget(tr("Remove the caption's bubble and animations to give it a caption style"), this))
                ->popup();
            // The mark goes back to the look the caption still has. The method then goes on,
            // because with apply-all other targets may take the style.
            markTile(m_wordArtList, wordArtTileId(caption));
        }
        const QString id = CJNEngineManager::getInstance()->installAssetPackage(
            item.filePath, JNCaptionMaterialPackageType(item.filePath));
        CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
        // One success is enough for a step: if one of three targets refuses the style, the other
        // two are changed and recorded. An empty id, from an install that failed, makes the loop
        // pass over every target.
        bool changed = false;
        for (CJNTrackCaption* t : targets()) {
            if (id.isEmpty() || !t->applyStylePackage(id))
                continue;
            // A modular caption became a styled one: its carrier says so before the step is recorded.
            JNCarryAsStyledCaption(timeline, t);
            changed = true;
        }
        if (!changed) {
            qDebug().noquote() << "applyCaptionStyle failed srcPath: " + item.filePath;
            return;
        }
        // The shown caption may just have turned from a modular into a styled one, so its pages
        // have to swap their lists for the notes.
        offerWhatTheCaptionTakes(caption);
    } else {
        const QString id = CJNEngineManager::getInstance()->installAssetPackage(item.filePath, kRendererPackage);
        // An empty id would remove the renderer the caption has: a failed install keeps it.
        if (id.isEmpty() || !caption->applyCaptionRenderer(id)) {
            qDebug().noquote() << "applyCaptionRenderer failed srcPath: " + item.filePath;
            return;
        }
    }
    emit signalSaveCurrentOperator(kCaptionChange);
    emit signalCaptionChange(caption, op(7));
}

void CJNCaptionEditPanel::applyBubble(CJNTrackCaption* caption, const SJNAssetItemInfo& item)
{
    // Captions that are not modular take no bubble. Their page shows a note in place of the list,
    // and this test covers any call that comes all the same.
    if (!caption->isModular())
        return;
    const int kind = int(item.type);
    // A bubble can be cleared on two ways: a plain item whose file is a context package keeps the
    // id empty here, and a plain item with any other file goes to the second branch.
    if (mediaTypeOfFile(item.filePath) == kContextPackageFile) {
        QString id;
        if (kind != kPlainItem) {
            id = CJNEngineManager::getInstance()->installAssetPackage(item.filePath, kContextPackage);
            // Going on with an empty id would take away the bubble the captions have, so a failed
            // install ends here.
            if (id.isEmpty()) {
                qDebug().noquote() << "applyCaptionContext failed srcPath: " + item.filePath;
                return;
            }
        }
        bool changed = false;
        for (CJNTrackCaption* t : targets()) {
            if (!t->applyCaptionContext(id)) {
                qDebug().noquote() << "applyCaptionContext failed srcPath: " + item.filePath;
                break;
            }
            changed = true;
        }
        // The captions changed before a failure are one step too.
        if (!changed)
            return;
    } else if (kind == kPlainItem) {
        // As with word art, the shown caption decides whether there is anything to clear.
        if (caption->getContextId().isEmpty())
            return;
        for (CJNTrackCaption* t : targets())
            t->applyCaptionContext(QString());
    } else {
        qDebug().noquote() << "not a bubble package: " + item.filePath;
        return;
    }
    emit signalSaveCurrentOperator(kCaptionChange);
    emit signalCaptionChange(caption, op(7));
}

// Animations --------------------------------------------------------------------------------------

void CJNCaptionEditPanel::onApplyCaptionAnimation(SJNAssetItemInfo item)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption || !caption->isModular())
        return;
    int32_t packageType = 0;
    SJNAnimationSlots::Slot slot = m_animation.slotOfList(sender());
    const char* failure = nullptr;
    // Settles the package type and the log text by the list that was clicked. A sender that is
    // none of the three lists ends here with nothing changed. Animations go to the shown caption
    // alone, even with apply-all.
    switch (slot) {
    case SJNAnimationSlots::In:
        packageType = kInAnimationPackage;
        failure = "applyCaptionInAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::Out:
        packageType = kOutAnimationPackage;
        failure = "applyCaptionOutAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::Loop:
        packageType = kLoopAnimationPackage;
        failure = "applyCaptionAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::None:
        return;
    }
    const bool clearing = int(item.type) == kPlainItem;
    QString id;
    if (!clearing) {
        id = CJNEngineManager::getInstance()->installAssetPackage(item.filePath, packageType);
        // An empty id would clear the slot: a failed install keeps what the caption has.
        if (id.isEmpty()) {
            qDebug().noquote() << QString::fromLatin1(failure) + item.filePath;
            return;
        }
    }
    bool applied = false;
    if (slot == SJNAnimationSlots::In)
        applied = caption->applyCaptionInAnimation(id);
    else if (slot == SJNAnimationSlots::Out)
        applied = caption->applyCaptionOutAnimation(id);
    else
        applied = caption->applyCaptionAnimation(id);
    if (!applied) {
        qDebug().noquote() << QString::fromLatin1(failure) + item.filePath;
        return;
    }
    // A loop excludes the other two: choosing one empties the in and out slots, while choosing in
    // or out empties just the loop, so in and out can stand together. This comes after the success
    // test, so a refused animation costs the caption nothing it had.
    if (slot == SJNAnimationSlots::Loop) {
        caption->applyCaptionOutAnimation(QString());
        caption->applyCaptionInAnimation(QString());
    } else {
        caption->applyCaptionAnimation(QString());
    }
    if (clearing) {
        m_animation.timeBar->hide();
        // The signal below then carries None, which tells a cleared slot apart from one that has a
        // new animation.
        slot = SJNAnimationSlots::None;
    } else {
        m_animation.timeBar->show();
    }
    emit signalCaptionAnimatioChange(caption, ANIMATIONTYPE(slot));
    emit signalSaveCurrentOperator(kCaptionChange);
}

void CJNCaptionEditPanel::on_animationBtnClicked(QAbstractButton* button)
{
    const SJNAnimationSlots::Slot slot = m_animation.slotOfButton(button);
    m_animation.showSlot(slot);
    // Without a caption the in slot still offers its duration bar.
    if (slot == SJNAnimationSlots::In)
        m_animation.timeBar->show();
    // With a caption bound this has the last word on the bar and hides it again when the slot
    // holds no animation.
    updateAnimationControls();
}

void CJNCaptionEditPanel::updateAnimationControls()
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    int32_t duration = 0;
    QString id;
    // The loop slot is the default case. Its time is the period of one round, while the other two
    // have a duration; the one slider shows whichever belongs to the open slot.
    switch (m_animation.shownSlot()) {
    case SJNAnimationSlots::In:
        duration = caption->getInAnimationDuration();
        id = caption->getInAnimationId();
        break;
    case SJNAnimationSlots::Out:
        duration = caption->getOutAnimationDuration();
        id = caption->getOutAnimationId();
        break;
    default:
        duration = caption->getAnimationPeriod();
        id = caption->getAnimationId();
        break;
    }
    m_animation.showValues(id, duration);
    // A slot without an animation has no time to set, so the bar goes with the id.
    m_animation.timeBar->setVisible(!id.isEmpty());
}

void CJNCaptionEditPanel::onSliderAnimationTime(double seconds)
{
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // Seconds become whole milliseconds by cutting: 1.2345 gives 1234.
    const auto ms = int32_t(std::trunc(seconds * 1000.0));
    const SJNAnimationSlots::Slot slot = m_animation.shownSlot();
    if (slot == SJNAnimationSlots::In)
        caption->setInAnimationDuration(ms);
    else if (slot == SJNAnimationSlots::Out)
        caption->setOutAnimationDuration(ms);
    else
        caption->setAnimationPeriod(ms);
    // The signal below follows the slider at each value; the step is recorded once, when the
    // release finishes the gesture.
    m_changed.insert(m_animation.time);
    emit signalCaptionAnimatioChange(caption, ANIMATIONTYPE(slot));
}

// Fonts -------------------------------------------------------------------------------------------

namespace {
// The name the font catalogue's answer comes back under.
const char kFontCatalogueTask[] = "captionFontCatalogue";
} // namespace

void CJNCaptionEditPanel::fetchFontMaterials()
{
    SJNEffectRequest request;
    request.type = 3;
    request.category = 2;
    request.kind = 6;
    request.pageIndex = 0;
    request.pageSize = 0;
    // The shared manager answers all requests through one signal, and this name is how
    // slotFontCatalogueFinish knows its own answer.
    request.taskName = QString::fromLatin1(kFontCatalogueTask);
    // Asked in the background: the box is usable at once with the local fonts, and a service that
    // never answers holds nothing (showing a caption waited for the whole request time-out).
    CJNHttpGetEffectManager* client = CJNHttpGetEffectManager::instance();
    // Connected before the request goes out, so no answer can come before the slot is there. The
    // connection is unique, so asking again does not make the slot run twice.
    connect(client, &CJNHttpGetEffectManager::signalGetEffectListFinish, this,
            &CJNCaptionEditPanel::slotFontCatalogueFinish, Qt::UniqueConnection);
    client->getEffectListInBackground(request);
}

void CJNCaptionEditPanel::slotFontCatalogueFinish(QList<SJNEffectInfo> records, int total, QString name, bool ok)
{
    Q_UNUSED(total)
    if (name != QLatin1String(kFontCatalogueTask))
        return;
    CJNHttpGetEffectManager* client = CJNHttpGetEffectManager::instance();
    // A failed request costs nothing: the box keeps the local fonts it was filled with.
    if (!ok) {
        qDebug().noquote() << "font catalogue unavailable:" << client->getLastError();
        return;
    }
    const QString folder = client->effectCacheDirectory();
    bool added = false;
    for (const SJNEffectInfo& record : records) {
        // The path in the record later names the file a download fills and a caption loads, so it
        // is taken only if it lies directly in the cache folder. onComBoxFontChange and
        // slotLoadCaptionBagFinish hold to the same rule.
        if (!isFileDirectlyInFolder(record.bagPath, folder)) {
            qDebug().noquote() << "font refused, its file lies outside the font download folder:" << record.bagPath;
            continue;
        }
        // insert() replaces an entry of the same name, so a catalogue font takes the place of a
        // local one called alike. m_fontMaterials goes by path instead, because the path is what
        // the box's entries carry. The file itself need not be there yet.
        captionFontMap().insert(record.displayName, record.bagPath);
        m_fontMaterials[record.bagPath] = record;
        added = true;
    }
    // The box is rebuilt once for the whole answer, not for each record.
    if (added)
        refillFontBox();
}

void CJNCaptionEditPanel::refillFontBox()
{
    // The choice is kept by name, since indexes shift when new names come in between.
    const QString chosen = m_fontBox->currentIndex() >= 0 ? m_fontBox->currentText() : QString();
    // Emptying and refilling the box changes its current text. Unblocked, that would reach
    // onComBoxFontChange and give the caption a font nobody chose.
    const QSignalBlocker quiet(m_fontBox);
    m_fontBox->clear();
    const QMap<QString, QString>& fonts = captionFontMap();
    for (const QString& name : captionFontNames())
        m_fontBox->addItem(name, fonts.value(name));
    int shown = chosen.isEmpty() ? -1 : m_fontBox->findText(chosen);
    // The caption shown may use one of the fonts that just arrived.
    if (shown < 0) {
        if (CJNTrackCaption* caption = liveCaption()) {
            const QString fontPath = caption->getFontFilePath();
            for (auto it = fonts.cbegin(); it != fonts.cend(); ++it)
                if (it.value() == fontPath) {
                    shown = m_fontBox->findText(it.key());
                    break;
                }
        }
    }
    m_fontBox->setCurrentIndex(shown);
}

void CJNCaptionEditPanel::fillFontComboBox()
{
    // The list starts from the font list beside the program, whose first entry is always "System"
    // (the caption's default font), and the fonts installed on the system: without the service
    // these are what a user can choose.
    if (captionFontMap().isEmpty()) {
        loadFontInfoFile(fontInfoFilePath());
        addInstalledFonts();
    }
    // Does not wait: the box is filled below with what is known now, and refillFontBox adds the
    // catalogue's fonts when the answer comes.
    fetchFontMaterials();
    disconnect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)));
    m_fontBox->clear();
    // Each entry shows a name and carries the font's path as its data, which onComBoxFontChange
    // reads back.
    const QMap<QString, QString>& fonts = captionFontMap();
    for (const QString& name : captionFontNames())
        m_fontBox->addItem(name, fonts.value(name));
    connect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)),
            Qt::UniqueConnection);
}

void CJNCaptionEditPanel::applyFont(const QString& path, const std::vector<QPointer<CJNTrackCaption>>& captions)
{
    bool any = false;
    for (const QPointer<CJNTrackCaption>& caption : captions) {
        // After a download the captions may be gone, and their pointers are null by then.
        if (!caption)
            continue;
        caption->setFontByFilePath(path);
        emit signalCaptionChange(caption.data(), op(11));
        any = true;
    }
    // One step for all the captions together, and none when not a single one was left to change.
    if (any)
        emitSnapshot();
}

void CJNCaptionEditPanel::onComBoxFontChange(QString text)
{
    Q_UNUSED(text)
    CJNTrackCaption* caption = liveCaption();
    if (!caption)
        return;
    // The path comes from the current entry and not from the text. A box without a current entry
    // gives an empty path, which would set the default font; that is why the box is filled with
    // this slot held off.
    const QString path = m_fontBox->currentData().toString();
    // Held as QPointers because the list may have to outlast this call: a downloaded font goes to
    // the captions chosen now, not to those shown when it arrives.
    std::vector<QPointer<CJNTrackCaption>> chosen;
    for (CJNTrackCaption* t : targets())
        chosen.emplace_back(t);
    // An empty path is the default font; it needs no file.
    if (path.isEmpty() || QFile::exists(path)) {
        applyFont(path, chosen);
        return;
    }
    // A missing file can be fetched only if the catalogue gave a record for it; a local font that
    // has since gone has none.
    if (!m_fontMaterials.contains(path)) {
        qDebug().noquote() << "font file missing and not downloadable:" << path;
        return;
    }
    CJNHttpGetEffectManager* client = CJNHttpGetEffectManager::instance();
    if (!isFileDirectlyInFolder(path, client->effectCacheDirectory())) {
        qDebug().noquote() << "font download refused, its target lies outside the font download folder:" << path;
        return;
    }
    SJNEffectInfo record = m_fontMaterials.value(path);
    // The download's completion names the path.
    record.id = record.bagPath;
    // One choice can wait at a time. Choosing another font that must be downloaded replaces this
    // one, and the first download then ends without being applied.
    m_pendingFontPath = path;
    m_pendingFontCaptions = chosen;
    client->loadAssetBag(record);
}

void CJNCaptionEditPanel::slotLoadCaptionBagFinish(QString id, bool ok)
{
    // Lets through only a finished download of a catalogue font that is also the one waited for.
    // After a failure the pending choice stays, so a later successful load of the same path still
    // applies it.
    if (!ok || id.isEmpty() || !m_fontMaterials.contains(id) || id != m_pendingFontPath)
        return;
    // Copied and cleared before the font is applied, because applyFont sends signals, and code run
    // by them could start a new choice that must not be wiped afterwards.
    const QString path = m_pendingFontPath;
    const std::vector<QPointer<CJNTrackCaption>> captions = m_pendingFontCaptions;
    m_pendingFontPath.clear();
    m_pendingFontCaptions.clear();
    if (!isFileDirectlyInFolder(path, CJNHttpGetEffectManager::instance()->effectCacheDirectory())) {
        qDebug().noquote() << "downloaded font refused, it lies outside the font download folder:" << path;
        return;
    }
    applyFont(path, captions);
}
