// A read or write runs the calling thread at time-critical priority and
// gives it back the priority it had. When that priority cannot be read,
// the thread is left alone: raising it could not be undone.
#pragma once

#include "platform_api.h"
#include "workspace.h"

namespace oxak7 {

// Keeps the thread's priority in the workspace and raises it. Returns what
// SetThreadPriority returned (1 on success), or 0 when the priority could
// not be read and nothing was changed.
inline BOOL RaiseToTimeCritical(Workspace& workspace) {
    workspace.savedPriority = GetThreadPriority(GetCurrentThread());
    if (workspace.savedPriority == THREAD_PRIORITY_ERROR_RETURN) return 0;
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

// Gives the thread back the kept priority; false when the system refused.
inline bool RestorePriority(const Workspace& workspace) {
    if (workspace.savedPriority == THREAD_PRIORITY_ERROR_RETURN) return true;  // never raised
    return SetThreadPriority(GetCurrentThread(), workspace.savedPriority) == 1;
}

}  // namespace oxak7
