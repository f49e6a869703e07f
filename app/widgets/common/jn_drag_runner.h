#pragma once
// Every drag a widget of the editor starts runs through here. The toolkit's drag is a modal loop of
// its own that ends only when the window system reports the button released: a runner registered in
// its place answers the drag without that loop (tests record the drag's data and return the drop's
// action), so input made up inside the program can never leave a drag waiting for ever. GUI thread
// only.

#include <Qt>

#include <functional>

class QDrag;

// Answers a drag whose data and cursors are set; returns the action the drop took (Qt::IgnoreAction
// when nothing took it). A runner may run the toolkit's own loop itself (drag.exec(actions)).
using JNDragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions actions)>;

// Runs the drag through the registered runner, or the toolkit's drag loop when there is none.
Qt::DropAction JNRunDrag(QDrag& drag, Qt::DropActions actions);

// Puts a runner in place for its own lifetime and puts back the one it found when it ends, so no
// runner outlives the code that registered it.
class CJNScopedDragRunner
{
public:
    explicit CJNScopedDragRunner(JNDragRunner runner);
    ~CJNScopedDragRunner();
    CJNScopedDragRunner(const CJNScopedDragRunner&) = delete;
    CJNScopedDragRunner& operator=(const CJNScopedDragRunner&) = delete;

private:
    JNDragRunner m_previous;
};
