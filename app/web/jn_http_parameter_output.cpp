/*
 * Turns reply text into records, categories and a login token, and works out in the same pass
 * where each record's cover and package would lie in the download cache. Control runs from a parse
 * method through parseEnvelope, which judges the status and hands out the payload, to the item
 * readers, which fill one record from one JSON object. Wrongly typed values are mostly skipped, so
 * a field keeps its default instead of failing the reply. The cache folders and the package suffix
 * are read while items are parsed, so they have to be set before the reply is given. Results
 * gather in the parser's own lists, to be fetched through its getters after a successful parse.
 */
#include "app/web/jn_http_parameter_output.h"

#include "app/web/jn_signed_request.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

// Gives a name that can stand as a single path component: a text of plain ASCII letters, digits,
// '.', '_' and '-' is returned unchanged, and anything else becomes its MD5 in hex. "a-1.zip"
// stays as it is, while "a/b" or an empty text turns into 32 hex digits.
QString JNSafeCacheName(const QString& text)
{
    // The leading-dot test shuts out "." and "..", which would name a folder rather than a file.
    // At 200 characters there is still room for what coverCachePathOf adds: a dash, 32 digits, a
    // dot and up to 5 letters, 239 in all.
    bool safe = !text.isEmpty() && !text.startsWith(QLatin1Char('.')) && text.size() <= 200;
    for (const QChar c : text) {
        if (!safe)
            break;
        const ushort u = c.unicode();
        safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
               u == '-';
    }
    if (safe)
        return text;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace HTTP {

namespace {

// Truncated toward zero, clamped to the int range (NaN reads as 0).
int32_t truncatedInt(const QJsonValue& v)
{
    // A value that is not a number reads as 0 here; readTruncated checks the type first, so that
    // its field is left alone instead.
    const double d = v.toDouble();
    if (std::isnan(d))
        return 0;
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined behaviour.
    if (d >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (d <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(d);
}

// Truncates through int64_t, since casting a negative double straight to an unsigned type is
// undefined. A negative number therefore wraps: -1 becomes 2^64 - 1. The bounds of 9.2e18 lie just
// inside the int64_t range, and values beyond them jump to its end.
uint64_t truncatedU64(const QJsonValue& v)
{
    const double d = v.toDouble();
    if (std::isnan(d))
        return 0;
    if (d >= 9.2e18)
        return uint64_t(std::numeric_limits<int64_t>::max());
    if (d <= -9.2e18)
        return uint64_t(std::numeric_limits<int64_t>::min());
    return uint64_t(int64_t(d));
}

// The text after the last separator: "a/b.zip" by '/' gives "b.zip". Without a separator the whole
// text comes back, and a text ending in one gives "".
QString lastSegment(const QString& text, QChar separator)
{
    const int at = text.lastIndexOf(separator);
    return at < 0 ? text : text.mid(at + 1);
}

// The cache file of an address: its last segment, made safe ("" stays "": the folder itself).
QString cacheFileOf(const QString& address)
{
    // A query stays part of the segment: "x/a.zip?v=2" yields "a.zip?v=2", whose '?' makes
    // JNSafeCacheName answer with a hash.
    const QString segment = lastSegment(address, QLatin1Char('/'));
    return segment.isEmpty() ? segment : JNSafeCacheName(segment);
}

// Hashes the UTF-8 form of `text`; plain ASCII (an id, an address) goes through a buffer on the
// stack instead of a converted copy.
void addUtf8(QCryptographicHash& hash, const QString& text)
{
    char ascii[256];
    const int n = text.size();
    if (n <= int(sizeof ascii)) {
        const QChar* c = text.constData();
        int i = 0;
        // Stops at the first character that is not ASCII; the text then takes the converted path
        // below. ASCII characters are their own UTF-8 bytes, so both paths feed the hash the same
        // bytes and a cached name does not depend on which one ran.
        for (; i < n && c[i].unicode() < 0x80; ++i)
            ascii[i] = char(c[i].unicode());
        if (i == n) {
            hash.addData(ascii, n);
            return;
        }
    }
    hash.addData(text.toUtf8());
}

// The cache path of a material's cover in `dir`: two materials may both call theirs "cover.png",
// so the name is the material's and a hash of its id and the address; a new address is a new file.
// A page parses dozens of records, so the path is written into one string with no temporaries.
QString coverCachePathOf(const QString& dir, const QString& id, const QString& address)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    addUtf8(md5, id);
    // The separator keeps the two parts apart: without it, id "ab" with address "c" would hash
    // like id "a" with address "bc".
    md5.addData("\n", 1);
    addUtf8(md5, address);
    const QByteArray digest = md5.result();
    // The picture's kind stays readable in the name ("gif" and "webp" covers are animated). Lower
    // case never shortens a text, so a last segment of more than five characters after its dot
    // is never a suffix.
    const int slash = address.lastIndexOf(QLatin1Char('/'));
    // A dot counts only after the last slash, so one in the host or in a folder name is not taken
    // for a suffix. With neither character present both positions are -1 and the suffix stays
    // empty.
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    QString suffix;
    if (dot > slash && address.size() - dot - 1 <= 5) {
        suffix = address.mid(dot + 1).toLower();
        // The length is tested again because lower-casing can lengthen a text; characters that are
        // not plain ASCII letters or digits drop the suffix altogether, so a query such as "png?1"
        // does not reach the file name.
        if (suffix.size() > 5 || !std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
                return c.unicode() < 128 && c.isLetterOrNumber();
            }))
            suffix.clear();
    }
    const QString name = JNSafeCacheName(id);
    QString path;
    // The 2 stands for the dash and the dot. Id "42" with an address ending in "/a.PNG" gives dir
    // + "42-" + 32 hex digits + ".png".
    path.reserve(dir.size() + name.size() + 2 + 2 * digest.size() + suffix.size());
    path.append(dir).append(name).append(QLatin1Char('-'));
    static const char kHex[] = "0123456789abcdef";
    char hex[64];
    const int hexSize = std::min(2 * digest.size(), int(sizeof hex));
    for (int i = 0; i < hexSize / 2; ++i) {
        hex[2 * i] = kHex[(uchar(digest[i]) >> 4) & 0xf];
        hex[2 * i + 1] = kHex[uchar(digest[i]) & 0xf];
    }
    path.append(QLatin1String(hex, hexSize));
    if (!suffix.isEmpty())
        path.append(QLatin1Char('.')).append(suffix);
    return path;
}

// The suffix taken from an address: "." + its last segment by ".", only when that is a plain
// word (an address is no place to name a path).
QString suffixOf(const QString& address)
{
    // With no dot in the address the segment is the whole address, and its slashes lead to ".bin".
    // "x/a.mp3" gives ".mp3", "x/a.mp3?v=1" gives ".bin", and an address ending in a dot gives no
    // suffix.
    const QString segment = lastSegment(address, QLatin1Char('.'));
    for (const QChar c : segment) {
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return QStringLiteral(".bin");
    }
    return segment.isEmpty() ? QString() : QLatin1Char('.') + segment;
}

// Touches the field only when the key holds a string, and tells whether it did. Callers rely on
// this to read several keys into one field: the last one present wins, even with an empty string.
bool readString(const QJsonObject& o, const char* key, QString& field)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    field = v.toString();
    return true;
}

// For numbers that must be whole: toInt answers its default for a fraction or a value outside the
// int range, so 2.5 stores 0, where readTruncated would store 2. A missing or non-numeric key
// leaves the field as it was.
void readWhole(const QJsonObject& o, const char* key, int32_t& field)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        field = v.toInt(0);
}

