// The team reader on a large folder beside an independent verifier on the same files, same run:
// 20 members, 1,000 items of 3 versions each, 10 authors with journals of 5 segments of 200 entries.
// Ours reads the files from disk and runs TeamReader::load (chain, every signature, every body,
// every journal entry); the peer is `team_box.py verify` (python3-cryptography and python3-nacl),
// which checks each signature and opens each body without the chain and rights rules. The peer is a
// whole program, so its figure includes starting Python. Medians of 3 rounds taken in turns after a
// warm-up; goal: ratio <= 1.2. Then a key rotation of that folder (removing a member) over a box in
// memory, with the requests it makes.
#include "crypto/SyncCrypto.h"
#include "relay/RelayError.h"
#include "team/TeamFileWriter.h"
#include "team/TeamJournal.h"
#include "team/TeamReader.h"
#include "team/TeamVault.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;

namespace {

// Both secrets are hashes of fixed text, so the same n gives the same person on every run. The
// differing prefixes keep the encryption secret and the signing seed apart.
TeamIdentity identity(int n)
{
    return TeamIdentity{QStringLiteral("Membre %1").arg(n), TeamCrypto::sha256({QByteArray("bench enc ") + QByteArray::number(n)}),
                        TeamCrypto::sha256({QByteArray("bench sign ") + QByteArray::number(n)})};
}

// Only a plain member gets a rights list; for an owner or an admin the field stays empty. addedBy
// is a member ID in hex, as in the member's own first field.
TeamMember memberOf(const TeamIdentity& who, TeamRole role, const QString& addedBy)
{
    const TeamPublicIdentity pub = who.publicIdentity();
    std::optional<QStringList> rights;
    if (role == TeamRole::member)
        rights = QStringList{"connect"};
    return TeamMember{hexString(pub.memberID()), who.name, hexString(pub.encryptionKey), hexString(pub.signingKey),
                      role, 1000, addedBy, rights};
}

// A box in memory that counts its requests.
class CountingStorage final : public TeamStorage {
public:
    QMap<QString, QByteArray> files;
    // Calls counted by kind. A kind that was never asked for has no entry, since operator[]
    // creates it on first use.
    QMap<QString, int> requests;
    QList<SyncRemoteFile> listFiles(std::stop_token) override
    {
        ++requests["list"];
        QList<SyncRemoteFile> listed;
        for (auto it = files.begin(); it != files.end(); ++it)
            listed.append({it.key(), it.value().size(), std::nullopt});
        return listed;
    }
    QByteArray read(const QString& name, std::stop_token) override
    {
        // Counted before the lookup, so a read of an absent name is a request too. The throw keeps
        // a missing file distinct from an empty one.
        ++requests["read"];
        if (!files.contains(name))
            throw RelayError(RelayError::Kind::notFound);
        return files.value(name);
    }
    void write(const QByteArray& data, const QString& name, std::stop_token) override
    {
        ++requests["write"];
        // Writing to a name already in the box replaces its data.
        files.insert(name, data);
    }
    void remove(const QString& name, std::stop_token) override
    {
        ++requests["remove"];
        // Removing an absent name is no error, but it still counts.
        files.remove(name);
    }
    void maintain(std::stop_token) override {}
    // Kinds come out in alphabetical order because QMap sorts its keys: one listing and three
    // writes give "1 list, 3 write".
    QString summary() const
    {
        QStringList parts;
        for (auto it = requests.begin(); it != requests.end(); ++it)
            parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
        return parts.join(QStringLiteral(", "));
    }
};

// The highest resident size this process has reached so far, in KiB on Linux. It never goes down,
// and RUSAGE_SELF leaves out the Python child.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!SyncCrypto::isReady() || !dir.isValid())
        return 1;
    QList<TeamIdentity> people;
    for (int n = 0; n < 20; ++n)
        people.append(identity(n));
    // A reference into people, so the list must not grow from here on.
    const TeamIdentity& owner = people[0];
    const QString ownerID = hexString(owner.publicIdentity().memberID());
    const QByteArray folderID = TeamCrypto::sha256({QByteArray("bench folder")}).first(16);
    const TeamCrypto::KeyMap keys{{1, TeamCrypto::sha256({QByteArray("bench key")})}};
    // Every file made below, kept in memory: it goes to the disk for the load and later fills the
    // old box of the rotation.
    QList<std::pair<QString, QByteArray>> box;

