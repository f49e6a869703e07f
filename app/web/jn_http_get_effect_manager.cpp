#include "app/web/jn_http_get_effect_manager.h"

#include <QDebug>

namespace {
CJNHttpGetEffectManager* g_instance = nullptr;
}

CJNHttpGetEffectManager* CJNHttpGetEffectManager::instance()
{
    if (!g_instance)
        g_instance = new CJNHttpGetEffectManager();
    return g_instance;
}

void CJNHttpGetEffectManager::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

bool CJNHttpGetEffectManager::exists()
{
    return g_instance != nullptr;
}

bool CJNHttpGetEffectManager::login()
{
    qDebug("material service is unavailable");
    return false;
}
