/*
 * Turns a sticker package's XML text into values, and rewrites that text for the place where it
 * will be used. Functions take text and return values or new text, and share no state. Constraint
 * strings travel one path: split into anchor, operator and operand, evaluated against a rectangle,
 * then written back as plain numbers that need no further constraint handling. Animation fragments
 * travel another: a relative prefix is built for the package folder, sources and key times are
 * rewritten with it, and the result is wrapped with the base description in one track group. Text
 * goes through the markup limit check before a stream reader parses it.
 */
#include "engine/captions/nv_sticker_description.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/project/nv_proj_utils.h"

#include <QDir>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Whether `path`, once "." and ".." are resolved, lies inside `folder` (an empty folder is the
// file system's root, as a join with it gives an absolute path).
bool ResolvesInside(const QString& path, const QString& folder)
{
    // The closing slash makes the prefix test stop at a folder boundary: without it
    // "/pkg/a2/x.png" would pass as lying inside "/pkg/a". The folder itself does not count as
    // inside, since its cleaned path has no closing slash.
    QString inside = QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (!inside.endsWith(QLatin1Char('/')))
        inside += QLatin1Char('/');
    const QString resolved = QDir::cleanPath(path);
    // A ".." that cleanPath could not resolve is refused as well. This matters when the folder is
    // the root: "/../x" begins with "/" and would pass the prefix test alone.
    return resolved.startsWith(inside) && !resolved.contains(QLatin1String("/../")) &&
           !resolved.endsWith(QLatin1String("/.."));
}

