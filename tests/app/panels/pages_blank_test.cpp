// The page shown while nothing is selected: a title strip of fixed height over a centred notice.

#include "app/panels/jn_blank_panel.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Sizes one shown panel three ways and measures it each time. The strip must keep 40 px and the
// container takes the rest, so 640x200 leaves 160 px for the notice to be centred in.
TEST(BlankPanel, KeepsTheStripAndCentresTheNoticeAtEverySize)
{
    CJNBlankPanel panel;
    panel.resize(300, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* title = panel.findChild<QWidget*>(QStringLiteral("widgetTitleBlank"));
    auto* container = panel.findChild<QWidget*>(QStringLiteral("widget_container"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(container, nullptr);
    auto* notice = container->findChild<QLabel*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("No clip selected"));
    EXPECT_EQ(notice->alignment(), Qt::AlignCenter);
    for (const QSize size : {QSize(300, 400), QSize(640, 200), QSize(180, 700)}) {
        panel.resize(size);
        // Lets pending layout work run before the geometry is read.
        QApplication::processEvents();
        EXPECT_EQ(title->height(), 40) << size.width();
        EXPECT_EQ(title->width(), size.width());
        EXPECT_EQ(title->y(), 0);
        EXPECT_EQ(container->y(), 40);
        EXPECT_EQ(container->height(), size.height() - 40);
        // Both centres are mapped to panel coordinates because the notice is placed relative to
        // its parent.
        const QPoint centre = notice->mapTo(&panel, notice->rect().center());
        const QPoint expected = container->mapTo(&panel, container->rect().center());
        // QRect::center() rounds to whole pixels, a 160 px height giving 79, so centres may differ
        // by one.
        EXPECT_LE(std::abs(centre.x() - expected.x()), 1) << size.width();
        EXPECT_LE(std::abs(centre.y() - expected.y()), 1) << size.height();
    }
}

} // namespace
