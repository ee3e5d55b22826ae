#pragma once

#include "jpeg_builder.h"
#include "local_service.h"
#include "md5.h"
#include "pt_uploader_un.h"
#include "record_host_fake.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// The engine against a local service that knows the member "ann", with a fake window that
// holds the records; every outcome the owner hears of is collected in order.

const QString kPassword = QStringLiteral("s3cret-Pa55");

// One outcome of UploadImage, as the owner sees it.
struct Outcome {
    bool complete = false;
    QString fileName;
    TUploaderErrorInfo error;
};

class UploaderFixture : public testing::Test {
  protected:
    explicit UploaderFixture(const QStringList& options = {})
        : service(QStringList{QStringLiteral("--account"), QStringLiteral("ann:") + kPassword} +
                  options) {
        uploader.Username = QStringLiteral("ann");
        uploader.Password = kPassword;
        uploader.OnLogMessage = [this](const QString& text) { log.append(text); };
        uploader.OnUploadComplete = [this](const QString& fileName) {
            outcomes.push_back({true, fileName, {}});
        };
        uploader.OnUploadError = [this](const QString& fileName, const TUploaderErrorInfo& info) {
            outcomes.push_back({false, fileName, info});
        };
    }

    TPTImageInfo& addPicture(const QString& name, double price = 12.5,
                             const QByteArray& caption = "Harbour at dusk") {
        const QString path =
            dir.write(name, JpegBuilder().iptc(2, 120, caption).iptc(2, 25, "harbour").build());
        TPTImageInfo& record = host.add(path);
        record.SetPrice(price);
        record.SetAllowResized(1);
        record.SetReleaseOption(1);
        return record;
    }

    // Uploads one image and waits for its one outcome.
    Outcome upload(TPTImageInfo& record) {
        const std::size_t before = outcomes.size();
        uploader.UploadImage(record);
        EXPECT_TRUE(waitUntil([&] { return outcomes.size() > before; })) << "no outcome";
        EXPECT_EQ(outcomes.size(), before + 1) << "exactly one outcome";
        EXPECT_FALSE(uploader.Busy);
        return outcomes.empty() ? Outcome{} : outcomes.back();
    }

    // The operations the service saw since the given number of calls.
    QStringList operationsSince(qsizetype first) const { return service.operations().mid(first); }

    std::optional<TImageValues> stored(const QString& path) {
        return host.Store().FindByHash(ContentHash(path));
    }

    TempDir dir;
    FakeRecordHost host{dir};
    LocalPictarraService service;
    TPTUploader uploader{GetPictarraPort(false, service.endpoint())};
    QStringList log;
    std::vector<Outcome> outcomes;
};
