/*
 * Keeps one effect instance's scene description current and turns the resource names in that scene
 * into paths. A load binds the context to a parse context, returns early when the same path or
 * text is already current, and otherwise releases the old description before reading the new one.
 * Descriptions from files are shared through the parse context's cache, while those from text
 * belong to this object, and m_fromFile records which rule applies at release. Releasing first
 * ends a pending preload, then drops the filters' instance contexts, then gives up the
 * description. Preload runs on another thread and fills the image and sequence caches.
 */
#include "engine/storyboard/nv_storyboard3d_effect_context.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/media/caf/nv_caf_cache_manager.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_image_cache.h"
#include "engine/storyboard/nv_storyboard3d_resources_preloader.h"
#include "engine/storyboard/nv_storyboard_effect_context.h" // NvLookupOwnerSubEffectDescriptor
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

// The first match wins: absolute paths, then the resource folder, then the description's own
// folder. The result is either empty or ends in a slash, so a name can be appended directly:
// "/a/b" gives "/a/b/".
CNvString NvStoryboard3DResourcePrefix(bool absolutePaths, const CNvString& resourceDir, bool fromFile,
                                       const CNvString& descriptionFolder)
{
    if (absolutePaths)
        return CNvString();
    if (!resourceDir.isEmpty())
        return resourceDir.endsWith(QLatin1Char('/')) ? resourceDir : resourceDir + QLatin1Char('/');
    // A description given as text has no folder of its own: its relative names are resources.
    if (!fromFile || descriptionFolder.isEmpty())
        return QStringLiteral(":/");
    return descriptionFolder.endsWith(QLatin1Char('/')) ? descriptionFolder : descriptionFolder + QLatin1Char('/');
}

CNvString NvStoryboard3DResolveResourcePath(const CNvString& prefix, const CNvString& name)
{
    if (name.isEmpty())
        return CNvString();
    if (prefix.isEmpty())
        return name;
    // Names come from downloaded documents: ".." or an absolute name must not reach outside the
    // folder the document's resources live in.
    const CNvString base = QDir::cleanPath(prefix);
    // The closing slash makes the prefix test compare whole folder names. Without it, base "/a/b"
    // would also accept "/a/bc/x.png".
    const CNvString inside = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // Cleaning folds ".." before the test: under "/a/b/", "x/../c.png" becomes "/a/b/c.png" and
    // passes, while "../c.png" becomes "/a/c.png" and is refused.
    const CNvString path = QDir::cleanPath(prefix + name);
    // Leading ".." parts of a relative prefix survive cleaning, so a prefix such as "../a/" has
    // every name refused by the last condition.
    bool ok = !QDir::isAbsolutePath(name) && !name.startsWith(QLatin1Char(':')) && path.startsWith(inside) &&
              !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    if (ok && !inside.startsWith(QLatin1Char(':'))) {
        // A symbolic link inside the folder may still point out of it.
        const QFileInfo info(path);
        // A missing file has no canonical path to compare, so its plain path is returned and the
        // failure is left to whoever opens it.
        if (info.exists()) {
            const CNvString canonicalBase = QFileInfo(base).canonicalFilePath();
            const CNvString canonical = info.canonicalFilePath();
            ok = !canonicalBase.isEmpty() && canonical.startsWith(canonicalBase + QLatin1Char('/'));
        }
    }
    if (!ok) {
        NvError() << "Scene resource " << name << " lies outside its resource folder " << prefix << ", not used";
        return CNvString();
    }
    return path;
}

CNvStoryboard3DEffectContext::CNvStoryboard3DEffectContext(INvEffectDescriptor* owner)
    : CNvBaseEffectContext(owner), m_variables(new CNvExpressionVarCtx),
      m_preloadDone(std::make_unique<CNvWaitObject>(true, false))
{
}

CNvStoryboard3DEffectContext::~CNvStoryboard3DEffectContext()
{
    // Normally the one-time cleanup has run; a context dropped without it still gives back its use.
    ReleaseDescription(true);
    // The instance contexts were built with m_variables, so they go before its reference is
    // released.
    m_instanceContexts.reset();
    m_variables->Release();
}

void CNvStoryboard3DEffectContext::ResetState()
{
    if (m_instanceContexts)
        m_instanceContexts->NotifyPluginInstances();
}

void CNvStoryboard3DEffectContext::ReleaseResources()
{
    // Must come before the caches are destroyed: in a real-time context it ends a preload that may
    // still be filling them.
    ReleaseDescription(true);
    m_imageCache.reset();
    m_sequenceCache.reset();
}

