#pragma once

#include <QIcon>
#include <QList>

// The pictures of the program, drawn here so that the program ships no image files: the four
// row states (queued, uploading, failed, uploaded, in that order) and the program's icon.
// They are part of this program and share its licence (CC0 for the pictures themselves).
QList<QIcon> StateIcons();
QIcon ApplicationIcon();
