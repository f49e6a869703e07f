/*
 * Builds the signed web requests for material lists. An effect request's type, category and kind
 * select a path and its parameters; signing then adds the client's own fields, hashes the sorted
 * plain text with a secret and returns the percent-encoded query, which is joined to the service
 * address. Signing comes last, because a parameter changed afterwards would no longer match the
 * signature.
 */
#include "app/web/jn_signed_request.h"

#include "app/model/jn_engine_manager.h"
#include "app/web/jn_web_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

namespace {

// The map iterates in key order, which makes the text independent of the order of insertion: b=2,
// a=1 and a sign entry give "a=1&b=2". Values stay unencoded here.
QString decodedText(const QMap<QString, QString>& parameters)
{
    QString text;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (it.key() == QLatin1String("sign"))
            continue;
        // Both texts go into one arg call, so a key or value that itself contains "%1" is not
        // substituted again.
        text += QStringLiteral("&%1=%2").arg(it.key(), it.value());
    }
    if (!text.isEmpty())
        text.remove(0, 1);
    return text;
}

bool isCaptionAnimationOrBubble(const SJNEffectRequest& r)
{
    // Kind 2 is the bubble list and kinds 3 to 5 the animation lists in materialListPath(); kinds
    // 1 and 6 stay outside.
    return r.type == 3 && r.category == 2 && r.kind >= 2 && r.kind <= 5;
}

} // namespace

namespace {
QString signatureWith(const QMap<QString, QString>& parameters, const QString& secret)
{
    // The secret follows the last value directly, with no separator. The result is 32 lower-case
    // hex digits.
    const QByteArray bytes = (decodedText(parameters) + secret).toLatin1();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
} // namespace

// Leaves the map unchanged and skips a "sign" entry, so it can be applied to parameters that
// already carry one.
QString signatureOf(const QMap<QString, QString>& parameters)
{
    return signatureWith(parameters, JNWebSettings::signingSecret());
}

QString signQuery(QMap<QString, QString>& parameters)
{
    return signQuery(parameters, isDevEnvironment());
}

// Changes the caller's map: the client fields below replace entries of the same name, and the new
// signature is stored in it. Pass the same development flag to serviceAddress(), so that the
// appkey and the address belong to the same environment.
QString signQuery(QMap<QString, QString>& parameters, bool development)
{
    QString deviceId;
    QString secret;
    JNWebSettings::signingIdentity(&deviceId, &secret);
    // The loop below writes out every entry, so an old signature left here would be sent beside
    // the new one.
    parameters.remove(QStringLiteral("sign"));
    parameters.insert(QStringLiteral("appSource"), QStringLiteral("official"));
    // The version the user reads in Settings, so a report and the service name the same program.
    parameters.insert(QStringLiteral("appVersion"), appVersionString());
    parameters.insert(QStringLiteral("appkey"), development ? QStringLiteral("zrtndev-win") : QStringLiteral("zrtn-win"));
    parameters.insert(QStringLiteral("clientType"), QStringLiteral("pc"));
    parameters.insert(QStringLiteral("deviceId"), deviceId);
    parameters.insert(QStringLiteral("mobileType"), QStringLiteral("Win"));
    // Empty values still count: they are signed and sent as "mobileTypeCode=".
    parameters.insert(QStringLiteral("mobileTypeCode"), QString());
    parameters.insert(QStringLiteral("osType"), QStringLiteral("WIN"));
    parameters.insert(QStringLiteral("osVersion"), QString());
    // The time is part of the signed text, so equal parameters signed in different seconds get
    // different signatures.
    parameters.insert(QStringLiteral("timestamp"), QString::number(QDateTime::currentSecsSinceEpoch()));
    // Signed after the last field is set and before encoding: a value "a b" is hashed as it stands
    // but travels as "a%20b".
    const QString sign = signatureWith(parameters, secret);
    QString wire;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        wire += QLatin1Char('&') + QString::fromLatin1(QUrl::toPercentEncoding(it.key())) + QLatin1Char('=') +
                QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
    }
    wire.remove(0, 1);
    wire += QStringLiteral("&sign=") + sign;
    // Stored only after the loop, which would otherwise have written it into the query as well.
    parameters.insert(QStringLiteral("sign"), sign);
    return wire;
}

