/*
 * Tests and changes the bits of a POSIX mode and converts the mode to and from the texts a user
 * sees or types. bit() turns a role and a permission into one mask; has() and set() use it, and
 * symbolic() goes through has(), so all of them agree on the layout. The scope table near the end
 * feeds both enumRows() and label().
 */
#include "model/PermissionBits.h"

#include "model/Text.h"

#include <QCoreApplication>

namespace kol {

namespace {

quint32 bit(PermissionBits::Role role, PermissionBits::Permission permission)
{
    // The owner's three bits are the highest and each next role sits three lower, so the order of
    // Role matters. For group and write, the shift is 6 - 3 = 3 and the mask is 2 << 3 = 020.
    const int shift = 6 - 3 * static_cast<int>(role);
    const quint32 value = permission == PermissionBits::Permission::read    ? 4
                        : permission == PermissionBits::Permission::write ? 2
                                                                           : 1;
    return value << shift;
}

QString tr(const char* text) { return QCoreApplication::translate("PermissionBits", text); }

} // namespace

bool PermissionBits::has(Role role, Permission permission) const { return mode & bit(role, permission); }

void PermissionBits::set(Role role, Permission permission, bool on)
{
    const quint32 b = bit(role, permission);
    mode = (on ? mode | b : mode & ~b) & 07777;
}

QString PermissionBits::octal() const
{
    QString text = QString::number(mode, 8);
    const qsizetype width = mode >= 01000 ? 4 : 3;
    if (text.size() < width)
        text.prepend(QString(width - text.size(), QLatin1Char('0')));
    return text;
}

QString PermissionBits::symbolic(bool isDirectory) const
{
    QString s;
    s.reserve(10);
    s += QLatin1Char(isDirectory ? 'd' : '-');
    // The three arrays follow the order of Role, since each special bit shares the execute column
    // of one role. Mode 04755 shows "rws" for the owner; 04644 shows "rwS" because execute is off.
    const bool special[] = {setuid(), setgid(), sticky()};
    const char specialOn[] = {'s', 's', 't'};
    const char specialOff[] = {'S', 'S', 'T'};
    for (int r = 0; r < 3; ++r) {
        const auto role = static_cast<Role>(r);
        s += QLatin1Char(has(role, Permission::read) ? 'r' : '-');
        s += QLatin1Char(has(role, Permission::write) ? 'w' : '-');
        const bool exec = has(role, Permission::execute);
        if (special[r])
            s += QLatin1Char(exec ? specialOn[r] : specialOff[r]);
        else
            s += QLatin1Char(exec ? 'x' : '-');
    }
    return s;
}

std::optional<QString> PermissionBits::warning() const
{
    // The first match wins, so 04777 reports only the write access of others.
    if (mode & 0002)
        return tr("N'importe quel utilisateur du serveur pourra modifier cet élément. À éviter, sauf cas "
                  "précis (dossier temporaire).");
    if (mode & 06000)
        return tr("Les bits setuid / setgid font s'exécuter le programme avec les droits de son "
                  "propriétaire ou groupe.");
    // Mode 0 gets no caution: some right must remain in 0177, as in 0070.
    if (!(mode & 0600) && (mode & 0177))
        return tr("Le propriétaire n'aura aucun droit de lecture ni d'écriture sur cet élément.");
    return std::nullopt;
}

std::optional<PermissionBits> PermissionBits::parse(const QString& octal)
{
    // Only spaces and tabs are trimmed; a newline makes the text invalid.
    const QString text = Text::trimmedWhitespace(octal);
    if (text.size() != 3 && text.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        // "755" goes through 7, 61 and 493, which is 0755. The length test above rules out an
        // overflow.
        value = value * 8 + (c.unicode() - '0');
    }
    return PermissionBits{value & 07777};
}

const QList<PermissionBits::Preset>& PermissionBits::presets()
{
    // The labels are translated once, on the first call, so a translator installed later does not
    // change them.
    static const QList<Preset> list = {
        {tr("644 - fichier : lu par tous, modifié par le propriétaire"), 0644},
        {tr("600 - fichier privé (clés, secrets)"), 0600},
        {tr("664 - fichier partagé avec le groupe"), 0664},
        {tr("755 - programme ou dossier : lu par tous"), 0755},
        {tr("700 - dossier privé"), 0700},
        {tr("775 - dossier partagé avec le groupe"), 0775},
    };
    return list;
}

namespace {

struct ScopeInfo {
    PermissionScope value;
    const char* raw;
    const char* label;
};
// The rows must keep the order of the enumerators, because label() uses the value as an index.
constexpr ScopeInfo kScopes[] = {
    {PermissionScope::none, "none", QT_TRANSLATE_NOOP("PermissionScope", "Seulement cet élément")},
    {PermissionScope::directories, "directories", QT_TRANSLATE_NOOP("PermissionScope", "Et tous les sous-dossiers")},
    {PermissionScope::all, "all",
     QT_TRANSLATE_NOOP("PermissionScope", "Et tout son contenu (fichiers et dossiers)")},
};

} // namespace

const QList<EnumRow<PermissionScope>>& enumRows(PermissionScope)
{
    static const QList<EnumRow<PermissionScope>> rows = enumRowsOf(kScopes, &ScopeInfo::value, &ScopeInfo::raw);
    return rows;
}

QString label(PermissionScope scope)
{
    return QCoreApplication::translate("PermissionScope", kScopes[static_cast<int>(scope)].label);
}

} // namespace kol