void readTruncated(const QJsonObject& o, const char* key, int32_t& field)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        field = truncatedInt(v);
}

// Only a JSON true or false counts; a number 1 or the text "true" leaves the field unchanged.
void readBool(const QJsonObject& o, const char* key, bool& field)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool())
        field = v.toBool(false);
}

// Reads the long key before the short one, so "name" and "code" override "categoryName" and
// "categoryCode" when a record has both. With idAsText the id is always assigned, and is empty
// when the key is missing or not a string.
SJNEffectCategoryInfo categoryOf(const QJsonObject& o, bool idAsText)
{
    SJNEffectCategoryInfo c;
    if (idAsText)
        c.categoryId = o.value(QLatin1String("categoryId")).toString();
    else
        readString(o, "categoryId", c.categoryId);
    readString(o, "categoryName", c.categoryName);
    readString(o, "name", c.categoryName);
    readString(o, "categoryCode", c.categoryCode);
    readString(o, "code", c.categoryCode);
    return c;
}

} // namespace

// A "code" key selects the first envelope form, whatever its type. Because the status starts at -1
// and changes only on a value of the right type, a reply with "code": "1" as text is a failure.
// The payload can be filled even when the answer is false, so callers test the result first.
bool CJNHTTPParameterOutputBase::parseEnvelope(const QString& reply, QJsonValue& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // A document that is an array gives an empty object here; it then has neither "code" nor
    // "success" and leaves the status untouched.
    const QJsonObject object = document.object();
    if (object.contains(QLatin1String("code"))) {
        const QJsonValue codeValue = object.value(QLatin1String("code"));
        if (codeValue.isDouble())
            code = codeValue.toInt(0);
        readString(object, "enMsg", message);
        const QJsonValue data = object.value(QLatin1String("data"));
        // A missing or null "data" leaves the caller's payload as it was passed in; the parsers
        // pass a null value, so their isObject test then refuses the reply.
        if (!data.isUndefined() && !data.isNull())
            payload = data;
    } else {
        payload = object;
        const QJsonValue success = object.value(QLatin1String("success"));
        if (success.isBool())
            code = success.toBool() ? 1 : 0;
        readString(object, "responseMsg", message);
    }
    return code == 1;
}

