/*
 * Talks to the material service: signs in, lists categories and materials, downloads covers and
 * packages, and asks for the latest version. Work takes one of two paths. Blocking calls run a
 * task through runNow and read its response at once, while background calls queue a task on the
 * shared dispatcher and finish in a slot that parses the reply, emits a signal and disposes of the
 * task. Both add the token kept from the last successful sign-in. Built-in catalogue entries are
 * answered through the same signals as the service's replies. Package files carry a record of
 * their source address, which decides whether a cached copy still counts.
 */
#include "app/web/jn_http_get_effect_manager.h"

#include "app/model/jn_engine_manager.h"
#include "app/web/jn_http_parameter_output.h"
#include "app/web/jn_local_catalogue.h"
#include "app/web/jn_plugin_covers.h"
#include "app/web/jn_http_synchronization.h"
#include "app/web/jn_http_task_parameter.h"
#include "app/web/jn_http_thread_manager.h"
#include "app/web/jn_password_cipher.h"
#include "app/web/jn_signed_request.h"
#include "app/web/jn_web_settings.h"

#include "app/model/jn_app_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// Created on first use by instance() without a lock, so that first call belongs in the thread
// whose event loop is to deliver the replies.
CJNHttpGetEffectManager* g_instance = nullptr;

// Runs a task in this thread and hands back its response (the task is the caller's).
void runNow(CJNHttpTaskParameter* task)
{
    // By the time execute() returns the response is filled in, so callers read task->response() on
    // the next line. A local event loop runs meanwhile, which means other slots of this client can
    // be entered before the call returns.
    CJNHTTPSynchronization exchange;
    exchange.setTask(task);
    exchange.execute();
}

// Sets a flag for the length of a scope; the flag says an operation's local event loop is running.
class CBusy
{
public:
    // The flag is set and cleared outright, not restored to an earlier value, so the caller must
    // test it before making a CBusy. A nested one would clear the flag while the outer operation
    // is still running.
    explicit CBusy(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CBusy() { m_flag = false; }

private:
    // Refers to a member of the client, so the client has to outlive the scope; destroyInstance()
    // therefore looks at these flags before it deletes.
    bool& m_flag;
};

} // namespace

