// Stickers and compound captions at the edges of what they hold: odd custom image paths, animations
// filling the whole sticker, one slot alone, extreme placements, texts XML cannot carry as they are.
// Written, read into a fresh timeline and into the live one, and written again, they give the same
// bytes and the same model. A custom image that is no regular file (a pipe) counts as missing: the
// sticker shows the stand-in, and the project keeps the user's file.

#include "app/model/jn_carrier_clips.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "tests/app/model/model_invariants.h"
#include "tests/app/persistence/asset_package_fakes.h"
#include "tests/app/persistence/project_xml_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace vantrel::test::projectxml;
using vantrel::test::DumpModel;
using vantrel::test::ExpectWrappersMatchEngine;

namespace {

[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

// The first line where two texts differ, with its number; empty when they are equal.
std::string FirstDifference(const QString& a, const QString& b)
{
    const QStringList left = a.split('\n');
    const QStringList right = b.split('\n');
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("<end>");
        const QString r = i < right.size() ? right[i] : QStringLiteral("<end>");
        if (l != r)
            return QStringLiteral("line %1:\n  %2\n  %3")
                .arg(i + 1)
                .arg(l.trimmed(), r.trimmed())
                .toStdString();
    }
    return std::string();
}

class TrackItemsRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CJNEngineManager::getInstance()->streamingContext());
        service = JNRegisterProjectXml();
        ExpectTestPackagesInstalled();
        image = ImageFile();
        video = VideoFile();
        ASSERT_FALSE(image.isEmpty() || video.isEmpty());
        ASSERT_TRUE(folder.isValid());
    }

    // A timeline with the background track the editor keeps, lasting 8 s, and one track above it.
    QSharedPointer<CJNTimeline> MakeProject(CJNVideoTrack** track)
    {
        QSharedPointer<CJNTimeline> made = MakeTimeline();
        EXPECT_TRUE(made);
        if (!made)
            return {};
        CJNVideoTrack* background = made->appendVideoTrack();
        EXPECT_TRUE(
            background &&
            background->addClip(CJNEngineManager::getInstance()->defaultBlackImagePath(), 0, 0, 8000000));
        *track = made->appendVideoTrack();
        EXPECT_TRUE(*track);
        (*track)->uiIndex = 1;
        EXPECT_TRUE((*track)->addClip(video, 0, 0, 4000000));
        return made;
    }

    QByteArray Write(const QSharedPointer<CJNTimeline>& timeline)
    {
        return service->serializeProject(timeline.toWeakRef(), 0, QStringList(), QStringList());
    }

    // Write → read (fresh, then live) → write: the same bytes each time, and one model.
    void ExpectFixedPoint(const QSharedPointer<CJNTimeline>& made, QByteArray* written = nullptr)
    {
        const QByteArray first = Write(made);
        ASSERT_FALSE(first.isEmpty());
        const QSharedPointer<CJNTimeline> fresh = MakeTimeline();
        ASSERT_EQ(service->reader().readProject(first, fresh, nullptr, nullptr), fresh);
        EXPECT_EQ(FirstDifference(QString::fromUtf8(first), QString::fromUtf8(Write(fresh))), std::string());
        ExpectWrappersMatchEngine(*fresh);
        ASSERT_EQ(service->reader().readProject(first, made, nullptr, nullptr), made);
        EXPECT_EQ(FirstDifference(QString::fromUtf8(first), QString::fromUtf8(Write(made))), std::string());
        EXPECT_EQ(FirstDifference(DumpModel(*fresh), DumpModel(*made)), std::string());
        ExpectWrappersMatchEngine(*made);
        if (written)
            *written = first;
    }

    CJNProjectXmlService* service = nullptr;
    QString image;
    QString video;
    QTemporaryDir folder;
};

