/*
 * Drives a two-page form that edits one sticker and reports its edits to the host. The constructor
 * lays out the widgets, and the first setSticker call adds the tabs, lists, ranges and value
 * handlers. From then on data runs two ways: the refresh methods copy the sticker's state into the
 * controls, and the slots write a control's value to the sticker and then emit a change signal.
 * Sliders and spin boxes also mark themselves in m_changed, which finishGesture consumes when the
 * gesture ends. Loading a sticker and canvas edits move the controls with their value handlers
 * detached, so they don't come back as user edits.
 */
#include "app/panels/jn_sticker_edit_panel.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_track_sticker.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QButtonGroup>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The key under which a slider pair stores the name of its undo snapshot. initOperatorTags writes
// it, and the release handlers read it back; a pair with no such tag would give an empty name,
// which finishGesture rejects.
const QString kOperator = QStringLiteral("operator");
const QString kStickerChange = QStringLiteral("sticker change");
// The effect type the animation signal carries: a sticker animation.
constexpr int kStickerAnimationEffect = 5;

// Package types of the animation kinds.
constexpr int32_t kLoopAnimationPackage = 16;
// These types follow a different order from the list kinds in initAnimationLists, where in is 1,
// out is 2 and loop is 3. Neither number can be derived from the other by an offset, so
// onApplyCaption maps them case by case.
constexpr int32_t kInAnimationPackage = 17;
constexpr int32_t kOutAnimationPackage = 18;

} // namespace

CJNStickerEditPanel::CJNStickerEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNStickerEditPanel"));
    buildForm();
}

CJNStickerEditPanel::~CJNStickerEditPanel() = default;

