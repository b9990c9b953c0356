#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kol {

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, read by the handler; -1 when no QuitSignals exists.
volatile sig_atomic_t signalPipe = -1;

extern "C" void onQuitSignal(int sig)
{
    const int saved = errno;
    const int fd = signalPipe;
    if (fd >= 0) {
        const char byte = char(sig);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(int(notifier_->socket()), bytes, sizeof bytes) > 0) {
        }
        if (std::exchange(delivered_, true))
            return;
        quit_();
    });
    signalPipe = fds[1];
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : quitSignals)
        ::sigaction(sig, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!notifier_)
        return;
    // After this, these signals end the process as they would any other.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int sig : quitSignals)
        ::sigaction(sig, &standard, nullptr);
    const int writeEnd = signalPipe;
    signalPipe = -1;
    ::close(writeEnd);
    const int readEnd = int(notifier_->socket());
    delete notifier_;
    ::close(readEnd);
}

namespace ExitWork {

namespace {

std::mutex lock;
std::function<void()>* pending = nullptr; // made once, never destroyed: read at exit

void runAtExit()
{
    std::function<void()> work;
    {
        std::lock_guard guard(lock);
        if (!pending || !*pending)
            return;
        work = std::exchange(*pending, nullptr);
    }
    // Only the GUI thread may touch the application's state; an exit called from another thread
    // leaves the children to their parent-death signal.
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        work();
}

QtMessageHandler previousHandler = nullptr;

// Qt says the X connection broke just before its exit(): the work runs then, while everything it
// reaches is still whole. Function-local statics made after arm() (caches of icons and the like,
// which views still use while terminals end) are destroyed by exit() before runAtExit is called.
void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        runAtExit();
    if (previousHandler) // Qt's own when none was installed
        previousHandler(type, context, message);
}

} // namespace

void arm(std::function<void()> work)
{
    std::lock_guard guard(lock);
    if (!pending) {
        pending = new std::function<void()>;
        // Registered now, so that it runs before the destructors of everything made until now.
        std::atexit(runAtExit);
        previousHandler = qInstallMessageHandler(watchMessages);
    }
    *pending = std::move(work);
}

void disarm()
{
    std::lock_guard guard(lock);
    if (pending)
        *pending = nullptr;
}

} // namespace ExitWork

} // namespace kol
