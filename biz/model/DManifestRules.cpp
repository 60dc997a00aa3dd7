/*
 * Checks the names and paths of a TAppPackInfo record against what the installer accepts, and maps
 * each refusal to the manifest key it concerns. findProblem checks the four name fields in a fixed
 * order through isPlainName. It then checks the default parent through isUsableParentDir, and last
 * whether any folder name is left. The first failure wins, so a record with several faults reports
 * only the earliest one.
 */
#include "biz/model/DManifestRules.h"

#include "DAppPackModel.h"

bool DManifestRules::hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // Only the Unicode Cc category counts, so tab, newline and DEL are caught, while format
        // characters such as zero-width joiners pass.
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool DManifestRules::isPlainName(const QString& name)
{
    // trimmed() makes a name of blanks only, such as "   ", count as empty; "." and ".." would
    // name a folder rather than a file.
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !hasControlCharacter(name);
}

bool DManifestRules::isUsableParentDir(const QString& parent)
{
    return parent.isEmpty() || (parent.startsWith(QLatin1Char('/')) && !hasControlCharacter(parent));
}

DManifestRules::EProblem DManifestRules::findProblem(const TAppPackInfo& info, bool checkParent)
{
    struct NameField {
        EProblem problem;
        // A reference, so the array points into info and copies no strings; info must outlive the
        // loop.
        const std::string& value;
    };
    const NameField names[] = {
        {EProblem::DirNotPlain, info.install.dir},
        {EProblem::DesktopFileNotPlain, info.install.desktopFile},
        {EProblem::AppIconNotPlain, info.install.appIcon},
        {EProblem::NameEngNotPlain, info.base.nameEng},
    };
    // An empty name is allowed where the installer has a fallback for it.
    for (const NameField& field : names) {
        const QString value = QString::fromStdString(field.value);
        if (!value.isEmpty() && !isPlainName(value))
            return field.problem;
    }
    if (checkParent && !isUsableParentDir(QString::fromStdString(info.install.defaultParentDir)))
        return EProblem::ParentNotAbsolute;
    // Reached only when every non-empty name has passed; with dir "" and nameEng "" there is no
    // folder name to fall back on.
    if (info.install.dir.empty() && info.base.nameEng.empty())
        return EProblem::NoFolderName;
    return EProblem::None;
}

QString DManifestRules::fieldKey(EProblem problem)
{
    switch (problem) {
    case EProblem::DirNotPlain:
        return QStringLiteral("install.dir");
    case EProblem::DesktopFileNotPlain:
        return QStringLiteral("install.desktopFile");
    case EProblem::AppIconNotPlain:
        return QStringLiteral("install.appIcon");
    case EProblem::NameEngNotPlain:
        return QStringLiteral("base.nameEng");
    case EProblem::ParentNotAbsolute:
        return QStringLiteral("install.defaultParentDir");
    case EProblem::NoFolderName:
        return QStringLiteral("install.dir");
    case EProblem::None:
        break;
    }
    return QString();
}
