/*
 * Exercises the store that remembers, per server, which old algorithms ssh needs, and the JSON
 * file behind it. Refusals go in through remember, which filters the offered names against a
 * made-up local ssh; they come back through entry and options, and a second store opened on the
 * same paths shows what reached the disk. Other tests cover the limits on names, servers and file
 * size, the takeover of an earlier file format and the handling of unreadable files. The fixture
 * supplies a temporary directory and a hand-set clock, so times in the file can be compared
 * exactly. The final test uses the shared store instead, which writes to the application data
 * directory.
 */
#include "files/SSHControl.h"
#include "launch/SSHLegacySharedFile.h"
#include "launch/SSHLegacyStore.h"
#include "model/AppPaths.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace kol;
using Outcome = SSHLegacyAlgorithms::Outcome;

namespace {

// 2026-01-01T00:00:00Z
constexpr int64_t start = 1767225600;

// GoogleTest builds a new fixture for each test, so files and clock settings do not carry over
// from one test to the next.
class SSHLegacyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Installs a plain pointer to a member, so the clock must be in place before a store is
        // opened and be removed again before the fixture dies.
        Clock::setShared(&clock_);
    }
    // Runs before the members are destroyed, which keeps the shared clock from pointing at a dead
    // clock_.
    void TearDown() override { Clock::setShared(nullptr); }

    QString current() const { return dir_.filePath(SSHLegacyStore::fileName()); }
    QString previous() const { return dir_.filePath(SSHLegacyStore::previousFileName()); }

    // A local ssh that knows what a current OpenSSH knows, and nothing about MACs.
    static SSHLegacyAlgorithms::Supported supported()
    {
        // The two kinds of answer have different effects: a set limits what may be remembered to
        // its members, while std::nullopt for MACs means ssh gave no answer, and then offered
        // names are not checked against it.
        return SSHLegacyAlgorithms::Supported{[](SSHLegacyKind kind) -> SSHLegacyAlgorithms::Names {
            switch (kind) {
            case SSHLegacyKind::hostKeys:
                return QSet<QString>{QStringLiteral("ssh-rsa"), QStringLiteral("ssh-ed25519")};
            case SSHLegacyKind::ciphers:
                return QSet<QString>{QStringLiteral("aes128-cbc"), QStringLiteral("aes256-cbc"),
                                     QStringLiteral("3des-cbc"), QStringLiteral("aes128-ctr")};
            case SSHLegacyKind::kex:
                return QSet<QString>{QStringLiteral("diffie-hellman-group1-sha1"),
                                     QStringLiteral("diffie-hellman-group14-sha1")};
            case SSHLegacyKind::macs:
                return std::nullopt;
            }
            return std::nullopt;
        }};
    }

    // Each call gives an independent store on the same two paths, so calling it again shows what
    // was saved rather than what an earlier store still holds in memory.
    std::unique_ptr<SSHLegacyStore> open() const
    {
        return std::make_unique<SSHLegacyStore>(current(), previous(), supported());
    }

    // The host and port inside the refusal are fixed and play no part in the lookups: entries are
    // found under the host and port passed to remember.
    static SSHLegacyRefusal offer(SSHLegacyKind kind, QStringList names)
    {
        return SSHLegacyRefusal{kind, QStringLiteral("x"), 22, std::move(names)};
    }

    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        // ASSERT leaves only this helper, not the calling test. The data is flushed when file goes
        // out of scope, before a store can read it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // A missing file and an empty one both give an empty array, so a test that relies on content
    // has to check for it separately.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void at(int64_t seconds) { clock_.set(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)); }

    QTemporaryDir dir_;
    // Stands at start until at() is called, which is why tests that never set the time can still
    // expect that second.
    ManualClock clock_;
};

} // namespace