// The folder is used as a plain prefix when cover paths are built, so without its trailing slash
// the material's name would run into the folder's. The result of mkpath is not reported.
void CJNHTTPGetEffectInfoOutput::setImageCacheDir(const QString& dir)
{
    imageCacheDir = dir;
    QDir().mkpath(dir);
}

void CJNHTTPGetEffectInfoOutput::setEffectCacheDir(const QString& dir)
{
    effectCacheDir = dir;
    QDir().mkpath(dir);
}

namespace {

// The fields a material record fills and, for each key naming one, its rank: a record may carry
// several keys for one field (an old and a new name), and the highest-ranked one present wins.
enum EItemField { kItemId, kItemRcode, kItemMusicId, kItemName, kItemArtist, kItemCover, kItemPackage,
                  // kItemFieldCount is no field: it sizes the rank table in readEffectItem.
                  kItemDuration, kItemStickerConfig, kItemFieldCount };
struct SItemKey {
    EItemField field;
    int rank;
};

// Built on the first call and shared by later ones; callers only look keys up in it.
const QHash<QString, SItemKey>& itemKeys()
{
    static const QHash<QString, SItemKey> keys = [] {
        QHash<QString, SItemKey> k;
        // A name's place in the list is its rank, so later names win: "musicName" (6) beats
        // "stickerName" (0), and "caption" beats "uuid" as the id. Reordering a list changes which
        // value a record gets.
        auto add = [&k](EItemField field, std::initializer_list<const char*> names) {
            int rank = 0;
            for (const char* name : names)
                k.insert(QString::fromLatin1(name), SItemKey{field, rank++});
        };
        add(kItemId, {"uuid", "caption"});
        add(kItemRcode, {"rcode"});
        add(kItemMusicId, {"musicId"});
        add(kItemName, {"stickerName", "filterName", "effectName", "sceneName", "animationName", "soundName",
                        "musicName"});
        add(kItemArtist, {"artistName"});
        add(kItemCover, {"thumbnailUrl", "imageUrl", "thumbUrl", "showUrl", "animationUrl", "musicCover"});
        // Ranks 2 and up name packages of their own kind: their suffix is the address's.
        add(kItemPackage, {"packageUrl", "downloadUrl", "fontPackageUrl", "pqxAppUrl", "soundUrl"});
        add(kItemDuration, {"duration", "musicDuration"});
        add(kItemStickerConfig, {"stickerConfig"});
        return k;
    }();
    return keys;
}

} // namespace

// Answers a separate record, for the nested lists of parseEffectResponse, where a record is
// examined before it is kept.
SJNEffectInfo CJNHTTPGetEffectInfoOutput::parseEffectItem(const QJsonObject& item, const SJNEffectRequest& request) const
{
    SJNEffectInfo info;
    readEffectItem(item, request, info);
    return info;
}

void CJNHTTPGetEffectInfoOutput::appendEffectItem(const QJsonObject& item, const SJNEffectRequest& request)
{
    effectList.append(SJNEffectInfo());
    readEffectItem(item, request, effectList.last());
}

