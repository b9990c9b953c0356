#pragma once
// The symbols a user may choose for a session, in four titled groups, and the nine tints.

#include "model/EnumText.h"

#include <QColor>
#include <QStringList>

namespace kol {

namespace SessionIcon {

struct Group {
    QString title;
    QStringList symbols;
    friend bool operator==(const Group&, const Group&) = default;
};

const QList<Group>& groups();
// Every symbol of the groups, in group order (52 names).
const QStringList& all();
bool contains(const QString& symbol);

} // namespace SessionIcon

enum class SessionTint { blue, teal, green, yellow, orange, red, pink, purple, gray };

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<SessionTint>>& enumRows(SessionTint);

QString label(SessionTint tint);
QColor color(SessionTint tint);

} // namespace kol
