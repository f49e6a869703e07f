// The reply envelope, the material mapping and the login parser over their edge cases, and the
// cache names made of hostile ids and addresses.

#include "app/web/jn_http_parameter_output.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QJsonDocument>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Feeds literal JSON replies to the effect and login parsers and checks what they accept, which of
// several competing keys wins, and which cache paths they compose. Request supplies the type,
// category and kind that steer how a material reply is walked. The fixture gives its parser cache
// folders and a package suffix first, because the composed paths are built from them. Tests of
// whole replies build their own parsers, while tests of single items call the item functions on
// the fixture's parser directly.
SJNEffectRequest Request(int type, int category, int kind)
{
    SJNEffectRequest r;
    r.type = type;
    r.category = category;
    r.kind = kind;
    return r;
}

// Holds one configured parser and the two folder strings its paths are compared with; both strings
// end in a slash, so a file name can be appended directly.
class MaterialParserTest : public ::testing::Test
{
protected:
    // The folders lie several levels below the temporary root and are only named here, so it is
    // the parser's setters that have to create them.
    void SetUp() override
    {
        const QString root = vantrel::test::MakeTempDir("cache");
        m_image = root + "/a/b/image/";
        m_effect = root + "/a/b/effect/";
        m_parser.setImageCacheDir(m_image);
        m_parser.setEffectCacheDir(m_effect);
        m_parser.setPackageSuffix(".zip");
    }
    QString m_image;
    QString m_effect;
    HTTP::CJNHTTPGetEffectInfoOutput m_parser;
};

TEST(ReplyEnvelopeTest, StatusMessageAndPayload)
{
    struct SCase
    {
        const char* reply;
        bool ok;
        const char* message;
    };
    // An accepted reply needs a whole number 1 in "code" or a true "success", plus its payload:
    // 1.5 and the string "1" both fail. "code" outweighs "success" when both are present. An array
    // is accepted under "result" but refused under "data", and null counts as no payload.
    const SCase cases[] = {
        {R"({"code":1,"enMsg":"fine","data":{}})", true, "fine"},
        {R"({"code":0,"enMsg":"denied","data":{}})", false, "denied"},
        {R"({"success":true,"responseMsg":"ok","result":[]})", true, "ok"},
        {R"({"code":1,"data":{},"success":false})", true, ""},
        {R"({"code":1,"data":null})", false, ""},
        {R"({"code":1})", false, ""},
        {R"({"code":1.5,"data":{}})", false, ""},
        {R"({"code":"1","data":{}})", false, ""},
        {R"({"responseMsg":"no status"})", false, "no status"},
        {R"({"code":1,"enMsg":"arr","data":[1,2]})", false, "arr"},
        {"not json", false, ""},
        {"", false, ""},
        {"[1,2,3]", false, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.reply);
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        EXPECT_EQ(parser.parseEffectResponse(QString::fromUtf8(c.reply), Request(4, 1, 1)), c.ok);
        // The message is checked on refused replies too: a denial or a missing status still hands
        // on the text that came with it.
        EXPECT_EQ(parser.getMessage(), QString::fromUtf8(c.message));
    }
}

TEST(LoginReplyTest, SucceedsOnlyWithAToken)
{
    struct SCase
    {
        const char* reply;
        bool ok;
        const char* token;
    };
    // The token must be a non-empty string inside "data"; a number or a token at the top level is
    // not taken. A refused reply leaves getToken empty even when it carried a token, as the
    // "code":0 case shows.
    const SCase cases[] = {
        {R"({"code":1,"data":{"token":"abc"}})", true, "abc"},
        {R"({"code":1,"data":{}})", false, ""},
        {R"({"code":1,"data":{"token":""}})", false, ""},
        {R"({"code":1,"data":{"token":5}})", false, ""},
        {R"({"code":0,"data":{"token":"abc"}})", false, ""},
        {R"({"token":"abc"})", false, ""},
        {"{", false, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.reply);
        HTTP::CJNHTTPLoginOutput parser;
        EXPECT_EQ(parser.parseResponse(QString::fromUtf8(c.reply)), c.ok);
        EXPECT_EQ(parser.getToken(), QString::fromUtf8(c.token));
    }
}

