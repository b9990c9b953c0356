#pragma once
// The short texts of the Synchronisation page that depend on nothing but their inputs: how long
// ago something happened, the second line of a device, the storage line, the word for a held
// item's type.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {
struct SyncPendingApproval;
}

namespace kol::SyncSettingsFormat {

// "à l'instant" when `date` lies less than 45 seconds from `now` either way, else the relative
// phrase in French with the largest whole unit ("il y a 3 minutes", "dans 2 jours").
QString relative(const QDateTime& date, const QDateTime& now);
// The same against the shared clock.
QString relative(const QDateTime& date);

// "Linux" for "linux", "Windows" for "windows", "macOS" for anything else (exact texts only).
QString platformName(const QString& platform);
// A device's second line: the platform name, then " · cet ordinateur" for this computer or
// " · vu " and when it last wrote for another one.
QString detail(const QString& platform, bool isThisDevice, const QDateTime& written, const QDateTime& now);

// "Relais Kolvenmark", followed by the maker's site host in parentheses when the build names one.
QString storage(const QString& siteHost);

// The word shown before a held item's name: "Macro", "Tunnel", else "Session".
QString kind(const QString& type);

// The counted lines of the sync section, singular for 1.
QString approvalsWaiting(int count);
// `count` held deletions, `inDay` deletions in 24 hours with them (what made them wait).
QString deletionsWaiting(int count, int inDay);
// What a held item would do here once approved, value by value: "Commande : uptime", "Options
// ssh : -o …", the RDP program, gateway and shared folders, a tunnel's route, a macro's steps.
QStringList approvalDetails(const SyncPendingApproval& approval);
// The deletions held back, by name: the first `shown`, then "et N autre(s)".
QString heldDeletions(const QStringList& names, int shown = 8);
// Items changed on two devices at once, both versions kept.
QString conflictsKept(int count);
// The hosts another device knows with another key, and one item not applied.
QString hostKeyMismatches(const QStringList& hosts);
QString rejected(const QString& text);
// Section headers with their counts.
QString devicesHeader(int count);
QString proposalsHeader(int count);
// OpenSSH's fingerprint of a base64 key blob ("SHA256:" and the unpadded base64 digest); "?" when
// the text is not base64.
QString fingerprint(const QString& keyBase64);

} // namespace kol::SyncSettingsFormat
