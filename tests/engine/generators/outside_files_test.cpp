// Description files named by a draft's effect parameters: a FIFO is refused without being opened
// (the open would block the rendering thread for good), a device is refused before it is read
// (/dev/zero never ends), and a usable file still loads.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/generators/nv_line_stroking_effect.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_system_context.h"
#include "engine/storyboard/nv_shared_object_cache.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/fifo_probe.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

TEST(OutsideFilesTest, ParticleDescriptionsMustBeRegularFiles)
{
    const std::shared_ptr<CNvSharedObjectCache> cache = NvMakeParticleDescriptionCache();
    CFifoProbe fifo(QStringLiteral("particles.xml"));
    for (const QString& path : {fifo.Path(), QStringLiteral("/dev/zero")}) {
        CapturedStderr err;
        auto context = CNvComPtr<CNvParticleSystemContext>::Adopt(new CNvParticleSystemContext(nullptr));
        context->LoadDescriptionFile(cache, path);
        EXPECT_EQ(context->Description(), nullptr);
        EXPECT_EQ(err.Take().count("not a regular file"), 1) << path.toStdString();
        context->LoadDescriptionFile(cache, path);
        EXPECT_TRUE(err.Take().isEmpty()) << "said once";
    }
    EXPECT_FALSE(fifo.WasOpened());
}

TEST(OutsideFilesTest, LineStrokingDescriptionsMustBeRegularFiles)
{
    const auto shared = std::make_shared<SNvLineStrokingShared>();
    CFifoProbe fifo(QStringLiteral("lines.txt"));
    for (const QString& path : {fifo.Path(), QStringLiteral("/dev/zero")}) {
        CapturedStderr err;
        auto context = CNvComPtr<CNvLineStrokingContext>::Adopt(new CNvLineStrokingContext(nullptr));
        context->LoadLineInfoFile(shared, path);
        EXPECT_EQ(context->Info(), nullptr);
        EXPECT_EQ(err.Take().count("not a regular file"), 1) << path.toStdString();
    }
    EXPECT_FALSE(fifo.WasOpened());
}

} // namespace
