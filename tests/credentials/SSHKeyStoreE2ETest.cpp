// The key store against Debian's OpenSSH: a key folder made by ssh-keygen (every kind of file the
// scan meets), an ssh-agent on a socket of the test's own, generation, public texts and the Trash.
#include "credentials/SSHKeyStore.h"
#include "platform/Process.h"
#include "peers/SshAgentPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol;

namespace {

QString keygen(const QStringList& arguments)
{
    const SSHKeyStore::RunResult r = SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"), arguments);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    return r.output;
}

void make(const QString& dir, const QString& name, const QStringList& type, const QString& passphrase = {})
{
    keygen(type + QStringList{QStringLiteral("-q"), QStringLiteral("-f"), dir + QLatin1Char('/') + name,
                              QStringLiteral("-C"), name + QStringLiteral("@test"), QStringLiteral("-N"), passphrase});
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString fingerprintOf(const QString& path)
{
    return SSHKeyStore::parseFingerprintLine(keygen({QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                     QStringLiteral("-f"), path}))
        .value()
        .fingerprint;
}

// One key folder for the whole program: RSA 4096 takes a moment to make.
class KeyFolder : public ::testing::Test {
public:
    static QTemporaryDir* root;
    static QString dir() { return root->filePath(QStringLiteral("ssh")); }

    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        const QString d = dir();
        QDir().mkpath(d);
        const QStringList ed = {QStringLiteral("-t"), QStringLiteral("ed25519")};
        make(d, QStringLiteral("id_ed25519"), ed);
        make(d, QStringLiteral("id_rsa"), {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048")});
        make(d, QStringLiteral("big_rsa"), {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("4096")});
        make(d, QStringLiteral("id_ecdsa"), {QStringLiteral("-t"), QStringLiteral("ecdsa")});
        make(d, QStringLiteral("locked"), ed, QStringLiteral("phrase secrète"));
        make(d, QStringLiteral("locked_alone"), ed, QStringLiteral("phrase secrète"));
        QFile::remove(d + QStringLiteral("/locked_alone.pub"));
        make(d, QStringLiteral("pem_rsa"), {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048"),
                                            QStringLiteral("-m"), QStringLiteral("PEM")});
        QFile::remove(d + QStringLiteral("/pem_rsa.pub"));
        make(d, QStringLiteral("deploy"), ed);
        QFile::remove(d + QStringLiteral("/deploy"));
        make(d, QStringLiteral("broken"), ed);
        write(d + QStringLiteral("/broken"), "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key at all\n-----END OPENSSH PRIVATE KEY-----\n");
        QFile::copy(d + QStringLiteral("/id_ed25519"), d + QStringLiteral("/id_ed25519.bak"));
        QFile::copy(d + QStringLiteral("/id_ed25519"), d + QStringLiteral("/.hidden"));
        write(d + QStringLiteral("/known_hosts2"), "host ssh-ed25519 AAAA\n");
        write(d + QStringLiteral("/config"), "Host *\n");
        write(d + QStringLiteral("/notes.txt"), "rien\n");
        QDir().mkpath(d + QStringLiteral("/sub"));
        make(d + QStringLiteral("/sub"), QStringLiteral("inner"), ed);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
};
QTemporaryDir* KeyFolder::root = nullptr;

// An ssh-agent of the test's own on a socket in a private folder.
class Agent {
public:
    Agent() { EXPECT_TRUE(peer_.ready()) << "the test's ssh-agent never answered"; }
    QString socket() const { return socket_; }
    SSHKeyStore::RunResult add(const QStringList& arguments) const
    {
        QMap<QString, QString> env = currentEnvironmentMap();
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket_);
        return SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-add"), arguments, env);
    }

private:
    QTemporaryDir dir_;
    QString socket_ = dir_.filePath(QStringLiteral("agent.sock"));
    kol::test::SshAgentPeer peer_{socket_};
};

QStringList names(const QList<SSHKeyInfo>& keys)
{
    QStringList out;
    for (const SSHKeyInfo& k : keys)
        out.append(k.fileName());
    return out;
}

const SSHKeyInfo* find(const QList<SSHKeyInfo>& keys, const char* name)
{
    for (const SSHKeyInfo& k : keys)
        if (k.fileName() == QLatin1String(name))
            return &k;
    return nullptr;
}

void waitLoaded(SSHKeyStore& store)
{
    QElapsedTimer t;
    t.start();
    while (store.isLoading() && t.elapsed() < 60000)
        QTest::qWait(20);
}

} // namespace

TEST_F(KeyFolder, ScanListsExactlyTheKeys)
{
    const QList<SSHKeyInfo> keys = SSHKeyStore::scan(dir());
    EXPECT_EQ(names(keys), (QStringList{"big_rsa", "id_ecdsa", "id_ed25519", "id_rsa", "locked", "locked_alone", "pem_rsa",
                                        "broken.pub", "deploy.pub"}));
    const struct {
        const char* name;
        const char* type;
        qint64 bits;
        bool hasPublic;
        std::optional<bool> passphrase;
    } expected[] = {
        {"big_rsa", "RSA", 4096, true, false},       {"id_ecdsa", "ECDSA", 256, true, false},
        {"id_ed25519", "ED25519", 256, true, false}, {"id_rsa", "RSA", 2048, true, false},
        {"locked", "ED25519", 256, true, true},      {"locked_alone", "ED25519", 256, false, true},
        {"pem_rsa", "RSA", 2048, false, false},      {"broken.pub", "ED25519", 256, true, std::nullopt},
        {"deploy.pub", "ED25519", 256, true, std::nullopt},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const SSHKeyInfo* k = find(keys, e.name);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->type, QLatin1String(e.type));
        EXPECT_EQ(k->bits, e.bits);
        EXPECT_EQ(k->hasPassphrase, e.passphrase);
        EXPECT_EQ(k->hasPrivate, e.passphrase.has_value());
        EXPECT_EQ(k->publicPath.has_value(), e.hasPublic);
        EXPECT_FALSE(k->inAgent);
        EXPECT_EQ(k->fingerprint, fingerprintOf(k->path));
    }
    const SSHKeyInfo* ed = find(keys, "id_ed25519");
    EXPECT_EQ(ed->publicPath, ed->path + QStringLiteral(".pub"));
    EXPECT_EQ(ed->comment, QStringLiteral("id_ed25519@test"));
    const SSHKeyInfo* lone = find(keys, "deploy.pub");
    EXPECT_EQ(lone->publicPath, lone->path);

    EXPECT_TRUE(SSHKeyStore::scan(root->filePath(QStringLiteral("absent"))).isEmpty());
}

TEST_F(KeyFolder, PublicTextFromTheFileFromSshKeygenOrNothing)
{
    const QList<SSHKeyInfo> keys = SSHKeyStore::scan(dir());
    EXPECT_EQ(SSHKeyStore::publicKeyTextNow(*find(keys, "id_ed25519")),
              QString::fromUtf8(read(dir() + QStringLiteral("/id_ed25519.pub"))).trimmed());
    const std::optional<QString> pem = SSHKeyStore::publicKeyTextNow(*find(keys, "pem_rsa"));
    ASSERT_TRUE(pem.has_value());
    EXPECT_TRUE(pem->startsWith(QStringLiteral("ssh-rsa ")));
    EXPECT_FALSE(SSHKeyStore::publicKeyTextNow(*find(keys, "locked_alone"))) << "a passphrase is never asked";

    // A ".pub" that is not one public key line is neither shown nor copied.
    QTemporaryDir other;
    write(other.filePath(QStringLiteral("odd.pub")), "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
    SSHKeyInfo odd;
    odd.path = odd.publicPath.emplace(other.filePath(QStringLiteral("odd.pub")));
    EXPECT_FALSE(SSHKeyStore::publicKeyTextNow(odd));
}

TEST_F(KeyFolder, AgentKeysAreListedAndMarked)
{
    Agent agent;
    ASSERT_EQ(agent.add({dir() + QStringLiteral("/id_ed25519"), dir() + QStringLiteral("/id_ecdsa")}).status, 0);

    const QList<AgentKey> held = SSHKeyStore::readAgent(agent.socket(), [] { return std::optional<QString>(); });
    ASSERT_EQ(held.size(), 2);
    const SSHKeyStore::RunResult listed = agent.add({QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256")});
    QStringList fingerprints;
    for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        fingerprints.append(SSHKeyStore::parseFingerprintLine(line).value().fingerprint);
    EXPECT_EQ(fingerprints, (QStringList{held[0].fingerprint, held[1].fingerprint}));
    EXPECT_TRUE(held[0].publicLine.startsWith(QStringLiteral("ssh-ed25519 ")));
    EXPECT_EQ(held[0].comment, QStringLiteral("id_ed25519@test"));

    // Without a socket of its own, the agent of the ssh configuration is asked.
    EXPECT_EQ(SSHKeyStore::readAgent(std::nullopt, [&] { return std::optional<QString>(agent.socket()); }), held);

    SSHKeyStore store(dir());
    QSignalSpy changed(&store, &SSHKeyStore::changed);
    store.refresh(agent.socket());
    EXPECT_TRUE(store.isLoading());
    waitLoaded(store);
    EXPECT_EQ(store.agentKeys(), held);
    for (const SSHKeyInfo& k : store.keys())
        EXPECT_EQ(k.inAgent, k.fileName() == QLatin1String("id_ed25519") || k.fileName() == QLatin1String("id_ecdsa"))
            << k.fileName().toStdString();

    ASSERT_EQ(agent.add({QStringLiteral("-D")}).status, 0);
    EXPECT_TRUE(SSHKeyStore::readAgent(agent.socket(), {}).isEmpty()) << "an empty agent";
    EXPECT_TRUE(SSHKeyStore::readAgent(root->filePath(QStringLiteral("dead.sock")), {}).isEmpty()) << "a dead socket";
}

TEST(SSHKeyStoreE2E, GenerateUnprotectedPerType)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("new/.ssh"));
    SSHKeyStore store(dir);
    for (KeyGenerationType type : {KeyGenerationType::ed25519, KeyGenerationType::rsa4096, KeyGenerationType::ecdsa}) {
        SCOPED_TRACE(toString(type).toStdString());
        const QString name = KeyGeneration::defaultFileName(type);
        const std::optional<SSHKeyInfo> key = store.generateUnprotected(type, QStringLiteral(" ") + name, QStringLiteral("moi@ici"));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->path, dir + QLatin1Char('/') + name);
        EXPECT_EQ(key->hasPassphrase, false);
        EXPECT_EQ(key->comment, QStringLiteral("moi@ici"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(key->path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_THROW(store.generateUnprotected(type, name, QString()), KeyError);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names(SSHKeyStore::scan(dir)), (QStringList{"id_ecdsa", "id_ed25519", "id_rsa"}));

    // The same off the GUI thread.
    std::optional<SSHKeyInfo> made;
    QString error = QStringLiteral("pending");
    QObject receiver;
    store.generateUnprotectedInBackground(KeyGenerationType::ed25519, QStringLiteral("id_ed25519"), {}, &receiver,
                                          [&](std::optional<SSHKeyInfo> key, QString e) {
                                              made = key;
                                              error = e;
                                          });
    QTRY_VERIFY_WITH_TIMEOUT(error != QStringLiteral("pending"), 30000);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, QStringLiteral("Le fichier ") + dir + QStringLiteral("/id_ed25519 existe déjà : Kolvenmark n'écrase jamais une clé."));
}

TEST(SSHKeyStoreE2E, TrashMovesThePairAndReportsAFailure)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ssh"));
    QDir().mkpath(dir);
    make(dir, QStringLiteral("old"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    make(dir, QStringLiteral("half"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    QFile::remove(dir + QStringLiteral("/half.pub"));
    SSHKeyStore store(dir);
    QList<SSHKeyInfo> keys = SSHKeyStore::scan(dir);
    ASSERT_EQ(keys.size(), 2);
    SSHKeyInfo half = keys[0];
    half.publicPath = half.path + QStringLiteral(".pub"); // gone since the scan: no error
    store.trash(half);
    store.trash(keys[1]);
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/old")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/old.pub")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/half")));
    EXPECT_TRUE(SSHKeyStore::scan(dir).isEmpty());

    // A move the system refuses: the error says which file stayed.
    make(dir, QStringLiteral("stays"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    store.trashMover = [](const QString&) { return false; };
    try {
        store.trash(SSHKeyStore::scan(dir).first());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Impossible de mettre « stays » à la corbeille."));
    }
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/stays")));
}

TEST(SSHKeyStoreE2E, RunnerFeedsInputAndGivesStartErrors)
{
    const SSHKeyStore::RunResult cat = SSHKeyStore::run(QStringLiteral("/bin/cat"), {}, std::nullopt, QStringLiteral("exactement ça"));
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.output, QStringLiteral("exactement ça"));
    EXPECT_EQ(SSHKeyStore::run(QStringLiteral("/bin/cat"), {}).output, QString()) << "no input: end of file at once";
    const SSHKeyStore::RunResult merged = SSHKeyStore::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo a; echo b >&2")});
    EXPECT_EQ(merged.output, QStringLiteral("a\nb\n"));
    const SSHKeyStore::RunResult missing = SSHKeyStore::run(QStringLiteral("/nonexistent/program"), {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_TRUE(missing.output.startsWith(QStringLiteral("Impossible de lancer /nonexistent/program"))) << missing.output.toStdString();
    // No controlling terminal: a program that opens /dev/tty cannot wait on it.
    const SSHKeyStore::RunResult tty = SSHKeyStore::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3</dev/tty && echo terminal")});
    EXPECT_NE(tty.status, 0);
    const SSHKeyStore::RunResult env = SSHKeyStore::run(QStringLiteral("/usr/bin/env"), {}, QMap<QString, QString>{{"ONLY", "this"}});
    EXPECT_EQ(env.output, QStringLiteral("ONLY=this\n"));
}

// An agent socket that takes connections and never answers.
class StuckAgent {
public:
    explicit StuckAgent(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(address.sun_path, p.constData(), size_t(std::min<qsizetype>(p.size(), sizeof address.sun_path - 1)));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
    }
    ~StuckAgent() { ::close(fd_); }

private:
    int fd_ = -1;
};

// A stuck agent costs a refresh 20 s at most, and a refresh overtaken by a newer one publishes
// nothing: its list, read before a key was removed, would bring the key back.
TEST(SSHKeyStoreE2E, StuckAgentAndOvertakenRefresh)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ssh"));
    QDir().mkpath(dir);
    make(dir, QStringLiteral("gone"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    StuckAgent stuck(root.filePath(QStringLiteral("stuck.sock")));
    SSHKeyStore store(dir);

    QElapsedTimer clock;
    clock.start();
    store.refresh(root.filePath(QStringLiteral("stuck.sock")));
    QTest::qWait(500); // the first refresh has listed the folder and waits on the agent
    QFile::remove(dir + QStringLiteral("/gone"));
    QFile::remove(dir + QStringLiteral("/gone.pub"));
    store.refresh(root.filePath(QStringLiteral("dead.sock")));
    QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), 15000);
    EXPECT_TRUE(store.keys().isEmpty());

    // Past the first refresh's time limit: it has ended without publishing.
    QSignalSpy changed(&store, &SSHKeyStore::changed);
    QTest::qWait(std::max<qint64>(0, SSHKeyStore::runTimeoutMs + 3000 - clock.elapsed()));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(store.isLoading());

    // The stuck agent alone: the list comes back empty once the time limit is reached.
    store.refresh(root.filePath(QStringLiteral("stuck.sock")));
    QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), SSHKeyStore::runTimeoutMs + 10000);
    EXPECT_TRUE(store.agentKeys().isEmpty());
}
