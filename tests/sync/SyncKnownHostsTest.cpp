// Reading, judging and appending known_hosts lines for sync, with key blobs and hashed lines made by
// OpenSSH's ssh-keygen; the proposals store.
#include "KnownHostsToolHelpers.h"
#include "sync/SyncKnownHosts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace kol;
using namespace kol::test;
using SyncKnownHosts::Entry;
using SyncKnownHosts::Outcome;

namespace {

// An SSH wire string: the length as four big-endian bytes, then the bytes themselves. "ssh-rsa"
// becomes 00 00 00 07 followed by its seven letters.
QByteArray sshString(const QByteArray& bytes)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(bytes.size()), out.data());
    return out + bytes;
}

// A blob of the given type with a body of filler bytes: what the validity rules look at.
QString handBlob(const QByteArray& type, int bodyBytes = 32)
{
    // The first string in a key blob names the key type, which has to agree with the type written
    // beside it. For "ssh-dss" the blob is 4 + 7 + 4 + 32 = 47 bytes, or 64 base64 characters.
    return QString::fromLatin1((sshString(type) + sshString(QByteArray(bodyBytes, '\x11'))).toBase64());
}

// value() gives an empty string for an absent field, so a key that could not be made turns into an
// entry with empty fields instead of an out-of-range access.
Entry toolEntry(const QString& host, const QString& type)
{
    const QStringList key = toolKey(type);
    return Entry{host, key.value(0), key.value(1)};
}

// The tests call these two again and again and compare the results, so toolKey() has to give the
// same key for a type throughout the run.
QString ed25519() { return toolKey(QStringLiteral("ed25519")).value(1); }
QString rsa() { return toolKey(QStringLiteral("rsa")).value(1); }

// A second, different ed25519 key.
QString otherEd25519()
{
    // Made once per process and then kept, so later calls return the same key although its folder
    // is gone by then. The .pub file reads "type key comment", and field 1 is the base64 key.
    static const QString key = [] {
        QTemporaryDir dir;
        runTool(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-N"), QString(), QStringLiteral("-t"),
                                                         QStringLiteral("ed25519"), QStringLiteral("-f"), dir.path() + QStringLiteral("/k")});
        return QString::fromUtf8(readFileBytes(dir.path() + QStringLiteral("/k.pub"))).split(QLatin1Char(' ')).value(1);
    }();
    return key;
}

const QString ed = QStringLiteral("ssh-ed25519");
const QString rsaType = QStringLiteral("ssh-rsa");

// googletest builds a new fixture object for each test, so every test has its own folder, and
// path() names a file that does not exist until something writes it.
class KnownHostsFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/known_hosts"); }
    void write(const QByteArray& bytes) { writeFileBytes(path(), bytes); }
};

} // namespace

