#pragma once
// CJNHttpGetEffectManager: the client of the material service. It signs the material queries,
// queues them with the HTTP dispatcher (or runs them synchronously), parses the replies into
// material records and answers through signals carrying the request's name; it downloads covers
// and packages into the download cache, logs in to the material centre and answers the
// latest-version query.
//
// One process-wide instance, created on first use; the main edit window destroys it with itself,
// and the next window creates it afresh. GUI thread only. The synchronous operations wait in a
// local event loop, so each keeps its own busy flag: a second call while one runs answers false.

#include "app/web/jn_effect_info.h"
#include "app/web/jn_effect_request.h"

#include <QObject>

#include <memory>

class CJNHttpTaskParameter;
class CJNHttpThreadManager;

class CJNHttpGetEffectManager : public QObject
{
    Q_OBJECT
public:
    static CJNHttpGetEffectManager* instance();
    static void destroyInstance();
    // Whether an instance exists now (without creating one).
    static bool exists();

    // Signs in to the material centre; true when it accepted the account and gave a token.
    bool login();
    // The same sign-in through the dispatcher, without waiting: nothing the user does waits on the
    // material centre. The outcome sets the token and comes as signalLoginFinish.
    void loginInBackground();
    bool isLoggedIn() const { return loggedIn; }
    QString getToken() const { return token; }
    QString getLastError() const { return lastError; }

    bool getEffectCategoryList(const SJNEffectRequest& request);
    bool getEffectList(const SJNEffectRequest& request);
    bool getMusicInfo(const SJNEffectRequest& request);
    bool loadAsset(const SJNEffectInfo& info);
    bool loadAssetBag(const SJNEffectInfo& info);

    bool getEffectListSync(const SJNEffectRequest& request, QList<SJNEffectInfo>& list, int& total);
    // The query getEffectListSync sends, through the dispatcher: the answer comes as
    // signalGetEffectListFinish under the request's task name.
    bool getEffectListInBackground(const SJNEffectRequest& request);
    // True when the service answered; address and message are set when an update is published.
    bool checkLatestVersion(QString& address, QString& message);
    // The same query through the dispatcher, without waiting: the answer comes as
    // signalLatestVersionFinish.
    void checkLatestVersionInBackground();

    QString imageCacheDirectory() const { return imageCacheDir; }
    QString effectCacheDirectory() const { return effectCacheDir; }

signals:
    void signalGetEffectCategoryListFinish(QList<SJNEffectCategoryInfo> list, QString name, bool ok);
    void signalGetEffectListFinish(QList<SJNEffectInfo> list, int total, QString name, bool ok);
    void signalGetEffectInfoFinish(SJNEffectInfo info, QString name, bool ok);
    void signalGetAssetsFinish(QList<SJNEffectInfo> list, int total, QString name, bool ok);
    void signalLoadAssetFinish(QString id, bool ok);
    void signalloadAssetBagFinish(QString id, bool ok);
    void signalLatestVersionFinish(bool answered, QString address, QString message);
    void signalLoginFinish(bool ok);

public slots:
    void slotGetEffectResponse();
    void slotDownLoadCoverResponse();
    void slotDownLoadBagResponse();
    void slotGetAssertInfoResponse();
    void slotLatestVersionResponse();
    void slotLoginResponse();

private:
    CJNHttpGetEffectManager();
    ~CJNHttpGetEffectManager() override;

    bool queueQuery(const QString& path, QMap<QString, QString> parameters, const SJNEffectRequest& request,
                    bool post);
    void addToken(CJNHttpTaskParameter* task) const;
    std::unique_ptr<CJNHttpTaskParameter> latestVersionTask() const;
    std::unique_ptr<CJNHttpTaskParameter> loginTask() const;
    // Reads a login reply into the token; the failure is logged.
    bool takeLoginResponse(const CJNHttpTaskParameter* task);

    QString token;
    QString loginName;
    QString encryptedPassword;
    QString appId;
    bool isSubAccount = false;
    QString lastError;
    QString imageCacheDir;
    bool m_pluginCoversConnected = false;
    QString effectCacheDir;
    QString cacheRoot;
    bool loggedIn = false;
    CJNHttpThreadManager* dispatcher = nullptr;
    bool m_loginBusy = false;
    bool m_listBusy = false;
    bool m_versionBusy = false;
};

// Covers come from the service: at most this many bytes and pixels a side, read from the picture's
// header before anything decodes it (a 746 KB PNG may declare 16000 x 16000 pixels, a gigabyte once
// decoded). True for a picture file within both.
constexpr qint64 kJNMaxCoverBytes = qint64(4) << 20;
constexpr int kJNMaxCoverSide = 2048;
bool JNIsAcceptableCover(const QString& path);

// A cached download keeps the address it came from in "<file>.source": a material whose address
// has changed (a new version of it) is fetched again rather than taken from the cache.
bool JNRecordDownloadSource(const QString& path, const QString& address);
// The file is there and came from that address.
bool JNIsCachedDownloadCurrent(const QString& path, const QString& address);
// Removes a cached download, its source record and the folder it was unpacked into.
void JNForgetCachedDownload(const QString& path);

// Compares dotted version texts by their numbers (1.10.0 > 1.9.0); -1, 0 or 1.
int JNCompareVersions(const QString& a, const QString& b);
