// FTP passwords and S3 secret keys: asked once, kept, forgotten only on the server's refusal;
// the texts of the certificate question.
#include "files/SFTPError.h"
#include "launch/LoginPrompts.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kol;

namespace {

// An asker that answers from a list and records every question.
struct ScriptedAsker {
    explicit ScriptedAsker(std::vector<std::optional<QString>> a) : answers(std::move(a)) {}
    std::vector<std::optional<QString>> answers;
    std::vector<SecretQuestion> asked;

    SecretAsker function()
    {
        return [this](const SecretQuestion& question) -> std::optional<SecretText> {
            asked.push_back(question);
            if (asked.size() > answers.size() || !answers[asked.size() - 1])
                return std::nullopt;
            return SecretText(*answers[asked.size() - 1]);
        };
    }
};

SFTPError refusal(const QString& message) { return SFTPError::status(4, message); }

} // namespace

TEST(LoginPromptsTest, FTPPasswordAskedOnceAndForgottenOnRefusal)
{
    ScriptedAsker asker({QStringLiteral("s3cret"), QStringLiteral("other")});
    FTPLogin login(QStringLiteral("ftp.example.org"), 2121, QStringLiteral("alice"), std::nullopt, true, asker.function());

    FTPClient::Login first = login.credentials();
    EXPECT_EQ(first.host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(first.port, 2121);
    EXPECT_EQ(first.username, QStringLiteral("alice"));
    EXPECT_EQ(first.password.toString(), QStringLiteral("s3cret"));
    EXPECT_TRUE(first.secure);
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0], SecretQuestion::ftpPassword(QStringLiteral("ftp.example.org"), QStringLiteral("alice")));
    EXPECT_EQ(asker.asked[0].message, QStringLiteral("Connexion FTP à ftp.example.org"));
    EXPECT_EQ(asker.asked[0].informative, QStringLiteral("Mot de passe de alice"));

    // A failure that is not the refusal keeps the password: the next attempt reuses it.
    login.rejected(refusal(FTPClient::loginRefused() + QStringLiteral(" (530)")));
    login.rejected(SFTPError::closed(QStringLiteral("connexion perdue")));
    login.rejected(std::runtime_error("other"));
    EXPECT_EQ(login.credentials().password.toString(), QStringLiteral("s3cret"));
    EXPECT_EQ(asker.asked.size(), 1u);

    login.rejected(refusal(FTPClient::loginRefused()));
    EXPECT_FALSE(login.hasPassword());
    EXPECT_EQ(login.credentials().password.toString(), QStringLiteral("other"));
    EXPECT_EQ(asker.asked.size(), 2u);
}

TEST(LoginPromptsTest, CancelFailsTheAttemptAndAsksAgainNextTime)
{
    ScriptedAsker asker({std::nullopt, QString()});
    FTPLogin login(QStringLiteral("h"), 21, QStringLiteral("bob"), std::nullopt, false, asker.function());
    try {
        login.credentials();
        FAIL() << "a cancelled dialog must fail the connection";
    } catch (const SFTPError& error) {
        EXPECT_EQ(error.kind(), SFTPError::Kind::closed);
        EXPECT_EQ(error.detail(), QStringLiteral("connexion annulée"));
    }
    EXPECT_FALSE(login.hasPassword());

    // An empty password is a confirmed answer: kept, not asked again.
    EXPECT_EQ(login.credentials().password.toString(), QString());
    EXPECT_TRUE(login.hasPassword());
    login.credentials();
    EXPECT_EQ(asker.asked.size(), 2u);
}

TEST(LoginPromptsTest, NoNameOrStoredSecretNeverAsks)
{
    ScriptedAsker asker({QStringLiteral("unused")});
    FTPLogin anonymous(QStringLiteral("h"), 21, QString(), std::nullopt, false, asker.function());
    EXPECT_EQ(anonymous.credentials().password.toString(), QString());
    FTPLogin stored(QStringLiteral("h"), 21, QStringLiteral("u"), SecretText(QStringLiteral("kept")), false,
                    asker.function());
    EXPECT_EQ(stored.credentials().password.toString(), QStringLiteral("kept"));
    S3Login noKey(QStringLiteral("s3.local"), QString(), std::nullopt, asker.function());
    EXPECT_EQ(noKey.credentials().secretKey.toString(), QString());
    EXPECT_TRUE(asker.asked.empty());
}

