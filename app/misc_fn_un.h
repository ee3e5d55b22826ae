#pragma once

#include <QString>

// The folder where the program keeps its own files ("imagedata.db", "images.txt", "log.txt"):
// the executable's folder when the user may write there. An installed copy (a folder under
// /usr, or one the user cannot write to) uses the per-user data folder instead, which gets a fresh
// "imagedata.db" copied from the one shipped beside the executable the first time. Ends in '/'.
QString ResolveAppFolder(const QString& executableFolder, const QString& userDataFolder);

// Sets the folder AppFolderFileName uses; the program sets it once at start.
void SetAppFolder(const QString& folder);

// A file name placed in the program's folder.
QString AppFolderFileName(const QString& name);
