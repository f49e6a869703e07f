/*
 * Turns a font description into a Qt font when one is first needed. The constructor only stores
 * cleaned-up values; the metric getters go through EnsureQtFont, which resolves the family name
 * and builds font and metrics together, with letter spacing worked out in pixels. The free
 * functions convert weights, register font files and settle which family a name stands for. A
 * small service object passes font registration on to the project layer.
 */
#include "engine/text/nv_font.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_font_service.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Sizes come from descriptions and user input: a NaN or infinite size would reach an int
// conversion, so it becomes the smallest size; a huge one is clamped before it is truncated.
float NormalizedFontSize(float size)
{
    // NaN is neither below 1 nor changed by std::min, so only the finiteness test stops it. A size
    // of 0.4 becomes 1 and 20000 becomes 16384.
    if (!std::isfinite(size) || size < 1.f)
        return 1.f;
    return std::min(size, kNvMaxFontPixelSize);
}

int32_t NormalizedWeight(int32_t weight)
{
    if (weight < 0)
        return 50;
    return std::min(weight, 99);
}

} // namespace

bool SNvCaptionFontSettings::operator<(const SNvCaptionFontSettings& other) const
{
    if (family != other.family)
        return family < other.family;
    if (weight != other.weight)
        return weight < other.weight;
    if (italic != other.italic)
        return italic < other.italic;
    if (letterSpacingType != other.letterSpacingType)
        return letterSpacingType < other.letterSpacingType;
    if (letterSpacing != other.letterSpacing)
        return letterSpacing < other.letterSpacing;
    // The reference size matters only to absolute spacing. Two percentage settings that differ in
    // nothing else compare as equivalent, so an ordered container treats them as one key.
    if (letterSpacingType != 0)
        return referenceSize < other.referenceSize;
    return false;
}

CNvFont::CNvFont(const SNvFontDesc& desc, int32_t flags)
{
    // Without a family in the description m_family stays empty, which NvResolveFontFamily turns
    // into the default family.
    if (!desc.family.isEmpty())
        m_family = desc.family;
    m_styleName = desc.styleName;
    m_size = NormalizedFontSize(desc.size);
    m_weight = NormalizedWeight(desc.weight);
    m_stretch = std::clamp(desc.stretch, 0, 4000);
    m_style = desc.style & 3;
    m_fixedPitch = desc.fixedPitch & 1;
    m_absoluteSpacing = desc.letterSpacingType == 1;
    m_letterSpacing = desc.letterSpacing;
    m_wordSpacing = desc.wordSpacing;
    m_ignoreLetterSpacing = (flags & 1) != 0;
}

CNvFont::~CNvFont() = default;

// m_qfont is assigned last and marks the whole build as done, so whenever it is set the metrics
// exist too. Nothing here locks: the first use of a font must not happen on two threads at once.
bool CNvFont::EnsureQtFont()
{
    if (m_qfont)
        return true;
    auto font = std::make_unique<QFont>();
    font->setFamily(NvResolveFontFamily(m_family));
    if (!m_styleName.isEmpty())
        font->setStyleName(m_styleName);
    // Truncated, not rounded: 24.9 gives a 24 pixel font while GetSize still returns 24.9.
    font->setPixelSize(int(m_size));
    font->setWeight(m_weight);
    font->setFixedPitch(m_fixedPitch);
    font->setStyle(m_style == 1 ? QFont::StyleItalic : m_style == 2 ? QFont::StyleOblique : QFont::StyleNormal);
    font->setStyleStrategy(QFont::PreferOutline);
    font->setStretch(m_stretch);
    // A non-finite spacing from a description would poison every glyph position: it is not set.
    if (!m_ignoreLetterSpacing && std::isfinite(m_letterSpacing)) {
        if (m_absoluteSpacing) {
            if (m_letterSpacing != 0.f)
                font->setLetterSpacing(QFont::AbsoluteSpacing, m_letterSpacing);
        } else if (m_letterSpacing != 100.f) {
            // A percentage becomes a fixed gap based on the width of M: at 110, with an M 20
            // pixels wide, the spacing is 10 / 100 * 20 = 2 extra pixels. The M is measured after
            // size, weight, style and stretch are set, because they change its width.
            const float difference = m_letterSpacing - 100.f;
            const double advanceOfM = QFontMetricsF(*font).horizontalAdvance(QLatin1Char('M'));
            font->setLetterSpacing(QFont::AbsoluteSpacing, double(difference) / 100.0 * advanceOfM);
        }
    }
    font->setWordSpacing(std::isfinite(m_wordSpacing) ? m_wordSpacing : 0.f);
    // Metrics describe the font as it is at this moment, so this has to follow the last setter.
    m_metrics = std::make_unique<QFontMetricsF>(*font);
    m_qfont = std::move(font);
    return true;
}

const QFont& CNvFont::GetQFont()
{
    EnsureQtFont();
    return *m_qfont;
}

const QFontMetricsF& CNvFont::GetMetrics()
{
    EnsureQtFont();
    return *m_metrics;
}

