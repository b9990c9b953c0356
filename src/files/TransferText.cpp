/*
 * Turns transfer snapshots into the texts and combined progress that a browser pane shows. left()
 * and right() choose by the item's phase, by whether a question holds it and by whether its kind
 * moves bytes, then build their text from percent(), speed(), duration() and the byte formatter.
 * TransferOverview::of() folds a whole list into one set of figures. No state is kept between
 * calls.
 */
#include "files/TransferText.h"

#include "files/SFTPError.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

namespace kol {

namespace {

using Phase = SFTPTransfer::State::Phase;

// The application's translation lookup, the French text being both key and default.
QString tr(const char* text)
{
    return QCoreApplication::translate("TransferText", text);
}

QString bytes(uint64_t count)
{
    return formatFileSize(std::min<uint64_t>(count, uint64_t(std::numeric_limits<int64_t>::max())));
}

const QString separator = QStringLiteral(" \u00B7 ");

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // Comparing with the maximum minus b keeps the test itself from wrapping, which a + b could
    // do.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

TransferOverview TransferOverview::of(const std::vector<SFTPTransfer>& transfers)
{
    TransferOverview overview;
    uint64_t doneSum = 0;
    uint64_t totalSum = 0;
    bool knowable = true;
    for (const SFTPTransfer& t : transfers) {
        // The continue statements act on the loop, so only queued and running items reach the sums
        // below.
        switch (t.state.phase) {
        case Phase::done:
        case Phase::cancelled:
            continue;
        case Phase::failed:
            ++overview.failed;
            continue;
        case Phase::queued:
        case Phase::running:
            break;
        }
        ++overview.active;
        overview.bytesPerSecond += t.bytesPerSecond;
        // Capping done at the total keeps one item from hiding what another still lacks: 30 of 100
        // and 120 of 100 give 130 / 200, so 0.65.
        if (t.total && *t.total != 0) {
            doneSum = saturatingAdd(doneSum, std::min(t.done, *t.total));
            totalSum = saturatingAdd(totalSum, *t.total);
        } else if (SFTPTransfer::movesBytes(t.kind)) {
            // A byte-moving item without a usable total makes the overall fraction unknowable; a
            // deletion without one is merely left out of it.
            knowable = false;
        }
    }
    if (knowable && overview.active >= 1 && totalSum != 0)
        overview.fraction = double(doneSum) / double(totalSum);
    return overview;
}

namespace TransferText {

QString percent(double fraction)
{
    // Rounding down keeps 0.999 at 99, so 100 appears only when everything has moved. NaN fails
    // the <= 0 test and needs its own check before the cast.
    const int n = fraction <= 0 || std::isnan(fraction) ? 0 : int(std::floor(std::min(fraction, 1.0) * 100));
    return tr("%1 %").arg(n);
}

QString duration(double seconds)
{
    // Part seconds round up, so 186.2 becomes 187 and reads "3 min 07 s". The cap is 99 h in
    // seconds, and it also brings infinity into range before the cast.
    const double capped = std::min(std::ceil(std::isnan(seconds) ? 0 : seconds), 356400.0);
    const int64_t t = int64_t(capped);
    if (t <= 59)
        return QString::number(std::max<int64_t>(t, 1)) + QStringLiteral(" s");
    if (t <= 3599)
        return QString::number(t / 60) + QStringLiteral(" min ") + QStringLiteral("%1").arg(t % 60, 2, 10, QLatin1Char('0'))
            + QStringLiteral(" s");
    return QString::number(t / 3600) + QStringLiteral(" h ") + QStringLiteral("%1").arg((t % 3600) / 60, 2, 10, QLatin1Char('0'))
        + QStringLiteral(" min");
}

QString speed(double bytesPerSecond)
{
    const double rounded = std::round(bytesPerSecond);
    // 1.8e19 lies just below 2^64, so any value that reaches the cast fits in 64 bits.
    const uint64_t count = rounded <= 0 || std::isnan(rounded) ? 0
        : rounded >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(rounded);
    return bytes(count) + QStringLiteral("/s");
}

std::optional<QString> files(const SFTPTransfer& t)
{
    if (t.filesTotal < 2)
        return std::nullopt;
    int64_t n = 0;
    if (t.awaitingAnswer)
        return std::nullopt; // no file is on its way while the question is open
    // A running item counts the file under way: 2 done of 10 gives "fichier 3 / 10". The minimum
    // keeps it at 10 / 10 once the last file has ended.
    if (t.state.phase == Phase::done)
        n = t.filesDone; // what arrived, never what was hoped for
    else if (t.state.phase == Phase::running)
        n = std::min(t.filesTotal, t.filesDone + 1);
    else
        return std::nullopt;
    return tr("fichier %1 / %2").arg(n).arg(t.filesTotal);
}

QString left(const SFTPTransfer& t)
{
    const bool movesBytes = SFTPTransfer::movesBytes(t.kind);
    const bool withTotal = t.total && *t.total != 0;
    switch (t.state.phase) {
    case Phase::queued:
        return tr("En attente");
    case Phase::running:
        if (t.awaitingAnswer)
            return tr("En attente de votre réponse");
        if (!movesBytes)
            return tr("En cours\u2026");
        // A missing or zero total falls through to the plain byte count, which also avoids
        // dividing by zero.
        if (withTotal)
            return percent(std::min(double(t.done) / double(*t.total), 1.0)) + separator + bytes(t.done)
                + QStringLiteral(" / ") + bytes(*t.total);
        return bytes(t.done);
    case Phase::done:
        if (!t.state.note.isEmpty())
            return t.state.note;
        if (movesBytes && withTotal)
            return tr("Terminé") + separator + bytes(*t.total);
        return tr("Terminé");
    case Phase::cancelled:
        return tr("Annulé");
    case Phase::failed:
        // The error text of a failed item is in state.failure, not here.
        return QString();
    }
    return QString();
}

QString right(const SFTPTransfer& t)
{
    if (t.state.phase != Phase::running || t.awaitingAnswer || !SFTPTransfer::movesBytes(t.kind) || t.bytesPerSecond < 1)
        return QString();
    QString text = speed(t.bytesPerSecond);
    if (t.remaining)
        text += separator + tr("reste ") + duration(*t.remaining);
    return text;
}

} // namespace TransferText

} // namespace kol
