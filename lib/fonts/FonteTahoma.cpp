#include "FonteTahoma.h"

#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QStringList>

bool CarregarFonteTahoma(const QString& pasta)
{
    const QString familia = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(familia))
        return true;
    const QDir dir(pasta);
    const QString normal = dir.filePath(QStringLiteral("tahoma.ttf"));
    const int id = QFontDatabase::addApplicationFont(normal);
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(familia)) {
        qWarning().noquote() << QStringLiteral("Fonte Tahoma não encontrada em %1 (pacote fonts-wine): as janelas "
                                               "usam a fonte substituta do sistema e alguns textos podem não caber.")
                                    .arg(QDir::toNativeSeparators(normal));
        return false;
    }
    // Bold text is the regular face drawn bolder: fonts-wine's tahomabd.ttf draws thin,
    // widely spaced strokes that do not read as bold.
    return true;
}
