#pragma once
// The timeline's crop command runs a dialog that lives in a library above this one (the preview
// monitor's). That library registers how the dialog is run; the timeline widget only asks for it.
// GUI thread only.

#include <functional>

class CJNVideoClip;
class QWidget;

// Runs the crop and rotate dialog for the clip modally over parent and releases everything the
// dialog built before it returns; true when the user confirmed (the clip was written).
using JNCropDialogRunner = std::function<bool(QWidget* parent, CJNVideoClip* clip)>;

// Replaces the registered runner; an empty function removes it (the command then does nothing).
void JNSetCropDialogRunner(JNCropDialogRunner runner);
const JNCropDialogRunner& JNCropDialogRunnerFunction();
