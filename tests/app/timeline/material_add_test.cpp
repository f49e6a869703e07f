// Adding browser materials by a click on the add button: media at the needle, the first media
// file's video size, the raw effects every new video clip starts with, transitions at the cut near
// the needle and their refusals, and items placed through the paste placement. Each add is one
// "add clip" step or none, and a refused one leaves the model as it was.

#include "tests/app/timeline/material_fixture.h"

#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/capture_stderr.h"

using namespace materialtest;
using vantrel::test::RequiredMediaFixture;

namespace {

QString VideoOfSize(int w, int h)
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=%1x%2:rate=5:duration=0.4").arg(w).arg(h),
                                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p")},
                                QStringLiteral("material_%1x%2.mp4").arg(w).arg(h));
}

QString VideoOfSizeAndRate(int w, int h, const char* rate)
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=0.4").arg(w).arg(h).arg(rate),
                                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p")},
                                QStringLiteral("material_%1x%2_at_%3.mp4")
                                    .arg(w)
                                    .arg(h)
                                    .arg(QString::fromLatin1(rate).replace('/', '_')));
}

// The same pictures with a display matrix that turns them a quarter (written when remuxing).
QString TurnedVideoOfSize(int w, int h)
{
    const QString source = VideoOfSize(w, h);
    if (source.isEmpty())
        return QString();
    return RequiredMediaFixture({QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                                 QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")},
                                QStringLiteral("material_%1x%2_turned.mp4").arg(w).arg(h));
}

QString ImageOfSize(int w, int h)
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=%1x%2:rate=1").arg(w).arg(h),
                                 QStringLiteral("-frames:v"), QStringLiteral("1")},
                                QStringLiteral("material_%1x%2.png").arg(w).arg(h));
}

struct SizeCase
{
    const char* name;
    std::function<QString()> make;
    bool image;
    int width;
    int height;
    // The timeline's rate after the add; 0/0: the rate it had before.
    SNvRational rate = {0, 0};
};

} // namespace

// The first media file decides the timeline's video size: at most 1280 x 720 worth of pixels, the
// short side then 720, the rotation of the file applied; the width a multiple of 4, the height even.
// A first video of an editing rate (15 to 120 frames a second) gives the timeline its rate; pictures
// and slower or faster videos leave the rate alone.
TEST_F(MaterialTest, FirstMediaSetsTheVideoSizeAndRate)
{
    const std::vector<SizeCase> cases{
        {"1920x1080 video", [] { return VideoOfSize(1920, 1080); }, false, 1280, 720},
        {"1080x1920 video", [] { return VideoOfSize(1080, 1920); }, false, 720, 1280},
        {"4000x3000 photo", [] { return ImageOfSize(4000, 3000); }, true, 960, 720},
        {"1281x721 picture", [] { return ImageOfSize(1281, 721); }, true, 1280, 720},
        {"640x480 video", [] { return VideoOfSize(640, 480); }, false, 640, 480},
        {"1920x1080 turned a quarter",
         [] { return TurnedVideoOfSize(1920, 1080); }, false, 720, 1280},
        {"1920x1080 video at 30", [] { return VideoOfSizeAndRate(1920, 1080, "30"); }, false, 1280, 720, {30, 1}},
        {"a picture after it", [] { return ImageOfSize(640, 480); }, true, 640, 480},
        {"1080x1920 video at 29.97", [] { return VideoOfSizeAndRate(1080, 1920, "30000/1001"); }, false, 720, 1280,
         {30000, 1001}},
        {"640x480 video at 150", [] { return VideoOfSizeAndRate(640, 480, "150"); }, false, 640, 480},
    };
    bool first = true;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        ASSERT_FALSE(path.isEmpty());
        if (first)
            LoadWithoutMainTrack();
        else {
            Empty();
            main = nullptr;
            Load();
        }
        first = false;
        const SNvRational before = timeline->getFps();
        const SJNAssetItemInfo item =
            Item(c.image ? JNItemType_Image : JNItemType_Video, path, 400000, QFileInfo(path).fileName());
        Gesture(c.name, true, [&] { widget->addItem(&item); });
        EXPECT_EQ(stepName, QStringLiteral("add clip"));
        EXPECT_EQ(timeline->getVideoResolution().width, c.width);
        EXPECT_EQ(timeline->getVideoResolution().height, c.height);
        const SNvRational rate = c.rate.num > 0 ? c.rate : before;
        EXPECT_EQ(timeline->getFps().num, rate.num);
        EXPECT_EQ(timeline->getFps().den, rate.den);
        CNvProjTimeline* made = nullptr;
        timeline->getEngineObject(&made);
        const CNvComPtr<CNvProjTimeline> engine = CNvComPtr<CNvProjTimeline>::Adopt(made);
        ASSERT_NE(engine.Get(), nullptr);
        EXPECT_EQ(engine->GetFps().num, rate.num) << "the engine's timeline has the same rate";
        EXPECT_EQ(engine->GetFps().den, rate.den);
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->clipCount(), 1);
        EXPECT_EQ(MainRow()->track(), track);
        EXPECT_EQ(MainRow()->clipWidgets().size(), 1);
    }
}

