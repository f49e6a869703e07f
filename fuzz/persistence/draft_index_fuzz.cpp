// The drafts index reader fed any bytes as "draftInfo.json":
// - every entry it keeps is whole: an id of the draft form (never a path that leaves the drafts
//   root), each id once;
// - the kept entries, written back by the index writer, read back the same, in the same order.

#include "app/persistence/jn_draft_index.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")), true);
    Q_UNUSED(quiet);

    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const SJNDraftIndexContent content = JNParseDraftIndex(bytes);
    if (!content.usable && (!content.entries.isEmpty() || content.skipped != 0))
        std::abort();
    QSet<QString> ids;
    for (const SJNDraftInfo& entry : content.entries) {
        if (!JNIsDraftId(entry.id) || ids.contains(entry.id))
            std::abort();
        ids.insert(entry.id);
    }

    const SJNDraftIndexContent again = JNParseDraftIndex(JNDraftIndexBytes(content.entries));
    if (!again.usable || again.skipped != 0 || again.entries != content.entries)
        std::abort();
    return 0;
}
