/*
 * Runs whole sessions through SessionSafety::validate and checks which field and value the thrown
 * SessionSafetyError names. Small builders make a session with ordinary values and then change one
 * detail, so a table row shows just what matters. Since validation stops at the first refused
 * value, rows with two bad values also fix the order of the checks. The later tests cover the
 * error's wording and shortening, and the folder limits, which come before the other checks and
 * hold for session types that are otherwise hardly looked at.
 */
#include "model/SessionSafety.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kol;

namespace {

// The port is set to the type's default, so a row that says nothing about ports is not refused for
// one. The default host passes as an ssh host and also as a browser address.
Session make(SessionType type, const QString& host = QStringLiteral("srv01"), const QString& user = QString())
{
    Session s;
    s.type = type;
    s.port = defaultPort(type);
    s.host = host;
    s.username = user;
    return s;
}

struct ValidateCase {
    // Printed with a failed check, to tell which row of the table it was.
    const char* what;
    Session session;
    // Empty field: the session passes.
    QString field;
    // The text the error has to carry. For hosts this is the trimmed form: "  -oProxyCommand=x  "
    // is reported without its blanks.
    QString value;
};

// The session is taken by value, so the change touches a copy, and a row can be built in a single
// expression.
Session with(Session s, const std::function<void(Session&)>& change)
{
    change(s);
    return s;
}

// Each row gives one session and the error it must raise. "a;b" with user "-l" reports the host,
// which puts hosts before users; "-x" with port -1 puts hosts before ports. When adding a row,
// leave its other fields acceptable, or an earlier check may answer for the one meant.
std::vector<ValidateCase> validateCases()
{
    // Three characters of prefix and 1021 letters make 1024, the longest key path accepted; one
    // more "k" is refused.
    const QString longKey = QStringLiteral("/k/") + QString(1021, u'k');
    // The same value can pass for one type and fail for another. User "-x" is fine for ftp and
    // rdp, yet "-l" is refused for mosh; an ftp user is still refused for a line break. Port 0
    // passes for sftp, and 4000000 passes for serial, where it is a speed. In a browser address, a
    // name with ":" and up to five digits reads as host and port, so "localhost:3000" passes, but
    // "host:123456" does not.
    return {
        // Hosts: trimmed, then a token.
        {"plain ssh", make(SessionType::ssh, "srv01", "admin"), "", ""},
        {"option as host", make(SessionType::ssh, "  -oProxyCommand=x  "), "Hôte", "-oProxyCommand=x"},
        {"shell character", make(SessionType::sftp, "host;rm"), "Hôte", "host;rm"},
        {"at-dash", make(SessionType::telnet, "user@-x"), "Hôte", "user@-x"},
        {"255 bytes", make(SessionType::ssh, QString(255, u'h')), "", ""},
        {"256 bytes", make(SessionType::ssh, QString(256, u'h')), "Hôte", QString(256, u'h')},
        {"empty host", make(SessionType::ssh, ""), "", ""},
        {"rdp host", make(SessionType::rdp, "-x"), "Hôte", "-x"},
        {"vnc host", make(SessionType::vnc, "a b"), "Hôte", "a b"},
        {"ftp host", make(SessionType::ftp, "a|b"), "Hôte", "a|b"},
        {"s3 host", make(SessionType::s3, "$(x)"), "Hôte", "$(x)"},
        // Browser addresses: web schemes only; nothing else of a browser session is looked at.
        {"file address", make(SessionType::browser, "file:/etc/hosts"), "Adresse", "file:/etc/hosts"},
        {"host and port", make(SessionType::browser, "srv01:8080/path"), "", ""},
        {"local port", make(SessionType::browser, " localhost:3000 "), "", ""},
        {"port and query", make(SessionType::browser, "localhost:3000?q=1"), "", ""},
        {"bare host", make(SessionType::browser, "SRV01"), "", ""},
        {"upper-case scheme", make(SessionType::browser, "HTTPS://x"), "", ""},
        {"ftp scheme", make(SessionType::browser, "ftp://x"), "Adresse", "ftp://x"},
        {"javascript", make(SessionType::browser, "javascript:alert(1)"), "Adresse", "javascript:alert(1)"},
        {"six-digit port", make(SessionType::browser, "host:123456"), "Adresse", "host:123456"},
        {"no address", make(SessionType::browser, ""), "", ""},
        {"browser ignores the rest", with(make(SessionType::browser, "https://x", "-l"), [](Session& s) {
             // With an ssh session, a semicolon in the jump host or in the -J value of the options
             // would be refused, and so would the user "-l".
             s.ssh.jumpHost = "bad;";
             s.ssh.extraArguments = "-J x;y";
         }), "", ""},
        // A local shell passes whatever it holds.
        {"shell", with(make(SessionType::shell, "; rm -rf ~", "-l"), [](Session& s) {
             // Host, user, jump host and key path are all of a kind refused for ssh. The folder
             // limits tested further down do apply to a shell as well.
             s.ssh.jumpHost = "-x";
             s.ssh.privateKeyPath = "a\nb";
         }), "", ""},
        // Serial devices.
        {"serial device", make(SessionType::serial, "/dev/cu.usbserial"), "", ""},
        {"serial escape", make(SessionType::serial, "/dev/../etc"), "Port série", "/dev/../etc"},
        {"serial elsewhere", make(SessionType::serial, "/tmp/x"), "Port série", "/tmp/x"},
        {"serial blank", make(SessionType::serial, "/dev/tty S0"), "Port série", "/dev/tty S0"},
        {"serial empty", make(SessionType::serial, ""), "", ""},
        // Users.
        {"user with a space", make(SessionType::ssh, "srv01", "admin user"), "", ""},
        {"user with a line feed", make(SessionType::ssh, "srv01", "a\nb"), "Utilisateur", "a\nb"},
        {"user as option", make(SessionType::mosh, "srv01", "-l"), "Utilisateur", "-l"},
        {"telnet user", make(SessionType::telnet, "srv01", "x@-y"), "Utilisateur", "x@-y"},
        {"ftp dash user", make(SessionType::ftp, "srv01", "-x"), "", ""},
        {"ftp user line break", make(SessionType::ftp, "srv01", u"a\u2028b"_qs), "Utilisateur", u"a\u2028b"_qs},
        {"rdp user unchecked", make(SessionType::rdp, "srv01", "-x"), "", ""},
        {"host before user", make(SessionType::ssh, "a;b", "-l"), "Hôte", "a;b"},
        // S3.
        {"s3 fine", with(make(SessionType::s3, "s3.example.com", "AKIA"), [](Session& s) { s.s3.bucket = "logs/2024"; }), "", ""},
        {"s3 port", with(make(SessionType::s3, "s3.example.com"), [](Session& s) { s.port = 70000; }), "Port", "70000"},
        {"s3 negative port", with(make(SessionType::s3, "s3.example.com"), [](Session& s) { s.port = -1; }), "Port", "-1"},
        // Ports of the programs that connect: 1…65535; a serial speed, a shell or a web tab have none.
        {"ssh port", with(make(SessionType::ssh), [](Session& s) { s.port = 70000; }), "Port", "70000"},
        {"sftp usual port", with(make(SessionType::sftp), [](Session& s) { s.port = 0; }), "", ""},
        {"rdp negative port", with(make(SessionType::rdp), [](Session& s) { s.port = -3389; }), "Port", "-3389"},
        {"telnet last port", with(make(SessionType::telnet), [](Session& s) { s.port = 65535; }), "", ""},
        {"ftp first port", with(make(SessionType::ftp), [](Session& s) { s.port = 1; }), "", ""},
        {"vnc port", with(make(SessionType::vnc), [](Session& s) { s.port = 65536; }), "Port", "65536"},
        {"mosh port", with(make(SessionType::mosh), [](Session& s) { s.port = 99999999; }), "Port", "99999999"},
        {"host before port", with(make(SessionType::ssh, "-x"), [](Session& s) { s.port = -1; }), "Hôte", "-x"},
        {"serial speed", with(make(SessionType::serial, "/dev/ttyS0"), [](Session& s) { s.port = 4000000; }), "", ""},
        {"browser port", with(make(SessionType::browser, "https://x"), [](Session& s) { s.port = 0; }), "", ""},
        {"s3 empty region", with(make(SessionType::s3), [](Session& s) { s.s3.region = ""; }), "Région", ""},
        {"s3 key", make(SessionType::s3, "s3.example.com", "-k"), "Clé d'accès", "-k"},
        {"s3 bucket", with(make(SessionType::s3), [](Session& s) { s.s3.bucket = "a"; }), "Bucket", "a"},
        {"s3 bucket climbing", with(make(SessionType::s3), [](Session& s) { s.s3.bucket = "logs/../x"; }), "Bucket", "logs/../x"},
        // ssh options of every remaining type.
        {"jump list", with(make(SessionType::ssh), [](Session& s) { s.ssh.jumpHost = "a@b@c"; }), "Hôte de rebond", "a@b@c"},
        {"rdp jump list", with(make(SessionType::rdp), [](Session& s) { s.ssh.jumpHost = "x;y"; }), "Hôte de rebond", "x;y"},
        {"good jump list", with(make(SessionType::ssh), [](Session& s) { s.ssh.jumpHost = "ssh://admin@j1:2222, [::1]"; }), "", ""},
        {"jump in options", with(make(SessionType::ssh), [](Session& s) { s.ssh.extraArguments = "-J bad;host"; }), "Options ssh", "-J bad;host"},
        {"other options", with(make(SessionType::ssh), [](Session& s) { s.ssh.extraArguments = "-p 22 -C"; }), "", ""},
        {"key path 1024", with(make(SessionType::ssh), [=](Session& s) { s.ssh.privateKeyPath = longKey; }), "", ""},
        {"key path 1025", with(make(SessionType::ssh), [=](Session& s) { s.ssh.privateKeyPath = longKey + "k"; }), "Clé privée", longKey + "k"},
        {"key path tab", with(make(SessionType::sftp), [](Session& s) { s.ssh.privateKeyPath = "~/id\tx"; }), "Clé privée", "~/id\tx"},
        {"key path with blanks", with(make(SessionType::ssh), [](Session& s) { s.ssh.privateKeyPath = "~/my keys/id"; }), "", ""},
    };
}

TEST(SessionSafety, ValidateRefusesTheFirstUnsafeValue)
{
    for (const ValidateCase& c : validateCases()) {
        // Both outcomes are checked. If validate returns, the row must have an empty field; if it
        // throws, the named field must match, so a row meant to pass fails here by comparing the
        // error's field with an empty one.
        try {
            SessionSafety::validate(c.session);
            EXPECT_TRUE(c.field.isEmpty()) << c.what << ": passed";
        } catch (const SessionSafetyError& e) {
            EXPECT_EQ(e.field(), c.field) << c.what;
            EXPECT_EQ(e.value(), c.value) << c.what;
        }
    }
}

TEST(SessionSafety, ErrorDescription)
{
    const SessionSafetyError e(QStringLiteral("Hôte"), QStringLiteral("a;b"));
    // The value comes first in the sentence and the field second, each in French quotation marks.
    EXPECT_EQ(e.message(), QStringLiteral("« a;b » n'est pas une valeur valide pour « Hôte » "
                                          "(caractère interdit ou tiret en première position)."));

    // A value is shown as it is, placeholders included.
    EXPECT_EQ(SessionSafetyError(QStringLiteral("Options ssh"), QStringLiteral("%1%2")).message(),
              QStringLiteral("« %1%2 » n'est pas une valeur valide pour « Options ssh » "
                             "(caractère interdit ou tiret en première position)."));

    // Only the value is shortened, to 60 characters (not UTF-16 units).
    const QString accented = QString(u"e\u0301"_qs).repeated(100);
    // Each "e" with its combining accent is one character but two UTF-16 units. Of the 100
    // characters, the message keeps 60, which are 120 units; cutting at 60 units would leave only
    // 30. The field name of 80 letters stays whole.
    const SessionSafetyError longOne(QString(80, u'F'), accented);
    EXPECT_EQ(longOne.message(), QStringLiteral("« ") + QString(u"e\u0301"_qs).repeated(60)
                                     + " » n'est pas une valeur valide pour « " + QString(80, u'F')
                                     + " » (caractère interdit ou tiret en première position).");
    // Shortening affects the message alone; the error still holds the full value.
    EXPECT_EQ(longOne.value(), accented);
}

} // namespace

