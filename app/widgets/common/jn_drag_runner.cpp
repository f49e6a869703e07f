#include "app/widgets/common/jn_drag_runner.h"

#include <QDrag>

#include <utility>

namespace {

JNDragRunner& registeredDragRunner()
{
    static JNDragRunner runner;
    return runner;
}

} // namespace

Qt::DropAction JNRunDrag(QDrag& drag, Qt::DropActions actions)
{
    // A copy: the runner may put another in place while it runs.
    const JNDragRunner runner = registeredDragRunner();
    if (!runner)
        return drag.exec(actions);
    const Qt::DropAction result = runner(drag, actions);
    // The toolkit's loop deletes its drag once done; an answered drag goes the same way.
    drag.deleteLater();
    return result;
}

CJNScopedDragRunner::CJNScopedDragRunner(JNDragRunner runner)
    : m_previous(std::exchange(registeredDragRunner(), std::move(runner)))
{
}

CJNScopedDragRunner::~CJNScopedDragRunner()
{
    registeredDragRunner() = std::move(m_previous);
}
