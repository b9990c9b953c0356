// The team identity: display-name rule, the stored text kept in the vault, member ids; and the team
// errors as the user reads them.
#include "crypto/SyncCrypto.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamError.h"
#include "team/TeamIdentity.h"
#include "TeamFixtures.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

// The name is trimmed first and judged afterwards: a tab at the end disappears, while the same tab
// inside refuses the whole name. Nothing is repaired or cut here; a bad name gives nullopt.
TEST(TeamIdentity, CleanNames)
{
    // The limit is 48 bytes of UTF-8, not 48 characters: 24 é take 2 bytes each and just fit, 25
    // make 50 and do not. U+FEFF is refused even at the start, so trimming does not take it for a
    // blank.
    const struct {
        const char* what;
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"spaces around", QStringLiteral("  Léa Martin \n"), QStringLiteral("Léa Martin")},
        {"two inner spaces kept", QStringLiteral("Léa  Martin"), QStringLiteral("Léa  Martin")},
        {"empty", QString(), std::nullopt},
        {"only blanks", QStringLiteral(" \n\t\u00A0"), std::nullopt},
        {"tab inside", QStringLiteral("Léa\tMartin"), std::nullopt},
        {"line break inside", QStringLiteral("Léa\nMartin"), std::nullopt},
        {"tab and line break at the ends", QStringLiteral("\tLéa\n"), QStringLiteral("Léa")},
        {"U+200D (family emoji)", QStringLiteral("👨‍👩‍👧"), std::nullopt},
        {"U+2028", QStringLiteral("a\u2028b"), std::nullopt},
        {"U+FEFF", QStringLiteral("\uFEFFabc"), std::nullopt},
        {"U+200B", QStringLiteral("a\u200Bb"), std::nullopt},
        {"U+0085 inside", QStringLiteral("a\u0085b"), std::nullopt},
        {"48 ASCII", QString(48, u'a'), QString(48, u'a')},
        {"49 ASCII", QString(49, u'a'), std::nullopt},
        {"24 é (48 bytes)", QString(24, QChar(0xE9)), QString(24, QChar(0xE9))},
        {"25 é (50 bytes)", QString(25, QChar(0xE9)), std::nullopt},
        {"a lone surrogate", QString(QChar(0xD800)) + u'a', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamPublicIdentity::cleanName(c.in), c.out) << c.what;
}

