#include "files/FTPClientConnection.h"

#include "platform/LoadedLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kol {

namespace {

// The libcurl functions this connection calls, each named once.
#define KOL_CURL_FUNCTIONS(X)                                                                                     \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo) X(easy_strerror)   \
    X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll)     \
    X(multi_wakeup) X(multi_info_read) X(multi_fdset) X(slist_append) X(slist_free_all)

struct Curl {
#define KOL_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
    KOL_CURL_FUNCTIONS(KOL_CURL_SLOT)
#undef KOL_CURL_SLOT
};

// libcurl is loaded at the first FTP run, not with the program (LoadedLibrary.h), and initialised
// then, once for the life of the process; null, with the reason, when it cannot be.
const Curl* curl(QString& failure)
{
    static QString reason;
    static const Curl* const loaded = [] {
        const Curl* c = openOnce<Curl>(
            "libcurl.so.4",
            [](LoadedLibrary& library, Curl& table) {
#define KOL_CURL_FIND(function) library.find(table.function, "curl_" #function);
                KOL_CURL_FUNCTIONS(KOL_CURL_FIND)
#undef KOL_CURL_FIND
            },
            &reason);
        if (c)
            c->global_init(CURL_GLOBAL_DEFAULT);
        else
            reason = QCoreApplication::translate("FTPClient", "la bibliothèque n'a pas pu être chargée : %1").arg(reason);
        return c;
    }();
    failure = reason;
    return loaded;
}

// A file descriptor closed when it goes out of scope.
struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    explicit FileHandle(int fd) : fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct SList {
    const Curl& c;
    curl_slist* list = nullptr;
    explicit SList(const Curl& c) : c(c) {}
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    ~SList() { c.slist_free_all(list); }
    void add(const QString& text) { list = c.slist_append(list, text.toUtf8().constData()); }
};

// The command line, read the way curl reads the options this client gives it.
struct Command {
    bool verbose = false;
    bool nobody = false;
    bool progress = false;
    bool append = false;
    bool secure = false;
    bool skipPassiveAddress = false;
    long connectTimeout = 0;
    long maxTime = 0;
    QString customRequest;
    QStringList quote;     // before the transfer
    QStringList postQuote; // after it ("-" prefix)
    QStringList preQuote;  // just before it, after the type is set ("+" prefix)
    std::optional<QString> writeOut;
    QStringList urls;
    QStringList outputs; // "-o", paired with the URLs in order
    QStringList uploads; // "-T", paired likewise
};

Command parse(const QStringList& arguments)
{
    Command c;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const auto value = [&]() -> const QString& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument("curl option without its value");
            return arguments[++i];
        };
        if (a == QLatin1String("-q") || a == QLatin1String("--globoff") || a == QLatin1String("--fail-early"))
            continue;
        if (a == QLatin1String("-K")) {
            value(); // the credentials come with the run instead
        } else if (a == QLatin1String("--connect-timeout")) {
            c.connectTimeout = value().toLong();
        } else if (a == QLatin1String("--max-time")) {
            c.maxTime = value().toLong();
        } else if (a == QLatin1String("--ftp-skip-pasv-ip")) {
            c.skipPassiveAddress = true;
        } else if (a == QLatin1String("--ssl-reqd")) {
            c.secure = true;
        } else if (a == QLatin1String("-#")) {
            c.progress = true;
        } else if (a == QLatin1String("-sS")) {
            c.progress = false;
        } else if (a == QLatin1String("-v")) {
            c.verbose = true;
        } else if (a == QLatin1String("-I")) {
            c.nobody = true;
        } else if (a == QLatin1String("--append")) {
            c.append = true;
        } else if (a == QLatin1String("-X")) {
            c.customRequest = value();
        } else if (a == QLatin1String("-Q")) {
            const QString& command = value();
            if (command.startsWith(QLatin1Char('-')))
                c.postQuote << command.mid(1);
            else if (command.startsWith(QLatin1Char('+')))
                c.preQuote << command.mid(1);
            else
                c.quote << command;
        } else if (a == QLatin1String("-o")) {
            c.outputs << value();
        } else if (a == QLatin1String("-T")) {
            c.uploads << value();
        } else if (a == QLatin1String("-w")) {
            c.writeOut = value();
        } else if (a.startsWith(QLatin1String("ftp://"))) {
            c.urls << a;
        } else {
            throw std::invalid_argument("curl option not known here: " + a.toStdString());
        }
    }
    return c;
}

