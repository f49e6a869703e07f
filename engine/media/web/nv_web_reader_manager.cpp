/*
 * Downloads web media for slice and region readers and wakes the threads that wait for it. Request
 * events reach HandleWebRequest, which merges repeats or starts a network reply; OnReplyFinished
 * then writes a slice to the disk cache, while OnRegionData passes regions to their reader as
 * bytes arrive. Both end in WakeWaiters, which raises the generation that WaitForWebData compares.
 * m_queue owns the running requests and has no lock, so other threads reach it through posted
 * events, while m_readersLock guards the reader and slice file tables and m_mutex guards the
 * waits.
 */
#include "engine/media/web/nv_web_reader_manager.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/web/nv_range_reply_assembler.h"
#include "engine/media/web/nv_region_web_reader_ffmpeg_io.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// Managers alive, by address with their handler id (an address may be reused by a later manager):
// the retry timer only wakes a manager that still exists.
std::mutex g_registryMutex;
CNvHash<CNvWebReaderManager*, int64_t> g_registry;

std::atomic<int64_t> g_writeCounter{4611686018427387903LL};

// Used for the first address and again for each redirect target, so a redirect cannot lead to
// another scheme.
bool IsHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

const char* const kRequestProperty = "web-request";

} // namespace

SNvWebRequest::~SNvWebRequest() = default;

// Each call gives a larger number than the one before, across all managers of the process.
// TrimSliceFiles sorts by such stamps to remove the oldest first.
int64_t CNvWebReaderManager::NextWriteStamp()
{
    return g_writeCounter.fetch_add(1) + 1;
}

CNvWebReaderManager::CNvWebReaderManager() : CNvWebReaderManager(SSettings()) {}

CNvWebReaderManager::CNvWebReaderManager(const SSettings& settings) : m_settings(settings)
{
    // Brings the settings into a usable order: at least one slice file, and a trim target no
    // larger than the limit. A limit of 0 with a target of 5 becomes 1 and 1.
    m_settings.maxSliceFiles = std::max(m_settings.maxSliceFiles, 1);
    m_settings.trimmedSliceFiles = std::clamp(m_settings.trimmedSliceFiles, 0, m_settings.maxSliceFiles);
    m_settings.maxRetries = std::max(m_settings.maxRetries, 0);
    m_settings.retryDelayMs = std::max(m_settings.retryDelayMs, 0);
    NvCreateQtEventBridge();

    m_cacheRoot = m_settings.cacheRoot;
    if (m_cacheRoot.isEmpty()) {
        const CNvString location = NvGetWritableLocation(NV_LOCATION_CACHE);
        if (!location.isEmpty())
            m_cacheRoot = location + QStringLiteral("/webasset");
    }
    // A relative or missing root would put the cache (and its clean-up) somewhere unintended.
    if (m_cacheRoot.isEmpty() || QDir::isRelativePath(m_cacheRoot)) {
        NvError() << "No cache location for web media: the web slice cache is disabled!";
        m_cacheRoot.clear();
    } else {
        // The folder is set and emptied only with an absolute root. An empty path would make QDir
        // mean the current directory, and removeRecursively would then delete that.
        m_footageFolder = QDir::cleanPath(m_cacheRoot + QStringLiteral("/footage"));
        NvDebug() << "Web video footage cache directory: " << m_footageFolder;
        QDir(m_footageFolder).removeRecursively();
    }

    m_network = std::make_unique<QNetworkAccessManager>();
    m_watcher = std::make_unique<QObject>();
    m_clock.start();
    NvSetRegionWebReaderIOFactory(&NvCreateRegionWebReaderFFMpegIO);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // Entered last, when the members a wake uses are ready.
    g_registry.insert(this, id());
}

