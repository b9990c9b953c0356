#include "files/FTPClient.h"
#include "files/FTPClientConnection.h"
#include "model/Text.h"

#include "files/SFTPPath.h"
#include "model/SessionSafety.h"
#include "platform/Cancelled.h"
#include "platform/Process.h"
#include "platform/Quarantine.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FTPClient", text); }

// The connection is gone: named FTP (for FTPS too), not SFTP.
SFTPError ftpClosed(const QString& reason) { return SFTPError::closed(reason, QStringLiteral("FTP")); }

// The failed run of curl, before the retry rule decides what the operation reports.
struct CurlFailure {
    int status = 0;
    QString text;
    SFTPError error;
};

// A transfer went through but a command sent after it was refused (exit status 21).
struct PostQuoteRefused {};

QString trimmed(const QString& path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

void realWait(double seconds, std::stop_token stop)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    Cancelled::check(stop);
}

// curl would wait for ever on a pipe handed to it as the file to send.
void refuseSpecialFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileError(errno, path);
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int code = errno;
    ::close(fd);
    if (!statted)
        throw FileError(code, path);
    if (!S_ISREG(st.st_mode))
        throw SpecialFileError(path);
}

std::optional<uint64_t> localSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return uint64_t(st.st_size);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Runner: one curl run, the retry rule, and the runs under way.

class FTPClient::Runner {
public:
    // The connections, shared with their closing in the background (which may outlast the client).
    struct Pool {
        std::mutex lock;
        std::condition_variable_any changed;
        std::vector<std::unique_ptr<FTPClientConnection>> idle;
        int open = 0; // made and not yet closed: in use, idle or saying goodbye
        // How many the server lets this client hold: unknown until it refuses one.
        int limit = std::numeric_limits<int>::max();
        bool closed = false;
    };

    Runner(Login login, Options options) : login(std::move(login)), options(std::move(options))
    {
        if (!this->options.wait)
            this->options.wait = realWait;
        if (!this->options.now)
            this->options.now = [] { return QDateTime::currentDateTime(); };
    }

    ~Runner()
    {
        std::vector<std::unique_ptr<FTPClientConnection>> kept;
        {
            std::lock_guard guard(pool->lock);
            kept.swap(pool->idle);
        }
        closeInBackground(pool, std::move(kept));
    }

    struct Result {
        QByteArray output;
        QString errorText;
    };

    // `sink`, when given, makes for each run the sink its standard output goes to instead of the
    // result: a retried run starts afresh.
    using SinkMaker = std::function<CollectedOutput::Sink()>;

    // One run: throws SFTPError, CurlFailure, PostQuoteRefused or Cancelled.
    Result runOnce(const QString& url, const QStringList& extra, const std::optional<QString>& path,
                   std::optional<int> maxTime, bool postQuote, const CollectedOutput::Progress& progress,
                   std::stop_token stop, const SinkMaker& sink)
    {
        Cancelled::check(stop);
        if (isClosed())
            throw ftpClosed(QString());
        if (Text::hasControlCharacter(login.username)
            || Text::hasControlCharacter(login.password.toString()))
            throw SFTPError::status(4, tr("identifiants FTP invalides (caractère de contrôle ou saut de ligne)"));

        auto source = std::make_shared<std::stop_source>();
        CollectedOutput collected(progress, [source] { source->request_stop(); });
        if (sink)
            collected.setSink(sink());

        const QStringList arguments = FTPClient::arguments(login.secure, url, extra, maxTime, bool(progress));
        int id = 0;
        {
            std::lock_guard guard(lock);
            id = ++nextRun;
            processes[id] = source;
        }
        ProcessResult result;
        {
            struct Forget {
                Runner& runner;
                int id;
                ~Forget()
                {
                    std::lock_guard guard(runner.lock);
                    runner.processes.erase(id);
                }
            } forget{*this, id};
            std::stop_callback onCancel(stop, [source] { source->request_stop(); });
            result = options.curl.isEmpty() ? runHere(arguments, collected, progress, source->get_token())
                                            : runProgram(arguments, collected, source->get_token());
        }
        bool closedMeanwhile = false;
        {
            std::lock_guard guard(lock);
            closedMeanwhile = closed;
        }

        if (collected.exceeded())
            throw SFTPError::status(
                4, tr("réponse du serveur FTP trop volumineuse (plus de 16 Mio) : ouvrez un sous-dossier"), path);
        if (result.end == ProcessResult::End::FailedToStart)
            throw ftpClosed(tr("curl est introuvable ou n'a pas pu démarrer."));
        if (result.end == ProcessResult::End::Exited && result.exitCode == 0)
            return {collected.output(), collected.errorText()};
        if (stop.stop_requested())
            throw Cancelled();
        if (closedMeanwhile && result.end == ProcessResult::End::Cancelled)
            throw ftpClosed(QString());
        const int status = result.end == ProcessResult::End::Exited ? result.exitCode : result.statusCode();
        if (postQuote && status == 21)
            throw PostQuoteRefused();
        const QString text = collected.errorText();
        throw CurlFailure{status, text, FTPClient::error(status, text, path)};
    }

