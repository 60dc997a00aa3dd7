#include "JsonUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool writeAll(QFileDevice& file, const QByteArray& bytes)
{
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool JsonUtil::writeBytesToFile(const QString& filePath, const QByteArray& bytes)
{
    // A device or pipe cannot be replaced by renaming a new file over it:
    // that would swap the node itself for a regular file. Such targets are
    // written in place and every byte is checked.
    const QFileInfo target(filePath);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const bool written = writeAll(file, bytes);
        file.close();
        return written && file.error() == QFileDevice::NoError;
    }

    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!writeAll(file, bytes)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool JsonUtil::readTextFromFile(const QString& filePath, QString& text)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    const QString decoded = QString::fromUtf8(bytes.constData());
    if (decoded.isEmpty())
        return false;
    text = decoded;
    return true;
}