CNvWebReaderManager::~CNvWebReaderManager()
{
    StopDelivery();
    {
        // WakeIfAlive holds this lock while it wakes, so the removal waits for a wake in progress
        // and later timers find no entry.
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_registry.remove(this);
    }
    // Replies still running are cut off without their finished handling (the manager is going).
    for (const std::unique_ptr<SNvWebRequest>& record : m_queue) {
        if (record->reply) {
            // Disconnected first, because abort emits finished and would otherwise run
            // OnReplyFinished, which erases from the queue this loop is walking.
            QObject::disconnect(record->reply, nullptr, m_watcher.get(), nullptr);
            record->reply->abort();
            delete record->reply;
            record->reply = nullptr;
        }
    }
    m_queue.clear();
    m_watcher.reset();
    m_network.reset();
    std::unique_lock lock(m_readersLock);
    m_sliceReaders.clear();
    m_regionReaders.clear();
    m_sliceFiles.clear();
}

CNvComPtr<CNvSliceFilesWebReader> CNvWebReaderManager::GetSliceFilesReader(const CNvString& path)
{
    {
        std::shared_lock lock(m_readersLock);
        auto it = m_sliceReaders.constFind(path);
        if (it != m_sliceReaders.constEnd())
            return it.value();
    }
    // Loaded without the lock, so reading the file does not hold up other threads. Two threads may
    // load the same playlist at once; the second look below keeps the reader that was stored first
    // and drops the other.
    std::unique_ptr<CNvWebAVFileInfo> playlist = CNvWebAVFileInfo::Load(path, false);
    if (!playlist || playlist->slices.empty())
        return {};
    CNvComPtr<CNvSliceFilesWebReader> reader =
        CNvComPtr<CNvSliceFilesWebReader>::Adopt(new CNvSliceFilesWebReader(this, std::move(playlist)));
    std::unique_lock lock(m_readersLock);
    auto it = m_sliceReaders.constFind(path);
    if (it != m_sliceReaders.constEnd())
        return it.value();
    m_sliceReaders.insert(path, reader);
    return reader;
}

CNvComPtr<CNvRegionWebReader> CNvWebReaderManager::GetRegionReader(const CNvString& url, int64_t totalSize)
{
    {
        std::shared_lock lock(m_readersLock);
        auto it = m_regionReaders.constFind(url);
        if (it != m_regionReaders.constEnd())
            return it.value();
    }
    // The size matters only for creating a reader. One that already exists was returned above
    // whatever size was passed, so 0 works as a plain lookup.
    if (totalSize <= 0)
        return {};
    CNvComPtr<CNvRegionWebReader> reader = CNvComPtr<CNvRegionWebReader>::Adopt(
        new CNvRegionWebReader(this, url, totalSize, m_settings.regionSize, m_settings.regionCacheLimit));
    std::unique_lock lock(m_readersLock);
    auto it = m_regionReaders.constFind(url);
    if (it != m_regionReaders.constEnd())
        return it.value();
    m_regionReaders.insert(url, reader);
    return reader;
}

// True means that something has changed since the given generation, not that the caller's own data
// has come, so callers must check again and may have to wait again. False means the waits were
// broken, which is tested first and wins even when new data is there.
bool CNvWebReaderManager::WaitForWebData(uint32_t generation, bool interruptible)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_abortAll || (interruptible && m_abortInterruptible))
            return false;
        // The signed difference survives wrap-around: from 4294967295 to 0 it is 1. Comparing
        // numbers also catches a wake that came before this call, which the condition variable
        // alone would miss.
        if (int32_t(m_generation.load() - generation) > 0)
            return true;
        m_condition.wait(lock);
    }
}

bool CNvWebReaderManager::IsWaitBroken(bool interruptible)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_abortAll || (interruptible && m_abortInterruptible);
}

void CNvWebReaderManager::BeginWaiting(int32_t kind)
{
    const int32_t k = kind == NV_WEB_WAIT_VIDEO ? 1 : 0;
    // Only the step from 0 to 1 waiter posts a notice, so overlapping waits of one kind show as a
    // single one. Each call needs its EndWaiting, or the notice that waiting is over is not
    // posted.
    if (m_waiters[k].fetch_add(1) == 0)
        postEvent(new CNvWaitingStatusChangeEvent(k == 1, true));
}

