// Package materials dropped on the timeline with the engine's own package manager: a test-made
// package file installs once, the effect records its package id, undo and redo keep it, the saved
// draft carries it, and a manager made anew (a reopened draft) finds the package by scanning.

#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/app/timeline/event_pump.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/sticker_packages.h"
#include "tests/support/test_environment.h"
#include "tests/support/timeline_rows_invariant.h"

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_packages.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_timeline_consistency.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QFileInfo>
#include <QBuffer>
#include <QPolygonF>
#include <QJsonObject>
#include <QJsonArray>
#include <cmath>
#include <QColor>
#include <QImage>
#include <QLayout>

using timelinetest::Pump;
using namespace vantrel::test;

namespace {

class FakeHost : public IJNTimelineWidgetHost
{
public:
    bool isPlaying() const override { return false; }
};

CNvAssetPackageManagerImpl* RealPackages()
{
    CNvStreamingContext* context = undotest::Manager().streamingContext();
    return context ? dynamic_cast<CNvAssetPackageManagerImpl*>(context->GetAssetPackageManager()) : nullptr;
}

} // namespace

class PackageDropTest : public undotest::MainTimelineTest
{
public:
    static void SetUpTestSuite()
    {
        undotest::MainTimelineTest::SetUpTestSuite();
        ensureShellResources();
    }
    void SetUp() override
    {
        CJNTimelineWidgetManager::destroyInstance();
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        main->uiIndex = 1;
        JNSetTimelinePackageInstaller({}); // the engine manager installs
        widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
        widget->resize(1144, 600);
        widget->show();
        widget->layout()->activate();
        Pump();
        widget->initViewport();
        widget->setTimeline(timeline);
        files = MakeTempDir(QStringLiteral("downloads"));
    }
    void TearDown() override
    {
        widget.reset();
        CJNTimelineWidgetManager::destroyInstance();
        undotest::MainTimelineTest::TearDown();
    }

    CJNTrackListWidget* List() const { return widget->trackListWidget(); }

    void Load()
    {
        List()->rebuildRows(timeline);
        CJNTrackWidget::updateEmptyTimelineState();
        Pump();
        undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
        widget->onSaveOpration();
    }

    void Check(const char* where)
    {
        SCOPED_TRACE(where);
        EXPECT_TRUE(RowsMatchModel(List(), timeline));
        undotest::ExpectWrappersMatchEngine(*timeline);
        CNvString error;
        EXPECT_TRUE(NvCheckTimelineConsistency(undotest::EngineOf<CNvProjTimeline>(timeline), &error))
            << error.toStdString();
        CNvAssetPackageManagerImpl* packages = RealPackages();
        ASSERT_NE(packages, nullptr);
        EXPECT_TRUE(packages->CheckConsistency(&error)) << error.toStdString();
    }

    // A timeline effect block of the kind dropped on a new effect row, as the rows place it.
    void DropEffect(int kind, const QString& path, int64_t inMs)
    {
        CJNTrackWidget* row = List()->createTrackRow(EffectRow, 1, false);
        List()->renumberRows();
        auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, kind);
        row->addClipWidget(block, true);
        block->setDisplayName(QStringLiteral("look"));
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
        Pump();
    }

    QStringList EffectPackageIds()
    {
        QStringList ids;
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        for (CJNTimelineFilter* filter : filters) {
            CNvProjTimelineVideoFx* fx = nullptr;
            filter->getEngineObject(&fx);
            if (fx)
                ids << fx->GetPackageId();
        }
        ids.sort();
        return ids;
    }

    // One step whose undo gives the model before and whose redo the model after.
    void ExpectOneStep(const QString& before)
    {
        const QString after = undotest::DumpModel(*timeline);
        EXPECT_NE(after, before);
        ASSERT_FALSE(undotest::Manager().undo().isEmpty());
        List()->rebuildRows(timeline);
        Pump();
        EXPECT_EQ(undotest::DumpModel(*timeline), before);
        Check("after undo");
        ASSERT_FALSE(undotest::Manager().redo().isEmpty());
        List()->rebuildRows(timeline);
        Pump();
        main = timeline->getVideoTrackByIndex(1);
        EXPECT_EQ(undotest::DumpModel(*timeline), after);
        Check("after redo");
    }

    FakeHost host;
    std::unique_ptr<CJNTimeLineWidget> widget;
    QString files;
};

