#include "DExportLibThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

DExportLibThread::DExportLibThread(QObject* parent) : QThread(parent) {}

void DExportLibThread::stop()
{
    bStop = true;
}

bool DExportLibThread::isWorking()
{
    return !bStop;
}

void DExportLibThread::setExportLibDlg(DExportLibDlg* dlg)
{
    exportLibDlg = dlg;
}

void DExportLibThread::setJob(bool exportInfo, const QString& exportInfoPath, const QString& libsInfo,
                              bool copyLibs, const QString& copyLibsToDirPath, const QStringList& libs)
{
    bExportInfo = exportInfo;
    strExportInfoPath = exportInfoPath;
    strLibsInfo = libsInfo;
    bCopyLibs = copyLibs;
    strCopyLibsToDirPath = copyLibsToDirPath;
    libsToCopy = libs;
}

void DExportLibThread::run()
{
    emit sigHandleProgress(QStringLiteral("开始处理"));

    QString listFailure;
    if (bExportInfo) {
        QFile listFile(strExportInfoPath);
        const QByteArray bytes = strLibsInfo.toLocal8Bit();
        bool written = listFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && listFile.write(bytes) == bytes.size();
        if (listFile.isOpen()) {
            listFile.close();
            written = written && listFile.error() == QFileDevice::NoError;
        }
        if (!written)
            listFailure = QStringLiteral("依赖库列表写入失败：%1；").arg(strExportInfoPath);
    }

    QString summary;
    if (bCopyLibs) {
        QDir().mkpath(strCopyLibsToDirPath);
        // Resolved once: a folder that could not be made leaves this empty,
        // and then nothing may be copied anywhere.
        const QString destinationDir = QFileInfo(strCopyLibsToDirPath).isDir()
            ? QFileInfo(strCopyLibsToDirPath).canonicalFilePath()
            : QString();
        int done = 0;
        int failed = 0;
        const int total = libsToCopy.size();
        for (int index = 0; !bStop && index < total; ++index) {
            const QFileInfo library(libsToCopy.at(index));
            if (destinationDir.isEmpty()) {
                ++failed;
            } else if (library.canonicalPath() == destinationDir) {
                ++done;
            } else {
                const QString destination = QStringLiteral("%1/%2").arg(destinationDir, library.fileName());
                if (QFile::copy(library.filePath(), destination))
                    ++done;
                else
                    ++failed;
            }
            summary = QStringLiteral("完成数 : %1; 失败数 : %2 (总共数量 : %3 )。")
                          .arg(done)
                          .arg(failed)
                          .arg(total);
            emit sigHandleProgress(QStringLiteral("%1正在导出...").arg(summary));
        }
    }

    emit sigHandleProgress(QStringLiteral("结束处理。%1%2").arg(listFailure, summary));
    emit sigFinished();
}
