// The draft tile and the settings pop-up: texts, cover placement and reading, the release rules
// (debounce, menu choice, select mode, damaged drafts) and renaming.

#include "tests/app/shell/start/start_test_support.h"

#include "app/model/jn_engine_manager.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(QListWidgetItem*)

using namespace starttest;

namespace {

class DraftTile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetRoot();
        qRegisterMetaType<QListWidgetItem*>();
        m_clock = 100000;
        CJNListWidgetItemDraft::setReleaseClock([this] { return m_clock; });
        list.resize(800, 600);
        item = new QListWidgetItem(&list);
        tile = new CJNListWidgetItemDraft(item, &list);
        tile->resize(160, 210);
        list.setItemWidget(item, tile);
    }
    void TearDown() override
    {
        CloseToasts();
        CJNListWidgetItemDraft::setReleaseClock(nullptr);
    }

    QAction* Action(int data)
    {
        for (QAction* action : tile->moreMenu()->actions()) {
            if (action->data().toInt() == data)
                return action;
        }
        return nullptr;
    }

    QListWidget list;
    QListWidgetItem* item = nullptr;
    CJNListWidgetItemDraft* tile = nullptr;
    qint64 m_clock = 0;
};

} // namespace

TEST(DraftTileTexts, DurationsHaveAFormForEveryWholeLength)
{
    const struct
    {
        qint64 ms;
        const char* text;
    } cases[] = {
        {3723000, "01:02:03"}, {125000, "02:05"},     {3605000, "01:00:05"},  {45000, "00:45"},
        {0, "0.00s"},          {999, "0.00s"},        {90061000, "01:01:01"}, {120000, "02:00"},
        {3900000, "01:05:00"}, {3600000, "01:00:00"}, {1000, "00:01"},        {86400000, "0.00s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDuration(c.ms), QString(c.text)) << c.ms;
}

TEST(DraftTileTexts, FileSizesShowTheirDecimalFraction)
{
    const struct
    {
        quint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {500, "500B"},
        {1023, "1023B"},
        {1024, "1KB"},
        {1536, "1.5KB"},
        {2048, "2KB"},
        {1100, "1.07KB"},
        {2 * 1024 * 1024, "2MB"},
        {1536 * 1024, "1.5MB"},
        {1024 * 1024 - 1, "1023.99KB"},
        {quint64(5) << 50, "5PB"},
        {quint64(3000) << 50, "3000PB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFileSize(c.bytes), QString(c.text)) << c.bytes;
}

TEST_F(DraftTile, CoversArePlacedByTheirAspectAndReadAtTileSize)
{
    const struct
    {
        QSize cover;
        QSize label;
    } cases[] = {{{1920, 1080}, {156, 87}},
                 {{1080, 1920}, {90, 160}},
                 {{1280, 720}, {156, 87}},
                 {{500, 500}, {160, 160}}};
    for (const auto& c : cases) {
        const QString path =
            Root() + QStringLiteral("/cover-%1x%2.jpg").arg(c.cover.width()).arg(c.cover.height());
        ASSERT_TRUE(WriteCover(path, c.cover));
        tile->setCoverPath(path);
        EXPECT_FALSE(tile->coverLoaded());
        EXPECT_TRUE(tile->loadCover());
        EXPECT_EQ(tile->coverLabel()->size(), c.label) << c.cover.width();
        const QPixmap shown = tile->coverLabel()->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(shown.width(), 160);
        EXPECT_LE(shown.height(), 160);
        tile->resize(160, 211);
        EXPECT_EQ(tile->coverLabel()->size(), c.label);
    }
}

TEST_F(DraftTile, AMissingEmptyOrBrokenCoverLeavesThePreviewBlack)
{
    const QString empty = Root() + "/empty.jpg";
    const QString broken = Root() + "/broken.jpg";
    const QString zero = Root() + "/zero.png";
    WriteFile(empty, QByteArray());
    WriteFile(broken, QByteArray("\xFF\xD8\xFF\xE0garbage", 12));
    // A PNG header claiming a 0 × 0 picture.
    QByteArray png =
        QByteArray::fromHex("89504E470D0A1A0A0000000D49484452000000000000000008060000001F15C489");
    WriteFile(zero, png);
    for (const QString& path : {Root() + "/missing.jpg", empty, broken, zero, QString()}) {
        tile->setCoverPath(path);
        EXPECT_FALSE(tile->loadCover()) << path.toStdString();
        tile->resize(160, 212);
        tile->resize(160, 210);
        EXPECT_TRUE(tile->coverLabel()->pixmap(Qt::ReturnByValue).isNull()) << path.toStdString();
    }
}

TEST_F(DraftTile, ReleasesOpenOncePerSecondAcrossTilesAndNotAfterAMenuChoice)
{
    auto* other = new CJNListWidgetItemDraft(new QListWidgetItem(&list), &list);
    QSignalSpy opened(tile, SIGNAL(itemClicked(QListWidgetItem*, int)));
    QSignalSpy otherOpened(other, SIGNAL(itemClicked(QListWidgetItem*, int)));

    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1) << "the first release counts";
    EXPECT_EQ(opened.first().first().value<QListWidgetItem*>(), item);

    m_clock += 999;
    QTest::mouseRelease(other, Qt::LeftButton);
    EXPECT_EQ(otherOpened.count(), 0) << "under a second, even on another tile";
    m_clock += 600;
    QTest::mouseRelease(other, Qt::LeftButton);
    EXPECT_EQ(otherOpened.count(), 0) << "600 ms after an ignored release";
    m_clock += 1000;
    QTest::mouseRelease(other, Qt::LeftButton);
    EXPECT_EQ(otherOpened.count(), 1);

    // One tile asks once until the window comes back home.
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1);
    tile->onBackHome();
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 2);
    tile->onBackHome();

    // A release right after a menu choice does not open; it clears the choice.
    QSignalSpy copied(tile, SIGNAL(itemCopyClicked(QListWidgetItem*, int)));
    Action(1)->trigger();
    EXPECT_EQ(copied.count(), 1);
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 2);
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 3);
    tile->onBackHome();

    // A right button or a damaged draft never opens.
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::RightButton);
    tile->setDraftMark(CJNListWidgetItemDraft::MarkDamaged);
    m_clock += 5000;
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 3);
}

