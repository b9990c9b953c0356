#include "peers/MachineLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kol::test {

MachineLock::MachineLock(const QString& name, int ceilingMs)
{
    const QByteArray path = QFile::encodeName(QStringLiteral("/run/lock/kolvenmark-tests-") + name + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QStringLiteral("verrou « %1 » impossible à ouvrir : %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Asked again every 50 ms rather than waited on whole, so that a holder stuck past the
    // ceiling gives this test an error instead of its CTest time-out.
    for (int waited = 0; waited <= ceilingMs; waited += 50) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        ::usleep(50 * 1000);
    }
    ::close(fd);
    error_ = QStringLiteral("« %1 » reste pris par d'autres tests de cette machine").arg(name);
}

MachineLock::~MachineLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor of the file releases its lock
}

} // namespace kol::test
