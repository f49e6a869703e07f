/*
 * Rewrites XML description texts by streaming them from a QXmlStreamReader to a QXmlStreamWriter,
 * so no document tree is built. The three adapt functions pass a callback to one shared loop; it
 * sees a start element's attributes and fills a map of replacements, which the loop merges into
 * the output. Fragments with several top-level elements go through a temporary root element that
 * is stripped again on output. Paths are tested before a prefix is joined to them. Merging,
 * splitting and checking run reader loops of their own, and nothing is kept between calls.
 */
#include "engine/captions/nv_caption_package_rewrite.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/foundation/nv_xml_markup_scan.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QLatin1String kDummyRoot("dummyRootElement");

// XML allows one root element, so a run of siblings parses only when enclosed like this.
// kDummyRoot must spell the same name, or the helper element would reach the output.
CNvString Wrapped(const CNvString& fragment)
{
    return QStringLiteral("<dummyRootElement>") + fragment + QStringLiteral("</dummyRootElement>");
}

// Keeps the untouched attributes in their order and puts the replaced or added ones after them,
// sorted by name. With time="100" value="3" and time set to 200 the result is value="3"
// time="200".
void WriteAttributes(QXmlStreamWriter* writer, const QXmlStreamAttributes& attributes,
                     const NvAttributeMap& set)
{
    for (const QXmlStreamAttribute& a : attributes) {
        const CNvString name = a.qualifiedName().toString();
        if (!set.contains(name))
            writer->writeAttribute(name, a.value().toString());
    }
    CNvStringList names = set.keys();
    std::sort(names.begin(), names.end());
    for (const CNvString& name : names)
        writer->writeAttribute(name, set.value(name));
}

// A package's own path with the prefix in front, or empty (logged) when it would leave the package.
CNvString PrefixedPath(const CNvString& path, const CNvString& prefix)
{
    // Tested before joining: behind a prefix a leading slash would no longer look absolute.
    if (!NvIsPackageInternalPath(path)) {
        NvError() << "Refused a package path outside its package: " << path;
        return CNvString();
    }
    return prefix + path;
}

int32_t IntOf(const QStringRef& text)
{
    int v = 0;
    NvParseDescriptionInt(QStringView(text.data(), text.size()), &v);
    return v;
}

// Multiplies and drops the fraction towards zero: 333 at a factor of 0.5 gives 166. Results too
// large for 32 bits end at the nearest limit.
int32_t Stretched(const QStringRef& text, double factor)
{
    const double v = std::trunc(double(IntOf(text)) * factor);
    // The cast below is undefined for NaN and for values out of range, and std::clamp does not
    // remove a NaN, so both are dealt with first.
    if (!std::isfinite(v))
        return 0;
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

} // namespace

// Works on the text alone, without looking at the file system. Surrounding spaces are ignored for
// the test. A leading slash, backslash or tilde and a colon as second character count as absolute;
// an empty path passes.
bool NvIsPackageInternalPath(const CNvString& path)
{
    const CNvString p = path.trimmed();
    if (p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\')) || p.startsWith(QLatin1Char('~')) ||
        (p.size() >= 2 && p.at(1) == QLatin1Char(':')))
        return false;
    // Both separators split on each platform, so "a\..\b" is refused like "a/../b". Whole segments
    // are compared: "a..b" is allowed.
    const CNvStringList segments = p.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !segments.contains(QStringLiteral(".."));
}

