/*
 * Collects a request's headers and form body; the response and multi-part objects allocated here
 * are freed with the task.
 */
#include "app/web/jn_http_task_parameter.h"

#include <QHttpMultiPart>

CJNHttpTaskParameter::CJNHttpTaskParameter() : m_response(new CJNHttpTaskResponse) {}

CJNHttpTaskParameter::~CJNHttpTaskParameter()
{
    delete m_response;
    delete m_multiPart;
}

void CJNHttpTaskParameter::addHeader(const QString& name, const QString& value)
{
    if (name.isEmpty() || value.isEmpty())
        return;
    m_headers.append(qMakePair(name, value));
}

QHttpMultiPart* CJNHttpTaskParameter::createMultiPart()
{
    // Invalidates the pointer an earlier call returned; on the first call it is null.
    delete m_multiPart;
    m_multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    return m_multiPart;
}