TEST_F(PackageDropTest, DroppedEffectPackageInstallsOnceAndKeepsItsId)
{
    ASSERT_NE(RealPackages(), nullptr) << "this program runs with the engine's package manager";
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    const QString id = NewPackageId();
    const QString path =
        WritePackageFile(files, id, 0, MakeMinimalPackageFiles(0, id), 2, QStringLiteral(".videofx"));
    const int installedBefore = RealPackages()->PackageCount(0);

    QString before = undotest::DumpModel(*timeline);
    DropEffect(JNBlockKind_TimelineEffect, path, 0);
    Check("after the first drop");
    EXPECT_EQ(EffectPackageIds(), QStringList{id});
    EXPECT_TRUE(undotest::DumpModel(*timeline).contains(id));
    ExpectOneStep(before);

    before = undotest::DumpModel(*timeline);
    DropEffect(JNBlockKind_TimelineFilter, path, 2000);
    Check("after the second drop");
    EXPECT_EQ(EffectPackageIds(), (QStringList{id, id}));
    EXPECT_EQ(RealPackages()->PackageCount(0), installedBefore + 1) << "the package installs once";
    ExpectOneStep(before);

    // The saved draft names the package.
    const QByteArray draft = undotest::Manager().serializeProject(undotest::Manager().mainTimelinePointer(), 0, {}, {});
    EXPECT_TRUE(draft.contains(id.toUtf8())) << draft.toStdString();

    // A manager made anew, as when the draft is opened in the next session, finds it by scanning.
    CNvAssetPackageManagerImpl reopened(nullptr);
    CNvVideoFxAssetPackage* found = reopened.GetVideoFxAssetPackage(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetStatus(), 2);
    CNvString resource;
    EXPECT_TRUE(reopened.LookupPackageResource(id, 1, &resource, nullptr));
    EXPECT_TRUE(QFileInfo(resource).path() == found->GetInstallFolder());
}

TEST_F(PackageDropTest, DamagedPackageIsRefusedAndRecordsNothing)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    const QString id = NewPackageId();
    const QString path = WritePackageFile(files, id, 3, MakeMinimalPackageFiles(3, id), 2, QStringLiteral(".videofx"));
    const QString before = undotest::DumpModel(*timeline);
    const int32_t steps = undotest::Manager().undoCount();
    DropEffect(JNBlockKind_TimelineEffect, path, 0); // a sticker package dropped as an effect
    Check("after the refused drop");
    EXPECT_EQ(undotest::Manager().undoCount(), steps);
    EXPECT_EQ(undotest::DumpModel(*timeline), before);
    EXPECT_TRUE(EffectPackageIds().isEmpty());
}

// The one sticker the timeline's video tracks hold (null unless there is exactly one).
CJNTrackSticker* OnlySticker(CJNTimeline* timeline)
{
    CJNTrackSticker* found = nullptr;
    int count = 0;
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(int(i));
        for (const auto& sticker : track->getStickers()) {
            found = sticker.data();
            ++count;
        }
    }
    return count == 1 ? found : nullptr;
}

// A sticker dropped on the row above the main track, as the rows place it: a package file or a picture.
void DropSticker(CJNTimeLineWidget* widget, CJNTrackWidget* row, const QString& path)
{
    auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_Sticker);
    row->addClipWidget(block, true);
    block->setDisplayName(QStringLiteral("sticker"));
    block->setTimes(2000, 3000, 1000);
    AddedClipInfo info;
    info.path = path;
    info.inPoint = 2000 * 1000;
    info.outPoint = 3000 * 1000;
    info.length = kSecond;
    info.trackType = VideoRow;
    info.clipType = JNBlockFamily_Effect;
    info.effectType = JNBlockKind_Sticker;
    widget->onAddedClip(row, block, info);
    Pump();
}

