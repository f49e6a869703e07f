/*
 * Keeps a single plain pointer to the registered model and checks it for null at every reading, so
 * widgets may ask before registration.
 */
#include "app/widgets/jn_timeline_view_model.h"

namespace {
IJNTimelineViewModel* g_model = nullptr;
}

void setTimelineViewModel(IJNTimelineViewModel* model)
{
    g_model = model;
}

IJNTimelineViewModel* timelineViewModel()
{
    return g_model;
}

double timelineScale()
{
    return g_model ? g_model->scale() : 0.0;
}

float timelineUiScale()
{
    return g_model ? g_model->uiScale() : 1.0f;
}

bool timelineAllTracksEmpty()
{
    return g_model ? g_model->isAllTrackEmpty() : true;
}
