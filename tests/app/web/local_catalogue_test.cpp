// The built-in catalogue: the shipped manifest parses and lists what each page offers; a broken
// manifest is refused whole; categories and pages of 31 answer the material client's queries; and
// the client answers from the catalogue before (and without) the service, the service's failure
// still said under the request's name.

#include "app/model/jn_app_settings.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_plugin_effects.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "app/web/jn_plugin_covers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using vantrel::test::HttpTestServer;

namespace {

// Every query in these tests starts from this request: first page, 31 entries a page, the given
// ids. A result kind of 1 goes with category queries and 2 with list queries. A test that walks
// through pages overwrites pageIndex afterwards.
SJNEffectRequest CatalogueRequest(int type, int category, int kind, int resultKind,
                                  const QString& categoryId = QString())
{
    SJNEffectRequest request;
    request.type = type;
    request.category = category;
    request.kind = kind;
    request.resultKind = resultKind;
    request.categoryId = categoryId;
    request.pageIndex = 1;
    request.pageSize = 31;
    // Type 5 without a category id gives "task-5-". Category and kind are not part of the name, so
    // two queries that differ only in those share it. The client tests compare the name in each
    // answer with this one.
    request.taskName = QStringLiteral("task-%1-%2").arg(type).arg(categoryId);
    return request;
}

// The names keep the order of the list, so a comparison with the result checks the order of the
// categories as well as which ones are there.
QStringList CategoryNames(const QList<SJNEffectCategoryInfo>& categories)
{
    QStringList names;
    for (const SJNEffectCategoryInfo& c : categories)
        names << c.categoryName;
    return names;
}

// Runs against the shared instance, and so against the real shipped manifest. The names, orders
// and counts below are literal, so a change to the manifest that touches them has to be made here
// too.
TEST(LocalCatalogue, TheShippedManifestListsEachPagesCategories)
{
    const CJNLocalCatalogue& catalogue = CJNLocalCatalogue::instance();
    // A lower bound, so the manifest can grow without touching this line. The exact counts are
    // checked list by list further down.
    ASSERT_GE(catalogue.entries().size(), 45);
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(5, -1, -1, 1))),
              (QStringList{"Dissolves", "Wipes", "Slides", "3D", "Zooms"}));
    // The two categories of type 2 are kept apart: category 1 lists only looks and colour,
    // category 2 the effects. A mix-up of the two would show in either comparison.
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(2, 1, -1, 1))), (QStringList{"Looks", "Colour"}));
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(2, 2, -1, 1))),
              (QStringList{"Blur", "Stylise", "Distort", "Particles", "Keying"}));
    // The first transition of the first category is the cross-fade.
    const QString dissolves = catalogue.categories(CatalogueRequest(5, -1, -1, 1)).first().categoryId;
    // page() reports the size of the whole list here, apart from the entries it returns. The
    // variable is reused by the later queries, each of which overwrites it.
    int total = 0;
    const QList<SJNEffectInfo> page = catalogue.page(CatalogueRequest(5, -1, -1, 2, dissolves), &total);
    // Stops the test here when the page is empty, because first() on an empty list is not allowed.
    ASSERT_FALSE(page.isEmpty());
    EXPECT_EQ(page.first().displayNameZhCn, "Cross Fade");
    // A built-in material has no file: its path is the prefix "builtin:" followed by the engine's
    // name for it, which may differ from the name shown, here Fade against Cross Fade.
    EXPECT_EQ(page.first().bagPath, "builtin:Fade");
    EXPECT_TRUE(QFile::exists(page.first().coverPath)) << page.first().coverPath.toStdString();
    // The caption page's one list: the 12 caption style packages first, then the 8 word art packages.
    const QList<SJNEffectInfo> styles = catalogue.page(CatalogueRequest(3, 2, 1, 2), &total);
    // An assertion rather than an expectation, since first() and last() below need entries. The
    // boundary in the loop depends on the count too: indexes 0 to 11 are styles, 12 to 19 word
    // art.
    ASSERT_EQ(styles.size(), 20);
    for (int i = 0; i < styles.size(); ++i)
        EXPECT_TRUE(styles[i].bagPath.endsWith(QLatin1String(i < 12 ? ".captionstyle" : ".captionrenderer")))
            << styles[i].bagPath.toStdString();
    EXPECT_EQ(styles.first().displayNameZhCn, "Classic White");
    // Each caption style package installs as a caption style, word art as a renderer.
    EXPECT_EQ(JNCaptionMaterialPackageType(styles.first().bagPath), 2);
    EXPECT_EQ(JNCaptionMaterialPackageType(styles.last().bagPath), 9);
    // The same number 2 is reached in two ways, from the ending of the package above and from the
    // manifest's kind name here. The two mappings have to agree.
    EXPECT_EQ(CJNLocalCatalogue::assetTypeOf(QStringLiteral("caption-style")), 2);
    // The caption page's Templates tab: the four compound caption templates, from the catalogue alone.
    const QList<SJNEffectCategoryInfo> templateCategories =
        catalogue.categories(CatalogueRequest(3, 2, 6, 1));
    ASSERT_EQ(CategoryNames(templateCategories), QStringList{"Templates"});
    // A category id can be worked out from the kind and the category name alone, without a query.
    // Other tests rely on this to ask for a category directly.
    EXPECT_EQ(templateCategories.first().categoryId,
              CJNLocalCatalogue::categoryIdOf(QStringLiteral("compound-caption"), QStringLiteral("Templates")));
    const QList<SJNEffectInfo> templates =
        catalogue.page(CatalogueRequest(3, 2, 6, 2, templateCategories.first().categoryId), &total);
    QStringList templateNames;
    for (const SJNEffectInfo& t : templates) {
        templateNames << t.displayNameZhCn;
        EXPECT_TRUE(t.bagPath.endsWith(QLatin1String(".compoundcaption"))) << t.bagPath.toStdString();
    }
    // Comparing the whole list checks names, order and count in one step, so a fifth template or a
    // changed order fails here.
    EXPECT_EQ(templateNames, (QStringList{"Title With Subtitle", "Lower Third", "Call-Out", "End Card"}));
    EXPECT_EQ(CJNLocalCatalogue::assetTypeOf(QStringLiteral("compound-caption")), 7);
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(4, -1, -1, 1))),
              (QStringList{"Arrows", "Shapes", "Particles", "Text", "Strokes"}));
    // The audio page's music and sound libraries: each track handed on as an audio file on disk
    // (the engine reads no resources), with its cover beside it and its length in whole seconds.
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(200, 2, -1, 1))), QStringList{"Moods"});
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(200, 1, -1, 1))),
              (QStringList{"Motion", "Interface", "Accents"}));
    // Counts over both audio categories and all their subcategories. Without the check of the sum
    // after the loops, empty lists would pass, as the checks inside would not run at all.
    int tracks = 0;
    for (const int category : {1, 2}) {
        for (const SJNEffectCategoryInfo& c : catalogue.categories(CatalogueRequest(200, category, -1, 1))) {
            // Only the first page of each category is read. That covers everything as long as no
            // category holds more than 31 tracks, and there are 16 in total.
            for (const SJNEffectInfo& track : catalogue.page(CatalogueRequest(200, category, -1, 2, c.categoryId), &total)) {
                SCOPED_TRACE(track.displayNameZhCn.toStdString());
                ++tracks;
                // An audio record carries its own id a second time as the music id, so both fields
                // lead to the same track.
                EXPECT_EQ(track.musicId, track.id);
                EXPECT_TRUE(track.bagPath.endsWith(QLatin1String(".m4a"))) << track.bagPath.toStdString();
                // A leading colon marks a Qt resource path. Such a path would exist for QFile but
                // not for the engine, so the track has to be handed on as a path on disk.
                EXPECT_FALSE(track.bagPath.startsWith(QLatin1Char(':')));
                EXPECT_TRUE(QFileInfo(track.bagPath).isFile());
                // Loading the picture proves more than its existence: a file that is there but
                // cannot be decoded gives a null image.
                EXPECT_FALSE(QImage(track.coverPath).isNull()) << track.coverPath.toStdString();
                // The bounds follow the library: 15 to 30 seconds for category 2, 1 to 3 seconds
                // for category 1. The lower bound of 1 also catches a short sound whose length was
                // rounded down to zero.
                EXPECT_GE(track.duration, category == 2 ? 15u : 1u);
                EXPECT_LE(track.duration, category == 2 ? 30u : 3u);
            }
        }
    }
    EXPECT_EQ(tracks, 16);
    // The caption panel's lists without categories: bubbles, in, out and loop animations.
    const struct
    {
        // The kind alone tells these lists apart, as type 3 and category 2 are the same for all
        // four rows.
        int kind;
        int count;
        const char* ending;
    } panelLists[] = {{2, 6, ".captioncontext"},
                      {3, 7, ".captioninanimation"},
                      {4, 3, ".captionoutanimation"},
                      {5, 3, ".captionanimation"}};
    for (const auto& list : panelLists) {
        SCOPED_TRACE(list.kind);
        const SJNEffectRequest request = CatalogueRequest(3, 2, list.kind, 2);
        // No category id is given, and the catalogue still has to claim the list. Were the answer
        // false, the query would be one for the service.
        EXPECT_TRUE(catalogue.answersList(request));
        const QList<SJNEffectInfo> materials = catalogue.page(request, &total);
        EXPECT_EQ(materials.size(), list.count);
        for (const SJNEffectInfo& material : materials)
            EXPECT_TRUE(material.bagPath.endsWith(QLatin1String(list.ending))) << material.bagPath.toStdString();
    }
    // The clip panel's and the sticker panel's in, out and loop animation lists, each with every
    // animation res/materials makes for it, in the package type its list installs.
    const struct
    {
        int type;
        int category;
        int kind;
        // The expected names in the order the panel gets them; the number of names is also the
        // expected total.
        QStringList names;
        const char* ending;
        const char* kindName;
        // The asset type belongs to the kind name. The three clip kinds share type 0 and the
        // ending .videofx, while each sticker kind has an ending and a number of its own: 17 for
        // in, 18 for out, 16 for loop.
        int32_t assetType;
    } animationLists[] = {
        {2, 3, 1, {"Fade In", "Zoom In", "Slide In From Left", "Slide In From Below", "Spin In"}, ".videofx",
         "clip-in-animation", 0},
        {2, 3, 2, {"Fade Out", "Zoom Out", "Slide Out Right", "Spin Out"}, ".videofx", "clip-out-animation", 0},
        {2, 3, 3, {"Shake", "Pulse", "Swing"}, ".videofx", "clip-loop-animation", 0},
        {4, 20000, 1, {"Fade In", "Pop In", "Drop In", "Slide In"}, ".animatedstickerinanimation",
         "sticker-in-animation", 17},
        {4, 20000, 2, {"Fade Out", "Shrink Out", "Fly Away"}, ".animatedstickeroutanimation",
         "sticker-out-animation", 18},
        {4, 20000, 3, {"Bob", "Spin", "Throb"}, ".animatedstickeranimation", "sticker-loop-animation", 16},
    };
    for (const auto& list : animationLists) {
        SCOPED_TRACE(list.kindName);
        // For stickers the category is 20000, the value that also stands in the client's endpoint
        // table. The kind, 1 to 3, then chooses between in, out and loop.
        const SJNEffectRequest request = CatalogueRequest(list.type, list.category, list.kind, 2);
        EXPECT_TRUE(catalogue.answersList(request));
        const QList<SJNEffectInfo> materials = catalogue.page(request, &total);
        QStringList names;
        for (const SJNEffectInfo& material : materials) {
            names << material.displayNameZhCn;
            EXPECT_TRUE(material.bagPath.endsWith(QLatin1String(list.ending))) << material.bagPath.toStdString();
            EXPECT_TRUE(QFile::exists(material.bagPath)) << material.bagPath.toStdString();
            EXPECT_TRUE(QFile::exists(material.coverPath)) << material.coverPath.toStdString();
        }
        EXPECT_EQ(names, list.names);
        // The total equals the length of the page only because each of these lists fits into one
        // page of 31.
        EXPECT_EQ(total, list.names.size());
        EXPECT_EQ(CJNLocalCatalogue::assetTypeOf(QLatin1String(list.kindName)), list.assetType);
    }
}

