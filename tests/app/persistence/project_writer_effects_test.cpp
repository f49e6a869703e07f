// The project writer's shared effect parts: identity and region attributes, "fxParams" (typed
// parameters, masks, expression variables with their kinds) and "attachments" (keys that are no XML
// names, texts that XML 1.0 cannot hold).

#include "app/persistence/jn_xml_value_codec.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include <QSet>

using namespace vantrel::test::projectxml;

namespace {

// Builds effects, masks, expression variables and attachments on live engine objects, then
// compares the XML that the project writer makes of them with expected names, order and texts.
// Setup gives each test one track with a two-second clip, and the tests hang their effects or
// attributes on that clip. Some tests serialise the whole project, while others let the writer
// emit a single part into a fragment. Either way the bytes are parsed into a flat list of elements
// that know their parent, so checks can pick elements by name without walking a tree.
class WriterEffects : public WriterTest
{
protected:
    void SetUp() override
    {
        WriterTest::SetUp();
        track = AddVideoTrack();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use track
        // and clip without checking them again.
        ASSERT_NE(track, nullptr);
        clip = AddVideoClip(track, VideoFile(), 0, 0, 2 * kSecond);
        ASSERT_NE(clip, nullptr);
    }

    // A built-in clip effect and its engine instance.
    CNvAppFxInstance* AddEffect(const QString& name, CNvProjVideoFx** engineFx = nullptr)
    {
        // ASSERT macros need a function that returns void, so this helper records failures with
        // EXPECT and carries on. Callers must therefore check the returned instance with ASSERT_NE
        // before using it.
        CJNVideoClipFilter* filter = clip->appendBuiltinFx(name);
        EXPECT_NE(filter, nullptr) << name.toStdString();
        CNvProjVideoFx* fx = EngineOf<CNvProjVideoFx>(filter);
        EXPECT_NE(fx, nullptr);
        // Filled in for tests that also need the effect object around the instance, for example to
        // reach its attachment attributes.
        if (engineFx)
            *engineFx = fx;
        return fx ? fx->GetInstance() : nullptr;
    }

    // Runs writeFxParams alone and parses the result. With packaged set, the effect's own
    // parameters are expected to be left out, and expression variables are still written.
    QVector<SElement> ParamsOf(CNvAppFxInstance* instance, bool packaged)
    {
        return Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeFxParams(w, instance, packaged); }));
    }

    CJNVideoTrack* track = nullptr;
    CJNVideoClip* clip = nullptr;
};

// Keeps the shapes in the given order, which the tests rely on when they index the written
// maskShape elements. Callers hold the result in a local variable and lend out its raw pointer.
CNvComPtr<CNvMaskGeneratorRegionInfo> Regions(const QVector<SNvMaskRegion>& shapes)
{
    auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    for (const SNvMaskRegion& shape : shapes)
        info->AddRegion(shape);
    return info;
}

// The vertices form one flat list of numbers, which is expected in the XML as the same
// comma-separated sequence. The transform keeps its defaults unless the test changes it.
SNvMaskRegion Polygon(std::initializer_list<float> vertices)
{
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_POLYGON;
    for (float v : vertices)
        r.vertices.append(v);
    return r;
}

SNvMaskRegion Ellipse(float cx, float cy, float a, float b, float angle)
{
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_ELLIPSE;
    // The order matters: these five slots are expected back as centerX, centerY, a, b and angle.
    const float e[5] = {cx, cy, a, b, angle};
    std::copy(e, e + 5, r.ellipse);
    return r;
}

