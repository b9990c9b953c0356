// Program lookup, X11 display choice and the security-key option.
#include "launch/Executables.h"
#include "launch/SecurityKeyModule.h"
#include "launch/X11Support.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

void writeFile(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, permissions));
}

// An OpenSSH-format private key whose decoded body names the given key type.
QByteArray opensshKey(const QByteArray& keyType)
{
    QByteArray body("openssh-key-v1");
    body.append('\0');
    body.append("\0\0\0\x04none\0\0\0\x04none\0\0\0\0\0\0\0\x01", 24);
    body.append(keyType);
    body.append(QByteArray(40, '\x11'));
    const QByteArray encoded = body.toBase64();
    QByteArray text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (qsizetype i = 0; i < encoded.size(); i += 70)
        text += encoded.mid(i, 70) + "\r\n";
    text += "-----END OPENSSH PRIVATE KEY-----\n";
    return text;
}

} // namespace

TEST(LaunchSupportTest, ExecutablesAreFoundOnlyInTheGivenFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    const auto exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    writeFile(first + "/plain", "x", QFileDevice::ReadOwner | QFileDevice::WriteOwner); // not executable
    writeFile(second + "/plain", "x", exec);
    writeFile(second + "/tool", "x", exec);
    writeFile(first + "/tool", "x", exec);
    QDir().mkpath(first + "/folder");

    const QStringList folders{first, second};
    EXPECT_EQ(Executables::find("tool", folders), first + "/tool");
    EXPECT_EQ(Executables::find("plain", folders), second + "/plain");
    EXPECT_EQ(Executables::find("folder", folders), std::nullopt);
    EXPECT_EQ(Executables::find("missing", folders), std::nullopt);
    EXPECT_EQ(Executables::find("../second/tool", QStringList{first}), std::nullopt);

    // The real list: the search path is never consulted.
    EXPECT_EQ(Executables::preferredFolders(),
              (QStringList{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
    qputenv("PATH", QFile::encodeName(second));
    EXPECT_EQ(Executables::find("tool"), std::nullopt);
    EXPECT_EQ(Executables::find("ssh"), QStringLiteral("/usr/bin/ssh"));
}

TEST(LaunchSupportTest, X11DisplayNeedsADisplayAndXauth)
{
    struct Case {
        std::optional<QString> current;
        bool xauth;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral(":0"), true, QStringLiteral(":0")},
        {QStringLiteral(" localhost:10.0 \n"), true, QStringLiteral("localhost:10.0")},
        {QStringLiteral(":1"), false, std::nullopt},
        {QStringLiteral(" \n"), true, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11Support::display(c.current, c.xauth), c.expected) << c.current.value_or("(none)").toStdString();

    EXPECT_EQ(X11Support::display(Environment{}), std::nullopt);
    EXPECT_EQ(X11Support::display(Environment{{"DISPLAY", "  "}}), std::nullopt);
    EXPECT_EQ(X11Support::display(Environment{{"DISPLAY", ":3"}}),
              X11Support::isInstalled() ? std::optional<QString>(":3") : std::nullopt);
    EXPECT_EQ(X11Support::isInstalled(), QFile::exists("/usr/bin/xauth") || QFile::exists("/bin/xauth"));
}

TEST(LaunchSupportTest, SecurityKeyOptionOnlyForSecurityKeyFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    writeFile(dir.filePath("ed25519_sk"), opensshKey("sk-ssh-ed25519@openssh.com"), rw);
    writeFile(dir.filePath("ecdsa_sk"), opensshKey("sk-ecdsa-sha2-nistp256@openssh.com"), rw);
    writeFile(dir.filePath("not_base64"), "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n", rw);
    writeFile(dir.filePath("pem"), "-----BEGIN RSA PRIVATE KEY-----\nc2stc3NoLWVkMjU1MTlAb3BlbnNzaC5jb20=\n", rw);

    // A real ordinary key, with and without a passphrase.
    for (const char* name : {"plain", "protected"}) {
        ProcessRequest keygen;
        keygen.program = "/usr/bin/ssh-keygen";
        keygen.arguments = {"-q", "-t", "ed25519", "-N", std::string(name) == "plain" ? "" : "secret-words",
                            "-f", dir.filePath(name).toStdString()};
        ASSERT_TRUE(runProcess(keygen).succeeded());
    }

    const std::optional<QString> module = SecurityKeyModule::path();
    EXPECT_EQ(module, QStringLiteral("internal"));
    const QStringList expected{"-o", "SecurityKeyProvider=internal"};
    struct Case {
        QString key;
        QStringList options;
    };
    const std::vector<Case> cases = {
        {dir.filePath("ed25519_sk"), expected},
        {dir.filePath("ecdsa_sk"), expected},
        {dir.filePath("plain"), {}},
        {dir.filePath("protected"), {}},
        {dir.filePath("plain.pub"), {}},
        {dir.filePath("not_base64"), {}},
        {dir.filePath("pem"), {}},
        {dir.filePath("missing"), {}},
        {QString(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecurityKeyModule::options(c.key, module), c.options) << c.key.toStdString();
    EXPECT_TRUE(SecurityKeyModule::options(dir.filePath("ed25519_sk"), std::nullopt).isEmpty());
    EXPECT_EQ(SecurityKeyModule::options(dir.filePath("ed25519_sk"), QStringLiteral("/opt/my \"lib\"/sk.so")),
              (QStringList{"-o", "SecurityKeyProvider=\"/opt/my lib/sk.so\""}));
}
