#pragma once
// The Qt side of GUI delivery: the bridge object living in the GUI thread and the Qt event that
// names a platform event handler with events waiting.

#include <QEvent>
#include <QObject>
#include <cstdint>

constexpr int NV_QT_EVENT_NOTIFIER_TYPE = 1001;

class CNvQtEventNotifier : public QEvent
{
public:
    explicit CNvQtEventNotifier(int64_t handlerId)
        : QEvent(static_cast<QEvent::Type>(NV_QT_EVENT_NOTIFIER_TYPE)), m_handlerId(handlerId)
    {
    }
    int64_t handlerId() const { return m_handlerId; }

private:
    int64_t m_handlerId;
};

class CNvQtEventHandler : public QObject
{
public:
    explicit CNvQtEventHandler(QObject* parent = nullptr);
    ~CNvQtEventHandler() override;

    // The bridge's object name, for diagnostics.
    static const char* BridgeObjectName() { return "NvQtEventBridge"; }
    // Notifiers delivered to the bridge so far (diagnostics and tests).
    static uint64_t NotifiersReceived();

protected:
    void customEvent(QEvent* event) override;
};