// Copies token by token and asks the callback, which may be empty, for changes at each start
// element except the helper root. The output pointers may be null; those given are reset first.
CNvString RewriteCaptionXml(const CNvString& text, bool wholeDocument,
                            const NvCaptionElementCallback& callback, bool writeDeclaration, bool* constraint,
                            bool* karaoke, CNvString* comment)
{
    if (constraint)
        *constraint = false;
    if (karaoke)
        *karaoke = false;
    if (comment)
        comment->clear();
    CNvString out;
    QXmlStreamWriter writer(&out);
    QXmlStreamReader reader(wholeDocument ? text : Wrapped(text));
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            if (writeDeclaration)
                writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            if (writeDeclaration)
                writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.qualifiedName();
            if (!wholeDocument && name == kDummyRoot)
                break;
            writer.writeStartElement(name.toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            NvAttributeMap set;
            if (callback)
                callback(name, attributes, &set);
            WriteAttributes(&writer, attributes, set);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!wholeDocument && reader.qualifiedName() == kDummyRoot)
                break;
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::Comment: {
            const QStringRef c = reader.text();
            if (constraint && c == QLatin1String(" hasConstraint "))
                *constraint = true;
            // The markers must match exactly, with one space on either side. The free comment is
            // collected only when the karaoke flag is asked for too, and a later one replaces an
            // earlier one.
            if (karaoke) {
                if (c == QLatin1String(" hasKaraoke "))
                    *karaoke = true;
                else if (comment)
                    *comment = c.toString().trimmed();
            }
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // A shortened package text would silently lose the look it describes.
        NvError() << "Malformed caption package description, not rewritten: " << reader.errorString();
        // The output pointers and whatever the callback has collected keep what was read before
        // the error.
        return text;
    }
    return out;
}

CNvString NvAdaptCaptionAnimationDescription(int32_t type, const CNvString& description,
                                             const CNvString& prefix, const SNvCaptionAnimationTiming& t,
                                             SNvCaptionAnimationFlags* flags)
{
    SNvCaptionAnimationFlags local;
    SNvCaptionAnimationFlags* f = flags ? flags : &local;
    *f = SNvCaptionAnimationFlags();
    int32_t target = t.periodMs;
    int32_t offset = 0;
    bool forced = false;
    if (type == NV_CAPTION_ANIMATION_IN) {
        target = t.inDurationMs;
    } else if (type == NV_CAPTION_ANIMATION_OUT) {
        target = t.outDurationMs;
        offset = t.captionDurationMs - t.outDurationMs;
        // Even at a factor of 1 the keys must be moved by the offset, so testing x alone would not
        // do.
        forced = true;
    }
    // Read in a pass of its own, because the mode decides about keys that may stand before the
    // element carrying it.
    const CNvString applyMode = NvReadCharAnimationAttribute(description, QStringLiteral("applyMode"));
    // A reference duration of 0 gives no ratio: the times stay as they are.
    const double x = t.referenceDurationMs > 0 ? double(target) / double(t.referenceDurationMs) : 1.0;
    const bool stretch = forced || std::fabs(x - 1.0) > 0.00001;
    // In "single" mode key times and animationRefDuration stay as written, and keys get no offset
    // either; phaseTime and clipDuration are still scaled.
    const bool keyStretch = stretch && applyMode != QLatin1String("single");
    const bool periodic = type != NV_CAPTION_ANIMATION_IN && type != NV_CAPTION_ANIMATION_OUT;
    // Also "out" for periodic types, so each use must be guarded by !periodic.
    const CNvString role = type == NV_CAPTION_ANIMATION_IN ? QStringLiteral("in") : QStringLiteral("out");

    auto callback = [&](const QStringRef& name, const QXmlStreamAttributes& a, NvAttributeMap* out) {
        if (name == QLatin1String("key")) {
            if (keyStretch && !a.value(QLatin1String("time")).isEmpty())
                out->insert(QStringLiteral("time"),
                            QString::number(int64_t(Stretched(a.value(QLatin1String("time")), x)) + offset));
        } else if (name == QLatin1String("track")) {
            const QStringRef source = a.value(QLatin1String("source"));
            // A refused path comes back empty and that empty text replaces the original, so the
            // outside path is not carried over.
            if (!source.isEmpty())
                out->insert(QStringLiteral("source"), PrefixedPath(source.toString(), prefix));
            if (NvStringRefToBool(a.value(QLatin1String("hasGlyphMotion"))) && !periodic) {
                out->insert(QStringLiteral("captionRole"), role);
                const QStringRef clip = a.value(QLatin1String("clipDuration"));
                // At least 1 is kept: a clip of 1 at x = 0.8 would otherwise truncate to 0.
                if (stretch && !clip.isEmpty())
                    out->insert(QStringLiteral("clipDuration"),
                                QString::number(std::max(1, Stretched(clip, x))));
            }
        } else if (name == QLatin1String("param")) {
            const QStringRef n = a.value(QLatin1String("name"));
            if (n == QLatin1String("source") || n == QLatin1String("alphaChannelSource"))
                out->insert(QStringLiteral("value"),
                            PrefixedPath(a.value(QLatin1String("value")).toString(), prefix));
        } else if (name == QLatin1String("effect")) {
            const QStringRef n = a.value(QLatin1String("name"));
            if (!periodic && (n == QLatin1String("transform") || n == QLatin1String("alphaPattern")))
                out->insert(QStringLiteral("captionRole"), role);
        } else if (name == QLatin1String("charAnimationDesc")) {
            f->charAnimation = true;
            if (!periodic)
                out->insert(QStringLiteral("captionRole"), role);
            const QStringRef phase = a.value(QLatin1String("phaseTime"));
            if (stretch && !phase.isEmpty())
                out->insert(QStringLiteral("phaseTime"), QString::number(std::max(1, Stretched(phase, x))));
            const QStringRef ref = a.value(QLatin1String("animationRefDuration"));
            if (stretch && keyStretch && !ref.isEmpty())
                out->insert(QStringLiteral("animationRefDuration"),
                            QString::number(std::max(1, Stretched(ref, x))));
        }
    };
    return RewriteCaptionXml(description, false, callback, false, &f->constraint, &f->karaoke,
                             &f->karaokeMode);
}