void CNvWebReaderManager::EndWaiting(int32_t kind)
{
    const int32_t k = kind == NV_WEB_WAIT_VIDEO ? 1 : 0;
    if (m_waiters[k].fetch_sub(1) == 1)
        postEvent(new CNvWaitingStatusChangeEvent(k == 1, false));
}

void CNvWebReaderManager::SetAbortAllWaits(bool value)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Waiters need waking only when the flag goes up. It stays up until cleared, and until
        // then new waits fail at once too.
        wake = value && !m_abortAll;
        m_abortAll = value;
    }
    if (wake)
        m_condition.notify_all();
}

void CNvWebReaderManager::SetAbortInterruptibleWaits(bool value)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wake = value && !m_abortInterruptible;
        m_abortInterruptible = value;
    }
    if (wake)
        m_condition.notify_all();
}

void CNvWebReaderManager::PostResetRequestUsage()
{
    // Posted instead of done here, because m_queue has no lock and the caller may be on another
    // thread.
    postEvent(new CNvEvent(NV_WEB_EVENT_RESET_USAGE));
}

void CNvWebReaderManager::WakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised under the mutex, so it cannot fall between a waiter's test and its sleep, where
        // the notification would be lost.
        m_generation.fetch_add(1);
    }
    m_condition.notify_all();
}

void CNvWebReaderManager::WakeIfAlive(CNvWebReaderManager* manager, int64_t id)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_registry.constFind(manager);
    // The id has to match as well, since a new manager may lie at the address of a destroyed one.
    if (it != g_registry.constEnd() && it.value() == id)
        manager->WakeWaiters();
}

void CNvWebReaderManager::ScheduleRetryWake()
{
    CNvWebReaderManager* self = this;
    const int64_t handlerId = id();
    // Starts no download itself: the delayed wake lets waiting threads ask again. The pointer is
    // only handed to WakeIfAlive, because the manager may be gone by then.
    QTimer::singleShot(m_settings.retryDelayMs, [self, handlerId] { WakeIfAlive(self, handlerId); });
}

const SNvWebRequest* CNvWebReaderManager::FindQueuedRequest(const CNvBaseWebReader* reader, int32_t index) const
{
    for (const std::unique_ptr<SNvWebRequest>& record : m_queue)
        if (record->reader.Get() == reader && record->index == index)
            return record.get();
    return nullptr;
}

int32_t CNvWebReaderManager::SliceFileCount() const
{
    // Takes the lock itself, so it must not be called while the same thread holds m_readersLock
    // for writing.
    std::shared_lock lock(m_readersLock);
    return int32_t(m_sliceFiles.size());
}

