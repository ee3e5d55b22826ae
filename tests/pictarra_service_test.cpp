// The local Pictarra service (tools/pictarra_service), driven the way independent SOAP clients
// would drive it: hand-written rpc/encoded requests over cpp-httplib, answers read with pugixml.
#include "local_service.h"
#include "temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The software token the fixture's service accepts for startSession, though no option in the
// fixture names it; a config file's software_tokens replace it, as the config-file test shows.
constexpr char kToken[] = "KX7WQ2MRVZ9HPLB3YC6TNSAE1GUF";
// '&' and '<' must be escaped by the sender and come back decoded; neither form may be logged.
constexpr char kPassword[] = "Tr0ub&dor:3<x>";
constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// ---- requests -------------------------------------------------------------------------------

struct Field {
    // One member of a structured parameter: its element name, the xsi:type written for it (dropped
    // in the Untyped style) and its text, which request() escapes before writing.
    std::string name, type, value;
};

// A parameter; one with fields is a structured value of the given type (e.g. "ns1:T").
struct Param {
    // Name, xsi:type and text of one operation parameter; value is ignored when fields is
    // non-empty, and the part of type after ':' names the multi-reference element.
    std::string name, type, value;
    // Defaulted so a Param can be brace-built from three strings, as str() does; an empty list
    // means a simple value.
    std::vector<Field> fields = {};
};

// Chooses the envelope layout in request() and whether element() writes xsi:type; several tests
// loop over all three to show the service reads each one.
enum class Style {
    // Operation in urn:Pictarra, xsi:type on every parameter, structures inline.
    UrnPictarra,
    // Operation in the envelope's namespace with a generated prefix, structures as
    // multi-reference values (href="#1" and a further Body child with id="1").
    MultiReference,
    // Another toolkit: default namespace on the operation, a Header, no xsi:type, indented.
    Untyped,
};

// Replaces the four characters & < > " with entities and copies the rest, so "a&b" becomes
// "a&amp;b"; kPassword therefore travels with &amp; and &lt; in the XML, and the password test
// also searches for this escaped form.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '&'   ? "&amp;"
               : c == '<' ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    }
    return out;
}

// Wraps inner, either escaped text or elements built here, in <name xsi:type="type">...</name>, or
// in a bare <name> for Untyped, which sends no type information at all.
std::string element(const std::string& name, const std::string& type, const std::string& inner,
                    Style style) {
    const std::string typeAttribute = style == Style::Untyped ? "" : " xsi:type=\"" + type + "\"";
    return "<" + name + typeAttribute + ">" + inner + "</" + name + ">";
}

// Builds the whole envelope as text. Simple params become typed elements in the given order;
// structured ones are written inline, or, for MultiReference, replaced by an href placeholder
// whose value follows the operation as a further Body child.
std::string request(const std::string& operation, const std::vector<Param>& params,
                    Style style = Style::UrnPictarra) {
    std::string inner;
    std::string multiRefs;
    // Multi-reference ids count from 1 in each request, so the first structured param is always
    // href="#1"; the dangling-href case relies on that when it rewrites it to "#7".
    int nextId = 1;
    for (const Param& p : params) {
        if (p.fields.empty()) {
            inner += element(p.name, p.type, escape(p.value), style);
            continue;
        }
        std::string fields;
        for (const Field& f : p.fields) {
            fields += element(f.name, f.type, escape(f.value), style);
        }
        if (style == Style::MultiReference) {
            const std::string id = std::to_string(nextId++);
            // Drops the namespace prefix: "ns1:imageUploadCompletionData" gives
            // "imageUploadCompletionData"; with no colon find gives npos, npos + 1 wraps to 0 and
            // the whole type is kept.
            const std::string typeName = p.type.substr(p.type.find(':') + 1);
            inner += "<" + p.name + " href=\"#" + id + "\"/>";
            // The referenced value carries the id and binds its own NS2 prefix to urn:Pictarra, so
            // the structure's type stays in that namespace even though the operation element is
            // not.
            multiRefs += "<NS2:" + typeName + " id=\"" + id + "\" xsi:type=\"NS2:" + typeName +
                         "\" xmlns:NS2=\"urn:Pictarra\">" + fields + "</NS2:" + typeName + ">";
        } else {
            inner += element(p.name, p.type, fields, style);
        }
    }
    // Declared on the envelope by the two typed styles; Untyped leaves them out because it writes
    // no xsi:type attributes.
    const std::string namespaces = std::string(" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"") +
                                   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
                                   " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"";
    switch (style) {
        case Style::UrnPictarra:
            // Operation qualified by ns1 bound to urn:Pictarra, encodingStyle on the Envelope and
            // an XML declaration naming UTF-8.
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"" +
                   std::string(kEnvelopeNs) + "\" xmlns:ns1=\"urn:Pictarra\"" + namespaces +
                   " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                   "<SOAP-ENV:Body><ns1:" +
                   operation + ">" + inner + "</ns1:" + operation +
                   "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        case Style::MultiReference:
            // Here the operation element is bound to the envelope namespace itself and
            // encodingStyle sits on the Body, so only the element's local name links it to the
            // urn:Pictarra operation.
            return "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
                   std::string(kEnvelopeNs) + "\"" + namespaces +
                   "><SOAP-ENV:Body SOAP-ENV:encodingStyle="
                   "\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:" +
                   operation + " xmlns:NS1=\"" + kEnvelopeNs + "\">" + inner +
                   "</NS1:" + operation + ">" + multiRefs + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        case Style::Untyped:
            // Default namespace on the operation, a Header entry from a foreign namespace,
            // newlines and indentation between elements, and no XML declaration.
            return "<soap:Envelope xmlns:soap=\"" + std::string(kEnvelopeNs) +
                   "\">\n  <soap:Header><trace xmlns=\"urn:other\">42</trace></soap:Header>\n"
                   "  <soap:Body>\n    <" +
                   operation + " xmlns=\"urn:Pictarra\">\n      " + inner + "\n    </" + operation +
                   ">\n  </soap:Body>\n</soap:Envelope>\n";
    }
    // Reached only when style holds a value outside the enumeration; gives an empty body.
    return {};
}

// A simple xsd:string parameter with no fields.
Param str(const std::string& name, const std::string& value) {
    return {name, "xsd:string", value};
}

// The image_info structure completeImageUpload takes. The defaults make a well-typed one; tests
// pass a price that is no number or a flag that is no Boolean to get a Client fault. The default
// price text converts to the float 2.99f, which the stored data also keeps verbatim as price_text.
Param imageInfo(const std::string& description, const std::string& price = "2.99000000953674",
                const std::string& allowResized = "true", const std::string& hasRelease = "false") {
    return {"image_info",
            "ns1:imageUploadCompletionData",
            "",
            {{"description", "xsd:string", description},
             {"keywords", "xsd:string", "sea, boat"},
             {"price", "xsd:float", price},
             {"allow_resized", "xsd:boolean", allowResized},
             {"has_release", "xsd:boolean", hasRelease}}};
}

// ---- answers --------------------------------------------------------------------------------

std::string_view localName(const pugi::xml_node& node) {
    // Strips a namespace prefix: "SOAP-ENV:Body" gives "Body"; an unprefixed name has no colon,
    // find gives npos, npos + 1 wraps to 0 and the name comes back whole. A null node gives "".
    std::string_view name = node.name();
    return name.substr(name.find(':') + 1);
}

// First element child whose local name matches, whatever its prefix, so answers are read alike
// however the service names its namespaces; a null node when none matches, whose text and
// attributes then read as empty.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c : parent.children()) {
        if (c.type() == pugi::node_element && localName(c) == name) {
            return c;
        }
    }
    return {};
}

// One HTTP answer, kept whole for failure messages and parsed as XML for the accessors, which all
// start from the first element in the Body: the xxxResponse element or a Fault.
struct Answer {
    int status = 0;  // 0: the connection gave no HTTP answer
    // Header values are empty strings when the answer lacks the header; location is set only by
    // the redirect rule in these tests.
    std::string contentType, body, location;
    // pugi::xml_document cannot be copied, so it sits behind a shared_ptr to let Answer be
    // returned and copied; copies share one parsed tree.
    std::shared_ptr<pugi::xml_document> document = std::make_shared<pugi::xml_document>();

