#pragma once
// What the timeline widget asks of the window that holds it. The main edit window lives above the
// timeline library, so it implements this and hands itself to the widget's constructor.

class IJNTimelineWidgetHost
{
public:
    virtual ~IJNTimelineWidgetHost() = default;
    // True while the preview monitor plays; the widget then leaves the engine's position alone
    // when the hover preview comes and goes.
    virtual bool isPlaying() const = 0;
};

// A callback setter would not do here: the widget asks on every hover, and the window is the one
// object that knows. A null host is taken as "not playing".
