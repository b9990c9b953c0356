#pragma once
// A verdict on an SSH key from its type and size alone, as ssh-keygen reports them, and the number
// of saved sessions that use a key file. No key material is read and no program is run.

#include <QList>
#include <QString>

namespace kol {

struct Session;

enum class KeyStrength { excellent, good, weak, unrated };

QString label(KeyStrength strength);

namespace SSHKeyAudit {

KeyStrength strength(const QString& type, qint64 bits);
QString reason(const QString& type, qint64 bits);
// Sessions of any type whose SSH key path ("~" expanded, "." and ".." resolved) is this file.
int sessionCount(const QString& keyPath, const QList<Session>& sessions, const QString& home = {});

} // namespace SSHKeyAudit

} // namespace kol
