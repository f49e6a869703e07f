#pragma once
// The little the common widgets read of the timeline editor's time-to-pixel model: the media list
// sizes its clip-shaped drag image with the timeline's scale and asks whether the timeline holds any
// clip. The model lives above this library, so it registers itself here when it is created (and
// clears the registration when it is destroyed); until then the widgets see the model's start state.

class IJNTimelineViewModel
{
public:
    virtual ~IJNTimelineViewModel() = default;
    // The timeline scale in pixels per millisecond.
    virtual double scale() const = 0;
    // The timeline editor's interface scale factor.
    virtual float uiScale() const = 0;
    // True while no track of the timeline holds a clip.
    virtual bool isAllTrackEmpty() const = 0;
};

// Registers the process-wide model (null clears it). Not owned.
void setTimelineViewModel(IJNTimelineViewModel* model);
IJNTimelineViewModel* timelineViewModel();

// Readings with the model's start state when none is registered: scale 0, UI scale 1, all empty.
double timelineScale();
float timelineUiScale();
bool timelineAllTracksEmpty();
