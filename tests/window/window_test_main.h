#pragma once

#include "leak_check.h"

#include <QApplication>
#include <QTest>

// QTEST_MAIN, with the leak check made once the application object is gone.
#define PT_WINDOW_TEST_MAIN(TestObject)               \
    int main(int argc, char* argv[]) {                \
        int result = 0;                               \
        {                                             \
            QApplication app(argc, argv);             \
            app.setAttribute(Qt::AA_Use96Dpi, true);  \
            TestObject test;                          \
            QTEST_SET_MAIN_SOURCE_PATH                \
            result = QTest::qExec(&test, argc, argv); \
        }                                             \
        CheckLeaksBeforeExit();                       \
        return result;                                \
    }