// Half-way through the sticker (2.5 s) the timeline shows its picture's colour inside the quad the
// wrapper reports (its centre and near its corners), and not in the frame's corner, where the clip is.
void ExpectDrawnInsideItsQuad(CJNTimeline* timeline, CJNTrackSticker* sticker, QColor colour)
{
    QVector<QPointF> quad;
    sticker->getBoundingVertices(quad);
    ASSERT_EQ(quad.size(), 4);
    const QImage frame =
        undotest::Manager().grabImageFromTimeline(timeline, 2500000, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    // Timeline coordinates have their origin at the picture's centre, y up.
    auto near = [&](const QPointF& p) {
        const QColor c(frame.pixel(int(frame.width() / 2.0 + p.x()), int(frame.height() / 2.0 - p.y())));
        return std::abs(c.red() - colour.red()) < 50 && std::abs(c.green() - colour.green()) < 50 &&
               std::abs(c.blue() - colour.blue()) < 50;
    };
    const QPointF centre = (quad[0] + quad[2]) / 2.0;
    EXPECT_TRUE(near(centre));
    for (const QPointF& corner : quad)
        EXPECT_TRUE(near(centre + (corner - centre) * 0.8)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(near(QPointF(-frame.width() / 2.0 + 4, frame.height() / 2.0 - 4)));
}

// A sticker package dropped on a video row installs (once, with its id known to the manager) and
// the sticker layer makes the sticker of it, in one undo step.
TEST_F(PackageDropTest, DroppedStickerPackageInstallsAndMakesTheSticker)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    const QString id = NewPackageId();
    ArchiveEntries entries = MakeMinimalPackageFiles(3, id);
    entries.insert(QStringLiteral("sticker.xml"),
                   QByteArray("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\" stickerWidth=\"200\" "
                              "stickerHeight=\"100\" stickerDuration=\"1000\"><track source=\"s.png\" "
                              "width=\"200\" height=\"100\" clipStart=\"0\" clipDuration=\"1000\"/></storyboard>"));
    // The sticker's picture: plain blue.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    entries.insert(QStringLiteral("s.png"), png);
    const QString path = WritePackageFile(files, id, 3, entries, 1, QStringLiteral(".animatedsticker"));
    const QString before = undotest::DumpModel(*timeline);
    CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(List()->mainTrackRow()) - 1);
    ASSERT_NE(row, nullptr);
    DropSticker(widget.get(), row, path);
    Check("after the drop");
    CNvAnimatedStickerAssetPackage* package = RealPackages()->GetAnimatedStickerAssetPackage(id);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetStatus(), 2);
    CJNTrackSticker* sticker = OnlySticker(timeline);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->getPackageId(), id);
    EXPECT_TRUE(sticker->getCustomImage().isEmpty());
    // The package's picture draws inside the quad the wrapper reports, the clip around it.
    ExpectDrawnInsideItsQuad(timeline, sticker, Qt::blue);
    ExpectOneStep(before);
}

// A picture dropped as a sticker installs the custom-sticker template shipped beside the program
// (once: a second picture finds it installed) and becomes a custom sticker showing the picture.
TEST_F(PackageDropTest, DroppedPictureBecomesACustomStickerOfTheTemplate)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = files + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(png));
    const QString before = undotest::DumpModel(*timeline);
    CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(List()->mainTrackRow()) - 1);
    ASSERT_NE(row, nullptr);
    DropSticker(widget.get(), row, png);
    Check("after the drop");
    const QString templateId = QStringLiteral("4ED3175B-6DF6-476D-85BD-4CFB8AC32AAD");
    ASSERT_NE(RealPackages()->GetAnimatedStickerAssetPackage(templateId), nullptr);
    CJNTrackSticker* sticker = OnlySticker(timeline);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->getPackageId(), templateId);
    EXPECT_EQ(sticker->getCustomImage(), png);
    CNvProjTrackAnimatedSticker* engine = nullptr;
    sticker->getEngineObject(&engine);
    ASSERT_NE(engine, nullptr);
    // A 64×32 picture: the template's 400 units wide sticker is half as high.
    EXPECT_FLOAT_EQ(engine->GetInfo().height, 200.0f);

    // The timeline draws the picture inside the quad the wrapper reports, and the clip around it.
    ExpectDrawnInsideItsQuad(timeline, sticker, Qt::red);
    ExpectOneStep(before);
}

