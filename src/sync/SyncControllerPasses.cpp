// The passes of the sync controller: when they are asked for and spaced, how one runs and what its
// outcome shows, the back-off after failures and the probe that catches the relay's return, and
// the one-at-a-time rule the other engine operations share.
#include "sync/SyncController.h"
#include "sync/SyncControllerPool.h"

#include "platform/Cancelled.h"
#include "relay/RelayError.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kol {

void SyncController::requestSync(double delaySeconds, bool allowMassDeletion, bool manual)
{
    if (!engine_)
        return;
    int64_t delay = std::llround(delaySeconds * 1000);
    if (!manual && lastPassEnd_)
        delay = std::max(delay, *lastPassEnd_ + spacingMs - monotonicMs());
    if (pendingTimer_)
        timers_.cancel(*pendingTimer_);
    pendingTimer_ = timers_.start(delay, [this, allowMassDeletion] {
        pendingTimer_.reset();
        runSync(allowMassDeletion);
    });
}

void SyncController::sendBeforeQuit(int boundMs)
{
    if (!engine_ || (!unsent_ && !isRunning_))
        return;
    // The quiet time after an edit and the spacing of passes are for a program that goes on.
    for (std::optional<SyncTimers::Id>* timer : {&debounceTimer_, &pendingTimer_}) {
        if (*timer)
            timers_.cancel(**timer);
        timer->reset();
    }
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    int passes = 0;
    auto next = [&] {
        // One pass for what waits, one more for an edit made after the running one read the stores;
        // a pass that failed is not tried again now.
        if (!engine_ || !unsent_ || passes >= 2 || (passes > 0 && failures_ > 0)) {
            loop.quit();
            return;
        }
        ++passes;
        runSync(false);
    };
    const QMetaObject::Connection ended = connect(this, &SyncController::operationEnded, &loop, next);
    if (!isRunning_)
        next();
    if (isRunning_) {
        bound.start(boundMs);
        loop.exec();
    }
    disconnect(ended);
}

void SyncController::runSync(bool allowMassDeletion)
{
    if (!engine_)
        return;
    if (isRunning_) {
        runAgain_ = true;
        return;
    }
    isRunning_ = true;
    setStatus(Status::of(Status::Kind::syncing));
    std::shared_ptr<SyncEngine> engine = engine_;
    collected_.reset();
    engine->readingStores = [this](bool reading) {
        passReadingStores_ = reading;
        if (reading)
            collected_ = localChanges_;
    };
    const QSet<QString> allowed = allowedDeletions_;
    onPool<SyncReport>(
        [engine, allowMassDeletion, allowed](std::stop_token stop) {
            return engine->performSync(allowMassDeletion, stop, allowed);
        },
        [this, engine, allowed](std::optional<SyncReport> report, std::exception_ptr error) {
            if (report) {
                allowedDeletions_.subtract(allowed);
                lastReport_ = *report;
                devices_ = report->devices;
                issues_ = report->issues;
                lastSync_ = engine->state().lastSyncAt;
                // Until every device has republished, each pass meets the same competing versions
                // again: a copy is told once.
                for (const SyncMerge::Conflict& conflict : report->conflicts)
                    if (conflict.copyID && !acknowledgedConflicts_.contains(*conflict.copyID))
                        keptConflicts_.insert(*conflict.copyID);
                refreshApprovals();
                refreshSSHHostKeyProposals();
                failures_ = 0;
                // Only what the pass read is on the relay now, and only when it did not hold back
                // its file from a box someone else emptied.
                if (collected_ == localChanges_ && !heldBackByEmptiedBox())
                    unsent_ = false;
                setStatus(restingStatus());
            } else if (!Cancelled::caused(error)) {
                // A box that was read but refused this device's file (full) still shows its devices,
                // so one can be removed from here.
                if (!engine->seenDevices().empty())
                    devices_ = engine->seenDevices();
                ++failures_;
                try {
                    std::rethrow_exception(error);
                } catch (const RelayError& relay) {
                    showPassFailure(relay);
                    if (relay.kind() == RelayError::Kind::conflict && failures_ <= 2)
                        runAgain_ = true;
                } catch (const std::exception& other) {
                    showPassFailure(other);
                }
            }
            isRunning_ = false;
            lastPassEnd_ = monotonicMs();
            schedulePoll();
            if (runAgain_) {
                runAgain_ = false;
                requestSync(1, false, false);
            }
            Q_EMIT operationEnded();
            // The relay answered: a key change a passing failure left pending goes on from here.
            if (report)
                resumeKeyChangeAfterPass();
        });
}

