#include "app/persistence/jn_project_xml.h"

CJNProjectXmlService::~CJNProjectXmlService()
{
    // The edit model must not reach a service that is gone (the registered one lives to the end).
    if (JNProjectXmlService() == this)
        JNSetProjectXmlService(nullptr);
}

CJNProjectXmlService* JNRegisterProjectXml()
{
    static CJNProjectXmlService service;
    static const bool registered = (JNSetProjectXmlService(&service), true);
    Q_UNUSED(registered);
    return &service;
}