// Every packaged material is embedded, and installing it takes a copy on disk under the package's
// own name in the cache folder: made once, made again when it differs, never outside that folder.
TEST(LocalCatalogue, EmbeddedPackagesAreCopiedToTheCacheByTheirOwnName)
{
    const CJNLocalCatalogue& catalogue = CJNLocalCatalogue::instance();
    int packages = 0;
    // Keep the last package of the loop, its copy on disk and its embedded source, for the damage
    // check further down.
    QString someCopy, someSource;
    for (const SJNCatalogueEntry& entry : catalogue.entries()) {
        // Entries with other sources, such as "builtin:" or "style", have no package to copy and
        // are not counted.
        if (!entry.source.startsWith(QLatin1String("package:")))
            continue;
        SCOPED_TRACE(entry.id.toStdString());
        ++packages;
        const QString embedded = CJNLocalCatalogue::materialPathOf(entry);
        EXPECT_TRUE(JNIsEmbeddedMaterial(embedded));
        QFile source(embedded);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << embedded.toStdString();
        const QString copy = JNMaterialPackageFile(embedded);
        ASSERT_FALSE(copy.isEmpty());
        // The prefix "package:" is 8 characters long, so mid(8) leaves the bare file name:
        // "package:a.captionstyle" becomes "a.captionstyle". The copy must keep this name, as the
        // ending tells the type of the package.
        EXPECT_TRUE(copy.endsWith(QStringLiteral("/catalogue-packages/") + entry.source.mid(8)))
            << copy.toStdString();
        QFile copied(copy);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        // Compares the full contents, so a copy that was cut short fails even though it exists
        // under the right name.
        EXPECT_EQ(copied.readAll(), source.readAll());
        someCopy = copy;
        someSource = embedded;
    }
    // An exact count: a package added to or taken from the manifest changes it. It also shows that
    // the loop did find packages to check.
    EXPECT_EQ(packages, 135);
    ASSERT_FALSE(someCopy.isEmpty());
    // A copy that was damaged is written again.
    {
        QFile damaged(someCopy);
        // The inner block matters: the file object is destroyed at its end, which flushes and
        // closes the damaged copy before the next call looks at it.
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("NVAP broken");
    }
    // The repaired copy comes back under the same path. That alone does not show a rewrite, so the
    // contents are compared next.
    EXPECT_EQ(JNMaterialPackageFile(someSource), someCopy);
    QFile again(someCopy), original(someSource);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), original.readAll());
    // Only a package of the catalogue, by a plain name, is copied; files on disk pass unchanged.
    EXPECT_TRUE(JNMaterialPackageFile(QStringLiteral(":/catalogue/catalogue.json")).isEmpty());
    // The path leads back to the manifest, which does exist, so it is the name with ".." that has
    // to be refused and not a missing file. The next line has a plain name but no such resource.
    EXPECT_TRUE(JNMaterialPackageFile(QStringLiteral(":/catalogue/packages/../catalogue.json")).isEmpty());
    EXPECT_TRUE(JNMaterialPackageFile(QStringLiteral(":/catalogue/packages/missing.videofx")).isEmpty());
    // A path outside the resources comes back as it was given. The test never creates this file.
    EXPECT_EQ(JNMaterialPackageFile(QStringLiteral("/tmp/a.videofx")), QStringLiteral("/tmp/a.videofx"));
}

