#include "csv_commands.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "desktop_services.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"

#include "csv_table.h"
#include "image_info_un.h"
#include "record_text.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

enum TColumn : int {
    colFilename,
    colDescription,
    colKeywords,
    colPrice,
    colResize,
    colRelease,
    colUploadResult,
    colContentHash,
    colCount
};

const std::array<QString, colCount> kColumnNames{
    QStringLiteral("Filename"),      QStringLiteral("Description"), QStringLiteral("Keywords"),
    QStringLiteral("Price"),         QStringLiteral("Resize"),      QStringLiteral("Release"),
    QStringLiteral("Upload result"), QStringLiteral("Content hash")};

const QString kFileFilter = QStringLiteral("CSV files (*.csv);;All files (*)");
const QString kImportTitle = QStringLiteral("Import information from CSV");
// The summary lists this many rows left out at most.
constexpr int kListedRows = 15;

QString counted(qsizetype count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The price as written: dollars with at most two decimals after a '.' or a ',' (spreadsheets
// write the one of their language), no grouping, no sign; empty is no price.
std::optional<double> readPrice(const QString& text) {
    static const QRegularExpression price(QStringLiteral("^(\\d{1,13})(?:[.,](\\d{1,2}))?$"));
    if (text.isEmpty()) {
        return 0.0;
    }
    const QRegularExpressionMatch match = price.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 cents = match.captured(1).toLongLong() * 100 +
                         match.captured(2).leftJustified(2, QLatin1Char('0')).toLongLong();
    return static_cast<double>(cents) / 100;
}

QString priceText(double price) {
    return price > 0 ? QString::asprintf("%.2f", price) : QString();
}

QString resizeText(std::uint8_t allowResized) {
    switch (allowResized) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("Yes");
        default:
            return QStringLiteral("No");
    }
}

// The description and the keywords as the record and the store keep them.
QString storedDescription(const QString& text) {
    return StoredForm::Text(text);
}

QString storedKeywords(QString text) {
    // One keyword a line, as a spreadsheet cell may hold them, is as the keyword field takes
    // them.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    text.replace(lineBreak, QStringLiteral(","));
    return StoredForm::Text(NormalizeKeywords(text));
}

// A picture of the batch an import can match.
struct TCandidate {
    TPTImageInfo* Record;
    QString PathKey;
    QString Name;
    QString Hash;  // lower case; empty unless the file has a hash column
};

// Where each column is among the file's fields; -1 for a column it lacks.
using TFieldOf = std::array<int, colCount>;

// Reads the header row; the reason when the file cannot be imported, else nothing. Columns
// this program does not know go into notes.
std::optional<QString> readHeader(const QStringList& header, TFieldOf& fieldOf,
                                  QStringList& notes) {
    fieldOf.fill(-1);
    for (int field = 0; field < header.size(); ++field) {
        const QString name = header[field].trimmed();
        int column = 0;
        while (column < colCount && name.compare(kColumnNames[column], Qt::CaseInsensitive) != 0) {
            ++column;
        }
        if (column == colCount) {
            notes.append(
                QStringLiteral("The column \"%1\" is not known and is left out.").arg(name));
        } else if (fieldOf[column] >= 0) {
            return QStringLiteral("The column \"%1\" is there twice.").arg(kColumnNames[column]);
        } else {
            fieldOf[column] = field;
        }
    }
    if (fieldOf[colFilename] < 0 && fieldOf[colContentHash] < 0) {
        return QStringLiteral(
            "The file has neither a \"Filename\" nor a \"Content hash\" column: its rows cannot "
            "be matched to pictures.");
    }
    for (const int column : {colDescription, colKeywords, colPrice, colResize, colRelease}) {
        if (fieldOf[column] >= 0) {
            return std::nullopt;
        }
    }
    return QStringLiteral(
        "The file has none of the columns Description, Keywords, Price, Resize and Release.");
}

// The values of one row in the record's terms.
struct TRowValues {
    double Price = 0;
    std::uint8_t AllowResized = 0;
    std::int32_t ReleaseOption = 0;
    QStringList Reasons;  // why the row cannot be read; empty when it can
};

TRowValues readValues(const QString& priceValue, const QString& resizeValue,
                      const QString& releaseValue, const QStringList& releaseTexts) {
    TRowValues values;
    if (const std::optional<double> price = readPrice(priceValue)) {
        values.Price = *price;
    } else {
        values.Reasons.append(
            QStringLiteral("The price \"%1\" is not a number with at most two decimals.")
                .arg(priceValue));
    }
    if (resizeValue.compare(QStringLiteral("Yes"), Qt::CaseInsensitive) == 0) {
        values.AllowResized = 1;
    } else if (resizeValue.compare(QStringLiteral("No"), Qt::CaseInsensitive) == 0) {
        values.AllowResized = 2;
    } else if (!resizeValue.isEmpty()) {
        values.Reasons.append(
            QStringLiteral("The resize choice \"%1\" is neither Yes nor No.").arg(resizeValue));
    }
    if (!releaseValue.isEmpty()) {
        qsizetype at = 0;
        while (at < releaseTexts.size() &&
               releaseValue.compare(releaseTexts[at], Qt::CaseInsensitive) != 0) {
            ++at;
        }
        if (at == releaseTexts.size()) {
            values.Reasons.append(QStringLiteral("The release \"%1\" is not one of: %2.")
                                      .arg(releaseValue, releaseTexts.join(QStringLiteral(", "))));
        } else {
            values.ReleaseOption = IndexToReleaseOption(static_cast<int>(at));
        }
    }
    return values;
}

// The pictures a row is for: by content hash, else by full path, else by a file name no other
// picture of the batch has. More than one when the row does not say which.
std::vector<const TCandidate*> findPictures(const std::vector<TCandidate>& candidates,
                                            const QString& hash, const QString& named) {
    std::vector<const TCandidate*> found;
    const auto add = [&](const std::function<bool(const TCandidate&)>& matches) {
        for (const TCandidate& candidate : candidates) {
            if (matches(candidate)) {
                found.push_back(&candidate);
            }
        }
    };
    if (!hash.isEmpty()) {
        add([&](const TCandidate& candidate) { return candidate.Hash == hash; });
        // Copies of one picture: the row's file name tells them apart.
        if (found.size() > 1 && !named.isEmpty()) {
            std::erase_if(found, [&](const TCandidate* candidate) {
                return candidate->PathKey != BatchPathKey(named) && candidate->Name != named;
            });
        }
        return found;
    }
    const QString name = QFileInfo(named).fileName();
    if (name != named) {
        add([&](const TCandidate& candidate) { return candidate.PathKey == BatchPathKey(named); });
    }
    // A folder moved or renamed since the export: its pictures are found by name.
    if (found.empty()) {
        add([&](const TCandidate& candidate) { return candidate.Name == name; });
    }
    return found;
}

struct TImportPlan {
    std::vector<TImportedChange> Changes;
    int Matched = 0;
    QStringList NoPicture;  // "Line n: ..." of the rows that found no picture
    QStringList LeftOut;    // "Line n: reason" of the rows that could not be read or matched
    QStringList Notes;      // about the file's columns
};

QString summaryText(const QString& fileName, const TImportPlan& plan) {
    QStringList text{QDir::toNativeSeparators(fileName), QString()};
    const auto listSome = [&text](const QStringList& lines) {
        for (qsizetype i = 0; i < lines.size() && i < kListedRows; ++i) {
            text.append(QStringLiteral("    ") + lines[i]);
        }
        if (lines.size() > kListedRows) {
            text.append(QStringLiteral("    ... and %1 more").arg(lines.size() - kListedRows));
        }
    };
    text.append(QStringLiteral("Rows that match a picture: %1 (with new information: %2)")
                    .arg(plan.Matched)
                    .arg(plan.Changes.size()));
    text.append(QStringLiteral("Rows that found no picture: %1").arg(plan.NoPicture.size()));
    listSome(plan.NoPicture);
    text.append(QStringLiteral("Rows left out: %1").arg(plan.LeftOut.size()));
    listSome(plan.LeftOut);
    text.append(plan.Notes);
    text.append(QString());
    if (plan.Changes.empty()) {
        text.append(QStringLiteral("No picture's information changes: nothing is written."));
    } else {
        text.append(QStringLiteral("OK writes the new information of %1; Cancel writes nothing.")
                        .arg(counted(static_cast<qsizetype>(plan.Changes.size()),
                                     QStringLiteral("picture"), QStringLiteral("pictures"))));
    }
    return text.join(u'\n');
}

}  // namespace

