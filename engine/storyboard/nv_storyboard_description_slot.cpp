/*
 * Reads storyboard descriptions from files or text and keeps one as the slot's current
 * description. LoadFile and LoadText first check whether the request changes anything, then
 * release the old description, obtain the new one and make a fresh instance context cache for it.
 * m_fromFile decides how a description is given up: one from a file goes back to the shared cache
 * of m_origin, one from text is destroyed here.
 */
#include "engine/storyboard/nv_storyboard_description_slot.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

CNvStoryboardDescription* ReadRoot(CNvStoryboardParseContext* parseContext, QXmlStreamReader* reader, int32_t flags)
{
    // Other elements are skipped whole, so a "storyboard" nested inside one of them is not found.
    while (NvSbNextChildElement(reader)) {
        if (reader->name() == QLatin1String("storyboard"))
            return ParseStoryboardDescription(parseContext, reader, flags);
        reader->skipCurrentElement();
    }
    return nullptr;
}

void DestroyOwned(CNvStoryboardDescription* description)
{
    if (description) {
        description->Destroy();
        delete description;
    }
}

} // namespace

CNvString StoryboardDescriptionCacheKey(const CNvString& path, int32_t parseFlags)
{
    // The flags come first, so one path read in two ways gets two entries: flags 1 and "fx/a.xml"
    // give "1|fx/a.xml", flags 0 give "0|fx/a.xml".
    return QString::number(parseFlags) + QLatin1Char('|') + path;
}

CNvString StoryboardPathDirectory(const CNvString& path)
{
    return QFileInfo(path).path();
}

CNvStoryboardDescription* ParseStoryboardDescriptionText(CNvStoryboardParseContext* parseContext,
                                                         const CNvString& text, int32_t flags)
{
    // The limits are checked on the raw text, before the XML reader sees it; a refused text gives
    // null just as one without a root does.
    if (!NvXmlMarkupWithinLimits(text, "storyboard description"))
        return nullptr;
    QXmlStreamReader reader(text);
    return ReadRoot(parseContext, &reader, flags);
}

CNvStoryboardDescriptionSlot::CNvStoryboardDescriptionSlot(int32_t parseFlags, CacheFactory makeCache)
    : m_flags(parseFlags), m_makeCache(std::move(makeCache))
{
}

CNvStoryboardDescriptionSlot::~CNvStoryboardDescriptionSlot()
{
    Drop();
}

void CNvStoryboardDescriptionSlot::ResetInstanceContextCache()
{
    if (m_instanceContexts)
        m_instanceContexts->Clear();
    // Without a factory, or when it returns null, the slot has no instance contexts and
    // InstanceContexts() answers null.
    m_instanceContexts.reset(m_makeCache ? m_makeCache() : nullptr);
}

// Relies on m_fromFile still describing the description held, so callers change that flag only
// after this call. The pointers are nulled on the way, which makes a second call harmless.
void CNvStoryboardDescriptionSlot::ReleaseDescription()
{
    if (m_instanceContexts) {
        m_instanceContexts->Clear();
        m_instanceContexts.reset();
    }
    if (m_description) {
        if (m_fromFile && m_origin)
            m_origin->DescriptionCache()->Put(m_description);
        else if (!m_fromFile)
            DestroyOwned(m_description);
        m_description = nullptr;
    }
    // The count goes last: this Release may delete the parse context, and with it the cache used
    // by Put and the catalogue the description's elements point into.
    if (m_origin) {
        m_origin->Release();
        m_origin = nullptr;
    }
}

void CNvStoryboardDescriptionSlot::Drop()
{
    ReleaseDescription();
    m_path.clear();
    m_directory.clear();
    m_text.clear();
    m_fromFile = true;
}

bool CNvStoryboardDescriptionSlot::FailedBefore(const CNvString& path) const
{
    if (path != m_failedPath)
        return false;
    const QFileInfo info(path);
    // A file that was missing counts as unchanged while it stays missing, whatever the time; once
    // it appears, exists() is true against a stored false and it is read again.
    return info.exists() == m_failedExists && (!m_failedExists || info.lastModified() == m_failedTime);
}

void CNvStoryboardDescriptionSlot::RememberFailure(const CNvString& path)
{
    const QFileInfo info(path);
    m_failedPath = path;
    m_failedExists = info.exists();
    m_failedTime = m_failedExists ? info.lastModified() : QDateTime();
}

CNvStoryboardDescription* CNvStoryboardDescriptionSlot::ReadFile(CNvStoryboardParseContext* parseContext,
                                                                 const CNvString& path)
{
    if (!QFileInfo::exists(path)) {
        NvError() << "Description file " << path << " doesn't exists!";
        return nullptr;
    }
    CNvByteArray text;
    if (!NvReadRegularFile(path, kNvDescriptionFileLimit, SNvFileWhat("file ", true), &text) ||
        !NvXmlMarkupWithinLimits(text, "storyboard description file"))
        return nullptr;
    QXmlStreamReader reader(text);
    CNvStoryboardDescription* description = ReadRoot(parseContext, &reader, m_flags);
    if (!description)
        NvError() << "Invalid storyboard description file " << path;
    return description;
}

void CNvStoryboardDescriptionSlot::LoadFile(CNvStoryboardParseContext* parseContext, const CNvString& path)
{
    if (m_fromFile) {
        // m_path is set only after a successful load, so a path that failed never matches here and
        // is left to the FailedBefore check below.
        if (path == m_path && (m_description || path.isEmpty()))
            return;
    }
    if (m_fromFile && path == m_failedPath && !m_description && FailedBefore(path))
        return;
    ReleaseDescription();
    m_path.clear();
    m_directory.clear();
    m_text.clear();
    m_fromFile = true;
    if (!parseContext || path.isEmpty())
        return;

    CNvSharedObjectCache* cache = parseContext->DescriptionCache();
    const CNvString key = StoryboardDescriptionCacheKey(path, m_flags);
    auto* description = static_cast<CNvStoryboardDescription*>(cache->Acquire(key));
    if (!description) {
        CNvStoryboardDescription* parsed = ReadFile(parseContext, path);
        if (!parsed) {
            RememberFailure(path);
            return;
        }
        // Another thread may have entered the same file meanwhile: its object wins and ours goes.
        for (int attempt = 0; attempt < 4 && !description; ++attempt) {
            if (cache->Add(key, parsed)) {
                description = parsed;
                parsed = nullptr;
            } else {
                description = static_cast<CNvStoryboardDescription*>(cache->Acquire(key));
            }
        }
        DestroyOwned(parsed);
        if (!description)
            return;
    }
    m_failedPath.clear();
    // This count keeps the parse context, and so its cache, alive until ReleaseDescription has
    // given the description back.
    parseContext->AddRef();
    m_origin = parseContext;
    m_description = description;
    m_path = path;
    m_directory = StoryboardPathDirectory(path);
    ResetInstanceContextCache();
}

void CNvStoryboardDescriptionSlot::LoadText(CNvStoryboardParseContext* parseContext, const CNvString& text)
{
    if (!m_fromFile && text == m_text)
        return;
    ReleaseDescription();
    m_path.clear();
    m_directory.clear();
    m_text.clear();
    // Set only after the release above, which needed the old value to tell a cached description
    // from an owned one.
    m_fromFile = false;
    if (parseContext) {
        m_description = ParseStoryboardDescriptionText(parseContext, text, m_flags);
        if (m_description) {
            // The description's elements point into the parse context's catalogue.
            parseContext->AddRef();
            m_origin = parseContext;
            ResetInstanceContextCache();
        }
    }
    // A text without a usable root is not read again until it changes.
    m_text = text;
}