// An empty prefix leaves the layer paths alone, and a fontSize of 0 or less the reference height.
// The text still makes the round trip, which drops its comments.
CNvString NvAdaptCaptionRendererDescription(const CNvString& description, const CNvString& prefix,
                                            int32_t fontSize)
{
    auto callback = [&](const QStringRef& name, const QXmlStreamAttributes& a, NvAttributeMap* out) {
        if (!prefix.isEmpty() && name == QLatin1String("layer")) {
            for (const char* key : {"images", "masks"}) {
                const QStringRef list = a.value(QLatin1String(key));
                if (!list.isEmpty())
                    out->insert(QLatin1String(key), NvPrefixPathList(list.toString(), prefix));
            }
        } else if (fontSize > 0 && name == QLatin1String("complexRender")) {
            out->insert(QStringLiteral("refFontHeight"), NvDescriptionNumber(fontSize));
        }
    };
    return RewriteCaptionXml(description, false, callback, false);
}

CNvString NvAdaptCaptionContextDescription(const CNvString& description, const CNvString& prefix,
                                           const NvAttributeMap& attributes)
{
    auto callback = [&](const QStringRef& name, const QXmlStreamAttributes& a, NvAttributeMap* out) {
        if (name == QLatin1String("param")) {
            const QStringRef n = a.value(QLatin1String("name"));
            if (n == QLatin1String("source") || n == QLatin1String("alphaChannelSource"))
                out->insert(QStringLiteral("value"),
                            PrefixedPath(a.value(QLatin1String("value")).toString(), prefix));
        } else if (name == QLatin1String("track")) {
            const QStringRef source = a.value(QLatin1String("source"));
            if (!source.isEmpty())
                out->insert(QStringLiteral("source"), PrefixedPath(source.toString(), prefix));
        } else if (name == QLatin1String("textTrack")) {
            for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
                out->insert(it.key(), it.value());
            // Inserted after the caller's attributes, so the prefixed list from the element wins
            // over a glyphBGImages among them.
            const QStringRef images = a.value(QLatin1String("glyphBGImages"));
            if (!images.isEmpty())
                out->insert(QStringLiteral("glyphBGImages"), NvPrefixPathList(images.toString(), prefix));
        }
    };
    return RewriteCaptionXml(description, true, callback, true);
}