// A file the engine cannot read (any more) adds nothing and records nothing, also not the ruler's
// length; the user is told in a toast naming the file. Each kind of item with a file, on an empty
// timeline and on one with clips.
TEST_F(MaterialTest, MediaThatCannotBeReadAddsNothing)
{
    const QString broken = QDir(vantrel::test::MediaFixtureCacheDir()).filePath(QStringLiteral("material_broken.mp4"));
    ASSERT_TRUE(vantrel::test::WriteFileBytes(broken, QByteArray(4096, '\x5a')));
    for (bool empty : {true, false}) {
        if (empty) {
            LoadWithoutMainTrack();
        } else {
            main = timeline->appendVideoTrack();
            ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
            Load();
        }
        for (JNItemType type : {JNItemType_Video, JNItemType_Image, JNItemType_Audio}) {
            if (empty && type == JNItemType_Audio)
                continue; // asks for a video first
            SCOPED_TRACE(int(type));
            const SJNAssetItemInfo item = Item(type, broken, 40 * kSecond, QStringLiteral("broken.mp4"));
            const int64_t total = widget->totalDuration();
            const int64_t videoTracks = timeline->videoTrackCount();
            const QStringList toastsBefore = ToastTexts(widget.get());
            LogCapture log;
            Gesture(empty ? "broken first media" : "broken media", false, [&] { widget->addItem(&item); });
            EXPECT_TRUE(log.contains(QStringLiteral("file is not supported: ") + broken));
            EXPECT_EQ(timeline->videoTrackCount(), videoTracks);
            EXPECT_EQ(widget->totalDuration(), total);
            QStringList toasts = ToastTexts(widget.get());
            for (const QString& old : toastsBefore)
                toasts.removeOne(old);
            EXPECT_EQ(toasts, QStringList{QStringLiteral("This file cannot be read: material_broken.mp4")});
        }
    }
}