// Fills the record in two stages: the loop collects the best value for each field, then the steps
// that need several fields run. The id fallback, the suffix choice and the paths must stay after
// the loop, since the keys come in the object's order and not in the order these steps need.
void CJNHTTPGetEffectInfoOutput::readEffectItem(const QJsonObject& item, const SJNEffectRequest& request,
                                                SJNEffectInfo& info) const
{
    // These three are taken from the request, not from the record.
    info.type = request.type;
    info.category = request.category;
    info.kind = request.kind;
    QString suffix = packageSuffix;
    // One pass over the record's keys: a page holds dozens of records of a dozen keys each, and a
    // lookup per known key would scan each record some twenty-five times.
    int rankOf[kItemFieldCount];
    // -1 marks a field with no key seen yet, so even rank 0 is accepted the first time.
    std::fill(std::begin(rankOf), std::end(rankOf), -1);
    bool hasRcode = false;
    QJsonObject stickerConfig;
    const QHash<QString, SItemKey>& keys = itemKeys();
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        const auto known = keys.constFind(it.key());
        if (known == keys.constEnd())
            continue;
        const SItemKey key = known.value();
        const QJsonValue value = it.value();
        // The type is checked before the rank is raised, so a null "musicName" does not hide a
        // usable "stickerName". An empty string does count as present.
        const bool wanted = key.field == kItemDuration        ? value.isDouble()
                            : key.field == kItemStickerConfig ? value.isObject()
                                                              : value.isString();
        if (!wanted || key.rank < rankOf[key.field])
            continue;
        rankOf[key.field] = key.rank;
        switch (key.field) {
        case kItemId: info.id = value.toString(); break;
        case kItemRcode:
            info.rcode = value.toString();
            hasRcode = true;
            break;
        case kItemMusicId: info.musicId = value.toString(); break;
        case kItemName: info.displayName = info.displayNameZhCn = value.toString(); break;
        case kItemArtist: info.artistName = value.toString(); break;
        case kItemCover: info.coverUrl = value.toString(); break;
        case kItemPackage: info.packageUrl = value.toString(); break;
        case kItemDuration: info.duration = truncatedU64(value); break;
        case kItemStickerConfig: stickerConfig = value.toObject(); break;
        case kItemFieldCount: break;
        }
    }
    // Applies when neither "uuid" nor "caption" gave a non-empty id. It comes before the paths,
    // which are named after the id.
    if (hasRcode && info.id.isEmpty())
        info.id = info.rcode;
    // "packageUrl" and "downloadUrl" have ranks 0 and 1 and keep packageSuffix; a "soundUrl"
    // ending in "/a.mp3" has rank 4 and switches to ".mp3".
    if (rankOf[kItemPackage] >= 2)
        suffix = suffixOf(info.packageUrl);
    // The caption style is read for this one kind of request. Once "stickerConfig" is an object,
    // every field below is assigned, with "" or 0 for a key that is missing or of the wrong type.
    if (request.type == 3 && request.category == 2 && request.kind == 1) {
        if (rankOf[kItemStickerConfig] >= 0) {
            const QJsonObject& c = stickerConfig;
            auto text = [&c](const char* key) {
                const QJsonValue v = c.value(QLatin1String(key));
                return v.isString() ? v.toString() : QString();
            };
            auto number = [&c](const char* key) {
                const QJsonValue v = c.value(QLatin1String(key));
                return v.isDouble() ? truncatedInt(v) : 0;
            };
            SJNCaptionStyleInfo& s = info.captionStyle;
            s.color = text("color");
            s.opacity = number("opacity");
            s.strokeSwitch = number("strokeSwitch");
            s.strokeColor = text("strokeColor");
            s.strokeThickness = number("strokeThickness");
            s.shadowSwitch = number("shadowSwitch");
            s.shadowColor = text("shadowColor");
            s.shadowOpacity = number("shadowOpacity");
            s.shadowFeather = number("shadowFeather");
            s.bgSwitch = number("bgSwitch");
            s.bgColor = text("bgColor");
            s.bgOpacity = number("bgOpacity");
        }
    }
    if (!info.coverUrl.isEmpty())
        info.coverPath = coverCachePathOf(imageCacheDir, info.id, info.coverUrl);
    // Unlike the cover path, this one does not contain the address, so a changed address still
    // maps to the same file. The source record kept beside a download is what tells the two apart.
    if (!info.packageUrl.isEmpty())
        info.bagPath = effectCacheDir + JNSafeCacheName(info.id) + suffix;
}