// Runs the rewrite for its callback and throws the text away. With several charAnimationDesc
// elements the last one decides, even if it lacks the attribute and so gives an empty string.
CNvString NvReadCharAnimationAttribute(const CNvString& fragment, const CNvString& name)
{
    CNvString result;
    auto callback = [&](const QStringRef& element, const QXmlStreamAttributes& a, NvAttributeMap*) {
        if (element == QLatin1String("charAnimationDesc"))
            result = a.value(name).toString();
    };
    RewriteCaptionXml(fragment, false, callback, false);
    return result;
}

// Copies tokens until the first element is closed and stops there; what follows it, errors
// included, is not looked at. The writer may already be inside an open element.
bool NvCopyXmlFragment(QXmlStreamWriter* writer, const CNvString& fragment)
{
    QXmlStreamReader reader(fragment);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            writer->writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : reader.attributes())
                writer->writeAttribute(a.qualifiedName().toString(), a.value().toString());
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            writer->writeEndElement();
            if (--depth == 0)
                return true;
            break;
        case QXmlStreamReader::Characters:
            if (depth > 0)
                writer->writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        NvError() << "Malformed caption package fragment: " << reader.errorString();
        // Close what was opened, so that the document around stays well formed.
        while (depth-- > 0)
            writer->writeEndElement();
        return false;
    }
    return true;
}

bool NvCheckCaptionRendererDescription(const CNvString& description)
{
    if (!NvXmlMarkupWithinLimits(description, "caption renderer description"))
        return false;
    QXmlStreamReader reader(description);
    reader.setNamespaceProcessing(false);
    QString root;
    // Goes on to the end after the root is known, since an error may come later.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && root.isEmpty())
            root = reader.qualifiedName().toString();
    }
    if (reader.hasError()) {
        NvError() << "Malformed caption renderer description: " << reader.errorString() << " at line "
                  << int64_t(reader.lineNumber());
        return false;
    }
    if (root != QLatin1String("complexRender")) {
        NvError() << "Caption renderer description has no complexRender root"
                  << (root.isEmpty() ? QString() : QStringLiteral(" (it has ") + root + QLatin1Char(')'));
        return false;
    }
    return true;
}

// Copies the description and drops in the fragment at the first complexRender or, if a textTrack
// closes before one is met, at that end tag. Whichever comes first sets `inserted`, and later
// complexRender elements are left out. With neither element in the description the fragment is not
// used.
CNvString NvMergeComplexRender(const CNvString& description, const CNvString& rendererFragment)
{
    // The renderer fragment must read on its own first: a broken one is not merged at all.
    {
        QXmlStreamReader check(rendererFragment);
        // Read to its end here, which is why the results of NvCopyXmlFragment below are not
        // tested.
        while (!check.atEnd())
            check.readNext();
        if (check.hasError()) {
            NvError() << "Malformed caption renderer description, not merged: " << check.errorString();
            return description;
        }
    }
    CNvString out;
    QXmlStreamWriter writer(&out);
    QXmlStreamReader reader(description);
    reader.setNamespaceProcessing(false);
    bool inserted = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement:
            if (reader.qualifiedName() == QLatin1String("complexRender")) {
                // Consumes the element including its end tag, so the EndElement case does not see
                // it and no unmatched end is written.
                reader.skipCurrentElement();
                if (!inserted) {
                    NvCopyXmlFragment(&writer, rendererFragment);
                    inserted = true;
                }
                break;
            }
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : reader.attributes())
                writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            break;
        case QXmlStreamReader::EndElement:
            // Before the end tag is written the writer is still inside the track, so the fragment
            // becomes its last child.
            if (!inserted && reader.qualifiedName() == QLatin1String("textTrack")) {
                NvCopyXmlFragment(&writer, rendererFragment);
                inserted = true;
            }
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        NvError() << "Malformed caption description, renderer not merged: " << reader.errorString();
        return description;
    }
    return out;
}

