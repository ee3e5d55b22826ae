/*
 * Maps the contract's values to SOAP arguments and back. The Scalar overloads pair a value's wire
 * text with its xsd type. Argument makes one scalar from a value, or a struct of named scalars
 * from a type with VisitFields. Read walks a parsed TSoapValue, chooses its branch by type at
 * compile time and recurses through optionals, lists and structures; text that does not parse
 * throws ESOAPException.
 */
#pragma once

#include "pictarra_types.h"
#include "soap_envelope.h"
#include "soap_errors.h"

#include <QList>
#include <QString>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

// Conversions between the contract's values and their text on the wire.
namespace SoapValues {

// A float is written with 15 significant digits of its double widening, so 2.99f travels as
// "2.99000000953674".
QString FloatText(float value);
float ReadFloat(const QString& text);
bool ReadBoolean(const QString& text);
std::int32_t ReadInteger(const QString& text);

inline TSoapScalar Scalar(const QString& name, const QString& value) {
    return {name, QStringLiteral("xsd:string"), value};
}
inline TSoapScalar Scalar(const QString& name, std::int32_t value) {
    return {name, QStringLiteral("xsd:int"), QString::number(value)};
}
inline TSoapScalar Scalar(const QString& name, float value) {
    return {name, QStringLiteral("xsd:float"), FloatText(value)};
}
inline TSoapScalar Scalar(const QString& name, bool value) {
    // Only "true" or "false" is written, although ReadBoolean also accepts 1 and 0.
    return {name, QStringLiteral("xsd:boolean"),
            value ? QStringLiteral("true") : QStringLiteral("false")};
}

// Any type whose VisitFields takes a callback of a field name and a reference to that field.
template <typename T>
concept Structured = requires(T& value) {
    value.VisitFields([](const char*, auto&) {});
};

template <typename T>
TSoapArgument Argument(QStringView name, const T& value) {
    TSoapArgument argument;
    argument.Name = name.toString();
    if constexpr (Structured<T>) {
        argument.IsStruct = true;
        argument.StructType = QString::fromLatin1(SoapTypeName<T>());
        // The concept checks VisitFields only on a non-const value, so it is called on a copy.
        T copy = value;
        copy.VisitFields([&](const char* field, const auto& fieldValue) {
            // Each field must be of a type that some Scalar overload accepts; a nested structure
            // or list as a field does not compile here.
            argument.Fields.append(Scalar(QString::fromLatin1(field), fieldValue));
        });
    } else {
        argument.Scalar = Scalar(argument.Name, value);
    }
    return argument;
}

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
void Read(const TSoapValue& value, T& out) {
    if constexpr (std::is_same_v<T, QString>) {
        out = value.Text;
    } else if constexpr (std::is_same_v<T, bool>) {
        out = ReadBoolean(value.Text);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        out = ReadInteger(value.Text);
    } else if constexpr (std::is_same_v<T, float>) {
        out = ReadFloat(value.Text);
    } else if constexpr (IsOptional<T>::value) {
        // A child that is present always engages the optional; an absent one never reaches here,
        // so the field stays empty.
        out.emplace();
        Read(value, *out);
    } else if constexpr (IsList<T>::value) {
        // Existing items are dropped, and every child becomes an item whatever its name.
        out.clear();
        for (const TSoapValue& item : value.Children) {
            Read(item, out.emplace_back());
        }
    } else {
        static_assert(Structured<T>);
        // Each child fills the field of its name; others are ignored, missing ones stay empty.
        out.VisitFields([&](const char* field, auto& fieldValue) {
            // Children that match are read in turn, so with duplicate names the last one decides a
            // scalar field.
            for (const TSoapValue& child : value.Children) {
                if (child.Name == QLatin1String(field)) {
                    Read(child, fieldValue);
                }
            }
        });
    }
}

template <typename T>
T Read(const TSoapValue& value) {
    // Starts value-initialised, so fields that no child names keep their default or zero values.
    T out{};
    Read(value, out);
    return out;
}

}  // namespace SoapValues