// Qt's toFloat accepts "inf" and "nan" as successful results, so success alone is not enough and
// finiteness is tested too. "abc", an empty text and "inf" all give 0.
float FiniteFloatOrZero(const CNvString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// Six significant digits, exponent form only for very small or large values, no trailing zeros.
QString FormatValue(float v)
{
    return QString::number(double(v), 'g', 6);
}

// Converting a double outside the int32_t range is undefined in C++, so the value is limited
// first: 3e9 becomes 2147483647.
int32_t ClampToInt(double v)
{
    // NaN needs its own case because its comparisons are all false: std::clamp would hand it back
    // unchanged to the cast.
    if (std::isnan(v))
        return 0;
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

} // namespace

// Fills `info` from the attributes of the "storyboard" and "audioTrack" elements. An attribute
// that is absent leaves its field as the caller set it, so defaults belong in `info` before the
// call. When the result is false, nothing has been written to `info`.
bool NvReadAnimatedStickerDescription(const CNvString& description, const CNvString& resourceDir,
                                      SNvAnimatedStickerInfo* info)
{
    if (!info || !NvXmlMarkupWithinLimits(description, "sticker description"))
        return false;
    CNvString root;
    NvFindXmlElement(root, description, QStringLiteral("storyboard"));
    if (root.isEmpty())
        return false;
    CNvString audio;
    NvFindXmlElement(audio, description, QStringLiteral("audioTrack"));

    static const QSet<CNvString> kRootNames = {
        QStringLiteral("sceneWidth"),   QStringLiteral("sceneHeight"),    QStringLiteral("stickerCenterX"),
        QStringLiteral("stickerCenterY"), QStringLiteral("stickerWidth"), QStringLiteral("stickerHeight"),
        QStringLiteral("stickerDuration")};
    CNvHash<CNvString, CNvString> attributes;
    NvParseXmlElementAttributes(attributes, root, kRootNames);
    // Pairs each attribute name with the field it fills. A name added here must also be added to
    // kRootNames, the set handed to the attribute parser.
    const struct
    {
        const char* name;
        float SNvAnimatedStickerInfo::*field;
    } kFloats[] = {
        {"sceneWidth", &SNvAnimatedStickerInfo::sceneWidth},
        {"sceneHeight", &SNvAnimatedStickerInfo::sceneHeight},
        {"stickerCenterX", &SNvAnimatedStickerInfo::centerX},
        {"stickerCenterY", &SNvAnimatedStickerInfo::centerY},
        {"stickerWidth", &SNvAnimatedStickerInfo::width},
        {"stickerHeight", &SNvAnimatedStickerInfo::height},
    };
    for (const auto& f : kFloats) {
        const auto it = attributes.constFind(QLatin1String(f.name));
        // Absent and unreadable differ: an absent attribute leaves the field alone, while one that
        // holds no finite number sets it to 0.
        if (it != attributes.constEnd())
            info->*f.field = FiniteFloatOrZero(*it);
    }
    const auto duration = attributes.constFind(QStringLiteral("stickerDuration"));
    if (duration != attributes.constEnd()) {
        bool ok = false;
        // Whole numbers only: " 1500 " gives 1500 after trimming, but "1500.5" fails toInt and
        // gives 0.
        const int32_t ms = duration->trimmed().toInt(&ok);
        info->duration = ok ? ms : 0;
    }

    if (!audio.isEmpty()) {
        static const QSet<CNvString> kAudioNames = {QStringLiteral("source"), QStringLiteral("repeat")};
        CNvHash<CNvString, CNvString> sound;
        NvParseXmlElementAttributes(sound, audio, kAudioNames);
        const auto source = sound.constFind(QStringLiteral("source"));
        if (source != sound.constEnd())
            info->audioFile = *source;
        if (!info->audioFile.isEmpty()) {
            const CNvString joined = resourceDir + QLatin1Char('/') + info->audioFile;
            // For folder "/pkg/a", the source "../b/s.mp3" resolves to "/pkg/b/s.mp3" and is
            // refused, while "snd/../s.mp3" resolves to "/pkg/a/s.mp3" and is accepted.
            if (!ResolvesInside(joined, resourceDir)) {
                // The package's sound must be one of its own files.
                NvError() << "Sticker sound " << info->audioFile << " lies outside its package folder "
                          << resourceDir << "; the sticker stays silent";
                info->audioFile.clear();
                info->repeat = false;
            } else {
                // The joined path is stored as written, with any ".." still in it; cleaning
                // happens only inside the check.
                info->audioFile = joined;
                const auto repeat = sound.constFind(QStringLiteral("repeat"));
                if (repeat != sound.constEnd())
                    info->repeat = NvStringToBool(*repeat);
            }
        } else {
            // With no sound file there is nothing to repeat, so the flag is cleared whatever the
            // element says.
            info->repeat = false;
        }
    }
    return true;
}

// Reads terms separated by colons, each an anchor optionally followed by an operator and a number.
// "sl+10:sr-10" with termCount 2 gives left plus 10 and right minus 10. The number of pieces must
// equal termCount, and matching is case-sensitive with no allowance for spaces before the anchor
// or the operator.
bool NvParseStickerConstraint(const CNvString& value, int32_t termCount, SNvStickerConstraintTerm* terms)
{
    if (value.isEmpty() || termCount <= 0 || !terms)
        return false;
    const QStringList pieces = value.split(QLatin1Char(':'));
    if (pieces.size() != termCount)
        return false;
    // Longer anchors that share a beginning come first where it matters ("shc" before "sh").
    static const struct
    {
        const char* text;
        int32_t anchor;
    } kAnchors[] = {
        {"sl", NV_STICKER_ANCHOR_LEFT},     {"sr", NV_STICKER_ANCHOR_RIGHT},
        {"st", NV_STICKER_ANCHOR_TOP},      {"sb", NV_STICKER_ANCHOR_BOTTOM},
        {"shc", NV_STICKER_ANCHOR_HCENTER}, {"svc", NV_STICKER_ANCHOR_VCENTER},
        {"sh", NV_STICKER_ANCHOR_HEIGHT},   {"sw", NV_STICKER_ANCHOR_WIDTH},
    };
    // Terms are collected here and copied out only after every piece has parsed, so a failure
    // leaves the caller's array untouched.
    std::vector<SNvStickerConstraintTerm> parsed(static_cast<size_t>(termCount));
    for (int32_t i = 0; i < termCount; ++i) {
        const QString& piece = pieces.at(i);
        SNvStickerConstraintTerm term;
        int matched = 0;
        for (const auto& a : kAnchors) {
            if (piece.startsWith(QLatin1String(a.text))) {
                term.anchor = a.anchor;
                matched = int(qstrlen(a.text));
                break;
            }
        }
        if (matched == 0)
            return false;
        // A bare anchor such as "shc" skips this block and keeps the operator and operand that
        // SNvStickerConstraintTerm starts with.
        if (piece.size() > matched) {
            const QChar op = piece.at(matched);
            // The position of a character in this string is stored as the operator, so its order
            // must agree with the NV_STICKER_OP_ constants that NvEvalStickerAnchor switches on.
            static const QString kOperators = QStringLiteral("+-*/");
            const int index = kOperators.indexOf(op);
            if (index < 0)
                return false;
            term.op = index;
            bool ok = false;
            const float operand = piece.mid(matched + 1).toFloat(&ok);
            // An operand that does not parse counts as 0 and the term is still accepted. "sl*"
            // therefore evaluates to 0, and "sl/" divides by zero, which EvalConstraint turns
            // down.
            term.operand = ok ? operand : 0.0f;
        }
        parsed[size_t(i)] = term;
    }
    std::copy(parsed.begin(), parsed.end(), terms);
    return true;
}

// Takes the anchor's value from the rectangle, then applies the operator. With left -100 and right
// 300, "shc+20" gives 100 + 20 = 120. An unknown anchor counts as 0 and an unknown operator as
// addition. A division by zero is not caught here, so callers must test that the result is finite.
float NvEvalStickerAnchor(const SNvStickerConstraintTerm& term, const CNvRectF& r)
{
    float v = 0.0f;
    switch (term.anchor) {
    case NV_STICKER_ANCHOR_LEFT: v = r.left; break;
    case NV_STICKER_ANCHOR_RIGHT: v = r.right; break;
    case NV_STICKER_ANCHOR_BOTTOM: v = r.bottom; break;
    case NV_STICKER_ANCHOR_TOP: v = r.top; break;
    case NV_STICKER_ANCHOR_HCENTER: v = (r.left + r.right) / 2.0f; break;
    case NV_STICKER_ANCHOR_VCENTER: v = (r.top + r.bottom) / 2.0f; break;
    case NV_STICKER_ANCHOR_WIDTH: v = std::fabs(r.right - r.left); break;
    case NV_STICKER_ANCHOR_HEIGHT: v = std::fabs(r.top - r.bottom); break;
    default: break;
    }
    switch (term.op) {
    case NV_STICKER_OP_SUBTRACT: return v - term.operand;
    case NV_STICKER_OP_MULTIPLY: return v * term.operand;
    case NV_STICKER_OP_DIVIDE: return v / term.operand;
    default: return v + term.operand;
    }
}

namespace {

// Parses and evaluates `count` terms; false when the constraint is invalid or a value would not be
// finite (a division by zero must not write "inf" into a description).
bool EvalConstraint(const QStringRef& value, int32_t count, const CNvRectF& rectangle, float* out)
{
    // The array's size is the reason for the limit of four terms; the count is tested before
    // anything is parsed into it.
    SNvStickerConstraintTerm terms[4];
    if (count > 4 || !NvParseStickerConstraint(value.toString(), count, terms))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        // Values are written as they are computed, so after a false result `out` may be partly
        // filled and must not be used.
        out[i] = NvEvalStickerAnchor(terms[i], rectangle);
        if (!std::isfinite(out[i])) {
            NvWarning() << "Sticker constraint " << value.toString() << " gives no finite value; left as is";
            return false;
        }
    }
    return true;
}

} // namespace