void SyncController::allowDeletions(const QStringList& ids)
{
    allowedDeletions_.unite(QSet<QString>(ids.begin(), ids.end()));
    requestSync(0, false, true);
}

void SyncController::schedulePoll()
{
    if (pollTimer_)
        timers_.cancel(*pollTimer_);
    pollTimer_.reset();
    if (!engine_)
        return;
    pollTimer_ = timers_.start(pollDelaySeconds(failures_) * 1000, [this] {
        pollTimer_.reset();
        requestSync(0, false, false);
    });
    scheduleProbe();
}

void SyncController::scheduleProbe()
{
    if (probeTimer_)
        timers_.cancel(*probeTimer_);
    probeTimer_.reset();
    if (!engine_ || failures_ == 0 || !unreachable_ || probing_)
        return;
    probeTimer_ = timers_.start(probeDelayMs(), [this] {
        probeTimer_.reset();
        if (!engine_ || isRunning_ || failures_ == 0)
            return;
        // One listing: the cheapest question the box answers. The pass it leads to keeps the
        // back-off's count until it succeeds.
        probing_ = true;
        std::shared_ptr<SyncStorage> box = engine_->storageHandle();
        onPool<bool>([box](std::stop_token stop) { box->listFiles(stop); return true; },
                     [this](std::optional<bool> answered, std::exception_ptr) {
                         probing_ = false;
                         if (answered)
                             networkBack();
                         else
                             scheduleProbe();
                     });
    });
}

void SyncController::networkBack()
{
    if (engine_ && failures_ > 0 && !isRunning_)
        requestSync(0, false, true);
}

void SyncController::showPassFailure(const std::exception& error)
{
    // Only an unreachable relay or network is watched for its return; a relay that answered (a
    // conflict, a rate limit) keeps the back-off.
    const std::optional<RelayProblem> problem = RelayFailure::make(error, RelayContext::sync).problem;
    unreachable_ = problem == RelayProblem::noInternet || problem == RelayProblem::serverUnavailable;
    // The text names the next try that really comes: the probe's while the relay is watched for its
    // return, else the poll's.
    const double retryIn = unreachable_ ? double(probeDelayMs()) / 1000 : double(pollDelaySeconds(failures_));
    const RelayFailure failure = RelayFailure::make(error, RelayContext::sync, retryIn);
    RelayLog::record(failure, RelayContext::sync, failures_);
    // A first passing fault stays quiet, but never as "up to date" while changes wait to be sent,
    // nor when the relay stopped answering: the user has watched it for a while already.
    const auto* relay = dynamic_cast<const RelayError*>(&error);
    const bool silent = relay && relay->kind() == RelayError::Kind::offline
        && relay->failure().kind == RelayNetworkFailure::Kind::unreachable && relay->failure().code == URLError::timedOut;
    if (failure.isTransient && failures_ <= 1 && !silent)
        setStatus(!lastSync_ ? Status::of(Status::Kind::waiting) : restingStatus());
    else
        setStatus(Status::failed(failure));
}

void SyncController::showActionFailure(const std::exception& error)
{
    RelayFailure failure = RelayFailure::make(error, RelayContext::sync);
    // The key another device changed to at the same moment is the one to enter here.
    if (const auto* refused = dynamic_cast<const SyncEngine::ManagementError*>(&error);
        refused && refused->kind() == SyncEngine::ManagementError::Kind::changedElsewhere)
        failure.action = RelayAction::enterNewKey;
    RelayLog::record(failure, RelayContext::sync, 1);
    if (failure.isTransient)
        setStatus(lastSync_ ? restingStatus() : Status::of(Status::Kind::waiting));
    else
        setStatus(Status::failed(failure));
}

