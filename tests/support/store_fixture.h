#pragma once

#include "image_info_store.h"
#include "temp_dir.h"

#include <memory>

// A fresh image information database made from the program's schema, in a temporary folder.
QString createImageDatabase(const TempDir& dir,
                            const QString& name = QStringLiteral("imagedata.db"));

// Opens a fresh database.
std::unique_ptr<TImageInfoStore> openFreshStore(const TempDir& dir);
