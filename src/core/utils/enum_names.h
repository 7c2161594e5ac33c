#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <array>
#include <optional>

// Enumerations are stored by their value names. Each enum specialises EnumNames with its
// names in declaration order.
template <class E> struct EnumNames;

template <class E> QString enumName(E value) { return QString::fromLatin1(EnumNames<E>::names[size_t(value)]); }

template <class E> std::optional<E> tryEnumFromName(const QString &name)
{
    const auto &names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1String(names[i]))
            return E(i);
    }
    return std::nullopt;
}

template <class E> E enumFromName(const QString &name)
{
    if (auto v = tryEnumFromName<E>(name))
        return *v;
    throw JsonReadError(QStringLiteral("Bad state: No element named \"%1\"").arg(name));
}