// Only creates and places widgets. Ranges, suffixes, tabs and animation lists wait for the first
// setSticker call. The two pages are created without a parent because adding them to m_stack makes
// the stack their owner.
void CJNStickerEditPanel::buildForm()
{
    resize(273, 300);
    setWindowTitle(QStringLiteral("Frame"));
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(2);
    outer->addLayout(column);
    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("widgetTitleSticker"));
    m_titleBar->setFixedHeight(40);
    m_titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(m_titleBar);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget_container"));
    column->addWidget(container);
    auto* containerRow = new QHBoxLayout(container);
    containerRow->setObjectName(QStringLiteral("horizontalLayout"));
    containerRow->setSpacing(10);
    const QMargins defaults = containerRow->contentsMargins();
    containerRow->setContentsMargins(0, defaults.top(), 0, 0);
    m_stack = new QStackedWidget(container);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    containerRow->addWidget(m_stack);

    // Edit page.
    m_editPage = new QWidget();
    m_editPage->setObjectName(QStringLiteral("pageSticker_Edit"));
    auto* edit = new QVBoxLayout(m_editPage);
    edit->setObjectName(QStringLiteral("verticalLayout_2"));
    edit->setSpacing(12);
    const QMargins editDefaults = edit->contentsMargins();
    edit->setContentsMargins(15, editDefaults.top(), 15, editDefaults.bottom());
    auto* posRow = new QHBoxLayout();
    posRow->setObjectName(QStringLiteral("horizontalLayout_7"));
    auto* posLabel = new QLabel(tr("Position"), m_editPage);
    posLabel->setObjectName(QStringLiteral("label_20"));
    posRow->addWidget(posLabel);
    // Builds one labelled coordinate box, puts it in the given row and returns the box so the
    // caller can keep the pointer. X and Y share it, so both boxes behave alike.
    const auto axis = [this](const char* labelName, const QString& text, const char* boxName,
                             const char* layoutName, QHBoxLayout* row) {
        auto* layout = new QHBoxLayout();
        layout->setObjectName(QLatin1String(layoutName));
        auto* label = new QLabel(text, m_editPage);
        label->setObjectName(QLatin1String(labelName));
        label->setMaximumWidth(20);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* box = new CJNDoubleSpinBox(m_editPage);
        box->setObjectName(QLatin1String(boxName));
        // A typed value is taken when editing finishes, not at each keystroke.
        box->setKeyboardTracking(false);
        layout->addWidget(label);
        layout->addWidget(box);
        row->addLayout(layout);
        return box;
    };
    m_spinX = axis("label_21", tr("X:"), "spinbox_StickerX", "horizontalLayout_4", posRow);
    m_spinY = axis("label_22", tr("Y:"), "spinbox_StickerY", "horizontalLayout_5", posRow);
    posRow->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    edit->addLayout(posRow);

    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setVerticalSpacing(15);
    auto* rotateLabel = new QLabel(tr("Rotation"), m_editPage);
    rotateLabel->setObjectName(QStringLiteral("label_23"));
    m_rotate = new CJNIntSlider(m_editPage);
    m_rotate->setObjectName(QStringLiteral("slider_StickerRotate"));
    auto* zoomLabel = new QLabel(tr("Scale"), m_editPage);
    zoomLabel->setObjectName(QStringLiteral("label_24"));
    m_zoom = new CJNIntSlider(m_editPage);
    m_zoom->setObjectName(QStringLiteral("slider_StickerZoom"));
    for (CJNIntSlider* pair : {m_rotate, m_zoom}) {
        pair->setFrameShape(QFrame::StyledPanel);
        pair->setFrameShadow(QFrame::Raised);
    }
    grid->addWidget(rotateLabel, 0, 0);
    grid->addWidget(m_rotate, 0, 1);
    grid->addWidget(zoomLabel, 1, 0);
    grid->addWidget(m_zoom, 1, 1);
    edit->addLayout(grid);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_mirror = new QPushButton(m_editPage);
    m_mirror->setObjectName(QStringLiteral("btn_stickerreverse"));
    m_mirror->setFixedSize(20, 20);
    m_voice = new QRadioButton(m_editPage);
    m_voice->setObjectName(QStringLiteral("btn_stickervoice"));
    m_voice->setFixedSize(20, 20);
    // Not exclusive with anything: a lone radio button toggled freely.
    m_voice->setAutoExclusive(false);
    buttons->addWidget(m_mirror);
    buttons->addWidget(m_voice);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    edit->addLayout(buttons);
    edit->addSpacerItem(new QSpacerItem(20, 86, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_stack->addWidget(m_editPage);

    // Animation page.
    m_animationPage = new QWidget();
    m_animationPage->setObjectName(QStringLiteral("pageSticker_Animation"));
    auto* animation = new QVBoxLayout(m_animationPage);
    animation->setObjectName(QStringLiteral("verticalLayout_6"));
    animation->setContentsMargins(0, 0, 0, 0);
    // Has to run before the lines below, which place and adjust the row, stack and duration
    // controls held in m_animation.
    m_animation.build(m_animationPage, tr("In"), tr("Out"), tr("Loop"), "label_4", tr("Duration"));
    animation->addLayout(m_animation.kindRow);
    animation->addWidget(m_animation.stack);
    m_animation.timeRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    const QMargins timeDefaults = m_animation.timeRow->contentsMargins();
    m_animation.timeRow->setContentsMargins(15, timeDefaults.top(), 15, timeDefaults.bottom());
    m_animation.time->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_animation.time->setFrameShape(QFrame::StyledPanel);
    m_animation.time->setFrameShadow(QFrame::Raised);
    animation->addWidget(m_animation.timeBar);
    m_stack->addWidget(m_animationPage);

    m_stack->setCurrentIndex(0);
    m_animation.stack->setCurrentIndex(0);
    // Both buttons are wired to clicked, which Qt emits for a user's click or click() but not for
    // setChecked(). That lets refreshEditPage set their state without writing to the sticker, so
    // they need no part in disconnectEditValues.
    connect(m_mirror, &QPushButton::clicked, this, &CJNStickerEditPanel::on_btn_stickerreverse_clicked);
    connect(m_voice, &QRadioButton::clicked, this, &CJNStickerEditPanel::on_btn_stickervoice_clicked);
}

CJNTrackSticker* CJNStickerEditPanel::sticker() const
{
    return m_sticker.data();
}

// The guard used by the handlers, refreshes and canvas calls. Unlike sticker(), it also returns
// null until the form is built, so signals fired by the first-time setup in setSticker find no
// sticker and write nothing, even though m_sticker is already set.
CJNTrackSticker* CJNStickerEditPanel::liveSticker() const
{
    return m_built ? m_sticker.data() : nullptr;
}

// Switches the panel to another sticker, or to none with null. The first call also finishes the
// form, even for a null sticker. With null the controls keep the values they last showed, and the
// handlers return early because liveSticker() gives null.
void CJNStickerEditPanel::setSticker(CJNTrackSticker* sticker)
{
    m_sticker = sticker;
    // A gesture begun on the previous sticker ends with it.
    m_changed.clear();
    // This setup may run only once: a second pass would add another set of tabs and lists and
    // connect the lambdas in initOperatorTags again. Until it has run, the tab button pointers are
    // null.
    if (!m_built) {
        initOperatorTags();
        initTitleTabs();
        initAnimationLists();
        QButtonGroup* group = m_animation.makeKindGroup(this);
        connect(group, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(on_animationBtnClicked(QAbstractButton*)));
        // Clicked after the group is connected, so that on_animationBtnClicked brings up the In
        // slot. The refresh it triggers does nothing yet, because m_built is still false.
        m_animation.btnIn->click();
        m_rotate->setValue(0);
        m_rotate->setRange(0, 360);
        m_rotate->setSuffix(QStringLiteral("°"));
        m_zoom->setValue(100);
        m_zoom->setRange(1, 500);
        m_zoom->setSuffix(QStringLiteral("%"));
        m_spinX->setRange(-9999, 9999);
        m_spinY->setRange(-9999, 9999);
        m_mirror->setCheckable(true);
        m_voice->setCheckable(true);
        // Set only after the initial values and ranges are in place. Setting it earlier would let
        // the setup's own value changes reach the new sticker.
        m_built = true;
        connectEditValues();
    }
    if (!liveSticker())
        return;
    // Detaching prevents the form's old values from leaking into the new sticker. If the boxes
    // show (1, 2) and the new sticker is at (5, 6), setting X to 5 with the handler connected
    // would write (5, 2) to it before Y is loaded. It also keeps the refresh from marking controls
    // as changed.
    disconnectEditValues();
    refreshEditPage();
    refreshAnimationPage();
    connectEditValues();
}

// Qt::UniqueConnection makes a repeated call harmless: an existing connection is not added again,
// so one change is handled once. The signature strings must match those in disconnectEditValues,
// or the disconnect would find nothing to remove.
void CJNStickerEditPanel::connectEditValues()
{
    connect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
    connect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
    connect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)),
            Qt::UniqueConnection);
    connect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)),
            Qt::UniqueConnection);
}

