#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Helpers shared by the analysis tests: running peer tools and listing files.
class AnalysisTestUtil
{
public:
    // Standard output of program with args; empty when it could not run.
    static QString runTool(const QString& program, const QStringList& args, int* exitCode = nullptr);
    // Regular files (not symbolic links) directly inside folder, sorted.
    static QStringList regularFiles(const QString& folder);
    static std::string realPath(const std::string& path);
};