TEST_F(SSHLegacyStoreTest, RememberOutcomes)
{
    auto store = open();
    const auto hostKeys = offer(SSHLegacyKind::hostKeys, {QStringLiteral("ssh-rsa"), QStringLiteral("ssh-dss")});

    const Outcome added = store->remember(hostKeys, QStringLiteral(" admin@10.0.0.5 "), 22);
    ASSERT_EQ(added.type, Outcome::Type::added);
    EXPECT_EQ(added.names, QStringList{QStringLiteral("ssh-rsa")});
    EXPECT_EQ(added.entry.since, start);
    EXPECT_EQ(store->options(QStringLiteral("10.0.0.5"), 22),
              (QStringList{"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"}));
    ASSERT_TRUE(store->entry(QStringLiteral("10.0.0.5"), 22).has_value());

    // The same refusal again adds nothing and leaves the file as it is.
    const QByteArray written = read(current());
    ASSERT_FALSE(written.isEmpty());
    // With the file deleted, any write would bring it back, so its absence afterwards proves that
    // a repeated refusal does not save.
    QFile::remove(current());
    EXPECT_EQ(store->remember(hostKeys, QStringLiteral("10.0.0.5"), 22), Outcome::nothingNew());
    EXPECT_FALSE(QFileInfo::exists(current()));

    // An offer the local ssh speaks none of.
    QStringList dss;
    for (int i = 0; i < 10; ++i)
        dss << QStringLiteral("old%1").arg(i);
    // None of old0 to old9 is in the cipher set. The outcome carries the names for display but
    // only the first eight, old0 to old7.
    const Outcome unsupported = store->remember(offer(SSHLegacyKind::ciphers, dss), QStringLiteral("h"), 22);
    EXPECT_EQ(unsupported.type, Outcome::Type::unsupported);
    EXPECT_EQ(unsupported.kind, SSHLegacyKind::ciphers);
    EXPECT_EQ(unsupported.names, dss.mid(0, 8));

    // No offer: the defaults the local ssh supports, in the defaults' order.
    const Outcome defaults = store->remember(SSHLegacyRefusal{SSHLegacyKind::ciphers, {}, {}, std::nullopt},
                                             QStringLiteral("h"), 22);
    ASSERT_EQ(defaults.type, Outcome::Type::added);
    // aes128-ctr is in the supported set but not in the result: without an offer, only names from
    // the built-in defaults can be added, and the supported set merely narrows them.
    EXPECT_EQ(defaults.names, (QStringList{"aes128-cbc", "aes256-cbc", "3des-cbc"}));
    // No offer and no supported default.
    SSHLegacyStore bare(std::nullopt, std::nullopt,
                        SSHLegacyAlgorithms::Supported{[](SSHLegacyKind) { return SSHLegacyAlgorithms::Names(QSet<QString>{"x"}); }});
    // This store has no paths and works in memory. Its ssh does answer, but knows only "x", so no
    // default survives and nothing is added.
    EXPECT_EQ(bare.remember(SSHLegacyRefusal{SSHLegacyKind::kex, {}, {}, std::nullopt}, QStringLiteral("h"), 22),
              Outcome::nothingNew());

    // No answer from the local ssh: every acceptable offered name is taken.
    const Outcome macs = store->remember(offer(SSHLegacyKind::macs, {QStringLiteral("hmac-sha1"), QStringLiteral("hmac-md5")}),
                                         QStringLiteral("h"), 22);
    // Both names pass although no set confirms them, because a missing answer does not count as a
    // refusal by the local ssh.
    EXPECT_EQ(macs.names, (QStringList{"hmac-sha1", "hmac-md5"}));

    // Servers that form no key are never remembered.
    for (int port : {0, 70000})
        EXPECT_EQ(store->remember(hostKeys, QStringLiteral("10.0.0.5"), port), Outcome::nothingNew());
    // Looking up a server that forms no key is harmless and gives an empty list.
    EXPECT_TRUE(store->options(QStringLiteral("10.0.0.5"), 0).isEmpty());
}

