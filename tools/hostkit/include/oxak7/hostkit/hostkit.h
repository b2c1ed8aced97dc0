// The host kit: what every program that drives the driver as a host needs.
#pragma once

#include "oxak7/hostkit/driver_library.h"
#include "oxak7/hostkit/log_capture.h"
#include "oxak7/hostkit/port_diagnosis.h"
#include "oxak7/hostkit/port_name.h"
#include "oxak7/hostkit/records.h"
#include "oxak7/hostkit/station.h"
#include "oxak7/hostkit/working_folder.h"
