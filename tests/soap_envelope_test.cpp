/*
 * Tests the SOAP 1.1 RPC-encoded requests built by BuildSoapRequest, the responses parsed by
 * ReadSoapResponse, and the text conversions in SoapValues. Requests are parsed back with pugixml,
 * and the XmlDocument helper resolves prefixes through the xmlns declarations on each element and
 * its ancestors, so most checks compare namespaces rather than prefixes. Response tests feed
 * hand-written envelopes and cover several cases: which Body child is taken as the result, how
 * faults become ERemotableException, how href/id multi-reference values are followed into
 * structures and arrays, and how looping or exploding references are refused.
 */
#include "soap_envelope.h"
#include "qt_printers.h"
#include "soap_errors.h"
#include "soap_values.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>

namespace {

using SoapValues::Argument;

// The SOAP 1.1 envelope namespace; the Envelope and the call element in a request both carry it.
const char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Requests are checked as XML: namespaces are resolved, prefixes may be anything.
class XmlDocument {
  public:
    // A parse failure is recorded as a test failure, together with pugixml's description and the
    // raw XML. The object is still built, so root() then returns an empty node and later checks
    // fail instead of crashing.
    explicit XmlDocument(const QByteArray& xml) {
        const auto parsed = FDocument.load_buffer(xml.constData(), xml.size());
        EXPECT_TRUE(parsed) << parsed.description() << "\n" << xml.toStdString();
    }
    pugi::xml_node root() const { return FDocument.document_element(); }

    // Drops everything up to the first colon, so "SOAP-ENV:Body" gives "Body". For a name without
    // a colon, indexOf returns -1 and mid(0) keeps the whole name.
    static QString local(const pugi::xml_node& node) {
        const QString name = QString::fromUtf8(node.name());
        return name.mid(name.indexOf(u':') + 1);
    }
    // Looks for xmlns (empty prefix) or xmlns:prefix on the node, then on each ancestor, and
    // returns the nearest declaration. When no element declares it, the walk ends at a null node
    // and the result is an empty string.
    static QString namespaceOfPrefix(pugi::xml_node node, const QString& prefix) {
        const QByteArray attribute =
            prefix.isEmpty() ? QByteArray("xmlns") : "xmlns:" + prefix.toUtf8();
        for (; node; node = node.parent()) {
            if (const auto declared = node.attribute(attribute.constData())) {
                return QString::fromUtf8(declared.value());
            }
        }
        return {};
    }
    static QString ns(const pugi::xml_node& node) {
        const QString name = QString::fromUtf8(node.name());
        const qsizetype colon = name.indexOf(u':');
        // An unprefixed element name looks up the default namespace, declared by plain xmlns.
        return namespaceOfPrefix(node, colon < 0 ? QString() : name.left(colon));
    }
    // An xsi:type value with its prefix resolved: "{namespace}name".
    static QString resolvedType(const pugi::xml_node& node) {
        const QString type = QString::fromUtf8(node.attribute("xsi:type").value());
        const qsizetype colon = type.indexOf(u':');
        // For xsi:type="xsd:string" the prefix xsd is resolved on the element or its ancestors,
        // giving kXsd + "string". The attribute itself is looked up under the literal name
        // xsi:type.
        return u'{' + namespaceOfPrefix(node, type.left(colon)) + u'}' + type.mid(colon + 1);
    }
    // Keeps element children only, so whitespace, text, and comment nodes do not change the counts
    // the tests assert.
    static QList<pugi::xml_node> elements(const pugi::xml_node& node) {
        QList<pugi::xml_node> children;
        for (const auto child : node.children()) {
            if (child.type() == pugi::node_element) {
                children.append(child);
            }
        }
        return children;
    }

