#pragma once

// Writes a JSON record to a file and fills one from a file. Neither prints
// anything or lets an exception escape; results are reported as a bool.

#include <QByteArray>
#include <QString>

#include <string>

class JsonUtil {
public:
    // True only when the whole text reached the file. A regular file is
    // replaced atomically, so a failed write leaves the old content in place.
    template <typename T>
    static bool writeJsonObjToFile(const std::string& filePath, const T& obj)
    {
        try {
            const QString text = obj.toJsonString();
            if (text.isEmpty())
                return false;
            return writeBytesToFile(QString::fromStdString(filePath), text.toUtf8());
        } catch (...) {
            return false;
        }
    }

    // False for a missing, unreadable or empty file, with obj untouched. A text
    // that is not JSON is no error: obj stays as it was and the result is true.
    template <typename T>
    static bool initObjFromJsonFile(const std::string& filePath, T& obj)
    {
        try {
            QString text;
            if (!readTextFromFile(QString::fromStdString(filePath), text))
                return false;
            obj.fromJsonString(text);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    static bool writeBytesToFile(const QString& filePath, const QByteArray& bytes);
    // The file's bytes up to the first NUL, as UTF-8; false when it cannot be
    // opened or that text is empty.
    static bool readTextFromFile(const QString& filePath, QString& text);
};
