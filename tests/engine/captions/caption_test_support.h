/*
 * Lets tests drive a real CNvCaption without a project around it. SetUp creates the effect
 * description and instance, and MakeCaption ties a new caption to that instance and to a host,
 * which the caption asks for styles, renderers, fonts and a duration. The host answers from public
 * fields, so a test fills them in before it calls MakeCaption. ExpectConsistent reads the
 * description back from the instance and parses it afresh, which sets the stored text against the
 * style the caption holds in memory.
 */
#pragma once
// A caption part on a real "Storyboard" effect instance with a host the test controls: its default
// descriptions are the embedded ones, its style packages a map of texts, its duration a number.
// After every operation the tests check the caption's invariant: the stored description is
// well-formed XML and the style record is what the parser reads from it.

#include "engine/captions/nv_caption.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_utils.h"

#include <QFile>
#include <QMap>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::test {

// Registers the caption layer before opening the path, so it also works for callers that have not
// run the fixture's SetUp. A path that cannot be opened gives an empty string, not a test failure.
inline QString ReadEmbeddedDescription(const char* path)
{
    NvRegisterCaptionLayer();
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

struct SCaptionTestPackage
{
    QString description;
    QString folder;
    int32_t fontSize = 0;
};

class CCaptionTestHost : public INvProjCaptionHost
{
public:
    void NotifyCaptionChanged() override { ++notifications; }
    CNvString RegisterFontFile(const CNvString& path) override { return fontFiles.value(path); }
    CNvString GetAssetPackageRoot() override { return packageRoot; }
    // The modular flag wins over fadeDefault. With both false the description is the one without a
    // fade.
    CNvString GetDefaultDescription() override
    {
        return ReadEmbeddedDescription(modular       ? ":/appfx/storyboard/default-caption-context.xml"
                                       : fadeDefault ? ":/appfx/storyboard/default-caption.xml"
                                                     : ":/appfx/storyboard/no-fade-caption.xml");
    }
    // An unknown id fails before any output is written. An empty id asks for the default style
    // without a lookup in the map.
    bool LoadCaptionStyle(const CNvString& id, CNvString* description, CNvString* resourceDir,
                          int32_t* styleSource) override
    {
        CNvString text;
        CNvString folder;
        int32_t source = NV_CAPTION_STYLE_DEFAULT;
        if (!id.isEmpty()) {
            if (!styles.contains(id))
                return false;
            text = styles.value(id).description;
            folder = styles.value(id).folder;
            source = NV_CAPTION_STYLE_PACKAGE;
        }
        // A registered style with an empty description also falls back to the default. Its folder
        // is dropped and the source set back, so the caller is not told that the default text came
        // from the package.
        if (text.isEmpty()) {
            text = GetDefaultDescription();
            folder.clear();
            source = NV_CAPTION_STYLE_DEFAULT;
        }
        if (description)
            *description = text;
        if (resourceDir)
            *resourceDir = folder;
        if (styleSource)
            *styleSource = source;
        return true;
    }
    // Serves only the renderer type; any other type fails even when the id is registered. The font
    // size travels in firstValue, and secondValue is always 0.
    bool LoadCaptionPackage(const CNvString& id, int32_t type, CNvString* description, CNvString* resourceDir,
                            int32_t* firstValue, int32_t* secondValue) override
    {
        if (type != NV_ASSET_PACKAGE_CAPTION_RENDERER || !renderers.contains(id))
            return false;
        // The map returns a copy, and binding it to a const reference keeps that copy alive until
        // the function returns.
        const SCaptionTestPackage& p = renderers.value(id);
        if (description)
            *description = p.description;
        if (resourceDir)
            *resourceDir = p.folder;
        if (firstValue)
            *firstValue = p.fontSize;
        if (secondValue)
            *secondValue = 0;
        return true;
    }
    int64_t GetDurationMs() override { return durationMs; }

    bool modular = false;
    bool fadeDefault = false; // the default description that fades the text in and out
    int notifications = 0;
    int64_t durationMs = 3000;
    QString packageRoot = "/packages";
    QMap<QString, QString> fontFiles;
    QMap<QString, SCaptionTestPackage> styles;
    QMap<QString, SCaptionTestPackage> renderers;
};

inline bool IsWellFormedDescription(const QString& text)
{
    // The reader reports its end on an error too, so the loop also stops on malformed text. An
    // empty string counts as malformed, because a document needs a root element.
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

inline SNvVideoResolution VideoResolution(int32_t width, int32_t height)
{
    return SNvVideoResolution{width, height, 1, 1, 1, 1, 0};
}

class CaptionObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both registrations come before the catalogue is asked for the effect. If an assertion
        // here fails, the test body is skipped but TearDown still runs, hence its null check.
        NvRegisterBuiltinAppFxCatalogue();
        NvRegisterCaptionLayer();
        desc = CNvComPtr<CNvAppFxDesc>::Adopt(NvGetAppFxCatalogue()->CreateVideoAppFxDesc("Storyboard"));
        ASSERT_TRUE(desc);
        instance = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
        ASSERT_TRUE(instance);
    }
    void TearDown() override
    {
        // The caption holds a raw pointer to the instance, so it is destroyed before the instance
        // is closed.
        caption.reset();
        if (instance)
            instance->Close();
    }

    // A caption on a timeline of that size, built from the default style (or the given one).
    CNvCaption* MakeCaption(const QString& text = "Hello",
                            SNvVideoResolution video = VideoResolution(1920, 1080), bool panoramic = false,
                            const QString& style = QString())
    {
        caption = std::make_unique<CNvCaption>(instance.Get(), text, captionHost->modular, panoramic,
                                               NV_PROJ_CAPTION_OWNER_TRACK, captionHost);
        caption->SetVideoResolution(video);
        // The style argument matters only in the second branch; a modular caption ignores it.
        // EXPECT is used because ASSERT needs a function that returns void.
        if (captionHost->modular)
            EXPECT_TRUE(caption->BuildModularDescription("", "", "", "", ""));
        else
            EXPECT_TRUE(caption->ApplyCaptionStylePackage(style, false));
        ExpectConsistent();
        return caption.get();
    }

    QString Description() const { return instance->GetParamString("Description String"); }
    QString TextTrackTag() const
    {
        CNvString tag;
        NvFindXmlElement(tag, Description(), "textTrack");
        return tag;
    }

    // The invariant: the stored description is well formed and the record is what it says.
    void ExpectConsistent() const
    {
        // Needs a caption, so it may only run after MakeCaption.
        const QString d = Description();
        EXPECT_TRUE(IsWellFormedDescription(d)) << d.toStdString();
        SNvCaptionTextStyle parsed;
        NvParseCaptionStyleDescription(d, &parsed);
        EXPECT_TRUE(parsed.SameParsedFields(caption->GetStyle())) << d.toStdString();
    }

    CCaptionTestHost host;
    // A test may point this at its own host before MakeCaption. That host must outlive the
    // caption, as the member host does by being declared first.
    CCaptionTestHost* captionHost = &host; // the host new captions get
    CNvComPtr<CNvAppFxDesc> desc;
    CNvComPtr<CNvAppFxInstance> instance;
    std::unique_ptr<CNvCaption> caption;
};

} // namespace vantrel::test
