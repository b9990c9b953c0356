// The pure rules of the key manager: fingerprint lines, public-key lines, file names, the scripts
// handed to the terminal, and the audit verdicts.
#include "credentials/SSHKeyAudit.h"
#include "credentials/SSHKeyStore.h"
#include "model/Session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(SSHKeyRules, FingerprintLines)
{
    const struct {
        const char* line;
        std::optional<FingerprintLine> parsed;
    } cases[] = {
        {"256 SHA256:abc me (work) (ED25519)", FingerprintLine{256, "SHA256:abc", "me (work)", "ED25519"}},
        {"256 SHA256:abc (ED25519)", FingerprintLine{256, "SHA256:abc", "", "ED25519"}},
        {"  4096 MD5:aa:bb  a  b  c (RSA)\n", FingerprintLine{4096, "MD5:aa:bb", "a  b  c", "RSA"}},
        {"256 SHA256:abc user@host (ED25519-SK)", FingerprintLine{256, "SHA256:abc", "user@host", "ED25519-SK"}},
        {"256 SHA256:abc me (ED25519", std::nullopt},
        {"256 SHA1:abc me (ED25519)", std::nullopt},
        {"x256 SHA256:abc me (ED25519)", std::nullopt},
        {"-256 SHA256:abc (ED25519)", std::nullopt},
        {"256 (ED25519)", std::nullopt},
        {"", std::nullopt},
        {"()", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SSHKeyStore::parseFingerprintLine(QString::fromUtf8(c.line)), c.parsed) << c.line;
}

TEST(SSHKeyRules, PublicKeyLines)
{
    const char* ed = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMbU1xN8bVnV7mPz0L1wW4G7rL7Y0i8iQw0kH1Q5M6Kx me@host";
    EXPECT_TRUE(SSHKeyStore::isPublicKeyLine(QString::fromLatin1(ed)));
    EXPECT_TRUE(SSHKeyStore::isPublicKeyLine(QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMbU1xN8bVnV7mPz0L1wW4G7rL7Y0i8iQw0kH1Q5M6Kx")));
    const char* refused[] = {
        "",
        "ssh-ed25519",
        "-----BEGIN OPENSSH PRIVATE KEY-----",
        "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIMbU1xN8bVnV7mPz0L1wW4G7rL7Y0i8iQw0kH1Q5M6Kx", // blob names another type
        "ssh-ed25519 not*base64 x",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMbU1xN8bVnV7mPz0L1wW4G7rL7Y0i8iQw0kH1Q5M6Kx\nssh-ed25519 AAAA",
        "hello AAAAC3NzaC1lZDI1NTE5AAAAIMbU1xN8bVnV7mPz0L1wW4G7rL7Y0i8iQw0kH1Q5M6Kx",
    };
    for (const char* line : refused)
        EXPECT_FALSE(SSHKeyStore::isPublicKeyLine(QString::fromLatin1(line))) << line;
}

TEST(SSHKeyRules, PrivateKeySniff)
{
    EXPECT_TRUE(SSHKeyStore::looksLikePrivateKey("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn"));
    EXPECT_TRUE(SSHKeyStore::looksLikePrivateKey("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_FALSE(SSHKeyStore::looksLikePrivateKey("ssh-ed25519 AAAA"));
    EXPECT_FALSE(SSHKeyStore::looksLikePrivateKey(" -----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_FALSE(SSHKeyStore::looksLikePrivateKey("-----BEGIN CERTIFICATE-----\n"));
    // "PRIVATE KEY" beyond the first 64 bytes does not count.
    EXPECT_FALSE(SSHKeyStore::looksLikePrivateKey("-----BEGIN " + QByteArray(60, 'X') + " PRIVATE KEY-----"));
}

TEST(SSHKeyRules, NewFileNames)
{
    QTemporaryDir dir;
    SSHKeyStore store(dir.path());
    EXPECT_EQ(store.path(QStringLiteral(" id_work\t")), dir.filePath(QStringLiteral("id_work")));
    for (const char* bad : {"", "   ", "a/b", ".hidden", "id.pub"}) {
        try {
            store.path(QString::fromUtf8(bad));
            ADD_FAILURE() << bad;
        } catch (const KeyError& e) {
            EXPECT_EQ(e.kind(), KeyError::Kind::invalidName);
            EXPECT_EQ(e.message(), QStringLiteral("Le nom du fichier est vide ou contient « / »."));
        }
    }
    touch(dir.filePath(QStringLiteral("id_work.pub")));
    touch(dir.filePath(QStringLiteral("taken")));
    for (const char* name : {"id_work", "taken"}) {
        try {
            store.path(QString::fromUtf8(name));
            ADD_FAILURE() << name;
        } catch (const KeyError& e) {
            EXPECT_EQ(e.kind(), KeyError::Kind::exists);
            const QString in = QString::fromUtf8(name) == QLatin1String("taken") ? dir.filePath(QStringLiteral("taken"))
                                                                                   : dir.filePath(QStringLiteral("id_work.pub"));
            EXPECT_EQ(e.message(), QStringLiteral("Le fichier ") + in + QStringLiteral(" existe déjà : Kolvenmark n'écrase jamais une clé."));
        }
    }
}

TEST(SSHKeyRules, Scripts)
{
    SSHKeyStore store(QStringLiteral("/h/.ssh"));
    const QString done = QStringLiteral("read -sk '?Terminé. Appuyez sur une touche.'; exit $kol_status");
    EXPECT_EQ(store.generationCommand(KeyGenerationType::ed25519, QStringLiteral("id_ed25519"), QStringLiteral("travail")),
              QStringLiteral("mkdir -p -m 700 '/h/.ssh' && ssh-keygen '-t' 'ed25519' '-f' '/h/.ssh/id_ed25519' '-C' 'travail'; kol_status=$?; echo; ") + done);
    EXPECT_TRUE(store.generationCommand(KeyGenerationType::rsa4096, QStringLiteral("k"), QStringLiteral("it's"))
                    .contains(QStringLiteral("'-t' 'rsa' '-b' '4096' '-f' '/h/.ssh/k' '-C' 'it'\\''s'")));

    const QString both = store.securityKeyCommand(QStringLiteral("clé perso"), QStringLiteral("c"), true, true, QStringLiteral("internal"));
    const QString options = QStringLiteral("'-N' '' '-O' 'resident' '-O' 'application=ssh:clé_perso' '-O' 'verify-required'");
    EXPECT_EQ(both.count(options), 2) << both.toStdString();
    EXPECT_TRUE(both.contains(QStringLiteral("'-t' 'ed25519-sk' '-w' 'internal' '-f' '/h/.ssh/clé perso'")));
    EXPECT_TRUE(both.contains(QStringLiteral("'-t' 'ecdsa-sk'")));
    EXPECT_TRUE(both.endsWith(QStringLiteral("; else false; fi; fi; kol_status=$?; echo; ") + done));
    EXPECT_FALSE(store.securityKeyCommand(QStringLiteral("k"), QStringLiteral("c"), false, false, QStringLiteral("internal"))
                     .contains(QStringLiteral("'-O'")));

    const struct {
        const char* host;
        qint64 port;
        const char* user;
        bool remove;
        const char* script;
    } deploys[] = {
        {"srv", 22, "", false, "ssh-copy-id -i '/k.pub' 'srv'; kol_status=$?; echo; "},
        {"srv", 2222, "it's", false, "ssh-copy-id -i '/k.pub' -p 2222 'it'\\''s@srv'; kol_status=$?; echo; "},
        {"srv", 0, "u", false, "ssh-copy-id -i '/k.pub' 'u@srv'; kol_status=$?; echo; "},
        {"srv", -5, "u", false, "ssh-copy-id -i '/k.pub' 'u@srv'; kol_status=$?; echo; "},
        {"srv", 22, "u", true, "ssh-copy-id -i '/k.pub' 'u@srv'; kol_status=$?; rm -f '/k.pub'; echo; "},
    };
    for (const auto& d : deploys)
        EXPECT_EQ(SSHKeyStore::deployCommand(QStringLiteral("/k.pub"), QString::fromUtf8(d.host), d.port, QString::fromUtf8(d.user), d.remove),
                  QString::fromUtf8(d.script) + done);
    const QString refused = QStringLiteral("echo 'Adresse ou utilisateur invalide : déploiement annulé.'; read -sk '?Appuyez sur une touche.'; exit 1");
    for (const char* host : {"-oProxyCommand=x", "a b", "a;b", "a@-b", ""})
        EXPECT_EQ(SSHKeyStore::deployCommand(QStringLiteral("/k.pub"), QString::fromUtf8(host), 22, {}, false), refused) << host;
    EXPECT_EQ(SSHKeyStore::deployCommand(QStringLiteral("/k.pub"), QStringLiteral("srv"), 22, QStringLiteral("-l"), false), refused);

    EXPECT_EQ(SSHKeyStore::addToAgentCommand(QStringLiteral("/home/u/.ssh/o'key")),
              QStringLiteral("ssh-add '/home/u/.ssh/o'\\''key'; kol_status=$?; echo; ") + done);
}

TEST(SSHKeyRules, GenerationTypes)
{
    EXPECT_EQ(KeyGeneration::offered(std::nullopt).size(), 3);
    EXPECT_EQ(KeyGeneration::offered(QStringLiteral("internal")).last(), KeyGenerationType::securityKey);
    EXPECT_EQ(fromString<KeyGenerationType>(QStringLiteral("securityKeyEcdsa")), KeyGenerationType::securityKeyEcdsa);
    EXPECT_FALSE(fromString<KeyGenerationType>(QStringLiteral("dsa")));
    EXPECT_EQ(KeyGeneration::label(KeyGenerationType::securityKey), KeyGeneration::label(KeyGenerationType::securityKeyEcdsa));
}

TEST(SSHKeyAudit, Verdicts)
{
    const struct {
        const char* type;
        qint64 bits;
        KeyStrength strength;
        const char* reason;
    } cases[] = {
        {"RSA", 2048, KeyStrength::weak, "RSA de 2048 bits : trop court pour durer. Créez une clé Ed25519 à la place."},
        {"RSA", 3071, KeyStrength::weak, "RSA de 3071 bits : trop court pour durer. Créez une clé Ed25519 à la place."},
        {"RSA", 3072, KeyStrength::good, "RSA de 3072 bits : correct. Ed25519 est plus simple et plus rapide."},
        {"rsa", 1024, KeyStrength::weak, "RSA de 1024 bits : trop court pour durer. Créez une clé Ed25519 à la place."},
        {"ECDSA", 256, KeyStrength::good, "ECDSA : correct. Ed25519 est plus simple et plus répandu."},
        {"ED25519", 256, KeyStrength::good, "Ed25519 : le type recommandé aujourd'hui."},
        {"ED25519-SK", 256, KeyStrength::excellent,
         "Clé de sécurité physique : la clé privée ne quitte jamais l'appareil, il faut le toucher à chaque connexion."},
        {"ecdsa-sk", 256, KeyStrength::excellent,
         "Clé de sécurité physique : la clé privée ne quitte jamais l'appareil, il faut le toucher à chaque connexion."},
        {"DSA", 1024, KeyStrength::weak, "DSA est abandonné par OpenSSH : créez une clé Ed25519 à la place."},
        {"XMSS", 0, KeyStrength::unrated, "Type de clé que Kolvenmark ne sait pas évaluer."},
        {"", 0, KeyStrength::unrated, "Type de clé que Kolvenmark ne sait pas évaluer."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHKeyAudit::strength(QString::fromUtf8(c.type), c.bits), c.strength) << c.type << c.bits;
        EXPECT_EQ(SSHKeyAudit::reason(QString::fromUtf8(c.type), c.bits), QString::fromUtf8(c.reason));
    }
    EXPECT_EQ(label(KeyStrength::weak), QStringLiteral("À remplacer"));
}

TEST(SSHKeyAudit, SessionsUsingAKey)
{
    auto session = [](const char* key, SessionType type = SessionType::ssh) {
        Session s;
        s.type = type;
        s.ssh.privateKeyPath = QString::fromUtf8(key);
        return s;
    };
    const QList<Session> sessions = {session("~/.ssh/id_ed25519"), session("~/.ssh/./id_ed25519"),
                                     session("/home/u/.ssh/../.ssh/id_ed25519", SessionType::sftp),
                                     session(""), session("~/.ssh/id_rsa")};
    EXPECT_EQ(SSHKeyAudit::sessionCount(QStringLiteral("/home/u/.ssh/id_ed25519"), sessions, QStringLiteral("/home/u")), 3);
    EXPECT_EQ(SSHKeyAudit::sessionCount(QStringLiteral("~/.ssh/id_rsa"), sessions, QStringLiteral("/home/u")), 1);
    EXPECT_EQ(SSHKeyAudit::sessionCount(QStringLiteral("/elsewhere"), sessions, QStringLiteral("/home/u")), 0);
}
