// A draft's cover shows something: with the needle on a black picture it comes from the nearest
// picture around the needle that is not black, and failing that from the first clip.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QImage>
#include <QPointer>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

// Named: the folder's tests are compiled together.
namespace draftcover {
namespace {

// Times here are in microseconds, so 3 * kSecond + 200000 is 3.2 s.
constexpr int64_t kSecond = 1000000;

// A failed save comes back as an empty path, which SetUp asserts against before a clip can name a
// missing file.
QString ColourPicture(const QString& folder, const char* name, Qt::GlobalColor colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    return image.save(path) ? path : QString();
}

// The mean colour of a picture, every fourth pixel.
QColor MeanColour(const QImage& image)
{
    // n counts the sampled pixels, not the image's: a 320 x 240 picture gives 80 * 60 = 4800
    // samples.
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++n) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    // An image without pixels leaves n at 0; the invalid colour avoids dividing by it.
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

class DraftCoverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        window = new CJNMainEditWindow();
        // The window finishes its set-up from the event loop, so the loop has to run before the
        // test may use the timeline; the 60 s limit only catches a hang.
        ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone(); }, 60000));
        folder = vantrel::test::MakeTempDir(QStringLiteral("draftcover"));
        black = ColourPicture(folder, "black", Qt::black);
        red = ColourPicture(folder, "red", Qt::red);
        ASSERT_FALSE(black.isEmpty());
        ASSERT_FALSE(red.isEmpty());
    }
    void TearDown() override
    {
        CJNEngineManager::getInstance()->lastSeekPos = 0;
        // The QPointer is null if the window was never made or has already been deleted, so it is
        // not deleted twice.
        if (window)
            delete window.data();
        Pump(50);
    }

    QPointer<CJNMainEditWindow> window;
    QString folder, black, red;
};

// Each case lays two clips on the main track, sets the needle, saves the project and judges the
// written cover.jpg by its mean colour.
TEST_F(DraftCoverTest, TheCoverShowsAPictureThatIsNotBlack)
{
    struct Case
    {
        const char* what;
        bool redFirst;        // the main track: red then black, else black then red
        int64_t blackLength;  // µs
        int64_t needle;       // µs
        bool red;             // the cover expected red, else black
    };
    // In the second case red starts 0.8 s after the needle. In the third, red ends at 4 s, 10 s
    // before the needle, but is the first clip. In the last, red starts at 16 s, 10 s after the
    // needle, and the first clip is black, so black is right.
    const Case cases[] = {
        {"needle on red", false, 4 * kSecond, 5 * kSecond, true},
        {"needle on black, red a second later", false, 4 * kSecond, 3 * kSecond + 200000, true},
        {"needle on black far from red: the first clip's", true, 16 * kSecond, 14 * kSecond, true},
        {"nothing but black near and in the first clip", false, 16 * kSecond, 6 * kSecond, false},
    };
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJNTimeline* main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        // The window serves all cases, so the clips of the case before must go first. A failed
        // removal leaves the test instead of looping forever.
        while (track->clipCount() > 0)
            ASSERT_TRUE(track->removeClip(0, false));
        // The second clip starts where the first ends: black at 4 s after red, or red at
        // blackLength after black.
        const int64_t blackIn = c.redFirst ? 4 * kSecond : 0;
        const int64_t redIn = c.redFirst ? 0 : c.blackLength;
        ASSERT_NE(track->addClip(c.redFirst ? red : black, c.redFirst ? redIn : blackIn, 0,
                                 c.redFirst ? 4 * kSecond : c.blackLength),
                  nullptr);
        ASSERT_NE(track->addClip(c.redFirst ? black : red, c.redFirst ? blackIn : redIn, 0,
                                 c.redFirst ? c.blackLength : 4 * kSecond),
                  nullptr);
        manager->lastSeekPos = c.needle;
        // Without an id the save makes a new one, so the path below, built from projectId after
        // the save, cannot find the previous case's cover.
        manager->projectId.clear();
        ASSERT_TRUE(manager->saveProject(QStringLiteral("cover"), manager->mainTimelinePointer().toWeakRef(),
                                         main->getDuration(), {}, {}))
            << manager->lastSaveFailure().toStdString();
        const QImage cover(draftRootPath() + QLatin1Char('/') + manager->projectId + QStringLiteral("/cover.jpg"));
        ASSERT_FALSE(cover.isNull());
        const QColor mean = MeanColour(cover);
        if (c.red) {
            // Qt::red has a red value of 255, so the limit still holds with two fifths of the
            // cover black: 255 * 0.6 = 153.
            EXPECT_GT(mean.red(), 150) << mean.name().toStdString();
            EXPECT_LT(mean.green(), 80) << mean.name().toStdString();
        } else {
            // The largest channel is tested, so a tint in any one of them fails; 40 leaves room
            // for JPEG loss.
            EXPECT_LT(std::max({mean.red(), mean.green(), mean.blue()}), 40) << mean.name().toStdString();
        }
    }
}

} // namespace
} // namespace draftcover
