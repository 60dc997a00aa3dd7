#pragma once

// Conversions between program values and Qt JSON values. None reports an
// error: a JSON value of an unexpected kind yields the type's default.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace jevra {

unsigned char jsonval2uc(const QJsonValue& val);
unsigned short jsonval2us(const QJsonValue& val);
unsigned int jsonval2ui(const QJsonValue& val);
int jsonval2int(const QJsonValue& val);
// 64-bit integers travel as decimal strings, so a JSON number reads as 0.
long long jsonval2ll(const QJsonValue& val);
unsigned long long jsonval2ull(const QJsonValue& val);
double jsonval2double(const QJsonValue& val);
std::string jsonval2str(const QJsonValue& val);
bool jsonval2bool(const QJsonValue& val);

std::vector<std::string> jsonval2stringvector(const QJsonValue& val);
std::vector<int> jsonval2intvector(const QJsonValue& val);
std::vector<double> jsonval2doublevector(const QJsonValue& val);
std::vector<bool> jsonval2boolvector(const QJsonValue& val);

std::map<std::string, std::string> jsonval2sstringmap(const QJsonValue& val);
std::map<std::string, int> jsonval2sintmap(const QJsonValue& val);
std::map<std::string, double> jsonval2sdoublemap(const QJsonValue& val);
std::map<std::string, bool> jsonval2sboolmap(const QJsonValue& val);

std::map<long long, std::string> jsonval2llstringmap(const QJsonValue& val);
std::map<long long, int> jsonval2llintmap(const QJsonValue& val);
std::map<long long, double> jsonval2lldoublemap(const QJsonValue& val);
std::map<long long, bool> jsonval2llboolmap(const QJsonValue& val);

QDateTime jsonval2DatetimeZzzObj(const QJsonValue& val);

int num2jsonval(int val);
QString num2jsonval(long long val);
QString num2jsonval(unsigned long long val);
float num2jsonval(float val);
double num2jsonval(double val);

// The bytes up to the first NUL, decoded as UTF-8.
QString str2jsonval(const std::string& val);

QJsonArray stringvec2jsonarray(const std::vector<std::string>& vec);
QJsonArray intvec2jsonarray(const std::vector<int>& vec);
QJsonArray doublevec2jsonarray(const std::vector<double>& vec);
QJsonArray boolvec2jsonarray(const std::vector<bool>& vec);

QJsonObject sstringmap2jsonobj(const std::map<std::string, std::string>& map);
QJsonObject sintmap2jsonobj(const std::map<std::string, int>& map);
QJsonObject sdoublemap2jsonobj(const std::map<std::string, double>& map);
QJsonObject sboolmap2jsonobj(const std::map<std::string, bool>& map);

QJsonObject llstringmap2jsonobj(const std::map<long long, std::string>& map);
QJsonObject llintmap2jsonobj(const std::map<long long, int>& map);
QJsonObject lldoublemap2jsonobj(const std::map<long long, double>& map);
QJsonObject llboolmap2jsonobj(const std::map<long long, bool>& map);

// Returns a string (not an object) in the form "yyyy-MM-dd HH:mm:ss.zzz".
QString datetimeZzzObj2jsonobj(const QDateTime& val);

template <typename T>
QJsonObject obj2jsonval(const T& obj)
{
    return obj.toJsonObject();
}

template <typename T>
QJsonArray vec2jsonarray(const std::vector<T>& vec)
{
    QJsonArray array;
    for (const T& item : vec)
        array.append(obj2jsonval(item));
    return array;
}

// A nested record is read on top of a fresh record's defaults, never on top
// of what the field held before.
template <typename T>
T jsonval2obj(const QJsonValue& val)
{
    T obj;
    obj.fromJsonString(QString::fromUtf8(QJsonDocument(val.toObject()).toJson(QJsonDocument::Compact)));
    return obj;
}

template <typename T>
std::vector<T> jsonval2vector(const QJsonValue& val)
{
    std::vector<T> vec;
    const QJsonArray array = val.toArray();
    for (const QJsonValue& item : array) {
        if (item.isObject())
            vec.push_back(jsonval2obj<T>(item));
    }
    return vec;
}

} // namespace jevra