    // Skips non-element nodes to reach the first real Body child; when the body did not parse or
    // has no Body, this and every accessor below yield null nodes and empty strings.
    pugi::xml_node firstInBody() const {
        return child(document->document_element(), "Body").find_child([](const pugi::xml_node& n) {
            return n.type() == pugi::node_element;
        });
    }
    // Also false for an answer that is not XML, since a null node's local name is empty.
    bool isFault() const { return localName(firstInBody()) == "Fault"; }
    // Reads one child of Fault by local name, such as faultcode or faultactor; an absent one reads
    // as "", so an empty faultactor and a missing one look alike here.
    std::string fault(const char* name) const { return child(firstInBody(), name).text().get(); }
    // The rpc/encoded result element, named return, inside the xxxResponse element.
    pugi::xml_node result() const { return child(firstInBody(), "return"); }
    std::string text() const { return result().text().get(); }
    std::string field(const char* name) const { return child(result(), name).text().get(); }
    // Reads the attribute by its literal qualified name, so it matches only while the service
    // writes the xsi prefix.
    std::string fieldType(const char* name) const {
        return child(result(), name).attribute("xsi:type").value();
    }
};

// An empty Result means the connection failed or was dropped, which leaves status 0 and an empty
// document; a body that is not XML also leaves the document empty, so the accessors then read
// empty values.
Answer toAnswer(const httplib::Result& result) {
    Answer answer;
    if (!result) {
        return answer;
    }
    answer.status = result->status;
    answer.contentType = result->get_header_value("Content-Type");
    answer.location = result->get_header_value("Location");
    answer.body = result->body;
    answer.document->load_string(answer.body.c_str());
    return answer;
}

// Parses the whole text as a float with std::from_chars and records a test failure if the text is
// no number or anything follows it, e.g. "100 " fails on the space; value stays 0 when nothing
// parses.
float toFloat(const std::string& text) {
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
    return value;
}

// Lower-case hexadecimal MD5 of the bytes, the form compared with the service's recorded md5 after
// toLatin1.
QByteArray md5Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Seeded pseudo-random bytes, the same for a given seed on each run. It fills (size + 3) / 4
// 32-bit words and keeps the first size bytes, e.g. size 5 fills 2 words (8 bytes) and returns 5.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

// Turns each LF into CR LF; an existing CR LF pair becomes CR CR LF, which the malformed-body test
// gets by applying it twice.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// An empty QByteArray when the file cannot be opened, so a missing file compares equal to an empty
// upload.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What received/ holds, hidden files too: a file being received is spooled there first.
QStringList receivedFiles(const LocalPictarraService& service) {
    // Sorted by name, regular files only; an empty list when received/ does not exist.
    return QDir(QDir(service.dataDir()).filePath("received"))
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The peak resident memory of the service's process in MB, from /proc; -1 when not found.
double servicePeakMegabytes(const LocalPictarraService& service) {
    // The service is found as the process whose /proc/<pid>/cmdline contains its data directory's
    // path; the first match in iteration order is used.
    const QByteArray dataDir = service.dataDir().toUtf8();
    QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        bool isProcess = false;
        // Only numeric entries of /proc are processes; names such as self or sys fail toInt and
        // are skipped.
        processes.fileName().toInt(&isProcess);
        if (!isProcess || !readFile(folder + "/cmdline").contains(dataDir)) {
            continue;
        }
        for (const QByteArray& line : readFile(folder + "/status").split('\n')) {
            if (line.startsWith("VmHWM:")) {
                // VmHWM is given in kB after the six-character key, e.g. "VmHWM:    20480 kB"
                // yields 20480 / 1024 = 20.0 MB.
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
            }
        }
    }
    return -1;
}

// The four fields of getImageUploadData's answer; prefix and postfix arrive with bare LF line
// ends, as one test checks.
struct UploadData {
    std::string url, contentType, prefix, postfix;
    std::string path() const { return url.substr(url.find("/upload/")); }
    // The text after "boundary=", nine characters long, up to the end of the Content-Type.
    std::string boundary() const { return contentType.substr(contentType.find("boundary=") + 9); }
};

// ---- fixture --------------------------------------------------------------------------------

class PictarraServiceTest : public testing::Test {
  protected:
    // Each test gets its own service with two accounts (bob without upload clearance), a price
    // range and an update announcement, all read back by tests. service is declared before http,
    // so it is built first and its port is known when the client is made.
    PictarraServiceTest()
        : service({"--account",
                   QString("demo:") + kPassword,
                   "--account",
                   "bob:bobs-pw",
                   "--no-clearance",
                   "bob",
                   "--min-price",
                   "0.5",
                   "--max-price",
                   "99.9999924",
                   "--update-available",
                   "--update-version",
                   "2.1.0",
                   "--update-date",
                   "Tue, 03 Jun 2025 10:00:00 GMT",
                   "--update-description",
                   "Faster uploads & fewer <bugs>",
                   "--update-critical",
                   "--update-url",
                   "https://example.invalid/setup.exe"}),
          http("127.0.0.1", service.port()) {
        // Long timeouts, because the hundred-megabyte upload goes through this client too.
        http.set_read_timeout(60, 0);
        http.set_write_timeout(60, 0);
    }

    Answer post(const std::string& xml, const std::string& action = "") {
        // The SOAPAction value is sent in quotes, e.g. "urn:Pictarra#startSession" within double
        // quotes, which the call record keeps as sent; an empty action gives two quote characters.
        const httplib::Headers headers{{"SOAPAction", "\"" + action + "\""}};
        return toAnswer(http.Post("/soap/web_service.php", headers, xml, "text/xml"));
    }

    Answer call(const std::string& operation, const std::vector<Param>& params,
                Style style = Style::UrnPictarra) {
        // Pairs each request with the action "urn:Pictarra#" followed by the operation name.
        return post(request(operation, params, style), "urn:Pictarra#" + operation);
    }

    // For the operations whose answer is a bare xsd:boolean text; a fault fails the test and the
    // text then reads as "".
    std::string boolean(const std::string& operation, const std::string& sid) {
        const Answer answer = call(operation, {str("sid", sid)});
        EXPECT_FALSE(answer.isFault()) << operation << ": " << answer.body;
        return answer.text();
    }

    // Returns the session id the service issued, or "" with a test failure when the start was
    // refused.
    std::string startSession() {
        const Answer answer = call("startSession", {str("software_token", kToken)});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.text();
    }

    // A new session logged in as demo by default; this counts as one loginMember call for rules
    // that number calls.
    std::string loggedIn(const std::string& username = "demo",
                         const std::string& password = kPassword) {
        const std::string sid = startSession();
        EXPECT_EQ(call("loginMember",
                       {str("sid", sid), str("username", username), str("password", password)})
                      .text(),
                  "true");
        return sid;
    }

    // Fetches a fresh upload address; a second call gives another URL, as one test checks, and an
    // address stores one file only.
    UploadData uploadData(const std::string& sid, const std::string& filename) {
        const Answer answer =
            call("getImageUploadData", {str("sid", sid), str("filename", filename)});
        EXPECT_FALSE(answer.isFault()) << answer.body;
        return {answer.field("upload_url"), answer.field("upload_content_type"),
                answer.field("data_prefix"), answer.field("data_postfix")};
    }

    // The POST as the uploader sends it: prefix and postfix with every LF turned into CR LF.
    Answer postFile(const UploadData& data, const QByteArray& bytes, bool toCrLf = true) {
        // Only the framing is converted; the file's bytes go out unchanged, so CR LF look-alikes
        // inside them are left for the service to tell apart from the real delimiter.
        const std::string body = (toCrLf ? crlf(data.prefix) : data.prefix) + bytes.toStdString() +
                                 (toCrLf ? crlf(data.postfix) : data.postfix);
        return toAnswer(http.Post(data.path(), body, data.contentType));
    }

    // completeImageUpload with the receipt that the upload POST returned; multi-reference by
    // default, so image_info arrives through an href.
    Answer complete(const std::string& sid, const std::string& receipt, const Param& info,
                    Style style = Style::MultiReference) {
        return call("completeImageUpload", {str("sid", sid), str("upload_response", receipt), info},
                    style);
    }

    // Adds one rule, or several separated by newlines, through the service helper.
    void addFault(const QString& rule) { service.addFault(rule); }

    // The most recent call record, SOAP operations and upload POSTs alike.
    QJsonObject lastCall() { return service.calls().last(); }

    LocalPictarraService service;
    httplib::Client http;
};

// ---- the session, login and clearance -------------------------------------------------------