// A video added by click goes before the main-track clip under the needle, or after the last clip
// when the needle is past the end, with its default raw effects, its origin path and its positioner.
TEST_F(MaterialTest, MediaIsAddedAtTheNeedle)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    const SJNAssetItemInfo item = Item(JNItemType_Image, image, 4 * kSecond, QStringLiteral("picture"));

    widget->setNeedleTime(3000); // inside the second clip
    Gesture("needle in the second clip", true, [&] { widget->addItem(&item); });
    EXPECT_EQ(stepName, QStringLiteral("add clip"));
    ASSERT_EQ(main->clipCount(), 3);
    auto* added = qobject_cast<CJNVideoClip*>(main->getClipByIndex(1));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getPath(), image);
    EXPECT_EQ(added->getAttachment(QStringLiteral("oriPath")), image);
    EXPECT_TRUE(added->isPositionerEnabled());
    EXPECT_EQ(added->getClipType(), 0);

    // Six raw effects, in order, the last one the mirror's.
    const QStringList names{QStringLiteral("BasicImageAdjust"), QStringLiteral("Sharpen"), QStringLiteral("Tint"),
                            QStringLiteral("Transform 2D"),     QStringLiteral("Mask Generator"),
                            QStringLiteral("Transform 2D")};
    ASSERT_EQ(added->getRawFxCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        CJNVideoClipFilter* fx = added->getRawFxByIndex(i);
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->getName(), names[i]) << i;
        if (i < 5) {
            EXPECT_EQ(fx->getAttachment(QStringLiteral("default")), QStringLiteral("true")) << i;
        }
    }
    EXPECT_EQ(added->getRawFxByIndex(5)->getAttachment(QStringLiteral("forMirror")), QStringLiteral("true"));
    EXPECT_DOUBLE_EQ(added->getRawFxByIndex(1)->getFloatParam("Amount"), 0.0);

    widget->setNeedleTime(60000); // past the end
    Gesture("needle past the end", true, [&] { widget->addItem(&item); });
    ASSERT_EQ(main->clipCount(), 4);
    EXPECT_EQ(main->getClipByIndex(3)->getPath(), image);
    EXPECT_EQ(qobject_cast<CJNVideoClip*>(main->getClipByIndex(3))->getRawFxCount(), 6);
}

// An audio item while nothing is on the timeline asks for a video first and adds nothing.
TEST_F(MaterialTest, AudioOnAnEmptyTimelineAsksForAVideoFirst)
{
    Load();
    const SJNAssetItemInfo item = Item(JNItemType_Audio, audio, 4 * kSecond, QStringLiteral("sound"));
    QString title;
    CloseNextModal(&title);
    Gesture("audio first", false, [&] { widget->addItem(&item); });
    EXPECT_EQ(title, QStringLiteral("Add a video clip first"));
}

// Transitions by click: the cut near the needle (the cut before the last clip when the needle is on
// it), and the refusals with their toasts; a package that does not install keeps the cut's
// transition (an empty package id would have taken it away).
TEST_F(MaterialTest, TransitionByClickAndItsRefusals)
{
    const SJNAssetItemInfo transition = Item(JNItemType_Transition, PackageFile(px::kTransitionPackage, "videotransition"),
                                             kSecond, QStringLiteral("wipe"));
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    Gesture("one clip", false, [&] { widget->addItem(&transition); });
    EXPECT_TRUE(
        ToastTexts(widget.get()).contains(QStringLiteral("A transition needs at least two video clips")));

    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    widget->setNeedleTime(3000); // on the last clip: the cut before it
    Gesture("needle on the last clip", true, [&] { widget->addItem(&transition); });
    ASSERT_NE(main->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(qobject_cast<CJNVideoTransition*>(main->getTransitionByIndex(0))->getDisplayName(), QStringLiteral("wipe"));

    const SJNAssetItemInfo unknown =
        Item(JNItemType_Transition, QStringLiteral("/materials/missing.videotransition"), kSecond, QStringLiteral("x"));
    Gesture("package that does not install", false, [&] { widget->addItem(&unknown); });
    EXPECT_NE(main->getTransitionByIndex(0), nullptr);
}

// A transition dropped on the marker between two clips takes the tile's length (a second), shortened
// to half the shorter clip when the clips cannot give a second (the engine's default would keep a
// second whatever the clips).
TEST_F(MaterialTest, ATransitionDroppedOnTheMarkerKeepsTheTileLengthThatFits)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 600000), nullptr);
    Load();
    const auto dropOnMarker = [&](int cut) {
        CJNTrackWidget* row = MainRow();
        CJNClipWidget* marker = nullptr;
        for (CJNClipWidget* m : row->transitionWidgets())
            if (row->clipIndexOfBlock(m->prevClip()) == cut)
                marker = m;
        ASSERT_NE(marker, nullptr) << "no marker on cut " << cut;
        AddedClipInfo info;
        info.path = JNBuiltinMaterialPath(QStringLiteral("Fade"));
        info.inPoint = 0;
        info.outPoint = kSecond;
        info.length = kSecond;
        info.trackType = row->rowKind();
        info.clipType = marker->trackType();
        info.effectType = marker->clipType();
        widget->onAddedClip(row, marker, info);
    };
    Gesture("between two long clips", true, [&] { dropOnMarker(0); });
    ASSERT_NE(main->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(main->getTransitionByIndex(0)->getDuration(), kSecond);
    Gesture("before a 0.6 s clip", true, [&] { dropOnMarker(1); });
    ASSERT_NE(main->getTransitionByIndex(1), nullptr);
    EXPECT_EQ(main->getTransitionByIndex(1)->getDuration(), 300000) << "half the shorter clip";
}

