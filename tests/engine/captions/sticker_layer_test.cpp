// Track stickers over the sticker layer: the description rebuilt with period, in- and out-animation
// packages (one "trackGroup" right inside the root, fragments retimed), timings bounded by the
// sticker's length and written only with a description that holds them, the fill factor following
// the timeline's size, the bounding quad, and the sound's gains read by another thread.
// After every operation the tests check the sticker's invariant: its description holds exactly one
// "trackGroup" inside the root and is well-formed.

#include "engine/captions/nv_sticker_description.h"
#include "engine/captions/nv_sticker_layer.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"

#include <QXmlStreamReader>

#include <atomic>
#include <thread>

using namespace vantrel::test;

namespace {

constexpr int64_t kS = 1000000;

const char kBase[] = "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\" stickerWidth=\"200\" stickerHeight=\"100\">"
                     "<track source=\"s.png\"/></storyboard>";

// A sticker animation package whose description, folder and reference duration the test gives.
template <typename Base> class CTextStickerAnimation : public CFakeStickerAnimationPackage<Base>
{
public:
    CTextStickerAnimation(const QString& text, int32_t referenceMs, const QString& folder, int32_t status = 2)
        : CFakeStickerAnimationPackage<Base>(status), m_text(text), m_reference(referenceMs), m_folder(folder)
    {
    }
    CNvString GetInstallFolder() const override { return m_folder; }
    CNvString ReadAnimationDescription(int32_t) const override { return m_text; }
    int32_t GetRefDuration() const override { return m_reference; }

private:
    QString m_text;
    int32_t m_reference;
    QString m_folder;
};
using CLoop = CTextStickerAnimation<CNvAnimatedStickerAnimationAssetPackage>;
using CInOut = CTextStickerAnimation<CNvAnimatedStickerInOutAnimationAssetPackage>;

QString Fragment(const char* tag, int32_t keyTime)
{
    return QStringLiteral("<effect name=\"%1\"><param name=\"opacity\"><key time=\"%2\" value=\"1\"/></param>"
                          "</effect>")
        .arg(tag)
        .arg(keyTime);
}

// The key times of the effect with that name, in order.
QList<int> KeyTimes(const QString& description, const QString& effect)
{
    QList<int> times;
    QXmlStreamReader reader(description);
    int depth = 0;
    int inside = -1;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (reader.name() == QLatin1String("effect") && reader.attributes().value("name") == effect)
                inside = depth;
            else if (inside > 0 && reader.name() == QLatin1String("key"))
                times.append(reader.attributes().value("time").toInt());
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == inside)
                inside = -1;
            --depth;
        }
    }
    return times;
}

// Exactly one "trackGroup", the root's only child, and well-formed.
::testing::AssertionResult HasOneTrackGroupInsideTheRoot(const QString& description)
{
    QXmlStreamReader reader(description);
    int depth = 0;
    int groups = 0;
    int rootChildren = 0;
    bool groupUnderRoot = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2)
                ++rootChildren;
            if (reader.name() == QLatin1String("trackGroup")) {
                ++groups;
                groupUnderRoot = depth == 2;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (reader.hasError())
        return ::testing::AssertionFailure() << "not well-formed: " << description.toStdString();
    if (groups != 1 || !groupUnderRoot || rootChildren != 1)
        return ::testing::AssertionFailure() << groups << " groups, " << rootChildren
                                             << " root children: " << description.toStdString();
    return ::testing::AssertionSuccess();
}

class StickerLayerTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        NvRegisterBuiltinAppFxCatalogue();
        m_saved = NvGetAnimatedStickerServices();
        NvSetAnimatedStickerServices(CNvAnimatedStickerLayer::Instance());
        CapturedStderr quiet; // the catalogue names effects it cannot make here
        MakeTimeline();
        ASSERT_GE(timeline->AppendVideoTrack(&track), 0);
        track->SetTrackLength(20 * kS);
        auto& packages = *Packages();
        // Packages describe their animation as sibling elements.
        packages.stickerIns["in"] = std::make_unique<CInOut>(
            Fragment("in", 1000) + "<track source=\"glow.png\" stickerConstraint=\"sl:sr:sb:st\"/>", 1000,
            "/packages/stickerin/in");
        packages.stickerOuts["out"] =
            std::make_unique<CInOut>(Fragment("out", 250), 1000, "/packages/stickerout/out");
        packages.stickerLoops["loop"] =
            std::make_unique<CLoop>(Fragment("loop", 300), 600, "/packages/stickerloop/loop");
        packages.stickerIns["broken"] =
            std::make_unique<CInOut>("<effect name=\"in\"><key time=\"1\"></effect>", 1000, "/packages/x/broken");
        packages.stickerIns["escaping"] = std::make_unique<CInOut>(
            "<track source=\"../../../../../etc/passwd\"/>", 1000, "/packages/stickerin/escaping");
    }
    void TearDown() override
    {
        for (auto& made : loose) {
            if (!made->IsDetached())
                made->Detach(nullptr);
        }
        loose.clear();
        if (track)
            track->Release();
        ProjectTest::TearDown();
        NvSetAppFxCatalogue(nullptr);
        NvSetAnimatedStickerServices(m_saved);
    }

    CNvComPtr<CNvProjTrackAnimatedSticker> Sticker(int64_t durationUs = 4 * kS, const QString& base = kBase,
                                                   const char* fillMode = "Stretch", bool panoramic = false)
    {
        auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Storyboard"));
        instance->SetParamString("Description String", base);
        EXPECT_TRUE(instance->SetParamMenu("Fill Mode", fillMode));
        SNvAnimatedStickerInfo info;
        NvReadAnimatedStickerDescription(base, "/packages/animatedsticker/s", &info);
        auto sticker = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(
            new CNvProjTrackAnimatedSticker(track, instance.Get(), info, panoramic, Context()));
        sticker->SetRange(kS, kS + durationUs);
        loose.emplace_back(sticker.Get());
        return sticker;
    }
    static QString Description(CNvProjTrackAnimatedSticker* sticker)
    {
        return sticker->GetInstance()->GetParamString("Description String");
    }

    CNvProjVideoTrack* track = nullptr;
    std::vector<CNvComPtr<CNvProjTrackFilter>> loose;

private:
    INvAnimatedStickerServices* m_saved = nullptr;
};

TEST_F(StickerLayerTest, RebuildWrapsTheBaseContentWithoutAnimations)
{
    auto sticker = Sticker();
    ASSERT_TRUE(sticker->RebuildDescription());
    EXPECT_EQ(Description(sticker.Get()),
              QString(kBase).replace("<track source=\"s.png\"/>", "<trackGroup><track source=\"s.png\"/></trackGroup>"));
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
    // Every later rebuild starts from the package's description: still one group.
    ASSERT_TRUE(sticker->RebuildDescription());
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
}

TEST_F(StickerLayerTest, AnimationsAreSplicedRetimedAndPrefixed)
{
    auto sticker = Sticker(); // 4000 ms, in and out 500 ms each
    ASSERT_TRUE(sticker->ApplyOutAnimation("out"));
    EXPECT_EQ(sticker->GetOutAnimationId(), "out");
    QString d = Description(sticker.Get());
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(d));
    // 250 of 1000 ms stretched to 500 ms, placed at the sticker's last 500 ms.
    EXPECT_EQ(KeyTimes(d, "out"), QList<int>{3625});

    ASSERT_TRUE(sticker->ApplyInAnimation("in"));
    d = Description(sticker.Get());
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(d));
    EXPECT_EQ(KeyTimes(d, "in"), QList<int>{500});
    EXPECT_LT(d.indexOf("name=\"in\""), d.indexOf("name=\"out\"")) << "in before out";
    // The package's second element came along: constrained to the sticker and its source prefixed.
    EXPECT_TRUE(d.contains("<track stickerConstraint=\"sl:sr:sb:st\" centerX=\"0\" centerY=\"0\" width=\"300\" "
                           "height=\"150\" source=\"../../stickerin/in/glow.png\"/>"))
        << d.toStdString();

    // A period animation shadows in and out (both stay recorded) until it is removed.
    ASSERT_TRUE(sticker->ApplyPeriodAnimation("loop"));
    d = Description(sticker.Get());
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(d));
    EXPECT_EQ(KeyTimes(d, "loop"), QList<int>{300}) << "a 600 ms period on a 600 ms package keeps its times";
    EXPECT_TRUE(KeyTimes(d, "in").isEmpty());
    EXPECT_TRUE(KeyTimes(d, "out").isEmpty());
    EXPECT_EQ(sticker->GetInAnimationId(), "in");
    ASSERT_TRUE(sticker->SetAnimationPeriod(1200));
    EXPECT_EQ(KeyTimes(Description(sticker.Get()), "loop"), QList<int>{600});
    ASSERT_TRUE(sticker->ApplyPeriodAnimation(""));
    d = Description(sticker.Get());
    EXPECT_EQ(KeyTimes(d, "in"), QList<int>{500});
    EXPECT_EQ(KeyTimes(d, "out"), QList<int>{3625});

    // The out-animation follows a new in point: 3 s long now.
    sticker->ChangeInPoint(2 * kS);
    EXPECT_EQ(KeyTimes(Description(sticker.Get()), "out"), QList<int>{2625});
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
}

