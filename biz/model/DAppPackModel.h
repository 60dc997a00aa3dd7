/*
 * Plain structs with default member values; the JEVRA_RECORD macro in each names the members that
 * take part in JSON. TAppPackInfo is made of five section records and TTesConfig of two, plus
 * wizard state kept out of its field list.
 */
#pragma once

// The package records: the application manifest (TAppPackInfo and its parts)
// written into every application installer, and the DEB-set configuration
// (TTesConfig and its parts) written into every DEB-set installer. Each JSON
// record's field list below is its whole JSON form.

#include "biz/util/json/JsonRecord.h"

#include <map>
#include <string>
#include <vector>

class QStandardItemModel;

// All seven strings start empty; TAppBaseInfo has no defaults, unlike the DEB-set records below.
struct TAppBaseInfo {
    std::string nameEng;
    std::string nameChs;
    std::string version;
    std::string publisher;
    std::string website;
    std::string author;
    std::string email;

    JEVRA_RECORD(TAppBaseInfo,
                 JEVRA_FIELD(nameEng), JEVRA_FIELD(nameChs), JEVRA_FIELD(version), JEVRA_FIELD(publisher),
                 JEVRA_FIELD(website), JEVRA_FIELD(author), JEVRA_FIELD(email))
};

struct TAppInstallInfo {
    std::string defaultParentDir;
    std::string dir;
    std::string appIcon;
    int filesTotalCount = 0;
    std::string desktopFile;

    JEVRA_RECORD(TAppInstallInfo,
                 JEVRA_FIELD(defaultParentDir), JEVRA_FIELD(dir), JEVRA_FIELD(appIcon),
                 JEVRA_FIELD(filesTotalCount), JEVRA_FIELD(desktopFile))
};

struct TAppFiles {
    std::string localDir;
    std::string mainExePath;
    int autoRun = 0;

    JEVRA_RECORD(TAppFiles, JEVRA_FIELD(localDir), JEVRA_FIELD(mainExePath), JEVRA_FIELD(autoRun))
};

struct TAppAppearance {
    std::string iconPath;
    std::string desktopPath;
    int shortcutOnDesktop = 0;
    int shortcutOnStartMenu = 0;

    JEVRA_RECORD(TAppAppearance,
                 JEVRA_FIELD(iconPath), JEVRA_FIELD(desktopPath), JEVRA_FIELD(shortcutOnDesktop),
                 JEVRA_FIELD(shortcutOnStartMenu))
};

struct TAppPackOther {
    std::string installPkgPath;
    std::string installPkgName;

    JEVRA_RECORD(TAppPackOther, JEVRA_FIELD(installPkgPath), JEVRA_FIELD(installPkgName))
};

// Nests the five sections; adding a section needs both a member and a JEVRA_FIELD entry here, or
// the section stays out of JSON.
struct TAppPackInfo {
    TAppBaseInfo base;
    TAppInstallInfo install;
    TAppFiles files;
    TAppAppearance appearance;
    TAppPackOther other;

    JEVRA_RECORD(TAppPackInfo,
                 JEVRA_FIELD(base), JEVRA_FIELD(install), JEVRA_FIELD(files), JEVRA_FIELD(appearance),
                 JEVRA_FIELD(other))
};

// The defaults give a fresh configuration an 800 by 480 window, runbiz.sh as its business script
// and useroot 1, with both lists empty.
struct TTesBase {
    std::string title = "文件安装器";
    int width = 800;
    int height = 480;
    std::vector<std::string> filesdir;
    std::vector<std::string> filessuffix;
    std::string bizScript = "runbiz.sh";
    int useroot = 1;

    JEVRA_RECORD(TTesBase,
                 JEVRA_FIELD(title), JEVRA_FIELD(height), JEVRA_FIELD(width), JEVRA_FIELD(filesdir),
                 JEVRA_FIELD(filessuffix), JEVRA_FIELD(bizScript), JEVRA_FIELD(useroot))
};

struct TTesFileInfo {
    std::string name;
    std::string fullpath;

    // The default constructor keeps the record constructible with no arguments, which the
    // two-argument one alone would prevent.
    TTesFileInfo() = default;
    TTesFileInfo(const std::string& name, const std::string& fullpath)
        : name(name), fullpath(fullpath)
    {
    }

    JEVRA_RECORD(TTesFileInfo, JEVRA_FIELD(name), JEVRA_FIELD(fullpath))
};

// Every application field has a default except the two names, the icon and the file list, which
// start empty.
struct TTesBiz {
    std::string appNameChs;
    std::string appNameEng;
    std::string appVersion = "1.0.0";
    std::string appPublisher = "none";
    // Placeholders that name no real party.
    std::string appWebsite = "https://www.example.com";
    std::string appAuthor = "none";
    std::string appEmail = "none@example.com";
    std::string appIcon;
    // files starts empty; each entry pairs a name with a full path.
    std::vector<TTesFileInfo> files;

    JEVRA_RECORD(TTesBiz,
                 JEVRA_FIELD(appNameChs), JEVRA_FIELD(appNameEng), JEVRA_FIELD(appVersion),
                 JEVRA_FIELD(appPublisher), JEVRA_FIELD(appWebsite), JEVRA_FIELD(appAuthor),
                 JEVRA_FIELD(appEmail), JEVRA_FIELD(appIcon), JEVRA_FIELD(files))
};

// The DEB-set wizard's working state; never written or read as JSON.
struct TTesPackWizardInfo {
    std::string localIconPath;
    std::string localIconFileName;
    std::string installPkgPath;
    std::string installPkgName;
    // As a std::map, each key appears at most once and iteration runs in key order.
    std::map<std::string, std::string> mapFiles;
    QStandardItemModel* itemModeFile = nullptr; // not owned
    int filesTotalCount = 0;
};

struct TTesConfig {
    TTesBase base;
    TTesBiz biz;
    TTesPackWizardInfo packWizardInfo;

    JEVRA_RECORD(TTesConfig, JEVRA_FIELD(base), JEVRA_FIELD(biz))
};
