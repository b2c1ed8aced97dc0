#include "oxak7/hostkit/port_name.h"
#include "oxak7/hostkit/records.h"

namespace oxak7::hostkit {

// Windows port names (COM1 to COM256) fit as they are.
DriverPortName ResolveDriverPortName(const std::string& configured) {
  if (!configured.empty() && PortNameFits(configured)) return {configured, {}, PortNameProblem::kNone};
  return {{},
          "port name '" + configured + "' refused: a port name has 1 to " + std::to_string(OXA_PORT_NAME_SIZE - 1) +
              " characters",
          PortNameProblem::kTooLong};
}

}  // namespace oxak7::hostkit
