#pragma once

#include "image_info_store.h"
#include "image_info_un.h"

#include <QString>

#include <stdexcept>

namespace bench {

// The records' host without a window, over a database of its own: records are made and
// looked up, nothing is uploaded and nothing asks the user.
class AddingHost : public TImageRecordHost {
  public:
    explicit AddingHost(const QString& database) : FStore(database) {}
    bool BatchClosing() const override { return false; }
    void ProcessPendingEvents() override {}
    bool AskWarningYesNo(const QString&) override { return false; }
    TImageInfoStore& Store() override { return FStore; }
    // Only saving an upload outcome removes a record, and nothing is uploaded here.
    void RemoveRecord(TPTImageInfo&) override {
        throw std::logic_error("a record asked to be removed while being added");
    }

  private:
    TImageInfoStore FStore;
};

}  // namespace bench
