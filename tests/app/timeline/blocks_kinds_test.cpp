// The editor's vocabulary: browser item kinds to block families and kinds, carrier clip types to the
// blocks the rows make, kind sets, block colours and handle heights, and the AddedClipInfo record,
// which must cross a queued connection whole.

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_types.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tables of plain numbers pin down the mapping functions, so renumbering an item type, family or
// kind shows up as a failing row. The numbers chain: an item type gives a family and a kind, and
// that pair then selects a block's height, handle, colour and icon. The last test sends a record
// through a queued signal, which needs the meta types registered first and the event loop run
// afterwards.
TEST(TimelineKinds, BrowserItemKindsMapToBlockFamiliesAndKinds)
{
    struct SCase
    {
        int itemType;
        int family;
        int kind;
    };
    const SCase cases[] = {
        {0, 0, 7},  {1, 0, 7},  {2, 0, 7},  {3, 1, 7},  {4, 0, 7},   {5, 2, 0},  {6, 2, 1},
        {7, 2, 3},  {8, 2, 5},  {9, 2, 6},  {10, 2, 7}, {11, 3, 7},  {12, 2, 8}, {13, 0, 7},
        {-1, 0, 7}, {99, 0, 7},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(JNBlockFamilyForItemType(c.itemType), c.family) << "item type " << c.itemType;
        EXPECT_EQ(JNBlockKindForItemType(c.itemType), c.kind) << "item type " << c.itemType;
    }
}

TEST(TimelineKinds, CarrierClipTypesMakeTheirBlocksAndOthersNone)
{
    struct SCase
    {
        int carrier;
        bool block;
        int family;
        int kind;
    };
    // Carrier types 2 and 3 share one result, family 2 with kind 0. Types 6 and -1 make no block.
    const SCase cases[] = {{0, true, 0, 6},  {1, true, 2, 5},  {2, true, 2, 0},  {3, true, 2, 0},
                           {4, true, 2, 1},  {5, true, 2, 3},  {6, false, -1, -1}, {-1, false, -1, -1}};
    for (const SCase& c : cases) {
        // Starts at -1, which is no family in the table, so a write on the refused path would be
        // noticed.
        int family = -1;
        int kind = -1;
        EXPECT_EQ(JNBlockForCarrierClipType(c.carrier, &family, &kind), c.block) << c.carrier;
        if (c.block) {
            EXPECT_EQ(family, c.family) << c.carrier;
            // Kind is compared for family 2 only, so the 6 in the row of carrier type 0 is not
            // checked.
            if (c.family == 2) {
                EXPECT_EQ(kind, c.kind) << c.carrier;
            }
        } else {
            EXPECT_EQ(family, -1) << "nothing written for " << c.carrier;
        }
    }
}

TEST(TimelineKinds, KindSetsOfTheRows)
{
    // Runs one step past kinds 0 to 8 at both ends: -1 and 9 must belong to no set, and neither
    // does kind 2. Kind 4 is what separates the first two sets, being a video track item but not a
    // video row item.
    for (int kind = -1; kind <= 9; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(JNIsVideoTrackItemKind(kind), kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5);
        EXPECT_EQ(JNIsVideoRowItemKind(kind), kind == 0 || kind == 1 || kind == 3 || kind == 5);
        EXPECT_EQ(JNIsEffectRowKind(kind), kind == 6 || kind == 7 || kind == 8);
    }
}

TEST(TimelineKinds, BlocksTakeTheirFamilysHeightAndColour)
{
    struct SCase
    {
        int family;
        int kind;
        int height;
        QColor colour;
    };
    // In family 2 the kind decides the height: 76 for kinds 0, 3 and 5, but 30 for 6, 7 and 8. The
    // other families are listed with kind 6 alone. Family 7 lies outside the 0 to 3 that the item
    // types map to, and still gets a height and a colour of its own.
    const SCase cases[] = {
        {0, 6, 76, QColor(10, 34, 61)},       {1, 6, 55, QColor(10, 34, 61)},
        {2, 0, 76, QColor("#E8A019")},        {2, 3, 76, QColor("#E8A019")},
        {2, 5, 76, QColor("#E67392")},        {2, 6, 30, QColor("#72C646")},
        {2, 7, 30, QColor("#E2585D")},        {2, 8, 30, QColor("#46B2C6")},
        {3, 6, 50, QColor(0, 0, 0, 100)},     {7, 6, 76, QColor(1, 74, 81)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << "/" << c.kind);
        EXPECT_EQ(JNBlockColor(c.family, c.kind), c.colour);
        CJNClipWidget block(c.family, nullptr, c.kind);
        // The handle is 10 wide and as tall as the block, so both checks use the same number.
        EXPECT_EQ(block.handleSize(), QSize(10, c.height));
        EXPECT_EQ(block.height(), c.height);
    }
    // A video block carries kind 6: tests of a kind must test the family first.
    CJNVideoClipWidget video(0);
    EXPECT_EQ(video.clipType(), 6);
    EXPECT_EQ(video.trackType(), 0);
    // Kind 6 turns up here a third time: family 2 with kind 6 is a green block 30 high, while
    // family 0 with kind 6 is dark blue and 76 high.
    CJNTransitionClipWidget transition;
    EXPECT_EQ(transition.trackType(), 3);
    EXPECT_EQ(transition.clipType(), 6);
}

