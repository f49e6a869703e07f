#pragma once
// Driving the speed controls the audio page and the constant-speed page share: the factor slider
// by mouse, the spin boxes by typing.

#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_spin_box.h"
#include "tests/app/panels/pages_test_support.h"

#include <QLineEdit>

namespace pagestest {

// The first x at which a press on the slider gives at least the value.
inline int SliderX(CJNSlider* slider, int value)
{
    for (int x = 0; x <= slider->width(); ++x) {
        if (slider->valueAtPoint(QPoint(x, slider->height() / 2)) >= value)
            return x;
    }
    return slider->width();
}

// Presses at the handle, drags to the value's place and, when asked, releases there.
inline void DragSlider(CJNSlider* slider, int to, bool release = true)
{
    const int y = slider->height() / 2;
    const QPoint from(SliderX(slider, slider->value()), y);
    const QPoint target(SliderX(slider, to), y);
    Press(slider, from);
    for (int i = 1; i <= 4; ++i)
        Move(slider, from + (target - from) * i / 4);
    if (release)
        Release(slider, target);
}

// Types a value into a spin box and ends it with Return, as a user does.
inline void TypeInto(QAbstractSpinBox* box, const QString& text)
{
    box->setFocus();
    box->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace pagestest
