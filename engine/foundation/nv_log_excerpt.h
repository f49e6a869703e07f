#pragma once
// What a log line shows of a name or text that came from outside (a draft, a package, a reply): a
// hostile document's megabyte-long name would otherwise be written whole at every mention.

#include "engine/foundation/nv_types.h"

// Characters (or bytes) of such a text a log line keeps.
constexpr int32_t kNvLogExcerptLength = 200;

// The text whole when it is short enough, else its first kNvLogExcerptLength characters and "...".
inline CNvString NvLogExcerpt(const CNvString& text)
{
    return text.size() <= kNvLogExcerptLength ? text : text.left(kNvLogExcerptLength) + QStringLiteral("...");
}

inline CNvByteArray NvLogExcerpt(const CNvByteArray& text)
{
    return text.size() <= kNvLogExcerptLength ? text : text.left(kNvLogExcerptLength) + "...";
}