TEST_F(TrackItemsRoundTrip, StickerEdgesAreAFixedPoint)
{
    CJNVideoTrack* track = nullptr;
    const QSharedPointer<CJNTimeline> made = MakeProject(&track);
    ASSERT_TRUE(made && track);

    // A custom image that is gone, under a name with every character XML escapes: the link stays.
    const QString gone = folder.path() + QString::fromUtf8("/gone \"<&>\" \xc3\xa9\xf0\x9f\x8e\xac.png");
    CJNTrackSticker* missing =
        track->addAnimatedSticker(0, 2000000, kCustomStickerPackage, true, gone, false);
    ASSERT_TRUE(missing);
    // In- and out-animations filling the whole sticker (1 s), the loop period as long as the sticker.
    CJNTrackSticker* full =
        track->addAnimatedSticker(1000000, 1000000, kStickerPackage, false, QString(), false);
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->applyStickerInAnimation(kInAnimation));
    ASSERT_TRUE(full->applyStickerOutAnimation(kOutAnimation));
    full->setOutAnimationDuration(400);
    full->setInAnimationDuration(600);
    ASSERT_TRUE(full->applyStickerPeriodAnimation(kLoopAnimation));
    // A loop animation replaced by another one.
    ASSERT_TRUE(full->applyStickerPeriodAnimation(kOtherLoopAnimation));
    full->setAnimationPeriod(1000);
    // Only an in-animation; extreme placements, nothing visible.
    CJNTrackSticker* odd =
        track->addAnimatedSticker(2000000, 3000000, kOtherStickerPackage, false, QString(), false);
    ASSERT_TRUE(odd);
    ASSERT_TRUE(odd->applyStickerInAnimation(kInAnimation));
    odd->setInAnimationDuration(250);
    odd->setScale(1e-6f);
    odd->setRotation(-3600.5f);
    odd->setTranslation(QPointF(123456.789, -0.000123));
    odd->setOpacity(0.0f);
    odd->setZValue(-0.25f);
    odd->setVolume(2.5f);
    odd->setHorizontalFlip(true);
    odd->setVerticalFlip(true);
    // The last microsecond of the timeline.
    ASSERT_TRUE(track->addAnimatedSticker(7999999, 1, kStickerPackage, false, QString(), false));
    // Where no clip lies under a sticker, the editor lays a transparent one.
    JNPlaceCarrierClips(track, CJNEngineManager::getInstance()->transparentImagePath());

    QByteArray written;
    ExpectFixedPoint(made, &written);
    const QVector<SElement> stickers = Named(Elements(written), "sticker");
    ASSERT_EQ(stickers.size(), 4);
    EXPECT_EQ(stickers[0].value("customSource"), gone);
    EXPECT_EQ(stickers[1].value("animationId"), kOtherLoopAnimation);
    EXPECT_EQ(stickers[1].value("animationPeroid"), "1000");
    EXPECT_EQ(stickers[1].value("inAnimationDuration"), "600");
    EXPECT_EQ(stickers[1].value("outAnimationDuration"), "400");
    EXPECT_FALSE(stickers[2].has("animationId") || stickers[2].has("outAnimationId"));
    EXPECT_EQ(stickers[2].value("inAnimationId"), kInAnimation);
    EXPECT_EQ(stickers[2].value("zValue"), "-0.25");

    // What was read is what was made, through the wrappers.
    CJNVideoTrack* read = made->getVideoTrackByIndex(1);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->getStickers().size(), 4);
    CJNTrackSticker* again = read->getStickers().at(0).data();
    EXPECT_EQ(again->getCustomImage(), gone);
    CJNTrackSticker* animated = read->getStickers().at(1).data();
    EXPECT_EQ(animated->getPeriodAnimationId(), kOtherLoopAnimation);
    EXPECT_EQ(animated->getInAnimationId(), kInAnimation);
    EXPECT_EQ(animated->getOutAnimationId(), kOutAnimation);
    EXPECT_EQ(animated->getInAnimationDuration(), 600);
    EXPECT_EQ(animated->getOutAnimationDuration(), 400);
    CJNTrackSticker* placed = read->getStickers().at(2).data();
    EXPECT_FLOAT_EQ(placed->getVolume(), 2.5f);
    EXPECT_FLOAT_EQ(placed->getZValue(), -0.25f);
    EXPECT_TRUE(placed->isHorizontalFlip() && placed->isVerticalFlip());
}