TEST_F(DraftTile, SelectModeShowsTheSelectButtonAndLeavingItClearsTheSelection)
{
    tile->setSelected(true);
    EXPECT_FALSE(tile->selectButton()->isHidden());
    EXPECT_TRUE(tile->selectMode());
    QTest::mouseRelease(tile->previewWidget(), Qt::LeftButton);
    EXPECT_TRUE(tile->selectButton()->isChecked());
    EXPECT_TRUE(item->isSelected());
    QTest::mouseRelease(tile->previewWidget(), Qt::LeftButton);
    EXPECT_FALSE(tile->selectButton()->isChecked());
    EXPECT_FALSE(item->isSelected());
    tile->selectButton()->click();
    tile->setSelected(false);
    EXPECT_FALSE(tile->selectButton()->isChecked());
    EXPECT_FALSE(item->isSelected());
    EXPECT_FALSE(tile->selectMode());
}

TEST_F(DraftTile, RenamingToTheSameTextEmitsNothingAndANewNameOnce)
{
    tile->setName("Trip");
    EXPECT_EQ(tile->nameEdit()->text(), " Trip");
    EXPECT_EQ(tile->nameEdit()->toolTip(), "Trip");
    QSignalSpy renamed(tile, SIGNAL(itemNameChanged(QListWidgetItem*, QString)));
    Action(0)->trigger();
    EXPECT_EQ(tile->nameEdit()->text(), "Trip");
    emit tile->nameEdit()->editingFinished();
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(tile->nameEdit()->text(), " Trip");
    Action(0)->trigger();
    tile->nameEdit()->setText("Trip to the sea");
    emit tile->nameEdit()->editingFinished();
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed.first().at(1).toString(), "Trip to the sea");
    EXPECT_EQ(tile->name(), "Trip to the sea");
}

TEST_F(DraftTile, TheTileShowsSizeAndDuration)
{
    tile->setFileSize(1536);
    tile->setDuration(120000000);
    EXPECT_EQ(tile->fileSizeLabel()->text(), "1.5KB");
    EXPECT_EQ(tile->durationLabel()->text(), "02:00");
}

TEST(StartSettingWidget, RowsReportTheirPageAndTheVersionRowShowsTheVersion)
{
    qRegisterMetaType<CJNStartSettingWidget::SETTINGARROW>();
    CJNStartSettingWidget widget;
    EXPECT_EQ(widget.size(), QSize(227, 165));
    EXPECT_EQ(widget.ui().label_version->text(), appVersionString());
    EXPECT_NE(widget.ui().label_version->text(), "0.0.0") << "the program's version is shown";
    QSignalSpy arrows(&widget, SIGNAL(signalSettingArrowClick(CJNStartSettingWidget::SETTINGARROW)));
    QTest::mousePress(widget.ui().widget_Agreement, Qt::LeftButton);
    QTest::mousePress(widget.ui().widget_Private, Qt::LeftButton);
    QTest::mousePress(widget.ui().widget_Version, Qt::LeftButton);
    QTest::mousePress(widget.ui().widget, Qt::LeftButton);
    ASSERT_EQ(arrows.count(), 3);
    EXPECT_EQ(arrows.at(0).at(0).value<CJNStartSettingWidget::SETTINGARROW>(),
              CJNStartSettingWidget::ARROW_AGREEMENT);
    EXPECT_EQ(arrows.at(1).at(0).value<CJNStartSettingWidget::SETTINGARROW>(),
              CJNStartSettingWidget::ARROW_PRIVATE);
    EXPECT_EQ(arrows.at(2).at(0).value<CJNStartSettingWidget::SETTINGARROW>(),
              CJNStartSettingWidget::ARROW_SETTINGS)
        << "the Settings row opens the settings";
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(widget.ui().widget_Version, &enter);
    EXPECT_EQ(widget.ui().widget_Version->styleSheet(), "background: #222429");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget.ui().widget_Version, &leave);
    EXPECT_EQ(widget.ui().widget_Version->styleSheet(), "background: #1B1D21");
}
