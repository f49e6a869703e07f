#pragma once
// CJNHttpGetEffectManager: the client of the material service (login, material lists, downloads,
// the update check). The service is not reachable from this build: login answers false and logs
// that the service is unavailable, so the editor works on without the material centre.
//
// One process-wide instance, created on first use; the main edit window destroys it with itself,
// and the next window creates it afresh. GUI thread only.

#include <QObject>

class CJNHttpGetEffectManager : public QObject
{
    Q_OBJECT
public:
    static CJNHttpGetEffectManager* instance();
    static void destroyInstance();
    // Whether an instance exists now (without creating one).
    static bool exists();

    // Signs in to the material service; false when it is unavailable.
    bool login();

private:
    CJNHttpGetEffectManager() = default;
    ~CJNHttpGetEffectManager() override = default;
};
