#pragma once
// The windows of both programs are drawn in Tahoma, the font their layouts were measured in.
#include <QString>

// Where fonts-wine puts its Tahoma-metric faces.
inline constexpr const char* PastaFontesTahoma = "/usr/share/wine/fonts";

// Makes the family "Tahoma" available to the program from the folder's tahoma.ttf, unless a
// Tahoma is installed already; bold text is that face drawn bolder. False when none can be
// had: the windows then draw in the desktop's substitute, and a warning names the missing
// file and the package that brings it. Call after the application object exists.
bool CarregarFonteTahoma(const QString& pasta = QString::fromLatin1(PastaFontesTahoma));
