#pragma once
// CJNSpeedEditPanel: the clip page's "Speed" tab (constant speed and the speed curve).
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

#include "app/model/jn_clip.h"
#include "app/model/jn_track.h"

#include <QPointer>

#include <cstdint>

class CJNClip;

class CJNSpeedEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNSpeedEditPanel(QWidget* parent = nullptr);

    // One-time set-up on the first click of the tab.
    void init() {}
    void setClip(const QPointer<CJNClip>& clip) { Q_UNUSED(clip) }
    // A playback or needle time of the main timeline, µs.
    void updateCurrentTime(int64_t time) { Q_UNUSED(time) }

signals:
    void signalSpeedChange();
    void signalTimeLineSeekChange(int64_t time);
    void signalSaveCurrentOperator(QString operation);
};
