#pragma once

#include "temp_dir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes a tiny Hunspell dictionary (name.aff, name.dic) into the folder: the words as given,
// encoded as the .aff says (UTF-8 unless the encoding is given).
inline void writeTestDictionary(const TempDir& folder, const QString& name,
                                const QStringList& words,
                                const QByteArray& encoding = QByteArrayLiteral("UTF-8")) {
    QByteArray aff = "SET " + encoding + "\nTRY esiaénrtolcdugmfphbyvkwzqjx'\n";
    QByteArray dic = QByteArray::number(words.size()) + '\n';
    for (const QString& word : words) {
        dic += (encoding == "UTF-8" ? word.toUtf8() : word.toLatin1()) + '\n';
    }
    folder.write(name + QStringLiteral(".aff"),
                 encoding == "UTF-8" ? aff : QString::fromUtf8(aff).toLatin1());
    folder.write(name + QStringLiteral(".dic"), dic);
}
