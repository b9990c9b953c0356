#include "launch/SessionLauncher.h"

#include "launch/Executables.h"
#include "launch/LaunchText.h"
#include "launch/SSHLegacyStore.h"
#include "launch/SecurityKeyModule.h"
#include "launch/X11Support.h"
#include "files/SSHControl.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "model/SessionSafety.h"
#include "model/SplitArguments.h"
#include "platform/Continuation.h"
#include "platform/PlatformDirs.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace kol {

namespace {

// A name under the reserved top-level domain "invalid": it never resolves and matches no Host block
// but the ones that match every host.
const char* const placeholderHost = "kolvenmark-agent-probe.invalid";
constexpr int sshGTimeoutMs = 10000;

QString portText(qint64 port)
{
    return QString::number(port);
}

// Runs /usr/bin/ssh with the arguments, stdout kept, stderr dropped, 10 s at most.
std::optional<QString> runSSHG(const QStringList& arguments)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    request.stderrCap = 0;
    request.stdoutCap = 1 << 20;
    request.timeoutMs = sshGTimeoutMs;
    const ProcessResult result = runProcess(request);
    if (!result.succeeded())
        return std::nullopt;
    return QString::fromUtf8(result.out.data(), qsizetype(result.out.size()));
}

QString shellOfAccount()
{
    // The reentrant form: launch specs are also built off the GUI thread.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_shell == nullptr)
        return {};
    return QString::fromLocal8Bit(found->pw_shell);
}

bool localeInstalled(const char* name)
{
    const locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    ::freelocale(locale);
    return true;
}

QString destination(const Session& session, const QString& host)
{
    return session.username.isEmpty() ? host : session.username + QLatin1Char('@') + host;
}

// sftp reads "host:path" in its destination: an IPv6 address goes in brackets ("ops@[::1]"), or
// its first colon would end the host ("Missing hostname").
QString sftpDestination(const Session& session, const QString& host)
{
    const bool ipv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    return destination(session, ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host);
}

QStringList legacyOptions(SSHLegacyStore* legacy, const QString& host, qint64 port)
{
    if (legacy == nullptr)
        return {};
    // A port below 1 stands for 22; one above 65535 names no server (0 forms no key).
    const int effective = port < 1 ? 22 : (port <= 65535 ? int(port) : 0);
    return legacy->options(host, effective);
}

QStringList keyOptions(const Session& session, const std::optional<QString>& module, const QString& home)
{
    if (session.ssh.privateKeyPath.isEmpty())
        return {};
    const QString key = PlatformDirs::expandHome(session.ssh.privateKeyPath, home);
    return QStringList{QStringLiteral("-i"), key} + SecurityKeyModule::options(key, module);
}

} // namespace

LaunchSettings LaunchSettings::from(const AppSettings& settings)
{
    return LaunchSettings{settings.agentSocketPath()};
}