void CJNStickerEditPanel::disconnectEditValues()
{
    disconnect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    disconnect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    disconnect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    disconnect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
}

// Sets up the ways a gesture can end. The event filter sees releases delivered to the control
// itself, the pairs' sliderMouseRelease covers drags on their inner slider, and editingFinished
// covers typed positions. Several of these may report the same gesture; finishGesture lets just
// the first one through.
void CJNStickerEditPanel::initOperatorTags()
{
    for (QWidget* control : std::initializer_list<QWidget*>{m_rotate, m_zoom, m_animation.time, m_spinX, m_spinY})
        control->installEventFilter(this);
    m_rotate->setTagValue(kOperator, QStringLiteral("sticker rotate change"));
    m_zoom->setTagValue(kOperator, QStringLiteral("sticker zoom change"));
    m_animation.time->setTagValue(kOperator, QStringLiteral("sticker animationtime change"));
    connect(m_rotate, &CJNIntSlider::sliderMouseRelease, this, &CJNStickerEditPanel::onSliderMouseRelease);
    connect(m_zoom, &CJNIntSlider::sliderMouseRelease, this, &CJNStickerEditPanel::onSliderMouseRelease);
    // A real release lands on the pair's inner slider, which takes it: the pair says when its drag ends.
    connect(m_animation.time, &CJNDoubleSlider::sliderMouseRelease, this,
            [this] { finishGesture(m_animation.time, m_animation.time->tagValue(kOperator)); });
    // Typed positions end with editing, not with a mouse release.
    connect(m_spinX, &QAbstractSpinBox::editingFinished, this, [this] { finishGesture(m_spinX, kStickerChange); });
    connect(m_spinY, &QAbstractSpinBox::editingFinished, this, [this] { finishGesture(m_spinY, kStickerChange); });
}

