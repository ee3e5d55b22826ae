// Feeds arbitrary bytes to the SOAP response reader: it may refuse them with ESOAPException,
// but must never crash, hang or let another error out.
#include "soap_envelope.h"
#include "soap_errors.h"
#include "soap_values.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const TSoapResultKind kind :
         {TSoapResultKind::Scalar, TSoapResultKind::Structured, TSoapResultKind::None}) {
        try {
            const auto value = ReadSoapResponse(body, kind);
            if (value) {
                SoapValues::Read<cartImagesResult>(*value);
                SoapValues::Read<clientVersionUpdateResponse>(*value);
                SoapValues::Read<imageUploadRequestData>(*value);
                SoapValues::Read<bool>(*value);
            }
        } catch (const ESOAPException&) {
            // refusing a malformed response is the expected outcome
        }
    }
    return 0;
}
