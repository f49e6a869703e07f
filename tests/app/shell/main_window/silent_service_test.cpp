// A service that takes the connection and never answers holds nothing the user asked for: from the
// start window a new project's edit window is set up and shown while the material-centre sign-in is
// still waiting on that service.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/web/jn_http_get_effect_manager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <iterator>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using mainwindowtest::ShownAndExposed;

// Named: the folder's tests are compiled together.
namespace silentservice {
namespace {

// Takes every connection, reads what comes and never writes a byte.
class SilentServer : public QTcpServer
{
public:
    int connections = 0;
    QByteArray received;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
    }
};

class SilentServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
        for (const char* key : kAddressKeys)
            saved.append(settingsValue(QLatin1String(key), QVariant()));
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), base);
        setSettingsValue(QStringLiteral("Web/DevServiceUrl"), base);
        setSettingsValue(QStringLiteral("Web/MaterialCenterUrl"), base + QStringLiteral("api/"));
        // The shipped request time-out stands: the window must not wait for it.
        setSettingsValue(QStringLiteral("Web/RequestTimeoutMs"), QVariant());
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        CJNStartWindow::setEditorWindowFactory(SJNEditorWindowFactory());
        for (int i = 0; i < int(std::size(kAddressKeys)); ++i)
            setSettingsValue(QLatin1String(kAddressKeys[i]), saved.value(i));
    }

    static constexpr const char* kAddressKeys[] = {"Web/ServiceUrl", "Web/DevServiceUrl", "Web/MaterialCenterUrl"};
    SilentServer server;
    QVariantList saved;
    QPointer<CJNMainEditWindow> window;
};

TEST_F(SilentServiceTest, TheEditWindowIsUpWhileTheSignInStillWaits)
{
    JNRegisterMainEditWindow();
    CJNStartWindow start;
    start.show();
    Pump(100);
    start.on_btnVideoNew_clicked();
    ASSERT_TRUE(PumpUntil([] { return CJNMainEditWindow::current() != nullptr; }, 60000));
    window = CJNMainEditWindow::current();
    ASSERT_TRUE(CJNHttpGetEffectManager::exists());
    QSignalSpy signedIn(CJNHttpGetEffectManager::instance(), &CJNHttpGetEffectManager::signalLoginFinish);
    // A generous bound that only catches a hang; the request time-out is 30 s.
    ASSERT_TRUE(PumpUntil([&] { return window && window->delayedSetUpDone() && ShownAndExposed(window); }, 25000))
        << "the edit window waited on the service";
    EXPECT_TRUE(signedIn.isEmpty()) << "the sign-in ended first: the window did not come up while it waited";
    // The sign-in did reach the service, and is still waiting on it.
    EXPECT_TRUE(PumpUntil([&] { return server.received.contains("materialcenter/pradova/user/login"); }, 10000));
    EXPECT_TRUE(signedIn.isEmpty());
    EXPECT_FALSE(CJNHttpGetEffectManager::instance()->isLoggedIn());
}

} // namespace
} // namespace silentservice