TEST_F(PictarraServiceTest, AnswersLikeATypicalSoapServer) {
    // Checks the envelope the way common toolkits write it: fixed SOAP-ENV prefix, encodingStyle
    // on the Envelope, and a typed return element.
    const Answer answer = call("startSession", {str("software_token", kToken)});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "text/xml; charset=utf-8");
    const pugi::xml_node envelope = answer.document->document_element();
    EXPECT_STREQ(envelope.name(), "SOAP-ENV:Envelope");
    EXPECT_STREQ(envelope.attribute("xmlns:SOAP-ENV").value(), kEnvelopeNs);
    EXPECT_STREQ(envelope.attribute("SOAP-ENV:encodingStyle").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");
    const pugi::xml_node response = answer.firstInBody();
    EXPECT_EQ(localName(response), "startSessionResponse");
    // Takes the response's prefix as its first three characters, e.g. "ns1" from
    // "ns1:startSessionResponse", and expects that prefix declared on the response itself and
    // bound to urn:Pictarra.
    const std::string prefix(std::string_view(response.name()).substr(0, 3));
    EXPECT_STREQ(response.attribute(("xmlns:" + prefix).c_str()).value(), "urn:Pictarra");
    EXPECT_STREQ(answer.result().attribute("xsi:type").value(), "xsd:string");
    const std::string sid = answer.text();
    EXPECT_EQ(sid.size(), 32u);

    // The fixture's service is new for this test, so this call is its first record, with seq 1 and
    // no fault entry.
    const QJsonObject recorded = lastCall();
    EXPECT_EQ(recorded["operation"].toString(), "startSession");
    EXPECT_EQ(recorded["http_status"].toInt(), 200);
    EXPECT_EQ(recorded["session"].toString().toStdString(), sid);
    EXPECT_EQ(recorded["params"].toObject()["software_token"].toString(), kToken);
    EXPECT_EQ(recorded["soap_action"].toString(), "\"urn:Pictarra#startSession\"");
    EXPECT_EQ(recorded["seq"].toInt(), 1);
    EXPECT_FALSE(recorded.contains("fault"));
}

TEST_F(PictarraServiceTest, RefusesAnUnknownSoftwareTokenWithAPlainFault) {
    // A refused token gives a bare Server fault, with no faultactor and no detail, unlike the
    // injected critical and temporary faults.
    const Answer answer = call("startSession", {str("software_token", "NOTTHETOKEN")});
    EXPECT_EQ(answer.status, 500);
    ASSERT_TRUE(answer.isFault()) << answer.body;
    EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Server");
    EXPECT_FALSE(answer.fault("faultstring").empty());
    EXPECT_FALSE(child(answer.firstInBody(), "faultactor"));
    EXPECT_FALSE(child(answer.firstInBody(), "detail"));
    EXPECT_EQ(lastCall()["fault"].toObject()["code"].toString(), "SOAP-ENV:Server");
}

TEST_F(PictarraServiceTest, SessionLoginAndClearanceFollowTheAccounts) {
    // The session exists but nobody is logged in, so readiness answers false rather than a fault.
    const std::string sid = startSession();
    EXPECT_EQ(boolean("checkSession", sid), "true");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false");
    EXPECT_EQ(boolean("isReadyToUploadImages", sid), "false") << "nobody logged in yet";

    // Returns loginMember's text, which is "false" for a wrong password or an unknown user rather
    // than a fault.
    auto login = [&](const std::string& session, const std::string& user, const std::string& pw) {
        return call("loginMember",
                    {str("sid", session), str("username", user), str("password", pw)})
            .text();
    };
    EXPECT_EQ(login(sid, "demo", "wrong"), "false");
    EXPECT_EQ(login(sid, "nobody", kPassword), "false");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false");
    EXPECT_EQ(login(sid, "demo", kPassword), "true");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "true");
    EXPECT_EQ(boolean("isReadyToUploadImages", sid), "true");
    EXPECT_EQ(login(sid, "demo", "wrong"), "false");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false") << "a refused login logs out";

    const std::string bobs = startSession();
    EXPECT_NE(bobs, sid);
    EXPECT_EQ(login(bobs, "bob", "bobs-pw"), "true");
    EXPECT_EQ(boolean("isReadyToUploadImages", bobs), "false") << "bob has no upload clearance";
    // Without clearance, getImageUploadData answers with a fault instead of upload data.
    EXPECT_TRUE(call("getImageUploadData", {str("sid", bobs), str("filename", "a.jpg")}).isFault());
}

TEST_F(PictarraServiceTest, AnUnknownSessionAnswersFalseOrAFault) {
    // answersFalse marks the two check operations, which report an unknown session as "false"; the
    // other operations answer 500 with a Server fault.
    struct Case {
        const char* operation;
        bool answersFalse;
    };
    const Case cases[] = {
        {"checkSession", true},          {"checkMemberLogin", true},
        {"loginMember", false},          {"isReadyToUploadImages", false},
        {"getImageUploadData", false},   {"completeImageUpload", false},
        {"getMinMaxImagePrices", false}, {"isClientUpdateAvailable", false},
    };
    for (const Case& c : cases) {
        // Every operation gets the same superset of parameters and takes the ones it needs by
        // name; the sid was never issued by this service.
        const Answer answer =
            call(c.operation, {str("sid", "0123456789abcdef"), str("username", "demo"),
                               str("password", kPassword), str("filename", "a.jpg"),
                               str("upload_response", "receipt=x"), str("current_version", "1.0"),
                               imageInfo("d")});
        if (c.answersFalse) {
            EXPECT_EQ(answer.status, 200) << c.operation;
            EXPECT_EQ(answer.text(), "false") << c.operation;
        } else {
            EXPECT_EQ(answer.status, 500) << c.operation;
            EXPECT_TRUE(answer.isFault()) << c.operation << ": " << answer.body;
            EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Server") << c.operation;
        }
    }
}

TEST_F(PictarraServiceTest, SessionsEndWhenExpiredThroughTheControlEndpoint) {
    // After expireSessions the logged-in session reads false in both checks, and
    // isReadyToUploadImages faults as it does for an unknown session.
    const std::string sid = loggedIn();
    service.expireSessions();
    EXPECT_EQ(boolean("checkSession", sid), "false");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false");
    EXPECT_TRUE(call("isReadyToUploadImages", {str("sid", sid)}).isFault());
}

TEST(PictarraService, SessionsEndAfterTheirLifetime) {
    // A service of its own, so that a session lifetime of 1 can be set; this client sends no
    // SOAPAction header.
    LocalPictarraService service({"--account", "demo:pw", "--session-lifetime", "1"});
    httplib::Client http("127.0.0.1", service.port());
    auto soap = [&](const std::string& operation, const std::vector<Param>& params) {
        return toAnswer(http.Post("/soap/web_service.php", request(operation, params), "text/xml"));
    };
    const std::string sid = soap("startSession", {str("software_token", kToken)}).text();
    EXPECT_EQ(soap("checkSession", {str("sid", sid)}).text(), "true");
    // Sleeps 1200 ms, past the lifetime set above, before repeating the same check.
    QThread::msleep(1200);
    EXPECT_EQ(soap("checkSession", {str("sid", sid)}).text(), "false");
}

// ---- reading requests from different clients ------------------------------------------------

TEST_F(PictarraServiceTest, ReadsRequestsInTheStylesOfDifferentClients) {
    // Each style starts its own session and logs in through it, so all three styles are read for
    // every step of the sequence.
    for (const Style style : {Style::UrnPictarra, Style::MultiReference, Style::Untyped}) {
        const std::string sid = call("startSession", {str("software_token", kToken)}, style).text();
        // Prints the style as its number in failure messages: 0, 1 or 2 in declaration order.
        ASSERT_EQ(sid.size(), 32u) << static_cast<int>(style);
        // Parameters are matched by name, so their order does not matter.
        EXPECT_EQ(
            call("loginMember",
                 {str("password", kPassword), str("sid", sid), str("username", "demo")}, style)
                .text(),
            "true")
            << static_cast<int>(style);
        EXPECT_EQ(call("checkMemberLogin", {str("sid", sid)}, style).text(), "true");
    }
    // A CDATA section is text like any other.
    const std::string sid = startSession();
    // Built with a placeholder so the password can go into a CDATA section unescaped afterwards;
    // escape() leaves PLACEHOLDER as it is.
    std::string cdata = request(
        "loginMember", {str("sid", sid), str("username", "demo"), str("password", "PLACEHOLDER")});
    // 11 is the length of "PLACEHOLDER"; inside CDATA the & and < of kPassword stand as they are.
    cdata.replace(cdata.find("PLACEHOLDER"), 11, std::string("<![CDATA[") + kPassword + "]]>");
    EXPECT_EQ(post(cdata).text(), "true");
}

