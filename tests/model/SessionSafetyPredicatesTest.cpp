/*
 * Tables of texts and expected answers for the checks that work on plain strings: host tokens,
 * user names, paths, jump lists, free-form ssh options, loopback names and display text. The
 * checks build on each other's ideas: a jump list is split into hops, and jump values are first
 * dug out of option words by optionSetting-style parsing. Character rules are probed with single
 * odd characters, limits with the last accepted and the first refused value. The tests hold no
 * shared state, so they can run in any order.
 */
#include "model/SessionSafety.h"
#include "model/SplitArguments.h"
#include "model/Text.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// What expected means depends on the test: for tokens, users and jump lists true is acceptance,
// for control characters true means that one was found.
struct TextCase {
    QString text;
    bool expected;
};

// The quotes make empty texts and outer blanks visible in a failure message.
std::string show(const QString& text) { return "\"" + text.toStdString() + "\""; }

TEST(SessionSafety, Tokens)
{
    // A dash is refused at the start and right after "@", where a host begins; it is refused even
    // when a combining accent follows and the two display as one character. Blanks beyond ASCII,
    // zero-width and direction characters are refused too. The lone surrogate is added as a QChar
    // because a string literal cannot spell one, while a full pair such as U+1F600 is accepted.
    const TextCase cases[] = {
        {"srv01.example.com", true},
        {"[2001:db8::1]:22", true},
        {"user@host", true},
        {QString(255, u'a'), true},
        {QString(256, u'a'), false},
        // 127 two-byte letters plus one is 255 bytes; one more is 257.
        {QString(127, u'é') + "a", true},
        {QString(128, u'é'), false},
        {"", false},
        {"-oProxyCommand=x", false},
        {"host;rm", false},
        {"user@-x", false},
        {"a b", false},
        {"a\tb", false},
        {"a\nb", false},
        {u"a\u00A0b"_qs, false},
        {u"a\u2028b"_qs, false},
        {u"a\u0085b"_qs, false},
        {u"a\u200Bb"_qs, false},
        {u"a\u202Eb"_qs, false},
        {u"-\u0301x"_qs, false},
        {QString(u'a') + QChar(0xD800) + u'b', false},
        {u"h\u00F4te"_qs, true},
        {u"\U0001F600"_qs, true},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(SessionSafety::isSafeToken(c.text), c.expected) << show(c.text);

    // Each of the twenty shell and glob characters is refused on its own.
    for (QChar c : QStringLiteral("\"'`\\;|&$<>(){}*?!#~^"))
        EXPECT_FALSE(SessionSafety::isSafeToken(QStringLiteral("a") + c + "b")) << QString(c).toStdString();
    // Addresses such as [2001:db8::1]:22 and user@host need several of these. The dash is not in
    // the list because its position decides.
    for (QChar c : QStringLiteral("%+,./:=@[]_"))
        EXPECT_TRUE(SessionSafety::isSafeToken(QStringLiteral("a") + c + "b")) << QString(c).toStdString();
}

TEST(SessionSafety, Users)
{
    // Users are judged less strictly than tokens: blanks, backslashes, ";" and "$" pass. The 255
    // limit, the dash rule at the start and after "@", and the ban on line breaks and invisible
    // characters remain.
    const TextCase cases[] = {
        {"admin", true},
        {"admin user", true},
        {"DOMAIN\\user;$x", true},
        {QString(255, u'u'), true},
        {QString(256, u'u'), false},
        {"", false},
        {"-l", false},
        {"a@-b", false},
        {"a\nb", false},
        {"a\rb", false},
        {u"a\u200Eb"_qs, false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(SessionSafety::isSafeUser(c.text), c.expected) << show(c.text);
}

TEST(SessionSafety, ControlCharactersAndPaths)
{
    // The no-break space is not a control character here, although isSafeToken refuses it. Half a
    // surrogate pair counts as one whichever half it is; a complete pair does not.
    const TextCase controls[] = {
        {"plain text", false},
        {"tab\there", true},
        {"line\nbreak", true},
        {u"sep\u2028arator"_qs, true},
        {u"para\u2029graph"_qs, true},
        {u"soft\u00ADhyphen"_qs, true},
        {u"no\u00A0break"_qs, false},
        {u"half "_qs + QChar(0xD800) + u" surrogate"_qs, true},
        {u"low "_qs + QChar(0xDC00), true},
        {u"pair \U0001F600"_qs, false},
    };
    for (const TextCase& c : controls)
        EXPECT_EQ(Text::hasControlCharacter(c.text), c.expected) << show(c.text);

    // A path may hold blanks, unlike a token, but no tab and no direction override.
    EXPECT_TRUE(SessionSafety::isSafePath("~/.ssh/id ed25519"));
    EXPECT_FALSE(SessionSafety::isSafePath("~/.ssh/id\ted25519"));
    EXPECT_FALSE(SessionSafety::isSafePath(u"~/.ssh/\u202Eid"_qs));
}

TEST(SessionSafety, JumpLists)
{
    const TextCase cases[] = {
        {"jumphost1", true},
        {"ssh://admin@jumphost1:2222", true},
        {"SSH://admin@jumphost1", true},
        {"a,b", true},
        {" a , b ", true},
        {"[2001:db8::1]:22", true},
        {"[2001:db8::1]", true},
        {"u@[::1]", true},
        {"host:1", true},
        {"host:65535", true},
        {"a,,b", true},
        {"", true},
        {",", true},
        {"a@b@c", false},
        {"@host", false},
        {"-u@host", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:99999999999999999999", false},
        {"host:", false},
        {"host:2x", false},
        {"::1", false},
        {"a:b:c", false},
        {"[::1]x", false},
        {"[::1", false},
        {"[]:22", false},
        {"u@:22", false},
        {"-host", false},
        {"ssh://-host", false},
        {"a, ,b", false},
        {"a;b", false},
        {"ok,bad host", false},
        {"ssh://", false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(SessionSafety::isSafeJumpList(c.text), c.expected) << show(c.text);

    // A hop may not hide a second host behind a comma-free bracket either.
    EXPECT_FALSE(SessionSafety::isSafeJumpHop("[a,b]"));
}

struct OptionsCase {
    const char* text;
    bool safe;
};

TEST(SessionSafety, JumpHostsInFreeFormOptions)
{
    // The value of -J may be glued on, follow in the next word or come after clustered flags.
    // Setting names are compared without case, and blanks around "=" do not count, so 'proxyjump
    // =  -x' yields -x. A -J without a value is refused, while a lone -o passes. In "-l -J -x" ssh
    // would take -J as the login name; the check still reads it as a jump option and refuses -x.
    const OptionsCase cases[] = {
        {"-J bad;host", false},
        {"-J jumphost1", true},
        {"-Jjumphost1,ssh://u@j2:2222", true},
        {"-vJ jumphost1", true},
        {"-vJ -oProxyCommand=x", false},
        {"-v -J", false},
        {"-J", false},
        {"-o ProxyJump=none", true},
        {"-o ProxyJump=NONE", true},
        {"-oProxyJump=jumphost1", true},
        {"-o ProxyJump=x;y", false},
        {"-o 'proxyjump  =  -x'", false},
        {"-o \"ProxyJump\t-x\"", false},
        {"-oProxyJump -x", true}, // no value in the option text: ssh refuses it by itself
        {"-o", true},
        {"-p 22 -C", true},
        {"-L 8080:localhost:80 -N", true},
        // Flags clustered before "o" give it its option text, as ssh reads them.
        {"-vo ProxyJump=-oProxyCommand=x", false},
        {"-4voProxyJump=a;b", false},
        {"-vo ProxyJump=jumphost1", true},
        // ssh removes quotes and backslashes from a setting's keyword.
        {"-o '\"ProxyJump\" x;y'", false},
        {"-o \"'proxyjump'=-x\"", false},
        {"-o Proxy\\Jump=-x", false},
        {"-o '\"ProxyJump\" jumphost1'", true},
        // Words after "--" are still looked at.
        {"-- -J x;y", false},
        {"-l -J -x", false},
    };
    for (const OptionsCase& c : cases)
        EXPECT_EQ(SessionSafety::areSafeSSHOptions(c.text), c.safe) << c.text;
}

TEST(SessionSafety, JumpValuesAndOptionSettings)
{
    using Values = QList<std::optional<QString>>;
    // Values come back in the order of the words, whichever spelling gave them, and a final -J
    // without a value is reported as nullopt instead of being left out.
    EXPECT_EQ(SessionSafety::jumpValues(splitArguments("-vJ a -J b -oProxyJump=c -o 'ProxyJump d' -J")),
              (Values{"a", "b", "c", "d", std::nullopt}));
    // A jump option consumes its value: "-J -J x" names the jump host "-J", then x is a plain word.
    EXPECT_EQ(SessionSafety::jumpValues({"-J", "-J", "x"}), (Values{"-J"}));
    // A cluster with a letter that takes an argument (l) is not a jump option.
    EXPECT_EQ(SessionSafety::jumpValues({"-lJ", "x", "--J", "y", "-", "-o"}), Values{});

    const QStringList words{"-o", "IdentityFile = ~/k", "-oUser=bob", "-o"};
    // The index goes in as the position of the word after the flag and is moved on only when that
    // word is used up as the setting. Here it starts at 1 and ends at 2.
    qsizetype index = 1;
    EXPECT_EQ(SessionSafety::optionSetting(words[0], words, index),
              (SessionSafety::OptionSetting{"IdentityFile", "~/k"}));
    EXPECT_EQ(index, 2);
    // The setting is glued to the flag, so no further word is used and the index stays where it
    // was.
    EXPECT_EQ(SessionSafety::optionSetting(words[2], words, index), (SessionSafety::OptionSetting{"User", "bob"}));
    EXPECT_EQ(index, 2);
    // Four is the size of the list: no word follows the last -o, so there is no setting to return.
    index = 4;
    EXPECT_EQ(SessionSafety::optionSetting(words[3], words, index), std::nullopt);
    EXPECT_EQ(SessionSafety::optionSetting("-v", words, index), std::nullopt);
    // A keyword without a value is still a setting, with an empty value; nullopt is kept for words
    // that give no setting at all.
    EXPECT_EQ(SessionSafety::optionSetting("-oCompression", words, index),
              (SessionSafety::OptionSetting{"Compression", ""}));
}

TEST(SessionSafety, LoopbackAddresses)
{
    // An IPv4 loopback needs four plain decimal parts from 0 to 255, the first being 127. Leading
    // zeros pass, but the short form 127.1, a plus sign and a trailing dot do not. Names are
    // trimmed and compared without case, and brackets are accepted only without a port.
    const TextCase cases[] = {
        {"127.0.0.1", true},
        {" LOCALHOST ", true},
        {"\tlocalhost", true},
        {"[::1]", true},
        {"::1", true},
        {"127.255.0.001", true},
        {"127.0.0.256", false},
        {"127.1", false},
        {"127.0.0.", false},
        {"127.0.0.1.", false},
        {"127.+0.0.1", false},
        {"10.0.0.1", false},
        {"localhost.", false},
        {"[::1]:22", false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(SessionSafety::isLoopbackAddress(c.text), c.expected) << show(c.text);
}

TEST(SessionSafety, DisplayTextCleansEachLine)
{
    // CR LF counts as one line break and U+2028 as another, colour sequences vanish whole, and the
    // empty line in the middle is kept.
    EXPECT_EQ(SessionSafety::displayText(u"ok\r\n\x1b[31mred\x1b[0m\n\nlast\u2028\ttab"_qs, 100),
              QStringLiteral("ok\nred\n\nlast\ntab"));
    // The limit applies to each line and includes the ellipsis: at 4, abcdef becomes three letters
    // plus the sign, and xy fits as it is. The lone CR becomes a line feed.
    EXPECT_EQ(SessionSafety::displayText("abcdef\rxy", 4), u"abc\u2026\nxy"_qs);
    EXPECT_EQ(SessionSafety::displayText("a\n", 10), QStringLiteral("a\n"));
}

} // namespace