TEST(SyncKnownHosts, ValidityOfEntries)
{
    // Each row pairs an entry with the expected verdict. The host rows fix the edges: ports 1 and
    // 65535 pass while 0 and 65536 fail, 260 characters pass while 261 fail, and a bracketed host
    // needs a port. Capitals are refused here, although parse() accepts them and lowers them. An
    // ed25519 blob is 51 bytes, exactly 68 base64 characters, so cutting one off leaves 67, which
    // is no longer a multiple of four.
    const std::vector<std::pair<Entry, bool>> cases = {
        {toolEntry(QStringLiteral("srv.example.org"), QStringLiteral("ed25519")), true},
        {toolEntry(QStringLiteral("10.0.0.1"), QStringLiteral("rsa")), true},
        {toolEntry(QStringLiteral("[srv]:2222"), QStringLiteral("ecdsa-256")), true},
        {toolEntry(QStringLiteral("[fe80::1]:65535"), QStringLiteral("ecdsa-384")), true},
        {toolEntry(QStringLiteral("[h]:1"), QStringLiteral("ecdsa-521")), true},
        {Entry{QStringLiteral("h"), QStringLiteral("sk-ssh-ed25519@openssh.com"), handBlob("sk-ssh-ed25519@openssh.com")}, true},
        {Entry{QStringLiteral("h"), QStringLiteral("sk-ecdsa-sha2-nistp256@openssh.com"), handBlob("sk-ecdsa-sha2-nistp256@openssh.com")}, true},
        // Host forms.
        {Entry{QStringLiteral("Srv.example.org"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[srv]"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[srv]:0"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[srv]:65536"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[srv]:-22"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[srv]:22x"), ed, ed25519()}, false},
        {Entry{QStringLiteral("[]:22"), ed, ed25519()}, false},
        {Entry{QStringLiteral("*.example.org"), ed, ed25519()}, false},
        {Entry{QStringLiteral("srv?"), ed, ed25519()}, false},
        {Entry{QStringLiteral("!srv"), ed, ed25519()}, false},
        {Entry{QStringLiteral("|1|abc|def"), ed, ed25519()}, false},
        {Entry{QStringLiteral("a b"), ed, ed25519()}, false},
        {Entry{QString(261, QLatin1Char('a')), ed, ed25519()}, false},
        {Entry{QString(260, QLatin1Char('a')), ed, ed25519()}, true},
        {Entry{QString(), ed, ed25519()}, false},
        // Key types and blobs.
        {Entry{QStringLiteral("h"), QStringLiteral("ssh-dss"), handBlob("ssh-dss")}, false},
        {Entry{QStringLiteral("h"), QStringLiteral("ssh-ed25519-cert-v01@openssh.com"), handBlob("ssh-ed25519-cert-v01@openssh.com")}, false},
        {Entry{QStringLiteral("h"), rsaType, ed25519()}, false}, // blob names another type
        {Entry{QStringLiteral("h"), ed, ed25519().left(19)}, false},
        {Entry{QStringLiteral("h"), ed, QString(1601, QLatin1Char('A'))}, false},
        {Entry{QStringLiteral("h"), ed, ed25519().replace(10, 1, QLatin1Char('-'))}, false},
        {Entry{QStringLiteral("h"), ed, ed25519().left(ed25519().size() - 1)}, false}, // broken padding
        {Entry{QStringLiteral("h"), ed, ed25519().replace(8, 1, QLatin1Char('='))}, false}, // padding inside
        {Entry{QStringLiteral("h"), ed, QString::fromLatin1(sshString("ssh-ed25519").left(10).toBase64()) + QStringLiteral("AAAAAAAAAAAA")}, false},
    };
    // The rows have no names, so a failure prints the index, with the host cut to 40 characters
    // because some are hundreds long.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(SyncKnownHosts::isValid(cases[i].first), cases[i].second)
            << i << ' ' << cases[i].first.host.left(40).toStdString() << ' ' << cases[i].first.keyType.toStdString();
}

TEST(SyncKnownHosts, ParseKeepsPlainLinesFirstLineWins)
{
    const QString key = ed25519();
    const QString other = otherEd25519();
    // The lines end in \n, \r\n, U+2028 and U+0085, and all of these count as line ends. The
    // arguments go in through one arg() call, so nothing inside an inserted key is taken for a
    // placeholder.
    const QString text = QStringLiteral("# comment\n\n   \n"
                                        "Alpha.Example.org,10.0.0.5 ssh-ed25519 %1 user@box\n"
                                        "tabbed\tssh-ed25519\t%1\n"
                                        "@cert-authority *.example.org ssh-ed25519 %1\n"
                                        "%3\n"
                                        "alpha.example.org ssh-ed25519 %2\r\n"
                                        "  beta  ssh-rsa %4  \u2028gamma ssh-ed25519 %1\u0085"
                                        "short ssh-ed25519\n"
                                        "*.wild ssh-ed25519 %1\n"
                                        "[delta]:2222,!neg ssh-ed25519 %1")
                             .arg(key, other, QString::fromUtf8(hashedLine(QStringLiteral("hashed"), ed, key)), rsa());
    // The order is that of the text, with one entry per host name in a comma list. The second key
    // for alpha.example.org is dropped because the first line for a host and type wins. Fields
    // separated by tabs, marker lines, hashed lines, wildcards and lines without a key give
    // nothing; "!neg" is left out while its neighbour [delta]:2222 is kept.
    const std::vector<Entry> expected = {
        {QStringLiteral("alpha.example.org"), ed, key}, {QStringLiteral("10.0.0.5"), ed, key},
        {QStringLiteral("beta"), rsaType, rsa()},       {QStringLiteral("gamma"), ed, key},
        {QStringLiteral("[delta]:2222"), ed, key},
    };
    EXPECT_EQ(SyncKnownHosts::parse(text), expected);
}

TEST(SyncKnownHosts, ParseStopsAtTheEntryBound)
{
    QString text;
    for (int i = 0; i < SyncKnownHosts::maxEntries + 10; ++i)
        text += QStringLiteral("h%1 ssh-ed25519 %2\n").arg(i).arg(ed25519());
    const auto entries = SyncKnownHosts::parse(text);
    // An ASSERT, because back() on an empty vector is undefined. The hosts count from h0, so a
    // last host of h4999 means the bound is 5000 and the ten lines after it are ignored.
    ASSERT_EQ(int(entries.size()), SyncKnownHosts::maxEntries);
    EXPECT_EQ(entries.back().host, QStringLiteral("h4999"));
}

TEST(SyncKnownHosts, PatternMatching)
{
    struct Case {
        const char* pattern;
        const char* host;
        bool match;
    };
    // "*" stands for any run of characters, also an empty one, and "?" for exactly one character,
    // not one byte. Brackets are literal text and case is ignored. The row with many stars would
    // cost a matcher that retries every split a great number of attempts before it could say no.
    const Case cases[] = {
        {"*.example.org", "a.example.org", true},   {"*.example.org", "a.b.example.org", true},
        {"*.example.org", "example.org", false},    {"srv?", "srv1", true},
        {"srv?", "srv", false},                     {"srv?", "srv12", false},
        {"*", "", true},                            {"", "", true},
        {"a*b*c", "aXbYbZc", true},                 {"a*b*c", "aXbYbZ", false},
        {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"[srv]:22*", "[srv]:2222", true},          {"SRV", "srv", true},
        {"é?", "éx", true},                         {"a**", "a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncKnownHosts::matches(QString::fromUtf8(c.pattern), QString::fromUtf8(c.host)), c.match)
            << c.pattern << " / " << c.host;
}

TEST_F(KnownHostsFile, OutcomesAgainstTheFile)
{
    const QString key = ed25519();
    // One line for each way a host can be known: by name, with another key type, through a
    // wildcard, beside a negated name, and only on a marker line.
    write(QStringLiteral("known ssh-ed25519 %1\n"
                         "rsaonly ssh-rsa %2\n"
                         "*.wild.org ssh-ed25519 %1\n"
                         "!other,other ssh-ed25519 %1\n"
                         "@revoked markeronly ssh-ed25519 %1\n")
              .arg(key, rsa())
              .toUtf8());
    const QString other = otherEd25519();
    struct Case {
        Entry entry;
        Outcome outcome;
    };
    // The order of the rows matters, because they go to apply() in one call and each is judged
    // against the file plus the entries added before it. "new" is added first, so a different
    // ed25519 key for it is then a mismatch and its RSA key leaves things unchanged.
    const std::vector<Case> cases = {
        {{QStringLiteral("known"), ed, key}, Outcome::unchanged},
        {{QStringLiteral("known"), ed, other}, Outcome::mismatch},
        {{QStringLiteral("rsaonly"), ed, key}, Outcome::unchanged}, // another type known: never a second
        {{QStringLiteral("a.wild.org"), ed, other}, Outcome::mismatch},
        {{QStringLiteral("other"), ed, other}, Outcome::mismatch}, // "!" is passed over, not applied
        {{QStringLiteral("markeronly"), ed, key}, Outcome::added},
        {{QStringLiteral("Known"), ed, key}, Outcome::invalid},
        {{QStringLiteral("new"), ed, key}, Outcome::added},
        {{QStringLiteral("new"), ed, other}, Outcome::mismatch},      // against the one added just before
        {{QStringLiteral("new"), rsaType, rsa()}, Outcome::unchanged}, // the host gains no second type
        {{QStringLiteral("new2"), rsaType, rsa()}, Outcome::added},
    };
    std::vector<Entry> entries;
    std::vector<Outcome> expected;
    for (const Case& c : cases) {
        entries.push_back(c.entry);
        expected.push_back(c.outcome);
    }
    const QByteArray before = readFileBytes(path());
    // Even without writing, apply() has to remember what it would have added; otherwise the later
    // "new" rows would come out as added.
    EXPECT_EQ(SyncKnownHosts::apply(entries, path(), false), expected);
    EXPECT_EQ(readFileBytes(path()), before); // a judgement writes nothing

    // The same outcomes are expected again only because the call above left the file as it was.
    EXPECT_EQ(SyncKnownHosts::apply(entries, path(), true), expected);
    const QByteArray after = readFileBytes(path());
    EXPECT_TRUE(after.startsWith(before));
    // Of the eleven entries just the three judged as added are written, in the order given and
    // after the old content. The @revoked line for markeronly does not count as knowing that host.
    EXPECT_EQ(after.mid(before.size()), QStringLiteral("markeronly ssh-ed25519 %1\nnew ssh-ed25519 %1\nnew2 ssh-rsa %2\n")
                                            .arg(key, rsa())
                                            .toUtf8());
    // Applied again, everything written is known.
    const auto again = SyncKnownHosts::apply({{QStringLiteral("new"), ed, key}, {QStringLiteral("new2"), rsaType, rsa()}}, path(), true);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(again, (std::vector<Outcome>{Outcome::unchanged, Outcome::unchanged}));
    EXPECT_EQ(readFileBytes(path()), after);
}

TEST_F(KnownHostsFile, AHashedLineAnywhereStopsAdding)
{
    // A hashed line does not show which host it is for, so it might already cover "fresh". The
    // entry is therefore reported as unchanged instead of added.
    write(hashedLine(QStringLiteral("somewhere"), ed, ed25519()) + '\n');
    const QByteArray before = readFileBytes(path());
    EXPECT_EQ(SyncKnownHosts::apply({{QStringLiteral("fresh"), ed, ed25519()}}, path(), true),
              std::vector<Outcome>{Outcome::unchanged});
    EXPECT_EQ(readFileBytes(path()), before);
}

TEST_F(KnownHostsFile, AppendAddsALineFeedToAnUnterminatedLastLine)
{
    const QByteArray before = QStringLiteral("# mine\nold ssh-ed25519 %1").arg(ed25519()).toUtf8();
    write(before);
    EXPECT_EQ(SyncKnownHosts::apply({{QStringLiteral("fresh"), ed, ed25519()}}, path(), true),
              std::vector<Outcome>{Outcome::added});
    // Without the line feed in front, "fresh" would run straight on from the base64 key of "old"
    // and spoil both lines.
    EXPECT_EQ(readFileBytes(path()), before + "\nfresh ssh-ed25519 " + ed25519().toUtf8() + '\n');
}

TEST_F(KnownHostsFile, NewFileIsPrivateInAPrivateFolder)
{
    // None of the folders a, b and .ssh exists yet, so apply() has to create the whole chain. Both
    // the outermost and the innermost are checked, as a mode set on the last folder alone would
    // leave the others open.
    const QString nested = dir.path() + QStringLiteral("/a/b/.ssh/known_hosts");
    EXPECT_EQ(SyncKnownHosts::apply({{QStringLiteral("fresh"), ed, ed25519()}}, nested, true), std::vector<Outcome>{Outcome::added});
    EXPECT_EQ(modeOf(nested), 0600);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/a")), 0700);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/a/b/.ssh")), 0700);
    EXPECT_EQ(readFileBytes(nested), "fresh ssh-ed25519 " + ed25519().toUtf8() + '\n');
}

TEST_F(KnownHostsFile, UnreadableOrOversizedFileIsLeftAlone)
{
    const Entry good{QStringLiteral("fresh"), ed, ed25519()};
    const Entry bad{QStringLiteral("FRESH"), ed, ed25519()};
    // One byte over the limit. The content is nothing but a comment, so only the size can be the
    // reason for refusing it.
    write(QByteArray(SyncKnownHosts::maxFileBytes + 1, '#'));
    EXPECT_FALSE(SyncKnownHosts::text(path()));
    // An entry's form is judged even when the file cannot be used: the capital host is still
    // invalid, while the good entry is reported as unchanged.
    EXPECT_EQ(SyncKnownHosts::apply({good, bad}, path(), true), (std::vector<Outcome>{Outcome::unchanged, Outcome::invalid}));
    EXPECT_EQ(QFileInfo(path()).size(), SyncKnownHosts::maxFileBytes + 1);

    // Exactly at the limit the file is still read, so the bound is inclusive.
    write(QByteArray(SyncKnownHosts::maxFileBytes, '#'));
    EXPECT_TRUE(SyncKnownHosts::text(path()));

    // A file that exists but cannot be opened: no append past it.
    write("x ssh-ed25519 " + ed25519().toUtf8() + '\n');
    ::chmod(QFile::encodeName(path()).constData(), 0);
    // Root can open a file whatever its permission bits say, so these checks would fail when the
    // tests run as root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(SyncKnownHosts::text(path()));
        EXPECT_EQ(SyncKnownHosts::apply({good}, path(), true), std::vector<Outcome>{Outcome::unchanged});
    }
    ::chmod(QFile::encodeName(path()).constData(), 0600);

    // An append that cannot open the file reports nothing added.
    const QString blocked = dir.path() + QStringLiteral("/plainfile/known_hosts");
    // "plainfile" is a regular file, so no known_hosts can be created beneath it.
    writeFileBytes(dir.path() + QStringLiteral("/plainfile"), "x");
    EXPECT_EQ(SyncKnownHosts::apply({good}, blocked, true), std::vector<Outcome>{Outcome::unchanged});
}

// Two appenders at once (ours and, say, ssh's own): every line of both arrives whole.
TEST_F(KnownHostsFile, RacingAppendersLoseNoLine)
{
    write("seed ssh-ed25519 " + ed25519().toUtf8() + '\n');
    constexpr int rounds = 2000; // 4001 lines stay under the parse bound
    // The prefix and the number make every host unique (first0, second0, and so on). With equal
    // names parse() would keep only the first line, and the count below could not show a loss. The
    // text handed to append() ends with a line feed, so there is no open last line to close.
    auto appender = [this](const char* prefix) {
        for (int i = 0; i < rounds; ++i)
            SyncKnownHosts::append({{QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i), ed, ed25519()}}, path(),
                                   QStringLiteral("ends with a line feed\n"));
    };
    std::thread first(appender, "first");
    std::thread second(appender, "second");
    // Both threads use this fixture and its file, so they have to finish before the file is read.
    first.join();
    second.join();
    const auto entries = SyncKnownHosts::parse(QString::fromUtf8(readFileBytes(path())));
    EXPECT_EQ(int(entries.size()), 1 + 2 * rounds);
    // Counting raw line feeds also finds empty or torn lines, which parse() would pass over
    // without a word.
    EXPECT_EQ(readFileBytes(path()).count('\n'), 1 + 2 * rounds);
}

