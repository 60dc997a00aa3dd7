#include "DDepsListUtil.h"

#include "DExportLibDlg.h"
#include "DGlibcSo.h"
#include "DZemboUtil.h"
#include "TRtDepLibInfoStat.h"

#include <QDateTime>
#include <QFile>
#include <QStandardItemModel>
#include <QTextEdit>

QString DDepsListUtil::libraryFileName(const QString& lib)
{
    return lib.mid(lib.lastIndexOf(QLatin1Char('/')) + 1);
}

QStandardItem* DDepsListUtil::appendLibraryRow(QStandardItemModel* list, const QString& lib,
                                               TRtDepLibInfoStat& stat)
{
    if (stat.ref >= 2 || stat.depsListItem)
        return nullptr;

    const QString name = libraryFileName(lib);
    auto* nameItem = new QStandardItem(name);
    nameItem->setCheckable(true);
    nameItem->setCheckState(DGlibcSo::getInstance().isGlibcSo(name) ? Qt::Unchecked : Qt::Checked);
    auto* pathItem = new QStandardItem(lib);
    list->appendRow({nameItem, pathItem});
    stat.depsListItem = nameItem;
    return nameItem;
}

void DDepsListUtil::removeLibraryRow(QStandardItemModel* list, TRtDepLibInfoStat& stat)
{
    if (stat.ref >= 1 || !stat.depsListItem)
        return;
    list->removeRow(stat.depsListItem->row());
    stat.depsListItem = nullptr;
}

QStringList DDepsListUtil::checkedLibraryPaths(const QStandardItemModel* list)
{
    QStringList paths;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QStandardItem* nameItem = list->item(row, 0);
        if (!nameItem || nameItem->checkState() != Qt::Checked)
            continue;
        const QStandardItem* pathItem = list->item(row, 1);
        const QString path = pathItem ? pathItem->text() : QString();
        if (!path.isEmpty())
            paths << path;
        const QStandardItem* cacheItem = list->item(row, 2);
        if (cacheItem && !cacheItem->text().isEmpty() && cacheItem->text() != path)
            paths << cacheItem->text();
    }
    return paths;
}

QString DDepsListUtil::addedTooltip(const QString& label, const QString& text)
{
    return QStringLiteral("添加时间：")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral("\n") + label + text;
}

void DDepsListUtil::showFileInfo(QTextEdit* edit, const QString& path)
{
    edit->clear();
    const std::string info = DZemboUtil::getFileInfo(QFile::encodeName(path).constData());
    // Plain text: a file name must never be taken for markup.
    edit->setPlainText(info.empty() ? QStringLiteral("未获取到文件信息")
                                    : QString::fromStdString(info));
}

void DDepsListUtil::execExportDialog(QStringList& paths)
{
    if (paths.isEmpty())
        return;
    DExportLibDlg dialog(nullptr);
    dialog.setPathsOfLibs(&paths);
    dialog.init();
    dialog.setModal(true);
    dialog.exec();
}
