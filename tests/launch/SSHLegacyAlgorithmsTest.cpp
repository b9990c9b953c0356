/*
 * Checks the steps that turn an ssh refusal to negotiate into extra command-line options. Terminal
 * text goes through parse, which yields a kind, a host, a port and an offer; isAcceptableName and
 * key then decide which names and servers can be used, and an SSHLegacyEntry turns its names into
 * options and French texts. Supported answers which names the local ssh knows, either through a
 * cache shared by threads or by running the program. Most checks are tables of input and expected
 * result, and only the last test starts real programs.
 */
#include "launch/SSHLegacyAlgorithms.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kol;
using kol::SSHLegacyAlgorithms::parse;

namespace {

// It carries no line ending, so each case below adds its own text around it and decides where the
// line starts and stops.
const QString hostKeyLine =
    QStringLiteral("Unable to negotiate with 10.0.0.5 port 22: no matching host key type found. Their offer: ssh-rsa,ssh-dss");

// The last argument keeps two situations apart: std::nullopt stands for a line with no offer part,
// an empty list for a line whose offer part names nothing.
SSHLegacyRefusal refusal(SSHLegacyKind kind, std::optional<QString> host, std::optional<int> port,
                         std::optional<QStringList> offered)
{
    return SSHLegacyRefusal{kind, std::move(host), port, std::move(offered)};
}

// An expected value of std::nullopt means the text holds no refusal at all. A refusal with a bad
// host or port still counts as one, with only that field absent.
struct ParseCase {
    const char* name;
    QString output;
    std::optional<SSHLegacyRefusal> expected;
};

} // namespace

TEST(SSHLegacyAlgorithmsTest, ParsesRefusalLines)
{
    // The first six rows all expect this value: escape sequences, a carriage return inside the
    // line and unrelated lines around it must not change the result.
    const auto hostKeys = refusal(SSHLegacyKind::hostKeys, QStringLiteral("10.0.0.5"), 22,
                                  QStringList{QStringLiteral("ssh-rsa"), QStringLiteral("ssh-dss")});
    // Builds n0 to n69, six names more than an offer may hold, so the parsed list has to stop at
    // n63.
    QStringList seventy;
    for (int i = 0; i < 70; ++i)
        seventy << QStringLiteral("n%1").arg(i);
    QStringList firstSixtyFour = seventy.mid(0, 64);

    // Host, port and offer are judged separately, so a bad part is dropped without losing the
    // rest: port 65536 gives an absent port but keeps build7. Within an offer, spaces are trimmed,
    // AES256-CBC is dropped rather than lower-cased, the empty piece disappears and the second
    // aes128-cbc is a repeat, which leaves aes128-cbc and 3des-cbc in the order first seen.
    const std::vector<ParseCase> cases = {
        {"plain line with CR LF", hostKeyLine + QStringLiteral("\r\n"), hostKeys},
        {"colour sequences around it",
         QStringLiteral("\x1b[1;31m") + hostKeyLine + QStringLiteral("\x1b[0m\n"), hostKeys},
        {"title sequence ended by BEL before it",
         QStringLiteral("\x1b]0;ssh build7\x07") + hostKeyLine, hostKeys},
        {"title sequence ended by ESC backslash",
         QStringLiteral("\x1b]2;t\x1b\\") + hostKeyLine, hostKeys},
        {"CR in the middle of the line",
         QStringLiteral("Unable to negotiate with 10.0.0.5 port 22: no matching host key\r type found. Their offer: ssh-rsa,ssh-dss"),
         hostKeys},
        {"line after other output",
         QStringLiteral("Warning: something\n") + hostKeyLine + QStringLiteral("\nConnection closed\n"), hostKeys},
        {"cipher without an offer",
         QStringLiteral("Unable to negotiate with build7 port 2222: no matching cipher found."),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("build7"), 2222, std::nullopt)},
        {"found without the period",
         QStringLiteral("Unable to negotiate with build7 port 22: no matching MAC found"),
         refusal(SSHLegacyKind::macs, QStringLiteral("build7"), 22, std::nullopt)},
        {"empty offer",
         QStringLiteral("Unable to negotiate with build7 port 22: no matching key exchange method found. Their offer: "),
         refusal(SSHLegacyKind::kex, QStringLiteral("build7"), 22, QStringList{})},
        {"port 0 is absent, refusal kept",
         QStringLiteral("Unable to negotiate with build7 port 0: no matching cipher found."),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("build7"), std::nullopt, std::nullopt)},
        {"port 65536 is absent",
         QStringLiteral("Unable to negotiate with build7 port 65536: no matching cipher found."),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("build7"), std::nullopt, std::nullopt)},
        {"host with a slash is absent",
         QStringLiteral("Unable to negotiate with a/b port 22: no matching cipher found."),
         refusal(SSHLegacyKind::ciphers, std::nullopt, 22, std::nullopt)},
        {"IPv6 host with scope",
         QStringLiteral("Unable to negotiate with fe80::1%eth0 port 22: no matching cipher found."),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("fe80::1%eth0"), 22, std::nullopt)},
        {"offer cleaned: spaces, upper case, empty piece, repeat",
         QStringLiteral("Unable to negotiate with h port 22: no matching cipher found. Their offer:  aes128-cbc ,AES256-CBC,,3des-cbc,aes128-cbc"),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("h"), 22,
                 QStringList{QStringLiteral("aes128-cbc"), QStringLiteral("3des-cbc")})},
        {"offer cut to 64 pieces",
         QStringLiteral("Unable to negotiate with h port 22: no matching cipher found. Their offer: ") + seventy.join(','),
         refusal(SSHLegacyKind::ciphers, QStringLiteral("h"), 22, firstSixtyFour)},
        {"only the first of two refusal lines",
         QStringLiteral("Unable to negotiate with a port 22: no matching MAC found.\n") + hostKeyLine,
         refusal(SSHLegacyKind::macs, QStringLiteral("a"), 22, std::nullopt)},
        {"successful session output", QStringLiteral("Welcome to build7\r\n$ "), std::nullopt},
        {"other wording", QStringLiteral("Unable to negotiate with h port 22: no matching key exchange found."), std::nullopt},
        {"empty text", QString(), std::nullopt},
    };
    for (const ParseCase& c : cases) {
        // Adds the row's name to a failure message; EXPECT_EQ lets the remaining rows run after a
        // mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.output), c.expected);
    }
}