TEST_F(StickerLayerTest, RefusedPackagesKeepTheIdAndTheDescription)
{
    auto sticker = Sticker();
    ASSERT_TRUE(sticker->ApplyInAnimation("in"));
    const QString before = Description(sticker.Get());
    CapturedStderr err;
    EXPECT_FALSE(sticker->ApplyInAnimation("absent"));
    EXPECT_TRUE(err.Take().contains("Invalid sticker in animation package id."));
    // A package whose description is not well-formed is refused whole, never cut short and stored.
    EXPECT_FALSE(sticker->ApplyInAnimation("broken"));
    EXPECT_TRUE(err.Take().contains("not well-formed"));
    EXPECT_EQ(sticker->GetInAnimationId(), "in");
    EXPECT_EQ(Description(sticker.Get()), before);
    // Applying the animation in force does no work.
    EXPECT_TRUE(sticker->ApplyInAnimation("in"));
    EXPECT_EQ(Description(sticker.Get()), before);

    // A source leading out of the install root is dropped from the fragment.
    ASSERT_TRUE(sticker->ApplyInAnimation("escaping"));
    EXPECT_FALSE(Description(sticker.Get()).contains("passwd"));
    EXPECT_TRUE(err.Take().contains("outside the package folders"));
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
}

TEST_F(StickerLayerTest, TimingsAreBoundedAndWrittenOnlyWithTheirDescription)
{
    struct
    {
        int64_t durationUs;
        int32_t in, out;
        int32_t boundedIn, boundedOut;
    } cases[] = {
        {3 * kS, 2000, 2000, 1500, 1500},
        {1000, 500, 500, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationUs);
        auto sticker = Sticker(c.durationUs);
        CNvAppFxInstance* fx = sticker->GetInstance();
        fx->SetParamInt("Sticker In Duration", c.in);
        fx->SetParamInt("Sticker Out Duration", c.out);
        ASSERT_TRUE(sticker->ApplyInAnimation("in"));
        ASSERT_TRUE(sticker->ApplyOutAnimation("out"));
        EXPECT_EQ(sticker->GetInAnimationDuration(), c.boundedIn);
        EXPECT_EQ(sticker->GetOutAnimationDuration(), c.boundedOut);
        EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
    }

    // A build that fails changes neither the description nor the timings.
    auto sticker = Sticker(3 * kS, "<board/>");
    CNvAppFxInstance* fx = sticker->GetInstance();
    fx->SetParamInt("Sticker In Duration", 2000);
    fx->SetParamInt("Sticker Out Duration", 2000);
    CapturedStderr err;
    EXPECT_FALSE(sticker->ApplyInAnimation("in"));
    EXPECT_TRUE(err.Take().contains("Failed to find '<storyboard>' symbol for insertion point!"));
    EXPECT_EQ(fx->GetParamInt("Sticker In Duration"), 2000);
    EXPECT_EQ(fx->GetParamInt("Sticker Out Duration"), 2000);
    EXPECT_EQ(Description(sticker.Get()), "<board/>");
    EXPECT_TRUE(sticker->GetInAnimationId().isEmpty());
}

// The setters bound a timing by the sticker's length in whole milliseconds rounded to nearest, the
// length the build splices with: a sticker of 2999.6 ms lasts 3000 ms, so a period or an
// in-animation may fill all 3000 of them.
TEST_F(StickerLayerTest, TimingSettersBoundByTheRoundedLength)
{
    auto sticker = Sticker(2999600);
    ASSERT_TRUE(sticker->SetAnimationPeriod(10000));
    EXPECT_EQ(sticker->GetAnimationPeriod(), 3000);
    ASSERT_TRUE(sticker->SetOutAnimationDuration(0));
    ASSERT_TRUE(sticker->SetInAnimationDuration(10000));
    EXPECT_EQ(sticker->GetInAnimationDuration(), 3000);
    ASSERT_TRUE(sticker->SetInAnimationDuration(0));
    ASSERT_TRUE(sticker->SetOutAnimationDuration(10000));
    EXPECT_EQ(sticker->GetOutAnimationDuration(), 3000);
}

