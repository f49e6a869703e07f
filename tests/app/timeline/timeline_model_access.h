#pragma once
// The time/pixel model every timeline test reads: the widget manager's one instance.

#include "app/timeline/jn_timeline_widget_manager.h"

namespace timelinetest {

inline CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

} // namespace timelinetest