TEST_F(KnownHostsFile, Proposals)
{
    // The folder "sub" does not exist yet: reading the store then gives an empty list, and the
    // first propose() has to create the folder.
    const SSHHostKeyProposals store(dir.path() + QStringLiteral("/sub/known_hosts-proposed.json"));
    EXPECT_TRUE(store.all().empty());
    const Entry first{QStringLiteral("one"), ed, ed25519()};
    EXPECT_TRUE(store.propose(first));
    const QByteArray saved = readFileBytes(store.path());
    // false means that nothing was stored. Proposing an entry that is already there also leaves
    // the file's bytes as they were.
    EXPECT_FALSE(store.propose(first));
    EXPECT_EQ(readFileBytes(store.path()), saved);
    // The capital letter makes this entry invalid, so it is refused before it can take up a place.
    EXPECT_FALSE(store.propose(Entry{QStringLiteral("One"), ed, ed25519()}));
    EXPECT_EQ(modeOf(store.path()), 0600);
    EXPECT_TRUE(QString::fromUtf8(saved).contains(QLatin1String("\n")));

    // Fill to the cap: the 500th is stored, a 501st new host is refused, a new key for a stored
    // host and type still replaces the old one.
    for (int i = 1; i < SSHHostKeyProposals::maxProposals; ++i)
        ASSERT_TRUE(store.propose(Entry{QStringLiteral("h%1").arg(i), ed, ed25519()})) << i;
    // "one" and h1 to h499 make 500.
    EXPECT_EQ(int(store.all().size()), SSHHostKeyProposals::maxProposals);
    EXPECT_FALSE(store.propose(Entry{QStringLiteral("overflow"), ed, ed25519()}));
    const Entry newer{QStringLiteral("one"), ed, otherEd25519()};
    EXPECT_TRUE(store.propose(newer));
    auto all = store.all();
    EXPECT_EQ(int(all.size()), SSHHostKeyProposals::maxProposals);
    // A replacement does not keep the old place: the earlier key is removed and the newer one goes
    // to the end, so the count stays at the cap.
    EXPECT_EQ(all.back(), newer);
    EXPECT_EQ(std::count(all.begin(), all.end(), first), 0);

    // Pending: accepted keys, hosts that gained another key and hashed files prune the store.
    write("h1 ssh-ed25519 " + ed25519().toUtf8() + "\nh2 ssh-rsa " + rsa().toUtf8() + '\n');
    const auto pending = store.pending(path());
    // h1 drops out because its key is now in the file, and h2 because the file knows it with
    // another key type: 500 - 2 = 498. The same rules let apply() report such entries as
    // unchanged.
    EXPECT_EQ(int(pending.size()), SSHHostKeyProposals::maxProposals - 2);
    // pending() is more than a query: it also writes the shortened list back to the store.
    EXPECT_EQ(store.all(), pending);
    store.dismiss(newer);
    EXPECT_EQ(int(store.all().size()), SSHHostKeyProposals::maxProposals - 3);
    write(hashedLine(QStringLiteral("x"), ed, ed25519()) + '\n');
    // With a hashed line in the file any proposed host might be known already, so all the
    // proposals go, from the store as well.
    EXPECT_TRUE(store.pending(path()).empty());
    EXPECT_TRUE(store.all().empty());
}