TEST_F(WriterEffects, ClipEffectCarriesIdentityRegionParamsAndAttachments)
{
    CNvProjVideoFx* fx = nullptr;
    CNvAppFxInstance* instance = AddEffect(QStringLiteral("Sharpen"), &fx);
    ASSERT_NE(instance, nullptr);
    // 0.75 has an exact binary form, so the expected text "0.75" does not depend on how a float is
    // rounded when printed. The other fractions compared as text in this test file are chosen the
    // same way.
    instance->SetFilterIntensity(0.75f);
    instance->SetEnableRegion(true);
    // Set as a number but expected in the XML as a word: 1 becomes "timeline".
    instance->SetRegionCoordinateSystemType(1);
    // "b" goes in before "a", so the ascending order checked below cannot come from the order of
    // insertion.
    fx->Attributes().insert(QStringLiteral("b"), QStringLiteral("2"));
    fx->Attributes().insert(QStringLiteral("a"), QStringLiteral("1"));

    const QVector<SElement> elements = Elements(Serialize());
    const QVector<SElement> fxs = Named(elements, "videoFx");
    ASSERT_EQ(fxs.size(), 1);
    // Comparing the whole list pins the order as well as the names: an attribute that is added,
    // dropped or moved makes this fail.
    EXPECT_EQ(fxs[0].attributeNames(),
              (QStringList{"type", "defName", "intensity", "isRegional", "isIgnoreBackground",
                           "isInverseRegion", "regionalFeatherWidth", "regionCoordinateSystemType"}));
    EXPECT_EQ(fxs[0].value("type"), "builtin");
    EXPECT_EQ(fxs[0].value("defName"), "Sharpen");
    EXPECT_EQ(fxs[0].value("intensity"), "0.75");
    EXPECT_EQ(fxs[0].value("isRegional"), "true");
    EXPECT_EQ(fxs[0].value("regionCoordinateSystemType"), "timeline");
    // Children: parameters first, then the attachments in ascending key order, one attribute each.
    QStringList children;
    // Collected from the whole document, not just from this effect, so the expected two keys also
    // show that nothing else in the project wrote an attachment.
    QStringList keys;
    for (const SElement& e : elements) {
        if (e.parent == "videoFx")
            children << e.name;
        if (e.name == "obj")
            keys << e.attributeNames();
    }
    EXPECT_EQ(children, (QStringList{"fxParams", "attachments"}));
    EXPECT_EQ(keys, (QStringList{"a", "b"}));
}

// Every parameter kind the editor can change is written, so that writing and reading back keeps it.
TEST_F(WriterEffects, ParametersOfEveryEditableKindAreWritten)
{
    CNvAppFxInstance* positioner = AddEffect(QStringLiteral("Positioner"));
    ASSERT_NE(positioner, nullptr);
    // A menu parameter is written as its index, hence the plain "2" expected below, not the name
    // of the entry.
    ASSERT_TRUE(positioner->SetParamMenuIndex("Background Mode", 2));
    ASSERT_TRUE(positioner->SetParamColor("Background Color", 1.0f, 0.5f, 0.25f, 1.0f));
    ASSERT_TRUE(positioner->SetParamFloat("Scale X", 1.5));
    ASSERT_TRUE(positioner->SetParamString("Background Image", "/bg/a.png"));
    ASSERT_TRUE(positioner->SetParamBool("Enable MultiSample", true));
    // None of its parameters is set here, so the position check further down works on the effect's
    // default values.
    CNvAppFxInstance* aberration = AddEffect(QStringLiteral("Chromatic Aberration"));
    ASSERT_NE(aberration, nullptr);

    // Looking up a missing key yields a pair of empty strings, so a parameter that was not written
    // shows up as a failed comparison and not as a crash.
    QMap<QString, QPair<QString, QString>> params; // key → (type, value)
    for (const SElement& e : Named(ParamsOf(positioner, false), "fxParam"))
        params.insert(e.value("key"), qMakePair(e.value("type"), e.value("value")));
    EXPECT_EQ(params.value("Background Mode"), qMakePair(QStringLiteral("menu"), QStringLiteral("2")));
    EXPECT_EQ(params.value("Background Color"),
              qMakePair(QStringLiteral("color"), QStringLiteral("1,0.5,0.25,1")));
    EXPECT_EQ(params.value("Scale X"), qMakePair(QStringLiteral("float"), QStringLiteral("1.5")));
    EXPECT_EQ(params.value("Background Image"),
              qMakePair(QStringLiteral("string"), QStringLiteral("/bg/a.png")));
    EXPECT_EQ(params.value("Enable MultiSample"), qMakePair(QStringLiteral("bool"), QStringLiteral("true")));

    bool position = false;
    for (const SElement& e : Named(ParamsOf(aberration, false), "fxParam")) {
        if (e.value("type") == "position2D") {
            position = true;
            // No fixed text is expected for the default position. It is enough that the project's
            // own point parser accepts it.
            EXPECT_TRUE(JNXmlToPoint2D(e.value("value")).has_value()) << e.value("value").toStdString();
        }
        EXPECT_EQ(e.attributeNames(), (QStringList{"type", "key", "value"}));
    }
    // Without this flag the loop would also pass if the effect wrote no position parameter at all.
    EXPECT_TRUE(position);
}