// Copies the XML element by element and replaces constraints with numbers measured on `rectangle`.
// If the text is over the limits or not well-formed, it comes back unchanged and `ok` is set to
// false. `ok` may be null. `fragment` means the text may have several top-level elements, or none.
CNvString NvApplyStickerConstraints(const CNvString& text, const CNvRectF& rectangle, bool* ok, bool fragment)
{
    CNvRectF rect = rectangle;
    // Gives the rectangle at least one unit in each direction, keeping its left and bottom edges:
    // left and right both at 50 become 50 and 51. An empty or inverted rectangle thus still has a
    // positive width and height.
    rect.right = std::max(rect.right, rect.left + 1.0f);
    rect.top = std::max(rect.top, rect.bottom + 1.0f);
    if (!NvXmlMarkupWithinLimits(text, "sticker animation description")) {
        if (ok)
            *ok = false;
        return text;
    }

    QString output;
    QXmlStreamWriter writer(&output);
    writer.setAutoFormatting(false);
    const QLatin1String kWrapper("dummyRootElement");
    // An XML document must have exactly one root, so a fragment is read inside a temporary one.
    // That wrapper is depth 1 and is left out of the output at both its start and its end.
    QXmlStreamReader reader(fragment ? QStringLiteral("<dummyRootElement>") + text + QStringLiteral("</dummyRootElement>")
                                     : text);
    int depth = 0;
    bool inTransform = false;
    bool constraintsOn = false;
    const QLatin1String kConstraint("stickerConstraint");
    const QLatin1String kValue("value");
    while (!reader.atEnd()) {
        // Only elements and their text are handled below, so comments, processing instructions and
        // the XML declaration do not reach the output.
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringRef name = reader.name();
            if (fragment && depth == 1 && name == kWrapper)
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            writer.writeStartElement(reader.qualifiedName().toString());
            const bool keyOrParam = name == QLatin1String("key") || name == QLatin1String("param");
            // Outside a transform effect with constraints switched on, a key or param is copied as
            // it is, including its constraint attribute.
            if (keyOrParam && inTransform && constraintsOn) {
                float v = 0.0f;
                if (attributes.hasAttribute(kConstraint) &&
                    EvalConstraint(attributes.value(kConstraint), 1, rect, &v)) {
                    // The old value and the constraint are both left out and the result is
                    // appended. With the constraint evaluating to 120, time="0" value="5" becomes
                    // time="0" value="120".
                    for (const QXmlStreamAttribute& a : attributes) {
                        if (a.qualifiedName() != kConstraint && a.qualifiedName() != kValue)
                            writer.writeAttribute(a);
                    }
                    writer.writeAttribute(kValue, FormatValue(v));
                } else {
                    // An existing "value" stands; without one the constraint text becomes it.
                    const bool hasValue = attributes.hasAttribute(kValue);
                    // The constraint attribute is dropped in either case. Testing for an existing
                    // value first prevents a second "value" attribute, which would make the XML
                    // invalid.
                    for (const QXmlStreamAttribute& a : attributes) {
                        if (a.qualifiedName() == kConstraint) {
                            if (!hasValue)
                                writer.writeAttribute(kValue, a.value().toString());
                        } else {
                            writer.writeAttribute(a);
                        }
                    }
                }
            } else if (name == QLatin1String("track")) {
                // A track needs no enclosing transform effect and no "hasConstraint" flag; its own
                // constraint attribute with four valid terms is enough.
                float v[4] = {};
                if (attributes.hasAttribute(kConstraint) &&
                    EvalConstraint(attributes.value(kConstraint), 4, rect, v)) {
                    static const QSet<QString> kPlaced = {QStringLiteral("centerX"), QStringLiteral("centerY"),
                                                          QStringLiteral("width"), QStringLiteral("height")};
                    for (const QXmlStreamAttribute& a : attributes) {
                        if (!kPlaced.contains(a.qualifiedName().toString()))
                            writer.writeAttribute(a);
                    }
                    // The terms are read as left, right, bottom, top. Values -110, 310, -55, 55
                    // give centre (100, 0), width 420 and height 110.
                    const float placed[4] = {(v[0] + v[1]) / 2.0f, (v[2] + v[3]) / 2.0f, v[1] - v[0], v[3] - v[2]};
                    // Finite edges can still overflow when added or subtracted, for example 3e38
                    // minus -3e38. One such result sets all four placements to 0, so no mixed
                    // placement is written.
                    bool finite = true;
                    for (float p : placed)
                        finite = finite && std::isfinite(p);
                    writer.writeAttribute(QStringLiteral("centerX"), FormatValue(finite ? placed[0] : 0.0f));
                    writer.writeAttribute(QStringLiteral("centerY"), FormatValue(finite ? placed[1] : 0.0f));
                    writer.writeAttribute(QStringLiteral("width"), FormatValue(finite ? placed[2] : 0.0f));
                    writer.writeAttribute(QStringLiteral("height"), FormatValue(finite ? placed[3] : 0.0f));
                } else {
                    writer.writeAttributes(attributes);
                }
            } else {
                writer.writeAttributes(attributes);
                if (name == QLatin1String("effect") && attributes.value(QLatin1String("name")) == QLatin1String("transform")) {
                    // Set only after the effect's own start tag is written, so it governs the keys
                    // and params that follow. constraintsOn stays set for the rest of the text,
                    // while inTransform ends with the next closing effect tag.
                    inTransform = true;
                    if (NvStringRefToBool(attributes.value(QLatin1String("hasConstraint"))))
                        constraintsOn = true;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (fragment && depth == 0 && reader.name() == kWrapper)
                continue;
            writer.writeEndElement();
            if (reader.name() == QLatin1String("effect"))
                inTransform = false;
        } else if (token == QXmlStreamReader::Characters) {
            // In a fragment, depth 1 means text directly inside the wrapper, between the top-level
            // elements; it is not copied.
            if (!fragment || depth > 1)
                writer.writeCharacters(reader.text().toString());
        }
    }
    // The output may be cut off at the point of the error, so it is discarded and the original
    // text returned.
    if (reader.hasError()) {
        NvError() << "Sticker animation description is not well-formed (" << reader.errorString() << " at line "
                  << reader.lineNumber() << "); its constraints are not applied";
        if (ok)
            *ok = false;
        return text;
    }
    // A document ends with a newline (the writer's end of document writes it); fragments are spliced.
    if (!fragment)
        writer.writeEndDocument();
    if (ok)
        *ok = true;
    return output;
}

// Builds the path from a folder two levels below the install root to the package folder.
// "/data/pkg" and "/data/pkg/stickers/a1" give "../../stickers/a1/". The package folder must lie
// under the install root: its first characters are cut off by length, without a comparison.
CNvString NvStickerRelativePrefix(const CNvString& installRoot, const CNvString& packageFolder)
{
    const int cut = installRoot.endsWith(QLatin1Char('/')) ? installRoot.size() : installRoot.size() + 1;
    QString rest = packageFolder.mid(cut);
    if (!rest.endsWith(QLatin1Char('/')))
        rest += QLatin1Char('/');
    return QStringLiteral("../../") + rest;
}

// Copies a fragment with its key times rescaled and its file sources prefixed. `out` is written
// only on success and may be null. The two levels of "../" in the prefix must match the folder
// depth assumed below.
bool NvRewriteStickerAnimationFragment(const CNvString& fragment, const SNvStickerFragmentRewrite& rewrite,
                                       CNvString* out)
{
    const QLatin1String kWrapper("dummyRootElement");
    if (!NvXmlMarkupWithinLimits(fragment, "sticker animation fragment"))
        return false;
    QXmlStreamReader reader(QStringLiteral("<dummyRootElement>") + fragment + QStringLiteral("</dummyRootElement>"));
    QString output;
    QXmlStreamWriter writer(&output);
    writer.setAutoFormatting(false);
    // A prefixed source resolves from the sticker's own folder, two levels below the install root.
    const QString stickerFolder = rewrite.installRoot + QStringLiteral("/s/s/");
    auto prefixed = [&](const QString& source, const QString& element, QString* value) {
        // The check covers the whole install root, so a neighbouring package can be reached. With
        // prefix "../../stickers/a1/", the source "../b2/i.png" resolves to stickers/b2/i.png and
        // passes, while "../../../i.png" climbs above the root and is refused.
        const QString candidate = rewrite.prefix + source;
        if (!ResolvesInside(stickerFolder + candidate, rewrite.installRoot)) {
            NvError() << "Sticker animation " << element << " source " << source
                      << " lies outside the package folders; dropped";
            return false;
        }
        *value = candidate;
        return true;
    };
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringRef name = reader.name();
            if (depth == 1 && name == kWrapper)
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            QXmlStreamAttributes replaced;
            QSet<QString> removed;
            if (name == QLatin1String("key") && rewrite.rescale) {
                const QStringRef time = attributes.value(QLatin1String("time"));
                if (!time.isEmpty()) {
                    bool ok = false;
                    const int32_t t = time.trimmed().toInt(&ok);
                    // Fractions are cut towards zero before the offset is added: time 1001 with
                    // scale 0.5 and offset 200 gives 500.5, then 500, then 700. A time that is no
                    // whole number counts as 0 and ends up at the offset.
                    const double stretched = std::trunc(double(ok ? t : 0) * rewrite.scale);
                    // The sum is made in 64 bits, because a stretched time already at the int32_t
                    // limit would overflow when the offset is added; it is limited again when
                    // written.
                    const int64_t moved = int64_t(ClampToInt(stretched)) + rewrite.offset;
                    replaced.append(QStringLiteral("time"), QString::number(ClampToInt(double(moved))));
                    removed.insert(QStringLiteral("time"));
                }
            } else if (name == QLatin1String("track")) {
                const QStringRef source = attributes.value(QLatin1String("source"));
                if (!source.isEmpty()) {
                    QString value;
                    if (prefixed(source.toString(), QStringLiteral("track"), &value))
                        replaced.append(QStringLiteral("source"), value);
                    // Removed even when the prefixed path was refused: the track then stays in the
                    // output without a source.
                    removed.insert(QStringLiteral("source"));
                }
            } else if (name == QLatin1String("param")) {
                const QStringRef param = attributes.value(QLatin1String("name"));
                // These two params hold a file path in their "value" attribute, so that is the
                // attribute to rewrite; other params are copied unchanged.
                if (param == QLatin1String("source") || param == QLatin1String("alphaChannelSource")) {
                    QString value;
                    if (prefixed(attributes.value(QLatin1String("value")).toString(), param.toString(), &value))
                        replaced.append(QStringLiteral("value"), value);
                    removed.insert(QStringLiteral("value"));
                }
            }
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : attributes) {
                if (!removed.contains(a.qualifiedName().toString()))
                    writer.writeAttribute(a);
            }
            // Replacements go last, after the originals they replace were skipped, so no attribute
            // name appears twice.
            writer.writeAttributes(replaced);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (depth == 0 && reader.name() == kWrapper)
                continue;
            writer.writeEndElement();
        } else if (token == QXmlStreamReader::Characters) {
            if (depth > 1)
                writer.writeCharacters(reader.text().toString());
        }
    }
    if (reader.hasError()) {
        NvError() << "Sticker animation fragment is not well-formed (" << reader.errorString()
                  << "); it is not applied";
        return false;
    }
    if (out)
        *out = output;
    return true;
}

