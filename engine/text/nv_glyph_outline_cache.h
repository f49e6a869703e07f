#pragma once
// CNvGlyphOutlineCache: glyph outlines kept per font and glyph index, so that laying out the same
// text again (a caption measured at every keystroke, the storyboard's text cache rebuilding an
// entry) does not load and hint every glyph through FreeType once more.
//
// A font is identified by what decides its outlines: the face (family, style name and the bytes
// of its "head" table, which tell two files of one family apart), the pixel size, weight, style,
// hinting preference and the stretch of the font that was asked for (synthetic bold and oblique
// follow from weight and style on a given face). Each such font gets an id that is never reused,
// so an id held across a clearing only misses.
//
// The cache is bounded: when it holds its maximum of outlines (or fonts) it is cleared and fills
// again. Layouts are made on the GUI thread (caption measuring) and on render threads (the
// storyboard's text), so every member locks; the outlines themselves are computed outside the lock
// by the caller's own raw font, which belongs to the caller's thread. The paths handed out own their
// data: a painter drawing a path builds and frees a drawable form inside the path's shared data
// without detaching it, so copies sharing the cache's data and drawn on two threads at once corrupt
// each other.

#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QRectF>

#include <cstdint>
#include <mutex>

class CNvGlyphOutlineCache
{
public:
    explicit CNvGlyphOutlineCache(int maxOutlines = 4096, int maxFonts = 256);

    // The cache the text layouts share.
    static CNvGlyphOutlineCache& Shared();

    // The id of a font (0 for an invalid one); cheap enough per glyph run, not per glyph.
    uint64_t FontId(const QRawFont& font, int requestedStretch);

    // The outline of a glyph of the font with that id, as QRawFont::pathForGlyph gives it, and its
    // bounding rectangle. The path owns its data: it shares none with the cache or other callers.
    QPainterPath Outline(uint64_t fontId, const QRawFont& font, uint32_t glyph, QRectF* bounds = nullptr);

    // The bounding rectangles Outline gives for `count` glyphs of the font with that id, into
    // `bounds`: the glyphs already kept are read under one lock, without copying their paths.
    void Bounds(uint64_t fontId, const QRawFont& font, const quint32* glyphs, int count, QRectF* bounds);

    int OutlineCount() const;
    int FontCount() const;
    void Clear();

private:
    struct SFontKey
    {
        QString family;
        QString styleName;
        QByteArray head;
        qreal pixelSize = 0;
        int weight = 0;
        int style = 0;
        int hinting = 0;
        int stretch = 0;
        bool operator==(const SFontKey& o) const
        {
            return pixelSize == o.pixelSize && weight == o.weight && style == o.style && hinting == o.hinting &&
                   stretch == o.stretch && family == o.family && styleName == o.styleName && head == o.head;
        }
    };
    friend uint qHash(const SFontKey& key, uint seed);

    struct SGlyphKey
    {
        uint64_t font = 0;
        uint32_t glyph = 0;
        bool operator==(const SGlyphKey& o) const { return font == o.font && glyph == o.glyph; }
    };
    friend uint qHash(const SGlyphKey& key, uint seed);

    struct SEntry
    {
        QPainterPath path;
        QRectF bounds;
    };

    const int m_maxOutlines;
    const int m_maxFonts;
    mutable std::mutex m_lock;
    QHash<SFontKey, uint64_t> m_fonts;
    QHash<SGlyphKey, SEntry> m_outlines;
    uint64_t m_nextFontId = 1;
};
