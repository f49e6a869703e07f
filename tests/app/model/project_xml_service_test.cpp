// The edit model's seam to project XML: without a registered service every operation fails loudly.

#include "app/model/jn_project_xml_service.h"

#include "tests/support/capture_stderr.h"

#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace {

// Clears any registered service for the test and puts it back afterwards.
class ProjectXmlServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = JNProjectXmlService();
        JNSetProjectXmlService(nullptr);
    }
    void TearDown() override
    {
        // The fallback object is never registered; restoring it by pointer would make it "registered".
        JNSetProjectXmlService(nullptr);
        if (m_saved != m_fallback)
            JNSetProjectXmlService(m_saved);
    }
    IJNProjectXmlService* m_saved = nullptr;
    IJNProjectXmlService* m_fallback = nullptr;
};

TEST_F(ProjectXmlServiceTest, WithoutServiceOperationsLogAndFail)
{
    IJNProjectXmlService* service = JNProjectXmlService();
    m_fallback = service;
    ASSERT_NE(service, nullptr);

    vantrel::test::CapturedStderr captured;
    EXPECT_TRUE(service->serializeProject({}, 0, {}, {}).isEmpty());
    EXPECT_TRUE(service->readProject("<JNProject/>", {}, nullptr, nullptr).isNull());
    EXPECT_TRUE(service->openProject(QStringLiteral("/nonexistent.xml"), nullptr, nullptr).isNull());

    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    service->writeVideoTrack(writer, nullptr, true);
    service->writeAttachments(writer, nullptr);
    EXPECT_TRUE(bytes.isEmpty());
    const QByteArray log = captured.Take();
    EXPECT_EQ(log.count("project XML service is not available"), 5) << log.constData();
}

} // namespace