// "-w": the exit code where "%{exitcode}" stands, "\n" a line feed.
QByteArray writeOutText(const QString& format, int status)
{
    QString text = format;
    text.replace(QLatin1String("%{exitcode}"), QString::number(status));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text.toUtf8();
}

// What the server says on the control connection as libcurl closes it after a failed upload.
// libcurl gives up an upload whose data connection the server cut (curl: (55)) without reading
// the reply that says why; a server that could not write the file ("451 Failure writing to
// local file.") sends it right then. The connection's closing reads it first.
struct ClosingWatch {
    curl_socket_t control = CURL_SOCKET_BAD; // the connection's control socket, while open
    QByteArray* reply = nullptr;             // where its last reply goes, while an upload runs
};

// How long the closing waits for that reply.
constexpr int closingReplyMs = 2000;

int closeSocket(void* user, curl_socket_t fd)
{
    auto* watch = static_cast<ClosingWatch*>(user);
    if (watch && watch->reply && fd == watch->control) {
        QByteArray received;
        for (int waited = 0; received.size() < 4096;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, received.contains('\n') ? 0 : closingReplyMs - waited);
            if (ready <= 0)
                break;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            received.append(buffer, qsizetype(n));
            waited = closingReplyMs; // what follows the first bytes is taken only if already there
        }
        for (const QByteArray& raw : received.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.size() >= 4 && line[3] == ' ' && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
                *watch->reply = line.left(512);
        }
    }
    if (watch && fd == watch->control)
        watch->control = CURL_SOCKET_BAD;
    return ::close(fd);
}

// The first socket of a connection is its control connection; those opened while it lives carry
// the data.
int socketOpened(void* user, curl_socket_t fd, curlsocktype purpose)
{
    auto* watch = static_cast<ClosingWatch*>(user);
    if (watch && purpose == CURLSOCKTYPE_IPCXN && watch->control == CURL_SOCKET_BAD)
        watch->control = fd;
    return CURL_SOCKOPT_OK;
}

} // namespace

struct FTPClientConnection::State {
    const Curl* c = nullptr;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // Read by the closing of sockets, which libcurl may call for this connection in any later
    // run: it lives as long as the connection.
    ClosingWatch watch;

    ~State() { drop(); }

    void open(const Curl& library)
    {
        if (multi)
            return;
        c = &library;
        multi = c->multi_init();
        easy = c->easy_init();
        if (!multi || !easy) {
            drop();
            throw std::bad_alloc();
        }
    }

    // Closes the connection (and forgets it).
    void drop()
    {
        if (easy)
            c->easy_cleanup(easy);
        if (multi)
            c->multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

namespace {

// What one transfer's callbacks reach.
struct TransferContext {
    const FTPClientConnection::Run* run = nullptr;
    const Command* command = nullptr;
    std::stop_token stop;
    int output = -1; // the "-o" file, or -1 for standard output
    int input = -1;  // the "-T" file
    bool writeFailed = false;
    QByteArray firstReply; // the first line the server sent during this transfer
    QByteArray lastReply;    // the last one that ended a reply ("NNN text")
    QByteArray passiveReply; // the server's answer to EPSV or PASV, naming the data port
    curl_off_t uploadSize = -1;
    curl_off_t uploadRead = 0;
    bool inputEnded = false;

    // Every byte of the file to send has been handed to libcurl: what is left of the run (the
    // server's answer, the commands after the transfer) completes the upload, so a cancel from
    // then on comes too late to keep the server's file as it was.
    bool uploadHandedOver() const { return input >= 0 && (inputEnded || (uploadSize >= 0 && uploadRead >= uploadSize)); }
};

size_t writeData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    if (t->output < 0) {
        if (t->run->onStdout)
            t->run->onStdout(data, bytes);
        return bytes;
    }
    size_t written = 0;
    while (written < bytes) {
        const ssize_t n = ::write(t->output, data + written, bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t->writeFailed = true;
            return 0;
        }
        written += size_t(n);
    }
    return bytes;
}

// The server's replies, line by line; only the first is kept (on a new connection, its greeting).
size_t headerLine(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(std::min<size_t>(bytes, 512))).trimmed();
    if (t->firstReply.isEmpty())
        t->firstReply = line;
    // A reply's last line is "NNN text"; the lines before it read "NNN-text" or anything else.
    if (line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })
        && (line.size() == 3 || line[3] == ' ')) {
        t->lastReply = line;
        if (line.startsWith("227") || line.startsWith("229"))
            t->passiveReply = line;
    }
    return bytes;
}

