/*
 * One package row, in install order: its paths, an EStatus value, its process, its table items,
 * and its open log, which is null whenever no log is open.
 */
#pragma once

#include <QString>

class QFile;
class QProcess;
class QStandardItem;

// One listed package of tessel-gui's window, in install order.
struct TSoftInfo {
    enum EStatus {
        ePending = 0,
        eFinished = 1,
        eFailed = 2,
    };

    QString filepath;
    QString filename;
    int status = ePending;
    QProcess* process = nullptr;
    QStandardItem* tableItemStatus = nullptr;
    QStandardItem* tableItemFile = nullptr;
    QString realinstallfilepath;
    QString logfilepath;
    QFile* logfileObj = nullptr;
};