// A set transition's length is written in its span clear of its middle, where the trim handles of
// the clips on either side of the cut sit when one of them is selected.
TEST_F(MaterialTest, ATransitionsLengthStaysClearOfTheHandlesAtItsCut)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    CJNTrackWidget* row = MainRow();
    ASSERT_EQ(row->transitionWidgets().size(), 1);
    CJNClipWidget* marker = row->transitionWidgets().first();
    AddedClipInfo info;
    info.path = JNBuiltinMaterialPath(QStringLiteral("Fade"));
    info.outPoint = info.length = 2 * kSecond;
    info.trackType = row->rowKind();
    info.clipType = marker->trackType();
    info.effectType = marker->clipType();
    Gesture("a two-second transition", true, [&] { widget->onAddedClip(row, marker, info); });
    ASSERT_NE(main->getTransitionByIndex(0), nullptr);
    row = MainRow();
    ASSERT_EQ(row->transitionWidgets().size(), 1);
    auto* span = qobject_cast<CJNTransitionClipWidget*>(row->transitionWidgets().first());
    ASSERT_NE(span, nullptr);
    // At a zoom where the two seconds take 120 pixels; the zoom is put back.
    CJNTimelineWidgetManager* zoom = CJNTimelineWidgetManager::instance();
    const double scale = zoom->scale();
    ASSERT_TRUE(zoom->setScale(0.06));
    span->refresh();
    const QImage picture = span->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int inner = picture.width() - 2 * CJNClipWidget::HandleWidth;
    ASSERT_GT(inner, 60) << "the span is wide enough to carry its length";
    // The text's rows: the bottom of the span, above its outline; the columns inside the outline.
    const int middle = CJNClipWidget::HandleWidth + inner / 2;
    int lit = 0, litAtTheCut = 0;
    for (int y = picture.height() / 2 + 8; y < picture.height() - 2; ++y)
        for (int x = CJNClipWidget::HandleWidth + 2; x < CJNClipWidget::HandleWidth + inner - 2; ++x)
            if (qGray(picture.pixel(x, y)) > 180) {
                ++lit;
                if (std::abs(x - middle) <= CJNClipWidget::HandleWidth)
                    ++litAtTheCut;
            }
    EXPECT_GT(lit, 0) << "the length is written";
    EXPECT_EQ(litAtTheCut, 0) << "nothing of it under a handle at the cut";
    zoom->setScale(scale);
}

TEST_F(MaterialTest, TransitionAfterAShortClipIsRefused)
{
    const SJNAssetItemInfo transition = Item(JNItemType_Transition, PackageFile(px::kTransitionPackage, "videotransition"),
                                             kSecond, QStringLiteral("wipe"));
    ASSERT_NE(main->appendClipWithTrim(image, 0, 100000), nullptr); // exactly 100 ms
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    widget->setNeedleTime(50);
    Gesture("100 ms clip before the cut", false, [&] { widget->addItem(&transition); });
    EXPECT_TRUE(ToastTexts(widget.get()).contains(QStringLiteral("The clip is too short for a transition")));
}

