#pragma once

#include "service_state.h"
#include "soap_codec.h"

#include <optional>
#include <string>

struct OperationOutcome {
    std::optional<SoapFault> fault;
    SoapResult result;
};

// Answers one call of the port: the nine operations the uploader uses; a Server fault for the
// others and for unknown operations.
OperationOutcome runOperation(const SoapRequest& request, ServiceState& state);