namespace {

// Plain screen detaches when its terminal hangs up: closing the tab or quitting would leave the
// line held by a screen nobody sees. In this configuration the hang-up ends screen and frees the
// device, and the keys that detach by hand do nothing; the user's own file is read first.
std::optional<QString> writeSerialScreenConfig(const QString& home)
{
    const QString folder = PlatformDirs::runtimeFolder();
    if (folder.isEmpty())
        return std::nullopt;
    QByteArray text = "# Serial lines of Kolvenmark: the line ends with its tab.\n";
    const QString own = QDir(home).filePath(QStringLiteral(".screenrc"));
    if (!home.isEmpty() && QFileInfo(own).isFile() && !own.contains(QLatin1Char('"')) && !own.contains(QLatin1Char('\n')))
        text += "source \"" + QFile::encodeName(own) + "\"\n";
    text += "autodetach off\nbind d\nbind ^D\nbind D\n";
    const QString path = folder + QStringLiteral("/kolvenmark-serial.screenrc");
    try {
        AppPaths::write(text, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return path;
}

// A serial line's own descriptor, kept by its tab. screen puts the line in exclusive mode
// (TIOCEXCL) and leaves it so: a pseudo-terminal whose other end stays open (socat's virtual
// pairs) then refuses every later open. The mode is undone whenever screen ends, and when the tab
// goes; no program holds the line once this is checked, so a mode found set is a leftover.
class SerialLineHold final : public LaunchHold {
public:
    static std::shared_ptr<LaunchHold> open(const QString& device)
    {
        // Not made this process's controlling terminal, and not waiting for a modem's carrier.
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw LaunchError::deviceRefused(device, errno);
        if (!::isatty(fd)) {
            ::close(fd);
            throw LaunchError::deviceRefused(device, ENOTTY);
        }
        auto hold = std::make_shared<SerialLineHold>(fd);
        hold->ended();
        return hold;
    }

    explicit SerialLineHold(int fd) : fd_(fd) {}
    ~SerialLineHold() override
    {
        ended();
        ::close(fd_);
    }
    void ended() override
    {
        int exclusive = 0;
        if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive)
            ::ioctl(fd_, TIOCNXCL);
    }

private:
    const int fd_;
};

} // namespace

LaunchContext LaunchContext::system()
{
    LaunchContext context;
    context.environment = currentEnvironmentMap();
    context.home = QDir::homePath();
    context.accountShell = shellOfAccount();
    context.frenchLocaleInstalled = localeInstalled("fr_FR.UTF-8");
    context.findExecutable = [](const QString& name) { return Executables::find(name); };
    context.agentFromSSHConfig = [] { return SessionLauncher::agentFromSSHConfig(); };
    context.x11Display = [](const Environment& environment) { return X11Support::display(environment); };
    context.securityKeyModule = SecurityKeyModule::path();
    context.legacy = &SSHLegacyStore::shared();
    context.serialScreenConfig = [home = context.home] { return writeSerialScreenConfig(home); };
    context.deviceHolder = [](const QString& device) -> std::optional<QString> {
        const std::optional<FileHolder> holder = holderOf(device);
        if (!holder)
            return std::nullopt;
        return QCoreApplication::translate("SessionLauncher", "« %1 » (processus %2)").arg(holder->name).arg(holder->pid);
    };
    context.holdLine = [](const QString& device) -> std::shared_ptr<LaunchHold> { return SerialLineHold::open(device); };
    return context;
}

namespace SessionLauncher {

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList splitArguments(const QString& text)
{
    return kol::splitArguments(text);
}

Environment baseEnvironment(const LaunchSettings& settings)
{
    return baseEnvironment(settings, LaunchContext::system());
}

Environment baseEnvironment(const LaunchSettings& settings, const LaunchContext& context)
{
    Environment env = context.environment;
    env.remove(QStringLiteral("OPENSSL_MODULES"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    env.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    env.insert(QStringLiteral("TERM_PROGRAM"), QStringLiteral("Kolvenmark"));
    if (!env.contains(QStringLiteral("LANG")))
        env.insert(QStringLiteral("LANG"),
                   context.frenchLocaleInstalled ? QStringLiteral("fr_FR.UTF-8") : QStringLiteral("C.UTF-8"));
    QStringList path = Executables::preferredFolders();
    path += env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    env.insert(QStringLiteral("PATH"), uniqued(path).join(QLatin1Char(':')));
    if (settings.agentSocketPath)
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), *settings.agentSocketPath);
    return env;
}

QStringList agentOptions(const LaunchSettings& settings)
{
    if (!settings.agentSocketPath)
        return {};
    // ssh splits an option's value at blanks: a path holding one must be quoted.
    return {QStringLiteral("-o"), QStringLiteral("IdentityAgent=") + SecurityKeyModule::quotedForSSHConfig(*settings.agentSocketPath)};
}

std::optional<QString> effectiveAgentSocket(const LaunchSettings& settings)
{
    return effectiveAgentSocket(settings, LaunchContext::system());
}

std::optional<QString> effectiveAgentSocket(const LaunchSettings& settings, const LaunchContext& context)
{
    if (settings.agentSocketPath)
        return settings.agentSocketPath;
    if (context.agentFromSSHConfig) {
        if (std::optional<QString> configured = context.agentFromSSHConfig())
            return configured;
    }
    const auto inherited = context.environment.constFind(QStringLiteral("SSH_AUTH_SOCK"));
    if (inherited != context.environment.constEnd())
        return inherited.value();
    return std::nullopt;
}

std::optional<QString> parseIdentityAgent(const QString& sshG, const Environment& environment, const QString& home)
{
    const QStringList lines = sshG.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.toLower().startsWith(QLatin1String("identityagent ")))
            continue;
        const QString value = line.mid(14).trimmed();
        if (value.toLower() == QLatin1String("none"))
            return std::nullopt;
        if (value == QLatin1String("SSH_AUTH_SOCK")) {
            const auto inherited = environment.constFind(QStringLiteral("SSH_AUTH_SOCK"));
            if (inherited == environment.constEnd())
                return std::nullopt;
            return inherited.value();
        }
        return PlatformDirs::expandHome(value, home);
    }
    return std::nullopt;
}

std::optional<QString> agentFromSSHConfig()
{
    const std::optional<QString> output = runSSHG({QStringLiteral("-G"), QString::fromLatin1(placeholderHost)});
    if (!output)
        return std::nullopt;
    return parseIdentityAgent(*output, currentEnvironmentMap(), QDir::homePath());
}

