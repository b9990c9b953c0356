/*
 * Turns counts, dates and held sync items into the short French texts of the Synchronisation page.
 * The functions keep nothing between calls apart from one date formatter per thread. relative()
 * chooses the unit and leaves the wording to ICU through phrase(); detail() builds on it for the
 * second line of a device. approvalDetails() first decodes the JSON of a held item into its
 * record, then lists the values worth reading, and gives an empty list when the decoding fails.
 */
#include "ui/sync/SyncSettingsFormat.h"

#include "model/Session.h"
#include "model/SessionSafety.h"
#include "sync/SyncApply.h"
#include "terminal/macros/Macro.h"
#include "tunnels/Tunnel.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace kol::SyncSettingsFormat {

namespace {

// The lookup context is spelled out because these are free functions with no tr() of their own; a
// translation of these texts has to be filed under that exact name.
QString tr(const char* text) { return QCoreApplication::translate("SyncSettingsView", text); }

// Whole calendar months from `from` to `to` (from <= to), in local time as the user reads dates.
qint64 wholeMonths(const QDateTime& from, const QDateTime& to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    // The plain calendar difference ignores the day and the time, so it can be one month too many:
    // 15 January to 14 March first gives 2, and since 15 March lies after the 14th the loop brings
    // it down to 1.
    qint64 months = (qint64(end.date().year()) - start.date().year()) * 12 + (end.date().month() - start.date().month());
    while (months > 0 && start.addMonths(int(months)) > end)
        --months;
    return months;
}

// The offset is signed, negative for the past: -3 with the minute unit reads « il y a 3 minutes ».
// An ICU error gives an empty text and is not reported in any other way.
QString phrase(double offset, URelativeDateTimeUnit unit)
{
    UErrorCode status = U_ZERO_ERROR;
    static thread_local std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    // Built on first use and kept for the life of the thread. It is stored only once ICU has
    // reported success, so a failed attempt leaves it empty and the next call tries again.
    if (!formatter) {
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale("fr"), nullptr, UDAT_STYLE_LONG,
                                                                      UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status))
            return {};
        formatter = std::move(made);
    }
    icu::UnicodeString text;
    formatter->formatNumeric(offset, unit, text, status);
    if (U_FAILURE(status))
        return {};
    // ICU and Qt both hold UTF-16, so the buffer is read as QChar without conversion. The length
    // is passed along because getBuffer() does not promise a final zero.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

QString relative(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = now.secsTo(date); // negative in the past
    const qint64 distance = std::llabs(seconds);
    if (distance < 45)
        return tr("à l'instant");
    const double sign = seconds < 0 ? -1 : 1;
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    // Amounts are cut, not rounded, and the tests go from the smallest unit upwards, so a quotient
    // is never 0: 119 seconds give 1 minute, 3599 seconds 59 minutes, 47 hours 1 day.
    if (distance < minute)
        return phrase(sign * double(distance), UDAT_REL_UNIT_SECOND);
    if (distance < hour)
        return phrase(sign * double(distance / minute), UDAT_REL_UNIT_MINUTE);
    if (distance < day)
        return phrase(sign * double(distance / hour), UDAT_REL_UNIT_HOUR);
    if (distance < 7 * day)
        return phrase(sign * double(distance / day), UDAT_REL_UNIT_DAY);
    // From seven days on the calendar decides, and wholeMonths() wants the earlier date first. 1
    // to 31 January at the same hour is 30 days but no whole month, so it falls through to 30 / 7
    // = 4 weeks; 14 months become 1 year.
    const qint64 months = seconds < 0 ? wholeMonths(date, now) : wholeMonths(now, date);
    if (months >= 12)
        return phrase(sign * double(months / 12), UDAT_REL_UNIT_YEAR);
    if (months >= 1)
        return phrase(sign * double(months), UDAT_REL_UNIT_MONTH);
    return phrase(sign * double(distance / (7 * day)), UDAT_REL_UNIT_WEEK);
}

QString relative(const QDateTime& date) { return relative(date, Clock::shared().now()); }

