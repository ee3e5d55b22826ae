/*
 * Drives the SOAP client port from GetPictarraPort against a local service whose answers come from
 * the command-line options the fixture passes. It checks each called operation's result and the
 * SOAPAction and Content-Type the service recorded for every request. It also checks that injected
 * faults reach the caller as ERemotableException for SOAP faults and ESOAPHTTPException for
 * transport and HTTP failures, each after exactly one request. Further tests use a canned HTTP
 * server, a non-HTTP address and a stopped service to check address handling and messages.
 */
#include "canned_http_server.h"
#include "local_service.h"
#include "pt_webservice_un.h"
#include "qt_printers.h"
#include "service_config.h"
#include "soap_errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kToken = QString::fromLatin1(SoftwareToken);

class WebServiceTest : public testing::Test {
  protected:
    // These options decide what the checks below expect: the account and password, the price
    // limits, and an available critical update with its version and download address.
    LocalPictarraService service{
        {QStringLiteral("--account"), QStringLiteral("ann:pw"), QStringLiteral("--min-price"),
         QStringLiteral("0.99"), QStringLiteral("--max-price"), QStringLiteral("250"),
         QStringLiteral("--update-available"), QStringLiteral("--update-version"),
         QStringLiteral("2.1.0"), QStringLiteral("--update-critical"),
         QStringLiteral("--update-url"), QStringLiteral("https://example.test/get")}};
    std::unique_ptr<PictarraPort> port = GetPictarraPort(false, service.endpoint());
};

TEST_F(WebServiceTest, TheCalledOperationsAnswerThroughTheContract) {
    // Every later call needs this session id.
    const QString sid = port->startSession(kToken);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(port->checkSession(sid));
    EXPECT_FALSE(port->checkMemberLogin(sid));
    // A wrong password is refused and leaves the member logged out; the right one logs in.
    EXPECT_FALSE(port->loginMember(sid, QStringLiteral("ann"), QStringLiteral("nope")));
    EXPECT_TRUE(port->loginMember(sid, QStringLiteral("ann"), QStringLiteral("pw")));
    EXPECT_TRUE(port->checkMemberLogin(sid));
    EXPECT_TRUE(port->isReadyToUploadImages(sid));

    const auto limits = port->getMinMaxImagePrices(sid);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->min, 0.99f);
    EXPECT_EQ(limits->max, 250.0f);

    const auto update = port->isClientUpdateAvailable(sid, QStringLiteral("1.0.0"));
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->update_available);
    EXPECT_EQ(update->new_version_number, QStringLiteral("2.1.0"));
    EXPECT_TRUE(update->critical_update);
    EXPECT_EQ(update->download_url, QStringLiteral("https://example.test/get"));

    const auto uploadData = port->getImageUploadData(sid, QStringLiteral("photo.jpg"));
    ASSERT_TRUE(uploadData.has_value());
    EXPECT_TRUE(uploadData->upload_url.startsWith(service.baseUrl()));
    EXPECT_TRUE(uploadData->upload_content_type.startsWith(u"multipart/form-data"));
    EXPECT_TRUE(uploadData->data_prefix.contains(u"photo.jpg"));
    EXPECT_FALSE(uploadData->data_postfix.isEmpty());

    EXPECT_FALSE(port->completeImageUpload(sid, QStringLiteral("receipt=forged"), {}))
        << "nothing was uploaded";
}

TEST_F(WebServiceTest, EveryRequestCarriesItsActionAndContentType) {
    const QString sid = port->startSession(kToken);
    port->checkSession(sid);
    for (const QJsonObject& call : service.calls()) {
        const QString operation = call.value("operation").toString();
        // The action is the envelope namespace, "#ptwebservice#" and the operation name, all
        // inside double quotes.
        EXPECT_EQ(call.value("soap_action").toString(),
                  QStringLiteral("\"http://schemas.xmlsoap.org/soap/envelope/#ptwebservice#") +
                      operation + u'"');
        EXPECT_EQ(call.value("content_type").toString(), QStringLiteral("text/xml"));
    }
    // Only the two calls of this test were recorded, in order.
    EXPECT_EQ(service.operations(), QStringList({"startSession", "checkSession"}));
}

