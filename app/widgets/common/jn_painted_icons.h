#pragma once
// Small pictures the editor draws itself where it has no picture file: the six text alignment
// buttons and the on/off switch. Each follows the widget's light-on-dark look.

#include <QIcon>

enum class EJNAlignmentIcon
{
    Left,
    HorizontalCentre,
    Right,
    Top,
    VerticalCentre,
    Bottom
};

// Three bars lined up as the alignment lines up text (left, centre, right), or a bar in a frame at
// its top, middle or bottom (top, centre, bottom).
QIcon JNAlignmentIcon(EJNAlignmentIcon kind);
// A switch: a track with its knob at the left (off) or, lit, at the right (on, the icon's On state).
QIcon JNSwitchIcon();