QString platformName(const QString& platform)
{
    if (platform == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Windows");
    return QStringLiteral("macOS");
}

QString detail(const QString& platform, bool isThisDevice, const QDateTime& written, const QDateTime& now)
{
    if (isThisDevice)
        return platformName(platform) + tr(" · cet ordinateur");
    return platformName(platform) + tr(" · vu ") + relative(written, now);
}

QString storage(const QString& siteHost)
{
    const QString host = siteHost.trimmed();
    return host.isEmpty() ? tr("Relais Kolvenmark") : tr("Relais Kolvenmark") + QStringLiteral(" (") + host + QLatin1Char(')');
}

QString kind(const QString& type)
{
    if (type == QLatin1String("macro"))
        return tr("Macro");
    if (type == QLatin1String("tunnel"))
        return tr("Tunnel");
    return tr("Session");
}

QString approvalsWaiting(int count)
{
    if (count == 1)
        return tr("1 élément reçu demande votre accord");
    return QString::number(count) + tr(" éléments reçus demandent votre accord");
}

QString deletionsWaiting(int count, int inDay)
{
    // The count of the day is what makes even one deletion wait: it is said, not "too many"; when
    // it is the count itself, once is enough.
    const int day = std::max(count, inDay);
    // The bracket appears only when the day's total exceeds the deletions held now: 2 held with 12
    // in the day adds « (12 suppressions en 24 heures) », while 5 and 5 adds nothing. An inDay
    // below count is raised to count and adds nothing either.
    const QString why = (day > count ? QStringLiteral(" (") + QString::number(day)
                                           + (day == 1 ? tr(" suppression en 24 heures") : tr(" suppressions en 24 heures"))
                                           + QLatin1Char(')')
                                     : QString())
        + tr(". Rien n'a été supprimé ici.");
    if (count == 1)
        return tr("1 suppression venant d'un autre appareil attend votre accord") + why;
    return QString::number(count) + tr(" suppressions venant d'un autre appareil attendent votre accord") + why;
}

QString hostKeyMismatches(const QStringList& hosts)
{
    return tr("Un autre appareil connaît une autre empreinte pour : ") + hosts.join(QStringLiteral(", ")) +
           tr(". Celle de cet ordinateur est gardée : vérifiez l'identité de ce serveur.");
}

QString conflictsKept(int count)
{
    if (count == 1)
        return tr("1 élément a été modifié sur deux appareils à la fois : les deux versions sont gardées, l'autre "
                  "sous son nom suivi de « (conflit) ».");
    return QString::number(count) + tr(" éléments ont été modifiés sur deux appareils à la fois : les deux versions "
                                       "sont gardées, l'autre sous son nom suivi de « (conflit) ».");
}

namespace {

// Absent data and data that fromJson() refuses with a std::exception look the same to the caller:
// no record.
template <typename Record>
std::optional<Record> decoded(const SyncItem& item)
{
    if (!item.data)
        return std::nullopt;
    try {
        return Record::fromJson(item.data->toJson());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void addLine(QStringList& lines, const QString& label, const QString& value)
{
    if (!value.trimmed().isEmpty())
        lines << label + tr(" : ") + value.trimmed();
}

} // namespace

// A type that none of the branches knows gives an empty list, as does a record that cannot be
// decoded. Blank values are dropped by addLine(), so the list may also be shorter than the fields
// looked at.
QStringList approvalDetails(const SyncPendingApproval& approval)
{
    QStringList lines;
    const SyncItem& item = approval.item;
    if (item.type == QLatin1String("session")) {
        const std::optional<Session> session = decoded<Session>(item);
        if (!session)
            return lines;
        addLine(lines, tr("Commande"), session->ssh.remoteCommand);
        addLine(lines, tr("Options ssh"), session->ssh.extraArguments);
        addLine(lines, tr("Rebond SSH"), session->ssh.jumpHost);
        // The key path is listed only when it leads to the network; a local one is left out.
        if (SessionSafety::isNetworkPath(session->ssh.privateKeyPath))
            addLine(lines, tr("Clé privée"), session->ssh.privateKeyPath);
        // The RDP values are read for an RDP session only, the ssh values above whatever the
        // session's type.
        if (session->type == SessionType::rdp) {
            addLine(lines, tr("Programme lancé"), session->rdp.startProgram);
            addLine(lines, tr("Passerelle RDP"), session->rdp.gateway);
            addLine(lines, tr("Dossiers partagés"), session->rdp.sharedFolders.join(QStringLiteral(", ")));
        }
    } else if (item.type == QLatin1String("tunnel")) {
        if (const std::optional<Tunnel> tunnel = decoded<Tunnel>(item))
            addLine(lines, tr("Tunnel"), tunnel->summary() + tr(" par ") + tunnel->sshHost);
    } else if (item.type == QLatin1String("macro")) {
        if (const std::optional<Macro> macro = decoded<Macro>(item)) {
            QStringList steps;
            for (const MacroStep& step : macro->steps)
                steps << (step.kind == MacroStep::Kind::sleep ? tr("Pause %1 ms").arg(step.milliseconds)
                                                              : MacroStep::readable(step.text));
            // The cut at 300 characters falls on the joined text, pauses included, so a long macro
            // may end in the middle of a step.
            addLine(lines, tr("Texte envoyé"), steps.join(u' ').left(300));
        }
    }
    return lines;
}

QString heldDeletions(const QStringList& names, int shown)
{
    // mid() copies, so the quotation marks below are put on the copy and not on the caller's
    // names. With 10 names and shown at 8, the text lists 8 and ends with « et 2 autre(s) ».
    QStringList listed = names.mid(0, shown);
    for (QString& name : listed)
        name = QStringLiteral("« ") + name + QStringLiteral(" »");
    QString text = listed.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += tr(" et %1 autre(s)").arg(names.size() - shown);
    return text;
}

QString rejected(const QString& text) { return tr("Élément ignoré (") + text + QLatin1Char(')'); }

QString devicesHeader(int count) { return tr("Mes appareils (") + QString::number(count) + QLatin1Char(')'); }

QString proposalsHeader(int count)
{
    return tr("Serveurs SSH proposés par vos autres appareils (") + QString::number(count) + QLatin1Char(')');
}

QString fingerprint(const QString& keyBase64)
{
    const auto decoded = QByteArray::fromBase64Encoding(keyBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Standard base64 only: any other character (a non-Latin one becomes "?") fails.
    if (!decoded)
        return QStringLiteral("?");
    const QByteArray digest = QCryptographicHash::hash(*decoded, QCryptographicHash::Sha256);
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with one « = » at the
    // end; dropping it leaves the 43 that OpenSSH prints.
    QByteArray text = digest.toBase64();
    text.replace('=', QByteArray());
    return QStringLiteral("SHA256:") + QString::fromLatin1(text);
}

} // namespace kol::SyncSettingsFormat
