// A small project written byte for byte as the checked-in document golden/project_writer_small.xml:
// attribute order, float forms (1, 0.5, 1.33333, 1e+06), a 270° rotation and the swapped picture
// size of a raw effect on a quarter-turned stream. Media paths are replaced by "$MEDIA" so the file
// does not depend on where the fixtures live. Setting VANTREL_UPDATE_GOLDEN=1 rewrites the file
// (after a deliberate format change), and the test then fails to say so.

#include "app/model/jn_transition.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vantrel::test::projectxml;

namespace {

const char kGoldenName[] = "tests/app/persistence/golden/project_writer_small.xml";

// The checked-in file, in the source folder the build was configured from.
QString GoldenPath()
{
    const QString path = QStringLiteral(VANTREL_SOURCE_DIR "/") + QLatin1String(kGoldenName);
    return QFileInfo::exists(path) ? path : QString();
}

using ProjectWriterGolden = WriterTest;

TEST_F(ProjectWriterGolden, SmallProjectIsWrittenByteForByte)
{
    const QString plain = VideoFile();
    const QString rotated = RotatedVideoFile();
    const QString audio = AudioFile();
    ASSERT_FALSE(plain.isEmpty() || rotated.isEmpty() || audio.isEmpty());

    CJNVideoTrack* track = AddVideoTrack();
    track->uiIndex = 1;
    CJNVideoClip* first = AddVideoClip(track, plain, 0, 0, 2 * kSecond);
    CJNVideoClip* second = AddVideoClip(track, rotated, 2 * kSecond, kSecond / 2, 2 * kSecond);
    ASSERT_TRUE(first && second);
    first->setClipType(0);
    first->setVolume(0.5f);
    second->setExtraVideoRotation(3);
    ASSERT_NE(second->appendRawBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    CJNVideoClipFilter* grid = first->appendBuiltinFx(QStringLiteral("Grid"));
    ASSERT_NE(grid, nullptr);
    CNvAppFxInstance* gridInstance = EngineOf<CNvProjVideoFx>(grid)->GetInstance();
    gridInstance->SetFilterIntensity(0.5f);
    gridInstance->SetExpressionVariable("level", CNvVariant(int32_t(3)));
    first->setPositionerEnabled(true);
    CNvAppFxInstance* positioner = EngineOf<CNvProjVideoClip>(first)->GetPositionerFx()->GetInstance();
    positioner->SetParamFloat("Scale X", 4.0 / 3.0);
    positioner->SetParamFloat("Trans X", 1e6);
    first->setAttachment(QStringLiteral("oriPath"), plain);
    CJNVideoTransition* transition = track->setBuiltinTransition(0, QStringLiteral("Fade"));
    ASSERT_NE(transition, nullptr);
    transition->setDisplayName(QStringLiteral("Fade"));

    CJNAudioTrack* audioTrack = AddAudioTrack();
    audioTrack->uiIndex = 2;
    ASSERT_NE(audioTrack->addClip(audio, 0, 0, kSecond), nullptr);
    CJNTimelineFilter* filter = timeline->addBuiltinTimelineVideoFx(0, kSecond, QStringLiteral("Sharpen"));
    ASSERT_NE(filter, nullptr);
    filter->displayName = QStringLiteral("Crisp");
    filter->uiIndex = 3;
    EngineOf<CNvProjTimelineVideoFx>(filter)->SetZValue(1e6f);

    QByteArray written = Serialize(4 * kSecond);
    for (const QString& path : {plain, rotated, audio})
        written.replace(path.toUtf8(), "$MEDIA/" + QFileInfo(path).fileName().toUtf8());

    const QString golden = GoldenPath();
    if (qEnvironmentVariableIntValue("VANTREL_UPDATE_GOLDEN") == 1) {
        const QString target =
            golden.isEmpty() ? QStringLiteral(VANTREL_SOURCE_DIR "/") + QLatin1String(kGoldenName) : golden;
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vantrel::test::WriteFileBytes(target, written));
        FAIL() << "golden file rewritten: " << target.toStdString();
    }
    ASSERT_FALSE(golden.isEmpty()) << "golden file not found: " << kGoldenName;
    const QByteArray expected = vantrel::test::ReadFileBytes(golden);
    EXPECT_EQ(written, expected) << "written:\n" << written.constData();
}

} // namespace