  private:
    // The parsed tree; every pugi::xml_node returned by the helpers points into it and is only
    // valid while this object lives.
    pugi::xml_document FDocument;
};

// Expanded-name prefix in the "{namespace}" form that resolvedType produces.
const QString kXsd = QStringLiteral("{http://www.w3.org/2001/XMLSchema}");

TEST(SoapRequest, AScalarCallIsAnRpcEncodedEnvelope) {
    // "ann & co" checks escaping, and the empty QString checks that an empty value still becomes
    // an xsd:string element.
    const QByteArray xml = BuildSoapRequest(
        QStringLiteral("loginMember"),
        {Argument(u"sid", QStringLiteral("S1")), Argument(u"username", QStringLiteral("ann & co")),
         Argument(u"password", QString())});
    const XmlDocument document(xml);
    const pugi::xml_node envelope = document.root();
    EXPECT_EQ(XmlDocument::local(envelope), QStringLiteral("Envelope"));
    EXPECT_EQ(XmlDocument::ns(envelope), QLatin1String(kEnvelopeNs));
    // These exact prefixes are checked as well, because the encodingStyle attribute and the
    // xsi:type values in the request refer to them by prefix.
    EXPECT_STREQ(envelope.attribute("xmlns:SOAP-ENV").value(), kEnvelopeNs);
    EXPECT_STREQ(envelope.attribute("xmlns:xsd").value(), "http://www.w3.org/2001/XMLSchema");
    EXPECT_STREQ(envelope.attribute("xmlns:xsi").value(),
                 "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_STREQ(envelope.attribute("xmlns:SOAP-ENC").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");

    const auto parts = XmlDocument::elements(envelope);
    ASSERT_EQ(parts.size(), 1) << "a Body and no Header";
    const pugi::xml_node body = parts.first();
    EXPECT_EQ(XmlDocument::local(body), QStringLiteral("Body"));
    EXPECT_STREQ(body.attribute("SOAP-ENV:encodingStyle").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");

    const auto calls = XmlDocument::elements(body);
    ASSERT_EQ(calls.size(), 1);
    const pugi::xml_node call = calls.first();
    EXPECT_EQ(XmlDocument::local(call), QStringLiteral("loginMember"));
    // The call element is qualified by the envelope namespace itself, not by a service namespace.
    EXPECT_EQ(XmlDocument::ns(call), QLatin1String(kEnvelopeNs));

    const auto parameters = XmlDocument::elements(call);
    ASSERT_EQ(parameters.size(), 3);
    const char* names[] = {"sid", "username", "password"};
    const char* texts[] = {"S1", "ann & co", ""};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(parameters[i].name(), names[i]) << "no prefix, declared order";
        EXPECT_EQ(XmlDocument::resolvedType(parameters[i]), kXsd + QStringLiteral("string"));
        EXPECT_STREQ(parameters[i].text().get(), texts[i]);
    }
    // The raw bytes must hold the escaped ampersand; the parsed text checked above is already
    // unescaped.
    EXPECT_TRUE(xml.contains("ann &amp; co"));
}

// A structure argument is not written inline. Its parameter element holds only href="#1", and the
// record follows as a second Body child with id="1".
TEST(SoapRequest, CompleteImageUploadSendsItsRecordAsAMultiReferenceValue) {
    imageUploadCompletionData info;
    info.description = QStringLiteral("Harbour <dusk>");
    info.keywords = QStringLiteral("harbour, boats");
    info.price = 2.99f;
    info.allow_resized = true;
    info.has_release = false;
    const XmlDocument document(
        BuildSoapRequest(QStringLiteral("completeImageUpload"),
                         {Argument(u"sid", QStringLiteral("S1")),
                          Argument(u"upload_response", QStringLiteral("receipt=1")),
                          Argument(u"image_info", info)}));

    // Envelope, then its first element child (the Body), then the Body's element children: the
    // call and the referenced record.
    const auto bodyChildren = XmlDocument::elements(XmlDocument::elements(document.root()).first());
    ASSERT_EQ(bodyChildren.size(), 2);
    const auto parameters = XmlDocument::elements(bodyChildren[0]);
    ASSERT_EQ(parameters.size(), 3);
    const pugi::xml_node imageInfo = parameters[2];
    EXPECT_STREQ(imageInfo.name(), "image_info");
    EXPECT_TRUE(imageInfo.first_child().empty()) << "the parameter element is empty";
    // Exactly one attribute: the referencing element carries no xsi:type of its own.
    ASSERT_EQ(std::distance(imageInfo.attributes_begin(), imageInfo.attributes_end()), 1);
    EXPECT_STREQ(imageInfo.attribute("href").value(), "#1");

    const pugi::xml_node value = bodyChildren[1];
    EXPECT_EQ(XmlDocument::local(value), QStringLiteral("imageUploadCompletionData"));
    // The record element and its xsi:type both resolve to the service namespace declared in the
    // request, not to the envelope namespace.
    EXPECT_EQ(XmlDocument::ns(value), QStringLiteral("urn:Pictarra"));
    EXPECT_STREQ(value.attribute("id").value(), "1");
    EXPECT_EQ(XmlDocument::resolvedType(value),
              QStringLiteral("{urn:Pictarra}imageUploadCompletionData"));

    struct Field {
        const char* name;
        const char* type;
        const char* text;
    };
    // The float 2.99f is exactly 2.9900000095367431640625 as a double, written with 15 significant
    // digits as "2.99000000953674". Booleans are written as the words true/false, and "<dusk>"
    // must survive escaping.
    const Field expected[] = {{"description", "string", "Harbour <dusk>"},
                              {"keywords", "string", "harbour, boats"},
                              {"price", "float", "2.99000000953674"},
                              {"allow_resized", "boolean", "true"},
                              {"has_release", "boolean", "false"}};
    const auto fields = XmlDocument::elements(value);
    ASSERT_EQ(fields.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(fields[i].name(), expected[i].name);
        EXPECT_EQ(XmlDocument::resolvedType(fields[i]), kXsd + QLatin1String(expected[i].type));
        EXPECT_STREQ(fields[i].text().get(), expected[i].text);
    }
}

TEST(SoapValuesOnTheWire, FloatsBooleansAndIntegers) {
    // Whole values have no decimal point ("100", "0"). Special values use the XML Schema spellings
    // NaN, INF, and -INF.
    const std::pair<float, const char*> floats[] = {
        {2.99f, "2.99000000953674"}, {100.0f, "100"},    {0.0f, "0"}, {-1.5f, "-1.5"}, {NAN, "NaN"},
        {INFINITY, "INF"},           {-INFINITY, "-INF"}};
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(SoapValues::FloatText(value), QLatin1String(text));
    }
    EXPECT_EQ(SoapValues::ReadFloat(QStringLiteral("2.99")), 2.99f);
    EXPECT_TRUE(std::isnan(SoapValues::ReadFloat(QStringLiteral("NaN"))));
    EXPECT_EQ(SoapValues::ReadFloat(QStringLiteral("-INF")), -INFINITY);
    // A comma decimal is rejected here, unlike the settings store's ReadFloat.
    EXPECT_THROW(SoapValues::ReadFloat(QStringLiteral("2,99")), ESOAPException);

