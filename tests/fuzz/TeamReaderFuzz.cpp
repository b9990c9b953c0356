// The team reader takes whole boxes from a relay nobody trusts. Any set of files, however damaged,
// must give outcomes and issues, never a crash; an open folder must name a member of its own head.
// Input: a byte choosing the reader (the peer's Alice or Bob), then per file a naming byte (even:
// the content name, odd: the journal segment name its header gives) and the file as u32 length and
// bytes. The seeds are the peer's boxes (tests/peers/team_box.py fuzz-seed).
// Inputs up to 4 KiB: the peer's boxes are 1.3 to 3.8 KB, and a shorter limit cuts them all.
// libFuzzer options: -max_len=4096
#include "crypto/SyncCrypto.h"
#include "team/TeamCrypto.h"
#include "team/TeamReader.h"

#include <QtEndian>
#include <cstdint>
#include <cstdlib>

using namespace kol;

namespace {

QByteArray peerSecret(const char* label)
{
    return TeamCrypto::sha256({QByteArray("kolvenmark team vector ") + label});
}

const TeamIdentity& reader(bool bob)
{
    static const TeamIdentity alice{QStringLiteral("Alice"), peerSecret("box alice enc"), peerSecret("box alice sign")};
    static const TeamIdentity other{QStringLiteral("Bob"), peerSecret("box bob enc"), peerSecret("box bob sign")};
    return bob ? other : alice;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<TeamReader::BoxFile> files;
    for (qsizetype at = 1; at + 5 <= input.size();) {
        const bool journal = input[at] & 1;
        const qsizetype length = qFromBigEndian<quint32>(input.data() + at + 1);
        at += 5;
        if (length > input.size() - at)
            break;
        const QByteArray file = input.sliced(at, length).toByteArray();
        at += length;
        QString name = TeamFileCodec::contentName(file);
        if (journal && file.size() >= 84)
            name = TeamFileCodec::journalName(file.mid(8, 16), file.mid(32, 16), qFromBigEndian<quint32>(file.constData() + 76));
        files.append({name, file});
    }
    const TeamIdentity& me = reader(input[0] & 1);
    const TeamReader::Result result = TeamReader(me).load(files, {});
    const QString myID = hexString(me.publicIdentity().memberID());
    for (const TeamFolderOutcome& outcome : result.outcomes)
        if (outcome.kind == TeamFolderOutcome::Kind::open
            && (!outcome.state || !outcome.state->head.member(myID) || outcome.state->me.id != myID))
            std::abort();
    return 0;
}
