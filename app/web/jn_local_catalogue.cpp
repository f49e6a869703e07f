#include "app/web/jn_local_catalogue.h"

#include "app/model/jn_material_path.h"
#include "app/model/jn_plugin_effects.h"
#include "app/web/jn_plugin_covers.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

// The embedded manifest and covers live in a static library: their registration must be asked for.
int qInitResources_vantrel_catalogue();

namespace {

const char kManifest[] = ":/catalogue/catalogue.json";
const char kCategoryPrefix[] = "catalogue:";

struct SKindQuery
{
    const char* kind;
    int type;
    int category;
    int kind_;
    // Its page asks one list without categories (the others ask a list per category).
    bool oneList;
};
// Which page lists each kind: the material query its page asks.
const SKindQuery kKinds[] = {
    {"transition", 5, -1, -1, false}, {"filter", 2, 1, -1, false},   {"effect", 2, 2, -1, false},
    {"caption-style", 3, 2, 1, true}, {"sticker", 4, -1, -1, false},
    // The caption page's list and the caption panel's word art, bubble and animation lists.
    {"word-art", 3, 2, 1, true},      {"bubble", 3, 2, 2, true},     {"caption-in-animation", 3, 2, 3, true},
    {"caption-out-animation", 3, 2, 4, true}, {"caption-loop-animation", 3, 2, 5, true},
    // The caption page's Templates tab: a list of the catalogue's own (the service has none).
    {"compound-caption", 3, 2, 6, false},
    // The clip panel's in, out and loop animation lists.
    {"clip-in-animation", 2, 3, 1, true},     {"clip-out-animation", 2, 3, 2, true},
    {"clip-loop-animation", 2, 3, 3, true},
    // The sticker panel's in, out and loop animation lists.
    {"sticker-in-animation", 4, 20000, 1, true}, {"sticker-out-animation", 4, 20000, 2, true},
    {"sticker-loop-animation", 4, 20000, 3, true},
    // The audio page's music library and sound library.
    {"music", 200, 2, -1, false},     {"sound", 200, 1, -1, false},
};

// The package type each kind's package is installed as (the pages install them so).
struct SKindAssetType
{
    const char* kind;
    int32_t assetType;
};
const SKindAssetType kAssetTypes[] = {
    {"transition", 1},          {"filter", 0},           {"effect", 0},
    {"caption-style", 2},       {"sticker", 3},          {"compound-caption", 7},
    {"word-art", 9},            {"bubble", 8},           {"caption-loop-animation", 10},
    {"caption-in-animation", 11}, {"caption-out-animation", 12},
    {"clip-in-animation", 0},   {"clip-out-animation", 0}, {"clip-loop-animation", 0},
    {"sticker-loop-animation", 16}, {"sticker-in-animation", 17}, {"sticker-out-animation", 18},
};

bool ReadStyle(const QJsonObject& object, SJNCaptionStyleInfo* style)
{
    auto text = [&](const char* key) { return object.value(QLatin1String(key)).toString(); };
    auto number = [&](const char* key) { return object.value(QLatin1String(key)).toInt(); };
    style->color = text("color");
    style->opacity = number("opacity");
    style->strokeSwitch = number("strokeSwitch");
    style->strokeColor = text("strokeColor");
    style->strokeThickness = number("strokeThickness");
    style->shadowSwitch = number("shadowSwitch");
    style->shadowColor = text("shadowColor");
    style->shadowOpacity = number("shadowOpacity");
    style->shadowFeather = number("shadowFeather");
    style->bgSwitch = number("bgSwitch");
    style->bgColor = text("bgColor");
    style->bgOpacity = number("bgOpacity");
    return !style->color.isEmpty();
}

QList<SJNCatalogueEntry> LoadEmbedded()
{
    qInitResources_vantrel_catalogue();
    QFile file(QString::fromLatin1(kManifest));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "built-in catalogue: manifest not found";
        return {};
    }
    QList<SJNCatalogueEntry> entries;
    QString error;
    if (!CJNLocalCatalogue::parse(file.readAll(), &entries, &error)) {
        qWarning().noquote() << "built-in catalogue refused:" << error;
        return {};
    }
    return entries;
}

} // namespace

const CJNLocalCatalogue& CJNLocalCatalogue::instance()
{
    static const CJNLocalCatalogue catalogue(LoadEmbedded(), &JNLoadedPluginEffects);
    return catalogue;
}