size_t readData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TransferContext*>(user);
    for (;;) {
        const ssize_t n = ::read(t->input, data, size * count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return CURL_READFUNC_ABORT;
        t->uploadRead += curl_off_t(n);
        if (n == 0)
            t->inputEnded = true;
        return size_t(n);
    }
}

int progressOf(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto* t = static_cast<TransferContext*>(user);
    if (t->stop.stop_requested() && !t->uploadHandedOver())
        return 1;
    if (t->command->progress && t->run->progress) {
        if (upTotal > 0)
            t->run->progress(double(upNow) / double(upTotal));
        else if (downTotal > 0)
            t->run->progress(double(downNow) / double(downTotal));
    }
    return 0;
}

// "-v": the dialogue as curl prints it, the password never.
int dialogue(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* t = static_cast<TransferContext*>(user);
    const char* prefix = type == CURLINFO_HEADER_IN ? "< " : type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_TEXT ? "* " : nullptr;
    if (!prefix)
        return 0;
    QByteArray text;
    for (const QByteArray& line : QByteArray(data, qsizetype(size)).split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (trimmed.isEmpty())
            continue;
        if (type == CURLINFO_HEADER_OUT && trimmed.toUpper().startsWith("PASS"))
            text += QByteArray(prefix) + "PASS ****\n";
        else
            text += QByteArray(prefix) + trimmed + '\n';
    }
    if (t->run->onStderr)
        t->run->onStderr(text.constData(), size_t(text.size()));
    return 0;
}

// The certificates curl's program would trust: the ones its environment names, else the system's.
void setCertificates(const Curl& c, CURL* easy)
{
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty()) {
        c.easy_setopt(easy, CURLOPT_CAINFO, bundle.constData());
        return;
    }
    const QByteArray folder = qgetenv("SSL_CERT_DIR");
    if (!folder.isEmpty())
        c.easy_setopt(easy, CURLOPT_CAPATH, folder.constData());
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    if (!file.isEmpty())
        c.easy_setopt(easy, CURLOPT_CAINFO, file.constData());
}

// How long the loop may wait for libcurl's sockets before calling it again. libcurl at times
// waits on nothing (between the server's passive-mode reply and the data connection: no socket
// and no timer) or on a socket that will not speak (FTPS: the data connection's handshake while
// the answer has come on the control connection); a long wait then stalls the transfer for all
// of it (1 s a file, measured). So the wait is short: 1 ms with no socket (or sockets past what
// an fd_set holds, which cannot be told), 20 ms otherwise.
// How long the end of an upload whose every byte has gone may run on after a cancel.
constexpr std::chrono::seconds lateCompletion{10};

long waitLimit(const Curl& c, CURLM* multi)
{
    fd_set read, write, error;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int highest = -1;
    c.multi_fdset(multi, &read, &write, &error, &highest);
    return highest < 0 ? 1 : 20;
}

} // namespace

FTPClientConnection::FTPClientConnection() : state_(std::make_unique<State>()) {}

FTPClientConnection::~FTPClientConnection() = default;