bool CNvWebReaderManager::IsPathInFootageFolder(const CNvString& path) const
{
    if (m_footageFolder.isEmpty() || path.isEmpty())
        return false;
    // canonicalFilePath resolves links and gives an empty string for a path that does not exist.
    // The file's folder must therefore exist already, though the file need not.
    const CNvString root = QFileInfo(m_footageFolder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    const QFileInfo file(path);
    if (file.isSymLink())
        return false;
    const CNvString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // The added slash keeps a sibling such as "footage2" from matching "footage". It also refuses
    // files directly in the footage folder, as slices lie in a subfolder for each asset.
    return !folder.isEmpty() && folder.startsWith(root + QLatin1Char('/')) && !file.fileName().isEmpty() &&
           file.fileName() != QLatin1String("..") && file.fileName() != QLatin1String(".");
}

void CNvWebReaderManager::event(CNvEvent* event)
{
    switch (event->type()) {
    case NV_WEB_EVENT_REQUEST: {
        auto* request = static_cast<CNvWebRequestEvent*>(event);
        HandleWebRequest(request->reader.Get(), request->index, request->priorityClass, request->prefetch);
        break;
    }
    case NV_WEB_EVENT_CANCEL: {
        auto* cancel = static_cast<CNvCancelWebRequestEvent*>(event);
        for (const std::unique_ptr<SNvWebRequest>& record : m_queue) {
            if (record->reader.Get() != cancel->reader.Get() || record->index != cancel->index)
                continue;
            --record->demandCount;
            // Someone else still wants this download, so it goes on.
            if (record->demandCount > 0)
                return;
            if (record->demandCount < 0) {
                NvError() << "Request counter of web request: " << record->url << " goes below zero!";
                record->demandCount = 0;
            }
            AbortIdleRequests();
            // Returns at once because the aborts above can erase records and invalidate the loop's
            // iterator.
            return;
        }
        break;
    }
    case NV_WEB_EVENT_RESET_USAGE:
        // Only forgets the prefetch interest. Requests left without any demand are cut off when
        // AbortIdleRequests next runs.
        for (const std::unique_ptr<SNvWebRequest>& record : m_queue)
            record->prefetchCount = 0;
        break;
    case NV_WEB_EVENT_WAITING_STATUS: {
        auto* status = static_cast<CNvWaitingStatusChangeEvent*>(event);
        if (m_notice)
            m_notice(status->video, status->waiting);
        break;
    }
    default:
        break;
    }
}

void CNvWebReaderManager::HandleWebRequest(CNvBaseWebReader* reader, int32_t index, int32_t priorityClass,
                                           bool prefetch)
{
    if (!reader)
        return;
    // Repeated requests merge into the one in flight.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if ((*it)->reader.Get() == reader && (*it)->index == index) {
            std::unique_ptr<SNvWebRequest> record = std::move(*it);
            m_queue.erase(it);
            if (prefetch)
                ++record->prefetchCount;
            else
                ++record->demandCount;
            // Moved to the back, as AbortIdleRequests looks from the front and so drops the
            // longest untouched requests first. The record itself stays at its address, which the
            // reply's handlers rely on.
            m_queue.push_back(std::move(record));
            return;
        }
    }

    CNvString url;
    CNvString localPath;
    CNvRegionWebReader* regionReader = nullptr;
    CNvSliceFilesWebReader* sliceReader = nullptr;
    if (reader->GetType() == CNvBaseWebReader::TypeRegion) {
        regionReader = static_cast<CNvRegionWebReader*>(reader);
        if (index < 0 || index >= regionReader->RegionCount())
            return;
        if (regionReader->IsRegionCached(index)) {
            // The asker may already be waiting on a generation taken before this data was found
            // ready, so it needs a wake even without a download.
            WakeWaiters();
            return;
        }
        url = regionReader->Url();
    } else {
        sliceReader = static_cast<CNvSliceFilesWebReader*>(reader);
        if (index < 0 || index >= sliceReader->SliceCount())
            return;
        if (sliceReader->IsSliceReady(index)) {
            WakeWaiters();
            return;
        }
        // Slices need the disk cache, so without one the request counts as a failure at once, and
        // the waiter can reach its retry limit instead of blocking. Regions are not written to
        // disk here and do not need the folder.
        if (m_footageFolder.isEmpty()) {
            sliceReader->AddFailure(index);
            WakeWaiters();
            return;
        }
        url = sliceReader->Playlist().slices[size_t(index)].url;
        // Index 3 with suffix ".ts" gives "slice-3.ts" in the asset's folder.
        localPath = QStringLiteral("%1/%2/slice-%3%4")
                        .arg(m_footageFolder, sliceReader->Playlist().assetUuid)
                        .arg(index)
                        .arg(NvGetWebSliceSuffix(url));
        bool complete = false;
        {
            std::shared_lock lock(m_readersLock);
            complete = m_sliceFiles.contains(localPath);
        }
        if (complete) {
            WakeWaiters();
            return;
        }
    }

    const QUrl qurl(url, QUrl::TolerantMode);
    if (!IsHttpUrl(qurl)) {
        NvError() << "Refused to fetch web media from a non-HTTP address: " << url;
        if (regionReader)
            regionReader->AddFailure(index);
        else
            sliceReader->AddFailure(index);
        WakeWaiters();
        return;
    }

    auto record = std::make_unique<SNvWebRequest>();
    record->url = url;
    record->localPath = localPath;
    // The record holds a reference, so the reader outlives the download even if its users let go.
    record->reader = CNvComPtr<CNvBaseWebReader>(reader);
    record->index = index;
    if (prefetch)
        record->prefetchCount = 1;
    else
        record->demandCount = 1;

    QNetworkRequest request(qurl);
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted, which gives
    // the handler below the chance to refuse it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_settings.maxRedirects);
    request.setPriority(priorityClass == 0   ? QNetworkRequest::HighPriority
                        : priorityClass == 1 ? QNetworkRequest::NormalPriority
                                             : QNetworkRequest::LowPriority);
    if (m_settings.transferTimeoutMs > 0)
        request.setTransferTimeout(m_settings.transferTimeoutMs);
    if (regionReader) {
        const int64_t start = int64_t(index) * regionReader->RegionSize();
        // The last byte of a Range header is inclusive. With a region size of 1,000,000 and a
        // total of 2,500,000, index 2 asks for bytes 2000000-2499999.
        const int64_t last = std::min(regionReader->TotalSize(), start + regionReader->RegionSize()) - 1;
        request.setRawHeader("Range", "bytes=" + CNvByteArray::number(qlonglong(start)) + '-' +
                                          CNvByteArray::number(qlonglong(last)));
        // Regions are kept from the requested one on, up to the part of the cache a trim leaves.
        record->assembler = std::make_unique<CNvRangeReplyAssembler>(
            regionReader->TotalSize(), regionReader->RegionSize(), index,
            std::max(1, regionReader->CacheLimit() * 3 / 4));
    }

    QNetworkReply* reply = m_network->get(request);
    record->reply = reply;
    SNvWebRequest* raw = record.get();
    reply->setProperty(kRequestProperty, QVariant::fromValue(static_cast<void*>(raw)));
    // Bounds the memory of a reply that may carry much more than was asked for. Slice replies are
    // read only once finished, so this limit would stall any that are larger.
    if (regionReader)
        reply->setReadBufferSize(256 * 1024);
    // Both abort and a transfer timeout report OperationCanceledError. The three flags are set
    // before each abort made here, so a cancel without them is logged as a timeout.
    QObject::connect(reply, &QNetworkReply::errorOccurred, m_watcher.get(), [raw](QNetworkReply::NetworkError code) {
        if (code != QNetworkReply::OperationCanceledError)
            NvErrorF("Error occurred during web video slice GET request! error code=%d.", int(code));
        else if (!raw->cancelled && !raw->finishedEarly && !raw->refused)
            NvError() << "Web request timed out: " << raw->url;
    });
    QObject::connect(reply, &QNetworkReply::redirected, m_watcher.get(), [reply, raw](const QUrl& target) {
        if (IsHttpUrl(target)) {
            emit reply->redirectAllowed();
            return;
        }
        NvError() << "Refused to follow a redirect of " << raw->url << " to a non-HTTP address";
        raw->refused = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, m_watcher.get(), [this, reply] { OnReplyFinished(reply); });
    if (regionReader)
        QObject::connect(reply, &QIODevice::readyRead, m_watcher.get(), [this, raw] { OnRegionData(raw); });
    m_queue.push_back(std::move(record));
    // The new request has a count of 1 and cannot be picked here, but adding it can push older
    // idle ones over the limit.
    AbortIdleRequests();
}