// Copies into the existing object rather than replacing it, because the instance context cache was
// handed this pointer. A null source clears the variables, so values from an earlier frame do not
// linger.
void CNvStoryboard3DEffectContext::UpdateExpressionVariables(CNvFxArbitraryData* source)
{
    if (source)
        source->CopyTo(m_variables);
    else
        m_variables->ClearVariables();
}

void CNvStoryboard3DEffectContext::ResetInstanceContextCache()
{
    if (m_instanceContexts)
        m_instanceContexts->Clear();
    // The lookup callback captures this, so the cache must not outlive the context; the destructor
    // resets it explicitly.
    m_instanceContexts = std::make_unique<CNvStoryboardInstanceContextCache>(
        GetCreationFlag(),
        [this](const CNvByteArray& name, INvEffectDescriptor** descriptor) {
            NvLookupOwnerSubEffectDescriptor(this, name, descriptor);
        },
        m_variables);
}

// Reads from bytes when given, otherwise from text, which must then not be null. Returns null when
// the markup exceeds the limits or holds no scene. The caller takes charge of the result.
CNvStoryboard3DDescription*
CNvStoryboard3DEffectContext::ReadDescription(CNvStoryboard3DParseContext* parseContext,
                                              const QByteArray* bytes, const QString* text,
                                              double clipDuration, bool twoInputs)
{
    if (bytes ? !NvXmlMarkupWithinLimits(*bytes, "3D storyboard description")
              : !NvXmlMarkupWithinLimits(*text, "3D storyboard description"))
        return nullptr;
    QXmlStreamReader reader;
    if (bytes)
        reader.addData(*bytes);
    else
        reader.addData(*text);
    // The reader also reports its end after a parse error, so malformed markup leaves the loop.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("storyboard3d"))
            return CNvStoryboard3DDescription::Parse(parseContext, &reader, clipDuration, twoInputs);
        // Skipping a foreign root element skips its whole content, so a scene nested as
        // <a><storyboard3d/></a> is not found.
        reader.skipCurrentElement();
    }
    return nullptr;
}

void CNvStoryboard3DEffectContext::UseParseContext(CNvStoryboard3DParseContext* parseContext, bool clearCaches)
{
    if (parseContext == m_parseContext)
        return;
    // A description belongs to the cache and catalogue of the parse context that read it.
    ReleaseDescription(clearCaches);
    // ReleaseDescription returns early when there is no description, so the remembered path or
    // text of a document without a scene is cleared here. Otherwise the new parse context would
    // never get to read it.
    m_path.clear();
    m_folder.clear();
    m_text.clear();
    m_unreadablePath.clear();
    m_fromFile = true;
    m_parseContext = parseContext;
    // Replacing the hold may destroy the previous parse context, so this follows the release,
    // which still needs that context's cache.
    m_parseHold = parseContext ? parseContext->weak_from_this().lock() : nullptr;
}

void CNvStoryboard3DEffectContext::LoadDescriptionFile(CNvStoryboard3DParseContext* parseContext,
                                                       const CNvString& path, double clipDuration, bool twoInputs,
                                                       bool clearCaches)
{
    UseParseContext(parseContext, clearCaches);
    // The path alone decides: another clipDuration or twoInputs with the same path keeps the
    // current description.
    if (m_fromFile && path == m_path)
        return;
    ReleaseDescription(clearCaches);
    // Set after the release, which reads the old value to choose between returning the description
    // to the cache and deleting it.
    m_fromFile = true;
    CNvSharedObjectCache* cache = parseContext->DescriptionCache();
    auto folderOf = [](const CNvString& p) {
        const CNvString folder = QFileInfo(p).path();
        return folder.isEmpty() ? QStringLiteral(".") : folder;
    };
    if (auto* cached = static_cast<CNvStoryboard3DDescription*>(cache->Acquire(path))) {
        m_description = cached;
        m_path = path;
        m_folder = folderOf(path);
        ResetInstanceContextCache();
        return;
    }
    // The next frame tries again, but says so only once per path.
    const bool report = path != m_unreadablePath;
    if (!QFile::exists(path)) {
        if (report)
            NvError() << "Description file " << path << " doesn't exists!";
        // m_path is not set to this path, so the early return above does not match and the next
        // call tries the file again.
        m_unreadablePath = path;
        return;
    }
    CNvByteArray bytes;
    if (!NvReadRegularFile(path, kNvDescriptionFileLimit, report ? SNvFileWhat("file ", true) : SNvFileWhat(),
                           &bytes)) {
        m_unreadablePath = path;
        return;
    }
    m_unreadablePath.clear();
    CNvStoryboard3DDescription* description =
        ReadDescription(parseContext, &bytes, nullptr, clipDuration, twoInputs);
    ResetInstanceContextCache();
    // An accepted description is later handed back with Put, just like one obtained through
    // Acquire.
    if (cache->Add(path, description)) {
        m_description = description;
    } else {
        delete description; // refused (none read, or already cached under another key)
        m_instanceContexts.reset();
    }
    // Remembered even without a description, so a document without a scene is not read every frame.
    m_path = path;
    m_folder = folderOf(path);
}