std::optional<RelayFailure> SyncController::pauseNotice(const SyncReport& report)
{
    QString what;
    QString repair;
    if (report.sessionsUnread && report.credentialsUnread) {
        what = tr("vos sessions et vos identifiants n'ont pas pu être lus");
        repair = tr("restaurez la copie de sauvegarde des sessions, ou réparez sessions.json et credentials.json "
                    "puis relancez Kolvenmark");
    } else if (report.sessionsUnread) {
        what = tr("vos sessions n'ont pas pu être lues");
        repair = tr("restaurez la copie de sauvegarde, ou réparez sessions.json puis relancez Kolvenmark");
    } else if (report.credentialsUnread) {
        what = tr("vos identifiants n'ont pas pu être lus");
        repair = tr("réparez credentials.json (ou remettez-en une copie) puis relancez Kolvenmark");
    } else {
        return std::nullopt;
    }
    RelayFailure failure;
    failure.message = tr("Synchronisation en pause : %1. Tant que la liste n'est pas complète, rien n'en est envoyé à "
                         "vos autres appareils ni écrit ici : %2. Le reste se synchronise.")
                          .arg(what, repair);
    failure.debugCode = report.sessionsUnread ? QStringLiteral("local:sessions_unread")
                                              : QStringLiteral("local:credentials_unread");
    return failure;
}

std::optional<RelayFailure> SyncController::clockNotice(const SyncReport& report)
{
    RelayFailure failure;
    failure.debugCode = QStringLiteral("local:clock");
    if (report.clockAhead) {
        failure.message = tr("L'horloge de cet ordinateur semble décalée, ou l'a été : des modifications faites ici "
                             "étaient datées de plus d'un jour après l'heure qu'il indique maintenant. Vérifiez sa "
                             "date et son heure ; ces modifications ont été datées de nouveau.");
        return failure;
    }
    if (report.clockDiffersFrom) {
        failure.message = tr("L'horloge de cet ordinateur semble décalée, ou celle de l'appareil « %1 » : ce qu'il a "
                             "écrit après cet ordinateur est daté de plus d'un jour avant. Vérifiez la date et l'heure "
                             "des deux appareils.")
                              .arg(*report.clockDiffersFrom);
        return failure;
    }
    for (const SyncIssue& issue : report.issues)
        if (issue.kind == SyncIssue::Kind::invalid && issue.detail == QLatin1String("date dans le futur")) {
            failure.message = tr("L'horloge de cet ordinateur semble décalée, ou celle de l'appareil « %1 » : son "
                                 "fichier est daté de plus d'un jour après l'heure d'ici et n'est pas pris. Vérifiez "
                                 "la date et l'heure des deux appareils.")
                                  .arg(issue.deviceName.value_or(issue.file));
            return failure;
        }
    return std::nullopt;
}

SyncController::Status SyncController::restingStatus() const
{
    // A kind left out of the passes is not in step, whatever else holds; nor is a computer whose
    // dates the others refuse, or whose clock made it refuse theirs.
    if (std::optional<RelayFailure> paused = pauseNotice(lastReport_))
        return Status::failed(*paused);
    if (std::optional<RelayFailure> clock = clockNotice(lastReport_))
        return Status::failed(*clock);
    if (unsent_)
        return Status::of(Status::Kind::pending);
    // A device held out of an emptied box is not up to date even with nothing to send: the others
    // may be publishing under a new key it does not have yet. The page says why next to its devices.
    if (heldBackByEmptiedBox())
        return Status::of(Status::Kind::failed);
    // Not all in step while received changes wait for the user: the page says which below.
    if (lastReport_.pendingDeletions > 0 || !pendingApprovals_.empty())
        return Status::of(Status::Kind::awaitingUser);
    return Status::of(Status::Kind::upToDate);
}

bool SyncController::heldBackByEmptiedBox() const
{
    return !lastReport_.published && std::any_of(issues_.begin(), issues_.end(), [](const SyncIssue& i) {
        return i.kind == SyncIssue::Kind::boxEmptied;
    });
}

void SyncController::whenIdle(std::function<void()> body)
{
    if (isRunning_) {
        auto id = std::make_shared<SyncTimers::Id>();
        *id = timers_.start(waitStepMs, [this, id, body = std::move(body)]() mutable {
            waitTimers_.remove(*id);
            whenIdle(std::move(body));
        });
        waitTimers_.insert(*id);
        return;
    }
    isRunning_ = true;
    setStatus(Status::of(Status::Kind::syncing));
    body();
}

void SyncController::endOperation()
{
    isRunning_ = false;
    lastPassEnd_ = monotonicMs();
    schedulePoll();
    Q_EMIT operationEnded();
}

void SyncController::acknowledgeConflicts()
{
    acknowledgedConflicts_.unite(keptConflicts_);
    keptConflicts_.clear();
    Q_EMIT changed();
}

} // namespace kol
