/*
 * Converts between Qt JSON values and plain C++ values, containers and date-times, and back. Four
 * local templates do all container work: objectToMap and arrayToVector read, keeping only members
 * of one wanted JSON kind and silently dropping the rest, while mapToObject and vectorToArray
 * write. Readers never fail; a value of the wrong kind gives zero, false, an empty string or an
 * empty container. 64-bit integers are written as decimal strings and read back only from strings,
 * so values beyond a double's 53-bit mantissa stay exact.
 */
#include "jevralib.h"

namespace jevra {

namespace {

// Shared by the reader and the writer, so a written date-time reads back; the time keeps three
// digits of milliseconds.
const char* const kDateTimeZzzFormat = "yyyy-MM-dd HH:mm:ss.zzz";

// toStdString encodes as UTF-8, so non-ASCII text survives the round trip through str2jsonval or
// fromStdString.
std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

// A key that is not a plain decimal integer, such as "abc", becomes 0. Several such keys then land
// on key 0, and the last one in ascending key order wins.
long long keyToLongLong(const QString& key)
{
    return key.toLongLong();
}

// Fills a map from the members of an object whose value has the wanted kind,
// in the ascending key order of QJsonObject::keys().
template <typename Map, typename KeyFn, typename ValueFn>
Map objectToMap(const QJsonValue& val, QJsonValue::Type kind, KeyFn toKey, ValueFn toValue)
{
    Map map;
    // toObject yields an empty object for a non-object, so an array or number gives an empty map.
    const QJsonObject obj = val.toObject();
    const QStringList keys = obj.keys();
    for (const QString& key : keys) {
        const QJsonValue member = obj.value(key);
        // Kind filter: {"a":1,"b":"x"} read with QJsonValue::Double gives only a.
        if (member.type() == kind)
            map[toKey(key)] = toValue(member);
    }
    return map;
}

template <typename Vec, typename ValueFn>
Vec arrayToVector(const QJsonValue& val, QJsonValue::Type kind, ValueFn toValue)
{
    Vec vec;
    // A non-array gives an empty array, hence an empty vector.
    const QJsonArray array = val.toArray();
    for (const QJsonValue& item : array) {
        if (item.type() == kind)
            vec.push_back(toValue(item));
    }
    return vec;
}

template <typename Map, typename KeyFn, typename ValueFn>
QJsonObject mapToObject(const Map& map, KeyFn toKey, ValueFn toValue)
{
    QJsonObject obj;
    // std::map iterates in ascending key order; QJsonObject sorts its keys anyway.
    for (const auto& entry : map)
        obj.insert(toKey(entry.first), toValue(entry.second));
    return obj;
}

template <typename Vec>
QJsonArray vectorToArray(const Vec& vec)
{
    QJsonArray array;
    for (const auto& item : vec)
        array.append(QJsonValue(item));
    return array;
}

QString utf8Key(const std::string& key)
{
    return QString::fromStdString(key);
}

QString decimalKey(long long key)
{
    return QString::number(key);
}

} // namespace

unsigned char jsonval2uc(const QJsonValue& val)
{
    // Keeps only the low 8 bits: 300 (0x12C) becomes 44 and -1 becomes 255.
    return static_cast<unsigned char>(val.toInt(0) & 0xff);
}

unsigned short jsonval2us(const QJsonValue& val)
{
    // Low 16 bits: 70000 becomes 4464 and -1 becomes 65535.
    return static_cast<unsigned short>(val.toInt(0) & 0xffff);
}

unsigned int jsonval2ui(const QJsonValue& val)
{
    // A negative int wraps modulo 2^32, so -1 becomes 4294967295.
    return static_cast<unsigned int>(val.toInt(0));
}

int jsonval2int(const QJsonValue& val)
{
    return val.toInt(0);
}

long long jsonval2ll(const QJsonValue& val)
{
    // Text that is not wholly a decimal integer, such as "12a", also gives 0, since toLongLong
    // fails.
    return val.toString().toLongLong();
}

unsigned long long jsonval2ull(const QJsonValue& val)
{
    return val.toString().toULongLong();
}

double jsonval2double(const QJsonValue& val)
{
    return val.toDouble(0.0);
}

std::string jsonval2str(const QJsonValue& val)
{
    return toUtf8(val.toString());
}

bool jsonval2bool(const QJsonValue& val)
{
    // Only JSON true counts; the number 1 or the string "true" gives false.
    return val.toBool(false);
}

std::vector<std::string> jsonval2stringvector(const QJsonValue& val)
{
    // Non-string items are dropped: ["a",1,"b"] gives {"a","b"}.
    return arrayToVector<std::vector<std::string>>(val, QJsonValue::String,
                                                  [](const QJsonValue& v) { return toUtf8(v.toString()); });
}

std::vector<int> jsonval2intvector(const QJsonValue& val)
{
    return arrayToVector<std::vector<int>>(val, QJsonValue::Double, jsonval2int);
}

std::vector<double> jsonval2doublevector(const QJsonValue& val)
{
    return arrayToVector<std::vector<double>>(val, QJsonValue::Double, jsonval2double);
}

std::vector<bool> jsonval2boolvector(const QJsonValue& val)
{
    return arrayToVector<std::vector<bool>>(val, QJsonValue::Bool, jsonval2bool);
}

std::map<std::string, std::string> jsonval2sstringmap(const QJsonValue& val)
{
    return objectToMap<std::map<std::string, std::string>>(val, QJsonValue::String, toUtf8, jsonval2str);
}

std::map<std::string, int> jsonval2sintmap(const QJsonValue& val)
{
    return objectToMap<std::map<std::string, int>>(val, QJsonValue::Double, toUtf8, jsonval2int);
}

std::map<std::string, double> jsonval2sdoublemap(const QJsonValue& val)
{
    return objectToMap<std::map<std::string, double>>(val, QJsonValue::Double, toUtf8, jsonval2double);
}

std::map<std::string, bool> jsonval2sboolmap(const QJsonValue& val)
{
    return objectToMap<std::map<std::string, bool>>(val, QJsonValue::Bool, toUtf8, jsonval2bool);
}

std::map<long long, std::string> jsonval2llstringmap(const QJsonValue& val)
{
    return objectToMap<std::map<long long, std::string>>(val, QJsonValue::String, keyToLongLong, jsonval2str);
}

std::map<long long, int> jsonval2llintmap(const QJsonValue& val)
{
    return objectToMap<std::map<long long, int>>(val, QJsonValue::Double, keyToLongLong, jsonval2int);
}

std::map<long long, double> jsonval2lldoublemap(const QJsonValue& val)
{
    return objectToMap<std::map<long long, double>>(val, QJsonValue::Double, keyToLongLong, jsonval2double);
}

std::map<long long, bool> jsonval2llboolmap(const QJsonValue& val)
{
    return objectToMap<std::map<long long, bool>>(val, QJsonValue::Bool, keyToLongLong, jsonval2bool);
}

QDateTime jsonval2DatetimeZzzObj(const QJsonValue& val)
{
    try {
        // A non-string, or text not in exactly this layout, gives an invalid QDateTime (isValid()
        // is false).
        return QDateTime::fromString(val.toString(), QString::fromLatin1(kDateTimeZzzFormat));
    } catch (...) {
        return QDateTime();
    }
}

int num2jsonval(int val)
{
    return val;
}

QString num2jsonval(long long val)
{
    // Decimal text, matching what jsonval2ll reads: 9007199254740993 stays exact, though as a
    // double it would become 9007199254740992.
    return QString::number(val, 10);
}

QString num2jsonval(unsigned long long val)
{
    return QString::number(val, 10);
}

float num2jsonval(float val)
{
    return val;
}

double num2jsonval(double val)
{
    return val;
}

QString str2jsonval(const std::string& val)
{
    return QString::fromUtf8(val.c_str());
}

QJsonArray stringvec2jsonarray(const std::vector<std::string>& vec)
{
    QJsonArray array;
    // fromStdString uses the whole size, so bytes past an embedded NUL are kept here, unlike in
    // str2jsonval.
    for (const std::string& item : vec)
        array.append(QString::fromStdString(item));
    return array;
}

QJsonArray intvec2jsonarray(const std::vector<int>& vec)
{
    return vectorToArray(vec);
}

QJsonArray doublevec2jsonarray(const std::vector<double>& vec)
{
    return vectorToArray(vec);
}

QJsonArray boolvec2jsonarray(const std::vector<bool>& vec)
{
    QJsonArray array;
    for (bool item : vec)
        array.append(item);
    return array;
}

QJsonObject sstringmap2jsonobj(const std::map<std::string, std::string>& map)
{
    return mapToObject(map, utf8Key, [](const std::string& v) { return QJsonValue(QString::fromStdString(v)); });
}

QJsonObject sintmap2jsonobj(const std::map<std::string, int>& map)
{
    return mapToObject(map, utf8Key, [](int v) { return QJsonValue(v); });
}

QJsonObject sdoublemap2jsonobj(const std::map<std::string, double>& map)
{
    return mapToObject(map, utf8Key, [](double v) { return QJsonValue(v); });
}

QJsonObject sboolmap2jsonobj(const std::map<std::string, bool>& map)
{
    return mapToObject(map, utf8Key, [](bool v) { return QJsonValue(v); });
}

QJsonObject llstringmap2jsonobj(const std::map<long long, std::string>& map)
{
    // Keys become decimal text, -5 becoming "-5", which keyToLongLong reads back. The object
    // orders them as strings ("10" before "9"), and the std::map restores numeric order on
    // reading.
    return mapToObject(map, decimalKey, [](const std::string& v) { return QJsonValue(QString::fromStdString(v)); });
}

QJsonObject llintmap2jsonobj(const std::map<long long, int>& map)
{
    return mapToObject(map, decimalKey, [](int v) { return QJsonValue(v); });
}

QJsonObject lldoublemap2jsonobj(const std::map<long long, double>& map)
{
    return mapToObject(map, decimalKey, [](double v) { return QJsonValue(v); });
}

QJsonObject llboolmap2jsonobj(const std::map<long long, bool>& map)
{
    return mapToObject(map, decimalKey, [](bool v) { return QJsonValue(v); });
}

QString datetimeZzzObj2jsonobj(const QDateTime& val)
{
    // An invalid QDateTime gives an empty string.
    return val.toString(QString::fromLatin1(kDateTimeZzzFormat));
}

} // namespace jevra
