#include "csv_commands.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "desktop_services.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"

#include "csv_table.h"
#include "image_info_un.h"
#include "record_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <array>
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

QString pathKey(const QString& fileName) {
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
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

// One row of the file with the values it gives.
struct TImportRow {
    int Line = 0;
    QStringList Fields;  // by TColumn; null for a column the file lacks
};

struct TImportPlan {
    std::vector<TImportedChange> Changes;
    int Matched = 0;
    QStringList NoPicture;  // "Line n: ..." of the rows that found no picture
    QStringList LeftOut;    // "Line n: reason" of the rows that could not be read or matched
    QStringList Notes;      // about the file's columns
};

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
    const TCsvRecord& header = table.Records.first();
    std::array<int, colCount> fieldOf;
    fieldOf.fill(-1);
    for (int field = 0; field < header.Fields.size(); ++field) {
        const QString name = header.Fields[field].trimmed();
        int column = 0;
        while (column < colCount && name.compare(kColumnNames[column], Qt::CaseInsensitive) != 0) {
            ++column;
        }
        if (column == colCount) {
            plan.Notes.append(
                QStringLiteral("The column \"%1\" is not known and is left out.").arg(name));
        } else if (fieldOf[column] >= 0) {
            refuse(QStringLiteral("The column \"%1\" is there twice.").arg(kColumnNames[column]));
            return;
        } else {
            fieldOf[column] = field;
        }
    }
    if (fieldOf[colFilename] < 0 && fieldOf[colContentHash] < 0) {
        refuse(
            QStringLiteral("The file has neither a \"Filename\" nor a \"Content hash\" "
                           "column: its rows cannot be matched to pictures."));
        return;
    }
    bool anyValues = false;
    for (const int column : {colDescription, colKeywords, colPrice, colResize, colRelease}) {
        anyValues = anyValues || fieldOf[column] >= 0;
    }
    if (!anyValues) {
        refuse(
            QStringLiteral("The file has none of the columns Description, Keywords, Price, "
                           "Resize and Release."));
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
            {record, pathKey(record->FileName), QFileInfo(record->FileName).fileName(),
             fieldOf[colContentHash] >= 0 ? record->CurrentContentHash().toLower() : QString()});
    }
    const QStringList releaseTexts =
        candidates.empty() ? QStringList() : candidates.front().Record->ReleaseOptions;

    // The file's errors and rows in the order of their lines.
    QList<std::pair<int, QString>> errors;
    for (const TCsvError& error : table.Errors) {
        errors.append({error.Line, error.Reason});
    }
    QHash<const TPTImageInfo*, int> matchedOnLine;
    auto nextError = errors.cbegin();
    const auto leaveOut = [&plan](int line, const QString& reason) {
        plan.LeftOut.append(QStringLiteral("Line %1: %2").arg(line).arg(reason));
    };
    for (qsizetype index = 1; index <= table.Records.size(); ++index) {
        const int line = index < table.Records.size() ? table.Records[index].Line
                                                      : std::numeric_limits<int>::max();
        for (; nextError != errors.cend() && nextError->first < line; ++nextError) {
            leaveOut(nextError->first, nextError->second);
        }
        if (index == table.Records.size()) {
            break;
        }
        const QStringList& fields = table.Records[index].Fields;
        if (fields.size() != header.Fields.size()) {
            leaveOut(line, QStringLiteral("The row has %1 where the header has %2.")
                               .arg(counted(fields.size(), QStringLiteral("field"),
                                            QStringLiteral("fields")))
                               .arg(header.Fields.size()));
            continue;
        }
        const auto value = [&](int column) {
            return fieldOf[column] >= 0 ? fields[fieldOf[column]] : QString();
        };

        QStringList reasons;
        const QString priceValue = value(colPrice).trimmed();
        const std::optional<double> price = readPrice(priceValue);
        if (!price) {
            reasons.append(QStringLiteral("The price \"%1\" is not a number with at most two "
                                          "decimals.")
                               .arg(priceValue));
        }
        const QString resizeValue = value(colResize).trimmed();
        std::uint8_t resize = 0;
        if (resizeValue.compare(QStringLiteral("Yes"), Qt::CaseInsensitive) == 0) {
            resize = 1;
        } else if (resizeValue.compare(QStringLiteral("No"), Qt::CaseInsensitive) == 0) {
            resize = 2;
        } else if (!resizeValue.isEmpty()) {
            reasons.append(
                QStringLiteral("The resize choice \"%1\" is neither Yes nor No.").arg(resizeValue));
        }
        const QString releaseValue = value(colRelease).trimmed();
        std::int32_t release = 0;
        if (!releaseValue.isEmpty()) {
            qsizetype at = 0;
            while (at < releaseTexts.size() &&
                   releaseValue.compare(releaseTexts[at], Qt::CaseInsensitive) != 0) {
                ++at;
            }
            if (at == releaseTexts.size()) {
                reasons.append(QStringLiteral("The release \"%1\" is not one of: %2.")
                                   .arg(releaseValue, releaseTexts.join(QStringLiteral(", "))));
            } else {
                release = IndexToReleaseOption(static_cast<int>(at));
            }
        }
        if (!reasons.isEmpty()) {
            leaveOut(line, reasons.join(u' '));
            continue;
        }

        // The picture: by content hash, else by full path, else by a file name no other
        // picture of the batch has.
        const QString hash = value(colContentHash).trimmed().toLower();
        const QString named = value(colFilename).trimmed();
        std::vector<const TCandidate*> found;
        QString shownKey;
        if (!hash.isEmpty()) {
            shownKey = hash;
            for (const TCandidate& candidate : candidates) {
                if (candidate.Hash == hash) {
                    found.push_back(&candidate);
                }
            }
            // Copies of one picture: the row's file name tells them apart.
            if (found.size() > 1 && !named.isEmpty()) {
                std::erase_if(found, [&](const TCandidate* candidate) {
                    return candidate->PathKey != pathKey(named) && candidate->Name != named;
                });
            }
        } else if (!named.isEmpty()) {
            shownKey = named;
            const bool isPath = QFileInfo(named).fileName() != named;
            if (isPath) {
                for (const TCandidate& candidate : candidates) {
                    if (candidate.PathKey == pathKey(named)) {
                        found.push_back(&candidate);
                    }
                }
            }
            // A folder moved or renamed since the export: its pictures are found by name.
            if (found.empty()) {
                const QString name = QFileInfo(named).fileName();
                for (const TCandidate& candidate : candidates) {
                    if (candidate.Name == name) {
                        found.push_back(&candidate);
                    }
                }
                if (found.size() > 1) {
                    leaveOut(line, QStringLiteral("%1 of the batch are named %2; give the full "
                                                  "path or the content hash.")
                                       .arg(counted(static_cast<qsizetype>(found.size()),
                                                    QStringLiteral("picture"),
                                                    QStringLiteral("pictures")),
                                            name));
                    continue;
                }
            }
        } else {
            leaveOut(line, QStringLiteral("The row has neither a file name nor a content hash."));
            continue;
        }
        if (found.empty()) {
            plan.NoPicture.append(QStringLiteral("Line %1: %2").arg(line).arg(shownKey));
            continue;
        }
        if (found.size() > 1) {
            leaveOut(line,
                     QStringLiteral("%1 of the batch have this content hash; give the file "
                                    "name too.")
                         .arg(counted(static_cast<qsizetype>(found.size()),
                                      QStringLiteral("picture"), QStringLiteral("pictures"))));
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
        change.Before.FileName = record.FileName;
        change.Before.Description = record.Description;
        change.Before.Keywords = record.Keywords;
        change.Before.Price = record.Price;
        change.Before.AllowResized = record.AllowResized;
        change.Before.ReleaseOption = record.ReleaseOption;
        change.Before.UploadDate = record.UploadDate;
        change.Before.UploadResult = record.UploadResult;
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
            after.Price = *price;
        }
        if (fieldOf[colResize] >= 0) {
            after.AllowResized = resize;
        }
        if (fieldOf[colRelease] >= 0 &&
            ReleaseOptionToIndex(release) != ReleaseOptionToIndex(record.ReleaseOption)) {
            after.ReleaseOption = release;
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
        FContext.Boxes.Show(FContext.Window, kImportTitle, text.join(u'\n'), TMsgIcon::Information,
                            mbOK);
        return;
    }
    text.append(QStringLiteral("OK writes the new information of %1; Cancel writes nothing.")
                    .arg(counted(static_cast<qsizetype>(plan.Changes.size()),
                                 QStringLiteral("picture"), QStringLiteral("pictures"))));
    const TMsgButton answer = FContext.Boxes.Show(FContext.Window, kImportTitle, text.join(u'\n'),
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
            record.Description = change.After.Description;
            record.Keywords = change.After.Keywords;
            record.Price = change.After.Price;
            record.AllowResized = change.After.AllowResized;
            record.ReleaseOption = change.After.ReleaseOption;
            record.UploadDate = change.After.UploadDate;
            record.UploadResult = change.After.UploadResult;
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