// Compares dot-separated parts from the left and returns -1, 0 or 1 at the first difference.
// Numeric parts compare as numbers, so "1.10" is newer than "1.9", where a text comparison would
// say the opposite.
int JNCompareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    for (int i = 0; i < qMax(left.size(), right.size()); ++i) {
        // The shorter version is padded with "0", which makes "1.2" equal to "1.2.0" and older
        // than "1.2.1".
        const QString l = left.value(i, QStringLiteral("0"));
        const QString r = right.value(i, QStringLiteral("0"));
        bool okL = false, okR = false;
        const qlonglong nl = l.toLongLong(&okL);
        const qlonglong nr = r.toLongLong(&okR);
        if (okL && okR) {
            if (nl != nr)
                return nl < nr ? -1 : 1;
        } else if (l != r) {
            // Reached when at least one part is not a number: "2b" against "2" is compared as text
            // and counts as newer. An empty part is not a number either and sorts before "0".
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

CJNHttpGetEffectManager* CJNHttpGetEffectManager::instance()
{
    if (!g_instance)
        g_instance = new CJNHttpGetEffectManager();
    return g_instance;
}

void CJNHttpGetEffectManager::destroyInstance()
{
    CJNHttpGetEffectManager* client = g_instance;
    // Cleared before the deletion, so exists() is false at once and the next instance() call
    // builds a fresh client even while the old one still waits for its deferred deletion.
    g_instance = nullptr;
    if (!client)
        return;
    // An operation may be waiting inside its local event loop: it must return before the client goes.
    if (client->m_loginBusy || client->m_listBusy || client->m_versionBusy)
        client->deleteLater();
    else
        delete client;
}

bool CJNHttpGetEffectManager::exists()
{
    return g_instance != nullptr;
}

CJNHttpGetEffectManager::CJNHttpGetEffectManager()
{
    // Registered so that these types can travel as arguments of queued signals, which Qt has to
    // copy and store by type name.
    qRegisterMetaType<SJNEffectInfo>("SJNEffectInfo");
    qRegisterMetaType<QList<SJNEffectInfo>>("QList<SJNEffectInfo>");
    qRegisterMetaType<QList<SJNEffectCategoryInfo>>("QList<SJNEffectCategoryInfo>");
    loginName = JNWebSettings::materialAccount();
    // The password is encrypted once here and loginTask() sends this stored form, so a setting
    // changed later does not reach an existing client by itself.
    encryptedPassword = encryptPassword(JNWebSettings::materialPassword(), JNWebSettings::materialPasswordKey());
    appId = JNWebSettings::materialAppId();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    cacheRoot = data + QStringLiteral("/Catch/");
    imageCacheDir = data + QStringLiteral("/Catch/image/");
    effectCacheDir = data + QStringLiteral("/Catch/effect/");
    dispatcher = CJNHttpThreadManager::instance();
    dispatcher->startWorkers();
    if (!dispatcher->isRunning())
        dispatcher->start(QThread::InheritPriority);
}

CJNHttpGetEffectManager::~CJNHttpGetEffectManager()
{
    // After a deferred deletion g_instance may already point to a successor; the comparison keeps
    // the old client from clearing it.
    if (g_instance == this)
        g_instance = nullptr;
}

void CJNHttpGetEffectManager::addToken(CJNHttpTaskParameter* task) const
{
    if (!token.isEmpty())
        task->addHeader(QStringLiteral("token"), token);
}

std::unique_ptr<CJNHttpTaskParameter> CJNHttpGetEffectManager::loginTask() const
{
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->createMultiPart();
    QUrl url(JNWebSettings::materialCenterUrl() + QStringLiteral("materialcenter/pradova/user/login"));
    QUrlQuery query;
    // The values are percent-encoded before they enter the query because QUrlQuery leaves
    // characters such as "+" as they are. "a+b" goes out as "a%2Bb" and cannot be read as "a b" by
    // a form decoder.
    query.addQueryItem(QStringLiteral("loginName"), QString::fromLatin1(QUrl::toPercentEncoding(loginName)));
    query.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(encryptedPassword)));
    query.addQueryItem(QStringLiteral("appId"), QString::fromLatin1(QUrl::toPercentEncoding(appId)));
    query.addQueryItem(QStringLiteral("isSubAccount"), isSubAccount ? QStringLiteral("true") : QStringLiteral("false"));
    url.setQuery(query);
    task->setUrl(url.toString(QUrl::FullyEncoded));
    task->setTaskName(QStringLiteral("userLogin"));
    task->setRequestType(CJNHttpTaskParameter::FormPost);
    return task;
}

// Shared end of the blocking and the background sign-in. The token is replaced only when the reply
// succeeded and could be parsed; loggedIn follows the outcome of each attempt. The task stays the
// caller's.
bool CJNHttpGetEffectManager::takeLoginResponse(const CJNHttpTaskParameter* task)
{
    bool ok = false;
    QString failure;
    const CJNHttpTaskResponse* response = task->response();
    if (response->success) {
        HTTP::CJNHTTPLoginOutput parser;
        if (parser.parseResponse(response->body)) {
            token = parser.getToken();
            ok = true;
        } else {
            failure = QStringLiteral("login analysis failed:") + parser.getMessage();
        }
    } else {
        failure = QStringLiteral("login failed:") + response->errorText;
    }
    if (!ok)
        qDebug().noquote() << failure;
    loggedIn = ok;
    return ok;
}

bool CJNHttpGetEffectManager::login()
{
    // The flag is shared with loginInBackground(), so a blocking sign-in is also refused while a
    // background one awaits its answer.
    if (m_loginBusy) {
        qDebug("login failed: a login is already running");
        return false;
    }
    CBusy busy(m_loginBusy);
    std::unique_ptr<CJNHttpTaskParameter> task = loginTask();
    runNow(task.get());
    return takeLoginResponse(task.get());
}