// Each broken manifest has to fail in the same way: parse() returns false, leaves no entries and
// gives a reason. Valid manifests follow, to show that the refusals come from the defects.
TEST(LocalCatalogue, ABrokenManifestIsRefusedWhole)
{
    // A valid entry, used twice over: doubled inside one manifest it gives the repeated id, and
    // alone it must be accepted.
    const char* good =
        R"({"kind":"effect","id":"blur","name":"Blur","category":"Blur","source":"builtin:Fast Blur"})";
    struct SCase
    {
        const char* what;
        QByteArray json;
    };
    // The rows stay close to a valid entry, so that the named defect is what gets them refused.
    // The missing name is a single blank, which must not count as a name, and the doubled settings
    // give Angle both as 1 in the source and as 2 beside it.
    const SCase cases[] = {
        {"not JSON", "{"},
        {"no list", R"({"materials":{}})"},
        {"unknown kind",
         R"({"materials":[{"kind":"spell","id":"a","name":"A","category":"C","source":"builtin:Fade"}]})"},
        {"repeated id", QByteArray(R"({"materials":[)") + good + "," + good + "]}"},
        {"id that leaves the folder",
         R"({"materials":[{"kind":"effect","id":"../x","name":"A","category":"C","source":"builtin:Fade"}]})"},
        {"no name",
         R"({"materials":[{"kind":"effect","id":"a","name":" ","category":"C","source":"builtin:Fade"}]})"},
        {"unknown source",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"http://x"}]})"},
        {"package path",
         R"({"materials":[{"kind":"sticker","id":"a","name":"A","category":"C","source":"package:../a.zip"}]})"},
        {"style without colour",
         R"({"materials":[{"kind":"caption-style","id":"a","name":"A","category":"C","source":"style","style":{}}]})"},
        {"effect with a style source",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"style"}]})"},
        {"settings of a package",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"package:a.videofx","params":{"R":1}}]})"},
        {"settings of a transition",
         R"({"materials":[{"kind":"transition","id":"a","name":"A","category":"C","source":"builtin:Fade","params":{"R":1}}]})"},
        {"settings that are no object",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"builtin:Vortex","params":[1]}]})"},
        {"a setting without value",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"builtin:Vortex","params":{"Angle":null}}]})"},
        {"settings in the source and beside it",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"builtin:Vortex?Angle=1","params":{"Angle":2}}]})"},
        {"a sound without its length",
         R"({"materials":[{"kind":"sound","id":"a","name":"A","category":"C","source":"package:A.m4a"}]})"},
        {"a sound that is no audio file",
         R"({"materials":[{"kind":"music","id":"a","name":"A","category":"C","source":"package:A.videofx","duration":3}]})"},
        {"a sound the engine has built in",
         R"({"materials":[{"kind":"sound","id":"a","name":"A","category":"C","source":"builtin:Fade","duration":3}]})"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with one entry on purpose: only then does an empty list afterwards prove
        // that parse() cleared it, and did not just leave it alone.
        QList<SJNCatalogueEntry> entries{SJNCatalogueEntry()};
        QString error;
        EXPECT_FALSE(CJNLocalCatalogue::parse(c.json, &entries, &error));
        EXPECT_TRUE(entries.isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    QList<SJNCatalogueEntry> entries;
    QString error;
    // The control for the repeated id: the same entry once is accepted, so above it was the
    // repetition that failed.
    ASSERT_TRUE(CJNLocalCatalogue::parse(QByteArray(R"({"materials":[)") + good + "]}", &entries, &error))
        << error.toStdString();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].source, "builtin:Fast Blur");

    // A built-in effect with settings: the path a page hands on carries them, every character that
    // means something in a query encoded, and the model reads them back.
    ASSERT_TRUE(CJNLocalCatalogue::parse(
        R"({"materials":[{"kind":"effect","id":"k","name":"K","category":"Keying","source":"builtin:Master Keyer",)"
        R"("params":{"Key Color":"#00FF00","Spill Removal":true,"Aperture":45.5,"Odd &=?":"a&b=c"}}]})",
        &entries, &error))
        << error.toStdString();
    ASSERT_EQ(entries.size(), 1);
    const QString path = CJNLocalCatalogue::materialPathOf(entries[0]);
    // The name of the effect keeps its blank as it is; the settings follow after the question
    // mark.
    EXPECT_TRUE(path.startsWith(QLatin1String("builtin:Master Keyer?"))) << path.toStdString();
    EXPECT_EQ(JNBuiltinMaterialName(path), "Master Keyer");
    // The settings come back ordered by name, not as written in the manifest, where Key Color
    // stands first. Values are text whatever their JSON type: 45.5 becomes "45.5" and true becomes
    // "true". The odd name and value would fall apart at & and = if they were not encoded.
    const QList<QPair<QString, QString>> expected{
        {"Aperture", "45.5"}, {"Key Color", "#00FF00"}, {"Odd &=?", "a&b=c"}, {"Spill Removal", "true"}};
    EXPECT_EQ(JNBuiltinMaterialParams(path), expected);
    // The record given to a page must carry the very same path, or the settings would be lost on
    // the way to the model.
    EXPECT_EQ(CJNLocalCatalogue(entries).record(entries[0]).bagPath, path);
    // A caption style comes as a package or as a plain look.
    ASSERT_TRUE(CJNLocalCatalogue::parse(
        R"({"materials":[{"kind":"caption-style","id":"a","name":"A","category":"C","source":"package:a.captionstyle"},)"
        R"({"kind":"caption-style","id":"b","name":"B","category":"C","source":"style","style":{"color":"#FFFFFF"}}]})",
        &entries, &error))
        << error.toStdString();
    EXPECT_EQ(entries.size(), 2);
}

