#pragma once
// Editing a caption's storyboard description as text. A caption never keeps a parsed tree of its
// description: every change rewrites attributes of the first text track in place (the text around
// that tag stays byte-identical), or streams the whole document through a reader and a writer when
// it is retimed. Free functions without state, callable from any thread. The value syntax they
// write (numbers in the %g style with six significant digits, colours "r,g,b,a", booleans "1"/"0")
// is the one engine/foundation/nv_value_parsers.h reads.
//
// A description that does not parse is never cut short: a rewrite that meets malformed XML logs
// it and returns its input unchanged.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"

#include <QStringView>
#include <QVarLengthArray>

struct SNvCaptionDescriptionParts
{
    CNvString before; // everything ahead of the text-track tag (the whole text when it has none)
    CNvString tag;    // "<textTrack ...>" or "<textTrack .../>", empty when there is none
    CNvString after;  // the rest
};

using NvAttributeMap = CNvHash<CNvString, CNvString>;

// A start tag spelled as QXmlStreamWriter spells it: '<', the name, each attribute as ' name="value"'
// (double quotes, the value escaped as the writer escapes it), then '>' or "/>". Such a tag reads
// back and is written again byte for byte, so its untouched attributes can be copied as they stand.
// Offsets into the text the tag was read from.
struct SNvWrittenXmlAttribute
{
    int nameStart = 0;
    int nameEnd = 0;
    int valueStart = 0; // just after the opening quote
    int valueEnd = 0;   // at the closing quote
};

struct SNvWrittenXmlTag
{
    int nameStart = 0;
    int nameEnd = 0;
    QVarLengthArray<SNvWrittenXmlAttribute, 8> attributes;
    int end = 0;        // one past the closing '>'
    bool empty = false; // closed by "/>"
};

// Reads the start tag whose '<' is at `at`. False for any other spelling, and for anything a reader
// would refuse or change on the way through (a name it does not take, a repeated attribute, a
// character or reference the writer never writes): such tags go through a reader and a writer.
bool NvReadWrittenXmlTag(const QChar* text, int size, int at, SNvWrittenXmlTag* tag);
// A written value as a reader gives it back; false for a reference the writer never writes.
bool NvUnescapeWrittenXmlValue(QStringView raw, QString* out);

// Splits at the first complete text-track tag; a '>' inside a quoted value does not end it.
SNvCaptionDescriptionParts NvSplitAtTextTrackTag(const CNvString& description);

// The tag with the attribute(s) set: untouched attributes first in their order, then the set ones
// (in name order). An opening tag stays an opening tag, an empty-element tag stays one. A tag
// that does not read as XML up to its element is returned unchanged (logged).
CNvString NvSetXmlElementAttribute(const CNvString& tag, const CNvString& name, const CNvString& value);
CNvString NvSetXmlElementAttributes(const CNvString& tag, const NvAttributeMap& attributes);

// The description with attributes of its first text track set; without a text track (or with a
// tag that does not parse) the input itself.
CNvString NvSetTextTrackAttribute(const CNvString& description, const CNvString& name,
                                  const CNvString& value);
CNvString NvSetTextTrackAttributes(const CNvString& description, const NvAttributeMap& attributes);

// A float as descriptions write it: %g style, six significant digits (72, 0.15, 1.23457e+06).
CNvString NvDescriptionNumber(double value);

CNvString NvSetDescriptionFontFamily(const CNvString& description, const CNvString& family);
CNvString NvSetDescriptionTextSource(const CNvString& description, const CNvString& text);
CNvString NvSetDescriptionTextColor(const CNvString& description, const SNvColor& color);
CNvString NvSetDescriptionBackgroundColor(const CNvString& description, const SNvColor& color);
CNvString NvSetDescriptionBackgroundRadius(const CNvString& description, float radius);
CNvString NvSetDescriptionFontSize(const CNvString& description, float size);
CNvString NvSetDescriptionPaddingFontSizeRatio(const CNvString& description, float ratio);
CNvString NvSetDescriptionLetterSpacing(const CNvString& description, float spacing);
CNvString NvSetDescriptionLineSpacing(const CNvString& description, float spacing);
CNvString NvSetDescriptionLetterSpacingType(const CNvString& description, bool absolute);
CNvString NvSetDescriptionTextAlign(const CNvString& description, int32_t alignment);
CNvString NvSetDescriptionInnerTextAlign(const CNvString& description, int32_t alignment);
CNvString NvSetDescriptionItalic(const CNvString& description, bool italic);
// Qt weight, kept within 0..99, written as the CSS weight it stands for (75 → 700).
CNvString NvSetDescriptionFontWeight(const CNvString& description, int32_t qtWeight);
CNvString NvSetDescriptionOutline(const CNvString& description, bool draw, const SNvColor& color,
                                  float width);
CNvString NvSetDescriptionShadow(const CNvString& description, bool draw, const SNvColor& color,
                                 float offsetX, float offsetY, float feather);

// Fits the description to a clip of `durationMs`: text tracks span it from their start, tracks
// marked "changeDuration" grow or shrink, tracks marked "translation" move, "changeDuration" track
// groups follow. Retimed tracks keep a duration of at least 1 and a start of at least 0. A
// duration of 0 or below ("Invalid duration!"), one not past the text's start ("Duration is too
// small!") or malformed XML return the input unchanged, logged.
CNvString NvAmendDescriptionDuration(const CNvString& description, int32_t durationMs);

// The rectangle of `width` × `height` anchored at (x, y): horizontal type 1 puts its left edge
// there, 2 its right edge, others its centre; vertical type 1 its bottom, 2 its top, others its
// centre. Scene coordinates, y up.
CNvRectF NvAlignedRect(float x, float y, int32_t horizontalType, int32_t verticalType, float width,
                       float height);