bool CJNLocalCatalogue::isEnabled()
{
    return qgetenv("VANTREL_BUILTIN_CATALOGUE") != "off";
}

bool CJNLocalCatalogue::queryOfKind(const QString& kind, int* type, int* category, int* kindOfQuery)
{
    for (const SKindQuery& k : kKinds) {
        if (kind == QLatin1String(k.kind)) {
            *type = k.type;
            *category = k.category;
            *kindOfQuery = k.kind_;
            return true;
        }
    }
    return false;
}

int32_t CJNLocalCatalogue::assetTypeOf(const QString& kind)
{
    for (const SKindAssetType& k : kAssetTypes)
        if (kind == QLatin1String(k.kind))
            return k.assetType;
    return -1;
}

QString CJNLocalCatalogue::materialPathOf(const SJNCatalogueEntry& entry)
{
    if (entry.source.startsWith(QLatin1String("package:")))
        return QStringLiteral(":/catalogue/packages/") + entry.source.mid(8);
    if (!entry.params.isEmpty() && entry.source.startsWith(QLatin1String("builtin:")))
        return JNBuiltinMaterialPath(JNBuiltinMaterialName(entry.source), entry.params);
    return entry.source;
}

QString CJNLocalCatalogue::coverPathOf(const QString& id)
{
    return QStringLiteral(":/catalogue/covers/%1.jpg").arg(id);
}

bool CJNLocalCatalogue::isAudioKind(const QString& kind)
{
    return kind == QLatin1String("music") || kind == QLatin1String("sound");
}

QString CJNLocalCatalogue::audioCoverPathOf(const SJNCatalogueEntry& entry)
{
    const QString file = entry.source.mid(8);
    return QStringLiteral(":/catalogue/packages/") + file.left(file.lastIndexOf(QLatin1Char('.'))) +
           QStringLiteral(".png");
}

QString CJNLocalCatalogue::categoryIdOf(const QString& kind, const QString& category)
{
    return QLatin1String(kCategoryPrefix) + kind + QLatin1Char('/') + category;
}

bool CJNLocalCatalogue::isCatalogueCategoryId(const QString& categoryId)
{
    return categoryId.startsWith(QLatin1String(kCategoryPrefix));
}