TEST_F(WriterEffects, MaskShapesAreWrittenInTheirForms)
{
    CNvAppFxInstance* instance = AddEffect(QStringLiteral("Sharpen"));
    ASSERT_NE(instance, nullptr);
    // The three transform values differ from each other and from the usual 0 and 1, so a mix-up of
    // slots shows. The XML order is not the array order: tx sits in slot 5 but is written before
    // scaleX from slot 2.
    SNvMaskRegion polygon = Polygon({0.5f, 0.25f, 1.0f, 0.0f});
    polygon.transform[0] = 0.125f; // anchor x
    polygon.transform[2] = 2.0f;   // scale x
    polygon.transform[5] = -0.5f;  // tx
    const auto regions = Regions({polygon, Ellipse(0.25f, -0.5f, 0.3f, 0.2f, 45.0f)});
    ASSERT_TRUE(instance->SetParamArbitraryData(NV_FX_PARAM_REGION_DATA, regions.Get()));

    const QVector<SElement> elements = ParamsOf(instance, false);
    const QVector<SElement> shapes = Named(elements, "maskShape");
    ASSERT_EQ(shapes.size(), 2);
    EXPECT_EQ(shapes[0].parent, "fxParam");
    EXPECT_EQ(shapes[0].attributeNames(), (QStringList{"type", "vertices", "anchorX", "anchorY", "tx", "ty",
                                                       "rotation", "scaleX", "scaleY"}));
    EXPECT_EQ(shapes[0].value("vertices"), "0.5,0.25,1,0");
    EXPECT_EQ(shapes[0].value("anchorX"), "0.125");
    EXPECT_EQ(shapes[0].value("scaleX"), "2");
    EXPECT_EQ(shapes[0].value("tx"), "-0.5");
    // An ellipse has its centre, axes and angle where the polygon has its vertices. The transform
    // attributes that follow are the same for both forms.
    EXPECT_EQ(shapes[1].attributeNames(),
              (QStringList{"type", "centerX", "centerY", "a", "b", "angle", "anchorX", "anchorY", "tx", "ty",
                           "rotation", "scaleX", "scaleY"}));
    EXPECT_EQ(shapes[1].value("centerY"), "-0.5");
    // The mask element is the last parameter and has only its type.
    const QVector<SElement> params = Named(elements, "fxParam");
    // Calling last() on an empty list is not allowed. It holds here because the first shape was
    // found with an fxParam as its parent.
    EXPECT_EQ(params.last().attributeNames(), QStringList{"type"});
    EXPECT_EQ(params.last().value("type"), "mask");
}

// A mask effect keeps its own mask in its "Region Info" parameter, written when "Region Data" is empty.
TEST_F(WriterEffects, MaskGeneratorWritesItsOwnRegionInfo)
{
    CNvAppFxInstance* instance = AddEffect(QStringLiteral("Mask Generator"));
    ASSERT_NE(instance, nullptr);
    // "Region Data" is deliberately left unset, so the single shape expected below can come only
    // from "Region Info".
    const auto regions = Regions({Ellipse(0.25f, -0.5f, 0.5f, 0.5f, 0.0f)});
    ASSERT_TRUE(instance->SetParamArbitraryData("Region Info", regions.Get()));
    const QVector<SElement> shapes = Named(ParamsOf(instance, false), "maskShape");
    ASSERT_EQ(shapes.size(), 1);
    EXPECT_EQ(shapes[0].value("type"), "ellipse");
    EXPECT_EQ(shapes[0].value("centerX"), "0.25");
}