TEST_F(SSHLegacyStoreTest, AKindHoldsAtMostEightNames)
{
    // A Supported with no function behaves like an ssh that gives no answer, so invented names
    // such as c0 are accepted.
    SSHLegacyStore store(std::nullopt, std::nullopt, SSHLegacyAlgorithms::Supported{});
    QStringList first;
    for (int i = 0; i < 6; ++i)
        first << QStringLiteral("c%1").arg(i);
    ASSERT_EQ(store.remember(offer(SSHLegacyKind::ciphers, first), QStringLiteral("h"), 22).type, Outcome::Type::added);
    // Six names are held and eight are allowed. c0 is already known and takes no room, x1 and x2
    // fill the two free places, and x3 is left out without an error.
    const Outcome more = store.remember(offer(SSHLegacyKind::ciphers, {"c0", "x1", "x2", "x3"}), QStringLiteral("h"), 22);
    EXPECT_EQ(more.names, (QStringList{"x1", "x2"}));
    EXPECT_EQ(more.entry.list(SSHLegacyKind::ciphers).size(), 8);
    // Once the kind is full, even a new name gives nothingNew, the same outcome as a repeat.
    EXPECT_EQ(store.remember(offer(SSHLegacyKind::ciphers, {"y"}), QStringLiteral("h"), 22), Outcome::nothingNew());
}

TEST_F(SSHLegacyStoreTest, FileRoundTripInTableOrder)
{
    const QString host = QStringLiteral("build7");
    // Keeps the entry as the first store had it in memory, to be compared with what a second store
    // reads from the file.
    SSHLegacyEntry same;
    {
        auto store = open();
        store->remember(offer(SSHLegacyKind::ciphers, {"aes128-cbc"}), host, 2222);
        // Moves the clock between two refusals from the same server: since must stay at start
        // while lastUsed advances to start + 5.
        at(start + 5);
        store->remember(offer(SSHLegacyKind::ciphers, {"aes256-cbc"}), host, 2222);
        store->remember(offer(SSHLegacyKind::kex, {"diffie-hellman-group1-sha1"}), host, 2222);
        store->remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), host, 2222);
        store->remember(offer(SSHLegacyKind::macs, {"hmac-sha1"}), host, 2222);
        // Learnt in table order, so it reads back exactly.
        store->remember(offer(SSHLegacyKind::ciphers, {"aes128-cbc"}), QStringLiteral("fe80::1"), 22);
        store->remember(offer(SSHLegacyKind::kex, {"diffie-hellman-group1-sha1"}), QStringLiteral("fe80::1"), 22);
        store->remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("fe80::1"), 22);
        same = store->remember(offer(SSHLegacyKind::macs, {"hmac-sha1"}), QStringLiteral("fe80::1"), 22).entry;
        // A name outside the shared table lives in memory only.
        ASSERT_EQ(store->remember(offer(SSHLegacyKind::hostKeys, {"ssh-ed25519"}), QStringLiteral("solo"), 22).type,
                  Outcome::Type::added);
        EXPECT_TRUE(store->entry(QStringLiteral("solo"), 22).has_value());
    }

    // Key exchange, cipher and host key names share one list, while MACs go to sshExeOnly.
    // aes256-cbc precedes aes128-cbc although it was learnt later, since the file follows the
    // table order. The object keys come out sorted, as nlohmann::json does by default, which makes
    // a comparison of the whole text possible. "solo" is absent because its only name is outside
    // the table.
    EXPECT_EQ(read(current()).toStdString(),
              R"({"hosts":{"build7:2222":{"algorithms":["diffie-hellman-group1-sha1","aes256-cbc","aes128-cbc","ssh-rsa"],)"
              R"("lastUsed":"2026-01-01T00:00:05Z","since":"2026-01-01T00:00:00Z","sshExeOnly":["hmac-sha1"]},)"
              R"("fe80::1:22":{"algorithms":["diffie-hellman-group1-sha1","aes128-cbc","ssh-rsa"],)"
              R"("lastUsed":"2026-01-01T00:00:05Z","since":"2026-01-01T00:00:05Z","sshExeOnly":["hmac-sha1"]}},"version":1})");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(current()).constData(), &info), 0);
    // The mask keeps the permission bits: the owner may read and write, and group and others have
    // no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reopened = open();
    EXPECT_EQ(reopened->entry(QStringLiteral("fe80::1"), 22), same);
    const auto entry = reopened->entry(host, 2222);
    ASSERT_TRUE(entry.has_value());
    // The kinds are worked out again from the flat list, and the names keep the file's order, not
    // the order in which they were learnt.
    EXPECT_EQ(entry->list(SSHLegacyKind::ciphers), (QStringList{"aes256-cbc", "aes128-cbc"}));
    EXPECT_EQ(entry->since, start);
    EXPECT_EQ(entry->updated, start + 5);
    EXPECT_FALSE(reopened->entry(QStringLiteral("solo"), 22).has_value());
    EXPECT_EQ(reopened->options(host, 2222),
              (QStringList{"-o", "Ciphers=+aes256-cbc,aes128-cbc", "-o", "KexAlgorithms=+diffie-hellman-group1-sha1",
                           "-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa",
                           "-o", "MACs=+hmac-sha1"}));
}