bool CJNLocalCatalogue::parse(const QByteArray& json, QList<SJNCatalogueEntry>* entries, QString* error)
{
    entries->clear();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the manifest is not a JSON object: ") + parseError.errorString();
        return false;
    }
    const QJsonValue materials = document.object().value(QLatin1String("materials"));
    if (!materials.isArray()) {
        *error = QStringLiteral("the manifest has no \"materials\" list");
        return false;
    }
    static const QRegularExpression idPattern(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    QSet<QString> ids;
    QList<SJNCatalogueEntry> read;
    int index = 0;
    for (const QJsonValue& value : materials.toArray()) {
        const QJsonObject object = value.toObject();
        SJNCatalogueEntry entry;
        entry.kind = object.value(QLatin1String("kind")).toString();
        entry.id = object.value(QLatin1String("id")).toString();
        entry.name = object.value(QLatin1String("name")).toString();
        entry.category = object.value(QLatin1String("category")).toString();
        entry.source = object.value(QLatin1String("source")).toString();
        const QString where = QStringLiteral("entry %1 (%2): ").arg(index++).arg(entry.id);
        int t = 0, c = 0, k = 0;
        if (!value.isObject() || !queryOfKind(entry.kind, &t, &c, &k)) {
            *error = where + QStringLiteral("unknown kind");
            return false;
        }
        if (!idPattern.match(entry.id).hasMatch() || ids.contains(entry.id)) {
            *error = where + QStringLiteral("missing, malformed or repeated id");
            return false;
        }
        if (entry.name.trimmed().isEmpty() || entry.category.trimmed().isEmpty()) {
            *error = where + QStringLiteral("no name or category");
            return false;
        }
        const bool builtin = entry.source.startsWith(QLatin1String("builtin:")) && entry.source.size() > 8;
        const bool package = entry.source.startsWith(QLatin1String("package:")) && entry.source.size() > 8 &&
                             !entry.source.contains(QLatin1Char('/')) &&
                             !entry.source.contains(QLatin1String(".."));
        const bool style = entry.source == QLatin1String("style");
        if (!builtin && !package && !style) {
            *error = where + QStringLiteral("unknown source");
            return false;
        }
        // A caption style is a package or a plain look given in the entry; only a caption style is
        // given so.
        if (style && entry.kind != QLatin1String("caption-style")) {
            *error = where + QStringLiteral("only a caption style has a style source");
            return false;
        }
        if (package && assetTypeOf(entry.kind) < 0 && !isAudioKind(entry.kind)) {
            *error = where + QStringLiteral("this kind has no packages");
            return false;
        }
        const QJsonValue params = object.value(QLatin1String("params"));
        if (!params.isUndefined()) {
            // Settings belong to a built-in effect alone: a package carries its own.
            if (!builtin || !params.isObject() || params.toObject().isEmpty() ||
                entry.source.contains(QLatin1Char('?')) ||
                (entry.kind != QLatin1String("effect") && entry.kind != QLatin1String("filter"))) {
                *error = where + QStringLiteral("settings are given only to a built-in effect, as an object");
                return false;
            }
            const QJsonObject settings = params.toObject();
            for (auto it = settings.begin(); it != settings.end(); ++it) {
                QString text;
                if (it.value().isDouble())
                    text = QString::number(it.value().toDouble(), 'g', 10);
                else if (it.value().isBool())
                    text = it.value().toBool() ? QStringLiteral("true") : QStringLiteral("false");
                else if (it.value().isString())
                    text = it.value().toString();
                if (it.key().trimmed().isEmpty() || text.isEmpty()) {
                    *error = where + QStringLiteral("a setting has no name or no number, switch or text");
                    return false;
                }
                entry.params.append({it.key(), text});
            }
        }
        // A sound's package is its audio file, named "<package id>.<audio ending>"; its length is
        // listed (in seconds, as the service lists its music) so the tile says it before any reading.
        if (isAudioKind(entry.kind)) {
            static const QRegularExpression audioFile(QStringLiteral("^package:[A-Za-z0-9][A-Za-z0-9-]*\\.(m4a|mp3)$"));
            entry.duration = object.value(QLatin1String("duration")).toDouble(0);
            if (!audioFile.match(entry.source).hasMatch() || !(entry.duration > 0) || entry.duration > 3600) {
                *error = where + QStringLiteral("a sound needs an audio package (.m4a or .mp3) and a length in seconds");
                return false;
            }
        }
        if (style && !ReadStyle(object.value(QLatin1String("style")).toObject(), &entry.style)) {
            *error = where + QStringLiteral("the style has no colour");
            return false;
        }
        ids.insert(entry.id);
        read.append(entry);
    }
    *entries = read;
    return true;
}

bool CJNLocalCatalogue::isCatalogueRecordId(const QString& id)
{
    return id.startsWith(QLatin1String("catalogue."));
}

QString CJNLocalCatalogue::pluginCategoryName()
{
    return QStringLiteral("Plug-ins");
}

CJNLocalCatalogue::CJNLocalCatalogue(const QList<SJNCatalogueEntry>& entries, PluginSource plugins)
    : m_entries(entries), m_plugins(std::move(plugins))
{
}

QList<SJNCatalogueEntry> CJNLocalCatalogue::currentEntries() const
{
    QList<SJNCatalogueEntry> all = m_entries;
    if (!m_plugins)
        return all;
    for (const SJNPluginEffect& plugin : m_plugins()) {
        SJNCatalogueEntry entry;
        entry.kind = QStringLiteral("effect");
        // Plug-in identifiers are their authors' (dots and capitals): the id only has to be unique.
        entry.id = QStringLiteral("plugin.") + plugin.identifier;
        entry.name = plugin.name;
        entry.category = pluginCategoryName();
        entry.source = QStringLiteral("builtin:plugin:") + plugin.identifier;
        entry.coverFile = CJNPluginCovers::coverFileOf(plugin);
        all.append(entry);
    }
    return all;
}

QList<SJNEffectCategoryInfo> CJNLocalCatalogue::categories(const SJNEffectRequest& request) const
{
    QList<SJNEffectCategoryInfo> result;
    QSet<QString> seen;
    // Held const: a loop over the returned list itself would copy every entry to walk it.
    const QList<SJNCatalogueEntry> entries = currentEntries();
    for (const SJNCatalogueEntry& entry : entries) {
        int t = 0, c = 0, k = 0;
        queryOfKind(entry.kind, &t, &c, &k);
        if (t != request.type || c != request.category || k != request.kind)
            continue;
        const QString id = categoryIdOf(entry.kind, entry.category);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        SJNEffectCategoryInfo category;
        category.categoryId = id;
        category.categoryName = entry.category;
        category.categoryCode = id;
        result.append(category);
    }
    return result;
}