// A test-made compound caption package of two items dropped on the row above the main track: both
// items' texts draw, each in its own colour, inside the compound caption's quad, over the clip.
TEST_F(PackageDropTest, DroppedCompoundCaptionDrawsBothTextsInsideItsQuad)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    const QString path = WriteCompoundCaptionPackage(files);
    const QImage plain =
        undotest::Manager().grabImageFromTimeline(timeline, 2500000, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(plain.isNull());
    CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(List()->mainTrackRow()) - 1);
    ASSERT_NE(row, nullptr);
    auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_CompoundCaption);
    row->addClipWidget(block, true);
    block->setDisplayName(QStringLiteral("compound"));
    block->setTimes(2000, 3000, 1000);
    AddedClipInfo info;
    info.path = path;
    info.inPoint = 2000 * 1000;
    info.outPoint = 3000 * 1000;
    info.length = kSecond;
    info.trackType = VideoRow;
    info.clipType = JNBlockFamily_Effect;
    info.effectType = JNBlockKind_CompoundCaption;
    widget->onAddedClip(row, block, info);
    Pump();
    Check("after the drop");
    CJNTrackCompoundCaption* compound = nullptr;
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i) {
        for (const auto& c : timeline->getVideoTrackByIndex(int(i))->getCompoundCaptions())
            compound = c.data();
    }
    ASSERT_NE(compound, nullptr);
    QVector<QPointF> quad;
    compound->getBoundingVertices(2, nullptr, quad);
    ASSERT_EQ(quad.size(), 4);
    const QImage frame =
        undotest::Manager().grabImageFromTimeline(timeline, 2500000, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    // Timeline coordinates have their origin at the picture's centre, y up.
    QPolygonF shown;
    for (const QPointF& p : quad)
        shown << QPointF(frame.width() / 2.0 + p.x(), frame.height() / 2.0 - p.y());
    ASSERT_EQ(plain.size(), frame.size());
    // Pixels the caption changed to its two text colours, inside and outside its quad.
    int yellowInside = 0, cyanInside = 0, changedOutside = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (frame.pixel(x, y) == plain.pixel(x, y))
                continue;
            const QColor c(frame.pixel(x, y));
            const bool yellow = IsCaptionYellow(c);
            const bool cyan = IsCaptionCyan(c);
            if (shown.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill)) {
                yellowInside += yellow;
                cyanInside += cyan;
            } else {
                ++changedOutside;
            }
        }
    }
    EXPECT_GT(yellowInside, 50);
    EXPECT_GT(cyanInside, 50);
    EXPECT_LT(changedOutside, (yellowInside + cyanInside) / 10) << "the caption drew outside its quad";
}

