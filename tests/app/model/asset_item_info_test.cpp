// The browser's item record: a plain value, copied whole.

#include "app/model/jn_asset_item_info.h"

#include <gtest/gtest.h>

namespace {

// The record is made without arguments, so the numbers and flags must get their values from the
// type itself; built-in members would otherwise be left unset.
TEST(AssetItemInfo, DefaultRecordIsEmpty)
{
    const SJNAssetItemInfo r;
    EXPECT_EQ(int(r.type), 0);
    EXPECT_FALSE(r.state);
    EXPECT_TRUE(r.id.isEmpty());
    EXPECT_TRUE(r.name.isEmpty());
    EXPECT_TRUE(r.fxName.isEmpty());
    EXPECT_TRUE(r.artist.isEmpty());
    // Stricter than isEmpty(): a path set to "" is empty but not null.
    EXPECT_TRUE(r.filePath.isNull());
    EXPECT_EQ(r.duration, 0);
    EXPECT_TRUE(r.durationText.isEmpty());
    EXPECT_TRUE(r.cover.isNull());
    EXPECT_TRUE(r.coverPath.isEmpty());
    EXPECT_TRUE(r.title.isEmpty());
    EXPECT_FALSE(r.missing);
    EXPECT_EQ(r.captionStyle, SJNCaptionStyleInfo());
}

// Each field gets a value other than its default, so one left out of the copy would show up as a
// default.
TEST(AssetItemInfo, CopyKeepsEveryFieldAndIsIndependent)
{
    SJNAssetItemInfo r;
    r.id = "uuid";
    r.type = JNItemType(6);
    r.state = true;
    r.name = "Text";
    r.fxName = "none";
    r.artist = "someone";
    r.filePath = "/packages/a.captionstyle";
    r.duration = 4000000;
    r.durationText = "00:00:04";
    r.cover = QPixmap(4, 4);
    // A new pixmap's pixels are undefined until filled, and the comparisons below need known ones.
    r.cover.fill(Qt::red);
    r.coverPath = "/covers/a.png";
    r.title = "Bold";
    r.missing = true;
    r.captionStyle.color = "#FF0000";
    r.captionStyle.opacity = 80;

    SJNAssetItemInfo copy = r;
    EXPECT_EQ(copy.id, r.id);
    EXPECT_EQ(int(copy.type), 6);
    EXPECT_TRUE(copy.state);
    EXPECT_EQ(copy.name, r.name);
    EXPECT_EQ(copy.fxName, r.fxName);
    EXPECT_EQ(copy.artist, r.artist);
    EXPECT_EQ(copy.filePath, r.filePath);
    EXPECT_EQ(copy.duration, r.duration);
    EXPECT_EQ(copy.durationText, r.durationText);
    // QPixmap has no equality operator, so the pixels are compared as images.
    EXPECT_EQ(copy.cover.toImage(), r.cover.toImage());
    EXPECT_EQ(copy.coverPath, r.coverPath);
    EXPECT_EQ(copy.title, r.title);
    EXPECT_TRUE(copy.missing);
    EXPECT_EQ(copy.captionStyle, r.captionStyle);

    copy.name = "changed";
    copy.captionStyle.opacity = 10;
    // Pixmap copies share their pixels until one is changed; filling the copy must detach it and
    // leave the first one red.
    copy.cover.fill(Qt::blue);
    EXPECT_EQ(r.name, "Text");
    EXPECT_EQ(r.captionStyle.opacity, 80);
    EXPECT_EQ(r.cover.toImage().pixelColor(0, 0), QColor(Qt::red));
}

} // namespace