float CNvFont::GetAscent()
{
    return float(GetMetrics().ascent());
}

float CNvFont::GetDescent()
{
    return float(GetMetrics().descent());
}

float CNvFont::GetHeight()
{
    return GetAscent() + GetDescent();
}

float CNvFont::GetCharAdvance(uint16_t codeUnit)
{
    return float(GetMetrics().horizontalAdvance(QChar(codeUnit)));
}

void CreateFont(const SNvFontDesc& desc, int32_t flags, CNvFont** font)
{
    if (font)
        *font = new CNvFont(desc, flags);
}

// The limits lie about halfway between Qt's named weights, so values in between go to a near
// neighbour: 70 gives 700, as 75 does. Each result of NvFontWeightToQtWeight maps back to the
// hundred it came from.
int32_t NvQtWeightToFontWeight(int32_t w)
{
    if (w < 6)
        return 100;
    if (w < 18)
        return 200;
    if (w < 37)
        return 300;
    if (w < 53)
        return 400;
    if (w < 60)
        return 500;
    if (w < 69)
        return 600;
    if (w < 78)
        return 700;
    if (w < 84)
        return 800;
    return 900;
}

// Rounds to the nearest hundred, halves upwards: 449 counts as 400 and gives 50, 450 counts as 500
// and gives 57.
int32_t NvFontWeightToQtWeight(int32_t c)
{
    if (c < 150)
        return 0;
    if (c < 250)
        return 12;
    if (c < 350)
        return 25;
    if (c < 450)
        return 50;
    if (c < 550)
        return 57;
    if (c < 650)
        return 63;
    if (c < 750)
        return 75;
    if (c < 850)
        return 81;
    return 87;
}

int32_t NvAddApplicationFont(const CNvString& path)
{
    if (path.startsWith(QLatin1String(":/"))) {
        // Qt's font database cannot see the engine's embedded resources: register the bytes.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            NvError() << "Failed to open font file: " << path;
            return -1;
        }
        const QByteArray data = file.readAll();
        file.close();
        return QFontDatabase::addApplicationFontFromData(data);
    }
    return QFontDatabase::addApplicationFont(path);
}

CNvStringList NvGetApplicationFontFamilies(int32_t fontId)
{
    return QFontDatabase::applicationFontFamilies(fontId);
}

// Worked out once per process and then kept: fonts registered after the first call do not change
// the answer. QRawFont names the family actually matched, where QFont would repeat the requested
// name.
CNvString NvGetDefaultFontFamily()
{
    static CNvString family;
    static std::once_flag once;
    std::call_once(once, [] {
        const QFont font(QString(), 256, -1, false);
        family = QRawFont::fromFont(font, QFontDatabase::Any).familyName();
        // fontconfig may match nothing for an empty family name: the application's default font
        // then names the family Qt itself falls back to.
        if (family.isEmpty()) {
            QFont fallback;
            fallback.setPointSize(256);
            family = QRawFont::fromFont(fallback, QFontDatabase::Any).familyName();
        }
        if (family.isEmpty())
            family = QFontInfo(QFont()).family();
        NvDebug() << "Default font family: " << family;
    });
    return family;
}

// Splits at the last brackets: "Sans [Foundry]" gives "Sans" and "Foundry". One space before the
// bracket goes, and text after the closing one is dropped. Without brackets in the right order the
// whole text is the family. Either output may be null.
void NvSplitFontFamilyFoundry(const CNvString& text, CNvString* family, CNvString* foundry)
{
    const int open = text.lastIndexOf(QLatin1Char('['));
    const int close = text.lastIndexOf(QLatin1Char(']'));
    if (open >= 0 && open < close) {
        CNvString name = text.left(open);
        if (name.endsWith(QLatin1Char(' ')))
            name.chop(1);
        if (family)
            *family = name;
        if (foundry)
            *foundry = text.mid(open + 1, close - open - 1);
        return;
    }
    if (family)
        *family = text;
    if (foundry)
        foundry->clear();
}

CNvString NvResolveFontFamily(const CNvString& family)
{
    if (family.isEmpty())
        return NvGetDefaultFontFamily();
    CNvString name;
    NvSplitFontFamilyFoundry(family, &name, nullptr);
    return name;
}

namespace {

class CNvQtFontService final : public INvFontService
{
public:
    int32_t AddApplicationFont(const CNvString& path) override
    {
        const int32_t id = NvAddApplicationFont(path);
        // A resource path has said why already; a file Qt refused is reported here.
        if (id < 0 && !path.startsWith(QLatin1String(":/")))
            NvError() << "Failed to open font file: " << path;
        return id;
    }
    CNvStringList GetApplicationFontFamilies(int32_t fontId) override
    {
        return NvGetApplicationFontFamilies(fontId);
    }
};

} // namespace

void NvRegisterTextFontService()
{
    // A function-local static lives until the program ends, so the registered pointer stays valid
    // and a repeated call passes the same one.
    static CNvQtFontService service;
    NvSetFontService(&service);
}
