#pragma once

#include "image_info_un.h"
#include "store_fixture.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class FakeRowList;

// A list row that remembers what the record wrote into it.
class FakeRow : public ImageRow {
  public:
    explicit FakeRow(FakeRowList& list) : FList(list) {}

    void SetCells(const QStringList& texts) override {
        Cells = texts;
        ++CellWrites;
    }
    void SetStateIcon(int index) override {
        Icon = index;
        ++IconWrites;
    }
    void SetRecord(TPTImageInfo* record) override { Record = record; }
    void Delete() override;

    QStringList Cells;
    int CellWrites = 0;
    int Icon = -2;  // never set
    int IconWrites = 0;
    TPTImageInfo* Record = nullptr;
    bool FailOnDelete = false;

  private:
    FakeRowList& FList;
};

// The batch list's rows; a deleted row leaves it and is destroyed.
class FakeRowList {
  public:
    FakeRow* append() { return FRows.emplace_back(std::make_unique<FakeRow>(*this)).get(); }
    void erase(FakeRow* row) {
        std::erase_if(FRows, [row](const auto& owned) { return owned.get() == row; });
    }
    bool contains(const FakeRow* row) const {
        return std::ranges::any_of(FRows, [row](const auto& owned) { return owned.get() == row; });
    }
    std::size_t size() const { return FRows.size(); }

  private:
    std::vector<std::unique_ptr<FakeRow>> FRows;
};

inline void FakeRow::Delete() {
    if (FailOnDelete) {
        throw std::runtime_error("the list is gone");
    }
    FList.erase(this);
}

// The main window as a record sees it, with scripted answers and a settable clock.
class FakeRecordHost : public TImageRecordHost {
  public:
    explicit FakeRecordHost(const TempDir& dir) : FStore(openFreshStore(dir)) {}

    bool BatchClosing() const override { return Closing; }
    void ProcessPendingEvents() override { ++EventsProcessed; }
    bool AskWarningYesNo(const QString& text) override {
        Questions.append(text);
        if (DuringQuestion) {
            DuringQuestion();
        }
        if (!QuestionFailure.empty()) {
            throw std::runtime_error(QuestionFailure);
        }
        if (Answers.empty()) {
            throw std::logic_error("unexpected question: " + text.toStdString());
        }
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    TImageInfoStore& Store() override { return *FStore; }
    void RemoveRecord(TPTImageInfo& record) override {
        std::erase_if(Records, [&](const auto& owned) { return owned.get() == &record; });
    }
    QDateTime CurrentDateTime() const override { return Now; }

    // Adds a file the way the batch list does: record, file name, then a new row.
    TPTImageInfo& add(const QString& path) {
        auto& record = *Records.emplace_back(std::make_unique<TPTImageInfo>(*this, nullptr));
        record.SetFileName(path);
        record.AttachRow(Rows.append());
        return record;
    }
    bool holds(const TPTImageInfo* record) const {
        return std::ranges::any_of(Records,
                                   [&](const auto& owned) { return owned.get() == record; });
    }
    FakeRow* rowOf(const TPTImageInfo& record) const {
        return static_cast<FakeRow*>(record.ListItem);
    }

    bool Closing = false;
    int EventsProcessed = 0;
    QStringList Questions;
    std::deque<bool> Answers;
    // Runs while the question is shown, as the window's events would.
    std::function<void()> DuringQuestion;
    // When set, the question fails with this error instead of being answered.
    std::string QuestionFailure;
    QDateTime Now = QDateTime::currentDateTime();
    FakeRowList Rows;
    std::vector<std::unique_ptr<TPTImageInfo>> Records;

  private:
    std::unique_ptr<TImageInfoStore> FStore;
};
