// known_hosts files read through the real ssh-keygen and edited: the host's exact lines, the
// recorded fingerprint, and a removal that keeps every other byte and a copy of the file.
#include "KnownHostsHelpers.h"
#include "credentials/KnownHosts.h"
#include "credentials/SSHKeyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

const QString entry = QStringLiteral("srv1.exemple.fr");

// Each test starts with an empty ~/.ssh and new keys. That folder is also passed to remove() as
// the only place where files may be edited. Keys a to d share the default type and e is ecdsa, so
// lookups by key type have something to tell apart.
class KnownHostsFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ssh = QDir::homePath() + QStringLiteral("/.ssh");
        QDir(ssh).removeRecursively();
        QDir().mkpath(ssh);
        // The map key is also the file name, which is how fingerprint() finds the matching .pub
        // file.
        for (const char* name : {"a", "b", "c", "d"})
            keys[name] = makeHostKey(keysDir.path() + QLatin1Char('/') + QLatin1String(name));
        keys["e"] = makeHostKey(keysDir.path() + QStringLiteral("/e"), QStringLiteral("ecdsa"));
    }

    QString fingerprint(const char* key) const
    {
        return fingerprintOf(keysDir.path() + QLatin1Char('/') + QLatin1String(key) + QStringLiteral(".pub"));
    }

    QTemporaryDir keysDir;
    QString ssh;
    std::map<std::string, QByteArray> keys;
};

} // namespace

TEST_F(KnownHostsFilesTest, LinesFingerprintAndRemoval)
{
    const QByteArray multi = "autre.exemple.fr,srv1.exemple.fr " + keys["b"];
    const QByteArray rest = "*.exemple.fr " + keys["c"] + "\n"
                            "@cert-authority *.exemple.fr " + keys["d"] + "\n"
                            "@revoked srv1.exemple.fr " + keys["d"] + "\n"
                            "# commentaire caf\xe9\n"
                            "x.exemple.com " + keys["d"] + "\n";
    const QByteArray original = multi + "\n" + "srv1.exemple.fr " + keys["e"] + "\n" + rest
        + hashedLine(entry, keys["a"]) + "\n";
    const QString file = ssh + QStringLiteral("/known_hosts");
    writeBytes(file, original, 0644);

    const KnownHosts::ExactLines exact = KnownHosts::exactLines(entry, file);
    EXPECT_EQ(exact.lines, (QSet<int>{1, 2, 8}));
    EXPECT_TRUE(exact.hasOtherLines) << "the wildcard line";
    EXPECT_EQ(KnownHosts::exactLines(QStringLiteral("absent.exemple.org"), file), KnownHosts::ExactLines{});

    EXPECT_EQ(KnownHosts::storedFingerprint(entry, QStringLiteral("ecdsa"), {file}), fingerprint("e"));
    EXPECT_EQ(KnownHosts::storedFingerprint(entry, QStringLiteral("ED25519"), {file}), fingerprint("b"));
    EXPECT_EQ(KnownHosts::storedFingerprint(entry, std::nullopt, {file}), fingerprint("b"));
    EXPECT_EQ(KnownHosts::storedFingerprint(entry, QStringLiteral("RSA"), {file}), fingerprint("b"));
    EXPECT_EQ(KnownHosts::storedFingerprint(entry, std::nullopt, {}), std::nullopt);
    // The wildcard line's key is never taken for the host's own.
    EXPECT_EQ(KnownHosts::storedFingerprint(QStringLiteral("y.exemple.fr"), std::nullopt, {file}), std::nullopt);

    const KnownHosts::Removal removal = KnownHosts::remove(entry, {file}, ssh);
    // The count is of files, not lines: one line was shortened and two were dropped, yet the
    // result is 1.
    EXPECT_EQ(removal, (KnownHosts::Removal{1, std::nullopt}));
    EXPECT_EQ(readBytes(file), "autre.exemple.fr " + keys["b"] + "\n" + rest);
    EXPECT_EQ(readBytes(file + QStringLiteral(".old")), original);
    EXPECT_EQ(modeOf(file), 0644);
    EXPECT_EQ(modeOf(file + QStringLiteral(".old")), 0644);
    EXPECT_EQ(QDir(ssh).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("known_hosts"), QStringLiteral("known_hosts.old")}))
        << "no temporary file left";

    // Nothing left to remove: the file and its copy stay as they are.
    EXPECT_EQ(KnownHosts::remove(entry, {file}, ssh), (KnownHosts::Removal{0, std::nullopt}));
    // Had the second call written a copy, it would have replaced the original content with the
    // already edited file.
    EXPECT_EQ(readBytes(file + QStringLiteral(".old")), original);
}

// ssh-keygen -R removes the same lines, except that it drops a line naming other hosts too (ours
// keeps it for them) and a wildcard line that matches the host (ours never touches one).
TEST_F(KnownHostsFilesTest, SameFileAsSshKeygenRExceptTheSharedLine)
{
    // The upper-case SRV1 has to match as well, since host names are compared without regard to
    // case. The marked line, the comment and the other host's hashed line name or resemble the
    // host but stay in both files.
    const QByteArray original = "autre.exemple.fr,SRV1.exemple.fr " + keys["b"] + "\n"
        "srv1.exemple.fr " + keys["e"] + "\n"
        "@revoked srv1.exemple.fr " + keys["d"] + "\n"
        "# srv1.exemple.fr\n"
        + hashedLine(QStringLiteral("autre.exemple.fr"), keys["c"]) + "\n"
        + hashedLine(entry, keys["a"]) + "\n"
        "x.exemple.com " + keys["d"] + "\n";
    const QString ours = ssh + QStringLiteral("/ours");
    const QString theirs = ssh + QStringLiteral("/theirs");
    writeBytes(ours, original);
    writeBytes(theirs, original);
    ASSERT_EQ(SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"),
                               {QStringLiteral("-R"), entry, QStringLiteral("-f"), theirs}).status, 0);
    ASSERT_EQ(KnownHosts::remove(entry, {ours}, ssh).removed, 1);
    // ssh-keygen drops the shared first line entirely, so our file must equal its result with that
    // line, cut down to the other host, put back in front.
    EXPECT_EQ(readBytes(ours), "autre.exemple.fr " + keys["b"] + "\n" + readBytes(theirs));
}