void CJNHttpGetEffectManager::loginInBackground()
{
    if (m_loginBusy) {
        qDebug("login failed: a login is already running");
        return;
    }
    // Busy until the answer: a second sign-in meanwhile would only race the first.
    m_loginBusy = true;
    // Ownership leaves the unique_ptr here; slotLoginResponse() disposes of the task once it is
    // answered.
    CJNHttpTaskParameter* task = loginTask().release();
    connect(task, &CJNHttpTaskParameter::signalTaskResponse, this, &CJNHttpGetEffectManager::slotLoginResponse);
    // A refused task is answered too, with failure, through the same handler.
    dispatcher->addTask(task);
}

void CJNHttpGetEffectManager::slotLoginResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task)
        return;
    // Cleared before the signal goes out, so a handler of signalLoginFinish can start another
    // sign-in straight away.
    m_loginBusy = false;
    const bool ok = takeLoginResponse(task);
    task->deleteLater();
    emit signalLoginFinish(ok);
}

// Common path of the background queries. The result only says that the task was handed over;
// success or failure arrives through slotGetEffectResponse(), which picks the signal by
// request.resultKind.
bool CJNHttpGetEffectManager::queueQuery(const QString& path, QMap<QString, QString> parameters,
                                         const SJNEffectRequest& request, bool post)
{
    // The environment is read once for the signature and the address.
    const bool development = isDevEnvironment();
    const QString query = signQuery(parameters, development);
    const QString url = signedRequestUrl(serviceAddress(development), path, query);
    auto* task = new CJNHttpTaskParameter();
    task->setTaskName(request.taskName.isEmpty() ? url : request.taskName);
    task->setRequestType(post ? CJNHttpTaskParameter::FormPost : CJNHttpTaskParameter::Get);
    // A form post carries the same signed text in its body as in its address. Build it once: a
    // second signing could give the two different contents.
    if (post)
        task->setPostData(query);
    task->setUrl(url);
    addToken(task);
    // The request travels with the task because the slot needs it both to parse the reply and to
    // choose the signal, and several queries may be under way together.
    task->setEffectRequest(request);
    connect(task, &CJNHttpTaskParameter::signalTaskResponse, this, &CJNHttpGetEffectManager::slotGetEffectResponse);
    dispatcher->addTask(task);
    return true;
}

bool CJNHttpGetEffectManager::getEffectCategoryList(const SJNEffectRequest& request)
{
    // The built-in categories come first, from the event loop as a reply does; the service's follow
    // under the same name when it answers.
    if (CJNLocalCatalogue::isEnabled() && request.resultKind == 1) {
        const QList<SJNEffectCategoryInfo> builtin = CJNLocalCatalogue::instance().categories(request);
        if (!builtin.isEmpty()) {
            const QString name = request.taskName;
            // With `this` as context the timer is dropped if the client is destroyed first. The
            // list and the name are captured by value, since the caller's request may be gone by
            // then.
            QTimer::singleShot(0, this, [this, builtin, name] {
                emit signalGetEffectCategoryListFinish(builtin, name, true);
            });
        }
    }
    QMap<QString, QString> parameters;
    // Categories are fetched as one fixed page of 200; the page fields of the request are not used
    // here.
    parameters.insert(QStringLiteral("pageIndex"), QStringLiteral("1"));
    parameters.insert(QStringLiteral("pageSize"), QStringLiteral("200"));
    return queueQuery(categoryListPath(request), parameters, request, false);
}