    // The run by the curl program named in the options: the credentials on its standard input.
    ProcessResult runProgram(const QStringList& arguments, CollectedOutput& collected, std::stop_token stop)
    {
        ProcessRequest request;
        request.program = QFile::encodeName(options.curl).toStdString();
        for (const QString& argument : arguments)
            request.arguments.push_back(argument.toStdString());
        QMap<QString, QString> environment = currentEnvironmentMap();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.remove(QStringLiteral("OPENSSL_MODULES"));
        std::vector<std::string> entries;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
        request.environment = std::move(entries);
        QString config = configuration(login);
        request.stdinData = config.toStdString();
        wipeString(config);
        request.onStdout = [&collected](const char* data, size_t size) { collected.appendOutput(data, size); };
        request.onStderr = [&collected](const char* data, size_t size) { collected.appendError(data, size); };
        request.killGraceMs = 1000;
        ProcessResult result = runProcess(request, stop);
        wipeBytes(request.stdinData.data(), request.stdinData.size());
        return result;
    }

    // The same run in this process, on a connection kept logged in from an earlier run.
    ProcessResult runHere(const QStringList& arguments, CollectedOutput& collected,
                          const CollectedOutput::Progress& progress, std::stop_token stop)
    {
        FTPClientConnection::Run run;
        run.arguments = arguments;
        if (login.username.isEmpty()) {
            run.username = QStringLiteral("anonymous");
            run.password = QStringLiteral("guestvisit@");
        } else {
            run.username = login.username;
            run.password = login.password.toString();
        }
        struct Wipe {
            QString& text;
            ~Wipe() { wipeString(text); }
        } wipe{run.password};
        run.onStdout = [&collected](const char* data, size_t size) { collected.appendOutput(data, size); };
        run.onStderr = [&collected](const char* data, size_t size) { collected.appendError(data, size); };
        run.progress = progress;
        ProcessResult cancelled;
        cancelled.end = ProcessResult::End::Cancelled;
        for (bool waited = false;;) {
            std::unique_ptr<FTPClientConnection> connection = takeConnection(stop);
            if (!connection)
                return cancelled;
            FTPClientConnection::Outcome outcome;
            try {
                outcome = connection->perform(run, stop);
            } catch (...) {
                dispose(std::move(connection));
                throw;
            }
            if (outcome.refused) {
                // The server takes no more connections from this address: the client makes do
                // with those it has, from now on, and waits for one of them.
                if (limitConnections(std::move(connection)))
                    continue;
                // None of this client's: another program's (or a session just ended, which the
                // server may not have counted out yet) holds the server's place. Tried once more.
                if (!waited) {
                    waited = true;
                    try {
                        options.wait(refusedDelay, stop);
                    } catch (const Cancelled&) {
                        return cancelled;
                    }
                    continue;
                }
                throw ftpClosed(tr("le serveur limite le nombre de connexions depuis cette adresse et n'en accepte "
                                   "plus : fermez les autres connexions à ce serveur (une autre fenêtre, un autre "
                                   "programme), puis réessayez"));
            }
            giveBack(std::move(connection));
            ProcessResult result;
            result.end = outcome.end == FTPClientConnection::End::Exited ? ProcessResult::End::Exited
                                                                         : ProcessResult::End::Cancelled;
            result.exitCode = outcome.status;
            return result;
        }
    }

