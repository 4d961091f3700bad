#pragma once

#include <QDBusArgument>

namespace zorvimate {

/// Writes the given fields, in order, as one D-Bus structure: the wire form of
/// every record the panel item and its menu send.
template <typename... Fields>
QDBusArgument& writeStructure(QDBusArgument& argument, const Fields&... fields) {
    argument.beginStructure();
    (argument << ... << fields);
    argument.endStructure();
    return argument;
}

/// Reads one D-Bus structure into the given fields, in order.
template <typename... Fields>
const QDBusArgument& readStructure(const QDBusArgument& argument, Fields&... fields) {
    argument.beginStructure();
    (argument >> ... >> fields);
    argument.endStructure();
    return argument;
}

}  // namespace zorvimate