// May answer once or twice for one call. A catalogue category is answered locally and never
// reaches the service. For a list without categories, page 1 brings a built-in signal and a
// service signal under the request's name, each with its own total, while page 2 brings the
// service's alone.
bool CJNHttpGetEffectManager::getEffectList(const SJNEffectRequest& request)
{
    if (CJNLocalCatalogue::isEnabled() && request.resultKind == 2 &&
        CJNLocalCatalogue::instance().answersList(request)) {
        const bool catalogueOnly = CJNLocalCatalogue::isCatalogueCategoryId(request.categoryId);
        // A list without categories (the caption styles) gets the built-in materials on its first
        // page, and the service's pages after them.
        if (catalogueOnly || request.pageIndex <= 1) {
            int total = 0;
            const QList<SJNEffectInfo> page = CJNLocalCatalogue::instance().page(request, &total);
            const QString name = request.taskName;
            QTimer::singleShot(0, this, [this, page, total, name] {
                emit signalGetEffectListFinish(page, total, name, true);
            });
        }
        if (catalogueOnly)
            return true;
    }
    return queueQuery(materialListPath(request, false), materialListParameters(request, false), request,
                      isClipAnimationRequest(request));
}

// The answer takes the same route as other queries, so resultKind has to be set to the kind of
// signal the caller waits for.
bool CJNHttpGetEffectManager::getMusicInfo(const SJNEffectRequest& request)
{
    QMap<QString, QString> parameters;
    QString path;
    if (request.type == 200 && request.category == 2) {
        path = QStringLiteral("musicLibrary");
        if (!request.categoryId.isEmpty())
            parameters.insert(QStringLiteral("musicId"), request.categoryId);
    }
    return queueQuery(path, parameters, request, false);
}

bool JNIsAcceptableCover(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    // Both limits are inclusive: a file of exactly kJNMaxCoverBytes passes. The size is tested
    // first, so an oversized file is never opened as a picture.
    if (!file.isFile() || file.size() > kJNMaxCoverBytes) {
        qDebug().noquote() << "cover refused, no file or over" << kJNMaxCoverBytes << "bytes:" << path;
        return false;
    }
    QImageReader reader(path);
    // A small compressed file can unfold into a huge bitmap, so the dimensions are checked without
    // decoding. A file that is no readable picture gives an invalid size and is refused by the
    // same test.
    const QSize size = reader.size(); // from the header: nothing is decoded
    if (!size.isValid() || size.width() > kJNMaxCoverSide || size.height() > kJNMaxCoverSide) {
        qDebug().noquote() << "cover refused, not a picture of at most" << kJNMaxCoverSide << "pixels a side:" << path;
        return false;
    }
    return true;
}

bool JNRecordDownloadSource(const QString& path, const QString& address)
{
    QFile record(path + QStringLiteral(".source"));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = address.toUtf8();
    // The length is compared in UTF-8 bytes, as write() counts them. flush() brings out a full
    // disk or similar error now, while it can still be returned, instead of at the silent close.
    return record.write(text) == text.size() && record.flush();
}

// A cached file counts only when the record beside it holds exactly this address, so a changed
// query part makes it stale. A missing record also means stale, which covers a download
// interrupted before the record was written.
bool JNIsCachedDownloadCurrent(const QString& path, const QString& address)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile record(path + QStringLiteral(".source"));
    // An address is short; a record of more than a few kilobytes is no record of ours.
    return record.open(QIODevice::ReadOnly) && record.size() < 65536 && record.readAll() == address.toUtf8();
}

void JNForgetCachedDownload(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".source"));
    const QString folder = pathWithoutSuffix(path);
    const QFileInfo unpacked(folder);
    // Each test guards the recursive removal: the folder must differ from the file's own path,
    // must have a name (a path ending in a slash would mean the parent folder), and must be a real
    // directory, since going through a link would empty its target.
    if (folder != path && !unpacked.fileName().isEmpty() && unpacked.isDir() && !unpacked.isSymLink())
        QDir(folder).removeRecursively();
}