TEST_F(PictarraServiceTest, MalformedRequestsGetAClientFault) {
    const std::string sid = startSession();
    struct Case {
        const char* what;
        std::string xml;
    };
    // A valid multi-reference request whose href is then pointed at an id no element carries,
    // while the referenced element keeps id="1".
    std::string danglingHref = request(
        "completeImageUpload", {str("sid", sid), str("upload_response", "r"), imageInfo("d")},
        Style::MultiReference);
    // 9 is the length of href="#1".
    danglingHref.replace(danglingHref.find("href=\"#1\""), 9, "href=\"#7\"");
    // Each case breaks the request at another level: the XML itself, the root element, the SOAP
    // version, the Body, its content, and a multi-reference link.
    const Case cases[] = {
        {"not XML", "<SOAP-ENV:Envelope"},
        {"no envelope", "<?xml version=\"1.0\"?><startSession/>"},
        {"SOAP 1.2 envelope",
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
         "<startSession/></e:Body></e:Envelope>"},
        {"no Body", "<e:Envelope xmlns:e=\"" + std::string(kEnvelopeNs) + "\"/>"},
        {"empty Body", "<e:Envelope xmlns:e=\"" + std::string(kEnvelopeNs) +
                           "\"><e:Body> </e:Body></e:Envelope>"},
        {"href to no element", danglingHref},
    };
    // Each case must come back as a Client fault, sent as XML with a charset and recorded with
    // that code.
    for (const Case& c : cases) {
        const Answer answer = post(c.xml);
        EXPECT_EQ(answer.status, 500) << c.what;
        EXPECT_EQ(answer.contentType, "text/xml; charset=utf-8") << c.what;
        ASSERT_TRUE(answer.isFault()) << c.what << ": " << answer.body;
        EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Client") << c.what;
        EXPECT_EQ(lastCall()["fault"].toObject()["code"].toString(), "SOAP-ENV:Client") << c.what;
    }
}

TEST_F(PictarraServiceTest, OperationsTheUploaderDoesNotCallAnswerAServerFault) {
    const std::string sid = loggedIn();
    // Operations the uploader never calls, plus one that does not exist; each must fault with its
    // own name in the faultstring, be recorded under that name, and leave the session usable.
    for (const char* operation :
         {"logoutMember", "checkPhotographerSubmissionAgreement", "getImageCategories",
          "setImageSearchParams", "searchImagesByCategory", "getAllImagesInSet", "getImageInfo",
          "searchImagesByKeywords", "addImageToCart", "removeImageFromCart", "getCartTotal",
          "getCartImages", "getCheckoutURL", "getPurchasedImageLinks", "finalizeCheckout",
          "noSuchOperation"}) {
        const Answer answer = call(operation, {str("sid", sid)});
        EXPECT_EQ(answer.status, 500) << operation;
        ASSERT_TRUE(answer.isFault()) << operation << ": " << answer.body;
        EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Server") << operation;
        EXPECT_NE(answer.fault("faultstring").find(operation), std::string::npos) << operation;
        EXPECT_EQ(lastCall()["operation"].toString(), operation);
    }
    EXPECT_EQ(boolean("checkSession", sid), "true") << "the session survives them";
}

// ---- typed results --------------------------------------------------------------------------

TEST_F(PictarraServiceTest, PriceLimitsAndTheUpdateAnswerAreTypedStructures) {
    const std::string sid = startSession();
    const Answer prices = call("getMinMaxImagePrices", {str("sid", sid)});
    // The result element carries the structure's type, while each member carries its own xsd type.
    EXPECT_STREQ(prices.result().attribute("xsi:type").value(), "ns1:imagePriceLimits");
    EXPECT_EQ(prices.fieldType("min"), "xsd:float");
    EXPECT_EQ(prices.fieldType("max"), "xsd:float");
    EXPECT_EQ(toFloat(prices.field("min")), 0.5f);
    // The single-precision value survives the text form exactly (six digits would give 100).
    EXPECT_EQ(toFloat(prices.field("max")), 99.9999924f) << prices.field("max");

    // The answer's fields echo the update options the fixture passed to the service.
    const Answer update =
        call("isClientUpdateAvailable", {str("sid", sid), str("current_version", "1.0.0.0")});
    EXPECT_STREQ(update.result().attribute("xsi:type").value(), "ns1:clientVersionUpdateResponse");
    struct Expected {
        const char* name;
        const char* type;
        const char* text;
    };
    // Expected name, type and text of each member in declared order; the long description holds
    // the text given on the command line, while the short description and information_url stay
    // empty.
    const Expected fields[] = {
        {"update_available", "xsd:boolean", "true"},
        {"new_version_number", "xsd:string", "2.1.0"},
        {"release_date", "xsd:string", "Tue, 03 Jun 2025 10:00:00 GMT"},
        {"new_features_description_short", "xsd:string", ""},
        {"new_features_description_long", "xsd:string", "Faster uploads & fewer <bugs>"},
        {"bugfix_update", "xsd:boolean", "false"},
        {"features_update", "xsd:boolean", "false"},
        {"critical_update", "xsd:boolean", "true"},
        {"information_url", "xsd:string", ""},
        {"download_url", "xsd:string", "https://example.invalid/setup.exe"},
    };
    std::vector<std::string> names;
    // Collects every child's qualified name, so an extra, missing, reordered or prefixed member
    // fails the comparison below.
    for (pugi::xml_node field : update.result().children()) {
        names.push_back(field.name());
    }
    ASSERT_EQ(names.size(), std::size(fields));
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(names[i], fields[i].name) << "fields in declared order";
        EXPECT_EQ(update.fieldType(fields[i].name), fields[i].type) << fields[i].name;
        EXPECT_EQ(update.field(fields[i].name), fields[i].text) << fields[i].name;
    }
    // The raw body must carry the description escaped, while field() above returns it decoded.
    EXPECT_NE(update.body.find("Faster uploads &amp; fewer &lt;bugs&gt;"), std::string::npos);
}

// ---- the upload -----------------------------------------------------------------------------

