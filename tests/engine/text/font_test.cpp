// Fonts: normalisation of descriptions (with the clamps that keep sizes and weights in range),
// the weight tables, family and foundry splitting, letter spacing and font file registration.

#include "engine/project/nv_font_service.h"
#include "engine/text/nv_font.h"
#include "tests/support/capture_stderr.h"

#include <QFont>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vantrel::test::CapturedStderr;

namespace {

// Exercises the font functions against literal tables, so a changed threshold or clamp fails on
// the row that pins it. Desc builds a valid baseline description, a test alters a field or two,
// and FontHolder creates the font from it and gives its reference back when the scope ends.
// Metrics and registrations come from real DejaVu fonts installed on the machine. The service test
// swaps a process-wide pointer, so it keeps the previous service and puts it back at the end.
struct FontHolder
{
    CNvFont* font = nullptr;
    explicit FontHolder(const SNvFontDesc& desc, int32_t flags = 0) { CreateFont(desc, flags, &font); }
    ~FontHolder()
    {
        if (font)
            font->Release();
    }
    CNvFont* operator->() const { return font; }
};

// Left at -1, the weight is stored as 50 after normalisation, the Qt weight that the tables below
// pair with 400.
SNvFontDesc Desc(float size, int32_t weight = -1)
{
    SNvFontDesc desc;
    desc.family = QStringLiteral("DejaVu Sans");
    desc.size = size;
    desc.weight = weight;
    return desc;
}

} // namespace

TEST(FontWeights, QtToCssTable)
{
    // Both ends of each band are listed: 5 still gives 100 while 6 gives 200, so moving a
    // threshold by one breaks a row.
    const struct { int qt, css; } rows[] = {{0, 100},  {5, 100},  {6, 200},  {17, 200}, {18, 300}, {36, 300},
                                            {37, 400}, {52, 400}, {53, 500}, {59, 500}, {60, 600}, {68, 600},
                                            {69, 700}, {77, 700}, {78, 800}, {83, 800}, {84, 900}, {99, 900}};
    for (const auto& row : rows)
        EXPECT_EQ(NvQtWeightToFontWeight(row.qt), row.css) << row.qt;
}

TEST(FontWeights, CssToQtTableAndRoundTrip)
{
    const struct { int css, qt; } rows[] = {{100, 0},  {149, 0},  {150, 12}, {249, 12}, {250, 25}, {349, 25},
                                            {350, 50}, {449, 50}, {450, 57}, {549, 57}, {550, 63}, {649, 63},
                                            {650, 75}, {749, 75}, {750, 81}, {849, 81}, {850, 87}, {900, 87}};
    for (const auto& row : rows)
        EXPECT_EQ(NvFontWeightToQtWeight(row.css), row.qt) << row.css;
    // The round trip holds for these nine values, one per CSS hundred. Another weight falls to its
    // band's value: 5 becomes 100 and comes back as 0.
    for (int qt : {0, 12, 25, 50, 57, 63, 75, 81, 87})
        EXPECT_EQ(NvFontWeightToQtWeight(NvQtWeightToFontWeight(qt)), qt) << qt;
}

TEST(FontFamilies, FamilyAndFoundryTable)
{
    // The last bracket pair is the foundry, and a single space before it is dropped, so two spaces
    // leave one on the family. Brackets in the wrong order are ordinary text.
    const struct { const char* text; const char* family; const char* foundry; } rows[] = {
        {"Noto Sans [GOOG]", "Noto Sans", "GOOG"},
        {"Noto Sans  [GOOG]", "Noto Sans ", "GOOG"},
        {"Noto Sans[GOOG]", "Noto Sans", "GOOG"},
        {"Odd ]name[", "Odd ]name[", ""},
        {"Plain", "Plain", ""},
        {"A [x] [y]", "A [x]", "y"},
    };
    for (const auto& row : rows) {
        CNvString family, foundry;
        NvSplitFontFamilyFoundry(QString::fromUtf8(row.text), &family, &foundry);
        EXPECT_EQ(family, QString::fromUtf8(row.family)) << row.text;
        EXPECT_EQ(foundry, QString::fromUtf8(row.foundry)) << row.text;
        EXPECT_EQ(NvResolveFontFamily(QString::fromUtf8(row.text)), QString::fromUtf8(row.family));
    }
    EXPECT_FALSE(NvGetDefaultFontFamily().isEmpty());
    EXPECT_EQ(NvResolveFontFamily(QString()), NvGetDefaultFontFamily());

    SNvFontDesc desc = Desc(20);
    desc.family = QStringLiteral("DejaVu Sans [Foundry]");
    FontHolder font(desc);
    EXPECT_EQ(font->GetQFont().family(), QStringLiteral("DejaVu Sans"));
    desc.family.clear();
    FontHolder fallback(desc);
    EXPECT_EQ(fallback->GetQFont().family(), NvGetDefaultFontFamily());
}

