#pragma once
// A linear pass over XML markup before the toolkit's stream reader sees it. The stream reader
// compares each attribute of an element with every earlier one of that element (to refuse
// duplicates), so one element of 100,000 attributes, a megabyte of text, holds it for a minute.
// Descriptions from packages and drafts are scanned first, and an element with more attributes
// than any real description uses is refused before the reader starts. The project reader's check
// makes the same pass with its own limits (nesting depth, no document type declaration).

#include "engine/foundation/nv_types.h"

// More attributes than any element of a description carries (the widest have a few dozen).
constexpr int32_t kNvXmlMaxAttributes = 1024;

struct SNvXmlMarkupLimits
{
    int32_t maxAttributes = kNvXmlMaxAttributes;
    // Elements nested deeper than this are refused (an empty element counts as one level); 0 for
    // any depth.
    int32_t maxDepth = 0;
    // Refuse a document type declaration where it starts, before the reader parses it.
    bool refuseDocumentType = false;
};

enum class ENvXmlMarkupProblem
{
    None,
    TooManyAttributes,
    TooDeep,
    DocumentType,
    // A document type declaration with an internal subset. That is where the reader takes markup
    // from beyond the scanned tags: entities expand to elements with attributes of their own
    // (written with character references, or hidden from a scan inside quoted values), and
    // attribute list declarations give elements default attributes. No description needs one,
    // so it is refused under every set of limits.
    InternalSubset,
};

struct SNvXmlMarkupScan
{
    ENvXmlMarkupProblem problem = ENvXmlMarkupProblem::None;
    int64_t line = 0; // 1-based line of the offending tag, when there is a problem
    bool IsWithinLimits() const { return problem == ENvXmlMarkupProblem::None; }
};

// One pass over every start tag, end tag, comment, CDATA section, processing instruction and
// declaration; nothing is logged. Text in UTF-16 or UTF-32 (told by its byte order mark or zero
// bytes) or declaring an encoding whose markup is not ASCII is decoded first; other bytes are
// scanned as they are, which markup is ASCII in every other encoding the reader accepts. Nesting
// is counted from the start and end tags seen: in a document the reader accepts they are its
// elements, and one it refuses is refused by the reader's own pass.
SNvXmlMarkupScan NvScanXmlMarkup(const CNvByteArray& xml, const SNvXmlMarkupLimits& limits);
SNvXmlMarkupScan NvScanXmlMarkup(const CNvString& xml, const SNvXmlMarkupLimits& limits);

// Whether every start tag of the markup has at most `maxAttributes` attributes and no document type
// declaration has an internal subset. Otherwise one line naming `what` and the line of the tag is
// logged and false returned.
bool NvXmlMarkupWithinLimits(const CNvByteArray& xml, const char* what,
                             int32_t maxAttributes = kNvXmlMaxAttributes);
bool NvXmlMarkupWithinLimits(const CNvString& xml, const char* what,
                             int32_t maxAttributes = kNvXmlMaxAttributes);