TCsvCommands::TCsvCommands(const TCsvCommandsContext& context) : FContext(context) {}

void TCsvCommands::ExportCsvActionExecute() {
    // What is typed for the picture shown goes with it, as leaving the picture would keep it.
    if (!FContext.Panel.ApplyPendingEdits()) {
        return;
    }
    const QString fileName = FContext.Desktop.ChooseFileToSave(
        FContext.Window, QStringLiteral("Export information as CSV"), kFileFilter,
        QDir::home().filePath(QStringLiteral("Pictarra batch.csv")));
    if (fileName.isEmpty()) {
        return;
    }
    TBatchList& list = FContext.List;
    QList<QStringList> table;
    table.append(QStringList(kColumnNames.begin(), kColumnNames.end()));
    for (int row = 0; row < list.RowCount(); ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr) {
            continue;
        }
        const QString shownResult =
            list.Model()
                .data(list.Model().index(row, TBatchListModel::colUploadResult), Qt::DisplayRole)
                .toString();
        table.append(
            {record->FileName, record->Description, record->Keywords, priceText(record->Price),
             resizeText(record->AllowResized),
             record->ReleaseOptions.value(ReleaseOptionToIndex(record->ReleaseOption)), shownResult,
             QFileInfo(record->FileName).isFile() ? record->CurrentContentHash() : QString()});
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteCsv(table)) < 0 || !file.commit()) {
        FContext.Boxes.Show(FContext.Window, QStringLiteral("Error"),
                            QStringLiteral("The information could not be written to %1:\n\n%2")
                                .arg(QDir::toNativeSeparators(fileName), file.errorString()),
                            TMsgIcon::Critical, mbOK);
        return;
    }
    list.SetActivityText(
        QStringLiteral("Information of %1 exported")
            .arg(counted(table.size() - 1, QStringLiteral("picture"), QStringLiteral("pictures"))));
}

