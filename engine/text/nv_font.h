#pragma once
// CNvFont: the font of caption and storyboard text. It keeps a normalised copy of its description
// and builds the Qt font and metrics on first use. Beside it, the engine's free font functions:
// weight conversions between the CSS scale (100..900) of caption descriptions and Qt's (0..99),
// registration of font files, and the family a description actually asks for.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <memory>

class QFont;
class QFontMetricsF;

struct SNvFontDesc
{
    CNvString family;             // may carry a foundry in square brackets; empty = default family
    float size = 0.f;             // pixel size
    int32_t weight = -1;          // Qt weight 0..99; negative = 50
    int32_t stretch = 0;          // Qt stretch factor, 0..4000
    uint8_t ignorePitch = 0;      // carried, not applied
    uint8_t fixedPitch = 0;
    int32_t style = 0;            // 0 normal, 1 italic, 2 oblique
    CNvString styleName;          // applied when not empty
    uint16_t styleStrategy = 0;   // carried, not applied
    uint8_t styleHint = 0;        // carried, not applied
    int32_t hintingPreference = 0; // carried, not applied
    int32_t letterSpacingType = 0; // 1 absolute pixels, anything else a percentage (100 = normal)
    float letterSpacing = 100.f;
    float wordSpacing = 0.f;      // extra pixels per word gap
    int32_t capitalization = 0;   // carried, not applied
};

// The caption-side font settings from which caption fonts are made.
struct SNvCaptionFontSettings
{
    CNvString family;
    int32_t weight = 50; // Qt scale
    uint8_t italic = 0;
    int32_t letterSpacingType = 0; // 0 percentage, non-zero absolute
    float letterSpacing = 100.f;
    float referenceSize = 0.f; // the font size at which an absolute spacing was given

    bool operator<(const SNvCaptionFontSettings& other) const;
};

// The largest pixel size a font is built with: sizes from descriptions are clamped to it before
// they become integers.
constexpr float kNvMaxFontPixelSize = 16384.f;

class CNvFont : public CNvRefCountedObjBase
{
public:
    float GetSize() const { return m_size; }
    float GetAscent();
    float GetDescent();
    float GetHeight();
    float GetCharAdvance(uint16_t codeUnit);

    // Builds the Qt font and metrics on the first call; always true.
    bool EnsureQtFont();
    const QFont& GetQFont();
    const QFontMetricsF& GetMetrics();

    int32_t GetWeight() const { return m_weight; }
    int32_t GetStretch() const { return m_stretch; }
    int32_t GetStyle() const { return m_style; }
    bool IsFixedPitch() const { return m_fixedPitch; }
    bool IsAbsoluteLetterSpacing() const { return m_absoluteSpacing; }
    float GetLetterSpacing() const { return m_letterSpacing; }
    float GetWordSpacing() const { return m_wordSpacing; }
    bool IgnoresLetterSpacing() const { return m_ignoreLetterSpacing; }
    const CNvString& GetFamily() const { return m_family; }

private:
    friend void CreateFont(const SNvFontDesc& desc, int32_t flags, CNvFont** font);
    CNvFont(const SNvFontDesc& desc, int32_t flags);
    ~CNvFont() override;

    CNvString m_family;
    CNvString m_styleName;
    float m_size = 1.f;
    int32_t m_weight = 50;
    int32_t m_stretch = 0;
    int32_t m_style = 0;
    bool m_fixedPitch = false;
    bool m_absoluteSpacing = false;
    float m_letterSpacing = 100.f;
    float m_wordSpacing = 0.f;
    bool m_ignoreLetterSpacing = false;
    std::unique_ptr<QFont> m_qfont;
    std::unique_ptr<QFontMetricsF> m_metrics;
};

// Stores a new font (one reference) in *font when font is given; bit 0 of flags makes the font
// ignore its letter spacing (vertical text spaces its glyphs itself).
void CreateFont(const SNvFontDesc& desc, int32_t flags, CNvFont** font);

int32_t NvQtWeightToFontWeight(int32_t qtWeight);
int32_t NvFontWeightToQtWeight(int32_t cssWeight);

// Registers a font file; ":/" paths are read from the embedded resources. -1 on failure.
int32_t NvAddApplicationFont(const CNvString& path);
CNvStringList NvGetApplicationFontFamilies(int32_t fontId);

CNvString NvGetDefaultFontFamily();
CNvString NvResolveFontFamily(const CNvString& family);
void NvSplitFontFamilyFoundry(const CNvString& text, CNvString* family, CNvString* foundry);

// Registers the text layer's font database as the project's font service (idempotent).
void NvRegisterTextFontService();
