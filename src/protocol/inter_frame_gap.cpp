#include <cmath>

#include "frame_primitives.h"
#include "host_log.h"

namespace oxak7 {

void StartTimer(double* start) { *start = static_cast<double>(MillisecondClock()) * 0.001; }

double ElapsedTime(double start) { return static_cast<double>(MillisecondClock()) * 0.001 - start; }

void PauseInterFrameGap(const Workspace& workspace) {
    const std::uint32_t gap = workspace.ifg;
    if (gap == 0) return;
    double start = 0.0;
    StartTimer(&start);
    for (;;) {
        // Every pass sleeps the whole gap again.
        Sleep(gap);
        // The clock counts whole milliseconds; rounding drops the error that
        // the seconds arithmetic adds, which would make a gap that has fully
        // passed look a fraction of a millisecond short.
        const double elapsedMs = std::round(ElapsedTime(start) * 1000.0);
        if (static_cast<double>(gap) <= elapsedMs) return;
        err(kLogTrace, "OXAK7> IFG failed (%lfms < %dms)", elapsedMs, static_cast<int>(gap));
    }
}

}  // namespace oxak7
