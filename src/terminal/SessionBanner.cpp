/*
 * Holds at most one message and tells observers whenever it is replaced, removed or its countdown
 * moves on. Each kind of message is built as a whole state and passed through setState. Time
 * enters through the injected clock: a periodic tick removes expired messages and asks for
 * countdowns to be redrawn, while current() computes their wording on demand.
 */
#include "terminal/SessionBanner.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>

namespace kol {

namespace {

QString codeText(std::optional<int> code)
{
    return code ? QString::number(*code) : QStringLiteral("?");
}

} // namespace

SessionBanner::SessionBanner(std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), now_(now ? std::move(now) : [] { return Clock::shared().now(); })
{
}

void SessionBanner::setState(std::optional<BannerState> state)
{
    state_ = std::move(state);
    Q_EMIT changed();
}

void SessionBanner::progress(const QString& text)
{
    setState(BannerState{BannerKind::progress, BannerTone::info, text, {}, std::nullopt, std::nullopt});
}

void SessionBanner::info(const QString& text)
{
    setState(BannerState{BannerKind::info, BannerTone::info, text, {}, std::nullopt,
                         now_().addSecs(infoSeconds)});
}

void SessionBanner::error(const QString& text)
{
    // The text outlives this message: a later reconnecting or ended message shows it as detail,
    // and the flag turns the ended one red in tone.
    problem = text;
    problemIsError = true;
    setState(BannerState{BannerKind::error, BannerTone::error, text, {}, std::nullopt, std::nullopt});
}

QString SessionBanner::countdownText(const QDateTime& retryAt) const
{
    const double left = now_().msecsTo(retryAt) / 1000.0;
    // Rounded up, so 4.2 s left reads 5 and 0 appears only once the time is reached; a past time
    // also gives 0.
    const qint64 seconds = left > 0 ? qint64(std::ceil(left)) : 0;
    return tr("Connexion perdue (code %1). Nouvelle tentative %2/%3 dans %4 s.")
        .arg(code_)
        .arg(attempt_)
        .arg(attempts_)
        .arg(seconds);
}

void SessionBanner::reconnecting(std::optional<int> code, int attempt, int attempts, double delaySeconds)
{
    // These three must be set before countdownText runs below, since it reads them.
    code_ = codeText(code);
    attempt_ = attempt;
    attempts_ = attempts;
    // Kept in milliseconds, so a delay of 2.5 s becomes 2500 and is first shown as 3 s.
    const QDateTime retryAt = now_().addMSecs(qint64(std::llround(delaySeconds * 1000)));
    setState(BannerState{BannerKind::reconnecting, BannerTone::warning, countdownText(retryAt), problem, retryAt,
                         std::nullopt});
}

void SessionBanner::ended(std::optional<int> code, const std::optional<QString>& detail, bool error)
{
    const QString text = code ? tr("Session terminée (code %1)").arg(*code) : tr("Session terminée");
    QStringList parts;
    if (!problem.isEmpty())
        parts << problem;
    // The earlier note goes before the caller's detail, joined by a space; with neither, the
    // detail stays empty.
    if (detail && !detail->isEmpty())
        parts << *detail;
    const BannerTone tone = error || problemIsError ? BannerTone::error : BannerTone::warning;
    setState(BannerState{BannerKind::ended, tone, text, parts.join(u' '), std::nullopt, std::nullopt});
}

void SessionBanner::done(const QString& text)
{
    setState(BannerState{BannerKind::done, BannerTone::info, text, QString(), std::nullopt, std::nullopt});
}

void SessionBanner::clear(BannerKind kind)
{
    if (state_ && state_->kind == kind)
        setState(std::nullopt);
}

void SessionBanner::dismiss()
{
    clear(BannerKind::info);
}

std::optional<BannerState> SessionBanner::current() const
{
    if (!state_ || state_->kind != BannerKind::reconnecting || !state_->retryAt)
        return state_;
    // The copy gets the fresh wording; the stored state keeps the text from when the countdown
    // began.
    BannerState shown = *state_;
    shown.text = countdownText(*state_->retryAt);
    return shown;
}

bool SessionBanner::tick()
{
    if (!state_)
        return false;
    if (state_->expiresAt && now_() >= *state_->expiresAt) {
        setState(std::nullopt);
        return true;
    }
    if (state_->kind == BannerKind::reconnecting) {
        // The state itself is unchanged here; observers get the new seconds by calling current()
        // again.
        Q_EMIT changed();
        return true;
    }
    return false;
}

} // namespace kol
