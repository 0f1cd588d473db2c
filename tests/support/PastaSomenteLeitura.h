#pragma once
// A folder made unwritable for the life of the object, also for an administrator account:
// permission bits first, and the immutable attribute (chattr +i) where they do not bind
// (root) and the file system allows it. `ok()` is false when neither took effect; the
// test then skips. Everything is put back at the end.
#include <QFile>
#include <QProcess>
#include <QString>

namespace clienttest {

class PastaSomenteLeitura {
public:
    explicit PastaSomenteLeitura(QString pasta) : pasta_(std::move(pasta)), permissoes_(QFile::permissions(pasta_))
    {
        QFile::setPermissions(pasta_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::ExeOther);
        if (gravavel())
            imutavel_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), pasta_}) == 0;
        ok_ = !gravavel();
    }
    ~PastaSomenteLeitura()
    {
        if (imutavel_)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), pasta_});
        QFile::setPermissions(pasta_, permissoes_);
    }
    PastaSomenteLeitura(const PastaSomenteLeitura&) = delete;
    PastaSomenteLeitura& operator=(const PastaSomenteLeitura&) = delete;

    bool ok() const { return ok_; }

private:
    bool gravavel() const
    {
        QFile prova(pasta_ + QStringLiteral("/.prova-de-gravacao"));
        const bool ok = prova.open(QIODevice::WriteOnly);
        if (ok)
            prova.remove();
        return ok;
    }

    QString pasta_;
    QFile::Permissions permissoes_;
    bool imutavel_ = false;
    bool ok_ = false;
};

} // namespace clienttest