TEST_F(PictarraServiceTest, UploadDataDescribesAMultipartPostWithLineFeedsOnly) {
    const std::string sid = loggedIn();
    // A filename with quotes shows how it is written into Content-Disposition: each '"' becomes
    // %22.
    const UploadData data = uploadData(sid, "sea \"view\".jpg");
    // rfind(s, 0) == 0 tests that the text starts with s.
    EXPECT_EQ(data.url.rfind(service.baseUrl().toStdString() + "/upload/", 0), 0u) << data.url;
    EXPECT_EQ(data.contentType.rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string boundary = data.boundary();
    ASSERT_FALSE(boundary.empty());
    // Prefix and postfix use bare LF; postFile converts them as the uploader does.
    EXPECT_EQ(data.prefix, "--" + boundary +
                               "\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"sea %22view%22.jpg\"\nContent-Type: image/jpeg\n\n");
    EXPECT_EQ(data.postfix, "\n--" + boundary + "--\n");
    EXPECT_NE(uploadData(sid, "b.jpg").url, data.url) << "every file gets its own address";
}

TEST_F(PictarraServiceTest, AFullUploadStoresTheExactBytesAndTakesTheReceiptOnce) {
    const std::string sid = loggedIn();
    const UploadData data = uploadData(sid, "harbour.jpg");
    // Binary content with the delimiter's look-alikes inside: they must not end the part.
    QByteArray bytes = randomBytes(300000, 11);
    const QByteArray boundary = QByteArray::fromStdString(data.boundary());
    // After these inserts the file begins with a full delimiter line, holds one followed by X and
    // one with only the boundary's first 10 characters, and ends in "\r\n\r", a CR right before
    // the real CR LF delimiter; none may end the part.
    bytes.insert(0, "--" + boundary + "\r\n");
    bytes.insert(1000, "\r\n--" + boundary + "X");
    bytes.insert(5000, "\r\n--" + boundary.left(10) + "\r\n\r\n");
    bytes.append("\r\n\r");

    const Answer posted = postFile(data, bytes);
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(posted.contentType, "text/plain");
    // The receipt is the whole text/plain body, to be passed back verbatim.
    const std::string receipt = posted.body;
    EXPECT_FALSE(receipt.empty());

    const QJsonObject upload = lastCall();
    EXPECT_EQ(upload["operation"].toString(), "upload");
    EXPECT_EQ(upload["http_status"].toInt(), 200);
    EXPECT_EQ(upload["session"].toString().toStdString(), sid);
    EXPECT_EQ(upload["bytes"].toInteger(), bytes.size());
    EXPECT_EQ(upload["md5"].toString().toLatin1(), md5Hex(bytes));
    // stored is recorded relative to the data directory and ends in the client's filename.
    const QString stored = QDir(service.dataDir()).filePath(upload["stored"].toString());
    EXPECT_TRUE(stored.endsWith("harbour.jpg")) << stored.toStdString();
    EXPECT_EQ(readFile(stored), bytes);

    // A trailing newline is enough for a refusal, and that refusal does not use the receipt up.
    EXPECT_EQ(complete(sid, receipt + "\n", imageInfo("Harbour at dusk")).text(), "false")
        << "the receipt must come back exactly";
    EXPECT_EQ(complete(sid, receipt, imageInfo("Harbour at dusk")).text(), "true");
    EXPECT_EQ(complete(sid, receipt, imageInfo("Harbour at dusk")).text(), "false")
        << "a receipt completes one upload only";

    // The completion data is written next to the picture as <stored>.json, with the price both as
    // a number and as the text received.
    const QJsonObject info = QJsonDocument::fromJson(readFile(stored + ".json")).object();
    EXPECT_EQ(info["description"].toString(), "Harbour at dusk");
    EXPECT_EQ(info["keywords"].toString(), "sea, boat");
    EXPECT_EQ(static_cast<float>(info["price"].toDouble()), 2.99f);
    EXPECT_EQ(info["price_text"].toString(), "2.99000000953674");
    EXPECT_TRUE(info["allow_resized"].toBool());
    EXPECT_FALSE(info["has_release"].toBool());
    EXPECT_EQ(info["md5"].toString().toLatin1(), md5Hex(bytes));

    // The stored file used the address up, so any later body gets 404.
    EXPECT_EQ(toAnswer(http.Post(data.path(), "x", data.contentType)).status, 404)
        << "an upload address serves one file";
}

TEST_F(PictarraServiceTest, TheReceiptBelongsToItsSession) {
    const std::string sid = loggedIn();
    const std::string other = loggedIn();
    // The string literal converts to a QByteArray holding its bytes.
    const Answer posted = postFile(uploadData(sid, "a.jpg"), "JPEG");
    ASSERT_EQ(posted.status, 200);
    // A made-up receipt and a real one presented by another logged-in session are both refused
    // without using it up; the owning session then completes it.
    EXPECT_EQ(complete(sid, "receipt=made-up", imageInfo("a")).text(), "false");
    EXPECT_EQ(complete(other, posted.body, imageInfo("a")).text(), "false");
    EXPECT_EQ(complete(sid, posted.body, imageInfo("a"), Style::UrnPictarra).text(), "true")
        << "image_info written inline";
}

TEST_F(PictarraServiceTest, AcceptsEmptyFilesAndBodiesWithBareLineFeeds) {
    const std::string sid = loggedIn();
    struct Case {
        const char* what;
        QByteArray bytes;
        bool toCrLf;
    };
    // Each case takes a new address. "bare LF" sends prefix and postfix unconverted around a file
    // ending in LF, so LF-only framing must be accepted; "abc\r" ends right before the CR LF
    // delimiter.
    const Case cases[] = {
        {"empty file", QByteArray(), true},
        {"bare LF", randomBytes(2000, 5) + "\n", false},
        {"file ending in CR", QByteArray("abc\r"), true},
    };
    for (const Case& c : cases) {
        const Answer posted = postFile(uploadData(sid, "f.jpg"), c.bytes, c.toCrLf);
        ASSERT_EQ(posted.status, 200) << c.what << ": " << posted.body;
        const QJsonObject upload = lastCall();
        EXPECT_EQ(readFile(QDir(service.dataDir()).filePath(upload["stored"].toString())), c.bytes)
            << c.what;
        EXPECT_EQ(complete(sid, posted.body, imageInfo(c.what)).text(), "true") << c.what;
    }
}

TEST_F(PictarraServiceTest, RefusesMalformedUploadBodies) {
    const std::string sid = loggedIn();
    const UploadData data = uploadData(sid, "a.jpg");
    // The well-formed body, reused with wrong headers and after the refusals.
    const std::string good = crlf(data.prefix) + "JPEG" + crlf(data.postfix);
    struct Case {
        const char* what;
        std::string body;
        std::string contentType;
    };
    const Case cases[] = {
        {"CR LF turned into CR CR LF", crlf(crlf(data.prefix)) + "JPEG" + crlf(crlf(data.postfix)),
         data.contentType},
        {"no closing boundary", crlf(data.prefix) + "JPEG", data.contentType},
        {"another boundary", good, "multipart/form-data; boundary=other"},
        {"not multipart", good, "image/jpeg"},
    };
    for (const Case& c : cases) {
        // Each refusal must be recorded with status 400 and an error text.
        EXPECT_EQ(toAnswer(http.Post(data.path(), c.body, c.contentType)).status, 400) << c.what;
        EXPECT_EQ(lastCall()["http_status"].toInt(), 400) << c.what;
        EXPECT_FALSE(lastCall()["error"].toString().isEmpty()) << c.what;
    }
    EXPECT_EQ(toAnswer(http.Post(data.path(), good, data.contentType)).status, 200)
        << "a refused body leaves the address usable";
    EXPECT_EQ(toAnswer(http.Post("/upload/unknown", good, data.contentType)).status, 404);
}

TEST_F(PictarraServiceTest, StoresThePartNamedFileElseTheFirstWithAFilename) {
    const std::string sid = loggedIn();
    // An empty filename leaves the filename parameter out of the part's header.
    struct Part {
        const char* name;
        const char* filename;
        const char* content;
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        const char* stored;  // nullptr: no part is a file
        const char* partFilename;
    };
    // The cases fix the choice: the first part named file wins, with or without a filename;
    // otherwise the first part with a filename; with neither, 400 and "no file part".
    const Case cases[] = {
        {"a field, then the file",
         {{"title", "", "Sea"}, {"file", "f.jpg", "JPEG"}},
         "JPEG",
         "f.jpg"},
        {"the first part named file, even without a filename",
         {{"photo", "p.jpg", "PHOTO"}, {"file", "", "FILE"}, {"file", "g.jpg", "SECOND"}},
         "FILE",
         ""},
        {"else the first part with a filename",
         {{"title", "", "Sea"}, {"a", "a.jpg", "AAA"}, {"b", "b.jpg", "BBB"}},
         "AAA",
         "a.jpg"},
        {"no file among the parts", {{"title", "", "Sea"}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const UploadData data = uploadData(sid, "x.jpg");
        std::string body;
        for (const Part& part : c.parts) {
            // Parts are framed here with CR LF, directly rather than through the upload data's
            // prefix.
            body += "--" + data.boundary() + "\r\nContent-Disposition: form-data; name=\"" +
                    part.name + "\"" +
                    (*part.filename != '\0' ? "; filename=\"" + std::string(part.filename) + "\""
                                            : std::string()) +
                    "\r\nContent-Type: image/jpeg\r\n\r\n" + part.content + "\r\n";
        }
        body += "--" + data.boundary() + "--\r\n";
        const Answer posted = toAnswer(http.Post(data.path(), body, data.contentType));
        const QJsonObject upload = lastCall();
        // body_bytes counts the whole POST body and is recorded even when no part is kept.
        EXPECT_EQ(upload["body_bytes"].toInteger(), static_cast<qint64>(body.size())) << c.what;
        if (c.stored == nullptr) {
            EXPECT_EQ(posted.status, 400) << c.what;
            EXPECT_EQ(upload["error"].toString(), "no file part") << c.what;
            continue;
        }
        ASSERT_EQ(posted.status, 200) << c.what << ": " << posted.body;
        EXPECT_EQ(readFile(QDir(service.dataDir()).filePath(upload["stored"].toString())), c.stored)
            << c.what;
        EXPECT_EQ(upload["bytes"].toInteger(), static_cast<qint64>(strlen(c.stored))) << c.what;
        EXPECT_EQ(upload["md5"].toString().toLatin1(), md5Hex(c.stored)) << c.what;
        EXPECT_EQ(upload["part_filename"].toString(), c.partFilename) << c.what;
        EXPECT_EQ(upload["part_content_type"].toString(), "image/jpeg") << c.what;
    }
    // Parts that were spooled but not kept must leave no .incoming file in received/.
    EXPECT_EQ(receivedFiles(service).filter(".incoming").size(), 0)
        << "the parts not kept are removed: " << receivedFiles(service).join(", ").toStdString();
}

TEST_F(PictarraServiceTest, AnswersFiveHundredWhenTheFileCannotBeStored) {
    const std::string sid = loggedIn();
    const UploadData data = uploadData(sid, "a.jpg");
    // A file in the folder's place: nothing can be written in it, not even by root.
    const QString received = QDir(service.dataDir()).filePath("received");
    // The received directory is replaced by a regular file of the same name, so creating the
    // picture inside it fails whatever the permissions.
    ASSERT_TRUE(QDir(received).removeRecursively());
    QFile blocker(received);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_EQ(postFile(data, "JPEG").status, 500);
    const QJsonObject failed = lastCall();
    EXPECT_EQ(failed["http_status"].toInt(), 500);
    // The error names the full target path under received/ and ends with the client's filename
    // after a hyphen.
    EXPECT_TRUE(failed["error"].toString().startsWith("cannot write " + received + "/"))
        << failed["error"].toString().toStdString();
    EXPECT_TRUE(failed["error"].toString().endsWith("-a.jpg"));

    // With the directory back, the same address takes the file, since the failed write did not use
    // it up.
    ASSERT_TRUE(QFile::remove(received));
    ASSERT_TRUE(QDir().mkpath(received));
    const Answer posted = postFile(data, "JPEG");
    ASSERT_EQ(posted.status, 200) << "the address is still unused";
    EXPECT_EQ(readFile(QDir(service.dataDir()).filePath(lastCall()["stored"].toString())), "JPEG");
}

TEST_F(PictarraServiceTest, CompletionDataMustBeWellTyped) {
    const std::string sid = loggedIn();
    const Answer posted = postFile(uploadData(sid, "a.jpg"), "JPEG");
    struct Case {
        const char* what;
        std::vector<Param> params;
    };
    // Sent inline by call(); each must be a Client fault, unlike a wrong receipt, which answers
    // false.
    const Case cases[] = {
        {"no image_info", {str("sid", sid), str("upload_response", posted.body)}},
        {"price is no number",
         {str("sid", sid), str("upload_response", posted.body), imageInfo("a", "cheap")}},
        {"allow_resized is no Boolean",
         {str("sid", sid), str("upload_response", posted.body), imageInfo("a", "1", "yes")}},
    };
    for (const Case& c : cases) {
        const Answer answer = call("completeImageUpload", c.params);
        EXPECT_TRUE(answer.isFault()) << c.what;
        EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Client") << c.what;
    }
    // Boolean texts "1"/"0" in any letter case, and the special float values, are accepted.
    EXPECT_EQ(complete(sid, posted.body, imageInfo("a", "INF", "1", "FALSE")).text(), "true");
}

TEST_F(PictarraServiceTest, TakesAHundredMegabyteUpload) {
    const std::string sid = loggedIn();
    // 100 * 1024 * 1024 = 104857600 bytes, seed 3.
    const QByteArray bytes = randomBytes(100 * 1024 * 1024, 3);
    const UploadData data = uploadData(sid, "big.jpg");
    // -1 when the service's process is not found under /proc; the growth is only printed and
    // recorded as a test property, never asserted.
    const double peakBefore = servicePeakMegabytes(service);
    const Answer posted = postFile(data, bytes);
    ASSERT_EQ(posted.status, 200) << posted.body;
    // For the record only: the body goes to the file as it arrives, so the service's memory
    // should not grow by the upload's size.
    const double peakAfter = servicePeakMegabytes(service);
    std::printf("service peak memory (VmHWM): %.1f MB before, %.1f MB after the upload\n",
                peakBefore, peakAfter);
    // Truncated to whole megabytes for the XML test report.
    RecordProperty("service_peak_growth_mb", static_cast<int>(peakAfter - peakBefore));
    const QJsonObject upload = lastCall();
    // The upload's integrity is asserted by size, MD5 and the stored bytes.
    EXPECT_EQ(upload["bytes"].toInteger(), bytes.size());
    EXPECT_EQ(upload["md5"].toString().toLatin1(), md5Hex(bytes));
    EXPECT_EQ(readFile(QDir(service.dataDir()).filePath(upload["stored"].toString())), bytes);
}

// ---- fault injection ------------------------------------------------------------------------

TEST_F(PictarraServiceTest, InjectedFaultsTakeTheirShape) {
    struct Case {
        const char* rule;
        const char* operation;
        int status;
        const char* contentType;  // prefix
        const char* actor;        // nullptr: no fault expected
        const char* faultString;  // nullptr: not checked
        const char* detail;       // the raw detail element; "" for none
        const char* result;       // for an answer that is no fault; nullptr: not checked
    };
    // One rule per case, with the rules reset before each. actor separates fault shapes:
    // "critical" for the critical kinds, "" for plain and temporary ones; detail is searched
    // literally in the raw body, so its &amp; escaping is part of what is expected.
    const Case cases[] = {
        {"checkSession=critical:Account suspended", "checkSession", 500, "text/xml", "critical",
         "Account suspended", "", nullptr},
        {"checkSession=temporary:300", "checkSession", 500, "text/xml", "", nullptr,
         "<detail><info>error_type=temporary&amp;duration=300</info></detail>", nullptr},
        {"getImageUploadData=temporary", "getImageUploadData", 500, "text/xml", "", nullptr,
         "<detail><info>error_type=temporary</info></detail>", nullptr},
        {"completeImageUpload=critical-temporary:60:Try later", "completeImageUpload", 500,
         "text/xml", "critical", "Try later",
         "<detail><info>error_type=temporary&amp;duration=60</info></detail>", nullptr},
        {"loginMember=plain:Database gone", "loginMember", 500, "text/xml", "", "Database gone", "",
         nullptr},
        {"getMinMaxImagePrices=http500", "getMinMaxImagePrices", 500, "text/xml", "",
         "Internal Server Error", "", nullptr},
        {"checkSession=html", "checkSession", 200, "text/html", nullptr, nullptr, "", nullptr},
        {"checkSession=status:503", "checkSession", 503, "text/html", nullptr, nullptr, "",
         nullptr},
        {"checkSession=false", "checkSession", 200, "text/xml", nullptr, nullptr, "", "false"},
        {"loginMember=false", "loginMember", 200, "text/xml", nullptr, nullptr, "", "false"},
        {"isReadyToUploadImages=false", "isReadyToUploadImages", 200, "text/xml", nullptr, nullptr,
         "", "false"},
        {"startSession=drop", "startSession", 0, "", nullptr, nullptr, "", nullptr},
    };
    // One logged-in session serves every case.
    const std::string sid = loggedIn();
    for (const Case& c : cases) {
        service.resetFaults();
        addFault(c.rule);
        // Every operation gets the same superset of parameters and takes what it needs by name,
        // including startSession's token.
        const Answer answer = call(
            c.operation, {str("software_token", kToken), str("sid", sid), str("username", "demo"),
                          str("password", kPassword), str("filename", "a.jpg"),
                          str("upload_response", "r"), imageInfo("d")});
        EXPECT_EQ(answer.status, c.status) << c.rule << ": " << answer.body;
        // The Content-Type must start with the expected type; for the dropped connection both are
        // empty and rfind("", 0) is 0.
        EXPECT_EQ(answer.contentType.rfind(c.contentType, 0), 0u) << c.rule;
        const QJsonObject recorded = lastCall();
        // Every call a rule shaped is recorded with that rule's text.
        EXPECT_EQ(recorded["injected"].toString(), QString(c.rule));
        EXPECT_EQ(recorded["http_status"].toInt(), c.status) << c.rule;
        if (c.actor != nullptr) {
            ASSERT_TRUE(answer.isFault()) << c.rule << ": " << answer.body;
            EXPECT_EQ(answer.fault("faultcode"), "SOAP-ENV:Server") << c.rule;
            EXPECT_EQ(answer.fault("faultactor"), c.actor) << c.rule;
            EXPECT_FALSE(answer.fault("faultstring").empty()) << c.rule;
            if (c.faultString != nullptr) {
                EXPECT_EQ(answer.fault("faultstring"), c.faultString) << c.rule;
            }
            // Whether a detail element exists must match whether one is expected; an empty
            // c.detail is found in any body, so the search below only checks something when a
            // detail is expected.
            const bool hasDetail = child(answer.firstInBody(), "detail");
            EXPECT_EQ(hasDetail, *c.detail != '\0') << c.rule;
            EXPECT_NE(answer.body.find(c.detail), std::string::npos) << c.rule;
        }
        if (c.result != nullptr) {
            EXPECT_EQ(answer.text(), c.result) << c.rule;
        }
    }
    // With the rules cleared, the session is still valid and logged in, so no rule, not even those
    // answering false, changed it.
    service.resetFaults();
    EXPECT_EQ(boolean("checkSession", sid), "true") << "no fault alters the session";
    EXPECT_EQ(boolean("checkMemberLogin", sid), "true");
}

TEST_F(PictarraServiceTest, RedirectDelayAndExpireRules) {
    const std::string sid = loggedIn();
    // Numbered rules for the first three checkSession calls; loggedIn made none, so the three
    // calls below are numbers 1 to 3.
    addFault("checkSession#1=redirect:https://elsewhere.invalid/soap");
    addFault("checkSession#2=delay:400");
    addFault("checkSession#3=expire");
    const Answer redirected = call("checkSession", {str("sid", sid)});
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.location, "https://elsewhere.invalid/soap");

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(boolean("checkSession", sid), "true");
    // The 400 ms delay rule; the answer itself must be the normal one.
    EXPECT_GE(timer.elapsed(), 400) << "the answer comes late but normal";

    // The expire rule answers false on the third call and ends the session, so checkMemberLogin,
    // which has no rule, then reads false as well.
    EXPECT_EQ(boolean("checkSession", sid), "false");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false") << "expire ends the session for good";
}

TEST_F(PictarraServiceTest, RulesCountTheCallsOfEachOperation) {
    const std::string sid = loggedIn();
    // Three rules in one newline-separated batch: call 2 critical, calls 4 and 5 plain, and
    // "false" for checkMemberLogin from its second call on. Counts are per operation, so six
    // checkSession calls give true, critical, true, plain, plain, true.
    addFault("checkSession#2=critical\ncheckSession#4-5=plain\ncheckMemberLogin#2+=false");
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        const Answer answer = call("checkSession", {str("sid", sid)});
        // A plain fault has an empty faultactor and shows as "fault:".
        seen.push_back(answer.isFault() ? "fault:" + answer.fault("faultactor") : answer.text());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"true", "fault:critical", "true",
                                              "fault:", "fault:", "true"}));
    // checkMemberLogin's own count starts at 1 here, since loggedIn never called it.
    EXPECT_EQ(boolean("checkMemberLogin", sid), "true");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false");
    EXPECT_EQ(boolean("checkMemberLogin", sid), "false");
    EXPECT_EQ(lastCall()["call"].toInt(), 3);

    // A rule with call numbers goes before an every-call rule.
    service.resetFaults();
    // The every-call rule is added first, yet the numbered rule still wins on call 2, while calls
    // 1 and 3 get false.
    addFault("checkSession=false");
    addFault("checkSession#2=critical");
    EXPECT_EQ(boolean("checkSession", sid), "false");
    EXPECT_TRUE(call("checkSession", {str("sid", sid)}).isFault());
    EXPECT_EQ(boolean("checkSession", sid), "false");
    EXPECT_EQ(lastCall()["call"].toInt(), 3) << "reset restarted the counters";

    // The control endpoint lists the rules in the order added, one per line, each ending in a
    // newline.
    httplib::Client control("127.0.0.1", service.port());
    EXPECT_EQ(control.Get("/control/faults")->body,
              "checkSession=false\ncheckSession#2=critical\n");
    service.resetFaults();
    // After a reset the list is empty and the normal answer returns.
    EXPECT_EQ(control.Get("/control/faults")->body, "");
    EXPECT_EQ(boolean("checkSession", sid), "true");
}