    // An idle connection, else a new one while the server's limit allows, else the first one
    // given back. Null when `stop` is triggered or the client closes meanwhile.
    std::unique_ptr<FTPClientConnection> takeConnection(std::stop_token stop)
    {
        std::unique_lock guard(pool->lock);
        pool->changed.wait(guard, stop, [&] { return pool->closed || !pool->idle.empty() || pool->open < pool->limit; });
        if (stop.stop_requested() || pool->closed)
            return nullptr;
        if (pool->idle.empty()) {
            ++pool->open;
            return std::make_unique<FTPClientConnection>();
        }
        std::unique_ptr<FTPClientConnection> connection = std::move(pool->idle.back());
        pool->idle.pop_back();
        return connection;
    }

    // After a refusal: the refused connection (closed by the server) is let go at once, and the
    // limit becomes the connections this client still has. False when it has none.
    bool limitConnections(std::unique_ptr<FTPClientConnection> refused)
    {
        refused.reset();
        std::lock_guard guard(pool->lock);
        --pool->open;
        if (pool->open < 1)
            return false;
        pool->limit = std::min(pool->limit, pool->open);
        return true;
    }

    int connectionLimit() const
    {
        std::lock_guard guard(pool->lock);
        return pool->limit;
    }

    // Closing a connection says goodbye to the server (QUIT) and waits for its answer: never on the
    // caller's thread, which may be the user's. It counts against the server's limit until then.
    static void closeInBackground(const std::shared_ptr<Pool>& pool,
                                  std::vector<std::unique_ptr<FTPClientConnection>> connections)
    {
        if (connections.empty())
            return;
        std::thread([pool, connections = std::move(connections)]() mutable {
            const int count = int(connections.size());
            connections.clear();
            {
                std::lock_guard guard(pool->lock);
                pool->open -= count;
            }
            pool->changed.notify_all();
        }).detach();
    }

    void dispose(std::unique_ptr<FTPClientConnection> connection)
    {
        std::vector<std::unique_ptr<FTPClientConnection>> gone;
        gone.push_back(std::move(connection));
        closeInBackground(pool, std::move(gone));
    }

    // A connection goes back among the idle ones, unless the client has closed or keeps enough.
    void giveBack(std::unique_ptr<FTPClientConnection> connection)
    {
        {
            std::lock_guard guard(pool->lock);
            if (!pool->closed && pool->idle.size() < keptConnections) {
                pool->idle.push_back(std::move(connection));
                pool->changed.notify_all();
                return;
            }
        }
        dispose(std::move(connection));
    }

    // The retry rule: a connection failure is tried again after 0.4, 1 and 2 s.
    Result run(const QString& url, const QStringList& extra, const std::optional<QString>& path,
               std::optional<int> maxTime, bool postQuote, const CollectedOutput::Progress& progress,
               std::stop_token stop, const SinkMaker& sink = {},
               const std::function<std::optional<QString>()>& failedPath = {})
    {
        for (int attempt = 0;; ++attempt) {
            try {
                return runOnce(url, extra, path, maxTime, postQuote, progress, stop, sink);
            } catch (const CurlFailure& failure) {
                if (attempt >= 3 || isClosed() || stop.stop_requested()
                    || !isConnectionFailure(failure.status, failure.text)) {
                    // A run of several files fails about the file it had reached.
                    if (failedPath)
                        throw FTPClient::error(failure.status, failure.text, failedPath());
                    throw failure.error;
                }
                options.wait(retryDelays[attempt], stop);
            }
        }
    }

    void runCommands(const QStringList& commands, const QString& path, std::stop_token stop)
    {
        QStringList extra{QStringLiteral("-I")};
        for (const QString& command : commands)
            extra << QStringLiteral("-Q") << command;
        run(url(QStringLiteral("/"), true), extra, path, std::nullopt, false, {}, stop);
    }