// Makes a checkable tab and joins it to the group, whose exclusivity keeps one tab checked at a
// time. Placing it in a layout is left to the caller. Both tabs get the same object name, so a
// lookup by name can't tell them apart; use the member pointers.
QToolButton* CJNStickerEditPanel::makeTabButton(const QString& text, const QString& iconPath, QButtonGroup* group)
{
    auto* button = new QToolButton(m_titleBar);
    button->setObjectName(QStringLiteral("btn_12px"));
    button->setText(text);
    if (!iconPath.isEmpty())
        button->setIcon(QIcon(iconPath));
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    group->addButton(button);
    return button;
}

void CJNStickerEditPanel::initTitleTabs()
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    m_editTab = makeTabButton(tr("Edit"), QString(), group);
    // The Animation tab is shown: its lists are how a sticker gets its in, out and loop animations.
    m_animationTab = makeTabButton(tr("Animation"), QString(), group);
    auto* row = new QHBoxLayout(m_titleBar);
    row->setSpacing(6);
    row->setContentsMargins(6, 0, 0, 0);
    row->addWidget(m_editTab);
    row->addWidget(m_animationTab);
    row->addStretch();
    row->addStretch();
    connect(group, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(on_btnClicked(QAbstractButton*)));
    // Clicked last, once the group is connected and both tab pointers are set, because
    // on_btnClicked compares the button with those pointers to choose the page.
    m_editTab->click();
}

// Fills the In, Out and Loop pages with one list each. The three lists share the slot
// onApplyCaption, which finds out from sender() which list was used, so the slot has to be reached
// through a signal from one of them.
void CJNStickerEditPanel::initAnimationLists()
{
    const auto makeList = [this](int kind, QWidget* page) {
        auto* list = new CJNEffectListWidget(SJNEffectListQuery{4, 20000, kind}, page, true, true, false);
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(list);
        connect(list, &CJNEffectListWidget::signalAddCancelEffect, this, &CJNStickerEditPanel::onApplyCaption);
        return list;
    };
    m_animation.inList = makeList(1, m_animation.pageIn);
    m_animation.outList = makeList(2, m_animation.pageOut);
    m_animation.loopList = makeList(3, m_animation.pageLoop);
    // This connection stays in place when a sticker is loaded: connectEditValues and
    // disconnectEditValues cover the Edit page's controls only.
    connect(m_animation.time, SIGNAL(valueChanged(double)), this, SLOT(onSliderAnimationTime(double)));
}

void CJNStickerEditPanel::on_btnClicked(QAbstractButton* button)
{
    if (button == m_editTab)
        m_stack->setCurrentWidget(m_editPage);
    else if (button == m_animationTab)
        m_stack->setCurrentWidget(m_animationPage);
}

// The slot is switched first because refreshAnimationPage reads shownSlot() to decide which
// animation's id and duration to load.
void CJNStickerEditPanel::on_animationBtnClicked(QAbstractButton* button)
{
    m_animation.showSlot(m_animation.slotOfButton(button));
    refreshAnimationPage();
}

// Copies the sticker's state into the Edit page. Called from setSticker while the value handlers
// are detached; with them connected, each setValue could write back to the sticker.
void CJNStickerEditPanel::refreshEditPage()
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    m_rotate->setValue(double(sticker->getRotation()));
    // The slider works in percent and the sticker in a factor: a scale of 1.5 shows as 150.
    // onSliderValueChange divides by 100 again on the way back.
    m_zoom->setValue(double(sticker->getScale()) * 100.0);
    m_mirror->setChecked(sticker->isHorizontalFlip());
    const QPointF translation = sticker->getTranslation();
    m_spinX->setValue(translation.x());
    m_spinY->setValue(translation.y());
    m_voice->setVisible(sticker->hasAudio());
    // Checked means muted, so a volume of 0 checks the button and any volume above 0 leaves it
    // unchecked.
    m_voice->setChecked(sticker->getVolume() <= 0.0f);
}

