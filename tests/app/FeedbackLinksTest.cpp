// The texts and address of a bug report.
#include "app/FeedbackLinks.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace kol;

// The build is added in brackets only when it differs from the version: "2.4" with "187" gives
// "2.4 (187)", but "2.4" twice gives "2.4". If one is empty the other stands alone, without
// brackets.
TEST(FeedbackLinks, VersionTable)
{
    struct Case {
        const char* shortVersion;
        const char* build;
        const char* text;
    };
    const Case cases[] = {{"2.4", "2.4", "2.4"}, {"2.4", "187", "2.4 (187)"}, {"", "187", "187"}, {"2.4", "", "2.4"}, {"", "", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(FeedbackLinks::appVersion(c.shortVersion, c.build), QString::fromUtf8(c.text));
}

TEST(FeedbackLinks, SystemFromOsRelease)
{
    struct Case {
        const char* osRelease;
        const char* text;
    };
    // The values come with double quotes, single quotes or none, and escaped quotes inside are
    // restored. NAME and VERSION_ID are joined, PRETTY_NAME serves when it is alone, and the
    // codename "(bookworm)" does not appear. An empty text falls back to "Linux".
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (x86_64)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40 (x86_64)"},
        {"NAME='Arch Linux'\n", "Arch Linux (x86_64)"},
        {"PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n", "Ubuntu 24.04 LTS (x86_64)"},
        {"NAME=\"Weird \\\"quoted\\\"\"\nVERSION_ID=1\n", "Weird \"quoted\" 1 (x86_64)"},
        {"", "Linux (x86_64)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedbackLinks::systemDescription(QString::fromUtf8(c.osRelease), "x86_64"), QString::fromUtf8(c.text));
    // The text depends on the machine running the test, so only the closing bracket of the
    // architecture is checked.
    EXPECT_TRUE(FeedbackLinks::systemDescription().endsWith(')'));
}

TEST(FeedbackLinks, BugReportEncodesBothValues)
{
    const QUrl url = FeedbackLinks::bugReport("2.4 (187)", "Debian GNU/Linux 12 (x86_64)");
    ASSERT_TRUE(url.isValid());
    // The default form of toString() decodes some characters, which would hide the encoding
    // checked here.
    const QString text = url.toString(QUrl::FullyEncoded);
    EXPECT_TRUE(text.endsWith("?template=bug.yml&version=2.4%20%28187%29&systeme=Debian%20GNU%2FLinux%2012%20%28x86_64%29"))
        << text.toStdString();
    EXPECT_EQ(FeedbackLinks::encode("aZ09-._~"), "aZ09-._~");
    // The accented letter becomes its two UTF-8 bytes. A bare & or = would split the value into
    // further query fields.
    EXPECT_EQ(FeedbackLinks::encode(QString::fromUtf8("é&=")), "%C3%A9%26%3D");
    EXPECT_TRUE(FeedbackLinks::ideas().toString().endsWith("category=idees"));
}

// Whole host names are matched, not endings: notx.com ends in "x.com" but keeps its own name, as
// does any unknown host in the table.
TEST(FeedbackLinks, NetworkNames)
{
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://mastodon.social/@kolvenmark", "Mastodon"},
        {"https://fosstodon.org/@kolvenmark", "Mastodon"},
        {"https://x.com/kolvenmark", "X"},
        {"https://twitter.com/kolvenmark", "X"},
        {"https://www.linkedin.com/in/someone", "LinkedIn"},
        {"https://bsky.app/profile/kolvenmark", "Bluesky"},
        {"https://notx.com/kolvenmark", "notx.com"},
        {"https://example.org/news", "example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedbackLinks::networkName(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.name)) << c.url;
    // The build names no developer unless asked: the welcome then credits nobody.
    EXPECT_TRUE(FeedbackLinks::developerName().isEmpty());
    EXPECT_TRUE(FeedbackLinks::developerProfile().isEmpty());
}