TEST_F(MaterialTest, TransitionNextToACarrierIsRefusedSilently)
{
    const SJNAssetItemInfo transition = Item(JNItemType_Transition, PackageFile(px::kTransitionPackage, "videotransition"),
                                             kSecond, QStringLiteral("wipe"));
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    auto* carrier = AddVideo(main, 0, 2 * kSecond);
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(1);
    Load();
    widget->setNeedleTime(500);
    Gesture("carrier after the cut", false, [&] { widget->addItem(&transition); });
    EXPECT_TRUE(ToastTexts(widget.get()).isEmpty());
}

// Effects, filters and adjustments go through the paste placement: one step when placed, none when
// the package does not install.
TEST_F(MaterialTest, EffectsByClickGoThroughThePastePlacement)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    widget->setNeedleTime(1000);
    const SJNAssetItemInfo effect =
        Item(JNItemType_Effect, PackageFile(px::kVideoFxPackage, "videofx"), 3 * kSecond, QStringLiteral("glow"));
    Gesture("effect at the needle", true, [&] { widget->addItem(&effect); });
    EXPECT_EQ(stepName, QStringLiteral("add clip"));
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->getInPoint(), 1000 * 1000);

    const SJNAssetItemInfo broken =
        Item(JNItemType_Effect, QStringLiteral("/materials/missing.videofx"), 3 * kSecond, QStringLiteral("x"));
    Gesture("effect whose package does not install", false, [&] { widget->addItem(&broken); });

    const SJNAssetItemInfo adjust = Item(JNItemType_Adjustment, QString(), 3 * kSecond, QStringLiteral("adjust"));
    Gesture("adjustment", true, [&] { widget->addItem(&adjust); });
    filters.clear();
    timeline->getTimelineFilters(filters);
    EXPECT_EQ(filters.size(), 4);
}

// A double click on an effect tile previews the effect (a preview effect of the browser's on the
// timeline) and then adds it: the timeline shows one block, the added effect's, and never one for
// the preview, which belongs to no row and goes when the preview ends.
TEST_F(MaterialTest, AnEffectAddedWhileAnotherIsPreviewedGetsOneBlock)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    timeline->setPreviewStart(0);
    CJNTimelineFilter* previewed = timeline->addPackagedTimelineVideoFx(0, 3 * kSecond, px::kOtherVideoFxPackage);
    ASSERT_NE(previewed, nullptr);
    previewed->isPreview = true;
    timeline->setPreviewMode(true);
    List()->rebuildRows(timeline);
    Pump();

    const SJNAssetItemInfo effect =
        Item(JNItemType_Effect, PackageFile(px::kVideoFxPackage, "videofx"), 3 * kSecond, QStringLiteral("glow"));
    widget->addItem(&effect);
    Pump();
    QList<CJNClipWidget*> blocks;
    for (int i = 0; i < List()->count(); ++i)
        if (CJNTrackWidget* row = List()->trackRowAt(i); row && row->rowKind() == EffectRow)
            blocks += row->clipWidgets();
    ASSERT_EQ(blocks.size(), 1) << "one add, one block";
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    QList<CJNTimelineFilter*> added;
    for (CJNTimelineFilter* filter : filters)
        if (!filter->isPreview)
            added.append(filter);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(blocks.first()->boundObject(), added.first()) << "the block is the added effect's";
    timeline->setPreviewMode(false);
    List()->rebuildRows(timeline);
    Pump();
    Check("after the preview");
}

