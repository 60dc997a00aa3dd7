#pragma once

#include <QSet>
#include <QString>

// The C library's own file names; their rows start unmarked for export.
class DGlibcSo
{
public:
    static DGlibcSo& getInstance();

    bool isGlibcSo(const QString& name) const;

    DGlibcSo(const DGlibcSo&) = delete;
    DGlibcSo& operator=(const DGlibcSo&) = delete;

private:
    DGlibcSo();

    bool bFilled = false;
    QSet<QString> setOfNames;
};