QString serviceAddress()
{
    return serviceAddress(isDevEnvironment());
}

QString serviceAddress(bool development)
{
    return development ? JNWebSettings::developmentServiceUrl() : JNWebSettings::productionServiceUrl();
}

QString signedRequestUrl(const QString& address, const QString& path, const QString& signedQuery)
{
    // One arg call for all three parts leaves escapes such as "%20" in the query alone; chained
    // calls could take them for place markers. No slash is added, and the list paths below start
    // without one, so the address must end with it.
    return QStringLiteral("%1%2?%3").arg(address, path, signedQuery);
}

bool isClipAnimationRequest(const SJNEffectRequest& r)
{
    return r.type == 2 && r.category == 3 && r.kind >= 1 && r.kind <= 3;
}

// An empty result means that the request has no category list, as for type 3 or clip animations.
// Types 4 and 5 match whatever their category.
QString categoryListPath(const SJNEffectRequest& r)
{
    if (r.type == 2 && r.category == 1)
        return QStringLiteral("filter/all");
    if (r.type == 2 && r.category == 2)
        return QStringLiteral("montage/effect/appCategory/pageable");
    if (r.type == 4)
        return QStringLiteral("montage/sticker/category/pageable");
    if (r.type == 5)
        return QStringLiteral("montage/scene/category");
    if (r.type == 200 && r.category == 1)
        return QStringLiteral("montage/sound/appCategory/pageable");
    if (r.type == 200 && r.category == 2)
        return QStringLiteral("montage/musicLibrary/category/pageable");
    return {};
}

// The synchronous form has no path for types 4 and 5 and returns an empty one. Filters (type 2,
// category 1) get none in either form; their path comes from categoryListPath().
QString materialListPath(const SJNEffectRequest& r, bool synchronous)
{
    if (r.type == 2 && r.category == 2)
        return QStringLiteral("montage/effect/appEffect/pageable");
    if (isClipAnimationRequest(r))
        return QStringLiteral("animation/app/appCategory");
    if (r.type == 3 && r.category == 2) {
        switch (r.kind) {
        case 1: return QStringLiteral("word/sticker/flourish");
        case 2: return QStringLiteral("word/sticker/allBubble");
        case 3:
        case 4:
        case 5: return QStringLiteral("word/sticker/allAnimation");
        case 6: return QStringLiteral("word/sticker/font");
        default: return {};
        }
    }
    if (!synchronous && r.type == 4)
        return QStringLiteral("montage/sticker/detail/pageable");
    if (!synchronous && r.type == 5)
        return QStringLiteral("montage/scene/detail");
    if (r.type == 200 && r.category == 1)
        return QStringLiteral("montage/sound/appSoundLibrary/pageable");
    if (r.type == 200 && r.category == 2)
        return QStringLiteral("montage/musicLibrary/music/list/pageable");
    return {};
}

QMap<QString, QString> materialListParameters(const SJNEffectRequest& r, bool synchronous)
{
    QMap<QString, QString> p;
    // The asynchronous form pages every list. The synchronous one sends at most the category for
    // effects and sounds, and for music names the page "pageNum" instead of "pageIndex".
    if (!synchronous) {
        if (!r.categoryId.isEmpty())
            p.insert(QStringLiteral("categoryId"), r.categoryId);
        p.insert(QStringLiteral("pageIndex"), QString::number(r.pageIndex));
        p.insert(QStringLiteral("pageSize"), QString::number(r.pageSize));
    } else if ((r.type == 2 && r.category == 2) || (r.type == 200 && r.category == 1)) {
        if (!r.categoryId.isEmpty())
            p.insert(QStringLiteral("categoryId"), r.categoryId);
    } else if (r.type == 200 && r.category == 2) {
        if (!r.categoryId.isEmpty())
            p.insert(QStringLiteral("categoryId"), r.categoryId);
        p.insert(QStringLiteral("pageNum"), QString::number(r.pageIndex));
        p.insert(QStringLiteral("pageSize"), QString::number(r.pageSize));
    }
    // Applies to both forms: a synchronous request of type 3, category 2, kind 3 carries
    // sdkVersion alone.
    if (isCaptionAnimationOrBubble(r))
        p.insert(QStringLiteral("sdkVersion"), QStringLiteral("3.0.0"));
    return p;
}
