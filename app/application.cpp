#include "application.h"

#include "main_thread_handoff.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // An error of a callback a worker thread handed to the main thread ends up here too.
    TMainThreadHandOff::SetErrorHandler([this](std::exception_ptr escaped) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception& error) {
            if (!OnUnhandledError) {
                throw;
            }
            OnUnhandledError(error);
        }
    });
}

TApplication::~TApplication() {
    TMainThreadHandOff::SetErrorHandler(nullptr);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (!OnUnhandledError) {
            throw;
        }
        OnUnhandledError(error);
    }
    return false;
}