// Expression variables keep their kind ("type") and come sorted by name, whatever the hash order.
TEST_F(WriterEffects, ExpressionVariablesKeepTheirKindInNameOrder)
{
    CNvAppFxInstance* first = AddEffect(QStringLiteral("Sharpen"));
    CNvAppFxInstance* second = AddEffect(QStringLiteral("Sharpen"));
    ASSERT_TRUE(first && second);
    // The values are picked to tell the kinds apart. 1.5f and 0.25 differ in float against double,
    // which the number text alone would not show. 1 << 40 is 1099511627776, too large for 32 bits,
    // so a narrowing would be seen. The label has a comma and a space that must come through
    // unchanged.
    const QList<QPair<QByteArray, CNvVariant>> variables = {
        {"zoom", CNvVariant(1.5f)},
        {"enabled", CNvVariant(true)},
        {"count", CNvVariant(int32_t(3))},
        {"label", CNvVariant(QStringLiteral("Hi, there"))},
        {"big", CNvVariant(int64_t(1) << 40)},
        {"ratio", CNvVariant(0.25)}};
    for (const auto& v : variables)
        first->SetExpressionVariable(v.first, v.second);
    // Same variables, opposite order of insertion. Both effects are otherwise alike, so their
    // fragments must match byte for byte if the writer really sorts by name.
    for (auto it = variables.crbegin(); it != variables.crend(); ++it)
        second->SetExpressionVariable(it->first, it->second);

    const QByteArray a = Fragment([&](QXmlStreamWriter& w) { writer.writeFxParams(w, first, false); });
    const QByteArray b = Fragment([&](QXmlStreamWriter& w) { writer.writeFxParams(w, second, false); });
    EXPECT_EQ(a, b);
    QStringList written;
    for (const SElement& e : Named(Elements(a), "exprVar")) {
        EXPECT_EQ(e.attributeNames(), (QStringList{"name", "value", "type"}));
        written << e.value("name") + ":" + e.value("type") + "=" + e.value("value");
    }
    EXPECT_EQ(written, (QStringList{"big:int64=1099511627776", "count:int=3", "enabled:bool=true",
                                    "label:string=Hi, there", "ratio:double=0.25", "zoom:float=1.5"}));
}

// A packaged effect writes no parameters of its own, but its expression variables must survive.
TEST_F(WriterEffects, PackagedEffectWithoutMaskKeepsItsExpressionVariables)
{
    CNvAppFxInstance* instance = AddEffect(QStringLiteral("Sharpen"));
    ASSERT_NE(instance, nullptr);
    // With nothing to store, the fxParams element itself must be missing, not just empty.
    EXPECT_FALSE(Fragment([&](QXmlStreamWriter& w) {
                     writer.writeFxParams(w, instance, true);
                 }).contains("<fxParams"));
    instance->SetExpressionVariable("progress", CNvVariant(0.5f));
    const QVector<SElement> elements = ParamsOf(instance, true);
    // The exact list also proves that no fxParam slipped in: the effect's own parameters stay out
    // even once the element exists.
    EXPECT_EQ(Names(elements), (QStringList{"fxParams", "exprVarMap", "exprVar"}));
}