TEST_F(SSHLegacyStoreTest, OptionsRefreshTheLastUseAtMostOnceAMinute)
{
    // The temporary store is gone at the end of this statement, leaving a file whose last use is
    // start.
    open()->remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("h"), 22);
    const QByteArray first = read(current());

    auto store = open();
    // Thirty seconds after the recorded use the options are served without a write.
    at(start + 30);
    EXPECT_FALSE(store->options(QStringLiteral("h"), 22).isEmpty());
    EXPECT_EQ(read(current()), first);
    // The minute counts from the last recorded use, start. Had the call at start + 30 moved that
    // time, only 31 seconds would have passed and the file would stay unchanged.
    at(start + 61);
    EXPECT_FALSE(store->options(QStringLiteral("h"), 22).isEmpty());
    EXPECT_NE(read(current()), first);
    EXPECT_EQ(open()->entry(QStringLiteral("h"), 22)->updated, start + 61);
}

TEST_F(SSHLegacyStoreTest, KeepsTheFiveHundredMostRecentlyUsedServers)
{
    // Server i was last used at start + i, so the lowest numbers are the oldest and the first to
    // go. No since is written, which the store accepts.
    const auto fileWith = [](int count, const char* prefix) {
        nlohmann::json hosts = nlohmann::json::object();
        for (int i = 0; i < count; ++i)
            hosts[prefix + std::to_string(i) + ":22"] = {
                {"algorithms", {"ssh-rsa"}}, {"lastUsed", SSHLegacySharedFile::Host::date(start + i).toStdString()}};
        return QByteArray::fromStdString(nlohmann::json{{"hosts", hosts}, {"version", 1}}.dump());
    };
    write(current(), fileWith(500, "h"));
    {
        auto store = open();
        at(start + 1000);
        // Asking for options counts as a use: h0 moves from start to start + 1000. Adding "new"
        // then makes 501 servers, and h1, last used at start + 1, is the one dropped.
        store->options(QStringLiteral("h0"), 22); // h0 is used again: h1 is now the oldest
        store->remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("new"), 22);
        EXPECT_FALSE(store->entry(QStringLiteral("h1"), 22).has_value());
        EXPECT_TRUE(store->entry(QStringLiteral("h0"), 22).has_value());
        EXPECT_TRUE(store->entry(QStringLiteral("h2"), 22).has_value());
    }
    const nlohmann::json file = nlohmann::json::parse(read(current()).toStdString());
    EXPECT_EQ(file["hosts"].size(), 500u);
    EXPECT_FALSE(file["hosts"].contains("h1:22"));
    EXPECT_TRUE(file["hosts"].contains("new:22"));

    // A file holding more than 500 servers is trimmed on load, oldest first.
    write(current(), fileWith(503, "s"));
    auto store = open();
    // 503 servers are three too many, so s0, s1 and s2 go and s3 is the oldest one kept.
    for (int i : {0, 1, 2})
        EXPECT_FALSE(store->entry(QStringLiteral("s%1").arg(i), 22).has_value()) << i;
    EXPECT_TRUE(store->entry(QStringLiteral("s3"), 22).has_value());
}