TEST(FontDescriptions, SizesAndWeightsAreClampedBeforeConversion)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Non-finite sizes, positive infinity included, fall to 1, while a huge finite size is capped
    // at the maximum. The stored size keeps its fraction but the pixel size is cut down: 37.9
    // gives 37.
    const struct { float size; float stored; int pixel; } sizes[] = {
        {0.5f, 1.f, 1},   {37.9f, 37.9f, 37}, {nan, 1.f, 1},   {inf, 1.f, 1}, {-inf, 1.f, 1},
        {-3.f, 1.f, 1},   {1e30f, kNvMaxFontPixelSize, int(kNvMaxFontPixelSize)},
    };
    for (const auto& row : sizes) {
        FontHolder font(Desc(row.size));
        EXPECT_FLOAT_EQ(font->GetSize(), row.stored) << row.size;
        EXPECT_EQ(font->GetQFont().pixelSize(), row.pixel) << row.size;
    }
    // A negative weight becomes the normal 50, not the lower limit, because 0 is a valid weight of
    // its own. Values above 99 are capped, so a CSS-style 200 ends as 99.
    const struct { int weight; int stored; } weights[] = {{-1, 50}, {-100, 50}, {0, 0}, {63, 63}, {99, 99}, {200, 99}, {100000, 99}};
    for (const auto& row : weights) {
        FontHolder font(Desc(20, row.weight));
        EXPECT_EQ(font->GetWeight(), row.stored) << row.weight;
        EXPECT_EQ(font->GetQFont().weight(), row.stored) << row.weight;
    }
    SNvFontDesc desc = Desc(20);
    desc.stretch = 5000;
    // The temporary holder lives until the end of the full expression, so the font is still held
    // while its stretch is read.
    EXPECT_EQ(FontHolder(desc)->GetStretch(), 4000);
    desc.stretch = -4;
    EXPECT_EQ(FontHolder(desc)->GetStretch(), 0);
}

TEST(FontDescriptions, StyleAndMetrics)
{
    SNvFontDesc desc = Desc(40);
    desc.style = 1;
    EXPECT_EQ(FontHolder(desc)->GetQFont().style(), QFont::StyleItalic);
    desc.style = 2;
    EXPECT_EQ(FontHolder(desc)->GetQFont().style(), QFont::StyleOblique);
    // An unknown style number falls back to normal instead of failing; 1 and 2 are the two slanted
    // styles.
    desc.style = 3;
    FontHolder font(desc);
    EXPECT_EQ(font->GetQFont().style(), QFont::StyleNormal);
    EXPECT_EQ(font->GetQFont().styleStrategy() & QFont::PreferOutline, QFont::PreferOutline);
    EXPECT_GT(font->GetAscent(), 0.f);
    EXPECT_GT(font->GetDescent(), 0.f);
    EXPECT_FLOAT_EQ(font->GetHeight(), font->GetAscent() + font->GetDescent());
    EXPECT_GT(font->GetCharAdvance('M'), font->GetCharAdvance('i'));
}