    QString url(const QString& path, bool directory) const { return FTPClient::url(login.host, login.port, path, directory); }

    bool isClosed()
    {
        std::lock_guard guard(lock);
        return closed;
    }

    void close()
    {
        std::vector<std::shared_ptr<std::stop_source>> running;
        std::vector<std::unique_ptr<FTPClientConnection>> kept;
        {
            std::lock_guard guard(lock);
            closed = true;
            for (const auto& [id, source] : processes)
                running.push_back(source);
        }
        {
            std::lock_guard guard(pool->lock);
            pool->closed = true;
            kept.swap(pool->idle);
        }
        pool->changed.notify_all();
        for (const auto& source : running)
            source->request_stop();
        closeInBackground(pool, std::move(kept));
    }

    const Login login;
    Options options;

private:
    std::mutex lock;
    std::map<int, std::shared_ptr<std::stop_source>> processes;
    int nextRun = 0;
    bool closed = false;
    // Logged-in connections between runs: as many as runs have gone on at once, up to the tree
    // workers and a listing beside them.
    static constexpr size_t keptConnections = 3;
    // A refused connection is tried again once, after this long, when the client has none.
    static constexpr double refusedDelay = 1.0;

    const std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

// ---------------------------------------------------------------------------------------------
// The client

FTPClient::FTPClient(Login login, Options options)
    : runner_(std::make_shared<Runner>(std::move(login), std::move(options)))
{
}

FTPClient::~FTPClient() = default;

std::unique_ptr<FTPClient> FTPClient::connect(Login login, std::stop_token stop, Options options)
{
    if (login.port < 1)
        login.port = 21;
    auto client = std::make_unique<FTPClient>(std::move(login), std::move(options));
    const Runner::Result result = client->runner_->run(client->runner_->url(QStringLiteral("/"), true),
                                                       {QStringLiteral("-v"), QStringLiteral("-I")}, std::nullopt,
                                                       std::nullopt, false, {}, stop);
    std::lock_guard guard(client->lock_);
    client->home_ = parseHome(result.errorText).value_or(QStringLiteral("/"));
    return client;
}

QString FTPClient::home() const
{
    std::lock_guard guard(lock_);
    return home_;
}

void FTPClient::setOnClose(CloseHandler handler)
{
    // Nothing here can drop: the handler is kept but never called.
    std::lock_guard guard(lock_);
    onClose_ = std::move(handler);
}

void FTPClient::close() { runner_->close(); }

int FTPClient::parallelTransfers() const { return std::min(2, runner_->connectionLimit()); }

QString FTPClient::command(const QString& verb, const QString& path) const
{
    if (Text::hasControlCharacter(path))
        throw SFTPError::status(4, tr("nom de fichier invalide"), path);
    return verb + QLatin1Char(' ') + path;
}

void FTPClient::runCommands(const QStringList& commands, const QString& path, std::stop_token stop)
{
    runner_->runCommands(commands, path, stop);
}

void FTPClient::discard(const QString& path)
{
    QString command;
    try {
        command = this->command(QStringLiteral("DELE"), path);
    } catch (const SFTPError&) {
        return;
    }
    std::thread([runner = runner_, command, path] {
        try {
            runner->runCommands({command}, path, {});
        } catch (...) {
        }
    }).detach();
}

QString FTPClient::realPath(const QString& path, std::stop_token)
{
    if (path.isEmpty() || path == QLatin1String("."))
        return home();
    return trimmed(path.startsWith(QLatin1Char('/')) ? path : SFTPPath::join(home(), path));
}

SFTPAttributes FTPClient::stat(const QString& path, bool, std::stop_token stop)
{
    const QString target = trimmed(path);
    if (target == QLatin1String("/")) {
        SFTPAttributes root;
        root.permissions = 0040755;
        return root;
    }
    const QString name = SFTPPath::name(target).normalized(QString::NormalizationForm_C);
    for (const SFTPEntry& entry : list(SFTPPath::parent(target), stop)) {
        if (entry.name.normalized(QString::NormalizationForm_C) == name)
            return entry.attributes;
    }
    // A hidden name the server leaves out of its listings may well be there: never "no such file".
    if (!listingShows(name))
        throw SFTPError::status(4, tr("nom caché que ce serveur ne liste pas : impossible de vérifier s'il existe"),
                                path);
    throw SFTPError::status(2, QString(), path);
}

std::optional<QString> FTPClient::nameRefusal(const QString& name) const
{
    if (!Text::hasControlCharacter(name))
        return std::nullopt;
    return tr("nom que FTP ne peut pas transmettre : il contient un saut de ligne ou un caractère de contrôle");
}

bool FTPClient::listingShows(const QString& name) const
{
    return !name.isEmpty() && (hiddenListed_ || !name.startsWith(QLatin1Char('.')));
}

std::vector<SFTPEntry> FTPClient::list(const QString& path, std::stop_token stop)
{
    // A plain LIST leaves dot-files out on many servers (vsftpd among them): ask for them, and
    // fall back to a plain listing once a server refuses the option.
    // The lines are read as curl prints them: only the last ones are left when the transfer ends.
    std::optional<FTPListingReader> reader;
    const QDateTime now = runner_->options.now();
    const Runner::SinkMaker reading = [&]() -> CollectedOutput::Sink {
        reader.emplace(now);
        return [&reader](const char* data, size_t size) { reader->append(data, size); };
    };
    const auto plain = [&] {
        runner_->run(runner_->url(path, true), {}, path, defaultListTimeout, false, {}, stop, reading);
    };
    if (hiddenListed_) {
        try {
            runner_->run(runner_->url(path, true), {QStringLiteral("-X"), QStringLiteral("LIST -a")}, path,
                         defaultListTimeout, false, {}, stop, reading);
        } catch (const SFTPError& refused) {
            // Only a refused command is worth a plain try; a lost connection, a refused login or
            // an oversized answer would fail the same way again.
            if (!refused.isStatus(2) && !refused.isStatus(3)
                && !(refused.isStatus(4) && refused.serverMessage() == tr("refusé par le serveur")))
                throw;
            plain(); // a folder that is not there fails here too, with its own error
            hiddenListed_ = false;
        }
    } else {
        plain();
    }
    std::vector<SFTPEntry> entries = reader->finish();
    if (entries.size() > size_t(largestListing))
        throw SFTPError::status(4, tr("plus de ") + QString::number(largestListing)
                                       + tr(" éléments dans ce dossier : ouvrez un sous-dossier"),
                                path);
    return entries;
}

void FTPClient::makeDirectory(const QString& path, uint32_t, std::stop_token stop)
{
    runCommands({command(QStringLiteral("MKD"), trimmed(path))}, path, stop);
}

void FTPClient::removeFile(const QString& path, std::stop_token stop)
{
    runCommands({command(QStringLiteral("DELE"), trimmed(path))}, path, stop);
}

void FTPClient::removeDirectory(const QString& path, std::stop_token stop)
{
    runCommands({command(QStringLiteral("RMD"), trimmed(path))}, path, stop);
}

void FTPClient::rename(const QString& from, const QString& to, std::stop_token stop)
{
    runCommands({command(QStringLiteral("RNFR"), trimmed(from)), command(QStringLiteral("RNTO"), trimmed(to))}, from,
                stop);
}

void FTPClient::renameReplacing(const QString& from, const QString& to, std::stop_token stop)
{
    try {
        rename(from, to, stop);
        return;
    } catch (const SFTPError& first) {
        try {
            stat(to, false, stop);
        } catch (const SFTPError&) {
            throw first; // no target in the way: the rename failed for another reason
        }
    }
    // The server will not rename onto an existing name: the target goes aside first (a user's own
    // "<target>.old" is kept; the next free aside name is used).
    renameReplacingByMovingAside(from, to, stop);
}

void FTPClient::setPermissions(const QString& path, uint32_t mode, std::stop_token stop)
{
    const QString verb = QStringLiteral("SITE CHMOD ") + QString::number(mode & 07777, 8);
    runCommands({command(verb, trimmed(path))}, path, stop);
}

void FTPClient::createFile(const QString& path, uint32_t, std::stop_token stop)
{
    bool exists = false;
    try {
        stat(path, false, stop);
        exists = true;
    } catch (const SFTPError&) {
    }
    if (exists)
        throw SFTPError::status(4, tr("existe déjà"), path);
    // APPE, not STOR: a file the listing did not show (a time-out, a format it cannot read) gets
    // nothing appended instead of being emptied.
    runner_->run(runner_->url(path, false), {QStringLiteral("-T"), QStringLiteral("/dev/null"), QStringLiteral("--append")},
                 path, std::nullopt, false, {}, stop);
}

void FTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                         std::stop_token stop)
{
    std::optional<uint64_t> total;
    if (progress) {
        try {
            total = stat(remote, true, stop).size;
        } catch (const SFTPError&) {
        }
    }
    fetch(remote, local, progress, total, stop);
}