    // Both words and digits are accepted, in any letter case; "yes" is not.
    const std::pair<const char*, bool> booleans[] = {{"true", true}, {"1", true},
                                                     {"TRUE", true}, {"false", false},
                                                     {"0", false},   {"False", false}};
    for (const auto& [text, value] : booleans) {
        EXPECT_EQ(SoapValues::ReadBoolean(QLatin1String(text)), value) << text;
    }
    EXPECT_THROW(SoapValues::ReadBoolean(QStringLiteral("yes")), ESOAPException);
    EXPECT_EQ(SoapValues::ReadInteger(QStringLiteral("-42")), -42);
    EXPECT_THROW(SoapValues::ReadInteger(QStringLiteral("4x")), ESOAPException);
}

// Wraps a Body in an Envelope that declares the SOAP-ENV, xsi, xsd, and ns1 prefixes used by the
// response cases.
QByteArray envelope(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\"urn:Pictarra\">" +
           body + "</SOAP-ENV:Envelope>";
}

// The operation's response wrapper; its element children are the candidates for the result.
QByteArray responseBody(const QByteArray& inside) {
    return envelope("<SOAP-ENV:Body><ns1:checkSessionResponse>" + inside +
                    "</ns1:checkSessionResponse></SOAP-ENV:Body>");
}

