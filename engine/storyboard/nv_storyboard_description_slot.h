#pragma once
// The description an effect context has current, with the instance contexts of its elements.
// A description read from a file is one use of the parse context's shared cache, keyed by path and
// parse flags (a wipe and the storyboard drawing its mask read one file differently); one given as
// text is owned. The slot holds (counted) the parse context its description came from and gives the
// description back there, whoever passes the next call. A file that cannot be read is logged once
// and read again only when its path or its modification time changes.
//
// Used on the rendering thread of its effect context; the shared cache locks on its own.

#include "engine/foundation/nv_types.h"

#include <QDateTime>

#include <functional>
#include <memory>

class CNvStoryboardDescription;
class CNvStoryboardInstanceContextCache;
class CNvStoryboardParseContext;

// The shared-cache key of a description file read with the given parse flags.
CNvString StoryboardDescriptionCacheKey(const CNvString& path, int32_t parseFlags);
// The directory of a path as a file-information object reports it ("." without a slash).
CNvString StoryboardPathDirectory(const CNvString& path);

class CNvStoryboardDescriptionSlot
{
public:
    using CacheFactory = std::function<CNvStoryboardInstanceContextCache*()>;

    CNvStoryboardDescriptionSlot(int32_t parseFlags, CacheFactory makeCache);
    // Gives a description still held back: an effect context destroyed without its cleanup must not
    // leave a use behind, nor put into a parse context it no longer holds.
    ~CNvStoryboardDescriptionSlot();
    CNvStoryboardDescriptionSlot(const CNvStoryboardDescriptionSlot&) = delete;
    CNvStoryboardDescriptionSlot& operator=(const CNvStoryboardDescriptionSlot&) = delete;

    void LoadFile(CNvStoryboardParseContext* parseContext, const CNvString& path);
    void LoadText(CNvStoryboardParseContext* parseContext, const CNvString& text);
    // Back to the empty file mode: instance contexts first, then the description.
    void Drop();
    void ResetInstanceContextCache();

    CNvStoryboardDescription* Description() const { return m_description; }
    CNvStoryboardInstanceContextCache* InstanceContexts() const { return m_instanceContexts.get(); }
    bool FromFile() const { return m_fromFile; }
    const CNvString& Path() const { return m_path; }
    const CNvString& Directory() const { return m_directory; }
    const CNvString& Text() const { return m_text; }

private:
    void ReleaseDescription();
    CNvStoryboardDescription* ReadFile(CNvStoryboardParseContext* parseContext, const CNvString& path);
    bool FailedBefore(const CNvString& path) const;
    void RememberFailure(const CNvString& path);

    int32_t m_flags;
    CacheFactory m_makeCache;
    bool m_fromFile = true;
    CNvStoryboardParseContext* m_origin = nullptr; // counted; where m_description goes back
    CNvStoryboardDescription* m_description = nullptr;
    std::unique_ptr<CNvStoryboardInstanceContextCache> m_instanceContexts;
    CNvString m_path;
    CNvString m_directory;
    CNvString m_text;
    CNvString m_failedPath;
    QDateTime m_failedTime;
    bool m_failedExists = false;
};

// Reads the first "storyboard" element of XML text (case-sensitive; other elements are skipped with
// their content); null when there is none before the end or an error.
CNvStoryboardDescription* ParseStoryboardDescriptionText(CNvStoryboardParseContext* parseContext,
                                                         const CNvString& text, int32_t flags);