// Runs on each readyRead and once more from OnReplyFinished for the bytes still left. The headers
// are judged once, before the first bytes reach the assembler.
void CNvWebReaderManager::OnRegionData(SNvWebRequest* record)
{
    QNetworkReply* reply = record->reply;
    if (!reply || !record->assembler || record->finishedEarly || record->refused)
        return;
    auto* regionReader = static_cast<CNvRegionWebReader*>(record->reader.Get());
    if (!record->headersChecked) {
        const int32_t status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Bodies of interim and redirect answers are not the file.
        if (status < 200 || (status >= 300 && status < 400)) {
            reply->readAll();
            return;
        }
        record->headersChecked = true;
        if (!record->assembler->SetHeaders(status, reply->rawHeader("Content-Range"))) {
            NvError() << "Web range reply does not fit the request for " << record->url << " (status " << status
                      << ", Content-Range \"" << CNvString::fromLatin1(reply->rawHeader("Content-Range")) << "\")";
            // Set before abort, because abort emits finished and OnReplyFinished reads the flag.
            // The record may be gone when abort returns, so it is not touched afterwards.
            record->refused = true;
            reply->abort();
            return;
        }
    }
    bool stored = false;
    const bool more = record->assembler->Feed(reply->readAll(), [&](int32_t index, const CNvByteArray& bytes) {
        // StoreRegion comes first in the expression so that it runs for each region; the other way
        // round, the first success would skip the rest.
        stored = regionReader->StoreRegion(index, bytes) || stored;
    });
    if (stored)
        WakeWaiters();
    // When called from OnReplyFinished the reply is already over and needs no abort.
    if (!more && !reply->isFinished()) {
        // Everything wanted is here (a server that ignores Range would send the rest of the file).
        record->finishedEarly = true;
        reply->abort();
    }
}

