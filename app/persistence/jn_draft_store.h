#pragma once
// Draft folders under the drafts root: the files of a save (each replaced whole through a temporary
// file renamed over the old one and flushed, so a failed or killed save leaves the previous
// version; never written through a link, jn_draft_files.h), the list
// of drafts the start window shows (the index completed from the folders), and copying a draft.
// CJNDraftStore is the edit model's draft store (JNRegisterDraftStore registers it).
//
// GUI thread only.

#include "app/model/jn_engine_manager_drafts.h"
#include "app/persistence/jn_draft_index.h"

#include <QList>
#include <QString>

// How a listed draft came to the list.
enum class EJNDraftMark
{
    None,      // indexed, with a whole project file
    Recovered, // a folder with a project the index does not hold (or no longer does)
    Damaged    // "project.xml" is not a whole "JNProject" document, or the folder, project or cover is a
               // link, pipe or device: shown, never opened
};

struct SJNDraftListing
{
    SJNDraftInfo info;
    EJNDraftMark mark = EJNDraftMark::None;
    QString folder;          // absolute path of the draft folder
    qint64 projectBytes = 0; // size of the newest ".xml" file of the folder
    QString coverPath;       // folder + "/cover.jpg" (may not exist); empty for a refused draft
};

// The drafts to list, newest modifyTime first (equal times in index order, recovered ones after):
// each indexed draft whose folder holds an ".xml" file, then every other draft folder (upper-case
// UUID name) that holds one, as recovered with the project file's time. Folders that are missing or
// hold no ".xml" file are left out; a save's leftover temporaries are not project files. Recovered
// and damaged drafts are logged. A folder that is a link is listed damaged without looking into it.
QList<SJNDraftListing> JNListDrafts(const QString& root, const QList<SJNDraftInfo>& indexed);

// Removes what saves killed a minute or more ago left behind in the drafts folder and in each draft
// folder under it (the temporaries named after "project.xml", "cover.jpg" and "draftInfo.json"),
// never looking through a link. The start page calls it whenever it lists the drafts.
void JNRemoveStaleSaveLeftovers(const QString& root);

// Why the draft root + "/" + id may not be opened or listed as whole: its folder is not a real
// folder, or its project or cover is a link, pipe or device. Empty when none of these holds.
QString JNDraftRefusal(const QString& root, const QString& id);

// True when the file (a regular file, not through a link) starts with the element "JNProject" and ends with its closing tag (a save cut
// short or a truncated copy does not).
bool JNIsWholeProjectFile(const QString& path);

// Copies the folder source to target, which must not exist yet (made here), with its files and
// sub-folders. Links, pipes and devices in it are left out (logged); a source that is a link is
// refused. On any failure the partial target is removed and the result is false (logged).
bool copyFolder(const QString& source, const QString& target);

// Re-points the references of the project file in targetFolder that lead into sourceFolder to the
// same files under targetFolder (a copied draft must not depend on its original). The file is
// replaced whole; false when it could not be read or written (logged).
bool JNRepointProjectReferences(const QString& targetFolder, const QString& sourceFolder);

// Removes a draft's folder (root + "/" + id) with everything in it; refuses ids that are not in the
// draft form (logged), so nothing outside the root can be reached. When the entry is a link (or
// anything else but a folder) only the entry is removed, never what it points to.
bool JNRemoveDraftFolder(const QString& root, const QString& id);

// The draft store the engine manager saves through.
class CJNDraftStore final : public IJNDraftStore
{
public:
    CJNDraftStore() = default;
    ~CJNDraftStore() override;
    CJNDraftStore(const CJNDraftStore&) = delete;
    CJNDraftStore& operator=(const CJNDraftStore&) = delete;

    QString newDraftId() override;
    bool writeDraftFiles(const QString& id, const QByteArray& project, const QImage& cover) override;
    void updateDraftInfo(const QString& name, const QString& id, qint64 duration) override;
    QString draftFolder(const QString& id) override;
    QString lastWriteFailure() const override { return m_lastFailure; }

private:
    QString m_lastFailure;
};

// Registers the process's one draft store with the edit model (once) and returns it.
CJNDraftStore* JNRegisterDraftStore();