// Puts the root's existing content and the fragments together into one new track group. A
// storyboard holding A, with fragments B, becomes a storyboard holding a trackGroup with A and
// then B. On failure `out` is left untouched.
bool NvWrapStickerDescription(const CNvString& base, const CNvString& fragments, CNvString* out)
{
    int start = 0;
    int end = 0;
    // The root's start tag ends at its first '>' outside quoted attribute values.
    if (!NvFindXmlElementRange(base, QStringLiteral("storyboard"), &start, &end) ||
        base.midRef(start, end - start).endsWith(QLatin1String("/>"))) {
        // A root that closes itself with "/>" ends up here too, as it has no content range to
        // wrap.
        NvWarning() << "Failed to find '<storyboard>' symbol for insertion point!";
        return false;
    }
    // lastIndexOf gives -1 when the closing tag is missing, so the one comparison below covers
    // both a missing tag and one that comes before the content.
    const int close = base.lastIndexOf(QLatin1String("</storyboard>"));
    if (close < end) {
        NvWarning() << "Failed to find '</storyboard>' symbol for insertion point!";
        return false;
    }
    CNvString text = base.left(end) + QStringLiteral("<trackGroup>") + base.mid(end, close - end) + fragments +
                     QStringLiteral("</trackGroup>") + base.mid(close);
    // The pieces are joined as plain text, so only a full parse shows whether the fragments were
    // balanced.
    if (!NvIsWellFormedXml(text)) {
        NvError() << "Sticker description with its animations is not well-formed; kept as it was";
        return false;
    }
    if (out)
        *out = text;
    return true;
}