bool CJNLocalCatalogue::answersList(const SJNEffectRequest& request) const
{
    if (isCatalogueCategoryId(request.categoryId))
        return true;
    if (!request.categoryId.isEmpty())
        return false;
    for (const SKindQuery& kind : kKinds) {
        if (!kind.oneList || kind.type != request.type || kind.category != request.category ||
            kind.kind_ != request.kind)
            continue;
        const QList<SJNCatalogueEntry> entries = currentEntries();
        for (const SJNCatalogueEntry& entry : entries)
            if (entry.kind == QLatin1String(kind.kind))
                return true;
    }
    return false;
}

QList<SJNEffectInfo> CJNLocalCatalogue::page(const SJNEffectRequest& request, int* total) const
{
    QList<SJNEffectInfo> all;
    // The asked category id taken apart once ("catalogue:<kind>/<category>", the kind has no
    // slash) rather than an id made for every entry.
    QStringRef askedKind;
    QStringRef askedCategory;
    const bool byCategory = !request.categoryId.isEmpty();
    if (byCategory && isCatalogueCategoryId(request.categoryId)) {
        const int start = int(qstrlen(kCategoryPrefix));
        const int slash = request.categoryId.indexOf(QLatin1Char('/'), start);
        if (slash >= 0) {
            askedKind = request.categoryId.midRef(start, slash - start);
            askedCategory = request.categoryId.midRef(slash + 1);
        }
    }
    // Held const: a loop over the returned list itself would copy every entry to walk it.
    const QList<SJNCatalogueEntry> entries = currentEntries();
    for (const SJNCatalogueEntry& entry : entries) {
        if (byCategory && (askedKind.isNull() || entry.kind != askedKind || entry.category != askedCategory))
            continue;
        int t = 0, c = 0, k = 0;
        queryOfKind(entry.kind, &t, &c, &k);
        if (t != request.type || c != request.category || k != request.kind)
            continue;
        all.append(record(entry));
    }
    *total = all.size();
    const int size = request.pageSize > 0 ? request.pageSize : all.size();
    const int first = (std::max(request.pageIndex, 1) - 1) * size;
    return first >= all.size() ? QList<SJNEffectInfo>() : all.mid(first, size);
}

SJNEffectInfo CJNLocalCatalogue::record(const SJNCatalogueEntry& entry) const
{
    SJNEffectInfo info;
    // Service ids are upper-case hexadecimal and dots: a catalogue id never meets one.
    info.id = QStringLiteral("catalogue.") + entry.id;
    info.version = 1;
    info.displayName = entry.name;
    info.displayNameZhCn = entry.name;
    info.description = entry.category;
    int t = 0, c = 0, k = 0;
    queryOfKind(entry.kind, &t, &c, &k);
    info.type = t;
    info.category = c;
    info.kind = k;
    // A plug-in's effect has no cover in the program: it is drawn into the cache when first asked.
    if (entry.source.startsWith(QLatin1String("builtin:plugin:"))) {
        if (!entry.coverFile.isEmpty()) {
            CJNPluginCovers::instance()->forgetEarlierPlaceholder(entry.coverFile);
            info.coverPath = entry.coverFile;
            info.coverUrl = CJNPluginCovers::coverUrlOf(entry.source.mid(int(qstrlen("builtin:plugin:"))));
        }
    } else if (isAudioKind(entry.kind)) {
        info.coverPath = audioCoverPathOf(entry);
    } else {
        info.coverPath = coverPathOf(entry.id);
    }
    if (isAudioKind(entry.kind)) {
        // As the service's music: the package is the audio file, which the preview and the timeline
        // read as any file, so it is handed on as a copy on disk (the engine reads no resources).
        // A copy that cannot be made leaves the track without a file: its tile then offers nothing
        // to play or add rather than a path nothing can read.
        info.musicId = info.id;
        info.duration = uint64_t(std::ceil(entry.duration));
        info.bagPath = JNMaterialPackageFile(materialPathOf(entry));
        return info;
    }
    if (entry.source.startsWith(QLatin1String("builtin:")))
        info.bagPath = info.packageUrl = materialPathOf(entry);
    else if (entry.source.startsWith(QLatin1String("package:")))
        info.bagPath = info.packageUrl = materialPathOf(entry);
    else
        info.captionStyle = entry.style;
    info.authed = true;
    return info;
}