// A drag from the browser that ends without an add: at five video rows a video or caption tells
// that no sixth row can be made; at four nothing is shown.
TEST_F(MaterialTest, CancelledAddAtTheVideoRowLimit)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(AddVideo(timeline->appendVideoTrack(), 0, kSecond), nullptr);
    Load();
    ASSERT_EQ(Model()->videoRowCount(), 4);
    QString title;
    CloseNextModal(&title);
    widget->onClipAddCancel(JNItemType_Video);
    Pump(150);
    EXPECT_TRUE(title.isEmpty());

    ASSERT_NE(AddVideo(timeline->appendVideoTrack(), 0, kSecond), nullptr);
    Load();
    ASSERT_EQ(Model()->videoRowCount(), 5);
    CloseNextModal(&title);
    widget->onClipAddCancel(JNItemType_Video);
    EXPECT_EQ(title, QStringLiteral("There are already 5 video tracks"));
    title.clear();
    CloseNextModal(&title);
    widget->onClipAddCancel(JNItemType_Audio);
    Pump(150);
    EXPECT_TRUE(title.isEmpty());
}

// The engine item behind a block the rows placed after a drop: a sticker is made on a carrier clip
// of its own and recorded as one "createClip" step; a sticker the engine refuses takes its carrier
// away again (no transparent clip stays behind), takes the block off its row and records nothing.
TEST_F(MaterialTest, DroppedStickerAndItsRefusal)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(MainRow()) - 1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->rowKind(), VideoRow);

    const auto drop = [&](const QString& package) {
        // Every gesture lays the rows out anew.
        row = List()->trackRowAt(List()->rowIndexOf(MainRow()) - 1);
        ASSERT_EQ(row->rowKind(), VideoRow);
        auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_Sticker);
        row->addClipWidget(block, true);
        block->setDisplayName(QStringLiteral("sticker"));
        block->setTimes(2000, 3000, 1000);
        AddedClipInfo info;
        info.path = PackageFile(package, "animatedsticker");
        info.inPoint = 2000 * 1000;
        info.outPoint = 3000 * 1000;
        info.length = kSecond;
        info.trackType = VideoRow;
        info.clipType = JNBlockFamily_Effect;
        info.effectType = JNBlockKind_Sticker;
        widget->onAddedClip(row, block, info);
    };
    Gesture("sticker that cannot be made", false, [&] { drop(px::kUnusableStickerPackage); });
    EXPECT_EQ(timeline->getVideoTrackByIndex(2)->clipCount(), 1);
    Gesture("sticker", true, [&] { drop(px::kStickerPackage); });
    EXPECT_EQ(stepName, QStringLiteral("createClip"));
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(2);
    ASSERT_EQ(track->clipCount(), 2);
    EXPECT_EQ(qobject_cast<CJNVideoClip*>(track->getClipByIndex(1))->getClipType(), 1);
}