void FTPClient::downloadListed(const QString& remote, const QString& local, const ProgressHandler& progress,
                               const SFTPAttributes& listed, std::stop_token stop)
{
    // The listing already gave the size: no listing of the parent per file.
    if (!listed.isRegularFile() || !listed.size) {
        download(remote, local, progress, stop);
        return;
    }
    fetch(remote, local, progress, listed.size, stop);
}

void FTPClient::fetch(const QString& remote, const QString& local, const ProgressHandler& progress,
                      std::optional<uint64_t> total, std::stop_token stop)
{
    // curl fills a temporary file beside the target, which replaces the target only once the
    // whole file has come: a failed download never empties nor removes the user's file.
    const QFileInfo info(local);
    const QString part = info.absolutePath() + QLatin1Char('/') + SFTPPath::temporaryName();
    const auto discardPart = [&part] { ::unlink(QFile::encodeName(part).constData()); };
    CollectedOutput::Progress fraction;
    fraction = [progress, total](double f) {
        if (progress)
            progress(bytesDone(f, total), total);
    };
    try {
        runner_->run(runner_->url(remote, false), {QStringLiteral("-o"), part}, remote, std::nullopt, false, fraction,
                     stop);
    } catch (...) {
        discardPart();
        throw;
    }

    const uint64_t size = placeDownload(part, local, total);
    if (progress)
        progress(size, total ? *total : size);
}

