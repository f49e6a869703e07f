// Tiles whose names are painted on their card, made under one application object and again under a
// second one in the same process, as a test program run again (--gtest_repeat) makes them: the
// second paints the same picture. What a tile keeps of its laid-out names must not outlive the
// application object whose platform plugin laid them out.

#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/lists/jn_icon_item.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A downloaded material tile named "Fade In", painted.
QImage PaintedTile(JNItemType type)
{
    ensureShellResources();
    SJNAssetItemInfo record;
    record.type = type;
    record.name = QStringLiteral("Fade In");
    record.title = QStringLiteral("Fade In");
    CJNIconItem tile(nullptr, &record, nullptr);
    tile.setDownloaded(true);
    tile.resize(90, 90);
    tile.show();
    QApplication::processEvents();
    return tile.grab().toImage();
}

// Pixels of the name's white text: bright and grey alike (the card and cover are dark or coloured).
int WhitePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() > 150 && c.blue() > 150)
                ++count;
        }
    return count;
}

TEST(TileNamesAcrossApplicationObjects, ASecondApplicationObjectPaintsTheSameTiles)
{
    static int argc = 1;
    static char name[] = "test_app_widgets_app_objects";
    static char* argv[] = {name, nullptr};
    const JNItemType types[] = {JNItemType_Sticker, JNItemType_CaptionStyle};
    std::vector<std::vector<QImage>> rounds;
    for (int round = 0; round < 2; ++round) {
        auto application = std::make_unique<QApplication>(argc, argv);
        std::vector<QImage> shots;
        for (JNItemType type : types)
            shots.push_back(PaintedTile(type));
        rounds.push_back(shots);
    }
    for (size_t i = 0; i < std::size(types); ++i) {
        const QImage& first = rounds[0][i];
        ASSERT_FALSE(first.isNull()) << types[i];
        EXPECT_GT(WhitePixels(first), 20) << "the name is painted: " << types[i];
        EXPECT_EQ(rounds[1][i], first) << types[i];
    }
}

} // namespace