// Returns the vertical scale that NvFitSizeByFillMode gives for the scene in this resolution, or 1
// when no usable scale can be found.
float NvComputeStickerFillFactor(const CNvString& fillMode, float sceneWidth, float sceneHeight,
                                 const SNvVideoResolution& resolution)
{
    // Pan and scan also serves an empty or unknown mode name. The comparison is exact, so "letter
    // box" falls back to it as well.
    int32_t mode = NV_FILL_MODE_PAN_AND_SCAN;
    if (fillMode == QLatin1String("Letter Box"))
        mode = NV_FILL_MODE_LETTER_BOX;
    else if (fillMode == QLatin1String("Stretch"))
        mode = NV_FILL_MODE_STRETCH;
    // The content size is the scene's in whole units; it divides, so it must be at least one.
    constexpr float kLargest = 1.0e7f;
    // Written as negated range tests so that NaN, which fails every comparison, is refused too.
    // The upper limit also keeps the int32_t conversions below in range.
    if (!(sceneWidth >= 1.0f && sceneWidth <= kLargest) || !(sceneHeight >= 1.0f && sceneHeight <= kLargest)) {
        NvError() << "Sticker scene size " << sceneWidth << "x" << sceneHeight
                  << " is not usable; the sticker keeps its own size";
        return 1.0f;
    }
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    NvFitSizeByFillMode(int32_t(sceneWidth), int32_t(sceneHeight), mode, resolution.width, resolution.height,
                        resolution.pixelAspectNum, resolution.pixelAspectDen, &scaleX, &scaleY);
    return std::isfinite(scaleY) && scaleY > 0.0f ? scaleY : 1.0f;
}

