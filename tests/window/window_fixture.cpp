/*
 * Implements the test doubles the main window is built with, and the fixture that builds it.
 * ScriptedMessageBoxes, FakeDesktop and MemoryVault hand back whatever a test put in their public
 * fields and record what the window asked of them. The fixture's constructor prepares the metadata
 * reader, the application folder and a fresh database before any window exists. create() then
 * passes the doubles, the reporter and an uploader factory into the window, and showAndLoad()
 * waits until the batch has been read.
 */
#include "window_fixture.h"

#include "batch_list_un.h"
#include "misc_fn_un.h"
#include "status_panels.h"

#include "embedded_metadata.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"
#include "store_fixture.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

TMsgButton ScriptedMessageBoxes::Show(QWidget*, const QString& caption, const QString& text,
                                      TMsgIcon icon, TMsgButtons buttons) {
    // The box is recorded before whileShown runs, so the callback's argument is also asked.last().
    asked.append({caption, text, icon, buttons});
    if (whileShown) {
        whileShown(asked.last());
    }
    // Answers are used first in, first out: with answers {Yes} and two boxes shown, the first gets
    // Yes and the second gets the escape button of its own buttons.
    return answers.isEmpty() ? EscapeButton(buttons) : answers.takeFirst();
}

QStringList ScriptedMessageBoxes::texts() const {
    QStringList result;
    for (const Asked& box : asked) {
        result.append(box.text);
    }
    return result;
}

std::optional<QString> MemoryVault::Read() {
    // Every call is counted, unreachable ones too, so a test can see that the window tried.
    ++reads;
    if (!reachable) {
        return std::nullopt;
    }
    // A reachable vault with nothing stored reads as an empty string, not as nullopt.
    return stored.value_or(QString());
}

bool MemoryVault::Write(const QString& password) {
    // An unreachable vault leaves stored as it was and reports the failure.
    if (!reachable) {
        return false;
    }
    stored = password;
    return true;
}

bool MemoryVault::Clear() {
    if (!reachable) {
        return false;
    }
    stored.reset();
    return true;
}

QStringList FakeDesktop::ChooseImageFiles(QWidget*, const QString& filter) {
    lastFilter = filter;
    // The scripted list is returned unchanged on every call, so repeated dialogs get the same
    // files.
    return filesToChoose;
}

QString FakeDesktop::ChooseFolder(QWidget*, const QString& title, const QString&) {
    lastFolderTitle = title;
    return folderToChoose;
}

void FakeDesktop::OpenDocument(const QString& fileName) {
    opened.append(fileName);
}

QString FakeDesktop::ChooseFileToSave(QWidget*, const QString& title, const QString& filter,
                                      const QString& suggestedName) {
    lastFileTitle = title;
    lastFileFilter = filter;
    lastSuggestedName = suggestedName;
    return fileToSave;
}

QString FakeDesktop::ChooseFileToOpen(QWidget*, const QString& title, const QString& filter) {
    lastFileTitle = title;
    lastFileFilter = filter;
    return fileToOpen;
}

// The metadata reader, the application folder and the database are prepared before any window is
// created.
WindowFixture::WindowFixture() {
    InitialiseMetadataReader();
    SetAppFolder(folder.path());
    createImageDatabase(folder);
}

WindowFixture::~WindowFixture() {
    // The destructor body runs before the members are destroyed; without this reset the window
    // would outlive the temporary folders, which are declared after it and so destroyed before it.
    window.reset();
}

bool WindowFixture::open() {
    return create() && showAndLoad();
}

bool WindowFixture::create() {
    window = std::make_unique<TPTZevevUduduviMainForm>(TMainFormEnvironment{
        boxes, desktop,
        [this] { return std::make_unique<TPTUploader>(GetPictarraPort(false, serviceEndpoint)); },
        &vault, settingsFile(), &reporter});
    // The window stays set even when FormCreate fails, so a test can still inspect it.
    return window->FormCreate();
}

bool WindowFixture::showAndLoad() {
    window->show();
    window->activateWindow();
    // Uses Qt's default wait; false when the batch was still loading or not loaded when it ran
    // out.
    return QTest::qWaitFor(
        [this] { return window->BatchList().BatchLoaded && !window->BatchList().BatchLoading; });
}

bool WindowFixture::close() {
    // A refused close keeps the window alive so the test can look at what stopped it.
    if (!window->close()) {
        return false;
    }
    window.reset();
    return true;
}

QString WindowFixture::writeJpeg(const QString& name, const QString& caption,
                                 const QStringList& keywords) const {
    JpegBuilder builder;
    if (!caption.isEmpty()) {
        // Only a non-empty caption is written; each keyword becomes a dataset of its own, in the
        // given order.
        builder.iptc(2, 120, caption.toUtf8());
    }
    for (const QString& keyword : keywords) {
        builder.iptc(2, 25, keyword.toUtf8());
    }
    // Each picture its own contents, so that each has its own stored information.
    builder.segment(0xFE, name.toUtf8());
    return pictures.write(name, builder.build());
}

TPTImageInfo& WindowFixture::record(int row) const {
    TPTImageInfo* found = window->BatchList().RecordAt(row);
    if (found == nullptr) {
        // Throwing keeps tests from dereferencing a null record.
        throw std::runtime_error("row without a record");
    }
    return *found;
}

void WindowFixture::makeComplete(int row, double price) const {
    TPTImageInfo& image = record(row);
    // A picture that already carries a caption or keywords keeps them.
    if (image.Description.isEmpty() && image.Keywords.isEmpty()) {
        image.SetDescription(QStringLiteral("A picture"));
    }
    image.SetPrice(price);
    image.SetAllowResized(1);
    image.SetReleaseOption(3);
    image.SaveInformation();
    image.RefreshRow();
    // The status counts are recalculated last, after the record has been saved and its row
    // refreshed.
    window->BatchList().UpdateStatusCounts();
}

QStringList WindowFixture::rowFileNames() const {
    QStringList names;
    for (int row = 0; row < window->BatchList().RowCount(); ++row) {
        // A row without a record throws through record().
        names.append(record(row).FileName);
    }
    return names;
}

QString WindowFixture::statusPanel(int index) const {
    return window->StatusPanels().Panel(index);
}

void WindowFixture::selectRows(const QList<int>& rows) const {
    TBatchList& list = window->BatchList();
    // Clearing first makes the selection exactly the given rows.
    list.ClearSelection();
    for (const int row : rows) {
        list.SelectRow(row);
    }
}

void WindowFixture::clickRow(int row, Qt::KeyboardModifiers modifiers) const {
    QTreeView& view = window->BatchList().View();
    // Clicking the centre of the column 1 cell, through the viewport, sends the click through the
    // view's own mouse handling with the modifiers.
    const QRect cell = view.visualRect(view.model()->index(row, 1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, cell.center());
}

bool WindowFixture::focusForKeys(QWidget& widget) const {
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get())) {
        return false;
    }
    widget.setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([&widget] { return widget.hasFocus(); });
}
