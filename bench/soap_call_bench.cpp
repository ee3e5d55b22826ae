#include "bench_report.h"
#include "local_service_process.h"
#include "pt_webservice_un.h"
#include "service_config.h"
#include "soap_envelope.h"
#include "soap_values.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

constexpr int CallCount = 1000;
constexpr int ShareIterations = 100000;
constexpr double ShareLimitMs = 0.2;

QByteArray checkSessionRequest(const QString& sid) {
    return BuildSoapRequest(QStringLiteral("checkSession"), {SoapValues::Argument(u"sid", sid)});
}

bool readCheckSessionResponse(const QByteArray& body) {
    const std::optional<TSoapValue> result = ReadSoapResponse(body, TSoapResultKind::Scalar);
    return result && SoapValues::Read<bool>(*result);
}

// A curl config line "name = "value"": backslashes and quotes escaped.
std::string configLine(const std::string& name, const std::string& value) {
    std::string quoted;
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return name + " = \"" + quoted + "\"\n";
}

// The headers and body our client sends; each URL of one curl operation gets them, and
// curl keeps the connection between them.
std::string curlOptions(const std::string& requestFile) {
    return configLine("header", "Content-Type: text/xml") +
           configLine("header",
                      "SOAPAction: " + SoapActionOf(QStringLiteral("checkSession")).toStdString()) +
           configLine("data-binary", "@" + requestFile);
}

// All CallCount POSTs in one curl process, which prints the HTTP status of each.
std::string curlConfig(const std::string& endpoint, const std::string& requestFile) {
    std::string config =
        "silent\n" + curlOptions(requestFile) + configLine("write-out", "%{http_code}\\n");
    for (int call = 0; call < CallCount; ++call) {
        config += configLine("url", endpoint) + configLine("output", "/dev/null");
    }
    return config;
}

void runCurlCalls(const std::string& command) {
    std::istringstream statuses(bench::outputOf(command));
    int succeeded = 0;
    for (std::string status; std::getline(statuses, status);) {
        if (status != "200") {
            throw std::runtime_error("a call of curl's got HTTP status " + status);
        }
        ++succeeded;
    }
    if (succeeded != CallCount) {
        throw std::runtime_error("curl made " + std::to_string(succeeded) + " calls instead of " +
                                 std::to_string(CallCount));
    }
}

// The client's own work in a call, writing the request and reading the response, without the
// exchange. Runs before the comparison, so that its line comes above the RESULT line.
double clientShareSeconds(int& argc, char** argv, const QString& sid, const QByteArray& response) {
    bench::registerRepeated(
        "soap_call_client_share",
        [&sid, &response] {
            benchmark::DoNotOptimize(checkSessionRequest(sid));
            if (!readCheckSessionResponse(response)) {
                throw std::runtime_error("the response reads false");
            }
        },
        ShareIterations, /*repetitions=*/3, benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter, "soap_call_client_share");
    benchmark::ClearRegisteredBenchmarks();
    return reporter.fastest.at("soap_call_client_share");
}

int run(int argc, char** argv) {
    LocalServiceProcess service({"--token", QString::fromLatin1(SoftwareToken)});
    const std::unique_ptr<PictarraPort> port = GetPictarraPort(false, service.endpoint());
    const QString sid = port->startSession(QString::fromLatin1(SoftwareToken));

    QTemporaryDir folder;
    if (!folder.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    const std::string requestFile = folder.filePath("check_session.xml").toStdString();
    const std::string configFile = folder.filePath("calls.curl").toStdString();
    bench::writeWhole(requestFile, checkSessionRequest(sid));
    const std::string endpoint = service.endpoint().toStdString();
    bench::writeWhole(configFile, QByteArray::fromStdString(curlConfig(endpoint, requestFile)));
    const std::string command = "curl -K '" + configFile + "'";

    // One answer as the service gives it, for the client's share; it also shows that the
    // request curl sends is one the service accepts.
    const std::string singleConfig = folder.filePath("single.curl").toStdString();
    bench::writeWhole(singleConfig,
                      QByteArray::fromStdString("silent\nfail\n" + curlOptions(requestFile) +
                                                configLine("url", endpoint)));
    const QByteArray response =
        QByteArray::fromStdString(bench::outputOf("curl -K '" + singleConfig + "'"));
    if (!readCheckSessionResponse(response)) {
        throw std::runtime_error("the service does not know the session");
    }

    const double share = clientShareSeconds(argc, argv, sid, response);
    std::printf("soap_call client share: %.4f ms per call (limit %.1f ms)\n", share * 1000,
                ShareLimitMs);

    bench::registerRepeated(
        "soap_call_ours",
        [&port, &sid] {
            for (int call = 0; call < CallCount; ++call) {
                if (!port->checkSession(sid)) {
                    throw std::runtime_error("checkSession answered false");
                }
            }
        },
        /*iterations=*/1, /*repetitions=*/10);
    bench::registerRepeated(
        "soap_call_curl", [&command] { runCurlCalls(command); }, /*iterations=*/1,
        /*repetitions=*/10);

    return bench::runAndCompare(
        argc, argv,
        {.name = "soap_call",
         .oursBenchmark = "soap_call_ours",
         .referenceBenchmark = "soap_call_curl",
         .referenceCommand = command + " (" + std::to_string(CallCount) + " checkSession POSTs)",
         .limit = 1.5});
}

}  // namespace

// The application object gives the folder the service is started from.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soap_call: %s\n", error.what());
        return 1;
    }
}
