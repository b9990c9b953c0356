#include "launch/ExternalLauncher.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kol;

namespace {

Session session(SessionType type, const QString& host, qint64 port, const QString& user = {})
{
    Session s;
    s.type = type;
    s.host = host;
    s.port = port;
    s.username = user;
    return s;
}

struct Case {
    Session session;
    QString expected; // the opened URL, or the error text
};

class ExternalLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExternalLauncher::setOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override { ExternalLauncher::setOpener(nullptr); }

    // What launching gives: the URL handed to the desktop, or the error's text.
    QString outcome(void (*launch)(const Session&), const Session& s)
    {
        opened.clear();
        try {
            launch(s);
        } catch (const ExternalLaunchError& error) {
            EXPECT_TRUE(opened.empty());
            return error.message();
        }
        EXPECT_EQ(opened.size(), 1u);
        return opened.empty() ? QString() : opened.front().toString(QUrl::FullyEncoded);
    }

    std::vector<QUrl> opened;
};

} // namespace

TEST_F(ExternalLauncherTest, VNCAddresses)
{
    const std::vector<Case> cases = {
        {session(SessionType::vnc, "build7", 5901), "vnc://build7:5901"},
        {session(SessionType::vnc, "build7", 5900), "vnc://build7"},
        {session(SessionType::vnc, "build7", 0), "vnc://build7"},
        {session(SessionType::vnc, "build7", -3), "vnc://build7"},
        {session(SessionType::vnc, " \tbuild7 ", 5900, "ops"), "vnc://ops@build7"},
        {session(SessionType::vnc, "fe80::1", 5902), "vnc://[fe80::1]:5902"},
        {session(SessionType::vnc, "build7", 5900, "a b@c"), "vnc://a%20b%40c@build7"},
        {session(SessionType::vnc, "   ", 5900), "Aucun hôte n'est renseigné pour cette session."},
        {session(SessionType::vnc, "bad host/x", 5900), "Adresse invalide : bad host/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(ExternalLauncher::launchVNC, c.session), c.expected) << c.session.host.toStdString();
}

TEST_F(ExternalLauncherTest, WebAddresses)
{
    const auto web = [](const QString& host) { return session(SessionType::browser, host, 443); };
    const std::vector<Case> cases = {
        {web("build7:8080"), "https://build7:8080"},
        {web("build7:8080/admin?x=1"), "https://build7:8080/admin?x=1"},
        {web("build7"), "https://build7"},
        {web("HTTP://Build7"), "http://build7"}, // accepted as typed; the URL form lowers the scheme and host
        {web(" https://nas.local/ "), "https://nas.local/"},
        {web("ftp://build7"), "Adresse invalide : ftp://build7"},
        {web("mailto:ops"), "Adresse invalide : mailto:ops"},
        {web("ssh:build7"), "Adresse invalide : ssh:build7"},
        {web("file:/etc"), "Adresse invalide : file:/etc"},
        {web("javascript:alert(1)"), "Adresse invalide : javascript:alert(1)"},
        {web("build7:123456"), "Adresse invalide : build7:123456"},
        {web("bad host"), "Adresse invalide : bad host"},
        {web(" \t "), "Aucun hôte n'est renseigné pour cette session."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(ExternalLauncher::launchBrowser, c.session), c.expected) << c.session.host.toStdString();
}

TEST_F(ExternalLauncherTest, UnsupportedTypeText)
{
    EXPECT_EQ(ExternalLaunchError::unsupported(SessionType::rdp).message(),
              QStringLiteral("Les sessions RDP ne sont pas encore prises en charge."));
    EXPECT_EQ(ExternalLaunchError::unsupported(SessionType::rdp).kind(), ExternalLaunchError::Case::unsupported);
}

TEST_F(ExternalLauncherTest, NothingToOpenTheAddressIsAFailure)
{
    // The desktop answers that no application took the address: the launch must not pass for done.
    ExternalLauncher::setOpener([this](const QUrl& url) {
        opened.push_back(url);
        return false;
    });
    const struct {
        void (*launch)(const Session&);
        Session session;
        QString expected;
    } cases[] = {
        {ExternalLauncher::launchVNC, session(SessionType::vnc, "127.0.0.1", 40123),
         QStringLiteral("Aucune application n'a pu ouvrir vnc://127.0.0.1:40123")},
        {ExternalLauncher::launchBrowser, session(SessionType::browser, "nas.local", 443),
         QStringLiteral("Aucune application n'a pu ouvrir https://nas.local")},
    };
    for (const auto& c : cases) {
        opened.clear();
        try {
            c.launch(c.session);
            ADD_FAILURE() << "no error for " << c.expected.toStdString();
        } catch (const ExternalLaunchError& error) {
            EXPECT_EQ(error.kind(), ExternalLaunchError::Case::noHandler);
            EXPECT_EQ(error.message(), c.expected);
        }
        EXPECT_EQ(opened.size(), 1u); // asked once, not retried
    }
}

// The address rule shared by the web tab and the launcher: what is refused, and what is loaded.
TEST(WebAddress, TypedTextBecomesAnHttpAddressOrNothing)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"nas.local", "https://nas.local"},
        {"localhost:8080", "https://localhost:8080"},
        {"localhost:65535/", "https://localhost:65535/"},
        {"build7:8080?x=1", "https://build7:8080?x=1"},
        {"HTTP://Example.org/Page", "http://example.org/Page"},
        {"hTTps://example.org", "https://example.org"},
        {"\n  example.org/a b\n", ""}, // a space inside
        {"example.org/a\tb", ""},
        {"ftp://example.org", ""},
        {"file:///etc/passwd", ""},
        {"mailto:ops@example.org", ""},
        {"javascript:alert(1)", ""},
        {"about:blank", ""},
        {"localhost:123456", ""},
        {"localhost:8080x", ""},
        {"", ""},
        {" \t\n", ""},
        {"https://", ""},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<QUrl> url = ExternalLauncher::webAddress(text);
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), expected) << text.toStdString();
    }
}