void CNvWebReaderManager::OnReplyFinished(QNetworkReply* reply)
{
    // Cuts the handlers that hold the raw record pointer before the record can go. The reply is
    // deleted later because this runs inside its own signal.
    QObject::disconnect(reply, nullptr, m_watcher.get(), nullptr);
    reply->deleteLater();
    auto* record = static_cast<SNvWebRequest*>(reply->property(kRequestProperty).value<void*>());
    bool queued = false;
    for (const std::unique_ptr<SNvWebRequest>& r : m_queue)
        queued = queued || r.get() == record;
    // The pointer from the property is only compared until the queue confirms it, so a record that
    // is gone is never read.
    if (!record || !queued) {
        NvError() << "Failed to get web request from a network reply!";
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();

    if (record->reader->GetType() == CNvBaseWebReader::TypeRegion) {
        if (error == QNetworkReply::NoError && !record->refused)
            OnRegionData(record);
        record->reply = nullptr;
        // Tested before the error and the cancel flag: once the requested region is stored, the
        // request has succeeded, even if the reply was then aborted or broke off.
        if (record->assembler && record->assembler->DeliveredRequested()) {
            WakeWaiters();
            RemoveRequest(record);
            return;
        }
        if (record->cancelled) {
            RemoveRequest(record);
            return;
        }
        if (error == QNetworkReply::NoError || record->refused || record->finishedEarly)
            NvError() << "Web range reply did not hold region " << record->index << " of " << record->url;
        FailRequest(record);
        return;
    }

    auto* sliceReader = static_cast<CNvSliceFilesWebReader*>(record->reader.Get());
    record->reply = nullptr;
    if (error != QNetworkReply::NoError || record->refused) {
        // A deliberate cancel is neither a failure nor worth a retry, so the record is dropped
        // without a count or a wake.
        if (record->cancelled) {
            RemoveRequest(record);
            return;
        }
        FailRequest(record);
        return;
    }
    const CNvByteArray body = reply->readAll();
    if (body.isEmpty()) {
        NvWarning() << "Encounter empty slice data!";
        FailRequest(record);
        return;
    }
    const CNvString path = record->localPath;
    // The folder has to be made first, as IsPathInFootageFolder refuses a path whose folder does
    // not exist.
    if (!NvMakePath(QFileInfo(path).absolutePath()) || !IsPathInFootageFolder(path)) {
        NvError() << "Failed to make directory for slice file: " << path;
        FailRequest(record);
        return;
    }
    // Written under a fresh temporary name and renamed into place: a half-written file never shows
    // under the slice's name, and whatever lies at that name (a link, say) is replaced, not followed.
    // The slice cache is emptied at every start, so the file is not forced to disk (a sync of a whole
    // slice on this thread would hold up the decoder waiting for it, and the GUI).
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        NvError() << "Failed to open slice file to write: " << path;
        FailRequest(record);
        return;
    }
    const bool written = file.write(body) == body.size() && file.flush();
    file.close();
    // The temporary file lies in the same folder, so this is a rename within one file system and
    // not a copy. It is closed first, with all bytes handed over.
    if (!written || std::rename(QFile::encodeName(file.fileName()).constData(),
                                QFile::encodeName(path).constData()) != 0) {
        NvError() << "Failed to write data to local slice file: " << path;
        FailRequest(record); // the temporary file goes with `file`
        return;
    }
    file.setAutoRemove(false); // it is the slice file now
    // The reader learns of the file before the waiters are woken; otherwise they would look, find
    // nothing and ask again.
    if (sliceReader->SetSliceFile(record->index, path, NextWriteStamp())) {
        std::unique_lock lock(m_readersLock);
        m_sliceFiles.insert(path, true);
    }
    WakeWaiters();
    RemoveRequest(record);
    // Runs last, when the new file is counted and the record is gone.
    TrimSliceFiles();
}

