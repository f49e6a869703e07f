#pragma once
// CJNOssUploader: the object-storage uploader of the speech-caption service. The storage service
// is not reachable from this build; the uploader exists once per process, as the editor expects,
// and reports every upload as unavailable.

#include <QObject>

class CJNOssUploader : public QObject
{
    Q_OBJECT
public:
    // The process's one uploader, made by the first main edit window and kept to the end.
    static CJNOssUploader* instance();
    static int constructionCount();

    // Uploads a file for speech recognition: false, the service is unavailable.
    bool upload(const QString& path);

private:
    CJNOssUploader();
};
