#include "embedded_metadata.h"

#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Qt's image plugins and locale need an application object; tests run offscreen.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    InitialiseMetadataReader();
    const int result = RUN_ALL_TESTS();
    FinishMetadataReader();
    return result;
}
