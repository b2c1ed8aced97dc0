// The library's only export. It does no work of its own: it honours the
// ended flag, refuses codes without an operation and requests without the
// pointers their command reads, and hands the request on.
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
    if (request == nullptr) return OXA_FAILED;
    const oxak7::Command* command = oxak7::CommandFor(request->command);
    if (command == nullptr || command->operation == nullptr) return OXA_FAILED;
    if (!oxak7::HasWhatItNeeds(*command, *request)) return command->refusal;
    return command->operation(request);
}