void FTPClient::downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                                    std::stop_token stop)
{
    if (files.empty())
        return;
    // One run for all: "-o part url" pairs in order, a line per transfer giving its exit code, and
    // the first failure ending the run with its own status.
    QStringList parts;
    QStringList extra{QStringLiteral("--fail-early"), QStringLiteral("-w"), QStringLiteral("%{exitcode}\\n")};
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            extra << runner_->url(files[i - 1].remote, false);
        parts << QFileInfo(files[i].local).absolutePath() + QLatin1Char('/') + SFTPPath::temporaryName();
        extra << QStringLiteral("-o") << parts.back();
    }
    QByteArray written;
    std::mutex writtenLock;
    const Runner::SinkMaker sink = [&]() -> CollectedOutput::Sink {
        std::lock_guard guard(writtenLock);
        written.clear(); // a retried run starts afresh
        return [&](const char* data, size_t size) {
            std::lock_guard guard(writtenLock);
            written.append(data, qsizetype(size));
        };
    };
    // How many transfers, from the first, ended well.
    const auto arrived = [&]() -> size_t {
        std::lock_guard guard(writtenLock);
        size_t count = 0;
        for (const QByteArray& line : written.split('\n')) {
            if (line.trimmed() != "0" || count >= files.size())
                break;
            ++count;
        }
        return count;
    };
    std::exception_ptr failure;
    try {
        runner_->run(runner_->url(files.back().remote, false), extra, files.front().remote, std::nullopt, false, {},
                     stop, sink, [&]() -> std::optional<QString> { return files[std::min(arrived(), files.size() - 1)].remote; });
    } catch (...) {
        failure = std::current_exception();
    }
    // What has fully arrived stays, as it would have one file at a time; the rest is dropped.
    const size_t done = failure ? arrived() : files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        if (i >= done) {
            ::unlink(QFile::encodeName(parts[qsizetype(i)]).constData());
            continue;
        }
        uint64_t size = 0;
        try {
            size = placeDownload(parts[qsizetype(i)], files[i].local, files[i].listed.size);
        } catch (...) {
            for (size_t j = i + 1; j < files.size(); ++j)
                ::unlink(QFile::encodeName(parts[qsizetype(j)]).constData());
            throw;
        }
        if (finished)
            finished(i, size);
    }
    if (failure)
        std::rethrow_exception(failure);
}

