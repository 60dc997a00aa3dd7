#pragma once

// The JSON record: a plain struct whose four JSON operations are generated
// from one field list, so its writer and reader always agree on keys and
// converters. A record declares its members and then
//
//     JEVRA_RECORD(TName, JEVRA_FIELD(first), JEVRA_FIELD(second), ...)
//
// The key of a field is the member's name as declared.

#include "jevralib.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace jevra {

template <typename Record, typename Member>
struct Field {
    const char* key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> makeField(const char* key, Member Record::*member)
{
    return Field<Record, Member>{key, member};
}

// Key comparison ignores the case of ASCII letters only, whatever the locale.
inline bool keyEqualsIgnoringAsciiCase(const char* left, const char* right)
{
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c; };
    for (;; ++left, ++right) {
        const unsigned char l = lower(static_cast<unsigned char>(*left));
        if (l != lower(static_cast<unsigned char>(*right)))
            return false;
        if (l == 0)
            return true;
    }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The five field kinds and their fixed writer.
template <typename Member>
QJsonValue writeField(const Member& value)
{
    if constexpr (std::is_same_v<Member, std::string>)
        return str2jsonval(value);
    else if constexpr (std::is_same_v<Member, int>)
        return num2jsonval(value);
    else if constexpr (std::is_same_v<Member, std::vector<std::string>>)
        return stringvec2jsonarray(value);
    else if constexpr (IsVector<Member>::value)
        return vec2jsonarray(value);
    else
        return obj2jsonval(value);
}

// ... and their fixed reader.
template <typename Member>
Member readField(const QJsonValue& value)
{
    if constexpr (std::is_same_v<Member, std::string>)
        return jsonval2str(value);
    else if constexpr (std::is_same_v<Member, int>)
        return jsonval2int(value);
    else if constexpr (std::is_same_v<Member, std::vector<std::string>>)
        return jsonval2stringvector(value);
    else if constexpr (IsVector<Member>::value)
        return jsonval2vector<typename Member::value_type>(value);
    else
        return jsonval2obj<Member>(value);
}

template <typename Record>
QJsonObject recordToJsonObject(const Record& record)
{
    QJsonObject obj;
    std::apply([&](const auto&... field) {
        (obj.insert(QString::fromLatin1(field.key), writeField(record.*(field.member))), ...);
    }, Record::jsonFields());
    return obj;
}

template <typename Record>
QString recordToJsonString(const Record& record)
{
    return QString::fromUtf8(QJsonDocument(recordToJsonObject(record)).toJson(QJsonDocument::Compact));
}

// Assigns the first field, in list order, whose key matches.
template <typename Record>
void recordSetValue(Record& record, const char* pairKey, const QJsonValue& pairValue)
{
    if (pairKey == nullptr)
        return;
    std::apply([&](const auto&... field) {
        auto assignIfMatch = [&](const auto& f) {
            if (!keyEqualsIgnoringAsciiCase(f.key, pairKey))
                return false;
            using Member = std::decay_t<decltype(record.*(f.member))>;
            record.*(f.member) = readField<Member>(pairValue);
            return true;
        };
        (void)(assignIfMatch(field) || ...);
    }, Record::jsonFields());
}

// A text that is not JSON, or whose top level is not an object, changes
// nothing; keys are applied in ascending order so that of two keys differing
// only in case, the one sorting last wins.
template <typename Record>
void recordFromJsonString(Record& record, const QString& strJson)
{
    const QJsonDocument doc = QJsonDocument::fromJson(strJson.toUtf8());
    if (doc.isNull())
        return;
    const QJsonObject obj = doc.object();
    const QStringList keys = obj.keys();
    for (const QString& key : keys)
        recordSetValue(record, key.toUtf8().constData(), obj.value(key));
}

} // namespace jevra

#define JEVRA_FIELD(member) ::jevra::makeField(#member, &JevraSelf::member)

#define JEVRA_RECORD(Type, ...)                                                                  \
    using JevraSelf = Type;                                                                       \
    static auto jsonFields() { return std::make_tuple(__VA_ARGS__); }                             \
    QJsonObject toJsonObject() const { return ::jevra::recordToJsonObject(*this); }               \
    QString toJsonString() const { return ::jevra::recordToJsonString(*this); }                  \
    void setValueFromJsonVal(const char* pairKey, const QJsonValue& pairValue)                   \
    {                                                                                             \
        ::jevra::recordSetValue(*this, pairKey, pairValue);                                       \
    }                                                                                             \
    void fromJsonString(const QString& strJson) { ::jevra::recordFromJsonString(*this, strJson); }
