#include "engine/text/nv_glyph_outline_cache.h"

#include <QHashFunctions>
#include <QVarLengthArray>

uint qHash(const CNvGlyphOutlineCache::SFontKey& key, uint seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, key.family);
    seed = combine(seed, key.styleName);
    seed = combine(seed, key.head);
    seed = combine(seed, key.pixelSize);
    seed = combine(seed, key.weight);
    seed = combine(seed, key.style);
    seed = combine(seed, key.hinting);
    return combine(seed, key.stretch);
}

uint qHash(const CNvGlyphOutlineCache::SGlyphKey& key, uint seed)
{
    return ::qHash(key.font * 0x9E3779B97F4A7C15ull ^ key.glyph, seed);
}

namespace {

// A copy of the path with data of its own, its bounds computed: nothing it is drawn with or asked
// later writes to data another thread reads.
QPainterPath OwnedCopy(const QPainterPath& path)
{
    // A path without elements has no data to share; one that is only a move keeps its point (a
    // path's first element is always a move).
    if (path.elementCount() == 0)
        return QPainterPath();
    const QPainterPath::Element first = path.elementAt(0);
    QPainterPath copy(QPointF(first.x, first.y));
    copy.setFillRule(path.fillRule());
    if (!path.isEmpty()) {
        copy.addPath(path);
        // Adding a whole path to one that holds only its start point shares the source's element
        // buffer instead of copying it; writing an element makes the buffer this copy's own while
        // the caller still holds the source (the cache's lock).
        copy.setElementPositionAt(0, first.x, first.y);
    }
    (void)copy.boundingRect();
    (void)copy.controlPointRect();
    return copy;
}

} // namespace

CNvGlyphOutlineCache::CNvGlyphOutlineCache(int maxOutlines, int maxFonts)
    : m_maxOutlines(maxOutlines > 0 ? maxOutlines : 1), m_maxFonts(maxFonts > 0 ? maxFonts : 1)
{
}

CNvGlyphOutlineCache& CNvGlyphOutlineCache::Shared()
{
    static CNvGlyphOutlineCache cache;
    return cache;
}

uint64_t CNvGlyphOutlineCache::FontId(const QRawFont& font, int requestedStretch)
{
    if (!font.isValid())
        return 0;
    SFontKey key;
    // The names come shared with the font engine, whose last reference Qt may drop on another
    // thread whenever it likes: the key keeps copies of its own, so a cleared or replaced key never
    // releases string data the font system still holds.
    const QString family = font.familyName();
    const QString styleName = font.styleName();
    key.family = QString(family.constData(), family.size());
    key.styleName = QString(styleName.constData(), styleName.size());
    key.head = font.fontTable("head");
    key.pixelSize = font.pixelSize();
    key.weight = font.weight();
    key.style = int(font.style());
    key.hinting = int(font.hintingPreference());
    key.stretch = requestedStretch;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_fonts.constFind(key);
    if (it != m_fonts.constEnd())
        return *it;
    if (m_fonts.size() >= m_maxFonts) {
        // The outlines of forgotten ids could never be found again: they go with them.
        m_fonts.clear();
        m_outlines.clear();
    }
    const uint64_t id = m_nextFontId++;
    m_fonts.insert(key, id);
    return id;
}

QPainterPath CNvGlyphOutlineCache::Outline(uint64_t fontId, const QRawFont& font, uint32_t glyph, QRectF* bounds)
{
    if (fontId == 0) {
        QPainterPath path = font.pathForGlyph(glyph);
        if (bounds)
            *bounds = path.boundingRect();
        return path;
    }
    const SGlyphKey key{fontId, glyph};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_outlines.constFind(key);
        if (it != m_outlines.constEnd()) {
            if (bounds)
                *bounds = it->bounds;
            return OwnedCopy(it->path); // under the lock: a clearing may free the kept path
        }
    }
    // The caller gets the raw font's path; the cache keeps a copy of its own, whose bounds are
    // computed before any other thread can read it.
    QPainterPath path = font.pathForGlyph(glyph);
    SEntry entry;
    entry.path = OwnedCopy(path);
    entry.bounds = entry.path.boundingRect();
    if (bounds)
        *bounds = entry.bounds;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_outlines.size() >= m_maxOutlines)
        m_outlines.clear();
    m_outlines.insert(key, std::move(entry));
    return path;
}

void CNvGlyphOutlineCache::Bounds(uint64_t fontId, const QRawFont& font, const quint32* glyphs, int count,
                                  QRectF* bounds)
{
    QVarLengthArray<int, 64> missing;
    if (fontId != 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < count; ++i) {
            const auto it = m_outlines.constFind(SGlyphKey{fontId, glyphs[i]});
            if (it != m_outlines.constEnd())
                bounds[i] = it->bounds;
            else
                missing.append(i);
        }
    } else {
        for (int i = 0; i < count; ++i)
            missing.append(i);
    }
    for (const int i : missing)
        Outline(fontId, font, glyphs[i], &bounds[i]);
}

int CNvGlyphOutlineCache::OutlineCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outlines.size();
}

int CNvGlyphOutlineCache::FontCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fonts.size();
}

void CNvGlyphOutlineCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fonts.clear();
    m_outlines.clear();
}
