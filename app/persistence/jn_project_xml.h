#pragma once
// The project XML service as the edit model sees it: one object joining the writer and the reader,
// registered with the model by JNRegisterProjectXml. The program and the tests call that once at
// start-up; later calls keep the first registration.

#include "app/model/jn_project_xml_service.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "app/persistence/jn_project_xml_writer.h"

// The writer and the reader implement the two halves of the interface; as they inherit the halves
// virtually, their operations are this object's own, with no forwarding between.
class CJNProjectXmlService final : public IJNProjectXmlService,
                                   public CJNProjectXmlWriter,
                                   public CJNProjectXmlReader
{
public:
    CJNProjectXmlService() = default;
    ~CJNProjectXmlService() override;
    CJNProjectXmlService(const CJNProjectXmlService&) = delete;
    CJNProjectXmlService& operator=(const CJNProjectXmlService&) = delete;

    CJNProjectXmlWriter& writer() { return *this; }
    CJNProjectXmlReader& reader() { return *this; }
};

// Registers the process's one project XML service with the edit model (once; later calls keep it)
// and returns it.
CJNProjectXmlService* JNRegisterProjectXml();