TEST_F(KnownHostsFilesTest, FinalLineFeedAsBefore)
{
    // A file keeps its way of ending. In the second case the removed line was the unterminated
    // last one, so the line before it gives up its line feed; in the last case nothing remains,
    // not even a lone line feed.
    struct Case {
        QByteArray before;
        QByteArray after;
    } const cases[] = {
        {"srv1.exemple.fr " + keys["a"] + "\nx.exemple.com " + keys["d"], "x.exemple.com " + keys["d"]},
        {"x.exemple.com " + keys["d"] + "\nsrv1.exemple.fr " + keys["a"], "x.exemple.com " + keys["d"]},
        {"x.exemple.com " + keys["d"] + "\nsrv1.exemple.fr " + keys["a"] + "\n", "x.exemple.com " + keys["d"] + "\n"},
        {"srv1.exemple.fr " + keys["a"] + "\n", ""},
    };
    const QString file = ssh + QStringLiteral("/kh");
    for (const Case& c : cases) {
        writeBytes(file, c.before);
        EXPECT_EQ(KnownHosts::remove(entry, {file}, ssh).removed, 1);
        EXPECT_EQ(readBytes(file), c.after) << c.before.constData();
    }
}

TEST_F(KnownHostsFilesTest, LinksAreEditedAtTheirTargetInsideTheFolderOnly)
{
    const QByteArray content = "srv1.exemple.fr " + keys["a"] + "\nx.exemple.com " + keys["d"] + "\n";
    QDir().mkpath(ssh + QStringLiteral("/perso"));
    const QString target = ssh + QStringLiteral("/perso/kh");
    writeBytes(target, content);
    // known_hosts is a link whose target lies inside the folder, foreign one whose target lies
    // outside. Where the target is decides whether the file is edited, not where the link is.
    QFile::link(target, ssh + QStringLiteral("/known_hosts"));

    QTemporaryDir outside;
    const QString foreign = outside.path() + QStringLiteral("/kh");
    writeBytes(foreign, content);
    QFile::link(foreign, ssh + QStringLiteral("/foreign"));

    const KnownHosts::Removal removal =
        KnownHosts::remove(entry, {ssh + QStringLiteral("/known_hosts"), ssh + QStringLiteral("/foreign")}, ssh);
    // The refused file does not undo or hide the edit of the first: the count and the error come
    // back together, and the error names the link as it was passed in.
    EXPECT_EQ(removal.removed, 1);
    EXPECT_EQ(removal.error, QStringLiteral("Kolvenmark ne modifie pas ce fichier, hors de ~/.ssh : ") + ssh
                                 + QStringLiteral("/foreign"));
    // Writing the new content over the link's own path would turn it into a plain file. The link
    // stays, and the .old copy is found beside the target.
    EXPECT_TRUE(QFileInfo(ssh + QStringLiteral("/known_hosts")).isSymLink());
    EXPECT_EQ(readBytes(target), "x.exemple.com " + keys["d"] + "\n");
    EXPECT_EQ(readBytes(target + QStringLiteral(".old")), content);
    EXPECT_EQ(readBytes(foreign), content);
}

TEST_F(KnownHostsFilesTest, AFailedCopyLeavesTheFileUntouched)
{
    const QByteArray content = "srv1.exemple.fr " + keys["a"] + "\n";
    const QString file = ssh + QStringLiteral("/kh");
    writeBytes(file, content);
    // A folder where the copy should go: the copy cannot replace it.
    QDir().mkpath(file + QStringLiteral(".old/inside"));
    const KnownHosts::Removal removal = KnownHosts::remove(entry, {file}, ssh);
    // The copy has to succeed before the file is changed, so this failure leaves a count of 0, the
    // old bytes in place and an error naming the copy's path.
    EXPECT_EQ(removal.removed, 0);
    ASSERT_TRUE(removal.error);
    EXPECT_TRUE(removal.error->contains(file + QStringLiteral(".old"))) << removal.error->toStdString();
    EXPECT_EQ(readBytes(file), content);
    // Only files are listed, so the .old folder does not appear; a leftover temporary file would.
    EXPECT_EQ(QDir(ssh).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kh")});
}

TEST_F(KnownHostsFilesTest, WhatTheAcceptButtonReports)
{
    const QString file = ssh + QStringLiteral("/kh");
    writeBytes(file, "srv1.exemple.fr " + keys["a"] + "\n");
    HostKeyChange change;
    // An empty entry name is reported before anything else, as there is no host to look for.
    EXPECT_EQ(KnownHosts::removeOldKey(change, ssh), QStringLiteral("Kolvenmark ne sait pas quel serveur retirer."));
    change.entryName = entry;
    // The host's line is in the file on disk, but change.files is still empty: only the files
    // listed in the change are searched.
    EXPECT_EQ(KnownHosts::removeOldKey(change, ssh),
              QStringLiteral("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts."));
    change.files = {file};
    EXPECT_EQ(KnownHosts::removeOldKey(change, ssh), std::nullopt);
    EXPECT_EQ(readBytes(file), QByteArray());
}
