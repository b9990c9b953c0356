#include "tools/WakeOnLANController.h"

#include "model/SessionSafety.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QPointer>
#include <arpa/inet.h>

namespace kol {

namespace {

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

WakeOnLANController::WakeOnLANController(WakeOnLANStore& store, QObject* parent)
    : QObject(parent), store_(store), ping_(systemPing), destinations_([] { return WakeOnLAN::broadcastAddresses(); })
{
    timer_.setInterval(250);
    connect(&timer_, &QTimer::timeout, this, &WakeOnLANController::poll);
    showStoreError();
}

WakeOnLANController::~WakeOnLANController() = default;

void WakeOnLANController::systemPing(const QString& host, std::function<void(bool)> answer)
{
    ProcessRequest request;
    request.program = "/usr/bin/ping";
    // One echo request, given up after 2 seconds ("-W"; "-t" would be the TTL here).
    request.arguments = {"-c", "1", "-W", "2", "--", host.toStdString()};
    request.stdoutCap = 0;
    request.stderrCap = 0;
    request.timeoutMs = 10000;
    runProcessAsync(std::move(request), [answer = std::move(answer)](ProcessResult result) { answer(result.succeeded()); });
}

bool WakeOnLANController::broadcastValid(const QString& broadcast)
{
    if (broadcast.isEmpty())
        return true;
    in_addr address{};
    return !broadcast.contains(QChar(0)) && inet_pton(AF_INET, broadcast.toUtf8().constData(), &address) == 1;
}

bool WakeOnLANController::canAdd(const QString& mac, const QString& broadcast)
{
    return WakeOnLAN::parseMAC(mac).has_value() && broadcastValid(broadcast);
}

int64_t WakeOnLANController::nowMs() const { return (clock_ ? *clock_ : Clock::shared()).monotonicMs(); }

void WakeOnLANController::showStoreError()
{
    // A list that could not be read or saved is said on the result line, once per new failure.
    if (store_.lastError() && store_.lastError() != shownStoreError_) {
        shownStoreError_ = store_.lastError();
        message_ = *store_.lastError();
        messageIsError_ = true;
    }
}

bool WakeOnLANController::add(const QString& name, const QString& mac, const QString& host, const QString& broadcast)
{
    const std::optional<QByteArray> bytes = WakeOnLAN::parseMAC(mac);
    if (!bytes)
        return false;
    WakeTarget target;
    target.id = QUuid::createUuid();
    target.name = trimmedSpacesAndTabs(name);
    target.mac = WakeOnLAN::format(*bytes);
    target.broadcast = trimmedSpacesAndTabs(broadcast);
    target.host = trimmedSpacesAndTabs(host);
    store_.upsert(target);
    message_.reset();
    showStoreError();
    Q_EMIT changed();
    return true;
}

void WakeOnLANController::remove(const QUuid& id)
{
    store_.remove(id);
    showStoreError();
    Q_EMIT changed();
}

void WakeOnLANController::wake(const QUuid& id)
{
    const QList<WakeTarget>& targets = store_.targets();
    const auto found = std::find_if(targets.begin(), targets.end(), [&](const WakeTarget& t) { return t.id == id; });
    if (found == targets.end())
        return;
    const WakeTarget target = *found;
    const std::optional<QByteArray> mac = WakeOnLAN::parseMAC(target.mac);
    if (!mac)
        return; // a file edited by hand: nothing to send
    const QStringList destinations = target.broadcast.isEmpty() ? destinations_() : QStringList{target.broadcast};
    const WakeOnLAN::Outcome outcome = WakeOnLAN::send(*mac, destinations, port_);
    if (outcome.sent == 0) {
        message_ = tr("Envoi impossible : ") + (outcome.errors.isEmpty() ? tr("erreur réseau") : outcome.errors.first()) +
                   tr(". Vérifiez la connexion au réseau et le pare-feu.");
        messageIsError_ = true;
    } else {
        message_ = tr("Paquet envoyé à ") + target.displayName() +
                   tr(". Le démarrage prend en général une à deux minutes.");
        messageIsError_ = false;
    }
    answered_.remove(target.id);
    cancel();
    if (outcome.sent > 0 && !target.host.isEmpty()) {
        waitingFor_ = target.id;
        watch_ = Watch{++generation_, target.id, target.host, target.displayName()};
        beginAttempt();
    } else {
        waitingFor_.reset();
    }
    Q_EMIT changed();
}

void WakeOnLANController::cancel()
{
    watch_.reset();
    timer_.stop();
}

void WakeOnLANController::beginAttempt()
{
    Watch& watch = *watch_;
    watch.pausing = false;
    const quint64 generation = watch.generation;
    // Only a plain host token ever reaches ping's command line; any other counts as unanswered.
    if (!SessionSafety::isSafeToken(watch.host)) {
        pingAnswered(generation, false);
        return;
    }
    QPointer<WakeOnLANController> self(this);
    ping_(watch.host, [self, generation](bool answered) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, generation, answered] {
                    if (self)
                        self->pingAnswered(generation, answered);
                },
                Qt::QueuedConnection);
    });
}

void WakeOnLANController::pingAnswered(quint64 generation, bool answered)
{
    if (!watch_ || watch_->generation != generation)
        return; // its follow-up was cancelled while the ping ran
    if (answered) {
        answered_.insert(watch_->id);
        waitingFor_.reset();
        message_ = watch_->label + tr(" répond : elle est démarrée.");
        messageIsError_ = false;
        cancel();
        Q_EMIT changed();
        return;
    }
    watch_->pausing = true;
    watch_->pauseEnd = nowMs() + pauseMs;
    timer_.start();
}

void WakeOnLANController::poll()
{
    if (!watch_ || !watch_->pausing || nowMs() < watch_->pauseEnd)
        return;
    if (watch_->attempt >= attempts) {
        waitingFor_.reset();
        cancel();
        Q_EMIT changed();
        return;
    }
    ++watch_->attempt;
    beginAttempt();
}

QString WakeOnLANController::statusLine(const WakeTarget& target) const
{
    if (answered_.contains(target.id))
        return target.mac + tr(" - la machine répond");
    if (waitingFor_ == target.id)
        return target.mac + tr(" - en attente de réponse…");
    return target.mac;
}

} // namespace kol
