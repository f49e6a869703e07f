#pragma once
// A rows fixture shown on the X server with a real pointer (XTEST): the list placed and exposed,
// the button let go after each test, and a drag made the way a hand makes it.

#include "tests/app/timeline/rows_fixture.h"
#include "tests/support/xtest_input.h"

#include <QPoint>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace rowsx {

template <typename Base> class RowsOnX : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        this->list->move(20, 20);
        this->list->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(this->list.get()));
    }
    void TearDown() override
    {
        input.release(1);
        vantrel::test::XTestInput::settle(30);
        Base::TearDown();
    }
    // Press at `from`, move in steps of at most 6 px to `to` with the button held, release there
    // unless asked not to.
    void RealDrag(QPoint from, QPoint to, bool release = true)
    {
        input.moveTo(from);
        input.press();
        const QPoint d = to - from;
        const int steps = std::max(2, std::max(std::abs(d.x()), std::abs(d.y())) / 6);
        for (int i = 1; i <= steps; ++i)
            input.moveTo(from + d * i / steps);
        if (release) {
            input.release();
            rowstest::Pump(30);
        }
    }

    vantrel::test::XTestInput input;
};

} // namespace rowsx