// Attachment keys are free text. Those that are no plain XML name are escaped reversibly, so the
// document stays well formed, no key turns into a namespace declaration, and every key reads back.
TEST_F(WriterEffects, AttachmentKeysThatAreNoXmlNamesAreEscapedReversibly)
{
    CNvProjVideoClip* engine = EngineOf<CNvProjVideoClip>(clip);
    // A high surrogate with no low surrogate after it is not valid text and cannot be encoded in
    // an XML document.
    const QString loneSurrogate = QString(QChar(0xd800)) + "x";
    // Covers the empty key, spaces, a leading digit, colons, the reserved "xmlns" and names
    // starting with "xml" in any case. "_-0041" is a legal XML name, yet it too must come out
    // changed, while "_under" in the plain list must not.
    const QStringList odd{"",        " ",        "two words", "1st",         "a:b",      "xmlns",
                          "xmlns:x", "XMLthing", "_-0041",    loneSurrogate, "tab\there"};
    const QStringList plain{"oriPath", "été", "_under", "with-dash.and.dot", "KVTemplate-FootageCanReplace"};
    // The lone surrogate is taken out of the value, because the writer would replace it there and
    // the comparison below would fail. The key "tab\there" puts a tab into its value as well,
    // which an XML reader turns into a space unless it was written as a character reference.
    for (const QString& key : odd + plain)
        engine->Attributes().insert(key, "value of " + QString(key).remove(QChar(0xd800)));

    const QByteArray xml = Fragment([&](QXmlStreamWriter& w) { writer.writeAttachments(w, engine); });
    const QVector<SElement> objs = Named(Elements(xml), "obj");
    ASSERT_EQ(objs.size(), odd.size() + plain.size());
    QSet<QString> decoded;
    for (const SElement& e : objs) {
        // Guards the index below. To a namespace-aware reader a key written as a bare "xmlns"
        // would be a declaration and not an attribute, so it would be missed here.
        ASSERT_EQ(e.attributes.size(), 1) << xml.constData();
        const QString name = e.attributes[0].first;
        const QString key = JNXmlDecodeAttachmentKey(name);
        decoded.insert(key);
        EXPECT_EQ(e.attributes[0].second, "value of " + QString(key).remove(QChar(0xd800)));
        if (plain.contains(key))
            EXPECT_EQ(name, key) << "a plain name is written as it is";
        else
            EXPECT_NE(name, key);
    }
    const QStringList all = odd + plain;
    // Two keys that decoded to the same text would shrink the set. Together with the count of 16
    // elements above, equality shows that each key came back exactly once.
    EXPECT_EQ(decoded, QSet<QString>(all.begin(), all.end()));
}

// Texts that XML 1.0 cannot hold (control characters, lone surrogates) are replaced, so the
// document is always well formed and the writer never fails half way.
TEST_F(WriterEffects, TextsXmlCannotHoldAreReplacedAndTheDocumentStaysWellFormed)
{
    CNvProjVideoClip* engine = EngineOf<CNvProjVideoClip>(clip);
    // Holds three code units that XML 1.0 forbids: a control character, a low surrogate with no
    // high one before it, and the noncharacter U+FFFE.
    const QString bad =
        QStringLiteral("bell") + QChar(0x07) + QChar(0xdc00) + QStringLiteral("end") + QChar(0xfffe);
    engine->Attributes().insert(QStringLiteral("note"), bad);
    engine->Attributes().insert(QStringLiteral("pair"),
                                QStringLiteral("emoji ") + QChar(0xd83d) + QChar(0xde00));
    // Puts the same text into a plain attribute of another element, so the replacement is checked
    // outside the attachments too.
    timeline->addBuiltinTimelineVideoFx(0, kSecond, QStringLiteral("Sharpen"))->displayName = bad;

    const QByteArray xml = Serialize();
    ASSERT_FALSE(xml.isEmpty());
    const QVector<SElement> elements = Elements(xml);
    // One U+FFFD stands for each bad code unit, even for two in a row, so the text keeps its
    // length of ten.
    const QString replaced =
        QStringLiteral("bell") + QChar(0xfffd) + QChar(0xfffd) + QStringLiteral("end") + QChar(0xfffd);
    EXPECT_EQ(Named(elements, "timelineVideoFx")[0].value("displayName"), replaced);
    bool sawNote = false;
    for (const SElement& e : Named(elements, "obj")) {
        if (e.has("note")) {
            sawNote = true;
            EXPECT_EQ(e.value("note"), replaced);
        }
        if (e.has("pair")) { // a proper surrogate pair is kept
            EXPECT_EQ(e.value("pair"), QStringLiteral("emoji ") + QChar(0xd83d) + QChar(0xde00));
        }
    }
    EXPECT_TRUE(sawNote);
}

} // namespace