bool CJNHttpGetEffectManager::loadAsset(const SJNEffectInfo& info)
{
    // A plug-in effect's cover is drawn here, not downloaded; it is answered as a download is.
    if (CJNPluginCovers::isPluginCoverUrl(info.coverUrl)) {
        CJNPluginCovers* covers = CJNPluginCovers::instance();
        // Connected once for the client's life; connecting on each call would emit
        // signalLoadAssetFinish several times for one cover.
        if (!m_pluginCoversConnected) {
            m_pluginCoversConnected = true;
            connect(covers, &CJNPluginCovers::finished, this, &CJNHttpGetEffectManager::signalLoadAssetFinish);
        }
        return covers->request(info.id, CJNPluginCovers::identifierOfCoverUrl(info.coverUrl), info.displayNameZhCn,
                               info.coverPath);
    }

    auto* task = new CJNHttpTaskParameter();
    // The material's id serves as the task name, and slotDownLoadCoverResponse() hands it back so
    // that listeners can match the cover to its material.
    task->setTaskName(info.id);
    task->setRequestType(CJNHttpTaskParameter::Download);
    task->setDownloadPath(info.coverPath);
    task->setMaxBytes(kJNMaxCoverBytes);
    task->setUrl(info.coverUrl);
    connect(task, &CJNHttpTaskParameter::signalTaskResponse, this,
            &CJNHttpGetEffectManager::slotDownLoadCoverResponse);
    return dispatcher->addTask(task);
}

// Queues the download even when the cached copy is current; a caller wanting to reuse that copy
// has to check JNIsCachedDownloadCurrent() itself. The source record is written only after
// success, in slotDownLoadBagResponse().
bool CJNHttpGetEffectManager::loadAssetBag(const SJNEffectInfo& info)
{
    auto* task = new CJNHttpTaskParameter();
    task->setTaskName(info.id);
    task->setRequestType(CJNHttpTaskParameter::Download);
    task->setDownloadPath(info.bagPath);
    task->setUrl(info.packageUrl);
    // What was cached from another address, or half-unpacked, goes before the new download lands.
    if (!JNIsCachedDownloadCurrent(info.bagPath, info.packageUrl))
        JNForgetCachedDownload(info.bagPath);
    connect(task, &CJNHttpTaskParameter::signalTaskResponse, this, &CJNHttpGetEffectManager::slotDownLoadBagResponse);
    return dispatcher->addTask(task);
}

// A failed query still emits its signal, with empty results and ok false, so whoever waits under
// that name is released. A resultKind outside 1 to 3 emits nothing.
void CJNHttpGetEffectManager::slotGetEffectResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task) {
        lastError.clear();
        return;
    }
    const CJNHttpTaskResponse* response = task->response();
    const SJNEffectRequest request = task->effectRequest();
    QList<SJNEffectInfo> effects;
    QList<SJNEffectCategoryInfo> categories;
    SJNEffectInfo single;
    int total = 0;
    bool ok = false;
    QString failure;
    if (response->success) {
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        parser.setImageCacheDir(imageCacheDir);
        parser.setEffectCacheDir(effectCacheDir);
        parser.setPackageSuffix(QStringLiteral(".zip"));
        if (parser.parseEffectResponse(response->body, request)) {
            effects = parser.getEffectList();
            categories = parser.getCategoryList();
            single = parser.getEffectInfo();
            total = parser.getTotal();
            ok = true;
        } else {
            failure = QStringLiteral("GetOrlanEffect JSON parsing failed：") + parser.getMessage();
        }
    } else {
        failure = response->errorText;
    }
    const QString name = response->taskName.isEmpty() ? task->taskName() : response->taskName;
    switch (request.resultKind) {
    case 1: emit signalGetEffectCategoryListFinish(categories, name, ok); break;
    case 2: emit signalGetEffectListFinish(effects, total, name, ok); break;
    case 3: emit signalGetEffectInfoFinish(single, name, ok); break;
    default: break;
    }
    if (!ok)
        qDebug().noquote() << "GetOrlanEffect failed url:" << JNWebSettings::redactedUrl(task->url());
    // Deferred because the task is the sender and may still be in the middle of emitting the
    // signal that led here.
    task->deleteLater();
    if (!ok)
        lastError = failure;
}

