// The team format beside Debian's `age` and `argon2` commands on the same bytes, same run:
//  - a 16 MiB item file sealed and signed, then parsed, verified and opened, against `age -e -r`
//    then `age -d` of the same body;
//  - a members file for 100 recipients (100 key envelopes, seal, sign; then open one's own envelope,
//    verify, decrypt), against `age -e` with 100 `-r` then `age -d`;
//  - the invitation stretch (Argon2id, 3 passes, 64 MiB) against `argon2 -id -t 3 -m 16 -p 1`.
// The peers are whole programs, so their figures include starting a process; ours run in process.
// Medians of 5 rounds taken in turns after a warm-up. Goal: ratio <= 1.2.
#include "crypto/SyncCrypto.h"
#include "team/TeamFileCodec.h"
#include "team/TeamFileWriter.h"
#include "team/TeamIdentity.h"
#include "team/TeamInviteCode.h"
#include "team/TeamRecords.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;

namespace {

template <typename Ours, typename Peer>
std::pair<double, double> alternating(Ours&& ours, Peer&& peer, int rounds = 5)
{
    ours();
    peer();
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(timed(ours));
        b.push_back(timed(peer));
    }
    return {median(a), median(b)};
}

// Runs a program to its end (at most 10 minutes); its standard output. Exits the bench on failure.
QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30'000)) {
        std::fprintf(stderr, "%s does not start\n", qPrintable(program));
        std::exit(1);
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(600'000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
    return process.readAllStandardOutput();
}

void save(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        std::exit(1);
}

struct AgeKey {
    QString identityFile;
    QString recipient;
};

AgeKey ageKey(const QTemporaryDir& dir, int n)
{
    const QString path = dir.filePath(QStringLiteral("age-%1.txt").arg(n));
    run(QStringLiteral("/usr/bin/age-keygen"), {QStringLiteral("-o"), path});
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype at = text.indexOf(QStringLiteral("public key: "));
    return {path, text.mid(at + 12, text.indexOf(u'\n', at) - at - 12)};
}