TEST_F(MaterialParserTest, CacheFoldersAreCreated)
{
    EXPECT_TRUE(QFileInfo(m_image).isDir());
    EXPECT_TRUE(QFileInfo(m_effect).isDir());
}

TEST_F(MaterialParserTest, ItemKeysOverwriteInOrderAndComposePaths)
{
    const SJNEffectRequest r = Request(4, 1, 1);
    // Parses one record under the same request, so the checks below differ only in their JSON.
    auto item = [&](const char* json) {
        return m_parser.parseEffectItem(QJsonDocument::fromJson(json).object(), r);
    };
    SJNEffectInfo a = item(R"({"uuid":"u1","caption":"c1","stickerName":"s","musicName":"m","packageUrl":"http://h/p.zip"})");
    // "caption" overrides "uuid" as the id, and the package path follows the id that won, giving
    // c1.zip and not u1.zip.
    EXPECT_EQ(a.id, "c1");
    EXPECT_EQ(a.displayName, "m");
    EXPECT_EQ(a.displayNameZhCn, "m");
    EXPECT_EQ(a.bagPath, m_effect + "c1.zip");
    EXPECT_EQ(a.type, 4);
    SJNEffectInfo b = item(R"({"rcode":"r9","soundUrl":"http://h/x/sound.mp3"})");
    EXPECT_EQ(b.id, "r9");
    EXPECT_EQ(b.rcode, "r9");
    // A sound address gives an .mp3 file, although the fixture set .zip as the package suffix.
    EXPECT_EQ(b.bagPath, m_effect + "r9.mp3");
    // Covers are cached per material: two materials' "cover.png" never share a file, and a new
    // address is a new file.
    const QString coverI = item(R"({"uuid":"i","thumbnailUrl":"http://h/i/cover.png"})").coverPath;
    const QString coverJ = item(R"({"uuid":"j","thumbnailUrl":"http://h/j/cover.png"})").coverPath;
    const QString coverI2 = item(R"({"uuid":"i","thumbnailUrl":"http://h/i2/cover.png"})").coverPath;
    EXPECT_TRUE(coverI.startsWith(m_image + "i-")) << coverI.toStdString();
    EXPECT_TRUE(coverI.endsWith(".png")) << coverI.toStdString();
    EXPECT_TRUE(coverJ.startsWith(m_image + "j-")) << coverJ.toStdString();
    EXPECT_NE(coverI, coverI2);
    // Parsing the same id and address again must give the same path, or a cover already on disk
    // would be fetched again.
    EXPECT_EQ(coverI, item(R"({"uuid":"i","thumbnailUrl":"http://h/i/cover.png"})").coverPath);
    const QString bare = item(R"({"uuid":"i","thumbnailUrl":"http://h/dir/"})").coverPath;
    // The address ends in a slash, so there is no file name to take a suffix from. The search for
    // a dot starts after the folder, because the temporary path itself may contain one.
    EXPECT_TRUE(bare.startsWith(m_image + "i-") && bare.indexOf('.', m_image.size()) < 0) << bare.toStdString();
    // The cover's file name is fixed by its id and address (covers already cached are found
    // again): "<safe id>-<MD5 of id, newline, address>[.<short lower-case suffix>]".
    const struct
    {
        // The records probe the suffix rule: PNG is lower-cased, five-character "jpeg2" stays,
        // six-character "thumbs" and a non-ASCII suffix are dropped, and the dot in the folder
        // "v1.2" is not mistaken for one. An id with a slash is replaced by 32 hex digits.
        const char* json;
        const char* name;
    } names[] = {
        {R"({"uuid":"i","thumbnailUrl":"http://h/i/cover.PNG"})", "i-6e9878baced3cce446e19518756f4ecc.png"},
        {R"({"uuid":"a/b","thumbnailUrl":"http://h/x.webp"})",
         "a7e86136543b019d72468ceebf71fb8e-8f7057c8c7d00a9062a268c3d7ad7a18.webp"},
        {R"({"uuid":"k","thumbnailUrl":"http://h/x.jpeg2"})", "k-f0d5466a21413d95eb57f1aab1e88dd3.jpeg2"},
        {R"({"uuid":"k","thumbnailUrl":"http://h/x.thumbs"})", "k-9d58ea0c09d21d7fd260d68fcbd40324"},
        {R"({"uuid":"k","thumbnailUrl":"http://h/v1.2/cover"})", "k-6716e47278e5df8e7c08bbe8350a31e2"},
        {R"({"uuid":"k","thumbnailUrl":"cover.gif"})", "k-7fefc961a4299883f5e15c438aac6f9d.gif"},
        {R"({"uuid":"k","thumbnailUrl":"http://h/c.p\u00e9"})", "k-9d09db9d80b6ad49b611e1aebe4fa398"},
    };
    for (const auto& n : names)
        EXPECT_EQ(item(n.json).coverPath, m_image + n.name) << n.json;
    // The fraction is cut towards zero, so -2.7 becomes -2 and then wraps in the unsigned field to
    // 2^64 - 2; rounding down would give -3.
    EXPECT_EQ(item(R"({"uuid":"i","duration":-2.7})").duration, uint64_t(-2));
    // The later name of a field wins wherever it stands in the record, and only as the type it must have.
    SJNEffectInfo c = item(R"({"musicName":"late","caption":7,"stickerName":"early","uuid":"u",)"
                           R"("soundUrl":"http://h/s.mp3","packageUrl":"http://h/p.zip","musicDuration":"x","duration":5})");
    // "musicName" stands first in the record and still beats "stickerName", so precedence comes
    // from the parser's key order and not from the JSON.
    EXPECT_EQ(c.displayName, "late");
    // "caption" is a number here, so it is passed over and the id from "uuid" stays.
    EXPECT_EQ(c.id, "u");
    EXPECT_EQ(c.packageUrl, "http://h/s.mp3");
    EXPECT_EQ(c.bagPath, m_effect + "u.mp3");
    // The string in "musicDuration" likewise leaves the value of "duration" in place.
    EXPECT_EQ(c.duration, 5u);
    EXPECT_EQ(item(R"({"uuid":"v","downloadUrl":"http://h/d.bin","packageUrl":"http://h/p.zip"})").bagPath,
              m_effect + "v.zip");
}

TEST_F(MaterialParserTest, HostileIdsAndSegmentsStayInsideTheCache)
{
    const SJNEffectRequest r = Request(4, 1, 1);
    // The records try parent steps, an absolute path, hidden names, an encoded slash, a backslash
    // and an empty id, in ids as well as in address segments.
    const char* hostile[] = {
        R"({"uuid":"../../evil","packageUrl":"http://h/p.zip","thumbnailUrl":"http://h/..%2F.."})",
        R"({"uuid":"/etc/passwd","packageUrl":"http://h/p.zip","thumbnailUrl":"http://h/.bashrc"})",
        R"({"uuid":".hidden","soundUrl":"http://h/a./../../x","thumbnailUrl":"http://h/a\\b"})",
        R"({"uuid":"","packageUrl":"http://h/p.zip"})",
    };
    for (const char* json : hostile) {
        SCOPED_TRACE(json);
        const SJNEffectInfo info = m_parser.parseEffectItem(QJsonDocument::fromJson(json).object(), r);
        for (const QString& path : {info.bagPath, info.coverPath}) {
            // A record without a cover address may leave that path empty, and an empty string
            // would fail the folder check below.
            if (path.isEmpty())
                continue;
            // A path outside both folders falls to the image folder here and then fails the
            // assertion.
            const QString dir = path.startsWith(m_effect) ? m_effect : m_image;
            ASSERT_TRUE(path.startsWith(dir)) << path.toStdString();
            const QString name = path.mid(dir.size());
            // With no separator in the name, the path cannot leave its folder. The backslash
            // counts because Windows treats it as a separator, and the leading dot would allow
            // ".." or a hidden file.
            EXPECT_FALSE(name.contains('/')) << path.toStdString();
            EXPECT_FALSE(name.contains('\\')) << path.toStdString();
            EXPECT_FALSE(name.startsWith('.')) << path.toStdString();
        }
    }
    EXPECT_EQ(JNSafeCacheName("abc-1.2_x"), "abc-1.2_x");
    // A name that cannot be used is replaced by one of fixed length, while a harmless one passes
    // unchanged, as the line before shows.
    EXPECT_EQ(JNSafeCacheName("..").size(), 32);
    // Elements: a folder named after the id, holding the package under its own name.
    const SJNEffectInfo e = m_parser.parseElementItem(
        QJsonDocument::fromJson(R"({"id":"../up","packageUrl":"http://h/../pkg.zip"})").object());
    EXPECT_TRUE(e.bagPath.startsWith(m_effect));
    // Element paths may hold a slash between folder and file, so this looks for parent steps
    // across both parts.
    EXPECT_FALSE(e.bagPath.mid(m_effect.size()).contains(".."));
}

TEST_F(MaterialParserTest, NumbersReadWholeOrTruncated)
{
    const SJNEffectInfo e = m_parser.parseElementItem(QJsonDocument::fromJson(
        R"({"id":"e","version":3,"description":"d","packageSize":2.5,"rate":2.9,"type":7,"authed":true,"sizeLeve":1e12})")
                                                          .object());
    EXPECT_EQ(e.version, 3);
    EXPECT_EQ(e.description, "d");
    // A package size must be a whole number: 2.5 reads as 0, whereas "rate" on the next line is
    // cut from 2.9 to 2.
    EXPECT_EQ(e.packageSize, 0);
    EXPECT_EQ(e.rate, 2);
    EXPECT_EQ(e.type, 7);
    EXPECT_TRUE(e.authed);
    // The key is spelt "sizeLeve" in the reply. 1e12 does not fit an int and is held at its
    // largest value, 2^31 - 1.
    EXPECT_EQ(e.sizeLevel, 2147483647);
    // 3e10 is whole but beyond the int range, so the size reads as 0 and is not clamped like the
    // size level.
    EXPECT_EQ(m_parser.parseElementItem(QJsonDocument::fromJson(R"({"packageSize":3e10})").object()).packageSize, 0);
    const SJNEffectInfo both = m_parser.parseElementItem(
        QJsonDocument::fromJson(R"({"id":"e","packageUrl":"http://h/f.pkg","thumbnailUrl":"http://h/t.png"})").object());
    // With a thumbnail present the package is stored flat as the id plus the configured suffix,
    // and the address's own name f.pkg is not used. Without one, the last check expects the folder
    // form e/f.pkg.
    EXPECT_EQ(both.bagPath, m_effect + "e.zip");
    const SJNEffectInfo alone =
        m_parser.parseElementItem(QJsonDocument::fromJson(R"({"id":"e","packageUrl":"http://h/f.pkg"})").object());
    EXPECT_EQ(alone.bagPath, m_effect + "e/f.pkg");
}

TEST_F(MaterialParserTest, CaptionStyleOnlyForCaptionStyles)
{
    const char* json = R"({"rcode":"s","stickerConfig":{"color":"#fff","opacity":50.7}})";
    const SJNEffectInfo style = m_parser.parseEffectItem(QJsonDocument::fromJson(json).object(), Request(3, 2, 1));
    EXPECT_EQ(style.captionStyle.color, "#fff");
    EXPECT_EQ(style.captionStyle.opacity, 50);
    // "bgOpacity" is absent from the record and reads as 0.
    EXPECT_EQ(style.captionStyle.bgOpacity, 0);
    // The same record with kind 2 leaves the style empty, so the request decides whether
    // "stickerConfig" is read.
    const SJNEffectInfo other = m_parser.parseEffectItem(QJsonDocument::fromJson(json).object(), Request(3, 2, 2));
    EXPECT_TRUE(other.captionStyle.color.isEmpty());
}

TEST_F(MaterialParserTest, WalksOfTheMaterialReplies)
{
    struct SCase
    {
        const char* name;
        SJNEffectRequest request;
        const char* reply;
        int materials;
        int categories;
        int total;
    };
    // Stickers inside categories count towards the total but not the material list: 3 and 4 give 7
    // with no materials. The first case still totals 3 although its rar packages are dropped. A
    // total of 0 is treated like a missing one and replaced by the number of records, while 40 is
    // kept although only two records came. A bare 5 in a list still counts as a material.
    const SCase cases[] = {
        {"sticker categories: rar-only dropped, empty kept, mixed keeps zip", Request(4, 1, 1),
         R"({"code":1,"data":{"result":[
            {"categoryId":"a","stickerList":[{"uuid":"1","packageUrl":"h/1.rar"}]},
            {"categoryId":"b","stickerList":[]},
            {"categoryId":"c","stickerList":[{"uuid":"2","packageUrl":"h/2.zip"},{"uuid":"3","packageUrl":"h/3.rar"}]}]}})",
         0, 2, 3},
        {"two categories of 3 and 4", Request(4, 1, 1),
         R"({"code":1,"data":{"result":[
            {"categoryId":"a","stickerList":[{"packageUrl":"z.zip"},{"packageUrl":"z.zip"},{"packageUrl":"z.zip"}]},
            {"categoryId":"b","stickerList":[{"packageUrl":"z.zip"},{"packageUrl":"z.zip"},{"packageUrl":"z.zip"},{"packageUrl":"z.zip"}]}]}})",
         0, 2, 7},
        {"animation groups: only the kind's", Request(2, 3, 2),
         R"({"code":1,"data":{"result":[{"categoryType":1,"animation":[{},{}]},{"categoryType":2,"animation":[{},{},{}]}]}})",
         3, 0, 3},
        {"effects with effectId", Request(2, 2, 1),
         R"({"code":1,"data":{"result":[{"effectId":"1"},{"effectId":"2"},5]}})", 3, 0, 3},
        {"records without total", Request(2, 2, 1),
         R"({"code":1,"data":{"result":{"records":[{"rcode":"1"},{"rcode":"2"},{"rcode":"3"},{"rcode":"4"},{"rcode":"5"}]}}})",
         5, 0, 5},
        {"records with total 0", Request(2, 2, 1),
         R"({"code":1,"data":{"result":{"total":0,"records":[{"rcode":"1"},{"rcode":"2"},{"rcode":"3"},{"rcode":"4"},{"rcode":"5"}]}}})",
         5, 0, 5},
        {"records with total 40", Request(2, 2, 1),
         R"({"code":1,"data":{"result":{"total":40,"records":[{"rcode":"1"},{"name":"cat"}]}}})", 1, 1, 40},
        {"caption animations out", Request(3, 2, 4),
         R"({"code":1,"data":{"result":{"in":[{"rcode":"i"}],"out":[{"rcode":"o"},{"rcode":"p"}]}}})", 2, 0, 2},
        {"sounds from resultList", Request(200, 1, 1),
         R"({"success":true,"result":{"resultList":[{"rcode":"s"}]}})", 1, 0, 1},
        {"no result", Request(4, 1, 1), R"({"code":1,"data":{}})", 0, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new parser, so lists or totals left by the case before cannot enter its
        // counts.
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        parser.setImageCacheDir(m_image);
        parser.setEffectCacheDir(m_effect);
        ASSERT_TRUE(parser.parseEffectResponse(QString::fromUtf8(c.reply), c.request));
        EXPECT_EQ(parser.getEffectList().size(), c.materials);
        EXPECT_EQ(parser.getCategoryList().size(), c.categories);
        EXPECT_EQ(parser.getTotal(), c.total);
    }
    // Category 2 of type 200 returns a single address instead of a list, so it is read through
    // getEffectInfo.
    HTTP::CJNHTTPGetEffectInfoOutput music;
    ASSERT_TRUE(music.parseEffectResponse(R"({"code":1,"data":{"result":{"musicUrl":"http://h/m.mp3"}}})",
                                          Request(200, 2, 1)));
    EXPECT_EQ(music.getEffectInfo().packageUrl, "http://h/m.mp3");
    HTTP::CJNHTTPGetEffectInfoOutput elements;
    // parseResponse takes no request, as the element reply has one shape. The total is the
    // server's 9, while the list holds the two entries received, the non-object 3 included.
    ASSERT_TRUE(elements.parseResponse(R"({"code":1,"data":{"total":9,"elements":[{"id":"a"},3]}})"));
    EXPECT_EQ(elements.getTotal(), 9);
    EXPECT_EQ(elements.getEffectList().size(), 2);
}

} // namespace
