/*
 * Keeps a second ssh client running beside a terminal tab and turns what it prints into state and
 * statistics. start() lets a detached thread wait for the control master, then launch() spawns the
 * client, writes the script and leaves the output to another detached thread. Both threads reach
 * the monitor only by posting to the application's thread through the shared Link, and their
 * reports carry the run number they were made for, so those of an earlier run can be dropped. When
 * the server refuses the offered algorithms, processEnded() can lead back to launch() within the
 * same run.
 */
#include "monitoring/ServerMonitor.h"

#include "files/SSHControl.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "launch/SSHLegacyStore.h"
#include "model/SessionSafety.h"
#include "platform/Cancelled.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kol {

// --- Output splitting ----------------------------------------------------------------------------

void StreamReader::append(const char* data, qsizetype size)
{
    QList<ServerStatsParser::Event> events;
    {
        std::lock_guard guard(lock_);
        buffer_.append(data, size);
        if (buffer_.size() > maxBuffer)
            buffer_.clear(); // a burst without line ends is noise, not a line worth keeping
        // Feeds the complete lines and leaves the rest for the next chunk. Because decoding waits
        // for the line end, a UTF-8 character split between two reads is whole again by then.
        qsizetype from = 0;
        for (qsizetype end; (end = buffer_.indexOf('\n', from)) >= 0; from = end + 1) {
            if (auto event = parser_.feed(QString::fromUtf8(buffer_.constData() + from, end - from)))
                events.append(std::move(*event));
        }
        buffer_.remove(0, from);
    }
    if (!events.isEmpty())
        emit_(std::move(events));
}

void LockedText::append(const QString& text)
{
    std::lock_guard guard(lock_);
    value_ += text;
    if (value_.size() > limit)
        value_ = value_.right(limit);
}

QString LockedText::value() const
{
    std::lock_guard guard(lock_);
    return value_;
}

// --- The client ----------------------------------------------------------------------------------

// Reached from the workers only through a task posted to the owner's thread, which reads it there.
struct ServerMonitor::Link {
    ServerMonitor* monitor = nullptr;
};

// One launched ssh client. Its reader thread reaps it; the owner may end it meanwhile.
struct ServerMonitor::Client {
    std::mutex lock;
    int pid = -1;
    int stdinFd = -1;
    bool reaped = false;

    void closeInput()
    {
        std::lock_guard guard(lock);
        if (stdinFd >= 0)
            ::close(stdinFd);
        // stop() and the reader thread may both come here; the -1 keeps the second call from
        // closing a descriptor number that has meanwhile been given out again.
        stdinFd = -1;
    }
    void terminate()
    {
        std::lock_guard guard(lock);
        // After reaping, the id may belong to another process. The test on pid matters too: with
        // the initial -1, the second call would be kill(-1), which signals every process the user
        // may signal. The negative id addresses the client's process group.
        if (!reaped && pid > 0) {
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
        }
    }
};