void CNvWebReaderManager::FailRequest(SNvWebRequest* record)
{
    if (record->reader->GetType() == CNvBaseWebReader::TypeRegion)
        static_cast<CNvRegionWebReader*>(record->reader.Get())->AddFailure(record->index);
    else
        static_cast<CNvSliceFilesWebReader*>(record->reader.Get())->AddFailure(record->index);
    RemoveRequest(record);
    // No immediate wake: waiters sleep through the retry delay before they ask again, which spaces
    // out the attempts.
    ScheduleRetryWake();
}

void CNvWebReaderManager::AbortIdleRequests()
{
    const size_t n = m_queue.size();
    // Up to two requests keep running even when nobody wants them any more. With 5 in the queue,
    // at most 3 are cut off here.
    if (n <= 2)
        return;
    // Collected first and aborted afterwards, because each abort can erase its record from m_queue
    // through OnReplyFinished.
    std::vector<QNetworkReply*> idle;
    for (const std::unique_ptr<SNvWebRequest>& record : m_queue) {
        if (idle.size() >= n - 2)
            break;
        if (record->demandCount < 1 && record->prefetchCount < 1 && record->reply) {
            record->cancelled = true;
            idle.push_back(record->reply);
        }
    }
    for (QNetworkReply* reply : idle)
        reply->abort();
}

void CNvWebReaderManager::RemoveRequest(SNvWebRequest* record)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->get() == record) {
            m_queue.erase(it);
            return;
        }
    }
}

void CNvWebReaderManager::TrimSliceFiles()
{
    const int32_t n = SliceFileCount();
    if (n <= m_settings.maxSliceFiles)
        return;
    // Trims below the limit so that the work is not repeated for each new file: with a limit of
    // 100 and a target of 80, the 101st file leads to 21 removals.
    const int32_t toRemove = n - m_settings.trimmedSliceFiles;
    struct SCandidate
    {
        CNvComPtr<CNvSliceFilesWebReader> reader;
        int32_t index;
        int64_t stamp;
    };
    // Candidates from all slice readers go into one list, so age decides across playlists. The
    // references in it keep the readers alive after the lock is released.
    std::vector<SCandidate> candidates;
    {
        std::shared_lock lock(m_readersLock);
        for (const CNvComPtr<CNvSliceFilesWebReader>& reader : m_sliceReaders) {
            std::vector<std::pair<int32_t, int64_t>> unused;
            reader->CollectUnusedSlices(&unused);
            for (const auto& [index, stamp] : unused)
                candidates.push_back({reader, index, stamp});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SCandidate& a, const SCandidate& b) { return a.stamp < b.stamp; });
    int32_t removed = 0;
    for (const SCandidate& candidate : candidates) {
        if (removed >= toRemove)
            break;
        const CNvString path = candidate.reader->TakeUnusedSliceFile(candidate.index);
        // The slice may have come into use since it was collected; the reader then gives no path
        // and the next candidate is tried. Fewer files than wanted may go.
        if (path.isEmpty())
            continue;
        if (IsPathInFootageFolder(path))
            QFile::remove(path);
        else
            NvError() << "Refused to delete a slice file outside the slice cache: " << path;
        // Taken for the table entry alone, so the file deletion above does not block threads that
        // look up readers.
        std::unique_lock lock(m_readersLock);
        m_sliceFiles.remove(path);
        ++removed;
    }
}