// Reads the "elements" form of a record, one lookup per key. The id has to be read before the
// addresses because the cache paths contain it, and "stickerId" takes precedence over "id".
SJNEffectInfo CJNHTTPGetEffectInfoOutput::parseElementItem(const QJsonObject& item) const
{
    SJNEffectInfo info;
    readString(item, "id", info.id);
    readString(item, "stickerId", info.id);
    readTruncated(item, "version", info.version);
    readString(item, "minAppVersion", info.minAppVersion);
    readString(item, "displayNameZhCn", info.displayNameZhCn);
    readString(item, "displayName", info.displayName);
    readString(item, "customDisplayName", info.customDisplayName);
    readString(item, "description", info.description);
    if (readString(item, "coverUrl", info.coverUrl))
        info.coverPath = coverCachePathOf(imageCacheDir, info.id, info.coverUrl);
    if (readString(item, "packageUrl", info.packageUrl)) {
        // Each package gets a folder of its own here, such as "42/a.zip" under the effect cache.
        // The three texts go into one arg call, so a "%1" inside a value is not expanded again.
        info.bagPath = QStringLiteral("%1%2/%3").arg(effectCacheDir, JNSafeCacheName(info.id),
                                                     cacheFileOf(info.packageUrl));
    }
    // "imageUrl" comes last and so wins over "thumbnailUrl" and "coverUrl". Either key also
    // replaces the package path with the flat form: for id "42", "42/a.zip" becomes "42" followed
    // by packageSuffix.
    for (const char* key : {"thumbnailUrl", "imageUrl"}) {
        if (readString(item, key, info.coverUrl)) {
            info.coverPath = coverCachePathOf(imageCacheDir, info.id, info.coverUrl);
            info.bagPath = effectCacheDir + JNSafeCacheName(info.id) + packageSuffix;
        }
    }
    readString(item, "previewVideoUrl", info.previewVideoUrl);
    // A size that is fractional or beyond the int range is stored as 0.
    const QJsonValue size = item.value(QLatin1String("packageSize"));
    if (size.isDouble())
        info.packageSize = size.toInt(0);
    readWhole(item, "type", info.type);
    readWhole(item, "category", info.category);
    readWhole(item, "kind", info.kind);
    readWhole(item, "ratioFlag", info.ratioFlag);
    readWhole(item, "supportedAspectRatio", info.supportedAspectRatio);
    readBool(item, "privateState", info.privateState);
    readBool(item, "authed", info.authed);
    readTruncated(item, "sizeLeve", info.sizeLevel);
    readTruncated(item, "rate", info.rate);
    readTruncated(item, "costQuota", info.costQuota);
    const QJsonValue duration = item.value(QLatin1String("duration"));
    if (duration.isDouble())
        info.duration = truncatedU64(duration);
    readTruncated(item, "defaultAspectRatio", info.defaultAspectRatio);
    readTruncated(item, "shotsNumber", info.shotsNumber);
    return info;
}

// Adds to the list without clearing it, so a second reply on the same parser would be joined to
// the first. An object payload with no "elements" array is still a success, with nothing added.
bool CJNHTTPGetEffectInfoOutput::parseResponse(const QString& reply)
{
    QJsonValue payload;
    if (!parseEnvelope(reply, payload) || !payload.isObject())
        return false;
    const QJsonObject object = payload.toObject();
    const QJsonValue totalValue = object.value(QLatin1String("total"));
    if (totalValue.isDouble()) {
        total = totalValue.toInt(0);
        qDebug() << "total number:" << total;
    }
    const QJsonValue elements = object.value(QLatin1String("elements"));
    if (elements.isArray()) {
        // An element that is not an object reads as an empty one and still adds a default record,
        // so the list keeps one entry per element.
        for (const QJsonValue element : elements.toArray())
            effectList.append(parseElementItem(element.toObject()));
    }
    return true;
}