QStringList sshArguments(const Session& session, const QString& host, const std::optional<QString>& controlSocket,
                         const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                         const QString& home)
{
    const SSHOptions& ssh = session.ssh;
    QStringList args;
    if (controlSocket)
        args += SSHControl::masterOptions(*controlSocket);
    if (ssh.keepAliveSeconds >= 1)
        args << QStringLiteral("-o") << QStringLiteral("ServerAliveInterval=") + QString::number(ssh.keepAliveSeconds);
    args << (ssh.agentForwarding ? QStringLiteral("-A") : QStringLiteral("-a"));
    if (ssh.x11Forwarding)
        args << QStringLiteral("-Y");
    if (ssh.compression)
        args << QStringLiteral("-C");
    if (session.port != 22 && session.port >= 1)
        args << QStringLiteral("-p") << portText(session.port);
    args += keyOptions(session, securityKeyModule, home);
    if (!ssh.jumpHost.isEmpty())
        args << QStringLiteral("-J") << ssh.jumpHost;
    args += splitArguments(ssh.extraArguments);
    args += legacyOptions(legacy, host, session.port);
    if (!session.username.isEmpty())
        args << QStringLiteral("-l") << session.username;
    const QString command = Text::trimmedWhitespace(ssh.remoteCommand);
    if (!command.isEmpty())
        args << QStringLiteral("-t");
    args << QStringLiteral("--") << host;
    if (!command.isEmpty())
        args << command;
    return args;
}

QStringList moshArguments(const Session& session, const QString& host, const LaunchSettings& settings,
                          const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                          const QString& home)
{
    const SSHOptions& ssh = session.ssh;
    QStringList inner{QStringLiteral("ssh")};
    if (settings.agentSocketPath)
        inner << QStringLiteral("-o") << QStringLiteral("IdentityAgent=") + *settings.agentSocketPath;
    if (ssh.agentForwarding)
        inner << QStringLiteral("-A");
    // ssh refuses a port below 1, so such a port is left to ssh's default, as for ssh sessions.
    if (session.port != 22 && session.port >= 1)
        inner << QStringLiteral("-p") << portText(session.port);
    inner += keyOptions(session, securityKeyModule, home);
    inner += legacyOptions(legacy, host, session.port);

    QStringList quoted;
    for (const QString& element : inner)
        quoted << shellQuoted(element);
    return {QStringLiteral("--ssh=") + quoted.join(QLatin1Char(' ')), QStringLiteral("--"), destination(session, host)};
}

LaunchSpec localShell(const LaunchSettings& settings)
{
    return localShell(settings, LaunchContext::system());
}

LaunchSpec localShell(const LaunchSettings& settings, const LaunchContext& context)
{
    LaunchSpec spec;
    const QString shell = context.environment.value(QStringLiteral("SHELL"));
    if (!shell.isEmpty())
        spec.executable = shell;
    else if (!context.accountShell.isEmpty())
        spec.executable = context.accountShell;
    else
        spec.executable = QStringLiteral("/bin/bash");
    spec.environment = baseEnvironment(settings, context);
    spec.environment.insert(QStringLiteral("PWD"), context.home);
    spec.execName = QLatin1Char('-') + QFileInfo(spec.executable).fileName();
    return spec;
}

LaunchSpec spec(const Session& session, const LaunchSettings& settings, const std::optional<QString>& controlSocket)
{
    return spec(session, settings, controlSocket, LaunchContext::system());
}

