#pragma once
// CJNLocalCatalogue: the materials the program ships, listed in one manifest (catalogue.json,
// embedded under ":/catalogue" with each material's cover). The material client asks it first:
// it answers the category and page queries of the Transition, Filter, Effect, Sticker, caption
// and audio pages (the caption page's styles and templates, and the caption panel's word art, bubble and
// animation lists), and the clip and sticker panels' animation lists,
// with the same records the service's replies give, so the browser lists, previews, drags and adds
// a built-in material through the code that handles service materials.
//
// A manifest entry names its kind (which page), an id, an English name, a category and a source:
//   "builtin:<engine effect name>"  an effect or transition the engine has built in; an effect's
//                                   entry may add "params", an object of parameter settings
//                                   (numbers, switches, "#RRGGBB" colours, menu ids, "x,y"
//                                   positions, texts), for an effect that shows nothing at its
//                                   defaults;
//   "style"                         a plain caption look given by the entry's "style" object (caption
//                                   styles only; the shipped ones are packages);
//   "package:<file>"                a package embedded under ":/catalogue/packages/". The music and
//                                   sounds of the audio page are packaged as their audio file
//                                   (".m4a"), with their cover beside it (the same name, ".png") and
//                                   their length in the entry's "duration" (seconds).
// Adding a material is one line in the manifest (and its package, for a packaged one); its cover is
// drawn by res/catalogue/make_covers.sh.
//
// The effects of the plug-ins the engine loaded join the Effect page's materials, after the
// manifest's, in a category of their own ("Plug-ins"); with no plug-in loaded there is no such
// category. Their source is "builtin:plugin:<identifier>"; their covers are drawn while the program
// runs (CJNPluginCovers): the record names the cache file and, as its cover address,
// "builtin:plugin-cover:<identifier>", which the material client draws rather than downloads.
//
// GUI thread only. The catalogue is read once; a manifest that does not parse or has a bad entry is
// refused whole, with one log line, and the catalogue is then empty.

#include "app/web/jn_effect_info.h"
#include "app/web/jn_effect_request.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>

struct SJNPluginEffect;

struct SJNCatalogueEntry
{
    QString kind;     // "transition", "filter", "effect", "caption-style", "sticker", "word-art", "bubble",
                      // "caption-in-animation", "caption-out-animation", "caption-loop-animation",
                      // "compound-caption", "clip-in-animation", "clip-out-animation",
                      // "clip-loop-animation", "sticker-in-animation", "sticker-out-animation",
                      // "sticker-loop-animation", "music", "sound"
    QString id;       // unique in the manifest: [a-z0-9-]
    QString name;     // English display name
    QString category; // category shown on the page ("Dissolves", "Blur"...)
    QString source;   // see the header comment
    QList<QPair<QString, QString>> params; // a built-in effect's settings, as text, by name
    SJNCaptionStyleInfo style;
    double duration = 0; // a sound's length in seconds
    QString coverFile; // a plug-in effect's: where its cover drawn at run time is kept
};

class CJNLocalCatalogue
{
public:
    // The process's catalogue, read from the embedded manifest on first use.
    static const CJNLocalCatalogue& instance();
    // Whether the material client asks the catalogue at all. Off only when the environment sets
    // VANTREL_BUILTIN_CATALOGUE=off, which tests of the service's own answers use.
    static bool isEnabled();

    // Parses a manifest; false (with the reason) when it or any entry is malformed.
    static bool parse(const QByteArray& json, QList<SJNCatalogueEntry>* entries, QString* error);
    // The query of the page that lists a kind; false for an unknown kind.
    static bool queryOfKind(const QString& kind, int* type, int* category, int* kindOfQuery);
    // The package type a kind's package is installed as; -1 for a kind without packages.
    static int32_t assetTypeOf(const QString& kind);
    // The path a page hands on for an entry: "builtin:<name>" (with its settings) or the embedded
    // package.
    static QString materialPathOf(const SJNCatalogueEntry& entry);
    // The embedded cover of an entry drawn by the covers tool (every kind but music and sounds).
    static QString coverPathOf(const QString& id);
    // Whether a kind is the audio page's music or sounds: an audio file with the cover it comes with.
    static bool isAudioKind(const QString& kind);
    // The cover embedded beside a music or sound entry's audio file.
    static QString audioCoverPathOf(const SJNCatalogueEntry& entry);
    // The id of the category list of a kind's category (it names no service category).
    static QString categoryIdOf(const QString& kind, const QString& category);
    static bool isCatalogueCategoryId(const QString& categoryId);
    // Whether a material record's id is one the catalogue gave.
    static bool isCatalogueRecordId(const QString& id);

    // Where the loaded plug-in effects are read, at each query (plug-ins load with the engine).
    using PluginSource = std::function<QList<SJNPluginEffect>()>;
    // The category the plug-in effects are listed under.
    static QString pluginCategoryName();

    explicit CJNLocalCatalogue(const QList<SJNCatalogueEntry>& entries = {}, PluginSource plugins = {});

    // The manifest's entries.
    const QList<SJNCatalogueEntry>& entries() const { return m_entries; }
    // The manifest's entries, then one "effect" entry per loaded plug-in effect.
    QList<SJNCatalogueEntry> currentEntries() const;
    // The categories of a query, in manifest order, each with its id; empty when none.
    QList<SJNEffectCategoryInfo> categories(const SJNEffectRequest& request) const;
    // Whether the catalogue answers this list query: a catalogue category, or the one list without
    // categories of a page that asks no categories (caption styles), when it holds such materials.
    bool answersList(const SJNEffectRequest& request) const;
    // One page (pageIndex from 1, pageSize materials) of a list query, and the list's total.
    QList<SJNEffectInfo> page(const SJNEffectRequest& request, int* total) const;
    // The record of one entry, as the service would give it.
    SJNEffectInfo record(const SJNCatalogueEntry& entry) const;

private:
    QList<SJNCatalogueEntry> m_entries;
    PluginSource m_plugins;
};