void CJNStickerEditPanel::refreshAnimationPage()
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    int32_t duration = 0;
    QString id;
    switch (m_animation.shownSlot()) {
    case SJNAnimationSlots::In:
        duration = sticker->getInAnimationDuration();
        id = sticker->getInAnimationId();
        break;
    case SJNAnimationSlots::Out:
        duration = sticker->getOutAnimationDuration();
        id = sticker->getOutAnimationId();
        break;
    // The loop animation is handled here; its duration is what the sticker calls the animation
    // period.
    default:
        duration = sticker->getAnimationPeriod();
        id = sticker->getPeriodAnimationId();
        break;
    }
    // The duration bar shows only for a package the list holds.
    if (m_animation.showValues(id, duration))
        m_animation.timeBar->show();
}

void CJNStickerEditPanel::onSliderAnimationTime(double seconds)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    // Rounds to the nearest millisecond instead of cutting off: 1.2346 s becomes 1235 ms, where
    // truncation would give 1234.
    const auto ms = int32_t(std::lround(seconds * 1000.0));
    switch (m_animation.shownSlot()) {
    case SJNAnimationSlots::In:
        sticker->setInAnimationDuration(ms);
        break;
    case SJNAnimationSlots::Out:
        sticker->setOutAnimationDuration(ms);
        break;
    default:
        sticker->setAnimationPeriod(ms);
        break;
    }
    // Only marks the control. The snapshot waits for the release, so a drag that passes through
    // many durations is saved once.
    m_changed.insert(m_animation.time);
    emit signalStickterAnimationChange(sticker, kStickerAnimationEffect);
}

// Installs the chosen package and applies it to the sticker. The switch picks the package type,
// the setter and the log text together from the list that sent the signal, so that the install,
// apply and report steps below are written once for all three kinds.
void CJNStickerEditPanel::onApplyCaption(SJNAssetItemInfo item)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    m_animation.timeBar->setVisible(int(item.type) != 1);
    int32_t packageType = 0;
    const char* failure = nullptr;
    bool (CJNTrackSticker::*apply)(const QString&) = nullptr;
    switch (m_animation.slotOfList(sender())) {
    case SJNAnimationSlots::In:
        packageType = kInAnimationPackage;
        apply = &CJNTrackSticker::applyStickerInAnimation;
        failure = "applyStickerInAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::Loop:
        packageType = kLoopAnimationPackage;
        apply = &CJNTrackSticker::applyStickerPeriodAnimation;
        failure = "applyStickerPeriodAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::Out:
        packageType = kOutAnimationPackage;
        apply = &CJNTrackSticker::applyStickerOutAnimation;
        failure = "applyStickerOutAnimation failed srcPath: ";
        break;
    case SJNAnimationSlots::None:
        return;
    }
    // Installing comes first because the apply methods take the package id it returns, not the
    // file path.
    const QString id = CJNEngineManager::getInstance()->installAssetPackage(item.filePath, packageType);
    // An empty id would remove the sticker's animation of that kind: a failed install keeps it.
    const bool applied = !id.isEmpty() && (sticker->*apply)(id);
    if (!applied)
        qDebug().noquote() << failure + item.filePath;
    // Sent whether or not the animation was applied, so the host hears of each attempt; only the
    // snapshot request below depends on success.
    emit signalStickterAnimationChange(sticker, kStickerAnimationEffect);
    // A chosen animation is one step to undo; a refused one changed nothing.
    if (applied)
        emit signalSaveCurrentOperator(kStickerChange);
}

void CJNStickerEditPanel::onSliderValueChange(int value)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    // Integer division drops the last two digits of the reported value. A value of 15000 gives
    // whole 150, which is 150 degrees for rotation or a scale of 1.5 for zoom; 15099 gives the
    // same result.
    const int whole = value / 100;
    EDITOPERATION operation = EDITOPERATION(0);
    QObject* from = sender();
    if (from == m_rotate) {
        sticker->setRotation(float(whole));
        operation = EDITOPERATION(14);
    } else if (from == m_zoom) {
        sticker->setScale(float(whole) / 100.0f);
        operation = EDITOPERATION(16);
    }
    // Marks the control so that its release asks for a snapshot. A direct call has no sender: it
    // then writes nothing to the sticker and marks nothing, but still emits the change with
    // operation 0.
    if (from)
        m_changed.insert(from);
    emit signalStickerChange(sticker, operation);
}