namespace {

// Runs `task` on the application's thread, where every monitor lives.
void post(std::function<void()> task)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

// Returns false with errno in error at the first real failure. A pipe may take only part: of 5000
// bytes, a write that accepts 4096 leaves 904 for the next pass.
bool writeAll(int fd, const QByteArray& bytes, int& error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += n;
    }
    return true;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ServerMonitor::ServerMonitor(bool startedAutomatically, QObject* parent)
    : ServerMonitor(startedAutomatically, Options(), parent)
{
}

ServerMonitor::ServerMonitor(bool startedAutomatically, Options options, QObject* parent)
    : QObject(parent), startedAutomatically_(startedAutomatically), options_(std::move(options)),
      link_(std::make_shared<Link>())
{
    link_->monitor = this;
}

ServerMonitor::~ServerMonitor()
{
    // Cleared first, so tasks already queued by the workers find no monitor and do nothing. No
    // lock is needed because those tasks run on this same thread.
    link_->monitor = nullptr;
    stop();
}

SSHLegacyStore& ServerMonitor::legacyStore() const
{
    return options_.legacy ? *options_.legacy : SSHLegacyStore::shared();
}

QStringList ServerMonitor::arguments(const Session& session, const QString& socket,
                                     const std::function<QStringList(const QString&, int)>& legacyOptions)
{
    // ssh keeps the first value it meets for an option, so these four win over what follows and
    // over the user's configuration. Should the master be gone, ssh tries a connection of its own,
    // and BatchMode makes that fail instead of waiting for a password.
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("ControlPath=") + SSHControl::escapedControlPath(socket),
                          QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                          QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                          QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=15")};
    arguments << SSHControl::destinationArguments(session, legacyOptions) << QStringLiteral("sh")
              << QStringLiteral("-s");
    return arguments;
}

QStringList ServerMonitor::arguments(const Session& session, const QString& socket) const
{
    if (!options_.legacy)
        return arguments(session, socket, SSHControl::sharedLegacyOptions());
    // Only the bare pointer is kept, here and in options_: a store passed in must outlive the
    // monitor.
    SSHLegacyStore* store = options_.legacy;
    return arguments(session, socket, [store](const QString& host, int port) { return store->options(host, port); });
}

void ServerMonitor::setState(State state)
{
    if (state_ == state)
        return;
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void ServerMonitor::start(const Session& session, const QString& socket, const QMap<QString, QString>& environment)
{
    // Ends the previous wait or client and drops lastSample_, so the first tick of this run is not
    // compared with counters from an earlier one. It also sets stopped_, which is why that flag is
    // cleared only afterwards.
    stop();
    legacyRelaunches_ = 0;
    launches_ = 0;
    currentSession_ = session;
    currentSocket_ = socket;
    currentEnvironment_ = environment;
    stopped_ = false;
    const quint64 run = ++run_;
    setState(State::starting());
    if (stats_) {
        stats_.reset();
        Q_EMIT statsChanged();
    }

    auto source = std::make_shared<std::stop_source>();
    wait_ = source;
    // The thread is detached and gets copies, not this: the monitor may be destroyed while the
    // wait goes on. Exceptions become a message, because one leaving the thread's function would
    // end the program.
    std::thread([link = link_, run, source, session, socket, environment, timeout = options_.masterWaitSeconds] {
        std::optional<QString> failure;
        try {
            SSHControl::waitForMaster(session, socket, environment, timeout, source->get_token());
        } catch (const Cancelled&) {
            return;
        } catch (const SSHControl::WaitError& error) {
            failure = error.message();
        } catch (const Error& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        if (source->stop_requested())
            return;
        post([link, run, failure] {
            ServerMonitor* self = link->monitor;
            // Checked again on the owner's thread, since a stop or restart can fall between the
            // post and this moment: a wait of run 3 that reports when run_ is 4 is ignored.
            if (!self || self->run_ != run || self->stopped_)
                return;
            self->wait_.reset();
            if (failure)
                self->setState(State::failed(*failure));
            else
                self->launch();
        });
    }).detach();
}

void ServerMonitor::launch()
{
    if (stopped_ || !currentSession_ || !currentSocket_ || !currentEnvironment_)
        return;
    SpawnOptions spawn;
    spawn.program = options_.program.toStdString();
    for (const QString& argument : arguments(*currentSession_, *currentSocket_))
        spawn.arguments.push_back(argument.toStdString());
    spawn.environment = environmentEntries(*currentEnvironment_);
    spawn.newSession = true; // nothing it starts can ask a question on a terminal
    SpawnedProcess child;
    try {
        child = spawnProcess(spawn);
    } catch (const std::system_error& error) {
        setState(State::failed(QString::fromLocal8Bit(error.code().message().c_str())));
        return;
    }
    ++launches_;
    const quint64 run = run_;
    auto client = std::make_shared<Client>();
    client->pid = child.pid;
    client->stdinFd = child.stdinFd;

    // In one write, before the reader thread exists: the pipe holds the whole script, and only this
    // thread touches the input until the client is kept.
    int error = 0;
    const bool written = writeAll(child.stdinFd, script(), error);

    auto reader = std::make_shared<StreamReader>([link = link_, run](QList<ServerStatsParser::Event> events) {
        post([link, run, events = std::move(events)] {
            if (link->monitor)
                link->monitor->apply(run, events);
        });
    });
    std::thread([link = link_, run, client, reader, out = child.stdoutFd, err = child.stderrFd] {
        LockedText errors;
        // The decoder keeps the bytes of an unfinished character between calls, so an accented
        // letter split over two reads of the error output comes out whole.
        QStringDecoder decoder(QStringDecoder::Utf8);
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = 2;
        char buffer[65536];
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (pollfd& fd : fds) {
                // A closed stream is marked -1, which poll() skips. Any reported condition leads
                // to a read, not just POLLIN, because a hang-up can arrive alone and the read then
                // shows the end.
                if (fd.fd < 0 || fd.revents == 0)
                    continue;
                const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0) {
                    ::close(fd.fd);
                    fd.fd = -1;
                    --open;
                } else if (fd.fd == out) {
                    reader->append(buffer, n);
                } else {
                    errors.append(decoder(QByteArrayView(buffer, n)));
                }
            }
        }
        for (pollfd& fd : fds)
            if (fd.fd >= 0)
                ::close(fd.fd);
        // Wait without reaping, then reap under the lock, so that a termination request can
        // never reach a process id the system has given to someone else.
        siginfo_t info{};
        while (::waitid(P_PID, id_t(client->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        int status = -1;
        {
            std::lock_guard guard(client->lock);
            // waitid has already seen the exit, so the lock is not held for the client's lifetime.
            // An unknown status becomes -1 and not 0, which processEnded() reports as the server
            // ending the monitoring.
            status = waitProcess(client->pid, -1).value_or(-1);
            client->reaped = true;
        }
        // Outside the block above, because closeInput() takes the same lock and a std::mutex
        // cannot be locked twice by one thread.
        client->closeInput();
        const QString message = errors.value().trimmed();
        // Posted by the thread that posted the events, hence delivered after them: an unsupported
        // kernel is known before the client's end is handled.
        post([link, run, status, message] {
            if (link->monitor)
                link->monitor->processEnded(run, status, message);
        });
    }).detach();

    // A client that ended before reading its input (a refused connection prints why and exits at
    // once) broke the pipe: its end report, with what it printed, says why — not the broken pipe.
    if (written || error == EPIPE) {
        client_ = client;
        return;
    }
    // This client is given up: a new run number keeps its end report from replacing the text.
    ++run_;
    client->closeInput();
    client->terminate();
    setState(State::failed(errorText(error)));
}

void ServerMonitor::apply(quint64 run, const QList<ServerStatsParser::Event>& events)
{
    for (const ServerStatsParser::Event& event : events) {
        // Tested for each event, because directly connected slots run during the signals below and
        // one of them may stop or restart the monitor.
        if (run != run_ || stopped_)
            return;
        switch (event.kind) {
        case ServerStatsParser::Event::Kind::sample: {
            // Must come before lastSample_ is replaced, or the tick would be compared with itself
            // and show no rates.
            stats_ = ServerStats::from(event.sample, lastSample_);
            lastSample_ = event.sample;
            if (stats_->cpuPercent) {
                cpuHistory_.append(*stats_->cpuPercent);
                if (cpuHistory_.size() > maxHistory)
                    cpuHistory_.remove(0, cpuHistory_.size() - maxHistory);
            }
            Q_EMIT statsChanged();
            setState(State::running());
            break;
        }
        case ServerStatsParser::Event::Kind::unsupported:
            setState(State::unsupported(event.text));
            break;
        case ServerStatsParser::Event::Kind::host:
            hostname_ = event.text;
            Q_EMIT identityChanged();
            break;
        case ServerStatsParser::Event::Kind::user:
            remoteUser_ = event.text;
            Q_EMIT identityChanged();
            break;
        case ServerStatsParser::Event::Kind::os:
            osID_ = event.id;
            osLike_ = event.like;
            osName_ = event.pretty;
            Q_EMIT identityChanged();
            break;
        }
    }
}

void ServerMonitor::processEnded(quint64 run, int status, const QString& message)
{
    // An unsupported kernel makes the script exit with 0; that state is kept rather than
    // overwritten by a failure.
    if (run != run_ || stopped_ || state_.kind == State::Kind::unsupported)
        return;
    client_.reset();
    const auto fail = [this, status, message] {
        QString text = SessionSafety::displayText(message.right(failureTextLength), 500);
        if (text.isEmpty())
            text = QStringLiteral("La connexion SSH a été interrompue.");
        if (status == 0)
            text = QStringLiteral("Le serveur a arrêté la surveillance.");
        setState(State::failed(text));
    };
    // The limit bounds the cycle of launch and refusal: one first launch and four relaunches make
    // at most five clients per start().
    if (legacyRelaunches_ < maxLegacyRelaunches && currentSession_ && currentSocket_ && currentEnvironment_) {
        if (const auto refusal = SSHLegacyAlgorithms::parse(message)) {
            const SSHControl::Destination destination = SSHControl::Destination::of(*currentSession_);
            legacyStore().rememberInBackground(
                *refusal, destination.host, destination.port < 1 ? 22 : destination.port, this,
                [this, run, fail](SSHLegacyAlgorithms::Outcome outcome) {
                    if (run != run_ || stopped_)
                        return;
                    if (outcome.type != SSHLegacyAlgorithms::Outcome::Type::added) {
                        fail();
                        return;
                    }
                    ++legacyRelaunches_;
                    launch();
                });
            return;
        }
    }
    fail();
}

void ServerMonitor::stop()
{
    stopped_ = true;
    if (wait_) {
        wait_->request_stop();
        wait_.reset();
    }
    if (client_) {
        client_->closeInput();
        client_->terminate();
        client_.reset();
    }
    lastSample_.reset();
    // Only a history that had entries causes a signal, so a second stop() is silent. state_ and
    // stats_ are left as they are.
    if (!cpuHistory_.isEmpty()) {
        cpuHistory_.clear();
        Q_EMIT statsChanged();
    }
}

} // namespace kol