// Fits the in and out animations into the duration, shrinking both by the same factor when they
// overlap. For 1000 ms, an in of 800 and an out of 1200 become 400 and 600. A duration below 1
// counts as 1, negative in and out count as 0, and the period is limited only from above.
SNvStickerAnimationTiming NvBoundStickerAnimationTiming(int32_t durationMs, int32_t period, int32_t in, int32_t out)
{
    const int32_t d = std::max(durationMs, 1);
    SNvStickerAnimationTiming timing;
    timing.period = std::min(period, d);
    timing.in = std::max(in, 0);
    timing.out = std::max(out, 0);
    // Summed in 64 bits, since two large int32_t values could overflow.
    if (int64_t(timing.in) + timing.out > d) {
        const float k = float(d) / float(int64_t(timing.in) + timing.out);
        int32_t boundedIn = int32_t(std::trunc(float(timing.in) * k + 0.5f));
        int32_t boundedOut = int32_t(std::trunc(float(timing.out) * k + 0.5f));
        // Leaves at least one millisecond after the in animation, even without an out animation:
        // 5000 and 0 in 1000 ms give 999 and 0.
        boundedIn = std::min(boundedIn, d - 1);
        // Rounding can push the sum past the duration, and the out animation gives way. With a
        // duration of 3 and both at 3, each rounds from 1.5 to 2, then out is cut to 1.
        boundedOut = std::min(boundedOut, d - boundedIn);
        timing.in = boundedIn;
        timing.out = boundedOut;
    }
    return timing;
}

bool NvIsWellFormedXml(const CNvString& text)
{
    if (!NvXmlMarkupWithinLimits(text, "XML text"))
        return false;
    QXmlStreamReader reader(text);
    // atEnd also becomes true after an error, so malformed text ends the loop and is reported by
    // hasError.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
