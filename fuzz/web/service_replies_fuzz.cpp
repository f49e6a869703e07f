// Feeds arbitrary text to every parser of the web services' replies: the envelope with the
// material mapping (for each request shape), the "elements" walk, the login reply, the upload
// policy and the speech results. None may crash or hang; every cache path a mapping composes stays
// a plain file name inside its cache folder.

#include "app/web/jn_http_parameter_output.h"
#include "app/web/jn_oss_uploader.h"
#include "app/web/jn_voice_identify_helper.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void CheckInside(const QString& path, const QString& folder)
{
    if (path.isEmpty())
        return;
    if (!path.startsWith(folder))
        std::abort();
    const QString rest = path.mid(folder.size());
    // "<id>/<file>" is the one nested form (a folder named after a safe id).
    for (const QString& part : rest.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..") || part.startsWith(QLatin1Char('.')))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir root;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString image = root.path() + QStringLiteral("/image/");
    const QString effect = root.path() + QStringLiteral("/effect/");

    static const int kRequests[][3] = {{2, 1, 1}, {2, 2, 1}, {2, 3, 2}, {3, 2, 1}, {3, 2, 4}, {4, 1, 1}, {5, 1, 1},
                                       {200, 1, 1}, {200, 2, 1}};
    for (const auto& shape : kRequests) {
        SJNEffectRequest request;
        request.type = shape[0];
        request.category = shape[1];
        request.kind = shape[2];
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        parser.setImageCacheDir(image);
        parser.setEffectCacheDir(effect);
        parser.setPackageSuffix(QStringLiteral(".zip"));
        if (parser.parseEffectResponse(reply, request)) {
            for (const SJNEffectInfo& info : parser.getEffectList()) {
                CheckInside(info.coverPath, image);
                CheckInside(info.bagPath, effect);
            }
            for (const SJNEffectCategoryInfo& category : parser.getCategoryList())
                for (const SJNEffectInfo& info : category.effectList)
                    CheckInside(info.bagPath, effect);
        }
    }
    HTTP::CJNHTTPGetEffectInfoOutput elements;
    elements.setImageCacheDir(image);
    elements.setEffectCacheDir(effect);
    if (elements.parseResponse(reply)) {
        for (const SJNEffectInfo& info : elements.getEffectList()) {
            CheckInside(info.coverPath, image);
            CheckInside(info.bagPath, effect);
        }
    }
    HTTP::CJNHTTPLoginOutput login;
    if (login.parseResponse(reply) && login.getToken().isEmpty())
        std::abort();
    CJNOssUploader::instance()->applyPolicy(reply);
    CJNVoiceIdentifyHelper job(0);
    job.parseResults(reply);
    return 0;
}
