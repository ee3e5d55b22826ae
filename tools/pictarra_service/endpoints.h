#pragma once

#include "call_log.h"
#include "fault_plan.h"
#include "service_state.h"

#include <httplib.h>

// What the HTTP handlers share. Each part is safe to use from several threads.
struct ServiceContext {
    ServiceState& state;
    FaultPlan& faults;
    CallLog& calls;
};

// Records the call with HTTP status 0, then closes its connection without an answer. The record
// comes first: a client may look at it as soon as it sees the connection fail.
void dropAfterRecording(const httplib::Request& request, httplib::Response& response,
                        ServiceContext& context, QJsonObject& entry);

// POST /soap/web_service.php
void registerSoapEndpoint(httplib::Server& server, ServiceContext& context);
// POST /upload/TOKEN, the addresses getImageUploadData hands out.
void registerUploadEndpoint(httplib::Server& server, ServiceContext& context);
// /control/...: fault rules, sessions and the call record, for tests.
void registerControlEndpoint(httplib::Server& server, ServiceContext& context);