TEST_F(TrackItemsRoundTrip, CompoundCaptionEdgesAreAFixedPoint)
{
    CJNVideoTrack* track = nullptr;
    const QSharedPointer<CJNTimeline> made = MakeProject(&track);
    ASSERT_TRUE(made && track);
    CJNTrackCompoundCaption* caption = track->addCompoundCaption(0, 3000000, kThreeItemCompound);
    ASSERT_TRUE(caption);
    caption->setDisplayName(QStringLiteral("  spaced\tname  "));
    ASSERT_TRUE(caption->setText(0, QString::fromUtf8("tab\there\r\nCRLF & \"quotes\" \xf0\x9f\x8e\xac")));
    ASSERT_TRUE(caption->setText(1, QStringLiteral("]]> <!-- not a comment -->")));
    ASSERT_TRUE(caption->setText(2, QStringLiteral("   ")));
    ASSERT_TRUE(caption->setFontFamily(0, QStringLiteral("Font \"with\" <marks>")));
    SNvColor clear;
    ASSERT_TRUE(caption->setTextColor(1, clear)); // all zero: transparent black
    caption->setZValue(-0.25f);
    caption->setRotation(-720.0f);
    caption->setScaleX(0.001f);
    caption->setOpacity(0.0f);
    // Two compound captions at the same in-point keep their order.
    CJNTrackCompoundCaption* second = track->addCompoundCaption(0, 1000000, kOneItemCompound);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->setText(0, QStringLiteral("second")));

    QByteArray written;
    ExpectFixedPoint(made, &written);
    const QVector<SElement> items = Named(Elements(written), "captionItem");
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].value("font"), QStringLiteral("Font \"with\" <marks>"));
    EXPECT_EQ(items[1].value("color"), "0,0,0,0");
    EXPECT_EQ(items[3].value("text"), "second");

    CJNVideoTrack* read = made->getVideoTrackByIndex(1);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->getCompoundCaptions().size(), 2);
    CJNTrackCompoundCaption* first = read->getCompoundCaptions().at(0).data();
    EXPECT_EQ(first->getDisplayName(), QStringLiteral("  spaced\tname  "));
    EXPECT_EQ(first->getText(0), QString::fromUtf8("tab\there\r\nCRLF & \"quotes\" \xf0\x9f\x8e\xac"));
    EXPECT_EQ(first->getText(2), QStringLiteral("   "));
    EXPECT_FLOAT_EQ(first->getTextColor(1).a, 0.0f);
    EXPECT_FLOAT_EQ(first->getZValue(), -0.25f);
}

// The engine opens a custom image at once: a pipe would block the load until some program writes
// to it. It loads as the missing-image stand-in; the user's file stays in the project.
TEST_F(TrackItemsRoundTrip, CustomStickerFromAPipeLoadsAsMissingAndKeepsTheLink)
{
    const QString pipe = folder.path() + QStringLiteral("/sticker.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray xml = Project(
        QStringLiteral(
            "<videoTrack uiIndex=\"0\"><videos>"
            "<video clipType=\"0\" path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"4000000\" "
            "inPoint=\"0\" outPoint=\"4000000\"/></videos><trackStickers>"
            "<sticker type=\"custom\" id=\"%2\" customSource=\"%3\" inPoint=\"0\" duration=\"1000000\" "
            "scale=\"2\"/>"
            "<sticker type=\"custom\" id=\"%2\" customSource=\"%4\" inPoint=\"1000000\" "
            "duration=\"1000000\"/>"
            "</trackStickers></videoTrack>\n")
            .arg(Quoted(video), kCustomStickerPackage, Quoted(pipe), Quoted(image)));
    const QSharedPointer<CJNTimeline> timeline = MakeTimeline();
    ASSERT_EQ(service->reader().readProject(xml, timeline, nullptr, nullptr), timeline);
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(0);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->getStickers().size(), 2);
    CJNTrackSticker* fromPipe = track->getStickers().at(0).data();
    EXPECT_EQ(fromPipe->getCustomImage(), CJNEngineManager::getInstance()->missingImagePath());
    EXPECT_FLOAT_EQ(fromPipe->getScale(), 2.0f) << "the sticker keeps its attributes";
    EXPECT_EQ(track->getStickers().at(1)->getCustomImage(), image) << "a regular file is used as it is";

    // Saved with the user's file, so the next load looks for it again; a fixed point from there.
    const QByteArray first = service->serializeProject(timeline.toWeakRef(), 0, {}, {});
    const QVector<SElement> stickers = Named(Elements(first), "sticker");
    ASSERT_EQ(stickers.size(), 2);
    EXPECT_EQ(stickers[0].value("customSource"), pipe);
    EXPECT_EQ(stickers[1].value("customSource"), image);
    const QSharedPointer<CJNTimeline> fresh = MakeTimeline();
    ASSERT_EQ(service->reader().readProject(first, fresh, nullptr, nullptr), fresh);
    EXPECT_EQ(QString::fromUtf8(service->serializeProject(fresh.toWeakRef(), 0, {}, {})),
              QString::fromUtf8(first));

    // Moved to another track, the stand-in still saves the user's file.
    CJNVideoTrack* other = timeline->appendVideoTrack();
    ASSERT_TRUE(other);
    ASSERT_TRUE(timeline->moveStickerToTrack(fromPipe, track, other, 2000000));
    ASSERT_EQ(other->getStickers().size(), 1);
    QStringList saved;
    for (const SElement& element : Named(Elements(service->serializeProject(timeline.toWeakRef(), 0, {}, {})), "sticker"))
        saved.append(element.value("customSource"));
    EXPECT_EQ(saved, QStringList({image, pipe}));

    // Once the file is a real image again, the sticker shows it.
    ASSERT_TRUE(QFile::remove(pipe));
    ASSERT_TRUE(QFile::copy(image, pipe));
    const QSharedPointer<CJNTimeline> restored = MakeTimeline();
    ASSERT_EQ(service->reader().readProject(first, restored, nullptr, nullptr), restored);
    ASSERT_EQ(restored->getVideoTrackByIndex(0)->getStickers().size(), 2);
    EXPECT_EQ(restored->getVideoTrackByIndex(0)->getStickers().at(0)->getCustomImage(), pipe);
}

} // namespace