void CJNHttpGetEffectManager::slotGetAssertInfoResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task) {
        lastError.clear();
        return;
    }
    const CJNHttpTaskResponse* response = task->response();
    QList<SJNEffectInfo> effects;
    int total = 0;
    bool ok = false;
    QString failure;
    if (response->success) {
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        parser.setImageCacheDir(imageCacheDir);
        parser.setEffectCacheDir(effectCacheDir);
        if (parser.parseResponse(response->body)) {
            effects = parser.getEffectList();
            total = parser.getTotal();
            ok = true;
        } else {
            failure = QStringLiteral("get EffectInfos JSON parsing failed：") + parser.getMessage();
        }
    } else {
        failure = response->errorText;
    }
    emit signalGetAssetsFinish(effects, total, task->taskName(), ok);
    if (!ok)
        qDebug().noquote() << "GetAssertInfo failed url:" << JNWebSettings::redactedUrl(task->url());
    task->deleteLater();
    if (!ok)
        lastError = failure;
}

void CJNHttpGetEffectManager::slotDownLoadCoverResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task)
        return;
    bool ok = task->response()->success;
    // A finished transfer is not enough: the file must also pass the picture check. A refused one
    // is deleted so that it does not stay at the cover path, and it is reported as a failed
    // download.
    if (ok && !JNIsAcceptableCover(task->downloadPath())) {
        QFile::remove(task->downloadPath());
        ok = false;
    }
    emit signalLoadAssetFinish(task->taskName(), ok);
    if (!ok)
        qDebug().noquote() << "load cover failed url:" << JNWebSettings::redactedUrl(task->url());
    task->deleteLater();
}

void CJNHttpGetEffectManager::slotDownLoadBagResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task)
        return;
    task->deleteLater();
    bool ok = task->response()->success;
    // The recorded address is the one loadAssetBag() took from packageUrl, the text later
    // compared. Without a record the package would look stale ever after, so a failed record
    // discards the file and fails the download.
    if (ok && !JNRecordDownloadSource(task->downloadPath(), task->url())) {
        qDebug().noquote() << "the download's source cannot be recorded:" << task->downloadPath();
        JNForgetCachedDownload(task->downloadPath());
        ok = false;
    }
    emit signalloadAssetBagFinish(task->taskName(), ok);
}

// Blocks until the reply is parsed. On failure the list is empty, total keeps the caller's value
// and lastError holds the reason.
bool CJNHttpGetEffectManager::getEffectListSync(const SJNEffectRequest& request, QList<SJNEffectInfo>& list, int& total)
{
    list.clear();
    // The wait runs an event loop, so a click handled meanwhile can call this again. The second
    // call is refused instead of nesting another wait inside the first.
    if (m_listBusy) {
        lastError = QStringLiteral("getEffectList failed！a list query is already running");
        return false;
    }
    CBusy busy(m_listBusy);
    QMap<QString, QString> parameters = materialListParameters(request, true);
    const QString query = signQuery(parameters);
    const QString url = signedRequestUrl(serviceAddress(), materialListPath(request, true), query);
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->setTaskName(url);
    const bool post = isClipAnimationRequest(request);
    task->setRequestType(post ? CJNHttpTaskParameter::FormPost : CJNHttpTaskParameter::Get);
    if (post)
        task->setPostData(query);
    task->setUrl(url);
    addToken(task.get());
    runNow(task.get());
    const CJNHttpTaskResponse* response = task->response();
    if (!response->success) {
        lastError = QStringLiteral("getEffectList failed！") + response->errorText;
        return false;
    }
    HTTP::CJNHTTPGetEffectInfoOutput parser;
    parser.setImageCacheDir(imageCacheDir);
    parser.setEffectCacheDir(effectCacheDir);
    if (!parser.parseEffectResponse(response->body, request)) {
        lastError = QStringLiteral("getEffectList JSON parsing failed：") + parser.getMessage();
        return false;
    }
    list = parser.getEffectList();
    total = parser.getTotal();
    return true;
}

