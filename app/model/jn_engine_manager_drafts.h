#pragma once
// The draft store as the edit model sees it. Saving a draft needs the engine (state, serialisation,
// the cover frame) and the disk (the draft folder and the drafts index); the disk side lives in the
// persistence library above the model, which registers itself here (JNRegisterDraftStore). The
// engine manager's saveProject and updateDraftInfo do the engine side and hand the bytes over.
//
// GUI thread only.

#include <QByteArray>
#include <QImage>
#include <QString>

class IJNDraftStore
{
public:
    virtual ~IJNDraftStore() = default;

    // A new project id: an upper-case UUID without braces.
    virtual QString newDraftId() = 0;
    // Writes the draft folder of id: "project.xml" with the given bytes and, when cover is not
    // null, "cover.jpg" (a null cover keeps the previous one). Each file is replaced whole or not
    // at all. False (logged) when "project.xml" was not written; the index is not touched here.
    virtual bool writeDraftFiles(const QString& id, const QByteArray& project, const QImage& cover) = 0;
    // Adds or replaces the draft's entry in the drafts index (replaced in place, new ones first).
    virtual void updateDraftInfo(const QString& name, const QString& id, qint64 duration) = 0;
    // The folder of draft id (not created), or empty for an id outside the draft form: an id is a
    // path component, so nothing else may lead out of the drafts root.
    virtual QString draftFolder(const QString& id) { Q_UNUSED(id); return QString(); }
    // Why the last writeDraftFiles returned false, in a few English words ("the disk is full",
    // "the folder is read-only"); empty after a write that succeeded.
    virtual QString lastWriteFailure() const { return QString(); }
};

// Registers the store (null unregisters); the caller keeps ownership.
void JNSetDraftStore(IJNDraftStore* store);
// The registered store; never null: without one every operation logs "draft store is not
// available" and fails.
IJNDraftStore* JNDraftStore();