TEST_F(SSHLegacyStoreTest, TakesOverTheEarlierFileOnce)
{
    // The earlier format maps each server directly to ssh option names, with the time in seconds.
    // Only the first server is usable: the others have an upper-case host, a user part, port 0, no
    // port or no acceptable name, and each is skipped without rejecting the rest.
    const QByteArray earlier = R"({
        "10.0.0.5:22": {"HostKeyAlgorithms": ["ssh-rsa"], "Ciphers": ["aes128-cbc", "AES256-CBC", "aes128-cbc"], "updated": 1767000000},
        "Upper:22": {"HostKeyAlgorithms": ["ssh-rsa"]},
        "admin@h:22": {"HostKeyAlgorithms": ["ssh-rsa"]},
        "h:0": {"HostKeyAlgorithms": ["ssh-rsa"]},
        "h": {"HostKeyAlgorithms": ["ssh-rsa"]},
        "nothing:22": {"MACs": ["BAD NAME"]}
    })";
    write(previous(), earlier);
    auto store = open();
    const auto entry = store->entry(QStringLiteral("10.0.0.5"), 22);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->list(SSHLegacyKind::ciphers), QStringList{"aes128-cbc"});
    // The earlier format holds no first date, so since stays 0 in memory. When the file is
    // written, the last use takes its place: 1767000000 gives 2025-12-29T09:20:00Z for both dates
    // below.
    EXPECT_EQ(entry->since, 0);
    EXPECT_FALSE(store->entry(QStringLiteral("nothing"), 22).has_value());
    EXPECT_EQ(read(previous()), earlier); // left in place

    // The current file exists although nothing was remembered: taking over the earlier file also
    // saves it in the new format.
    EXPECT_EQ(read(current()).toStdString(),
              R"({"hosts":{"10.0.0.5:22":{"algorithms":["aes128-cbc","ssh-rsa"],)"
              R"("lastUsed":"2025-12-29T09:20:00Z","since":"2025-12-29T09:20:00Z"}},"version":1})");

    // Once the current file exists, the earlier one is never read again.
    write(previous(), R"({"other:22": {"HostKeyAlgorithms": ["ssh-rsa"]}})");
    EXPECT_FALSE(open()->entry(QStringLiteral("other"), 22).has_value());
}

TEST_F(SSHLegacyStoreTest, AFileAboveTwoMebibytesCountsAsMissing)
{
    QByteArray big = R"({"hosts":{"big:22":{"algorithms":["ssh-rsa"]}},"version":1})";
    // Trailing spaces are valid JSON, so size alone can rule this file out: it exceeds the limit
    // by the length of the JSON text.
    big.append(QByteArray(SSHLegacyStore::maxFileSize, ' '));
    write(current(), big);
    write(previous(), R"({"old:22": {"HostKeyAlgorithms": ["ssh-rsa"]}})");
    auto store = open();
    EXPECT_FALSE(store->entry(QStringLiteral("big"), 22).has_value());
    // Counting as missing means the earlier file is consulted, unlike with a file of acceptable
    // size that cannot be understood.
    EXPECT_TRUE(store->entry(QStringLiteral("old"), 22).has_value());
}

TEST_F(SSHLegacyStoreTest, AnUnreadableFileIsSetAsideNotOverwritten)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    // One defect rejects the whole file, even where a server entry could be read, as in the
    // version 2 row.
    const std::vector<Case> cases = {
        {"not JSON", "{\"hosts\": {\"h:22\": "},
        {"wrong type", R"({"hosts":{"h:22":{"algorithms":"ssh-rsa"}},"version":1})"},
        {"no version", R"({"hosts":{}})"},
        {"newer version", R"({"hosts":{"h:22":{"algorithms":["ssh-rsa"]}},"version":2})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one directory and the clock does not move, so a file set aside by one row
        // would have the same name as the next row's.
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files))
            QFile::remove(dir_.filePath(name));
        write(current(), c.content);
        write(previous(), R"({"old:22": {"HostKeyAlgorithms": ["ssh-rsa"]}})");

        auto store = open();
        EXPECT_FALSE(store->entry(QStringLiteral("h"), 22).has_value());
        EXPECT_FALSE(store->entry(QStringLiteral("old"), 22).has_value()); // the earlier file is not consulted
        EXPECT_EQ(read(current()), c.content); // reading changes nothing

        // The first save is what moves the unreadable file away; until then the store only reads
        // it.
        ASSERT_EQ(store->remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("fresh"), 22).type,
                  Outcome::Type::added);
        const QString aside = store->setAsidePath();
        // The suffix is the clock's time in local time, so the expected name is converted too and
        // the check holds in any time zone.
        EXPECT_EQ(QFileInfo(aside).fileName(), SSHLegacyStore::fileName() + QStringLiteral(".illisible-") +
                                                   QDateTime::fromSecsSinceEpoch(start).toLocalTime().toString("yyyyMMdd-HHmmss"));
        EXPECT_EQ(read(aside), c.content);
        const nlohmann::json file = nlohmann::json::parse(read(current()).toStdString());
        EXPECT_EQ(file["version"], 1);
        // Only the new server is in the file: nothing from the rejected content is carried over.
        EXPECT_EQ(file["hosts"].size(), 1u);
        EXPECT_TRUE(file["hosts"].contains("fresh:22"));
    }
}