TEST_F(StickerLayerTest, FillFactorFollowsTheTimelineAndPlacesTheQuad)
{
    // A 1280×720 scene stretched onto the 1920×1080 timeline.
    auto sticker = Sticker();
    EXPECT_FLOAT_EQ(sticker->GetFillFactor(), 1.5f);
    const CNvRectF rect = sticker->GetStickerRect();
    EXPECT_FLOAT_EQ(rect.left, -150.0f);
    EXPECT_FLOAT_EQ(rect.top, 75.0f);
    EXPECT_FLOAT_EQ(rect.right, 150.0f);
    EXPECT_FLOAT_EQ(rect.bottom, -75.0f);

    // Translations are pixels to callers and scene units in the parameters.
    ASSERT_TRUE(sticker->SetTranslation(QPointF(30, -15)));
    EXPECT_DOUBLE_EQ(sticker->GetInstance()->GetParamFloat("Sticker TransX"), 20.0);
    EXPECT_EQ(sticker->GetTranslation(), QPointF(30, -15));

    ASSERT_TRUE(sticker->SetScale(2.0f));
    ASSERT_TRUE(sticker->SetRotationZ(90.0f));
    ASSERT_TRUE(sticker->SetHorizontalFlip(true));
    CNvVector<QPointF> quad;
    sticker->GetBoundingRectangleVertices(&quad);
    ASSERT_EQ(quad.size(), 4);
    // (x, y) scaled by (-2, 2), turned a quarter (x, y) -> (-y, x), then moved by (30, -15).
    const QPointF expected[4] = {QPointF(-150 + 30, 300 - 15), QPointF(150 + 30, 300 - 15),
                                 QPointF(150 + 30, -300 - 15), QPointF(-150 + 30, -300 - 15)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(quad[i].x(), expected[i].x(), 1e-3) << i;
        EXPECT_NEAR(quad[i].y(), expected[i].y(), 1e-3) << i;
    }

    // The timeline's new size gives a new factor, and the description is rebuilt for it.
    ASSERT_TRUE(sticker->ApplyInAnimation("in"));
    sticker->GetInstance()->SetParamString("Description String", "stale");
    sticker->UpdateFillMode(Resolution(1280, 720));
    EXPECT_FLOAT_EQ(sticker->GetFillFactor(), 1.0f);
    EXPECT_TRUE(HasOneTrackGroupInsideTheRoot(Description(sticker.Get())));
    EXPECT_EQ(KeyTimes(Description(sticker.Get()), "in"), QList<int>{500});

    // A scene without a usable size keeps the factor 1.
    CapturedStderr err;
    auto flat = Sticker(4 * kS, "<storyboard sceneWidth=\"0\"></storyboard>");
    EXPECT_FLOAT_EQ(flat->GetFillFactor(), 1.0f);
    EXPECT_TRUE(err.Take().contains("scene size"));

    // A panoramic sticker is placed by the view: its quad sits at the origin.
    auto panoramic = Sticker(4 * kS, kBase, "Stretch", true);
    EXPECT_FALSE(panoramic->SetTranslation(QPointF(5, 5)));
    quad.clear();
    panoramic->GetBoundingRectangleVertices(&quad);
    ASSERT_EQ(quad.size(), 4);
    for (const QPointF& p : quad)
        EXPECT_EQ(p, QPointF());
}

TEST_F(StickerLayerTest, GainsSetWhileTheAudioThreadReadsThem)
{
    auto sticker = Sticker();
    sticker->SetVolumeGain(0.5f, 1.0f);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // The audio source reads both gains as one pair, directly and through the clip callback of the
    // sticker's sound (which scales both by the timeline's end fade); it never sees half of a change.
    CNvAudioClipCallbackForTrackAnimatedSticker sound(sticker.Get(), timeline.Get(), Context(),
                                                      QStringLiteral("/packages/animatedsticker/s/sound.wav"));
    std::thread reader([&] {
        while (!done.load() || reads.load() == 0) {
            float left = 0.0f;
            float right = 0.0f;
            if (reads.load() % 2 == 0)
                sticker->GetVolumeGain(&left, &right);
            else
                sound.GetVolume(&left, &right, kS);
            if (right != left * 2.0f)
                ++torn;
            ++reads;
        }
    });
    for (int i = 1; i <= 2000; ++i)
        sticker->SetVolumeGain(float(i) / 4096.0f, float(i) / 2048.0f);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    float left = 0.0f;
    sticker->GetVolumeGain(&left, nullptr);
    EXPECT_FLOAT_EQ(left, 2000.0f / 4096.0f);
    // The callback gives the sound the sticker's gain (no end fade at 1 s).
    float heard = 0.0f;
    sound.GetVolume(&heard, nullptr, kS);
    EXPECT_FLOAT_EQ(heard, left);
}

} // namespace
