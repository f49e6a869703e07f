/*
 * Holds the one crop dialog runner of the process in a function-local static, which is empty until
 * something registers.
 */
#include "app/timeline/jn_crop_command.h"

#include <utility>

namespace {

JNCropDialogRunner& registeredRunner()
{
    static JNCropDialogRunner runner;
    return runner;
}

} // namespace

void JNSetCropDialogRunner(JNCropDialogRunner runner)
{
    registeredRunner() = std::move(runner);
}

const JNCropDialogRunner& JNCropDialogRunnerFunction()
{
    return registeredRunner();
}
