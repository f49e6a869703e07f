#pragma once
// A linear pass over XML markup before the toolkit's stream reader sees it. The stream reader
// compares each attribute of an element with every earlier one of that element (to refuse
// duplicates), so one element of 100,000 attributes, a megabyte of text, holds it for a minute.
// Descriptions from packages and drafts are scanned first, and an element with more attributes
// than any real description uses is refused before the reader starts.

#include "engine/foundation/nv_types.h"

// More attributes than any element of a description carries (the widest have a few dozen).
constexpr int32_t kNvXmlMaxAttributes = 1024;

// Whether every start tag of the markup has at most `maxAttributes` attributes. Otherwise one line
// naming `what` and the line of the tag is logged and false returned. Text in UTF-16 or UTF-32
// (told by its byte order mark or zero bytes) is decoded first; other bytes are scanned as ASCII,
// which markup is in every encoding the reader accepts.
bool NvXmlMarkupWithinLimits(const CNvByteArray& xml, const char* what,
                             int32_t maxAttributes = kNvXmlMaxAttributes);
bool NvXmlMarkupWithinLimits(const CNvString& xml, const char* what,
                             int32_t maxAttributes = kNvXmlMaxAttributes);
