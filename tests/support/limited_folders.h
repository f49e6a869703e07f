#pragma once
// Folders that refuse writes as a user's disk does: read-only, or full. A read-only folder is a
// folder without write permission when the tests run as an ordinary user; the super-user writes
// there anyway, so for it the folder is a small memory file system mounted read-only. A full
// folder is always such a file system (the super-user's only), filled to the last block; a small
// one is such a file system left empty, for the test to fill when it chooses.
// When neither can be had, `reason` says why and the test skips.

#include <QString>

namespace vantrel::test {

class CLimitedFolder
{
public:
    enum class Kind
    {
        ReadOnly,
        Full,
        Small // a small disk, empty until FillUp()
    };
    // Makes path (created when missing) the limited folder of sizeBytes (for the disks); see ok()
    // and reason().
    CLimitedFolder(const QString& path, Kind kind, qint64 sizeBytes = 64 * 1024);
    ~CLimitedFolder();
    CLimitedFolder(const CLimitedFolder&) = delete;
    CLimitedFolder& operator=(const CLimitedFolder&) = delete;

    bool ok() const { return m_ok; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }
    // Fills the disk to its last block with a file named "filler"; false when it did not fill.
    bool FillUp();

private:
    QString m_path;
    QString m_reason;
    bool m_ok = false;
    bool m_mounted = false;
    bool m_permissionsChanged = false;
};

} // namespace vantrel::test
