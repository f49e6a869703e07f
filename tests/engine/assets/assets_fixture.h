#pragma once
// A package manager over fresh install and temporary roots for each test, with the GUI-thread event
// delivery that background installs complete through, a recording install callback, and the
// manager's invariant checked after the test.

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_path.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <memory>

namespace vantrel::test {

struct SInstallCall
{
    QString id;
    QString path;
    int32_t type;
    int32_t result;
    bool upgrade;
};

class CRecordingCallback : public INvAssetPackageManagerCallback
{
public:
    void OnAssetPackageInstalled(const CNvString& id, const CNvString& path, int32_t type, int32_t result) override
    {
        calls.push_back({id, path, type, result, false});
    }
    void OnAssetPackageUpgraded(const CNvString& id, const CNvString& path, int32_t type, int32_t result) override
    {
        calls.push_back({id, path, type, result, true});
    }
    std::vector<SInstallCall> calls;
};

class AssetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NvCreateQtEventBridge();
        QDir(NvGetWritableLocation(NV_LOCATION_APP_DATA) + QStringLiteral("/.korvelsdk")).removeRecursively();
        QDir(NvGetWritableLocation(NV_LOCATION_TEMP) + QStringLiteral("/.korvelsdk")).removeRecursively();
        m_files = MakeTempDir(QStringLiteral("packages"));
        m_manager = std::make_unique<CNvAssetPackageManagerImpl>(nullptr);
        m_manager->SetCallback(&m_callback);
    }

    void TearDown() override
    {
        if (m_manager && m_checkOnTearDown) {
            CNvString why;
            EXPECT_TRUE(m_manager->CheckConsistency(&why)) << why.toStdString();
        }
        if (m_manager)
            m_manager->SetCallback(nullptr);
        m_manager.reset();
    }

    // Delivers GUI-thread events until the callback has seen `count` calls (or a generous bound,
    // so that a fault fails the test instead of hanging it).
    void WaitForCallbacks(size_t count)
    {
        QDeadlineTimer deadline(20000);
        while (m_callback.calls.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Lets every event already posted (or posted while it runs) be delivered.
    void Drain(int rounds = 50)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QString WritePackage(int type, const QString& id, int version = 1, int format = 2, const QString& suffix = {})
    {
        return WritePackageFile(m_files, id, type, MakeMinimalPackageFiles(type, id, version), format,
                                suffix.isEmpty() ? QStringLiteral(".pkg") : suffix);
    }

    QString InstallFolder(int type, const QString& id) const
    {
        return m_manager->GetInstallDirectory(type) + QLatin1Char('/') + id;
    }

    std::unique_ptr<CNvAssetPackageManagerImpl> m_manager;
    CRecordingCallback m_callback;
    QString m_files;
    bool m_checkOnTearDown = true;
};

} // namespace vantrel::test