// Candidates are tried in order: typed name, account name, login, then "Moi". One that is refused
// gives way to the next, but an account name or login that is merely too long is cut and kept.
TEST(TeamIdentity, ANewIdentityNamesItselfFromWhatItHas)
{
    const QString family = QStringLiteral("👨‍👩‍👧");  // 18 bytes, one character
    // The cut respects whole characters as the reader sees them. After 40 x there are 8 bytes
    // left, enough for the first emoji and its joiner (4 + 3), yet the family must go entirely and
    // leave 40 x. Thirty é, 60 bytes, are cut to 24.
    const struct {
        const char* what;
        QString typed, fullName, expected;
        // Cases that give no fifth value get this login, so those expecting the account name also
        // prove that it comes before the login. An empty fifth value is needed to reach "Moi".
        QString login = QStringLiteral("lmartin");
    } cases[] = {
        {"typed wins", QStringLiteral(" Léa "), QStringLiteral("Léa Martin"), QStringLiteral("Léa")},
        {"account name when nothing is typed", QString(), QStringLiteral("Léa Martin"), QStringLiteral("Léa Martin")},
        {"account name when the typed one is refused", QStringLiteral("a\tb"), QStringLiteral("Léa"), QStringLiteral("Léa")},
        {"account name cut to 48 bytes", QString(), QString(60, u'x'), QString(48, u'x')},
        {"cut between two-byte letters", QString(), QString(30, QChar(0xE9)), QString(24, QChar(0xE9))},
        {"cut before a whole character", QString(), QString(40, u'x') + family, QString(40, u'x')},
        {"account name with a control character", QString(), QStringLiteral("a\u200Db"), QStringLiteral("Moi"),
         QString()},
        {"nothing at all", QString(), QString(), QStringLiteral("Moi"), QString()},
        // An account without a full name: its login, not a "Moi" every other member reads as themselves.
        {"login when the account has no full name", QString(), QString(), QStringLiteral("lmartin")},
        {"login when the full name is only spaces", QString(), QStringLiteral("  "), QStringLiteral("lmartin")},
        {"login when the full name is refused", QString(), QStringLiteral("a\u200Db"), QStringLiteral("lmartin")},
        {"login cut to 48 bytes", QString(), QString(), QString(48, u'y'), QString(60, u'y')},
        {"typed wins over the login", QStringLiteral("Léa"), QString(), QStringLiteral("Léa")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamIdentity::nameFor(c.typed, c.fullName, c.login), c.expected) << c.what;
}

TEST(TeamIdentity, StoredTextRoundTripsAndRefusesBadForms)
{
    const TeamIdentity identity = identityOf(teamFixture("crypto.json")["identities"][0]);
    const QString stored = identity.storedText();
    EXPECT_EQ(TeamIdentity::fromStoredText(stored), identity);

    const QString enc = hexString(identity.encryptionSecret), sign = hexString(identity.signingSeed);
    const auto text = [](const QString& json) { return TeamIdentity::fromStoredText(json); };
    // The version is inserted without quotes, so a case can pass "1" with its own quotes and get a
    // JSON text. The \t in the raw string stays a JSON escape and becomes a tab only when parsed.
    const auto object = [&](const QString& v, const QString& e, const QString& s) {
        return QStringLiteral(R"({"v":%1,"name":" Léa\t","enc":"%2","sign":"%3","extra":[1]})").arg(v, e, s);
    };
    const auto read = text(object("1", enc.toUpper(), sign));
    ASSERT_TRUE(read) << "upper-case hex and an unknown key are fine";
    EXPECT_EQ(read->encryptionSecret, identity.encryptionSecret);
    // cleanName would return "Léa" here, so reading the vault must not pass through it: a stored
    // identity comes back with the name it was saved with.
    EXPECT_EQ(read->name, QStringLiteral(" Léa\t")) << "the stored name is taken as it is";

    // Each object case departs from the accepted form in one point. Chopping 2 digits leaves 62,
    // or 31 bytes, while the "zz" case keeps the length at 64 so that only the digits are wrong.
    const struct {
        const char* what;
        QString json;
    } refused[] = {
        {"v 2", object("2", enc, sign)},
        {"v as text", object("\"1\"", enc, sign)},
        {"enc of 62 digits", object("1", enc.chopped(2), sign)},
        {"enc not hex", object("1", QStringLiteral("zz") + enc.mid(2), sign)},
        {"without sign", QStringLiteral(R"({"v":1,"name":"a","enc":"%1"})").arg(enc)},
        {"name as a number", QStringLiteral(R"({"v":1,"name":5,"enc":"%1","sign":"%2"})").arg(enc, sign)},
        {"not JSON", QStringLiteral("identite")},
        {"empty", QString()},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(text(c.json)) << c.what;
}

TEST(TeamIdentity, MemberIdsDependOnKeysOnly)
{
    // The same name twice gives two different ids, since each call generates its own keys.
    const TeamIdentity a = TeamIdentity::generate(QStringLiteral("Léa"));
    const TeamIdentity b = TeamIdentity::generate(QStringLiteral("Léa"));
    EXPECT_NE(a.encryptionSecret, a.signingSeed);
    EXPECT_NE(a.publicIdentity().memberID(), b.publicIdentity().memberID());

    TeamPublicIdentity renamed = a.publicIdentity();
    renamed.name = QStringLiteral("Autre");
    EXPECT_NE(renamed, a.publicIdentity());
    EXPECT_EQ(renamed.memberID(), a.publicIdentity().memberID());
    // Equality counts the name, so the renamed identity and the first one are two people in a set
    // although they share a member id; the exact duplicate collapses. To find a member across a
    // change of name, compare ids and not identities.
    const QSet<TeamPublicIdentity> people{renamed, a.publicIdentity(), a.publicIdentity()};
    EXPECT_EQ(people.size(), 2);

    // The encryption secret is one byte short of 32. Its public key comes back empty without an
    // exception, and the signing key is still derived, so callers have to check for an empty key.
    const TeamIdentity broken{QStringLiteral("x"), QByteArray(31, 'a'), QByteArray(32, 'b')};
    EXPECT_TRUE(broken.publicIdentity().encryptionKey.isEmpty());
    EXPECT_EQ(broken.publicIdentity().signingKey.size(), 32);
    const TeamPublicIdentity empty;
    // With both keys empty only the label is hashed, and the id is the first 16 of the 32 bytes of
    // SHA-256. Changing the label would change the id of every member.
    EXPECT_EQ(empty.memberID(), TeamCrypto::sha256({"kolvenmark-team/v1/member"}).first(16));
    // These 32 symbols leave out I, L, O and U. Their order gives each one its value, so
    // reordering them would change what existing codes mean.
    EXPECT_EQ(TeamBase32::alphabet(), QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ"));
}

TEST(TeamError, MessagesAndFailures)
{
    // The detail stays out of the message shown to the user, but it still counts in the equality
    // tested below.
    EXPECT_EQ(TeamError::invalidItem(QStringLiteral("détail interne")).message(),
              QStringLiteral("Cet élément n'est pas valable."));
    EXPECT_EQ(TeamError(TeamError::Kind::keychain).message(),
              QStringLiteral("Impossible d'enregistrer vos clés dans le trousseau."));
    EXPECT_EQ(TeamError(TeamError::Kind::conflict).message(),
              QStringLiteral("Quelqu'un a modifié le dossier en même temps. Rien n'est perdu : réessayez."));
    EXPECT_EQ(TeamError::invalidItem("a"), TeamError::invalidItem("a"));
    EXPECT_FALSE(TeamError::invalidItem("a") == TeamError::invalidItem("b"));

    const QString wrongLength = QStringLiteral("Ce code doit avoir 8 caractères. Copiez-le en entier, ou collez le lien.");
    // A code error wrapped in a team error keeps its own message; only the debug code tells the
    // wrapped form from the bare one.
    const TeamError code = TeamError::invitationCode(TeamInviteCodeError::Kind::wrongLength);
    EXPECT_EQ(code.message(), wrongLength);

    const struct {
        const char* what;
        // Each case holds a call and not a finished failure, so the loop can run it with both
        // delays. The lambdas capture by reference, so "code" has to outlive the loop.
        std::function<RelayFailure(std::optional<double>)> failure;
        QString message;
        QString debugCode;
    } cases[] = {
        {"team error", [&](auto d) { return TeamError::failure(TeamError(TeamError::Kind::readOnly), d); },
         QStringLiteral("Votre rôle ne permet pas de modifier ce dossier."), QStringLiteral("team_error")},
        {"code inside a team error", [&](auto d) { return TeamError::failure(code, d); }, wrongLength,
         QStringLiteral("team_error")},
        {"bare code error",
         [&](auto d) { return TeamError::failure(TeamInviteCodeError(TeamInviteCodeError::Kind::wrongLength), d); },
         wrongLength, QStringLiteral("invite_code")},
    };
    for (const auto& c : cases) {
        // A delay of 600 seconds must change nothing for these errors: trying again later cannot
        // help, so they stay permanent and offer no action.
        for (const std::optional<double> delay : {std::optional<double>(), std::optional<double>(600)}) {
            const RelayFailure failure = c.failure(delay);
            EXPECT_EQ(failure.message, c.message) << c.what;
            EXPECT_EQ(failure.debugCode, c.debugCode) << c.what;
            EXPECT_FALSE(failure.isTransient) << c.what;
            EXPECT_FALSE(failure.action) << c.what;
            EXPECT_FALSE(failure.problem) << c.what;
        }
    }

    // Anything else is the relay's to word, with the delay when one is given.
    const std::runtime_error other("une erreur locale");
    // An error of no team type is handed to RelayFailure::make with the team context, and the
    // delay goes with it unchanged.
    EXPECT_EQ(TeamError::failure(other, 120), RelayFailure::make(other, RelayContext::team, 120));
    const TeamRelayError limited(TeamRelayError::Kind::rateLimited);
    // 120 seconds are worded as 2 minutes. Without a delay the message promises no automatic
    // retry, but the failure still counts as transient.
    EXPECT_TRUE(TeamError::failure(limited, 120).message.contains(QStringLiteral("automatique dans 2 minutes")));
    EXPECT_FALSE(TeamError::failure(limited).message.contains(QStringLiteral("automatique")));
    EXPECT_TRUE(TeamError::failure(limited).isTransient);
}
