/*
 * Sets up the widgets of a three-slot animation tab and translates between a slot and its button,
 * page and list. `build` has to run first, because it fills the widget pointers the other methods
 * rely on. The three list pointers are not set by it and may still be null, so code that uses a
 * list checks it. A caller turns a clicked button into a slot with `slotOfButton`, switches to it
 * with `showSlot`, and then puts an object's values into the visible slot with `showValues`.
 */
#include "app/panels/jn_animation_slots.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>

void SJNAnimationSlots::build(QWidget* page, const QString& inText, const QString& outText,
                              const QString& loopText, const char* timeLabelName, const QString& timeLabelText)
{
    kindRow = new QHBoxLayout();
    kindRow->setObjectName(QStringLiteral("horizontalLayout_12"));
    kindRow->setSpacing(0);
    const QMargins kindDefaults = kindRow->contentsMargins();
    // Just the left and right margins are replaced; the top and bottom ones are passed back as
    // they were.
    kindRow->setContentsMargins(15, kindDefaults.top(), 15, kindDefaults.bottom());
    const auto kindButton = [this, page](const char* name, const QString& text) {
        auto* button = new QPushButton(text, page);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setFlat(true);
        kindRow->addWidget(button);
        return button;
    };
    btnIn = kindButton("btnAnimation_In", inText);
    btnOut = kindButton("btnAnimation_Out", outText);
    btnLoop = kindButton("btnAnimation_Loop", loopText);

    stack = new QStackedWidget(page);
    stack->setObjectName(QStringLiteral("stackedWidget_Animation"));
    // The pages are made without a parent; `addWidget` below hands them to the stack, which then
    // deletes them.
    pageIn = new QWidget();
    pageIn->setObjectName(QStringLiteral("pageAnimation_In"));
    pageLoop = new QWidget();
    pageLoop->setObjectName(QStringLiteral("pageAnimation_Loop"));
    pageOut = new QWidget();
    pageOut->setObjectName(QStringLiteral("pageAnimation_Out"));
    // Stack positions differ from the `Slot` numbers: Loop is 3 but sits at index 1. Pages are
    // therefore found by pointer, not by index.
    stack->addWidget(pageIn);
    stack->addWidget(pageLoop);
    stack->addWidget(pageOut);

    timeBar = new QWidget(page);
    timeBar->setObjectName(QStringLiteral("widget_animationTime"));
    timeBar->setFixedHeight(44);
    timeRow = new QHBoxLayout(timeBar);
    auto* timeLabel = new QLabel(timeLabelText, timeBar);
    timeLabel->setObjectName(QLatin1String(timeLabelName));
    time = new CJNDoubleSlider(timeBar);
    time->setObjectName(QStringLiteral("slider_animationTime"));
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(time);
}

// The buttons are added without ids of their own, so a click is turned into a slot through
// `slotOfButton`.
QButtonGroup* SJNAnimationSlots::makeKindGroup(QObject* owner) const
{
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    for (QPushButton* button : {btnIn, btnOut, btnLoop})
        group->addButton(button);
    return group;
}

SJNAnimationSlots::Slot SJNAnimationSlots::shownSlot() const
{
    QWidget* shown = stack->currentWidget();
    if (shown == pageIn)
        return In;
    if (shown == pageOut)
        return Out;
    return Loop;
}

SJNAnimationSlots::Slot SJNAnimationSlots::slotOfButton(const QAbstractButton* button) const
{
    if (button == btnIn)
        return In;
    if (button == btnOut)
        return Out;
    if (button == btnLoop)
        return Loop;
    return None;
}

SJNAnimationSlots::Slot SJNAnimationSlots::slotOfList(const QObject* of) const
{
    // Lists that are not made yet are null, so a null argument would otherwise match `inList` and
    // come back as In.
    if (!of)
        return None;
    if (of == inList)
        return In;
    if (of == outList)
        return Out;
    if (of == loopList)
        return Loop;
    return None;
}

CJNEffectListWidget* SJNAnimationSlots::list(Slot slot) const
{
    // Null can also mean that the slot is valid but its list has not been made.
    return slot == In ? inList : slot == Out ? outList : slot == Loop ? loopList : nullptr;
}

QWidget* SJNAnimationSlots::page(Slot slot) const
{
    return slot == In ? pageIn : slot == Out ? pageOut : slot == Loop ? pageLoop : nullptr;
}

void SJNAnimationSlots::showSlot(Slot slot)
{
    QWidget* shown = page(slot);
    if (!shown)
        return;
    stack->setCurrentWidget(shown);
    // The page is switched even when its list does not exist yet; just the loading is left out.
    if (CJNEffectListWidget* slotList = list(slot))
        slotList->loadIfNeeded();
}

CJNIconItem* SJNAnimationSlots::showValues(const QString& id, int32_t durationMs)
{
    // The slider shows at most 3 s; a longer duration must stay as it is, so nothing shown here
    // goes back to the object.
    const QSignalBlocker blocker(time);
    timeBar->hide();
    time->setRange(0, 3);
    CJNIconItem* tile = nullptr;
    // The search covers the visible slot's list alone, so the right slot must be showing before
    // this is called. Without a list or a matching tile the duration is still set below.
    if (CJNEffectListWidget* slotList = list(shownSlot())) {
        tile = slotList->tileById(id);
        if (tile)
            slotList->listWidget()->setSelectedItemWidget(tile);
    }
    // Milliseconds become seconds: 1500 gives 1.5.
    time->setValue(double(durationMs) / 1000.0);
    return tile;
}