TEST_F(PictarraServiceTest, UploadFaultsLeaveTheAddressUsable) {
    const std::string sid = loggedIn();
    const UploadData data = uploadData(sid, "a.jpg");
    struct Case {
        const char* rule;
        int status;
    };
    // refuse without a status gives 403; fail drops the connection, so status 0; empty answers 200
    // with no body, so no receipt.
    const Case cases[] = {
        {"upload#1=refuse", 403},
        {"upload=refuse:500", 500},
        {"upload=fail", 0},
        {"upload=empty", 200},
    };
    for (const Case& c : cases) {
        service.resetFaults();
        addFault(c.rule);
        // Every case posts to the same address, and none of these faults uses it up.
        const Answer answer = postFile(data, "JPEG");
        EXPECT_EQ(answer.status, c.status) << c.rule;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, "") << c.rule;
        }
        EXPECT_EQ(lastCall()["injected"].toString(), QString(c.rule));
    }
    service.resetFaults();
    const Answer posted = postFile(data, "JPEG");
    ASSERT_EQ(posted.status, 200);
    EXPECT_EQ(complete(sid, posted.body, imageInfo("a")).text(), "true");
    // The four faulted posts and the final one are each recorded as upload.
    EXPECT_EQ(service.operations().count("upload"), 5);
}