TEST(FontDescriptions, LetterAndWordSpacing)
{
    const float advanceOfM = QFontMetricsF(FontHolder(Desc(40))->GetQFont()).horizontalAdvance('M');
    ASSERT_GT(advanceOfM, 0.f);
    // Type 0 is a percentage with 100 as neutral: 150 adds (150 - 100) / 100 = 0.5 of the advance
    // of M. Type 1 is an absolute amount. Flag 1 suppresses either kind, and NaN counts as no
    // spacing.
    const struct { int type; float spacing; int flags; double expected; bool spaced; } rows[] = {
        {0, 100.f, 0, 0.0, false}, {0, 150.f, 0, 0.5 * advanceOfM, true}, {0, 50.f, 0, -0.5 * advanceOfM, true},
        {1, 0.f, 0, 0.0, false},   {1, 7.f, 0, 7.0, true},                 {0, 150.f, 1, 0.0, false},
        {1, 7.f, 1, 0.0, false},   {1, std::numeric_limits<float>::quiet_NaN(), 0, 0.0, false},
    };
    for (const auto& row : rows) {
        SNvFontDesc desc = Desc(40);
        desc.letterSpacingType = row.type;
        desc.letterSpacing = row.spacing;
        desc.wordSpacing = 3.f;
        FontHolder font(desc, row.flags);
        const QFont& q = font->GetQFont();
        EXPECT_NEAR(q.letterSpacing(), row.expected, 0.02) << row.type << " " << row.spacing;
        if (row.spaced) {
            EXPECT_EQ(q.letterSpacingType(), QFont::AbsoluteSpacing);
        }
        // Word spacing is kept in all these rows, even where the flag or a NaN suppresses letter
        // spacing.
        EXPECT_DOUBLE_EQ(q.wordSpacing(), 3.0);
    }
}

TEST(FontFiles, RegistrationFromFilesAndResources)
{
    {
        CapturedStderr err;
        EXPECT_EQ(NvAddApplicationFont(QStringLiteral(":/no/such/font.ttf")), -1);
        EXPECT_TRUE(err.Take().contains("Failed to open font file: :/no/such/font.ttf"));
    }
    {
        CapturedStderr err;
        // A missing path outside the resource system still returns -1 but without this message;
        // the service tested below does report it.
        EXPECT_EQ(NvAddApplicationFont(QStringLiteral("/no/such/font.ttf")), -1);
        EXPECT_FALSE(err.Take().contains("Failed to open font file"));
    }
    const int id = NvAddApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(NvGetApplicationFontFamilies(id), QStringList{QStringLiteral("DejaVu Sans Mono")});
    // An id that was not handed out gives an empty list, not an error.
    EXPECT_TRUE(NvGetApplicationFontFamilies(id + 1000).isEmpty());
}

TEST(FontFiles, TheTextLayersServiceRegistersAndReportsFailures)
{
    INvFontService* saved = NvGetFontService();
    NvRegisterTextFontService();
    INvFontService* service = NvGetFontService();
    ASSERT_NE(service, nullptr);
    {
        CapturedStderr err;
        EXPECT_LT(service->AddApplicationFont(QStringLiteral("/no/such/font.ttf")), 0);
        EXPECT_TRUE(err.Take().contains("Failed to open font file: /no/such/font.ttf"));
    }
    QTemporaryDir dir;
    // This file exists and opens, so the failure has to come from its contents, unlike the missing
    // path above.
    QFile bad(dir.path() + "/bad.ttf");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a font at all");
    bad.close();
    EXPECT_LT(service->AddApplicationFont(bad.fileName()), 0);
    const int id = service->AddApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
    ASSERT_GE(id, 0);
    // value(0) yields an empty string for an empty list, so a missing family fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(service->GetApplicationFontFamilies(id).value(0), QStringLiteral("DejaVu Serif"));
    NvSetFontService(saved);
}

TEST(CaptionFontSettings, OrderingComparesReferenceSizeOnlyForAbsoluteSpacing)
{
    SNvCaptionFontSettings a, b;
    a.family = b.family = QStringLiteral("F");
    a.referenceSize = 10;
    b.referenceSize = 20;
    // With neither below the other, an ordered container would treat the two as the same key
    // despite sizes 10 and 20.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    a.letterSpacingType = b.letterSpacingType = 1;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // The lower weight puts b first although its reference size is larger, so weight is compared
    // before reference size.
    b.weight = 40;
    EXPECT_TRUE(b < a);
    b.family = QStringLiteral("E");
    EXPECT_TRUE(b < a);
}