void TCsvCommands::ImportCsvActionExecute() {
    if (!FContext.Panel.ApplyPendingEdits()) {
        return;
    }
    const QString fileName =
        FContext.Desktop.ChooseFileToOpen(FContext.Window, kImportTitle, kFileFilter);
    if (fileName.isEmpty()) {
        return;
    }
    const auto refuse = [&](const QString& reason) {
        FContext.Boxes.Show(FContext.Window, kImportTitle,
                            QStringLiteral("Nothing was imported from %1.\n\n%2")
                                .arg(QDir::toNativeSeparators(fileName), reason),
                            TMsgIcon::Warning, mbOK);
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(file.errorString());
        return;
    }
    const TCsvTable table = ReadCsv(file.readAll());
    file.close();

    // The header: the first record, which must be the file's first line that is not empty.
    if (table.Records.isEmpty() ||
        (!table.Errors.isEmpty() && table.Errors.first().Line < table.Records.first().Line)) {
        refuse(table.Errors.isEmpty() ? QStringLiteral("The file is empty.")
                                      : QStringLiteral("Line %1: %2")
                                            .arg(table.Errors.first().Line)
                                            .arg(table.Errors.first().Reason));
        return;
    }
    TImportPlan plan;
    const QStringList& header = table.Records.first().Fields;
    TFieldOf fieldOf;
    if (const std::optional<QString> reason = readHeader(header, fieldOf, plan.Notes)) {
        refuse(*reason);
        return;
    }

    // The pictures an import can give information to: those whose file is there.
    TBatchList& list = FContext.List;
    std::vector<TCandidate> candidates;
    for (int row = 0; row < list.RowCount(); ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr || !QFileInfo(record->FileName).isFile()) {
            continue;
        }
        candidates.push_back(
            {record, BatchPathKey(record->FileName), QFileInfo(record->FileName).fileName(),
             fieldOf[colContentHash] >= 0 ? record->CurrentContentHash().toLower() : QString()});
    }
    // A release is given as the release drop-down shows it.
    QStringList releaseTexts;
    for (int index = 0; index < FContext.Panel.cbReleaseInfo->count(); ++index) {
        releaseTexts.append(FContext.Panel.cbReleaseInfo->itemText(index));
    }

    // The file's errors and rows in the order of their lines.
    QHash<const TPTImageInfo*, int> matchedOnLine;
    auto nextError = table.Errors.cbegin();
    const auto leaveOut = [&plan](int line, const QString& reason) {
        plan.LeftOut.append(QStringLiteral("Line %1: %2").arg(line).arg(reason));
    };
    for (qsizetype index = 1; index <= table.Records.size(); ++index) {
        const int line = index < table.Records.size() ? table.Records[index].Line
                                                      : std::numeric_limits<int>::max();
        for (; nextError != table.Errors.cend() && nextError->Line < line; ++nextError) {
            leaveOut(nextError->Line, nextError->Reason);
        }
        if (index == table.Records.size()) {
            break;
        }
        const QStringList& fields = table.Records[index].Fields;
        if (fields.size() != header.size()) {
            leaveOut(line, QStringLiteral("The row has %1 where the header has %2.")
                               .arg(counted(fields.size(), QStringLiteral("field"),
                                            QStringLiteral("fields")))
                               .arg(header.size()));
            continue;
        }
        const auto value = [&](int column) {
            return fieldOf[column] >= 0 ? fields[fieldOf[column]] : QString();
        };

        const TRowValues values = readValues(value(colPrice).trimmed(), value(colResize).trimmed(),
                                             value(colRelease).trimmed(), releaseTexts);
        if (!values.Reasons.isEmpty()) {
            leaveOut(line, values.Reasons.join(u' '));
            continue;
        }
        const QString hash = value(colContentHash).trimmed().toLower();
        const QString named = value(colFilename).trimmed();
        if (hash.isEmpty() && named.isEmpty()) {
            leaveOut(line, QStringLiteral("The row has neither a file name nor a content hash."));
            continue;
        }
        const std::vector<const TCandidate*> found = findPictures(candidates, hash, named);
        if (found.empty()) {
            plan.NoPicture.append(
                QStringLiteral("Line %1: %2").arg(line).arg(hash.isEmpty() ? named : hash));
            continue;
        }
        if (found.size() > 1) {
            const QString pictures = counted(static_cast<qsizetype>(found.size()),
                                             QStringLiteral("picture"), QStringLiteral("pictures"));
            leaveOut(line, hash.isEmpty()
                               ? QStringLiteral("%1 of the batch are named %2; give the full "
                                                "path or the content hash.")
                                     .arg(pictures, QFileInfo(named).fileName())
                               : QStringLiteral("%1 of the batch have this content hash; give "
                                                "the file name too.")
                                     .arg(pictures));
            continue;
        }
        TPTImageInfo& record = *found.front()->Record;
        if (const auto earlier = matchedOnLine.constFind(&record);
            earlier != matchedOnLine.cend()) {
            leaveOut(line, QStringLiteral("Line %1 is for the same picture, %2.")
                               .arg(*earlier)
                               .arg(QDir::toNativeSeparators(record.FileName)));
            continue;
        }
        matchedOnLine.insert(&record, line);
        ++plan.Matched;

        // Only the columns the file has change.
        TImportedChange change{&record, record.LivenessToken(), {}, {}};
        change.Before = record.StoredValues();
        TImageValues& after = change.After;
        after = change.Before;
        // A value as the picture has it stays exactly as it is.
        if (fieldOf[colDescription] >= 0 && value(colDescription) != record.Description) {
            after.Description = storedDescription(value(colDescription));
        }
        if (fieldOf[colKeywords] >= 0 && value(colKeywords) != record.Keywords) {
            after.Keywords = storedKeywords(value(colKeywords));
        }
        if (fieldOf[colPrice] >= 0) {
            after.Price = values.Price;
        }
        if (fieldOf[colResize] >= 0) {
            after.AllowResized = values.AllowResized;
        }
        if (fieldOf[colRelease] >= 0 && ReleaseOptionToIndex(values.ReleaseOption) !=
                                            ReleaseOptionToIndex(record.ReleaseOption)) {
            after.ReleaseOption = values.ReleaseOption;
        }
        if (after == change.Before) {
            continue;
        }
        // As after an Apply, a picture whose information changed counts as not uploaded.
        after.UploadResult.clear();
        after.UploadDate = 0;
        plan.Changes.push_back(std::move(change));
    }

    // The summary, before anything is written.
    const QString summary = summaryText(fileName, plan);
    if (plan.Changes.empty()) {
        FContext.Boxes.Show(FContext.Window, kImportTitle, summary, TMsgIcon::Information, mbOK);
        return;
    }
    const TMsgButton answer = FContext.Boxes.Show(FContext.Window, kImportTitle, summary,
                                                  TMsgIcon::Question, mbOK | mbCancel);
    if (answer != mbOK) {
        return;
    }
    // The box let events run: a batch may have started meanwhile.
    if (FContext.UploaderBusy()) {
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information,
                            mbOK);
        return;
    }
    ApplyImportedValues(plan.Changes);
}