// Effects, filters and adjustments dropped on an effect row: the timeline effect takes the row's
// place as its UI index and its kind as its UI type (0 effect, 1 filter); two adjustment groups
// are numbered 0 and 1. Each is one step.
TEST_F(MaterialTest, DroppedEffectsFiltersAndAdjustments)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    const auto drop = [&](int kind, const QString& path, int64_t inMs) {
        CJNTrackWidget* row = List()->createTrackRow(EffectRow, 1, false);
        List()->renumberRows();
        auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, kind);
        row->addClipWidget(block, true);
        block->setDisplayName(QStringLiteral("look %1").arg(kind));
        block->setTimes(inMs, inMs + 1000, 1000);
        AddedClipInfo info;
        info.path = path;
        info.inPoint = inMs * 1000;
        info.outPoint = (inMs + 1000) * 1000;
        info.length = kSecond;
        info.trackType = EffectRow;
        info.clipType = JNBlockFamily_Effect;
        info.effectType = kind;
        widget->onAddedClip(row, block, info);
    };
    const QString fx = PackageFile(px::kVideoFxPackage, "videofx");
    const auto filtersOf = [&] {
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        return filters;
    };
    Gesture("effect", true, [&] { drop(JNBlockKind_TimelineEffect, fx, 0); });
    EXPECT_EQ(stepName, QStringLiteral("createClip"));
    ASSERT_EQ(filtersOf().size(), 1);
    EXPECT_EQ(filtersOf()[0]->uiType, 0);
    EXPECT_EQ(filtersOf()[0]->uiIndex, 1);
    EXPECT_EQ(filtersOf()[0]->displayName, QStringLiteral("look 6"));

    Gesture("filter", true, [&] { drop(JNBlockKind_TimelineFilter, fx, 2000); });
    ASSERT_EQ(filtersOf().size(), 2);
    int filters = 0;
    for (CJNTimelineFilter* f : filtersOf())
        filters += f->uiType == 1 ? 1 : 0;
    EXPECT_EQ(filters, 1);

    Gesture("effect whose package does not install", false,
            [&] { drop(JNBlockKind_TimelineEffect, QStringLiteral("/materials/missing.videofx"), 0); });

    Gesture("first adjustment", true, [&] { drop(JNBlockKind_Adjust, QString(), 0); });
    Gesture("second adjustment", true, [&] { drop(JNBlockKind_Adjust, QString(), 2000); });
    QStringList groups;
    for (CJNTimelineFilter* f : filtersOf())
        if (!f->getAttachment(QStringLiteral("Adjust")).isEmpty())
            groups << f->getAttachment(QStringLiteral("Adjust"));
    groups.sort();
    EXPECT_EQ(groups, QStringList({QStringLiteral("filter0"), QStringLiteral("filter0"), QStringLiteral("filter0"),
                                   QStringLiteral("filter1"), QStringLiteral("filter1"), QStringLiteral("filter1")}));
}

// A material previewed from the browser plays on a track of its own at the end of the timeline.
// A row the user makes meanwhile appends its track after it: the preview's track still gets no
// row, and ending the preview takes it (with its caption) away while the user's track stays.
TEST_F(MaterialTest, ThePreviewTrackHasNoRowAndGoesWhenThePreviewEnds)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    CJNVideoTrack* preview = timeline->appendVideoTrack();
    ASSERT_NE(preview, nullptr);
    preview->setPreview(true);
    ASSERT_NE(preview->addClip(CJNEngineManager::getInstance()->transparentImagePath(), 0, 0, 3 * kSecond), nullptr);
    ASSERT_NE(preview->addModularCaption(QStringLiteral("previewed"), 0, 3 * kSecond), nullptr);
    timeline->setPreviewMode(true);
    CJNVideoTrack* users = timeline->appendVideoTrack();
    ASSERT_NE(users, nullptr);
    ASSERT_NE(AddVideo(users, 0, kSecond), nullptr);

    List()->rebuildRows(timeline);
    Pump();
    Check("rows while the preview plays");
    int userRows = 0;
    for (int i = 0; i < List()->count(); ++i)
        if (CJNTrackWidget* row = List()->trackRowAt(i)) {
            EXPECT_FALSE(row->track() && row->track()->isPreview()) << "a row shows the preview track";
            userRows += row->track() == users ? 1 : 0;
        }
    EXPECT_EQ(userRows, 1);

    timeline->setPreviewMode(false);
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i)
        EXPECT_FALSE(timeline->getVideoTrackByIndex(uint32_t(i))->isPreview()) << "track " << i;
    ASSERT_EQ(timeline->videoTrackCount(), 3) << "the background, the main track and the user's";
    EXPECT_EQ(timeline->getVideoTrackByIndex(2), users);
    EXPECT_EQ(users->clipCount(), 1);
    List()->rebuildRows(timeline);
    Pump();
    Check("rows after the preview");
}