// Uses a catalogue built from a list in memory, so the numbers do not depend on the shipped
// manifest.
TEST(LocalCatalogue, PagesOf31CoverACategoryOnce)
{
    QList<SJNCatalogueEntry> entries;
    // Entries 0 to 64 go into Many and 65 to 69 into Few. The second category shows that paging
    // and total count only the category asked for.
    for (int i = 0; i < 70; ++i) {
        SJNCatalogueEntry entry;
        entry.kind = QStringLiteral("effect");
        entry.id = QStringLiteral("e%1").arg(i);
        entry.name = entry.id;
        entry.category = i < 65 ? QStringLiteral("Many") : QStringLiteral("Few");
        entry.source = QStringLiteral("builtin:Fast Blur");
        entries << entry;
    }
    const CJNLocalCatalogue catalogue(entries);
    const QString many = CJNLocalCatalogue::categoryIdOf("effect", "Many");
    QSet<QString> seen;
    // 65 entries make two full pages of 31 and a rest of 3. The fourth page lies past the end and
    // has to be empty, not a repeat of the last one.
    const int sizes[] = {31, 31, 3, 0};
    for (int index = 1; index <= 4; ++index) {
        SJNEffectRequest request = CatalogueRequest(2, 2, -1, 2, many);
        // Pages count from 1, so index 1 starts at the first entry and index 3 at the 63rd.
        request.pageIndex = index;
        int total = 0;
        const QList<SJNEffectInfo> page = catalogue.page(request, &total);
        // The total is that of the category on every page, even on the empty fourth one.
        EXPECT_EQ(total, 65);
        EXPECT_EQ(page.size(), sizes[index - 1]) << "page " << index;
        for (const SJNEffectInfo& info : page) {
            // Together with the final count of 65 this shows that no entry is given twice and none
            // is left out between two pages.
            EXPECT_FALSE(seen.contains(info.id));
            seen.insert(info.id);
            // The entries were built with a kind only; type and category of the record are derived
            // from it, "effect" giving 2 and 2.
            EXPECT_EQ(info.type, 2);
            EXPECT_EQ(info.category, 2);
        }
    }
    EXPECT_EQ(seen.size(), 65);
    EXPECT_TRUE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2, many)));
    // An id the catalogue does not know must be left to the service. Claiming it would hide the
    // service's own category behind an empty list.
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2, QStringLiteral("serviceCategory"))));
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(5, -1, -1, 2)));
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2))) << "effect lists come by category";
    // Caption styles need no category id, in contrast to effects. This asks the shipped catalogue,
    // since the one built above holds only effects.
    EXPECT_TRUE(CJNLocalCatalogue::instance().answersList(CatalogueRequest(3, 2, 1, 2)));
}