TEST(SSHLegacyAlgorithmsTest, AcceptableNamesAndServerKeys)
{
    struct NameCase {
        QString name;
        bool acceptable;
    };
    // The limits are exact: 64 characters pass and 65 do not, and a name may contain '-' or '@'
    // but not begin with it. The row ending in a line feed matters because '$' in a regular
    // expression can also match just before a final line feed, which would let that name through.
    const std::vector<NameCase> names = {
        {QStringLiteral("aes128-cbc"), true},
        {QStringLiteral("umac-64@openssh.com"), true},
        {QStringLiteral("3des-cbc"), true},
        {QString(64, QLatin1Char('a')), true},
        {QString(65, QLatin1Char('a')), false},
        {QStringLiteral("AES256-CBC"), false},
        {QStringLiteral("-aes"), false},
        {QStringLiteral("@x"), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("é"), false},
        {QStringLiteral("aes128-cbc\n"), false},
        {QString(), false},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(SSHLegacyAlgorithms::isAcceptableName(c.name), c.acceptable) << c.name.toStdString();

    struct KeyCase {
        QString host;
        int port;
        std::optional<QString> key;
    };
    // The user part ends at the last '@' and the host is lower-cased, so "a@b@Build7" with port
    // 2222 becomes "build7:2222". Outer spaces and tabs are trimmed, yet a trailing line feed
    // makes the host invalid. IPv6 hosts are stored as given, with or without brackets, so in a
    // key the port is what follows the last colon.
    const std::vector<KeyCase> keys = {
        {QStringLiteral("10.0.0.5"), 22, QStringLiteral("10.0.0.5:22")},
        {QStringLiteral("  admin@10.0.0.5\t"), 22, QStringLiteral("10.0.0.5:22")},
        {QStringLiteral("a@b@Build7"), 2222, QStringLiteral("build7:2222")},
        {QStringLiteral("fe80::1"), 2222, QStringLiteral("fe80::1:2222")},
        {QStringLiteral("[::1]"), 22, QStringLiteral("[::1]:22")},
        {QStringLiteral("build7"), 0, std::nullopt},
        {QStringLiteral("build7"), 70000, std::nullopt},
        {QStringLiteral("build 7"), 22, std::nullopt},
        {QStringLiteral("ops@"), 22, std::nullopt},
        {QStringLiteral("build7\n"), 22, std::nullopt},
    };
    for (const KeyCase& c : keys)
        EXPECT_EQ(SSHLegacyAlgorithms::key(c.host, c.port), c.key) << c.host.toStdString() << " " << c.port;
}

TEST(SSHLegacyAlgorithmsTest, FrenchTexts)
{
    // An empty list must still give a complete sentence: "aucun algorithme connu" takes the place
    // of the names.
    EXPECT_EQ(SSHLegacyAlgorithms::unsupportedMessage(SSHLegacyKind::kex, {}),
              QStringLiteral("Ce serveur n'accepte que aucun algorithme connu (échange de clés), que l'OpenSSH de "
                             "cet ordinateur ne sait plus faire. Mettez le serveur à jour, ou connectez-vous avec "
                             "un autre client SSH."));
    EXPECT_EQ(SSHLegacyAlgorithms::unsupportedMessage(SSHLegacyKind::hostKeys,
                                                      {QStringLiteral("ssh-dss"), QStringLiteral("x509v3-sign-dss")}),
              QStringLiteral("Ce serveur n'accepte que ssh-dss, x509v3-sign-dss (clé d'hôte), que l'OpenSSH de cet "
                             "ordinateur ne sait plus faire. Mettez le serveur à jour, ou connectez-vous avec un "
                             "autre client SSH."));

    SSHLegacyEntry entry;
    entry.names[SSHLegacyKind::hostKeys] = {QStringLiteral("ssh-rsa")};
    // With ssh-rsa under two kinds, the notice names it once. Ciphers come before host keys
    // whatever the order of assignment, so aes128-cbc leads.
    entry.names[SSHLegacyKind::ciphers] = {QStringLiteral("aes128-cbc"), QStringLiteral("ssh-rsa")};
    EXPECT_EQ(SSHLegacyAlgorithms::notice(entry),
              QStringLiteral("Ce serveur n'accepte que d'anciens algorithmes (aes128-cbc, ssh-rsa) : connexion faite avec eux."));
}

TEST(SSHLegacyAlgorithmsTest, EntryOptionsUseTheAdditiveForm)
{
    SSHLegacyEntry entry;
    // The kinds are filled in another order than the one expected, so the order of the options
    // cannot come from the assignments. The '+' makes ssh append the names to its defaults instead
    // of replacing them. Host keys also produce PubkeyAcceptedAlgorithms, which here receives
    // ssh-rsa but not ssh-dss.
    entry.names[SSHLegacyKind::macs] = {QStringLiteral("hmac-sha1")};
    entry.names[SSHLegacyKind::hostKeys] = {QStringLiteral("ssh-dss"), QStringLiteral("ssh-rsa")};
    entry.names[SSHLegacyKind::kex] = {QStringLiteral("diffie-hellman-group14-sha1"),
                                       QStringLiteral("diffie-hellman-group1-sha1")};
    EXPECT_EQ(entry.options(),
              (QStringList{"-o", "KexAlgorithms=+diffie-hellman-group14-sha1,diffie-hellman-group1-sha1",
                           "-o", "HostKeyAlgorithms=+ssh-dss,ssh-rsa",
                           "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa",
                           "-o", "MACs=+hmac-sha1"}));
    // An entry without names must give no arguments at all, not an option with an empty list.
    EXPECT_TRUE(SSHLegacyEntry{}.options().isEmpty());
}

TEST(SSHLegacyAlgorithmsTest, CacheAsksOncePerKindEvenWhenTheAnswerIsMissing)
{
    // Atomic because the function below may be entered by several threads at once if the cache
    // fails to hold them back.
    std::atomic<int> asked{0};
    auto cache = std::make_shared<SSHLegacyAlgorithms::Supported::Cache>([&](SSHLegacyKind kind) -> SSHLegacyAlgorithms::Names {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // keep the first callers inside together
        if (kind == SSHLegacyKind::macs)
            return std::nullopt;
        return QSet<QString>{QStringLiteral("ssh-rsa")};
    });
    const auto supported = SSHLegacyAlgorithms::Supported::cached(cache);

    // All eight threads ask for the kind whose answer is std::nullopt. A cache that took a missing
    // value to mean "not asked yet" would ask again and raise the count above 1.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_FALSE(supported.query(SSHLegacyKind::macs).has_value()); });
    // Joining comes first because the threads use supported by reference and the count is final
    // only once they have ended.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(supported.query(SSHLegacyKind::macs).has_value());
    EXPECT_EQ(supported.query(SSHLegacyKind::hostKeys), (QSet<QString>{QStringLiteral("ssh-rsa")}));
    EXPECT_EQ(supported.query(SSHLegacyKind::hostKeys), (QSet<QString>{QStringLiteral("ssh-rsa")}));
    // One question for MACs and one for host keys; the repeated queries were answered from the
    // cache.
    EXPECT_EQ(asked.load(), 2);
}

TEST(SSHLegacyAlgorithmsTest, AsksTheLocalSSH)
{
    const auto hostKeys = SSHLegacyAlgorithms::Supported::askSSH(SSHLegacyKind::hostKeys);
    // ASSERT, not EXPECT, since the next lines dereference the optional.
    ASSERT_TRUE(hostKeys.has_value());
    EXPECT_TRUE(hostKeys->contains(QStringLiteral("ssh-ed25519")));
    EXPECT_TRUE(hostKeys->contains(QStringLiteral("ssh-rsa"))); // known, though no longer enabled by default
    const auto ciphers = SSHLegacyAlgorithms::Supported::askSSH(SSHLegacyKind::ciphers);
    ASSERT_TRUE(ciphers.has_value());
    EXPECT_TRUE(ciphers->contains(QStringLiteral("aes128-cbc")));
    // A program that cannot start and one that exits with a failure both mean "no answer". That
    // must stay distinct from an empty set, which would say that ssh knows no algorithm of this
    // kind.
    EXPECT_FALSE(SSHLegacyAlgorithms::Supported::askSSH(SSHLegacyKind::macs, QStringLiteral("/nonexistent/ssh")).has_value());
    EXPECT_FALSE(SSHLegacyAlgorithms::Supported::askSSH(SSHLegacyKind::macs, QStringLiteral("/bin/false")).has_value());
}
