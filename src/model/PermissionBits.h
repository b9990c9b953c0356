#pragma once
// A POSIX file mode as the permissions sheet of the file browser edits it.

#include "model/EnumText.h"

#include <QtGlobal>

namespace kol {

struct PermissionBits {
    enum class Role { owner, group, others };
    enum class Permission { read, write, execute };

    struct Preset {
        QString label;
        quint32 mode;
    };

    quint32 mode = 0;  // within 0o7777

    friend bool operator==(const PermissionBits&, const PermissionBits&) = default;

    bool has(Role role, Permission permission) const;
    // Sets or clears one bit; the result keeps only the twelve bits of 0o7777.
    void set(Role role, Permission permission, bool on);

    bool setuid() const { return mode & 04000; }
    bool setgid() const { return mode & 02000; }
    bool sticky() const { return mode & 01000; }

    // At least three octal digits, four when a special bit is set ("644", "007", "4755").
    QString octal() const;
    // "ls" form, ten characters ("-rwsr-xr-x", "drwxrwxrwt").
    QString symbolic(bool isDirectory) const;
    // The caution for a risky mode, if any.
    std::optional<QString> warning() const;

    // Three or four octal digits, white space around allowed.
    static std::optional<PermissionBits> parse(const QString& octal);
    static const QList<Preset>& presets();
};

// How far a change of permissions reaches.
enum class PermissionScope { none, directories, all };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<PermissionScope>>& enumRows(PermissionScope);
QString label(PermissionScope scope);

} // namespace kol