// The sticker takes both coordinates at once, so the changed axis comes from the signal and the
// other is read from its box. The other box must therefore already show the sticker's current
// position, or this call would move that axis too.
void CJNStickerEditPanel::onSpinboxValueChange(double value)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    QObject* from = sender();
    if (from == m_spinX)
        sticker->setTranslation(QPointF(double(float(value)), double(float(m_spinY->value()))));
    else if (from == m_spinY)
        sticker->setTranslation(QPointF(double(float(m_spinX->value())), double(float(value))));
    else
        return;
    m_changed.insert(from);
    emit signalStickerChange(sticker, EDITOPERATION(15));
}

// A click is a complete gesture, so it asks for its snapshot at once and bypasses m_changed and
// finishGesture.
void CJNStickerEditPanel::on_btn_stickerreverse_clicked()
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    sticker->setHorizontalFlip(m_mirror->isChecked());
    emit signalStickerChange(sticker, EDITOPERATION(0));
    emit signalSaveCurrentOperator(kStickerChange);
}

void CJNStickerEditPanel::on_btn_stickervoice_clicked()
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    qDebug() << "ui->btn_stickervoice->isChecked()" << m_voice->isChecked();
    // Unchecking sets the volume to 1.0, whatever it was before the mute; the earlier level is not
    // kept.
    sticker->setVolume(m_voice->isChecked() ? 0.0f : 1.0f);
    emit signalStickerChange(sticker, EDITOPERATION(0));
    emit signalSaveCurrentOperator(kStickerChange);
}

void CJNStickerEditPanel::finishGesture(QObject* control, const QString& name)
{
    // The remove call both tests and clears the mark. When a drag's release is reported twice, the
    // first report clears the mark and emits, and the second finds none and returns. The mark is
    // tested before the name and the sticker, so it is used up even if one of those then stops the
    // snapshot.
    if (!control || !m_changed.remove(control) || name.isEmpty() || !liveSticker())
        return;
    emit signalSaveCurrentOperator(name);
}

void CJNStickerEditPanel::onSliderMouseRelease()
{
    auto* pair = qobject_cast<CJNIntSlider*>(sender());
    if (pair)
        finishGesture(pair, pair->tagValue(kOperator));
}

// Ends the gesture when a release reaches one of the watched controls. It then passes the event to
// the base class instead of consuming it, so the control still gets its own release and can finish
// its press.
bool CJNStickerEditPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_rotate || watched == m_zoom)
            finishGesture(watched, static_cast<CJNIntSlider*>(watched)->tagValue(kOperator));
        else if (watched == m_animation.time)
            finishGesture(watched, m_animation.time->tagValue(kOperator));
        else if (watched == m_spinX || watched == m_spinY)
            finishGesture(watched, kStickerChange);
    }
    return QFrame::eventFilter(watched, event);
}

// Takes a rotation made on the canvas. The sticker gets the exact angle, and the slider follows
// with its handler detached, since onSliderValueChange would overwrite an angle such as 30.6 with
// a whole number. The panel emits no signal and marks no change here, so reporting and undo are up
// to the caller.
void CJNStickerEditPanel::setRotationFromCanvas(float degrees)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    sticker->setRotation(degrees);
    disconnect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    m_rotate->setValue(double(degrees));
    connect(m_rotate, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
}

// Works like setRotationFromCanvas, for the zoom slider: the sticker keeps the exact factor, and
// the slider shows it as a percentage, 1.25 as 125.
void CJNStickerEditPanel::setScaleFromCanvas(float scale)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    sticker->setScale(scale);
    disconnect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    m_zoom->setValue(double(scale) * 100.0);
    connect(m_zoom, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
}

// The offset is relative, so the resulting position is read back from the sticker before the boxes
// are set. Both handlers are detached first: for a move from (10, 20) to (15, 25), setting X to 15
// with its handler connected would write (15, 20) and undo the vertical part.
void CJNStickerEditPanel::translateFromCanvas(const CNvPointF& offset)
{
    CJNTrackSticker* sticker = liveSticker();
    if (!sticker)
        return;
    sticker->translate(offset);
    disconnect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    disconnect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
    const QPointF translation = sticker->getTranslation();
    m_spinX->setValue(translation.x());
    m_spinY->setValue(translation.y());
    connect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
    connect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
}