bool CJNHttpGetEffectManager::getEffectListInBackground(const SJNEffectRequest& request)
{
    SJNEffectRequest listed = request;
    // Forced to a material list because slotGetEffectResponse() chooses its signal by this field;
    // a request left at the default 0 would be fetched and parsed but never announced.
    listed.resultKind = 2;
    return queueQuery(materialListPath(request, true), materialListParameters(request, true), listed,
                      isClipAnimationRequest(request));
}

namespace {

// Reads the latest-version reply: true when the service answered; address and message are set
// when the version it names is newer than this program's.
bool ReadLatestVersionReply(const CJNHttpTaskResponse* response, QString& address, QString& message)
{
    // Three outcomes result: true with an address means a newer version, true with both texts
    // empty means up to date, and false with only a message means the query failed.
    address.clear();
    message.clear();
    if (response->success) {
        const QJsonDocument document = QJsonDocument::fromJson(response->body.toUtf8());
        const QJsonObject object = document.object();
        const QJsonValue success = object.value(QLatin1String("success"));
        const QJsonValue result = object.value(QLatin1String("result"));
        // The reply must be an object whose "success" is a JSON true and whose "result" is a
        // string; the text "true" does not pass. Anything else falls through to the failure
        // message.
        if (document.isObject() && success.isBool() && success.toBool() && result.isString()) {
            // A negative result means this program is older: 3.9.0 against a reply of 3.10.0 gives
            // -1 and offers the update page, while an equal or older reply leaves both texts
            // empty.
            if (JNCompareVersions(appVersionString(), result.toString()) < 0) {
                address = JNWebSettings::updatePageUrl();
                message = QStringLiteral("检测到有重要更新发布，请联网后重新打开应用程序");
            }
            return true;
        }
    }
    message = QStringLiteral("检测更新失败，请联网后重新打开应用程序");
    return false;
}

} // namespace

// Builds the query for both the blocking and the background check. The token is added only if
// there is one, so the check can be sent before any sign-in.
std::unique_ptr<CJNHttpTaskParameter> CJNHttpGetEffectManager::latestVersionTask() const
{
    QMap<QString, QString> parameters;
    const QString query = signQuery(parameters);
    const QString url = signedRequestUrl(serviceAddress(), QStringLiteral("montage/pc/skip/latestVersion"), query);
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->setTaskName(url);
    task->setRequestType(CJNHttpTaskParameter::Get);
    task->setUrl(url);
    addToken(task.get());
    return task;
}

bool CJNHttpGetEffectManager::checkLatestVersion(QString& address, QString& message)
{
    if (m_versionBusy) {
        message = QStringLiteral("检测更新失败，请联网后重新打开应用程序");
        return false;
    }
    // Set for the whole wait, so a re-entrant check fails at once above and destroyInstance()
    // defers the deletion until later.
    CBusy busy(m_versionBusy);
    std::unique_ptr<CJNHttpTaskParameter> task = latestVersionTask();
    runNow(task.get());
    return ReadLatestVersionReply(task->response(), address, message);
}

void CJNHttpGetEffectManager::checkLatestVersionInBackground()
{
    // The task passes to slotLatestVersionResponse(), which disposes of it. m_versionBusy is not
    // involved, so each background call has its own task and its own signal.
    CJNHttpTaskParameter* task = latestVersionTask().release();
    connect(task, &CJNHttpTaskParameter::signalTaskResponse, this,
            &CJNHttpGetEffectManager::slotLatestVersionResponse);
    dispatcher->addTask(task);
}

void CJNHttpGetEffectManager::slotLatestVersionResponse()
{
    auto* task = qobject_cast<CJNHttpTaskParameter*>(sender());
    if (!task)
        return;
    QString address, message;
    const bool answered = ReadLatestVersionReply(task->response(), address, message);
    if (!answered)
        qDebug().noquote() << "latest version query failed url:" << JNWebSettings::redactedUrl(task->url());
    task->deleteLater();
    // Listeners need both values: `answered` alone does not tell of an update, a non-empty address
    // does.
    emit signalLatestVersionFinish(answered, address, message);
}