TEST(SoapResponse, ReadingRules) {
    struct Case {
        const char* what;
        QByteArray body;
        TSoapResultKind kind;
        std::optional<QString> result;  // the result element's name and text: "name=text"
        QString error;                  // the ESOAPException message, when it fails
    };
    // For Scalar, a lone child is taken whatever its name. Among several children, the one named
    // return or result in any letter case is taken, and finding none raises an error quoting the
    // wrapper's XML. Structured with no children, and any reply read as None, give no value
    // without error. A non-SOAP root is reported as "namespace:local", with an empty namespace for
    // html. An envelope without Body, and duplicate Body or Header elements, each have their own
    // message.
    const Case cases[] = {
        {"a lone child of any name",
         responseBody("<anything xsi:type=\"xsd:boolean\">1</anything>"),
         TSoapResultKind::Scalar,
         QStringLiteral("anything=1"),
         {}},
        {"the child named return among several",
         responseBody("<a>x</a><return>true</return><b>y</b>"),
         TSoapResultKind::Scalar,
         QStringLiteral("return=true"),
         {}},
        {"Result in another letter case",
         responseBody("<a>x</a><RESULT>7</RESULT>"),
         TSoapResultKind::Scalar,
         QStringLiteral("RESULT=7"),
         {}},
        {"no result for a scalar", responseBody("<a>x</a><b>y</b>"), TSoapResultKind::Scalar,
         std::nullopt,
         QStringLiteral(
             "SOAP Response Packet: result element expected, received "
             "\"<ns1:checkSessionResponse><a>x</a><b>y</b></ns1:checkSessionResponse>\"")},
        {"no result for a structure",
         responseBody(""),
         TSoapResultKind::Structured,
         std::nullopt,
         {}},
        {"an empty Body", envelope("<SOAP-ENV:Body/>"), TSoapResultKind::Scalar, std::nullopt, {}},
        {"a header is passed over",
         envelope("<SOAP-ENV:Header><x/></SOAP-ENV:Header><SOAP-ENV:Body><r><return>1</return>"
                  "</r></SOAP-ENV:Body>"),
         TSoapResultKind::Scalar,
         QStringLiteral("return=1"),
         {}},
        {"an operation without result reads nothing",
         responseBody("<return>1</return>"),
         TSoapResultKind::None,
         std::nullopt,
         {}},
        {"not an envelope", "<html><body>Not found</body></html>", TSoapResultKind::Scalar,
         std::nullopt,
         QStringLiteral("DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
                        "expected, :html found")},
        {"an envelope of another namespace",
         "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>", TSoapResultKind::Scalar,
         std::nullopt,
         QStringLiteral("DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
                        "expected, urn:other:Envelope found")},
        {"an empty envelope", envelope(""), TSoapResultKind::Scalar, std::nullopt,
         QStringLiteral("Invalid SOAP request")},
        {"two bodies", envelope("<SOAP-ENV:Body/><SOAP-ENV:Body/>"), TSoapResultKind::Scalar,
         std::nullopt, QStringLiteral("Invalid SOAP response")},
        {"two headers", envelope("<SOAP-ENV:Header/><SOAP-ENV:Header/><SOAP-ENV:Body/>"),
         TSoapResultKind::Scalar, std::nullopt, QStringLiteral("Invalid SOAP response")},
    };
    // Each case either returns, in which case no error may be expected and the result's presence,
    // name, and text must match, or raises ESOAPException with the expected message. A case
    // expected to succeed that throws fails, because its expected message is empty.
    for (const Case& c : cases) {
        try {
            const auto value = ReadSoapResponse(c.body, c.kind);
            EXPECT_TRUE(c.error.isEmpty()) << c.what << ": did not fail";
            EXPECT_EQ(value.has_value(), c.result.has_value()) << c.what;
            if (value && c.result) {
                EXPECT_EQ(value->Name + u'=' + value->Text, *c.result) << c.what;
            }
        } catch (const ESOAPException& error) {
            EXPECT_EQ(error.Message(), c.error) << c.what;
        }
    }
}

TEST(SoapResponse, MalformedXmlFails) {
    // Truncated and empty input both surface as ESOAPException, not as a parser-specific error.
    EXPECT_THROW(ReadSoapResponse("<SOAP-ENV:Envelope", TSoapResultKind::Scalar), ESOAPException);
    EXPECT_THROW(ReadSoapResponse("", TSoapResultKind::Scalar), ESOAPException);
}

// The faultstring becomes the exception message and faultcode and faultactor are copied as text.
// The detail is kept as its serialized XML, including the detail element and the still-escaped
// &amp;. Child names match in any letter case, and missing children leave empty strings.
TEST(SoapResponse, FaultsCarryCodeActorAndTheDetailsXml) {
    struct Case {
        QByteArray fault;
        QString string, code, actor, detail;
    };
    const Case cases[] = {
        {"<faultcode>SOAP-ENV:Server</faultcode><faultstring>Try later</faultstring>"
         "<faultactor>critical</faultactor><detail><info>error_type=temporary&amp;duration=300"
         "</info></detail>",
         QStringLiteral("Try later"), QStringLiteral("SOAP-ENV:Server"), QStringLiteral("critical"),
         QStringLiteral("<detail><info>error_type=temporary&amp;duration=300</info></detail>")},
        {"<FaultString>No actor</FaultString><FAULTCODE>Client</FAULTCODE>",
         QStringLiteral("No actor"),
         QStringLiteral("Client"),
         {},
         {}},
        {"<faultstring>plain detail</faultstring><detail>error_type=temporary&amp;duration=60"
         "</detail>",
         QStringLiteral("plain detail"),
         {},
         {},
         QStringLiteral("<detail>error_type=temporary&amp;duration=60</detail>")},
    };
    for (const Case& c : cases) {
        const QByteArray body = envelope("<SOAP-ENV:Body><SOAP-ENV:Fault>" + c.fault +
                                         "</SOAP-ENV:Fault></SOAP-ENV:Body>");
        try {
            ReadSoapResponse(body, TSoapResultKind::Scalar);
            ADD_FAILURE() << "no fault raised for " << c.fault.toStdString();
        } catch (const ERemotableException& fault) {
            EXPECT_EQ(fault.Message(), c.string);
            EXPECT_EQ(fault.FaultCode, c.code);
            EXPECT_EQ(fault.FaultActor, c.actor);
            EXPECT_EQ(fault.FaultDetail, c.detail);
        }
    }
}

