// What decides which known_hosts files and hosts a check looks at: `ssh -G` listings, the
// UserKnownHostsFile options of extra arguments, jump-host lists and the check's arguments.
// Never crashes; files are absolute and never /dev/null; hosts are never empty; the check always
// ends with "--" and the host as stored.
#include "credentials/KnownHosts.h"
#include "model/Session.h"

#include <cstdlib>

static void checkPaths(const QStringList& paths)
{
    for (const QString& path : paths)
        if (!path.startsWith(u'/') || path == QLatin1String("/dev/null") || path.contains(u' '))
            std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    checkPaths(kol::KnownHosts::parseKnownHostsFiles(text));
    if (const std::optional<QStringList> files = kol::KnownHosts::overriddenFiles(text)) {
        if (files->isEmpty())
            std::abort();
        checkPaths(*files);
    }
    for (const kol::KnownHosts::JumpHost& jump : kol::KnownHosts::jumpHosts(text))
        if (jump.host.isEmpty() || jump.host.contains(u','))
            std::abort();

    kol::Session session;
    session.host = QStringLiteral("h");
    session.ssh.extraArguments = text;
    const QStringList arguments = kol::KnownHosts::verificationArguments(session);
    if (arguments.size() < 40 || arguments.at(arguments.size() - 2) != QLatin1String("--")
        || arguments.back() != QLatin1String("h"))
        std::abort();
    return 0;
}