TEST_F(KnownHostsFile, MalformedProposalsReadAsEmpty)
{
    const QString file = dir.path() + QStringLiteral("/p.json");
    const SSHHostKeyProposals store(file);
    const QByteArray valid = "{\"host\":\"h\",\"keyType\":\"ssh-ed25519\",\"key\":\"" + ed25519().toUtf8() + "\"}";
    // Each number is the count of entries that all() should return. An entry with an invalid host
    // is skipped by itself, but one that lacks a field makes the whole file read as empty. The
    // trailing spaces in the last row are legal JSON, so there it is the size that counts.
    const std::vector<std::pair<QByteArray, size_t>> cases = {
        {"[" + valid + "]", 1},
        {"[" + valid + ",{\"host\":\"H\",\"keyType\":\"ssh-ed25519\",\"key\":\"" + ed25519().toUtf8() + "\"}]", 1},
        {"[" + valid + ",{\"host\":\"h\",\"keyType\":\"ssh-ed25519\"}]", 0},
        {"{}", 0},
        {"[" + valid, 0},
        {"[" + valid + "]" + QByteArray(SyncKnownHosts::maxFileBytes, ' '), 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        writeFileBytes(file, cases[i].first);
        EXPECT_EQ(store.all().size(), cases[i].second) << i;
    }
    // The file still holds the oversized content of the last row. It reads as empty, so propose()
    // replaces it and the store ends up with one entry.
    EXPECT_TRUE(store.propose(Entry{QStringLiteral("x"), ed, ed25519()}));
    EXPECT_EQ(store.all().size(), 1u);
}