namespace {

// Every attribute of an element but its in-point, in written order.
QVector<QPair<QString, QString>> AllButInPoint(const SElement& element)
{
    QVector<QPair<QString, QString>> kept;
    for (const auto& attribute : element.attributes)
        if (attribute.first != QLatin1String("inPoint"))
            kept.append(attribute);
    return kept;
}

TEST_F(TrackItemsRoundTrip, MovedStickersAndCompoundCaptionsKeepEveryAttribute)
{
    CJNVideoTrack* track = nullptr;
    const QSharedPointer<CJNTimeline> made = MakeProject(&track);
    ASSERT_TRUE(made && track);
    CJNVideoTrack* target = made->appendVideoTrack();
    ASSERT_TRUE(target && target->addClip(video, 0, 0, 4000000));
    CJNTrackSticker* sticker =
        track->addAnimatedSticker(0, 1000000, kCustomStickerPackage, true, image, false);
    ASSERT_TRUE(sticker);
    sticker->setScale(1.5f);
    sticker->setRotation(45.0f);
    sticker->setTranslation(QPointF(-10, 20));
    sticker->setVerticalFlip(true);
    sticker->setZValue(3.5f);
    sticker->setVolume(0.25f);
    sticker->setOpacity(0.5f);
    sticker->setClipAffinity(true);
    ASSERT_TRUE(sticker->applyStickerInAnimation(kInAnimation));
    ASSERT_TRUE(sticker->applyStickerOutAnimation(kOutAnimation));
    sticker->setOutAnimationDuration(300);
    sticker->setInAnimationDuration(700);
    CJNTrackCompoundCaption* caption = track->addCompoundCaption(0, 1000000, kThreeItemCompound);
    ASSERT_TRUE(caption);
    caption->setDisplayName(QStringLiteral("moved"));
    ASSERT_TRUE(caption->setText(1, QStringLiteral("middle")));
    ASSERT_TRUE(caption->setFontFamily(2, QStringLiteral("Noto Sans")));
    caption->setRotation(10.0f);
    caption->setZValue(2.5f);
    caption->setOpacity(0.75f);
    caption->setClipAffinity(true);

    CJNProjectXmlWriter& writer = service->writer();
    const auto stickerElement = [&](CJNTrackSticker* item) {
        CNvProjTrackAnimatedSticker* engine = nullptr;
        item->getEngineObject(&engine);
        const auto held = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(engine);
        return Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeSticker(w, engine); }));
    };
    const auto captionElements = [&](CJNTrackCompoundCaption* item) {
        return Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeCompoundCaption(w, item); }));
    };
    const QVector<SElement> stickerBefore = stickerElement(sticker);
    const QVector<SElement> captionBefore = captionElements(caption);
    ASSERT_EQ(stickerBefore.size(), 1);
    ASSERT_EQ(captionBefore.size(), 4);

    ASSERT_TRUE(made->moveStickerToTrack(sticker, track, target, 2000000));
    ASSERT_TRUE(made->moveCompoundCaptionToTrack(caption, track, target, 1500000));
    EXPECT_TRUE(track->getStickers().isEmpty());
    EXPECT_TRUE(track->getCompoundCaptions().isEmpty());
    ASSERT_EQ(target->getStickers().size(), 1);
    ASSERT_EQ(target->getCompoundCaptions().size(), 1);
    ExpectWrappersMatchEngine(*made);

    const QVector<SElement> stickerAfter = stickerElement(target->getStickers().at(0).data());
    ASSERT_EQ(stickerAfter.size(), 1);
    EXPECT_EQ(stickerAfter[0].value("inPoint"), "2000000");
    EXPECT_EQ(AllButInPoint(stickerAfter[0]), AllButInPoint(stickerBefore[0]));
    const QVector<SElement> captionAfter = captionElements(target->getCompoundCaptions().at(0).data());
    ASSERT_EQ(captionAfter.size(), 4);
    EXPECT_EQ(captionAfter[0].value("inPoint"), "1500000");
    EXPECT_EQ(AllButInPoint(captionAfter[0]), AllButInPoint(captionBefore[0]));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(captionAfter[i].attributes, captionBefore[i].attributes) << "item " << i - 1;
}

} // namespace