// Folder paths come in with archives, sync and team items; the session tree is built level by
// level, so a path longer or deeper than any real tree is refused, for every type, before the
// other checks.
TEST(SessionSafety, FolderPathsAreLimitedInLengthAndDepth)
{
    // Joins count names with single slashes, so levels(3) gives "d/d/d".
    const auto levels = [](int count, const QString& name = QStringLiteral("d")) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << name;
        return names.join(u'/');
    };
    // Two limits apply independently: 1024 characters and 64 levels. levels(65) has only 129
    // characters, so its depth alone gets it refused, while the row of 1025 letters is a single
    // level and fails by length. Empty names are not levels: with doubled slashes, the 64 names
    // still count as 64.
    const struct {
        const char* what;
        QString folder;
        bool accepted;
    } cases[] = {
        {"top level", "", true},
        {"real tree", "Clients/ACME/Prod/Web", true},
        {"1024 characters", QString(1024, u'x'), true},
        {"1025 characters", QString(1025, u'x'), false},
        // Characters, not UTF-16 units: 1024 accented letters are 2048 units.
        {"1024 composed characters", QString(u"e\u0301"_qs).repeated(1024), true},
        {"1024 characters outside the basic plane", QString(u"\U0001F5C2"_qs).repeated(1024), true},
        {"64 levels", levels(64), true},
        {"65 levels", levels(65), false},
        {"64 levels with empty names between", levels(64).replace(u'/', QStringLiteral("//")), true},
        {"100,000 characters", QString(100000, u'a'), false},
    };
    for (const auto& c : cases) {
        // The predicate is tested on its own first, then through validate, so that the two cannot
        // drift apart.
        EXPECT_EQ(SessionSafety::isAcceptedFolder(c.folder), c.accepted) << c.what;
        // A shell and a browser session skip checks that ssh gets, which makes them the types
        // where a folder check placed too late would be missed.
        for (SessionType type : {SessionType::ssh, SessionType::shell, SessionType::browser}) {
            // Apart from the folder, the session holds values that pass for all three types, so an
            // error can only come from the folder.
            Session s = make(type);
            s.folder = c.folder;
            if (c.accepted) {
                EXPECT_NO_THROW(SessionSafety::validate(s)) << c.what;
                continue;
            }
            try {
                SessionSafety::validate(s);
                // ADD_FAILURE records the problem and lets the remaining types and rows run,
                // whereas FAIL would leave the test.
                ADD_FAILURE() << c.what << ": passed";
            } catch (const SessionSafetyError& e) {
                EXPECT_EQ(e.field(), QStringLiteral("Dossier")) << c.what;
                // The error carries the folder in full, even at 100,000 characters; the message is
                // where it gets cut.
                EXPECT_EQ(e.value(), c.folder) << c.what;
            }
        }
    }

    // The message says why, with the limits, and shows the start of the path only.
    Session s = make(SessionType::ssh, "-oProxyCommand=x");
    // The host given above would be refused too. Getting the folder's message therefore shows that
    // the folder is checked before the host.
    s.folder = QString(100000, u'a');
    try {
        SessionSafety::validate(s);
        FAIL() << "a 100,000-character folder passed";
    } catch (const SessionSafetyError& e) {
        // A refused folder has its own wording, not the one about a forbidden character or a
        // leading dash. Of the path, 60 letters are shown, with no ellipsis, and the thousands
        // separator in the limit is a narrow no-break space.
        EXPECT_EQ(e.message(), QStringLiteral("Le dossier « ") + QString(60, u'a')
                                   + QStringLiteral(" » est trop long ou trop profond : 1\u202F024 caractères et 64 "
                                                    "niveaux au plus."));
    }
}