// Routes elements and text to one of two writers: those from a track's start tag to its end tag go
// to `tracks`. The flag is not a depth count, so tracks must not nest.
void NvSplitTrackElements(const CNvString& fragment, CNvString* tracks, CNvString* rest)
{
    CNvString trackText;
    CNvString restText;
    QXmlStreamWriter trackWriter(&trackText);
    QXmlStreamWriter restWriter(&restText);
    QXmlStreamReader reader(Wrapped(fragment));
    reader.setNamespaceProcessing(false);
    bool insideTrack = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.qualifiedName();
            if (name == kDummyRoot)
                break;
            if (name == QLatin1String("track"))
                insideTrack = true;
            QXmlStreamWriter& w = insideTrack ? trackWriter : restWriter;
            w.writeStartElement(name.toString());
            for (const QXmlStreamAttribute& a : reader.attributes())
                w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            break;
        }
        case QXmlStreamReader::EndElement:
            if (reader.qualifiedName() == kDummyRoot)
                break;
            (insideTrack ? trackWriter : restWriter).writeEndElement();
            // Cleared after the end tag is written, or that tag would go to the other writer.
            if (reader.qualifiedName() == QLatin1String("track"))
                insideTrack = false;
            break;
        case QXmlStreamReader::Characters:
            (insideTrack ? trackWriter : restWriter).writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::Comment:
            // Comments go to the rest even from inside a track; RewriteCaptionXml reads its
            // markers from them.
            restWriter.writeComment(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        NvError() << "Malformed caption package fragment, not split: " << reader.errorString();
        // The whole fragment is handed back as the rest, so no half-written track is used.
        trackText.clear();
        restText = fragment;
    }
    if (tracks)
        *tracks = trackText;
    if (rest)
        *rest = restText;
}

CNvString NvPrefixPathList(const CNvString& list, const CNvString& prefix)
{
    // Splitting an empty text gives one empty item, which would come out as the bare prefix.
    if (list.isEmpty())
        return CNvString();
    CNvStringList out;
    // With the prefix "fx/" the list "a.png, ../b.png, c.png" becomes "fx/a.png,fx/c.png"; items
    // after a refused one move up.
    for (const CNvString& part : list.split(QLatin1Char(','))) {
        const CNvString item = part.trimmed();
        if (!NvIsPackageInternalPath(item)) {
            NvError() << "Refused a package path outside its package: " << item;
            continue;
        }
        out.append(prefix + item);
    }
    return out.join(QLatin1Char(','));
}

// Compares texts and resolves nothing: the root "/opt/app" and the folder "/opt/app/fx/a" give
// "fx/a/". After a failure the prefix is empty.
bool NvPackageRelativePrefix(const CNvString& folder, const CNvString& root, CNvString* prefix)
{
    if (prefix)
        prefix->clear();
    // The added slash keeps "/opt/app2" from passing as a folder inside "/opt/app".
    const CNvString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (root.isEmpty() || !folder.startsWith(base)) {
        NvError() << "Caption package folder " << folder << " is not inside " << root;
        return false;
    }
    CNvString relative = folder.mid(base.size());
    if (relative.isEmpty() || !NvIsPackageInternalPath(relative)) {
        NvError() << "Caption package folder " << folder << " is not inside " << root;
        return false;
    }
    if (!relative.endsWith(QLatin1Char('/')))
        relative += QLatin1Char('/');
    if (prefix)
        *prefix = relative;
    return true;
}
