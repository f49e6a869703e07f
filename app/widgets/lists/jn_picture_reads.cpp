/*
 * Reads pictures on one background thread, in the order given, while callers collect each result
 * by path. Whoever moves an entry from Waiting to Reading under the mutex, the thread or take(),
 * decodes it alone and without the lock.
 */
#include "app/widgets/lists/jn_picture_reads.h"

#include "app/model/jn_app_utils.h"

CJNPictureReads::CJNPictureReads(const QStringList& paths, Fit fit, Accept accept)
    : m_fit(std::move(fit))
    , m_accept(std::move(accept))
{
    m_entries.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        // A path given twice is read once.
        if (path.isEmpty() || m_index.contains(path))
            continue;
        m_index.insert(path, m_entries.size());
        SEntry entry;
        entry.path = path;
        m_entries.push_back(std::move(entry));
    }
    // Started last: the thread walks m_entries by reference and take() reads m_index without the
    // lock, so neither may change from here on.
    if (!m_entries.empty())
        m_thread = std::thread([this] { run(); });
}

// A picture being decoded is finished before the join returns; those still waiting are skipped.
CJNPictureReads::~CJNPictureReads()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    if (m_thread.joinable())
        m_thread.join();
}

// Runs on the thread or on the caller of take(), so m_accept and m_fit must bear being called from
// both at once. A refused path leaves both images null.
void CJNPictureReads::read(SEntry* entry) const
{
    if (m_accept && !m_accept(entry->path)) {
        entry->refused = true;
        return;
    }
    QImage picture = readMediaPicture(entry->path);
    QImage fitted;
    if (!picture.isNull() && m_fit)
        fitted = m_fit(picture);
    entry->picture = std::move(picture);
    entry->fitted = std::move(fitted);
}

void CJNPictureReads::run()
{
    for (SEntry& entry : m_entries) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            if (entry.state != EState::Waiting)
                continue;
            entry.state = EState::Reading;
        }
        // The entry belongs to this thread while it is Reading: no lock held while decoding.
        read(&entry);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            entry.state = EState::Read;
        }
        m_done.notify_all();
    }
}

// False means an unknown path or a result already taken. True does not promise a picture, which is
// null when refused or unreadable.
bool CJNPictureReads::take(const QString& path, QImage* picture, QImage* fitted, bool* refused)
{
    const auto found = m_index.constFind(path);
    if (found == m_index.constEnd())
        return false;
    SEntry& entry = m_entries[found.value()];
    std::unique_lock<std::mutex> lock(m_mutex);
    if (entry.state == EState::Taken)
        return false;
    if (entry.state == EState::Waiting) {
        // Not started: reading it here is sooner than waiting for the pictures before it.
        entry.state = EState::Reading;
        lock.unlock();
        read(&entry);
        lock.lock();
    } else {
        m_done.wait(lock, [&entry] { return entry.state == EState::Read; });
    }
    entry.state = EState::Taken;
    if (picture)
        *picture = std::move(entry.picture);
    if (fitted)
        *fitted = std::move(entry.fitted);
    if (refused)
        *refused = entry.refused;
    entry.picture = QImage();
    entry.fitted = QImage();
    return true;
}
