// The editor: start-up (crash reports first), the start window with the drafts, and the main edit
// window it opens drafts in.

#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/web/jn_http_get_effect_manager.h"

#include <memory>

int main(int argc, char** argv)
{
    return JNRunProgram(argc, argv, [] {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
        JNRegisterMainEditWindow();
        // Start-up asks the material service for the latest version, in the background.
        JNSetUpdateCheck([](const JNUpdateReply& reply) {
            auto* client = CJNHttpGetEffectManager::instance();
            auto once = std::make_shared<QMetaObject::Connection>();
            auto answer = [reply, once](bool answered, const QString& address, const QString& message) {
                QObject::disconnect(*once);
                reply(answered, address, message);
            };
            *once = QObject::connect(client, &CJNHttpGetEffectManager::signalLatestVersionFinish, client, answer);
            client->checkLatestVersionInBackground();
        });
        return new CJNStartWindow();
    });
}
