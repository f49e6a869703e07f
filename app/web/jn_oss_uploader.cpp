#include "app/web/jn_oss_uploader.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
CJNOssUploader* g_uploader = nullptr;
int g_constructed = 0;
}

CJNOssUploader::CJNOssUploader()
{
    ++g_constructed;
}

CJNOssUploader* CJNOssUploader::instance()
{
    if (!g_uploader) {
        g_uploader = new CJNOssUploader();
        // Lives to the end of the process: the application object takes it along when it goes.
        if (QCoreApplication::instance())
            g_uploader->setParent(QCoreApplication::instance());
        QObject::connect(g_uploader, &QObject::destroyed, [] { g_uploader = nullptr; });
    }
    return g_uploader;
}

int CJNOssUploader::constructionCount()
{
    return g_constructed;
}

bool CJNOssUploader::upload(const QString& path)
{
    qDebug().noquote() << "object storage is unavailable; not uploaded:" << path;
    return false;
}
