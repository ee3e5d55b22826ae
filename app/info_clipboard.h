#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QWidget;
class TBatchList;
class TMessageBoxes;
class TMetadataPanel;
class TPTImageInfo;

// What copying and pasting information needs of the window around it.
struct TInfoClipboardContext {
    TBatchList& List;
    TMetadataPanel& Panel;
    TMessageBoxes& Boxes;
    QAction& PasteAction;
    QWidget* Window;
    std::function<bool()> UploaderBusy;
};

// The information "Copy information" keeps, in the record's terms.
struct TCopiedInformation {
    QString Description;
    QString Keywords;
    double Price = 0;
    std::uint8_t AllowResized = 0;
    std::int32_t ReleaseOption = 0;
};

// "Copy information", "Paste information" and "Add keywords to selected...". What is copied
// stays in the window for the session; the system clipboard is left to text.
class TInfoClipboard : public QObject {
  public:
    TInfoClipboard(const TInfoClipboardContext& context, QObject* parent);

    void CopyInformationActionExecute();
    void PasteInformationActionExecute();
    void AddKeywordsActionExecute();

    const std::optional<TCopiedInformation>& Copied() const { return FCopied; }
    // Asks for the keywords to add; none when the user cancelled. A dialog unless replaced.
    std::function<std::optional<QString>()> AskKeywords;

  private:
    // Gives each selected picture the change, saved in one transaction; the rows and the panel
    // show the outcome.
    void changeSelected(const QString& activity, const std::function<void(TPTImageInfo&)>& change);

    TInfoClipboardContext FContext;
    std::optional<TCopiedInformation> FCopied;
};

// The record's keywords with those of the text it lacks added at the end; a keyword it has
// already, in any letter case, is left out, and so is one repeated in the text.
QString WithKeywordsAdded(const QString& keywords, const QString& added);