// Loaded plug-in effects join the Effect page's materials in a category of their own, after the
// manifest's; with none loaded (the source answers nothing, or there is no source) no such category
// is listed. The plug-ins are read at each query: they load with the engine, after the manifest.
TEST(LocalCatalogue, PluginEffectsHaveTheirOwnCategoryOnlyWhenLoaded)
{
    SJNCatalogueEntry blur;
    blur.kind = QStringLiteral("effect");
    blur.id = QStringLiteral("fast-blur");
    blur.name = QStringLiteral("Fast Blur");
    blur.category = QStringLiteral("Blur");
    blur.source = QStringLiteral("builtin:Fast Blur");
    // The catalogue's source captures this list by reference, so assigning to it later changes
    // what the next query sees. It is declared before the catalogue and so outlives it.
    QList<SJNPluginEffect> loaded;
    const CJNLocalCatalogue catalogue({blur}, [&loaded] { return loaded; });
    const SJNEffectRequest effects = CatalogueRequest(2, 2, -1, 1);
    EXPECT_EQ(CategoryNames(catalogue.categories(effects)), QStringList{"Blur"}) << "no empty plug-in category";
    // The same result without any source: leaving out the second constructor argument must behave
    // like a source with an empty answer.
    EXPECT_EQ(CategoryNames(CJNLocalCatalogue({blur}).categories(effects)), QStringList{"Blur"});

    // Each plug-in is given as identifier, display name and file stamp. The checks below find
    // these three again in the path, the name and the cover.
    loaded = {{QStringLiteral("test.invert"), QStringLiteral("Invert"), QStringLiteral("7-100")},
              {QStringLiteral("Acme.Glow"), QStringLiteral("Glow"), QStringLiteral("9-200")}};
    // Asks the same catalogue object as before. A list of plug-ins kept from construction or from
    // the first query would still be empty here.
    const QList<SJNEffectCategoryInfo> categories = catalogue.categories(effects);
    ASSERT_EQ(CategoryNames(categories), (QStringList{"Blur", "Plug-ins"}));
    EXPECT_TRUE(catalogue.categories(CatalogueRequest(2, 1, -1, 1)).isEmpty()) << "not on the Filter page";
    EXPECT_TRUE(catalogue.categories(CatalogueRequest(5, -1, -1, 1)).isEmpty()) << "not on the Transition page";
    const SJNEffectRequest list = CatalogueRequest(2, 2, -1, 2, categories.last().categoryId);
    EXPECT_TRUE(catalogue.answersList(list));
    int total = 0;
    const QList<SJNEffectInfo> page = catalogue.page(list, &total);
    ASSERT_EQ(total, 2);
    EXPECT_EQ(page[0].displayNameZhCn, "Invert");
    // The path uses the identifier and not the display name, so the material stays tied to its
    // plug-in even where names are alike.
    EXPECT_EQ(page[0].bagPath, "builtin:plugin:test.invert");
    EXPECT_EQ(JNBuiltinMaterialName(page[1].bagPath), "plugin:Acme.Glow");
    EXPECT_NE(page[0].id, page[1].id);
    // The id was made at query time and stands in no manifest, yet it must be recognised as one of
    // the catalogue's.
    EXPECT_TRUE(CJNLocalCatalogue::isCatalogueRecordId(page[0].id));
    // The cover is drawn at run time into the cache, under a name that carries the plug-in file's
    // stamp; its address asks the client to draw it.
    EXPECT_TRUE(page[0].coverPath.endsWith("/plugin-covers/test.invert-7-100.png")) << page[0].coverPath.toStdString();
    EXPECT_EQ(page[0].coverUrl, "builtin:plugin-cover:test.invert");
    // The reverse of the address checked above: the identifier is read back from it, with upper
    // case and dot unchanged.
    EXPECT_EQ(CJNPluginCovers::identifierOfCoverUrl(page[1].coverUrl), "Acme.Glow");
    EXPECT_NE(page[0].coverPath, page[1].coverPath);
    EXPECT_EQ(catalogue.entries().size(), 1) << "the manifest itself is unchanged";
}