bool TCsvCommands::ApplyImportedValues(const std::vector<TImportedChange>& changes) {
    TBatchList& list = FContext.List;
    list.SetActivityText(QStringLiteral("Importing information..."));
    bool saved = true;
    bool uploadStarted = false;
    try {
        TRecordSaveBatch batch;
        for (const TImportedChange& change : changes) {
            // Rows are redrawn as they change, which runs events: a picture may have left.
            if (change.Alive.expired()) {
                continue;
            }
            TPTImageInfo& record = *change.Record;
            batch.Remember(record);
            record.SetStoredValues(change.After);
            if (!batch.Save(record)) {
                saved = false;
                break;
            }
            record.RefreshRow();
            // A batch started meanwhile: the import is one change or none, so the batch
            // going out of scope uncommitted takes back what was done.
            if (FContext.UploaderBusy()) {
                saved = false;
                uploadStarted = true;
                break;
            }
        }
        saved = saved && batch.Commit();
    } catch (...) {
        list.SetActivityText(QString());
        throw;
    }
    // A failed batch has put the records back; either way the panel shows what they hold.
    for (const TImportedChange& change : changes) {
        if (!change.Alive.expired()) {
            FContext.Panel.RecordChanged(*change.Record);
        }
    }
    list.UpdateStatusCounts();
    list.SetActivityText(QString());
    if (uploadStarted) {
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information,
                            mbOK);
    }
    return saved;
}