TEST(TimelineKinds, AnEffectItemBecomesAGreenEffectBlockWithTheEffectIcon)
{
    // Item type 9 gives family 2 and kind 6, the pair that the colour and icon checks below rely
    // on.
    const int family = JNBlockFamilyForItemType(9);
    const int kind = JNBlockKindForItemType(9);
    CJNEffectClipWidget block(family, kind);
    EXPECT_EQ(CJNEffectClipWidget::iconPathForKind(kind), ":/res/images/browser/btn_effect.png");
    EXPECT_FALSE(block.icon().isNull());
    EXPECT_EQ(block.icon().width(), 20);
    EXPECT_EQ(JNBlockColor(family, kind), QColor("#72C646"));
    struct SIcon
    {
        int kind;
        const char* path;
    };
    // Kinds 0, 1 and 4 share the caption icon, and kind 9, which is in none of the row sets, gets
    // the same icon as kind 7.
    const SIcon icons[] = {{0, "btn_caption"},   {1, "btn_caption"}, {2, "btn_caption_voice"},
                           {3, "btn_captionmodel"}, {4, "btn_caption"}, {5, "btn_sticker"},
                           {6, "btn_effect"},    {7, "btn_filter"},  {8, "btn_adjust"},
                           {9, "btn_filter"}};
    for (const SIcon& i : icons) {
        EXPECT_EQ(CJNEffectClipWidget::iconPathForKind(i.kind),
                  QStringLiteral(":/res/images/browser/%1.png").arg(QLatin1String(i.path)))
            << i.kind;
        // Comparing paths would pass even with the picture absent from the resources, so each one
        // is also loaded.
        EXPECT_FALSE(QImage(CJNEffectClipWidget::iconPathForKind(i.kind)).isNull()) << i.kind;
    }
}

TEST(TimelineKinds, AddedClipInfoDefaults)
{
    const AddedClipInfo info;
    // Null is stricter than empty: a path set to an empty string literal would fail here.
    EXPECT_TRUE(info.path.isNull());
    EXPECT_EQ(info.inPoint, 0);
    EXPECT_EQ(info.outPoint, 0);
    EXPECT_EQ(info.length, 0);
    // This default and the ones for effectType and the reserved fields are not zero, so a
    // zero-filled record is not a default one.
    EXPECT_EQ(info.trackType, 2);
    EXPECT_EQ(info.clipType, 0);
    EXPECT_EQ(info.effectType, 7);
    EXPECT_EQ(info.reserved1, -1);
    EXPECT_EQ(info.reserved2, -1);
    EXPECT_TRUE(info.captionStyle == SJNCaptionStyleInfo());
}

// Declared at namespace scope because moc does not accept Q_OBJECT in a local class. Its generated
// code comes in through the .moc include at the end.
class CAddedClipSender : public QObject
{
    Q_OBJECT
signals:
    void addedClip(QObject* row, QObject* block, AddedClipInfo info);
};

TEST(TimelineKinds, AddedClipInfoCrossesAQueuedConnectionWhole)
{
    // A queued call copies its arguments into an event, which Qt can do only for types its
    // meta-type system knows, so registration comes before the connection.
    JNRegisterTimelineMetaTypes();
    EXPECT_NE(QMetaType::type("AddedClipInfo"), int(QMetaType::UnknownType));
    CAddedClipSender sender;
    QObject receiver;
    AddedClipInfo received;
    int calls = 0;
    QObject::connect(
        &sender, &CAddedClipSender::addedClip, &receiver,
        [&](QObject*, QObject*, AddedClipInfo info) {
            received = info;
            ++calls;
        },
        Qt::QueuedConnection);
    // The path, times and type numbers all differ from their defaults, so one lost on the way
    // would show. The length agrees with the points: 5500000 - 1500000 = 4000000.
    AddedClipInfo sent;
    sent.path = QStringLiteral("/media/caption.package");
    sent.inPoint = 1500000;
    sent.outPoint = 5500000;
    sent.length = 4000000;
    sent.trackType = 1;
    sent.clipType = 2;
    sent.effectType = 1;
    sent.captionStyle.color = QStringLiteral("#FF0000");
    sent.captionStyle.opacity = 80;
    emit sender.addedClip(nullptr, nullptr, sent);
    // A direct connection would have run the slot inside the emit, and the test would then prove
    // nothing about copying.
    EXPECT_EQ(calls, 0) << "queued";
    QElapsedTimer wait;
    wait.start();
    // The call arrives only when events are processed. The 5 second bound turns a lost call into a
    // failure instead of a hang.
    while (calls == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents();
    // Stops here if nothing came, since the checks below would only be reading a default record.
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(received.path, sent.path);
    EXPECT_EQ(received.inPoint, sent.inPoint);
    EXPECT_EQ(received.outPoint, sent.outPoint);
    EXPECT_EQ(received.length, sent.length);
    EXPECT_EQ(received.trackType, 1);
    EXPECT_EQ(received.clipType, 2);
    EXPECT_EQ(received.effectType, 1);
    EXPECT_TRUE(received.captionStyle == sent.captionStyle);
}

} // namespace

#include "blocks_kinds_test.moc"
