#pragma once
// CJNPictureReads: picture files read (and fitted) on a thread of their own while the GUI thread
// builds the tiles that show them. A page of tiles otherwise decodes every picture one after the
// other on the GUI thread between making tiles; here the decoding overlaps with that work.
//
// The pictures are read in the order given. take() hands one over, waiting while it is being read;
// a picture the thread has not started yet is read by the caller itself instead of waiting for the
// ones before it. Destroying the object stops the thread after the picture it is reading.

#include <QHash>
#include <QImage>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CJNPictureReads
{
public:
    // What is made of a picture besides the picture itself (the tile's fitted copy); called on the
    // reading thread, so it must touch nothing but its argument.
    using Fit = std::function<QImage(const QImage&)>;
    // Whether a file may be read at all (its size, its header); called on the reading thread before
    // the file is decoded, so the checks cost the GUI thread nothing either.
    using Accept = std::function<bool(const QString&)>;

    CJNPictureReads(const QStringList& paths, Fit fit, Accept accept = Accept());
    ~CJNPictureReads();
    CJNPictureReads(const CJNPictureReads&) = delete;
    CJNPictureReads& operator=(const CJNPictureReads&) = delete;

    // The picture of a path given to the constructor and its fitted copy (both null when the file
    // is no readable picture). False, with nothing set, for a path not given or already taken.
    // `refused` tells a file the acceptance check turned down (both pictures null then).
    bool take(const QString& path, QImage* picture, QImage* fitted, bool* refused = nullptr);

private:
    enum class EState { Waiting, Reading, Read, Taken };
    struct SEntry
    {
        QString path;
        EState state = EState::Waiting;
        QImage picture;
        QImage fitted;
        bool refused = false;
    };

    void run();
    void read(SEntry* entry) const;

    Fit m_fit;
    Accept m_accept;
    std::vector<SEntry> m_entries;
    QHash<QString, size_t> m_index;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};
