// The owner's password checked through the real PAM library, with service files of the test's own
// (pam_start_confdir): the typed password reaches the modules through the conversation, and every
// answer that is not a proven yes is a no.
#include "credentials/OwnerPasswordCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using Result = OwnerPasswordCheck::Result;

namespace {

void write(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(PamPasswordCheck, AnswersFollowTheModules)
{
    QTemporaryDir dir;
    // pam_exec hands the password the conversation gave to this script on its input.
    const QString script = dir.filePath(QStringLiteral("check.sh"));
    write(script, "#!/bin/bash\nIFS= read -r -d '' typed\n[ \"$typed\" = 'bon mot de passe é' ]\n", true);
    const QByteArray exec = "auth required pam_exec.so quiet expose_authtok " + QFile::encodeName(script) + "\n";

    const struct {
        const char* name;
        QByteArray config;
        const char* password;
        Result expected;
    } cases[] = {
        {"right password", exec + "account required pam_permit.so\n", "bon mot de passe é", Result::accepted},
        {"wrong password", "auth required pam_deny.so\naccount required pam_permit.so\n", "x", Result::refused},
        {"account refused", "auth required pam_permit.so\naccount required pam_deny.so\n", "x", Result::refused},
        {"empty password never asked", "auth required pam_permit.so\naccount required pam_permit.so\n", "", Result::refused},
        {"module missing", "auth required pam_kolvenmark_absent.so\naccount required pam_permit.so\n", "x", Result::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(dir.filePath(QStringLiteral("kolvenmark")), c.config);
        PamPasswordCheck check(QStringLiteral("kolvenmark"), QStringLiteral("nobody"), dir.path());
        EXPECT_EQ(check.check(SecretText(QString::fromUtf8(c.password))), c.expected);
    }

    // The script's own refusal is never a yes, whatever PAM calls it.
    write(dir.filePath(QStringLiteral("kolvenmark")), exec + "account required pam_permit.so\n");
    PamPasswordCheck check(QStringLiteral("kolvenmark"), QStringLiteral("nobody"), dir.path());
    EXPECT_NE(check.check(SecretText(QStringLiteral("bon mot de passe"))), Result::accepted);
}

TEST(PamPasswordCheck, NoServiceFileAndNoUserMeanNo)
{
    QTemporaryDir empty;
    PamPasswordCheck noService(QStringLiteral("kolvenmark"), QStringLiteral("nobody"), empty.path());
    EXPECT_EQ(noService.check(SecretText(QStringLiteral("x"))), Result::unavailable);

    PamPasswordCheck sessionUser;
    EXPECT_FALSE(sessionUser.userName().isEmpty());
    EXPECT_EQ(sessionUser.userName(), PamPasswordCheck::sessionUserName());
}
