// Compound captions laid out by the caption layer, from a test-made package of two caption style
// files: items with their own instances linked to the group, text, font and colour edits and their
// refusals, a reload for another aspect that keeps the user's edits, the common frame (the package's
// frame expressions, or the union of the items' frames when they do not read), rotation about the
// shown anchor, and items retimed with the caption's range.
// After every operation the tests check each item's invariant: the style record the layout keeps is
// what the parser reads from the item's own description, and the description is well-formed.

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_compound_caption_layout.h"
#include "engine/captions/nv_sticker_description.h"
#include "engine/captions/nv_sticker_layer.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_utils.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vantrel::test;

namespace {

constexpr int64_t kS = 1000000;

// Two caption style files per aspect class under a folder of the test's own.
class CTestCompoundPackage : public CNvCompoundCaptionAssetPackage
{
public:
    int32_t GetStatus() const override { return status; }
    CNvString GetInstallFolder() const override { return folder; }
    int32_t GetCaptionCount() const override { return 2; }
    CNvString GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const override
    {
        return QString("%1/item%2-%3.xml").arg(folder).arg(index).arg(aspectClass);
    }
    CNvString GetPlaceholderText(int32_t index) const override { return index == 0 ? "Title" : "Subtitle"; }
    int32_t GetRenderOrder(int32_t index) const override { return index == 0 ? 2 : 1; }
    CNvString GetFrameBounding() const override { return frameBounding; }

    int32_t status = 2;
    QString folder;
    QString frameBounding;
};

CTestCompoundPackage* g_package = nullptr;

class CCompoundPackageManager : public CFakePackageManager
{
public:
    CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const override
    {
        return id == "cc" ? g_package : nullptr;
    }
};

CNvAssetPackageManager* MakeCompoundPackageManager(CNvProjContext*, bool)
{
    return new CCompoundPackageManager();
}

// A caption style description: one text track at (posX, posY) in a 1280×720 scene.
QString StyleDescription(int posX, int posY, const char* font, const char* color)
{
    return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<storyboard sceneWidth=\"1280\" sceneHeight=\"720\">"
                   "<textTrack source=\"placeholder\" height=\"60\" posX=\"%1\" posY=\"%2\" fontFamily=\"%3\" "
                   "color=\"%4\" clipStart=\"0\" clipDuration=\"1000\"/></storyboard>")
        .arg(posX)
        .arg(posY)
        .arg(font, color);
}

QString TextTrackAttribute(const QString& description, const char* name)
{
    CNvString tag;
    NvFindXmlElement(tag, description, "textTrack");
    CNvHash<CNvString, CNvString> attributes;
    NvParseXmlElementAttributes(attributes, tag, {QString(name)});
    return attributes.value(name, "<none>");
}

class CompoundCaptionLayoutTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        NvSetAssetPackageManagerFactory(&MakeCompoundPackageManager);
        NvRegisterBuiltinAppFxCatalogue();
        m_saved = NvGetAnimatedStickerServices();
        NvSetAnimatedStickerServices(CNvAnimatedStickerLayer::Instance());
        ASSERT_TRUE(m_dir.isValid());
        package.folder = m_dir.path();
        g_package = &package;
        CapturedStderr quiet; // the catalogue names effects it cannot make here
        MakeTimeline();
        ASSERT_GE(timeline->AppendVideoTrack(&track), 0);
        track->SetTrackLength(20 * kS);
        aspect = timeline->GetAspectClass();
        WriteStyle(0, aspect, StyleDescription(0, 100, "Sans", "1,1,1,1"));
        WriteStyle(1, aspect, StyleDescription(0, -100, "Sans", "1,1,0,1"));
        WriteStyle(0, kOtherAspect, StyleDescription(0, 200, "Mono", "0,0,1,1"));
        WriteStyle(1, kOtherAspect, StyleDescription(0, -200, "Mono", "0,1,0,1"));
    }
    void TearDown() override
    {
        if (compound && !compound->IsDetached())
            compound->Detach(nullptr);
        compound.Reset();
        if (track)
            track->Release();
        ProjectTest::TearDown();
        NvSetAppFxCatalogue(nullptr);
        NvSetAnimatedStickerServices(m_saved);
        g_package = nullptr;
    }

    void WriteStyle(int index, int32_t aspectClass, const QString& text)
    {
        QFile file(package.GetCaptionStyleFilePath(index, aspectClass));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    CNvProjTrackCompoundCaption* Make()
    {
        CNvProjTrackCompoundCaption* made = nullptr;
        EXPECT_TRUE(track->AddCompoundCaption(0, 4 * kS, "cc", &made));
        compound = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(made);
        return made;
    }
    CNvCompoundCaptionLayout* Layout() const { return static_cast<CNvCompoundCaptionLayout*>(compound->GetLayout()); }
    QString Description(int32_t index) const
    {
        return compound->GetItemInstance(index)->GetParamString("Description String");
    }

    ::testing::AssertionResult ItemsHoldTheirDescriptions() const
    {
        for (int32_t i = 0; i < compound->GetItemCount(); ++i) {
            const QString description = Description(i);
            if (!NvIsWellFormedXml(description))
                return ::testing::AssertionFailure() << "item " << i << " not well-formed";
            SNvCaptionTextStyle parsed;
            NvParseCaptionStyleDescription(description, &parsed);
            if (!Layout()->GetItemStyle(i) || !Layout()->GetItemStyle(i)->SameParsedFields(parsed))
                return ::testing::AssertionFailure() << "item " << i << " style differs from its description";
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr int32_t kOtherAspect = 2;
    CTestCompoundPackage package;
    CNvProjVideoTrack* track = nullptr;
    CNvComPtr<CNvProjTrackCompoundCaption> compound;
    int32_t aspect = 0;

private:
    QTemporaryDir m_dir;
    INvAnimatedStickerServices* m_saved = nullptr;
};

TEST_F(CompoundCaptionLayoutTest, ItemsHaveTheirOwnInstancesLinkedToTheGroup)
{
    ASSERT_NE(aspect, kOtherAspect);
    ASSERT_TRUE(Make());
    ASSERT_EQ(compound->GetItemCount(), 2);
    ASSERT_NE(Layout(), nullptr);
    EXPECT_TRUE(ItemsHoldTheirDescriptions());
    EXPECT_NE(compound->GetItemInstance(0), compound->GetItemInstance(1));
    EXPECT_NE(compound->GetItemInstance(0)->GetEffectId(), compound->GetItemInstance(1)->GetEffectId());
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CNvAppFxInstance* fx = compound->GetItemInstance(i);
        EXPECT_TRUE(fx->GetParamBool("Is Caption"));
        EXPECT_EQ(fx->GetParamString("Resource Dir"), package.folder);
        EXPECT_EQ(TextTrackAttribute(Description(i), "source"), compound->GetText(i));
        // Retimed to the caption's 4 s on creation.
        EXPECT_EQ(TextTrackAttribute(Description(i), "clipDuration"), "4000");
    }
    EXPECT_EQ(compound->GetText(0), "Title");
    EXPECT_EQ(compound->GetText(1), "Subtitle");
    EXPECT_EQ(compound->GetItemRenderOrder(0), 2);
    // A variable set on the group reaches the items through the link.
    compound->GetInstance()->SetExpressionVariable("level", CNvVariant(3));
    EXPECT_EQ(compound->GetItemInstance(1)->GetExpressionVariable("level").ToInt(), 3);
    // A 1280×720 scene on the 1920×1080 timeline.
    EXPECT_FLOAT_EQ(compound->GetFillFactor(), 1.5f);
    EXPECT_FALSE(Layout()->GetItemRect(0, 0).isEmpty());

    // A package with a missing style file gives no compound caption.
    QFile::remove(package.GetCaptionStyleFilePath(1, aspect));
    CapturedStderr err;
    CNvProjTrackCompoundCaption* none = nullptr;
    EXPECT_FALSE(track->AddCompoundCaption(0, kS, "cc", &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(err.Take().contains("Failed to open caption style file: "));
}

TEST_F(CompoundCaptionLayoutTest, TextFontAndColourEditsAndRefusals)
{
    ASSERT_TRUE(Make());
    const CNvRectF before = Layout()->GetItemRect(0, 0);
    EXPECT_TRUE(compound->SetText(0, "A much longer title"));
    EXPECT_EQ(compound->GetText(0), "A much longer title");
    EXPECT_EQ(TextTrackAttribute(Description(0), "source"), "A much longer title");
    EXPECT_GT(Layout()->GetItemRect(0, 0).right - Layout()->GetItemRect(0, 0).left, before.right - before.left);
    EXPECT_TRUE(ItemsHoldTheirDescriptions());
    // The same text again changes nothing.
    const QString description = Description(0);
    EXPECT_TRUE(compound->SetText(0, "A much longer title"));
    EXPECT_EQ(Description(0), description);

    EXPECT_TRUE(compound->SetFontFamily(1, "Serif"));
    EXPECT_EQ(compound->GetFontFamily(1), "Serif");
    EXPECT_EQ(TextTrackAttribute(Description(1), "fontFamily"), "Serif");
    EXPECT_EQ(compound->GetFontFamily(0), "Sans");
    EXPECT_TRUE(compound->SetTextColor(0, SNvColor{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(compound->GetTextColor(0), (SNvColor{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(compound->GetTextColor(1), (SNvColor{1.0f, 1.0f, 0.0f, 1.0f}));
    // Components are kept within 0..1; a value that is not a number is none.
    EXPECT_TRUE(compound->SetTextColor(1, SNvColor{2.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.5f}));
    EXPECT_EQ(compound->GetTextColor(1), (SNvColor{1.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_TRUE(ItemsHoldTheirDescriptions());

    // Indexes outside the items are refused and change nothing.
    for (int32_t index : {-1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(compound->SetText(index, "x"));
        EXPECT_FALSE(compound->SetFontFamily(index, "x"));
        EXPECT_FALSE(compound->SetTextColor(index, SNvColor{0, 0, 0, 1}));
        EXPECT_TRUE(compound->GetText(index).isEmpty());
        EXPECT_TRUE(compound->GetFontFamily(index).isEmpty());
        // No item there: the colour of a caption nobody coloured, white.
        EXPECT_EQ(compound->GetTextColor(index), (SNvColor{1.0f, 1.0f, 1.0f, 1.0f}));
    }
    // A detached compound caption takes no edit.
    compound->Detach(nullptr);
    EXPECT_FALSE(compound->SetText(0, "late"));
    EXPECT_FALSE(compound->SetFontFamily(0, "late"));
    EXPECT_FALSE(compound->SetTextColor(0, SNvColor{0, 0, 0, 1}));
}

TEST_F(CompoundCaptionLayoutTest, AspectReloadKeepsTheUsersEdits)
{
    ASSERT_TRUE(Make());
    ASSERT_TRUE(compound->SetText(0, "Mine"));
    ASSERT_TRUE(compound->SetFontFamily(0, "Serif"));
    ASSERT_TRUE(compound->SetTextColor(0, SNvColor{1.0f, 0.0f, 0.0f, 1.0f}));
    compound->UpdateAspectRatio(kOtherAspect);
    EXPECT_TRUE(ItemsHoldTheirDescriptions());
    // Item 0 keeps the text, font and colour; the rest is the new aspect's style.
    EXPECT_EQ(compound->GetText(0), "Mine");
    EXPECT_EQ(TextTrackAttribute(Description(0), "source"), "Mine");
    EXPECT_EQ(compound->GetFontFamily(0), "Serif");
    EXPECT_EQ(compound->GetTextColor(0), (SNvColor{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(TextTrackAttribute(Description(0), "posY"), "200");
    // Item 1 was not edited: the new aspect's font and colour, its placeholder text.
    EXPECT_EQ(compound->GetText(1), "Subtitle");
    EXPECT_EQ(compound->GetFontFamily(1), "Mono");
    EXPECT_EQ(compound->GetTextColor(1), (SNvColor{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(TextTrackAttribute(Description(1), "clipDuration"), "4000");

    // Without its package the items stay as they are.
    const QString kept = Description(0);
    package.status = 1;
    compound->UpdateAspectRatio(aspect);
    EXPECT_EQ(Description(0), kept);
}

TEST_F(CompoundCaptionLayoutTest, CommonFrameFromTheExpressionsOrTheUnionOfTheItems)
{
    struct
    {
        const char* frameBounding;
        bool kept;
        float grow; // the kind-2 frame beyond the union of the items' frames
    } cases[] = {
        {"ccl-10:ccr+10:ccb-10:cct+10", true, 10.0f},
        {"ccl:ccr:ccb", false, 0.0f},
        {"not an expression", false, 0.0f},
        {"", false, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameBounding);
        package.frameBounding = c.frameBounding;
        if (compound)
            compound->Detach(nullptr);
        CapturedStderr quiet;
        ASSERT_TRUE(Make());
        EXPECT_EQ(Layout()->GetFrameBounding().isEmpty(), !c.kept);
        // The union of both items' kind-2 rectangles (their text layers are not transformed).
        const CNvRectF a = Layout()->GetItemRect(0, 2);
        const CNvRectF b = Layout()->GetItemRect(1, 2);
        const CNvRectF u(std::min(a.left, b.left) - c.grow, std::max(a.top, b.top) + c.grow,
                         std::max(a.right, b.right) + c.grow, std::min(a.bottom, b.bottom) - c.grow);
        CNvVector<QPointF> quad;
        compound->GetCompoundBoundingVertices(2, nullptr, &quad);
        ASSERT_EQ(quad.size(), 4);
        const float f = compound->GetFillFactor();
        const QPointF expected[4] = {QPointF(u.left, u.top) * f, QPointF(u.left, u.bottom) * f,
                                     QPointF(u.right, u.bottom) * f, QPointF(u.right, u.top) * f};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(quad[i].x(), expected[i].x(), 1e-2) << i;
            EXPECT_NEAR(quad[i].y(), expected[i].y(), 1e-2) << i;
        }
    }
    // Kinds outside 0 … 3 and a detached caption give four zero points.
    CNvVector<QPointF> zero;
    compound->GetCompoundBoundingVertices(4, nullptr, &zero);
    compound->GetCaptionBoundingVertices(2, 0, nullptr, &zero);
    ASSERT_EQ(zero.size(), 8);
    for (const QPointF& p : zero)
        EXPECT_EQ(p, QPointF());
}

TEST_F(CompoundCaptionLayoutTest, RotationAboutTheShownAnchorKeepsTheTranslation)
{
    ASSERT_TRUE(Make());
    const float f = compound->GetFillFactor();
    ASSERT_TRUE(compound->SetAnchorPoint(QPointF(30, 15)));
    ASSERT_TRUE(compound->SetCaptionTranslation(QPointF(60, -45)));
    // Parameters hold scene units.
    EXPECT_DOUBLE_EQ(compound->GetItemInstance(1)->GetParamFloat("Caption TransX"), 60.0 / f);
    const QPointF shown = compound->GetAnchorPoint() + compound->GetCaptionTranslation();
    ASSERT_TRUE(compound->RotateCaption(90.0f, shown));
    EXPECT_FLOAT_EQ(compound->GetRotationZ(), 90.0f);
    EXPECT_NEAR(compound->GetCaptionTranslation().x(), 60.0, 1e-3);
    EXPECT_NEAR(compound->GetCaptionTranslation().y(), -45.0, 1e-3);

    // The item's quad turns about the shown anchor: its centre lands where the turn takes it.
    CNvVector<QPointF> quad;
    compound->GetCaptionBoundingVertices(0, 0, nullptr, &quad);
    ASSERT_EQ(quad.size(), 4);
    const CNvRectF r = Layout()->GetItemRect(0, 0);
    const QPointF centre((r.left + r.right) / 2.0f * f, (r.top + r.bottom) / 2.0f * f);
    const QPointF anchor = compound->GetAnchorPoint();
    // (x, y) about the anchor a quarter turn: (ax - (y - ay), ay + (x - ax)), then moved.
    const QPointF turned(anchor.x() - (centre.y() - anchor.y()), anchor.y() + (centre.x() - anchor.x()));
    const QPointF expected = turned + compound->GetCaptionTranslation();
    const QPointF got = (quad[0] + quad[2]) / 2.0;
    EXPECT_NEAR(got.x(), expected.x(), 1e-2);
    EXPECT_NEAR(got.y(), expected.y(), 1e-2);
}

TEST_F(CompoundCaptionLayoutTest, InPointMovesRetimeTheItems)
{
    ASSERT_TRUE(Make());
    compound->ChangeInPoint(kS);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(TextTrackAttribute(Description(i), "clipDuration"), "3000") << i;
    compound->ChangeOutPoint(2 * kS);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(TextTrackAttribute(Description(i), "clipDuration"), "1000") << i;
    EXPECT_TRUE(ItemsHoldTheirDescriptions());
}

} // namespace