// A file of exactly one second, brought in by the browser's media page, added by click and by a
// drop from the desktop: the clip, its block and the dropped item are each one whole second long,
// for a clip and for a sound alike (one rule of whole 1/30 s frames everywhere, in integers).
TEST_F(MaterialTest, AnExactSecondStaysWholeOnTheTrack)
{
    const QString clip = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        QStringLiteral("material_exact_second.mp4"));
    const QString sound = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"},
        QStringLiteral("material_exact_second.wav"));
    ASSERT_FALSE(clip.isEmpty() || sound.isEmpty());
    SNvAVFileInfo info{};
    ASSERT_TRUE(CNvStreamingContext::GetInstance()->GetAVFileInfo(clip, &info, 0, nullptr));
    ASSERT_EQ(info.duration, kSecond) << "the fixture is exactly one second";

    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    CJNPageAsset page;
    ASSERT_EQ(page.importChosenFiles({clip, sound}), 2);
    const SJNAssetItemInfo video = page.mediaTile(0)->item();
    const SJNAssetItemInfo audio = page.mediaTile(1)->item();
    EXPECT_EQ(video.duration, kSecond);
    EXPECT_EQ(audio.duration, kSecond);

    widget->setNeedleTime(60000); // past the end: the clip goes last
    Gesture("a second of video", true, [&] { widget->addItem(&video); });
    ASSERT_EQ(main->clipCount(), 2);
    CJNClip* added = main->getClipByIndex(1);
    EXPECT_EQ(added->getOutPoint() - added->getInPoint(), kSecond);
    EXPECT_EQ(added->getTrimOut() - added->getTrimIn(), kSecond);
    CJNClipWidget* block = nullptr;
    for (CJNClipWidget* b : MainRow()->clipWidgets())
        if (!block || b->startTime() > block->startTime())
            block = b;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->length(), 1000) << "the block may be as long as the whole file (ms)";

    Gesture("a second of sound", true, [&] { widget->addItem(&audio); });
    ASSERT_GE(timeline->audioTrackCount(), 1);
    CJNAudioTrack* track = timeline->getAudioTrackByIndex(0);
    ASSERT_EQ(track->clipCount(), 1);
    EXPECT_EQ(track->getClipByIndex(0)->getOutPoint() - track->getClipByIndex(0)->getInPoint(), kSecond);
    for (int i = 0; i < List()->count(); ++i)
        if (CJNTrackWidget* row = List()->trackRowAt(i); row && row->track() == track) {
            ASSERT_EQ(row->clipWidgets().size(), 1);
            EXPECT_EQ(row->clipWidgets().first()->length(), 1000);
        }

    // Dropped from the desktop, each file's item is a whole second too.
    for (const QString& path : {clip, sound}) {
        SJNAssetItemInfo dropped;
        ASSERT_TRUE(CJNTrackWidget::fillAssetInfoFromFile(path, &dropped));
        EXPECT_EQ(dropped.duration, kSecond) << path.toStdString();
    }
}

// A built-in material names an effect the engine makes, not a file: carrying one over the rows and
// adding it never hands its path to the media reader (which logged "avformat_open_input() for
// builtin:… failed" at every drop).
TEST_F(MaterialTest, ABuiltinFilterIsNeverProbedAsAFile)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    widget->setNeedleTime(1000);
    const SJNAssetItemInfo blur = Item(JNItemType_Filter, JNBuiltinMaterialPath(QStringLiteral("Gaussian Blur")),
                                       3 * kSecond, QStringLiteral("Gaussian Blur"));
    vantrel::test::CapturedStderr log;
    // Carried over a row as a drag from the browser reports it, then let go outside.
    emit List()->bottomNullTrackRow()->addClip(blur);
    ASSERT_NE(List()->addingBlock(), nullptr);
    List()->onClipAddStateChanged(ClipAddState_Cancelled);
    Gesture("built-in filter at the needle", true, [&] { widget->addItem(&blur); });
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    ASSERT_EQ(filters.size(), 1);
    const QByteArray lines = log.Take();
    EXPECT_FALSE(lines.contains("avformat_open_input")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("builtin:")) << lines.toStdString();
}