TEST_F(SSHLegacyStoreTest, HostObjectsWithMissingMembers)
{
    write(current(), R"({"hosts":{
        "nosince:22":{"algorithms":["ssh-rsa","ssh-dss"],"lastUsed":"2026-01-01T00:00:00Z"},
        "offset:22":{"algorithms":["ssh-rsa"],"lastUsed":"2026-01-01T02:00:00+02:00","since":"2026-01-01T00:00:00.5Z"},
        "macsonly:22":{"sshExeOnly":["hmac-sha1","Bad"]},
        "empty:22":{"algorithms":[]}
    },"version":1})");
    auto store = open();
    const auto nosince = store->entry(QStringLiteral("nosince"), 22);
    ASSERT_TRUE(nosince.has_value());
    EXPECT_EQ(nosince->since, 0);
    EXPECT_EQ(nosince->allNames(), QStringList{"ssh-rsa"});
    // 02:00 at offset +02:00 is midnight UTC, so the offset is applied and the result equals
    // start.
    EXPECT_EQ(store->entry(QStringLiteral("offset"), 22)->updated, start);
    EXPECT_EQ(store->entry(QStringLiteral("offset"), 22)->since, 0); // fractions are not read
    // An entry may consist of MACs alone. "Bad" is dropped for its capital letter without losing
    // hmac-sha1.
    EXPECT_EQ(store->entry(QStringLiteral("macsonly"), 22)->list(SSHLegacyKind::macs), QStringList{"hmac-sha1"});
    EXPECT_FALSE(store->entry(QStringLiteral("empty"), 22).has_value());

    // Saving another server rewrites the whole file, which shows how the loaded entries are
    // written: the missing since of "nosince" is filled with its lastUsed.
    store->remember(offer(SSHLegacyKind::kex, {"diffie-hellman-group1-sha1"}), QStringLiteral("other"), 22);
    const nlohmann::json file = nlohmann::json::parse(read(current()).toStdString());
    EXPECT_EQ(file["hosts"]["nosince:22"]["since"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(file["hosts"]["nosince:22"]["lastUsed"], "2026-01-01T00:00:00Z");
}

TEST_F(SSHLegacyStoreTest, RemembersInTheBackgroundForTheGUIThread)
{
    auto store = open();
    QObject receiver;
    std::optional<Outcome> outcome;
    // The callback fills a local variable that the loop below reads without a lock, so it has to
    // run on this thread, from processEvents.
    store->rememberInBackground(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("h"), 22, &receiver,
                                [&](const Outcome& o) { outcome = o; });
    // Waits for at least 30 seconds in total (6000 rounds of 5 ms) before giving up, and stops as
    // soon as the outcome arrives.
    for (int i = 0; i < 6000 && !outcome; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->type, Outcome::Type::added);
}

TEST_F(SSHLegacyStoreTest, SharedStoreServesTheSharedConnections)
{
    // Has to come before sharedLegacyOptions is read, as the lookup expected below is the one
    // installed here.
    SSHLegacyStore::installForSharedConnections();
    ASSERT_EQ(SSHLegacyStore::shared().remember(offer(SSHLegacyKind::hostKeys, {"ssh-rsa"}), QStringLiteral("shared7"), 22).type,
              Outcome::Type::added);
    const auto lookup = SSHControl::sharedLegacyOptions();
    ASSERT_TRUE(lookup);
    // Port 0 finds the entry stored under port 22: this lookup takes 0 as the default ssh port,
    // whereas the store's own options gives nothing for it.
    EXPECT_EQ(lookup(QStringLiteral("shared7"), 0),
              (QStringList{"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"}));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::applicationData() + QStringLiteral("/ssh-anciens-algorithmes.json")));
}