// Prints one comparison and returns its goal (ratio ours / peer at most 1.2), printed at the end.
bench::Goal report(const char* name, const char* what, std::pair<double, double> times, const char* peer)
{
    std::printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2f (goal <= 1.2)\n", what, times.first * 1e3, peer,
                times.second * 1e3, times.first / times.second);
    return {name, times.first * 1e3, times.second * 1e3, "ms", times.first / times.second, "<=", 1.2};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!SyncCrypto::isReady() || !dir.isValid())
        return 1;
    const TeamIdentity author = TeamIdentity::generate(QStringLiteral("Auteur"));
    const QByteArray authorSign = author.publicIdentity().signingKey;
    const QByteArray folder(16, 'f');
    const QByteArray epochKey = TeamCrypto::randomKey();

    // 1. A 16 MiB item file: a body of the largest size that fits.
    const QByteArray body(TeamFileCodec::largestFile - 80 - 16 - 16 - 64, 'x');
    const QString bodyPath = dir.filePath(QStringLiteral("body"));
    const QString sealedPath = dir.filePath(QStringLiteral("body.age"));
    save(bodyPath, body);
    const AgeKey single = ageKey(dir, 0);
    const auto item = alternating(
        [&] {
            const QByteArray file = TeamFileCodec::write(
                {TeamFileKind::item, folder, 1, 1, author.publicIdentity().memberID(), QByteArray(16, 'i'), body},
                epochKey, author.signingSeed);
            const TeamParsedFile parsed = TeamFileCodec::parse(file);
            if (!TeamCrypto::verify(parsed.signed_, parsed.signature, TeamCrypto::fileContext(), authorSign)
                || SyncCrypto::decrypt(parsed.cipher, epochKey, parsed.nonce, parsed.aad).size() != body.size())
                std::exit(1);
        },
        [&] {
            run(QStringLiteral("/usr/bin/age"), {"-e", "-r", single.recipient, "-o", sealedPath, bodyPath});
            if (run(QStringLiteral("/usr/bin/age"), {"-d", "-i", single.identityFile, sealedPath}).size() != body.size())
                std::exit(1);
        });

    // The part of it the format requires and age does not do: the author's Ed25519 signature over
    // the whole file, made once and checked once.
    std::vector<double> signing;
    for (int i = 0; i < 5; ++i) {
        signing.push_back(timed([&] {
            const QByteArray signature = TeamCrypto::sign(body, TeamCrypto::fileContext(), author.signingSeed);
            if (!TeamCrypto::verify(body, signature, TeamCrypto::fileContext(), authorSign))
                std::exit(1);
        }));
    }
    const double signature = median(signing);

    // 2. A members file for 100 recipients, against age with 100 -r, on the same body text.
    QList<TeamIdentity> people;
    QStringList recipients;
    AgeKey first;
    for (int i = 0; i < 100; ++i) {
        people.append(TeamIdentity::generate(QStringLiteral("Membre %1").arg(i)));
        const AgeKey key = ageKey(dir, i + 1);
        if (i == 0)
            first = key;
        recipients << QStringLiteral("-r") << key.recipient;
    }
    TeamMembersBody members;
    members.folder = {hexString(folder), QStringLiteral("Dossier"), QStringLiteral("Équipe"), 1700000000000};
    members.relay = hexString(QByteArray(32, 'r'));
    for (const TeamIdentity& person : people) {
        const TeamPublicIdentity p = person.publicIdentity();
        members.members.append({hexString(p.memberID()), p.name, hexString(p.encryptionKey), hexString(p.signingKey),
                                TeamRole::member, 1700000000000, hexString(p.memberID()), QStringList{"connect"}});
    }
    const QByteArray membersText = members.encoded();
    const QString membersPath = dir.filePath(QStringLiteral("members.json"));
    const QString membersSealed = dir.filePath(QStringLiteral("members.age"));
    save(membersPath, membersText);
    TeamCrypto::KeyMap keys{{1, epochKey}};
    const auto membersTimes = alternating(
        [&] {
            const QByteArray file =
                TeamFileWriter::members(members, QByteArray(32, '\0'), keys, author).data;
            const TeamParsedFile parsed = TeamFileCodec::parse(file);
            const auto opened = TeamFileCodec::parseMembersExtension(parsed.ext);
            const TeamCrypto::KeyMap mine = TeamCrypto::open(opened.envelopes[0].sealed, folder, 1,
                                                             opened.envelopes[0].member, people[0].encryptionSecret);
            if (!TeamCrypto::verify(parsed.signed_, parsed.signature, TeamCrypto::fileContext(), authorSign)
                || SyncCrypto::decrypt(parsed.cipher, mine.at(1), parsed.nonce, parsed.aad) != membersText)
                std::exit(1);
        },
        [&] {
            run(QStringLiteral("/usr/bin/age"), QStringList{"-e"} + recipients + QStringList{"-o", membersSealed, membersPath});
            if (run(QStringLiteral("/usr/bin/age"), {"-d", "-i", first.identityFile, membersSealed}) != membersText)
                std::exit(1);
        });

    // 3. The invitation stretch, uncached each round.
    int round = 0;
    const QByteArray salt = TeamInviteCode::salt();
    const QString saltText = QString::fromLatin1(salt.toHex().first(16));  // argon2's salt is text
    const auto stretch = alternating(
        [&] {
            TeamStretchCache::shared().clear();
            TeamInviteCode{QStringLiteral("7K3M9Q%1").arg(round++ % 10, 2, 10, QLatin1Char('0'))}.stretched();
        },
        [&] {
            run(QStringLiteral("/usr/bin/argon2"), {saltText, "-id", "-t", "3", "-m", "16", "-p", "1", "-l", "32", "-r"},
                "7K3M9QXA");
        });

    std::printf("item file of %lld bytes; members file of 100 recipients, body of %lld bytes\n",
                static_cast<long long>(TeamFileCodec::largestFile), static_cast<long long>(membersText.size()));
    const bench::Goal itemGoal = report("team_item_file", "16 MiB item file, seal+sign then verify+open", item, "age -e/-d");
    std::printf("  of which Ed25519 sign + verify of 16 MiB: %.1f ms; without it, ratio %.2f\n", signature * 1e3,
                (item.first - signature) / item.second);
    const bench::Goal membersGoal = report("team_members_file", "members file, 100 recipients", membersTimes, "age -e (100 -r)/-d");
    const bench::Goal stretchGoal = report("team_invitation_stretch", "invitation stretch (Argon2id t=3, 64 MiB)", stretch,
                                           "argon2 -id -t 3 -m 16 -p 1");
    for (const bench::Goal& goal : {itemGoal, membersGoal, stretchGoal})
        bench::reportGoal(goal);
    return 0;
}