uint64_t FTPClient::placeDownload(const QString& part, const QString& local, std::optional<uint64_t> total)
{
    const QByteArray target = QFile::encodeName(local);
    struct stat old {};
    if (::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::chmod(QFile::encodeName(part).constData(), old.st_mode & 07777);
    if (::rename(QFile::encodeName(part).constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(QFile::encodeName(part).constData());
        throw FileError(code, local);
    }
    Quarantine::mark(local);
    return localSize(local).value_or(total.value_or(0));
}

void FTPClient::upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                       std::stop_token stop)
{
    send(local, remote, progress, true, stop);
}

void FTPClient::uploadNew(const QString& local, const QString& remote, const ProgressHandler& progress,
                          std::stop_token stop)
{
    send(local, remote, progress, false, stop);
}

void FTPClient::send(const QString& local, const QString& remote, const ProgressHandler& progress, bool replacing,
                     std::stop_token stop)
{
    const QString target = trimmed(remote);
    const QString temporary = SFTPPath::join(SFTPPath::parent(target), SFTPPath::temporaryName());
    const QString renameFrom = command(QStringLiteral("RNFR"), temporary); // refuses a broken name before any run
    const QString renameTo = command(QStringLiteral("RNTO"), target);
    refuseSpecialFile(local);
    const std::optional<uint64_t> total = localSize(local);
    // The new content arrives as a new file, which takes the server's umask: a replaced file gets
    // its own mode back before it is replaced (a 0600 file must not become readable by all).
    std::optional<uint32_t> keptMode;
    bool existed = false;
    try {
        if (replacing) {
            const SFTPAttributes there = stat(target, false, stop);
            existed = true;
            if (there.isRegularFile() && there.permissions)
                keptMode = *there.permissions & 07777;
        }
    } catch (const SFTPError&) {
        // Not there, or unknown: a new file.
    }
    QStringList quotes;
    if (keptMode)
        quotes << QStringLiteral("-Q") << QLatin1Char('-') + command(QStringLiteral("SITE CHMOD ") + QString::number(*keptMode, 8), temporary);
    quotes << QStringLiteral("-Q") << QLatin1Char('-') + renameFrom << QStringLiteral("-Q") << QLatin1Char('-') + renameTo;
    const auto finished = [&] {
        if (progress)
            progress(total.value_or(0), total);
    };
    CollectedOutput::Progress fraction = [progress, total](double f) {
        if (progress)
            progress(bytesDone(f, total), total);
    };
    try {
        runner_->run(runner_->url(temporary, false), QStringList{QStringLiteral("-T"), local} + quotes, remote,
                     std::nullopt, true, fraction, stop);
    } catch (const PostQuoteRefused&) {
        if (stop.stop_requested()) {
            discard(temporary);
            throw Cancelled();
        }
        // The content is there under the temporary name; one of the commands after it was refused.
        try {
            if (keptMode) {
                // Tried alone to tell a refused mode from a refused rename. Many servers refuse
                // SITE CHMOD altogether: the new content's own mode may be the same, or the user
                // decides.
                try {
                    setPermissions(temporary, *keptMode, stop);
                } catch (const SFTPError&) {
                    replaceDespiteMode({remote, *keptMode, std::nullopt}, temporary, stop);
                }
            }
            renameReplacing(temporary, target, stop);
        } catch (...) {
            discard(temporary);
            throw;
        }
        finished();
        return;
    } catch (...) {
        discard(temporary);
        throw;
    }
    finished();
    // The run lets an upload whose every byte has gone finish: a cancel asked meanwhile came too
    // late, and the user learns that the server's file is the new one.
    if (stop.stop_requested())
        throw SentBeforeCancel(existed);
}

} // namespace kol