void CNvStoryboard3DEffectContext::LoadDescriptionString(CNvStoryboard3DParseContext* parseContext,
                                                         const CNvString& text, double clipDuration, bool twoInputs,
                                                         bool clearCaches)
{
    UseParseContext(parseContext, clearCaches);
    // m_fromFile starts out true and becomes true again once a description is released, so even an
    // empty text gets past this test the first time.
    if (!m_fromFile && text == m_text)
        return;
    ReleaseDescription(clearCaches);
    m_fromFile = false;
    m_description = ReadDescription(parseContext, nullptr, &text, clipDuration, twoInputs);
    if (m_description)
        ResetInstanceContextCache();
    // Remembered even when parsing gave nothing, so unusable text is not parsed again on each
    // call.
    m_text = text;
}

// With clearCaches false, images and sequence frames already decoded stay available to the next
// scene.
void CNvStoryboard3DEffectContext::ReleaseDescription(bool clearCaches)
{
    if (IsRealtime()) {
        CancelPreload();
        if (clearCaches) {
            if (m_imageCache)
                m_imageCache->Clear();
            if (m_sequenceCache)
                m_sequenceCache->Clear();
        }
        m_preloadState.store(NV_SB3D_PRELOAD_NONE);
    }
    // The preload steps above apply even without a description. Returning here keeps the
    // remembered path or text of a document that held no scene.
    if (!m_description)
        return;
    if (m_instanceContexts) {
        m_instanceContexts->Clear();
        m_instanceContexts.reset();
    }
    if (m_fromFile && m_parseContext)
        m_parseContext->DescriptionCache()->Put(m_description);
    else
        delete m_description;
    m_description = nullptr;
    m_path.clear();
    m_folder.clear();
    m_text.clear();
    m_fromFile = true;
}

void CNvStoryboard3DEffectContext::CancelPreload()
{
    CNvStoryboard3DResourcesPreloader* preloader = m_preloader.load();
    // The queued state also covers a running preload, so any other state means there is nothing to
    // stop.
    if (!preloader || m_preloadState.load() != NV_SB3D_PRELOAD_QUEUED)
        return;
    bool running = false;
    // Success means the worker never started on this context. Otherwise running tells whether it
    // is busy with it now, and only then is there something to wait for.
    if (preloader->RemoveQueued(this, &running))
        return;
    // The worker reads the description: it must not go before the preload is over.
    if (running)
        m_preloadDone->Wait(NV_WAIT_INFINITE);
}

void CNvStoryboard3DEffectContext::Preload(const CNvString& prefix)
{
    if (!m_description)
        return;
    for (CNvStoryboard3DLayer* layer : m_description->Layers()) {
        const CNvStoryboard3DImageSource* source = layer->imageSource;
        if (!source)
            continue;
        if (source->kind == NV_SB3D_SOURCE_IMAGE) {
            const CNvString path = NvStoryboard3DResolveResourcePath(prefix, source->path);
            // Empty when the source has no name or the name was refused; the remaining layers are
            // still preloaded.
            if (path.isEmpty())
                continue;
            // Made on first need, on the preloader thread. ReleaseDescription only empties it;
            // ReleaseResources destroys it.
            if (!m_imageCache)
                m_imageCache = std::make_unique<CNvStoryboard3DImageCache>(kNvSb3DPreloadImageCapacity);
            m_imageCache->Load(path, 0, 0);
        } else if (source->kind == NV_SB3D_SOURCE_IMAGE_SEQUENCE) {
            const CNvString path = NvStoryboard3DResolveResourcePath(prefix, source->path);
            if (path.isEmpty())
                continue;
            if (!m_sequenceCache)
                m_sequenceCache = std::make_unique<CNvCafCacheManager>(1024);
            m_sequenceCache->PreloadFrames(path, kNvSb3DPreloadSequenceFrames);
        }
    }
}
