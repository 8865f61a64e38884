#pragma once

#include <QString>
#include <QStringList>

// The window reads its pictures from "images/" under the working directory. A program started
// from a desktop menu has the home folder as its working directory, so the installed pictures
// are looked for as well: the first folder of `pictureFolders` that holds an "images" folder
// is the one to work in.
//
// `dataFromBin` is the installed data folder relative to the folder of the executable
// ("../share/ringside" for a usual install), so that a moved install still finds its own.
QStringList pictureFolders(const QString& workingDir, const QString& executableDir,
                           const QString& dataFromBin);

// The first of the folders that holds "images/", or an empty string when none does.
QString findPictureFolder(const QStringList& folders);