LaunchSpec spec(const Session& session, const LaunchSettings& settings, const std::optional<QString>& controlSocket,
                const LaunchContext& context)
{
    const SessionType type = session.type;
    Environment env = baseEnvironment(settings, context);
    if (type == SessionType::ssh || type == SessionType::sftp || type == SessionType::mosh) {
        if (const std::optional<QString> socket = effectiveAgentSocket(settings, context))
            env.insert(QStringLiteral("SSH_AUTH_SOCK"), *socket);
    }
    const QString host = Text::trimmedWhitespace(session.host);
    try {
        SessionSafety::validate(session);
    } catch (const Error& refused) {
        throw LaunchError::unsafeValue(refused.message());
    }
    switch (type) {
    case SessionType::rdp:
    case SessionType::vnc:
    case SessionType::ftp:
    case SessionType::s3:
    case SessionType::browser:
        throw LaunchError::notTerminalSession(type);
    default:
        break;
    }
    if (type == SessionType::serial && host.isEmpty())
        throw LaunchError::missingDevice(); // its host field holds the line
    if (type != SessionType::shell && host.isEmpty())
        throw LaunchError::missingHost();

    LaunchSpec spec;
    spec.environment = env;
    switch (type) {
    case SessionType::ssh: {
        if (session.ssh.x11Forwarding && context.x11Display) {
            if (const std::optional<QString> display = context.x11Display(spec.environment))
                spec.environment.insert(QStringLiteral("DISPLAY"), *display);
        }
        spec.executable = QStringLiteral("/usr/bin/ssh");
        spec.arguments = agentOptions(settings) + sshArguments(session, host, controlSocket, context.securityKeyModule,
                                                               context.legacy, context.home);
        return spec;
    }
    case SessionType::sftp: {
        spec.executable = QStringLiteral("/usr/bin/sftp");
        spec.arguments = agentOptions(settings);
        if (controlSocket)
            spec.arguments += SSHControl::masterOptions(*controlSocket);
        // Like ssh: no port option below 1 ("-P 0" would make sftp fail).
        if (session.port != 22 && session.port >= 1)
            spec.arguments << QStringLiteral("-P") << portText(session.port);
        spec.arguments += keyOptions(session, context.securityKeyModule, context.home);
        if (!session.ssh.jumpHost.isEmpty())
            spec.arguments << QStringLiteral("-J") << session.ssh.jumpHost;
        spec.arguments += legacyOptions(context.legacy, host, session.port);
        spec.arguments << QStringLiteral("--") << sftpDestination(session, host);
        return spec;
    }
    case SessionType::telnet: {
        const std::optional<QString> path =
            context.findExecutable ? context.findExecutable(QStringLiteral("telnet")) : std::nullopt;
        if (!path)
            throw LaunchError::missingExecutable(QStringLiteral("telnet"), LaunchError::telnetHint());
        spec.executable = *path;
        if (!session.username.isEmpty())
            spec.arguments << QStringLiteral("-l") << session.username;
        spec.arguments << QStringLiteral("--") << host << portText(session.port);
        return spec;
    }
    case SessionType::serial:
        // A line that another program holds would only show screen's own end, with no reason.
        if (context.deviceHolder) {
            if (const std::optional<QString> holder = context.deviceHolder(host))
                throw LaunchError::deviceBusy(host, *holder);
        }
        if (context.holdLine)
            spec.hold = context.holdLine(host);
        spec.executable = QStringLiteral("/usr/bin/screen");
        if (const std::optional<QString> config = context.serialScreenConfig ? context.serialScreenConfig() : std::nullopt)
            spec.arguments << QStringLiteral("-c") << *config;
        spec.arguments << host << portText(session.port);
        return spec;
    case SessionType::shell: {
        LaunchSpec shell = localShell(settings, context);
        const QString command = Text::trimmedWhitespace(session.ssh.remoteCommand);
        if (!command.isEmpty()) {
            shell.arguments = {QStringLiteral("-l"), QStringLiteral("-c"), command};
            shell.execName.reset();
        }
        return shell;
    }
    case SessionType::mosh: {
        // mosh talks to the server directly over UDP; going around the bastion would be worse than failing.
        if (!session.ssh.jumpHost.trimmed().isEmpty())
            throw LaunchError::jumpHostUnsupported(session.ssh.jumpHost.trimmed());
        const std::optional<QString> path =
            context.findExecutable ? context.findExecutable(QStringLiteral("mosh")) : std::nullopt;
        if (!path)
            throw LaunchError::missingExecutable(QStringLiteral("mosh"), LaunchError::moshHint());
        spec.executable = *path;
        spec.arguments = moshArguments(session, host, settings, context.securityKeyModule, context.legacy, context.home);
        return spec;
    }
    default:
        throw LaunchError::notTerminalSession(type);
    }
}

void specInBackground(const Session& session, const LaunchSettings& settings,
                      const std::optional<QString>& controlSocket, QObject* receiver,
                      std::function<void(std::optional<LaunchSpec>, QString)> done)
{
    using Outcome = std::pair<std::optional<LaunchSpec>, QString>;
    QFuture<Outcome> made = QtConcurrent::run([session, settings, controlSocket]() -> Outcome {
        try {
            return {spec(session, settings, controlSocket), QString()};
        } catch (const Error& error) {
            return {std::nullopt, error.message()};
        }
    });
    continueOn(receiver, made, [done = std::move(done)](const Outcome& outcome) { done(outcome.first, outcome.second); });
}

std::optional<QString> resolvedHostname(const QString& host, qint64 port)
{
    const std::optional<QString> output =
        runSSHG({QStringLiteral("-G"), QStringLiteral("-p"), portText(port), QStringLiteral("--"), host});
    if (!output)
        return std::nullopt;
    return parseHostname(*output);
}

void resolvedHostnameInBackground(const QString& host, qint64 port, QObject* receiver,
                                  std::function<void(std::optional<QString>)> done)
{
    continueOn(receiver, QtConcurrent::run([host, port] { return resolvedHostname(host, port); }),
               [done = std::move(done)](const std::optional<QString>& name) { done(name); });
}

std::optional<QString> parseHostname(const QString& sshG)
{
    const QStringList lines = sshG.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.toLower().startsWith(QLatin1String("hostname ")))
            continue;
        const QString name = line.mid(9).trimmed().toLower();
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

} // namespace SessionLauncher

} // namespace kol
