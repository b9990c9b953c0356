// The OpenSSH client is the reference for how a configuration reads: every alias imported from
// a configuration must connect where `ssh -G` says the same alias connects.
#include "import/TermiusImporter.h"

#include "model/QtPrinters.h"
#include "platform/Process.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Each alias is named by one Host block only, so the first value OpenSSH obtains is the block's.
const char* const kConfig = R"(# Exported hosts

Host web
  HostName %h-prod
  Port 2200
  Port 2300
  User deploy
  ForwardAgent Yes
hOsT db alt
  hostname=db.internal
  Port = 2022
  User "ops team"
  Compression yes
Host bare
Host jumpy
  ProxyJump bastion.example:2222
  ForwardX11 yes
  HostName "quoted.example"
	Host tabbed
	HostName	tab.example
	Port	2201
	ForwardAgent	no
Host nojump
  ProxyJump none
  Port=2222
  ForwardX11 true
Host pattern* !neg
  Port 1
Match host web
  Port 9999
  User matched
)";

QMap<QString, QString> sshG(const QString& file, const QString& alias)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    request.arguments = {"-G", "-F", file.toStdString(), "--", alias.toStdString()};
    const ProcessResult result = runProcess(request);
    EXPECT_TRUE(result.succeeded()) << result.err;
    QMap<QString, QString> values;
    for (const QString& line : QString::fromStdString(result.out).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && !values.contains(line.left(space)))
            values.insert(line.left(space), line.mid(space + 1));
    }
    return values;
}

QString yesNo(bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); }

TEST(SSHConfigDifferential, ImportedSessionsAgreeWithSshG)
{
    if (!QFile::exists("/usr/bin/ssh"))
        GTEST_SKIP() << "no OpenSSH client";
    QTemporaryDir dir;
    const QString path = dir.filePath("config");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kConfig);
    }
    const SessionImportResult result = TermiusImporter::parseSSHConfig(QString::fromUtf8(kConfig), "Import Termius", dir.path());
    QStringList aliases;
    for (const Session& s : result.sessions)
        aliases << s.name;
    ASSERT_EQ(aliases, (QStringList{"web", "db", "alt", "bare", "jumpy", "tabbed", "nojump"}));

    for (const Session& s : result.sessions) {
        SCOPED_TRACE(s.name.toStdString());
        const QMap<QString, QString> ssh = sshG(path, s.name);
        EXPECT_EQ(s.host, ssh.value("hostname"));
        EXPECT_EQ(QString::number(s.port), ssh.value("port"));
        // Without a User line OpenSSH names the local account; the import leaves it empty.
        if (!s.username.isEmpty()) {
            EXPECT_EQ(s.username, ssh.value("user"));
        }
        EXPECT_EQ(yesNo(s.ssh.agentForwarding), ssh.value("forwardagent"));
        EXPECT_EQ(yesNo(s.ssh.x11Forwarding), ssh.value("forwardx11"));
        EXPECT_EQ(yesNo(s.ssh.compression), ssh.value("compression"));
        EXPECT_EQ(s.ssh.jumpHost, ssh.value("proxyjump"));
    }
}

} // namespace