TEST_F(WebServiceTest, FailuresReachTheCallerAsTheirKind) {
    const QString sid = port->startSession(kToken);
    struct Case {
        const char* what;
        QString fault;
        std::function<void()> call;
        bool remotable;
        QString message;  // empty: any
    };
    const Case cases[] = {
        {"an uncalled operation", {}, [&] { port->logoutMember(sid); }, true, {}},
        {"a fault with HTTP 500", QStringLiteral("checkSession#1=http500:Server crashed"),
         [&] { port->checkSession(sid); }, true, QStringLiteral("Server crashed")},
        {"a redirect", QStringLiteral("checkSession#1=redirect"), [&] { port->checkSession(sid); },
         false, QStringLiteral("Found (302) - '") + service.endpoint() + u'\''},
        {"an HTML page", QStringLiteral("checkSession#1=html"), [&] { port->checkSession(sid); },
         false,
         QStringLiteral("Received content of invalid Content-Type setting: text/html; "
                        "charset=utf-8 - SOAP expects \"text/xml\"")},
        {"another status", QStringLiteral("checkSession#1=status:404"),
         [&] { port->checkSession(sid); }, false,
         QStringLiteral("Not Found (404) - '") + service.endpoint() + u'\''},
        {"an answer lost on the kept-alive connection", QStringLiteral("checkSession#1=drop"),
         [&] { port->checkSession(sid); }, false,
         QStringLiteral("The connection was closed before the server answered")},
        {"a structured call refused",
         QStringLiteral("getMinMaxImagePrices#1=plain:No limits today"),
         [&] { port->getMinMaxImagePrices(sid); }, true, QStringLiteral("No limits today")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's fault, so only this case's fault applies.
        service.resetFaults();
        if (!c.fault.isEmpty()) {
            service.addFault(c.fault);
        }
        // The count taken before the call shows exactly one request per failure: the redirect is
        // not followed and the dropped answer is not sent again.
        const qsizetype callsSoFar = service.calls().size();
        try {
            c.call();
            ADD_FAILURE() << "the call did not fail";
        } catch (const ERemotableException& fault) {
            EXPECT_TRUE(c.remotable) << fault.Message().toStdString();
            if (!c.message.isEmpty()) {
                EXPECT_EQ(fault.Message(), c.message);
            }
        } catch (const ESOAPHTTPException& failure) {
            EXPECT_FALSE(c.remotable) << failure.Message().toStdString();
            EXPECT_FALSE(failure.Message().isEmpty());
            if (!c.message.isEmpty()) {
                EXPECT_EQ(failure.Message(), c.message);
            }
        }
        EXPECT_EQ(service.calls().size(), callsSoFar + 1) << "one request on the wire";
    }
    service.resetFaults();
    // With no faults left, the same port succeeds again.
    EXPECT_TRUE(port->checkSession(sid)) << "the port stays usable after any failure";
}

TEST(WebServiceAddress, OnlyHttpAndHttpsAreSpoken) {
    for (const QString& address :
         {QStringLiteral("ftp://127.0.0.1/soap"), QStringLiteral("file:///etc/passwd")}) {
        // Building the port succeeds for any scheme; the scheme is rejected when a call is made.
        const auto port = GetPictarraPort(false, address);
        try {
            port->checkSession(QStringLiteral("x"));
            ADD_FAILURE() << "no failure for " << address.toStdString();
        } catch (const ESOAPHTTPException& failure) {
            EXPECT_EQ(failure.Message(),
                      QStringLiteral("Invalid url '%1' - only supports 'http' and 'https' schemes")
                          .arg(address));
        }
    }
    // Asking for a port with true and an address ending in ?WSDL throws at once.
    EXPECT_THROW(GetPictarraPort(true, QStringLiteral("http://127.0.0.1/soap?WSDL")),
                 std::invalid_argument);
}

// The status text comes from the server, so it is no format string.
TEST(WebServiceAddress, AStatusTextIsTakenAsItStands) {
    // The server returns this raw response however it is called, so the reason text contains a
    // literal %1.
    const TCannedHttpServer server(
        "HTTP/1.1 502 Bad %1 gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const QString endpoint = server.Url() + QStringLiteral("/soap/web_service.php");
    const auto port = GetPictarraPort(false, endpoint);
    try {
        port->checkSession(QStringLiteral("x"));
        ADD_FAILURE() << "no failure";
    } catch (const ESOAPHTTPException& failure) {
        // The %1 appears unchanged in the message, so the reason text is never used as an argument
        // pattern.
        EXPECT_EQ(failure.Message(), QStringLiteral("Bad %1 gateway (502) - '") + endpoint + u'\'');
    }
}

TEST(WebServiceAddress, NobodyListeningIsATransportFailure) {
    // Starting a service and then stopping it gives an endpoint where nothing listens.
    LocalPictarraService stopped;
    const QString endpoint = stopped.endpoint();
    stopped.stop();
    const auto port = GetPictarraPort(false, endpoint);
    EXPECT_THROW(port->checkSession(QStringLiteral("x")), ESOAPHTTPException);
}

}  // namespace
