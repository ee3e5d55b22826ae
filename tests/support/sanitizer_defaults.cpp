// How the test programs run under AddressSanitizer, whatever ASAN_OPTIONS says besides.
//
// The leak checker of this toolchain (GCC 12 on Debian 12) records dynamic TLS blocks by
// intercepting __tls_get_addr, and now and then records one wrongly; its scan at exit then
// crashes on that record ("Tracer caught signal 11"), failing a program whose tests all passed.
// Without the interception it still scans every thread's stack and static TLS.

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