// Gives each test a running server without routes and a client created after the settings point to
// it.
class CatalogueClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        // No route: every query is answered 404, as a service that is not there.
        setSettingsValue("Web/ServiceUrl", m_server.Url("/svc/"));
        // The client is a singleton, so one left over from an earlier test is removed; the next
        // instance() call then creates a new one under the address just set.
        CJNHttpGetEffectManager::destroyInstance();
    }
    void TearDown() override
    {
        // The client goes first, while the server still runs. The address is then changed, because
        // the setting would otherwise outlast the server of this test.
        CJNHttpGetEffectManager::destroyInstance();
        vantrel::test::PointWebServicesAtNothing();
    }
    HttpTestServer m_server;
};

// With the service failing, a category query is answered twice under its name: the built-in
// categories, then the service's failure (which the page says); a built-in list never asks the
// service at all.
TEST_F(CatalogueClientTest, BuiltinAnswersComeFirstAndTheServicesFailureAfter)
{
    auto* client = CJNHttpGetEffectManager::instance();
    // The spy is attached before the query, so that an answer sent early is recorded too.
    QSignalSpy categories(client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish);
    const SJNEffectRequest request = CatalogueRequest(5, -1, -1, 1);
    ASSERT_TRUE(client->getEffectCategoryList(request));
    // Waits for the count and not for a signal: wait() returns after one signal and would not
    // count one that had already come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return categories.size() == 2; }, 20000));
    // The arguments of the signal are the categories, the request's name and the success flag, in
    // this order.
    EXPECT_EQ(categories.at(0).at(1).toString(), request.taskName);
    EXPECT_TRUE(categories.at(0).at(2).toBool());
    EXPECT_EQ(CategoryNames(categories.at(0).at(0).value<QList<SJNEffectCategoryInfo>>()).first(),
              "Dissolves");
    EXPECT_EQ(categories.at(1).at(1).toString(), request.taskName);
    EXPECT_FALSE(categories.at(1).at(2).toBool());

    // Taken only after the service has answered the category query, so that request is already in
    // the number and cannot be mistaken for one caused by the list.
    const int asked = m_server.TotalRequestCount();
    QSignalSpy lists(client, &CJNHttpGetEffectManager::signalGetEffectListFinish);
    const SJNEffectRequest page = CatalogueRequest(
        5, -1, -1, 2, CJNLocalCatalogue::categoryIdOf(QStringLiteral("transition"), QStringLiteral("3D")));
    ASSERT_TRUE(client->getEffectList(page));
    // wait() sees only signals sent while it waits, so the built-in list too has to arrive through
    // the event loop after getEffectList() has returned.
    ASSERT_TRUE(lists.wait(10000));
    // In the list signal the success flag stands at position 3, not 2 as in the category signal.
    EXPECT_TRUE(lists.at(0).at(3).toBool());
    EXPECT_EQ(lists.at(0).at(1).toInt(), 6);
    // Leaves time for a second answer or a late request to turn up, as the next two checks are
    // about things that must not happen.
    QTest::qWait(200);
    EXPECT_EQ(lists.size(), 1);
    EXPECT_EQ(m_server.TotalRequestCount(), asked) << "a built-in list asks no service";
}

// The counterpart to the test above: with the switch set, the same category query gets one answer,
// the service's failure, and no built-in categories before it.
TEST_F(CatalogueClientTest, SetAsideTheClientAsksOnlyTheService)
{
    // Set before the client is created and kept until the answers are in, so it holds for the
    // whole life of the query.
    qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
    auto* client = CJNHttpGetEffectManager::instance();
    QSignalSpy categories(client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish);
    ASSERT_TRUE(client->getEffectCategoryList(CatalogueRequest(5, -1, -1, 1)));
    ASSERT_TRUE(categories.wait(20000));
    QTest::qWait(200);
    // The variable belongs to the whole process and would change later tests. It is removed ahead
    // of the size check, whose failure leaves the function at once.
    qunsetenv("VANTREL_BUILTIN_CATALOGUE");
    ASSERT_EQ(categories.size(), 1);
    EXPECT_FALSE(categories.at(0).at(2).toBool());
}

} // namespace
