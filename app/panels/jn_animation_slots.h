#pragma once
// SJNAnimationSlots: the in, out and loop animation slots an edit page shows on its Animation tab:
// three kind buttons over a stack of one list page per slot, and a duration bar under them. The
// caption and sticker pages both build and switch them here; what a slot means for the object
// edited (its package type, its duration and id) stays with each page.

#include <QString>

#include <cstdint>

class CJNDoubleSlider;
class CJNEffectListWidget;
class CJNIconItem;
class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QObject;
class QPushButton;
class QStackedWidget;
class QWidget;

struct SJNAnimationSlots
{
    // The numbers are the animation types the pages report.
    enum Slot { None = 0, In = 1, Out = 2, Loop = 3 };

    // Builds the kind buttons (in `kindRow`), the stack of slot pages (loop page second) and the
    // duration bar with its label and slider, all owned by `page`; the caller lays them out.
    void build(QWidget* page, const QString& inText, const QString& outText, const QString& loopText,
               const char* timeLabelName, const QString& timeLabelText);
    // An exclusive group of the three kind buttons, owned by `owner`.
    QButtonGroup* makeKindGroup(QObject* owner) const;

    // The slot whose page is shown: the loop slot unless the in or out page is.
    Slot shownSlot() const;
    Slot slotOfButton(const QAbstractButton* button) const;
    // None when `list` is none of the three.
    Slot slotOfList(const QObject* list) const;
    CJNEffectListWidget* list(Slot slot) const;
    QWidget* page(Slot slot) const;

    // Shows the slot's page and loads its list on first show; nothing for None.
    void showSlot(Slot slot);
    // Shows the shown slot's duration (at most 3 s on the slider) and marks the tile of its package
    // without a value signal; the duration bar is hidden. Returns the marked tile, or null.
    CJNIconItem* showValues(const QString& id, int32_t durationMs);

    QHBoxLayout* kindRow = nullptr;
    QPushButton* btnIn = nullptr;
    QPushButton* btnOut = nullptr;
    QPushButton* btnLoop = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* pageIn = nullptr;
    QWidget* pageLoop = nullptr;
    QWidget* pageOut = nullptr;
    QWidget* timeBar = nullptr;
    QHBoxLayout* timeRow = nullptr;
    CJNDoubleSlider* time = nullptr;
    // Made later by the page, on its own list query.
    CJNEffectListWidget* inList = nullptr;
    CJNEffectListWidget* outList = nullptr;
    CJNEffectListWidget* loopList = nullptr;
};