TEST(SoapResponse, StructuresAreReadFieldByFieldFollowingReferences) {
    // The return href="#1" is followed to the element with id="1". There, max is read inline and
    // min through a second reference to id="2", while the unknown field is skipped; max appearing
    // before min shows that field order does not matter.
    const QByteArray body = envelope(
        "<SOAP-ENV:Body><ns1:getMinMaxImagePricesResponse><return href=\"#1\"/>"
        "</ns1:getMinMaxImagePricesResponse>"
        "<ns1:imagePriceLimits id=\"1\"><max xsi:type=\"xsd:float\">250.5</max>"
        "<unknown>ignored</unknown><min href=\"#2\"/></ns1:imagePriceLimits>"
        "<value id=\"2\">0.99</value></SOAP-ENV:Body>");
    const auto value = ReadSoapResponse(body, TSoapResultKind::Structured);
    ASSERT_TRUE(value.has_value());
    const auto limits = SoapValues::Read<imagePriceLimits>(*value);
    EXPECT_EQ(limits.min, 0.99f);
    EXPECT_EQ(limits.max, 250.5f);
}

TEST(SoapResponse, NestedArraysAndOptionalStructures) {
    // Repeated item elements form an array. A missing scalar field keeps its zero value, and an
    // absent nested structure leaves its optional empty, both inside an item and at the top level.
    const QByteArray body = envelope(
        "<SOAP-ENV:Body><ns1:getCartImagesResponse><return>"
        "<total_pages>2</total_pages><images>"
        "<item><tag>A</tag><resize_info><width>640</width><price>5</price></resize_info></item>"
        "<item><tag>B</tag></item></images>"
        "</return></ns1:getCartImagesResponse></SOAP-ENV:Body>");
    const auto result =
        SoapValues::Read<cartImagesResult>(*ReadSoapResponse(body, TSoapResultKind::Structured));
    EXPECT_EQ(result.total_pages, 2);
    EXPECT_EQ(result.total_images, 0) << "a missing field keeps its empty value";
    ASSERT_EQ(result.images.size(), 2);
    EXPECT_EQ(result.images[0].tag, QStringLiteral("A"));
    ASSERT_TRUE(result.images[0].resize_info.has_value());
    EXPECT_EQ(result.images[0].resize_info->width, 640);
    EXPECT_FALSE(result.images[1].resize_info.has_value());
    EXPECT_FALSE(result.cart_total_info.has_value());
}

TEST(SoapResponse, ReferencesThatLoopOrMultiplyAreRefused) {
    // A reference that leads back to an element already being read must raise an error rather than
    // recurse forever.
    const QByteArray loop = envelope(
        "<SOAP-ENV:Body><r><return href=\"#1\"/></r><a id=\"1\"><b href=\"#1\"/></a>"
        "</SOAP-ENV:Body>");
    EXPECT_THROW(ReadSoapResponse(loop, TSoapResultKind::Structured), ESOAPException);

    // Each level points twice at the next: 2^40 values if expanded.
    QByteArray levels;
    for (int i = 1; i <= 40; ++i) {
        levels += QStringLiteral("<l id=\"%1\"><x href=\"#%2\"/><x href=\"#%2\"/></l>")
                      .arg(i)
                      .arg(i + 1)
                      .toUtf8();
    }
    // Each reference is small, but following every href would visit about 2^40 nodes, so reading
    // must stop with an error instead.
    const QByteArray bomb =
        envelope("<SOAP-ENV:Body><r><return href=\"#1\"/></r>" + levels + "</SOAP-ENV:Body>");
    EXPECT_THROW(ReadSoapResponse(bomb, TSoapResultKind::Structured), ESOAPException);
}

}  // namespace
