// RLIMIT_NICE as the kernel reads it for a thread without CAP_SYS_NICE: it
// may lower its nice value down to 20 - limit; a limit of 40 or more, and
// an unlimited one, allow every value down to -20.
#pragma once

#include <sys/resource.h>

namespace oxak7::posix {

inline int NiceFloorForLimit(rlim_t limit) {
    if (limit == RLIM_INFINITY || limit >= 40) return -20;
    return 20 - static_cast<int>(limit);
}

}  // namespace oxak7::posix
