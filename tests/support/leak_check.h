#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Looks for leaks now, while the program is whole, instead of at exit. At exit the leak check
// runs after Qt has unloaded its plugins, and now and then its thread scan then crashes on what
// they left behind, failing a run whose tests all passed. A second check at exit is skipped.
inline void CheckLeaksBeforeExit() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}