// Some answers do not need the body, but it must still be read to its end: a kept-alive
// connection would otherwise take the rest of it for the next request.
TEST_F(PictarraServiceTest, UploadAnswersLeaveAKeptAliveConnectionInStep) {
    const std::string sid = loggedIn();
    const UploadData data = uploadData(sid, "a.jpg");
    // A client of its own, kept alive, so each POST and the GET after it go over one connection.
    httplib::Client kept("127.0.0.1", service.port());
    kept.set_keep_alive(true);
    kept.set_read_timeout(60, 0);
    kept.set_write_timeout(60, 0);
    // 4 MiB = 4194304 bytes of seed-9 data; small puts the same framing around four bytes.
    const std::string good =
        crlf(data.prefix) + randomBytes(4 * 1024 * 1024, 9).toStdString() + crlf(data.postfix);
    const std::string small = crlf(data.prefix) + "JPEG" + crlf(data.postfix);
    struct Case {
        const char* what;
        const char* rule;  // "": none
        std::string path, body, contentType;
        int status;
    };
    // Answers that have no use for the body: injected refusals and an empty answer, an unknown
    // address, a wrong Content-Type, and a body cut in half so its closing delimiter never comes.
    const Case cases[] = {
        {"refused", "upload=refuse", data.path(), good, data.contentType, 403},
        {"refused, small", "upload=refuse:503", data.path(), small, data.contentType, 503},
        {"empty answer", "upload=empty", data.path(), good, data.contentType, 200},
        {"unknown address", "", "/upload/unknown", good, data.contentType, 404},
        {"not multipart", "", data.path(), good, "image/jpeg", 400},
        {"malformed", "", data.path(), good.substr(0, good.size() / 2), data.contentType, 400},
    };
    for (const Case& c : cases) {
        service.resetFaults();
        if (*c.rule != '\0') {
            addFault(c.rule);
        }
        EXPECT_EQ(toAnswer(kept.Post(c.path, c.body, c.contentType)).status, c.status) << c.what;
        // The follow-up GET on the same connection must get its own proper answer: the current
        // rule list, one line or empty.
        const httplib::Result next = kept.Get("/control/faults");
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->status, 200) << c.what;
        EXPECT_EQ(next->body, *c.rule != '\0' ? std::string(c.rule) + "\n" : "") << c.what;
    }
    service.resetFaults();
    EXPECT_EQ(toAnswer(kept.Post(data.path(), good, data.contentType)).status, 200);
    EXPECT_EQ(lastCall()["bytes"].toInteger(), 4 * 1024 * 1024);
    // Exactly one file, the final stored upload: no refused case left anything behind, not even a
    // hidden spool file.
    EXPECT_EQ(receivedFiles(service).size(), 1) << receivedFiles(service).join(", ").toStdString();
}

TEST_F(PictarraServiceTest, WrongRulesAreRefusedWhole) {
    httplib::Client control("127.0.0.1", service.port());
    // Each is wrong in another way: a misspelled operation, no kind, call number 0, a reversed
    // range, an unknown kind, kinds these cases expect refused for that operation, delay without
    // its time, status 200, and html with an argument.
    for (const char* rule :
         {"checkSesion=critical", "checkSession", "checkSession#0=plain", "checkSession#3-2=plain",
          "checkSession=explode", "getMinMaxImagePrices=false", "startSession=expire",
          "upload=critical", "checkSession=refuse", "checkSession=delay", "checkSession=status:200",
          "checkSession=html:x"}) {
        // Posted one by one to the control endpoint; the answer must name the rejected text.
        const httplib::Result result = control.Post("/control/fault", rule, "text/plain");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << rule;
        EXPECT_NE(result->body.find(rule), std::string::npos) << result->body;
    }
    // The second line is wrong, so the batch is refused and its valid first line is not added
    // either.
    EXPECT_EQ(
        control.Post("/control/fault", "checkSession=false\nupload=plain", "text/plain")->status,
        400);
    EXPECT_EQ(control.Get("/control/faults")->body, "") << "no rule of a wrong batch is added";
}

