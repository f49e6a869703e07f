// A caption on the manager's main timeline drawn by the real caption layer: undo and redo of its
// edits, and the draft written and read back into a fresh timeline, give the frames it had.

#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/support/gl_test_environment.h"

#include "app/model/jn_track_caption.h"
#include "engine/captions/nv_caption.h"
#include "engine/project/nv_proj_caption.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>

using namespace undotest;

namespace {

int ChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Pixels of `a` that differ from `b` by more than `threshold` in a channel.
int DifferingPixels(const QImage& a, const QImage& b, int threshold)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += ChannelDifference(a.pixel(x, y), b.pixel(x, y)) > threshold ? 1 : 0;
    return differing;
}

class CaptionDrawing : public MainTimelineTest
{
public:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        previousFactory = NvGetProjCaptionFactory();
        swapped = true;
        // The other tests of this program stand a recording part in for the caption layer.
        NvSetProjCaptionFactory(&CNvCaption::Make);
        MainTimelineTest::SetUp();
    }
    void TearDown() override
    {
        if (timeline)
            MainTimelineTest::TearDown();
        if (swapped)
            NvSetProjCaptionFactory(previousFactory);
    }

    QImage Grab(CJNTimeline* on, int64_t time)
    {
        return Manager().grabImageFromTimeline(on, time, 1, 2, 0).convertToFormat(QImage::Format_RGB32);
    }

    NvProjCaptionFactory previousFactory = nullptr;
    bool swapped = false;
};

} // namespace

TEST_F(CaptionDrawing, UndoRedoAndTheReopenedDraftDrawTheCaptionAsBefore)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    const QImage plain = Grab(timeline, kSecond);
    ASSERT_FALSE(plain.isNull());

    // The caption as the caption page adds it, over a transparent carrier clip, then recoloured.
    CJNVideoTrack* overlay = timeline->appendVideoTrack();
    ASSERT_NE(overlay, nullptr);
    overlay->uiIndex = 1;
    auto* carrier =
        qobject_cast<CJNVideoClip*>(overlay->addClip(Manager().transparentImagePath(), 0, 0, 2 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    CJNTrackCaption* caption =
        overlay->addCaption(QString::fromUtf8("Hello 世界"), 0, 2 * kSecond, QString(), false);
    ASSERT_NE(caption, nullptr);
    caption->setTextColor(SNvColor{1, 0.1f, 0.1f, 1});
    Manager().saveCurrentOperation(QStringLiteral("caption"));
    const QImage drawn = Grab(timeline, kSecond);
    const int letters = DifferingPixels(drawn, plain, 40);
    ASSERT_GT(letters, 150) << "the caption draws";

    overlay->removeCaption(caption);
    Manager().saveCurrentOperation(QStringLiteral("no caption"));
    EXPECT_LE(DifferingPixels(Grab(timeline, kSecond), plain, 16), letters / 50) << "removed";

    struct SStep
    {
        const char* name;
        bool undo;
        bool withCaption;
    };
    const int64_t time = kSecond;
    for (const SStep& step : {SStep{"undo", true, true}, SStep{"redo", false, false}, SStep{"undo again", true, true}}) {
        SCOPED_TRACE(step.name);
        ASSERT_FALSE((step.undo ? Manager().undo() : Manager().redo()).isEmpty());
        // Undo rebuilds the wrappers: the frame is asked for afresh at the same moment.
        const QImage now = Grab(timeline, time);
        EXPECT_LE(DifferingPixels(now, step.withCaption ? drawn : plain, 16), letters / 50);
    }

    // The draft written and read into a fresh timeline draws the same caption.
    const QByteArray draft = Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {});
    ASSERT_FALSE(draft.isEmpty());
    const QSharedPointer<CJNTimeline> reopened = vantrel::test::projectxml::MakeTimeline();
    ASSERT_TRUE(reopened);
    ASSERT_EQ(Manager().readProject(draft, reopened, nullptr, nullptr), reopened);
    EXPECT_LE(DifferingPixels(Grab(reopened.data(), kSecond), drawn, 16), letters / 50) << "reopened";
}
