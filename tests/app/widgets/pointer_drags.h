#pragma once
// For the tests that drag with the real pointer on the X server: a drag runs the toolkit's own loop
// only when a drag gesture of the pointer started it, and that gesture's release ends the loop. A
// drag started any other way (made-up input, a click the machine's load turned into a move) would
// wait in that loop for a release nothing sends: it is refused at once and fails the test instead.

#include "app/widgets/common/jn_drag_runner.h"
#include "tests/support/xtest_input.h"

#include <QDrag>

#include <gtest/gtest.h>

namespace widgets_test {

class CPointerDragsOnly
{
public:
    explicit CPointerDragsOnly(const vantrel::test::XTestInput& input)
        : m_runner([this, &input](QDrag& drag, Qt::DropActions actions) {
              if (!input.isDragging()) {
                  ADD_FAILURE() << "a drag started without a drag gesture of the pointer";
                  return Qt::IgnoreAction;
              }
              ++m_drags;
              return drag.exec(actions);
          })
    {
    }

    // The drags the pointer's gestures started so far.
    int drags() const { return m_drags; }

private:
    int m_drags = 0;
    CJNScopedDragRunner m_runner;
};

} // namespace widgets_test