// A styled caption dropped with a test-made caption renderer package installs the package once (its
// id known to the manager, a second drop of the file installs nothing new), and each drop makes its
// caption in one undo step.
TEST_F(PackageDropTest, DroppedStyledCaptionInstallsItsPackageOnceBeforeTheCaptionIsMade)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    const QString id = NewPackageId();
    const QString path =
        WritePackageFile(files, id, 9, MakeMinimalPackageFiles(9, id), 2, QStringLiteral(".captionrenderer"));
    const int installedBefore = RealPackages()->PackageCount(9);
    const QString before = undotest::DumpModel(*timeline);
    const int32_t steps = undotest::Manager().undoCount();
    for (int64_t inMs : {2000, 3000}) {
        SCOPED_TRACE(inMs);
        CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(List()->mainTrackRow()) - 1);
        ASSERT_NE(row, nullptr);
        auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_StyledCaption);
        row->addClipWidget(block, true);
        block->setDisplayName(QStringLiteral("words"));
        block->setTimes(inMs, inMs + 1000, 1000);
        AddedClipInfo info;
        info.path = path;
        info.inPoint = inMs * 1000;
        info.outPoint = (inMs + 1000) * 1000;
        info.length = kSecond;
        info.trackType = VideoRow;
        info.clipType = JNBlockFamily_Effect;
        info.effectType = JNBlockKind_StyledCaption;
        widget->onAddedClip(row, block, info);
        Pump();
        Check("after the drop");
        EXPECT_EQ(RealPackages()->PackageCount(9), installedBefore + 1) << "the package installs once";
        EXPECT_NE(undotest::DumpModel(*timeline), before);
        EXPECT_EQ(undotest::Manager().undoCount(), steps + (inMs == 2000 ? 1 : 2));
    }
    EXPECT_TRUE(QFileInfo(RealPackages()->GetInstallDirectory(9) + QLatin1Char('/') + id).isDir());
}

// A caption style package (".captionstyle") is a styled caption's whole look: dropped as a styled
// caption block, or added by the add button, it installs as a caption style (never as a renderer,
// which it is not) and makes a styled caption with that style and its text colour, one undo step
// each.
TEST_F(PackageDropTest, ACaptionStylePackageMakesAStyledCaptionByDropAndByAdd)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    const QString id = NewPackageId();
    const QString path = WriteRedCaptionStylePackage(files, id, false);
    ASSERT_FALSE(path.isEmpty());
    const auto styledCaptions = [&] {
        QList<CJNTrackCaption*> found;
        for (uint32_t i = 0; i < uint32_t(timeline->videoTrackCount()); ++i) {
            CJNVideoTrack* track = timeline->getVideoTrackByIndex(i);
            for (CJNTrackCaption* c = track ? track->firstCaption() : nullptr; c; c = track->nextCaption(c))
                if (!c->isModular() && c->getStyleId() == id && c->getTextColor().g < 0.01f)
                    found << c;
        }
        return found;
    };
    const int32_t steps = undotest::Manager().undoCount();

    CJNTrackWidget* row = List()->trackRowAt(List()->rowIndexOf(List()->mainTrackRow()) - 1);
    ASSERT_NE(row, nullptr);
    auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_StyledCaption);
    row->addClipWidget(block, true);
    block->setDisplayName(QStringLiteral("Text"));
    block->setTimes(2000, 3000, 1000);
    AddedClipInfo info;
    info.path = path;
    info.inPoint = 2 * kSecond;
    info.outPoint = 3 * kSecond;
    info.length = kSecond;
    info.trackType = VideoRow;
    info.clipType = JNBlockFamily_Effect;
    info.effectType = JNBlockKind_StyledCaption;
    widget->onAddedClip(row, block, info);
    Pump();
    Check("after the drop");
    ASSERT_EQ(styledCaptions().size(), 1) << "the drop makes a styled caption in the style's colour";
    EXPECT_EQ(styledCaptions().first()->getText(), "Text");
    EXPECT_EQ(undotest::Manager().undoCount(), steps + 1);

    widget->seekTo(0);
    Pump();
    SJNAssetItemInfo item;
    item.type = JNItemType_CaptionStyle;
    item.name = QStringLiteral("Text");
    item.filePath = path;
    item.duration = 3 * kSecond;
    widget->addItem(&item);
    Pump();
    Check("after the add");
    ASSERT_EQ(styledCaptions().size(), 2) << "the add button makes one too";
    EXPECT_EQ(undotest::Manager().undoCount(), steps + 2);
}