TEST(PictarraService, RefusesToStartWithAWrongRule) {
    try {
        // Rules given at start-up are checked too; the helper is expected to throw
        // std::runtime_error whose message names the misspelled kind.
        LocalPictarraService service({"--fault", "checkSession#2=critcal"});
        ADD_FAILURE() << "the service started";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("critcal"), std::string::npos) << error.what();
    }
}

// ---- configuration, record, output ----------------------------------------------------------

TEST(PictarraService, TakesAccountsTokensPricesAndRulesFromAConfigFile) {
    TempDir dir;
    // An account with a colon in its password and no upload clearance, its own token list, prices,
    // a partial update and one rule.
    const QString config = dir.write(
        "service.json",
        R"({"accounts": [{"username": "ann", "password": "p:w", "upload_clearance": false}],
            "software_tokens": ["TOKEN2"], "min_price": 5, "max_price": 50,
            "update": {"available": true, "version": "3.0"},
            "faults": ["checkMemberLogin#1=critical"]})");
    LocalPictarraService service({"--config", config});
    httplib::Client http("127.0.0.1", service.port());
    auto soap = [&](const std::string& operation, const std::vector<Param>& params) {
        return toAnswer(http.Post("/soap/web_service.php", request(operation, params), "text/xml"));
    };
    EXPECT_TRUE(soap("startSession", {str("software_token", kToken)}).isFault())
        << "the file's tokens replace the default";
    // The file's token opens a session, and the file's account logs in with the colon in its
    // password.
    const std::string sid = soap("startSession", {str("software_token", "TOKEN2")}).text();
    EXPECT_EQ(soap("loginMember", {str("sid", sid), str("username", "ann"), str("password", "p:w")})
                  .text(),
              "true");
    EXPECT_EQ(soap("isReadyToUploadImages", {str("sid", sid)}).text(), "false");
    const Answer prices = soap("getMinMaxImagePrices", {str("sid", sid)});
    // Whole-number prices come back as "5" and "50", with no decimals.
    EXPECT_EQ(prices.field("min"), "5");
    EXPECT_EQ(prices.field("max"), "50");
    EXPECT_EQ(soap("isClientUpdateAvailable", {str("sid", sid)}).field("new_version_number"),
              "3.0");
    // The file's rule faults the first checkMemberLogin only; the second answers normally.
    EXPECT_EQ(soap("checkMemberLogin", {str("sid", sid)}).fault("faultactor"), "critical");
    EXPECT_EQ(soap("checkMemberLogin", {str("sid", sid)}).text(), "true");
}

TEST_F(PictarraServiceTest, NeverWritesThePasswordAnywhere) {
    const std::string sid = loggedIn();
    // A login in each style plus one with an unknown session; with the one in loggedIn that makes
    // five loginMember calls, so the rule on call 6 fires on the next one.
    for (const Style style : {Style::UrnPictarra, Style::MultiReference, Style::Untyped}) {
        call("loginMember", {str("sid", sid), str("username", "demo"), str("password", kPassword)},
             style);
    }
    call("loginMember",
         {str("sid", "unknown"), str("username", "demo"), str("password", kPassword)});
    addFault("loginMember#6=critical");
    call("loginMember", {str("sid", sid), str("username", "demo"), str("password", kPassword)});
    // An upload and its completion add a picture and its data file to the directory searched
    // below.
    const Answer posted = postFile(uploadData(sid, "a.jpg"), "JPEG");
    complete(sid, posted.body, imageInfo("a"));

    int logins = 0;
    for (const QJsonObject& recorded : service.calls()) {
        if (recorded["operation"].toString() == "loginMember") {
            ++logins;
            EXPECT_EQ(recorded["params"].toObject()["username"].toString(), "demo");
            // The password is masked as "***" in each record, whether the call succeeded, was
            // refused or faulted.
            EXPECT_EQ(recorded["params"].toObject()["password"].toString(), "***");
        }
    }
    EXPECT_EQ(logins, 6);
    httplib::Client control("127.0.0.1", service.port());
    // The record served by the control endpoint must equal calls.jsonl byte for byte.
    const std::string viaControl = control.Get("/control/calls")->body;
    EXPECT_EQ(QByteArray::fromStdString(viaControl),
              readFile(QDir(service.dataDir()).filePath("calls.jsonl")));
    // stop() must return 0 before the output and files are searched.
    EXPECT_EQ(service.stop(), 0);

    QList<QByteArray> written{service.output(), QByteArray::fromStdString(viaControl)};
    // Every regular file under the data directory, subdirectories included.
    QDirIterator files(service.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        written.append(readFile(files.next()));
    }
    EXPECT_GE(written.size(), 5) << "output, record, calls.jsonl, picture and its data";
    for (const QByteArray& text : written) {
        // The password is searched raw, escaped as it was sent, and by its first five characters,
        // the part before its '&', which would also catch a value cut at that character.
        EXPECT_FALSE(text.contains(kPassword));
        EXPECT_FALSE(text.contains(QByteArray::fromStdString(escape(kPassword))));
        EXPECT_FALSE(text.contains("Tr0ub")) << text.left(300).toStdString();
    }
}

TEST_F(PictarraServiceTest, RecordsEveryCallInOrder) {
    const std::string sid = loggedIn();
    // getCartTotal is an operation the uploader does not call; it is answered with a 500 fault and
    // recorded like any other.
    call("checkSession", {str("sid", sid)});
    call("getCartTotal", {str("sid", sid)});
    postFile(uploadData(sid, "a.jpg"), "x");
    // The upload POST is recorded as upload, after the getImageUploadData call that gave its
    // address.
    EXPECT_EQ(service.operations(), (QStringList{"startSession", "loginMember", "checkSession",
                                                 "getCartTotal", "getImageUploadData", "upload"}));
    const QList<QJsonObject> calls = service.calls();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i]["seq"].toInt(), i + 1);
        EXPECT_FALSE(calls[i]["time"].toString().isEmpty());
    }
    // Index 2 is checkSession, 3 getCartTotal and 4 getImageUploadData.
    EXPECT_EQ(calls[2]["session"].toString().toStdString(), sid);
    EXPECT_EQ(calls[2]["result"], QJsonValue(true));
    EXPECT_EQ(calls[3]["http_status"].toInt(), 500);
    EXPECT_FALSE(calls[3]["fault"].toObject()["string"].toString().isEmpty());
    EXPECT_EQ(calls[4]["params"].toObject()["filename"].toString(), "a.jpg");
    // The upload URL is plain http.
    EXPECT_EQ(calls[4]["result"].toObject()["upload_url"].toString().left(7), "http://");
}

// Two services on one port would share its connections between them.
TEST(PictarraService, RefusesToStartOnAPortAnotherServiceListensOn) {
    // A service with default options; the second asks for its port explicitly.
    LocalPictarraService first;
    try {
        LocalPictarraService second({"--port", QString::number(first.port())});
        ADD_FAILURE() << "a second service listens on port " << first.port();
    } catch (const std::runtime_error& error) {
        // The message must name the address and port and say that the port is taken.
        EXPECT_NE(std::string(error.what())
                      .find("cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                            ": the port is taken"),
                  std::string::npos)
            << error.what();
    }
    // The first service must still answer afterwards.
    httplib::Client http("127.0.0.1", first.port());
    const httplib::Result answer = http.Get("/control/faults");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << "the first service goes on";
}

TEST(PictarraService, PrintsWhereItListensAndStopsOnSigterm) {
    LocalPictarraService service({"--account", "demo:hunter22", "--account", "eve:pw2"});
    // The first output line gives the listening address with the port.
    const QList<QByteArray> lines = service.output().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "listening on 127.0.0.1:" + QByteArray::number(service.port()));
    // Account names are listed, joined by ", ", without their passwords.
    EXPECT_TRUE(service.output().contains("demo, eve"));
    EXPECT_TRUE(service.output().contains(QDir(service.dataDir()).absolutePath().toUtf8()));
    // The port is saved before stop() so it can be tried afterwards.
    const int port = service.port();
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(service.output().trimmed().endsWith("stopped"));
    EXPECT_FALSE(service.output().contains("hunter22"));
    httplib::Client http("127.0.0.1", port);
    // An empty Result, meaning no connection, converts to false.
    EXPECT_FALSE(http.Get("/control/faults")) << "nothing listens any more";
}

}  // namespace
