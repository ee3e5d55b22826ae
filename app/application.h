#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The application object: an error that no handler caught is shown and the program goes on,
// instead of ending the program in the middle of the user's work.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    std::function<void(const std::exception&)> OnUnhandledError;

    bool notify(QObject* receiver, QEvent* event) override;
};
