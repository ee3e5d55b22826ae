#pragma once

#include "image_info_store.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TBatchList;
class TDesktopServices;
class TMessageBoxes;
class TMetadataPanel;
class TPTImageInfo;

// What the CSV commands need of the window around them.
struct TCsvCommandsContext {
    TBatchList& List;
    TMetadataPanel& Panel;
    TMessageBoxes& Boxes;
    TDesktopServices& Desktop;
    QWidget* Window;
    std::function<bool()> UploaderBusy;
};

// One picture's information before and after an import.
struct TImportedChange {
    TPTImageInfo* Record = nullptr;
    std::weak_ptr<const void> Alive;
    TImageValues Before;
    TImageValues After;
};

// "Export information as CSV..." and "Import information from CSV...": the batch's
// information as a table a spreadsheet opens, and back.
//
// The columns are Filename (the full path), Description, Keywords (as the record keeps them,
// "a, b, c" in one field), Price ("12.50"; empty when not given), Resize (Yes, No or empty),
// Release (the release drop-down's text), Upload result (as the list shows it) and Content
// hash. An import reads any of them in any order; Upload result is never written back.
class TCsvCommands {
  public:
    explicit TCsvCommands(const TCsvCommandsContext& context);

    void ExportCsvActionExecute();
    void ImportCsvActionExecute();

    // Gives each picture still in the batch its After values, saved in one transaction, and
    // shows them in its row and the panel. False when the save failed: every picture is then
    // as it was. Applying the changes with Before and After swapped takes an import back.
    bool ApplyImportedValues(const std::vector<TImportedChange>& changes);

  private:
    TCsvCommandsContext FContext;
};