TEST(LoginPromptsTest, S3SecretForgottenWhenRefusalStartsTheMessage)
{
    ScriptedAsker asker({QStringLiteral("first"), QStringLiteral("second")});
    S3Login login(QStringLiteral("minio.lan"), QStringLiteral("AKIA1"), std::nullopt, asker.function());
    S3Credentials credentials = login.credentials();
    EXPECT_EQ(credentials.accessKey, QStringLiteral("AKIA1"));
    EXPECT_EQ(credentials.secretKey.toString(), QStringLiteral("first"));
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0].message, QStringLiteral("Connexion S3 à minio.lan"));
    EXPECT_EQ(asker.asked[0].informative, QStringLiteral("Clé secrète de la clé d'accès AKIA1"));
    EXPECT_EQ(asker.asked[0].fieldWidth, 300);

    login.rejected(refusal(QStringLiteral("Accès refusé. ") + S3Client::loginRefused()));
    EXPECT_TRUE(login.hasSecret());
    login.rejected(refusal(S3Client::loginRefused() + QStringLiteral(" (SignatureDoesNotMatch)")));
    EXPECT_FALSE(login.hasSecret());
    EXPECT_EQ(login.credentials().secretKey.toString(), QStringLiteral("second"));
}

TEST(LoginPromptsTest, CertificateQuestionTexts)
{
    S3CertificateRequest untrusted{QStringLiteral("nas.lan"), 9000, QStringLiteral("AA:BB"), std::nullopt,
                                   QStringLiteral("certificat auto-signé")};
    const auto first = S3CertificatePrompt::texts(untrusted);
    EXPECT_EQ(first.message, QStringLiteral("Certificat de nas.lan non reconnu"));
    EXPECT_EQ(first.informative,
              QStringLiteral("Le système ne reconnaît pas ce certificat (certificat auto-signé). C'est courant pour un "
                             "NAS ou un MinIO à la maison. N'acceptez que si vous reconnaissez l'empreinte ci-dessous."
                             "\n\nEmpreinte SHA-256 :\nAA:BB"));
    EXPECT_EQ(first.refuseButton, QStringLiteral("Refuser"));
    EXPECT_EQ(first.trustButton, QStringLiteral("Faire confiance à ce certificat"));
    EXPECT_FALSE(first.informative.contains(QLatin1String("9000")));

    S3CertificateRequest changed = untrusted;
    changed.previous = QStringLiteral("CC:DD");
    const auto second = S3CertificatePrompt::texts(changed);
    EXPECT_EQ(second.message, QStringLiteral("Le certificat de nas.lan a changé"));
    EXPECT_TRUE(second.informative.startsWith(QStringLiteral("Ce serveur présente un autre certificat")));
    EXPECT_TRUE(second.informative.endsWith(
        QStringLiteral("Empreinte SHA-256 :\nAA:BB\n\nEmpreinte acceptée avant :\nCC:DD")));
    EXPECT_EQ(second.trustButton, QStringLiteral("Accepter ce nouveau certificat"));
}

TEST(LoginPromptsTest, SecretBuffersMoveWithoutCopiesAndWipe)
{
    SecretText a(QStringLiteral("pässwörd"));
    EXPECT_EQ(a.utf8(), std::string("p\xc3\xa4ssw\xc3\xb6rd"));
    SecretText b = std::move(a);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(b.toString(), QStringLiteral("pässwörd"));
    SecretText c = b.copy();
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(c.toString(), QStringLiteral("pässwörd"));

    QString shared = QStringLiteral("secret");
    QString other = shared; // shares the characters until one side writes
    wipeString(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(other, QStringLiteral("secret"));
}
