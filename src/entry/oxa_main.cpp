// The library's only export. It does no work of its own: it honours the
// ended flag, refuses codes without an operation and hands the request on.
#include "command_table.h"
#include "ended_flag.h"

#if defined(_WIN32)
// Exported through the module definition file, by name and ordinal 1.
#define OXA_EXPORT
#else
#define OXA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" OXA_EXPORT std::int32_t OXA_CALL OxaMain(OxaRequest* request) {
    if (oxak7::DriverEnded()) return OXA_DONE;
    const oxak7::Operation operation = oxak7::OperationFor(request->command);
    if (operation == nullptr) return OXA_FAILED;
    return operation(request);
}