FTPClientConnection::Outcome FTPClientConnection::perform(const Run& run, std::stop_token stop)
{
    const Command command = parse(run.arguments);
    const auto fail = [&](int status, const QString& message) {
        const QByteArray text = "curl: (" + QByteArray::number(status) + ") " + message.toUtf8() + '\n';
        if (run.onStderr)
            run.onStderr(text.constData(), size_t(text.size()));
        return Outcome{End::Exited, status};
    };
    QString unavailable;
    const Curl* library = curl(unavailable);
    if (!library)
        return fail(CURLE_FAILED_INIT, unavailable);
    const Curl& c = *library;
    state_->open(c);
    CURLM* multi = state_->multi;
    CURL* easy = state_->easy;
    // A cancel wakes the loop below from its wait on the sockets.
    std::stop_callback wake(stop, [&c, multi] { c.multi_wakeup(multi); });

    const QByteArray user = run.username.toUtf8();
    QByteArray password = run.password.toUtf8();
    struct Wipe {
        QByteArray& bytes;
        ~Wipe() { std::fill(bytes.begin(), bytes.end(), '\0'); }
    } wipe{password};

    for (qsizetype i = 0; i < command.urls.size(); ++i) {
        TransferContext context;
        context.run = &run;
        context.command = &command;
        context.stop = stop;
        FileHandle output;
        FileHandle input;
        if (i < command.outputs.size()) {
            output.fd = ::open(QFile::encodeName(command.outputs[i]).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (output.fd < 0)
                return fail(CURLE_WRITE_ERROR, QStringLiteral("Failure writing output to destination"));
            context.output = output.fd;
        }
        curl_off_t uploadSize = -1;
        if (i < command.uploads.size()) {
            input.fd = ::open(QFile::encodeName(command.uploads[i]).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (input.fd < 0 || ::fstat(input.fd, &st) != 0)
                return fail(CURLE_READ_ERROR, QStringLiteral("Failed to open/read local data from file/application"));
            if (S_ISREG(st.st_mode))
                uploadSize = curl_off_t(st.st_size);
            context.input = input.fd;
            context.uploadSize = uploadSize;
        }

        SList quote(c), postQuote(c), preQuote(c);
        for (const QString& q : command.quote)
            quote.add(q);
        for (const QString& q : command.postQuote)
            postQuote.add(q);
        for (const QString& q : command.preQuote)
            preQuote.add(q);
        char errors[CURL_ERROR_SIZE] = {};

        c.easy_reset(easy);
        c.easy_setopt(easy, CURLOPT_URL, command.urls[i].toUtf8().constData());
        c.easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        c.easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        c.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
        c.easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        // Reads of 100 KiB, as curl's program asks for: libcurl's 16 KiB default makes six times
        // the calls on a large download.
        c.easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024);
        // The folder in one CWD, remembered for the next transfer: a batch in one folder changes
        // into it once.
        c.easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
        if (command.connectTimeout > 0)
            c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, command.connectTimeout);
        if (command.maxTime > 0)
            c.easy_setopt(easy, CURLOPT_TIMEOUT, command.maxTime);
        if (command.skipPassiveAddress)
            c.easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        if (command.secure) {
            c.easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            setCertificates(c, easy);
        }
        if (!command.customRequest.isEmpty())
            c.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, command.customRequest.toUtf8().constData());
        if (command.nobody)
            c.easy_setopt(easy, CURLOPT_NOBODY, 1L);
        if (quote.list)
            c.easy_setopt(easy, CURLOPT_QUOTE, quote.list);
        if (postQuote.list)
            c.easy_setopt(easy, CURLOPT_POSTQUOTE, postQuote.list);
        if (preQuote.list)
            c.easy_setopt(easy, CURLOPT_PREQUOTE, preQuote.list);
        if (input.fd >= 0) {
            c.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            c.easy_setopt(easy, CURLOPT_READFUNCTION, readData);
            c.easy_setopt(easy, CURLOPT_READDATA, &context);
            if (uploadSize >= 0)
                c.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, uploadSize);
        }
        // Files fetched without a progress bar need no size first: one round trip less each.
        if (!command.progress && output.fd >= 0)
            c.easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        if (command.append)
            c.easy_setopt(easy, CURLOPT_APPEND, 1L);
        c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeData);
        c.easy_setopt(easy, CURLOPT_WRITEDATA, &context);
        c.easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerLine);
        c.easy_setopt(easy, CURLOPT_HEADERDATA, &context);
        c.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        c.easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &state_->watch);
        c.easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, socketOpened);
        c.easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state_->watch);
        c.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        c.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progressOf);
        c.easy_setopt(easy, CURLOPT_XFERINFODATA, &context);
        if (command.verbose) {
            c.easy_setopt(easy, CURLOPT_VERBOSE, 1L);
            c.easy_setopt(easy, CURLOPT_DEBUGFUNCTION, dialogue);
            c.easy_setopt(easy, CURLOPT_DEBUGDATA, &context);
        }

        c.multi_add_handle(multi, easy);
        std::optional<CURLcode> result;
        std::optional<std::chrono::steady_clock::time_point> lateStop;
        struct Unwatch {
            ClosingWatch& watch;
            ~Unwatch() { watch.reply = nullptr; }
        } unwatch{state_->watch};
        if (input.fd >= 0)
            state_->watch.reply = &context.lastReply;
        while (!result) {
            int running = 0;
            c.multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = c.multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
            if (result)
                break;
            if (stop.stop_requested()) {
                if (!context.uploadHandedOver())
                    break;
                // The upload's end is let finish, for a while: a server that no longer answers
                // is left all the same.
                if (!lateStop)
                    lateStop = std::chrono::steady_clock::now();
                else if (std::chrono::steady_clock::now() - *lateStop > lateCompletion)
                    break;
            }
            c.multi_poll(multi, nullptr, 0, waitLimit(c, multi), nullptr);
        }
        c.multi_remove_handle(multi, easy);
        if (!result || (stop.stop_requested() && (!context.uploadHandedOver() || *result != CURLE_OK))) {
            // The server may still be sending: this connection is of no further use.
            state_->drop();
            return {End::Cancelled, 0};
        }
        const int status = int(*result);
        if (command.progress && status == CURLE_OK && run.progress)
            run.progress(1.0);
        if (command.writeOut && run.onStdout) {
            const QByteArray line = writeOutText(*command.writeOut, status);
            run.onStdout(line.constData(), size_t(line.size()));
        }
        if (status != CURLE_OK) {
            // The server's last reply code goes with the failure: libcurl reports a 421 that ended
            // the session (an idle time-out, a server going down) as a mere time-out, and the
            // retry rule must see the 421 to log in afresh.
            long reply = 0;
            c.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
            if ((reply > 0 || !context.lastReply.isEmpty()) && !command.verbose && run.onStderr) {
                // The passive-mode answer names the data port when the failure came on the data
                // connection (right after it, or told by the server with 425); the last reply
                // goes whole, its text being the server's own reason.
                QByteArray lines;
                const bool onData = context.lastReply.startsWith("227") || context.lastReply.startsWith("229")
                                    || context.lastReply.startsWith("425");
                if (onData && !context.passiveReply.isEmpty() && context.passiveReply != context.lastReply)
                    lines += "< " + context.passiveReply + '\n';
                if (!context.lastReply.isEmpty())
                    lines += "< " + context.lastReply + '\n';
                else
                    lines += "< " + QByteArray::number(reply) + '\n';
                run.onStderr(lines.constData(), size_t(lines.size()));
            }
            // A server at its limit of connections greets a new one with 421 and closes it;
            // libcurl reports that as a time-out too.
            long connects = 0;
            c.easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
            const bool refused = connects > 0 && context.firstReply.startsWith("421");
            if (refused && !command.verbose && run.onStderr) {
                const QByteArray line = "< " + context.firstReply + '\n';
                run.onStderr(line.constData(), size_t(line.size()));
            }
            Outcome outcome = fail(status, QString::fromUtf8(errors[0] ? errors : c.easy_strerror(*result)).trimmed());
            outcome.refused = refused;
            return outcome;
        }
    }
    return {End::Exited, 0};
}

} // namespace kol