    TeamMembersBody body;
    body.folder = TeamFolderMeta{hexString(folderID), QStringLiteral("Banc"), QStringLiteral("Ops"), 1000};
    // The first version holds the owner alone, entered as added by itself. The others join in the
    // second version, which reuses this body.
    body.members = {memberOf(owner, TeamRole::owner, ownerID)};
    body.relay = hexString(TeamCrypto::sha256({QByteArray("bench relay")}));
    TeamFileWriter::File genesis = TeamFileWriter::members(body, QByteArray(32, '\0'), keys, owner);
    box.append({genesis.name, genesis.data});
    body.version = 2;
    for (int n = 1; n < 20; ++n)  // nine admins write items; the others connect
        body.members.append(memberOf(people[n], n < 10 ? TeamRole::admin : TeamRole::member, ownerID));
    // The second version carries the hash of the first one's complete bytes, so genesis has to be
    // built before it.
    TeamFileWriter::File head = TeamFileWriter::members(body, TeamCrypto::sha256({genesis.data}), keys, owner);
    box.append({head.name, head.data});

    for (int i = 0; i < 1000; ++i) {
        // The item number as 8 hex digits at the front: i = 255 gives
        // 000000ff-0000-4000-8000-000000000000.
        const QString id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0'));
        for (int v = 0; v < 3; ++v) {
            const JSONValue::Object data{{"id", JSONValue(id)}, {"name", JSONValue(QStringLiteral("Serveur %1").arg(i))},
                                         {"host", JSONValue(QStringLiteral("srv%1.example").arg(i))}};
            // The number rises with each version, and the step of 10 keeps items apart: item 2 has
            // 10020, 10021 and 10022, item 3 starts at 10030.
            const TeamItemBody item{QStringLiteral("session"), id, 10000 + i * 10 + v, false, JSONValue(data), std::nullopt};
            // The three versions of an item have three different authors, all owner or admin: item
            // 9 is signed by people 9, 0 and 1.
            const TeamFileWriter::File file =
                TeamFileWriter::item(item, folderID, 1, 2, keys.at(1), people[(i + v) % 10]);
            box.append({file.name, file.data});
        }
    }
    for (int a = 0; a < 10; ++a) {
        // Each author has a separate chain, which starts here and runs on across the segments:
        // entry 201 opens the second segment but links to entry 200 in the first.
        QString prev = TeamJournal::startHash();
        QList<TeamFileCodec::JournalEntry> entries;
        for (int e = 1; e <= 1000; ++e) {
            TeamJournalPayload payload;
            payload.seq = e;
            payload.prev = prev;
            payload.time = 5000 + e;
            payload.action = QStringLiteral("connect");
            payload.mv = 2;
            // Encoded once, after prev is set: the next link's hash and the signature must cover
            // the same bytes.
            const QByteArray bytes = payload.encoded();
            prev = TeamJournal::hashOf(bytes);
            entries.append({bytes, TeamJournal::sign(bytes, people[a].signingSeed)});
            // 1000 is a multiple of 200, so the loop leaves no entries over. With another total,
            // the last partial segment would never be written.
            if (entries.size() == 200) {
                // Segments are numbered from 0: e = 200 gives 0 and e = 1000 gives 4.
                const TeamFileWriter::File file =
                    TeamFileWriter::journal(folderID, 1, 2, quint32(e / 200 - 1), entries, keys.at(1), people[a]);
                box.append({file.name, file.data});
                entries.clear();
            }
        }
    }
    // The directory must hold nothing but the box, as the load below takes every file in it.
    for (const auto& [name, data] : box) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return 1;
    }
    // A plain member, so the load runs with an ordinary member's secrets. The rotation at the end
    // removes this same person.
    const TeamIdentity& reader = people[19];

    // Overwritten by each load, so the printed counts are those of the last round.
    qsizetype versions = 0, journal = 0;
    const auto ours = [&] {
        QList<TeamReader::BoxFile> files;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            files.append({name, file.readAll()});
        }
        const TeamReader::Result result = TeamReader(reader).load(files, {});
        // A load that reports an issue or yields no state ends the bench, so a round that turned
        // files away can't pass for a fast one.
        if (result.outcomes.size() != 1 || !result.outcomes[0].state || !result.outcomes[0].state->issues.isEmpty())
            std::exit(1);
        versions = 0;
        for (const auto& [id, list] : result.outcomes[0].state->itemVersions)
            versions += list.size();
        journal = result.outcomes[0].state->journal.size();
    };
    // build/<type>/bench/ is three levels below the checkout.
    const QString script = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../../tests/peers/team_box.py");
    if (!QFile::exists(script)) {
        std::fprintf(stderr, "%s is missing\n", qPrintable(script));
        return 1;
    }
    QByteArray peerOutput;
    const auto peer = [&] {
        QProcess process;
        // The peer gets the same directory and the same reader's secret, so it can open the same
        // bodies.
        process.start(QStringLiteral("/usr/bin/python3"),
                      {script, QStringLiteral("verify"), dir.path(),
                       hexString(reader.encryptionSecret)});
        if (!process.waitForFinished(600'000) || process.exitCode() != 0) {
            std::fprintf(stderr, "team_box.py verify failed: %s\n", process.readAllStandardError().constData());
            std::exit(1);
        }
        peerOutput = process.readAllStandardOutput();
    };
    ours();
    peer();
    std::vector<double> a, b;
    for (int round = 0; round < 3; ++round) {
        a.push_back(timed(ours));
        b.push_back(timed(peer));
    }
    // Output that is not JSON gives an empty object, and the peer's counts then print as 0.
    const QJsonObject counts = QJsonDocument::fromJson(peerOutput).object();
    std::printf("box: %lld files; ours accepted %lld item versions and %lld journal entries; peer checked %d "
                "signatures and opened %d bodies\n",
                qlonglong(box.size()), qlonglong(versions), qlonglong(journal), counts["signatures"].toInt(),
                counts["bodies"].toInt());
    std::printf("TeamReader::load: ours %.1f ms, team_box.py verify %.1f ms, ratio %.2f (goal <= 1.2)\n",
                median(a) * 1e3, median(b) * 1e3, median(a) / median(b));
    // Taken before the rotation, whose memory would otherwise raise our figure. It does include
    // building the box.
    std::printf("peak RSS: ours %ld KiB, peer %d KiB\n", peakKiB(), counts["peakKiB"].toInt());
    const bench::Goal load{"team_reader_load", median(a) * 1e3, median(b) * 1e3, "ms", median(a) / median(b), "<=", 1.2};

    std::fflush(stdout);
    // A rotation of the whole folder: the owner removes a member.
    auto oldBox = std::make_shared<CountingStorage>();
    for (const auto& [name, data] : box)
        oldBox->files.insert(name, data);
    std::shared_ptr<CountingStorage> newBox;
    // The vault asks here for the storage of the new folder. The first call creates it and later
    // ones return the same object, so its requests add up in one place that main can read
    // afterwards.
    const TeamVault vault(oldBox, owner, [&](const QByteArray&) {
        if (!newBox)
            newBox = std::make_shared<CountingStorage>();
        return newBox;
    });
    const TeamFolderState state = vault.state(body.folder.id);
    // Forgets the requests made while loading the state, so that the summary covers the rotation
    // alone. The files stay.
    oldBox->requests.clear();
    double rotation = 0;
    try {
        rotation = timed([&] { vault.removeMember(hexString(people[19].publicIdentity().memberID()), state); });
    } catch (const std::exception& error) {
        // Only the old box is summed up here, because newBox is still null if the failure came
        // before the vault asked for it.
        std::fprintf(stderr, "rotation failed: %s; old box: %s\n", error.what(), qPrintable(oldBox->summary()));
        return 1;
    }
    std::printf("rotation of %zu items: %.1f ms; old box: %s; new box: %s\n", state.itemBodies.size(), rotation * 1e3,
                qPrintable(oldBox->summary()), qPrintable(newBox->summary()));
    bench::reportGoal(load);
    return 0;
}