// Handles two shapes of "result". An array may hold records, categories with nested records, or
// animation groups, told apart element by element; an object names its list under a key that
// depends on the request. Any other "result" gives success with empty lists and a total of 0.
bool CJNHTTPGetEffectInfoOutput::parseEffectResponse(const QString& reply, const SJNEffectRequest& r)
{
    QJsonValue payload;
    if (!parseEnvelope(reply, payload) || !payload.isObject())
        return false;
    const QJsonObject object = payload.toObject();
    total = 0;
    const QJsonValue result = object.value(QLatin1String("result"));
    if (result.isArray()) {
        const QJsonArray array = result.toArray();
        const int n = array.size();
        for (const QJsonValue value : array) {
            const QJsonObject element = value.toObject();
            if (element.value(QLatin1String("effectId")).isString() ||
                element.value(QLatin1String("soundId")).isString()) {
                // Set to the array's size rather than counted up, so repeating it for each record
                // does no harm.
                total = n;
                appendEffectItem(element, r);
            } else if (element.value(QLatin1String("categoryId")).isString()) {
                SJNEffectCategoryInfo category = categoryOf(element, false);
                // Names the nested list for this request's type; it stays null for other types,
                // and the category is then kept without records.
                const char* listKey = nullptr;
                if (r.type == 4)
                    listKey = "stickerList";
                else if (r.type == 2 && r.category == 1)
                    listKey = "filterList";
                else if (r.type == 5)
                    listKey = "sceneList";
                QJsonArray sub;
                if (listKey && element.value(QLatin1String(listKey)).isArray())
                    sub = element.value(QLatin1String(listKey)).toArray();
                for (const QJsonValue item : sub) {
                    SJNEffectInfo info = parseEffectItem(item.toObject(), r);
                    // Only addresses ending exactly in ".zip" pass; "a.ZIP" and "a.zip?v=1" are
                    // left out.
                    if (lastSegment(info.packageUrl, QLatin1Char('.')) == QLatin1String("zip"))
                        category.effectList.append(info);
                }
                // Counts the nested records before the filter: with 5 records of which 3 are zip
                // packages, the total grows by 5 and the category holds 3.
                total += sub.size();
                // A category that came without records is kept, but one whose records were all
                // filtered out is dropped.
                if (sub.isEmpty() || !category.effectList.isEmpty())
                    categoryList.append(category);
            } else if (element.value(QLatin1String("animation")).isArray()) {
                const QJsonValue groupType = element.value(QLatin1String("categoryType"));
                // Of the animation groups only the one whose "categoryType" equals the requested
                // kind is taken; the others add neither records nor to the total.
                if (groupType.isDouble() && isClipAnimationRequest(r) && groupType.toInt(0) == r.kind) {
                    const QJsonArray group = element.value(QLatin1String("animation")).toArray();
                    for (const QJsonValue item : group)
                        appendEffectItem(item.toObject(), r);
                    total += group.size();
                }
            } else {
                total = n;
                appendEffectItem(element, r);
            }
        }
    } else if (result.isObject()) {
        const QJsonObject R = result.toObject();
        QJsonArray chosen;
        // For these requests kinds 3, 4 and 5 pick the "in", "out" and "cycle" lists.
        const bool captionAnimation = r.type == 3 && r.category == 2;
        if (captionAnimation && r.kind == 3 && R.value(QLatin1String("in")).isArray())
            chosen = R.value(QLatin1String("in")).toArray();
        else if (captionAnimation && r.kind == 4 && R.value(QLatin1String("out")).isArray())
            chosen = R.value(QLatin1String("out")).toArray();
        else if (captionAnimation && r.kind == 5 && R.value(QLatin1String("cycle")).isArray())
            chosen = R.value(QLatin1String("cycle")).toArray();
        // The order of these tests is a precedence: "records" replaces an animation list chosen
        // above, and "resultList" replaces both for type 200.
        if (R.value(QLatin1String("records")).isArray())
            chosen = R.value(QLatin1String("records")).toArray();
        if (r.type == 200 && R.value(QLatin1String("resultList")).isArray())
            chosen = R.value(QLatin1String("resultList")).toArray();
        if (R.value(QLatin1String("total")).isDouble())
            total = R.value(QLatin1String("total")).toInt(0);
        // This address goes into the single record behind getEffectInfo, not into the list.
        if (r.type == 200 && r.category == 2 && R.value(QLatin1String("musicUrl")).isString())
            effectInfo.packageUrl = R.value(QLatin1String("musicUrl")).toString();
        effectList.reserve(effectList.size() + chosen.size());
        for (const QJsonValue value : chosen) {
            const QJsonObject element = value.toObject();
            // A text "rcode" marks a material; an element without one is read as a category, so
            // one reply can fill both lists.
            if (element.value(QLatin1String("rcode")).isString())
                appendEffectItem(element, r);
            else
                categoryList.append(categoryOf(element, true));
        }
        // When the reply gives no total, or gives 0, the number of elements in this reply stands
        // in for it.
        if (total == 0)
            total = chosen.size();
    }
    return true;
}

bool CJNHTTPLoginOutput::parseResponse(const QString& reply)
{
    QJsonValue payload;
    if (!parseEnvelope(reply, payload) || !payload.isObject())
        return false;
    const QJsonValue value = payload.toObject().value(QLatin1String("token"));
    if (value.isString())
        token = value.toString();
    // The envelope has already succeeded at this point, so getCode still answers 1; only the
    // return value and the message tell that the login failed.
    if (token.isEmpty()) {
        message = QStringLiteral("the reply carries no token");
        return false;
    }
    return true;
}

} // namespace HTTP
