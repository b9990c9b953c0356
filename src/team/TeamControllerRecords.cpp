/*
 * Turns the lists of teams, invitations and pending joins into JSON bytes and back. Every encoder
 * builds one array in list order, and its decoder first passes the bytes through a shared array
 * check, then rebuilds the entries one by one. Decoding is all or nothing for malformed data: an
 * exception from one entry abandons the whole list, while an invitation or join whose code has the
 * wrong length is merely left out. The file also derives sheet ids and the message for a restored
 * folder.
 */
#include "team/TeamControllerRecords.h"

#include "model/Json.h"

#include <QCoreApplication>
#include <cmath>

namespace kol {

namespace {

// Unwraps a member that must be present. It relies on failMember not returning, since the value is
// dereferenced straight after.
template <typename T>
T required(std::optional<T> value, const char* key)
{
    if (!value)
        json::failMember(key);
    return std::move(*value);
}

nlohmann::json parseArray(const QByteArray& bytes, const char* what)
{
    // The last argument turns parser exceptions off: bad or empty input comes back as a discarded
    // value, so the caller gets the translated DecodeError instead of a library exception.
    nlohmann::json value = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_array())
        throw DecodeError(QCoreApplication::translate("TeamStores", "Liste illisible : %1.").arg(QLatin1String(what)));
    return value;
}

// Seconds since 1970, as numbers; a time the date type cannot hold is refused.
nlohmann::json seconds(const QDateTime& time) { return double(time.toMSecsSinceEpoch()) / 1000.0; }

// Reverses seconds(). The finiteness test is needed beside the bounds because NaN compares false
// with both and would slip through to llround.
QDateTime readSeconds(const nlohmann::json& object, const char* key)
{
    const std::optional<double> value = json::readDouble(object, key);
    // Years 1 to 9999, so that what is read can be written again.
    if (!value || !std::isfinite(*value) || *value < -62135596800.0 || *value > 253402300799.0)
        json::failMember(key);
    // Rounding matters: 1700000000.123 times 1000 may land a hair under 1700000000123, and
    // truncation would then lose a millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*value * 1000.0)), Qt::UTC);
}

} // namespace

nlohmann::json TeamConfig::toJson() const
{
    nlohmann::json out = {{"id", json::uuid(id)}, {"name", json::text(name)}, {"folders", json::stringList(folders)}};
    if (alias)
        out["alias"] = json::text(*alias);
    return out;
}

TeamConfig TeamConfig::fromJson(const nlohmann::json& value)
{
    json::requireObject(value, "TeamConfig");
    TeamConfig team;
    team.id = required(json::readUuid(value, "id"), "id");
    team.name = required(json::readString(value, "name"), "name");
    team.folders = required(json::readStringList(value, "folders"), "folders");
    // Not wrapped in required(): toJson leaves the key out when there is no alias, so its absence
    // is normal.
    team.alias = json::readString(value, "alias");
    return team;
}

// The prefix keeps the two kinds apart, and the rest is the team for a new folder or the folder
// for an invitation: folder "ab12" gives "invite-ab12". Two sheets for the same target therefore
// share an id.
QString TeamFolderSheet::id() const
{
    if (kind == Kind::newFolder)
        return QStringLiteral("new-") + json::uuidText(team);
    return QStringLiteral("invite-") + selection.folder;
}

// The text is chosen once, at construction: an administrator can confirm the folder and is told
// where, anyone else is told to wait for one.
TeamRestoredCopyError::TeamRestoredCopyError(bool administrator)
    : Error(administrator
                ? QCoreApplication::translate("TeamController",
                                              "Ce dossier a été restauré depuis une copie de cet ordinateur. "
                                              "Confirmez-le d'abord, en haut de sa page, avant d'y ajouter ou modifier "
                                              "quoi que ce soit.")
                : QCoreApplication::translate("TeamController",
                                              "Ce dossier a été restauré depuis une copie de cet ordinateur. Un "
                                              "administrateur doit d'abord le mettre à jour avant que vous puissiez y "
                                              "ajouter ou modifier quoi que ce soit."))
{
}

namespace TeamStores {

QByteArray encodeTeams(const QList<TeamConfig>& teams)
{
    // Explicitly an array, so that an empty list is written as [] and not null, which parseArray
    // would refuse.
    nlohmann::json out = nlohmann::json::array();
    for (const TeamConfig& team : teams)
        out.push_back(team.toJson());
    return QByteArray::fromStdString(out.dump());
}

QList<TeamConfig> decodeTeams(const QByteArray& bytes)
{
    const nlohmann::json list = parseArray(bytes, "équipes");
    QList<TeamConfig> teams;
    for (const nlohmann::json& entry : list)
        teams.append(TeamConfig::fromJson(entry));
    return teams;
}

QByteArray encodeInvitations(const QList<TeamInvitation>& invitations)
{
    nlohmann::json out = nlohmann::json::array();
    for (const TeamInvitation& invitation : invitations) {
        nlohmann::json entry = {{"id", json::uuid(invitation.id)},
                                {"folder", json::text(invitation.folder)},
                                {"code", json::text(invitation.code)},
                                {"created", seconds(invitation.created)},
                                {"used", invitation.used}};
        if (invitation.joinedName)
            entry["joinedName"] = json::text(*invitation.joinedName);
        out.push_back(std::move(entry));
    }
    return QByteArray::fromStdString(out.dump());
}

QList<TeamInvitation> decodeInvitations(const QByteArray& bytes)
{
    const nlohmann::json list = parseArray(bytes, "invitations");
    QList<TeamInvitation> invitations;
    for (const nlohmann::json& entry : list) {
        json::requireObject(entry, "TeamInvitation");
        TeamInvitation invitation;
        invitation.id = required(json::readUuid(entry, "id"), "id");
        invitation.folder = required(json::readString(entry, "folder"), "folder");
        invitation.code = required(json::readString(entry, "code"), "code");
        invitation.created = readSeconds(entry, "created");
        invitation.used = required(json::readBool(entry, "used"), "used");
        invitation.joinedName = json::readString(entry, "joinedName");
        // A code that is not 8 characters long drops this entry silently and keeps the others. The
        // test comes after the reads, so a malformed member still throws even when the code is too
        // short.
        if (invitation.code.size() == 8)
            invitations.append(std::move(invitation));
    }
    return invitations;
}

QByteArray encodeJoins(const QList<TeamPendingJoin>& joins)
{
    nlohmann::json out = nlohmann::json::array();
    for (const TeamPendingJoin& join : joins) {
        nlohmann::json entry = join.toJson();
        // Replaces the date written by toJson with the numeric form that decodeJoins reads, which
        // keeps the milliseconds.
        entry["created"] = seconds(join.created);
        out.push_back(std::move(entry));
    }
    return QByteArray::fromStdString(out.dump());
}

QList<TeamPendingJoin> decodeJoins(const QByteArray& bytes)
{
    const nlohmann::json list = parseArray(bytes, "demandes");
    QList<TeamPendingJoin> joins;
    for (const nlohmann::json& entry : list) {
        json::requireObject(entry, "TeamPendingJoin");
        // The shared reader takes dates as text: hand it one, then put the exact time back.
        const QDateTime created = readSeconds(entry, "created");
        nlohmann::json copy = entry;
        copy["created"] = json::date(created);
        TeamPendingJoin join = TeamPendingJoin::fromJson(copy);
        join.created = created;
        if (join.code.size() == 8)
            joins.append(std::move(join));
    }
    return joins;
}

} // namespace TeamStores

} // namespace kol
